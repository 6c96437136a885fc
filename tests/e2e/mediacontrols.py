"""The session in the desktop's media controls, as real MPRIS clients meet it
on the test desktop's session bus (playerctl, GLib's D-Bus client for the D-Bus types,
dbus-monitor for the signals):

- nothing chosen: Stopped, no track, CanPlay false, and Play does nothing;
- a programme chosen in the window: its name, "Veloria", the length and a
  track id as metadata, in the standard's types;
- Play from the bus starts the session as Start does: the button reads Stop,
  the countdown runs, the tone and the ambient sound are heard, the status is
  Playing and the position runs; Stop from the bus ends it, sound and all;
- the window's own Start and Stop are seen on the bus as PropertiesChanged;
- Play from the bus before the light's consent asks first, as Start does;
- Raise from the bus shows the minimized window again, Quit closes the
  program;
- with the name held by another program, a copy starts, runs a session and
  answers on the standard's instance name.

    mediacontrols.py PATH-TO-VELORIA
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402
import flashwarning  # noqa: E402

NAME = "org.mpris.MediaPlayer2.veloria"
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROGRAMME = "Deep Sleep"


def playerctl(*args):
    result = subprocess.run(["playerctl", "-p", "veloria"] + list(args), capture_output=True,
                            text=True, timeout=20)
    return result.stdout.strip()


def dbus_call(name, interface, method, *args):
    """Calls a method on the player's object through GLib's D-Bus client, as
    gdbus does; returns the reply in GLib's text form (types annotated, as
    `gdbus call` prints it). Strings only as arguments."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    path = "/org/freedesktop/DBus" if name == "org.freedesktop.DBus" else PATH
    parameters = GLib.Variant("(%s)" % ("s" * len(args)), args) if args else None
    reply = bus.call_sync(name, path, interface, method, parameters, None, 0, 10000, None)
    return reply.print_(True)


def get(name, prop):
    return dbus_call(name, "org.freedesktop.DBus.Properties", "Get", PLAYER, prop)


class Monitor:
    """dbus-monitor of the player's PropertiesChanged signals."""

    def __init__(self, workdir):
        self.path = os.path.join(workdir, "monitor.txt")
        self.out = open(self.path, "w")
        rule = ("type='signal',path='%s',interface='org.freedesktop.DBus.Properties',"
                "member='PropertiesChanged'" % PATH)
        self.process = subprocess.Popen(["dbus-monitor", "--session", rule], stdout=self.out,
                                        stderr=subprocess.DEVNULL)
        d.App.helpers.append(self.process)
        # It prints its own name's signals once it is a monitor.
        d.require(d.wait_until(lambda: os.path.getsize(self.path) > 0, 10) is not None,
                  "dbus-monitor watches the bus")

    def statuses(self):
        self.out.flush()
        text = open(self.path).read()
        return re.findall(r'string "PlaybackStatus"\s+variant\s+string "(\w+)"', text)

    def wait_for_status(self, count, status, timeout=10):
        """Whether the count-th PlaybackStatus seen (from 1) is `status`."""
        seen = d.wait_until(lambda: len(self.statuses()) >= count, timeout)
        statuses = self.statuses()
        return seen is not None and statuses[count - 1] == status, statuses


def sound_of(recorder, seconds=1.0):
    frames = recorder.frames()
    return frames[-int(seconds * d.RATE):]


