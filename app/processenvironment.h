#pragma once

// What the program and the libraries it loads add to the process's
// environment, written at the top of main() while the process has its one
// thread: glibc 2.36 moves the environment's array when a variable is added,
// and a thread reading the environment then reads freed memory. What prepare()
// writes is what each part would otherwise write later, with the same values
// and the same respect for the user's settings:
//
// - PULSE_PROP_OVERRIDE_application.name ("Veloria") and .icon_name (the
//   application id), each unless set, PULSE_PROP_media.role ("music") unless
//   set or named in PULSE_PROP, and PHONON_PULSEAUDIO_DISABLE=1 always
//   (AmbientPlayer); the program sets no version;
// - LP_NUM_THREADS=0 where the platform Qt will choose draws with llvmpipe,
//   unless set (SoftwareGl).
//
// Each part's own call, as its first object is made, then writes nothing, so
// the program adds no variable once a thread runs. Why: docs/design.md, "The
// process environment".
namespace ProcessEnvironment {

// Call first thing in main(), before the QApplication and any thread, with
// main's own arguments (read, not changed). Asks the window system which
// renderer it has, on a connection of its own that is closed again.
void prepare(int argc, char **argv);

} // namespace ProcessEnvironment
