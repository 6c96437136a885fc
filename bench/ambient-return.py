#!/usr/bin/python3
"""How long the ambient sound and the tone take to be heard again once the
audio server is back, measured on the built program in private test desktops
(tools/test-desktop). Not part of the test suite; it asserts nothing and
prints a table. See bench/README.md.

    /usr/bin/python3 bench/ambient-return.py PROGRAM [--runs N] [--jobs N]
        [--registry FILE] [--logs DIR] [--servers LIST] [--outputs LIST]
        [--scenarios LIST]

PROGRAM is a built bin/veloria with its sounds in ../Resources/. Each run is
one scenario in a desktop of its own, with a fresh program whose session plays
the pink noise (the default sound) with the light; before anything is done to
the server, the tone and the noise are heard.

  freeze40  the server stopped (SIGSTOP); Stop pressed at +1 s, Start at
            +3 s; the server goes on (SIGCONT) at +40 s. Measured from SIGCONT.
  restart   the server killed (SIGKILL) and started again at once with its
            own command line, as tests/e2e/pulserestart.py does (on PipeWire
            pipewire-pulse, and the null sink made again). Measured from the
            moment the new server answers `pactl info`.
  freeze20  the server stopped for 20 s, no clicks. Measured from SIGCONT.

"The server" is pulseaudio, or pipewire-pulse on PipeWire.

The rule. What the null sink plays is recorded (parec on its monitor) from
just before the server's return (for restart, from when its sink is there) and
cut into consecutive 0.5 s windows from the first frame on. Each window is
stamped with the monotonic time its first frame reached the recorder. A sound
is back at the stamp of the first of two windows in a row in which it is
heard: the ambient sound by desktop.ambient_heard (the median broadband level
in 3-15 kHz above -70 dBFS; the tone alone reads -104 there, pink noise -35),
the tone by an RMS level over -12 dBFS (the tone alone is about -6). A sound
not back by 45 s after the reference moment is "never". After both are back
the recording goes on 3 s, and any of those windows without the ambient sound
is reported ("lost again").

Configurations: the server (--servers pulseaudio,pipewire; pipewire is
tools/test-desktop --pipewire) times the ambient sound's output (--outputs):
  gst-alsasink   PHONON_BACKEND=phonon_gstreamer: with its PulseAudio support
                 off, Phonon's GStreamer back end makes alsasink by name
                 wherever gstreamer1.0-alsa is installed (through ALSA's
                 pulse plugin)
  gst-pulsesink  the same with PHONON_GST_AUDIOSINK=autoaudiosink and
                 GST_PLUGIN_FEATURE_RANK=alsasink:NONE: the sink it makes
                 where gstreamer1.0-alsa is missing, autoaudiosink, which
                 picks pulsesink. The rank alone changes nothing, since
                 alsasink is made by name.
  vlc            PHONON_BACKEND=phonon_vlc
What really plays is printed for each run: the GStreamer sink plugin the
program loaded (libgstalsa or libgstpulseaudio, from /proc/PID/maps), or for
VLC, which loads all its audio output plugins, its own PulseAudio stream
("audio stream"), with the program's streams at the server.

--runs runs per cell (3), --jobs desktops at once (5). GStreamer's registry
is VELORIA_GST_REGISTRY as the tests set it: --registry FILE, by default
BUILD/gst-registry.bin for a PROGRAM BUILD/bin/veloria (where the tests keep
it); it is built once before the runs. The log of every run is kept in --logs DIR (a new directory under /tmp
by default). The whole table (2 x 3 x 3 cells x 3 runs) took 6 minutes on
15 cores at a load of about 3.5.
"""

import argparse
import concurrent.futures
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time


HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
import desktop as d  # noqa: E402
from frozenstart import desktop_server  # noqa: E402

WINDOW = d.RATE // 2  # 0.5 s
GIVE_UP = 45.0  # seconds after the reference moment
AFTER = 6  # windows recorded once both sounds are back
TONE_HEARD = -12.0  # dBFS RMS

