#!/usr/bin/env bash
# Per-insertion cost against the size of the history: for 0, 500 and 10,000
# earlier insertions (20 files each, generated as text records of the
# station's form and imported into the catalog once, before timing), a
# 20-file insertion with the real Downloader: first a copy into an empty
# NoConvert ("copy"), then the same drive again, every file present
# ("again"). Reports the median engine time and the peak RSS of RUNS runs
# each; the target is both within 10 % of the empty history's.
# Usage: bench/catalog_bench.sh [build dir] [runs] [histories]
#   defaults: build, 5, "0 500 10000"
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DRIVER="$BUILD/bench/copy_bench_driver"
RUNS="${2:-5}"
HISTORIES="${3:-0 500 10000}"
WORK="$(mktemp -d /var/tmp/velm-catalog-bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

[[ -x "$DRIVER" ]] || { echo "no $DRIVER: build the copy_bench_driver target first"; exit 2; }

mkdir -p "$WORK/src"
for i in $(seq 1 20); do
    head -c $((64 * 1024)) /dev/urandom > "$WORK/src/clip-$i.mp4"
done
mkdir -p "$WORK/warm"
echo warm > "$WORK/warm/one.txt"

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

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-9s %-6s %12s %14s\n' history run "engine s" "peak RSS KiB"
for history in $HISTORIES; do
    home="$WORK/h$history"
    records="$home/velm-tarrow/offloads"
    mkdir -p "$records"
    generate "$records" "$history" "$home/NoConvert-1"
    # The one-time import, untimed.
    mkdir -p "$home/warm-nc"
    "$DRIVER" --no-verify --records "$records" "$WORK/warm" "$home/warm-nc" > /dev/null
    for kind in copy again; do
        times=() rss=()
        for run in $(seq 1 "$RUNS"); do
            nc="$home/NoConvert-$run"
            mkdir -p "$nc"
            line=$("$DRIVER" --records "$records" "$WORK/src" "$nc")
            times+=("$(sed -E 's/.*engine ([0-9.]+) s.*/\1/' <<< "$line")")
            rss+=("$(sed -E 's/.*peak RSS ([0-9]+) KiB.*/\1/' <<< "$line")")
        done
        printf '%-9s %-6s %12s %14s\n' "$history" "$kind" \
            "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${rss[@]}" | median)"
    done
done
