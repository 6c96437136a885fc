// A session's sound made without files: the generator's buffers at the
// planned beats on an exact 15 s schedule, the ambient loop added at unity
// gain, the fade of both over the last 1.2 s, and the stop at the first
// sample at full scale.

#include "ambientloop.h"
#include "loopreference.h"
#include "mixer.h"
#include "plannedbeats.h"
#include "sessionrenderer.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Renders sessions block by block and compares the samples with expectations built separately from
// reference tone buffers and ambient frames. The session tests share one pattern: a running frame
// count places each block within the session, and that position selects the tone buffer, the
// ambient frames and the amount of fade. The loop ends when next() returns false, which happens
// both at the end of the session and at a full-scale sample, so the tests also look at
// clippedFrame() to tell the two apart. The last test calls the mixer directly to pin the exact
// limits.
const SessionProgram &programme(int number)
{
    return ProgramCatalogue::entry(number).plan;
}

// The index counts samples, not frames: stereo is interleaved, so channel c of frame f is sample 2
// * f + c. The right channel of frame 700 is sample 1401, at byte 2802.
qint16 toneSample(const QByteArray &buffer, qint64 sample)
{
    return qFromLittleEndian<qint16>(buffer.constData() + 2 * sample);
}

} // namespace

class TestSessionRenderer : public QObject
{
    Q_OBJECT

private slots:
    void toneIsTheGeneratorsBuffersAtThePlannedBeats_data();
    void toneIsTheGeneratorsBuffersAtThePlannedBeats();
    void addsTheAmbientLoopAcrossItsSeams();
    void endsInAFadeToSilence_data();
    void endsInAFadeToSilence();
    void stopsAtTheFirstSampleAtFullScale_data();
    void stopsAtTheFirstSampleAtFullScale();
    void mixChecksEverySample_data();
    void mixChecksEverySample();
};

void TestSessionRenderer::toneIsTheGeneratorsBuffersAtThePlannedBeats_data()
{
    QTest::addColumn<int>("programme");
    QTest::addColumn<bool>("secondaryTone");
    QTest::addColumn<QVector<int>>("beats");

    // Each list is indexed by buffer number up to 20, so it must hold at least 21 beats.
    const QVector<int> rising = PlannedBeats::activeConcentration5Minutes();
    const QVector<int> falling = PlannedBeats::completeMeditation5Minutes();
    QTest::newRow("Active Concentration") << 1 << false << rising;
    QTest::newRow("Active Concentration, secondary tone") << 1 << true << rising;
    QTest::newRow("Complete Meditation") << 2 << false << falling;
    QTest::newRow("Complete Meditation, secondary tone") << 2 << true << falling;
}

void TestSessionRenderer::toneIsTheGeneratorsBuffersAtThePlannedBeats()
{
    QFETCH(int, programme);
    QFETCH(bool, secondaryTone);
    QFETCH(QVector<int>, beats);

    // The leading :: is needed because QFETCH has declared a local int that hides the function of
    // the same name.
    SessionRenderer renderer(SessionTimeline(::programme(programme), 300), secondaryTone, nullptr);
    QVector<QByteArray> buffers;
    for (int beat : beats)
        buffers << PlannedBeats::toneBuffer(beat, secondaryTone);

    const qint64 total = qint64(303) * 44100; // 20 buffers and 3 s of the 21st
    qint64 frame = 0;
    while (renderer.next()) {
        // 661500 frames are 15 s at 44100 Hz. Frame 700000 therefore lies in buffer 1 at offset
        // 38500.
        const int k = int(frame / 661500);
        const int offset = int(frame % 661500);
        // The comparison below reads one tone buffer for the whole block, so a block crossing into
        // the next would read past the end of buffers[k].
        QVERIFY2(offset + renderer.blockSize() <= 661500, "a block straddles two buffers");
        for (int i = 0; i < 2 * renderer.blockSize(); ++i) {
            // i counts samples, so halving it gives both channels of a frame the same position in
            // the fade.
            const qint64 at = frame + i / 2;
            const int expected =
                PlannedBeats::endFaded(toneSample(buffers[k], 2 * qint64(offset) + i), at, total);
            if (renderer.block()[i] != expected)
                QFAIL(qPrintable(QStringLiteral("buffer %1, frame %2: %3, expected %4")
                                     .arg(k)
                                     .arg(at)
                                     .arg(renderer.block()[i])
                                     .arg(expected)));
        }
        frame += renderer.blockSize();
        QCOMPARE(renderer.renderedFrames(), frame);
    }
    QCOMPARE(frame, total);
    // -1 means no sample reached full scale, so the loop above ended because the session was over.
    QCOMPARE(renderer.clippedFrame(), qint64(-1));
}

