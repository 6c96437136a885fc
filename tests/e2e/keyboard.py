"""The keyboard's way through the main window, with real Tab presses: from a
programme button, Tab goes through the programme buttons below it, then
Secondary Tone, Visualizer, the sound, the hours, the minutes and Start, and
round to the first programme; the description box is no stop on the way
(its text fits); Shift+Tab goes back. The focus is read over the
accessibility bus.

    keyboard.py PATH-TO-VELORIA
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMMES = ["Active Concentration", "Complete Meditation", "Deep Sleep",
              "Deep Thought Meditation", "Dream Sleep", "Morning Wake", "Quick Meditation",
              "Relaxed to Deep Thought", "Relaxed to Complete Meditation",
              "Tired to Deep Sleep", "Tired to Dreaming"]
# After the programme buttons, by the names a screen reader gives them (a
# combo box is named by its item).
REST = ["Secondary Tone", "Visualizer", "Pink Noise", "0 h", "5 m", "Start"]


def focused(app):
    names = [node.name for node in d.walk(app.main_window()) if d.has_state(node, "focused")]
    return names[0] if len(names) == 1 else names


def main():
    app = d.App(d.program()).start()
    d.click(app.button("Quick Meditation"))
    d.require(d.wait_until(lambda: focused(app) == "Quick Meditation", 5) is not None,
              "the clicked programme button has the focus: %r" % focused(app))

    start = PROGRAMMES.index("Quick Meditation")
    expected = PROGRAMMES[start + 1:] + REST + PROGRAMMES[:start + 1]
    seen = []
    for wanted in expected:
        d.key("Tab")
        reached = d.wait_until(lambda: focused(app) == wanted, 3)
        seen.append(focused(app))
        if not d.check(reached is not None, "Tab reaches %r: %s" % (wanted, seen)):
            break
    d.check("Programme description" not in seen, "the description box is no Tab stop")

    for wanted in reversed(expected[:-1][-3:]):
        d.key("shift+Tab")
        d.check(d.wait_until(lambda: focused(app) == wanted, 3) is not None,
                "Shift+Tab goes back to %r: %r" % (wanted, focused(app)))
    d.check_clean_exit(app, "keyboard")
    d.finish()


if __name__ == "__main__":
    main()
