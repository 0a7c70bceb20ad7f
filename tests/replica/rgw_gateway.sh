#!/bin/bash
# A throwaway single-node Ceph cluster with an S3 endpoint (RADOS Gateway)
# entirely under one folder, for the replica tests. Nothing in /etc/ceph is
# read or touched; objects live in memory (memstore).
#
# Usage: rgw_gateway.sh up DIR          start mon + osd + radosgw, create an S3 user,
#                                       print endpoint=/access_key=/secret_key= (also DIR/env)
#        rgw_gateway.sh stop-gateway DIR  kill the gateway alone (SIGKILL: a crash)
#        rgw_gateway.sh start-gateway DIR start it again on the same port; waits until it answers
#        rgw_gateway.sh freeze-gateway DIR / thaw-gateway DIR  SIGSTOP / SIGCONT the gateway: a
#                                       remote that takes connections and stops answering
#        rgw_gateway.sh quota DIR BYTES  limit the user's bytes stored
#        rgw_gateway.sh down DIR        stop every daemon started from DIR and remove DIR
# Packages: ceph-mon ceph-osd radosgw ceph-common curl iproute2 uuid-runtime.
# Client pitfall: rclone 1.60's S3 backend fails if AWS_CA_BUNDLE is set.
set -euo pipefail

ACCESS=${RGW_ACCESS_KEY:-VELMTESTACCESSKEY001}
SECRET=${RGW_SECRET_KEY:-velm-test-secret-key-001}
DAEMONS=(client.rgw osd.0 mon.a)   # stop order

die() { echo "rgw_gateway: $*" >&2; exit 1; }

free_port() {  # a TCP port below the ephemeral range that nobody listens on (and is not $1)
  local p
  while :; do
    p=$((20000 + RANDOM % 12000))
    [[ $p != "${1:-}" ]] && ! ss -Htln "sport = :$p" | grep -q . && { echo "$p"; return; }
  done
}

spawn() {  # a daemon holding none of our descriptors (the caller's pipe must see its end)
  ( for fd in $(ls "/proc/$BASHPID/fd"); do (( fd > 2 )) && eval "exec $fd>&-"; done; exec "$@" ) \
    </dev/null >>"$D/log/daemons.out" 2>&1
}

ours() {  # pid file -> pid, only if that process still runs with our ceph.conf
  local pid
  pid=$(cat "$1" 2>/dev/null) && [[ $pid =~ ^[0-9]+$ ]] &&
    tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "$D/ceph.conf" && echo "$pid"
}