void TestSessionRenderer::addsTheAmbientLoopAcrossItsSeams()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("noise.mp3");
    QVERIFY(LoopReference::writeNoise(path, 3.0, 0.05));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const AmbientLoop loop = AmbientLoop::decode(Mp3Frames::audioFrames(file.readAll()), &error);
    QVERIFY2(!loop.isEmpty(), qPrintable(error));

    // Over a hundred seams of the 3 s loop, the first one where the first
    // pass hands over to the second.
    const QVector<int> beats = PlannedBeats::completeMeditation5Minutes();
    const qint64 frames = qint64(303) * 44100;
    // The reference is interleaved stereo for the whole session, which is why its size is twice
    // the frame count and it can be indexed by session sample without wrapping.
    const std::vector<qint16> ambient = LoopReference::roundAndRound(path, frames);
    QCOMPARE(qint64(ambient.size()), 2 * frames);

    SessionRenderer renderer(SessionTimeline(programme(2), 300), true, &loop);
    QByteArray tone;
    int toneIndex = -1;
    qint64 frame = 0;
    while (renderer.next()) {
        const int k = int(frame / 661500);
        // A tone buffer is made only when the block enters a new 15 s stretch; starting toneIndex
        // at -1 forces the first one.
        if (k != toneIndex) {
            tone = PlannedBeats::toneBuffer(beats[k], true);
            toneIndex = k;
        }
        const qint64 offset = frame % 661500;
        for (int i = 0; i < 2 * renderer.blockSize(); ++i) {
            const qint64 sample = 2 * frame + i;
            // Tone and ambient are summed as int first and the fade is applied to the sum. Fading
            // each part separately could round differently.
            const int expected = PlannedBeats::endFaded(
                toneSample(tone, 2 * offset + i) + ambient[size_t(sample)], sample / 2, frames);
            if (renderer.block()[i] != expected)
                QFAIL(qPrintable(QStringLiteral("frame %1: %2, expected %3")
                                     .arg(sample / 2)
                                     .arg(renderer.block()[i])
                                     .arg(expected)));
        }
        frame += renderer.blockSize();
    }
    QCOMPARE(renderer.clippedFrame(), qint64(-1));
    QCOMPARE(frame, frames);
}

void TestSessionRenderer::endsInAFadeToSilence_data()
{
    QTest::addColumn<int>("programme");
    QTest::addColumn<int>("sessionSeconds");
    QTest::addColumn<bool>("withAmbient");

    QTest::newRow("5 min, the tone alone") << 1 << 300 << false;
    QTest::newRow("5 min, with an ambient sound") << 2 << 300 << true;
    QTest::newRow("20 min, with an ambient sound") << 3 << 1200 << true;
    QTest::newRow("1 h 35 min, with an ambient sound") << 11 << 5700 << true;
}

void TestSessionRenderer::endsInAFadeToSilence()
{
    QFETCH(int, programme);
    QFETCH(int, sessionSeconds);
    QFETCH(bool, withAmbient);

    // A loop that is not a whole number of seconds, at a level that shows in
    // every frame of the fade.
    std::vector<qint16> pass(2 * 1234);
    for (size_t i = 0; i < pass.size(); ++i)
        pass[i] = qint16(3000 + int(i % 777));
    const AmbientLoop loop = AmbientLoop::fromPass(pass);

    const SessionTimeline timeline(::programme(programme), sessionSeconds);
    // The frames compared below are all taken from this one buffer. For 300 s the session runs 303
    // s, so the last buffer starts at 300 s and the fade at 301.8 s.
    const SessionTimeline::Buffer last = timeline.buffer(timeline.bufferCount() - 1);
    const QByteArray tone = PlannedBeats::toneBuffer(last.beatFrequency, true);
    SessionRenderer renderer(timeline, true, withAmbient ? &loop : nullptr);
    const qint64 total = timeline.totalFrames();
    // 52920 frames are 1.2 s at 44100 Hz.
    const qint64 fadeFirst = total - 52920;
    std::vector<qint16> ambient(2 * SessionRenderer::blockFrames);
    qint64 frame = 0;
    bool sawFade = false;
    std::vector<qint16> lastFrames; // the last two
    while (renderer.next()) {
        const qint64 end = frame + renderer.blockSize();
        // Overwritten for each block, so after the loop it holds the session's final two frames,
        // four samples. This needs blocks of at least two frames.
        lastFrames.assign(renderer.block() + 2 * (renderer.blockSize() - 2),
                          renderer.block() + 2 * renderer.blockSize());
        // Only blocks reaching the last ten frames before the fade are compared, which keeps the
        // 95 minute row affordable. Those ten frames catch a fade that starts early.
        if (end > fadeFirst - 10) {
            // The mix before the fade, then the fade, frame for frame.
            if (withAmbient)
                loop.read(frame, ambient.data(), renderer.blockSize());
            for (qint64 at = qMax(frame, fadeFirst - 10); at < end; ++at) {
                for (int c : {0, 1}) {
                    const int mix = toneSample(tone, 2 * (at - last.firstFrame) + c) +
                                    (withAmbient ? ambient[size_t(2 * (at - frame) + c)] : 0);
                    // The factor falls from 52919/52920 on the first faded frame to 0 on the last.
                    // Division truncates towards zero, so a mix of -30000 on the last frame but
                    // one gives 0, not -1.
                    const int expected =
                        at < fadeFirst ? mix : int(qint64(mix) * (total - 1 - at) / 52920);
                    QCOMPARE(int(renderer.block()[2 * (at - frame) + c]), expected);
                }
            }
            sawFade = true;
        }
        frame = end;
    }
    QCOMPARE(frame, total);
    QVERIFY(sawFade);
    QCOMPARE(renderer.clippedFrame(), qint64(-1));
    // The last frame, and the one before at 1/52920 of the mix, are silent.
    QCOMPARE(lastFrames, std::vector<qint16>(4, 0));
}

