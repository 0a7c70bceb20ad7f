#!/usr/bin/env bash
# Sets up an offload station on this machine as the README says, with the
# package built by tools/check-package.sh, and checks each step; then
# upgrades, removes and purges the package and leaves the machine as it was.
# As root, on a machine where velm-tarrow is not installed. Machines here run
# no systemd as PID 1, so:
#   - the unit is checked with `systemd-analyze verify` and `security` as
#     installed, with the set-up's drop-in;
#   - the unit's ExecStart runs as its user with its environment and umask
#     (setpriv), in a mount namespace where, as under ProtectSystem=strict,
#     everything is read-only but the state folder, the runtime folder and
#     NoConvert, with a private /tmp and no /home;
#   - the maintainer scripts run under apt in a mount namespace where
#     /run/systemd/system exists and systemctl and deb-systemd-invoke only
#     record how they were called;
#   - a unit is served through the simulator (tools/velm-tarrow-sim) from an
#     ext4 image on a loop device, as the station's user in the same
#     confinement: the time from `apt install` to its first green is printed;
#   - the set-up's refusals of replicas it cannot serve change nothing;
#   - then, in a real systemd (tools/systemd-container.sh) with the package
#     installed, a mirror on its own ext4 disk and an S3 replica on a Ceph
#     RGW gateway (tests/replica/rgw_gateway.sh, reached over the shared
#     loopback): the unit itself, started by systemctl, cannot reach either
#     before their set-up and reaches both after it; its exposure with them;
#     the polkit rule refuses the disks of NoConvert and of the mirror.
# Usage: tools/check-station.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(mkdir -p "$1" && cd "$1" && pwd)
unit=velm-tarrow-station.service
user=velm-station
state=/var/lib/velm-tarrow-station
runtime=/run/velm-tarrow-station
dropin=/etc/systemd/system/$unit.d/no-convert.conf
replicas_dropin=/etc/systemd/system/$unit.d/replicas.conf
keep_rule=/etc/polkit-1/rules.d/69-velm-tarrow-station-keep.rules

