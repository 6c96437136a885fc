// The ambient sound's endless stream as the media back end reads it: the
// loop's MP3 frames over and over, with no end and no length, for as many
// passes as are read; from the first frame again after a reset and after new
// frames. Read by a stand-in for the back end's side of the stream, with no
// back end and no audio server.

#include "loopstream.h"
#include "mp3frames.h"
#include "testmain.h"

#include <phonon/MediaSource>
#include <phonon/StreamInterface>

#include <QCoreApplication>
#include <QFile>
#include <QtTest>

#include <algorithm>

namespace {

// The back end's side of a stream: asks for data and keeps what it is given.
class StreamReader : public Phonon::StreamInterface
{
public:
    explicit StreamReader(LoopStream &stream) { connectToSource(Phonon::MediaSource(&stream)); }

    void writeData(const QByteArray &data) override { received += data; }
    void endOfData() override { ended = true; }
    void setStreamSize(qint64 bytes) override { size = bytes; }
    void setStreamSeekable(bool canSeek) override { seekable = canSeek; }

    // Asks until at least `bytes` more have come, the stream has ended, or
    // a request went unanswered; returns what came.
    QByteArray read(qint64 bytes)
    {
        const int from = received.size();
        while (received.size() - from < bytes && !ended) {
            const int before = received.size();
            needData();
            QCoreApplication::processEvents(); // should the answer be posted
            if (received.size() == before && !ended)
                break;
        }
        return received.mid(from);
    }
    void restart() { reset(); }

    QByteArray received;
    bool ended = false;
    qint64 size = 0;
    bool seekable = true;
};

QByteArray repeated(const QByteArray &pass, qint64 bytes)
{
    QByteArray all;
    while (all.size() < bytes)
        all += pass;
    return all.left(int(bytes));
}

QByteArray fixtureFrames()
{
    QFile file(QStringLiteral(VELORIA_LOOP_FIXTURE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Mp3Frames::audioFrames(file.readAll()).frames;
}

} // namespace

class TestLoopStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void servesPassAfterPass_data();
    void servesPassAfterPass();
    void startsAgainFromTheFirstFrame();
    void noFramesEndTheStream();

private:
    QByteArray fixtureBytes;
};

void TestLoopStream::initTestCase()
{
    fixtureBytes = fixtureFrames();
    // The 1.28 s fixture at 192 kbit/s: several passes to a request.
    QVERIFY2(fixtureBytes.size() > 1000 && fixtureBytes.size() < LoopStream::chunkBytes / 2,
             qPrintable(QString::number(fixtureBytes.size())));
}

void TestLoopStream::servesPassAfterPass_data()
{
    QTest::addColumn<QByteArray>("pass");
    QTest::newRow("the fixture, passes shorter than a request") << fixtureBytes;
    QTest::newRow("passes as long as a request") << repeated(fixtureBytes, LoopStream::chunkBytes);
    QTest::newRow("passes longer than a request")
        << repeated(fixtureBytes, fixtureBytes.size() * 5 + 7);
}

void TestLoopStream::servesPassAfterPass()
{
    QFETCH(QByteArray, pass);
    LoopStream stream;
    stream.setFrames(pass);
    StreamReader reader(stream);
    // Endless and not seekable: the back end never reaches an end, never
    // seeks, and keeps one decoder going from the last frame into the first.
    QCOMPARE(reader.size, qint64(-1));
    QVERIFY(!reader.seekable);

    // At least three passes, and at least three requests.
    const qint64 bytes = std::max<qint64>(3 * pass.size() + 1, 3 * LoopStream::chunkBytes);
    const QByteArray served = reader.read(bytes);
    QVERIFY2(!reader.ended, "the stream ended");
    QVERIFY2(served.size() >= bytes, qPrintable(QStringLiteral("%1 of %2 bytes, a pass %3")
                                                    .arg(served.size())
                                                    .arg(bytes)
                                                    .arg(pass.size())));
    QVERIFY(served == repeated(pass, served.size()));
}

void TestLoopStream::startsAgainFromTheFirstFrame()
{
    LoopStream stream;
    stream.setFrames(fixtureBytes);
    StreamReader reader(stream);
    // Stopped in the middle of a request's pass: each start of the back end
    // resets the stream.
    QVERIFY(!reader.read(fixtureBytes.size() * 3 / 2).isEmpty());
    reader.restart();
    QByteArray served = reader.read(3 * fixtureBytes.size());
    QVERIFY(served.size() >= 3 * fixtureBytes.size());
    QVERIFY(served == repeated(fixtureBytes, served.size()));

    // Another sound chosen: its frames from their first byte, as endless.
    const QByteArray other = repeated(fixtureBytes.mid(417), fixtureBytes.size() * 2 - 417);
    stream.setFrames(other);
    served = reader.read(3 * other.size());
    QVERIFY(!reader.ended);
    QVERIFY(served.size() >= 3 * other.size());
    QVERIFY(served == repeated(other, served.size()));
}

void TestLoopStream::noFramesEndTheStream()
{
    LoopStream stream;
    stream.setFrames(fixtureBytes);
    StreamReader reader(stream);
    QVERIFY(!reader.read(1).isEmpty());
    stream.setFrames({});
    QVERIFY(reader.read(1).isEmpty());
    QVERIFY(reader.ended);
}

VELORIA_TEST_GUILESS_MAIN(TestLoopStream)
#include "tst_loopstream.moc"
