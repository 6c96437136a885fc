"""The program under test, started in the test desktop, and the journeys
through it that the tests share (desktop.py)."""

import os
import re
import subprocess
import tempfile
import time

import harness
import xscreen
from accessibility import (_pyatspi, _release_wayland_accessibility_bus_name, _start_wayland_accessibility_bus,
                           extents, has_state, role, start_accessibility_bus, text_of, walk)
from harness import WAYLAND, check, log, require, run, wait_until
from xscreen import (click, click_at, close_button, key, light_shown, locate_window, main_windows, mapped_windows,
                     screenshot, x_windows)


class App:
    """The built program, started in the test desktop with accessibility on."""

    # The lists harness keeps: the programs that run, the processes the test
    # started besides the program, the configuration homes cleanup_helpers
    # removes.
    running = harness.running
    helpers = harness.helpers
    config_homes = harness.config_homes

    def __init__(self, executable, accessible=True, extra_env=None, light_consent=True):
        """The program runs with a configuration home of its own
        (XDG_CONFIG_HOME, self.config_home), where the consent to the light
        is given unless light_consent is false: then the first session with
        the light asks first."""
        self.executable = executable
        self.accessible = accessible
        self.extra_env = extra_env or {}
        self.config_home = tempfile.mkdtemp(prefix="veloria-config-")
        App.config_homes.append(self.config_home)
        if light_consent:
            os.makedirs(os.path.join(self.config_home, "Veloria"))
            with open(self.settings_path(), "w") as settings:
                settings.write("[light]\nflashWarningAccepted=true\n")
        self.process = None
        self.node = None
        self.stderr_path = None

    def start(self, timeout=20):
        """Starts the program and waits for its window (and its Start button);
        on Wayland also until the window is seen on screen.

        On Wayland the accessibility bus's name is owned only once the
        program's window is on screen (see _start_wayland_accessibility_bus)."""
        if not WAYLAND:
            if self.accessible:
                start_accessibility_bus()
            self._launch()
            self._reach(timeout)
            return self
        if self.accessible:
            _release_wayland_accessibility_bus_name()
        before = screenshot()
        self._launch()
        self._locate(before, timeout)
        if self.accessible:
            _start_wayland_accessibility_bus()
            self._reach(timeout)
        return self

    def _locate(self, before, timeout):
        seen = []

        def settled():
            # The same place in two screenshots in a row: the window is drawn.
            seen.append(locate_window(before, screenshot()))
            return len(seen) > 1 and seen[-1] is not None and seen[-1] == seen[-2]

        if not wait_until(settled, timeout=timeout, interval=0.1):
            raise RuntimeError("the main window did not appear on screen: %r" % seen[-1:])
        origin, self.frame = seen[-1]
        xscreen.set_window_origin(origin)
        log("     main window contents at %s, window %s" % (origin, self.frame))

    def settings_path(self):
        """The program's settings file in its configuration home."""
        return os.path.join(self.config_home, "Veloria", "Veloria.conf")

    def _launch(self):
        env = dict(os.environ)
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env["XDG_CONFIG_HOME"] = self.config_home
        env.update(self.extra_env)
        fd, self.stderr_path = tempfile.mkstemp(prefix="veloria-stderr-", suffix=".log")
        os.close(fd)
        self.stderr_file = open(self.stderr_path, "w")
        self.process = subprocess.Popen([self.executable], env=env, stdout=self.stderr_file,
                                        stderr=subprocess.STDOUT)
        App.running.append(self)
        self.started = time.monotonic()

    def _reach(self, timeout):
        """Waits for the program on the accessibility bus and its Start button
        there, or (not accessible) for its X window."""
        if self.accessible:
            self.node = wait_until(self._find_application, timeout=timeout, interval=0.2)
            if self.node is None:
                raise RuntimeError("the program did not appear on the accessibility bus")
            if not wait_until(lambda: self.find("push button", "Start"), timeout=timeout):
                raise RuntimeError("no Start button on the accessibility bus")
        elif not WAYLAND:
            if not wait_until(lambda: x_windows("^Veloria$"), timeout=timeout):
                raise RuntimeError("the main window did not appear")

    def _find_application(self):
        pyatspi = _pyatspi()
        desktop = pyatspi.Registry.getDesktop(0)
        # The desktop's list of programs is cached and kept up by events; one
        # that registers while the cache is first filled can be missed for
        # good, so each look asks afresh.
        desktop.clear_cache()
        for index in range(desktop.childCount):
            child = desktop.getChildAtIndex(index)
            try:
                if child is not None and child.get_process_id() == self.process.pid:
                    return child
            except Exception:
                continue
        return None

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def find(self, role_name, name=None, showing=None):
        """The first accessible object of that role (and name), or None."""
        for node in walk(self.node):
            try:
                if role(node) != role_name:
                    continue
                if name is not None and node.name != name:
                    continue
                if showing is not None and has_state(node, "showing") != showing:
                    continue
                return node
            except Exception:
                continue
        return None

    def find_all(self, role_name):
        result = []
        for node in walk(self.node):
            try:
                if role(node) == role_name:
                    result.append(node)
            except Exception:
                continue
        return result

    def main_window(self):
        return self.find("frame", "Veloria")

    def label_texts(self):
        return [text_of(n) for n in self.find_all("label")]

    def title_text(self):
        """The main window's large title label (selectedLabel)."""
        node = self.find_title()
        return text_of(node) if node else None

    def find_title(self):
        # selectedLabel is the first label of the main window whose text is not one
        # of the form's fixed captions.
        fixed = {"Set session duration:", "Ambient Audio", "Programme description"}
        frame = self.main_window()
        for node in walk(frame):
            try:
                if role(node) == "label" and node.name not in fixed:
                    return node
            except Exception:
                continue
        return None

    def message_shown(self):
        """True when the program shows an alert or a dialog other than the light."""
        for node in walk(self.node):
            try:
                if role(node) == "alert" or (role(node) == "dialog" and has_state(node, "showing")):
                    return True
            except Exception:
                continue
        return False

    def button(self, name):
        return self.find("push button", name)

    def check_box(self, name):
        return self.find("check box", name)

    def session_screen_shown(self):
        return light_shown()

    def select_combo(self, combo_name, item_text, items):
        """Picks an item of a combo box with a real click and arrow keys.

        combo_name is the item it shows now (a combo box's accessible name);
        returns the item it shows afterwards.
        """
        combo = self.find("combo box", combo_name)
        before = mapped_windows()
        click(combo)
        # The popup, a window of its own, opens with the current item
        # highlighted; move from there.
        wait_until(lambda: mapped_windows() - before, timeout=10)
        steps = items.index(item_text) - items.index(combo_name)
        keys = ["Down"] * steps if steps > 0 else ["Up"] * (-steps)
        key(*(keys + ["Return"]))
        wait_until(lambda: combo.name == item_text and not (mapped_windows() - before), timeout=10)
        return combo.name

    def press(self, node):
        """Presses a button through its accessible action (no pointer needed)."""
        node.queryAction().doAction(0)

    def wait_exit(self, timeout=10):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def output(self):
        self.stderr_file.flush()
        return open(self.stderr_path).read()

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()
        if self in App.running:
            App.running.remove(self)