def main():
    executable = d.program()
    workdir = tempfile.mkdtemp(prefix="veloria-mediacontrols-")
    monitor = Monitor(workdir)
    app = d.App(executable, light_consent=False).start()
    recorder = d.Recorder(workdir).start()

    d.log("---- nothing chosen")
    d.require(d.wait_until(lambda: playerctl("status") == "Stopped", 10) is not None,
              "playerctl finds the player; it is Stopped")
    d.check(get(NAME, "Metadata") == "(<@a{sv} {}>,)", "no track: %s" % get(NAME, "Metadata"))
    d.check(get(NAME, "CanPlay") == "(<false>,)", "CanPlay is false")
    # The call returns once the program has handled it.
    dbus_call(NAME, PLAYER, "Play")
    d.check(get(NAME, "PlaybackStatus") == "(<'Stopped'>,)" and app.button("Stop") is None,
            "Play with no programme chosen starts nothing")
    d.check(app.title_text() != "Select a session first!", "and asks nothing: %r" % app.title_text())
    root = dbus_call(NAME, "org.freedesktop.DBus.Properties", "GetAll", "org.mpris.MediaPlayer2")
    for fact in ("'Identity': <'Veloria'>", "'DesktopEntry': <'org.veloria.Veloria'>",
                 "'CanQuit': <true>", "'CanRaise': <true>", "'HasTrackList': <false>"):
        d.check(fact in root, "the root interface has %s" % fact)

    d.log("---- a programme chosen in the window")
    d.click(app.button(PROGRAMME))
    d.require(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
              "%r selected" % PROGRAMME)
    metadata = d.wait_until(lambda: PROGRAMME in get(NAME, "Metadata") and get(NAME, "Metadata"), 5)
    d.log("     Metadata: %s" % metadata)
    for fact in ("'xesam:title': <'%s'>" % PROGRAMME, "'xesam:artist': <['Veloria']>",
                 "'mpris:length': <int64 300000000>",
                 "'mpris:trackid': <objectpath '/org/veloria/Veloria/Programme/3'>"):
        d.check(metadata and fact in metadata, "the metadata has %s" % fact)
    d.check(get(NAME, "CanPlay") == "(<true>,)", "CanPlay is true")
    app.press(app.check_box("Visualizer"))
    d.require(d.wait_until(lambda: not d.has_state(app.check_box("Visualizer"), "checked"), 5)
              is not None, "the Visualizer box is unticked (the light's consent comes later)")
    d.check(not d.tone_heard(sound_of(recorder, 0.5)) and d.rms_db(sound_of(recorder, 0.5)) < -90,
            "nothing plays yet (%.1f dBFS)" % d.rms_db(sound_of(recorder, 0.5)))

    d.log("---- Play from the bus")
    app.start_clicked_at = time.monotonic()
    playerctl("play")
    d.require(d.wait_until(lambda: app.button("Stop"), 10) is not None, "the button reads Stop")
    app.countdown_looked_from = time.monotonic()
    first = d.wait_until(lambda: d.countdown(app), 5)
    d.check(d.countdown_started(app, 300, first), "the countdown starts at 00:05:00: %r" % first)
    d.check(d.wait_until(lambda: playerctl("status") == "Playing", 5) is not None, "status Playing")
    heard = recorder.wait_for(lambda f: len(f) >= d.RATE and d.tone_heard(f[-d.RATE:])
                              and d.ambient_heard(f[-d.RATE:]), timeout=20)
    sound = sound_of(recorder)
    d.check(heard, "the tone and the ambient sound are heard (%.2f of the left channel at 396 Hz, "
            "%.1f dBFS in 3-15 kHz)" % (d.carrier_share(sound), d.ambient_db(sound)))
    status = playerctl("status")
    shown = playerctl("metadata")
    d.log("     playerctl -p veloria status: %s" % status)
    d.log("     playerctl -p veloria metadata:\n" + shown)
    d.check(re.search(r"^veloria xesam:title +%s$" % PROGRAMME, shown, re.M) is not None,
            "playerctl shows the title")
    d.check(re.search(r"^veloria xesam:artist +Veloria$", shown, re.M) is not None,
            "playerctl shows the artist")
    d.check(re.search(r"^veloria mpris:length +300000000$", shown, re.M) is not None,
            "playerctl shows the length")
    one = float(playerctl("position") or -1)
    d.check(d.wait_until(lambda: float(playerctl("position") or -1) > one + 0.5, 5) is not None
            and one >= 0, "the position runs: %.2f s, then %s s" % (one, playerctl("position")))
    d.session_runs(app, "from the bus", first)

    d.log("---- Stop from the bus")
    playerctl("stop")
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "the button reads Start")
    d.check(d.wait_until(lambda: app.title_text() == PROGRAMME, 10) is not None,
            "the title is restored")
    d.check(recorder.wait_for_silence(0.5, 15), "the sound ends")
    d.check(playerctl("status") == "Stopped", "status Stopped")
    d.check(get(NAME, "Position") == "(<int64 0>,)", "the position is 0 again")
    ok, statuses = monitor.wait_for_status(2, "Stopped")
    d.check(ok and statuses[0] == "Playing", "PropertiesChanged said Playing, then Stopped: %s"
            % statuses)

    d.log("---- the window's own Start and Stop, seen on the bus")
    d.click(app.button("Start"))
    d.require(d.wait_until(lambda: app.button("Stop"), 10) is not None, "Start: the button reads Stop")
    ok, statuses = monitor.wait_for_status(3, "Playing")
    d.check(ok, "PropertiesChanged says Playing: %s" % statuses)
    d.click(app.button("Stop"))
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "Stop: the button reads Start")
    ok, statuses = monitor.wait_for_status(4, "Stopped")
    d.check(ok, "PropertiesChanged says Stopped: %s" % statuses)

    d.log("---- Play from the bus asks for the light's consent first")
    app.press(app.check_box("Visualizer"))
    d.require(d.wait_until(lambda: d.has_state(app.check_box("Visualizer"), "checked"), 5)
              is not None, "the Visualizer box is ticked again")
    playerctl("play")
    dialog = d.wait_until(lambda: flashwarning.warning(app), 10)
    d.require(dialog is not None, "Play shows the flashing-light warning")
    d.check(app.button("Stop") is None and not d.light_shown(), "no session, no light meanwhile")
    d.check(playerctl("status") == "Stopped", "status Stopped while it asks")
    flashwarning.button_in(dialog, "Sound only").queryAction().doAction(0)
    d.check(d.wait_until(lambda: app.button("Stop"), 10) is not None,
            "'Sound only': the session runs")
    d.check(d.wait_until(lambda: playerctl("status") == "Playing", 5) is not None, "status Playing")
    d.check(not d.light_shown(), "without the light")
    playerctl("pause")
    d.check(d.wait_until(lambda: app.button("Start"), 10) is not None, "Pause ends the session")

    d.log("---- Raise from the bus")
    window = d.main_windows()[0]
    d.run("xdotool", "windowminimize", str(window))
    d.require(d.wait_until(lambda: window not in d.x_windows("^Veloria$"), 10) is not None,
              "the main window is minimized")
    dbus_call(NAME, "org.mpris.MediaPlayer2", "Raise")
    d.check(d.wait_until(lambda: window in d.x_windows("^Veloria$"), 10) is not None,
            "Raise shows it again")

    d.log("---- Quit from the bus")
    dbus_call(NAME, "org.mpris.MediaPlayer2", "Quit")
    rc = app.wait_exit(10)
    d.check(rc == 0, "the program ends with status 0 (got %r)" % rc)
    d.check_printed_nothing_bad(app, "first copy")
    recorder.stop()

    d.log("---- the name held by another program")
    holder = subprocess.Popen(
        ["/usr/bin/python3", "-c",
         "import sys\n"
         "from gi.repository import Gio, GLib\n"
         "bus = Gio.bus_get_sync(Gio.BusType.SESSION)\n"
         "reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus',\n"
         "    'org.freedesktop.DBus', 'RequestName', GLib.Variant('(su)', (sys.argv[1], 4)),\n"
         "    None, 0, -1, None)\n"
         "print(reply.unpack()[0], flush=True)\n"
         "GLib.MainLoop().run()\n", NAME], stdout=subprocess.PIPE, text=True)
    d.App.helpers.append(holder)
    d.require(holder.stdout.readline().strip() == "1", "another program holds %s" % NAME)
    holder_owner = dbus_call("org.freedesktop.DBus", "org.freedesktop.DBus", "GetNameOwner", NAME)
    two = d.App(executable).start()
    instance = "%s.instance%d" % (NAME, two.process.pid)
    d.check(d.wait_until(lambda: "veloria.instance%d" % two.process.pid in d.run("playerctl", "-l"),
                         10) is not None, "the copy answers as %s" % instance)
    two.press(two.check_box("Visualizer"))
    first = d.session_start(two, "copy", programme=PROGRAMME)
    d.session_runs(two, "copy", first)
    d.check(get(instance, "PlaybackStatus") == "(<'Playing'>,)", "its status is Playing")
    d.session_stop(two, "copy", programme=PROGRAMME)
    d.check(dbus_call("org.freedesktop.DBus", "org.freedesktop.DBus", "GetNameOwner", NAME)
            == holder_owner, "the holder keeps %s" % NAME)
    out = d.check_clean_exit(two, "copy")
    d.check(not re.search(r"(?i)d-?bus|mpris", out), "the copy said nothing of the bus or its name")
    d.finish()


if __name__ == "__main__":
    main()
