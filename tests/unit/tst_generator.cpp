/*
 * Holds the tone generator to an independent, literal calculation of its samples and to the rules
 * of its stream. A generator's fields are set first, generateData() turns them into a 15 s buffer
 * of 16-bit stereo frames, start() opens the device, and reads then go round that buffer while
 * readPosition moves on in bytes. The tests follow this path: first the content of a build, then
 * circular reads, the take-over of a newer build in mid-stream, the fades laid over what is
 * delivered, and stepping back. Expected bytes come from literalBuffer() and literalFrame(), or
 * from the generator's own pcmBuffer once the content is not in question. One test runs a builder
 * and a reader thread against the same generator.
 */
#include "generator.h"
#include "literaltone.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// 15 s at 44100 frames a second: 15 * 44100 = 661500.
constexpr int frameCount = 661500;
// Four bytes a frame, two channels of 16 bits: 4 * 661500 = 2646000.
constexpr qint64 bufferSize = 2646000;
// The buffer is exactly 15 of these, so its wrap falls on a whole second too; the take-over tests
// rely on that.
constexpr qint64 secondBytes = 176400; // 44100 frames

// Decodes one sample: a frame is 4 bytes, the left channel (0) in the first two and the right (1)
// in the last two. The caller must name the order the buffer was built in, since the bytes don't
// tell.
int sampleAt(const QByteArray &buffer, int frame, int channel, QAudioFormat::Endian order)
{
    // Unsigned bytes, because a plain char may be signed and a byte such as 0xfe would then spread
    // its sign over the upper bits when the two are joined.
    const uchar *p = reinterpret_cast<const uchar *>(buffer.constData()) + 4 * frame + 2 * channel;
    const int bits = order == QAudioFormat::LittleEndian ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1];
    // Brings the sign back: the little-endian bytes fe ff join to 65534, which becomes -2 as a
    // 16-bit value.
    return static_cast<qint16>(bits);
}

// Fails at the first differing frame, naming it and both samples.
bool sameBuffer(const QByteArray &actual, const QByteArray &expected, QAudioFormat::Endian order)
{
    // Sizes come first, since the loop below indexes both arrays by the size of one.
    if (actual.size() != expected.size()) {
        qWarning("size %d, expected %d", actual.size(), expected.size());
        return false;
    }
    for (int i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            // Four bytes a frame, so byte 4001 belongs to frame 1000. Stopping at the first
            // difference keeps a wrong build from printing a warning for each of its 2646000
            // bytes.
            const int frame = i / 4;
            qWarning("frame %d differs: (%d, %d), expected (%d, %d)", frame,
                     sampleAt(actual, frame, 0, order), sampleAt(actual, frame, 1, order),
                     sampleAt(expected, frame, 0, order), sampleAt(expected, frame, 1, order));
            return false;
        }
    }
    return true;
}

// Reaches the device's own read and write implementations, below QIODevice's
// buffering, so that readPosition moves by exactly what was asked.
class ProbeGenerator : public Generator
{
public:
    using Generator::Generator;
    using Generator::readData;
    using Generator::writeData;
};

// Sets the fields only. The buffer keeps its content until generateData() is called, so the tests
// follow this with a build.
void configure(Generator &generator, float carrier, float beat, bool tone)
{
    generator.carrierFrequency = carrier;
    generator.beatFrequency = beat;
    generator.secondaryTone = tone;
}

// Runs `ops` on `generator`, space-separated: "read:N" reads N frames (in
// reads of 441), "fade" fadeOut(), "dip" fadeOutAndIn(), "build:HZ" a new
// build at that carrier, "step:N" stepBack(N frames). Returns the frames the
// last step stepped back, -1 without one.
qint64 run(ProbeGenerator &generator, const QString &ops)
{
    qint64 stepped = -1;
    // Empty parts are skipped, so an empty string runs nothing and leaves the generator as it was
    // started.
    for (const QString &op : ops.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString name = op.section(QLatin1Char(':'), 0, 0);
        // An operation without a colon gives an empty section and so the value 0, which "fade" and
        // "dip" don't use.
        const qint64 value = op.section(QLatin1Char(':'), 1).toLongLong();
        if (name == QLatin1String("read")) {
            QByteArray out(4 * 441, '\0');
            // The last read takes what remains: 1000 frames go as 441, 441 and 118. The data is
            // thrown away; only the generator's state matters here.
            for (qint64 left = value; left > 0; left -= 441)
                generator.readData(out.data(), 4 * std::min<qint64>(441, left));
        } else if (name == QLatin1String("fade")) {
            generator.fadeOut();
        } else if (name == QLatin1String("dip")) {
            generator.fadeOutAndIn();
        } else if (name == QLatin1String("build")) {
            // The beat and the tone stay at the values stepBackReadsAgain() starts with, so only
            // the carrier tells the new build from the old.
            configure(generator, float(value), 10.0f, false);
            generator.generateData();
        } else if (name == QLatin1String("step")) {
            // The generator counts in bytes and the operations in frames, hence the factor 4 both
            // ways.
            stepped = generator.stepBack(4 * value) / 4;
        }
    }
    return stepped;
}

} // namespace

