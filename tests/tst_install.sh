#!/usr/bin/env bash
# Installs the build into a throw-away prefix and checks what a desktop sees:
# the commands, the program's own tree with its sounds, the launcher, icon,
# metadata and manual pages (each passing its validator), the installed
# renderer writing a session, and the installed program starting from that
# tree, showing its window and quitting on a close request.
#
#   tests/tst_install.sh BUILD_DIR PROJECT_VERSION [CMAKE]
#
# The last part runs inside tools/test-desktop (with a window manager, which
# turns a close request into WM_DELETE_WINDOW); the script calls itself there as
#   tests/tst_install.sh --run-installed PREFIX
set -u
# shellcheck source=tests/installcheck.sh
source "$(dirname "$0")/installcheck.sh"

app_id=org.veloria.Veloria
sounds="lullaby.mp3 pinknoise.mp3 rain.mp3 water.mp3"
# quiet DESCRIPTION COMMAND...: passes when COMMAND succeeds and prints nothing
# on either stream; prints what it said otherwise.
quiet() {
    local what=$1 output
    shift
    if output=$("$@" 2>&1) && [ -z "$output" ]; then
        pass "$what"
    else
        fail "$what"
        printf '%s\n' "$output" | sed 's/^/    /'
    fi
}

# Inside the test desktop: start the installed program the way a launcher
# does (Exec=veloria, looked up in PATH, from an unrelated working directory).
run_installed() {
    local prefix=$1 pid window="" exe rc
    cd /
    PATH="$prefix/bin:$PATH" veloria >"$VELORIA_TEST_DESKTOP_DIR/veloria.log" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
        # wmctrl -lp: id, desktop, _NET_WM_PID, host, title
        window=$(wmctrl -lp 2>/dev/null | awk -v pid="$pid" '$3 == pid && $5 == "Veloria" && NF == 5 { print $1 }')
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    check "the installed program shows a managed window titled \"Veloria\"" test -n "$window"

    exe=$(readlink "/proc/$pid/exe")
    check "the process runs $prefix/lib/veloria/bin/veloria (is: $exe)" \
        test "$exe" = "$prefix/lib/veloria/bin/veloria"
    # The program looks for its sounds at <its real directory>/../Resources.
    for sound in $sounds; do
        check "the running program's ../Resources holds $sound" test -s "${exe%/*}/../Resources/$sound"
    done

    if [ -n "$window" ]; then
        wmctrl -i -c "$window"
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
    if kill -0 "$pid" 2>/dev/null; then
        fail "the program quits within 10 s of a close request"
        kill -TERM "$pid"
    fi
    wait "$pid"
    rc=$?
    check "the program exits with status 0 after the close request (was $rc)" test "$rc" = 0
    if [ "$failures" -gt 0 ]; then
        echo "--- the program's output:"
        cat "$VELORIA_TEST_DESKTOP_DIR/veloria.log"
    fi
    [ "$failures" = 0 ]
}

if [ "${1:-}" = --run-installed ]; then
    run_installed "$2"
    exit
fi

