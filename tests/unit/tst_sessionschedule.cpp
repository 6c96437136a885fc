// How a session runs through its phases, with no window: the plan's lengths
// for the duration boxes, the phase and the beat at the moments around every
// phase boundary, for the shortest and the longest session and ramps of an
// odd number of half minutes. That the window's tick runs this schedule is
// tst_sessioncontrol's.

#include "sessionplan.h"
#include "sessionprogram.h"
#include "sessionschedule.h"

#include <QtTest>

namespace {
// Programme 2, Complete Meditation: 20 Hz, down to 3 Hz, back up to 20 Hz.
const SessionProgram &completeMeditation()
{
    return ProgramCatalogue::entry(2).plan;
}
} // namespace

class TestSessionSchedule : public QObject
{
    Q_OBJECT

private slots:
    void plan_data();
    void plan();
    void phaseOver_data();
    void phaseOver();
    void boundaries_data();
    void boundaries();
    void phaseEndValues();
};

void TestSessionSchedule::plan_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes"); // the box's index: 5 x (i + 1) min
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("ramp");
    QTest::addColumn<int>("hold");
    QTest::addColumn<qint64>("lengthMs"); // each phase one second past its plan

    QTest::newRow("5 min") << 0 << 0 << 300 << 90 << 120 << qint64(303000);
    QTest::newRow("10 min") << 0 << 1 << 600 << 180 << 240 << qint64(603000);
    QTest::newRow("15 min") << 0 << 2 << 900 << 300 << 300 << qint64(903000);
    QTest::newRow("20 min") << 0 << 3 << 1200 << 390 << 420 << qint64(1203000);
    QTest::newRow("25 min") << 0 << 4 << 1500 << 480 << 540 << qint64(1503000);
    QTest::newRow("30 min") << 0 << 5 << 1800 << 600 << 600 << qint64(1803000);
    QTest::newRow("35 min") << 0 << 6 << 2100 << 600 << 900 << qint64(2103000);
    QTest::newRow("1 h 5 m") << 1 << 0 << 3900 << 600 << 2700 << qint64(3903000);
    QTest::newRow("12 h 55 m") << 12 << 10 << 46500 << 600 << 45300 << qint64(46503000);
}

void TestSessionSchedule::plan()
{
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    QFETCH(int, ramp);
    QFETCH(int, hold);

    QCOMPARE(SessionPlan::sessionSeconds(hours, minutes), seconds);
    const SessionSchedule schedule(completeMeditation(), seconds);
    QCOMPARE(schedule.sessionSeconds(), seconds);
    QCOMPARE(schedule.rampSeconds(), ramp);
    QCOMPARE(schedule.holdSeconds(), hold);
    QCOMPARE(schedule.phase(SessionSchedule::firstRamp).seconds, ramp);
    QCOMPARE(schedule.phase(SessionSchedule::hold).seconds, hold);
    QCOMPARE(schedule.phase(SessionSchedule::finalRamp).seconds, ramp);
    QTEST(schedule.lengthMs(), "lengthMs");
}

void TestSessionSchedule::phaseOver_data()
{
    QTest::addColumn<qint64>("phaseElapsedMs");
    QTest::addColumn<int>("phaseSeconds");
    QTest::addColumn<bool>("over");

    QTest::newRow("start") << qint64(0) << 90 << false;
    QTest::newRow("planned end") << qint64(90000) << 90 << false;
    QTest::newRow("last moment of the extra second") << qint64(90999) << 90 << false;
    QTest::newRow("the extra second gone") << qint64(91000) << 90 << true;
    QTest::newRow("a tick late") << qint64(91019) << 90 << true;
    QTest::newRow("longest hold, last moment") << qint64(45300999) << 45300 << false;
    QTest::newRow("longest hold, over") << qint64(45301000) << 45300 << true;
}

void TestSessionSchedule::phaseOver()
{
    QFETCH(qint64, phaseElapsedMs);
    QFETCH(int, phaseSeconds);
    QTEST(SessionSchedule::phaseOver(phaseElapsedMs, phaseSeconds), "over");
    // A phase runs up to the first moment it is over, and no longer.
    const qint64 run = SessionSchedule::phaseRunMs(phaseSeconds);
    QVERIFY(!SessionSchedule::phaseOver(run - 1, phaseSeconds));
    QVERIFY(SessionSchedule::phaseOver(run, phaseSeconds));
}