# --- common journeys ------------------------------------------------------------

COUNTDOWN_FORMAT = re.compile(r"^\d\d:\d\d:\d\d$")


def countdown(app):
    """The title label's text when it shows a countdown, else None."""
    text = app.title_text() or ""
    return text if COUNTDOWN_FORMAT.match(text) else None


def seconds_of(text):
    h, m, s = (int(v) for v in text.split(":"))
    return h * 3600 + m * 60 + s


def countdown_started(app, length, first):
    """Whether `first`, the countdown as first read after Start, is what the
    program showed for a session of `length` seconds started at the click
    (app.start_clicked_at): the whole length, less the whole seconds that
    had passed when it was read, however late the test looked."""
    if not first:
        return False
    passed = time.monotonic() - app.start_clicked_at
    return length - int(passed) - 1 <= seconds_of(first) <= length


def session_start(app, label, programme="Active Concentration", real_click=True):
    """Selects the programme and starts; checks caption, countdown and locked buttons."""
    button = app.button(programme)
    if button is not None and has_state(button, "enabled"):
        (click if real_click else app.press)(button)
        check(wait_until(lambda: app.title_text() == programme, 5) is not None,
              "%s: %r selected" % (label, programme))
    app.start_clicked_at = time.monotonic()
    (click if real_click else app.press)(app.button("Start"))
    require(wait_until(lambda: app.button("Stop"), 10) is not None, "%s: the button reads Stop" % label)
    app.countdown_looked_from = time.monotonic()
    first = wait_until(lambda: countdown(app), 5)
    check(first is not None, "%s: the countdown shows: %r" % (label, first))
    check(not has_state(app.button(programme), "enabled"), "%s: the programme buttons are disabled" % label)
    return first


