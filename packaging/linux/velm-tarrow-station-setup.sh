#!/bin/sh
# Sets up the offload station (velm-tarrow-station.service) with its
# NoConvert folder, as root:
#   velm-tarrow-station-setup /srv/NoConvert
# - makes the station's user and its state folder, if missing;
# - creates NoConvert for the station's user when it is missing, only the
#   last folder and only inside a folder that exists (a backup disk that is
#   not mounted is never replaced by a folder on the disk beneath);
# - stores it as the station's user, through `velm-tarrow --set-no-convert`,
#   in the station's conf.xml;
# - lets the hardened service write there and nowhere else (a drop-in
#   velm-tarrow-station.service.d/no-convert.conf with ReadWritePaths=);
# - reloads systemd and restarts the station if it runs.
# Then: systemctl enable --now velm-tarrow-station.service
set -eu

user=velm-station
unit=velm-tarrow-station.service
state=${VELM_STATION_STATE:-/var/lib/velm-tarrow-station}
systemd_dir=${VELM_SYSTEMD_DIR:-/etc/systemd/system}
program=${VELM_PROGRAM:-/usr/lib/velm-tarrow/velm-tarrow}

say() { printf 'velm-tarrow-station-setup: %s\n' "$*"; }
fail() { say "$*" >&2; exit 1; }

[ $# -eq 1 ] && [ -n "$1" ] || fail "usage: velm-tarrow-station-setup /path/to/NoConvert"
[ "$(id -u)" -eq 0 ] || fail "run as root (sudo velm-tarrow-station-setup $1)"
case "$1" in
/*) ;;
*) fail "give an absolute path: $1" ;;
esac
no_convert=$(printf '%s' "$1" | sed 's|/*$||')
[ "$(basename "$no_convert")" = NoConvert ] || fail "the folder's name must be exactly NoConvert: $no_convert"
case "$no_convert" in
*[[:space:]%\\\"\']*) fail "a path with blanks, quotes, backslashes or % cannot be given to systemd here: $no_convert" ;;
esac

if ! getent passwd "$user" >/dev/null; then
    systemd-sysusers velm-tarrow-station.conf
fi
install -d -m 0750 -o "$user" -g "$user" "$state" "$state/velm-tarrow"

parent=$(dirname "$no_convert")
if [ ! -e "$no_convert" ]; then
    [ -d "$parent" ] || fail "$parent is not an existing folder (is its disk mounted?); only NoConvert itself is created"
    mkdir -m 0750 "$no_convert"
    chown "$user:$user" "$no_convert"
    say "created $no_convert for $user"
fi
[ -d "$no_convert" ] || fail "$no_convert is not a folder"
as_station() {
    setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
        env HOME="$state" XDG_DATA_HOME="$state" "$@"
}
as_station test -w "$no_convert" -a -x "$no_convert" \
    || fail "$user cannot write to $no_convert: chown $user:$user $no_convert, or give its group $user write access"

# The program's own check and store, in the station's working folder.
(cd "$state/velm-tarrow" && as_station "$program" --set-no-convert "$no_convert")

mkdir -p "$systemd_dir/$unit.d"
cat >"$systemd_dir/$unit.d/no-convert.conf.new" <<CONF
# Written by velm-tarrow-station-setup: the station writes to NoConvert.
# A leading '-': the service starts while a backup disk is not mounted (it
# then reports NoConvert as missing and no unit goes green).
[Service]
ReadWritePaths=-$no_convert
CONF
mv "$systemd_dir/$unit.d/no-convert.conf.new" "$systemd_dir/$unit.d/no-convert.conf"
say "the station may write to $no_convert ($systemd_dir/$unit.d/no-convert.conf)"

if [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl try-restart "$unit"
fi
say "enable it with: systemctl enable --now $unit"
