#!/bin/sh
# Starts Velm Tarrow inside a per-user working directory, where it keeps its
# settings file conf.xml, so the chosen folder is remembered between starts.
set -e
work_dir="${XDG_DATA_HOME:-$HOME/.local/share}/velm-tarrow"
mkdir -p "$work_dir"
cd "$work_dir"
here=$(dirname "$(readlink -f "$0")")
exec "$here/../lib/velm-tarrow/velm-tarrow" "$@"
