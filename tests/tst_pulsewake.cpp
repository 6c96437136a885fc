// The process's record of its PulseAudio main loops, and the wake of a waiter
// that nothing else would wake: a thread waits once on a main loop, as
// GStreamer's PulseAudio sink does for the end of its probe stream, and a
// PulseWake that outlives its grace lets it go on. libpulse is loaded the way
// a plugin loads it, into a scope of its own; its main loops are made through
// the symbol every library finds first, the program's.

#include "pulsewake.h"

#include <QtTest>

#include <dlfcn.h>

#include <atomic>
#include <thread>

extern "C" {
struct pa_threaded_mainloop;
}

namespace {

template <typename Function>
Function function(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

} // namespace

class TestPulseWake : public QObject
{
    Q_OBJECT

private slots:
    void recordsAndWakesALoop();
};

void TestPulseWake::recordsAndWakesALoop()
{
    void *pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(pulse, dlerror());
    using Loop = pa_threaded_mainloop;
    const auto create = function<Loop *(*)()>(RTLD_DEFAULT, "pa_threaded_mainloop_new");
    const auto destroy = function<void (*)(Loop *)>(RTLD_DEFAULT, "pa_threaded_mainloop_free");
    const auto start = function<int (*)(Loop *)>(pulse, "pa_threaded_mainloop_start");
    const auto stop = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_stop");
    const auto lock = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_lock");
    const auto unlock = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_unlock");
    const auto wait = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_wait");
    QVERIFY(create && destroy && start && stop && lock && unlock && wait);
    // The program's own definition, not libpulse's.
    QVERIFY(create != function<Loop *(*)()>(pulse, "pa_threaded_mainloop_new"));

    const int before = PulseWake::loopCount();
    Loop *loop = create();
    QVERIFY(loop);
    QCOMPARE(PulseWake::loopCount(), before + 1);
    QCOMPARE(start(loop), 0);

    std::atomic<bool> waiting{false};
    std::atomic<bool> woken{false};
    std::thread waiter([&] {
        lock(loop);
        waiting = true;
        wait(loop); // once, whatever woke it
        unlock(loop);
        woken = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return waiting.load(); }, 10000));
    // The waiter holds the lock until it waits.
    lock(loop);
    unlock(loop);
    {
        PulseWake wake;
        QVERIFY2(QTest::qWaitFor([&] { return woken.load(); }, 10000), "the waiter was not woken");
    }
    waiter.join();

    stop(loop);
    destroy(loop);
    QCOMPARE(PulseWake::loopCount(), before);
    dlclose(pulse);
}

QTEST_GUILESS_MAIN(TestPulseWake)
#include "tst_pulsewake.moc"
