#!/usr/bin/env bash
# Per-insertion cost against the size of the history: for 0, 500 and 10,000
# earlier insertions (20 files each, generated as text records of the
# station's form and imported into the catalog once, before timing), a
# 20-file insertion with the real Downloader: first a copy into an empty
# NoConvert ("copy"), then the same drive again, every file present
# ("again"). The target is each figure within 10 % of the empty history's.
#
# The wall time moves with other programs' load on a shared disk and
# processor, so each insertion also gives figures that do not: the CPU time
# of the engine's process, and its read calls and bytes read through the
# kernel (the drive's files and every catalog page SQLite reads; a lookup
# that scanned the history would read more of it). The history sizes are
# interleaved in each round (their order turning from round to round), so a
# slow spell of the machine falls on all of them alike; min and median of
# RUNS rounds are reported, and each median against the empty history's.
#
# Usage: bench/catalog_bench.sh [--loop] [build dir] [runs] [histories]
#   defaults: build, 9, "0 500 10000"
#   --loop: the work folders on an ext4 image of their own, mounted through a
#           loop device that the bench makes and removes (needs root); the
#           image lies in $LOOP_BACKING (default /var/tmp; /dev/shm takes the
#           disk out of the figures altogether).
#
# Re-plug mode (root): an unchanged drive of $FILES files (default 50,000,
# 1-16 KiB each, 1,000 to a folder) on an ext4 image of its own in
# $LOOP_BACKING, mounted through a loop device. Each round gives each build
# fresh work folders (NoConvert and the records with their catalog beside
# them): a first insertion copies every file ("copy"), then N re-plugs of
# the same drive find every file present ("replug"). Then every drive file's
# status-change time is moved (chmod to its own mode: bytes, size and
# modification time unchanged) and the drive is plugged once more
# ("touched"): a build whose catalog rows vouch only for the very same drive
# file compares every file's bytes with its copy, one that trusts size and
# time does not notice. Before each insertion the drive is unmounted, the
# page cache dropped and the drive mounted again, so every page of it is
# read from its device (CACHE=warm-host then reads the build's work folder
# back in, as a station running on would have it); the reads of the loop
# device (/proc/diskstats) around the insertion show what the engine read of
# the drive, against the drive's total of file bytes. With --against, the builds take turns in each round
# (their order turning from round to round); the report gives min and
# median of each figure and the medians of the build against the other.
# Usage: bench/catalog_bench.sh --replug N [--against OTHER_BUILD] [build dir] [rounds]
#   defaults: no other build, build, 5 rounds; FILES=50000, CACHE=cold
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
if [[ "${1:-}" == --replug ]]; then
    exec "$ROOT/bench/catalog_replug.sh" "${@:2}"
fi
LOOP=no
if [[ "${1:-}" == --loop ]]; then
    LOOP=yes
    shift
fi
BUILD="${1:-$ROOT/build}"
DRIVER="$BUILD/bench/copy_bench_driver"
RUNS="${2:-9}"
HISTORIES="${3:-0 500 10000}"
LOOP_BACKING="${LOOP_BACKING:-/var/tmp}"

[[ -x "$DRIVER" ]] || { echo "no $DRIVER: build the copy_bench_driver target first"; exit 2; }

WORK="$(mktemp -d /var/tmp/velm-catalog-bench.XXXXXX)"
IMAGE=""
LOOP_DEVICE=""
MOUNTED=no
cleanup() {
    if [[ $MOUNTED == yes ]]; then umount "$WORK/fs" || true; fi
    if [[ -n "$LOOP_DEVICE" ]]; then losetup -d "$LOOP_DEVICE" || true; fi
    if [[ -n "$IMAGE" ]]; then rm -f "$IMAGE"; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

BASE="$WORK"
if [[ $LOOP == yes ]]; then
    IMAGE="$(mktemp "$LOOP_BACKING/velm-catalog-bench.XXXXXX.img")"
    truncate -s 2G "$IMAGE"
    mkfs.ext4 -q -F "$IMAGE"
    LOOP_DEVICE="$(losetup --find --show "$IMAGE")"
    mkdir -p "$WORK/fs"
    mount "$LOOP_DEVICE" "$WORK/fs"
    MOUNTED=yes
    BASE="$WORK/fs"
    echo "work folders on $LOOP_DEVICE (ext4, image in $LOOP_BACKING)"
fi

mkdir -p "$BASE/src"
for i in $(seq 1 20); do
    head -c $((64 * 1024)) /dev/urandom > "$BASE/src/clip-$i.mp4"
done
mkdir -p "$BASE/warm"
echo warm > "$BASE/warm/one.txt"

# `count` records of 20 files each, of one drive into one NoConvert.
generate() {
    local records=$1 count=$2 no_convert=$3
    awk -v count="$count" -v dir="$records" -v nc="$no_convert" 'BEGIN {
        hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
        for (r = 0; r < count; r++) {
            file = sprintf("%s/2025-01-01_00-00-00-%05d.txt", dir, r)
            print "Velm Tarrow offload record" > file
            print "drive: /media/unit" > file
            print "uuid: 00000000-bench-history" > file
            print "no-convert: " nc > file
            print "started: 2025-01-01T00:00:00.000+00:00" > file
            print "read-back: yes" > file
            print "files (what happened, size, modified, SHA-256, path in NoConvert, path on the drive where it differs):" > file
            for (f = 0; f < 20; f++)
                printf "copied-and-verified\t65536\t%d\t%s\tDCIM/%05d/clip-%d.mp4\n", 1700000000000000000 + r * 100 + f, hash, r, f > file
            print "ended: 2025-01-01T00:00:01.000+00:00" > file
            print "result: green" > file
            close(file)
        }
    }'
}

