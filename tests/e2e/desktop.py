"""Helpers for the end-to-end tests: they start the built program inside the
private test desktop (tools/test-desktop) and drive it the way a user does,
with real X input events and through the accessibility bus, then check what
the user sees (AT-SPI texts and states, screenshots of the root window) and
hears (recordings of the null sink's monitor).

Inside tools/test-desktop --wayland the program is a client of weston, whose
output fills the X screen: screenshots of the X root show what weston shows,
and X input reaches weston's clients. Wayland tells a client nothing of where
its windows are, so AT-SPI extents are relative to the window; App.start then
finds on screen where weston placed the main window, and click() adds that.

Run with /usr/bin/python3: pyatspi and numpy come from Debian's packages.
"""

import bisect
import ctypes
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

RATE = 44100
BUFFER_FRAMES = 661500  # 15 s, the generator's whole buffer
CARRIER = 396.0
TWO_PI = 6.283185307179586
TONE_OMEGA = 3317.5218421908216  # 2 pi x 528 Hz

# The exit status by which a test reports itself skipped (CTest's
# SKIP_RETURN_CODE).
SKIPPED = 77

# The desktop is a Wayland one (tools/test-desktop --wayland).
WAYLAND = bool(os.environ.get("WAYLAND_DISPLAY"))

_failures = []
# Checks that failed after the compositor had aborted (compositor_abort).
_failures_after_abort = []


_t0 = time.monotonic()


def program():
    """The program under test: $VELORIA_PROGRAM when set (an installed
    /usr/bin/veloria, say), else the script's first argument."""
    return os.path.abspath(os.environ.get("VELORIA_PROGRAM") or sys.argv[1])


def log(*parts):
    print("[%6.1f s]" % (time.monotonic() - _t0), *parts, flush=True)


def check(condition, what):
    """Prints one checked fact; a false one is remembered as a failure."""
    log(("ok   " if condition else "FAIL ") + what)
    if not condition:
        (_failures_after_abort if compositor_abort() else _failures).append(what)
    return condition


def compositor_abort():
    """On Wayland, the assertion weston printed when it aborted, or None.

    Measured: weston 14 and 16 (Debian 13 and 14) abort with
    "subsurface_set_position: Assertion `sub->parent' failed" when the program
    shows its light's window the second time in a session: the compositor
    ends rather than answering the request with a protocol error. What a test sees after that says
    nothing about the program, so the test reports itself skipped when no
    check failed before (see finish)."""
    if not WAYLAND:
        return None
    try:
        with open(os.path.join(os.environ.get("VELORIA_TEST_DESKTOP_DIR", ""), "weston.stderr")) as f:
            found = re.search(r"^weston: .*Assertion .*$", f.read(), re.M)
    except OSError:
        return None
    return found.group(0) if found else None


def _skip_after_compositor_abort():
    """Ends the test as skipped when weston aborted and no check failed before."""
    if _failures or not compositor_abort():
        return
    log("SKIPPED: the compositor aborted (%s); %d check(s) after it not judged"
        % (compositor_abort(), len(_failures_after_abort)))
    for app in list(App.running):
        app.kill()
    cleanup_helpers()
    sys.stdout.flush()
    os._exit(SKIPPED)


def _excepthook(kind, value, trace):
    sys.__excepthook__(kind, value, trace)
    _skip_after_compositor_abort()


sys.excepthook = _excepthook


def require(condition, what):
    """Like check, but a false condition ends the test at once."""
    if not check(condition, what):
        finish()


def finish():
    """Ends the test: exit status 0 only when every check held."""
    _skip_after_compositor_abort()
    for app in list(App.running):
        app.kill()
    cleanup_helpers()
    if _failures:
        log("%d check(s) failed:" % len(_failures))
        for what in _failures:
            log("  - " + what)
        sys.exit(1)
    log("all checks passed")
    sys.exit(0)


