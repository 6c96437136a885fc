"""A session started while no audio server listens at all.

The server is killed and its socket removed, as a server stopped on purpose
leaves none, and a session is started: the countdown runs. Once a server
listens again, the session's tone and its ambient sound are heard, within
the same session.

    serverless.py PATH-TO-VELORIA
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import pulserestart as pr  # noqa: E402

# How long the server stays away once the session has started.
OUTAGE_S = 4


def main():
    workdir = tempfile.mkdtemp(prefix="veloria-serverless-")
    pid, argv = pr.desktop_pulseaudio()
    d.require(pid is not None, "this desktop's PulseAudio is found")
    app = d.App(d.program()).start()
    # The ambient player has loaded its media back end while the server ran.
    backend = os.environ.get("VELORIA_EXPECT_BACKEND") or os.environ.get("PHONON_BACKEND") or "phonon_"
    maps = d.wait_until(lambda: backend in open("/proc/%d/maps" % app.process.pid).read(), 20)
    if maps is None:
        d.log("SKIP: the media back end %s is not installed" % backend)
        sys.exit(77)
    pr.kill_server(pid)
    d.require(d.wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode != 0, 10)
              is not None, "the server is gone")
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "native")
    if os.path.exists(socket):
        os.remove(socket)
    first = d.session_start(app, "without a server")
    d.wait_until(d.light_shown, 10)
    d.key("Escape")
    d.session_runs(app, "without a server", first)
    d.wait_until(lambda: False, OUTAGE_S)  # the outage itself

    pr.restart_server(argv)
    sound = pr.heard_within(workdir, 15, lambda s: d.rms_db(s) > -12 and d.ambient_heard(s))
    d.check(d.rms_db(sound) > -12, "once a server listens, the tone is heard (%.1f dBFS)" % d.rms_db(sound))
    d.check(d.ambient_heard(sound),
            "once a server listens, the ambient sound is heard (%.1f dBFS in 3-15 kHz)" % d.ambient_db(sound))
    d.check_sink(app)
    d.session_stop(app, "once a server listens")
    d.check_clean_exit(app, "once a server listens", tail=6)
    d.finish()


if __name__ == "__main__":
    main()
