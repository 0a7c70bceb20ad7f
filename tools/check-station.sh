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
#     confinement: the time from `apt install` to its first green is printed.
# Usage: tools/check-station.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(mkdir -p "$1" && cd "$1" && pwd)
unit=velm-tarrow-station.service
user=velm-station
state=/var/lib/velm-tarrow-station
runtime=/run/velm-tarrow-station
dropin=/etc/systemd/system/$unit.d/no-convert.conf

fail() { echo "station check failed: $*"; exit 1; }
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || fail "run as root"
if dpkg-query -W -f='${Status}' velm-tarrow 2>/dev/null | grep -q 'installed'; then
    fail "velm-tarrow is installed here; this check installs and purges it itself"
fi
"$root/tools/install-deps.sh" init-system-helpers util-linux e2fsprogs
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
cleanup() {
    set +e
    [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
    mountpoint -q "$work/unit" && umount "$work/unit"
    [ -n "$loop" ] && losetup -d "$loop"
    if dpkg-query -W -f='${Status}' velm-tarrow 2>/dev/null | grep -q 'installed\|config-files'; then
        apt-get purge -y -qq velm-tarrow >/dev/null 2>&1
    fi
    rm -f /etc/systemd/system/multi-user.target.wants/$unit "$dropin"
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

echo "station check passed"
