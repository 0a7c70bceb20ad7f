#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR and checks it: every file it must
# carry, its control fields, dependencies and maintainer scripts, the
# launcher's working directory, the desktop entries, the station's systemd
# unit (verified, and its exposure by `systemd-analyze security` at most
# 2.5) and lintian (no errors, no hardening tags). Builds only what the
# package holds, with 2 jobs. Exits non-zero on the first thing missing.
# Usage: tools/check-package.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(mkdir -p "$1" && cd "$1" && pwd)

fail() { echo "package check failed: $*"; exit 1; }

# cpack installs first; its install must not build the whole suite.
cmake -S "$root" -B "$build_dir" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
"$root/tools/install-deps.sh" lintian desktop-file-utils systemd
cmake --build "$build_dir" -j2 --target velm-tarrow velm_packaging_docs
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
deb="$build_dir/velm-tarrow_${version}_amd64.deb"
rm -f "$deb"
(cd "$build_dir" && cpack -G DEB >/dev/null)
[ -f "$deb" ] || fail "cpack did not write $(basename "$deb")"

listing=$(dpkg-deb -c "$deb")
has_file() { awk -v p="./$1" '$6 == p { found = 1 } END { exit !found }' <<<"$listing"; }
for file in \
    usr/bin/velm-tarrow \
    usr/sbin/velm-tarrow-station-setup \
    usr/lib/velm-tarrow/velm-tarrow \
    usr/lib/velm-tarrow/icon.ico \
    usr/share/applications/velm-tarrow.desktop \
    usr/share/icons/hicolor/scalable/apps/velm-tarrow.svg \
    usr/share/icons/hicolor/256x256/apps/velm-tarrow.png \
    usr/lib/udev/rules.d/70-velm-tarrow.rules \
    usr/share/doc/velm-tarrow/examples/velm-tarrow-autostart.desktop \
    usr/lib/systemd/system/velm-tarrow-station.service \
    usr/lib/sysusers.d/velm-tarrow-station.conf \
    usr/share/polkit-1/rules.d/70-velm-tarrow-station.rules \
    usr/share/doc/velm-tarrow/copyright \
    usr/share/doc/velm-tarrow/changelog.gz \
    usr/share/man/man1/velm-tarrow.1.gz \
    usr/share/man/man8/velm-tarrow-station-setup.8.gz; do
    has_file "$file" || fail "missing $file"
done
for program in usr/bin/velm-tarrow usr/sbin/velm-tarrow-station-setup usr/lib/velm-tarrow/velm-tarrow; do
    awk -v p="./$program" '$6 == p && $1 ~ /^-rwxr-xr-x/ { ok = 1 } END { exit !ok }' <<<"$listing" \
        || fail "$program is not executable"
done
if awk '$6 !~ /^\.\/usr\// && $6 != "./" { bad = 1 } END { exit !bad }' <<<"$listing"; then
    fail "files outside /usr"
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = velm-tarrow ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), expected $version"
[ "$(field Architecture)" = amd64 ] || fail "architecture $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no maintainer"
grep -q '@localhost' <<<"$(field Maintainer)" && fail "maintainer on localhost: $(field Maintainer)"
depends=$(field Depends)
for dependency in libqt5widgets5 libhidapi-hidraw0 qttranslations5-l10n; do
    grep -Eq "(^|, |\| )$dependency( |,|$)" <<<"$depends" || fail "no dependency on $dependency: $depends"
done
for script in postinst prerm postrm; do
    dpkg-deb -I "$deb" "$script" >/dev/null 2>&1 || fail "no $script"
done
dpkg-deb -I "$deb" prerm | grep -q 'deb-systemd-invoke stop' || fail "prerm does not stop the station"
dpkg-deb -I "$deb" postinst | grep -q 'deb-systemd-invoke try-restart' || fail "postinst does not restart the station"
dpkg-deb -I "$deb" postrm | grep -q 'deb-systemd-helper purge' || fail "postrm does not forget the enablement"

# The launcher makes and enters the per-user working directory, where
# conf.xml lives; the program is replaced by a stub that reports it.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
printf '#!/bin/sh\npwd\n' >"$scratch/root/usr/lib/velm-tarrow/velm-tarrow"
ln -s "$scratch/root/usr/bin/velm-tarrow" "$scratch/linked-launcher"
for launcher in "$scratch/root/usr/bin/velm-tarrow" "$scratch/linked-launcher"; do
    started_in=$(cd / && XDG_DATA_HOME="$scratch/data" "$launcher")
    [ "$started_in" = "$scratch/data/velm-tarrow" ] || fail "launcher started in '$started_in'"
done
started_in=$(cd / && env -u XDG_DATA_HOME HOME="$scratch/home" "$scratch/root/usr/bin/velm-tarrow")
[ "$started_in" = "$scratch/home/.local/share/velm-tarrow" ] || fail "launcher started in '$started_in'"

if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$scratch/root/usr/share/applications/velm-tarrow.desktop" \
        "$scratch/root/usr/share/doc/velm-tarrow/examples/velm-tarrow-autostart.desktop" \
        || fail "desktop entries do not validate"
fi

grep -qx 'Exec=velm-tarrow --quit' "$scratch/root/usr/share/applications/velm-tarrow.desktop" \
    || fail "the desktop entry has no Quit action"
zcat "$scratch/root/usr/share/man/man1/velm-tarrow.1.gz" | grep -q 'set\\-no\\-convert' \
    || fail "the manual page does not list --set-no-convert"

# The station's unit, as systemd reads it (its user may not exist here).
unit_dir="$scratch/root/usr/lib/systemd/system"
sed -i "s|ExecStart=/usr/bin/velm-tarrow|ExecStart=$scratch/root/usr/bin/velm-tarrow|" \
    "$unit_dir/velm-tarrow-station.service"
verify=$(SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no \
    "$unit_dir/velm-tarrow-station.service" 2>&1 | grep -v 'udisks2.service' || true)
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
grep -q '^WantedBy=multi-user.target' "$unit_dir/velm-tarrow-station.service" \
    || fail "the station's unit cannot be enabled"
# The station parses hostile drives unattended: its exposure stays low.
max_exposure=2.5
exposure=$(cd "$scratch" && systemd-analyze security --offline=yes --no-pager \
    "$unit_dir/velm-tarrow-station.service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze security gave no exposure level"
awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }' \
    || fail "the station's exposure is $exposure, above $max_exposure (systemd-analyze security)"
echo "station's exposure (systemd-analyze security): $exposure (at most $max_exposure)"
# What the exposure weighs little but the station relies on: a read-only
# system, no home folders, its files closed to others.
for setting in ProtectSystem=strict ProtectHome=yes PrivateTmp=yes UMask=0027 DevicePolicy=closed \
    'DeviceAllow=char-hidraw rw' NoNewPrivileges=yes; do
    grep -qx "$setting" "$unit_dir/velm-tarrow-station.service" || fail "the station's unit lacks $setting"
done

# Errors and hardening tags fail the check; other warnings and notes are
# printed only.
lintian_report=$(lintian -I --suppress-tags-from-file /dev/null "$deb" 2>&1 || true)
printf '%s\n' "$lintian_report"
grep -q '^E: ' <<<"$lintian_report" && fail "lintian reports errors"
grep -q 'hardening-' <<<"$lintian_report" && fail "lintian reports hardening tags"

echo "package check passed: $(basename "$deb") ($depends)"
