// A session on the sample clock: how long it runs and at which beat frequency
// each of its 15 s tone buffers is built; and that it is the window's session
// as the window's 20 ms tick runs it.

#include "mainwindowinspector.h"
#include "manualclock.h"
#include "plannedbeats.h"
#include "sessionprogram.h"
#include "sessiontimeline.h"
#include "testmain.h"

#include <QtTest>

namespace {
const SessionProgram &programme(int number)
{
    return ProgramCatalogue::entry(number).plan;
}
} // namespace

class TestSessionTimeline : public QObject
{
    Q_OBJECT

private slots:
    void length_data();
    void length();
    void beatsAtBufferStarts_data();
    void beatsAtBufferStarts();
    void phaseChanges_data();
    void phaseChanges();
    void isTheWindowsSession_data();
    void isTheWindowsSession();
};

void TestSessionTimeline::length_data()
{
    QTest::addColumn<int>("sessionSeconds");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<int>("buffers");
    QTest::addColumn<int>("lastBufferFrames");

    // Each phase one second longer than planned: the planned length + 3 s.
    QTest::newRow("5 min") << 300 << qint64(303) * 44100 << 21 << 3 * 44100;
    QTest::newRow("7 min") << 420 << qint64(423) * 44100 << 29 << 3 * 44100;
    QTest::newRow("1 h 30 min") << 5400 << qint64(5403) * 44100 << 361 << 3 * 44100;
    QTest::newRow("6 h 45 min") << 24300 << qint64(24303) * 44100 << 1621 << 3 * 44100;
    QTest::newRow("12 h 55 min") << 46500 << qint64(46503) * 44100 << 3101 << 3 * 44100;
}

void TestSessionTimeline::length()
{
    QFETCH(int, sessionSeconds);
    QFETCH(qint64, frames);
    QFETCH(int, buffers);
    QFETCH(int, lastBufferFrames);

    const SessionTimeline timeline(programme(1), sessionSeconds);
    QCOMPARE(timeline.lengthSeconds(), sessionSeconds + 3);
    QCOMPARE(timeline.totalFrames(), frames);
    QCOMPARE(timeline.bufferCount(), buffers);

    // Whole buffers back to back up to the cut last one.
    qint64 next = 0;
    for (int k = 0; k < timeline.bufferCount(); ++k) {
        const SessionTimeline::Buffer buffer = timeline.buffer(k);
        QCOMPARE(buffer.firstFrame, next);
        QCOMPARE(buffer.frames, k + 1 < buffers ? 661500 : lastBufferFrames);
        next += buffer.frames;
    }
    QCOMPARE(next, frames);
}

void TestSessionTimeline::beatsAtBufferStarts_data()
{
    QTest::addColumn<int>("programme");
    QTest::addColumn<int>("sessionSeconds");
    QTest::addColumn<QVector<int>>("beats");

    QTest::newRow("Active Concentration, 5 min")
        << 1 << 300 << PlannedBeats::activeConcentration5Minutes();
    QTest::newRow("Complete Meditation, 5 min")
        << 2 << 300 << PlannedBeats::completeMeditation5Minutes();
    // Ramps of 180 s, hold of 240 s: the hold from 181 s, the final ramp from
    // 422 s, the end at 603 s.
    QTest::newRow("Quick Meditation, 10 min")
        << 7 << 600 << QVector<int>{20, 19, 18, 17, 16, 15, 15, 14, 13, 12, 11, 10, 10, 10,
                                    10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10,
                                    10, 10, 11, 11, 12, 12, 13, 14, 14, 15, 15, 16, 16};
}

void TestSessionTimeline::beatsAtBufferStarts()
{
    QFETCH(int, programme);
    QFETCH(int, sessionSeconds);
    QFETCH(QVector<int>, beats);

    const SessionTimeline timeline(::programme(programme), sessionSeconds);
    QVector<int> actual;
    for (int k = 0; k < timeline.bufferCount(); ++k)
        actual << timeline.buffer(k).beatFrequency;
    QCOMPARE(actual, beats);
}

void TestSessionTimeline::phaseChanges_data()
{
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<int>("beat");

    // Programme 2, 5 minutes: 20 -> 3 Hz over 90 s, 3 Hz held, 3 -> 20 Hz.
    QTest::newRow("start") << qint64(0) << 20;
    QTest::newRow("planned end of the first ramp") << qint64(90000) << 3;
    // Past the plan the ramp overshoots and truncation gives 2 Hz.
    QTest::newRow("the first ramp's extra second") << qint64(90999) << 2;
    QTest::newRow("hold begins") << qint64(91000) << 3;
    QTest::newRow("last moment of the hold") << qint64(211999) << 3;
    QTest::newRow("final ramp begins") << qint64(212000) << 3;
    QTest::newRow("final ramp, 45 s in") << qint64(257000) << 11;
    QTest::newRow("last moment of the session") << qint64(302999) << 20;
}

void TestSessionTimeline::phaseChanges()
{
    QFETCH(qint64, elapsedMs);
    QFETCH(int, beat);
    QCOMPARE(SessionTimeline(programme(2), 300).beatFrequencyAt(elapsedMs), beat);
}

void TestSessionTimeline::isTheWindowsSession_data()
{
    QTest::addColumn<int>("programme");
    QTest::addColumn<int>("minutesIndex"); // of the window's "minutes" box: 5 x (i + 1) min

    QTest::newRow("Active Concentration, 5 min") << 1 << 0;
    QTest::newRow("Complete Meditation, 10 min") << 2 << 1;
    QTest::newRow("Morning Wake, 20 min") << 6 << 3;
}

void TestSessionTimeline::isTheWindowsSession()
{
    QFETCH(int, programme);
    QFETCH(int, minutesIndex);

    // The window on a clock of the test's, its session started by clicks and
    // ticked by hand every 20 ms.
    ManualClock clock;
    MainWindow window(nullptr, &clock);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const MainWindowInspector inspect{window};
    inspect.form().hours->setCurrentIndex(0);
    inspect.form().minutes->setCurrentIndex(minutesIndex);
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("program%1").arg(programme)),
                      Qt::LeftButton);
    QTest::mouseClick(inspect.form().startButton, Qt::LeftButton);
    QVERIFY(inspect.sessionRunning());

    const SessionTimeline timeline(::programme(programme), inspect.sessionSeconds());
    QCOMPARE(timeline.sessionSeconds(), 5 * 60 * (minutesIndex + 1));
    QCOMPARE(int(inspect.beatGenerator()->beatFrequency), timeline.beatFrequencyAt(0));
    // After each tick the generator holds the beat a rebuild at that moment
    // would use: the timeline's, on every tick of the session.
    qint64 elapsedMs = 0;
    for (;;) {
        clock.advance(20);
        elapsedMs += 20;
        inspect.tick();
        if (!inspect.sessionRunning())
            break;
        const int beat = int(inspect.beatGenerator()->beatFrequency);
        if (beat != timeline.beatFrequencyAt(elapsedMs))
            QFAIL(
                qPrintable(QStringLiteral("at %1 ms the window's beat is %2 Hz, the timeline's %3")
                               .arg(elapsedMs)
                               .arg(beat)
                               .arg(timeline.beatFrequencyAt(elapsedMs))));
    }
    // The session ends on the tick that reaches its length.
    QCOMPARE(elapsedMs, qint64(timeline.lengthSeconds()) * 1000);
}

VELORIA_TEST_MAIN(TestSessionTimeline)
#include "tst_sessiontimeline.moc"
