"""Missing, unreadable or broken ambient sound files cost only the ambient sound.

Copies the built program and its Resources into a temporary tree, spoils the
four sound files one way per case, and runs the copy: no message appears, a
session with Pink Noise (and then Water) selected runs, counts down and plays
the binaural tone alone, frame for frame, which the check for an ambient
sound (desktop.ambient_heard) does not take for one, and stops; the program
closes cleanly.

Cases: the Resources directory removed; the files removed; the files made
unreadable (chmod 000; root reads them anyway, which the test reports); the
files replaced by random bytes.

    soundfiles.py PATH-TO-VELORIA
"""

import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
from journey import check_exact_tone  # noqa: E402

SOUNDS = ["pinknoise.mp3", "water.mp3", "rain.mp3", "lullaby.mp3"]
AMBIENTS = ["Pink Noise", "Water", "Rain", "Lullaby", "None"]


def make_tree(executable, case):
    root = tempfile.mkdtemp(prefix="veloria-sounds-")
    os.mkdir(os.path.join(root, "bin"))
    copy = os.path.join(root, "bin", "veloria")
    shutil.copy2(executable, copy)
    resources = os.path.join(os.path.dirname(os.path.dirname(executable)), "Resources")
    target = os.path.join(root, "Resources")
    if case == "no Resources directory":
        return copy
    shutil.copytree(resources, target)
    rng = random.Random(1234)
    for name in SOUNDS:
        path = os.path.join(target, name)
        if case == "files removed":
            os.remove(path)
        elif case == "files unreadable":
            os.chmod(path, 0)
        elif case == "files of random bytes":
            with open(path, "wb") as f:
                f.write(bytes(rng.getrandbits(8) for _ in range(20000)))
    return copy


def one_case(executable, case):
    copy = make_tree(executable, case)
    readable = False
    if case == "files unreadable":
        readable = os.access(os.path.join(os.path.dirname(os.path.dirname(copy)), "Resources", SOUNDS[0]), os.R_OK)
        d.log("     %s: the files are %s to this user" % (case, "still readable" if readable else "unreadable"))
    app = d.App(copy).start()
    windows = d.x_windows(None)
    recorder = d.Recorder(tempfile.mkdtemp(prefix="veloria-sounds-rec-")).start()
    first = d.session_start(app, case)
    d.check(d.countdown_started(app, 300, first), "%s: the countdown starts: %r" % (case, first))
    d.wait_until(d.light_shown, 10)
    # A second and a half with the light, during which a broken sound has had
    # its chance to fail.
    d.check(recorder.wait_for_seconds(1.5), "%s: the session is recorded" % case)
    d.key("Escape")
    d.wait_until(lambda: not d.light_shown(), 10)
    d.check(len(d.x_windows(None)) <= len(windows) and not app.message_shown(),
            "%s: no message window appears" % case)
    d.check(recorder.wait_for_seconds(2), "%s: the session goes on being recorded" % case)
    recording = recorder.stop()
    if readable:
        d.log("     %s: the ambient sound plays from the still readable files" % case)
        d.check(d.rms_db(recording[-d.RATE:]) > -12, "%s: the tone plays" % case)
        d.check(d.ambient_heard(recording[-d.RATE:]), "%s: the ambient sound is heard (%.1f dBFS in "
                "3-15 kHz)" % (case, d.ambient_db(recording[-d.RATE:])))
    else:
        check_exact_tone(recording, 15, True, case + ", Pink Noise selected")
        # The tone alone, exact: what every test that listens for the
        # ambient sound must not take for it.
        d.check(not d.ambient_heard(recording[-d.RATE:]), "%s: the tone alone is not taken for an "
                "ambient sound (%.1f dBFS in 3-15 kHz)" % (case, d.ambient_db(recording[-d.RATE:])))
    d.session_runs(app, case, first, seconds=3)
    d.session_stop(app, case)
    shown = app.select_combo("Pink Noise", "Water", AMBIENTS)
    d.check(shown == "Water", "%s: Water picked" % case)
    # Escape during the first session unticked the light: this one runs without.
    first = d.session_start(app, case + ", Water")
    d.session_runs(app, case + ", Water", first, seconds=1)
    d.session_stop(app, case + ", Water")
    d.check_clean_exit(app, case, tail=4)
    shutil.rmtree(os.path.dirname(os.path.dirname(copy)), ignore_errors=True)


def main():
    executable = d.program()
    for case in ("no Resources directory", "files removed", "files unreadable", "files of random bytes"):
        d.log("---- " + case)
        one_case(executable, case)
    d.finish()


if __name__ == "__main__":
    main()
