"""Everything the program writes into its environment is written while it
has one thread.

glibc's setenv moves the environment's array when it adds a variable, and a
getenv on another thread at that moment reads freed memory (glibc 2.36); a
value replaced in place only swaps a pointer. So the program (and every
library it loads) must add no variable once a second thread runs.

The program runs with a preload library that logs each setenv, putenv,
unsetenv and clearenv with the threads the process has then
(tests/support/envwritelog.c), through a session with the light and the
ambient sound, heard on the sink, and is closed. The check: no call that adds
a variable while more than one thread runs. The log is printed.

    envwrites.py PATH-TO-VELORIA PATH-TO-LIBVELORIA_ENVWRITELOG
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402


def parse(line):
    fields = {}
    for part in line.split():
        key, _, value = part.partition("=")
        fields[key] = value
    return fields


def main():
    library = os.path.abspath(sys.argv[2])
    d.require(os.path.exists(library), "the logging library %s is built" % library)
    workdir = tempfile.mkdtemp(prefix="veloria-envwrites-")
    log_path = os.path.join(workdir, "env-writes.log")
    app = d.App(d.program(), extra_env={"LD_PRELOAD": library, "VELORIA_ENV_WRITE_LOG": log_path})
    app.start()
    recorder = d.Recorder(workdir).start()
    first = d.session_start(app, "session with the light and the ambient sound")
    d.check(d.wait_until(d.light_shown, 10) is not None, "the light is shown")
    d.session_runs(app, "session", first)
    heard = recorder.wait_for(lambda f: len(f) >= d.RATE and d.rms_db(f[-d.RATE:]) > -12
                              and d.ambient_heard(f[-d.RATE:]), timeout=20)
    sound = recorder.stop()[-d.RATE:]
    d.check(heard, "the tone and the ambient sound are heard (%.1f dBFS, %.1f dBFS in 3-15 kHz)"
            % (d.rms_db(sound), d.ambient_db(sound)))
    d.check_clean_exit(app, "closed after the session")

    pid = str(app.process.pid)
    calls = [parse(line) for line in open(log_path) if line.startswith("pid=")] \
        if os.path.exists(log_path) else []
    ours = [c for c in calls if c.get("pid") == pid]
    d.log("     %d environment writes by the program (%d by processes it started)"
          % (len(ours), len(calls) - len(ours)))
    for c in ours:
        d.log("     %s %s=%s added=%s threads=%s (%s)"
              % (c.get("call"), c.get("name"), c.get("value"), c.get("added"), c.get("threads"),
                 c.get("names")))
    late = [c for c in ours if c.get("added") == "1" and int(c.get("threads", "0")) > 1]
    d.check(ours, "the log holds the program's writes")
    d.check(not late, "no variable is added while a second thread runs%s"
            % (": " + ", ".join("%s with %s threads" % (c["name"], c["threads"]) for c in late)
               if late else ""))
    d.finish()


if __name__ == "__main__":
    main()