def session_runs(app, label, first, seconds=2, timeout=20):
    """The countdown, which read `first` at the start, goes on down by at least
    `seconds`, and never faster than the time that passed: a countdown shows
    whole seconds, so it can have gone down by one more than the seconds
    between the start of the look that read `first` and the end of this one."""
    def gone_down():
        now = countdown(app)
        return now if first and now and seconds_of(first) - seconds_of(now) >= seconds else None

    later = wait_until(gone_down, timeout)
    elapsed = time.monotonic() - app.countdown_looked_from
    gone = seconds_of(first) - seconds_of(later) if first and later else None
    check(gone is not None and gone <= elapsed + 1,
          "%s: the countdown runs: %r then %r, %.1f s later" % (label, first, later, elapsed))


def session_stop(app, label, programme="Active Concentration", real_click=True):
    (click if real_click else app.press)(app.button("Stop"))
    if not check(wait_until(lambda: app.button("Start"), 10) is not None,
                 "%s: after Stop the button reads Start" % label):
        stop = app.button("Stop")
        log("     Stop at %s, pointer %s, active window %s, windows %s" % (
            extents(stop) if stop else None, run("xdotool", "getmouselocation").strip(),
            run("xdotool", "getactivewindow", check_rc=False).strip(), x_windows(None)))
    check(wait_until(lambda: app.title_text() == programme, 10) is not None,
          "%s: the title is restored: %r" % (label, app.title_text()))
    check(wait_until(lambda: has_state(app.button(programme), "enabled"), 10) is not None,
          "%s: the programme buttons are enabled" % label)


def check_printed_nothing_bad(app, label, tail=5):
    """Checks that the program printed no assertion or crash; logs the last
    `tail` lines it printed, if any, and returns all it printed."""
    out = app.output()
    bad = [line for line in out.splitlines()
           if any(w in line for w in ("Assertion", "abort", "Abort", "core dumped", "Segmentation"))]
    check(not bad, "%s: no assertion or abort printed%s" % (label, (": " + " | ".join(bad)) if bad else ""))
    if out.strip():
        log("     %s: program output: %s" % (label, " | ".join(out.strip().splitlines()[-tail:])))
    return out


def close_main_window(app):
    """Closes the main window as its user would from outside the program: the
    window manager's close request on X11, a click on the close button of
    the window's title bar on Wayland (the main window must be uncovered)."""
    if WAYLAND:
        button = close_button(screenshot(), app.frame, xscreen.window_origin()[1])
        if not check(button is not None, "the main window's close button is seen"):
            return
        click_at(*button)
        return
    for window in main_windows():
        subprocess.run(["wmctrl", "-i", "-c", hex(window)], check=False)


def check_clean_exit(app, label, timeout=10, tail=5):
    """Closes the main window (close_main_window) and checks the exit (see
    check_printed_nothing_bad)."""
    close_main_window(app)
    rc = app.wait_exit(timeout)
    check(rc == 0, "%s: the program exits with status 0 when closed (got %r)" % (label, rc))
    return check_printed_nothing_bad(app, label, tail)
