"""Sessions with the light need no power-management service.

Run in two desktops: with a session bus on which no screen-saver service is
registered, and with no session bus at all (tools/test-desktop --no-bus; the
test clicks at the form's places and watches screen and sound). Either way
a session with the light runs, counts down, plays the tone and stops, and the
program closes cleanly.

    noscreensaver.py PATH-TO-VELORIA
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402


# Without a session bus Qt's accessibility bridge stays off, so the test clicks
# at the fixed-size form's places, relative to the main window's geometry as
# xdotool reports it, and watches the screen and the sound.
AT = {"Active Concentration": (144, 56), "Start": (456, 396), "Visualizer": (477, 260)}
TITLE = (80, -5, 480, 25)  # x0, y0, x1, y1 of the title label's text


def click_form(name):
    x, y, _, _ = d.window_geometry(d.main_windows()[0])
    d.click_at(x + AT[name][0], y + AT[name][1])


def title_pixels():
    x, y, _, _ = d.window_geometry(d.main_windows()[0])
    return d.screenshot()[y + TITLE[1]:y + TITLE[3], x + TITLE[0]:x + TITLE[2]].copy()


def title_changes_from(pixels):
    return d.wait_until(lambda: not (title_pixels() == pixels).all(), 10) is not None


def without_accessibility(executable, label):
    app = d.App(executable, accessible=False).start()
    workdir = tempfile.mkdtemp(prefix="veloria-bus-")
    before = title_pixels()
    click_form("Active Concentration")
    d.check(title_changes_from(before), "%s: clicking the programme changes the title" % label)
    chosen = title_pixels()
    recorder = d.Recorder(workdir).start()
    click_form("Start")
    d.check(d.wait_until(lambda: d.light_shown(), 10) is not None,
            "%s: Start shows the full-screen light" % label)
    # Samples of the light one after another until it has shown two colours
    # (a few dozen at most).
    colours = d.light_samples(lambda: tuple(int(v) for v in d.screenshot()[400, 640]), 2, 30)
    d.log("     light colours: %s" % colours)
    d.check(len(set(colours)) >= 2 and all(d.yellowish(c) for c in colours),
            "%s: the light flickers yellow" % label)
    d.key("Escape")
    d.check(d.wait_until(lambda: not d.light_shown(), 10) is not None,
            "%s: Escape leaves the light" % label)
    d.check(title_changes_from(title_pixels()), "%s: the countdown in the title changes" % label)
    d.check(recorder.wait_for(lambda f: len(f) >= d.RATE), "%s: a second is recorded" % label)
    sound = recorder.stop()
    d.check(d.rms_db(sound[-d.RATE:]) > -12, "%s: the tone plays (%.1f dBFS)" % (label, d.rms_db(sound[-d.RATE:])))
    recorder = d.Recorder(workdir).start()
    click_form("Start")  # now Stop
    silent = recorder.wait_for_silence(0.5)
    recorder.stop()
    d.check(silent, "%s: Stop silences the tone" % label)
    # The countdown gives way to the programme's title, as before the start.
    d.check(d.wait_until(lambda: (title_pixels() == chosen).all(), 10) is not None,
            "%s: after Stop the title shows the programme again" % label)
    d.check(app.alive(), "%s: the program is still running" % label)
    d.check_clean_exit(app, label)
    d.finish()


def main():
    has_bus = d._bus_answers(os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""))
    label = "screen-saver service absent" if has_bus else "no session bus"
    if has_bus:
        names = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"],
                               capture_output=True, text=True).stdout
        d.require("ScreenSaver" not in names and "PowerManagement" not in names,
                  "%s: nothing on the session bus offers to keep the display awake" % label)
    if not has_bus:
        without_accessibility(d.program(), label)
    app = d.App(d.program()).start()
    recorder = d.Recorder(tempfile.mkdtemp(prefix="veloria-bus-")).start()
    first = d.session_start(app, label)
    d.check(d.countdown_started(app, 300, first), "%s: the countdown starts at 00:05:00: %r" % (label, first))
    d.check(d.wait_until(app.session_screen_shown, 10) is not None, "%s: the light covers the screen" % label)
    d.session_runs(app, label, first)
    d.check(recorder.wait_for(lambda f: len(f) >= d.RATE), "%s: a second is recorded" % label)
    sound = recorder.stop()
    d.check(d.rms_db(sound[-d.RATE:]) > -12, "%s: the tone plays (%.1f dBFS)" % (label, d.rms_db(sound[-d.RATE:])))
    app.press(app.button("Stop"))
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "%s: Stop stops the session" % label)
    d.key("Escape")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 10) is not None, "%s: Escape leaves the light" % label)
    # A second session, to see the stop released nothing that the next start needs.
    first = d.session_start(app, label + ", again")
    d.session_runs(app, label + ", again", first, seconds=1)
    app.press(app.button("Stop"))
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "%s: the second session stops" % label)
    d.key("Escape")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 10) is not None,
            "%s: Escape leaves the light again" % label)
    d.check_clean_exit(app, label)
    d.finish()


if __name__ == "__main__":
    main()
