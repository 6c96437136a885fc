// The ambient sound player: its source after start-up, the loop, switching
// sounds before and during a session, "None", and files that cannot be
// played. What is really heard is recorded from the test desktop's sink.

#include "fft.h"
#include "mainwindowinspector.h"
#include "pcmmatch.h"
#include "sinkrecorder.h"

#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QtTest>

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr qint64 rate = 44100;
constexpr double pi = 3.14159265358979323846;
// The loop fixture: a 1 kHz sine, peak 0.25 of full scale, two seconds long.
constexpr double fixtureHz = 1000.0;
constexpr qint64 fixtureFrames = 2 * rate;
const double fixtureRms = 0.25 * 32767.0 / std::sqrt(2.0);
// The first use of GStreamer in a fresh registry takes seconds.
constexpr int loadTimeoutMs = 30000;

qint64 ms(qint64 frames)
{
    return frames * 1000 / rate;
}

std::vector<double> channel(const QByteArray &frames, int which)
{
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
    from = std::max<qint64>(from, 0);
    count = std::min<qint64>(count, qint64(x.size()) - from);
    if (count <= 0)
        return 0.0;
    double sum = 0.0;
    for (qint64 i = from; i < from + count; ++i)
        sum += x[std::size_t(i)] * x[std::size_t(i)];
    return std::sqrt(sum / double(count));
}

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
    std::size_t size = 1;
    while (size < signal.size() + pattern.size())
        size *= 2;
    std::vector<std::complex<double>> a(size), b(size);
    std::copy(signal.begin(), signal.end(), a.begin());
    std::copy(pattern.begin(), pattern.end(), b.begin());
    Fft::forward(a);
    Fft::forward(b);
    for (std::size_t k = 0; k < size; ++k)
        a[k] *= std::conj(b[k]);
    Fft::inverse(a);

    double patternEnergy = 0.0;
    for (double v : pattern)
        patternEnergy += v * v;
    std::vector<double> prefix(signal.size() + 1, 0.0);
    for (std::size_t i = 0; i < signal.size(); ++i)
        prefix[i + 1] = prefix[i] + signal[i] * signal[i];
    for (std::size_t k = 0; k + pattern.size() <= signal.size(); ++k) {
        const double energy = prefix[k + pattern.size()] - prefix[k];
        if (energy <= 0.0 || patternEnergy <= 0.0)
            continue;
        const double score = a[k].real() / std::sqrt(energy * patternEnergy);
        if (score > best.score) {
            best.score = score;
            best.offset = qint64(k);
        }
    }
    return best;
}

struct Mpg123Deleter
{
    void operator()(mpg123_handle *handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

// Decodes a whole MP3 file, gapless, to 44100 Hz stereo signed 16-bit frames;
// empty when it cannot.
QByteArray decode(const QString &path)
{
    int status = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Deleter> handle(mpg123_new(nullptr, &status));
    if (!handle)
        return {};
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    mpg123_format_none(handle.get());
    mpg123_format(handle.get(), rate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(handle.get(), QFile::encodeName(path).constData()) != MPG123_OK)
        return {};
    QByteArray pcm;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        std::size_t bytes = 0;
        status = mpg123_read(handle.get(), buffer.data(), buffer.size(), &bytes);
        pcm.append(reinterpret_cast<const char *>(buffer.data()), int(bytes));
        if (status == MPG123_DONE)
            break;
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT)
            return {};
    }
    return pcm;
}

QString soundPath(const char *fileName)
{
    return QCoreApplication::applicationDirPath() + "/../Resources/" + fileName;
}

Phonon::MediaSource fileSource(const QString &path)
{
    return Phonon::MediaSource(QUrl::fromLocalFile(path));
}

