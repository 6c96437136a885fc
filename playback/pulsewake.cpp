#include "pulsewake.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

// libpulse's threaded main loop, as the library declares it: an opaque type.
extern "C" {
struct pa_threaded_mainloop;
}

namespace {

using NewFunction = pa_threaded_mainloop *(*)();
using FreeFunction = void (*)(pa_threaded_mainloop *);
using SignalFunction = void (*)(pa_threaded_mainloop *, int);

// Every threaded main loop the process has, with libpulse's own functions.
struct Loops
{
    std::mutex mutex;
    NewFunction create = nullptr;
    FreeFunction destroy = nullptr;
    SignalFunction signal = nullptr;
    std::vector<pa_threaded_mainloop *> loops;
};

// Never deleted: main loops may come and go until the process ends.
Loops &loops()
{
    static Loops *const all = new Loops;
    return *all;
}

// libpulse's functions, once the library is loaded (whoever makes a main
// loop has loaded it, often into a scope of its own, a plugin's, so it is
// looked up by its name). Called with the mutex held.
void resolve(Loops &all)
{
    if (all.create)
        return;
    void *library = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return;
    all.create = reinterpret_cast<NewFunction>(dlsym(library, "pa_threaded_mainloop_new"));
    all.destroy = reinterpret_cast<FreeFunction>(dlsym(library, "pa_threaded_mainloop_free"));
    all.signal = reinterpret_cast<SignalFunction>(dlsym(library, "pa_threaded_mainloop_signal"));
    dlclose(library); // it stays loaded: its user holds it
    if (!all.create || !all.destroy || !all.signal)
        all.create = nullptr;
}

using Clock = std::chrono::steady_clock;

// The calls into the back end that are armed now, and the one thread that
// signals the main loops while any of them overstays its grace. Lock order:
// this mutex may be held while the loops' is taken, never the other way.
struct Waker
{
    struct Armed
    {
        const PulseWake *wake;
        Clock::time_point due; // when the loops are signalled next for it
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Armed> armed;
    bool started = false;
};

// Never deleted: the thread waits on it until the process ends.
Waker &waker()
{
    static Waker *const one = new Waker;
    return *one;
}

void wakeLoops(Waker &w)
{
    pthread_setname_np(pthread_self(), "pulse wake");
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        if (w.armed.empty()) {
            w.changed.wait(lock);
            continue;
        }
        Clock::time_point next = w.armed.front().due;
        for (const Waker::Armed &call : w.armed)
            next = std::min(next, call.due);
        const Clock::time_point now = Clock::now();
        if (now < next) {
            w.changed.wait_until(lock, next);
            continue;
        }
        for (Waker::Armed &call : w.armed) {
            if (call.due <= now)
                call.due = now + PulseWake::graceMs;
        }
        lock.unlock();
        PulseWake::signalAll();
        lock.lock();
    }
}

// Has the thread look at the armed calls again, starting it the first time.
// Called with the waker's mutex held.
void kick(Waker &w)
{
    if (!w.started) {
        std::thread(wakeLoops, std::ref(w)).detach();
        w.started = true;
    }
    w.changed.notify_one();
}

// A main loop has been recorded: a call armed before it existed is watched
// from now on.
void loopRecorded()
{
    Waker &w = waker();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.armed.empty())
        kick(w);
}

} // namespace

// The process's own definitions of the two functions, which every library
// that makes a PulseAudio main loop calls instead of libpulse's (the program
// exports them, playback/CMakeLists.txt): each forwards to libpulse and
// records the loop.
extern "C" __attribute__((visibility("default"))) pa_threaded_mainloop *pa_threaded_mainloop_new()
{
    Loops &all = loops();
    std::unique_lock<std::mutex> lock(all.mutex);
    resolve(all);
    if (!all.create)
        return nullptr; // libpulse is not loaded: its caller would have loaded it
    pa_threaded_mainloop *const loop = all.create();
    if (!loop)
        return nullptr;
    all.loops.push_back(loop);
    lock.unlock();
    loopRecorded();
    return loop;
}

extern "C" __attribute__((visibility("default"))) void
pa_threaded_mainloop_free(pa_threaded_mainloop *loop)
{
    Loops &all = loops();
    FreeFunction destroy;
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        all.loops.erase(std::remove(all.loops.begin(), all.loops.end(), loop), all.loops.end());
        destroy = all.destroy;
    }
    if (destroy)
        destroy(loop);
}

PulseWake::PulseWake()
{
    Waker &w = waker();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.armed.push_back({this, Clock::now() + graceMs});
    // Without a main loop the thread is left alone; one made during the call
    // has it look again (loopRecorded).
    if (loopCount() > 0)
        kick(w);
}

PulseWake::~PulseWake()
{
    // The thread never holds this lock while it signals.
    Waker &w = waker();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.armed.erase(std::find_if(w.armed.begin(), w.armed.end(),
                               [this](const Waker::Armed &call) { return call.wake == this; }));
}

int PulseWake::loopCount()
{
    Loops &all = loops();
    std::lock_guard<std::mutex> lock(all.mutex);
    return int(all.loops.size());
}

int PulseWake::signalAll()
{
    Loops &all = loops();
    // Held while signalling: a recorded loop is freed only once it is out of
    // the record (pa_threaded_mainloop_free above), so none is freed under a
    // signal.
    std::lock_guard<std::mutex> lock(all.mutex);
    // Without the loop's own lock, on purpose. libpulse's header asks for it,
    // but a signal that waits for no acceptance (0) is a broadcast of the
    // loop's condition variable, which POSIX allows without its mutex, and
    // every waiter the program loads waits in a loop on its own condition.
    // Taking the lock would wait for the very thread that holds it while it
    // hangs.
    for (pa_threaded_mainloop *loop : all.loops)
        all.signal(loop, 0);
    return int(all.loops.size());
}
