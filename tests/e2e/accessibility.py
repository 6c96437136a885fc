"""The accessibility bus (AT-SPI) of the test desktop: starting it, and
reading the program's widgets there (desktop.py)."""

import os
import subprocess

from harness import helpers, wait_until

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
    helpers.append(launcher)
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
        helpers.append(bus)
        _wayland_a11y_address = bus.stdout.readline().strip()
        if not _wayland_a11y_address:
            raise RuntimeError("the accessibility bus did not start")
    owner = subprocess.Popen(["/usr/bin/python3", "-B", os.path.join(os.path.dirname(__file__), "a11yname.py"),
                              _wayland_a11y_address], stdout=subprocess.PIPE, text=True)
    helpers.append(owner)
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