SERVERS = ["pulseaudio", "pipewire"]
OUTPUTS = {
    "gst-alsasink": {"PHONON_BACKEND": "phonon_gstreamer"},
    "gst-pulsesink": {"PHONON_BACKEND": "phonon_gstreamer", "PHONON_GST_AUDIOSINK": "autoaudiosink",
                      "GST_PLUGIN_FEATURE_RANK": "alsasink:NONE"},
    "vlc": {"PHONON_BACKEND": "phonon_vlc"},
}
# What shows that the ambient sound plays through that output: the GStreamer
# sink plugin loaded (and not the other one), or VLC's own PulseAudio stream
# ("audio stream"; through ALSA it would be "ALSA Playback"). VLC loads all its audio output plugins to list the devices.
def as_configured(output, loaded, streams):
    if output == "gst-alsasink":
        return "libgstalsa" in loaded and "libgstpulseaudio" not in loaded
    if output == "gst-pulsesink":
        return "libgstpulseaudio" in loaded and "libgstalsa" not in loaded
    return "phonon_vlc" in loaded and "audio stream" in streams


def seen(loaded, streams):
    """What was loaded and played, in short: the GStreamer sink plugins or
    VLC, and the program's streams at the server."""
    libraries = [n for n in loaded if n.startswith("libgst")] + (["vlc"] if "phonon_vlc" in loaded else [])
    counted = ["%d x %s" % (streams.count(n), n) if streams.count(n) > 1 else n for n in sorted(set(streams))]
    return "%s; %s" % ("+".join(libraries) or "?", ", ".join(counted) or "no stream")
SCENARIOS = ["freeze40", "restart", "freeze20"]


# --- inside one desktop --------------------------------------------------------


def first_of_two(heard):
    for k in range(len(heard) - 1):
        if heard[k] and heard[k + 1]:
            return k
    return None


def measure(recorder, reference):
    """Seconds from `reference` to the ambient sound's and the tone's return
    (None for never), the windows' levels, and the windows after the ambient
    sound's return that lacked it."""
    ambient, tone, levels = [], [], []
    while True:
        frames = recorder.frames()
        while (len(ambient) + 1) * WINDOW <= len(frames):
            window = frames[len(ambient) * WINDOW:(len(ambient) + 1) * WINDOW]
            levels.append((d.ambient_db(window), d.rms_db(window)))
            ambient.append(levels[-1][0] > d.AMBIENT_HEARD)
            tone.append(levels[-1][1] > TONE_HEARD)
        a, t = first_of_two(ambient), first_of_two(tone)
        if a is not None and t is not None and len(ambient) >= max(a, t) + 2 + AFTER:
            break
        if time.monotonic() > reference + GIVE_UP + 1:
            break
        time.sleep(0.1)
    recorder.stop()

    def back(k):
        if k is None:
            return None
        seconds = recorder.arrival(k * WINDOW) - reference
        return round(seconds, 2) if seconds <= GIVE_UP else None

    a = first_of_two(ambient)
    lost = sum(1 for heard in ambient[a + 2:a + 2 + AFTER] if not heard) if a is not None else None
    return back(a), back(first_of_two(tone)), levels, lost


def loaded_outputs(pid):
    """The audio outputs the program has loaded: GStreamer's sink plugins,
    VLC's audio output plugins, Phonon's back end."""
    found = set()
    for line in open("/proc/%d/maps" % pid):
        path = line.split()[-1]
        name = os.path.basename(path)
        if name in ("libgstalsa.so", "libgstpulseaudio.so") or name.startswith("phonon_"):
            found.add(name[:-3])
        elif "/vlc/plugins/audio_output/" in path:
            found.add("vlc:" + name[3:-len("_plugin.so")])
    return sorted(found)


