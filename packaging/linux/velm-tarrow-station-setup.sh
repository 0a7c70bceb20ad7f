#!/bin/sh
# Sets up the offload station (velm-tarrow-station.service) with its
# NoConvert folder and its replicas, as root:
#   velm-tarrow-station-setup [--rclone-config FILE] [--replica REMOTE|FOLDER]... /srv/NoConvert
# - makes the station's user and its state folder, if missing;
# - creates NoConvert for the station's user when it is missing, only the
#   last folder and only inside a folder that exists (a backup disk that is
#   not mounted is never replaced by a folder on the disk beneath);
# - stores it and exactly the replicas given, as the station's user, through
#   `velm-tarrow --set-no-convert` and `--add-replica`/`--remove-replica`,
#   in the station's conf.xml;
# - lets the hardened service write there and nowhere else (drop-ins
#   velm-tarrow-station.service.d/no-convert.conf and replicas.conf); an
#   rclone remote gets the network families and only the addresses its
#   endpoint resolves to now, and rclone's config from the state folder;
# - keeps the station from unmounting the disks that hold NoConvert or a
#   mirror (a polkit rule naming their file systems);
# - reloads systemd and restarts the station if it runs.
# Then: systemctl enable --now velm-tarrow-station.service
set -eu

user=velm-station
unit=velm-tarrow-station.service
state=${VELM_STATION_STATE:-/var/lib/velm-tarrow-station}
systemd_dir=${VELM_SYSTEMD_DIR:-/etc/systemd/system}
polkit_dir=${VELM_POLKIT_DIR:-/etc/polkit-1/rules.d}
program=${VELM_PROGRAM:-/usr/lib/velm-tarrow/velm-tarrow}
resolv_conf=${VELM_RESOLV_CONF:-/etc/resolv.conf}
rclone_config="$state/rclone/rclone.conf"
dropin_dir="$systemd_dir/$unit.d"
keep_rule="$polkit_dir/69-velm-tarrow-station-keep.rules"
usage="usage: velm-tarrow-station-setup [--rclone-config FILE] [--replica REMOTE|FOLDER]... /path/to/NoConvert"

say() { printf 'velm-tarrow-station-setup: %s\n' "$*"; }
fail() { say "$*" >&2; exit 1; }

# Newline-separated lists: names with blanks are refused before they get here.
replicas=""
new_config=""
no_convert=""
while [ $# -gt 0 ]; do
    case "$1" in
    --replica) [ $# -ge 2 ] || fail "$usage"; replicas="$replicas$2
"; shift 2 ;;
    --replica=*) replicas="$replicas${1#--replica=}
"; shift ;;
    --rclone-config) [ $# -ge 2 ] || fail "$usage"; new_config=$2; shift 2 ;;
    --rclone-config=*) new_config=${1#--rclone-config=}; shift ;;
    -*) fail "$usage" ;;
    *) [ -z "$no_convert" ] && [ -n "$1" ] || fail "$usage"; no_convert=$1; shift ;;
    esac
done
[ -n "$no_convert" ] || fail "$usage"
# The lists below split on line ends only, and never glob.
set -f
IFS='
'
[ "$(id -u)" -eq 0 ] || fail "run as root (sudo velm-tarrow-station-setup ...)"