bool waitForState(Phonon::MediaObject *player, Phonon::State state, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (player->state() != state) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

bool waitForFrames(const SinkRecorder &recorder, qint64 frames, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (recorder.recordedFrames() < frames) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

// A recording of a looping file, followed through the file frame by frame.
// Wherever the recording leaves the file and picks it up elsewhere there is
// a splice: `shift` frames of the file were skipped there (negative: heard
// twice) and `unmatched` recorded frames in between belong to no place in it.
struct LoopFollow
{
    bool found = false;
    qint64 seams = 0;                // times the file ran from its last frame into its first
    QVector<qint64> splicePositions; // in the file, where each splice left it
    QVector<qint64> shifts;
    qint64 unmatched = 0;
};

LoopFollow followLoop(const QByteArray &recording, qint64 from, const QByteArray &loop)
{
    LoopFollow follow;
    const qint64 loopFrames = loop.size() / 4;
    const qint64 end = recording.size() / 4;
    const qint64 probe = 1024;
    auto wrap = [loopFrames](qint64 v) { return ((v % loopFrames) + loopFrames) % loopFrames; };
    auto same = [&](qint64 i, qint64 delta) {
        return std::memcmp(recording.constData() + 4 * i, loop.constData() + 4 * wrap(i + delta),
                           4) == 0;
    };
    qint64 offset = PcmMatch::locateInLoop(recording, from, probe, loop);
    if (offset < 0)
        return follow;
    follow.found = true;
    qint64 delta = wrap(offset - from);
    qint64 i = from;
    while (i < end) {
        if (same(i, delta)) {
            if (i > from && wrap(i + delta) == 0)
                ++follow.seams;
            ++i;
            continue;
        }
        qint64 j = i;
        offset = -1;
        while (j + probe <= end && (offset = PcmMatch::locateInLoop(recording, j, probe, loop)) < 0)
            j += 64;
        if (offset < 0) {
            follow.unmatched += end - i;
            break;
        }
        const qint64 newDelta = wrap(offset - j);
        while (j > i && same(j - 1, newDelta))
            --j;
        follow.unmatched += j - i;
        qint64 shift = wrap(newDelta - delta);
        if (shift > loopFrames / 2)
            shift -= loopFrames;
        follow.splicePositions.append(wrap(i + delta));
        follow.shifts.append(shift);
        // Back past the file's end; landing on its first frame is counted
        // as the walk goes on.
        if (wrap(i + delta) > wrap(j + newDelta) && wrap(j + newDelta) != 0)
            ++follow.seams;
        delta = newDelta;
        i = j;
    }
    return follow;
}

const char *const fileNames[] = {"pinknoise.mp3", "water.mp3", "rain.mp3", "lullaby.mp3"};
constexpr int noneIndex = 4;
constexpr qint64 block = 882; // 20 ms
// Above what a session's tone leaves in the ambient part once it has faded
// in (well under one unit), far below the quietest 20 ms of any ambient
// sound there (about 450 for the lullaby, 950 and more for the others).
// While the tone fades in, over the first 1.2 s it plays, it leaves about
// 60 units: its level changes too fast for the narrow notch.
constexpr double silentLevel = 8.0;
// Played tone after which its fade-in has been heard in full, microseconds.
constexpr qint64 toneFadedInUs = 1700000;

} // namespace

class TestAmbientPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsStoppedOnPinkNoise();
    void fixtureLoopsWithoutGap();
    void pinkNoiseLoopsAcrossItsSeam();
    void switchDuringSession_data();
    void switchDuringSession();
    void noneDuringSession();
    void choiceBetweenSessions_data();
    void choiceBetweenSessions();
    void unplayableFileIsQuiet_data();
    void unplayableFileIsQuiet();
    void choiceAfterTheLoopWasAnnounced_data();
    void choiceAfterTheLoopWasAnnounced();
    void soundThatEndsUnqueuedStartsAgain();
    void soundStoppedUnderTheSessionStartsAgain();

private:
    // Where a sound file's beginning was found in a recording.
    struct Start
    {
        qint64 frame = -1;   // the recorded frame that is the file's first
        double score = 0;    // how well it matched, 1 for a copy
        double residual = 1; // what else is heard in its first second, relative to it
    };

    MainWindowInspector inspect() const { return {*m_window}; }
    Phonon::MediaObject *player() const { return inspect().ambientPlayer(); }
    void click(QAbstractButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }
    void choose(int index) const { inspect().form().comboBox->setCurrentIndex(index); }
    // Starts a session of the first programme, without the secondary tone
    // (so the ambient sound can be told from the binaural tone) and without
    // the light; false when none runs afterwards.
    bool startSession() const;
    bool stopSession() const;
    bool waitForToneFadedIn() const;
    const QByteArray &decoded(const QString &fileName);
    Start findStart(const std::vector<double> &ambient, qint64 from, const QString &fileName);

    std::unique_ptr<MainWindow> m_window;
    std::map<QString, QByteArray> m_decoded;
};

void TestAmbientPlayer::initTestCase()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
    QVERIFY2(QFileInfo(VELORIA_LOOP_FIXTURE).isFile(), VELORIA_LOOP_FIXTURE);
    for (const char *name : fileNames)
        QVERIFY2(QFileInfo(soundPath(name)).isFile(), name);