fail() { echo "station check failed: $*"; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || fail "run as root"
if dpkg-query -W -f='${Status}' velm-tarrow 2>/dev/null | grep -q 'installed'; then
    fail "velm-tarrow is installed here; this check installs and purges it itself"
fi
"$root/tools/install-deps.sh" init-system-helpers util-linux e2fsprogs systemd-container mmdebstrap rclone
"$root/tools/check-package.sh" "$build_dir" >/dev/null || fail "the package check failed"
"$root/tools/build.sh" --target velm-tarrow-sim "$build_dir" >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$build_dir/velm-tarrow_${version}_amd64.deb"

user_existed=no
getent passwd "$user" >/dev/null && user_existed=yes
state_existed=no
[ -e "$state" ] && state_existed=yes
work=$(mktemp -d "$build_dir/station-check.XXXXXX")
chmod 755 "$work"
loop=""
station_pid=""
container=""
gateway=""
disk_loops=()
cleanup() {
    set +e
    [ -n "$container" ] && "$root/tools/systemd-container.sh" down "$container"
    [ -n "$gateway" ] && "$root/tests/replica/rgw_gateway.sh" down "$gateway"
    for disk_loop in "${disk_loops[@]}"; do losetup -d "$disk_loop"; done
    [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
    mountpoint -q "$work/unit" && umount "$work/unit"
    [ -n "$loop" ] && losetup -d "$loop"
    if dpkg-query -W -f='${Status}' velm-tarrow 2>/dev/null | grep -q 'installed\|config-files'; then
        apt-get purge -y -qq velm-tarrow >/dev/null 2>&1
    fi
    rm -f /etc/systemd/system/multi-user.target.wants/$unit "$dropin" "$replicas_dropin" "$keep_rule"
    rmdir "/etc/systemd/system/$unit.d" 2>/dev/null
    [ "$state_existed" = no ] && rm -rf "$state"
    rm -rf "$runtime"
    if [ "$user_existed" = no ] && getent passwd "$user" >/dev/null; then
        userdel "$user" || userdel "$user"
    fi
    getent group "$user" >/dev/null && [ "$user_existed" = no ] && groupdel "$user"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "station check failed at line $LINENO: $BASH_COMMAND"' ERR

# systemctl and deb-systemd-invoke as the maintainer scripts see them.
calls="$work/systemd-calls"
: >"$calls"
cat >"$work/record-call" <<EOF
#!/bin/sh
echo "\$(basename "\$0") \$*" >>"$calls"
EOF
chmod 755 "$work/record-call"
with_systemd() {
    unshare --mount --propagation private -- sh -c '
        set -e
        mount -t tmpfs -o mode=0755 velm-check /run/systemd
        mkdir /run/systemd/system
        mount --bind "$1" /usr/bin/systemctl
        mount --bind "$1" /usr/bin/deb-systemd-invoke
        shift
        exec "$@"' sh "$work/record-call" "$@"
}
called() { grep -qx -- "$1" "$calls" || fail "maintainer scripts did not call '$1': $(tr '\n' ';' <"$calls")"; }
not_called() { ! grep -q -- "$1" "$calls" || fail "maintainer scripts called '$1': $(tr '\n' ';' <"$calls")"; }

# Runs a command as the service runs ExecStart: its user, environment and
# umask, the system read-only but for its state, runtime and NoConvert.
# Usage: (as_service STATE RUNTIME NO_CONVERT COMMAND...): it replaces the
# shell it runs in, so that a subshell's process is the command's.
as_service() {
    exec unshare --mount --propagation private -- sh -c '
        set -e
        state=$1 runtime=$2 no_convert=$3
        shift 3
        for target in $(findmnt -rno TARGET); do
            case "$target" in /proc* | /sys* | /dev*) continue ;; esac
            mount -o remount,bind,ro "$target" 2>/dev/null || true
        done
        mount -t tmpfs -o mode=1777 velm-check /tmp
        mount -t tmpfs -o mode=1777 velm-check /var/tmp
        mount -t tmpfs -o mode=0 velm-check /home
        mount -t tmpfs -o mode=0 velm-check /root
        for writable in "$state" "$runtime" "$no_convert"; do
            mount --bind "$writable" "$writable"
            mount -o remount,bind,rw "$writable"
        done
        cd "$state/velm-tarrow"
        exec setpriv --reuid=velm-station --regid=velm-station --init-groups --reset-env \
            env XDG_DATA_HOME="$state" XDG_RUNTIME_DIR="$runtime" HOME="$state" QT_ENABLE_REGEXP_JIT=0 \
            sh -c "umask 0027; exec \"\$@\"" sh "$@"' sh "$@"
}

# The unit's drive: an ext4 image on a loop device, mounted read-only.
step "a unit's drive on a loop device"
mkdir -p "$work/tree/DCIM" "$work/unit"
for i in 1 2 3; do head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/tree/DCIM/REC_000$i.MP4"; done
mkfs.ext4 -q -F -L UNIT -d "$work/tree" "$work/unit.img" 64M
loop=$(losetup --find --show "$work/unit.img")
mount -o ro,noload "$loop" "$work/unit"

no_convert_parent="$work/backup"
mkdir -p "$no_convert_parent"
no_convert="$no_convert_parent/NoConvert"

step "install"
started=$(date +%s.%N)
with_systemd apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt install"; }
getent passwd "$user" >/dev/null || fail "no user $user after install"
called "systemctl --system daemon-reload"
not_called "try-restart"
[ -x /usr/sbin/velm-tarrow-station-setup ] || fail "no set-up command"

step "set-up refuses a NoConvert whose disk is not mounted"
if velm-tarrow-station-setup "$work/absent/NoConvert" >"$work/setup.log" 2>&1; then
    fail "set up a NoConvert in a missing folder"
fi
grep -q 'is not an existing folder' "$work/setup.log" || fail "set-up's refusal: $(cat "$work/setup.log")"
[ ! -e "$work/absent" ] || fail "the set-up made a missing folder"

step "set-up: velm-tarrow-station-setup $no_convert"
velm-tarrow-station-setup "$no_convert"
[ "$(stat -c %U "$no_convert")" = "$user" ] || fail "NoConvert is not the station's"
grep -qx "ReadWritePaths=-$no_convert" "$dropin" || fail "drop-in: $(cat "$dropin")"
grep -q "<path>$no_convert</path>" "$state/velm-tarrow/conf.xml" || fail "conf.xml: $(cat "$state/velm-tarrow/conf.xml")"

step "set-up refuses the replicas it cannot serve, and changes nothing"
cat >"$work/rclone.conf" <<'CONF'
[central]
type = s3
provider = Ceph
endpoint = http://127.0.0.1:9
[aws]
type = s3
provider = AWS
[wrapped]
type = crypt
remote = aws:bucket
CONF
cp "$state/velm-tarrow/conf.xml" "$work/conf.before"
while IFS='|' read -r replica config said; do
    args=(--replica "$replica")
    [ "$config" = config ] && args+=(--rclone-config "$work/rclone.conf")
    if velm-tarrow-station-setup "${args[@]}" "$no_convert" >"$work/setup.log" 2>&1; then
        fail "set up the replica $replica"
    fi
    grep -q -- "$said" "$work/setup.log" || fail "refusal of $replica: $(cat "$work/setup.log")"
    cmp -s "$work/conf.before" "$state/velm-tarrow/conf.xml" || fail "refusing $replica changed conf.xml"
    [ ! -e "$replicas_dropin" ] || fail "refusing $replica wrote $replicas_dropin"
done <<'CASES'
:s3,secret_access_key=x:bucket|config|never a connection string
central,secret_access_key=x:bucket|config|never a connection string
central:bucket|none|no rclone config
missing:bucket|config|is not in
aws:bucket|config|names no endpoint
wrapped:dir|config|names no endpoint
/absent/mirror|none|is not an existing folder
/srv/two words|none|cannot be given to systemd
CASES

step "the installed unit with its drop-in"
verify=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "$unit" 2>&1 | grep -v 'udisks2.service' || true)
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
systemd-analyze cat-config "systemd/system/$unit.d/no-convert.conf" >/dev/null 2>&1 || true
exposure=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1 \
    | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.5) }' || fail "exposure '$exposure' above 2.5"
