#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
//
// Made on the thread about to call into the back end, alive for the call.
// Once the call has taken longer than graceMs, every PulseAudio threaded main
// loop in the process is signalled every graceMs until the PulseWake goes.
// A signal without cause is harmless to a waiter that checks what it waits
// for, as libpulse's own clients do. The main loops are known because the
// program interposes pa_threaded_mainloop_new and pa_threaded_mainloop_free
// (pulsewake.cpp), recording each loop the process makes. Why, and what it
// measured: docs/design.md, "Two media back ends".
class PulseWake
{
public:
    static constexpr std::chrono::milliseconds graceMs{200};

    PulseWake();
    ~PulseWake();
    PulseWake(const PulseWake &) = delete;
    PulseWake &operator=(const PulseWake &) = delete;

    // How many PulseAudio threaded main loops the process has now.
    static int loopCount();
    // Signals each of them once; returns how many it signalled.
    static int signalAll();

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_disarmed = false;
    std::thread m_thread;
};
