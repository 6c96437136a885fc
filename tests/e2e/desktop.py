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

The helpers live in modules by what they reach: harness (checks, waiting,
the end of a test), accessibility (the AT-SPI bus), xscreen (X input and
screenshots), sound (the sink's recordings) and app (the program and the
journeys through it). Scripts import this module and call all of them as
desktop's own.
"""

from accessibility import *  # noqa: F401,F403
from accessibility import _bus_answers, _pyatspi  # noqa: F401
from app import *  # noqa: F401,F403
from harness import *  # noqa: F401,F403
from sound import *  # noqa: F401,F403
from xscreen import *  # noqa: F401,F403
