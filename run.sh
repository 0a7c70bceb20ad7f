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
    --quit | --set-no-convert | --set-no-convert=* | --help | -h) exec "$program" "$@" ;;
    esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Velm Tarrow under xvfb-run (the unit is still served)."
    exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
