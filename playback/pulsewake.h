#pragma once

#include <chrono>

// Wakes the PulseAudio main loops of the process while a call into the media
// back end overstays its time on the calling thread.
//
// GStreamer's PulseAudio sink, as it acquires its stream, ends the probe
// stream it made for a format query and waits once for the end to be
// reported, without looking whether it was: on a server that has just died
// no report ever comes, the sink's streaming thread waits for good holding
// its ring buffer, and the ambient player's next call into the back end (stop,
// a new source, deleting the player) waits for that thread, for good. Any
// signal of the sink's main loop lets the sink go on, find the server dead
// and fail the stream, which the ambient player then treats as a lost sound.
// Needed with GStreamer 1.22 to 1.28 at least: docs/upstream.md, "GStreamer's
// PulseAudio sink".
//
// Made on the thread about to call into the back end, alive for the call; any
// number may be alive at once, on any threads. Once the call has taken longer
// than graceMs, every PulseAudio threaded main loop in the process is
// signalled every graceMs until the PulseWake goes. The signals come from one thread of the
// process's ("pulse wake"), started the first time a call is armed while a
// main loop exists, which then waits on a condition for the next; making and
// destroying a PulseWake take only that thread's lock, never one of the back
// end's. While the process has no main loop nothing is done at all: no thread
// is started or woken, nothing is signalled. A signal without cause is
// harmless to a waiter that checks what it waits for, as libpulse's own
// clients do.
//
// The main loops are known because the program interposes
// pa_threaded_mainloop_new and pa_threaded_mainloop_free (pulsewake.cpp),
// recording each loop the process makes. A library that binds to libpulse's
// own definitions instead (loaded with RTLD_DEEPBIND, say) makes loops that
// are never recorded, and never woken; none of the libraries the program
// loads does. Why, and what was measured: docs/design.md, "Two media back
// ends".
class PulseWake
{
public:
    static constexpr std::chrono::milliseconds graceMs{200};

    PulseWake();
    ~PulseWake();
    PulseWake(const PulseWake &) = delete;
    PulseWake &operator=(const PulseWake &) = delete;

    // How many PulseAudio threaded main loops the process has now (made
    // through the program's definitions, and not yet freed).
    static int loopCount();
    // Signals each of them once; returns how many it signalled.
    static int signalAll();
};
