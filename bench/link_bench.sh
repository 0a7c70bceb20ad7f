#!/usr/bin/env bash
# Times the offload from a drive behind a slow link against the link's own
# floor: the time to read every file of the drive once. The drive is an ext4
# image on a loop device whose reads are throttled by a cgroup v1 blkio group
# (blkio.throttle.read_bps_device) to the link's rate; the destination is a
# NoConvert folder on the machine's own disk. Two trees on the drive:
#   photos: 960 files of 100-1024 KiB of random data in 8 folders (~530 MiB)
#   videos: 3 files of 128 MiB of random data
# For each rate and tree, RUNS interleaved runs of, in turn:
#   floor              find -type f -exec cat {} + > /dev/null
#   cp -r + sync       cp -r of the tree into the destination, then sync
#   engine --no-verify copy_bench_driver --no-verify (flushes its copies)
#   engine verified    copy_bench_driver (reads every copy back)
# each one after sync and a dropped page cache, so every run reads the drive
# cold. Every run is timed from outside (wall clock of the whole process);
# the engine's rows are ratioed on the engine's own time (from its start to
# the end of its threads, the copy as the running program does it), with the
# ratio on the process's wall time beside it. A row gives the median time,
# the median of the per-run ratios tool/floor (and engine/cp), and the bytes
# the last run read from the drive.
# Targets: at 40 MB/s, engine --no-verify at most 1.02x floor and engine
# verified at most 1.03x floor; at 300 MB/s, engine verified at most 1.10x
# floor or, where the machine's disk is the limit, at most 1.05x cp -r + sync.
# Root only (loop devices and blkio throttling); otherwise it says so and
# exits 0. MB here is MiB: 40 MB/s is 41943040 bytes a second.
# Usage: bench/link_bench.sh [build dir] [runs] [rates in MB/s, e.g. "40 300"] [trees, e.g. "photos videos"]
#   defaults: build, 5, "40 300", "photos videos"
set -euo pipefail
shopt -s inherit_errexit   # a failing tool inside $(...) stops the benchmark
export LC_ALL=C   # a dot in EPOCHREALTIME and in bc's input

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DRIVER="$BUILD/bench/copy_bench_driver"
RUNS="${2:-5}"
read -r -a RATES <<< "${3:-40 300}"
read -r -a TREES <<< "${4:-photos videos}"
BLKIO=/sys/fs/cgroup/blkio
MIB=1048576

skip() { echo "link benchmark: skipped ($1)"; exit 0; }
[[ $(id -u) -eq 0 ]] || skip "needs root for a loop device and blkio throttling"
[[ -w "$BLKIO/blkio.throttle.read_bps_device" ]] || skip "no cgroup v1 blkio throttling at $BLKIO"
{ command -v losetup && command -v mkfs.ext4; } > /dev/null || skip "needs losetup and mkfs.ext4"
losetup -f > /dev/null 2>&1 || skip "no free loop device"
[[ -x "$DRIVER" ]] || { echo "no $DRIVER: build the copy_bench_driver target first"; exit 2; }
[[ $RUNS =~ ^[1-9][0-9]*$ ]] || { echo "runs must be a positive number, not '$RUNS'"; exit 2; }
for rate in "${RATES[@]}"; do
    [[ $rate =~ ^[1-9][0-9]*$ ]] || { echo "rates are whole MB/s, not '$rate'"; exit 2; }
done
for tree in "${TREES[@]}"; do
    [[ $tree == photos || $tree == videos ]] || { echo "trees are photos and videos, not '$tree'"; exit 2; }
done

WORK="$(mktemp -d /var/tmp/velm-link-bench.XXXXXX)"
DRIVE="$WORK/drive"
DEST="$WORK/dest/NoConvert"
RECORDS="$WORK/records"
CG="$BLKIO/velm-link-bench-$$"
LOOP=""