#if MPG123_API_VERSION < 46
    QCOMPARE(mpg123_init(), int(MPG123_OK));
#endif
}

void TestAmbientPlayer::init()
{
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestAmbientPlayer::cleanup()
{
    if (m_window && inspect().sessionRunning())
        stopSession();
    m_window.reset();
}

bool TestAmbientPlayer::startSession() const
{
    const Ui_MainWindow &form = inspect().form();
    click(form.program1);
    if (form.Tone->isChecked())
        click(form.Tone);
    if (form.Visualizer->isChecked())
        click(form.Visualizer);
    click(form.startButton);
    return inspect().sessionRunning() && !form.Tone->isChecked();
}

bool TestAmbientPlayer::stopSession() const
{
    click(inspect().form().startButton);
    return !inspect().sessionRunning();
}

bool TestAmbientPlayer::waitForToneFadedIn() const
{
    QElapsedTimer timer;
    timer.start();
    while (inspect().audioOutput()->processedUSecs() < toneFadedInUs) {
        if (timer.elapsed() > 10000)
            return false;
        QTest::qWait(5);
    }
    return true;
}

const QByteArray &TestAmbientPlayer::decoded(const QString &fileName)
{
    auto found = m_decoded.find(fileName);
    if (found == m_decoded.end())
        found = m_decoded.emplace(fileName, decode(soundPath(qPrintable(fileName)))).first;
    return found->second;
}

// Finds the beginning of a sound file in the ambient part of a recording, at
// or after `from`, by the file's frames 0.1 s..0.29 s (the very first ones
// may be lost when a stream starts).
TestAmbientPlayer::Start TestAmbientPlayer::findStart(const std::vector<double> &ambient,
                                                      qint64 from, const QString &fileName)
{
    Start start;
    const std::vector<double> reference = ambientPart(decoded(fileName));
    const qint64 skip = rate / 10;
    const qint64 length = 8192;
    from = std::max<qint64>(from, 0);
    if (qint64(reference.size()) < skip + rate || qint64(ambient.size()) < from + skip + length)
        return start;
    const std::vector<double> pattern(reference.begin() + skip, reference.begin() + skip + length);
    const std::vector<double> signal(ambient.begin() + from, ambient.end());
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

void TestAmbientPlayer::startsStoppedOnPinkNoise()
{
    const QUrl pinkNoise =
        QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/../Resources/pinknoise.mp3");
    QCOMPARE(player()->currentSource().url(), pinkNoise);
    QCOMPARE(inspect().form().comboBox->currentIndex(), 0);
    QVERIFY2(player()->state() == Phonon::LoadingState || player()->state() == Phonon::StoppedState,
             qPrintable(QString::number(player()->state())));

    QSignalSpy states(player(), &Phonon::MediaObject::stateChanged);
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForState(player(), Phonon::StoppedState, loadTimeoutMs));
    QVERIFY(waitForFrames(recorder, recorder.recordedFrames() + rate, 10000));
    const QByteArray recording = recorder.stop();
    QCOMPARE(PcmMatch::firstSoundingFrame(recording), qint64(-1));
    for (const QList<QVariant> &change : states)
        QVERIFY(change.at(0).value<Phonon::State>() != Phonon::PlayingState);
    QCOMPARE(player()->currentSource().url(), pinkNoise);
}

void TestAmbientPlayer::fixtureLoopsWithoutGap()
{
    QSignalSpy announced(player(), &Phonon::MediaObject::aboutToFinish);
    QSignalSpy states(player(), &Phonon::MediaObject::stateChanged);
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 1, 5000));
    const Phonon::MediaSource fixture = fileSource(VELORIA_LOOP_FIXTURE);
    player()->setCurrentSource(fixture);
    player()->play();
    QVERIFY(waitForState(player(), Phonon::PlayingState, loadTimeoutMs));
    const qint64 playing = recorder.recordedFrames();
    QVERIFY(waitForFrames(recorder, playing + fixtureFrames * 7 / 2, 20000));
    const QByteArray recording = recorder.stop();
    const Phonon::State stateAtEnd = player()->state();
    player()->stop();

    // From the first millisecond at full level to the end of the recording,
    // which was taken while the player still played.
    const std::vector<double> left = channel(recording, 0);
    const qint64 oneMs = 44;
    qint64 first = -1;
    for (qint64 i = 0; i + oneMs <= qint64(left.size()); i += oneMs) {
        if (rms(left, i, oneMs) > fixtureRms / 2) {
            first = i;
            break;
        }
    }
    QVERIFY2(first >= 0, "nothing was played");
    const qint64 end = qint64(left.size());
    QVERIFY2(end - first >= 3 * fixtureFrames, qPrintable(QString::number(end - first)));

    double lowest = 1e9;
    for (qint64 i = first; i + block <= end; i += block / 2)
        lowest = std::min(lowest, rms(left, i, block) / fixtureRms);
    qint64 quiet = 0;
    qint64 longestQuiet = 0;
    for (qint64 i = first; i + oneMs <= end; i += oneMs) {
        quiet = rms(left, i, oneMs) < fixtureRms / 4 ? quiet + oneMs : 0;
        longestQuiet = std::max(longestQuiet, quiet);
    }
    // The sine's phase against the recording's own frame count, every 10 ms
    // (ten whole cycles): a gap or a skip that is not a whole number of
    // cycles turns it; the turn, in frames, is how far the sound slipped.
    double largestSlip = 0;
    double previous = 0;
    for (qint64 i = first; i + 441 <= end; i += 441) {
        double re = 0;
        double im = 0;
        for (qint64 n = i; n < i + 441; ++n) {
            re += left[std::size_t(n)] * std::cos(2 * pi * fixtureHz * double(n) / rate);
            im += left[std::size_t(n)] * std::sin(2 * pi * fixtureHz * double(n) / rate);
        }
        const double phase = std::atan2(im, re);
        if (i != first) {
            const double turn = std::remainder(phase - previous, 2 * pi);
            largestSlip = std::max(largestSlip, std::abs(turn) / (2 * pi) * rate / fixtureHz);
        }
        previous = phase;
    }
    // And frame for frame: the decoded file, over and over.
    const LoopFollow follow = followLoop(recording, first + oneMs, decode(VELORIA_LOOP_FIXTURE));
    qInfo("fixture: %.2f s of sound, %lld seam(s): quietest 20 ms at %.3f of full level, "
          "longest quiet stretch %lld ms, largest slip %.3f frames; the file frame for frame "
          "but for %lld frame(s), %d splice(s); %d announcement(s)",
          double(end - first) / rate, (long long)follow.seams, lowest, (long long)ms(longestQuiet),
          largestSlip, (long long)follow.unmatched, int(follow.shifts.size()),
          int(announced.count()));

    QVERIFY2(lowest > 0.5, qPrintable(QString::number(lowest)));
    QCOMPARE(longestQuiet, qint64(0));
    QVERIFY2(largestSlip < 0.5, qPrintable(QString::number(largestSlip)));
    QVERIFY2(follow.found, "the recording is not the fixture");
    QVERIFY2(follow.seams >= 3, qPrintable(QString::number(follow.seams)));
    QCOMPARE(follow.unmatched, qint64(0));
    QCOMPARE(int(follow.shifts.size()), 0);
    // Each pass was announced to the loop slot, and the player played the
    // fixture throughout, never stopping in between.
    QVERIFY2(announced.count() >= 3, qPrintable(QString::number(announced.count())));
    QCOMPARE(stateAtEnd, Phonon::PlayingState);
    for (const QList<QVariant> &change : states)
        QVERIFY(change.at(1).value<Phonon::State>() != Phonon::PlayingState);
    QCOMPARE(player()->currentSource().url(), fixture.url());
}

