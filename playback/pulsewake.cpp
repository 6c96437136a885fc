#include "pulsewake.h"

#include <dlfcn.h>

#include <algorithm>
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

} // namespace

// The process's own definitions of the two functions, which every library
// that makes a PulseAudio main loop calls instead of libpulse's (the program
// exports them, playback/CMakeLists.txt): each forwards to libpulse and
// records the loop.
extern "C" __attribute__((visibility("default"))) pa_threaded_mainloop *pa_threaded_mainloop_new()
{
    Loops &all = loops();
    std::lock_guard<std::mutex> lock(all.mutex);
    resolve(all);
    if (!all.create)
        return nullptr; // libpulse is not loaded: its caller would have loaded it
    pa_threaded_mainloop *const loop = all.create();
    if (loop)
        all.loops.push_back(loop);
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
    : m_thread([this] {
          std::unique_lock<std::mutex> lock(m_mutex);
          while (!m_done.wait_for(lock, graceMs, [this] { return m_disarmed; }))
              signalAll();
      })
{
}

PulseWake::~PulseWake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disarmed = true;
    }
    m_done.notify_one();
    m_thread.join();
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
    std::lock_guard<std::mutex> lock(all.mutex);
    // A signal that waits for no acceptance takes no lock of the loop's: a
    // thread holding one cannot hold this up.
    for (pa_threaded_mainloop *loop : all.loops)
        all.signal(loop, 0);
    return int(all.loops.size());
}
