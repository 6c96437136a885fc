#pragma once

// How the program's process ends once the program has taken itself down.
//
// Qt 5.15's PulseAudio plugin closes its connection to the audio server in an
// exit-time destructor, after main() has returned, without holding the lock of
// the thread that reads from that connection. A message from the server that
// arrives at that moment (a sink's volume or state changed by any program,
// one of this program's own streams going) is then handled on the freed
// connection: the process crashes on its way out (SIGSEGV, or an assertion in
// libpulse). Measured: 3 of 190 ends of a session with the light and sound,
// with another program changing the sink's volume meanwhile.
//
// So the program ends its process itself, after its window and its
// QApplication are gone, and the libraries' exit-time destructors do not run.
// Nothing of the program's is left for them by then: its streams, its player,
// its display-sleep assertion and its windows are all released, and the
// session bus has been flushed (flushSessionBus()).
namespace ProcessEnd {

// Returns once every message this process sent on the session bus has left
// it, so that none is lost when the process ends without the bus library's
// teardown: a round trip to the bus, answered in order. At once without a
// session bus. Call it while the QCoreApplication exists.
void flushSessionBus();

// Writes out what the C streams hold and ends the process with `status`,
// without running exit-time destructors or atexit handlers. In a build with
// AddressSanitizer the leak check runs first, as it would at exit.
[[noreturn]] void exitNow(int status);

} // namespace ProcessEnd
