#include "ambientfixture.h"

#include "ambientloop.h"
#include "fft.h"

#include <phonon/BackendCapabilities>

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

using namespace AmbientFixture;

namespace {

// Played tone after which its fade-in has been heard in full, microseconds.
constexpr qint64 toneFadedInUs = 1700000;

struct Match
{
    qint64 offset = -1; // where pattern[0] lies in the signal
    double score = 0.0; // normalised correlation, 1 for a perfect copy
};

// Where `pattern` best matches inside `signal`, by normalised
// cross-correlation computed with one transform of each.
Match bestMatch(const std::vector<double> &signal, const std::vector<double> &pattern)
{
    Match best;
    if (pattern.empty() || signal.size() < pattern.size())
        return best;
    // The transform's correlation is circular, so both inputs are zero-padded to a power of two at
    // least as long as the two together; otherwise the signal's end would wrap round into its
    // beginning.
    std::size_t size = 1;
    while (size < signal.size() + pattern.size())
        size *= 2;
    std::vector<std::complex<double>> a(size), b(size);
    std::copy(signal.begin(), signal.end(), a.begin());
    std::copy(pattern.begin(), pattern.end(), b.begin());
    Fft::forward(a);
    Fft::forward(b);
    // Multiplying by the conjugate makes this a correlation, not a convolution: after the inverse
    // transform a[k] stands for the sum of signal[k + i] * pattern[i].
    for (std::size_t k = 0; k < size; ++k)
        a[k] *= std::conj(b[k]);
    Fft::inverse(a);

    double patternEnergy = 0.0;
    for (double v : pattern)
        patternEnergy += v * v;
    // Running sums of squares give each window's energy by one subtraction instead of a fresh loop
    // over the pattern's length.
    std::vector<double> prefix(signal.size() + 1, 0.0);
    for (std::size_t i = 0; i < signal.size(); ++i)
        prefix[i + 1] = prefix[i] + signal[i] * signal[i];
    for (std::size_t k = 0; k + pattern.size() <= signal.size(); ++k) {
        const double energy = prefix[k + pattern.size()] - prefix[k];
        if (energy <= 0.0 || patternEnergy <= 0.0)
            continue;
        const double score = a[k].real() / std::sqrt(energy * patternEnergy);
        // best.score starts at 0, so when nothing correlates positively the offset stays -1; of
        // equal scores the earliest wins.
        if (score > best.score) {
            best.score = score;
            best.offset = qint64(k);
        }
    }
    return best;
}

// An 8-frame moving average: below about 2.5 kHz, a part that a fraction of
// a frame's delay (a resampling clock) leaves alike.
std::vector<double> smoothed(const std::vector<double> &x)
{
    std::vector<double> y(x.size(), 0.0);
    double sum = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        sum += x[n] - (n >= 8 ? x[n - 8] : 0.0);
        y[n] = sum / 8;
    }
    return y;
}

} // namespace

namespace AmbientFixture {

std::vector<double> channel(const QByteArray &frames, int which)
{
    // A frame is 4 bytes, a left and a right 16-bit sample; an incomplete last frame is dropped.
    const qint64 count = frames.size() / 4;
    std::vector<double> samples(static_cast<std::size_t>(count));
    for (qint64 i = 0; i < count; ++i) {
        qint16 sample;
        std::memcpy(&sample, frames.constData() + 4 * i + 2 * which, 2);
        samples[std::size_t(i)] = sample;
    }
    return samples;
}

// The ambient sound's part of a session's recording. With the Tone box
// unticked the left channel carries the binaural tone as a pure 396 Hz sine;
// a narrow notch there (zeros on the unit circle, poles at radius 0.995: about
// 70 Hz wide at -3 dB, settled within a few hundred frames) leaves less than
// one unit of the steady tone (more while it fades in: see silentLevel) and
// passes every ambient sound nearly whole.
std::vector<double> ambientPart(const QByteArray &frames)
{
    const std::vector<double> x = channel(frames, 0);
    const double c = std::cos(2 * pi * 396.0 / rate);
    const double r = 0.995;
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t n = 0; n < x.size(); ++n) {
        y[n] = x[n] - 2 * c * x1 + x2 + 2 * r * c * y1 - r * r * y2;
        x2 = x1;
        x1 = x[n];
        y2 = y1;
        y1 = y[n];
    }
    return y;
}

double rms(const std::vector<double> &x, qint64 from, qint64 count)
{
    // Clamping from does not shorten count: from -10 with count 100 measures samples 0 to 99.
    from = std::max<qint64>(from, 0);
    count = std::min<qint64>(count, qint64(x.size()) - from);
    if (count <= 0)
        return 0.0;
    double sum = 0.0;
    for (qint64 i = from; i < from + count; ++i)
        sum += x[std::size_t(i)] * x[std::size_t(i)];
    return std::sqrt(sum / double(count));
}

QString soundPath(const char *fileName)
{
    return QCoreApplication::applicationDirPath() + "/../Resources/" + fileName;
}

