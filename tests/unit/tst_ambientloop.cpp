// The ambient sound as the renderer loops it: the MP3 file's audio frames fed
// round and round into one decoder, held as one pass and the first pass's
// differing start.

#include "ambientloop.h"
#include "loopreference.h"
#include "mp3frames.h"

#include <QTemporaryDir>
#include <QtTest>

#include <random>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray id3v2Tag()
{
    // "ID3", version 2.4, no flags, a synchsafe size of 300 bytes, then a
    // body that holds an MPEG-like sync pattern to be skipped with it.
    QByteArray tag("ID3\x04\x00\x00\x00\x00\x02\x2c", 10);
    QByteArray body(300, '\0');
    body[20] = char(0xff);
    body[21] = char(0xfb);
    return tag + body;
}

QByteArray id3v1Tag()
{
    return "TAG" + QByteArray(125, 'x');
}

} // namespace

class TestAmbientLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framesOfAFile_data();
    void framesOfAFile();
    void noAudio_data();
    void noAudio();
    void loopsAsOneDecoderFedRoundAndRound_data();
    void loopsAsOneDecoderFedRoundAndRound();
    void refusesAnotherSampleRate();
    void stopsWhenCancelled();

private:
    QTemporaryDir dir;
    QString noisePath;
};

void TestAmbientLoop::initTestCase()
{
    QVERIFY(dir.isValid());
    noisePath = dir.filePath("noise.mp3");
    QVERIFY(LoopReference::writeNoise(noisePath, 3.0, 0.1));
}

void TestAmbientLoop::framesOfAFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("as encoded") << QByteArray() << QByteArray();
    QTest::newRow("behind an ID3v2 tag") << id3v2Tag() << QByteArray();
    QTest::newRow("followed by an ID3v1 tag") << QByteArray() << id3v1Tag();
    QTest::newRow("followed by a cut frame")
        << QByteArray() << QByteArray("\xff\xfb\x90\x44", 4) + QByteArray(100, '\x55');
    QTest::newRow("behind junk") << QByteArray(57, '\x01') << QByteArray();
}

void TestAmbientLoop::framesOfAFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const QByteArray file = readFile(noisePath);
    QVERIFY(!file.isEmpty());
    // libsndfile's encoder writes a Xing frame first, which decodes to
    // nothing: the frames left decode to exactly the file's samples.
    QVERIFY(file.left(64).contains("Xing"));
    const std::vector<qint16> decoded = LoopReference::decodedFile(noisePath);

    QString error;
    const Mp3Frames::Stream plain = Mp3Frames::audioFrames(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(plain.sampleRate, 44100);
    QCOMPARE(plain.samplesPerFrame, 1152);
    QCOMPARE(qint64(plain.frameCount) * 1152 * 2, qint64(decoded.size()));
    QVERIFY(!plain.frames.left(64).contains("Xing"));
    QVERIFY(file.contains(plain.frames));

    const Mp3Frames::Stream wrapped = Mp3Frames::audioFrames(before + file + after, &error);
    QCOMPARE(wrapped.frameCount, plain.frameCount);
    QVERIFY(wrapped.frames == plain.frames);
}

void TestAmbientLoop::noAudio_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("pink noise, but not in MPEG audio\n");
    QTest::newRow("a tag alone") << id3v2Tag();
    QTest::newRow("one header and nothing more") << QByteArray("\xff\xfb\x90\x44", 4);
    // Bytes of no MP3 file at all, which the window is given when a sound
    // file is broken: no chance match of a frame or two is taken for audio.
    QByteArray random(20000, '\0');
    std::mt19937 generator(1);
    for (char &byte : random)
        byte = char(generator() & 0xff);
    QTest::newRow("random bytes") << random;
}

void TestAmbientLoop::noAudio()
{
    QFETCH(QByteArray, bytes);
    QString error;
    QCOMPARE(Mp3Frames::audioFrames(bytes, &error).frameCount, 0);
    QVERIFY(!error.isEmpty());
    QVERIFY(AmbientLoop::decode(Mp3Frames::audioFrames(bytes), &error).isEmpty());
}

void TestAmbientLoop::loopsAsOneDecoderFedRoundAndRound_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("the loop fixture") << QStringLiteral(VELORIA_LOOP_FIXTURE);
    QTest::newRow("noise") << QString();
}

void TestAmbientLoop::loopsAsOneDecoderFedRoundAndRound()
{
    QFETCH(QString, path);
    const bool noise = path.isEmpty();
    if (noise)
        path = noisePath;

    QString error;
    const AmbientLoop loop = AmbientLoop::decode(Mp3Frames::audioFrames(readFile(path)), &error);
    QVERIFY2(!loop.isEmpty(), qPrintable(error));
    // Noise: the first pass, which starts from a silent decoder, differs from
    // the later ones, which start from the end of a pass.
    if (noise)
        QVERIFY(loop.headFrames() > 0);

    const qint64 pass = loop.passFrames();
    const qint64 frames = 4 * pass + 1000;
    const std::vector<qint16> reference = LoopReference::roundAndRound(path, frames);
    QCOMPARE(qint64(reference.size()), 2 * frames);

    // The first pass is the file as a decoder reads it from its start.
    const std::vector<qint16> file = LoopReference::decodedFile(path);
    QCOMPARE(qint64(file.size()), 2 * pass);
    QVERIFY(std::equal(file.begin(), file.end(), reference.begin()));

    // Read whole, and in pieces that straddle the seams.
    std::vector<qint16> whole(size_t(2 * frames));
    loop.read(0, whole.data(), int(frames));
    QVERIFY(whole == reference);
    for (qint64 first : {pass - 700, 2 * pass - 1, 3 * pass - 333}) {
        std::vector<qint16> piece(2 * 1400);
        loop.read(first, piece.data(), 1400);
        QVERIFY2(std::equal(piece.begin(), piece.end(), reference.begin() + 2 * first),
                 qPrintable(QString::number(first)));
    }
}

void TestAmbientLoop::refusesAnotherSampleRate()
{
    const QString path = dir.filePath("48k.mp3");
    QVERIFY(LoopReference::writeNoise(path, 1.0, 0.1, 48000));
    const Mp3Frames::Stream stream = Mp3Frames::audioFrames(readFile(path));
    QCOMPARE(stream.sampleRate, 48000);
    QString error;
    QVERIFY(AmbientLoop::decode(stream, &error).isEmpty());
    QVERIFY2(error.contains("48000 Hz"), qPrintable(error));
}

void TestAmbientLoop::stopsWhenCancelled()
{
    QString error;
    const AmbientLoop loop = AmbientLoop::decode(Mp3Frames::audioFrames(readFile(noisePath)),
                                                 &error, [] { return true; });
    QVERIFY(loop.isEmpty());
    QVERIFY(!error.isEmpty());
}

QTEST_APPLESS_MAIN(TestAmbientLoop)
#include "tst_ambientloop.moc"