cleanup() {
    # The group empties as its last process ends; rmdir fails until then.
    if [[ -d "$CG" ]]; then
        for _ in 1 2 3 4 5; do rmdir "$CG" 2> /dev/null && break; sleep 0.2; done
        [[ -d "$CG" ]] && echo "could not remove $CG"
    fi
    if mountpoint -q "$DRIVE"; then umount "$DRIVE" || echo "could not unmount $DRIVE"; fi
    [[ -n "$LOOP" ]] && { losetup -d "$LOOP" || echo "could not detach $LOOP"; }
    # Never delete through a drive still mounted.
    mountpoint -q "$DRIVE" || rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The drive: an ext4 image on a loop device.
mkdir -p "$DRIVE" "$DEST"
truncate -s 1400M "$WORK/drive.img"
mkfs.ext4 -q -F "$WORK/drive.img"
LOOP="$(losetup -f --show "$WORK/drive.img")"
mount "$LOOP" "$DRIVE"
DEVICE="$(stat -c '%Hr:%Lr' "$LOOP")"

make_photos() {   # 8 folders of 120 files of 100-1024 KiB
    local dir="$1" folder file
    RANDOM=42
    for folder in $(seq 100 107); do
        mkdir -p "$dir/${folder}CAMERA"
        for file in $(seq -w 1 120); do
            head -c "$(( 100 + RANDOM % 925 ))K" /dev/urandom > "$dir/${folder}CAMERA/IMG_$folder$file.JPG"
        done
    done
}

make_videos() {
    local dir="$1" i
    mkdir -p "$dir"
    for i in 1 2 3; do head -c 128M /dev/urandom > "$dir/MVI_000$i.MP4"; done
}

echo "generating the drive's trees..."
head -c 128M /dev/urandom > "$DRIVE/throttle-check.bin"
for tree in "${TREES[@]}"; do "make_$tree" "$DRIVE/$tree"; done
sync
declare -A TREE_BYTES=()
for tree in "${TREES[@]}"; do
    TREE_BYTES[$tree]=$(find "$DRIVE/$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    printf '%s: %d files, %d MiB\n' "$tree" "$(find "$DRIVE/$tree" -type f | wc -l)" \
        $(( TREE_BYTES[$tree] / MIB ))
done
echo "drive: ext4 image on $LOOP ($DEVICE), read throttled by $CG"
echo "destination: $(df --output=fstype "$WORK" | tail -1) under $DEST"

mkdir "$CG"
set_rate() { echo "$DEVICE $(( $1 * MIB ))" > "$CG/blkio.throttle.read_bps_device"; }
# Runs its arguments in a subshell moved into the throttled group.
in_group() { ( echo "$BASHPID" > "$CG/cgroup.procs"; "$@" ); }
bytes_read() {   # what the group has read from the drive so far (reset_stats leaves it)
    awk -v d="$DEVICE" '$1 == d && $2 == "Read" { print $3 }' "$CG/blkio.throttle.io_service_bytes"
}

# Every run starts cold for the drive; the tools' own binaries and libraries
# are read back in beforehand, as the running program would already be loaded.
cold_start() {
    sync
    echo 3 > /proc/sys/vm/drop_caches
    "$DRIVER" > /dev/null 2>&1 || true
    cp --version > /dev/null; cat --version > /dev/null; find / -maxdepth 0 > /dev/null; sync --version > /dev/null
}

floor() { find "$DRIVE/$1" -type f -exec cat {} + > /dev/null; }
cp_sync() { cp -r "$DRIVE/$1" "$DEST/"; sync; }
engine() { "$DRIVER" "$@" > "$WORK/driver.out" || { cat "$WORK/driver.out" >&2; exit 1; }; }
engine_no_verify() { engine --no-verify --records "$RECORDS" "$DRIVE/$1" "$DEST"; }
engine_verified() { engine --records "$RECORDS" "$DRIVE/$1" "$DEST"; }
engine_time() { sed -n 's/.*engine \([0-9.]*\) s.*/\1/p' "$WORK/driver.out"; }

# timed <tool> <tree>: the seconds of one cold run of the tool, inside the group
timed() {
    local start end
    rm -rf "$DEST" "$RECORDS"
    mkdir -p "$DEST" "$RECORDS"
    cold_start
    start=$EPOCHREALTIME
    in_group "$1" "$2"
    end=$EPOCHREALTIME
    echo "$end - $start" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ratio() { echo "$1 / $2" | bc -l; }

check_throttle() {   # one 128 MiB file at the rate: bytes / rate seconds
    local rate="$1" seconds nominal before
    set_rate "$rate"
    before=$(bytes_read)
    seconds=$(timed floor throttle-check.bin)
    nominal=$(echo "128 / $rate" | bc -l)
    printf 'throttle check at %d MB/s: 128 MiB read in %.2f s (nominal %.2f s), %d MiB read from the drive: ' \
        "$rate" "$seconds" "$nominal" $(( ($(bytes_read) - before) / MIB ))
    if (( $(echo "$seconds < 0.9 * $nominal || $seconds > 1.3 * $nominal" | bc -l) )); then
        echo "NOT throttled as asked: the figures below are not the link's"
    else
        echo "ok"
    fi
}

# verdict <rate> <tool> <to floor> <to cp>: the row's target and whether it is
# met; nothing for rows without one.
verdict() {
    local rate="$1" tool="$2" to_floor="$3" to_cp="$4" goal met
    case "$rate $tool" in
        "40 engine_no_verify") goal="<= 1.02x floor"; met=$(echo "$to_floor <= 1.02" | bc -l) ;;
        "40 engine_verified") goal="<= 1.03x floor"; met=$(echo "$to_floor <= 1.03" | bc -l) ;;
        "300 engine_verified") goal="<= 1.10x floor or <= 1.05x cp"
            met=$(echo "$to_floor <= 1.10 || $to_cp <= 1.05" | bc -l) ;;
        *) return 0 ;;
    esac
    printf '  [target %s: %s]' "$goal" "$( ((met)) && echo met || echo missed)"
}

