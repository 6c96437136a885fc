#!/usr/bin/env bash
# In-situ figures of a built tree, each measured inside the private test desktop
# (tools/test-desktop, with a window manager, at 1920x1080). Not part of the
# test suite; see bench/README.md.
#
#   bench/figures.sh BUILD_DIR          start-up, idle CPU and memory, session
#                                       CPU and tick gaps with and without the
#                                       light and with a default-format surface
#                                       in its place (about 7 minutes)
#   bench/figures.sh BUILD_DIR --soak   resident memory every 30 s over ten
#                                       minutes, of the idle program and of
#                                       sessions with and without the light and
#                                       with the sound "None", side by side in
#                                       four desktops (about 11 minutes)
#   bench/figures.sh BUILD_DIR --render [SOUND]
#                                       veloria-render on one core: the longest
#                                       session to .wav and to .flac (time,
#                                       speed, peak memory), then bench_render
#                                       for the encoder's share in each format
#                                       (about 5 minutes; needs 9 GB of disk in
#                                       BUILD_DIR for a moment)
#   bench/figures.sh BUILD_DIR --loop [FILE [SECONDS]]
#                                       the ambient sound's loop alone (FILE,
#                                       pink noise by default, for 300 s): memory
#                                       and the GStreamer elements still alive
#                                       after the player is deleted
#   bench/figures.sh BUILD_DIR --ambient-return [ARGS]
#                                       bench/ambient-return.py on bin/veloria:
#                                       the ambient sound's and the tone's return
#                                       after the audio server's freeze or restart,
#                                       five desktops at once (about 6 minutes)
#   bench/figures.sh BUILD_DIR --click-latency [ARGS]
#                                       bench/click-latency.py on bin/veloria:
#                                       Start and Stop clicked, the null sink's
#                                       monitor read as it arrives, per server
#                                       and media back end, three desktops at
#                                       once (about 15 minutes), ending in a
#                                       short table of the click-to-sound
#                                       figures
#
# BUILD_DIR must hold bin/veloria, Resources/, bench/bench_session and
# bench/ambient_loop (build it in Release: cmake --build BUILD_DIR --target
# veloria veloria_sounds bench_session ambient_loop); --render needs
# bin/veloria-render, Resources/ and bench/bench_render instead.
set -u

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

# --- inside a desktop --------------------------------------------------------

proc_cpu_ticks() { # utime + stime of PID, in clock ticks
    awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
proc_status_kib() { # FIELD of /proc/PID/status in KiB
    awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}
window_shown() {
    xwininfo -name Veloria 2>/dev/null | grep -q 'Map State: IsViewable'
}
stop_program() {
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

inside_startup() { # EXE RUNS
    local exe=$1 runs=$2 times=() pid t0 t1 i
    # One launch first, so GStreamer's registry and the file caches are warm.
    "$exe" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1000); do window_shown && break; sleep 0.01; done
    sleep 1
    stop_program "$pid"
    for i in $(seq "$runs"); do
        t0=$(date +%s%N)
        "$exe" >/dev/null 2>&1 &
        pid=$!
        until window_shown; do
            kill -0 "$pid" 2>/dev/null || { echo "startup: the program exited" >&2; return 1; }
        done
        t1=$(date +%s%N)
        times+=($(((t1 - t0) / 1000000)))
        sleep 0.5
        stop_program "$pid"
        sleep 0.5
    done
    printf 'start-up to window shown, ms: %s\n' "${times[*]}"
    printf 'start-up median: %s ms\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")"
}

inside_idle() { # EXE SECONDS SAMPLE_EVERY: CPU over SECONDS of the idle window, memory
    local exe=$1 seconds=$2 every=$3 pid c0 c1 hz t
    hz=$(getconf CLK_TCK)
    "$exe" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1000); do window_shown && break; sleep 0.01; done
    sleep 5 # start-up work done
    c0=$(proc_cpu_ticks "$pid")
    printf 'idle t=0 s VmRSS %s KiB\n' "$(proc_status_kib "$pid" VmRSS)"
    for ((t = every; t <= seconds; t += every)); do
        sleep "$every"
        kill -0 "$pid" 2>/dev/null || { echo "idle: the program exited" >&2; return 1; }
        [ "$every" -lt "$seconds" ] && printf 'idle t=%s s VmRSS %s KiB\n' "$t" "$(proc_status_kib "$pid" VmRSS)"
    done
    c1=$(proc_cpu_ticks "$pid")
    awk -v c="$((c1 - c0))" -v hz="$hz" -v s="$seconds" \
        'BEGIN { printf "idle CPU over %d s: %.2f %% of one core (%d ticks of 1/%d s)\n", s, 100 * c / hz / s, c, hz }'
    printf 'idle VmRSS %s KiB, VmHWM %s KiB after %s s\n' "$(proc_status_kib "$pid" VmRSS)" \
        "$(proc_status_kib "$pid" VmHWM)" "$seconds"
    stop_program "$pid"
}

