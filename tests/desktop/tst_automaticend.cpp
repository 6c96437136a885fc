// A session left alone ends by itself on the window's own 20 ms timer and a
// real monotonic clock, only a faster one: thirty times the system's, so that
// a five-minute session with the light, the tone and the ambient sound runs to
// its end in about ten seconds. At the end the light is hidden, the window
// shows the programme again with its buttons unlocked, the sound has stopped
// and the display may sleep again.

#include "flashscreen.h"
#include "pcmmatch.h"
#include "scaledclock.h"
#include "screensaverstandin.h"
#include "sinkrecorder.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QtTest>

#include <cmath>
#include <memory>

namespace {
constexpr int speedUp = 30;
const char programme[] = "Active Concentration";
// Five minutes: each phase runs its planned length and one second more.
constexpr qint64 sessionMs = (90 + 120 + 90 + 3) * 1000;
// How late the end may come, on the fast clock, for a tick held up on a
// loaded machine (two seconds of real time).
constexpr qint64 lateEndMs = 2000 * speedUp;

double dbfs(double rms)
{
    return rms > 0 ? 20.0 * std::log10(rms / 32767.0) : -INFINITY;
}

// Notes the moment (on the given clock) and the recording's length when the
// watched window is first hidden.
class HideWatcher : public QObject
{
public:
    HideWatcher(const Clock &clock, const SinkRecorder &recorder)
        : testClock(clock), sinkRecorder(recorder)
    {
    }
    bool hidden() const { return stampedAtMs >= 0; }
    qint64 atMs() const { return stampedAtMs; }
    qint64 recordedFrames() const { return framesAtMark; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide && stampedAtMs < 0) {
            stampedAtMs = testClock.nowMs();
            framesAtMark = sinkRecorder.recordedFrames();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const Clock &testClock;
    const SinkRecorder &sinkRecorder;
    qint64 stampedAtMs = -1;
    qint64 framesAtMark = -1;
};
} // namespace

class TestAutomaticEnd : public QObject
{
    Q_OBJECT

private slots:
    void fiveMinuteSessionEndsByItself();
};

void TestAutomaticEnd::fiveMinuteSessionEndsByItself()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
    ScreenSaverStandIn service;
    QVERIFY(service.registerOnBus());
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedFrames() > 0, 10000);
    ScaledClock clock(speedUp);
    WindowFixture window;
    QVERIFY(window.open(&clock));
    const MainWindowInspector inspect = window.inspect();
    const Ui_MainWindow &form = inspect.form();
    SessionScreen &screen = inspect.sessionScreen();
    const auto *surface = screen.findChild<FlashScreen *>(QStringLiteral("widget"));
    const auto *screenLabel = screen.findChild<QLabel *>(QStringLiteral("timerLabel_3"));
    QVERIFY(surface && screenLabel);

    HideWatcher end(clock, recorder);
    screen.installEventFilter(&end);

    QTest::mouseClick(form.program1, Qt::LeftButton);
    QCOMPARE(form.selectedLabel->text(), QString::fromLatin1(programme));
    const qint64 startedMs = clock.nowMs(); // at most the session's own start
    QTest::mouseClick(form.startButton, Qt::LeftButton);
    QVERIFY(inspect.sessionRunning());
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("00:05:00"));
    QCOMPARE(form.startButton->text(), QStringLiteral("Stop"));
    QVERIFY(!form.program1->isEnabled());
    QVERIFY(screen.isVisible());
    QTRY_VERIFY(screen.isFullScreen()); // once the window manager has made it so
    QVERIFY(inspect.displaySleepHeld());
    // The window's own ticks light it (on this clock every tick ends a
    // flicker half-cycle, so the light alternates between dark and lit).
    QTRY_VERIFY(surface->red + surface->green + surface->blue > 0);

    // Half-way, on the window's own ticks: the light is up and the countdown
    // follows the clock (never ahead of it, and behind it by no more than a
    // late tick).
    QTRY_VERIFY_WITH_TIMEOUT(clock.nowMs() - startedMs >= 150000, 30000);
    const qint64 halfwayMs = clock.nowMs() - startedMs;
    const QTime left = QTime::fromString(form.selectedLabel->text(), QStringLiteral("hh:mm:ss"));
    QVERIFY2(left.isValid(), qPrintable(form.selectedLabel->text()));
    const qint64 leftMs = left.msecsSinceStartOfDay();
    QVERIFY2(leftMs >= 300000 - halfwayMs - 1000 && leftMs <= 300000 - halfwayMs + lateEndMs,
             qPrintable(QStringLiteral("%1 left %2 s after the start")
                            .arg(form.selectedLabel->text())
                            .arg(halfwayMs / 1000.0)));
    QVERIFY(inspect.sessionRunning());
    QVERIFY(screen.isVisible());

    // The end: the light goes with the tick that ends the session, whose
    // countdown has run out.
    QTRY_VERIFY_WITH_TIMEOUT(end.hidden(), 60000);
    const qint64 endedAfterMs = end.atMs() - startedMs;
    QVERIFY2(endedAfterMs >= sessionMs && endedAfterMs <= sessionMs + lateEndMs,
             qPrintable(QStringLiteral("ended %1 s after the start").arg(endedAfterMs / 1000.0)));
    QVERIFY(!inspect.sessionRunning());
    QCOMPARE(inspect.sessionPhase(), 0);
    QVERIFY(!screen.isVisible());
    QCOMPARE(screenLabel->text(), QStringLiteral("Ending..."));
    QVERIFY(!inspect.displaySleepHeld());

    // The window is ready for the next session: the programme's title back on
    // the next tick, Start, the buttons unlocked, the light still chosen.
    QTRY_COMPARE(form.selectedLabel->text(), QString::fromLatin1(programme));
    QCOMPARE(form.startButton->text(), QStringLiteral("Start"));
    for (int i = 1; i <= 11; ++i)
        QVERIFY(window.programButton(i)->isEnabled());
    QVERIFY(form.Visualizer->isChecked());

    // The tone and the ambient sound played up to the end and stopped with it.
    QTRY_VERIFY_WITH_TIMEOUT(PcmMatch::endsInSilence(recorder.recordedSoFar(), 22050), 10000);
    const QByteArray recording = recorder.stop();
    const qint64 lastSecond = end.recordedFrames() - 44100;
    QVERIFY(lastSecond > 0);
    const double level = dbfs(PcmMatch::rms(recording, 0, lastSecond, 44100 - 4410));
    QVERIFY2(level > -20,
             qPrintable(QStringLiteral("%1 dBFS in the session's last second").arg(level)));

    QVERIFY(service.flush());
    QCOMPARE(service.inhibits().size(), 1);
    QCOMPARE(service.uninhibits(), QList<uint>{service.inhibits().first().cookie});
}

VELORIA_TEST_MAIN(TestAutomaticEnd)
#include "tst_automaticend.moc"
