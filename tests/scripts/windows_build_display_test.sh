#!/usr/bin/env bash
# The Windows build's X server, started as its test run starts it, is ended
# with the run: when the run stops it, when a step fails and when the run is
# terminated. Needs root (the server runs as the test user) and Xvfb.
# Usage: windows_build_display_test.sh SOURCE_DIR
set -euo pipefail
root=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root to run the X server as the test user"; exit 77; }

work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

# A run of the script's display functions in a shell of its own, ended by
# `ending`; the X server's process id is written to $work/server.
run_with_display() {
    local ending=$1
    VELM_WINDOWS_CACHE=$work/cache bash -c '
        set -euo pipefail
        source "$1/tools/windows-build.sh"
        mkdir -p "$test_home"
        chown -R "$test_user:$test_user" "$test_home"
        trap stop_wine_server EXIT
        start_display
        # The server itself, not what the script took for it: the process
        # started, or the one beneath it.
        ps -o pid=,comm= -p "$xvfb_pid" --ppid "$xvfb_pid" | awk '\''$2 == "Xvfb" { print $1 }'\'' >"$2/server"
        case $3 in
            stopped) stop_wine_server; trap - EXIT ;;
            failed) false ;;
            terminated) kill -TERM $$; sleep 5 ;;
        esac' sh "$root" "$work" "$ending" >"$work/run.log" 2>&1 || true
}

failures=0
for ending in stopped failed terminated; do
    rm -f "$work/server"
    run_with_display "$ending"
    server=$(cat "$work/server" 2>/dev/null || true)
    if [ -z "$server" ]; then
        echo "$ending: the display did not start"; cat "$work/run.log"
        failures=$((failures + 1))
        continue
    fi
    for ((i = 0; i < 50; i++)); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$server" 2>/dev/null; then
        echo "$ending: left running: $(ps -o pid=,user=,args= -p "$server")"
        kill "$server"
        failures=$((failures + 1))
    else
        echo "$ending: the X server $server ended with the run"
    fi
done
echo "$((3 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
