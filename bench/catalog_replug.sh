#!/usr/bin/env bash
# The re-plug mode of catalog_bench.sh (its header says what it measures):
# bench/catalog_bench.sh --replug N [--against OTHER_BUILD] [build dir] [rounds]
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
REPLUGS="${1:?usage: catalog_bench.sh --replug N [--against OTHER_BUILD] [build dir] [rounds]}"
shift
OTHER=""
if [[ "${1:-}" == --against ]]; then
    OTHER="$(cd "$2" && pwd)"
    shift 2
fi
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
ROUNDS="${2:-5}"
FILES="${FILES:-50000}"
LOOP_BACKING="${LOOP_BACKING:-/var/tmp}"
CACHE="${CACHE:-cold}"

[[ $(id -u) -eq 0 ]] || { echo "the re-plug mode needs root (loop device, page cache)"; exit 2; }
# Builds by name: "this" is the build dir, "other" the one given with --against.
declare -A DRIVERS=([this]="$BUILD/bench/copy_bench_driver")
[[ -n "$OTHER" ]] && DRIVERS[other]="$OTHER/bench/copy_bench_driver"
for name in "${!DRIVERS[@]}"; do
    [[ -x "${DRIVERS[$name]}" ]] || { echo "no ${DRIVERS[$name]}: build the copy_bench_driver target first"; exit 2; }
done
NAMES=(this)
[[ -n "$OTHER" ]] && NAMES=(other this)

WORK="$(mktemp -d /var/tmp/velm-replug-bench.XXXXXX)"
IMAGE="$(mktemp "$LOOP_BACKING/velm-replug-drive.XXXXXX.img")"
DRIVE="$WORK/drive"
LOOP_DEVICE=""
cleanup() {
    if mountpoint -q "$DRIVE"; then unplug || true; fi
    if [[ -n "$LOOP_DEVICE" ]]; then losetup -d "$LOOP_DEVICE" || true; fi
    rm -f "$IMAGE"
    rm -rf "$WORK"
}
trap cleanup EXIT

# The drive unmounted; a moment's wait while a program that looks at new
# mounts (udisks, udev) still holds it busy.
unplug() {
    local tries=0
    until umount "$DRIVE" 2> /dev/null; do
        (( ++tries < 50 )) || { umount "$DRIVE"; return 1; }
        sleep 0.2
    done
}

echo "machine: $(nproc) cores; /var/tmp on $(df --output=fstype /var/tmp | tail -1); load: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in "${NAMES[@]}"; do echo "$name: ${DRIVERS[$name]}"; done