echo "exposure of the installed unit: $exposure"

step "enable"
systemctl enable "$unit" >/dev/null 2>&1
[ -L /etc/systemd/system/multi-user.target.wants/$unit ] || fail "not enabled"

step "ExecStart as the service runs it"
install -d -m 0700 -o "$user" -g "$user" "$runtime"
exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/$unit)
# shellcheck disable=SC2086
(as_service "$state" "$runtime" "$no_convert" $exec_start) >"$work/station.log" 2>&1 &
station_pid=$!
for _ in $(seq 600); do
    grep -q 'waiting for a unit' "$work/station.log" && ls "$runtime"/velm-tarrow-*.socket >/dev/null 2>&1 && break
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q 'waiting for a unit' "$work/station.log" || fail "the station did not start: $(cat "$work/station.log")"
ls "$runtime"/velm-tarrow-*.lock >/dev/null 2>&1 || fail "no lock in $runtime"
kill -TERM "$station_pid"
wait "$station_pid" || fail "the station ended with $? on SIGTERM: $(cat "$work/station.log")"
station_pid=""
echo "station: $(head -1 "$work/station.log")"

step "a unit served to green as the station's user"
cp "$build_dir/velm-tarrow-sim" "$work/velm-tarrow-sim"
(as_service "$state" "$runtime" "$no_convert" "$work/velm-tarrow-sim" --timeout 300 "$work/unit") \
    >"$work/sim.log" 2>&1 || fail "no green: $(tail -5 "$work/sim.log")"
green=$(date +%s.%N)
for i in 1 2 3; do
    cmp -s "$work/tree/DCIM/REC_000$i.MP4" "$no_convert/DCIM/REC_000$i.MP4" || fail "REC_000$i.MP4 not copied"
    [ "$(stat -c %a "$no_convert/DCIM/REC_000$i.MP4")" = 640 ] || fail "REC_000$i.MP4 is not 0640 (UMask=0027)"
