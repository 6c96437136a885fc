// The ambient sound files as the build makes them, decoded the way the
// player plays them (their frames as one endless stream into libmpg123), and
// the transform the synthesis is built on.

#include "ambientsound.h"
#include "ambientsounds.h"
#include "fft.h"
#include "loopreference.h"
#include "mp3frames.h"
#include "randomgenerator.h"
#include "signaltools.h"

#include <QtTest>

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <vector>

namespace {

constexpr long sampleRate = 44100;
constexpr double pi = 3.14159265358979323846;
// The binaural tone's main term: amplitude 0.7 of full scale, a sine.
const double toneRmsDbfs = 20.0 * std::log10(0.7 / std::sqrt(2.0));

struct DecodedSound
{
    QString error; // empty when the file decoded
    int rate = 0;
    // One pass of the loop as it sounds from the second pass on.
    std::vector<float> left;
    std::vector<float> right;
    // What the file holds besides its loop frames, in bytes.
    std::size_t otherBytes = 0;
    // Frames from the start of the first pass that differ from the loop (the
    // decoder starts from silence), and samples of the third pass that differ
    // from the second.
    std::size_t warmUpFrames = 0;
    std::size_t thirdPassDifferences = 0;

    std::size_t frames() const { return left.size(); }
};

// Decodes a file as the player plays it, to 32-bit float (not clipped, so
// codec overshoot shows), and keeps the second of three passes.
DecodedSound decode(const QString &path)
{
    DecodedSound sound;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        sound.error = QStringLiteral("cannot read %1").arg(path);
        return sound;
    }
    const QByteArray bytes = file.readAll();
    const Mp3Frames::Stream stream = Mp3Frames::audioFrames(bytes, &sound.error);
    if (stream.frameCount == 0)
        return sound;
    sound.rate = stream.sampleRate;
    sound.otherBytes = std::size_t(bytes.size() - stream.frames.size());
    const qint64 pass = qint64(stream.frameCount) * stream.samplesPerFrame;
    const std::vector<float> samples = LoopReference::roundAndRound<float>(path, 3 * pass);
    if (qint64(samples.size()) != 6 * pass) {
        sound.error = QStringLiteral("cannot be decoded");
        return sound;
    }
    const std::size_t passSamples = std::size_t(2 * pass);
    for (std::size_t i = 0; i < passSamples; ++i) {
        if (samples[i] != samples[passSamples + i])
            sound.warmUpFrames = i / 2 + 1;
        if (samples[passSamples + i] != samples[2 * passSamples + i])
            ++sound.thirdPassDifferences;
    }
    for (std::size_t i = passSamples; i < 2 * passSamples; i += 2) {
        sound.left.push_back(samples[i]);
        sound.right.push_back(samples[i + 1]);
    }
    return sound;
}

double toDb(double value)
{
    return 20.0 * std::log10(std::max(value, 1e-12));
}

double peakDbfs(const DecodedSound &sound)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < sound.frames(); ++i) {
        peak = std::max({peak, std::fabs(sound.left[i]), std::fabs(sound.right[i])});
    }
    return toDb(peak);
}

double rmsDbfs(const DecodedSound &sound)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < sound.frames(); ++i) {
        sum += double(sound.left[i]) * sound.left[i] + double(sound.right[i]) * sound.right[i];
    }
    return toDb(std::sqrt(sum / (2.0 * sound.frames())));
}

// Mean power spectral density of `samples` in [lowHz, highHz), from one
// periodogram over the whole loop: one period, so no bin leaks into another.
class Periodogram
{
public:
    explicit Periodogram(const std::vector<float> &samples)
    {
        const std::size_t n = samples.size();
        std::vector<std::complex<double>> spectrum(samples.begin(), samples.end());
        Fft::forward(spectrum);
        power.resize(n / 2);
        for (std::size_t k = 0; k < n / 2; ++k) {
            power[k] = std::norm(spectrum[k]);
        }
        binHz = double(sampleRate) / n;
    }

    double meanPower(double lowHz, double highHz) const
    {
        const auto first = std::size_t(std::ceil(lowHz / binHz));
        const auto last = std::min(power.size(), std::size_t(std::ceil(highHz / binHz)));
        double sum = 0.0;
        for (std::size_t k = first; k < last; ++k) {
            sum += power[k];
        }
        return sum / double(last - first);
    }

private:
    std::vector<double> power;
    double binHz = 0.0;
};

} // namespace