// The real pink noise, played through to its end and on into its second
// pass. Seeking to near the end would be quicker but does not measure the
// seam: after a seek GStreamer's MP3 path misplaces about 175 frames before
// the end of the file, whatever the loop does. So this takes a whole pass,
// 95 s, and runs only when VELORIA_SLOW_TESTS is set.
void TestAmbientPlayer::pinkNoiseLoopsAcrossItsSeam()
{
    if (qEnvironmentVariableIsEmpty("VELORIA_SLOW_TESTS"))
        QSKIP("plays the pink noise for 98 s; set VELORIA_SLOW_TESTS=1 to run");
    QSignalSpy announced(player(), &Phonon::MediaObject::aboutToFinish);
    player()->play();
    QVERIFY(waitForState(player(), Phonon::PlayingState, loadTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(player()->totalTime() > 90000, 5000);
    const qint64 total = player()->totalTime();
    QTRY_VERIFY_WITH_TIMEOUT(player()->currentTime() > total - 3000, total + 10000);

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 6 * rate, 20000));
    const QByteArray recording = recorder.stop();
    player()->stop();

    const QByteArray &file = decoded("pinknoise.mp3");
    const qint64 first = PcmMatch::firstSoundingFrame(recording);
    QVERIFY2(first >= 0, "nothing was played");
    const LoopFollow follow = followLoop(recording, first, file);
    QVERIFY2(follow.found, "the recording is not the pink-noise file");
    QString splices;
    for (int k = 0; k < follow.shifts.size(); ++k)
        splices += QStringLiteral(" %1 frame(s) at file frame %2;")
                       .arg(follow.shifts[k])
                       .arg(follow.splicePositions[k]);
    qInfo("pink noise: %.2f s recorded, %lld seam(s) crossed, %lld frame(s) unmatched, "
          "splices:%s",
          double(recording.size() / 4) / rate, (long long)follow.seams, (long long)follow.unmatched,
          qPrintable(splices.isEmpty() ? " none" : splices));
    QCOMPARE(follow.seams, qint64(1));
    QVERIFY(announced.count() >= 1);
    // Every recorded frame is the file's, in order, across the seam, but
    // for at most one frame next to the seam: in some runs the file's last
    // frame is not heard (22.7 us; lost in two of five runs measured).
    QCOMPARE(follow.unmatched, qint64(0));
    QVERIFY2(follow.shifts.size() <= 1, qPrintable(splices));
    const qint64 last = file.size() / 4 - 1;
    for (int k = 0; k < follow.shifts.size(); ++k) {
        QVERIFY2(std::abs(follow.shifts[k]) <= 1, qPrintable(splices));
        QVERIFY2(follow.splicePositions[k] >= last - 1 || follow.splicePositions[k] <= 1,
                 qPrintable(splices));
    }
}