done
[ "$(stat -c %a "$no_convert/DCIM")" = 750 ] || fail "DCIM is not 0750 (UMask=0027)"
ls "$state"/velm-tarrow/offloads/*.txt >/dev/null || fail "no offload record in the state folder"
awk -v a="$started" -v b="$green" 'BEGIN { printf "from apt install to the first green: %.1f s\n", b - a }'

step "upgrade"
: >"$calls"
with_systemd apt-get install -y -qq --reinstall "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt upgrade"; }
called "deb-systemd-invoke try-restart $unit"
[ -f "$dropin" ] || fail "the upgrade lost the drop-in"

step "remove"
: >"$calls"
with_systemd apt-get remove -y -qq velm-tarrow >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt remove"; }
called "deb-systemd-invoke stop $unit"
[ "$(readlink /etc/systemd/system/$unit)" = /dev/null ] || fail "not masked after remove"
[ ! -e /usr/lib/systemd/system/$unit ] || fail "the unit is still there"

step "purge"
: >"$calls"
with_systemd apt-get purge -y -qq velm-tarrow >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt purge"; }
[ ! -e /etc/systemd/system/$unit ] && [ ! -L /etc/systemd/system/$unit ] || fail "still masked after purge"
[ ! -L /etc/systemd/system/multi-user.target.wants/$unit ] || fail "still enabled after purge"
[ ! -e "$dropin" ] || fail "the drop-in outlived the purge"
[ -f "$no_convert/DCIM/REC_0001.MP4" ] || fail "the purge touched NoConvert"
ls "$state"/velm-tarrow/offloads/*.txt >/dev/null || fail "the purge removed the offload records"

in_container() { "$root/tools/systemd-container.sh" run "$container" "$@"; }
# Runs a command as the station unit's own ExecStart and prints its lines:
# Type=oneshot, so that systemctl start returns once it has ended.
unit_runs() {
    in_container sh -c "cat >/etc/systemd/system/$unit.d/zz-check.conf && systemctl daemon-reload" <<CONF
[Service]
Type=oneshot
Restart=no
ExecStart=
ExecStart=$1
CONF
    # This run's lines only: those after the journal's last one now.
    local cursor
    cursor=$(in_container journalctl -q -n 1 --show-cursor -o cat --no-pager | sed -n 's/^-- cursor: //p')
    in_container systemctl start "$unit" || true
    in_container journalctl -q -u "$unit" -o cat --no-pager --after-cursor="$cursor"
    in_container sh -c "rm /etc/systemd/system/$unit.d/zz-check.conf && systemctl daemon-reload"
}
probe_replicas() {
    unit_runs "/bin/sh -c 'rclone --config $state/rclone/rclone.conf --retries 1 --low-level-retries 1 --contimeout 5s lsf central:offloads >/dev/null 2>&1 && echo probe: remote reached || echo probe: remote not reached; touch /srv/mirror-disk/offloads/.probe 2>/dev/null && rm /srv/mirror-disk/offloads/.probe && echo probe: mirror writable || echo probe: mirror read-only; echo probe: rclone config \${RCLONE_CONFIG:-none}'" | grep '^probe:'
}
expect_probe() {
    grep -qx "probe: $2" <<<"$1" || fail "the unit's own command: wanted '$2', got: $(tr '\n' ';' <<<"$1")"
}
# An ext4 disk on a loop device; its device in $disk.
ext4_disk() {
    truncate -s 32M "$work/$1.img"
    mkfs.ext4 -q -F -L "$1" "$work/$1.img"
    disk=$(losetup --find --show "$work/$1.img")
    disk_loops+=("$disk")
}

step "the station under systemd with a mirror and an S3 replica"
container_started=$(date +%s.%N)
gateway="$work/rgw"
"$root/tests/replica/rgw_gateway.sh" up "$gateway" >/dev/null
# shellcheck disable=SC1091
. "$gateway/env"   # endpoint, access_key, secret_key
cat >"$work/container-rclone.conf" <<CONF
[central]
type = s3
provider = Ceph
access_key_id = $access_key
secret_access_key = $secret_key
endpoint = $endpoint
CONF
env -u AWS_CA_BUNDLE rclone --config "$work/container-rclone.conf" mkdir central:offloads
ext4_disk BACKUP
backup_loop=$disk
ext4_disk MIRROR
mirror_loop=$disk
mirror_uuid=$(blkid -s UUID -o value "$mirror_loop")
backup_uuid=$(blkid -s UUID -o value "$backup_loop")
# The package's dependencies, the first of each choice, without versions.
packages=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/ //g')
container="$work/container"
# shellcheck disable=SC2086
FIXTURE_NSPAWN_ARGS="--bind=$backup_loop --bind=$mirror_loop" \
    "$root/tools/systemd-container.sh" up "$container" $packages rclone polkitd udisks2 >/dev/null
container_up=$(date +%s.%N)
cp "$deb" "$work/container-rclone.conf" "$container/share/"
in_container sh -c "
    set -e
    dpkg -i /fixture/$(basename "$deb") >/dev/null
    mkdir -p /srv/backup /srv/mirror-disk
    mount $backup_loop /srv/backup
    mount $mirror_loop /srv/mirror-disk
    install -d -o $user -g $user /srv/mirror-disk/offloads"

in_container velm-tarrow-station-setup --rclone-config /fixture/container-rclone.conf /srv/backup/NoConvert >/dev/null
probe=$(probe_replicas)
expect_probe "$probe" "remote not reached"
expect_probe "$probe" "mirror read-only"
in_container velm-tarrow-station-setup --replica /srv/mirror-disk/offloads --replica 'central:offloads/{station}' \
    /srv/backup/NoConvert >"$work/setup.log" || fail "set-up with replicas: $(cat "$work/setup.log")"
probe=$(probe_replicas)
expect_probe "$probe" "remote reached"
expect_probe "$probe" "mirror writable"
expect_probe "$probe" "rclone config $state/rclone/rclone.conf"
[ "$(in_container stat -c '%a %U' "$state/rclone" "$state/rclone/rclone.conf" | tr '\n' ' ')" = "700 $user 600 $user " ] \
    || fail "rclone's config is not the station's alone"

exposure=$(in_container systemd-analyze security --no-pager "$unit" 2>&1 \
    | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.5) }' || fail "exposure '$exposure' above 2.5 with replicas"
echo "exposure of the running systemd's unit with a mirror and an S3 replica: $exposure"

# A process of the unit's own, which polkit then judges as the station.
in_container sh -c "cat >/etc/systemd/system/$unit.d/zz-check.conf && systemctl daemon-reload" <<CONF
[Service]
ExecStart=
ExecStart=/bin/sleep infinity
CONF
in_container systemctl start "$unit"
ready=$(date +%s.%N)

# The running station's own process asks polkit as UDisks2 would.
station_main=$(in_container systemctl show -p MainPID --value "$unit")
may_act() {
    in_container pkcheck --action-id "org.freedesktop.udisks2.$1" --process "$station_main" \
        --detail drive.removable true --detail drive.removable.bus usb --detail id.type ext4 \
        --detail id.uuid "$2" >/dev/null 2>&1
}
may_act filesystem-unmount-others 5e2c1a6e-0000-4000-8000-000000000001 \
    || fail "the station may not unmount another USB ext4 disk someone else mounted"
! may_act filesystem-unmount-others "$mirror_uuid" || fail "the station may unmount the mirror's disk"
! may_act filesystem-unmount-others "$backup_uuid" || fail "the station may unmount NoConvert's disk"
stop_started=$(date +%s.%N)
in_container systemctl stop "$unit"
stopped=$(date +%s.%N)
awk -v a="$container_started" -v u="$container_up" -v g="$ready" -v s="$stop_started" -v e="$stopped" 'BEGIN {
    printf "under systemd: gateway and container up %.1f s, set-up and probes %.1f s, stop %.1f s\n", u - a, g - u, e - s }'

echo "station check passed"
