/*
 * Answers the queries that need more than a field read: a downcast of the display-sleep holder, a
 * hop onto the tone's thread, and a wait driven by the window's own tick timer.
 */
#include "mainwindowinspector.h"

#include "screensaverassertion.h"

#include "displaysleep.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

bool MainWindowInspector::displaySleepHeld() const
{
    return window.displaySleep->isHeld();
}

bool MainWindowInspector::displaySleepCookieHeld() const
{
    const auto *assertion = dynamic_cast<const ScreenSaverAssertion *>(window.displaySleep);
    return assertion && assertion->hasCookie();
}

QString MainWindowInspector::toneDeviceRealm() const
{
    (void)audioOutput();
    QString realm;
    ToneOutput *tone = window.toneOutput;
    // Blocks until the tone's thread has run the lambda, so `realm` is filled before it is
    // returned; calling this from that thread would deadlock.
    QMetaObject::invokeMethod(
        tone, [tone, &realm] { realm = tone->realmDevice.realm(); }, Qt::BlockingQueuedConnection);
    return realm;
}

bool MainWindowInspector::waitForTicks(int count, int timeoutMs) const
{
    // The spy, connected after the tick, counts ticks that have run.
    if (!window.tickTimer->isActive())
        return false;
    QSignalSpy ticks(window.tickTimer, &QTimer::timeout);
    return QTest::qWaitFor([&ticks, count] { return ticks.count() >= count; }, timeoutMs);
}
