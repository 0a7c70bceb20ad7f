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

"$build_dir"/tests/fuzz/fuzz_settings_reader "$corpus" \
    -max_total_time="$seconds" -rss_limit_mb=512 -timeout=5 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$build_dir/settings-fuzz-"
echo "Settings reader fuzzing: no crash in ${seconds} s"
