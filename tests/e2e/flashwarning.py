"""The warning before the first flash, as a new user meets it: with no
consent in the program's configuration home, Start with the Visualizer box
ticked (as it is by default) shows the warning and nothing else; the light
has not flashed. Both choices are taken, by keyboard and through the
accessibility bus:

- Escape chooses "Sound only" (the focused default): the session runs with
  its countdown and tone, the box is unticked, the light stays away, and no
  consent is stored;
- the box ticked again, Start asks again; "Show the light" (pressed over
  AT-SPI) shows the light at once and stores light/flashWarningAccepted=true
  in $XDG_CONFIG_HOME/Veloria/Veloria.conf, and a later Start asks no more.

    flashwarning.py PATH-TO-VELORIA
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMME = "Active Concentration"
TITLE = "Flashing light warning"


def warning(app):
    """The warning dialog while it is shown, else None."""
    for node in d.walk(app.node):
        try:
            if d.role(node) == "dialog" and node.name == TITLE and d.has_state(node, "showing"):
                return node
        except Exception:
            continue
    return None


def button_in(node, name):
    for child in d.walk(node):
        try:
            if d.role(child) == "push button" and child.name == name:
                return child
        except Exception:
            continue
    return None


def stored(app):
    """What the program's settings file holds now ('' when there is none)."""
    try:
        with open(app.settings_path()) as settings:
            return settings.read()
    except FileNotFoundError:
        return ""


def meets_the_warning(app, label):
    """Start with the box ticked: the warning, and no session, no light."""
    d.check(d.has_state(app.check_box("Visualizer"), "checked"), "%s: Visualizer is ticked" % label)
    d.click(app.button("Start"))
    dialog = d.wait_until(lambda: warning(app), 10)
    d.require(dialog is not None, "%s: Start shows the %r dialog" % (label, TITLE))
    description = dialog.description
    for fact in ("1.5 to 13.5 times a second", "whole screen", "red", "photosensitive epilepsy",
                 "ever had a seizure", "Escape at any moment to leave the light"):
        d.check(fact in description, "%s: its description says %r" % (label, fact))
    for name in ("Sound only", "Show the light"):
        node = button_in(dialog, name)
        d.check(node is not None and d.has_state(node, "focusable"),
                "%s: its button %r is there and takes the keyboard focus" % (label, name))
    d.check(d.wait_until(lambda: d.has_state(button_in(dialog, "Sound only"), "focused"), 5)
            is not None, "%s: 'Sound only' has the focus" % label)
    d.check(app.button("Start") is not None and app.button("Stop") is None,
            "%s: no session has started" % label)
    d.check(not d.light_shown(), "%s: the light is not shown" % label)
    return dialog


def main():
    executable = d.program()
    workdir = tempfile.mkdtemp(prefix="veloria-flashwarning-")
    app = d.App(executable, light_consent=False).start()
    recorder = d.Recorder(workdir).start() if os.environ.get("VELORIA_TEST_SINK") else None
    d.click(app.button(PROGRAMME))
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "%r selected" % PROGRAMME)

    d.log("---- Sound only, by Escape")
    meets_the_warning(app, "first Start")
    d.key("Escape")
    d.check(d.wait_until(lambda: warning(app) is None, 10) is not None, "Escape closes the warning")
    first = d.wait_until(lambda: d.countdown(app), 10)
    d.require(app.button("Stop") is not None and first is not None,
              "the session runs: %r" % first)
    app.countdown_looked_from = time.monotonic()
    d.check(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 5)
            is not None, "the Visualizer box is unticked")
    if recorder:
        d.check(recorder.wait_for(lambda f: len(f) >= d.RATE // 10
                                  and d.rms_db(f[-d.RATE // 10:]) > -20, 20),
                "the tone plays")
    d.session_runs(app, "sound only", first)
    d.check(not d.light_shown(), "the light was not shown")
    d.check("flashWarningAccepted" not in stored(app), "no consent is stored: %r" % stored(app))
    d.session_stop(app, "sound only", PROGRAMME)

    d.log("---- Show the light, over the accessibility bus")
    d.click(app.check_box("Visualizer"))
    d.check(d.wait_until(lambda: d.has_state(app.check_box("Visualizer"), "checked"), 5)
            is not None, "the Visualizer box is ticked again")
    dialog = meets_the_warning(app, "second Start")
    button_in(dialog, "Show the light").queryAction().doAction(0)
    d.check(d.wait_until(d.light_shown, 10) is not None, "the light is shown")
    d.check(d.wait_until(lambda: app.button("Stop"), 10) is not None, "the session runs")
    d.check(d.wait_until(lambda: "flashWarningAccepted=true" in stored(app), 5) is not None,
            "the consent is stored: %r" % stored(app))
    d.check("[light]" in stored(app), "in the [light] group")
    d.key("Escape")
    d.check(d.wait_until(lambda: not d.light_shown(), 10) is not None, "Escape leaves the light")
    d.session_stop(app, "show the light", PROGRAMME)

    d.log("---- a later session starts at once")
    d.click(app.check_box("Visualizer"))
    d.wait_until(lambda: d.has_state(app.check_box("Visualizer"), "checked"), 5)
    d.click(app.button("Start"))
    d.check(d.wait_until(d.light_shown, 10) is not None, "the light is shown at once")
    d.check(warning(app) is None, "without the warning")
    d.key("Escape")
    d.wait_until(lambda: not d.light_shown(), 10)
    d.session_stop(app, "later session", PROGRAMME)
    if recorder:
        recorder.stop()
    d.check_clean_exit(app, "flash warning")
    d.finish()


if __name__ == "__main__":
    main()