alive() { local s; s=$(cat "/proc/$1/stat" 2>/dev/null) && [[ ${s##*) } != Z* ]]; }

stop_one() {  # $1: daemon name; $2: signal
  local pid i
  pid=$(ours "$D/run/$1.pid") || return 0
  kill -"$2" "$pid" 2>/dev/null || true
  for i in $(seq 100); do alive "$pid" || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  while alive "$pid"; do sleep 0.05; done
}

stop_all() { local n; for n in "${DAEMONS[@]}"; do stop_one "$n" TERM; done; }

s3_ok() {
  curl -sf -o /dev/null --max-time 5 --aws-sigv4 "aws:amz:us-east-1:s3" --user "$ACCESS:$SECRET" \
       -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' "$1/"
}

start_gateway() {
  rm -f "$D/run/client.rgw.pid"
  spawn radosgw -c "$D/ceph.conf" -n client.rgw
  local ep i
  ep=$(sed -n 's/^endpoint=//p' "$D/env" 2>/dev/null || true)
  [[ -n $ep ]] || ep=http://127.0.0.1:$(sed -n 's/^rgw frontends = beast endpoint=127.0.0.1://p' "$D/ceph.conf")
  for i in $(seq 240); do curl -s -o /dev/null --max-time 2 "$ep/" && break; sleep 0.25; done
  echo "$ep"
}

up() {
  [[ ! -e $D || -z $(ls -A "$D") ]] || die "$D exists and is not empty"
  (( ${#D} < 80 )) || die "folder path too long for the daemons' sockets: $D"
  mkdir -p "$D"/{run,log,mon,osd,rgw,crash}
  local fsid monport rgwport C=(-c "$D/ceph.conf") uuid id i ep
  fsid=$(uuidgen); monport=$(free_port); rgwport=$(free_port "$monport")
  cat > "$D/ceph.conf" <<CONF
[global]
fsid = $fsid
mon host = v2:127.0.0.1:$monport
ms bind msgr1 = false
ms mon client mode = crc
auth cluster required = none
auth service required = none
auth client required = none
client mount timeout = 20
run dir = $D/run
admin socket = $D/run/\$name.asok
pid file = $D/run/\$name.pid
log file = $D/log/\$name.log
mon cluster log file = $D/log/cluster.\$channel.log
crash dir = $D/crash
keyring = $D/keyring
mon data = $D/mon
mon allow pool size one = true
mon allow pool delete = true
mon warn on pool no redundancy = false
mon warn on insecure global id reclaim allowed = false
mon data avail warn = 1
mon max pg per osd = 1000
paxos propose interval = 0.01
paxos min wait = 0.01
osd data = $D/osd
osd objectstore = memstore
memstore device bytes = ${RGW_MEM_BYTES:-2147483648}
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
osd crush chooseleaf type = 0
rgw frontends = beast endpoint=127.0.0.1:$rgwport
rgw data = $D/rgw
rgw init timeout = 60
rgw thread pool size = 32
rgw gc obj min wait = 0
rgw gc processor period = 5
CONF
  exec 3>&1 4>&2 >>"$D/log/fixture.log" 2>&1
  trap 'tail -n 20 "$D/log/fixture.log" >&4; stop_all' ERR
  ceph-authtool --create-keyring "$D/keyring" --gen-key -n mon. --cap mon 'allow *'
  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$monport]" "$D/monmap"
  ceph-mon "${C[@]}" --mkfs -i a --monmap "$D/monmap" --keyring "$D/keyring"
  spawn ceph-mon "${C[@]}" -i a
  uuid=$(uuidgen)
  id=$(timeout 30 ceph "${C[@]}" osd new "$uuid")
  ceph-osd "${C[@]}" -i "$id" --mkfs --osd-uuid "$uuid"
  spawn ceph-osd "${C[@]}" -i "$id"
  ep=$(start_gateway)
  radosgw-admin "${C[@]}" user create --uid=velm --display-name=velm \
      --access-key="$ACCESS" --secret-key="$SECRET" > "$D/log/user.json"
  for i in $(seq 40); do s3_ok "$ep" && break; sleep 0.25; done
  s3_ok "$ep"
  trap - ERR; exec 1>&3 2>&4 3>&- 4>&-
  printf 'endpoint=%s\naccess_key=%s\nsecret_key=%s\n' "$ep" "$ACCESS" "$SECRET" | tee "$D/env"
}

down() {
  [[ -e $D ]] || return 0
  [[ -f $D/ceph.conf ]] || die "$D does not look like a gateway folder; not removing it"
  stop_all
  rm -rf -- "$D"
}

[[ $# -ge 2 ]] || die "usage: $0 up|down|stop-gateway|start-gateway|freeze-gateway|thaw-gateway|quota DIR [BYTES]"
D=$(realpath -m -- "$2")
case $1 in
  up) up ;;
  down) down ;;
  stop-gateway) stop_one client.rgw KILL ;;
  start-gateway) start_gateway >/dev/null; s3_ok "$(sed -n 's/^endpoint=//p' "$D/env")" ;;
  freeze-gateway|thaw-gateway)
    pid=$(ours "$D/run/client.rgw.pid") || die "no gateway runs from $D"
    kill -"$([[ $1 == freeze-gateway ]] && echo STOP || echo CONT)" "$pid" ;;
  quota)
    radosgw-admin -c "$D/ceph.conf" quota set --quota-scope=user --uid=velm --max-size="$3" >/dev/null 2>&1
    radosgw-admin -c "$D/ceph.conf" quota enable --quota-scope=user --uid=velm >/dev/null 2>&1 ;;
  *) die "unknown verb $1" ;;
esac