# The drive: FILES files of 1-16 KiB of random bytes, 1,000 to a folder.
truncate -s $(( FILES / 40 + 200 ))M "$IMAGE"
mkfs.ext4 -q -F -N $(( FILES + FILES / 2 + 1000 )) "$IMAGE"
LOOP_DEVICE="$(losetup --find --show "$IMAGE")"
mkdir -p "$DRIVE"
mount "$LOOP_DEVICE" "$DRIVE"
DRIVE_BYTES=$(perl -e '
    my ($root, $count) = @ARGV;
    srand(1);
    open(my $random, "<:raw", "/dev/urandom") or die "no /dev/urandom";
    mkdir "$root/DCIM";
    my $total = 0;
    for my $i (0 .. $count - 1) {
        my $folder = sprintf("%s/DCIM/%03dVELM", $root, 100 + int($i / 1000));
        mkdir $folder unless -d $folder;
        my $size = 1024 + int(rand(15 * 1024 + 1));
        read($random, my $bytes, $size) == $size or die "short read";
        open(my $out, ">:raw", sprintf("%s/CLIP%05d.MP4", $folder, $i)) or die "cannot write";
        print $out $bytes;
        close $out or die "cannot write";
        $total += $size;
    }
    print "$total\n";' "$DRIVE" "$FILES")
unplug
LOOP_NAME="$(basename "$LOOP_DEVICE")"
echo "drive: $FILES files, $DRIVE_BYTES bytes ($(( DRIVE_BYTES / 1024 )) KiB) in all, ext4 on $LOOP_DEVICE (image in $LOOP_BACKING)"

# Read requests and bytes read of the drive's loop device so far.
drive_reads() {
    awk -v d="$LOOP_NAME" '$3 == d { print $4, $6 * 512 }' /proc/diskstats
}

# The drive plugged in afresh, nothing of it in the page cache (an unmount
# alone does not ensure it: udev or another mount namespace may hold the
# device or the file system). With CACHE=cold nothing else is cached either;
# with CACHE=warm-host the work folder `home` (NoConvert's inodes, the
# records and the catalog) is read in again, as in a station that runs on.
replug() {
    local home=$1
    if mountpoint -q "$DRIVE"; then unplug; fi
    sync
    echo 3 > /proc/sys/vm/drop_caches
    if [[ $CACHE == warm-host ]]; then
        du -s "$home" > /dev/null
        if [[ -d "$home/velm-tarrow" ]]; then find "$home/velm-tarrow" -type f -exec cat {} + > /dev/null; fi
    fi
    mount "$LOOP_DEVICE" "$DRIVE"
}

# One insertion of the drive by build `name` into `home`, appended to
# RESULTS as: name kind round wall cpu read-calls read-bytes storage-bytes
# drive-requests drive-bytes rss ordinal (of the re-plug in its round; 0 for
# the others).
RESULTS="$WORK/results"
: > "$RESULTS"
insert() {
    local name=$1 kind=$2 round=$3 home=$4 ordinal=${5:-0}
    replug "$home"
    local before after line
    before=$(drive_reads)
    line=$("${DRIVERS[$name]}" --records "$home/velm-tarrow/offloads" "$DRIVE" "$home/NoConvert") ||
        { echo "$name $kind round $round did not end at 100: $line"; exit 1; }
    after=$(drive_reads)
    unplug
    awk -v n="$name" -v k="$kind" -v r="$round" -v o="$ordinal" -v b="$before" -v a="$after" '{
        split(b, before, " "); split(a, after, " ")
        storage = -1
        for (i = 1; i <= NF; i++) {
            if ($i == "RSS") rss = $(i + 1)
            if ($i == "cpu") cpu = $(i + 1)
            if ($i == "calls") calls = $(i + 1)
            if ($i == "bytes") bytes = $(i + 1)
            if ($i == "storage") storage = $(i + 2)
            if ($i == "engine") wall = $(i + 1)
        }
        gsub(",", "", calls); gsub(",", "", bytes)
        print n, k, r, wall, cpu, calls, bytes, storage, after[1] - before[1], after[2] - before[2], rss, o
    }' <<< "$line" >> "$RESULTS"
}

# Every drive file's status-change time moved, nothing else of it.
touch_drive() {
    mount "$LOOP_DEVICE" "$DRIVE"
    find "$DRIVE" -type f -exec chmod 0644 {} +
    unplug
}

for round in $(seq 1 "$ROUNDS"); do
    # The order turns each round: no build always goes first.
    order=("${NAMES[@]}")
    if (( round % 2 == 0 )); then order=($(printf '%s\n' "${NAMES[@]}" | tac)); fi
    for name in "${order[@]}"; do
        home="$WORK/$name-$round"
        mkdir -p "$home/NoConvert"
        insert "$name" copy "$round" "$home"
        for ordinal in $(seq 1 "$REPLUGS"); do insert "$name" replug "$round" "$home" "$ordinal"; done
    done
    touch_drive
    for name in "${order[@]}"; do
        insert "$name" touched "$round" "$WORK/$name-$round"
        rm -rf "$WORK/$name-$round"
    done
    echo "round $round of $ROUNDS done ($(date +%T), load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done

# figure (bench/figures.sh): min or median of one column (4 wall, 5 cpu,
# 6 read calls, 7 read bytes, 8 storage bytes, 9 drive requests, 10 drive
# bytes, 11 RSS) of one build's insertions of one kind.
source "$ROOT/bench/figures.sh"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.3f", a / b }'; }