void TestAmbientPlayer::switchDuringSession_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("pink noise to rain") << 0 << 2;
    QTest::newRow("pink noise to lullaby") << 0 << 3;
    QTest::newRow("water to pink noise") << 1 << 0;
}

void TestAmbientPlayer::switchDuringSession()
{
    QFETCH(int, from);
    QFETCH(int, to);
    if (from != 0)
        choose(from);
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), Phonon::PlayingState, loadTimeoutMs));
    QVERIFY(waitForToneFadedIn());

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, rate / 2, 10000));
    QSignalSpy states(player(), &Phonon::MediaObject::stateChanged);
    const qint64 change = recorder.recordedFrames();
    QElapsedTimer timer;
    timer.start();
    choose(to);
    QCOMPARE(player()->currentSource().url(), QUrl::fromLocalFile(soundPath(fileNames[to])));
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() &&
                                 states.last().at(0).value<Phonon::State>() == Phonon::PlayingState,
                             5000);
    const qint64 playingAfter = timer.elapsed();
    QVERIFY(waitForFrames(recorder, change + 3 * rate / 2, 10000));
    const QByteArray recording = recorder.stop();

    const std::vector<double> ambient = ambientPart(recording);
    const Start start = findStart(ambient, change - rate / 5, fileNames[to]);
    // Where the old sound was last heard: the start of the new one, back to
    // the last 20 ms above silence before it.
    qint64 oldEnd = start.frame;
    while (oldEnd - block >= 0 && rms(ambient, oldEnd - block, block) < silentLevel)
        oldEnd -= block / 4;
    qInfo("%s to %s: new sound from its beginning %lld ms after the choice (player playing "
          "after %lld ms), %lld ms of silence between; match %.4f, other sound %.4f",
          fileNames[from], fileNames[to], (long long)ms(start.frame - change),
          (long long)playingAfter, (long long)ms(start.frame - oldEnd), start.score,
          start.residual);
    QVERIFY2(rms(ambient, 0, change) > 10 * silentLevel, "no sound before the choice");
    QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
    QVERIFY2(start.residual < 0.1, qPrintable(QString::number(start.residual)));
    QVERIFY(start.frame >= change - 441);
    QVERIFY2(start.frame - change < rate, qPrintable(QString::number(ms(start.frame - change))));
    QVERIFY(inspect().sessionRunning());
}

