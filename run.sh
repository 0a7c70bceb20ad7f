#!/usr/bin/env bash
# Installs what is missing, builds the program only, and starts Velm Tarrow
# in the folder this script is started from (where its conf.xml lives).
# Arguments go to the program: ./run.sh --set-no-convert PATH, ./run.sh --quit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/tools/install-deps.sh"
"$here/tools/build.sh" --target velm-tarrow "$here/build"
program="$here/build/velm-tarrow"
for argument in "$@"; do
    case "$argument" in
    --quit | --set-no-convert | --set-no-convert=* | --help | -h | --version | --headless)
        exec "$program" "$@" ;;
    esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting the headless offload station (status lines below)."
    exec "$program" --headless "$@"
fi
exec "$program" "$@"
