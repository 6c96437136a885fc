"""A user's session from start to stop, driven with real clicks and keys.

Picks "Active Concentration", no ambient sound and the default length, starts:
the countdown, the "Stop" caption, the locked programme buttons, the
full-screen flickering yellow light and the binaural tone, sample for sample,
with the secondary tone. Escape leaves the light while the sound goes on and
the Visualizer box unticks; ticking it brings the light back; Stop restores
the window and silences the sound. A second session without the secondary
tone and a ten-minute length plays the bare tone; a third with Pink Noise
carries the ambient sound about 15 dB under the tone.

    journey.py PATH-TO-VELORIA [--light-only]

--light-only ends after the first session: the light's path alone, which
tools/test-desktop --wayland runs again under weston.
"""

import os
import re
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

PROGRAMME = "Active Concentration"
START_BEAT = 15  # its start frequency in Hz
AMBIENTS = ["Pink Noise", "Water", "Rain", "Lullaby", "None"]
MINUTES = ["%d m" % m for m in range(5, 60, 5)]
PROGRAMMES = ["Active Concentration", "Complete Meditation", "Deep Sleep",
              "Deep Thought Meditation", "Dream Sleep", "Morning Wake", "Quick Meditation",
              "Relaxed to Deep Thought", "Relaxed to Complete Meditation",
              "Tired to Deep Sleep", "Tired to Dreaming"]
COUNTDOWN = re.compile(r"^\d\d:\d\d:\d\d$")


def programme_buttons(app):
    return [app.button(name) for name in PROGRAMMES]


