#!/usr/bin/env bash
# Builds the settings reader fuzzer with clang in BUILD_DIR and runs it for a
# bounded time from the seed corpus. Exits non-zero when it finds a crash, a
# leak of time (-timeout) or of memory (-rss_limit_mb).
# Usage: tools/fuzz-settings.sh BUILD_DIR [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
seconds=${2:-60}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" \
        -DVELM_BUILD_FUZZERS=ON -DVELM_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j2 --target fuzz_settings_reader

# Grow a scratch copy of the corpus; the committed seeds stay as they are.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/tests/fuzz/corpus/* "$corpus"/

# AddressSanitizer holds freed blocks in a quarantine to catch their use
# after free, 256 MB by default: spread over the allocator's size classes,
# which grow with the inputs' length limit, it took the fuzzer past 600 MB in
# 3 million inputs, while without it the reader's memory stays flat (47 to
# 49 MB). 64 MB still holds the blocks of thousands of inputs (at most 16 KB
# each) and stays under 200 MB, so the limit below catches the reader's own
# growth only.
export ASAN_OPTIONS="${ASAN_OPTIONS:-} quarantine_size_mb=64"
"$build_dir"/tests/fuzz/fuzz_settings_reader "$corpus" \
    -max_total_time="$seconds" -rss_limit_mb=512 -timeout=5 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$build_dir/settings-fuzz-"
echo "Settings reader fuzzing: no crash in ${seconds} s"