class TestSoundMaker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void makesEverySoundTheProgramNames();

    void fftMatchesDirectTransform_data();
    void fftMatchesDirectTransform();

    void decodesAsLoop_data() { addSoundRows(); }
    void decodesAsLoop();
    void fixtureLoopsAsItsSine();
    void levelsSitBelowTone_data() { addSoundRows(); }
    void levelsSitBelowTone();
    void loopSeamIsInaudible_data() { addSoundRows(); }
    void loopSeamIsInaudible();

    void pinkNoiseFallsThreeDecibelsPerOctave();
    void pinkNoiseChannelsAreIndependent();

    void limiterHoldsTheCeiling_data();
    void limiterHoldsTheCeiling();

private:
    static void addSoundRows();
    // Decodes the built file once; later calls return the same result.
    const DecodedSound &sound(const QString &fileName);

    std::map<QString, DecodedSound> decoded;
};

void TestSoundMaker::initTestCase()
{
#if MPG123_API_VERSION < 46
    QCOMPARE(mpg123_init(), int(MPG123_OK));
#endif
}

void TestSoundMaker::makesEverySoundTheProgramNames()
{
    // The sound maker keeps its own list of sounds; the build makes the
    // files the program's table of sounds names, and no others.
    QStringList made;
    for (auto sound : {AmbientSounds::Sound::PinkNoise, AmbientSounds::Sound::Water,
                       AmbientSounds::Sound::Rain, AmbientSounds::Sound::Lullaby})
        made << QString::fromStdString(AmbientSounds::name(sound)) + ".mp3";
    QStringList named;
    for (const AmbientSound::Sound &sound : AmbientSound::sounds) {
        if (sound.file)
            named << QString::fromLatin1(sound.file);
    }
    QCOMPARE(made, named);
    for (const QString &file : named)
        QVERIFY2(QFile::exists(QStringLiteral(VELORIA_SOUNDS_DIR "/") + file), qPrintable(file));
}

void TestSoundMaker::addSoundRows()
{
    QTest::addColumn<QString>("fileName");
    for (auto sound : {AmbientSounds::Sound::PinkNoise, AmbientSounds::Sound::Water,
                       AmbientSounds::Sound::Rain, AmbientSounds::Sound::Lullaby}) {
        const QString name = QString::fromStdString(AmbientSounds::name(sound)) + ".mp3";
        QTest::newRow(qPrintable(name)) << name;
    }
}

const DecodedSound &TestSoundMaker::sound(const QString &fileName)
{
    auto found = decoded.find(fileName);
    if (found == decoded.end()) {
        found = decoded.emplace(fileName, decode(QStringLiteral(VELORIA_SOUNDS_DIR "/") + fileName))
                    .first;
    }
    return found->second;
}

void TestSoundMaker::fftMatchesDirectTransform_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("1") << 1;
    QTest::newRow("2, one radix-2 stage") << 2;
    QTest::newRow("4, one radix-4 stage") << 4;
    QTest::newRow("8, mixed stages") << 8;
    QTest::newRow("512, mixed stages") << 512;
    QTest::newRow("1024, radix-4 only") << 1024;
    QTest::newRow("3, one radix-3 stage") << 3;
    QTest::newRow("27, radix-3 only") << 27;
    QTest::newRow("12, radix 3 and 4") << 12;
    QTest::newRow("18, radix 3 and 2") << 18;
    QTest::newRow("3888, radix 3, 2 and 4") << 3888;
}

void TestSoundMaker::fftMatchesDirectTransform()
{
    QFETCH(int, size);
    RandomGenerator random(std::uint64_t(size) * 7919u);
    std::vector<std::complex<double>> signal(size);
    for (auto &value : signal) {
        value = {random.normal(), random.normal()};
    }

    std::vector<std::complex<double>> spectrum = signal;
    Fft::forward(spectrum);
    double largestError = 0.0;
    for (int k = 0; k < size; ++k) {
        std::complex<double> direct = 0.0;
        for (int n = 0; n < size; ++n) {
            const double angle = -2.0 * pi * double((long long)k * n % size) / size;
            direct += signal[n] * std::polar(1.0, angle);
        }
        largestError = std::max(largestError, std::abs(direct - spectrum[k]));
    }
    QVERIFY2(largestError < 1e-9 * size, qPrintable(QString::number(largestError)));

    Fft::inverse(spectrum);
    for (int n = 0; n < size; ++n) {
        QVERIFY(std::abs(spectrum[n] - signal[n]) < 1e-12);
    }
}

