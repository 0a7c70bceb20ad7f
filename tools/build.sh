#!/usr/bin/env bash
# Configures (once) and builds the project in the given folder with 2 jobs.
# Usage: tools/build.sh BUILD_DIR [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
shift
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" "$@"
fi
cmake --build "$build_dir" -j2