def streams_of(pid):
    """The media names of the program's playback streams at the server."""
    listed = subprocess.run(["pactl", "--format=json", "list", "sink-inputs"], capture_output=True, text=True)
    try:
        streams = json.loads(listed.stdout)
    except ValueError:
        return []
    return sorted(s["properties"].get("media.name", "?") for s in streams
                  if s["properties"].get("application.process.id") == str(pid))


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def pressed(app, button, answer):
    """Presses `button`; seconds until the window shows `answer`, or None."""
    start = time.monotonic()
    app.press(app.button(button))
    if d.wait_until(lambda: app.button(answer), 5) is None:
        return None
    return round(time.monotonic() - start, 2)


def freeze(app, seconds, clicks, notes):
    server = desktop_server()
    d.require(server is not None, "this desktop's audio server is found")
    os.kill(server, signal.SIGSTOP)
    stopped = time.monotonic()
    d.log("     stopped the audio server %d" % server)
    try:
        if clicks:
            sleep_until(stopped + 1)
            notes["stop_answered_s"] = pressed(app, "Stop", "Start")
            sleep_until(stopped + 3)
            notes["start_answered_s"] = pressed(app, "Start", "Stop")
            d.log("     Stop answered after %s s, Start after %s s"
                  % (notes["stop_answered_s"], notes["start_answered_s"]))
        # Its connection waits in the server's socket until the server goes on.
        sleep_until(stopped + seconds - 1)
        recorder = d.StampedRecorder().start()
        sleep_until(stopped + seconds)
    finally:
        os.kill(server, signal.SIGCONT)
        reference = time.monotonic()
    d.log("     let the audio server %d go on after %.1f s" % (server, reference - stopped))
    return reference, recorder


def restart(app, notes):
    server = desktop_server()
    d.require(server is not None, "this desktop's audio server is found")
    argv = [a.decode() for a in open("/proc/%d/cmdline" % server, "rb").read().split(b"\0")[:-1]]
    os.kill(server, signal.SIGKILL)
    d.log("     killed the audio server %d" % server)
    # Gone, or a zombie: its socket is closed.
    d.wait_until(lambda: not os.path.exists("/proc/%d" % server)
                 or open("/proc/%d/stat" % server).read().rsplit(")", 1)[1].split()[0] == "Z", 5, 0.01)
    d.App.helpers.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    answers = d.wait_until(lambda: subprocess.run(["pactl", "info"], capture_output=True).returncode == 0,
                           10, 0.02)
    reference = time.monotonic()
    d.require(answers is not None, "the audio server is started again")
    d.log("     the audio server answers again")
    sink = os.environ["VELORIA_TEST_SINK"]
    # On PipeWire the null sink was made by pipewire-pulse and went with it.
    if ("\t%s\t" % sink) not in d.run("pactl", "list", "short", "sinks"):
        d.run("pactl", "load-module", "module-null-sink", "sink_name=" + sink, "rate=44100", "channels=2")
    d.run("pactl", "set-default-sink", sink)
    d.run("pactl", "set-sink-volume", sink, "100%")
    notes["sink_ready_s"] = round(time.monotonic() - reference, 2)
    recorder = d.StampedRecorder().start()
    if os.environ.get("VELORIA_TEST_AUDIO_SERVER") == "pulseaudio":
        # A fresh null sink of PulseAudio renders its first 2 s block at once
        # and sleeps until its end: nothing reaches it, the program's streams
        # and the recorder included, for about 1.9 s, which no real sink
        # does. Suspended and resumed once the recorder is attached, it wakes
        # at the latency asked for.
        d.wait_until(lambda: d.run("pactl", "list", "short", "source-outputs").strip(), 5, 0.01)
        d.run("pactl", "suspend-sink", sink, "1")
        d.run("pactl", "suspend-sink", sink, "0")
        notes["sink_woken_s"] = round(time.monotonic() - reference, 2)
    return reference, recorder