[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR PROJECT_VERSION [CMAKE]" >&2; exit 2; }
build=$1 version=$2 cmake=${3:-cmake}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/veloria-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

if ! install_log=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
    printf '%s\n' "$install_log"
    fail "cmake --install $build --prefix $prefix"
    exit 1
fi
pass "cmake --install into $prefix"

# The command and the program's own tree.
check "bin/veloria is a relative symbolic link to ../lib/veloria/bin/veloria" \
    test "$(readlink "$prefix/bin/veloria")" = ../lib/veloria/bin/veloria
check "bin/veloria resolves to an executable file in lib/veloria/bin" \
    test "$(readlink -f "$prefix/bin/veloria")" = "$(cd "$prefix" && pwd -P)/lib/veloria/bin/veloria" -a \
    -f "$prefix/lib/veloria/bin/veloria" -a -x "$prefix/lib/veloria/bin/veloria"
check "bin/veloria-render is a relative symbolic link to ../lib/veloria/bin/veloria-render" \
    test "$(readlink "$prefix/bin/veloria-render")" = ../lib/veloria/bin/veloria-render
check "bin/veloria-render resolves to an executable file in lib/veloria/bin" \
    test -f "$prefix/lib/veloria/bin/veloria-render" -a -x "$prefix/lib/veloria/bin/veloria-render"
installed_sounds=$(cd "$prefix/lib/veloria/Resources" 2>/dev/null && find . -mindepth 1 -printf "%P\n" | sort | xargs)
check "lib/veloria/Resources holds the four sounds and nothing else (holds: $installed_sounds)" \
    test "$installed_sounds" = "$sounds"
for sound in $sounds; do
    check "$sound is not empty" test -s "$prefix/lib/veloria/Resources/$sound"
done
check "nothing lands in <prefix>/Resources" test ! -e "$prefix/Resources"

# Desktop integration, named after the application id throughout.
desktop=$prefix/share/applications/$app_id.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/$app_id.svg
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
manpage=$prefix/share/man/man1/veloria.1
for file in "$desktop" "$icon" "$metainfo" "$manpage"; do
    check "${file#"$prefix"/} is installed" test -s "$file"
done

quiet "desktop-file-validate accepts the launcher" desktop-file-validate "$desktop"
check "the launcher runs veloria, found in <prefix>/bin" \
    test "$(sed -n 's/^Exec=//p' "$desktop")" = veloria -a -x "$prefix/bin/veloria"
check "the launcher's icon is $app_id" test "$(sed -n 's/^Icon=//p' "$desktop")" = "$app_id"
check "the icon is an SVG document" grep -q '<svg' "$icon"

check "appstreamcli validate --strict accepts the metadata" \
    "$source_dir/tests/support/appstream-validate.sh" validate "$metainfo"
check "appstreamcli validate-tree --strict accepts the installed tree" \
    "$source_dir/tests/support/appstream-validate.sh" validate-tree "$prefix"
check "appstreamcli validate-tree passes the installed tree as lintian runs it" \
    "$source_dir/tests/support/appstream-validate.sh" lintian "$prefix"
check "the metadata names its developer in a <developer> block with an id and a name" \
    sh -c "tr -d '\n' <'$metainfo' | grep -q '<developer id=\"[a-z0-9.]*\">  *<name>[^<][^<]*</name>  *</developer>' &&
        ! grep -q '<developer_name>' '$metainfo'"
check "the metadata's id is $app_id" grep -q "<id>$app_id</id>" "$metainfo"
check "the metadata launches $app_id.desktop" \
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo"
newest_release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
check "the newest release in the metadata is $version (is: $newest_release)" \
    test "$newest_release" = "$version"

# check_manual_page FILE TITLE SECTION...: formats cleanly, names the version,
# has the sections.
check_manual_page() {
    local page=$1 title=$2 name=${1##*/}
    shift 2
    quiet "groff formats $name without a warning" groff -man -ww -z -Tutf8 "$page"
    quiet "man formats $name without a warning" sh -c \
        'LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFSEQ= man --warnings -E UTF-8 -l -Tutf8 -Z "$1" >/dev/null' \
        sh "$page"
    check "$name names version $version" \
        grep -q "^\.TH $title 1 [^ ]* \"Veloria $version\"" "$page"
    for section in "$@"; do
        check "$name has a $section section" grep -q "^\.SH $section\$" "$page"
    done
}
check_manual_page "$manpage" VELORIA NAME SYNOPSIS DESCRIPTION OPTIONS FILES NOTES

render_manpage=$prefix/share/man/man1/veloria-render.1
check "share/man/man1/veloria-render.1 is installed" test -s "$render_manpage"
check_manual_page "$render_manpage" VELORIA-RENDER NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" \
    FILES

# The renderer as installed, found in PATH and run from elsewhere.
render_dir=$(mktemp -d "${TMPDIR:-/tmp}/veloria-render.XXXXXX")
check "the installed veloria-render prints its version" \
    test "$(cd / && PATH="$prefix/bin:$PATH" veloria-render --version)" = "veloria-render $version"
# With a sound: found in the installed tree as the window finds it.
if (cd "$render_dir" && PATH="$prefix/bin:$PATH" veloria-render --programme 7 --length 5m \
    --sound rain --quiet session.flac); then
    pass "the installed veloria-render writes a session with the rain sound"
else
    fail "the installed veloria-render writes a session with the rain sound"
fi
check "the session file is there and nothing else" \
    test "$(cd "$render_dir" && find . -mindepth 1 -printf "%P\n")" = session.flac
rm -rf "$render_dir"

export VELORIA_GST_REGISTRY=$build/gst-registry.bin
if "$source_dir/tools/test-desktop" --wm --timeout 120 -- "$0" --run-installed "$prefix"; then
    pass "the installed program runs from the installed tree"
else
    fail "the installed program runs from the installed tree"
fi

totals
