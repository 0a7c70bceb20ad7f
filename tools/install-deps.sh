#!/usr/bin/env bash
# Installs the Debian packages that building, running or testing needs,
# only those that are missing. Usage: tools/install-deps.sh [extra packages]
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    qtbase5-dev qtbase5-dev-tools qttranslations5-l10n
    qttools5-dev qttools5-dev-tools
    libhidapi-dev libssl-dev libudev-dev libmount-dev libblkid-dev libsqlite3-dev
    libgtest-dev libgmock-dev googletest
    xvfb xauth
    e2fsprogs util-linux mount
    udisks2 dbus-daemon polkitd udev
    exfatprogs exfat-fuse
    # NTFS through FUSE: destinations whose names follow Windows' rules.
    ntfs-3g
    # The fault tests' FUSE file system. Not the fuse3 package: it replaces
    # fuse, which exfat-fuse needs; the tests mount as root, without fusermount3.
    libfuse3-dev
    dpkg-dev
    rsync bc time
    # Replication to central storage, and its tests' real services: an S3
    # gateway (a throwaway single-node Ceph cluster) and an SFTP server.
    rclone libsqlite3-dev
    ceph-mon ceph-osd radosgw ceph-common curl iproute2 uuid-runtime
    openssh-server openssh-client
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Another install running holds the package manager's lock: wait for it.
wait_for_lock=(-o DPkg::Lock::Timeout=900)
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