# Each history in a home of its own, imported once (untimed).
for history in $HISTORIES; do
    home="$BASE/h$history"
    records="$home/velm-tarrow/offloads"
    mkdir -p "$records" "$home/warm-nc"
    generate "$records" "$history" "$home/NoConvert-1"
    "$DRIVER" --no-verify --records "$records" "$BASE/warm" "$home/warm-nc" > /dev/null
done

# One line per insertion: history kind round wall cpu read-calls read-bytes rss.
RESULTS="$WORK/results"
: > "$RESULTS"
read -r -a sizes <<< "$HISTORIES"
for run in $(seq 1 "$RUNS"); do
    # The order turns each round: no history is always the first or last.
    order=()
    for i in "${!sizes[@]}"; do
        order+=("${sizes[$(( (i + run - 1) % ${#sizes[@]} ))]}")
    done
    for history in "${order[@]}"; do
        home="$BASE/h$history"
        nc="$home/NoConvert-$run"
        mkdir -p "$nc"
        for kind in copy again; do
            line=$("$DRIVER" --records "$home/velm-tarrow/offloads" "$BASE/src" "$nc")
            awk -v h="$history" -v k="$kind" -v r="$run" '{
                for (i = 1; i <= NF; i++) {
                    if ($i == "RSS") rss = $(i + 1)
                    if ($i == "cpu") cpu = $(i + 1)
                    if ($i == "calls") calls = $(i + 1)
                    if ($i == "bytes") bytes = $(i + 1)
                    if ($i == "engine") wall = $(i + 1)
                }
                gsub(",", "", calls); gsub(",", "", bytes)
                print h, k, r, wall, cpu, calls, bytes, rss
            }' <<< "$line" >> "$RESULTS"
        done
    done
    echo "round $run of $RUNS done" >&2
done

# figure (bench/figures.sh): min or median of one column (4 wall, 5 cpu,
# 6 read calls, 7 read bytes, 8 RSS) of one history's insertions of one kind.
source "$ROOT/bench/figures.sh"
percent() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%+.1f %%", (a - b) * 100 / b }'; }

echo "$RUNS rounds; min / median per insertion"
printf '%-8s %-6s %19s %19s %17s %19s %15s\n' history kind "wall s" "cpu s" "read calls" "read KiB" "peak RSS KiB"
for history in $HISTORIES; do
    for kind in copy again; do
        row=()
        for column in 4 5 6 7 8; do
            lo=$(figure min "$history" "$kind" "$column")
            mid=$(figure median "$history" "$kind" "$column")
            if [[ $column == 7 ]]; then
                lo=$((lo / 1024)) mid=$((mid / 1024))
            fi
            row+=("$lo / $mid")
        done
        printf '%-8s %-6s %19s %19s %17s %19s %15s\n' "$history" "$kind" "${row[@]}"
    done
done

first="${sizes[0]}"
echo "medians against the history of $first (wall and cpu also by their min)"
printf '%-8s %-6s %22s %22s %11s %11s %13s\n' history kind wall cpu "read calls" "read KiB" "peak RSS"
for history in "${sizes[@]:1}"; do
    for kind in copy again; do
        cells=()
        for column in 4 5; do
            cells+=("$(percent "$(figure median "$history" "$kind" $column)" "$(figure median "$first" "$kind" $column)") ($(percent "$(figure min "$history" "$kind" $column)" "$(figure min "$first" "$kind" $column)"))")
        done
        for column in 6 7 8; do
            cells+=("$(percent "$(figure median "$history" "$kind" $column)" "$(figure median "$first" "$kind" $column)")")
        done
        printf '%-8s %-6s %22s %22s %11s %11s %13s\n' "$history" "$kind" "${cells[@]}"
    done
done