inside_session() { # BENCH LIGHT SECONDS [SOUND_INDEX]; LIGHT 1, 0 or "all" (both and the
    # default-format surface in its place, one after the other in one run)
    local filter="BM_Session/light:$2/"
    [ "$2" = all ] && filter="BM_Session"
    VELORIA_BENCH_SOUND=${4:--1} VELORIA_BENCH_SESSION_SECONDS=$3 "$1" --benchmark_filter="$filter" \
        --benchmark_counters_tabular=true 2>&1 | grep -v -e 'XCB error' -e '^QWARN'
}

inside_loop() { # AMBIENT_LOOP FILE SECONDS LOG: the loop alone, under the leaks tracer
    GST_TRACERS='leaks(filters=GstElement)' GST_LEAKS_TRACER_SIG=1 GST_DEBUG=GST_TRACER:7,leaks:7 \
        GST_DEBUG_FILE="$4" "$1" "$2" "$3" 2>&1 | grep -v -e 'Leaks detected' -e '^$'
    # The tracer's first list is taken while the player still plays, the last
    # one at exit, after the player was deleted.
    printf '%-24s %14s %14s\n' "GStreamer element" "while playing" "after delete"
    awk '/start listing currently alive objects/ { n++ }
         n && /object-alive, type-name=\(string\)[A-Za-z]/ {
             sub(/.*type-name=\(string\)/, ""); sub(/,.*/, ""); count[n, $0]++; names[$0] }
         END {
             for (name in names)
                 printf "%-24s %14d %14d\n", name, count[1, name], count[n, name]
         }' "$4" | sort -k2,2nr
}

case "${1:-}" in
--inside-loop) shift; inside_loop "$@"; exit ;;
--inside-startup) shift; inside_startup "$@"; exit ;;
--inside-idle) shift; inside_idle "$@"; exit ;;
--inside-session) shift; inside_session "$@"; exit ;;
esac

# --- the caller's side -------------------------------------------------------

