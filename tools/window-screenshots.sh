#!/usr/bin/env bash
# Screenshots of the real window (simulator --gui) under Xvfb, one every
# half second into OUT_DIR: copying a 360 MB drive read at 10 MB/s (a
# cgroup v1 blkio throttle on a loop-mounted ext4 image), checking (NoConvert
# on a second image read at 20 MB/s), done; then fault.png, a unit without
# an ext partition. The pictures in docs/ are picked from them.
# Root only (loop devices, mounts, blkio); needs xvfb and x11-utils. Usage:
#   tools/window-screenshots.sh BUILD_DIR OUT_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd); OUT=$(cd "$2" && pwd)
GRAB=$OUT/grab-window
g++ -fPIC "$(dirname "$0")/grab-window.cpp" $(pkg-config --cflags --libs Qt5Gui) -o "$GRAB"
TITLE="Zendra Tarrow PRO v1.2"
WORK=$(mktemp -d /tmp/velm.XXXX)
DISPLAY_NO=:87
CG=/sys/fs/cgroup/blkio/velm-window-shots-$$
LOOP=""; LOOP2=""; XPID=""; SIM=""
cleanup() {
    cd /
    [[ -n "$SIM" ]] && kill "$SIM" 2>/dev/null || true
    [[ -n "$XPID" ]] && kill "$XPID" 2>/dev/null || true
    sleep 1
    mountpoint -q "$WORK/VELM01" && umount "$WORK/VELM01"
    mountpoint -q "$WORK/Zendra" && umount "$WORK/Zendra"
    [[ -n "$LOOP" ]] && losetup -d "$LOOP"
    [[ -n "$LOOP2" ]] && losetup -d "$LOOP2"
    [[ -d "$CG" ]] && rmdir "$CG" 2>/dev/null || true
    mountpoint -q "$WORK/VELM01" || mountpoint -q "$WORK/Zendra" || rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/VELM01" "$WORK/Zendra"
truncate -s 600M "$WORK/drive.img"
mkfs.ext4 -q -F "$WORK/drive.img"
LOOP=$(losetup -f --show "$WORK/drive.img")
mount "$LOOP" "$WORK/VELM01"
# NoConvert on a disk of its own whose reads are throttled too, so that the
# check (the read-back) lasts long enough to be seen.
truncate -s 600M "$WORK/dest.img"
mkfs.ext4 -q -F "$WORK/dest.img"
LOOP2=$(losetup -f --show "$WORK/dest.img")
mount "$LOOP2" "$WORK/Zendra"
mkdir -p "$WORK/VELM01/DCIM"
for n in 0101 0102 0103; do head -c 120M /dev/urandom > "$WORK/VELM01/DCIM/REC_$n.MP4"; done
sync; echo 3 > /proc/sys/vm/drop_caches
DEVICE=$(lsblk -ndo MAJ:MIN "$LOOP" | tr -d ' ')
mkdir -p "$CG"
echo "$DEVICE $((10 * 1000 * 1000))" > "$CG/blkio.throttle.read_bps_device"
echo "$(lsblk -ndo MAJ:MIN "$LOOP2" | tr -d ' ') $((20 * 1000 * 1000))" > "$CG/blkio.throttle.read_bps_device"
Xvfb $DISPLAY_NO -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & XPID=$!
sleep 1
export DISPLAY=$DISPLAY_NO QT_QPA_PLATFORM=xcb
cd "$WORK/Zendra"
"$BUILD/velm-tarrow" --set-no-convert "$WORK/Zendra/NoConvert" >/dev/null
( echo $BASHPID > "$CG/cgroup.procs"; exec "$BUILD/velm-tarrow-sim" --gui --fast "$WORK/VELM01/" ) > "$WORK/sim.log" 2>&1 & SIM=$!
i=0
while kill -0 "$SIM" 2>/dev/null && [[ $i -lt 120 ]]; do
    sleep 0.5; i=$((i+1))
    "$GRAB" "$OUT/shot-$(printf %03d $i).png" "$TITLE" 2>/dev/null || true
    [[ $i -gt 110 ]] && break
done
kill "$SIM" 2>/dev/null || true; wait "$SIM" 2>/dev/null || true; SIM=""
sleep 1
# A unit without an ext partition.
( exec "$BUILD/velm-tarrow-sim" --gui --fast --no-ext "$WORK/VELM01/" ) >> "$WORK/sim.log" 2>&1 & SIM=$!
sleep 3
"$GRAB" "$OUT/fault.png" "$TITLE"
