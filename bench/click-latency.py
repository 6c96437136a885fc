#!/usr/bin/python3
"""How fast the sound answers a click on Start or Stop, measured on the built
program in private test desktops (tools/test-desktop --wm) by reading the null
sink's monitor as it arrives. Not part of the test suite; it asserts nothing
and prints a table. See bench/README.md.

    /usr/bin/python3 bench/click-latency.py PROGRAM [--runs N] [--jobs N]
        [--registry FILE] [--logs DIR] [--servers LIST] [--backends LIST]
        [--scenarios LIST] [--first SECONDS] [--trace]

PROGRAM is a built bin/veloria with its sounds in ../Resources/. Each run is
one scenario in a desktop of its own with a fresh program, programme "Active
Concentration" picked with the mouse:

  sequence          sound None, Visualizer unticked. Start (the first session
                    of the process), Stop FIRST s later (1.5), Start 0.1 s
                    after Stop, Stop 3 s later, Start 2 s after that, Stop
                    FIRST s later.
  sequence-wait1    the same with 1 s instead of 2 s before the last Start.
  sequence-noquick  the same without the quick restart: Start, Stop 3 s
                    later, Start 2 s after that, Stop FIRST s later.
  sequence-noise    `sequence` with the pink noise playing.
  noise             pink noise: with the light (Visualizer ticked) Start,
                    Stop 3 s later; then Escape, Visualizer unticked, Start,
                    Stop 3 s later.
  sequence-gap      `sequence` with the recorder away from GAP_FROM after the
                    last Stop until GAP_BEFORE before the last Start, and the
                    null sink's state and latency (pactl list sinks) then.
  calibrate         no program: a 5 ms burst written every 0.5 s through a
                    pacat at 10 ms, fed at the pace it plays through a pipe of
                    one page (23 ms), against the moment the recorder hears
                    it: the method's own delay with a client stream's (on
                    PipeWire mostly the stream's wait for the graph's
                    cycles).
  sequence-light, sequence-noise-light (not run unless asked for)
                    `sequence` and `sequence-noise` with the light: every
                    click after the first through AT-SPI.

The clicks. Every Start and Stop is a real click (XTest, through libXtst: the
pointer moved onto the button once, then press and, 30 ms later, release,
each flushed to the X server with XSync), stamped with the monotonic clock as
the release's XSync returns: the button acts on the release. A real click is
what a user does; AT-SPI's Press action is Qt's animateClick(), which holds
the button down for 100 ms before it acts. Only where the light covers the
window is a button pressed through AT-SPI; its moment is taken as the
action's return plus those 100 ms.

The sound. parec records the null sink's monitor at --latency-msec=10 into a
pipe from before the first click to after the last; every chunk read is
stamped on arrival (StampedRecorder of tests/e2e/sound.py), and a frame
is heard at its chunk's stamp less the frames that follow it in the chunk. So
every figure includes the recorder's own delay (the chunks' size, printed with
the table, and the transport). How late its deliveries came beyond the
earliest, on the sink's clock, is printed per cell (StampedRecorder.lateness_ms):
a few milliseconds on either server. On PipeWire it gets each graph cycle as
the sink takes it, as a native pw-record does.
  start → tone   the first frame after the click louder than -60 dBFS
                 (|sample| > 32) that follows 10 ms of silence (so the fade of
                 a session just stopped is not taken for the new one), sound
                 None. Under the pink noise, where the buffer's first frames
                 fit the recording best (desktop.find_shift over its first
                 second), which is where the buffer's frame 0 lies: on the
                 tone alone both are computed ("start_fit" in the log), and
                 the fit comes 1.7 ms before the first loud frame on
                 PipeWire, 8-9 ms on PulseAudio, whose monitor misses the
                 first milliseconds of a stream as the sink rewinds for it.
  stop → silence the last frame louder than -60 dBFS before 0.5 s below it,
                 tone and ambient sound alike.

Configurations: the server (--servers pulseaudio,pipewire; pipewire is
tools/test-desktop --pipewire) times Phonon's back end (--backends
gstreamer,vlc: PHONON_BACKEND=phonon_gstreamer or phonon_vlc).
--runs runs per cell (5), --jobs desktops at once (3; fewer disturb each
other less). GStreamer's registry is --registry FILE, by default
BUILD/gst-registry.bin for a PROGRAM BUILD/bin/veloria. The log of every run
is kept in --logs DIR; with --trace beside it the recording, the program's
own output and the server's events (pactl subscribe) with their moments. The
whole table (the scenarios but the light ones, 4 cells, 5 runs) takes about
10 minutes on 15 cores.
"""

