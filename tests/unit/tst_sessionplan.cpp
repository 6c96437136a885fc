// The countdown's texts, as the window and the session screen show them.

#include "sessionplan.h"

#include <QtTest>

// Runs one table of remaining seconds through both countdown functions, so each row pins the short
// text and the longer text for the same moment.
class TestSessionPlan : public QObject
{
    Q_OBJECT

private slots:
    void countdownTexts_data();
    void countdownTexts();
};

void TestSessionPlan::countdownTexts_data()
{
    QTest::addColumn<int>("secondsLeft");
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("screen");

    QTest::newRow("one second") << 1 << "00:00:01"
                                << "Time Left: 00:00:01 Press esc to exit visualizer";
    // 3661 is 3600 + 60 + 1, so a swapped or dropped field would show.
    QTest::newRow("hour, minute, second") << 3661 << "01:01:01"
                                          << "Time Left: 01:01:01 Press esc to exit visualizer";
    QTest::newRow("none left") << 0 << "Ending..."
                               << "Ending...";
    QTest::newRow("overrun") << -3 << "Ending..."
                             << "Ending...";
}

void TestSessionPlan::countdownTexts()
{
    QFETCH(int, secondsLeft);
    // QTEST looks up the expected value in the current row's column of that name, so only the
    // input needs QFETCH.
    QTEST(SessionPlan::windowCountdown(secondsLeft), "window");
    QTEST(QString::fromLatin1(SessionPlan::screenCountdown(secondsLeft)), "screen");
}

QTEST_GUILESS_MAIN(TestSessionPlan)
#include "tst_sessionplan.moc"
