#!/usr/bin/python3
"""How fast the tone answers Start and Stop, clicked as a user clicks them.

Programme "Active Concentration", sound None, Visualizer unticked. Every
click is a real one (XTest, the pointer resting on the Start/Stop button),
stamped as its release reaches the X server; the null sink's monitor is read
as it arrives (desktop.StampedRecorder at 10 ms), so a frame is set against
the click by the moment it reached the recorder, the recorder's own delay
included. The clicks: Start; Stop 1.5 s later; Start 0.1 s after that Stop
(a quick restart); Stop 3 s later; Start 2 s after that; Stop 1.5 s later.

  Start -> tone     the first frame after the click louder than -60 dBFS
                    that follows 10 ms of silence, and what begins there is
                    the tone (its carrier in the left channel): within
                    START_CEILING of the click, for each of the three Starts.
  Stop -> silence   the last frame louder than -60 dBFS before half a second
                    below it: within STOP_CEILING of the click, for the two
                    Stops not followed by a quick restart. The tone must be
                    what plays up to the click.

The ceilings leave room for a loaded machine; the figures themselves are
measured by bench/click-latency.py.

    python3 clicklatency.py PROGRAM
"""

import os
import time

import desktop as d

# PipeWire's graph on the test desktop runs 2048-frame cycles
# (tools/test-desktop) and hands the recorder a whole cycle at a time, so a
# frame can reach it up to one cycle later than on PulseAudio: there each
# ceiling is one cycle longer.
CYCLE = 2048 / d.RATE if os.environ.get("VELORIA_TEST_AUDIO_SERVER") == "pipewire" else 0.0
# s from the click to the first tone sample heard, for every Start: the tone
# after a quick restart is written over the silence the server holds, not
# after it.
START_CEILING = 0.100 + CYCLE
# s from the click to the last tone sample heard: the fade is written over
# what the server holds, from just ahead of where it plays, not after it.
STOP_CEILING = 0.100 + CYCLE
SOUNDS = ["Pink Noise", "Water", "Rain", "Lullaby", "None"]
HEARD = d.RATE // 2  # the frames after an onset that must be the tone


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def start(label):
    """Clicks Start; checks that the tone is heard within START_CEILING."""
    first = recorder.frame_count()
    clicked = pointer.click()

    def tone_begun():
        frames = recorder.frames()
        f = d.onset(frames, first)
        return (f, frames) if f is not None and len(frames) >= f + HEARD else None

    found = d.wait_until(tone_begun, timeout=15)
    d.require(found is not None, "%s: a sound begins after the click" % label)
    f, frames = found
    share = d.carrier_share(frames[f:f + HEARD])
    d.check(d.tone_heard(frames[f:f + HEARD]),
            "%s: what begins is the tone (%.3f of the left channel's energy at 396 Hz, %.0f dBFS)"
            % (label, share, d.loudest_db(frames[f:f + HEARD], d.RATE // 20)))
    latency = recorder.heard_at(f) - clicked
    d.check(latency <= START_CEILING, "%s: the tone is heard %.0f ms after the click (at most %.0f)"
            % (label, latency * 1000, START_CEILING * 1000))
    return clicked


def stop(label, measured=True):
    """Clicks Stop; unless a Start follows at once, checks that the tone is
    silent within STOP_CEILING."""
    frames = recorder.frames()
    d.check(d.tone_heard(frames[-HEARD:]), "%s: the tone plays up to the click (%.3f at 396 Hz)"
            % (label, d.carrier_share(frames[-HEARD:])))
    first = recorder.frame_count()
    clicked = pointer.click()
    if not measured:
        return clicked
    f = d.wait_until(lambda: d.last_loud(recorder.frames(), first), timeout=15)
    d.require(f is not None, "%s: the sink falls silent after the click" % label)
    d.require(f > first, "%s: the tone is still heard at the click" % label)
    latency = recorder.heard_at(f) - clicked
    d.check(latency <= STOP_CEILING, "%s: the last tone sample is heard %.0f ms after the click (at most %.0f)"
            % (label, latency * 1000, STOP_CEILING * 1000))
    return clicked


app = d.App(d.program()).start(timeout=60)
d.click(app.button("Active Concentration"))
d.require(d.wait_until(lambda: app.title_text() == "Active Concentration", 10) is not None,
          "the programme is picked")
d.require(app.select_combo("Pink Noise", "None", SOUNDS) == "None", "the sound None is chosen")
d.click(app.check_box("Visualizer"))
d.require(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 10) is not None,
          "Visualizer is unticked")
pointer = d.XTest()
pointer.move_onto(app.button("Start"))
recorder = d.StampedRecorder(10).start()
d.App.helpers.append(recorder.process)
d.require(d.wait_until(lambda: recorder.frame_count() > d.RATE // 2, 15) is not None, "the recorder runs")
d.require(not recorder.frames()[-d.RATE // 4:].any(), "the sink is silent before the first Start")

t = start("first Start of the process")
sleep_until(t + 1.5)
t = stop("Stop", measured=False)
sleep_until(t + 0.1)
t = start("Start 0.1 s after Stop")
sleep_until(t + 3)
t = stop("Stop 3 s later")
sleep_until(t + 2)
t = start("Start 2 s after that")
sleep_until(t + 1.5)
stop("Stop 1.5 s later")
d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "the button reads Start at the end")
recorder.stop()
d.finish()