def wait_until(predicate, timeout=5.0, interval=0.05):
    """Polls predicate until it returns a true value; returns that value or None."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
        except Exception:  # AT-SPI objects may vanish while a window changes
            value = None
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def run(*command, check_rc=True, timeout=20):
    result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    if check_rc and result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), result.stderr.strip()))
    return result.stdout


# --- accessibility bus ---------------------------------------------------

_atspi_started = False


def _bus_answers(address):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
                          env=env, capture_output=True).returncode == 0


def start_accessibility_bus():
    """Starts the AT-SPI bus launcher on the session bus (once).

    Qt's bridge looks for the accessibility bus only through the session bus,
    so without one (tools/test-desktop --no-bus) a test drives the program by
    X input and screenshots alone (App(accessible=False)).
    """
    global _atspi_started
    if _atspi_started:
        return
    env = dict(os.environ)
    if not _bus_answers(env.get("DBUS_SESSION_BUS_ADDRESS", "")):
        raise RuntimeError("no session bus: the program cannot be reached over AT-SPI")
    launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    App.helpers.append(launcher)
    # Asked for its address before it owns its name, the bus would start a
    # second launcher of its own; so wait for the name without asking it.
    owned = wait_until(lambda: "true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
        env=env, capture_output=True, text=True).stdout, timeout=10)
    if not owned:
        raise RuntimeError("the accessibility bus launcher did not start")
    address = wait_until(lambda: subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.a11y.Bus", "/org/a11y/bus",
         "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True).stdout.strip(), timeout=10)
    if not address:
        raise RuntimeError("the accessibility bus did not start")
    _wait_for_registry(address)
    _atspi_started = True


def _wait_for_registry(address):
    # The registry daemon is started on demand by the first call for it. A
    # program that starts before it answers can miss registering itself (its
    # bridge gives up on the registry's silence), so wait until it answers.
    registry = wait_until(lambda: subprocess.run(
        ["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.a11y.atspi.Registry",
         "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Properties.Get",
         "string:org.a11y.atspi.Accessible", "string:ChildCount"],
        capture_output=True).returncode == 0, timeout=30, interval=0.2)
    if not registry:
        raise RuntimeError("the accessibility registry did not answer")


# On Wayland one accessibility bus serves the whole test, and its name on the
# session bus (tests/e2e/a11yname.py) is owned only once each program has come
# up: Qt 5.15.15 and later never register a Wayland program whose bridge finds
# the name owned at its start (docs/packaging.md, "Debian 12, 13 and 14").
_wayland_a11y_address = None
_a11y_name_owner = None


def _a11y_bus_name_owned():
    return "true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply=literal", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
        capture_output=True, text=True).stdout


def _start_wayland_accessibility_bus():
    """Starts the accessibility bus as at-spi-bus-launcher does (once), and
    owns its name on the session bus anew."""
    global _wayland_a11y_address, _a11y_name_owner
    if not _bus_answers(os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")):
        raise RuntimeError("no session bus: the program cannot be reached over AT-SPI")
    if _wayland_a11y_address is None:
        directory = os.path.join(os.environ["XDG_RUNTIME_DIR"], "at-spi")
        os.makedirs(directory, mode=0o700, exist_ok=True)
        bus = subprocess.Popen(["dbus-daemon", "--config-file=/usr/share/defaults/at-spi2/accessibility.conf",
                                "--nofork", "--print-address=1",
                                "--address=unix:path=" + os.path.join(directory, "bus")],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        App.helpers.append(bus)
        _wayland_a11y_address = bus.stdout.readline().strip()
        if not _wayland_a11y_address:
            raise RuntimeError("the accessibility bus did not start")
    owner = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(os.path.dirname(__file__), "a11yname.py"),
                              _wayland_a11y_address], stdout=subprocess.PIPE, text=True)
    App.helpers.append(owner)
    if owner.stdout.readline().strip() != "owned":
        raise RuntimeError("the accessibility bus's name could not be owned")
    _a11y_name_owner = owner
    _wait_for_registry(_wayland_a11y_address)


def _release_wayland_accessibility_bus_name():
    global _a11y_name_owner
    if _a11y_name_owner is None:
        return
    _a11y_name_owner.terminate()
    _a11y_name_owner.wait(10)
    _a11y_name_owner = None
    if not wait_until(lambda: not _a11y_bus_name_owned(), timeout=10):
        raise RuntimeError("the accessibility bus's name was not released")


def _pyatspi():
    import pyatspi  # imported late: it connects to the bus on import

    return pyatspi


def walk(node, depth=0, limit=12):
    """Yields node and all its descendants (depth first)."""
    if node is None:
        return
    yield node
    if depth >= limit:
        return
    try:
        count = node.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit)


def role(node):
    """The node's AT-SPI role name as at-spi2-core before 2.53 spelt it: from
    2.53 on (Debian 13) a push button's role is named "button"."""
    name = node.getRoleName()
    return "push button" if name == "button" else name


