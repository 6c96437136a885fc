"""The audio server dies during a session and comes back.

First the server is killed (SIGKILL) while a session with the light plays
and started again at once, as a restarted or respawned PulseAudio comes back:
within the same session the tone and the ambient sound are heard again.
Then it is killed and stays away for several seconds, longer than Qt's own
PulseAudio engine waits before it gives the server up: the program keeps
running, the countdown goes on, and once the server is started again the
tone is heard again in the same session. Stop stops it, and a new session
plays its tone and its ambient sound.

    pulserestart.py PATH-TO-VELORIA
"""

import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402


# What Qt's PulseAudio back end prints when its one reconnect finds no server.
QT_GAVE_UP = "pa_context_connect() failed"


def desktop_pulseaudio():
    """(pid, argv) of the PulseAudio serving this desktop's socket."""
    socket = os.path.join(os.environ["XDG_RUNTIME_DIR"], "pulse", "native")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            argv = open("/proc/%s/cmdline" % entry, "rb").read().split(b"\0")[:-1]
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"pulseaudio" and any(socket.encode() in a for a in argv):
            return int(entry), [a.decode() for a in argv]
    return None, None


def kill_server(pid):
    os.kill(pid, signal.SIGKILL)
    d.log("     killed PulseAudio %d" % pid)


def restart_server(argv):
    server = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d.App.helpers.append(server)
    d.require(d.wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0, 10)
              is not None, "PulseAudio is started again")
    subprocess.run(["pactl", "set-default-sink", os.environ["VELORIA_TEST_SINK"]], check=False)
    subprocess.run(["pactl", "set-sink-volume", os.environ["VELORIA_TEST_SINK"], "100%"], check=False)
    return server.pid


def heard_within(workdir, seconds, predicate):
    """Records until predicate holds for the last second recorded, or for at
    most `seconds`; returns that last second."""
    recorder = d.Recorder(workdir).start()
    recorder.wait_for(lambda f: len(f) >= d.RATE and predicate(f[-d.RATE:]), timeout=seconds)
    return recorder.stop()[-d.RATE:]


def main():
    workdir = tempfile.mkdtemp(prefix="veloria-pulse-")
    pid, argv = desktop_pulseaudio()
    d.require(pid is not None, "this desktop's PulseAudio is found")
    app = d.App(d.program()).start()
    expected = os.environ.get("VELORIA_EXPECT_BACKEND")
    if expected:
        maps = d.wait_until(lambda: expected in open("/proc/%d/maps" % app.process.pid).read(), 20)
        if maps is None:
            d.log("SKIP: the media back end %s is not installed" % expected)
            sys.exit(77)
    recorder = d.Recorder(workdir).start()
    first = d.session_start(app, "before the kill")
    d.wait_until(d.light_shown, 10)
    playing = recorder.wait_for(lambda f: len(f) >= d.RATE // 2 and d.rms_db(f[-d.RATE // 2:]) > -12)
    d.check(playing, "the tone plays before the kill")
    # The ambient sound earns its restarts by playing: the kill comes once it
    # is heard, however long the back end takes to start it.
    ambient = recorder.wait_for(lambda f: len(f) >= d.RATE // 2 and d.ambient_heard(f[-d.RATE // 2:]))
    recorder.stop()
    d.check(ambient, "the ambient sound plays before the kill")
    d.check_sink(app)

    # Back at once: the same session's sound returns.
    kill_server(pid)
    pid = restart_server(argv)
    sound = heard_within(workdir, 12, lambda s: d.rms_db(s) > -12 and d.ambient_heard(s))
    d.check(d.rms_db(sound) > -12, "the tone is heard again in the same session (%.1f dBFS)" % d.rms_db(sound))
    d.check(d.ambient_heard(sound),
            "the ambient sound is heard again in the same session (%.1f dBFS in 3-15 kHz)" % d.ambient_db(sound))
    d.check(app.button("Stop") is not None, "the session goes on")

    # Away for longer than Qt's engine waits to reach the server again (one
    # try, three seconds after it lost it, which the program's output
    # reports): the tone does not depend on it.
    printed = len(app.output())
    kill_server(pid)
    gave_up = d.wait_until(lambda: QT_GAVE_UP in app.output()[printed:], 30)
    d.log("     Qt's engine's reconnect %s" % ("failed" if gave_up else "was not reported"))
    d.check(app.alive(), "the program survives the audio server's death")
    d.check(app.button("Stop") is not None, "the session goes on without a server")
    d.session_runs(app, "without a server", first)
    d.check(d.light_shown(), "the light is still shown")
    pid = restart_server(argv)
    sound = heard_within(workdir, 12, lambda s: d.rms_db(s) > -12)
    d.check(d.rms_db(sound) > -12,
            "after a long outage the tone is heard again in the same session (%.1f dBFS)" % d.rms_db(sound))
    app.press(app.button("Stop"))
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "Stop stops the session")
    d.key("Escape")
    d.check(d.wait_until(lambda: not d.light_shown(), 10) is not None, "Escape leaves the light")

    recorder = d.Recorder(workdir).start()
    first = d.session_start(app, "after the restart")
    d.wait_until(d.light_shown, 10)
    d.key("Escape")
    d.session_runs(app, "after the restart", first)
    recorder.wait_for(lambda f: len(f) >= d.RATE and d.ambient_heard(f[-d.RATE:])
                      and d.rms_db(f[-d.RATE:]) > -12, timeout=15)
    sound = recorder.stop()[-d.RATE:]
    d.check(d.ambient_heard(sound), "a new session's ambient sound is heard (%.1f dBFS in 3-15 kHz)" % d.ambient_db(sound))
    # The tone alone is about -6 dBFS.
    d.check(d.rms_db(sound) > -12, "a new session's tone is heard (%.1f dBFS)" % d.rms_db(sound))
    d.session_stop(app, "after the restart")
    d.check_clean_exit(app, "after the restart", tail=6)
    d.finish()


if __name__ == "__main__":
    main()
