#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velm Tarrow.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
tools/build.sh build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Velm Tarrow under xvfb-run (the unit is still served)."
    exec xvfb-run -a build/velm-tarrow "$@"
fi
exec build/velm-tarrow "$@"
