"""SIGTERM and SIGINT end the program as closing its window does.

Each case starts the program afresh and sends it a signal during a session:

- SIGTERM, then SIGINT, during a session with the light and no ambient sound
  (the sink then plays the tone alone), the light's consent given in the
  warning first: the program exits with status 0 within a few seconds,
  prints no assertion, its window is gone, the recording ends in the tone's
  stop fade (no sample-to-sample step beyond the sine's own, down to
  silence) and the consent is in the settings file, which no half-written
  copy or lock sits beside;
- SIGTERM with the audio server stopped (SIGSTOP of pulseaudio or
  pipewire-pulse) during a session with the light and the ambient sound:
  status 0 within the bound of a close with the server stopped, nothing bad
  printed;
- the same, and a second SIGTERM while that end runs: the process ends at
  once, by the signal.

    signalend.py PATH-TO-VELORIA
"""

import math
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from frozenstart import desktop_server  # noqa: E402

import flashwarning  # noqa: E402

PROGRAMME = "Active Concentration"
AMBIENTS = ["Pink Noise", "Water", "Rain", "Lullaby", "None"]
# How long the end may take with the server running: the fade is played
# within half a second, on a loaded machine a few.
END = 5.0
# With the server stopped: the threads are given 3 s (as for a close,
# frozenstart.py), on a loaded machine somewhat more.
FROZEN_END = 10.0
# The largest step between two frames of the tone: the binaural pair at
# 0.7 of full scale, the right at most 396 + 40 Hz, and the 528 Hz tone at
# 0.1, each step at most amplitude x 2 pi f / 44100.
SINE_STEP = int(math.ceil(2 * math.pi * (0.7 * 32767 * (396 + 40) + 0.1 * 32767 * 528) / d.RATE)) + 2
# The stop fade: 1103 frames (25 ms) of a raised cosine down to zero; its
# last 2 ms stay under 2 % of the full gain.
FADE_TAIL = 88


def session_with_light_and_consent(app, label):
    """Selects the programme and starts with the light: the warning is
    answered "Show the light", and the session runs."""
    d.click(app.button(PROGRAMME))
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "%s: %r selected" % (label, PROGRAMME))
    dialog = flashwarning.meets_the_warning(app, label)
    app.press(flashwarning.button_in(dialog, "Show the light"))
    d.require(d.wait_until(lambda: app.button("Stop"), 10) is not None, "%s: the session runs" % label)
    d.check(d.wait_until(d.light_shown, 10) is not None, "%s: the light is shown" % label)


def check_fade_at_the_end(sound, label):
    """The recording's last sound is the stop fade: no step beyond the
    sine's own from 100 ms before the end down to silence, and the last
    FADE_TAIL frames near zero."""
    loud = (sound != 0).any(axis=1).nonzero()[0]
    if not d.check(loud.size > 0, "%s: the tone was recorded" % label):
        return
    last = int(loud[-1])
    end = sound[max(0, last - d.RATE // 10):last + 2].astype(int)
    step = int(abs(end[1:] - end[:-1]).max())
    tail = int(abs(sound[last - FADE_TAIL + 1:last + 1].astype(int)).max())
    d.check(step <= SINE_STEP, "%s: the tone ends without a click: largest step %d over its last "
            "100 ms and into silence (the sine's own at most %d)" % (label, step, SINE_STEP))
    d.check(tail < 0.02 * 32767, "%s: the tone fades out: its last %d frames peak at %d"
            % (label, FADE_TAIL, tail))


def signal_during_a_session(executable, workdir, signum):
    label = signal.Signals(signum).name
    d.log("---- %s during a session with the light" % label)
    app = d.App(executable, light_consent=False).start()
    shown = app.select_combo("Pink Noise", "None", AMBIENTS)
    d.check(shown == "None", "%s: the ambient sound is None" % label)
    recorder = d.Recorder(workdir).start()
    session_with_light_and_consent(app, label)
    d.check(recorder.wait_for(lambda f: len(f) >= d.RATE // 10 and d.rms_db(f[-d.RATE // 10:]) > -20),
            "%s: the tone plays" % label)
    sent = time.monotonic()
    app.process.send_signal(signum)
    rc = app.wait_exit(END)
    took = time.monotonic() - sent
    d.check(rc == 0, "%s: the program exits with status 0 within %.0f s (got %r after %.2f s)"
            % (label, END, rc, took))
    d.check_printed_nothing_bad(app, label)
    d.check(recorder.wait_for_silence(0.25), "%s: silence after the exit" % label)
    check_fade_at_the_end(recorder.stop(), label)
    d.check(not d.x_windows("^Veloria$"), "%s: no window is left" % label)
    stored = flashwarning.stored(app)
    d.check("flashWarningAccepted=true" in stored, "%s: the settings hold the consent: %r" % (label, stored))
    beside = sorted(set(os.listdir(os.path.dirname(app.settings_path()))) - {"Veloria.conf"})
    d.check(not beside, "%s: nothing half-written beside the settings: %r" % (label, beside))
    app.kill()


def signal_with_the_server_stopped(executable, second_signal):
    label = "SIGTERM%s with the server stopped" % (" twice" if second_signal else "")
    d.log("---- %s" % label)
    server = desktop_server()
    d.require(server is not None, "this desktop's audio server is found")
    app = d.App(executable).start()
    first = d.session_start(app, label)
    d.check(d.wait_until(d.light_shown, 10) is not None, "%s: the light is shown" % label)
    d.session_runs(app, label, first, seconds=1)
    os.kill(server, signal.SIGSTOP)
    try:
        sent = time.monotonic()
        app.process.send_signal(signal.SIGTERM)
        if second_signal:
            # The end runs: with the server stopped it lasts its 3 s.
            d.check(app.wait_exit(0.5) is None, "%s: the first signal's end is under way" % label)
            again = time.monotonic()
            app.process.send_signal(signal.SIGTERM)
            rc = app.wait_exit(FROZEN_END)
            d.check(rc == -signal.SIGTERM, "%s: the second ends the process at once, by the signal "
                    "(got %r after %.2f s)" % (label, rc, time.monotonic() - again))
        else:
            rc = app.wait_exit(FROZEN_END)
            d.check(rc == 0, "%s: the program exits with status 0 within %.0f s (got %r after %.2f s)"
                    % (label, FROZEN_END, rc, time.monotonic() - sent))
    finally:
        os.kill(server, signal.SIGCONT)
    d.check_printed_nothing_bad(app, label, tail=6)
    app.kill()


def main():
    executable = d.program()
    workdir = tempfile.mkdtemp(prefix="veloria-signalend-")
    signal_during_a_session(executable, workdir, signal.SIGTERM)
    signal_during_a_session(executable, workdir, signal.SIGINT)
    signal_with_the_server_stopped(executable, second_signal=False)
    signal_with_the_server_stopped(executable, second_signal=True)
    d.finish()


if __name__ == "__main__":
    main()