bool waitForState(const AmbientPlayer *player, AmbientPlayer::State state, int timeoutMs)
{
    return player && QTest::qWaitFor([&] { return player->state() == state; }, timeoutMs);
}

bool waitForFrames(const SinkRecorder &recorder, qint64 frames, int timeoutMs)
{
    return QTest::qWaitFor([&] { return recorder.recordedFrames() >= frames; }, timeoutMs);
}

std::pair<qint64, double> align(const std::vector<double> &x, qint64 around, qint64 reach,
                                const std::vector<double> &pattern)
{
    const qint64 from = around - reach;
    const qint64 to = around + reach + qint64(pattern.size());
    if (from < 0 || to > qint64(x.size()))
        return {-1, 0.0};
    const std::vector<double> segment(x.begin() + from, x.begin() + to);
    const Match match = bestMatch(segment, pattern);
    if (match.offset < 0)
        return {-1, 0.0};
    return {from + match.offset, match.score};
}

qint64 Timeline::lagRange(qint64 from) const
{
    qint64 low = 0, high = 0;
    bool any = false;
    for (int k = 0; k < at.size(); ++k) {
        if (at[k] < from)
            continue;
        low = any ? std::min(low, lags[k]) : lags[k];
        high = any ? std::max(high, lags[k]) : lags[k];
        any = true;
    }
    return high - low;
}

double Timeline::lowestScore(qint64 from) const
{
    double lowest = 1.0;
    for (int k = 0; k < at.size(); ++k) {
        if (at[k] >= from)
            lowest = std::min(lowest, scores[k]);
    }
    return lowest;
}

qint64 Timeline::lagAt(qint64 from) const
{
    for (int k = 0; k < at.size(); ++k) {
        if (at[k] >= from)
            return lags[k];
    }
    return 0;
}

qint64 Timeline::largestTurn() const
{
    qint64 largest = 0;
    for (int k = 2; k < lags.size(); ++k)
        largest =
            std::max(largest, std::abs((lags[k] - lags[k - 1]) - (lags[k - 1] - lags[k - 2])));
    return largest;
}

Timeline follow(const std::vector<double> &heard, qint64 start, const std::vector<double> &played,
                qint64 step)
{
    const std::vector<double> ambient = smoothed(heard);
    const std::vector<double> sound = smoothed(played);
    Timeline timeline;
    const qint64 length = 1024;
    const qint64 reach = rate / 20; // 50 ms either side of the lag so far
    // A held note matches itself a whole number of its periods away nearly
    // as well as in place, and the recording's own noise can tip the balance
    // to such a copy for one point. Within a few frames of the lag so far
    // (where a resampling clock moves it) the best match is taken as it is;
    // farther away only one that is plainly better: a gap or a splice leaves
    // the old place matching poorly.
    const qint64 nearReach = 32;
    const double plainlyBetter = 0.02;
    qint64 lag = 0;
    for (qint64 t = rate / 10; t + length <= qint64(sound.size()); t += step) {
        const std::vector<double> pattern(sound.begin() + t, sound.begin() + t + length);
        std::pair<qint64, double> found = align(ambient, start + t + lag, reach, pattern);
        if (found.first < 0)
            break;
        const std::pair<qint64, double> near = align(ambient, start + t + lag, nearReach, pattern);
        if (near.first >= 0 && std::abs(found.first - near.first) > nearReach &&
            found.second < near.second + plainlyBetter)
            found = near;
        lag = found.first - start - t;
        timeline.at.append(t);
        timeline.lags.append(lag);
        timeline.scores.append(found.second);
    }
    return timeline;
}

QString loadedBackEnd()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    const QRegularExpression plugin(QStringLiteral("/(phonon_[a-z]+?)(_qt5)?\\.so$"));
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QRegularExpressionMatch match = plugin.match(QString::fromLocal8Bit(line.trimmed()));
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

} // namespace AmbientFixture

void AmbientTest::initTestCase()
{
    // The environment as the window prepares it before its player loads the
    // back end: with Phonon's PulseAudio support off, as the program runs.
    // Loaded before that, the back end would play through that support's
    // pulsesink, a path the program never takes.
    AmbientPlayer::prepareEnvironment();
    // Loads the media back end, the one PHONON_BACKEND names if it is
    // installed, another one otherwise.
    Phonon::BackendCapabilities::isMimeTypeAvailable(QStringLiteral("audio/mpeg"));
    const QString wanted = qEnvironmentVariable("PHONON_BACKEND");
    backEnd = loadedBackEnd();
    if (!wanted.isEmpty() && backEnd != wanted)
        QSKIP(qPrintable(QStringLiteral("the media back end %1 is not installed (Phonon loaded %2)")
                             .arg(wanted, backEnd.isEmpty() ? QStringLiteral("none") : backEnd)));
    qInfo("media back end: %s", qPrintable(backEnd));
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
    QVERIFY2(QFileInfo(VELORIA_LOOP_FIXTURE).isFile(), VELORIA_LOOP_FIXTURE);
    for (const char *name : fileNames)
        QVERIFY2(QFileInfo(soundPath(name)).isFile(), name);
}