// Keeps no members: each test makes its own generators, so the tests can be run singly and in any
// order. QtTest calls a slot once for each row its "_data" partner adds.
class tst_Generator : public QObject
{
    Q_OBJECT

private slots:
    void firstBufferIsSilent();
    void buildMatchesFormula_data();
    void buildMatchesFormula();
    void rebuildsWithChangingFrequenciesMatchFormula();
    void edgeFramesAreSilent_data();
    void edgeFramesAreSilent();
    void channelsEqualWithoutBeat();
    void plateauGainIsBelowOne();
    void sampleByteOrder_data();
    void sampleByteOrder();
    void fieldChangesWaitForRebuild_data();
    void fieldChangesWaitForRebuild();
    void readWrapsCircularly_data();
    void readWrapsCircularly();
    void stopAndStartRewind();
    void rebuildKeepsPositionAndStorage();
    void readsTakeOverABuildAtAWholeSecond_data();
    void readsTakeOverABuildAtAWholeSecond();
    void byteOrderTravelsWithItsBuffer();
    void concurrentBuildsNeverReachWhatIsRead();
    void fadeOutShapesWhatFollows_data();
    void fadeOutShapesWhatFollows();
    void fadeOutAndInDipsThroughSilence_data();
    void fadeOutAndInDipsThroughSilence();
    void stepBackReadsAgain_data();
    void stepBackReadsAgain();
    void writesAreRefused_data();
    void writesAreRefused();
    void bytesAvailableNeverBelowBuffer_data();
    void bytesAvailableNeverBelowBuffer();
};

// Before the first build the buffer must already have its full size and be zeros, so that a
// generator started too early has silence to deliver and not an empty buffer.
void tst_Generator::firstBufferIsSilent()
{
    for (QAudioFormat::Endian order : {QAudioFormat::LittleEndian, QAudioFormat::BigEndian}) {
        Generator generator(order, nullptr);
        QCOMPARE(generator.secondaryTone, false);
        QCOMPARE(generator.carrierFrequency, 0.0f);
        QCOMPARE(generator.beatFrequency, 0.0f);
        QCOMPARE(generator.byteOrder, order);
        QCOMPARE(generator.readPosition, qint64(0));
        QVERIFY(!generator.isOpen());
        QCOMPARE(generator.pcmBuffer, QByteArray(bufferSize, '\0'));
    }
}

// The right channel's frequency is the carrier plus the beat. The rows take it equal to the
// carrier (beat 0), below it (396 - 5 = 391 Hz), off the whole hertz (100.5 Hz) and, at 1000396
// Hz, far above half the sample rate, where the formula must still be followed as it stands. With
// carrier and beat both 0 only the secondary tone is left.
void tst_Generator::buildMatchesFormula_data()
{
    QTest::addColumn<float>("carrier");
    QTest::addColumn<float>("beat");
    QTest::addColumn<bool>("tone");
    QTest::addColumn<QAudioFormat::Endian>("order");

    QTest::newRow("396/0 tone off LE") << 396.0f << 0.0f << false << QAudioFormat::LittleEndian;
    QTest::newRow("396/10 tone on LE") << 396.0f << 10.0f << true << QAudioFormat::LittleEndian;
    QTest::newRow("396/3 tone on BE") << 396.0f << 3.0f << true << QAudioFormat::BigEndian;
    QTest::newRow("396/27 tone off BE") << 396.0f << 27.0f << false << QAudioFormat::BigEndian;
    QTest::newRow("100.5/7 tone on LE") << 100.5f << 7.0f << true << QAudioFormat::LittleEndian;
    QTest::newRow("396/1e6 tone on BE") << 396.0f << 1.0e6f << true << QAudioFormat::BigEndian;
    QTest::newRow("396/-5 tone off LE") << 396.0f << -5.0f << false << QAudioFormat::LittleEndian;
    QTest::newRow("tone alone BE") << 0.0f << 0.0f << true << QAudioFormat::BigEndian;
}

void tst_Generator::buildMatchesFormula()
{
    QFETCH(float, carrier);
    QFETCH(float, beat);
    QFETCH(bool, tone);
    QFETCH(QAudioFormat::Endian, order);

    Generator generator(order, nullptr);
    configure(generator, carrier, beat, tone);
    generator.generateData();
    // Byte for byte, with no tolerance: a build that computes its sines in another way must still
    // round and truncate to the same samples.
    QVERIFY(sameBuffer(generator.pcmBuffer, literalBuffer(carrier, beat, tone, order), order));
}

// One generator through a session's worth of rebuilds: frequencies come back,
// more of them than are kept from build to build, the carrier changes, the
// right frequency meets the carrier's or one built before, frequencies differ
// by a fraction of a hertz.
void tst_Generator::rebuildsWithChangingFrequenciesMatchFormula()
{
    struct Step
    {
        float carrier;
        float beat;
        bool tone;
    };
    // The right frequencies run from 400 to 405 Hz before 400 comes back in the seventh step.
    // 396/0 makes the right one equal to the carrier, 100/0.5 makes it 100.5 Hz, which was the
    // carrier two steps earlier, and 396/0.25 lies a quarter of a hertz from it. The last two
    // steps are the same, so a build with nothing changed is covered as well.
    const Step steps[] = {{396, 4, false},    {396, 5, true},     {396, 6, false},
                          {396, 7, true},     {396, 8, false},    {396, 9, false},
                          {396, 4, true},     {396, 0, false},    {100.5f, 0, true},
                          {100.5f, 3, false}, {100, 0.5f, false}, {396, 0.25f, true},
                          {396, 9, true},     {396, 9, true}};

    Generator generator(QAudioFormat::LittleEndian, nullptr);
    for (const Step &step : steps) {
        configure(generator, step.carrier, step.beat, step.tone);
        generator.generateData();
        // Checked after each step and not just at the end, because a sine wrongly kept from an
        // earlier build may be gone again a few builds later.
        if (!sameBuffer(
                generator.pcmBuffer,
                literalBuffer(step.carrier, step.beat, step.tone, QAudioFormat::LittleEndian),
                QAudioFormat::LittleEndian)) {
            // All steps share one test row, so the message has to name the step that failed.
            QFAIL(qPrintable(QStringLiteral("after building %1/%2 tone %3")
                                 .arg(step.carrier)
                                 .arg(step.beat)
                                 .arg(step.tone)));
        }
    }
}

