#!/usr/bin/env bash
# Cross-builds the Windows program (velm-tarrow.exe), the simulator and the
# tests with MinGW-w64, packs the installer and the portable .zip, and runs
# the tests and a smoke run of the installed program under Wine, as an
# unprivileged user, on Xvfb with Wine's own desktop.
# Run as root on Debian 12, from any folder.
#
# Usage: tools/windows-build.sh [packages|deps]
#   packages  only install the Debian packages this needs
#   deps      only install them and build the libraries into the cache
#
# The libraries for MinGW (static Qt from Debian's qtbase source package,
# hidapi from its source package, GoogleTest from /usr/src/googletest) are
# built into a cache folder outside the checkout and reused while the
# versions they were built from are unchanged; otherwise rebuilt from scratch.
#   VELM_WINDOWS_CACHE  cache folder (default /var/cache/velm-tarrow-windows)
#   VELM_WINDOWS_BUILD  build folder of the project (default <cache>/build)
set -euo pipefail
shopt -s inherit_errexit

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VELM_WINDOWS_CACHE:-/var/cache/velm-tarrow-windows}
build=${VELM_WINDOWS_BUILD:-$cache/build}
prefix=$cache/mingw          # Qt, hidapi and GoogleTest for the target
work=$cache/work             # sources and build trees of those, transient
toolchain_file=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
jobs=2
test_user=65534              # nobody: Wine as root hides permission faults

# Bump when the way the libraries are built changes.
recipe=2
# Qt for the window: Core, Gui, Widgets, Network and Test, with only the
# plugins the program loads (imported statically): the Windows platform,
# the offscreen one for the tests, the .ico reader for the icon and the
# Windows Vista style. Widgets the program never shows are left out.
# Tablet events are off: Debian's source leaves out the Wintab header the
# Windows platform needs for them. Optimised for size: a tray program's
# toolkit need not be fast, and -Os compiles Qt about a sixth sooner than
# its -O2/-O3 (and makes the program a fifth smaller); the copy core and its
# hashing are the project's own code, built as the project builds them.
qt_options=(-xplatform win32-g++ -static -release -optimize-size -opensource -confirm-license
            -no-dbus -no-opengl -no-vulkan -no-direct2d -no-icu -no-openssl
            -qt-pcre -qt-zlib -qt-libpng -no-libjpeg -no-gif -qt-freetype -qt-harfbuzz
            -no-feature-sql -no-feature-concurrent -no-feature-vnc
            -no-feature-graphicsview -no-feature-calendarwidget -no-feature-colordialog
            -no-feature-fontdialog -no-feature-wizard -no-feature-mdiarea
            -no-feature-lcdnumber -no-feature-dial -no-feature-undoview
            -no-feature-splashscreen -no-feature-keysequenceedit
            -no-feature-syntaxhighlighter -no-feature-movie -no-feature-textodfwriter
            -no-feature-tabletevent
            -make libs)
qt_modules=(corelib gui widgets network testlib winmain platformsupport)
qt_plugins=(platforms/windows platforms/offscreen imageformats/ico styles/windowsvista)

say() { echo "== $*"; }

# Runs a long step with its output in a log; shows the log's end on failure.
logged() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "failed: $* (whole log: $log)" >&2
        return 1
    fi
}

install_packages() {
    "$root/tools/install-deps.sh" g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 \
        dpkg-dev googletest qttools5-dev-tools qttranslations5-l10n nsis zip \
        xvfb x11-utils xdotool fonts-dejavu-core tcl
}

# --- source packages through a private apt configuration --------------------
# Its deb-src entries are the machine's own deb entries, so the sources come
# from wherever this machine's packages come from.
apt_dir=$cache/apt
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
             -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists"
             -o "Dir::Cache=$apt_dir/cache")

# One-line entries: "deb [options] uri suite components" becomes deb-src.
source_lines_from_list() {
    sed -En 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$1"
}

