// The process's record of its PulseAudio main loops, and the wake of a waiter
// that nothing else would wake: a thread waits once on a main loop, as
// GStreamer's PulseAudio sink does for the end of its probe stream, and a
// PulseWake that outlives its grace lets it go on. libpulse is loaded the way
// a plugin loads it, into a scope of its own; its main loops are made through
// the symbol every library finds first, the program's. The cases run in
// order: the first finds the process without a main loop.

#include "pulsewake.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtTest>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

extern "C" {
struct pa_threaded_mainloop;
}

namespace {

using Clock = std::chrono::steady_clock;
using Loop = pa_threaded_mainloop;

template <typename Function>
Function function(void *library, const char *name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

// The threads of this process that carry `name`, by id.
QSet<QString> threadsNamed(const QByteArray &name)
{
    QSet<QString> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            found.insert(id);
    }
    return found;
}

QSet<QString> wakeThreads()
{
    return threadsNamed("pulse wake");
}

// libpulse as a plugin loads it, and a running main loop made through the
// program's definition, with a thread that waits on it for one signal at a
// time and counts them.
class Waiter
{
public:
    bool open()
    {
        pulse = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!pulse)
            return false;
        create = function<Loop *(*)()>(RTLD_DEFAULT, "pa_threaded_mainloop_new");
        destroy = function<void (*)(Loop *)>(RTLD_DEFAULT, "pa_threaded_mainloop_free");
        start = function<int (*)(Loop *)>(pulse, "pa_threaded_mainloop_start");
        stop = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_stop");
        lock = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_lock");
        unlock = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_unlock");
        wait = function<void (*)(Loop *)>(pulse, "pa_threaded_mainloop_wait");
        signal = function<void (*)(Loop *, int)>(pulse, "pa_threaded_mainloop_signal");
        if (!create || !destroy || !start || !stop || !lock || !unlock || !wait || !signal)
            return false;
        loop = create();
        return loop && start(loop) == 0;
    }

    // Starts the thread; returns once it waits, holding the loop's lock
    // until then.
    bool startWaiting()
    {
        thread = std::thread([this] {
            lock(loop);
            waiting = true;
            while (!ending) {
                wait(loop); // once, whatever woke it
                ++wakes;
            }
            unlock(loop);
        });
        if (!QTest::qWaitFor([this] { return waiting.load(); }, 10000))
            return false;
        lock(loop);
        unlock(loop);
        return true;
    }

    ~Waiter()
    {
        if (thread.joinable()) {
            // The thread looks at `ending` with the lock held, and waits
            // with it released: signalled with the lock, it ends.
            ending = true;
            lock(loop);
            signal(loop, 0);
            unlock(loop);
            thread.join();
        }
        if (loop) {
            stop(loop);
            destroy(loop);
        }
        if (pulse)
            dlclose(pulse);
    }

    void *pulse = nullptr;
    Loop *(*create)() = nullptr;
    void (*destroy)(Loop *) = nullptr;
    int (*start)(Loop *) = nullptr;
    void (*stop)(Loop *) = nullptr;
    void (*lock)(Loop *) = nullptr;
    void (*unlock)(Loop *) = nullptr;
    void (*wait)(Loop *) = nullptr;
    void (*signal)(Loop *, int) = nullptr;
    Loop *loop = nullptr;
    std::thread thread;
    std::atomic<bool> waiting{false};
    std::atomic<bool> ending{false};
    std::atomic<int> wakes{0};
};

} // namespace

class TestPulseWake : public QObject
{
    Q_OBJECT

private slots:
    void nothingIsDoneWithoutALoop();
    void recordsAndWakesALoopAfterItsGrace();
    void oneThreadWakesForEveryCall();
    void aLoopMadeDuringTheCallIsWoken();
};

// No main loop in the process: a call that overstays its grace starts no
// thread and wakes nothing.
void TestPulseWake::nothingIsDoneWithoutALoop()
{
    QCOMPARE(PulseWake::loopCount(), 0);
    const qint64 threads =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    {
        const PulseWake wake;
        // Three times the grace after which it would act.
        QTest::qWait(int(3 * PulseWake::graceMs.count()));
        QVERIFY2(wakeThreads().isEmpty(), "a thread was started for a process without a loop");
    }
    QVERIFY(wakeThreads().isEmpty());
    QCOMPARE(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
        threads);
}

// The record of a loop made through the program's definition, and the wake
// of a thread waiting on it: none from a call that ends within its grace,
// one once a call has overstayed it.
void TestPulseWake::recordsAndWakesALoopAfterItsGrace()
{
    Waiter waiter;
    const int before = PulseWake::loopCount();
    QVERIFY2(waiter.open(), dlerror());
    // The program's own definition, not libpulse's.
    QVERIFY(waiter.create != function<Loop *(*)()>(waiter.pulse, "pa_threaded_mainloop_new"));
    QCOMPARE(PulseWake::loopCount(), before + 1);
    QVERIFY(waiter.startWaiting());

    // A call that ends well within its grace wakes nothing.
    Clock::time_point armed = Clock::now();
    {
        const PulseWake wake;
    }
    const auto shortCall = Clock::now() - armed;
    QTest::qWait(int(3 * PulseWake::graceMs.count()));
    if (shortCall < PulseWake::graceMs / 2)
        QCOMPARE(waiter.wakes.load(), 0);

    armed = Clock::now();
    {
        const PulseWake wake;
        QVERIFY2(QTest::qWaitFor([&] { return waiter.wakes > 0; }, 10000),
                 "the waiter was not woken");
    }
    const auto woken = Clock::now() - armed;
    QVERIFY2(woken >= PulseWake::graceMs,
             qPrintable(QStringLiteral("woken %1 ms after the call began, within its grace")
                            .arg(std::chrono::duration<double, std::milli>(woken).count())));
}

// However many calls are made, the same one thread wakes, and it stays.
void TestPulseWake::oneThreadWakesForEveryCall()
{
    Waiter waiter;
    QVERIFY2(waiter.open(), dlerror());
    QVERIFY(waiter.startWaiting());
    QSet<QString> seen;
    for (int call = 0; call < 3; ++call) {
        for (int quick = 0; quick < 20; ++quick)
            const PulseWake wake;
        const int wakes = waiter.wakes;
        const PulseWake wake;
        QVERIFY(QTest::qWaitFor([&] { return waiter.wakes > wakes; }, 10000));
        seen += wakeThreads();
    }
    QCOMPARE(seen.size(), 1);
    QCOMPARE(wakeThreads(), seen);
}

// A call armed while the process had no main loop, which then makes one (as
// the back end does while it loads): the loop is woken all the same.
void TestPulseWake::aLoopMadeDuringTheCallIsWoken()
{
    QCOMPARE(PulseWake::loopCount(), 0);
    // Past the deadline of the last call before, so that the thread waits
    // for a call again rather than for a deadline.
    QTest::qWait(int(3 * PulseWake::graceMs.count()));
    const PulseWake wake;
    Waiter waiter;
    QVERIFY2(waiter.open(), dlerror());
    QVERIFY(waiter.startWaiting());
    QVERIFY2(QTest::qWaitFor([&] { return waiter.wakes > 0; }, 10000),
             "the loop made during the call was not woken");
}

QTEST_GUILESS_MAIN(TestPulseWake)
#include "tst_pulsewake.moc"