void tst_Generator::edgeFramesAreSilent_data()
{
    QTest::addColumn<float>("carrier");
    QTest::addColumn<float>("beat");
    QTest::addColumn<bool>("tone");

    QTest::newRow("396/10 tone on") << 396.0f << 10.0f << true;
    QTest::newRow("100.5/7 tone off") << 100.5f << 7.0f << false;
    QTest::newRow("396/1e6 tone on") << 396.0f << 1.0e6f << true;
}

// Frame 0 has every sine at 0; the last frame has the gain 1/52920, which
// keeps every term below 1 in magnitude.
void tst_Generator::edgeFramesAreSilent()
{
    QFETCH(float, carrier);
    QFETCH(float, beat);
    QFETCH(bool, tone);

    Generator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, carrier, beat, tone);
    generator.generateData();
    QCOMPARE(generator.pcmBuffer.left(4), QByteArray(4, '\0'));
    // Even a full-scale term comes to 32767 / 52920, about 0.62, and truncates to 0. So the buffer
    // ends in silence whatever the frequencies, and the wrap back to the silent frame 0 makes no
    // jump.
    QCOMPARE(generator.pcmBuffer.right(4), QByteArray(4, '\0'));
}

// With a beat of 0 both channels have the carrier's frequency and must be the same in every frame.
void tst_Generator::channelsEqualWithoutBeat()
{
    Generator generator(QAudioFormat::BigEndian, nullptr);
    configure(generator, 396.0f, 0.0f, false);
    generator.generateData();
    const char *p = generator.pcmBuffer.constData();
    for (int i = 0; i < frameCount; ++i) {
        // Compares the left sample's two bytes with the right's at the same places, which needs no
        // decoding and holds in either byte order.
        if (p[4 * i] != p[4 * i + 2] || p[4 * i + 1] != p[4 * i + 3])
            QFAIL(qPrintable(QStringLiteral("channels differ at frame %1").arg(i)));
    }
    // Equal channels alone would also be found in a buffer of zeros; this rules that out.
    QVERIFY(generator.pcmBuffer != QByteArray(bufferSize, '\0'));
}

// Frame 52920 is 0.2 s into the second second, where both 396 Hz and 406 Hz
// stand at sin(0.4 pi). The plateau gain is 52919/52920, one less there than a
// gain of 1.0 would give.
void tst_Generator::plateauGainIsBelowOne()
{
    // 0.7 * 32767 * sin(0.4 pi) is about 21814.29. The check on the next line makes sure that a
    // gain of 1.0 would really give another integer than the one expected below; otherwise the
    // test would prove nothing.
    const double fullGain = 0.7 * (32767.0 * std::sin(0.4 * M_PI));
    QCOMPARE(static_cast<int>(fullGain), 21814);

    Generator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 10.0f, false);
    generator.generateData();
    // 21814.29 * 52919 / 52920 is about 21813.88, truncated to 21813. At 1.2 s the left channel
    // has made 475.2 turns and the right 487.2, so both stand at the same 0.2 of a turn and share
    // this value.
    QCOMPARE(sampleAt(generator.pcmBuffer, 52920, 0, QAudioFormat::LittleEndian), 21813);
    QCOMPARE(sampleAt(generator.pcmBuffer, 52920, 1, QAudioFormat::LittleEndian), 21813);
    // 608580 is 661500 - 52920, as far from the buffer's end as frame 52920 is from its start: the
    // other end of the plateau.
    QCOMPARE(sampleAt(generator.pcmBuffer, 608580, 0, QAudioFormat::LittleEndian),
             literalFrame(608580, 396.0f, 10.0f, false).left);
}

// -2 is 0xfffe, whose two bytes differ, so swapped bytes show. A sample of 0 or -1 would look the
// same in both orders.
void tst_Generator::sampleByteOrder_data()
{
    QTest::addColumn<QAudioFormat::Endian>("order");
    QTest::addColumn<QByteArray>("minusTwo");

    QTest::newRow("little endian") << QAudioFormat::LittleEndian << QByteArray("\xfe\xff", 2);
    QTest::newRow("big endian") << QAudioFormat::BigEndian << QByteArray("\xff\xfe", 2);
}

// A left sample of -2 near the end of the fade-out, where the gain is tiny and
// the sine just below zero.
void tst_Generator::sampleByteOrder()
{
    QFETCH(QAudioFormat::Endian, order);
    QFETCH(QByteArray, minusTwo);

    // Searches backwards with the literal formula, not in the generator's buffer, so the place to
    // look at doesn't depend on the code under test.
    int frame = frameCount - 1;
    while (frame > 0 && literalFrame(frame, 396.0f, 10.0f, false).left != -2)
        --frame;
    // If no sample of -2 were found, the loop would end at frame 0. This catches that, and also a
    // match outside the fade-out.
    QVERIFY(frame > 608580);

    Generator generator(order, nullptr);
    configure(generator, 396.0f, 10.0f, false);
    generator.generateData();
    QCOMPARE(generator.pcmBuffer.mid(4 * frame, 2), minusTwo);
}

