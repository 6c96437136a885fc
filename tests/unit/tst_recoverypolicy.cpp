// When a lost sound is started again: the tone's rules (tries without end,
// from the first start on) and the ambient sound's (five tries, earned anew
// each time it plays), as sequences of what the owner and the output did.

#include "recoverypolicy.h"

#include <QtTest>

class TestRecoveryPolicy : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
};

void TestRecoveryPolicy::sequences_data()
{
    QTest::addColumn<int>("maxTries");
    QTest::addColumn<bool>("onlyAfterPlaying");
    // Events: start, stop, new (a new sound), play, stop? (stopped behind
    // the owner's back), fail, try. Each of "stop?", "fail" and "try" answers
    // y or n; "fresh" answers whether the next start needs a fresh source.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("answers");

    QTest::newRow("tone: tried without end, played or not")
        << -1 << false << "start fail try fail try stop? try fail fresh"
        << "y y y y y y y y";
    QTest::newRow("tone: no device at the start is tried too")
        << -1 << false << "start stop? try stop? try play fresh"
        << "y y y y n";
    QTest::newRow("tone: nothing is tried once stopped")
        << -1 << false << "start play stop fail try"
        << "n n";
    QTest::newRow("ambient: never played, never tried") << 5 << true << "start fail stop? fresh"
                                                        << "n n y";
    QTest::newRow("ambient: five tries after it played, then none")
        << 5 << true << "start play fail try fail try stop? try fail try stop? try fail"
        << "y y y y y y y y y y n";
    QTest::newRow("ambient: each play earns five tries afresh")
        << 5 << true << "start play fail fail fail fail play fail fail fail fail fail fail"
        << "y y y y y y y y y n";
    QTest::newRow("ambient: a new sound earns its tries by playing")
        << 5 << true << "start play new fail play fail"
        << "n y";
    QTest::newRow("ambient: a failure needs a fresh source until it plays")
        << 5 << true << "start play fail fresh try fresh play fresh"
        << "y y y y n";
    QTest::newRow("ambient: a stop behind its back needs one once tried")
        << 5 << true << "start play stop? fresh try fresh"
        << "y n y y";
    QTest::newRow("ambient: stopped by the owner, no try")
        << 5 << true << "start play stop fail try start fail"
        << "n n y";
}

void TestRecoveryPolicy::sequences()
{
    QFETCH(int, maxTries);
    QFETCH(bool, onlyAfterPlaying);
    QFETCH(QString, events);
    QFETCH(QString, answers);

    RecoveryPolicy policy(RecoveryPolicy::Rules{maxTries, onlyAfterPlaying});
    QStringList given;
    for (const QString &event : events.split(QLatin1Char(' '))) {
        if (event == QLatin1String("start"))
            policy.started();
        else if (event == QLatin1String("stop"))
            policy.stopped();
        else if (event == QLatin1String("new"))
            policy.renewed();
        else if (event == QLatin1String("play"))
            policy.played();
        else if (event == QLatin1String("stop?"))
            given << (policy.lost(false) ? "y" : "n");
        else if (event == QLatin1String("fail"))
            given << (policy.lost(true) ? "y" : "n");
        else if (event == QLatin1String("try"))
            given << (policy.tryNow() ? "y" : "n");
        else if (event == QLatin1String("fresh"))
            given << (policy.needsFreshSource() ? "y" : "n");
        else
            QFAIL(qPrintable(event));
    }
    QCOMPARE(given.join(QLatin1Char(' ')), answers);
}

QTEST_GUILESS_MAIN(TestRecoveryPolicy)
#include "tst_recoverypolicy.moc"