[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [--soak | --render [SOUND] | --loop [FILE [SECONDS]] | --ambient-return [ARGS] | --click-latency [ARGS]]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2

# No desktop needed: the renderer is a command-line program.
if [ "${2:-}" = --render ]; then
    render=$build/bin/veloria-render
    bench=$build/bench/bench_render
    sound=${3:-pink-noise}
    [ -x "$render" ] && [ -x "$bench" ] || { echo "$0: build $render and $bench first" >&2; exit 2; }
    core=$(($(nproc) - 1)) # one core, the same for every figure
    out=$(mktemp -d "$build/render-figures.XXXXXX")
    trap 'rm -rf "$out"' EXIT
    echo "== veloria-render, the longest session (12h55m, 46503 s), --sound $sound, on core $core"
    printf '%-6s %8s %8s %12s %12s %9s %9s\n' format "wall s" "CPU s" "x (by CPU)" "x (by wall)" \
        "peak MiB" "file MiB"
    for format in wav flac; do
        if ! taskset -c "$core" /usr/bin/time -o "$out/time" -f '%e %U %S %M' \
            "$render" --programme 3 --length 12h55m --sound "$sound" --quiet "$out/session.$format"; then
            echo "$format: veloria-render failed" >&2
            continue
        fi
        read -r wall user system peak_kib <"$out/time"
        awk -v f="$format" -v w="$wall" -v u="$user" -v s="$system" -v m="$peak_kib" \
            -v b="$(stat -c %s "$out/session.$format")" \
            'BEGIN { printf "%-6s %8.1f %8.1f %12.0f %12.0f %9.1f %9.0f\n", f, w, u + s, 46503 / (u + s),
                     46503 / w, m / 1024, b / 1048576 }'
        rm -f "$out/session.$format"
    done
    echo "== bench_render: the encoder's share of the CPU time, on core $core"
    VELORIA_BENCH_SOUND=$sound taskset -c "$core" "$bench" --benchmark_counters_tabular=true 2>&1 |
        grep -v 'Library was built as DEBUG'
    exit
fi
# Desktops of its own, several at once: not for a quiet machine's figures.
if [ "${2:-}" = --ambient-return ]; then
    exec /usr/bin/python3 -B "$here/ambient-return.py" "$build/bin/veloria" "${@:3}"
fi
if [ "${2:-}" = --click-latency ]; then
    exec /usr/bin/python3 -B "$here/click-latency.py" "$build/bin/veloria" "${@:3}"
fi
exe=$build/bin/veloria
bench=$build/bench/bench_session
[ -x "$exe" ] && [ -x "$bench" ] || { echo "$0: build $exe and $bench first" >&2; exit 2; }
export VELORIA_GST_REGISTRY=$build/gst-registry.bin
desktop=("$top/tools/test-desktop" --wm --screen 1920x1080x24 --timeout 1200 --)

if [ "${2:-}" = --loop ]; then
    loop=$build/bench/ambient_loop
    [ -x "$loop" ] || { echo "$0: build $loop first" >&2; exit 2; }
    file=$(cd "$(dirname "${3:-$build/Resources/pinknoise.mp3}")" && pwd)/$(basename "${3:-pinknoise.mp3}")
    echo "== $file looped for ${4:-300} s"
    "${desktop[@]}" "$0" --inside-loop "$loop" "$file" "${4:-300}" "$build/loop-objects.log"
    exit
fi

if [ "${2:-}" = --soak ]; then
    "${desktop[@]}" "$0" --inside-idle "$exe" 600 30 >"$build/soak-idle.log" 2>&1 &
    idle=$!
    "${desktop[@]}" "$0" --inside-session "$bench" 1 600 >"$build/soak-session.log" 2>&1 &
    light=$!
    "${desktop[@]}" "$0" --inside-session "$bench" 0 600 >"$build/soak-nolight.log" 2>&1 &
    nolight=$!
    "${desktop[@]}" "$0" --inside-session "$bench" 1 600 4 >"$build/soak-nosound.log" 2>&1 &
    nosound=$!
    wait "$idle" "$light" "$nolight" "$nosound"
    echo "== idle program, ten minutes"
    cat "$build/soak-idle.log"
    echo "== session with the light (pink noise), ten minutes"
    cat "$build/soak-session.log"
    echo "== session without the light (pink noise), ten minutes"
    cat "$build/soak-nolight.log"
    echo "== session with the light and the sound \"None\", ten minutes"
    cat "$build/soak-nosound.log"
    exit
fi

echo "== start-up"
"${desktop[@]}" "$0" --inside-startup "$exe" 5
echo "== idle"
"${desktop[@]}" "$0" --inside-idle "$exe" 60 60
echo "== sessions with the light, without it, and with a default-format surface in its place (70 s each)"
"${desktop[@]}" "$0" --inside-session "$bench" all 70