// Each row changes just one of the two fields from the 396/10, tone off, of the first build, so a
// field that reached the buffer on its own account would be seen.
void tst_Generator::fieldChangesWaitForRebuild_data()
{
    QTest::addColumn<float>("beat");
    QTest::addColumn<bool>("tone");

    QTest::newRow("tone switched on") << 10.0f << true;
    QTest::newRow("beat changed") << 4.0f << false;
}

void tst_Generator::fieldChangesWaitForRebuild()
{
    QFETCH(float, beat);
    QFETCH(bool, tone);

    Generator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 10.0f, false);
    generator.generateData();
    const QByteArray before = generator.pcmBuffer;

    generator.beatFrequency = beat;
    generator.secondaryTone = tone;
    // Setting the fields must not touch the buffer; only the generateData() below may.
    QCOMPARE(generator.pcmBuffer, before);

    generator.generateData();
    QVERIFY(generator.pcmBuffer != before);
    QVERIFY(sameBuffer(generator.pcmBuffer,
                       literalBuffer(396.0f, beat, tone, QAudioFormat::LittleEndian),
                       QAudioFormat::LittleEndian));
}

// Positions and lengths are in bytes and need not fall on a frame. The next position is (from +
// length) modulo the buffer's size: with 40 bytes left, a read of 100 takes 60 from the start and
// ends at 60. A read that ends exactly at the buffer's end gives 0, not 2646000.
void tst_Generator::readWrapsCircularly_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("nextPosition");

    QTest::newRow("nothing") << qint64(1234) << qint64(0) << qint64(1234);
    QTest::newRow("inside the buffer") << qint64(1234) << qint64(4096) << qint64(5330);
    QTest::newRow("100 bytes with 40 left") << bufferSize - 40 << qint64(100) << qint64(60);
    QTest::newRow("exactly to the end") << bufferSize - 100 << qint64(100) << qint64(0);
    QTest::newRow("last byte") << bufferSize - 1 << qint64(1) << qint64(0);
    QTest::newRow("whole buffer from the start") << qint64(0) << bufferSize << qint64(0);
    QTest::newRow("three buffers plus 8") << qint64(1000) << 3 * bufferSize + 8 << qint64(1008);
    // Starts 4 bytes before the end: -4 + 8 = 4 after three full rounds.
    QTest::newRow("three buffers plus 8 across the end")
        << bufferSize - 4 << 3 * bufferSize + 8 << qint64(4);
}

void tst_Generator::readWrapsCircularly()
{
    QFETCH(qint64, from);
    QFETCH(qint64, length);
    QFETCH(qint64, nextPosition);

    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 10.0f, true);
    generator.generateData();
    generator.start();
    // Placed by hand after start(), so that each row begins at its own byte. The build was made
    // before the stream started, so it is delivered from here at once, whole second or not.
    generator.readPosition = from;

    QByteArray out(length, Qt::Uninitialized);
    // The full length must come back even when it is more than a whole buffer, as the stream has
    // no end.
    QCOMPARE(generator.readData(out.data(), length), length);
    QCOMPARE(generator.readPosition, nextPosition);

    const char *source = generator.pcmBuffer.constData();
    for (qint64 k = 0; k < length; ++k) {
        if (out.constData()[k] != source[(from + k) % bufferSize])
            QFAIL(qPrintable(QStringLiteral("byte %1 of the read differs").arg(k)));
    }
}

void tst_Generator::stopAndStartRewind()
{
    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 10.0f, false);
    generator.generateData();
    generator.start();
    QVERIFY(generator.isOpen());
    // Unbuffered matters: with QIODevice's own buffer in between, a read could fetch ahead, and
    // readPosition would no longer say how much the caller has taken.
    QCOMPARE(generator.openMode(), QIODevice::ReadOnly | QIODevice::Unbuffered);

    // 777 is not a multiple of 4: the position counts bytes and is not rounded to frames.
    QByteArray skipped(777, Qt::Uninitialized);
    generator.readData(skipped.data(), skipped.size());
    QCOMPARE(generator.readPosition, qint64(777));

    generator.stop();
    QVERIFY(!generator.isOpen());
    QCOMPARE(generator.readPosition, qint64(0));

    generator.start();
    // Goes through QIODevice's public read() this time, and must begin at the buffer's first byte
    // again.
    QCOMPARE(generator.read(4000), generator.pcmBuffer.left(4000));
}

// A rebuild replaces the content under the reader at the same offset, in the
// storage the first build allocated.
void tst_Generator::rebuildKeepsPositionAndStorage()
{
    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 10.0f, false);
    generator.generateData();
    generator.start();
    generator.readPosition = 123456;

    // Builds go round three buffers, allocated once each: however many
    // builds and reads follow, no fourth storage appears.
    QSet<const char *> storage{generator.pcmBuffer.constData()};
    QByteArray out(3528, '\0');
    for (int build = 0; build < 8; ++build) {
        // Beats 11 to 18, each one new, so every build has other content to write than the one
        // before.
        generator.beatFrequency = 11.0f + float(build);
        generator.generateData();
        // constData() and not data(): the latter could detach the array and so bring in a new
        // address that no build made.
        storage.insert(generator.pcmBuffer.constData());
        if (build % 3 == 0)
            generator.readData(out.data(), out.size());
    }
    // The set holds each address once, so buffers used again don't count twice.
    QVERIFY2(storage.size() <= 3, qPrintable(QString::number(storage.size())));
    // Reads follow builds 0, 3 and 6, three in all, giving 123456 + 3 * 3528 = 134040. The eight
    // builds themselves must add nothing to the position.
    QCOMPARE(generator.readPosition.load(), qint64(123456 + 3 * 3528));
    QVERIFY(generator.isOpen());

    // On a stopped generator a build must neither open the device nor move the position from 0.
    generator.stop();
    generator.generateData();
    QCOMPARE(generator.readPosition.load(), qint64(0));
    QVERIFY(!generator.isOpen());
}

