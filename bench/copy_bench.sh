#!/usr/bin/env bash
# Times the copy engine against `cp -r` + sync and `rsync -r --size-only` +
# sync on three trees:
#   A: 3,000 small files (1-64 KiB) in nested folders
#   B: 6 files of 256 MiB
#   C: tree A again, every target already present at equal size
#   D: 100,000 files of 1-3 bytes in 100 folders (peak RSS only)
# As root the source lies on a loop-mounted ext4 image, as the unit's drive
# would; otherwise on a plain folder (the output says so). The page cache is
# dropped before each run where possible. Runs are interleaved (engine, then
# each other tool, RUNS times); a case reports the median of the per-pair
# ratios engine/tool, and the median times. Targets: A and B (engine with
# --no-verify) at most 1.05x cp + sync; "verified" rows A and B (engine
# reading every copy back) at most 0.8x cp + sync + sha256sum of both trees
# (cpsha: what a careful person runs by hand); C at most 0.5x
# rsync --size-only + sync; peak RSS flat in file size (A against B) and
# under 32 MiB on D.
# Usage: bench/copy_bench.sh [build dir] [runs] [cases]
#   defaults: build, 7, "A B Av Bv C RSS" (Av, Bv: the verified rows;
#   RSS: the peak RSS line)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DRIVER="$BUILD/bench/copy_bench_driver"
RUNS="${2:-7}"
CASES=" ${3:-A B Av Bv C RSS} "
WORK="$(mktemp -d /var/tmp/velm-bench.XXXXXX)"
SRC="$WORK/src"
MOUNTED=""

[[ -x "$DRIVER" ]] || { echo "no $DRIVER: build the copy_bench_driver target first"; exit 2; }

cleanup() {
    [[ -n "$MOUNTED" ]] && umount "$MOUNTED" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$SRC"
if [[ $(id -u) -eq 0 ]] && command -v mkfs.ext4 >/dev/null; then
    truncate -s 2200M "$WORK/drive.img"
    mkfs.ext4 -q -F -N 200000 "$WORK/drive.img"
    if mount -o loop "$WORK/drive.img" "$SRC"; then
        MOUNTED="$SRC"
        echo "source: loop-mounted ext4 image"
    fi
fi
[[ -n "$MOUNTED" ]] || echo "source: plain folder on $(df --output=fstype "$SRC" | tail -1) (not root or no loop mount: not a separate drive)"
echo "destination: $(df --output=fstype "$WORK" | tail -1) under $WORK"

CAN_DROP=0
if (sync; echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then CAN_DROP=1; else echo "page cache: cannot drop, runs are warm"; fi
drop_caches() { sync; [[ $CAN_DROP -eq 1 ]] && echo 3 > /proc/sys/vm/drop_caches || true; }

make_small_tree() {   # 3,000 files of 1-64 KiB, 3 levels of folders
    local dir="$1" i=0 size
    RANDOM=42
    for a in $(seq 0 9); do for b in $(seq 0 9); do
        mkdir -p "$dir/a$a/b$b"
        for f in $(seq 0 29); do
            size=$(( (RANDOM % 64) + 1 ))
            head -c "${size}K" /dev/urandom > "$dir/a$a/b$b/file$f.bin"
            i=$((i + 1))
        done
    done; done
}

make_many_tree() {   # 100,000 tiny files in 100 folders, without a process per file
    local dir="$1" a f
    for a in $(seq 0 99); do
        mkdir -p "$dir/d$a"
        for f in $(seq 0 999); do printf '%s' "$f" > "$dir/d$a/f$f"; done
    done
}

make_big_tree() {
    local dir="$1"
    mkdir -p "$dir"
    for i in 1 2 3 4 5 6; do head -c 256M /dev/urandom > "$dir/big$i.bin"; done
}

wanted() { [[ "$CASES" == *" $1 "* ]]; }

echo "generating trees..."
if wanted A || wanted Av || wanted C || wanted RSS; then make_small_tree "$SRC/A"; fi
if wanted B || wanted Bv || wanted RSS; then make_big_tree "$SRC/B"; fi
if wanted RSS; then make_many_tree "$SRC/D"; fi
sync

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

# The engine's options for the case in hand (--no-verify or nothing).
ENGINE_ARGS=()

# run_one <tool> <source> <dest> [prefill]: prints seconds
run_one() {
    local tool="$1" from="$2" to="$3" prefill="${4:-}" start end
    rm -rf "$to"; mkdir -p "$to"
    [[ -n "$prefill" ]] && cp -r "$from/." "$to/"
    drop_caches
    start=$(now)
    case "$tool" in
        velm)  "$DRIVER" "${ENGINE_ARGS[@]}" "$from" "$to" > "$WORK/driver.out" || { cat "$WORK/driver.out" >&2; exit 1; } ;;
        cp)    cp -r "$from/." "$to/"; sync ;;
        cpsha) cp -r "$from/." "$to/"; sync
               (cd "$from" && find . -type f -print0 | xargs -0 -r sha256sum) > "$WORK/sums"
               (cd "$to" && sha256sum --quiet -c "$WORK/sums") ;;
        rsync) rsync -r --size-only "$from/" "$to/"; sync ;;
    esac
    end=$(now)
    elapsed "$start" "$end"
}

