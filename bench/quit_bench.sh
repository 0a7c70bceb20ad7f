#!/usr/bin/env bash
# How long quitting takes while a large file is being read from a slow
# drive: the headless station (the simulator's, which runs the real copy)
# copies one 300 MiB recording from an ext4 image on a loop device whose
# reads are throttled by a cgroup v1 blkio group to RATE MB/s; a few
# seconds into the file it gets SIGTERM, and the time to its exit is
# printed with what NoConvert holds then.
# Usage: bench/quit_bench.sh [BUILD_DIR] [RATE_MB_S] [RUNS]
# Root only (a loop device and blkio throttling); otherwise it says so and
# exits 0.
set -euo pipefail
export LC_ALL=C

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
RATE="${2:-4}"
RUNS="${3:-3}"
SIM="$BUILD/velm-tarrow-sim"
BLKIO=/sys/fs/cgroup/blkio
MIB=1048576

skip() { echo "quit benchmark: skipped ($1)"; exit 0; }
[[ $(id -u) -eq 0 ]] || skip "needs root for a loop device and blkio throttling"
[[ -w "$BLKIO/blkio.throttle.read_bps_device" ]] || skip "no cgroup v1 blkio throttling at $BLKIO"
[[ -x "$SIM" ]] || { echo "no $SIM: build the velm-tarrow-sim target first"; exit 2; }

WORK="$(mktemp -d /var/tmp/velm-quit-bench.XXXXXX)"
DRIVE="$WORK/drive"
CG="$BLKIO/velm-quit-bench-$$"
LOOP=""
cleanup() {
    if [[ -d "$CG" ]]; then
        for _ in 1 2 3 4 5; do rmdir "$CG" 2> /dev/null && break; sleep 0.2; done
    fi
    if mountpoint -q "$DRIVE"; then umount "$DRIVE" || echo "could not unmount $DRIVE"; fi
    [[ -n "$LOOP" ]] && { losetup -d "$LOOP" || echo "could not detach $LOOP"; }
    mountpoint -q "$DRIVE" || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$DRIVE" "$WORK/run"
truncate -s 400M "$WORK/drive.img"
mkfs.ext4 -q -F "$WORK/drive.img"
LOOP="$(losetup -f --show "$WORK/drive.img")"
mount "$LOOP" "$DRIVE"
head -c 300M /dev/urandom > "$DRIVE/REC_0001.MP4"
umount "$DRIVE"
DEVICE="$(stat -c '%Hr:%Lr' "$LOOP")"
mkdir -p "$CG"
echo "$DEVICE $(( RATE * MIB ))" > "$CG/blkio.throttle.read_bps_device"
echo "drive: 300 MiB recording on $LOOP, reads throttled to $RATE MB/s"

for run in $(seq 1 "$RUNS"); do
    rm -rf "$WORK/run" && mkdir -p "$WORK/run/NoConvert"
    # Mounted afresh: nothing of the file in the page cache.
    mount -o ro "$LOOP" "$DRIVE"
    (cd "$WORK/run" && "$BUILD/velm-tarrow" --set-no-convert "$WORK/run/NoConvert" > /dev/null)
    (
        echo "$BASHPID" > "$CG/cgroup.procs"
        cd "$WORK/run" && exec "$SIM" --headless --fast "$DRIVE" > "$WORK/run/station.log" 2>&1
    ) &
    station=$!
    sleep 4   # well into the file: about 4 s x RATE MB read
    start=$EPOCHREALTIME
    kill -TERM "$station"
    status=0
    wait "$station" || status=$?
    end=$EPOCHREALTIME
    named=$(find "$WORK/run/NoConvert" -type f | wc -l)
    printf 'run %d: quit in %.2f s (status %d), files in NoConvert after it: %d\n' \
        "$run" "$(echo "$end - $start" | bc)" "$status" "$named"
    grep -m1 "Stopped while copying" "$WORK/run/station.log" || echo "  (no stop line; see $WORK/run/station.log)"
    umount "$DRIVE"
done
