#!/usr/bin/env bash
# Times the copy engine against `cp -r` + sync and `rsync -r --size-only` +
# sync on three trees:
#   A: 3,000 small files (1-64 KiB) in nested folders
#   B: 6 files of 256 MiB
#   C: tree A again after an earlier insertion of it (its copies and its
#      record present: nothing to copy, nothing to read)
#   E: tree A into an exFAT image through FUSE (as root), where every copy
#      and folder is flushed on its own
#   D: 100,000 files of 1-3 bytes in 100 folders (peak RSS only)
#   M: 300,000 and 1,000,000 files of 1-6 bytes in folders of 1,000 (peak
#      RSS only; case M1 alone builds the million)
# As root the source lies on a loop-mounted ext4 image, as the unit's drive
# would; otherwise on a plain folder (the output says so). The page cache is
# dropped before each run where possible. Runs are interleaved (engine, then
# each other tool, RUNS times); a case reports the median of the per-pair
# ratios engine/tool, and the median times. Targets: A and B (engine with
# --no-verify) at most 1.05x cp + sync; "verified" rows A and B (engine
# reading every copy back) at most 0.8x cp + sync + sha256sum of both trees
# (cpsha: what a careful person runs by hand); C at most 0.5x
# rsync --size-only + sync; peak RSS flat in file size (A against B) and
# under 32 MiB on D; under 48 MiB for M (300,000 and 1,000,000 files).
# Usage: bench/copy_bench.sh [build dir] [runs] [cases]
#   defaults: build, 7, "A B Av Bv C E RSS" (Av, Bv: the verified rows;
#   RSS: the peak RSS line; M and M1 only when named)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DRIVER="$BUILD/bench/copy_bench_driver"
RUNS="${2:-7}"
CASES=" ${3:-A B Av Bv C E RSS} "
WORK="$(mktemp -d /var/tmp/velm-bench.XXXXXX)"
SRC="$WORK/src"
MOUNTED=""

[[ -x "$DRIVER" ]] || { echo "no $DRIVER: build the copy_bench_driver target first"; exit 2; }

EXFAT=""
cleanup() {
    [[ -n "$MOUNTED" ]] && umount "$MOUNTED" 2>/dev/null || true
    [[ -n "$EXFAT" ]] && { umount "$EXFAT" 2>/dev/null; losetup -d "$EXFAT_LOOP" 2>/dev/null; } || true
    [[ -n "${MANY_MOUNT:-}" ]] && umount "$MANY_MOUNT" 2>/dev/null || true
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

make_million_tree() {   # $2 files of 1-6 bytes in folders of 1,000
    local dir="$1" count="$2" a f
    for a in $(seq 0 $(( count / 1000 - 1 ))); do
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
if wanted M || wanted M1; then
    # Inline data: a million tiny files fit a small image.
    MANY_MOUNT="$WORK/many"; mkdir -p "$MANY_MOUNT"
    truncate -s 1200M "$WORK/many.img"
    mkfs.ext4 -q -F -O inline_data -I 256 -N 1100000 "$WORK/many.img"
    mount -o loop "$WORK/many.img" "$MANY_MOUNT" || MANY_MOUNT=""
    MANY="${MANY_MOUNT:-$WORK/many}"
    if wanted M; then make_million_tree "$MANY/M300k" 300000; fi
    if wanted M1; then make_million_tree "$MANY/M1m" 1000000; fi
fi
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
    case "$prefill" in
        cp) cp -r "$from/." "$to/" ;;
        # An earlier insertion by the engine: copies and its record.
        engine) rm -rf "$WORK/records"; "$DRIVER" --no-verify --records "$WORK/records" "$from" "$to" > /dev/null ;;
    esac
    drop_caches
    start=$(now)
    case "$tool" in
        velm)  "$DRIVER" "${ENGINE_ARGS[@]}" "$from" "$to" > "$WORK/driver.out" || { cat "$WORK/driver.out" >&2; exit 1; } ;;
        velmagain) "$DRIVER" --records "$WORK/records" "$from" "$to" > "$WORK/driver.out" || { cat "$WORK/driver.out" >&2; exit 1; } ;;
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
    local process engine other engine_tool=velm engine_prefill="$prefill" tool_prefill="$prefill"
    # The re-run: the engine after its own insertion, the others after cp.
    [[ $prefill == engine ]] && { engine_tool=velmagain; tool_prefill=cp; }
    local dst="${DST_ROOT:-$WORK}/dst"
    for _ in $(seq 1 "$RUNS"); do
        process=$(run_one "$engine_tool" "$from" "$dst" "$engine_prefill")
        engine=$(engine_time)
        times[velm]+="$engine "
        times[process]+="$process "
        for tool in "$@"; do
            [[ $tool == velm ]] && continue
            other=$(run_one "$tool" "$from" "$dst" "$tool_prefill")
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
    rm -rf "$dst"
}

mount_exfat() {   # an exFAT image through FUSE at $WORK/exfat; false when it cannot
    [[ $(id -u) -eq 0 ]] && command -v mkfs.exfat >/dev/null && command -v mount.exfat-fuse >/dev/null || return 1
    truncate -s 1G "$WORK/exfat.img" && mkfs.exfat "$WORK/exfat.img" >/dev/null || return 1
    EXFAT_LOOP=$(losetup -f --show "$WORK/exfat.img") || return 1
    mkdir -p "$WORK/exfat"
    mount.exfat-fuse "$EXFAT_LOOP" "$WORK/exfat" >/dev/null 2>&1 || { losetup -d "$EXFAT_LOOP"; return 1; }
    EXFAT="$WORK/exfat"
}

ENGINE_ARGS=(--no-verify)
if wanted A; then bench_case A "$SRC/A" "" velm cp rsync; fi
if wanted B; then bench_case B "$SRC/B" "" velm cp rsync; fi
ENGINE_ARGS=()
if wanted Av; then bench_case "A verified" "$SRC/A" "" velm cpsha; fi
if wanted Bv; then bench_case "B verified" "$SRC/B" "" velm cpsha; fi
if wanted C; then bench_case C "$SRC/A" engine velm rsync; fi
if wanted E; then
    if mount_exfat; then
        DST_ROOT="$EXFAT" bench_case "E (exFAT through FUSE, --no-verify)" "$SRC/A" "" velm cp
    else
        echo "case E: skipped (needs root, mkfs.exfat and exfat-fuse)"
    fi
fi
if wanted RSS; then
    echo "peak RSS: A $(peak_rss "$SRC/A") KiB, B $(peak_rss "$SRC/B") KiB, D (100,000 files) $(peak_rss "$SRC/D") KiB"
fi
if wanted M; then echo "peak RSS: 300,000 files $(peak_rss "$MANY/M300k") KiB"; fi
if wanted M1; then echo "peak RSS: 1,000,000 files $(peak_rss "$MANY/M1m") KiB"; fi