# deb822 entries: stanzas whose Types hold "deb" become "Types: deb-src".
source_stanzas_from_deb822() {
    awk 'BEGIN { RS = ""; FS = "\n" }
         {
             wanted = 0; disabled = 0; out = ""
             for (i = 1; i <= NF; i++) {
                 line = $i
                 if (line ~ /^#/) continue
                 if (tolower(line) ~ /^types:/) {
                     if (line ~ /[:[:space:]]deb([[:space:]]|$)/) wanted = 1
                     line = "Types: deb-src"
                 }
                 if (tolower(line) ~ /^enabled:[[:space:]]*no/) disabled = 1
                 out = out line "\n"
             }
             if (wanted && !disabled) printf "%s\n", out
         }' "$1"
}

write_private_apt_sources() {
    rm -rf "$apt_dir/sources.list.d"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/sources.list"
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && source_lines_from_list "$f" >>"$apt_dir/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && source_stanzas_from_deb822 "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    if ! grep -qs deb-src "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.sources; then
        echo "no deb entries in this machine's apt configuration" >&2
        return 1
    fi
}

update_source_index() {
    write_private_apt_sources || return 1
    logged "$cache/apt-update.log" apt-get "${apt_options[@]}" update
}

# Newest version of a source package the private index knows.
source_version() {
    local best="" v
    for v in $(apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p'); do
        if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
    done
    [ -n "$best" ] || { echo "no source package $1 in the apt sources" >&2; return 1; }
    echo "$best"
}

# Downloads and unpacks (with Debian's patches) a source package into $work;
# prints the unpacked folder.
fetch_source() {
    local package=$1 version=$2 unpacked
    # Left by a build that was cut short: used as it is.
    unpacked=$(find "$work/$package" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n 1 || true)
    if [ -n "$unpacked" ]; then
        echo "$unpacked"
        return
    fi
    mkdir -p "$work/$package"
    (cd "$work/$package" &&
        logged "$work/$package.log" apt-get "${apt_options[@]}" source "$package=$version")
    find "$work/$package" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

package_version() {
    dpkg-query -W -f='${Version}' "$1"
}

wanted_versions() {
    echo "recipe $recipe"
    echo "qt options ${qt_options[*]}"
    echo "qt modules ${qt_modules[*]} plugins ${qt_plugins[*]}"
    echo "g++-mingw-w64-x86-64-posix $(package_version g++-mingw-w64-x86-64-posix)"
    echo "mingw-w64-x86-64-dev $(package_version mingw-w64-x86-64-dev)"
    echo "qtbase-opensource-src $qtbase_version"
    echo "hidapi $hidapi_version"
    echo "googletest $(package_version googletest)"
}

# --- the libraries for MinGW -------------------------------------------------
# qmake finds the compilers as <CROSS_COMPILE>g++ and so on; the posix
# thread model's compilers carry a -posix suffix.
make_qmake_toolchain() {
    local dir=$work/toolchain tool
    mkdir -p "$dir"
    for tool in /usr/bin/$triple-*; do
        ln -sf "$tool" "$dir/$(basename "$tool")"
    done
    for tool in gcc g++ cpp; do
        ln -sf "/usr/bin/$triple-$tool-posix" "$dir/$triple-$tool"
    done
    echo "$dir/$triple-"
}

build_qt() {
    local source build_dir=$work/qtbase-build
    say "Qt $qtbase_version for MinGW (static; Core, Gui, Widgets, Network, Test; takes long)"
    source=$(fetch_source qtbase-opensource-src "$qtbase_version")
    mkdir -p "$build_dir"
    (
        cd "$build_dir"
        # A build cut short resumes where it stopped: configure and the
        # Makefile of src/ are kept, make does the rest.
        if [ ! -f src/.configured ]; then
            logged "$work/qt-configure.log" env MAKEFLAGS=-j"$jobs" "$source/configure" \
                -prefix "$prefix" -device-option CROSS_COMPILE="$(make_qmake_toolchain)" \
                "${qt_options[@]}"
            # Only the Makefile of src/; its sub-projects get theirs on demand.
            mkdir -p src
            (cd src && logged "$work/qt-qmake.log" ../bin/qmake -o Makefile "$source/src/src.pro")
            touch src/.configured
        fi
        local module targets=(sub-moc sub-rcc sub-uic)
        for module in "${qt_modules[@]}"; do targets+=("sub-$module"); done
        logged "$work/qt-make.log" make -j"$jobs" -C src "${targets[@]}"
        build_qt_plugins "$source" "$build_dir"
        # The modules, the bundled libraries they link (PCRE, libpng,
        # FreeType, HarfBuzz), the host tools and the mkspecs that the CMake
        # files refer to.
        local dirs=()
        for module in "${qt_modules[@]}"; do dirs+=("src/$module"); done
        for module in src/3rdparty/*/ src/platformheaders; do
            [ -f "$module/Makefile" ] && dirs+=("$module")
        done
        dirs+=(src/tools/moc src/tools/rcc src/tools/uic)
        for module in "${qt_plugins[@]}"; do dirs+=("src/plugins/$module"); done
        logged "$work/qt-install.log" sh -c '
            for dir; do make -C "$dir" install || exit 1; done &&
            make sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs' sh "${dirs[@]}"
    )
}

# Each plugin from its own project file, so no other plugin is built.
build_qt_plugins() {
    local source=$1 build_dir=$2 plugin
    for plugin in "${qt_plugins[@]}"; do
        mkdir -p "$build_dir/src/plugins/$plugin"
        logged "$work/qt-plugin-${plugin//\//-}.log" sh -c '
            cd "$1" && "$2/bin/qmake" -o Makefile "$3"/*.pro && make -j"$4"' \
            sh "$build_dir/src/plugins/$plugin" "$build_dir" "$source/src/plugins/$plugin" "$jobs"
    done
}

build_hidapi() {
    local source
    say "hidapi $hidapi_version for MinGW (static)"
    source=$(fetch_source hidapi "$hidapi_version")
    logged "$work/hidapi.log" sh -c '
        cmake -S "$1" -B "$2" -DCMAKE_TOOLCHAIN_FILE="$3" -DCMAKE_INSTALL_PREFIX="$4" \
              -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF &&
        cmake --build "$2" -j"$5" && cmake --install "$2"' \
        sh "$source" "$work/hidapi-build" "$toolchain_file" "$prefix" "$jobs"
}

build_googletest() {
    say "GoogleTest $(package_version googletest) for MinGW"
    logged "$work/googletest.log" sh -c '
        cmake -S /usr/src/googletest -B "$1" -DCMAKE_TOOLCHAIN_FILE="$2" \
              -DCMAKE_INSTALL_PREFIX="$3" -DCMAKE_BUILD_TYPE=Release \
              -Dgtest_disable_pthreads=ON &&
        cmake --build "$1" -j"$4" && cmake --install "$1"' \
        sh "$work/googletest-build" "$toolchain_file" "$prefix" "$jobs"
}

libraries_ready() {
    [ -f "$cache/versions" ] && [ "$(cat "$cache/versions")" = "$(wanted_versions)" ]
}

build_libraries() {
    if ! update_source_index; then
        # Offline: what was built before still serves, as long as it is whole.
        if [ -f "$cache/versions" ]; then
            say "apt sources unreachable: libraries for MinGW as cached in $prefix"
            return
        fi
        return 1
    fi
    qtbase_version=$(source_version qtbase-opensource-src)
    hidapi_version=$(source_version hidapi)
    if libraries_ready; then
        say "libraries for MinGW: cached in $prefix"
        return
    fi
    # The stamp of a build under way: one cut short (a stop, a timeout)
    # with the same versions and options is resumed, not started afresh.
    local building=$cache/building
    if [ -d "$work" ] && [ -f "$building" ] && [ "$(cat "$building")" = "$(wanted_versions)" ]; then
        say "resuming the libraries' build left unfinished in $work"
    else
        rm -rf "$prefix" "$work" "$cache/versions"
        mkdir -p "$prefix" "$work"
        wanted_versions >"$building"
    fi
    build_hidapi
    build_googletest
    build_qt
    wanted_versions >"$cache/versions"
    rm -f "$building"
    rm -rf "$work"
}

# --- SQLite for MinGW: a step of its own, with its own stamp in the prefix ------
# The offload catalog's library, from Debian's sqlite3 source package: its
# amalgamation (sqlite3.c, made by the source's own build with the host's
# tclsh) compiled into a static library. Rebuilt when the stamp differs;
# the libraries above never look at it.
sqlite_stamp=$prefix/sqlite3.stamp
sqlite_wanted() {
    echo "sqlite3 $sqlite_version"
    echo "g++-mingw-w64-x86-64-posix $(package_version g++-mingw-w64-x86-64-posix)"
}

build_sqlite() {
    local source objects=$work/sqlite-build
    sqlite_version=$(source_version sqlite3) || {
        [ -f "$sqlite_stamp" ] && { say "apt sources unreachable: SQLite for MinGW as cached"; return; }
        return 1
    }
    if [ -f "$sqlite_stamp" ] && [ "$(cat "$sqlite_stamp")" = "$(sqlite_wanted)" ]; then
        say "SQLite for MinGW: cached in $prefix"
        return
    fi
    say "SQLite $sqlite_version for MinGW (static)"
    rm -rf "$work/sqlite3" "$objects"
    mkdir -p "$objects" "$prefix/lib" "$prefix/include"
    source=$(fetch_source sqlite3 "$sqlite_version")
    logged "$work/sqlite-amalgamation.log" sh -c 'cd "$1" && "$2/configure" --disable-tcl && make sqlite3.c' \
        sh "$objects" "$source"
    logged "$work/sqlite.log" sh -c '
        "$1-gcc-posix" -O2 -c "$2/sqlite3.c" -o "$2/sqlite3.o" \
            -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION &&
        "$1-ar" rcs "$3/lib/libsqlite3.a" "$2/sqlite3.o" &&
        cp "$2/sqlite3.h" "$2/sqlite3ext.h" "$3/include/"' \
        sh "$triple" "$objects" "$prefix"
    sqlite_wanted >"$sqlite_stamp"
    rm -rf "$work/sqlite3" "$objects"
}

# --- the project ----------------------------------------------------------------
build_project() {
    say "the Windows program, the simulator and the tests for MinGW"
    # A build folder configured from another checkout, or with libraries
    # from another cache folder (one copied here), starts afresh.
    if [ -f "$build/CMakeCache.txt" ] &&
        { ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt" ||
            ! grep -qx "Qt5Core_DIR:PATH=$prefix/lib/cmake/Qt5Core" "$build/CMakeCache.txt"; }; then
        rm -rf "$build"
    fi
    # As tools/build.sh: the compiler cache, with paths below the checkout
    # hashed relative to it.
    local launcher=()
    if command -v ccache >/dev/null; then
        export CCACHE_BASEDIR="$root"
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    fi
    # lrelease and Qt's own translations come from the build machine.
    logged "$cache/configure.log" cmake -S "$root" -B "$build" "${launcher[@]}" \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_WINDOW=ON -DVELM_BUILD_BENCH=OFF \
        -DVELM_BUILD_PACKAGING=OFF -DVELM_BUILD_LINUX_TESTS=OFF \
        -DQt5LinguistTools_DIR="$(host_qt_cmake_dir Qt5LinguistTools)" \
        -DVELM_QT_TRANSLATIONS_DIR=/usr/share/qt5/translations
    cmake --build "$build" -j"$jobs"
}

host_qt_cmake_dir() {
    dirname "$(dpkg -L qttools5-dev | grep -m1 "/$1/$1Config.cmake\$")"
}

project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt"
}

# The files a Windows user gets, in the layout the program expects.
stage_program() {
    local stage=$1
    rm -rf "$stage"
    mkdir -p "$stage/translations"
    cp "$build/velm-tarrow.exe" "$build/icon.ico" "$build/qt.conf" "$stage/"
    cp "$build/translations/qtbase_ru.qm" "$stage/translations/"
    "$triple-strip" "$stage/velm-tarrow.exe"
}

size_of() {
    du -h --apparent-size "$1" | cut -f1
}

# The NSIS installer and the portable .zip, in the build folder.
make_packages() {
    local version stage=$build/package/velm-tarrow
    version=$(project_version)
    setup=$build/velm-tarrow-$version-setup.exe
    portable=$build/velm-tarrow-$version-windows.zip
    say "installer and portable .zip of velm-tarrow $version"
    stage_program "$stage"
    cp "$root/packaging/windows/portable.txt" "$stage/README.txt"
    rm -f "$portable"
    (cd "$build/package" && logged "$cache/zip.log" zip -r -X -9 "$portable" velm-tarrow)
    rm "$stage/README.txt"
    logged "$cache/makensis.log" makensis -V2 -DVERSION="$version" -DSTAGE="$stage" \
        -DOUTFILE="$setup" "$root/packaging/windows/velm-tarrow.nsi"
    echo "$(basename "$setup"): $(size_of "$setup")"
    echo "$(basename "$portable"): $(size_of "$portable")"
    echo "velm-tarrow.exe (stripped): $(size_of "$stage/velm-tarrow.exe")"
}

# Saves pictures of a window for the smoke run; a small program for the build
# machine's Qt.
grab_tool=$cache/grab-window
make_grab_tool() {
    if [ ! -x "$grab_tool" ] || [ "$root/tools/grab-window.cpp" -nt "$grab_tool" ]; then
        # shellcheck disable=SC2046
        g++ -fPIC -O1 "$root/tools/grab-window.cpp" $(pkg-config --cflags --libs Qt5Gui) -o "$grab_tool"
    fi
}

# Wine as root may do what the user's Wine may not (it hid a read-only
# temporary that could never be deleted), so the tests run as nobody, with a
# Wine folder and home of their own.
test_home=$cache/test-home
display=""
# The command line that runs a program as the test user, in test_user_command.
set_test_user_command() {
    test_user_command=(setpriv --reuid="$test_user" --regid="$test_user" --clear-groups
        env -i PATH="$PATH" HOME="$test_home" WINEPREFIX="$test_home/wine"
        WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
        ${display:+DISPLAY="$display"})
}
as_test_user() {
    set_test_user_command
    "${test_user_command[@]}" "$@"
}

# An X server of the test user's own, on the first free display number.
# Started as a command, not through the function: a function in the
# background is a subshell of its own, whose process id is not the server's,
# and ending it left the server running.
xvfb_pid=""
start_display() {
    local number_file=$test_home/display
    rm -f "$number_file"
    set_test_user_command
    "${test_user_command[@]}" sh -c 'exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$1"' \
        sh "$number_file" >"$cache/xvfb.log" 2>&1 &
    xvfb_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$number_file" ] && break
        sleep 0.1
    done
    [ -s "$number_file" ] || { cat "$cache/xvfb.log" >&2; return 1; }
    display=:$(cat "$number_file")
}

# Every Wine program shows its windows on one desktop window of Wine's own,
# as on Windows: the window's place, its stacking and the tray are Wine's.
use_wine_desktop() {
    local log=$cache/wine-desktop.log
    logged "$log" as_test_user wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
    logged "$log" as_test_user wine reg add 'HKCU\Software\Wine\Explorer\Desktops' \
        /v Default /d 1280x800 /f
    # Its explorer starts afresh with the setting.
    logged "$log" as_test_user wineserver -k
}

# Ends what the tests started: the test user's Wine server with every Wine
# program on it (the desktop, its services), then the X server.
stop_wine_server() {
    as_test_user wineserver -k 2>/dev/null || true
    as_test_user wineserver -w 2>/dev/null || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
}

run_tests() {
    say "tests under Wine as user $test_user, on Xvfb with Wine's desktop"
    mkdir -p "$test_home"
    chown -R "$test_user:$test_user" "$build" "$test_home"
    # Some tests read files of the checkout (the settings corpus).
    if ! as_test_user test -r "$root/tests" -a -x "$root/tests"; then
        echo "user $test_user cannot read $root; place the checkout where it can" >&2
        return 1
    fi
    trap stop_wine_server EXIT
    start_display
    logged "$cache/wineboot.log" as_test_user wineboot --init
    use_wine_desktop
    # One server for all test programs instead of one start-up each.
    as_test_user wineserver --persistent
    # The desktop and its services start with the first program; started
    # here, so the first test's listing is not what waits for them.
    logged "$cache/wine-warm-up.log" as_test_user wine cmd /c exit
    local status=0
    run_ctest || status=$?
    if [ "$status" -eq 0 ]; then
        smoke_run || status=$?
    fi
    stop_wine_server
    trap - EXIT
    return "$status"
}

# Qt's offscreen platform on Windows draws text with FreeType from the
# fonts of QT_QPA_FONTDIR (Wine imports the variable): the build machine's.
gui_test_fonts='Z:\usr\share\fonts\truetype\dejavu'

run_ctest() {
    local status=0
    as_test_user env QT_QPA_FONTDIR="$gui_test_fonts" ctest --test-dir "$build" -j"$jobs" --timeout 300 --output-on-failure \
        >"$cache/ctest.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        # Wine now and then fails to start a test program at all (no output,
        # a few milliseconds). The failed ones run once more, named here;
        # a test that fails twice fails the stage.
        echo "failed under Wine, run once more:"
        sed -n '/The following tests FAILED:/,/Errors while running/p' "$cache/ctest.log" \
            | grep -E '^[[:space:]]+[0-9]+ - ' || true
        cp "$cache/ctest.log" "$cache/ctest-first.log"
        status=0
        as_test_user env QT_QPA_FONTDIR="$gui_test_fonts" ctest --test-dir "$build" --rerun-failed --timeout 300 --output-on-failure \
            >"$cache/ctest.log" 2>&1 || status=$?
    fi
    if [ "$status" -ne 0 ]; then
        cat "$cache/ctest.log"
    else
        sed -n '/tests passed/,$p' "$cache/ctest.log"
    fi
    return "$status"
}

# The installed program and the simulator's window, as a person would use
# them; pictures of the window in <build>/screenshots.
smoke_run() {
    say "smoke run of the installed program and the simulator under Wine"
    local shots=$build/screenshots
    rm -rf "$shots"
    mkdir -p "$shots"
    chown "$test_user:$test_user" "$shots"
    as_test_user "$root/tests/windows/wine-smoke.sh" "$build" "$setup" "$grab_tool" "$shots" \
        >"$cache/smoke.log" 2>&1 || { cat "$cache/smoke.log"; return 1; }
    cat "$cache/smoke.log"
    ls "$shots"
}

main() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "run as root: installs packages and runs the tests as an unprivileged user" >&2
        exit 1
    fi
    local started=$SECONDS
    mkdir -p "$cache"
    install_packages
    [ "${1:-}" = packages ] && return
    build_libraries
    build_sqlite
    say "libraries ready after $((SECONDS - started)) s"
    [ "${1:-}" = deps ] && return
    build_project
    make_packages
    make_grab_tool
    local status=0
    run_tests || status=$?
    say "Windows build and tests: $((SECONDS - started)) s, exit status $status"
    return "$status"
}

# Sourced (by a check of its functions) it only defines them.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    main "$@"
fi