void TestAmbientPlayer::noneDuringSession()
{
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), Phonon::PlayingState, loadTimeoutMs));
    QVERIFY(waitForToneFadedIn());
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, rate / 2, 10000));

    QSignalSpy announced(player(), &Phonon::MediaObject::aboutToFinish);
    QSignalSpy states(player(), &Phonon::MediaObject::stateChanged);
    const qint64 none = recorder.recordedFrames();
    choose(noneIndex);
    QCOMPARE(player()->currentSource().url(),
             QUrl::fromLocalFile(QCoreApplication::applicationDirPath()));
    QVERIFY(waitForFrames(recorder, none + 2 * rate, 10000));
    const int announcements = announced.count();
    const int stateChanges = states.count();
    const qint64 lullaby = recorder.recordedFrames();
    choose(3);
    QVERIFY(waitForFrames(recorder, lullaby + 3 * rate / 2, 10000));
    const QByteArray recording = recorder.stop();
    QVERIFY(inspect().sessionRunning());

    const std::vector<double> ambient = ambientPart(recording);
    // From where on, up to the next choice, every 20 ms is silent.
    qint64 silentFrom = lullaby - block;
    while (silentFrom - block / 4 >= none &&
           rms(ambient, silentFrom - block / 4, block) < silentLevel)
        silentFrom -= block / 4;
    const double tone = rms(channel(recording, 0), none + rate / 2, rate);
    const Start start = findStart(ambient, lullaby - rate / 5, "lullaby.mp3");
    qInfo("None: ambient sound silent %lld ms after the choice (tone at %.0f RMS), "
          "%d announcement(s) and %d state change(s) in 2 s; lullaby from its beginning %lld ms "
          "after its choice, match %.4f",
          (long long)ms(silentFrom - none), tone, announcements, stateChanges,
          (long long)ms(start.frame - lullaby), start.score);
    QVERIFY2(rms(ambient, 0, none) > 10 * silentLevel, "no sound before the choice");
    QVERIFY2(silentFrom - none < rate / 2, qPrintable(QString::number(ms(silentFrom - none))));
    QVERIFY2(tone > 10000, "the binaural tone stopped");
    // Nothing that looks for the end of a file that is not there, again and
    // again.
    QVERIFY2(announcements <= 2, qPrintable(QString::number(announcements)));
    QVERIFY2(stateChanges <= 8, qPrintable(QString::number(stateChanges)));
    QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
    QVERIFY(start.residual < 0.1);
    QVERIFY(start.frame - lullaby < rate);
}

void TestAmbientPlayer::choiceBetweenSessions_data()
{
    QTest::addColumn<QList<int>>("choices");
    QTest::addColumn<QString>("heard"); // empty: nothing

    QTest::newRow("water") << QList<int>{1} << "water.mp3";
    QTest::newRow("none") << QList<int>{noneIndex} << "";
    QTest::newRow("none, then rain") << QList<int>{noneIndex, 2} << "rain.mp3";
}

void TestAmbientPlayer::choiceBetweenSessions()
{
    QFETCH(QList<int>, choices);
    QFETCH(QString, heard);
    QVERIFY(waitForState(player(), Phonon::StoppedState, loadTimeoutMs));
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 1, 5000));
    for (int index : choices)
        choose(index);
    const QUrl expected = QUrl::fromLocalFile(
        heard.isEmpty() ? QCoreApplication::applicationDirPath() : soundPath(qPrintable(heard)));
    QCOMPARE(player()->currentSource().url(), expected);
    QVERIFY(waitForFrames(recorder, rate / 2, 5000));
    QVERIFY(player()->state() != Phonon::PlayingState);

    QSignalSpy announced(player(), &Phonon::MediaObject::aboutToFinish);
    const qint64 started = recorder.recordedFrames();
    QVERIFY(startSession());
    // Silence can be told only once the tone has faded in.
    if (heard.isEmpty())
        QVERIFY(waitForToneFadedIn());
    const qint64 fadedIn = recorder.recordedFrames();
    QVERIFY(waitForFrames(recorder, std::max(started + 3 * rate / 2, fadedIn + rate), 10000));
    const QByteArray recording = recorder.stop();

    QCOMPARE(PcmMatch::firstSoundingFrame(recording.left(int(started) * 4)), qint64(-1));
    const std::vector<double> ambient = ambientPart(recording);
    if (heard.isEmpty()) {
        double loudest = 0;
        for (qint64 i = fadedIn; i + block <= qint64(ambient.size()); i += block / 2)
            loudest = std::max(loudest, rms(ambient, i, block));
        qInfo("nothing heard: loudest 20 ms of the ambient part %.2f, %d announcement(s)", loudest,
              int(announced.count()));
        QVERIFY2(loudest < silentLevel, qPrintable(QString::number(loudest)));
        QVERIFY2(announced.count() <= 2, qPrintable(QString::number(announced.count())));
    } else {
        const Start start = findStart(ambient, started - rate / 5, heard);
        qInfo("%s heard from its beginning %lld ms after Start, match %.4f, other sound %.4f",
              qPrintable(heard), (long long)ms(start.frame - started), start.score, start.residual);
        QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
        QVERIFY(start.residual < 0.1);
        QVERIFY(start.frame - started < rate);
    }
    QCOMPARE(player()->currentSource().url(), expected);
}