void AmbientTest::init()
{
    QVERIFY(windowFixture.open());
    // The GStreamer sink the run is for (VELORIA_EXPECT_SINK), and not the
    // other one: its media object made, the process has loaded the plugin of
    // the sink it plays through. Once per process.
    const QByteArray sink = qgetenv("VELORIA_EXPECT_SINK");
    if (sinkChecked || sink.isEmpty())
        return;
    sinkChecked = true;
    QVERIFY2(player(), "the ambient player's media object was made");
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray loaded = maps.readAll();
    const QByteArray other = sink == "libgstalsa.so" ? "libgstpulseaudio.so" : "libgstalsa.so";
    QByteArrayList plugins;
    for (const QByteArray &line : loaded.split('\n')) {
        if (line.contains("/gstreamer-1.0/") &&
            !plugins.contains(line.mid(line.lastIndexOf('/') + 1)))
            plugins += line.mid(line.lastIndexOf('/') + 1);
    }
    QVERIFY2(loaded.contains("/" + sink + "\n"),
             qPrintable("GStreamer's " + sink + " is not loaded: " + plugins.join(' ')));
    QVERIFY2(!loaded.contains("/" + other + "\n"),
             qPrintable("GStreamer's " + other + " is loaded, not only " + sink));
}

void AmbientTest::cleanup()
{
    if (windowFixture.isOpen() && inspect().sessionRunning())
        stopSession();
    if (windowFixture.isOpen() && ambient().isRunning())
        ambient().stop();
    windowFixture.close();
}

bool AmbientTest::startSession() const
{
    const Ui_MainWindow &form = inspect().form();
    click(form.program1);
    // A click toggles the box, so it is clicked only when ticked. The secondary tone has to be off
    // because ambientPart() notches out just 396 Hz.
    if (form.Tone->isChecked())
        click(form.Tone);
    if (form.Visualizer->isChecked())
        click(form.Visualizer);
    click(form.startButton);
    return inspect().sessionRunning() && !form.Tone->isChecked();
}

bool AmbientTest::stopSession() const
{
    click(inspect().form().startButton);
    return !inspect().sessionRunning();
}

bool AmbientTest::waitForToneFadedIn() const
{
    QAudioOutput *output = inspect().audioOutput();
    return QTest::qWaitFor([output] { return output->processedUSecs() >= toneFadedInUs; }, 10000);
}

const std::pair<QByteArray, QByteArray> &AmbientTest::decoded(const QString &path)
{
    auto found = decodedSounds.find(path);
    if (found == decodedSounds.end()) {
        QString error;
        const AmbientLoop ambientLoop = AmbientLoop::load(path, &error);
        const qint64 frames = ambientLoop.passFrames();
        QByteArray first(int(4 * frames), '\0');
        QByteArray later(int(4 * frames), '\0');
        if (frames > 0) {
            ambientLoop.read(0, reinterpret_cast<qint16 *>(first.data()), int(frames));
            ambientLoop.read(frames, reinterpret_cast<qint16 *>(later.data()), int(frames));
        }
        found = decodedSounds.emplace(path, std::make_pair(first, later)).first;
    }
    return found->second;
}

// By the file's frames 0.1 s..0.29 s: the very first ones may be lost when a
// stream starts.
AmbientTest::Start AmbientTest::findStart(const std::vector<double> &ambient, qint64 from,
                                          const QString &path)
{
    Start start;
    const std::vector<double> reference = ambientPart(firstPass(path));
    const qint64 skip = rate / 10;
    const qint64 length = 8192;
    from = std::max<qint64>(from, 0);
    if (qint64(reference.size()) < skip + rate || qint64(ambient.size()) < from + skip + length)
        return start;
    // Matched below 2.5 kHz, where a resampling clock's fraction of a frame
    // leaves the sound alike; compared whole.
    const std::vector<double> low = smoothed(reference);
    const std::vector<double> pattern(low.begin() + skip, low.begin() + skip + length);
    const std::vector<double> signal = smoothed({ambient.begin() + from, ambient.end()});
    const Match match = bestMatch(signal, pattern);
    if (match.offset < 0)
        return start;
    start.frame = from + match.offset - skip;
    start.score = match.score;
    const qint64 compared = std::min<qint64>(rate, qint64(ambient.size()) - start.frame - skip);
    double difference = 0;
    double energy = 0;
    for (qint64 k = skip; k < skip + compared; ++k) {
        const double d = ambient[std::size_t(start.frame + k)] - reference[std::size_t(k)];
        difference += d * d;
        energy += reference[std::size_t(k)] * reference[std::size_t(k)];
    }
    start.residual = energy > 0 ? std::sqrt(difference / energy) : 1.0;
    return start;
}
