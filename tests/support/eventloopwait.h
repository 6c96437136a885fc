#pragma once

#include <QEventLoop>
#include <QTimer>

// Runs the event loop until `predicate` holds or `timeoutMs` have passed,
// checking it every `intervalMs`; returns whether it held. QTest's waits
// sleep between rounds of events, so a timer that falls due meanwhile fires
// up to their sleep late; this wait never sleeps outside the event loop, so
// the timers of whatever plays (an audio output fed every 20 ms) keep time.
template <typename Predicate>
bool waitInEventLoop(Predicate predicate, int timeoutMs, int intervalMs = 10)
{
    if (predicate())
        return true;
    QEventLoop loop;
    bool held = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(intervalMs);
    loop.exec();
    return held;
}
