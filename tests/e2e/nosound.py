"""No audio server at all: the program starts and sessions run silently.

Run under tools/test-desktop --no-audio. A session with the light and one
without run, count down and stop; the program stays up and closes cleanly.

    nosound.py PATH-TO-VELORIA
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402


def main():
    d.require(not os.environ.get("VELORIA_TEST_SINK"), "no audio server in this desktop")
    app = d.App(d.program()).start()
    d.check(app.alive(), "the program starts without an audio server")
    first = d.session_start(app, "with the light")
    d.check(d.countdown_started(app, 300, first), "the countdown starts at 00:05:00: %r" % first)
    d.check(d.wait_until(app.session_screen_shown, 10) is not None, "the light covers the screen")
    d.session_runs(app, "with the light", first)
    d.key("Escape")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 10) is not None, "Escape leaves the light")
    d.check(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 10) is not None,
            "the Visualizer box unticks")
    d.session_stop(app, "with the light")
    first = d.session_start(app, "without the light")
    # Two seconds of the session on: a light would have been shown at the start.
    d.session_runs(app, "without the light", first)
    d.check(not app.session_screen_shown(), "no light with the box unticked")
    d.session_stop(app, "without the light")
    d.check(app.alive(), "the program is still running")
    d.check_clean_exit(app, "no audio server")
    d.finish()


if __name__ == "__main__":
    main()
