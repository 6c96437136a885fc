#pragma once

// How the program's process ends once the program has taken itself down:
// without the libraries' exit-time destructors, one of which (Qt 5's
// PulseAudio plugin's) can crash the process on its way out (docs/design.md,
// "How the process ends"). Nothing of the program's is left for them by
// then: its streams, player, assertion and windows are released, and the
// session bus has been flushed.
namespace ProcessEnd {

// Returns once every message this process sent on the session bus has left
// it, so that none is lost when the process ends without the bus library's
// teardown: a round trip to the bus, answered in order. At once without a
// session bus. Call it while the QCoreApplication exists.
void flushSessionBus();

// Notes that a thread of the process has been left behind, held up for good
// inside a library (by an audio server that does not answer) with what it
// holds. May be called on any thread.
void noteThreadLeftBehind();
// Ends the process now, as exitNow() does, when a thread has been left
// behind; returns otherwise. Call it before the application object goes: its
// destructor runs the libraries' exit-time routines, which may wait for what
// such a thread holds (Phonon's deletes every media object).
void endNowIfThreadsLeftBehind(int status);

// Writes out what the C streams hold and ends the process with `status`,
// without running exit-time destructors or atexit handlers. In a build with
// AddressSanitizer the leak check runs first, as it would at exit.
[[noreturn]] void exitNow(int status);

} // namespace ProcessEnd
