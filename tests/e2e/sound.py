"""What the test desktop's sink plays: recording it, and reading the tone
and the ambient sound in a recording (desktop.py)."""

import bisect
import math
import os
import re
import signal
import subprocess
import threading
import time

import numpy as np

from harness import check, wait_until

RATE = 44100
BUFFER_FRAMES = 661500  # 15 s, the generator's whole buffer
CARRIER = 396.0
TWO_PI = 6.283185307179586
TONE_OMEGA = 3317.5218421908216  # 2 pi x 528 Hz


def interrupt(process):
    """Ends a recorder as Ctrl+C does (it writes out what it holds), killing it
    when it has not ended within 5 s."""
    if process.poll() is None:
        process.send_signal(signal.SIGINT)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Recorder:
    """Records what the null sink plays, bit for bit (s16le, 44100 Hz, stereo)."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "rec-%d.raw" % int(time.monotonic() * 1000))
        self.process = None

    def start(self):
        sink = os.environ["VELORIA_TEST_SINK"]
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % sink, "--format=s16le", "--rate=44100",
             "--channels=2", "--raw", "--latency-msec=20", self.path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # parec writes as soon as its stream runs: from the first bytes on,
        # what the sink plays is caught.
        if not wait_until(lambda: os.path.exists(self.path) and os.path.getsize(self.path) > 0,
                          timeout=15):
            raise RuntimeError("the recorder did not start")
        return self

    def frames(self):
        """What was recorded so far, as an (n, 2) int16 array; the recording goes on."""
        data = open(self.path, "rb").read() if os.path.exists(self.path) else b""
        data = data[: len(data) // 4 * 4]
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2)

    def wait_for(self, predicate, timeout=15):
        """Waits until predicate(frames so far) holds; returns whether it did."""
        return wait_until(lambda: predicate(self.frames()), timeout=timeout, interval=0.1) is not None

    def wait_for_seconds(self, seconds, timeout=30):
        """Waits until the recording holds `seconds` more of sound from now on."""
        target = len(self.frames()) + int(seconds * RATE)
        return self.wait_for(lambda frames: len(frames) >= target, timeout)

    def wait_for_silence(self, seconds=0.5, timeout=15):
        """Waits until the recording ends in `seconds` of digital silence."""
        count = int(seconds * RATE)
        return self.wait_for(lambda frames: len(frames) >= count and not frames[-count:].any(),
                             timeout)

    def stop(self):
        """Ends the recording; returns the frames as an (n, 2) int16 array."""
        if self.process:
            interrupt(self.process)
        data = open(self.path, "rb").read() if os.path.exists(self.path) else b""
        data = data[: len(data) // 4 * 4]
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2)


class StampedRecorder:
    """Records the null sink's monitor through a pipe, noting for each chunk
    read the monotonic time it arrived, so that a frame can be set against
    the moment of a click (heard_at). `latency_ms` is the recorder's latency
    asked of the server: how much it lets pile up before a read."""

    def __init__(self, latency_ms=20):
        self.latency_ms = latency_ms
        self.data = bytearray()
        self.starts = []  # frame index of each chunk's first frame
        self.times = []  # when that chunk arrived
        self.lock = threading.Lock()

    def start(self):
        self.process = subprocess.Popen(
            ["parec", "--device=%s.monitor" % os.environ["VELORIA_TEST_SINK"], "--format=s16le",
             "--rate=%d" % RATE, "--channels=2", "--raw", "--latency-msec=%d" % self.latency_ms],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()
        return self

    def _read(self):
        fd = self.process.stdout.fileno()
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                return
            now = time.monotonic()
            with self.lock:
                self.starts.append(len(self.data) // 4)
                self.times.append(now)
                self.data += chunk

    def frame_count(self):
        with self.lock:
            return len(self.data) // 4

    def frames(self):
        with self.lock:
            data = bytes(self.data[: len(self.data) // 4 * 4])
        return np.frombuffer(data, dtype="<i2").reshape(-1, 2)

    def arrival(self, frame):
        """When the chunk holding `frame` arrived."""
        with self.lock:
            return self.times[max(0, bisect.bisect_right(self.starts, frame) - 1)]

    def heard_at(self, frame):
        """The moment `frame` was heard: its chunk's arrival, less the frames
        that follow it in that chunk (a chunk's frames end as it arrives)."""
        with self.lock:
            k = max(0, bisect.bisect_right(self.starts, frame) - 1)
            end = self.starts[k + 1] if k + 1 < len(self.starts) else len(self.data) // 4
            return self.times[k] - (end - 1 - frame) / RATE

    def lateness_ms(self):
        """How late each delivery of frames reached the recorder beyond the
        earliest one did, in ms, on the sink's clock: the sink's frames
        follow each other at RATE, so a delivery (a chunk that came more than
        1 ms after the one before) is late by its arrival less its first
        frame's place, less the least of those. What a read delayed by the
        machine adds to a figure; the transport every delivery shares is not
        in it."""
        with self.lock:
            starts = np.array(self.starts, dtype=np.float64)
            times = np.array(self.times)
        if times.size < 2:
            return np.zeros(0)
        delivery = np.concatenate(([True], np.diff(times) > 0.001))
        late = times[delivery] - starts[delivery] / RATE
        return (late - late.min()) * 1000.0

    def stop(self):
        interrupt(self.process)


# A sample above LOUD is louder than -60 dBFS.
LOUD = 32
# A sound's onset follows this much silence (10 ms), so that the fade of a
# session just stopped is not taken for the next one's start.
QUIET_BEFORE = RATE // 100
# A sound has ended when this much silence (0.5 s) follows its last loud frame.
SILENT_AFTER = RATE // 2


def onset(frames, first):
    """The first frame from `first` on louder than -60 dBFS that follows
    QUIET_BEFORE frames of silence, or None."""
    loud = np.nonzero(np.abs(frames).max(axis=1) > LOUD)[0]
    gaps = np.diff(np.concatenate(([-QUIET_BEFORE - 1], loud)))
    onsets = loud[(gaps > QUIET_BEFORE) & (loud >= first)]
    return int(onsets[0]) if onsets.size else None


def last_loud(frames, first, until=None):
    """The last frame louder than -60 dBFS from frame `first` on, before the
    first SILENT_AFTER frames below it (before frame `until`): `first` when
    it is silent from there on, None while no such silence has been
    recorded yet."""
    level = np.abs(frames[first:until]).max(axis=1) > LOUD
    loud = np.nonzero(level)[0]
    previous = None
    for f in loud:
        if previous is not None and f - previous > SILENT_AFTER:
            break
        previous = f
    if previous is None:
        return first if len(level) > SILENT_AFTER else None
    if len(level) - previous <= SILENT_AFTER:
        return None
    return int(previous + first)


def carrier_share(samples, frequency=CARRIER, width=10.0):
    """The share of the left channel's energy within `width` Hz of
    `frequency` (the tone's carrier, which only the left channel holds
    alone): near 1 for the binaural tone, whose right channel and secondary
    tone lie elsewhere, near 0 for a noise or any other sound."""
    x = np.asarray(samples, dtype=np.float64)
    left = x[:, 0] if x.ndim == 2 else x
    if left.size < RATE // 4:  # too few frames to resolve 10 Hz
        return 0.0
    spectrum = np.abs(np.fft.rfft(left * np.hanning(left.size))) ** 2
    freqs = np.fft.rfftfreq(left.size, 1.0 / RATE)
    total = float(spectrum.sum())
    near = float(spectrum[np.abs(freqs - frequency) <= width].sum())
    return near / total if total > 0 else 0.0


def tone_heard(samples):
    """Whether the binaural tone is what plays in `samples` (a quarter of a
    second or more): loud enough, and most of the left channel's energy at
    its carrier (measured on the null sink: 0.98 for the tone, in its
    fade-in too; 0.003 to 0.012 for the pink noise alone)."""
    return loudest_db(samples, RATE // 20) > -40.0 and carrier_share(samples) > 0.5


def rms_db(samples):
    """Root mean square level in dB relative to full scale (32767)."""
    x = np.asarray(samples, dtype=np.float64)
    if x.size == 0:
        return -math.inf
    value = math.sqrt(float(np.mean(x * x)))
    return 20 * math.log10(value / 32767.0) if value > 0 else -math.inf


_sine_cache = {}


def _second_of_sine(omega):
    """sin(omega * t / 44100) for t = 0..44099, with the C library's sin."""
    if omega not in _sine_cache:
        _sine_cache[omega] = np.array([math.sin(omega * t / 44100.0) for t in range(RATE)])
    return _sine_cache[omega]


def binaural_buffer(beat, tone):
    """The generator's 15 s buffer for a whole-hertz beat: (661500, 2) int16.

    Frame i: t = i mod 44100; left sin(396 x 2pi x t / 44100), right the same at
    396 + beat (summed in single precision), tone sin(2pi x 528 x t / 44100);
    the single-precision gain fades in over frames 0..52919, holds
    52919/52920 and fades out from frame 608581; each term is scaled, then
    truncated toward zero on its own.
    """
    i = np.arange(BUFFER_FRAMES)
    t = i % RATE
    left = _second_of_sine(CARRIER * TWO_PI)[t]
    right_frequency = float(np.float32(np.float32(CARRIER) + np.float32(beat)))
    right = _second_of_sine(right_frequency * TWO_PI)[t]
    gain = np.empty(BUFFER_FRAMES, dtype=np.float32)
    gain[:52920] = (i[:52920] / 52920.0).astype(np.float32)
    gain[52920:608581] = np.float32(52919 / 52920.0)
    gain[608581:] = (1.0 - (i[608581:] - 608580) / 52920.0).astype(np.float32)
    g = gain.astype(np.float64)
    out_left = np.trunc((0.7 * (32767.0 * left)) * g).astype(np.int32)
    out_right = np.trunc((0.7 * (32767.0 * right)) * g).astype(np.int32)
    if tone:
        term = np.trunc(((32767.0 * _second_of_sine(TONE_OMEGA)[t]) * 0.1) * g).astype(np.int32)
        out_left += term
        out_right += term
    return np.stack([out_left, out_right], axis=1).astype(np.int16)


def find_offset(recording, reference, probe=2205, search=3 * RATE):
    """Where the reference buffer lies in a recording of it alone, exactly.

    Returns (recording_index, reference_index) of one frame pair at which
    probe consecutive frames are equal, or None.
    """
    loud = np.nonzero(np.abs(recording[:, 0].astype(np.int32)) > 3000)[0]
    if loud.size == 0:
        return None
    start = int(loud[0]) + RATE // 2  # well inside the sound, past the fade-in's start
    if start + probe > len(recording):
        return None
    segment = recording[start:start + probe].astype(np.int32)
    ref = reference.astype(np.int32)
    limit = min(search, len(ref) - probe)
    candidates = np.nonzero((ref[:limit, 0] == segment[0, 0]) & (ref[:limit, 1] == segment[0, 1]))[0]
    for c in candidates:
        if np.array_equal(ref[c:c + probe], segment):
            return start, int(c)
    return None


def find_shift(recording, reference, span=3 * RATE):
    """The recording frame at which reference frame 0 lies, for a recording of
    the reference mixed with other sound: the shift that leaves the least
    residual energy over the reference's first span frames, both channels
    (computed for every shift at once through FFT cross-correlation)."""
    x = recording.astype(np.float64)
    y = reference[:span].astype(np.float64)
    shifts = len(x) - len(y) + 1
    if shifts <= 0:
        return -1
    size = 1 << int(math.ceil(math.log2(len(x) + len(y))))
    cross = np.zeros(shifts)
    for channel in range(2):
        spectrum = np.fft.rfft(x[:, channel], size) * np.conj(np.fft.rfft(y[:, channel], size))
        cross += np.fft.irfft(spectrum, size)[:shifts]
    energy = np.concatenate([[0.0], np.cumsum((x * x).sum(axis=1))])
    window = energy[len(y):len(y) + shifts] - energy[:shifts]
    # |x_s - y|^2 = |x_s|^2 - 2 x_s.y + |y|^2; the last term is the same for all s.
    return int(np.argmin(window - 2 * cross))


# What ambient_db() reads in the recordings of a session, in half-second
# windows once the sound has begun: pink noise -36 to -35 dBFS, rain -33 to
# -31, water -48 to -41; the tone with no ambient sound -104 to -103, on
# PulseAudio and on PipeWire. A sound is heard above AMBIENT_HEARD: 33 dB over
# the tone alone, 22 dB under the quietest half second of water.
AMBIENT_HEARD = -70.0
# The part of the spectrum read, and the window it is read in.
AMBIENT_BAND = (3000.0, 15000.0)
AMBIENT_WINDOW = 4096


def ambient_db(samples):
    """The broadband level in dBFS between 3 and 15 kHz of `samples`: the
    share of an ambient sound of noise (pink noise, water, rain), which the
    binaural tone cannot reach.

    Each window of AMBIENT_WINDOW frames is weighted by a Hann window and
    read as the median of its band's bins, scaled to the whole band: a noise
    fills every bin, while what the tone leaves above 3 kHz (its spectral
    leakage, the server's resampling, a single click) fills a few, which the
    median passes over. The result is the median over the windows. The
    lullaby, a melody of a few tones, reads like the tone alone here."""
    x = np.asarray(samples, dtype=np.float64)
    if x.ndim == 2:
        x = x.mean(axis=1)
    n = AMBIENT_WINDOW
    if x.size < n:
        return -math.inf
    weights = np.hanning(n)
    freqs = np.fft.rfftfreq(n, 1.0 / RATE)
    band = (freqs > AMBIENT_BAND[0]) & (freqs < AMBIENT_BAND[1])
    levels = []
    for start in range(0, x.size - n + 1, n):
        spectrum = np.fft.rfft(x[start:start + n] * weights)
        bins = np.abs(spectrum[band]) ** 2 * 2 / float(np.sum(weights * weights))
        power = float(np.median(bins)) * int(band.sum()) / n
        levels.append(10 * math.log10(power / (32767.0 ** 2)) if power > 0 else -math.inf)
    return float(np.median(levels))


def ambient_heard(samples):
    """Whether an ambient sound of noise plays in `samples` (ambient_db)."""
    return ambient_db(samples) > AMBIENT_HEARD


def check_sink(app):
    """Where VELORIA_EXPECT_SINK names the plugin of the GStreamer sink the
    test is for (libgstalsa.so or libgstpulseaudio.so), checks that the
    ambient sound plays through that sink now: the plugin is loaded, and the
    server has the stream the sink makes. Through alsasink the sound is an
    "ALSA Playback" stream of the program's (ALSA's PulseAudio plugin);
    through pulsesink it is GStreamer's own "Playback Stream". Call it while
    the ambient sound is heard."""
    sink = os.environ.get("VELORIA_EXPECT_SINK")
    if not sink:
        return
    loaded = {line.split()[-1].rsplit("/", 1)[-1] for line in open("/proc/%d/maps" % app.process.pid)
              if "/" in line}
    listing = subprocess.run(["pactl", "list", "sink-inputs"], capture_output=True, text=True).stdout
    names = []
    for block in listing.split("Sink Input #")[1:]:
        if 'application.process.id = "%d"' % app.process.pid in block:
            found = re.search(r'media\.name = "([^"]*)"', block)
            names.append(found.group(1) if found else "")
    if sink == "libgstalsa.so":
        through = "ALSA Playback" in names and "Playback Stream" not in names
    else:
        through = "Playback Stream" in names
    check(sink in loaded and through,
          "the ambient sound plays through GStreamer's %s (%s; the program's streams: %s)"
          % (sink, "loaded" if sink in loaded else "not loaded", ", ".join(names) or "none"))


def loudest_db(samples, window=RATE // 10):
    """The level of the loudest `window` frames of `samples` (dBFS): a sound
    that plays somewhere in them, whatever dips it takes."""
    levels = [rms_db(samples[i:i + window]) for i in range(0, len(samples) - window + 1, window)]
    return max(levels) if levels else -math.inf