declare -A LABEL=([floor]="floor" [cp_sync]="cp -r + sync" [engine_no_verify]="engine --no-verify"
                  [engine_verified]="engine verified")
TOOLS=(floor cp_sync engine_no_verify engine_verified)

bench_link() {   # bench_link <rate> <tree>
    local rate="$1" tree="$2" tool seconds process floor_s cp_s before
    local -A times=() process_times=() to_floor=() process_to_floor=() to_cp=() read_mib=()
    set_rate "$rate"
    for _ in $(seq 1 "$RUNS"); do
        for tool in "${TOOLS[@]}"; do
            before=$(bytes_read)
            process=$(timed "$tool" "$tree")
            read_mib[$tool]=$(( ($(bytes_read) - before) / MIB ))
            seconds=$process
            [[ $tool == engine_* ]] && seconds=$(engine_time)
            case $tool in
                floor) floor_s=$seconds ;;
                cp_sync) cp_s=$seconds ;;
            esac
            times[$tool]+="$seconds "
            process_times[$tool]+="$process "
            [[ $tool == floor ]] && continue
            to_floor[$tool]+="$(ratio "$seconds" "$floor_s") "
            process_to_floor[$tool]+="$(ratio "$process" "$floor_s") "
            [[ $tool == engine_* ]] && to_cp[$tool]+="$(ratio "$seconds" "$cp_s") "
        done
    done
    printf '%d MB/s %s (%d MiB; nominal floor %.2f s; medians of %d runs):\n' "$rate" "$tree" \
        $(( TREE_BYTES[$tree] / MIB )) "$(echo "${TREE_BYTES[$tree]} / ($rate * $MIB)" | bc -l)" "$RUNS"
    for tool in "${TOOLS[@]}"; do
        # shellcheck disable=SC2086 # the lists split into their numbers
        printf '  %-19s %7.2f s' "${LABEL[$tool]}" "$(median ${times[$tool]})"
        if [[ $tool != floor ]]; then
            # shellcheck disable=SC2086
            printf '  %.3fx floor' "$(median ${to_floor[$tool]})"
        fi
        if [[ $tool == engine_* ]]; then
            # shellcheck disable=SC2086
            printf ' (process %.2f s, %.3fx)  %.3fx cp' "$(median ${process_times[$tool]})" \
                "$(median ${process_to_floor[$tool]})" "$(median ${to_cp[$tool]})"
        fi
        printf '  read %d MiB' "${read_mib[$tool]}"
        # shellcheck disable=SC2086
        [[ $tool == engine_* ]] && verdict "$rate" "$tool" "$(median ${to_floor[$tool]})" "$(median ${to_cp[$tool]})"
        printf '\n'
    done
    rm -rf "${DEST:?}"/*
}

for rate in "${RATES[@]}"; do
    check_throttle "$rate"
    for tree in "${TREES[@]}"; do bench_link "$rate" "$tree"; done
done