import argparse
import concurrent.futures
import fcntl
import importlib.util
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import desktop as d  # noqa: E402

_spec = importlib.util.spec_from_file_location("ambient_return", os.path.join(HERE, "ambient-return.py"))
ambient_return = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(ambient_return)

START_BEAT = 15  # Hz, "Active Concentration" at its start
MATCH = d.RATE  # the frames of the buffer's start fitted under the noise
SEARCH = 2 * d.RATE  # how far after the click its start is looked for
RECORDER_LATENCY_MS = 10
CALIBRATION_STEP = 5  # ms written at a time by calibrate()
CALIBRATION_BURSTS = 8
GAP_FROM = 1.35  # sequence-gap: the recorder leaves this long after the Stop
GAP_BEFORE = 0.3  # and is back this long before the Start
ANIMATE_CLICK = 0.1  # Qt's animateClick(), which AT-SPI's Press action runs

SERVERS = ["pulseaudio", "pipewire"]
BACKENDS = {"gstreamer": "phonon_gstreamer", "vlc": "phonon_vlc"}
SCENARIOS = ["sequence", "sequence-wait1", "sequence-noquick", "sequence-noise", "noise", "sequence-gap",
             "calibrate"]
AMBIENTS = ["Pink Noise", "Water", "Rain", "Lullaby", "None"]

# The figures of the table: name, what it measures, the scenarios and the
# clicks (kind and index among that kind) it comes from.
FIGURES = [
    ("start_first", "Start → tone, first session of the process", [("sequence", "start", 0)]),
    ("stop_tone", "Stop → last sample > -60 dBFS (tone, sound None)",
     [("sequence", "stop", 1), ("sequence", "stop", 2)]),
    ("stop_noise_light", "Stop → silence, pink noise, light on (AT-SPI)", [("noise", "stop", 0)]),
    ("stop_noise_nolight", "Stop → silence, pink noise, light off", [("noise", "stop", 1)]),
    ("start_quick", "Start 0.1 s after Stop → new tone", [("sequence", "start", 1)]),
    ("start_third", "Start → tone, 3rd step (Start,Stop,+0.1 Start,+3 Stop,+2 Start)",
     [("sequence", "start", 2)]),
    ("start_third_wait1", "  the same with 1 s instead of 2 s", [("sequence-wait1", "start", 2)]),
    ("start_third_noquick", "  the same without the quick restart", [("sequence-noquick", "start", 1)]),
    ("start_third_noise", "  the same with pink noise", [("sequence-noise", "start", 2)]),
    ("start_third_gap", "  the same, recorder away from Stop+1.35 s to Start-0.3 s",
     [("sequence-gap", "start", 2)]),
    ("calibration", "the method itself: a burst through a 10 ms pacat → heard",
     [("calibrate", "start", i) for i in range(CALIBRATION_BURSTS)]),
]

# The rows of the short table at the end, by figure.
COMPACT = {
    "start_first": "Start → first tone sample, 1st session",
    "stop_tone": "Stop → silence (tone, sound None)",
    "stop_noise_light": "Stop → silence (pink noise, light on)",
    "stop_noise_nolight": "Stop → silence (pink noise, light off)",
    "start_quick": "Start 0.1 s after Stop → tone",
    "start_third": "Start → tone, 3rd step",
    "calibration": "a 10 ms pacat's burst → heard",
}


# --- inside one desktop --------------------------------------------------------


class Run:
    """One scenario's clicks and what the sink played meanwhile."""

    def __init__(self, app, recorder, pointer):
        self.app = app
        self.recorder = recorder
        self.pointer = pointer
        self.clicks = []  # (kind, moment, frames recorded by then)

    def mark(self, kind, moment):
        with self.recorder.lock:
            frames = len(self.recorder.data) // 4
        self.clicks.append((kind, moment, frames))
        return moment

    def click(self, kind):
        """A real click on the Start/Stop button."""
        return self.mark(kind, self.pointer.click())

    def press(self, kind):
        """The button pressed through AT-SPI (Qt clicks it ANIMATE_CLICK later)."""
        self.app.press(self.app.button("Stop" if kind == "stop" else "Start"))
        return self.mark(kind, time.monotonic() + ANIMATE_CLICK)


