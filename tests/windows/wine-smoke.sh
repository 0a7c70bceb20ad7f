#!/usr/bin/env bash
# The Windows program under Wine, used as a person would: installed by its
# installer, started, raised by a second start, ended with --quit; then the
# simulator's window offloads a small tree to green. Checked from Linux:
# windows by title, place and stacking order (xwininfo, xdotool), the copies
# by sha256sum -c and their times by stat.
#
# Runs as the unprivileged test user, with DISPLAY on an X server that shows
# Wine's desktop and WINEPREFIX set up (tools/windows-build.sh does both).
# Usage: wine-smoke.sh BUILD_DIR SETUP_EXE GRAB_TOOL SHOTS_DIR
#   GRAB_TOOL  saves the window titled ARG2 as the picture ARG1
set -euo pipefail
shopt -s inherit_errexit

build=$1 setup=$2 grab=$3 shots=$4
title="Zendra Tarrow PRO v1.2"
green_report="report 00 09 00 02 00 00 00 00 00"
red_report="report 00 09 00 01 00 00 00 00 00"
work=$(mktemp -d "$HOME/smoke.XXXXXX")
program_dir="$WINEPREFIX/drive_c/Program Files/Velm Tarrow"
user_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/velm-tarrow"
started=()

say() { echo "-- $*"; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# Runs CMD every 0.1 s until it succeeds, at most TENTHS times.
poll() {
    local tenths=$1 i
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -f "$WINEPREFIX/dosdevices/n:" "$WINEPREFIX/dosdevices/s:"
    rm -rf "$work"
}
trap cleanup EXIT

# The program's window: the X window Wine gives it on its desktop.
window_id() {
    xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1
}
window_shown() { [ -n "$(window_id)" ]; }

# "x y width height" of an X window, relative to the screen.
geometry_of() {
    xwininfo -id "$1" | awk -F: '
        /Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
        /Width/ { w = $2 } /Height/ { h = $2 }
        END { print x + 0, y + 0, w + 0, h + 0 }'
}

# The names of the visible windows on Wine's desktop, topmost first.
stacking() {
    xwininfo -root -tree | sed -n 's/^ \{8\}0x[0-9a-f]* "\([^"]*\)": .* [0-9]*x[0-9]*+.*/\1/p'
}
# Wine's Notepad, as another window over the program's.
notepad_title='.*Notepad'
above_notepad() {   # above_notepad yes|no: the window is above Notepad or not
    local top
    top=$(stacking | grep -m1 -x -e "$title" -e "$notepad_title")
    if [ "$1" = yes ]; then [ "$top" = "$title" ]; else [ -n "$top" ] && [ "$top" != "$title" ]; fi
}

process_ended() { ! kill -0 "$1" 2>/dev/null; }

# Wine's exit status of a program started in the background, in $ended_with.
ended_with=""
wait_for_end() {
    local pid=$1
    poll 600 process_ended "$pid" || fail "process $pid did not end within 60 s"
    ended_with=0
    wait "$pid" || ended_with=$?
}

install_program() {
    say "installer $(basename "$setup") /S /AllUsers"
    wine "$setup" /S /AllUsers
    local f
    for f in velm-tarrow.exe icon.ico qt.conf translations/qtbase_ru.qm uninstall.exe; do
        [ -f "$program_dir/$f" ] || fail "installed files: no $f in $program_dir"
    done
    [ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velm Tarrow.lnk" ] ||
        fail "no Start-menu entry"
    [ -d "$user_dir" ] || fail "the installer made no working folder $user_dir"
}

program() { wine "C:\\Program Files\\Velm Tarrow\\velm-tarrow.exe" "$@"; }

# A conf.xml naming NoConvert on the Wine drive N:, in the working folder.
prepare_no_convert() {
    mkdir -p "$work/n-drive/NoConvert"
    ln -sfn "$work/n-drive" "$WINEPREFIX/dosdevices/n:"
    (cd "$1" && program --set-no-convert 'N:\NoConvert' >/dev/null) || fail "--set-no-convert"
}

check_lower_right() {
    local x y w h sw sh
    read -r x y w h < <(geometry_of "$1")
    read -r sw sh < <(xwininfo -root | awk -F: '/Width/ { w = $2 } /Height/ { h = $2 } END { print w + 0, h + 0 }')
    say "window at ${x},${y} size ${w}x${h} on a ${sw}x${sh} screen"
    [ "$w" -gt 100 ] && [ "$h" -gt 50 ] || fail "window size ${w}x${h}"
    # The program puts its client area against the right edge of the screen
    # (so only the frame's border may pass it) and 225 px above the bottom.
    local right=$((x + w - sw)) below=$((sh - y - h))
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] || fail "window leaves the screen"
    [ "$right" -ge -8 ] && [ "$right" -le 8 ] || fail "window not at the right edge ($right px)"
    [ "$below" -ge 200 ] && [ "$below" -le 235 ] || fail "window not 225 px above the bottom ($below px)"
}

# Wine's system tray: its desktop shows a strip along the bottom of the
# screen (an explorer.exe window) while at least one notification icon
# exists, and hides it once none does.
tray_shown() {
    local id sw
    sw=$(xwininfo -root | awk -F: '/Width/ { print $2 + 0 }')
    for id in $(xwininfo -root -tree | awk '/\("explorer.exe" "explorer.exe"\)/ { print $1 }'); do
        xwininfo -id "$id" | awk -F: -v sw="$sw" '
            /Map State/ { viewable = ($2 ~ /IsViewable/) } /Width/ { w = $2 + 0 } /Height/ { h = $2 + 0 }
            END { exit !(viewable && w == sw && h < 100) }' && return 0
    done
    return 1
}
tray_hidden() { ! tray_shown; }

smoke_program() {
    say "installed program: window, tray icon, second start, --quit"
    mkdir -p "$work/program"
    prepare_no_convert "$work/program"
    tray_hidden || fail "Wine's tray shows an icon before the program runs"
    (cd "$work/program" && exec wine "C:\\Program Files\\Velm Tarrow\\velm-tarrow.exe") \
        >"$work/program.log" 2>&1 &
    local first=$!
    started+=("$first")
    poll 600 window_shown || fail "no window titled \"$title\" within 60 s"
    local id
    id=$(window_id)
    check_lower_right "$id"
    poll 100 tray_shown || fail "no tray icon on Wine's desktop"
    say "tray icon shown"

    # Another window over it; a second start brings the first to the front
    # and ends at once.
    wine notepad >/dev/null 2>&1 &
    local notepad=$!
    started+=("$notepad")
    notepad_on_top() { above_notepad no; }
    poll 300 notepad_on_top || fail "Notepad did not come over the window"
    local status
    status=$(cd "$work/program" && program >"$work/second.log" 2>&1; echo $?)
    [ "$status" -eq 0 ] || fail "second start: status $status"
    grep -q "already runs" "$work/second.log" || fail "second start did not find the first: $(cat "$work/second.log")"
    program_on_top() { above_notepad yes; }
    poll 100 program_on_top || fail "the second start did not bring the window to the front"
    say "second start raised the window"
    kill "$notepad"
    wait_for_end "$notepad"

    status=$(cd "$work/program" && program --quit >"$work/quit.log" 2>&1; echo $?)
    [ "$status" -eq 0 ] || fail "--quit: status $status: $(cat "$work/quit.log")"
    wait_for_end "$first"
    [ "$ended_with" -eq 0 ] || fail "the program ended with status $ended_with"
    poll 100 tray_hidden || fail "the tray icon stayed after the program ended"
    say "--quit ended it with status 0; its tray icon went with it"
}

# A small tree with set times, some names beyond ASCII; one large file, so
# that the window is seen while it copies.
make_drive() {
    local d=$work/s-drive/VELM01
    mkdir -p "$d/DCIM/100VELM" "$d/Записи" "$d/empty"
    head -c 160M /dev/urandom >"$d/DCIM/100VELM/clip0001.mp4"
    head -c 1234567 /dev/urandom >"$d/DCIM/100VELM/clip0002.mp4"
    printf 'unit log\n' >"$d/log.txt"
    head -c 70000 /dev/urandom >"$d/Записи/встреча.wav"
    : >"$d/empty.dat"
    find "$d" -mindepth 1 -exec touch -h -d '2024-05-06 07:08:09' {} +
    touch -d '2023-01-02 03:04:05' "$d/DCIM/100VELM/clip0002.mp4"
    ln -sfn "$work/s-drive" "$WINEPREFIX/dosdevices/s:"
}

grab() {
    "$grab" "$1" "$title" || fail "no picture of the window"
    say "picture $(basename "$1")"
}

green_seen() { grep -qF "$green_report" "$work/sim.log"; }
red_seen() { grep -qF "$red_report" "$work/sim.log"; }

smoke_simulator() {
    say "simulator --gui: a folder as the drive to green on a Wine drive"
    make_drive
    mkdir -p "$work/sim"
    prepare_no_convert "$work/sim"
    (cd "$work/sim" && exec wine "$build/velm-tarrow-sim.exe" --gui --fast 'S:\VELM01') >"$work/sim.log" 2>&1 &
    local sim=$!
    started+=("$sim")
    poll 600 window_shown || fail "no simulator window within 60 s: $(cat "$work/sim.log")"
    # Red: the copy has begun; its row is drawn at the window's next tick.
    poll 600 red_seen || fail "the unit never got red within 60 s: $(tail -n 20 "$work/sim.log")"
    sleep 0.5
    green_seen && fail "green came before the copy could be seen; the drive's large file is too small"
    grab "$shots/windows-copying.png"
    poll 1200 green_seen || fail "no green within 120 s: $(tail -n 20 "$work/sim.log")"
    # The window shows green once the next tick has drawn it.
    grab "$shots/windows-green.png"
    local status
    status=$(cd "$work/sim" && program --quit >/dev/null 2>&1; echo $?)
    [ "$status" -eq 0 ] || fail "--quit of the simulator: status $status"
    wait_for_end "$sim"
    [ "$ended_with" -eq 0 ] || fail "simulator ended with status $ended_with"
    check_offload
}

check_offload() {
    local sums
    sums=$(find "$user_dir/offloads" -name '*.sha256' | sort | tail -n 1)
    [ -n "$sums" ] || fail "no record's .sha256 list in $user_dir/offloads"
    [ -f "${sums%.sha256}.txt" ] || ls "$(dirname "$sums")"
    (cd "$work/n-drive/NoConvert" && sha256sum --strict -c "$sums") || fail "sha256sum -c $sums"
    local files
    files=$(grep -c . "$sums")
    [ "$files" -eq 5 ] || fail "the list holds $files files, not 5"
    # The copies keep the drive's modification times.
    local copy original rel
    while IFS= read -r -d '' original; do
        rel=${original#"$work/s-drive/VELM01/"}
        copy=$(find "$work/n-drive/NoConvert" -path "*/$rel" -type f | head -n 1)
        [ -n "$copy" ] || fail "no copy of $rel"
        [ "$(stat -c %Y "$original")" = "$(stat -c %Y "$copy")" ] || fail "time of $rel not kept"
    done < <(find "$work/s-drive/VELM01" -type f -print0)
    say "record $(basename "$sums"): $files files, sha256sum -c passes, times kept"
}

uninstall_program() {
    say "uninstaller /S: removes what it installed, keeps the user's folder"
    echo '<conf/>' >"$user_dir/conf.xml.keep-check"
    wine "$program_dir/uninstall.exe" /S /AllUsers
    # It runs from a copy of itself and returns before the copy has ended,
    # which removes the program's folder last.
    removed() { [ ! -e "$program_dir" ]; }
    poll 300 removed || fail "the uninstaller left $(ls "$program_dir")"
    [ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velm Tarrow.lnk" ] ||
        fail "the Start-menu entry stayed"
    [ -f "$user_dir/conf.xml.keep-check" ] && [ -d "$user_dir/offloads" ] ||
        fail "the uninstaller removed the user's folder"
}

install_program
smoke_program
smoke_simulator
uninstall_program
say "Windows smoke run passed"