def inside(scenario, program):
    workdir = tempfile.mkdtemp(prefix="veloria-return-")
    app = d.App(program).start(timeout=60)
    recorder = d.Recorder(workdir).start()
    d.session_start(app, "before")
    playing = recorder.wait_for(lambda f: len(f) >= d.RATE and d.rms_db(f[-d.RATE // 2:]) > TONE_HEARD
                                and d.ambient_heard(f[-d.RATE // 2:]) and d.ambient_heard(f[-d.RATE:-d.RATE // 2]),
                                timeout=30)
    recorder.stop()
    d.require(playing, "the tone and the pink noise are heard before")
    notes = {"loaded_before": loaded_outputs(app.process.pid), "streams_before": streams_of(app.process.pid)}
    printed = len(app.output())
    if scenario == "restart":
        reference, recorder = restart(app, notes)
    else:
        reference, recorder = freeze(app, 40 if scenario == "freeze40" else 20, scenario == "freeze40", notes)
    ambient, tone, levels, lost = measure(recorder, reference)
    notes["loaded_after"] = loaded_outputs(app.process.pid)
    notes["streams_after"] = streams_of(app.process.pid)
    notes["recording_from_s"] = round(recorder.times[0] - reference, 2) if recorder.times else None
    d.log("     ambient 3-15 kHz dBFS per 0.5 s: " + " ".join("%.0f" % a for a, _ in levels))
    d.log("     tone RMS dBFS per 0.5 s:         " + " ".join("%.0f" % t for _, t in levels))
    said = [line for line in app.output()[printed:].splitlines() if re.search("fail|error|timeout", line, re.I)]
    for line in said[:8]:
        d.log("     program: " + line)
    result = dict(notes, ambient_s=ambient, tone_s=tone, lost_again=lost, alive=app.alive())
    print("RESULT " + json.dumps(result), flush=True)
    app.kill()
    d.cleanup_helpers()


def warm(program):
    """Starts the program until GStreamer has loaded (and so written its
    registry), then ends it."""
    app = d.App(program).start(timeout=120)
    d.wait_until(lambda: "libgstreamer-1.0" in open("/proc/%d/maps" % app.process.pid).read()
                 and os.path.exists(os.environ["GST_REGISTRY_1_0"]), 120)
    time.sleep(2)
    app.kill()
    d.cleanup_helpers()


# --- the caller's side ---------------------------------------------------------


def run_one(program, registry, logs, server, output, scenario, number):
    env = dict(os.environ, VELORIA_GST_REGISTRY=registry)
    for name in ("GST_PLUGIN_FEATURE_RANK", "PHONON_GST_AUDIOSINK"):
        env.pop(name, None)
    env.update(OUTPUTS[output])
    command = [os.path.join(TOP, "tools", "test-desktop")] + (["--pipewire"] if server == "pipewire" else [])
    command += ["--timeout", "300", "--", "/usr/bin/python3", "-B", os.path.abspath(__file__),
                "--inside", scenario, program]
    log = os.path.join(logs, "%s-%s-%s-%d.log" % (server, output, scenario, number))
    with open(log, "w") as out:
        rc = subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT).returncode
    text = open(log).read()
    found = re.findall(r"^RESULT (.*)$", text, re.M)
    result = json.loads(found[-1]) if found else None
    return dict(server=server, output=output, scenario=scenario, run=number, rc=rc, log=log, result=result)


def seconds(value):
    return "never" if value is None else "%.2f s" % value


def spread(values):
    back = sorted(v for v in values if v is not None)
    if not back:
        return "never"
    return "%.2f / %.2f / %.2f" % (back[0], statistics.median(back), back[-1])


def table(done, servers, outputs, scenarios):
    head = "%-10s %-13s %-8s  %-20s %5s  %-20s %5s  %4s  %s" % (
        "server", "output", "scenario", "ambient min/med/max", "never", "tone min/med/max", "never",
        "err", "loaded; the program's streams")
    print(head)
    print("-" * len(head))
    for server in servers:
        for output in outputs:
            for scenario in scenarios:
                runs = [r for r in done if (r["server"], r["output"], r["scenario"]) == (server, output, scenario)]
                good = [r["result"] for r in runs if r["result"]]
                loaded = sorted({seen(g["loaded_before"], g["streams_before"]) for g in good})
                odd = "" if all(as_configured(output, g["loaded_before"], g["streams_before"])
                                for g in good) else " (!)"
                print("%-10s %-13s %-8s  %-20s %5s  %-20s %5s  %4d  %s%s" % (
                    server, output, scenario,
                    spread([g["ambient_s"] for g in good]),
                    "%d/%d" % (sum(1 for g in good if g["ambient_s"] is None), len(good)),
                    spread([g["tone_s"] for g in good]),
                    "%d/%d" % (sum(1 for g in good if g["tone_s"] is None), len(good)),
                    len(runs) - len(good), " | ".join(loaded) or "?", odd))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        if sys.argv[2] == "warm":
            warm(os.path.abspath(sys.argv[3]))
        else:
            inside(sys.argv[2], os.path.abspath(sys.argv[3]))
        return
    parser = argparse.ArgumentParser(description="The ambient sound's and the tone's return after an outage.")
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=5)
    parser.add_argument("--registry")
    parser.add_argument("--logs")
    parser.add_argument("--servers", default=",".join(SERVERS))
    parser.add_argument("--outputs", default=",".join(OUTPUTS))
    parser.add_argument("--scenarios", default=",".join(SCENARIOS))
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    registry = os.path.abspath(args.registry or os.path.join(os.path.dirname(program), "..", "gst-registry.bin"))
    logs = args.logs or tempfile.mkdtemp(prefix="veloria-ambient-return-")
    os.makedirs(logs, exist_ok=True)
    servers, outputs, scenarios = (args.servers.split(","), args.outputs.split(","), args.scenarios.split(","))
    print("program %s (modified %s)" % (program, time.strftime("%Y-%m-%d %H:%M", time.localtime(
        os.path.getmtime(program)))))
    print("GStreamer registry %s; logs in %s; %d run(s) per cell, %d desktop(s) at once; load %s"
          % (registry, logs, args.runs, args.jobs, open("/proc/loadavg").read().split()[:3]), flush=True)

    env = dict(os.environ, VELORIA_GST_REGISTRY=registry, PHONON_BACKEND="phonon_gstreamer")
    subprocess.run([os.path.join(TOP, "tools", "test-desktop"), "--timeout", "200", "--", "/usr/bin/python3",
                    "-B", os.path.abspath(__file__), "--inside", "warm", program],
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # Run by run, so that the cells that run at once differ.
    work = [(server, output, scenario, number) for number in range(1, args.runs + 1)
            for scenario in scenarios for server in servers for output in outputs]
    done = []
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, program, registry, logs, *job) for job in work]
        for future in concurrent.futures.as_completed(futures):
            r = future.result()
            done.append(r)
            g = r["result"]
            if g is None:
                print("%-10s %-13s %-8s run %d: no result (exit %d), see %s"
                      % (r["server"], r["output"], r["scenario"], r["run"], r["rc"], r["log"]), flush=True)
                continue
            extra = "".join(", %s %s" % (k, g[k]) for k in ("stop_answered_s", "start_answered_s", "sink_ready_s",
                                                            "sink_woken_s", "recording_from_s") if k in g)
            print("%-10s %-13s %-8s run %d: ambient %s, tone %s, lost again %s/%d; before: %s; after: %s%s%s"
                  % (r["server"], r["output"], r["scenario"], r["run"], seconds(g["ambient_s"]),
                     seconds(g["tone_s"]), g["lost_again"], AFTER, seen(g["loaded_before"], g["streams_before"]),
                     seen(g["loaded_after"], g["streams_after"]), extra, "" if g["alive"] else ", PROGRAM ENDED"),
                  flush=True)
    print("\n%d runs in %.0f s; load %s; seconds from the server's return to the first of two heard 0.5 s "
          "windows; never = not within %.0f s\n" % (len(done), time.monotonic() - started,
                                                   open("/proc/loadavg").read().split()[:3], GIVE_UP))
    table(done, servers, outputs, scenarios)


if __name__ == "__main__":
    main()
