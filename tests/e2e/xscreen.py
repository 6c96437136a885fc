"""X input and screenshots: real pointer and key events, the shown windows,
and what the screen shows (desktop.py)."""

import ctypes
import subprocess
import time

import numpy as np

from accessibility import extents
from harness import WAYLAND, run, wait_until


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


def window_origin():
    """Where the main window's contents begin on screen: where App.start saw
    it on Wayland, (0, 0) on X11."""
    return _window_origin


def set_window_origin(origin):
    global _window_origin
    _window_origin = origin


def click(node):
    """A real mouse click in the middle of node's on-screen box (node of the
    main window)."""
    x, y, w, h = extents(node)
    click_at(_window_origin[0] + x + w // 2, _window_origin[1] + y + h // 2)


def key(*names):
    """Real key presses (xdotool key names), sent to the focused window."""
    run("xdotool", "key", "--delay", "30", *names)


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
    """The screen as a user sees it, an (height, width, 3) uint8 array.

    Grabbed by ImageMagick's import: a grab of the root window by xwd -root
    showed the flash warning's dialog all black 6 s after it had opened,
    where import showed it painted (and takes half the time)."""
    width, height = screen_size()
    rgb = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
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


