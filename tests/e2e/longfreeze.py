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
# The recording's last half second is what is judged, and for how long it
# must go on holding a sound.
WINDOW = d.RATE // 2
HELD_S = 1.0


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

    # A server that goes on renders what its sink missed meanwhile in a burst,
    # so the recording's length says nothing of the time, and the burst may
    # hold what a stream had queued before the freeze. So each sound counts
    # as back, by the clock, from when the last half second recorded first
    # holds it, once that has gone on holding for HELD_S.
    recorder = d.Recorder(workdir).start()
    since = {}
    found = {}

    def look(frames):
        now = time.monotonic() - back
        last = frames[-WINDOW:]
        for name, heard in (("tone", lambda: d.rms_db(last) > -12), ("ambient", lambda: d.ambient_heard(last))):
            if name in found:
                continue
            if len(frames) < WINDOW or not heard():
                since.pop(name, None)
            elif now - since.setdefault(name, now) >= HELD_S:
                found[name] = since[name]
        return len(found) == 2

    recorder.wait_for(look, timeout=RETURN_S + 10)
    last = recorder.stop()[-WINDOW:]
    tone_s, ambient_s = found.get("tone"), found.get("ambient")
    d.log("     after the return: tone heard from %s, ambient sound from %s; the last 0.5 s %.1f dBFS "
          "(%.1f dBFS in 3-15 kHz)" % ("%.2f s" % tone_s if tone_s is not None else "never",
                                      "%.2f s" % ambient_s if ambient_s is not None else "never",
                                      d.rms_db(last), d.ambient_db(last)))
    d.check(tone_s is not None and tone_s <= RETURN_S,
            "the tone is heard again within %.0f s of the server's return (%s)"
            % (RETURN_S, "%.2f s" % tone_s if tone_s is not None else "not heard"))
    d.check(ambient_s is not None and ambient_s <= RETURN_S,
            "the ambient sound is heard again within %.0f s of the server's return (%s)"
            % (RETURN_S, "%.2f s" % ambient_s if ambient_s is not None else "not heard"))
    d.check(app.button("Stop") is not None, "the session goes on")
    # The light covers the window: Stop is pressed through the accessibility bus.
    d.session_stop(app, "after the freeze", real_click=False)
    d.check_clean_exit(app, "after the freeze", tail=6)
    d.finish()


if __name__ == "__main__":
    main()