def light_colour(image):
    """Colour of the middle of the screen (the flash surface): the median, as
    weston draws the pointer into what a screenshot shows."""
    h, w, _ = image.shape
    patch = image[h // 2 - 20:h // 2 + 20, w // 2 - 20:w // 2 + 20].reshape(-1, 3)
    return tuple(int(v) for v in np.median(patch, axis=0).round())


def check_exact_tone(recording, beat, tone, label):
    """The recorded stream equals the generator's buffer frame for frame."""
    reference = d.binaural_buffer(beat, tone)
    found = d.find_offset(recording, reference)
    if not d.check(found is not None, "%s: the recording contains the %d Hz beat buffer "
                   "(tone %s) exactly" % (label, beat, "on" if tone else "off")):
        return None
    rec_index, ref_index = found
    shift = rec_index - ref_index  # recording frame of buffer frame 0
    first = max(0, -shift)
    last = min(len(recording) - shift, d.BUFFER_FRAMES)
    rec = recording[first + shift:last + shift].astype(np.int32)
    ref = reference[first:last].astype(np.int32)
    equal = np.all(rec == ref, axis=1)
    # The monitor may miss the stream's first milliseconds; from the frame
    # after the last unequal one on, every frame is equal.
    unequal = np.nonzero(~equal)[0]
    start = int(unequal[-1]) + 1 if unequal.size else 0
    tail = equal[start:]
    d.log("     %s: buffer frames %d..%d recorded, %d equal, all equal from frame %d (%.1f ms) on, "
          "%d unequal before it" % (label, first, last - 1, int(equal.sum()), first + start,
                                   (first + start) * 1000.0 / d.RATE, unequal.size))
    d.check(first + start <= d.RATE // 10, "%s: every frame from the first 100 ms on equals the formula's" % label)
    d.check(tail.size >= 2 * d.RATE, "%s: %d equal frames in a row (at least 2 s)" % (label, tail.size))
    return shift


def main():
    executable = d.program()
    light_only = "--light-only" in sys.argv[2:]
    workdir = tempfile.mkdtemp(prefix="veloria-journey-")
    app = d.App(executable).start()
    width, height = d.screen_size()

    d.check(app.button("Start") is not None, "the window shows a Start button")
    d.check(app.title_text() == "Headphones required for best results",
            "the title reads the start-up hint: %r" % app.title_text())

    # Programme, by a real click.
    d.click(app.button(PROGRAMME))
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "clicking %r shows its title" % PROGRAMME)
    # Ambient sound: none, picked with a click and arrow keys.
    shown = app.select_combo("Pink Noise", "None", AMBIENTS)
    d.check(shown == "None", "the ambient box shows %r after picking None" % shown)
    d.check(app.find("combo box", "0 h") is not None and app.find("combo box", "5 m") is not None,
            "the length is 0 h / 5 m")
    d.check(d.has_state(app.check_box("Secondary Tone"), "checked"), "Secondary Tone is ticked")
    d.check(d.has_state(app.check_box("Visualizer"), "checked"), "Visualizer is ticked")

    # --- session 1: light, tone with the secondary tone, no ambient sound ------
    recorder = d.Recorder(workdir).start()
    app.start_clicked_at = time.monotonic()
    d.click(app.button("Start"))
    d.require(d.wait_until(lambda: app.button("Stop"), 10) is not None, "the button reads Stop")
    app.countdown_looked_from = time.monotonic()
    title = d.wait_until(lambda: d.countdown(app), 5)
    d.check(d.countdown_started(app, 300, title), "the countdown starts at 00:05:00: %r" % title)
    buttons = programme_buttons(app)
    d.check(all(b is not None and not d.has_state(b, "enabled") for b in buttons),
            "all eleven programme buttons are disabled")
    d.check(d.wait_until(app.session_screen_shown, 10) is not None,
            "a window covers the whole %dx%d screen" % (width, height))
    # Screenshots one after another until the flicker has shown three
    # colours, a bright one among them (a few dozen at most); those before the
    # first yellow one are left out, as the window can be shown a moment
    # before its first frame.
    colours = []
    ticked = []
    for _ in range(40):
        colour = light_colour(d.screenshot())
        if colours or d.yellowish(colour):
            colours.append(colour)
        ticked.append(d.has_state(app.check_box("Visualizer"), "checked"))
        if len(set(colours)) >= 3 and max(r for r, _, _ in colours) >= 60:
            break
    d.log("     light colours: %s" % colours)
    # Shown but not yet activated by the window manager (Wayland has the
    # compositor decide), the screen has not been left: the box stays ticked.
    d.check(all(ticked), "the Visualizer box stays ticked while the light is shown: %s" % ticked)
    d.check(colours and all(d.yellowish(c) for c in colours),
            "the light is yellow-ish (red = green, no blue) at every screenshot")
    d.check(max([r for r, _, _ in colours] or [0]) >= 60, "the light is bright in some screenshot")
    d.check(len(set(colours)) >= 3, "the light changes between screenshots (flicker): %d colours in %d"
            % (len(set(colours)), len(colours)))
    d.session_runs(app, "session 1", title)

    # Escape leaves the light; the sound goes on.
    d.key("Escape")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 10) is not None,
            "Escape removes the full-screen window")
    d.check(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 10)
            is not None, "the Visualizer box unticks")
    # Three seconds, longer than the tone's planned dip at a wrap of its
    # buffer (2.4 s), so that some of them are heard at full level.
    escaped_at = len(recorder.frames())
    d.check(recorder.wait_for_seconds(3.0), "the recording goes on after Escape")
    recording = recorder.stop()
    d.log("     recorded %.2f s" % (len(recording) / d.RATE))
    check_exact_tone(recording, START_BEAT, True, "session 1")
    after_escape = d.loudest_db(recording[escaped_at:])
    d.check(after_escape > -10, "the sound goes on after Escape (%.1f dBFS)" % after_escape)
    d.check(app.button("Stop") is not None and COUNTDOWN.match(app.title_text() or ""),
            "the session goes on after Escape: %r" % app.title_text())

    # Ticking the box brings the light back.
    d.click(app.check_box("Visualizer"))
    d.check(d.wait_until(app.session_screen_shown, 10) is not None,
            "ticking Visualizer brings the full-screen light back")
    d.check(d.has_state(app.check_box("Visualizer"), "checked"), "the box stays ticked")
    d.check(d.wait_until(lambda: light_colour(d.screenshot())[0] >= 60, 10) is not None,
            "the light is lit again")

    # Stop (through the button's action: the light covers the window).
    recorder = d.Recorder(workdir).start()
    app.press(app.button("Stop"))
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "after Stop the button reads Start")
    d.check(d.wait_until(lambda: all(d.has_state(b, "enabled") for b in programme_buttons(app)), 10)
            is not None, "the programme buttons are enabled again")
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "the title is restored: %r" % app.title_text())
    silent = recorder.wait_for_silence(0.5)
    tail = recorder.stop()
    d.check(silent, "the sound stops (last 0.5 s level %.1f dBFS)" % d.rms_db(tail[-d.RATE // 2:]))
    d.check(app.session_screen_shown(), "the light stays shown after Stop until Escape")
    d.key("Escape")
    d.check(d.wait_until(lambda: not app.session_screen_shown(), 10) is not None,
            "Escape then removes it")
    if light_only:
        d.check(app.alive(), "the program is still running")
        d.finish()

    # --- session 2: no light, no secondary tone, ten minutes --------------------
    d.click(app.check_box("Secondary Tone"))
    d.click(app.check_box("Visualizer"))
    d.check(not d.has_state(app.check_box("Secondary Tone"), "checked")
            and not d.has_state(app.check_box("Visualizer"), "checked"), "both boxes unticked")
    shown = app.select_combo("5 m", "10 m", MINUTES)
    d.check(shown == "10 m", "the minutes box shows %r" % shown)
    recorder = d.Recorder(workdir).start()
    app.start_clicked_at = time.monotonic()
    d.click(app.button("Start"))
    d.require(d.wait_until(lambda: app.button("Stop"), 10) is not None, "session 2 runs")
    app.countdown_looked_from = time.monotonic()
    title = d.wait_until(lambda: d.countdown(app), 5)
    d.check(d.countdown_started(app, 600, title), "the countdown starts at 00:10:00: %r" % title)
    # A second of the session on: a light would have been shown at the start.
    d.session_runs(app, "session 2", title, seconds=1)
    d.check(not app.session_screen_shown(), "with Visualizer unticked no light is shown")
    d.check(recorder.wait_for_seconds(3), "session 2 is recorded")
    recording = recorder.stop()
    check_exact_tone(recording, START_BEAT, False, "session 2")
    d.click(app.button("Stop"))
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "a real click on Stop stops it")

    # --- session 3: Pink Noise under the tone -----------------------------------
    shown = app.select_combo("None", "Pink Noise", AMBIENTS)
    d.check(shown == "Pink Noise", "the ambient box shows %r" % shown)
    recorder = d.Recorder(workdir).start()
    d.click(app.button("Start"))
    d.require(d.wait_until(lambda: app.button("Stop"), 10) is not None, "session 3 runs")
    d.check(recorder.wait_for_seconds(6), "session 3 is recorded")
    recording = recorder.stop()
    d.click(app.button("Stop"))
    reference = d.binaural_buffer(START_BEAT, False)
    shift = d.find_shift(recording, reference)
    d.log("     session 3: buffer frame 0 at recording frame %d" % shift)
    if d.check(shift >= 0, "session 3: the tone is found in the recording"):
        # Compare from 2 s into the buffer (past the fade-in and the ambient's
        # start-up) to the end of the recording.
        first = 2 * d.RATE
        last = min(len(recording) - shift, d.BUFFER_FRAMES)
        rec = recording[first + shift:last + shift].astype(np.int32)
        ref = reference[first:last].astype(np.int32)
        residual = rec - ref
        tone_db, residual_db = d.rms_db(ref), d.rms_db(residual)
        d.log("     session 3: %d frames compared, tone %.1f dBFS, residual %.1f dBFS, %.1f dB under"
              % (len(ref), tone_db, residual_db, tone_db - residual_db))
        d.check(len(ref) >= 2 * d.RATE, "at least 2 s compared")
        d.check(residual_db > -45, "the ambient sound is there (residual well above zero)")
        d.check(8 <= tone_db - residual_db <= 25, "the ambient sound is about 15 dB under the tone")
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "session 3 stops")
    d.check(app.alive(), "the program is still running")
    d.finish()


if __name__ == "__main__":
    main()