# systemd's ReadWritePaths= and a polkit rule get these paths unquoted.
plain_path() {
    case "$1" in
    /*) ;;
    *) fail "give an absolute path: $1" ;;
    esac
    case "$1" in
    *[[:space:]%\\\"\'\&\<\>]*) fail "a path with blanks, quotes, backslashes, &, <, > or % cannot be given to systemd here: $1" ;;
    esac
}
plain_path "$no_convert"
no_convert=$(printf '%s' "$no_convert" | sed 's|/*$||')
[ "$(basename "$no_convert")" = NoConvert ] || fail "the folder's name must be exactly NoConvert: $no_convert"

# A remote is NAME:path with NAME in rclone's config; a connection string
# (":s3,key=…:bucket", "name,option=…:") would carry its options, and
# secrets, into conf.xml: refused.
remote_name() {
    printf '%s' "$1" | sed -n 's/^\([A-Za-z0-9_.-][A-Za-z0-9_.-]*\):.*$/\1/p'
}
folders=""
remotes=""
for replica in $replicas; do
    case "$replica" in
    /*)
        plain_path "$replica"
        replica=$(printf '%s' "$replica" | sed 's|/*$||')
        [ -d "$replica" ] || fail "the mirror $replica is not an existing folder (is its disk mounted?)"
        folders="$folders$replica
" ;;
    *)
        name=$(remote_name "$replica")
        [ -n "$name" ] || fail "not a remote of rclone's config: $replica (give NAME:path with NAME set up in the rclone config, never a connection string with its options)"
        case "$replica" in
        *[[:space:]\&\<\>]*) fail "a remote path with blanks, &, < or > is not taken here: $replica" ;;
        esac
        remotes="$remotes$replica
" ;;
    esac
done

if ! getent passwd "$user" >/dev/null; then
    systemd-sysusers velm-tarrow-station.conf
fi
install -d -m 0750 -o "$user" -g "$user" "$state" "$state/velm-tarrow"

as_station() {
    setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
        env HOME="$state" XDG_DATA_HOME="$state" RCLONE_CONFIG="$rclone_config" "$@"
}
writable_by_station() {
    as_station test -w "$1" -a -x "$1" \
        || fail "$user cannot write to $1: chown $user:$user $1, or give its group $user write access"
}

parent=$(dirname "$no_convert")
if [ ! -e "$no_convert" ]; then
    [ -d "$parent" ] || fail "$parent is not an existing folder (is its disk mounted?); only NoConvert itself is created"
    mkdir -m 0750 "$no_convert"
    chown "$user:$user" "$no_convert"
    say "created $no_convert for $user"
fi
[ -d "$no_convert" ] || fail "$no_convert is not a folder"
writable_by_station "$no_convert"
for folder in $folders; do writable_by_station "$folder"; done

# rclone's config: the one given (copied to the station's state folder
# once everything is checked), else the station's own.
config_source=${new_config:-$rclone_config}
if [ -n "$new_config" ]; then
    [ -f "$new_config" ] && [ -r "$new_config" ] || fail "cannot read the rclone config $new_config"
fi
if [ -n "$remotes" ] && [ ! -f "$config_source" ]; then
    fail "no rclone config for the station's remotes: give --rclone-config FILE (it is copied to $rclone_config)"
fi

# The value of KEY in the section [NAME] of rclone's config.
config_value() {
    awk -v section="[$1]" -v key="$2" '
        /^[ \t]*\[/ { here = ($0 == section); next }
        here {
            line = $0
            sub(/^[ \t]*/, "", line)
            if (index(line, key) == 1) {
                rest = substr(line, length(key) + 1)
                if (rest ~ /^[ \t]*=/) { sub(/^[ \t]*=[ \t]*/, "", rest); sub(/[ \t]*$/, "", rest); print rest; exit }
            }
        }' "$config_source"
}
# The host of a URL or of host[:port] ([address]:port for IPv6).
host_of() {
    authority=$(printf '%s' "$1" | sed -e 's|^[A-Za-z][A-Za-z0-9+.-]*://||' -e 's|/.*$||' -e 's|^.*@||')
    case "$authority" in
    \[*) printf '%s' "$authority" | sed 's|^\[\([^]]*\)\].*$|\1|' ;;
    *:*:*) printf '%s' "$authority" ;;
    *) printf '%s' "${authority%%:*}" ;;
    esac
}
# The host a remote's requests go to; wrapping remotes (crypt, alias, …)
# are followed to the remote they wrap.
endpoint_host() {
    name=$1
    for _ in 1 2 3 4; do
        grep -q "^[[:space:]]*\[$name\][[:space:]]*$" "$config_source" \
            || fail "the remote $name is not in $config_source"
        type=$(config_value "$name" type)
        case "$type" in
        s3)
            endpoint=$(config_value "$name" endpoint)
            [ -n "$endpoint" ] || fail "the remote $name names no endpoint: its addresses cannot be allowed (set endpoint = in its section)"
            host_of "$endpoint"; return ;;
        sftp | ftp | smb)
            host=$(config_value "$name" host)
            [ -n "$host" ] || fail "the remote $name names no host"
            printf '%s' "$host"; return ;;
        webdav | http | swift)
            url=$(config_value "$name" url)
            [ -n "$url" ] || url=$(config_value "$name" auth)
            [ -n "$url" ] || fail "the remote $name names no url"
            host_of "$url"; return ;;
        crypt | alias | chunker | compress | hasher)
            wrapped=$(config_value "$name" remote)
            name=$(remote_name "$wrapped")
            [ -n "$name" ] || fail "the remote $1 wraps $wrapped, which is not a remote of the config" ;;
        "") fail "the rclone config has no type for the remote $name (an encrypted config cannot be read here)" ;;
        *) fail "cannot tell which addresses the remote $name of type $type reaches; give an s3, sftp, ftp, smb, webdav, http or swift remote" ;;
        esac
    done
    fail "the remote $1 wraps remotes too deeply"
}
is_address() {
    printf '%s' "$1" | grep -Eq '^([0-9]{1,3}\.){3}[0-9]{1,3}$|^[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*$'
}

addresses=""
for replica in $remotes; do
    host=$(endpoint_host "$(remote_name "$replica")")
    [ -n "$host" ] || fail "no host in the endpoint of the remote of $replica"
    if is_address "$host"; then
        addresses="$addresses$host