def tone_onset(frames, first, noise):
    """The frame where a tone begins after frame `first`, or None."""
    if not noise:
        return d.onset(frames, first)
    # Under the noise: where the session's buffer, whose first frames are
    # known exactly, fits the recording after the click best.
    segment = frames[first:first + SEARCH + MATCH]
    if len(segment) < MATCH + 1:
        return None
    return first + d.find_shift(segment, reference(), MATCH)


_reference = []


def reference():
    """The first session buffer of "Active Concentration" with the secondary
    tone (the window's defaults): the tone every start plays from frame 0."""
    if not _reference:
        _reference.append(d.binaural_buffer(START_BEAT, True))
    return _reference[0]


def analyse(run, noise):
    frames = run.recorder.frames()
    results = {"start": [], "stop": [], "start_fit": []}
    for index, (kind, moment, first) in enumerate(run.clicks):
        until = run.clicks[index + 1][2] if index + 1 < len(run.clicks) else len(frames)
        if kind == "start":
            f = tone_onset(frames, first, noise)
            if not noise:
                # The fit used under the noise, on the tone alone: the two
                # ways of finding the onset, side by side.
                fit = tone_onset(frames, first, True)
                results["start_fit"].append(None if fit is None else
                                            round((run.recorder.heard_at(fit) - moment) * 1000, 1))
        else:
            # A stop followed by a start within 0.5 s is not measured.
            following = run.clicks[index + 1][1] if index + 1 < len(run.clicks) else None
            f = None if following is not None and following - moment < 0.5 else d.last_loud(frames, first, until)
            if f is not None and f == first:
                f = None
        results[kind].append(None if f is None else round((run.recorder.heard_at(f) - moment) * 1000, 1))
    times = np.array(run.recorder.times)
    starts = np.array(run.recorder.starts + [len(frames)])
    chunks = np.diff(starts) * 1000.0 / d.RATE
    late = run.recorder.lateness_ms()
    recorder = {"chunk_ms_median": round(float(np.median(chunks)), 1),
                "chunk_ms_p95": round(float(np.percentile(chunks, 95)), 1),
                "gap_ms_median": round(float(np.median(np.diff(times)) * 1000), 1) if len(times) > 1 else None,
                "late_ms_median": round(float(np.median(late)), 1) if late.size else None,
                "late_ms_p95": round(float(np.percentile(late, 95)), 1) if late.size else None,
                "late_ms_max": round(float(late.max()), 1) if late.size else None}
    return results, recorder


def sink_latencies():
    """The null sink's state and latency lines in `pactl list sinks`."""
    out = d.run("pactl", "list", "sinks", check_rc=False)
    return [line.strip() for line in out.splitlines() if line.strip().startswith(("State:", "Latency:"))]