peak_rss() {   # peak RSS of the engine in KiB for one copy of $1
    local to="$WORK/rss"
    rm -rf "$to"; mkdir -p "$to"
    if [[ -x /usr/bin/time ]]; then
        /usr/bin/time -v "$DRIVER" "$1" "$to" 2>&1 >/dev/null | awk '/Maximum resident/ {print $NF}'
    else
        "$DRIVER" "$1" "$to" | sed -n 's/.*peak RSS \([0-9]*\) KiB.*/\1/p'
    fi
    rm -rf "$to"
}

engine_time() { sed -n 's/.*engine \([0-9.]*\) s.*/\1/p' "$WORK/driver.out"; }

# The engine's time is the driver's own measure, from the copy's start to
# the end of its thread (the program copies inside a running process); the
# process time adds starting the driver, libraries loaded from a cold cache.
bench_case() {   # bench_case <name> <source> <prefill> <tools...>
    local name="$1" from="$2" prefill="$3"; shift 3
    local -A times=() ratios=() process_ratios=()
    local process engine other
    for _ in $(seq 1 "$RUNS"); do
        process=$(run_one velm "$from" "$WORK/dst" "$prefill")
        engine=$(engine_time)
        times[velm]+="$engine "
        times[process]+="$process "
        for tool in "$@"; do
            [[ $tool == velm ]] && continue
            other=$(run_one "$tool" "$from" "$WORK/dst" "$prefill")
            times[$tool]+="$other "
            ratios[$tool]+="$(echo "$engine / $other" | bc -l) "
            process_ratios[$tool]+="$(echo "$process / $other" | bc -l) "
        done
    done
    for tool in "$@"; do
        [[ $tool == velm ]] && continue
        printf 'case %s: velm %.2f s (process %.2f s), %s %.2f s (medians of %d), median ratio %.2f (process %.2f)\n' \
            "$name" "$(median ${times[velm]})" "$(median ${times[process]})" "$tool" \
            "$(median ${times[$tool]})" "$RUNS" "$(median ${ratios[$tool]})" \
            "$(median ${process_ratios[$tool]})"
    done
    rm -rf "$WORK/dst"
}

ENGINE_ARGS=(--no-verify)
if wanted A; then bench_case A "$SRC/A" "" velm cp rsync; fi
if wanted B; then bench_case B "$SRC/B" "" velm cp rsync; fi
ENGINE_ARGS=()
if wanted Av; then bench_case "A verified" "$SRC/A" "" velm cpsha; fi
if wanted Bv; then bench_case "B verified" "$SRC/B" "" velm cpsha; fi
if wanted C; then bench_case C "$SRC/A" prefill velm rsync; fi
if wanted RSS; then
    echo "peak RSS: A $(peak_rss "$SRC/A") KiB, B $(peak_rss "$SRC/B") KiB, D (100,000 files) $(peak_rss "$SRC/D") KiB"
fi
