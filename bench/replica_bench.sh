#!/usr/bin/env bash
# Plug-in to green with one S3 replica (a Ceph RADOS Gateway on loopback)
# against the slower of the two legs measured alone, and "green after the
# local copy" against the offload without replicas, for 3 big videos and
# 1,000 small photos; every ratio from one run.
# Usage: bench/replica_bench.sh BUILD_DIR [VIDEO_MIB] [PHOTOS] [RUNS]
#   (defaults 128, 1000 and 1; smaller figures for a slow machine; each of
#   RUNS rounds measures every figure again and prints its own ratios)
# With the replica, where its time went is summed from the replica's lines
# (listing, copy, read-back of each batch).
# Needs rclone and the gateway's packages (tools/install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
video_mib=${2:-128}
photos=${3:-1000}
runs=${4:-1}
driver=$build/bench/copy_bench_driver
gateway=$here/../tests/replica/rgw_gateway.sh

work=$(mktemp -d /var/tmp/velm-rbench-XXXXXX)   # NoConvert must not be in memory
gw=$(mktemp -d /tmp/velm-rbgw-XXXXXX)
cleanup() { "$gateway" down "$gw" >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
rmdir "$gw"
RGW_MEM_BYTES=$((8 << 30)) "$gateway" up "$gw" > "$work/env"
. "$work/env"
unset AWS_CA_BUNDLE   # rclone 1.60's S3 backend fails with it
export RCLONE_CONFIG=$work/rclone.conf
cat > "$RCLONE_CONFIG" <<CONF
[central]
type = s3
provider = Ceph
endpoint = $endpoint
access_key_id = $access_key
secret_access_key = $secret_key
CONF
rclone mkdir central:bench

mkdir -p "$work/videos" "$work/photos"
for i in 1 2 3; do head -c $((video_mib << 20)) /dev/urandom > "$work/videos/clip$i.mp4"; done
for i in $(seq "$photos"); do head -c $((20000 + i)) /dev/urandom > "$work/photos/IMG_$i.jpg"; done

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
engine() { "$driver" "$@" | tee "$work/last.log" | sed -n 's/.*engine \([0-9.]*\) s/\1/p'; }
# Sums of the replica's batch lines of the last run: "N batches: listing
# a s, copy b s, read-back c s".
phases() {
    awk '/^Replica .*: [0-9]+ file\(s\), .* MB: listing/ {
             n++; l += $(NF-7); c += $(NF-4); r += $(NF-1) }
         END { printf "%d batches: listing %.2f s, copy %.2f s, read-back %.2f s", n, l, c, r }' "$work/last.log"
}
fresh() { rm -rf "$work/out"; mkdir -p "$work/out/NoConvert"; echo "$work/out/NoConvert"; }

for round in $(seq "$runs"); do
for set in videos photos; do
    src=$work/$set
    rclone purge "central:bench/$set-manual" >/dev/null 2>&1 || true
    rclone purge "central:bench/$set-replica" >/dev/null 2>&1 || true
    rclone purge "central:bench/$set-background" >/dev/null 2>&1 || true
    rclone purge "central:bench/$set-manual16" >/dev/null 2>&1 || true
    local_alone=$(engine "$src" "$(fresh)")
    manual=$(seconds sh -c "rclone copy --checksum '$src' central:bench/$set-manual &&
                            rclone hashsum sha256 --download central:bench/$set-manual > /dev/null")
    # The same by hand with the parallelism the program gives rclone.
    manual16=$(seconds sh -c "rclone copy --checksum --transfers 16 --checkers 16 '$src' central:bench/$set-manual16 &&
                              rclone hashsum sha256 --download --transfers 16 central:bench/$set-manual16 > /dev/null")
    with_replica=$(engine --replica "central:bench/$set-replica" "$src" "$(fresh)")
    where=$(phases)
    after_local=$(engine --replica "central:bench/$set-background" --green-after-local "$src" "$(fresh)")
    local_again=$(engine "$src" "$(fresh)")
    slower=$(echo "if ($local_alone > $manual) $local_alone else $manual" | bc -l)
    slower16=$(echo "if ($local_alone > $manual16) $local_alone else $manual16" | bc -l)
    printf 'round %d, %s: local alone %.2f s (again %.2f s), rclone copy + read-back %.2f s (with 16 transfers %.2f s), with replica %.2f s -> %.3fx the slower leg (%.3fx with 16 transfers by hand) (%s); green after local %.2f s -> %.3fx the local offload\n' \
        "$round" "$set" "$local_alone" "$local_again" "$manual" "$manual16" "$with_replica" \
        "$(echo "$with_replica / $slower" | bc -l)" "$(echo "$with_replica / $slower16" | bc -l)" "$where" \
        "$after_local" "$(echo "$after_local / (($local_alone + $local_again) / 2)" | bc -l)"
done
done
