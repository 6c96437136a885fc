"""What a desktop reads to link the running program to its launcher and to
show it: on X11 the main window's WM_CLASS, whose class is the launcher's
StartupWMClass, and its _NET_WM_ICON, the program's own icon (drawn from the
SVG compiled into it: the test desktop's icon theme has none); the light's
window titled "Veloria" for window lists and screen readers; under Wayland
(a weston of the test's own, logging the requests it receives) the
toplevel's app_id, the desktop file name org.veloria.Veloria.

    identity.py PATH-TO-VELORIA
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

APP_ID = "org.veloria.Veloria"
LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dist",
                        APP_ID + ".desktop")


def launcher_key(name):
    with open(LAUNCHER) as entry:
        for line in entry:
            if line.startswith(name + "="):
                return line.rstrip("\n").split("=", 1)[1]
    return None


def wm_class(window):
    """(instance, class) of an X window."""
    out = d.run("xprop", "-id", str(window), "WM_CLASS")
    return tuple(re.findall(r'"([^"]*)"', out))


def icons(window):
    """The window's _NET_WM_ICON images: {(width, height): [ARGB pixels]}."""
    out = d.run("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON")
    values = [int(v) for v in re.findall(r"\d+", out.partition("=")[2])]
    images = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        images[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return images


def argb(pixels, size, fx, fy):
    """(a, r, g, b) of the pixel at fraction fx, fy of a square icon."""
    value = pixels[int(fy * size) * size + int(fx * size)]
    return value >> 24 & 255, value >> 16 & 255, value >> 8 & 255, value & 255


def near(colour, wanted, tolerance=40):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, wanted))


def x11_identity(app):
    window = d.main_windows()[0]
    instance_and_class = wm_class(window)
    d.log("     xprop WM_CLASS: %s" % d.run("xprop", "-id", str(window), "WM_CLASS").strip())
    startup_class = launcher_key("StartupWMClass")
    d.check(len(instance_and_class) == 2 and instance_and_class[1] == startup_class,
            "the window's class %r is the launcher's StartupWMClass %r"
            % (instance_and_class, startup_class))

    images = icons(window)
    d.log("     _NET_WM_ICON sizes: %s" % sorted(images))
    square = [w for (w, h) in images if w == h and w >= 32]
    if d.check(bool(square), "the window has an icon of at least 32 x 32: %s" % sorted(images)):
        size = max(square)
        pixels = images[(size, size)]
        # The SVG: a transparent corner, the night-blue rounded square, the
        # pale centre of the glow.
        corner, night, centre = argb(pixels, size, 0.02, 0.02), argb(pixels, size, 0.1, 0.5), \
            argb(pixels, size, 0.5, 0.5)
        d.check(corner[0] == 0, "the icon's corner is transparent: %s" % (corner,))
        d.check(near(night, (255, 0x20, 0x23, 0x48)), "the icon's edge is night blue: %s" % (night,))
        d.check(near(centre, (255, 0xff, 0xfa, 0xf0)), "the icon's centre is pale: %s" % (centre,))

    # The light's window, during a session.
    d.session_start(app, "identity")
    d.require(d.wait_until(d.light_shown, 10) is not None, "the light is shown")
    light = [w for w in d.x_windows("^Veloria$") if d.is_dialog_window(w)]
    d.check(len(light) == 1, "the light is a window titled 'Veloria': %s" % light)
    d.log("     wmctrl -lx:\n" + d.run("wmctrl", "-lx").rstrip())
    if light:
        d.check(wm_class(light[0]) == instance_and_class,
                "the light's window has the same class: %s" % (wm_class(light[0]),))
    named = d.wait_until(lambda: app.find("dialog", "Veloria", showing=True), 5)
    d.check(named is not None, "a screen reader names the light 'Veloria'")
    d.check(app.find("dialog", "Dialog") is None, "nothing is named 'Dialog'")
    d.key("Escape")
    d.wait_until(lambda: not d.light_shown(), 10)
    d.session_stop(app, "identity")


def wayland_app_id(executable, workdir):
    """Starts a weston of its own in the X desktop, logging every request its
    clients make (WAYLAND_DEBUG=server), and the program as its client."""
    log_path = os.path.join(workdir, "weston-protocol.log")
    socket = "wayland-identity"
    env = dict(os.environ, WAYLAND_DEBUG="server")
    with open(log_path, "w") as log_file:
        weston = subprocess.Popen(["weston", "--backend=x11-backend.so", "--use-pixman",
                                   "--width=800", "--height=600", "--socket=" + socket,
                                   "--log=" + os.path.join(workdir, "weston.log")],
                                  env=env, stdout=subprocess.DEVNULL, stderr=log_file)
    d.App.helpers.append(weston)
    runtime = os.environ["XDG_RUNTIME_DIR"]
    d.require(d.wait_until(lambda: os.path.exists(os.path.join(runtime, socket)), 20) is not None,
              "weston started")
    program_env = dict(os.environ, WAYLAND_DISPLAY=socket, QT_QPA_PLATFORM="wayland",
                       XDG_CONFIG_HOME=workdir)
    program = subprocess.Popen([executable], env=program_env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    d.App.helpers.append(program)

    def requests():
        with open(log_path, errors="replace") as log_file:
            # libwayland's log names an object interface@id on Debian 12 and
            # interface#id on Debian 13 and 14.
            return re.findall(r"(xdg_toplevel[@#]\d+\.set_(?:app_id|title)\(\"[^\"]*\"\))",
                              log_file.read())

    seen = d.wait_until(lambda: [r for r in requests() if "set_app_id" in r], 20)
    d.log("     weston received: %s" % requests())
    d.check(seen is not None and all('set_app_id("%s")' % APP_ID in r for r in seen),
            "the Wayland app_id is %r: %s" % (APP_ID, seen))
    program.terminate()
    program.wait(10)
    weston.terminate()
    weston.wait(10)


def main():
    executable = d.program()
    workdir = tempfile.mkdtemp(prefix="veloria-identity-")
    app = d.App(executable).start()
    x11_identity(app)
    d.check_clean_exit(app, "identity")
    wayland_app_id(executable, workdir)
    d.finish()


if __name__ == "__main__":
    main()
