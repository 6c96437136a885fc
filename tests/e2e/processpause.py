"""The whole program paused during a session, as a debugger or a stalled
machine pauses it: the tone goes on without a click.

A session with no ambient sound plays; the program is stopped (SIGSTOP) for
20 s and then let go on (SIGCONT). While it is stopped the server plays out
what it holds and then silence. Once the program goes on, the tone's return
either continues the frame before that silence or rises from silence no
faster than the sine, and for the rest of the recording (several seconds,
past the time the output's watch takes to call a stream lost) no two samples
step further apart than the sine's own steps, and at most one silence, no
longer than the output's queue and its fades, lies within the tone (the dip
the program may make as the stream ran dry, faded out and in).

    processpause.py PATH-TO-VELORIA

With VELORIA_PAUSE_RECORDING=FILE the recording is written there (raw s16le,
44100 Hz, stereo).
"""

import os
import signal
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMME = "Active Concentration"
AMBIENTS = ["Pink Noise", "Water", "Rain", "Lullaby", "None"]
# Its beat rises from 15 Hz to 27 Hz; the right channel is the higher.
HIGHEST_RIGHT = 396.0 + 27.0
PAUSE = 20.0
# How long the tone is recorded after the pause: past the second the output
# waits before it counts a stream as stalled, and past its start of a new
# stream's three seconds, with room to spare.
AFTER = 8.0
# Silence within the tone longer than this is a gap: the sine itself is
# zero for a frame or two at each crossing, and the buffer's own fade at its
# wrap for a few frames more.
LONGEST_OWN_ZEROS = 16
# The output's queue (200 ms) and the fades around it, with room for the
# server's share.
LONGEST_DIP = int(0.3 * 44100)


def sine_step_bound(right, secondary_tone):
    """The largest step the generator's tone takes between two samples
    (tests/support/tonesteps.h, sineStepBound)."""
    main = 0.7 * 32767.0 * 2.0 * np.sin(np.pi * right / 44100.0)
    tone = 0.1 * 32767.0 * 2.0 * np.sin(np.pi * 528.0 / 44100.0) if secondary_tone else 0.0
    return int(np.ceil(main + tone)) + 2


def silent_runs(frames, longer_than):
    """(first, length) of every run of all-zero frames longer than `longer_than`."""
    silent = ~frames.any(axis=1)
    edges = np.diff(np.concatenate([[0], silent.astype(np.int8), [0]]))
    starts = np.nonzero(edges == 1)[0]
    ends = np.nonzero(edges == -1)[0]
    return [(int(s), int(e - s)) for s, e in zip(starts, ends) if e - s > longer_than]


def steps(frames):
    """The step into each frame from the one before, the larger channel's."""
    x = frames.astype(np.int32)
    return np.abs(np.diff(x, axis=0)).max(axis=1)


def main():
    workdir = tempfile.mkdtemp(prefix="veloria-pause-")
    app = d.App(d.program()).start()
    d.click(app.button(PROGRAMME))
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "%r selected" % PROGRAMME)
    shown = app.select_combo("Pink Noise", "None", AMBIENTS)
    d.require(shown == "None", "the ambient box shows %r" % shown)
    secondary = d.has_state(app.check_box("Secondary Tone"), "checked")
    bound = sine_step_bound(HIGHEST_RIGHT, secondary)

    recorder = d.Recorder(workdir).start()
    first_shown = d.session_start(app, "the session")
    d.require(recorder.wait_for(lambda f: len(f) >= d.RATE and d.rms_db(f[-d.RATE // 10:]) > -20, 20),
              "the tone is heard")
    d.check(recorder.wait_for_seconds(1.0), "a second of the tone is recorded")

    pid = app.process.pid
    os.kill(pid, signal.SIGSTOP)
    paused_at = len(recorder.frames())
    d.log("     stopped the program %d" % pid)
    try:
        # The pause itself: nothing of the program runs, whatever happens.
        time.sleep(PAUSE)
    finally:
        os.kill(pid, signal.SIGCONT)
    d.log("     let the program %d go on after %.0f s" % (pid, PAUSE))
    resumed_at = len(recorder.frames())
    d.check(recorder.wait_for_seconds(AFTER, timeout=AFTER + 30), "%.0f s recorded after the pause" % AFTER)
    recording = recorder.stop()

    # The silence the pause left in the sink, and the tone's return after it.
    runs = [r for r in silent_runs(recording, d.RATE // 2) if r[0] + r[1] > paused_at]
    d.require(runs, "the sink fell silent while the program was stopped")
    silence, length = runs[0]
    back = silence + length
    d.log("     silent %.2f s from recording frame %d; the tone back at frame %d (%.2f s after SIGCONT)"
          % (length / d.RATE, silence, back, (back - resumed_at) / d.RATE))
    after = recording[back:]
    d.require(len(after) >= int((AFTER - 1) * d.RATE),
              "the tone plays on after the pause: %.2f s recorded from its return" % (len(after) / d.RATE))
    if os.environ.get("VELORIA_PAUSE_RECORDING"):
        recording.tofile(os.environ["VELORIA_PAUSE_RECORDING"])

    # The server cuts the stream where it ran dry, a step no program can
    # shape; where it held the stream's next frames it plays them as the
    # program goes on (PipeWire: less than a graph cycle). So the return
    # either goes on from the frame before the silence, as the sine does, or
    # comes up from silence no faster than the sine.
    before = recording[silence - 1].astype(np.int32)
    first = recording[back].astype(np.int32)
    onwards = int(np.abs(first - before).max())
    rising = int(np.abs(first).max())
    d.log("     the frame before the silence %s, the first after it %s" % (before.tolist(), first.tolist()))
    d.check(min(onwards, rising) <= bound, "the tone returns where it was or from silence: a step of %d from "
            "the frame before the pause, %d from silence (the sine's own: %d)" % (onwards, rising, bound))
    jumps = steps(after)
    where = int(np.argmax(jumps))
    d.check(jumps[where] <= bound, "no step larger than the sine's own (%d) after the return: largest %d "
            "at +%.3f s" % (bound, int(jumps[where]), (where + 1) / d.RATE))
    # Any silence after the return is the one dip the program may make, faded
    # out and in (the steps above), no longer than the output's queue and
    # the fades around it.
    gaps = silent_runs(after, LONGEST_OWN_ZEROS)
    described = ", ".join("%d frames at +%.3f s" % (n, s / d.RATE) for s, n in gaps[:5]) or "none"
    d.log("     silences after the return: %s" % described)
    d.check(len(gaps) <= 1 and all(n <= LONGEST_DIP for _, n in gaps),
            "at most one silence after the return, no longer than %d frames: %s" % (LONGEST_DIP, described))
    d.check(d.rms_db(after[-d.RATE:]) > -12, "the tone is at its level after the return (%.1f dBFS in its "
            "last second)" % d.rms_db(after[-d.RATE:]))
    d.session_runs(app, "after the pause", d.countdown(app) or first_shown, seconds=1)
    d.check(app.alive(), "the program is still running")
    d.finish()


if __name__ == "__main__":
    main()