def states(node):
    return node.getState()


def has_state(node, name):
    pyatspi = _pyatspi()
    return states(node).contains(getattr(pyatspi, "STATE_" + name.upper()))


def extents(node):
    """(x, y, width, height) of node in screen coordinates (on Wayland, in
    its window's)."""
    pyatspi = _pyatspi()
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def text_of(node):
    """The visible text of a label (its accessible name) or of a text widget."""
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        return node.name


# --- X input ---------------------------------------------------------------


class XTest:
    """Real pointer input through the XTest extension (libXtst), with
    precise moments: each event is flushed to the X server with XSync."""

    PRESS_HELD = 0.03  # seconds between press and release, a hand's

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XSync(self.display, 0)

    def move_onto(self, node):
        """The pointer onto the middle of node's on-screen box (X11)."""
        x, y, w, h = extents(node)
        self.move(x + w // 2, y + h // 2)

    def click(self):
        """Press, hold, release; returns the moment the release reached the
        server (a button acts on the release)."""
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
        self.x11.XSync(self.display, 0)
        time.sleep(self.PRESS_HELD)
        self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XSync(self.display, 0)
        return time.monotonic()


def click_at(x, y, button=1):
    # No --sync: it waits for a motion event, and none comes when the pointer
    # is already there (Start and Stop are the same button). The pause between
    # moving and pressing is a hand's, not a wait for the program.
    run("xdotool", "mousemove", str(int(x)), str(int(y)), "sleep", "0.05", "click", str(button))


# Where the main window's contents begin on screen (Wayland; X11 extents are
# already global).
_window_origin = (0, 0)


def click(node):
    """A real mouse click in the middle of node's on-screen box (node of the
    main window)."""
    x, y, w, h = extents(node)
    click_at(_window_origin[0] + x + w // 2, _window_origin[1] + y + h // 2)


def key(*names):
    """Real key presses (xdotool key names), sent to the focused window."""
    run("xdotool", "key", "--delay", "30", *names)


# --- screen ----------------------------------------------------------------


_screen = None


def screen_size():
    global _screen
    if _screen:
        return _screen
    out = run("xdpyinfo")
    for line in out.splitlines():
        if "dimensions:" in line:
            w, h = line.split()[1].split("x")
            _screen = int(w), int(h)
            return _screen
    raise RuntimeError("no screen size in xdpyinfo")


def screenshot():
    """The root window as an (height, width, 3) uint8 array."""
    xwd = subprocess.run(["xwd", "-root", "-silent"], capture_output=True, check=True).stdout
    width, height = screen_size()
    rgb = subprocess.run(["convert", "xwd:-", "-depth", "8", "rgb:-"], input=xwd,
                         capture_output=True, check=True).stdout
    return np.frombuffer(rgb, dtype=np.uint8)[: width * height * 3].reshape(height, width, 3)


def save_png(image, path):
    h, w, _ = image.shape
    data = b"P6\n%d %d\n255\n" % (w, h) + image.tobytes()
    subprocess.run(["convert", "ppm:-", path], input=data, check=True)


def mapped_windows():
    """Ids of every shown X window, named or not (popups have no name)."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."],
                            capture_output=True, text=True)
    return {int(w) for w in result.stdout.split()}


def main_windows(count=1, timeout=10):
    """The ids of the program's shown main windows once there are `count` of
    them (a window that is being unmapped or stacked can be missing from one
    listing); whatever is listed then after the timeout. The light, titled
    "Veloria" too, is a dialog window and is not one of them."""
    def main_ones():
        return [w for w in x_windows("^Veloria$") if not is_dialog_window(w)]

    def listed():
        ids = main_ones()
        return ids if len(ids) == count else None

    return wait_until(listed, timeout) or main_ones()


def is_dialog_window(window):
    """Whether an X window says it is a dialog (_NET_WM_WINDOW_TYPE)."""
    out = subprocess.run(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"],
                         capture_output=True, text=True).stdout
    return "_NET_WM_WINDOW_TYPE_DIALOG" in out


def x_windows(name=None, only_visible=True):
    """Window ids (ints) of the X client windows, optionally by title."""
    command = ["xdotool", "search"]
    if only_visible:
        command.append("--onlyvisible")
    command += ["--name", name or "."]
    result = subprocess.run(command, capture_output=True, text=True)
    return [int(w) for w in result.stdout.split()]


def window_geometry(window):
    out = run("xdotool", "getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def light_covers(image):
    """True when the screenshot shows the session screen over the whole screen:
    its black corners around one colour filling the middle (the light, or
    black), whatever else (the pointer) covers a few of the points looked at."""
    h, w, _ = image.shape
    if any(image[y, x].any() for y in (0, h - 1) for x in (0, w - 1)):
        return False
    middle = image[h // 4:3 * h // 4:7, w // 4:3 * w // 4:7].reshape(-1, 3)
    colours, counts = np.unique(middle, axis=0, return_counts=True)
    return counts.max() >= 0.98 * len(middle)


def yellowish(colour):
    """Whether an (r, g, b) colour is one of the light's yellows, black included."""
    r, g, b = colour
    return b <= 2 and abs(r - g) <= 30


def light_samples(sample, distinct, limit):
    """Colours from sample() one after another until `distinct` different
    yellows have been seen (at most `limit` samples). Samples before the first
    yellow one are left out: the light's window can be shown a moment before
    its first frame is drawn."""
    colours = []
    for _ in range(limit):
        colour = sample()
        if colours or yellowish(colour):
            colours.append(colour)
        if len(set(colours)) >= distinct:
            break
    return colours


def light_shown():
    """True when a shown window covers the whole screen (the session screen)."""
    if WAYLAND:
        return light_covers(screenshot())
    width, height = screen_size()
    # One call for the geometry of every shown window: WINDOW=, X=, Y=,
    # WIDTH=, HEIGHT=, SCREEN= lines, a block per window.
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".",
                          "getwindowgeometry", "--shell", "%@"], capture_output=True, text=True).stdout
    values = {}
    for line in out.split():
        name, _, value = line.partition("=")
        values[name] = int(value) if value.lstrip("-").isdigit() else value
        if name == "SCREEN":
            if (values.get("WIDTH", 0) >= width and values.get("HEIGHT", 0) >= height
                    and values.get("X", 1) <= 0 and values.get("Y", 1) <= 0):
                return True
            values = {}
    return False


