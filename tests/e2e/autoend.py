"""A five-minute session left alone ends by itself.

Starts "Active Concentration" at the default length (0 h / 5 m) with the light
and waits in real time: the countdown runs down to "Ending..." at about 300 s;
at about 303 s the session stops by itself, the light is hidden, the button
reads "Start", the title is restored and the sound stops.

    autoend.py PATH-TO-VELORIA
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMME = "Active Concentration"


def main():
    executable = os.path.abspath(sys.argv[1])
    workdir = tempfile.mkdtemp(prefix="veloria-autoend-")
    app = d.App(executable).start()
    first = d.session_start(app, "5-minute session")
    started = time.monotonic()
    d.check(first in ("00:05:00", "00:04:59"), "the countdown starts at 00:05:00: %r" % first)
    d.check(d.wait_until(app.session_screen_shown, 3) is not None, "the light covers the screen")

    # Half-way checks, then wait for the end while watching the label.
    time.sleep(150)
    mid = d.countdown(app)
    d.check(mid is not None and 145 <= d.seconds_of(mid) <= 152, "after 150 s the countdown reads %r" % mid)
    d.check(app.session_screen_shown(), "the light is still shown after 150 s")

    time.sleep(max(0.0, started + 296 - time.monotonic()))
    recorder = d.Recorder(workdir).start()
    d.check(app.session_screen_shown(), "the light is still shown at 296 s")
    ending_seen = None
    ended = None
    while time.monotonic() - started < 320:
        title = app.title_text()
        elapsed = time.monotonic() - started
        if title == "Ending..." and ending_seen is None:
            ending_seen = elapsed
        if app.button("Start") is not None:
            ended = elapsed
            break
        time.sleep(0.1)
    d.log("     'Ending...' first seen at %s s, the session ended at %s s" % (
        "%.1f" % ending_seen if ending_seen else "-", "%.1f" % ended if ended else "-"))
    # `started` is taken once the start has been seen on screen, up to two
    # seconds after the click that started the session's clocks.
    d.check(ending_seen is not None and 297 <= ending_seen <= 302.5,
            "the countdown shows 'Ending...' from about 300 s")
    d.check(ended is not None and 299 <= ended <= 306, "the session ends by itself about 303 s after Start")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 2) is not None, "the light is hidden at the end")
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 2) is not None,
            "the title is restored: %r" % app.title_text())
    d.check(d.has_state(app.button(PROGRAMME), "enabled"), "the programme buttons are enabled")
    time.sleep(1.0)
    sound = recorder.stop()
    d.check(d.rms_db(sound[: d.RATE]) > -20, "the tone played until the end (%.1f dBFS in the first second)"
            % d.rms_db(sound[: d.RATE]))
    d.check(d.rms_db(sound[-d.RATE // 2:]) == -float("inf"), "the sound has stopped after the end")
    d.check_clean_exit(app, "after the automatic end")
    d.finish()


if __name__ == "__main__":
    main()
