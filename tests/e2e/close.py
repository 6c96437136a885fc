"""Closing the main window ends the program cleanly, whatever runs.

Each case starts the program afresh, brings it into one state and closes the
main window the way a user does (the window manager's close: Alt+F4 on the
active main window, or the close request to the main window while the
full-screen light covers it). The program must exit by itself within a few
seconds with status 0, print no assertion or abort, and fall silent.

On a Wayland desktop (tools/test-desktop --wayland) the window is closed by
its title bar's close button, during a session without the light and during
one whose light was left with Escape.

    close.py PATH-TO-VELORIA
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMME = "Active Concentration"


def main_window_id():
    ids = d.main_windows()
    return ids[0] if ids else None


def close_with_wm(app):
    """The window manager's close request (WM_DELETE_WINDOW) to the main
    window; on Wayland a click on its close button."""
    d.close_main_window(app)


def close_after_escape(app):
    """Escape leaves the light, the session going on; then the close button."""
    d.key("Escape")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 10) is not None,
            "Escape uncovers the main window")
    d.check(app.button("Stop") is not None, "the session goes on")
    d.close_main_window(app)


def close_with_alt_f4(app):
    """Alt+F4 with the main window active."""
    window = main_window_id()
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=False, timeout=10)
    d.wait_until(lambda: d.run("xdotool", "getactivewindow").strip() == str(window), 10)
    d.key("alt+F4")


def one_case(executable, workdir, label, running, light, stopped_with_light, close):
    d.log("---- %s" % label)
    app = d.App(executable).start()
    d.click(app.button(PROGRAMME))
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "%s: %r selected" % (label, PROGRAMME))
    if not light:
        d.click(app.check_box("Visualizer"))
        d.check(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 10)
                is not None, "%s: the Visualizer box is unticked" % label)
    recorder = d.Recorder(workdir).start() if d.os.environ.get("VELORIA_TEST_SINK") else None
    if running or stopped_with_light:
        d.click(app.button("Start"))
        d.require(d.wait_until(lambda: app.button("Stop"), 10) is not None, "%s: the session runs" % label)
        if light:
            d.check(d.wait_until(app.session_screen_shown, 10) is not None, "%s: the light is shown" % label)
        if recorder:
            d.check(recorder.wait_for(lambda f: len(f) >= d.RATE // 10 and d.rms_db(f[-d.RATE // 10:]) > -20),
                    "%s: the tone plays" % label)
        if stopped_with_light:
            app.press(app.button("Stop"))
            d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "%s: stopped" % label)
            d.check(app.session_screen_shown(), "%s: the light stays shown" % label)
    closed_at = time.monotonic()
    played_before_close = len(recorder.frames()) if recorder else 0
    close(app)
    rc = app.wait_exit(10)
    took = time.monotonic() - closed_at
    d.check(rc == 0, "%s: the program exits with status 0 (got %r after %.1f s)" % (label, rc, took))
    d.check_printed_nothing_bad(app, label)
    if recorder:
        silent = recorder.wait_for_silence(0.25)
        sound = recorder.stop()
        if running:
            last = sound[max(0, played_before_close - d.RATE // 10):played_before_close]
            d.check(d.rms_db(last) > -20, "%s: the tone played until the close" % label)
        d.check(silent, "%s: silence after the exit (%.1f dBFS at the end)"
                % (label, d.rms_db(sound[-d.RATE // 4:])))
    if not d.WAYLAND:
        d.check(not d.x_windows("^Veloria$"), "%s: no window is left" % label)
    app.kill()


def main():
    executable = d.program()
    workdir = tempfile.mkdtemp(prefix="veloria-close-")
    if d.WAYLAND:
        one_case(executable, workdir, "session with the light, Escape, close button", running=True,
                 light=True, stopped_with_light=False, close=close_after_escape)
        one_case(executable, workdir, "session without the light, close button", running=True,
                 light=False, stopped_with_light=False, close=close_with_wm)
        d.finish()
    one_case(executable, workdir, "idle, Alt+F4", running=False, light=False,
             stopped_with_light=False, close=close_with_alt_f4)
    one_case(executable, workdir, "session with the light, close request", running=True, light=True,
             stopped_with_light=False, close=close_with_wm)
    one_case(executable, workdir, "session without the light, Alt+F4", running=True, light=False,
             stopped_with_light=False, close=close_with_alt_f4)
    one_case(executable, workdir, "stopped with the light still shown, close request", running=False,
             light=True, stopped_with_light=True, close=close_with_wm)
    d.finish()


if __name__ == "__main__":
    main()
