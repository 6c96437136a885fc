// The numbers of the tone's stream at the server, with no server: its queue
// in bytes, where a rewrite of what the server holds begins, where a stream
// that ran dry goes on, and the waits between tries to connect again.

#include "streamplan.h"

#include <QtTest>

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the one it
// is named after, which then runs once for each row.
class TestStreamPlan : public QObject
{
    Q_OBJECT

private slots:
    void queue_data();
    void queue();
    void rewriteBytes_data();
    void rewriteBytes();
    void resumesAtPlayPosition_data();
    void resumesAtPlayPosition();
    void backoffDoublesUpToItsMost();
};

void TestStreamPlan::queue_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bytesPerFrame");
    QTest::addColumn<quint32>("target");
    QTest::addColumn<quint32>("request");
    // At 176400 bytes a second the target is 200 ms of sound and the request 20 ms.
    QTest::newRow("the tone: 44100 Hz, 16-bit stereo")
        << 44100 << 4 << quint32(35280) << quint32(3528);
    QTest::newRow("48000 Hz mono") << 48000 << 2 << quint32(19200) << quint32(1920);
    QTest::newRow("22050 Hz: whole frames") << 22050 << 4 << quint32(17640) << quint32(1764);
}

void TestStreamPlan::queue()
{
    QFETCH(int, rate);
    QFETCH(int, bytesPerFrame);
    const StreamPlan::Queue q = StreamPlan::queue(rate, bytesPerFrame);
    QTEST(q.targetLength, "target");
    QTEST(q.minimumRequest, "request");
    // The other two lengths follow from the first two, so the table has no columns for them.
    QCOMPARE(q.prebuffer, q.minimumRequest);
    QCOMPARE(q.maxLength, 2 * q.targetLength);
    // A length that is no multiple of the frame size would cut a frame in two.
    for (quint32 length : {q.targetLength, q.minimumRequest, q.prebuffer, q.maxLength})
        QCOMPARE(length % quint32(bytesPerFrame), 0u);
}

void TestStreamPlan::rewriteBytes_data()
{
    // 44100 Hz, 4 bytes a frame: 15 ms ahead are 661 frames, 2644 bytes.
    QTest::addColumn<qint64>("readIndex");
    QTest::addColumn<qint64>("writeIndex");
    QTest::addColumn<qint64>("ageUs");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("a full queue, a fresh answer")
        << qint64(100000) << qint64(135280) << qint64(0) << qint64(35280 - 2644);
    // 15 ms and 10 ms of age are 1102.5 frames, cut to 1102, so 4408 bytes stay untouched.
    QTest::newRow("the answer's age moves the point on")
        << qint64(100000) << qint64(135280) << qint64(10000) << qint64(35280 - 4408);
    // 35281 bytes queued less 2644 leave 32637, rounded down to a multiple of 4.
    QTest::newRow("whole frames, wherever the indices stand")
        << qint64(100002) << qint64(135283) << qint64(0) << qint64(32636);
    // 2000 bytes are queued against a margin of 2644; the result stops at zero instead of going
    // negative.
    QTest::newRow("less queued than the margin: nothing")
        << qint64(100000) << qint64(102000) << qint64(0) << qint64(0);
    QTest::newRow("the server reads beyond what was written")
        << qint64(140000) << qint64(135280) << qint64(0) << qint64(0);
    // A negative age counts as zero. Taken as it is, it would shrink the margin to 10 ms and give
    // 33516 bytes.
    QTest::newRow("an answer from before the clock: as fresh")
        << qint64(100000) << qint64(135280) << qint64(-5000) << qint64(35280 - 2644);
}

void TestStreamPlan::rewriteBytes()
{
    QFETCH(qint64, readIndex);
    QFETCH(qint64, writeIndex);
    QFETCH(qint64, ageUs);
    QTEST(StreamPlan::rewriteBytes(readIndex, writeIndex, ageUs, 44100, 4), "bytes");
}

void TestStreamPlan::resumesAtPlayPosition_data()
{
    QTest::addColumn<QByteArray>("serverName");
    QTest::addColumn<bool>("atPlayPosition");
    QTest::newRow("PulseAudio") << QByteArray("pulseaudio") << true;
    // This name contains both servers' names, so finding PulseAudio in it decides nothing.
    QTest::newRow("PipeWire's PulseAudio server")
        << QByteArray("PulseAudio (on PipeWire 0.3.65)") << false;
    QTest::newRow("not yet told") << QByteArray() << true;
}

void TestStreamPlan::resumesAtPlayPosition()
{
    QFETCH(QByteArray, serverName);
    QTEST(StreamPlan::resumesAtPlayPosition(serverName), "atPlayPosition");
}

void TestStreamPlan::backoffDoublesUpToItsMost()
{
    StreamPlan::Backoff backoff;
    QList<int> waits;
    for (int i = 0; i < 6; ++i)
        waits << backoff.next();
    // Doubling 800 would give 1600; the wait is held at 1000 from there on.
    QCOMPARE(waits, (QList<int>{100, 200, 400, 800, 1000, 1000}));
    backoff.reset();
    QCOMPARE(backoff.next(), 100);
}

QTEST_APPLESS_MAIN(TestStreamPlan)
#include "tst_streamplan.moc"