void tst_Generator::readsTakeOverABuildAtAWholeSecond_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("builds");

    // The whole read ends at byte 12000, short of the first whole second at 176400, so all of it
    // is still the old build.
    QTest::newRow("inside a second") << qint64(4000) << qint64(8000) << 1;
    // 400 bytes before the second come from the old build and 600 after it from the new one.
    QTest::newRow("across a second") << secondBytes - 400 << qint64(1000) << 1;
    QTest::newRow("from a whole second") << 3 * secondBytes << qint64(1000) << 1;
    // The wrap counts as a whole second: 40 old bytes, then 60 new ones from the buffer's start.
    QTest::newRow("across the wrap") << bufferSize - 40 << qint64(100) << 1;
    // Old up to byte 176400, then new. The second boundary, at 352800, must change nothing more.
    QTest::newRow("two seconds in one read") << qint64(1000) << 2 * secondBytes << 1;
    // Two builds before the next read: 8 old bytes, then 8 of the second build. The first one is
    // passed over and not heard.
    QTest::newRow("two builds: the newer") << 5 * secondBytes - 8 << qint64(16) << 2;
}

// A build made while the stream is read is delivered from the next whole
// second of the buffer on (a multiple of 44100 frames, the wrap included), at
// the position reached; up to there reads go on from the old one, and a read
// across that second is split there.
void tst_Generator::readsTakeOverABuildAtAWholeSecond()
{
    QFETCH(qint64, from);
    QFETCH(qint64, length);
    QFETCH(int, builds);

    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 4.0f, false);
    generator.generateData();
    const QByteArray old = generator.pcmBuffer;
    generator.start();
    // One frame is read first, ending at `from`, so that the old build is the one in use. Without
    // it the stream would not have begun, and the newer build could be delivered at once instead
    // of waiting for a whole second.
    generator.readPosition = from - 4;
    QByteArray out(4, '\0');
    generator.readData(out.data(), out.size());
    QCOMPARE(generator.readPosition.load(), from);

    for (int build = 0; build < builds; ++build) {
        generator.beatFrequency = 9.0f + float(build);
        generator.generateData();
    }
    // pcmBuffer shows the latest build as soon as it is made, also while reads still come from the
    // one before.
    const QByteArray rebuilt = generator.pcmBuffer;
    QVERIFY(rebuilt != old);

    out.resize(int(length));
    QCOMPARE(generator.readData(out.data(), length), length);
    QCOMPARE(generator.readPosition.load(), (from + length) % bufferSize);
    // Rounds `from` up to a whole second: 176000 gives 176400, while 3 * 176400 stays as it is, so
    // that a read starting there is new from its first byte.
    const qint64 takeOver = (from + secondBytes - 1) / secondBytes * secondBytes;
    for (qint64 k = 0; k < length; ++k) {
        const qint64 position = (from + k) % bufferSize;
        // The choice is made on from + k, which doesn't wrap, while the index does. Near the end,
        // byte 2646000 is thus at the take-over and not before it, though it is read at index 0.
        const char expected = from + k < takeOver ? old[int(position)] : rebuilt[int(position)];
        if (out[int(k)] != expected) {
            QFAIL(qPrintable(QStringLiteral("byte %1 of the read (at %2) is not the %3 buffer's")
                                 .arg(k)
                                 .arg(position)
                                 .arg(from + k < takeOver ? "old" : "rebuilt")));
        }
    }
}

// A build in the other byte order while the stop fade runs across a whole
// second: each frame is read, decoded and faded in the order of the buffer
// it comes from.
void tst_Generator::byteOrderTravelsWithItsBuffer()
{
    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 10.0f, true);
    generator.generateData();
    const QByteArray little = generator.pcmBuffer;
    generator.start();
    const int boundary = 3 * 44100;
    // The fade is thus under way when the order changes, and its gain must run on over the
    // boundary without a break.
    const int first = boundary - 500; // the fade starts 500 frames before it
    generator.readPosition = 4 * qint64(first);
    generator.fadeOut();
    QByteArray out(4 * 882, '\0');
    // Puts the little-endian build in use and starts the fade before the big-endian one is made.
    // 400 frames are then left to the boundary, so the next read of 882 frames crosses it.
    generator.readData(out.data(), 4 * 100);
    QByteArray faded = out.left(4 * 100);

    generator.byteOrder = QAudioFormat::BigEndian;
    generator.generateData();
    const QByteArray big = generator.pcmBuffer;
    // Settles that the new build is right in itself, so a failure further down lies in the reading
    // or the fade.
    QVERIFY(sameBuffer(big, literalBuffer(396.0f, 10.0f, true, QAudioFormat::BigEndian),
                       QAudioFormat::BigEndian));
    while (faded.size() < 4 * 1500) {
        generator.readData(out.data(), out.size());
        faded += out;
    }

    const int n = Generator::stopFadeFrames;
    const double pi = 3.141592653589793;
    for (int k = 0; k < 1500; ++k) {
        const int frame = first + k;
        const QByteArray &source = frame < boundary ? little : big;
        const QAudioFormat::Endian order =
            frame < boundary ? QAudioFormat::LittleEndian : QAudioFormat::BigEndian;
        // A raised cosine: 1 at k = 0, one half midway and 0 from the fade's end on.
        const double gain = k >= n ? 0.0 : 0.5 * (1.0 + std::cos(pi * k / n));
        for (int channel = 0; channel < 2; ++channel) {
            // int() truncates towards zero, so a sample of -3 at half gain becomes -1. The
            // delivered frame is decoded in its source's order as well: little-endian up to k =
            // 499, big-endian from k = 500.
            const int expected = int(sampleAt(source, frame, channel, order) * gain);
            if (sampleAt(faded, k, channel, order) != expected) {
                QFAIL(qPrintable(QStringLiteral("fade frame %1 (buffer frame %2), channel %3: %4, "
                                                "expected %5")
                                     .arg(k)
                                     .arg(frame)
                                     .arg(channel)
                                     .arg(sampleAt(faded, k, channel, order))
                                     .arg(expected)));
            }
        }
    }
}