"
    else
        found=$(getent ahosts "$host" | awk '{ print $1 }' | sort -u)
        [ -n "$found" ] || fail "cannot resolve $host, the endpoint of $replica"
        # rclone resolves the name itself at each run: the resolvers too.
        resolvers=$(awk '$1 == "nameserver" { print $2 }' "$resolv_conf" 2>/dev/null || true)
        addresses="$addresses$found
$resolvers
"
        say "$host is $(printf '%s' "$found" | tr '\n' ' '); run this again when its addresses change"
    fi
done
addresses=$(printf '%s' "$addresses" | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//')

if [ -n "$new_config" ]; then
    install -d -m 0700 -o "$user" -g "$user" "$state/rclone"
    install -m 0600 -o "$user" -g "$user" "$new_config" "$rclone_config.new"
    mv "$rclone_config.new" "$rclone_config"
    say "rclone's config for the station: $rclone_config"
fi

# The program's own checks and store, in the station's working folder.
(cd "$state/velm-tarrow" && as_station "$program" --set-no-convert "$no_convert")
stored_replicas() {
    grep -o '<replica>[^<]*</replica>' "$state/velm-tarrow/conf.xml" 2>/dev/null \
        | sed -e 's|^<replica>||' -e 's|</replica>$||' -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&amp;/\&/g'
}
wanted=$(printf '%s%s' "$folders" "$remotes")
stored_replicas | while IFS= read -r old; do
    printf '%s\n' "$wanted" | grep -qxF -- "$old" && continue
    (cd "$state/velm-tarrow" && as_station "$program" --remove-replica "$old")
    say "removed the replica $old"
done
for replica in $wanted; do
    stored_replicas | grep -qxF -- "$replica" && continue
    (cd "$state/velm-tarrow" && as_station "$program" --add-replica "$replica")
    say "added the replica $replica"
done

mkdir -p "$dropin_dir"
cat >"$dropin_dir/no-convert.conf.new" <<CONF
# Written by velm-tarrow-station-setup: the station writes to NoConvert.
# A leading '-': the service starts while a backup disk is not mounted (it
# then reports NoConvert as missing and no unit goes green).
[Service]
ReadWritePaths=-$no_convert
CONF
mv "$dropin_dir/no-convert.conf.new" "$dropin_dir/no-convert.conf"
say "the station may write to $no_convert ($dropin_dir/no-convert.conf)"

if [ -z "$wanted" ]; then
    rm -f "$dropin_dir/replicas.conf"
else
    {
        echo "# Written by velm-tarrow-station-setup: what the station's replicas need."
        echo "[Service]"
        for folder in $folders; do echo "ReadWritePaths=-$folder"; done
        if [ -n "$remotes" ]; then
            echo "# rclone reaches its remotes over IP, and only the addresses their"
            echo "# endpoints resolved to at set-up (and the resolvers, for a name):"
            echo "# IPAddressDeny=any stays. Run the set-up again when they change."
            echo "RestrictAddressFamilies=AF_INET AF_INET6"
            echo "IPAddressAllow=$addresses"
            echo "Environment=RCLONE_CONFIG=$rclone_config"
        fi
    } >"$dropin_dir/replicas.conf.new"
    mv "$dropin_dir/replicas.conf.new" "$dropin_dir/replicas.conf"
    say "the station's replicas: $(printf '%s' "$wanted" | tr '\n' ' ')in $dropin_dir/replicas.conf"
fi

# The file systems of NoConvert and of the mirrors are never unmounted by
# the station, whoever mounted them (the packaged rule would allow it for
# a USB disk).
uuids=""
for folder in $no_convert $folders; do
    uuid=$(findmnt -no UUID --target "$folder" 2>/dev/null || true)
    if [ -z "$uuid" ]; then
        source=$(findmnt -no SOURCE --target "$folder" 2>/dev/null || true)
        case "$source" in
        /dev/*) uuid=$(blkid -s UUID -o value "$source" 2>/dev/null || true) ;;
        esac
    fi
    if [ -n "$uuid" ]; then uuids="$uuids \"$uuid\","; fi
done
mkdir -p "$polkit_dir"
cat >"$keep_rule.new" <<RULE
// Written by velm-tarrow-station-setup: the station never acts through
// UDisks2 on the file systems holding its NoConvert and its mirrors.
polkit.addRule(function(action, subject) {
    var kept = [$uuids];
    if (subject.user == "$user" && action.id.indexOf("org.freedesktop.udisks2.") == 0 &&
        kept.indexOf(action.lookup("id.uuid")) >= 0)
        return polkit.Result.NO;
    return polkit.Result.NOT_HANDLED;
});
RULE
mv "$keep_rule.new" "$keep_rule"

if [ -d /run/systemd/system ]; then
    systemctl daemon-reload
    systemctl try-restart "$unit"
fi
say "enable it with: systemctl enable --now $unit"
