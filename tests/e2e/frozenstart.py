"""The program while the audio server does not answer: from its start,
during a session, and as it is closed.

The desktop's PulseAudio server (pulseaudio, or pipewire-pulse on PipeWire)
is stopped (SIGSTOP) before the program starts, and stays stopped until the
window has been seen to answer, or the test's ceiling has passed: a window
that waits for the server cannot pass. Meanwhile the window appears, a click
on a programme button shows that programme, and a session with the light
starts: the button reads Stop, the countdown runs, the light is shown. Then
the server goes on (SIGCONT), and the same session's tone and ambient sound
are heard. The server is stopped once more while they play: Stop and then
Start answer at once, and once the server goes on again the new session's
tone and ambient sound are heard. Last, the server is stopped again and the
window closed: the program ends with status 0, printing no assertion. The
time from the program's start to the first answer, and the times Stop,
Start and the end took, are printed.

    frozenstart.py PATH-TO-VELORIA
"""

import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

# How long the window may take to appear and answer a click with the server
# stopped, on a loaded machine; one that waits for the server never does.
CEILING = 30.0
# How long Stop and Start may take to answer with the server stopped during a
# session: at once, on a loaded machine well under this.
ANSWER = 5.0
# How long the program may take to end when closed with the server stopped:
# it gives the threads that wait for the server 3 s, on a loaded machine
# somewhat more.
QUIT = 10.0
PROGRAMME = "Active Concentration"


def desktop_server():
    """The pid of the PulseAudio server of this desktop: pulseaudio, or
    pipewire-pulse on PipeWire (each process of the desktop carries its
    runtime directory)."""
    command = b"pipewire-pulse" if os.environ.get("VELORIA_TEST_AUDIO_SERVER") == "pipewire" else b"pulseaudio"
    ours = ("XDG_RUNTIME_DIR=" + os.environ["XDG_RUNTIME_DIR"]).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if open("/proc/%s/comm" % entry, "rb").read().strip() != command:
                continue
            if ours in open("/proc/%s/environ" % entry, "rb").read().split(b"\0"):
                return int(entry)
        except OSError:
            continue
    return None


def main():
    workdir = tempfile.mkdtemp(prefix="veloria-frozen-")
    server = desktop_server()
    d.require(server is not None, "this desktop's audio server is found")
    # The accessibility bus needs no audio: up before the server stops.
    d.start_accessibility_bus()
    app = d.App(d.program())
    os.kill(server, signal.SIGSTOP)
    d.log("     stopped the audio server %d" % server)
    try:
        try:
            app.start(timeout=CEILING)
            shown = True
        except RuntimeError as error:
            d.log("     %s" % error)
            shown = False
        d.check(shown and d.main_windows(), "the window appears with the server stopped")
        answered = None
        if shown:
            d.click(app.button(PROGRAMME))
            answered = d.wait_until(lambda: app.title_text() == PROGRAMME,
                                    timeout=max(0.0, app.started + CEILING - time.monotonic()))
        elapsed = time.monotonic() - app.started
        d.require(answered is not None,
                  "the window answers a click with the server stopped (%.2f s after the start)" % elapsed)
        d.log("     window shown and answering %.2f s after the program started" % elapsed)

        first = d.session_start(app, "with the server stopped")
        d.check(d.wait_until(d.light_shown, 10) is not None, "with the server stopped: the light is shown")
        d.session_runs(app, "with the server stopped", first)
        d.check(d.light_shown(), "with the server stopped: the light is still shown")
        d.check(app.alive(), "the program runs on while the server is stopped")
    finally:
        os.kill(server, signal.SIGCONT)
        d.log("     let the audio server %d go on" % server)

    # The media back end is loaded as the ambient player is made.
    expected = os.environ.get("VELORIA_EXPECT_BACKEND")
    if expected and not d.wait_until(lambda: expected in open("/proc/%d/maps" % app.process.pid).read(), 20):
        d.log("SKIP: the media back end %s is not installed" % expected)
        sys.exit(d.SKIPPED)
    recorder = d.Recorder(workdir).start()
    heard = recorder.wait_for(lambda f: len(f) >= d.RATE and d.rms_db(f[-d.RATE:]) > -12
                              and d.ambient_heard(f[-d.RATE:]), timeout=20)
    sound = recorder.stop()[-d.RATE:]
    d.log("     sound %s" % ("heard" if heard else "not heard"))
    # The tone alone is about -6 dBFS.
    d.check(d.rms_db(sound) > -12, "the session's tone is heard once the server answers (%.1f dBFS)"
            % d.rms_db(sound))
    d.check(d.ambient_heard(sound), "the session's ambient sound is heard once the server answers "
            "(%.1f dBFS in 3-15 kHz)" % d.ambient_db(sound))
    d.check_sink(app)
    d.check(app.button("Stop") is not None, "the session goes on")

    # The server stops again while the sound plays: Stop and Start answer at
    # once, and once the server goes on the new session is heard.
    os.kill(server, signal.SIGSTOP)
    d.log("     stopped the audio server %d during the session" % server)
    try:
        pressed = time.monotonic()
        app.press(app.button("Stop"))
        stopped = d.wait_until(lambda: app.button("Start"), ANSWER)
        d.check(stopped is not None, "with the server stopped again: Stop answers within %.0f s (%.2f s)"
                % (ANSWER, time.monotonic() - pressed))
        if stopped is not None:
            pressed = time.monotonic()
            app.press(app.button("Start"))
            started = d.wait_until(lambda: app.button("Stop"), ANSWER)
            d.check(started is not None, "with the server stopped again: Start answers within %.0f s "
                    "(%.2f s)" % (ANSWER, time.monotonic() - pressed))
    finally:
        os.kill(server, signal.SIGCONT)
        d.log("     let the audio server %d go on" % server)
    recorder = d.Recorder(workdir).start()
    heard = recorder.wait_for(lambda f: len(f) >= d.RATE and d.rms_db(f[-d.RATE:]) > -12
                              and d.ambient_heard(f[-d.RATE:]), timeout=20)
    sound = recorder.stop()[-d.RATE:]
    d.check(heard is not None, "the new session's tone and ambient sound are heard once the server "
            "answers again (%.1f dBFS, %.1f dBFS in 3-15 kHz)" % (d.rms_db(sound), d.ambient_db(sound)))

    # And once more while that session plays: the window closed meanwhile
    # ends the program, which leaves behind what waits for the server.
    os.kill(server, signal.SIGSTOP)
    d.log("     stopped the audio server %d again" % server)
    try:
        closed = time.monotonic()
        d.close_main_window(app)
        rc = app.wait_exit(QUIT)
        d.check(rc == 0, "with the server stopped: the program ends with status 0 within %.0f s when "
                "closed (got %r after %.2f s)" % (QUIT, rc, time.monotonic() - closed))
    finally:
        os.kill(server, signal.SIGCONT)
        d.log("     let the audio server %d go on" % server)
    d.check_printed_nothing_bad(app, "with the server stopped", tail=6)
    d.finish()


if __name__ == "__main__":
    main()