MAIN_WINDOW_SIZE = (560, 490)
PANEL_HEIGHT = 32  # weston's desktop panel, whose clock changes by itself


def locate_window(before, after, size=MAIN_WINDOW_SIZE):
    """Where a window of that size (its contents) appeared between two
    screenshots: ((x, y) of the contents, (x0, y0, x1, y1) of the window with
    its decoration), or None while what changed is not that big yet. The
    decoration is as wide on the left, the right and the bottom."""
    changed = np.any(after[PANEL_HEIGHT:] != before[PANEL_HEIGHT:], axis=2)
    ys, xs = np.nonzero(changed)
    if xs.size == 0:
        return None
    x0, x1 = int(xs.min()), int(xs.max())
    y0, y1 = int(ys.min()) + PANEL_HEIGHT, int(ys.max()) + PANEL_HEIGHT
    width, height = size
    side = (x1 - x0 + 1 - width) // 2
    if side < 0 or y1 - y0 + 1 < height + 2 * side:
        return None
    return (x0 + side, y1 - side - height + 1), (x0, y0, x1, y1)


def close_button(image, frame, contents_top):
    """The middle of the close button in the title bar above a window's
    contents: the dark marks nearest the bar's right end."""
    x0, y0, x1, _ = frame
    bar = image[y0:contents_top, x1 - 30:x1 + 1].astype(int).sum(axis=2) // 3
    ys, xs = np.nonzero(bar < 100)
    if xs.size == 0:
        return None
    return x1 - 30 + (int(xs.min()) + int(xs.max())) // 2, y0 + (int(ys.min()) + int(ys.max())) // 2


