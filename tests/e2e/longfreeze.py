"""A long freeze of the audio server with a Stop and a Start inside it.

A session plays its tone and pink noise, both heard. Then the desktop's
PulseAudio server (pulseaudio, or pipewire-pulse on PipeWire) is stopped
(SIGSTOP) for FREEZE_S seconds, longer than libpulse waits for a server to
answer a new connection (30 s): Stop is pressed 1 s into it and Start 3 s
into it, and both answer at once. Once the server goes on (SIGCONT), the new
session's tone and its ambient sound are heard again within RETURN_S seconds
of the server's return; how long each took is printed.

    longfreeze.py PATH-TO-VELORIA
"""

import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import frozenstart as fs  # noqa: E402

FREEZE_S = 40.0
STOP_AT_S = 1.0
START_AT_S = 3.0
# How long Stop and Start may take to answer with the server stopped: at
# once, on a loaded machine well under this.
ANSWER = 5.0
# How soon after the server's return the tone and the ambient sound must be
# heard again.
RETURN_S = 5.0
# The step and length of the windows in which the recording is judged.
STEP = d.RATE // 4
WINDOW = d.RATE // 2


def first_heard(recording, heard):
    """The time (s from the recording's start) of the first window of
    `recording` from which on two windows in a row satisfy `heard`; None."""
    for start in range(0, len(recording) - WINDOW - STEP + 1, STEP):
        if heard(recording[start:start + WINDOW]) and heard(recording[start + STEP:start + STEP + WINDOW]):
            return start / float(d.RATE)
    return None


def main():
    workdir = tempfile.mkdtemp(prefix="veloria-longfreeze-")
    server = fs.desktop_server()
    d.require(server is not None, "this desktop's audio server is found")
    app = d.App(d.program()).start()
    expected = os.environ.get("VELORIA_EXPECT_BACKEND")
    if expected and not d.wait_until(lambda: expected in open("/proc/%d/maps" % app.process.pid).read(), 20):
        d.log("SKIP: the media back end %s is not installed" % expected)
        sys.exit(d.SKIPPED)
    recorder = d.Recorder(workdir).start()
    d.session_start(app, "before the freeze")
    # The tone alone is about -6 dBFS.
    heard = recorder.wait_for(lambda f: len(f) >= WINDOW and d.rms_db(f[-WINDOW:]) > -12
                              and d.ambient_heard(f[-WINDOW:]), timeout=30)
    sound = recorder.stop()[-WINDOW:]
    d.require(heard, "before the freeze the tone and the ambient sound are heard (%.1f dBFS, %.1f dBFS "
              "in 3-15 kHz)" % (d.rms_db(sound), d.ambient_db(sound)))

    os.kill(server, signal.SIGSTOP)
    frozen = time.monotonic()
    d.log("     stopped the audio server %d" % server)
    try:
        d.wait_until(lambda: False, max(0.0, frozen + STOP_AT_S - time.monotonic()))
        pressed = time.monotonic()
        app.press(app.button("Stop"))
        stopped = d.wait_until(lambda: app.button("Start"), ANSWER)
        d.check(stopped is not None, "with the server stopped: Stop answers within %.0f s (%.2f s)"
                % (ANSWER, time.monotonic() - pressed))
        d.wait_until(lambda: False, max(0.0, frozen + START_AT_S - time.monotonic()))
        pressed = time.monotonic()
        app.press(app.button("Start"))
        started = d.wait_until(lambda: app.button("Stop"), ANSWER)
        d.check(started is not None, "with the server stopped: Start answers within %.0f s (%.2f s)"
                % (ANSWER, time.monotonic() - pressed))
        d.wait_until(lambda: False, max(0.0, frozen + FREEZE_S - time.monotonic()))
    finally:
        os.kill(server, signal.SIGCONT)
        back = time.monotonic()
        d.log("     let the audio server %d go on after %.1f s" % (server, back - frozen))

    recorder = d.Recorder(workdir).start()
    recorded_from = time.monotonic() - back
    recorder.wait_for(lambda f: len(f) >= WINDOW and d.rms_db(f[-WINDOW:]) > -12
                      and d.ambient_heard(f[-WINDOW:]), timeout=RETURN_S + 10)
    # Enough beyond it for first_heard's two windows.
    recorder.wait_for_seconds(1.0)
    recording = recorder.stop()
    tone = first_heard(recording, lambda s: d.rms_db(s) > -12)
    ambient = first_heard(recording, d.ambient_heard)
    tone_s = None if tone is None else recorded_from + tone
    ambient_s = None if ambient is None else recorded_from + ambient
    d.log("     recording from %.2f s after the return, %.1f s long, its last 0.5 s %.1f dBFS (%.1f dBFS in "
          "3-15 kHz): tone from %s, ambient sound from %s" % (
        recorded_from, len(recording) / float(d.RATE), d.rms_db(recording[-WINDOW:]),
        d.ambient_db(recording[-WINDOW:]), "%.2f s" % tone_s if tone_s is not None else "never",
        "%.2f s" % ambient_s if ambient_s is not None else "never"))
    d.check(tone_s is not None and tone_s <= RETURN_S,
            "the tone is heard again within %.0f s of the server's return (%s)"
            % (RETURN_S, "%.2f s" % tone_s if tone_s is not None else "not heard"))
    d.check(ambient_s is not None and ambient_s <= RETURN_S,
            "the ambient sound is heard again within %.0f s of the server's return (%s; %.1f dBFS "
            "in 3-15 kHz at the end)" % (RETURN_S, "%.2f s" % ambient_s if ambient_s is not None
                                         else "not heard", d.ambient_db(recording[-WINDOW:])))
    d.check(app.button("Stop") is not None, "the session goes on")
    # The light covers the window: Stop is pressed through the accessibility bus.
    d.session_stop(app, "after the freeze", real_click=False)
    d.check_clean_exit(app, "after the freeze", tail=6)
    d.finish()


if __name__ == "__main__":
    main()
