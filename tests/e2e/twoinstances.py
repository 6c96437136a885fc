"""A second copy of the program started while one runs a session.

The first runs a session with the light; the second starts beside it, runs
its own session without the light (through the buttons' actions, as the
light covers the screen) and stops; the first's countdown runs on
throughout. Both close cleanly.

    twoinstances.py PATH-TO-VELORIA
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402


def main():
    executable = d.program()
    one = d.App(executable).start()
    first_one = d.session_start(one, "first")
    d.check(d.wait_until(d.light_shown, 10) is not None, "first: the light covers the screen")
    two = d.App(executable).start()
    d.check(one.alive() and two.alive(), "both copies run")
    two.press(two.check_box("Visualizer"))
    first_two = d.session_start(two, "second", programme="Deep Sleep", real_click=False)
    d.session_runs(two, "second", first_two)
    # The first's countdown ran on meanwhile.
    d.session_runs(one, "first", first_one)
    d.session_stop(two, "second", programme="Deep Sleep", real_click=False)
    d.check(one.button("Stop") is not None, "first: still running after the second stopped")
    one.press(one.button("Stop"))
    d.check(d.wait_until(lambda: one.button("Start"), 10) is not None, "first: Stop stops it")
    d.key("Escape")
    windows = d.main_windows(2)
    d.check(len(windows) == 2, "two main windows are shown")
    for window in windows:
        d.run("wmctrl", "-i", "-c", hex(window))
    for app, label in ((one, "first"), (two, "second")):
        rc = app.wait_exit(10)
        d.check(rc == 0, "%s: exits with status 0 (got %r)" % (label, rc))
        d.check_printed_nothing_bad(app, label)
    d.finish()


if __name__ == "__main__":
    main()