echo "$ROUNDS rounds, $REPLUGS re-plugs in each, page cache: $CACHE; min / median per insertion (KiB: of 1024 bytes)"
printf '%-6s %-8s %19s %19s %17s %21s %19s %17s %19s %15s\n' build kind "wall s" "cpu s" "read calls" \
    "read KiB" "from storage KiB" "drive requests" "drive KiB read" "peak RSS KiB"
for name in "${NAMES[@]}"; do
    for kind in copy replug touched; do
        row=()
        for column in 4 5 6 7 8 9 10 11; do
            lo=$(figure min "$name" "$kind" "$column")
            mid=$(figure median "$name" "$kind" "$column")
            if [[ $column == 7 || $column == 8 || $column == 10 ]]; then
                lo=$((lo / 1024)) mid=$((mid / 1024))
            fi
            row+=("$lo / $mid")
        done
        printf '%-6s %-8s %19s %19s %17s %21s %19s %17s %19s %15s\n' "$name" "$kind" "${row[@]}"
    done
done

# Each insertion leaves a catalog row per file: the n-th re-plug of a round
# finds n earlier rows of each file.
nth_median() {
    local name=$1 ordinal=$2 column=$3
    awk -v n="$name" -v o="$ordinal" -v c="$column" '$1 == n && $2 == "replug" && $12 == o { print $c }' "$RESULTS" |
        sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "re-plugs by their place in the round: median wall s / cpu s"
for name in "${NAMES[@]}"; do
    cells=()
    for ordinal in $(seq 1 "$REPLUGS"); do
        cells+=("#$ordinal $(nth_median "$name" "$ordinal" 4) / $(nth_median "$name" "$ordinal" 5)")
    done
    printf '%-6s %s\n' "$name" "$(IFS=,; echo "${cells[*]}" | sed 's/,/,  /g')"
done

most=$(awk '$2 == "replug" { if ($10 > m) m = $10 } END { print m + 0 }' "$RESULTS")
echo "most read of the drive's device in any re-plug: $(( most / 1024 )) KiB," \
    "$(awk -v a="$most" -v b="$DRIVE_BYTES" 'BEGIN { printf "%.2f", a * 100 / b }') % of its $(( DRIVE_BYTES / 1024 )) KiB of file bytes"

if [[ -n "$OTHER" ]]; then
    echo "this / other: ratio of the medians (of the mins)"
    printf '%-8s %17s %17s %11s %11s %17s\n' kind wall cpu "read calls" "read KiB" "drive KiB read"
    for kind in copy replug touched; do
        cells=()
        for column in 4 5; do
            cells+=("$(ratio "$(figure median this "$kind" $column)" "$(figure median other "$kind" $column)") ($(ratio "$(figure min this "$kind" $column)" "$(figure min other "$kind" $column)"))")
        done
        for column in 6 7 10; do
            cells+=("$(ratio "$(figure median this "$kind" $column)" "$(figure median other "$kind" $column)")")
        done
        printf '%-8s %17s %17s %11s %11s %17s\n' "$kind" "${cells[@]}"
    done
fi

for name in "${NAMES[@]}"; do
    fast=$(figure median "$name" replug 4)
    touched=$(figure median "$name" touched 4)
    fast_cpu=$(figure median "$name" replug 5)
    touched_cpu=$(figure median "$name" touched 5)
    awk -v n="$name" -v f="$fast" -v t="$touched" -v fc="$fast_cpu" -v tc="$touched_cpu" -v files="$FILES" \
        -v bytes="$DRIVE_BYTES" 'BEGIN {
        mb = bytes / 1e6
        printf "%s: touched against replug (medians): wall %.3f s against %.3f s (x%.2f), cpu %.3f s against %.3f s;", n, t, f, t / f, tc, fc
        printf " beyond the re-plug %.1f us of wall and %.1f us of cpu per file, %.1f ms of wall per MB of drive data\n", (t - f) * 1e6 / files, (tc - fc) * 1e6 / files, (t - f) * 1e3 / mb
    }'
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