void TestSessionRenderer::stopsAtTheFirstSampleAtFullScale_data()
{
    QTest::addColumn<int>("ambientLevel");
    QTest::newRow("above") << 10000;
    QTest::newRow("below") << -10000;
}

void TestSessionRenderer::stopsAtTheFirstSampleAtFullScale()
{
    QFETCH(int, ambientLevel);

    // A constant ambient level puts the tone's peaks, about 22900 without the
    // secondary tone, beyond 32767 in one direction.
    const AmbientLoop loop =
        AmbientLoop::fromPass(std::vector<qint16>(2 * 1000, qint16(ambientLevel)));
    // The expected position is searched in a single buffer at beat 15, so it matches the renderer
    // only while the programme's first buffer has that beat and the first peak over the limit
    // falls within it.
    const QByteArray tone = PlannedBeats::toneBuffer(15, false);
    qint64 firstOver = -1;
    for (qint64 s = 0; s < 2 * 661500 && firstOver < 0; ++s) {
        const int sum = toneSample(tone, s) + ambientLevel;
        // The limit is symmetrical and includes 32767 and -32767 themselves, although 16 bits can
        // hold both.
        if (sum >= 32767 || sum <= -32767)
            firstOver = s / 2;
    }
    QVERIFY(firstOver > 0);

    SessionRenderer renderer(SessionTimeline(programme(1), 300), false, &loop);
    qint64 frames = 0;
    while (renderer.next())
        frames += renderer.blockSize();
    QCOMPARE(renderer.clippedFrame(), firstOver);
    // No block holding it is handed out, and nothing after it.
    QVERIFY(frames <= firstOver);
    // Asking again after the stop must not resume the session, and the block size drops to 0.
    QVERIFY(!renderer.next());
    QCOMPARE(renderer.blockSize(), 0);
}

void TestSessionRenderer::mixChecksEverySample_data()
{
    QTest::addColumn<int>("tone");
    QTest::addColumn<int>("ambient");
    QTest::addColumn<bool>("withAmbient");
    QTest::addColumn<bool>("atFullScale");

    QTest::newRow("32766") << 30000 << 2766 << true << false;
    QTest::newRow("32767") << 30000 << 2767 << true << true;
    // The sum 35000 would become -30536 in 16 bits and look acceptable, so the check has to be
    // made before narrowing.
    QTest::newRow("beyond, wrapping in 16 bits") << 30000 << 5000 << true << true;
    QTest::newRow("-32766") << -30000 << -2766 << true << false;
    QTest::newRow("-32767") << -30000 << -2767 << true << true;
    QTest::newRow("-32768") << -30000 << -2768 << true << true;
    // Two loud inputs that cancel to 0 must pass: the sum is judged, not its parts.
    QTest::newRow("opposite signs") << 30000 << -30000 << true << false;
    QTest::newRow("tone alone") << 26000 << 0 << false << false;
}

void TestSessionRenderer::mixChecksEverySample()
{
    QFETCH(int, tone);
    QFETCH(int, ambient);
    QFETCH(bool, withAmbient);
    QFETCH(bool, atFullScale);

    // The value sits in the right channel of frame 700 of 1000; every other
    // sample is quiet.
    const int frames = 1000;
    QByteArray toneBytes(4 * frames, '\0');
    std::vector<qint16> ambientFrames(2 * frames, qint16(3));
    // The tone is little-endian, so the low byte goes first. -30000 is 0x8AD0 in 16 bits and is
    // stored as 0xD0, then 0x8A.
    toneBytes[4 * 700 + 2] = char(tone & 0xff);
    toneBytes[4 * 700 + 3] = char((tone >> 8) & 0xff);
    ambientFrames[2 * 700 + 1] = qint16(ambient);

    std::vector<qint16> out(2 * frames);
    // The result is a frame number, not a sample index: 700 here, though the loud sample is number
    // 1401. A null ambient pointer means the tone alone.
    const qint64 over = Mixer::mix(
        toneBytes.constData(), withAmbient ? ambientFrames.data() : nullptr, out.data(), frames);
    QCOMPARE(over, atFullScale ? qint64(700) : qint64(-1));
    // Output is compared only when the mix ran through; after a full-scale hit its contents are
    // left open.
    if (!atFullScale) {
        QCOMPARE(int(out[2 * 700 + 1]), tone + (withAmbient ? ambient : 0));
        // The first sample has a silent tone, so it shows the ambient value 3 passing unchanged,
        // or 0 without ambient.
        QCOMPARE(int(out[0]), withAmbient ? 3 : 0);
    }
}

QTEST_APPLESS_MAIN(TestSessionRenderer)
#include "tst_sessionrenderer.moc"