# --- sound -------------------------------------------------------------------


def interrupt(process):
    """Ends a recorder as Ctrl+C does (it writes out what it holds), killing it
    when it has not ended within 5 s."""
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Recorder:
    """Records what the null sink plays, bit for bit (s16le, 44100 Hz, stereo)."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "rec-%d.raw" % int(time.monotonic() * 1000))
        self.process = None

    def start(self):
        sink = os.environ["VELORIA_TEST_SINK"]
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % sink, "--format=s16le", "--rate=44100",
             "--channels=2", "--raw", "--latency-msec=20", self.path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # parec writes as soon as its stream runs: from the first bytes on,
        # what the sink plays is caught.
        if not wait_until(lambda: os.path.exists(self.path) and os.path.getsize(self.path) > 0,
                          timeout=15):
            raise RuntimeError("the recorder did not start")
        return self

    def frames(self):
        """What was recorded so far, as an (n, 2) int16 array; the recording goes on."""
        data = open(self.path, "rb").read() if os.path.exists(self.path) else b""
        data = data[: len(data) // 4 * 4]
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2)

    def wait_for(self, predicate, timeout=15):
        """Waits until predicate(frames so far) holds; returns whether it did."""
        return wait_until(lambda: predicate(self.frames()), timeout=timeout, interval=0.1) is not None

    def wait_for_seconds(self, seconds, timeout=30):
        """Waits until the recording holds `seconds` more of sound from now on."""
        target = len(self.frames()) + int(seconds * RATE)
        return self.wait_for(lambda frames: len(frames) >= target, timeout)

    def wait_for_silence(self, seconds=0.5, timeout=15):
        """Waits until the recording ends in `seconds` of digital silence."""
        count = int(seconds * RATE)
        return self.wait_for(lambda frames: len(frames) >= count and not frames[-count:].any(),
                             timeout)

    def stop(self):
        """Ends the recording; returns the frames as an (n, 2) int16 array."""
        if self.process:
            interrupt(self.process)
        data = open(self.path, "rb").read() if os.path.exists(self.path) else b""
        data = data[: len(data) // 4 * 4]
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2)


class StampedRecorder:
    """Records the null sink's monitor through a pipe, noting for each chunk
    read the monotonic time it arrived, so that a frame can be set against
    the moment of a click (heard_at). `latency_ms` is the recorder's latency
    asked of the server: how much it lets pile up before a read."""

    def __init__(self, latency_ms=20):
        self.latency_ms = latency_ms
        self.data = bytearray()
        self.starts = []  # frame index of each chunk's first frame
        self.times = []  # when that chunk arrived
        self.lock = threading.Lock()

    def start(self):
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % os.environ["VELORIA_TEST_SINK"], "--format=s16le",
             "--rate=%d" % RATE, "--channels=2", "--raw", "--latency-msec=%d" % self.latency_ms],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        return self

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                self.starts.append(len(self.data) // 4)
                self.times.append(now)
                self.data += chunk

    def frame_count(self):
        with self.lock:
            return len(self.data) // 4

    def frames(self):
        with self.lock:
            data = bytes(self.data[: len(self.data) // 4 * 4])
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2)

    def arrival(self, frame):
        """When the chunk holding `frame` arrived."""
        with self.lock:
            return self.times[max(0, bisect.bisect_right(self.starts, frame) - 1)]

    def heard_at(self, frame):
        """The moment `frame` was heard: its chunk's arrival, less the frames
        that follow it in that chunk (a chunk's frames end as it arrives)."""
        with self.lock:
            k = max(0, bisect.bisect_right(self.starts, frame) - 1)
            end = self.starts[k + 1] if k + 1 < len(self.starts) else len(self.data) // 4
            return self.times[k] - (end - 1 - frame) / RATE

    def lateness_ms(self):
        """How late each delivery of frames reached the recorder beyond the
        earliest one did, in ms, on the sink's clock: the sink's frames
        follow each other at RATE, so a delivery (a chunk that came more than
        1 ms after the one before) is late by its arrival less its first
        frame's place, less the least of those. What a read delayed by the
        machine adds to a figure; the transport every delivery shares is not
        in it."""
        with self.lock:
            starts = np.array(self.starts, dtype=np.float64)
            times = np.array(self.times)
        if times.size < 2:
            return np.zeros(0)
        delivery = np.concatenate(([True], np.diff(times) > 0.001))
        late = times[delivery] - starts[delivery] / RATE
        return (late - late.min()) * 1000.0

    def stop(self):
        interrupt(self.process)


# A sample above LOUD is louder than -60 dBFS.
LOUD = 32
# A sound's onset follows this much silence (10 ms), so that the fade of a
# session just stopped is not taken for the next one's start.
QUIET_BEFORE = RATE // 100
# A sound has ended when this much silence (0.5 s) follows its last loud frame.
SILENT_AFTER = RATE // 2


def onset(frames, first):
    """The first frame from `first` on louder than -60 dBFS that follows
    QUIET_BEFORE frames of silence, or None."""
    loud = np.nonzero(np.abs(frames).max(axis=1) > LOUD)[0]
    gaps = np.diff(np.concatenate(([-QUIET_BEFORE - 1], loud)))
    onsets = loud[(gaps > QUIET_BEFORE) & (loud >= first)]
    return int(onsets[0]) if onsets.size else None


def last_loud(frames, first, until=None):
    """The last frame louder than -60 dBFS from frame `first` on, before the
    first SILENT_AFTER frames below it (before frame `until`): `first` when
    it is silent from there on, None while no such silence has been
    recorded yet."""
    level = np.abs(frames[first:until]).max(axis=1) > LOUD
    loud = np.nonzero(level)[0]
    previous = None
    for f in loud:
        if previous is not None and f - previous > SILENT_AFTER:
            break
        previous = f
    if previous is None:
        return first if len(level) > SILENT_AFTER else None
    if len(level) - previous <= SILENT_AFTER:
        return None
    return int(previous + first)


def carrier_share(samples, frequency=CARRIER, width=10.0):
    """The share of the left channel's energy within `width` Hz of
    `frequency` (the tone's carrier, which only the left channel holds
    alone): near 1 for the binaural tone, whose right channel and secondary
    tone lie elsewhere, near 0 for a noise or any other sound."""
    x = np.asarray(samples, dtype=np.float64)
    left = x[:, 0] if x.ndim == 2 else x
    if left.size < RATE // 4:  # too few frames to resolve 10 Hz
        return 0.0
    spectrum = np.abs(np.fft.rfft(left * np.hanning(left.size))) ** 2
    freqs = np.fft.rfftfreq(left.size, 1.0 / RATE)
    total = float(spectrum.sum())
    near = float(spectrum[np.abs(freqs - frequency) <= width].sum())
    return near / total if total > 0 else 0.0


def tone_heard(samples):
    """Whether the binaural tone is what plays in `samples` (a quarter of a
    second or more): loud enough, and most of the left channel's energy at
    its carrier (measured on the null sink: 0.98 for the tone, in its
    fade-in too; 0.003 to 0.012 for the pink noise alone)."""
    return loudest_db(samples, RATE // 20) > -40.0 and carrier_share(samples) > 0.5


def rms_db(samples):
    """Root mean square level in dB relative to full scale (32767)."""
    x = np.asarray(samples, dtype=np.float64)
    if x.size == 0:
        return -math.inf
    value = math.sqrt(float(np.mean(x * x)))
    return 20 * math.log10(value / 32767.0) if value > 0 else -math.inf


_sine_cache = {}


def _second_of_sine(omega):
    """sin(omega * t / 44100) for t = 0..44099, with the C library's sin."""
    if omega not in _sine_cache:
        _sine_cache[omega] = np.array([math.sin(omega * t / 44100.0) for t in range(RATE)])
    return _sine_cache[omega]


def binaural_buffer(beat, tone):
    """The generator's 15 s buffer for a whole-hertz beat: (661500, 2) int16.

    Frame i: t = i mod 44100; left sin(396 x 2pi x t / 44100), right the same at
    396 + beat (summed in single precision), tone sin(2pi x 528 x t / 44100);
    the single-precision gain fades in over frames 0..52919, holds
    52919/52920 and fades out from frame 608581; each term is scaled, then
    truncated toward zero on its own.
    """
    i = np.arange(BUFFER_FRAMES)
    t = i % RATE
    left = _second_of_sine(CARRIER * TWO_PI)[t]
    right_frequency = float(np.float32(np.float32(CARRIER) + np.float32(beat)))
    right = _second_of_sine(right_frequency * TWO_PI)[t]
    gain = np.empty(BUFFER_FRAMES, dtype=np.float32)
    gain[:52920] = (i[:52920] / 52920.0).astype(np.float32)
    gain[52920:608581] = np.float32(52919 / 52920.0)
    gain[608581:] = (1.0 - (i[608581:] - 608580) / 52920.0).astype(np.float32)
    g = gain.astype(np.float64)
    out_left = np.trunc((0.7 * (32767.0 * left)) * g).astype(np.int32)
    out_right = np.trunc((0.7 * (32767.0 * right)) * g).astype(np.int32)
    if tone:
        term = np.trunc(((32767.0 * _second_of_sine(TONE_OMEGA)[t]) * 0.1) * g).astype(np.int32)
        out_left += term
        out_right += term
    return np.stack([out_left, out_right], axis=1).astype(np.int16)


def find_offset(recording, reference, probe=2205, search=3 * RATE):
    """Where the reference buffer lies in a recording of it alone, exactly.

    Returns (recording_index, reference_index) of one frame pair at which
    probe consecutive frames are equal, or None.
    """
    loud = np.nonzero(np.abs(recording[:, 0].astype(np.int32)) > 3000)[0]
    if loud.size == 0:
        return None
    start = int(loud[0]) + RATE // 2  # well inside the sound, past the fade-in's start
    if start + probe > len(recording):
        return None
    segment = recording[start:start + probe].astype(np.int32)
    ref = reference.astype(np.int32)
    limit = min(search, len(ref) - probe)
    candidates = np.nonzero((ref[:limit, 0] == segment[0, 0]) & (ref[:limit, 1] == segment[0, 1]))[0]
    for c in candidates:
        if np.array_equal(ref[c:c + probe], segment):
            return start, int(c)
    return None


def find_shift(recording, reference, span=3 * RATE):
    """The recording frame at which reference frame 0 lies, for a recording of
    the reference mixed with other sound: the shift that leaves the least
    residual energy over the reference's first span frames, both channels
    (computed for every shift at once through FFT cross-correlation)."""
    x = recording.astype(np.float64)
    y = reference[:span].astype(np.float64)
    shifts = len(x) - len(y) + 1
    if shifts <= 0:
        return -1
    size = 1 << int(math.ceil(math.log2(len(x) + len(y))))
    cross = np.zeros(shifts)
    for channel in range(2):
        spectrum = np.fft.rfft(x[:, channel], size) * np.conj(np.fft.rfft(y[:, channel], size))
        cross += np.fft.irfft(spectrum, size)[:shifts]
    energy = np.concatenate([[0.0], np.cumsum((x * x).sum(axis=1))])
    window = energy[len(y):len(y) + shifts] - energy[:shifts]
    # |x_s - y|^2 = |x_s|^2 - 2 x_s.y + |y|^2; the last term is the same for all s.
    return int(np.argmin(window - 2 * cross))


# --- the program -------------------------------------------------------------


class App:
    """The built program, started in the test desktop with accessibility on."""

    running = []
    helpers = []  # processes the test started besides the program
    config_homes = []  # removed by cleanup_helpers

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
        global _window_origin
        seen = []

        def settled():
            # The same place in two screenshots in a row: the window is drawn.
            seen.append(locate_window(before, screenshot()))
            return len(seen) > 1 and seen[-1] is not None and seen[-1] == seen[-2]

        if not wait_until(settled, timeout=timeout, interval=0.1):
            raise RuntimeError("the main window did not appear on screen: %r" % seen[-1:])
        (_window_origin, self.frame) = seen[-1]
        log("     main window contents at %s, window %s" % (_window_origin, self.frame))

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


def cleanup_helpers():
    for home in App.config_homes:
        shutil.rmtree(home, ignore_errors=True)
    for helper in App.helpers:
        if helper.poll() is None:
            helper.terminate()
            try:
                helper.wait(3)
            except subprocess.TimeoutExpired:
                helper.kill()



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


# What ambient_db() reads in the recordings of a session, in half-second
# windows once the sound has begun: pink noise -36 to -35 dBFS, rain -33 to
# -31, water -48 to -41; the tone with no ambient sound -104 to -103, on
# PulseAudio and on PipeWire. A sound is heard above AMBIENT_HEARD: 33 dB over
# the tone alone, 22 dB under the quietest half second of water.
AMBIENT_HEARD = -70.0
# The part of the spectrum read, and the window it is read in.
AMBIENT_BAND = (3000.0, 15000.0)
AMBIENT_WINDOW = 4096


def ambient_db(samples):
    """The broadband level in dBFS between 3 and 15 kHz of `samples`: the
    share of an ambient sound of noise (pink noise, water, rain), which the
    binaural tone cannot reach.

    Each window of AMBIENT_WINDOW frames is weighted by a Hann window and
    read as the median of its band's bins, scaled to the whole band: a noise
    fills every bin, while what the tone leaves above 3 kHz (its spectral
    leakage, the server's resampling, a single click) fills a few, which the
    median passes over. The result is the median over the windows. The
    lullaby, a melody of a few tones, reads like the tone alone here."""
    x = np.asarray(samples, dtype=np.float64)
    if x.ndim == 2:
        x = x.mean(axis=1)
    n = AMBIENT_WINDOW
    if x.size < n:
        return -math.inf
    weights = np.hanning(n)
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    band = (freqs > AMBIENT_BAND[0]) & (freqs < AMBIENT_BAND[1])
    levels = []
    for start in range(0, x.size - n + 1, n):
        spectrum = np.fft.rfft(x[start:start + n] * weights)
        bins = np.abs(spectrum[band]) ** 2 * 2 / float(np.sum(weights * weights))
        power = float(np.median(bins)) * int(band.sum()) / n
        levels.append(10 * math.log10(power / (32767.0 ** 2)) if power > 0 else -math.inf)
    return float(np.median(levels))


def ambient_heard(samples):
    """Whether an ambient sound of noise plays in `samples` (ambient_db)."""
    return ambient_db(samples) > AMBIENT_HEARD


def check_sink(app):
    """Where VELORIA_EXPECT_SINK names the plugin of the GStreamer sink the
    test is for (libgstalsa.so or libgstpulseaudio.so), checks that the
    ambient sound plays through that sink now: the plugin is loaded, and the
    server has the stream the sink makes. Through alsasink the sound is an
    "ALSA Playback" stream of the program's (ALSA's PulseAudio plugin);
    through pulsesink it is GStreamer's own "Playback Stream". Call it while
    the ambient sound is heard."""
    sink = os.environ.get("VELORIA_EXPECT_SINK")
    if not sink:
        return
    loaded = {line.split()[-1].rsplit("/", 1)[-1] for line in open("/proc/%d/maps" % app.process.pid)
              if "/" in line}
    listing = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    names = []
    for block in listing.split("Sink Input #")[1:]:
        if 'application.process.id = "%d"' % app.process.pid in block:
            found = re.search(r'media\.name = "([^"]*)"', block)
            names.append(found.group(1) if found else "")
    if sink == "libgstalsa.so":
        through = "ALSA Playback" in names and "Playback Stream" not in names
    else:
        through = "Playback Stream" in names
    check(sink in loaded and through,
          "the ambient sound plays through GStreamer's %s (%s; the program's streams: %s)"
          % (sink, "loaded" if sink in loaded else "not loaded", ", ".join(names) or "none"))


def loudest_db(samples, window=RATE // 10):
    """The level of the loudest `window` frames of `samples` (dBFS): a sound
    that plays somewhere in them, whatever dips it takes."""
    levels = [rms_db(samples[i:i + window]) for i in range(0, len(samples) - window + 1, window)]
    return max(levels) if levels else -math.inf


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
        button = close_button(screenshot(), app.frame, _window_origin[1])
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