void TestAmbientPlayer::unplayableFileIsQuiet_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("not a sound") << "text";
}

void TestAmbientPlayer::unplayableFileIsQuiet()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = soundPath("missing.mp3");
    QVERIFY(!QFileInfo::exists(path));
    if (kind == "text") {
        path = dir.filePath(QStringLiteral("rain.mp3"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 4096; ++i)
            file.write("This is no sound at all.\n");
    }
    QVERIFY(waitForState(player(), Phonon::StoppedState, loadTimeoutMs));
    // What the combo box's slot gives the player for a file in that place.
    player()->setCurrentSource(fileSource(path));

    QSignalSpy announced(player(), &Phonon::MediaObject::aboutToFinish);
    QSignalSpy states(player(), &Phonon::MediaObject::stateChanged);
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 1, 5000));
    QVERIFY(startSession());
    QVERIFY(waitForToneFadedIn());
    const qint64 fadedIn = recorder.recordedFrames();
    QVERIFY(waitForFrames(recorder, fadedIn + rate, 10000));
    const QByteArray recording = recorder.stop();

    QStringList shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget != m_window.get())
            shown << QString::fromLatin1(widget->metaObject()->className());
    }
    QVERIFY2(shown.isEmpty(), qPrintable(shown.join(", ")));
    QVERIFY(!QApplication::activeModalWidget());

    const std::vector<double> ambient = ambientPart(recording);
    double loudest = 0;
    for (qint64 i = fadedIn; i + block <= qint64(ambient.size()); i += block / 2)
        loudest = std::max(loudest, rms(ambient, i, block));
    const double tone = rms(channel(recording, 0), fadedIn, rate / 2);
    qInfo("%s file: loudest 20 ms of the ambient part %.2f (tone at %.0f RMS), player state %d, "
          "%d announcement(s), %d state change(s)",
          qPrintable(kind), loudest, tone, int(player()->state()), int(announced.count()),
          int(states.count()));
    QVERIFY2(loudest < silentLevel, qPrintable(QString::number(loudest)));
    QVERIFY2(tone > 10000, "the binaural tone did not play");
    QVERIFY2(announced.count() <= 2, qPrintable(QString::number(announced.count())));
    QVERIFY2(states.count() <= 8, qPrintable(QString::number(states.count())));
    QVERIFY(inspect().sessionRunning());
    QVERIFY(stopSession());
    QCOMPARE(inspect().form().startButton->text(), QStringLiteral("Start"));

    // The program goes on: a sound chosen afterwards plays at the next start.
    choose(1);
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 1, 5000));
    const qint64 restarted = recorder.recordedFrames();
    QVERIFY(startSession());
    QVERIFY(waitForFrames(recorder, restarted + 3 * rate / 2, 10000));
    const Start start = findStart(ambientPart(recorder.stop()), restarted - rate / 5, "water.mp3");
    QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
    QVERIFY(start.frame - restarted < rate);
}

void TestAmbientPlayer::choiceAfterTheLoopWasAnnounced_data()
{
    QTest::addColumn<QList<int>>("choices");
    QTest::addColumn<QString>("heard");
    QTest::newRow("rain") << QList<int>{2} << "rain.mp3";
    QTest::newRow("none, then lullaby") << QList<int>{noneIndex, 3} << "lullaby.mp3";
}

