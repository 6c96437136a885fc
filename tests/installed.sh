#!/usr/bin/env bash
# Installs Veloria's package on a system that does not have it and checks the
# installed programs as a user meets them; then purges the package and checks
# that it left none of its files. Run as root from a copy of the tree's tests/
# and tools/ on a fresh system (tools/fresh-root does):
#
#   tests/installed.sh PATH/TO/veloria_VERSION-1_amd64.deb
#
# The package is installed first, without its recommendations, so that what
# its Depends bring in is all the programs have: the renderer and the plugins
# the window loads by name are checked before anything else is installed. Then
# the test desktop's packages come (tools/install-deps installed), and the
# installed window plays sessions there (tests/e2e/close.py and journey.py
# with VELORIA_PROGRAM=/usr/bin/veloria).
set -u
cd "$(dirname "$0")/.."
top=$PWD
# shellcheck source=tests/installcheck.sh
source "$top/tests/installcheck.sh"
deb=$(realpath "$1")
app_id=org.veloria.Veloria
export DEBIAN_FRONTEND=noninteractive
exists() { compgen -G "$1" >/dev/null; } # exists PATTERN: some file matches

apt-get update -q
before=$(dpkg-query -W -f='${Package}\n' | wc -l)
if ! apt-get install -y -q --no-install-recommends "$deb"; then
    fail "apt-get install $deb"
    exit 1
fi
echo "The package brought $(($(dpkg-query -W -f='${Package}\n' | wc -l) - before - 1)) packages with it"
dpkg-query -L veloria | sort >/tmp/veloria-files

for program in veloria veloria-render; do
    check "/usr/bin/$program leads to /usr/lib/veloria/bin/$program" \
        test "$(readlink -f /usr/bin/$program)" = /usr/lib/veloria/bin/$program
    missing=$(ldd /usr/lib/veloria/bin/$program | grep 'not found')
    check "every library of $program is there${missing:+ (missing: $missing)}" test -z "$missing"
done
for sound in lullaby pinknoise rain water; do
    check "the $sound sound lies beside the programs" test -s /usr/lib/veloria/Resources/$sound.mp3
done
# What the window loads by name: Qt's PulseAudio output for the tone, Qt's SVG
# icon engine for the window's icon, and Phonon's back end for the ambient sound with its MP3 decoder and its
# PulseAudio output: the GStreamer one where the release has it (Debian 12,
# 13), else the VLC one (Debian 14).
libdir=/usr/lib/x86_64-linux-gnu
if apt-cache policy phonon4qt5-backend-gstreamer | grep -q '^ *Candidate: [^(]'; then
    backend=gstreamer
    plugins="qt5/plugins/phonon4qt5_backend/phonon_gstreamer.so
        gstreamer-1.0/libgstmpg123.so gstreamer-1.0/libgstpulseaudio.so
        gstreamer-1.0/libgstplayback.so gstreamer-1.0/libgstaudioconvert.so"
else
    backend=vlc
    plugins="qt5/plugins/phonon4qt5_backend/phonon_vlc*.so
        vlc/plugins/codec/libmpg123_plugin.so vlc/plugins/audio_output/libpulse_plugin.so"
fi
for plugin in qt5/plugins/audio/libqtmedia_pulse.so qt5/plugins/iconengines/libqsvgicon.so \
    $plugins; do
    check "$plugin is installed" exists "$libdir/$plugin"
done
check "the package brought Phonon's $backend back end alone" \
    test "$(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' 'phonon4qt5-backend-*' 2>/dev/null |
        sed -n 's/^ii *//p')" = "phonon4qt5-backend-$backend"

# The renderer, with nothing installed but the package: a five-minute session
# with the rain sound, 303 s with the session's end, as FLAC.
render_dir=$(mktemp -d)
if (cd "$render_dir" && veloria-render --programme 3 --length 5m --sound rain --quiet session.flac); then
    pass "veloria-render writes a five-minute session as FLAC"
else
    fail "veloria-render writes a five-minute session as FLAC"
fi
# FLAC's STREAMINFO: the sample rate in 20 bits and the frame count in 36 bits
# from byte 18 on.
streaminfo=$(od -An -v -tx1 -j18 -N8 "$render_dir/session.flac" 2>/dev/null | tr -d ' \n')
frames=""
if [ "$(head -c4 "$render_dir/session.flac" 2>/dev/null)" = fLaC ] && [ ${#streaminfo} = 16 ]; then
    bits=$((16#$streaminfo))
    frames="$((bits >> 44 & 0xFFFFF)) $((bits & 0xFFFFFFFFF))"
fi
check "the FLAC file holds 303 s at 44100 Hz (rate and frames: ${frames:-unreadable})" \
    test "$frames" = "44100 $((303 * 44100))"
rm -rf "$render_dir"

# The test desktop, and with it the validators and man.
if ! "$top/tools/install-deps" installed; then
    fail "the test desktop's packages install"
    exit 1
fi
check "desktop-file-validate accepts the installed launcher" \
    desktop-file-validate /usr/share/applications/$app_id.desktop
check "appstreamcli validate --strict accepts the installed metadata" \
    "$top/tests/support/appstream-validate.sh" validate /usr/share/metainfo/$app_id.metainfo.xml
# What lintian reads: the package's own tree, unpacked.
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
check "appstreamcli validate-tree passes the package's tree as lintian runs it" \
    "$top/tests/support/appstream-validate.sh" lintian "$unpacked"
check "appstreamcli validate-tree --strict accepts the package's tree" \
    "$top/tests/support/appstream-validate.sh" validate-tree "$unpacked"
rm -rf "$unpacked"
for page in veloria veloria-render; do
    check "man $page opens" sh -c "MANPAGER=cat man $page | grep -q '^NAME'"
done

export VELORIA_PROGRAM=/usr/bin/veloria
export VELORIA_GST_REGISTRY=/root/gst-registry.bin
for journey in close journey; do
    check "the installed program passes tests/e2e/$journey.py" \
        "$top/tools/test-desktop" --wm --timeout 180 -- /usr/bin/python3 -B "$top/tests/e2e/$journey.py"
done

check "apt-get purge veloria" apt-get purge -y -q veloria
left=$(while read -r file; do
    # Directories the system shares (/usr/bin, /usr/share/man/man1...) stay.
    [ -e "$file" ] && ! [ -d "$file" ] && echo "$file"
    case "$file" in /usr/lib/veloria*) [ -e "$file" ] && echo "$file" ;; esac
done </tmp/veloria-files | sort -u)
check "the purge left none of the package's files${left:+: $left}" test -z "$left"

totals
