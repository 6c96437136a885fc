// When a lost sound is started again: the tone's rules (tries without end,
// from the first start on) and the ambient sound's (five tries, earned anew
// each time it plays), as sequences of what the owner and the output did;
// and when an output that says it plays has lost its server, from the
// readings of its played audio.

#include "recoverypolicy.h"

#include <QtTest>

class TestRecoveryPolicy : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void stalls_data();
    void stalls();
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

void TestRecoveryPolicy::stalls_data()
{
    // Looks at an output's count of played audio after a start at 0 ms:
    // "count@ms", or "count@from..to" for a look every 100 ms (the owner's
    // pace) from `from` to `to`. The answer: the time of the first look that
    // finds the stream stalled, -1 for none.
    QTest::addColumn<QString>("looks");
    QTest::addColumn<qint64>("stalledAtMs");
    QTest::newRow("steady play never stalls")
        << "0@0 180000@100 280000@1100 380000@2000 480000@2900" << qint64(-1);
    QTest::newRow("a new stream has three seconds to begin")
        << "0@0 180000@100..3000 180000@3100" << qint64(3100);
    QTest::newRow("an idle sink's late first block is no stall")
        << "180000@0..1400 280000@1500 380000@1600" << qint64(-1);
    QTest::newRow("a stream that played stalls after a second")
        << "180000@0 280000@100..1000 280000@1100" << qint64(1100);
    QTest::newRow("a stream that never counted stalls too") << "0@0..2900 0@3000" << qint64(3000);
    // The program (or the owner's thread) held: the output, pulled on the
    // same thread, had no time to play, and what it played since is counted
    // only once it has been given a second.
    QTest::newRow("a pause of the whole program is no stall")
        << "180000@0 280000@100 380000@200 380000@20200 480000@20300 580000@20400" << qint64(-1);
    QTest::newRow("a pause before the count moved again")
        << "180000@0 280000@100 380000@200 380000@20200..20700 480000@20800" << qint64(-1);
    QTest::newRow("a pause of a new stream is no stall")
        << "0@0..500 0@20500..22700 180000@22800" << qint64(-1);
    QTest::newRow("a server lost in a pause is found within a second after it")
        << "180000@0 280000@100 280000@20100..21500" << qint64(20900);
    QTest::newRow("late looks count as a quarter second each")
        << "180000@0 280000@100 280000@600 280000@1100 280000@1600 280000@2100" << qint64(2100);
}

void TestRecoveryPolicy::stalls()
{
    QFETCH(QString, looks);
    StallWatch watch;
    watch.restart(0);
    qint64 stalledAt = -1;
    for (const QString &look : looks.split(QLatin1Char(' '))) {
        const QStringList parts = look.split(QLatin1Char('@'));
        const QStringList span = parts[1].split(QStringLiteral(".."));
        const qint64 from = span[0].toLongLong();
        const qint64 to = span.value(1, span[0]).toLongLong();
        for (qint64 ms = from; ms <= to; ms += 100) {
            if (watch.stalled(parts[0].toLongLong(), ms) && stalledAt < 0)
                stalledAt = ms;
        }
    }
    QTEST(stalledAt, "stalledAtMs");
}

QTEST_GUILESS_MAIN(TestRecoveryPolicy)
#include "tst_recoverypolicy.moc"