def trace_server(path):
    """pactl subscribe, each line stamped with the monotonic clock."""
    out = open(path, "w")
    process = subprocess.Popen(["pactl", "subscribe"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, bufsize=1)
    d.App.helpers.append(process)

    def read():
        for line in process.stdout:
            out.write("%.4f %s" % (time.monotonic(), line))
            out.flush()

    threading.Thread(target=read, daemon=True).start()


def calibrate():
    """The method's own delay: a burst written through a 10 ms pacat to the
    null sink at a known moment, against the moment the recorder hears it
    (the pacat's path and the recorder's together)."""
    recorder = d.StampedRecorder(RECORDER_LATENCY_MS).start()
    d.require(d.wait_until(lambda: len(recorder.frames()) > d.RATE // 2, 10) is not None, "the recorder runs")
    player = subprocess.Popen(["pacat", "--device=" + os.environ["VELORIA_TEST_SINK"], "--format=s16le",
                               "--rate=%d" % d.RATE, "--channels=2", "--raw",
                               "--latency-msec=%d" % RECORDER_LATENCY_MS], stdin=subprocess.PIPE)
    # The least pipe the kernel gives (a page, 23 ms of audio), so that what
    # waits in it ahead of a burst stays short.
    fcntl.fcntl(player.stdin.fileno(), fcntl.F_SETPIPE_SZ, 4096)
    step = CALIBRATION_STEP * d.RATE // 1000
    silence = bytes(step * 4)
    burst = np.tile(np.array([[20000, 20000], [-20000, -20000]], dtype="<i2"), (step // 2, 1)).tobytes()
    run = Run(None, recorder, None)
    begun = time.monotonic()
    written = 0
    bursts = 0
    while bursts < CALIBRATION_BURSTS:
        # Written at the pace it is played: one step per step of time.
        time.sleep(max(0.0, begun + written * CALIBRATION_STEP / 1000 - time.monotonic()))
        due = written * CALIBRATION_STEP / 1000 >= (bursts + 1) * 0.5
        if due:
            run.mark("start", time.monotonic())
            bursts += 1
        player.stdin.write(burst if due else silence)
        player.stdin.flush()
        written += 1
    for _ in range(int(1000 / CALIBRATION_STEP)):
        player.stdin.write(silence)
    player.stdin.close()
    player.wait(10)
    time.sleep(0.3)
    recorder.stop()
    results, recorder_figures = analyse(run, False)
    print("RESULT " + json.dumps(dict(results, recorder=recorder_figures, alive=True)), flush=True)


def inside(scenario, program, first_seconds, trace_dir):
    if scenario == "calibrate":
        calibrate()
        return
    noise = "noise" in scenario
    light = scenario == "noise" or scenario.endswith("-light")
    if trace_dir:
        trace_server(os.path.join(trace_dir, "server-events.log"))
    app = d.App(program).start(timeout=60)
    d.click(app.button("Active Concentration"))
    d.require(d.wait_until(lambda: app.title_text() == "Active Concentration", 5) is not None,
              "the programme is picked")
    if not noise:
        d.require(app.select_combo("Pink Noise", "None", AMBIENTS) == "None", "the sound None is chosen")
    if not light:
        d.click(app.check_box("Visualizer"))
        d.require(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 5) is not None,
                  "Visualizer is unticked")
    x, y, w, h = d.extents(app.button("Start"))
    pointer = d.XTest()
    pointer.move(x + w // 2, y + h // 2)
    recorder = d.StampedRecorder(RECORDER_LATENCY_MS).start()
    d.require(d.wait_until(lambda: len(recorder.frames()) > d.RATE // 2, 10) is not None, "the recorder runs")
    run = Run(app, recorder, pointer)
    runs = [run]
    sink_latency = {}
    print("CLOCK %.4f recording from %.4f" % (time.monotonic(), recorder.times[0]), flush=True)
    sleep_until = ambient_return.sleep_until

    if scenario == "noise":
        t = run.click("start")
        d.require(d.wait_until(lambda: d.ambient_heard(recorder.frames()[-d.RATE // 2:]), 15) is not None,
                  "the pink noise is heard")
        sleep_until(t + 3)
        run.press("stop")
        sleep_until(run.clicks[-1][1] + 2)
        # The light stays after Stop until Escape; then the box is unticked.
        d.key("Escape")
        d.require(d.wait_until(lambda: not d.light_shown(), 5) is not None, "Escape leaves the light")
        if d.has_state(app.check_box("Visualizer"), "checked"):
            d.click(app.check_box("Visualizer"))
        d.require(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 5) is not None,
                  "Visualizer is unticked")
        pointer.move(x + w // 2, y + h // 2)
        time.sleep(0.5)
        t = run.click("start")
        d.require(d.wait_until(lambda: d.ambient_heard(recorder.frames()[-d.RATE // 2:]), 15) is not None,
                  "the pink noise is heard again")
        sleep_until(t + 3)
        t = run.click("stop")
        sleep_until(t + 2)
    elif scenario == "sequence-noquick":
        t = run.click("start")
        sleep_until(t + 3)
        t = run.click("stop")
        sleep_until(t + 2)
        t = run.click("start")
        sleep_until(t + first_seconds)
        t = run.click("stop")
        sleep_until(t + 2)
    else:
        wait = 1 if scenario == "sequence-wait1" else 2
        # With the light the window is covered after the first Start.
        later = run.press if light else run.click
        t = run.click("start")
        sleep_until(t + first_seconds)
        t = later("stop")
        sleep_until(t + 0.1)
        t = later("start")
        sleep_until(t + 3)
        t = later("stop")
        if scenario == "sequence-gap":
            # The sink without its recorder from GAP_FROM after the Stop
            # until GAP_BEFORE before the Start, and the latency it runs
            # at then (its configured latency).
            sleep_until(t + GAP_FROM)
            recorder.stop()
            sink_latency["recorder away"] = sink_latencies()
            sleep_until(t + wait - GAP_BEFORE)
            sink_latency["before the Start"] = sink_latencies()
            recorder = d.StampedRecorder(RECORDER_LATENCY_MS).start()
            runs.append(Run(app, recorder, pointer))
            run = runs[-1]
            later = run.click
        sleep_until(t + wait)
        t = later("start")
        sleep_until(t + first_seconds)
        t = later("stop")
        sleep_until(t + 2)
    recorder.stop()
    d.check(app.button("Start") is not None, "the button reads Start at the end")
    results, recorder_figures = analyse(runs[0], noise)
    for other in runs[1:]:
        more, _ = analyse(other, noise)
        for kind in results:
            results[kind] += more[kind]
    if sink_latency:
        results["sink_latency"] = sink_latency
    result = dict(results, recorder=recorder_figures, alive=app.alive(),
                  clicks=[(k, round(m, 4)) for r in runs for k, m, _ in r.clicks],
                  loaded=ambient_return.loaded_outputs(app.process.pid))
    print("RESULT " + json.dumps(result), flush=True)
    if trace_dir:
        np.save(os.path.join(trace_dir, "recording.npy"), run.recorder.frames())
        np.save(os.path.join(trace_dir, "chunks.npy"), np.array([run.recorder.starts, run.recorder.times]))
        with open(os.path.join(trace_dir, "program.log"), "w") as out:
            out.write(app.output())
    app.kill()
    d.cleanup_helpers()


# --- the caller's side ---------------------------------------------------------


def run_one(program, registry, logs, server, backend, scenario, number, first_seconds, trace):
    env = dict(os.environ, VELORIA_GST_REGISTRY=registry, PHONON_BACKEND=BACKENDS[backend])
    name = "%s-%s-%s-%d" % (server, backend, scenario, number)
    trace_dir = ""
    if trace:
        trace_dir = os.path.join(logs, name + ".trace")
        os.makedirs(trace_dir, exist_ok=True)
    command = [os.path.join(TOP, "tools", "test-desktop"), "--wm"] + (["--pipewire"] if server == "pipewire" else [])
    command += ["--timeout", "200", "--", "/usr/bin/python3", "-B", os.path.abspath(__file__), "--inside",
                scenario, program, str(first_seconds), trace_dir]
    log = os.path.join(logs, name + ".log")
    with open(log, "w") as out:
        rc = subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT).returncode
    found = re.findall(r"^RESULT (.*)$", open(log).read(), re.M)
    return dict(server=server, backend=backend, scenario=scenario, run=number, rc=rc, log=log,
                result=json.loads(found[-1]) if found else None)


def spread(values):
    got = sorted(v for v in values if v is not None)
    missed = len(values) - len(got)
    if not got:
        return "-" if not values else "none of %d" % len(values)
    text = "%.0f / %.0f / %.0f" % (got[0], statistics.median(got), got[-1])
    return text + (" (%d missed)" % missed if missed else "")


def table(done, servers, backends):
    columns = [(s, b) for s in servers for b in backends]
    head = "%-64s" % "ms from the click, min / median / max" + "".join(
        " | %-22s" % ("%s %s" % (s, b)) for s, b in columns)
    print(head)
    print("-" * len(head))
    for _, what, sources in FIGURES:
        cells = []
        for server, backend in columns:
            values = []
            for scenario, kind, index in sources:
                for r in done:
                    if (r["server"], r["backend"], r["scenario"]) == (server, backend, scenario):
                        got = r["result"][kind] if r["result"] else []
                        values.append(got[index] if index < len(got) else None)
            cells.append(spread(values))
        print("%-64s" % what + "".join(" | %-22s" % c for c in cells))
    print()
    print("the recorder per cell: its chunks (median, 95th percentile, ms); its deliveries late beyond the")
    print("earliest on the sink's clock (median of the runs' medians, largest 95th percentile, largest, ms):")
    for server, backend in columns:
        rec = [r["result"]["recorder"] for r in done
               if (r["server"], r["backend"]) == (server, backend) and r["result"]]
        if rec:
            late = [x for x in rec if x.get("late_ms_median") is not None]
            print("  %s %s: chunks %.1f, %.1f; late %s" % (
                server, backend, statistics.median(x["chunk_ms_median"] for x in rec),
                max(x["chunk_ms_p95"] for x in rec),
                "%.1f, %.1f, %.1f" % (statistics.median(x["late_ms_median"] for x in late),
                                      max(x["late_ms_p95"] for x in late), max(x["late_ms_max"] for x in late))
                if late else "-"))


def compact(done, servers, backends):
    """The figures of the click-to-sound table in short: min-max (median)
    per server and back end, for the rows that were measured."""
    columns = [(s, b) for s in servers for b in backends]
    rows = []
    for name, what, sources in FIGURES:
        if name not in COMPACT:
            continue
        cells = []
        for server, backend in columns:
            values = []
            for scenario, kind, index in sources:
                for r in done:
                    if (r["server"], r["backend"], r["scenario"]) == (server, backend, scenario) and r["result"]:
                        got = r["result"][kind]
                        if index < len(got) and got[index] is not None:
                            values.append(got[index])
            cells.append("%.0f-%.0f (%.0f)" % (min(values), max(values), statistics.median(values))
                         if values else "-")
        if any(c != "-" for c in cells):
            rows.append((COMPACT[name], cells))
    print()
    print("In short, ms from the click, min-max (median):")
    first = max([len("what")] + [len(what) for what, _ in rows])
    names = ["%s %s" % column for column in columns]
    widths = [max([len(n)] + [len(cells[k]) for _, cells in rows]) for k, n in enumerate(names)]
    print("| %-*s |" % (first, "what") + "".join(" %-*s |" % (w, n) for w, n in zip(widths, names)))
    print("|" + "-" * (first + 2) + "|" + "".join("-" * (w + 2) + "|" for w in widths))
    for what, cells in rows:
        print("| %-*s |" % (first, what) + "".join(" %-*s |" % (w, c) for w, c in zip(widths, cells)))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        if sys.argv[2] == "warm":
            ambient_return.warm(os.path.abspath(sys.argv[3]))
        else:
            inside(sys.argv[2], os.path.abspath(sys.argv[3]), float(sys.argv[4]), sys.argv[5])
        return
    parser = argparse.ArgumentParser(description="How fast the sound answers Start and Stop.")
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--registry")
    parser.add_argument("--logs")
    parser.add_argument("--servers", default=",".join(SERVERS))
    parser.add_argument("--backends", default=",".join(BACKENDS))
    parser.add_argument("--scenarios", default=",".join(SCENARIOS))
    parser.add_argument("--first", type=float, default=1.5)
    parser.add_argument("--trace", action="store_true")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    registry = os.path.abspath(args.registry or os.path.join(os.path.dirname(program), "..", "gst-registry.bin"))
    logs = args.logs or tempfile.mkdtemp(prefix="veloria-click-latency-")
    os.makedirs(logs, exist_ok=True)
    servers, backends, scenarios = args.servers.split(","), args.backends.split(","), args.scenarios.split(",")
    print("program %s (modified %s)" % (program, time.strftime("%Y-%m-%d %H:%M", time.localtime(
        os.path.getmtime(program)))))
    print("logs in %s; %d run(s) per cell, %d desktop(s) at once; load %s"
          % (logs, args.runs, args.jobs, open("/proc/loadavg").read().split()[:3]), flush=True)
    env = dict(os.environ, VELORIA_GST_REGISTRY=registry, PHONON_BACKEND="phonon_gstreamer")
    subprocess.run([os.path.join(TOP, "tools", "test-desktop"), "--timeout", "200", "--", "/usr/bin/python3",
                    "-B", os.path.abspath(__file__), "--inside", "warm", program],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = [(server, backend, scenario, number) for number in range(1, args.runs + 1)
            for scenario in scenarios for server in servers for backend in backends]
    done = []
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, program, registry, logs, *job, args.first, args.trace) for job in work]
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            done.append(r)
            g = r["result"]
            if g is None:
                print("%-10s %-9s %-16s run %d: no result (exit %d), see %s"
                      % (r["server"], r["backend"], r["scenario"], r["run"], r["rc"], r["log"]), flush=True)
                continue
            print("%-10s %-9s %-16s run %d: start %s, stop %s (ms)%s"
                  % (r["server"], r["backend"], r["scenario"], r["run"], g["start"], g["stop"],
                     "" if g["alive"] else ", PROGRAM ENDED"), flush=True)
    print("\n%d runs in %.0f s; load %s\n" % (len(done), time.monotonic() - started,
                                             open("/proc/loadavg").read().split()[:3]))
    table(done, servers, backends)
    compact(done, servers, backends)


if __name__ == "__main__":
    main()
