#pragma once

#include <QObject>

#include <functional>

// SIGTERM and SIGINT (a logout, a service manager's stop, Ctrl+C in a
// terminal) end the program the way closing its window does, rather than on
// the spot. The handler only writes the signal's number into a socket pair
// and puts both signals back to their default action; a socket notifier on
// the GUI thread reads it and asks for the end. So the first signal starts
// the ordinary end, and a second one, while that end runs (or before the
// event loop has read the first), ends the process at once by the signal's
// default action. Why and how it is tested: docs/design.md, "How the process
// ends".
namespace QuitSignals {

// Installs the handlers. Call it once in main(), before any thread starts.
// Returns false, and leaves the signals as they were, when no socket pair
// could be made.
bool install();
// From the next pass of the event loop on, calls `quit` on the GUI thread
// (with `context`, which must live on it) for the first signal that came
// since install(), also one that came before this call. Call it once, after
// the QCoreApplication is made.
void watch(QObject *context, std::function<void()> quit);

} // namespace QuitSignals