// A reader thread and a builder thread at full speed together. Each build is
// one of eight beats, each beat's buffer known beforehand; every whole second
// of the stream must be one build's second, whole: a build written into the
// buffer being read, or one taken over before it is complete or away from a
// whole second, delivers a second that is none of them.
void tst_Generator::concurrentBuildsNeverReachWhatIsRead()
{
    // Neighbouring beats differ, and so do the last and the first, so each build differs from the
    // one before it.
    const float beats[] = {3, 4, 5, 6, 7, 8, 9, 10};
    constexpr int beatCount = 8;
    std::vector<QByteArray> references;
    for (float beat : beats) {
        Generator reference(QAudioFormat::LittleEndian, nullptr);
        configure(reference, 396.0f, beat, true);
        reference.generateData();
        references.push_back(reference.pcmBuffer);
    }

    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, beats[0], true);
    generator.generateData();
    generator.start();

    // Shared by the threads, hence atomic: `done` ends the builder, and `builds` lets the reader
    // see how far it has come.
    std::atomic<bool> done{false};
    std::atomic<int> builds{0};
    // The owner's side: the fields and the builds, on a thread of their own.
    std::thread builder([&] {
        // Starts at 1, since beats[0] was built above before the threads began.
        for (int n = 1; !done; ++n) {
            generator.beatFrequency = beats[n % beatCount];
            generator.generateData();
            ++builds;
        }
    });

    // These three are plain variables: after the threads start only the reader uses them, and this
    // thread looks at them again only after join().
    QString failure;
    qint64 seconds = 0;
    int switches = 0;
    std::thread reader([&] {
        // Uneven lengths, so that the whole seconds fall at ever different places within a read,
        // inside it and at its edges. The largest, 8820, is the size of `chunk`.
        const qint64 readFrames[] = {1237, 4096, 331, 8820, 1};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        QByteArray chunk(4 * 8820, '\0');
        QByteArray second(int(secondBytes), '\0');
        qint64 filled = 0;
        int lastBeat = 0;
        for (int read = 0; failure.isEmpty(); ++read) {
            // Both counts are asked for, because many builds would prove little if the reader had
            // hardly changed over to any of them.
            if (builds >= 300 && switches >= 100)
                break;
            // A time limit, so that a generator whose builds are not taken over fails the test
            // instead of hanging it.
            if (std::chrono::steady_clock::now() > deadline) {
                failure = QStringLiteral("only %1 builds and %2 take-overs in 120 s")
                              .arg(builds.load())
                              .arg(switches);
                break;
            }
            const qint64 length = 4 * readFrames[read % 5];
            generator.readData(chunk.data(), length);
            for (qint64 used = 0; used < length && failure.isEmpty();) {
                // Cuts the reads into seconds: if 1000 frames are missing from the current second,
                // a read of 4096 gives those first, and its other 3096 begin the next one.
                const qint64 piece = std::min(length - used, secondBytes - filled);
                std::memcpy(second.data() + filled, chunk.constData() + used, size_t(piece));
                used += piece;
                filled += piece;
                if (filled < secondBytes)
                    continue;
                filled = 0;
                // The stream starts at position 0, so its seconds line up with the buffer's.
                // Second 17 is compared with the buffer's second 2, at byte 352800.
                const qint64 offset = (seconds % 15) * secondBytes;
                int beat = -1;
                for (int b = 0; b < beatCount && beat < 0; ++b) {
                    // The whole second must match a single reference. One that is pieced together
                    // from two builds matches none and leaves `beat` at -1.
                    if (std::memcmp(second.constData(), references[size_t(b)].constData() + offset,
                                    size_t(secondBytes)) == 0)
                        beat = b;
                }
                if (beat < 0) {
                    failure = QStringLiteral("second %1 of the stream (after %2 take-overs) is "
                                             "no build's second")
                                  .arg(seconds)
                                  .arg(switches);
                } else if (beat != lastBeat) {
                    // Counts a take-over only where the beat heard changes. If eight builds pass
                    // between two of them, the same beat comes round again and is not counted.
                    ++switches;
                    lastBeat = beat;
                }
                ++seconds;
            }
        }
    });
    // The reader goes first, as it needs the builder still at work to reach its counts; the
    // builder runs until `done` is set.
    reader.join();
    done = true;
    builder.join();

    qInfo("%d builds, %lld seconds read, %d take-overs", builds.load(), seconds, switches);
    // Stands after both joins because a failing QVERIFY2 returns from the function, and destroying
    // a std::thread that is still joinable ends the program.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

