"""A five-minute session left alone ends by itself, in real time.

Starts "Active Concentration" at the default length (0 h / 5 m) with the light
and watches: the countdown runs down with the clock, reads "Ending..." from
about 300 s on, and at about 303 s the session stops by itself: the light is
hidden, the button reads "Start", the title is restored and the sound stops.

Five minutes of real time: it runs only with VELORIA_SLOW_TESTS=1 and
otherwise reports itself skipped (exit status 77). The suite covers the same
end on a clock thirty times faster (tst_automaticend).

    autoend.py PATH-TO-VELORIA
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMME = "Active Concentration"
SKIPPED = 77


def main():
    if not os.environ.get("VELORIA_SLOW_TESTS"):
        print("skipped: a five-minute session in real time; set VELORIA_SLOW_TESTS=1 to run it")
        sys.exit(SKIPPED)
    executable = d.program()
    workdir = tempfile.mkdtemp(prefix="veloria-autoend-")
    app = d.App(executable).start()
    # `clicked` is at most the moment the session's clocks started, `started`
    # at least that moment: the start is seen on screen after it.
    clicked = time.monotonic()
    first = d.session_start(app, "5-minute session")
    started = time.monotonic()
    d.check(d.countdown_started(app, 300, first), "the countdown starts at 00:05:00: %r" % first)
    d.check(d.wait_until(app.session_screen_shown, 10) is not None, "the light covers the screen")

    # Half-way: the countdown has kept to the clock. What it reads, seen now,
    # says when the session started; that lies between the click and the
    # moment the start was seen, give or take the time a look takes.
    def left_at_most(seconds):
        text = d.countdown(app)
        return text if text and d.seconds_of(text) <= seconds else None

    mid = d.wait_until(lambda: left_at_most(150), timeout=200, interval=0.5)
    seen = time.monotonic()
    implied_start = seen - (300 - d.seconds_of(mid)) if mid else None
    d.check(mid is not None and clicked - 1 <= implied_start <= started + 3,
            "half-way the countdown reads %r %.1f s after the start" % (mid, seen - started))
    d.check(app.session_screen_shown(), "the light is still shown half-way")

    # The last seconds, recorded; then the end, watched on the title.
    d.wait_until(lambda: left_at_most(5), timeout=200, interval=0.5)
    recorder = d.Recorder(workdir).start()
    d.check(app.session_screen_shown(), "the light is still shown 5 s before the end")
    ending_seen = None
    ended = None
    while time.monotonic() - clicked < 360:
        title = app.title_text()
        now = time.monotonic()
        if title == "Ending..." and ending_seen is None:
            ending_seen = now
        if app.button("Start") is not None:
            ended = now
            break
        time.sleep(0.1)  # the pace of looking, not a wait for the program
    d.log("     'Ending...' first seen %s s after the click, the end seen %s s after it" % (
        "%.1f" % (ending_seen - clicked) if ending_seen else "-",
        "%.1f" % (ended - clicked) if ended else "-"))
    d.check(ending_seen is not None and 300 <= ending_seen - clicked <= 303.5 + (started - clicked),
            "the countdown shows 'Ending...' from 300 s on")
    d.check(ended is not None and 303 <= ended - clicked <= 306 + (started - clicked),
            "the session ends by itself about 303 s after Start")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 10) is not None, "the light is hidden at the end")
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "the title is restored: %r" % app.title_text())
    d.check(d.has_state(app.button(PROGRAMME), "enabled"), "the programme buttons are enabled")
    silent = recorder.wait_for_silence(0.5)
    sound = recorder.stop()
    d.check(d.rms_db(sound[: d.RATE]) > -20, "the tone played until the end (%.1f dBFS in the first second)"
            % d.rms_db(sound[: d.RATE]))
    d.check(silent, "the sound has stopped after the end")
    d.check_clean_exit(app, "after the automatic end")
    d.finish()


if __name__ == "__main__":
    main()
