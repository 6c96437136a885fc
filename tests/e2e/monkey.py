"""Two hundred random clicks and keys, then a normal session.

With a fixed seed (the same draws every run), clicks at random points of the
main window (and of the whole screen while the full-screen light covers it)
and random keys (Escape, Space, Return, Tab, arrows, digits, letters; never
Alt+F4), during sessions and between them. The program must stay up throughout; afterwards it is
brought back to idle and a normal Start / Stop by real clicks still works.

    monkey.py PATH-TO-VELORIA
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

# About a minute of input at that pace.
ACTIONS = 200
KEYS = ["Escape", "space", "Return", "Tab", "shift+Tab", "Up", "Down", "Left", "Right",
        "Home", "End", "Page_Up", "Page_Down", "1", "5", "a", "z"]


def main():
    app = d.App(d.program()).start()
    rng = random.Random(1234)
    width, height = d.screen_size()
    actions = 0
    geometry = None
    while actions < ACTIONS:
        if not app.alive():
            break
        choice = rng.random()
        if d.light_shown():
            if choice < 0.5:
                d.click_at(rng.randrange(width), rng.randrange(height))
            else:
                d.key(rng.choice(KEYS))
        else:
            # The window is of fixed size and nothing here moves it: its
            # place is looked up once.
            if geometry is None:
                windows = d.main_windows()
                if not windows:
                    break
                geometry = d.window_geometry(windows[0])
            x, y, w, h = geometry
            if choice < 0.7:
                d.click_at(x + rng.randrange(w), y + rng.randrange(h))
            else:
                d.key(rng.choice(KEYS))
        actions += 1
        # A person's pace between actions, drawn from the seeded generator
        # like the actions themselves: part of the input, not a wait for the
        # program.
        time.sleep(rng.uniform(0.02, 0.25))
    d.log("     %d random actions" % actions)
    d.require(app.alive(), "the program is still running after %d random actions" % ACTIONS)
    # Back to idle: close popups, leave the light, stop a running session.
    d.key("Escape", "Escape")
    stop = app.button("Stop")
    if stop is not None:
        app.press(stop)
        d.wait_until(lambda: app.button("Start"), 30)
    if d.light_shown():
        d.key("Escape")
    d.wait_until(lambda: not d.light_shown(), 30)
    d.require(d.wait_until(lambda: app.button("Start"), 30) is not None, "the program is idle again")
    visualizer = d.wait_until(lambda: app.check_box("Visualizer"), 30)
    if visualizer is not None and d.has_state(visualizer, "checked"):
        d.click(visualizer)
    first = d.session_start(app, "after the monkey")
    d.session_runs(app, "after the monkey", first, seconds=1)
    d.session_stop(app, "after the monkey")
    d.check_clean_exit(app, "after the monkey", tail=4)
    d.finish()


if __name__ == "__main__":
    main()