// 882 frames are 20 ms, so there the fade goes on from read to read; with 4000 frames its start,
// its end and the silence after it all lie within one read.
void tst_Generator::fadeOutShapesWhatFollows_data()
{
    QTest::addColumn<QAudioFormat::Endian>("order");
    QTest::addColumn<int>("readFrames");
    QTest::newRow("little-endian, 20 ms reads") << QAudioFormat::LittleEndian << 882;
    QTest::newRow("big-endian, 20 ms reads") << QAudioFormat::BigEndian << 882;
    QTest::newRow("little-endian, one read for all") << QAudioFormat::LittleEndian << 4000;
}

void tst_Generator::fadeOutShapesWhatFollows()
{
    QFETCH(QAudioFormat::Endian, order);
    QFETCH(int, readFrames);
    ProbeGenerator generator(order, nullptr);
    configure(generator, 396.0f, 10.0f, true);
    generator.generateData();
    const QByteArray buffer = generator.pcmBuffer;
    generator.start();
    generator.readPosition = 4 * 100000; // on the plateau

    generator.fadeOut();
    // Asking for the fade doesn't finish it: fadedOut() may turn true only once reads have
    // delivered it.
    QVERIFY(!generator.fadedOut());
    QByteArray faded;
    QByteArray out(4 * readFrames, '\0');
    while (faded.size() < 4 * 4000) {
        generator.readData(out.data(), out.size());
        faded += out;
    }
    QVERIFY(generator.fadedOut());
    QCOMPARE(generator.pcmBuffer, buffer); // the buffer itself is left as it was

    // Frame k is the buffer's frame times the raised cosine at k, truncated;
    // from the fade's end on, silence.
    const int n = Generator::stopFadeFrames;
    const double pi = 3.141592653589793;
    for (int k = 0; k < 4000; ++k) {
        for (int channel = 0; channel < 2; ++channel) {
            const int original = sampleAt(buffer, 100000 + k, channel, order);
            const double gain = k >= n ? 0.0 : 0.5 * (1.0 + std::cos(pi * k / n));
            // Truncated, not rounded, like the samples of a build.
            QCOMPARE(sampleAt(faded, k, channel, order), int(original * gain));
        }
    }

    // A new start plays unfaded again.
    generator.stop();
    generator.start();
    // stop() must have cleared the fade as well as the position; a fade left over would make this
    // read silent.
    generator.readData(out.data(), out.size());
    QCOMPARE(out, buffer.left(out.size()));
}

// A long read takes in several parts of the dip at once, while reads of one frame need the place
// within the dip to be kept from each read to the next.
void tst_Generator::fadeOutAndInDipsThroughSilence_data()
{
    QTest::addColumn<QAudioFormat::Endian>("order");
    QTest::addColumn<int>("readFrames");
    QTest::addColumn<bool>("fromSilence");
    QTest::newRow("little-endian, 20 ms reads") << QAudioFormat::LittleEndian << 882 << false;
    QTest::newRow("big-endian, 20 ms reads") << QAudioFormat::BigEndian << 882 << false;
    QTest::newRow("little-endian, 200 ms reads") << QAudioFormat::LittleEndian << 8820 << false;
    QTest::newRow("from silence, 20 ms reads") << QAudioFormat::LittleEndian << 882 << true;
    QTest::newRow("from silence, one frame a read") << QAudioFormat::BigEndian << 1 << true;
}

// After fadeOutAndIn(): the buffer's frames faded out from full (or silent
// from the start, fromSilence), silence, faded in to full, and then the
// buffer's own frames; the position goes on through all of it.
void tst_Generator::fadeOutAndInDipsThroughSilence()
{
    QFETCH(QAudioFormat::Endian, order);
    QFETCH(int, readFrames);
    QFETCH(bool, fromSilence);
    ProbeGenerator generator(order, nullptr);
    configure(generator, 396.0f, 10.0f, true);
    generator.generateData();
    const QByteArray buffer = generator.pcmBuffer;
    generator.start();
    generator.readPosition = 4 * 100000; // on the plateau

    generator.fadeOutAndIn(fromSilence);
    const int a = Generator::resumeFadeOutFrames;
    const int silent = Generator::resumeSilenceFrames;
    const int n = Generator::stopFadeFrames;
    // 2000 frames more than the dip itself, to see that the gain is back at 1 and stays there.
    const int total = a + silent + n + 2000;
    QByteArray shaped;
    QByteArray out(4 * readFrames, '\0');
    while (shaped.size() < 4 * total) {
        generator.readData(out.data(), out.size());
        shaped += out;
    }
    QCOMPARE(generator.pcmBuffer, buffer);
    // No wrap to allow for: even with reads of 8820 frames the position stays under frame 120000
    // of 661500.
    QCOMPARE(generator.readPosition, qint64(4 * 100000 + shaped.size()));

    const double pi = 3.141592653589793;
    for (int k = 0; k < total; ++k) {
        double gain = 1.0;
        // Four parts in turn: the fall over `a` frames, the silence, the rise over `n` frames,
        // then the untouched gain of 1. From silence the first part is zeros but still lasts its
        // `a` frames, so the rise begins at the same frame in both forms. The rise is the stop
        // fade's curve turned round, 0 at its first frame.
        if (k < a)
            gain = fromSilence ? 0.0 : 0.5 * (1.0 + std::cos(pi * k / a));
        else if (k < a + silent)
            gain = 0.0;
        else if (k < a + silent + n)
            gain = 0.5 * (1.0 - std::cos(pi * (k - a - silent) / n));
        for (int channel = 0; channel < 2; ++channel) {
            const int original = sampleAt(buffer, 100000 + k, channel, order);
            QCOMPARE(sampleAt(shaped, k, channel, order), int(original * gain));
        }
    }
}