void TestSoundMaker::decodesAsLoop()
{
    QFETCH(QString, fileName);
    const DecodedSound &decodedSound = sound(fileName);
    QVERIFY2(decodedSound.error.isEmpty(), qPrintable(decodedSound.error));
    QCOMPARE(decodedSound.rate, int(sampleRate));
    QVERIFY(decodedSound.frames() >= std::size_t(60 * sampleRate));
    qInfo("%s: %zu frames a pass, the first pass's first %zu differ from the loop",
          qPrintable(fileName), decodedSound.frames(), decodedSound.warmUpFrames);
    // The file is its loop frames and nothing else, one pass is the
    // synthesised loop's length, and the stream repeats exactly: the third
    // pass is the second, sample for sample. Only the very first frames of
    // the first pass, which the decoder starts from silence, differ.
    QCOMPARE(decodedSound.otherBytes, std::size_t(0));
    QCOMPARE(decodedSound.frames(), AmbientSounds::loopFrames);
    QCOMPARE(decodedSound.thirdPassDifferences, std::size_t(0));
    QVERIFY2(decodedSound.warmUpFrames <= 2 * 1152,
             qPrintable(QString::number(decodedSound.warmUpFrames)));
}

// The tests' loop, a 1 kHz sine, decoded as the player plays it: it is the
// sine itself, from its own frame 0 and unbroken across the seam (the encoder
// was shown the frames that follow the seam, and the decoder's delays are
// allowed for).
void TestSoundMaker::fixtureLoopsAsItsSine()
{
    const DecodedSound decodedSound = decode(QStringLiteral(VELORIA_LOOP_FIXTURE));
    QVERIFY2(decodedSound.error.isEmpty(), qPrintable(decodedSound.error));
    const std::size_t frames = decodedSound.frames();
    QCOMPARE(frames % 1152, std::size_t(0));
    QCOMPARE(frames * 1000 % sampleRate, std::size_t(0)); // whole cycles
    // The sine's amplitude and phase in the decoded loop.
    double inPhase = 0.0;
    double quadrature = 0.0;
    for (std::size_t j = 0; j < frames; ++j) {
        const double angle = 2.0 * pi * 1000.0 * double(j) / sampleRate;
        inPhase += decodedSound.left[j] * std::sin(angle);
        quadrature += decodedSound.left[j] * std::cos(angle);
    }
    const double amplitude = 2.0 * std::hypot(inPhase, quadrature) / double(frames);
    const double lagFrames = std::atan2(quadrature, inPhase) / (2.0 * pi) * sampleRate / 1000.0;
    // What is left once that sine is taken away, in each MP3 frame.
    double worstFrameDb = -300.0;
    double worstSeamDb = -300.0;
    for (std::size_t frame = 0; frame < frames / 1152; ++frame) {
        double residual = 0.0;
        for (std::size_t j = frame * 1152; j < (frame + 1) * 1152; ++j) {
            const double angle = 2.0 * pi * 1000.0 * double(j) / sampleRate;
            const double sine =
                2.0 / double(frames) * (inPhase * std::sin(angle) + quadrature * std::cos(angle));
            residual += (decodedSound.left[j] - sine) * (decodedSound.left[j] - sine);
        }
        const double db =
            10.0 * std::log10(std::max(residual / 1152.0, 1e-30) / (amplitude * amplitude / 2.0));
        worstFrameDb = std::max(worstFrameDb, db);
        if (frame == 0 || frame + 1 == frames / 1152)
            worstSeamDb = std::max(worstSeamDb, db);
    }
    qInfo("fixture: sine of amplitude %.4f, %.4f frames late; residual at most %.1f dB below it "
          "in any MP3 frame, %.1f dB in those at the seam",
          amplitude, lagFrames, -worstFrameDb, -worstSeamDb);
    QVERIFY2(std::fabs(20.0 * std::log10(amplitude / 0.25)) < 0.5,
             qPrintable(QString::number(amplitude)));
    QVERIFY2(std::fabs(lagFrames) < 0.01, qPrintable(QString::number(lagFrames)));
    QVERIFY2(worstFrameDb < -60.0, qPrintable(QString::number(worstFrameDb)));
    QVERIFY2(worstSeamDb < worstFrameDb + 0.5, qPrintable(QString::number(worstSeamDb)));
}

