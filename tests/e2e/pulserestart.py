"""The audio server dies during a session and comes back.

Kills this desktop's PulseAudio (SIGKILL) while a session with the light
plays: the program keeps running, the countdown goes on and Stop stops the
session. The server is then started again with its own command line; a new
session starts, runs and stops, and the test reports whether its tone is
heard (that depends on Qt's PulseAudio back end reconnecting).

    pulserestart.py PATH-TO-VELORIA
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402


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


def main():
    workdir = tempfile.mkdtemp(prefix="veloria-pulse-")
    pid, argv = desktop_pulseaudio()
    d.require(pid is not None, "this desktop's PulseAudio is found")
    app = d.App(os.path.abspath(sys.argv[1])).start()
    recorder = d.Recorder(workdir).start()
    first = d.session_start(app, "before the kill")
    d.wait_until(d.light_shown, 3)
    time.sleep(1.5)
    sound = recorder.stop()
    d.check(d.rms_db(sound[-d.RATE // 2:]) > -12, "the tone plays before the kill")
    os.kill(pid, signal.SIGKILL)
    d.log("     killed PulseAudio %d" % pid)
    time.sleep(2.0)
    d.check(app.alive(), "the program survives the audio server's death")
    d.check(app.button("Stop") is not None, "the session goes on")
    d.session_runs(app, "without a server", first, wait=1.0)
    d.check(d.light_shown(), "the light is still shown")
    app.press(app.button("Stop"))
    d.check(d.wait_until(lambda: app.button("Start"), 3) is not None, "Stop stops the session")
    d.key("Escape")
    d.check(d.wait_until(lambda: not d.light_shown(), 2) is not None, "Escape leaves the light")

    server = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d.App.helpers.append(server)
    d.require(d.wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0, 10)
              is not None, "PulseAudio is started again")
    subprocess.run(["pactl", "set-default-sink", os.environ["VELORIA_TEST_SINK"]], check=False)
    subprocess.run(["pactl", "set-sink-volume", os.environ["VELORIA_TEST_SINK"], "100%"], check=False)
    recorder = d.Recorder(workdir).start()
    first = d.session_start(app, "after the restart")
    d.wait_until(d.light_shown, 3)
    d.key("Escape")
    d.session_runs(app, "after the restart", first, wait=2.0)
    sound = recorder.stop()
    level = d.rms_db(sound[-d.RATE:])
    # The tone alone is about -6 dBFS, the ambient sound about -21.
    d.log("     after the restart: %.1f dBFS recorded, so the binaural tone is %s" % (
        level, "heard" if level > -12 else "not heard" + (" (the ambient sound is)" if level > -40 else "")))
    d.session_stop(app, "after the restart")
    out = d.check_clean_exit(app, "after the restart")
    if out.strip():
        d.log("     program output: %s" % " | ".join(out.strip().splitlines()[-6:]))
    d.finish()


if __name__ == "__main__":
    main()
