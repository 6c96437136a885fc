// A session on the sample clock: how long it runs and at which beat frequency
// each of its 15 s tone buffers is built. That it is the window's session is
// tst_sessioncontrol's.

#include "plannedbeats.h"
#include "sessionprogram.h"
#include "sessiontimeline.h"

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

QTEST_GUILESS_MAIN(TestSessionTimeline)
#include "tst_sessiontimeline.moc"