void TestSoundMaker::levelsSitBelowTone()
{
    QFETCH(QString, fileName);
    const DecodedSound &decodedSound = sound(fileName);
    QVERIFY2(decodedSound.error.isEmpty(), qPrintable(decodedSound.error));
    const double peak = std::pow(10.0, peakDbfs(decodedSound) / 20.0);
    const double rms = rmsDbfs(decodedSound);
    qInfo("%s: peak %.4f of full scale (%.2f dBFS), RMS %.2f dBFS, %.1f dB below the tone",
          qPrintable(fileName), peak, 20.0 * std::log10(peak), rms, toneRmsDbfs - rms);
    // With the tone and the secondary tone (0.8 together) the mix stays below
    // full scale at every instant.
    QVERIFY2(peak <= AmbientSounds::decodedPeakLimit, qPrintable(QString::number(peak)));
    QVERIFY2(peak + 0.8 < 1.0, qPrintable(QString::number(peak)));
    // Well below the tone (whose RMS is -6.1 dBFS), so the ambience stays in
    // the background without vanishing under it.
    QVERIFY2(toneRmsDbfs - rms >= 14.5 && toneRmsDbfs - rms <= 20.0,
             qPrintable(QString::number(rms)));
}

void TestSoundMaker::loopSeamIsInaudible()
{
    QFETCH(QString, fileName);
    const DecodedSound &decodedSound = sound(fileName);
    QVERIFY2(decodedSound.error.isEmpty(), qPrintable(decodedSound.error));
    const std::size_t window = sampleRate / 20; // 50 ms each side of the seam
    QVERIFY(decodedSound.frames() > 2 * window);

    for (const std::vector<float> *channel : {&decodedSound.left, &decodedSound.right}) {
        // The loop's last 50 ms followed by its first 50 ms, as the decoder
        // gives them across the seam (the third pass is the second).
        std::vector<float> joined(channel->end() - window, channel->end());
        joined.insert(joined.end(), channel->begin(), channel->begin() + window);
        float largestStep = 0.0f;
        for (std::size_t i = 0; i + 1 < joined.size(); ++i) {
            if (i + 1 != window) {
                largestStep = std::max(largestStep, std::fabs(joined[i + 1] - joined[i]));
            }
        }
        const float seamStep = std::fabs(joined[window] - joined[window - 1]);
        qInfo("%s %s: step across the seam %.5f, largest step around it %.5f", qPrintable(fileName),
              channel == &decodedSound.left ? "left" : "right", seamStep, largestStep);
        QVERIFY(seamStep <= largestStep);
    }
}

void TestSoundMaker::pinkNoiseFallsThreeDecibelsPerOctave()
{
    const DecodedSound &decodedSound = sound(QStringLiteral("pinknoise.mp3"));
    QVERIFY2(decodedSound.error.isEmpty(), qPrintable(decodedSound.error));

    for (const std::vector<float> *channel : {&decodedSound.left, &decodedSound.right}) {
        // Third-octave bands from 50 Hz to 10 kHz. For a 1/f spectrum the
        // band's mean density times its centre frequency is the same in every
        // band; its deviation from the average is the error against the ideal
        // -3.01 dB per octave.
        const Periodogram periodogram(*channel);
        std::vector<double> octaves;
        std::vector<double> levels;
        for (double centre = 50.0; centre <= 10000.0 * 1.01; centre *= std::pow(2.0, 1.0 / 3.0)) {
            const double density = periodogram.meanPower(centre / std::pow(2.0, 1.0 / 6.0),
                                                         centre * std::pow(2.0, 1.0 / 6.0));
            octaves.push_back(std::log2(centre / 50.0));
            levels.push_back(10.0 * std::log10(density));
        }
        double offset = 0.0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            offset += levels[i] + 10.0 * std::log10(2.0) * octaves[i];
        }
        offset /= double(levels.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            const double ideal = offset - 10.0 * std::log10(2.0) * octaves[i];
            worst = std::max(worst, std::fabs(levels[i] - ideal));
        }
        // Least-squares slope, for the record.
        double meanX = 0.0;
        double meanY = 0.0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            meanX += octaves[i] / levels.size();
            meanY += levels[i] / levels.size();
        }
        double sxy = 0.0;
        double sxx = 0.0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            sxy += (octaves[i] - meanX) * (levels[i] - meanY);
            sxx += (octaves[i] - meanX) * (octaves[i] - meanX);
        }
        qInfo("pink noise %s: slope %.3f dB/octave, largest deviation from -3.01 dB/octave "
              "%.3f dB over %zu third-octave bands",
              channel == &decodedSound.left ? "left" : "right", sxy / sxx, worst, levels.size());
        QVERIFY2(worst <= 1.0, qPrintable(QString::number(worst)));
    }
}

