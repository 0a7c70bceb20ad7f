#!/usr/bin/env bash
# Configures (once) and builds the project in the given folder with 2 jobs:
# everything, or only the targets named with --target (and what they need).
# Usage: tools/build.sh [--target TARGET]... BUILD_DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=()
while [ "${1:-}" = --target ]; do
    targets+=("$2")
    shift 2
done
build_dir=$1
shift
launcher=()
if command -v ccache >/dev/null; then
    # Checkouts in other folders share the cache: paths below the root are
    # hashed relative to it.
    export CCACHE_BASEDIR="$root"
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" "${launcher[@]}" "$@"
fi
if [ ${#targets[@]} -eq 0 ]; then
    cmake --build "$build_dir" -j2
else
    cmake --build "$build_dir" -j2 --target "${targets[@]}"
fi