void TestSessionSchedule::boundaries_data()
{
    QTest::addColumn<int>("sessionSeconds");
    QTest::addColumn<qint64>("elapsedMs"); // since the session's start
    QTest::addColumn<int>("phase");
    QTest::addColumn<qint64>("phaseElapsedMs");
    QTest::addColumn<int>("beat"); // programme 2: 20 -> 3 Hz, 3 Hz, 3 -> 20 Hz

    const auto row = [](const char *name, int seconds, qint64 ms, int phase, qint64 phaseMs,
                        int beat) {
        QTest::addRow("%d s, %s", seconds, name) << seconds << ms << phase << phaseMs << beat;
    };
    const int first = SessionSchedule::firstRamp, hold = SessionSchedule::hold,
              final = SessionSchedule::finalRamp, over = SessionSchedule::over;

    // The shortest session: 90 s ramps, a 120 s hold.
    row("start", 300, 0, first, 0, 20);
    row("first ramp's planned end", 300, 90000, first, 90000, 3);
    // Past the plan the ramp overshoots, and truncation gives 2 Hz.
    row("first ramp's last moment", 300, 90999, first, 90999, 2);
    row("hold begins", 300, 91000, hold, 0, 3);
    row("hold's last moment", 300, 211999, hold, 120999, 3);
    row("final ramp begins", 300, 212000, final, 0, 3);
    row("final ramp, 45 s in", 300, 257000, final, 45000, 11);
    row("final ramp's last moment", 300, 302999, final, 90999, 20);
    row("over", 300, 303000, over, 0, 20);

    // Ramps of 390 s, thirteen half minutes; a 420 s hold.
    row("first ramp's planned end", 1200, 390000, first, 390000, 3);
    row("first ramp's last moment", 1200, 390999, first, 390999, 2);
    row("hold begins", 1200, 391000, hold, 0, 3);
    row("hold's last moment", 1200, 811999, hold, 420999, 3);
    row("final ramp begins", 1200, 812000, final, 0, 3);
    row("final ramp's last moment", 1200, 1202999, final, 390999, 20);
    row("over", 1200, 1203000, over, 0, 20);

    // Ramps of 480 s, sixteen half minutes; a 540 s hold.
    row("first ramp's last moment", 1500, 480999, first, 480999, 2);
    row("hold begins", 1500, 481000, hold, 0, 3);
    row("hold's last moment", 1500, 1021999, hold, 540999, 3);
    row("final ramp begins", 1500, 1022000, final, 0, 3);
    row("over", 1500, 1503000, over, 0, 20);

    // The longest session: 600 s ramps, a 45 300 s hold.
    row("first ramp's last moment", 46500, 600999, first, 600999, 2);
    row("hold begins", 46500, 601000, hold, 0, 3);
    row("hold's last moment", 46500, 45901999, hold, 45300999, 3);
    row("final ramp begins", 46500, 45902000, final, 0, 3);
    row("final ramp, half way", 46500, 46202000, final, 300000, 11);
    row("final ramp's last moment", 46500, 46502999, final, 600999, 20);
    row("over", 46500, 46503000, over, 0, 20);
}

void TestSessionSchedule::boundaries()
{
    QFETCH(int, sessionSeconds);
    QFETCH(qint64, elapsedMs);

    const SessionSchedule schedule(completeMeditation(), sessionSeconds);
    const SessionSchedule::Moment moment = schedule.at(elapsedMs);
    QTEST(moment.phase, "phase");
    QTEST(moment.phaseElapsedMs, "phaseElapsedMs");
    QTEST(schedule.beatFrequencyAt(elapsedMs), "beat");
}

void TestSessionSchedule::phaseEndValues()
{
    // Programme 1, Active Concentration: 15 -> 27 -> 20 Hz, yellow to red
    // and back to yellow.
    const SessionSchedule schedule(ProgramCatalogue::entry(1).plan, 300);
    const auto sameColour = [](const RgbColor &a, const RgbColor &b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };
    struct Expected
    {
        int from, to;
        RgbColor fromColor, toColor;
    };
    const RgbColor yellow{1.0f, 1.0f, 0.0f}, red{1.0f, 0.0f, 0.0f};
    const Expected expected[] = {
        {15, 27, yellow, red},
        {27, 27, red, red},
        {27, 20, red, yellow},
    };
    for (int n = SessionSchedule::firstRamp; n <= SessionSchedule::finalRamp; ++n) {
        const SessionSchedule::Phase &phase = schedule.phase(n);
        const Expected &e = expected[n - 1];
        QCOMPARE(phase.fromFrequency, e.from);
        QCOMPARE(phase.toFrequency, e.to);
        QVERIFY(sameColour(phase.fromColor, e.fromColor));
        QVERIFY(sameColour(phase.toColor, e.toColor));
    }
}

QTEST_GUILESS_MAIN(TestSessionSchedule)
#include "tst_sessionschedule.moc"