void TestSoundMaker::pinkNoiseChannelsAreIndependent()
{
    const DecodedSound &decodedSound = sound(QStringLiteral("pinknoise.mp3"));
    QVERIFY2(decodedSound.error.isEmpty(), qPrintable(decodedSound.error));
    double sumL = 0.0;
    double sumR = 0.0;
    for (std::size_t i = 0; i < decodedSound.frames(); ++i) {
        sumL += decodedSound.left[i];
        sumR += decodedSound.right[i];
    }
    const double meanL = sumL / decodedSound.frames();
    const double meanR = sumR / decodedSound.frames();
    double lr = 0.0;
    double ll = 0.0;
    double rr = 0.0;
    for (std::size_t i = 0; i < decodedSound.frames(); ++i) {
        const double l = decodedSound.left[i] - meanL;
        const double r = decodedSound.right[i] - meanR;
        lr += l * r;
        ll += l * l;
        rr += r * r;
    }
    const double correlation = lr / std::sqrt(ll * rr);
    qInfo("pink noise: left/right correlation %.4f", correlation);
    QVERIFY2(std::fabs(correlation) < 0.05, qPrintable(QString::number(correlation)));
}

void TestSoundMaker::limiterHoldsTheCeiling_data()
{
    QTest::addColumn<int>("burstAt");
    QTest::newRow("burst inside the loop") << 20000;
    QTest::newRow("burst across the seam") << 65536 - 100;
}

void TestSoundMaker::limiterHoldsTheCeiling()
{
    // A quiet 1 kHz sine with a loud 5 ms burst of it: the burst is brought
    // down to the ceiling by a gain that falls and rises smoothly, wrapping
    // round the loop, and the sine away from it is left as it was.
    QFETCH(int, burstAt);
    const std::size_t frames = 65536;
    const int burst = 220;
    StereoSignal signal(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t fromBurst = (i + frames - std::size_t(burstAt)) % frames;
        const double level = fromBurst < std::size_t(burst) ? 0.9 : 0.05;
        signal.left[i] = float(level * std::sin(2.0 * pi * 1000.0 * double(i) / sampleRate));
        signal.right[i] = signal.left[i];
    }
    const StereoSignal original = signal;
    const double ceiling = 0.2;
    SignalTools::limitPeaks(signal, 20.0 * std::log10(ceiling), 0.001, 0.01);

    float largest = 0.0f;
    double largestGainStep = 0.0;
    double previousGain = 1.0;
    for (std::size_t k = 0; k <= frames; ++k) {
        const std::size_t i = (std::size_t(burstAt) + frames / 2 + k) % frames; // from afar, round
        largest = std::max(largest, std::fabs(signal.left[i]));
        if (std::fabs(original.left[i]) > 0.01f) {
            const double gain = double(signal.left[i]) / double(original.left[i]);
            largestGainStep = std::max(largestGainStep, std::fabs(gain - previousGain));
            previousGain = gain;
        }
        const std::size_t fromBurst = (i + frames - std::size_t(burstAt)) % frames;
        // The gain is back whole some 14 release times (140 ms) after the burst.
        const bool near = fromBurst < std::size_t(burst) + 44100 / 5 || fromBurst > frames - 100;
        if (!near)
            QCOMPARE(signal.left[i], original.left[i]);
        QCOMPARE(signal.right[i], signal.left[i]);
    }
    QVERIFY2(largest <= float(ceiling), qPrintable(QString::number(double(largest))));
    QVERIFY2(largest > 0.19f, qPrintable(QString::number(double(largest))));
    // The gain moves by at most a few hundredths from one sine peak to the
    // next: no click.
    QVERIFY2(largestGainStep < 0.1, qPrintable(QString::number(largestGainStep)));
}

QTEST_APPLESS_MAIN(TestSoundMaker)
#include "tst_soundmaker.moc"
