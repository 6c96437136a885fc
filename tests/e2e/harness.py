"""The run of one end-to-end test: its checks and how it ends, waiting for a
condition, commands, and the processes the test started (desktop.py)."""

import os
import re
import shutil
import subprocess
import sys
import time

# The exit status by which a test reports itself skipped (CTest's
# SKIP_RETURN_CODE).
SKIPPED = 77

# The desktop is a Wayland one (tools/test-desktop --wayland).
WAYLAND = bool(os.environ.get("WAYLAND_DISPLAY"))

# What the test started besides the program (ended by cleanup_helpers), the
# programs that run (App) and their configuration homes (removed by
# cleanup_helpers).
helpers = []
running = []
config_homes = []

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
    for app in list(running):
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
    for app in list(running):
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


def cleanup_helpers():
    for home in config_homes:
        shutil.rmtree(home, ignore_errors=True)
    for helper in helpers:
        if helper.poll() is None:
            helper.terminate()
            try:
                helper.wait(3)
            except subprocess.TimeoutExpired:
                helper.kill()