void tst_Generator::stepBackReadsAgain_data()
{
    // After `ops`, a generator reads on exactly as one that ran `reference`
    // does; the step went back `stepped` frames. Both start a 396 Hz build.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<qint64>("stepped");
    QTest::addColumn<QString>("reference");
    QTest::newRow("the same bytes again") << "read:5000 step:1000" << qint64(1000) << "read:4000";
    // Only 500 frames have been delivered, so only 500 can be taken back.
    QTest::newRow("no further back than the start") << "read:500 step:1000" << qint64(500) << "";
    // None of the fade has been read yet, so it moves with the position and begins at frame 4000
    // instead of 5000.
    QTest::newRow("a stop fade begins where it steps back to")
        << "read:5000 fade step:1000" << qint64(1000) << "read:4000 fade";
    // 5000 + 500 - 800 = 4700 lies before the frame where the fade began, so the fade starts
    // afresh from there at full gain.
    QTest::newRow("a stop fade half delivered")
        << "read:5000 fade read:500 step:800" << qint64(800) << "read:4700 fade";
    // Steps back within the silence: 3000 - 1000 leaves 2000 frames since the fade was asked for,
    // and it must not sound again.
    QTest::newRow("the silence after the fade")
        << "read:5000 fade read:3000 step:1000" << qint64(1000) << "read:5000 fade read:2000";
    // The build at 500 Hz is taken over at frame 44100, 100 frames into the read of 200. The step
    // ends there, as what lies before it came from another buffer.
    QTest::newRow("no further back than a take-over")
        << "read:44000 build:500 read:200 step:1000" << qint64(100)
        << "read:44000 build:500 read:100";
    // Back to frame 5000, where the dip began, and no further, although 1000 were asked for; the
    // dip then runs again from its first frame.
    QTest::newRow("within a dip, shaped again")
        << "read:5000 dip read:300 step:1000" << qint64(300) << "read:5000 dip";
    // The dip lasts 10144 frames, and 11000 - 10144 = 856 is all that was delivered since.
    QTest::newRow("not back into a dip that ended")
        << "read:5000 dip read:11000 step:1000" << qint64(856) << "read:5000 dip read:10144";
    // 661000 + 1000 is frame 500 of the next round; the step goes back over the wrap to 661000.
    QTest::newRow("across the buffer's wrap")
        << "read:661000 read:1000 step:1000" << qint64(1000) << "read:661000";
}

void tst_Generator::stepBackReadsAgain()
{
    QFETCH(QString, ops);
    QFETCH(QString, reference);
    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    ProbeGenerator expected(QAudioFormat::LittleEndian, nullptr);
    // Both start out the same, so any difference at the end comes from the operations.
    for (ProbeGenerator *g : {&generator, &expected}) {
        configure(*g, 396.0f, 10.0f, false);
        g->generateData();
        g->start();
    }
    QTEST(run(generator, ops), "stepped");
    run(expected, reference);
    // The position and the fade's age are compared too, because the bytes alone can't tell two
    // places in the silence after a fade from each other.
    QCOMPARE(generator.readPosition.load(), expected.readPosition.load());
    QCOMPARE(generator.framesSinceFadeOut(), expected.framesSinceFadeOut());
    QByteArray got(4 * 3000, '\0');
    QByteArray want(4 * 3000, '\0');
    // 3000 frames more, to see that what follows the step, such as a fade begun again, goes on
    // alike as well.
    generator.readData(got.data(), got.size());
    expected.readData(want.data(), want.size());
    QCOMPARE(got, want);
}

void tst_Generator::writesAreRefused_data()
{
    QTest::addColumn<qint64>("length");

    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one frame") << qint64(4);
    QTest::newRow("whole buffer") << bufferSize;
}

void tst_Generator::writesAreRefused()
{
    QFETCH(qint64, length);

    ProbeGenerator generator(QAudioFormat::LittleEndian, nullptr);
    configure(generator, 396.0f, 10.0f, false);
    generator.generateData();
    const QByteArray before = generator.pcmBuffer;
    const QByteArray source(length, '\x55');
    // The answer is 0 bytes taken, not -1, for every length, and neither the buffer nor the
    // position may change.
    QCOMPARE(generator.writeData(source.constData(), length), qint64(0));
    QCOMPARE(generator.pcmBuffer, before);
    QCOMPARE(generator.readPosition, qint64(0));
}

// The stream is endless, so the bytes available must not shrink as it is read: a consumer that
// asks before it reads would otherwise take the end of the buffer for the end of the sound.
void tst_Generator::bytesAvailableNeverBelowBuffer_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<qint64>("readFirst");

    QTest::newRow("closed") << false << qint64(0);
    QTest::newRow("open") << true << qint64(0);
    QTest::newRow("open after reading") << true << qint64(100);
    QTest::newRow("open after reading past the end") << true << bufferSize + 100;
}

void tst_Generator::bytesAvailableNeverBelowBuffer()
{
    QFETCH(bool, open);
    QFETCH(qint64, readFirst);

    // No build is needed: the silent first buffer already has the full size.
    Generator generator(QAudioFormat::LittleEndian, nullptr);
    if (open)
        generator.start();
    if (readFirst > 0)
        QCOMPARE(generator.read(readFirst).size(), readFirst);
    QVERIFY(generator.bytesAvailable() >= bufferSize);
    // Asked only of an open device, since QIODevice reports a closed one as at its end.
    if (open)
        QVERIFY(!generator.atEnd());
}

// Runs the tests under a QCoreApplication, with no need for a display.
QTEST_GUILESS_MAIN(tst_Generator)

#include "tst_generator.moc"