// The player announces the end of a file seconds before it is heard, and the
// loop slot queues the file again at once. Sounds chosen in those seconds are
// what plays: "None" stays silent past the moment the old sound would have
// run out, and the last choice, at its own end, starts again from its
// beginning.
void TestAmbientPlayer::choiceAfterTheLoopWasAnnounced()
{
    QFETCH(QList<int>, choices);
    QFETCH(QString, heard);
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), Phonon::PlayingState, loadTimeoutMs));
    QVERIFY(waitForToneFadedIn());
    QTRY_VERIFY_WITH_TIMEOUT(player()->totalTime() > 90000, 5000);
    QSignalSpy announced(player(), &Phonon::MediaObject::aboutToFinish);
    player()->seek(player()->totalTime() - 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!announced.isEmpty(), 5000);

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, rate / 5, 5000));
    QSignalSpy states(player(), &Phonon::MediaObject::stateChanged);
    for (int index : choices) {
        const qint64 change = recorder.recordedFrames();
        choose(index);
        if (index != noneIndex)
            continue;
        QVERIFY(waitForFrames(recorder, change + 7 * rate / 2, 10000));
        const std::vector<double> ambient = ambientPart(recorder.stop());
        double loudest = 0;
        for (qint64 i = change + rate / 2; i + block <= qint64(ambient.size()); i += block / 2)
            loudest = std::max(loudest, rms(ambient, i, block));
        qInfo("None after the announcement: loudest 20 ms of the ambient part %.2f", loudest);
        QVERIFY2(loudest < silentLevel, qPrintable(QString::number(loudest)));
        QVERIFY(recorder.start());
        QVERIFY(waitForFrames(recorder, rate / 5, 5000));
    }

    // The chosen sound playing, not the one before it.
    QTRY_VERIFY_WITH_TIMEOUT(
        !states.isEmpty() && states.last().at(0).value<Phonon::State>() == Phonon::PlayingState &&
            player()->totalTime() > 90000,
        10000);
    const qint64 total = player()->totalTime();
    player()->seek(total - 2000);
    QTRY_VERIFY_WITH_TIMEOUT(player()->currentTime() > total - 3000, 5000);
    const qint64 sought = recorder.recordedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(player()->currentTime() < 5000, 10000);
    QVERIFY(waitForFrames(recorder, recorder.recordedFrames() + 3 * rate / 2, 10000));
    const std::vector<double> ambient = ambientPart(recorder.stop());
    const Start again = findStart(ambient, sought + rate / 2, heard);
    const Start old = findStart(ambient, sought + rate / 2, "pinknoise.mp3");
    qInfo("%s after the announcement: heard again from its beginning %lld ms after the seek to "
          "its end, match %.4f, other sound %.4f (the pink noise's beginning matches %.4f)",
          qPrintable(heard), (long long)ms(again.frame - sought), again.score, again.residual,
          old.score);
    QVERIFY2(again.score > 0.9, qPrintable(QString::number(again.score)));
    QVERIFY2(again.residual < 0.1, qPrintable(QString::number(again.residual)));
    QCOMPARE(player()->currentSource().url(), QUrl::fromLocalFile(soundPath(qPrintable(heard))));
    QVERIFY(inspect().sessionRunning());
}

// The back end stops its stream (playing, paused, stopped) when its audio
// server goes away; during a session the window starts the sound again a
// little later, a few times, and not once the session is over.
void TestAmbientPlayer::soundStoppedUnderTheSessionStartsAgain()
{
    QVERIFY(startSession());
    QTRY_COMPARE_WITH_TIMEOUT(player()->state(), Phonon::PlayingState, 5000);
    for (int time = 0; time < 2; ++time) {
        player()->stop();
        QCOMPARE(player()->state(), Phonon::StoppedState);
        QTRY_COMPARE_WITH_TIMEOUT(player()->state(), Phonon::PlayingState, 5000);
    }
    QVERIFY(stopSession());
    QTest::qWait(3000);
    QCOMPARE(player()->state(), Phonon::StoppedState);
}


// When the copy for the loop is not queued in time (the back end waits only
// briefly for it), the sound ends; during a session it starts again.
void TestAmbientPlayer::soundThatEndsUnqueuedStartsAgain()
{
    QVERIFY(startSession());
    QVERIFY(QObject::disconnect(player(), SIGNAL(aboutToFinish()), m_window.get(),
                                SLOT(replayMedia())));
    QSignalSpy finished(player(), &Phonon::MediaObject::finished);
    player()->stop();
    player()->setCurrentSource(fileSource(VELORIA_LOOP_FIXTURE)); // two seconds
    player()->play();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(player()->state(), Phonon::PlayingState, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() >= 2, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(player()->state(), Phonon::PlayingState, 5000);
    QVERIFY(stopSession());
    // Between sessions an ended sound stays ended.
    const int ends = finished.count();
    player()->play();
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() > ends, 15000);
    QTest::qWait(500);
    QVERIFY(player()->state() != Phonon::PlayingState);
}

QTEST_MAIN(TestAmbientPlayer)
#include "tst_ambientplayer.moc"
