// The ambient sound as it is heard while it plays: recorded from the test
// desktop's sink and compared with the sound files decoded the way the player
// plays them, their MP3 frames as one endless stream (Mp3Frames), here by the
// renderer's AmbientLoop: what the window plays is what the renderer mixes.
// The loop's seams frame for frame (also with the GUI thread busy across
// them) and how soon a choice of sound is heard. These hold only while the
// audio path meets its real-time deadlines: on a machine starved of CPU the
// sink runs dry for 10 ms here and there (seen once under a load of twice
// the cores), which no program can help, so this suite runs alone.

#include "ambientfixture.h"
#include "pcmmatch.h"
#include "sinkrecorder.h"
#include "testmain.h"

#include <phonon/MediaObject>

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace AmbientFixture;

namespace {

// The loop fixture: a 1 kHz sine, peak 0.25 of full scale, 49 MP3 frames.
constexpr double fixtureHz = 1000.0;
constexpr qint64 fixtureFrames = 49 * 1152;
const double fixtureRms = 0.25 * 32767.0 / std::sqrt(2.0);
// What the decoder gives before it has settled, when a sound starts.
constexpr qint64 warmUpFrames = 2 * 1152;
// VLC corrects its clock over the first second a sound plays, by resampling
// and by dropping or adding sound (docs/design.md, "Two media back ends"):
// what it plays is checked from then on, and the correction is measured.
constexpr qint64 vlcSettledFrames = rate;
constexpr int noneIndex = 4;

qint64 ms(qint64 frames)
{
    return frames * 1000 / rate;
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

// How a recording of the fixture sounds: from the first millisecond at full
// level to its end, its quietest 20 ms, its longest quiet stretch, and, once
// the decoder has settled, how far the sine's phase slipped between any two
// 10 ms (ten whole cycles; a gap or a skip that is not a whole number of
// cycles turns it).
struct ToneContinuity
{
    qint64 first = -1;
    double quietest = 0.0; // RMS of the quietest 20 ms, relative to the fixture's
    qint64 longestQuietMs = 0;
    double largestSlipFrames = 0.0; // from `settled` frames after the first on
    // The largest change of slip from one 10 ms to the next after the
    // warm-up: a clock that resamples turns the phase smoothly, a gap or a
    // splice at once.
    double largestTurnFrames = 0.0;
    // What is not the sine in the worst 10 ms from then on, relative to the
    // fixture's RMS: a wrong sound, or a gap or a splice inside 10 ms.
    double worstResidual = 0.0;
    // The sine's phase turned from then to the end, in frames, and the speed
    // that makes: parts per million fast (positive) or slow.
    double driftFrames = 0.0;
    double speedPpm = 0.0;
    // How far the phase turned between the warm-up and `settled`, in frames:
    // the back end's clock correction as the sine hears it.
    double correctionFrames = 0.0;
};

ToneContinuity toneContinuity(const QByteArray &recording, qint64 settledAfter)
{
    ToneContinuity result;
    const std::vector<double> left = channel(recording, 0);
    const qint64 oneMs = 44;
    const qint64 end = qint64(left.size());
    for (qint64 i = 0; i + oneMs <= end; i += oneMs) {
        if (rms(left, i, oneMs) > fixtureRms / 2) {
            result.first = i;
            break;
        }
    }
    if (result.first < 0)
        return result;
    result.quietest = 1e9;
    for (qint64 i = result.first; i + 882 <= end; i += 441)
        result.quietest = std::min(result.quietest, rms(left, i, 882) / fixtureRms);
    qint64 quiet = 0;
    for (qint64 i = result.first; i + oneMs <= end; i += oneMs) {
        quiet = rms(left, i, oneMs) < fixtureRms / 4 ? quiet + oneMs : 0;
        result.longestQuietMs = std::max(result.longestQuietMs, ms(quiet));
    }
    // Past the decoder's first frames, which it starts from silence.
    const qint64 warm = result.first + warmUpFrames;
    const qint64 settled = result.first + std::max(warmUpFrames, settledAfter);
    const double framesPerTurn = rate / fixtureHz;
    double previous = 0;
    double turned = 0; // frames since `warm`
    double turnedAtSettled = 0;
    double previousTurn = 0;
    qint64 lastSettled = settled;
    for (qint64 i = warm; i + 441 <= end; i += 441) {
        double re = 0;
        double im = 0;
        for (qint64 n = i; n < i + 441; ++n) {
            re += left[std::size_t(n)] * std::cos(2 * pi * fixtureHz * double(n) / rate);
            im += left[std::size_t(n)] * std::sin(2 * pi * fixtureHz * double(n) / rate);
        }
        const double phase = std::atan2(im, re);
        if (i != warm) {
            const double turn = std::remainder(phase - previous, 2 * pi) / (2 * pi) * framesPerTurn;
            turned += turn;
            if (i > settled)
                result.largestSlipFrames = std::max(result.largestSlipFrames, std::abs(turn));
            if (i > warm + 441)
                result.largestTurnFrames =
                    std::max(result.largestTurnFrames, std::abs(turn - previousTurn));
            previousTurn = turn;
        }
        previous = phase;
        if (i < settled)
            continue;
        if (i - settled < 441)
            turnedAtSettled = turned;
        lastSettled = i;
        double residual = 0;
        for (qint64 n = i; n < i + 441; ++n) {
            const double w = 2 * pi * fixtureHz * double(n) / rate;
            const double fitted = (re * std::cos(w) + im * std::sin(w)) * 2.0 / 441.0;
            residual += (left[std::size_t(n)] - fitted) * (left[std::size_t(n)] - fitted);
        }
        result.worstResidual =
            std::max(result.worstResidual, std::sqrt(residual / 441.0) / fixtureRms);
    }
    result.correctionFrames = turnedAtSettled;
    result.driftFrames = turned - turnedAtSettled;
    if (lastSettled > settled)
        result.speedPpm = -result.driftFrames / double(lastSettled - settled) * 1e6;
    return result;
}

QString splices(const LoopFollow &follow)
{
    QString text;
    for (int k = 0; k < follow.shifts.size(); ++k)
        text += QStringLiteral(" %1 frame(s) at file frame %2;")
                    .arg(follow.shifts[k])
                    .arg(follow.splicePositions[k]);
    return text.isEmpty() ? QStringLiteral(" none") : text;
}

} // namespace

class TestAmbientRealTime : public AmbientTest
{
    Q_OBJECT

private slots:
    void fixtureLoopsWithoutGap();
    void seamsHoldWhileTheWindowIsBusy();
    void pinkNoiseLoopsAcrossItsSeam();
    void speedOverAMinute();
    void switchDuringSession_data();
    void switchDuringSession();
    void noneDuringSession();
    void choiceBetweenSessions_data();
    void choiceBetweenSessions();

private:
    // Plays the fixture without a session (so without the tone), records
    // until `passes` passes have been heard after it started playing, and
    // checks what was heard: the fixture's loop, frame for frame.
    void checkFixtureLoop(int passes, const std::function<bool()> &alsoWaitFor);
    // Checks what the ambient part of a recording holds from where the sound
    // `path` was found to begin: from the point where the back end's clock
    // has settled on, the sound at one steady lag (no gap, no splice, no
    // drift) and matching (no other sound); on GStreamer also its first
    // second sample for sample.
    void checkHeardFrom(const std::vector<double> &ambientSound, const Start &start,
                        const QString &path);
};

void TestAmbientRealTime::checkHeardFrom(const std::vector<double> &ambientSound,
                                         const Start &start, const QString &path)
{
    const Timeline timeline = follow(ambientSound, start.frame, ambientPart(firstPass(path)), 2205);
    QVERIFY2(!timeline.at.isEmpty() && timeline.at.last() >= 3 * rate / 2,
             "too little of the sound recorded");
    qInfo("  followed for %lld ms: lag %+lld frames at first, %+lld at the end (the clock's "
          "correction %+.1f ms), largest turn of its step %lld frame(s); lowest match %.4f",
          (long long)ms(timeline.at.last()), (long long)timeline.lags.first(),
          (long long)timeline.lags.last(),
          double(timeline.lags.last() - timeline.lags.first()) * 1000.0 / rate,
          (long long)timeline.largestTurn(), timeline.lowestScore(0));
    QVERIFY2(timeline.lowestScore(0) > 0.8, qPrintable(QString::number(timeline.lowestScore(0))));
    if (onVlc()) {
        // Resampled for seconds: the lag turns smoothly, by a few frames a
        // step at most; a gap or a splice of more than 0.2 ms turns it at once.
        QVERIFY2(timeline.largestTurn() <= 8, qPrintable(QString::number(timeline.largestTurn())));
    } else {
        QVERIFY2(timeline.lagRange(0) <= 1, qPrintable(QString::number(timeline.lagRange(0))));
        QVERIFY2(start.residual < 0.1, qPrintable(QString::number(start.residual)));
    }
}

void TestAmbientRealTime::checkFixtureLoop(int passes, const std::function<bool()> &alsoWaitFor)
{
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 1, 5000));
    ambient().choose(VELORIA_LOOP_FIXTURE);
    QVERIFY(ambient().loops());
    QSignalSpy states(player(), &AmbientPlayer::stateChanged);
    ambient().start();
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    const qint64 playing = recorder.recordedFrames();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedFrames() >= playing + passes * fixtureFrames &&
                                 alsoWaitFor(),
                             passes * 2000 + 30000);
    const QByteArray recording = recorder.stop();
    const AmbientPlayer::State stateAtEnd = player()->state();
    ambient().stop();

    const ToneContinuity tone = toneContinuity(recording, onVlc() ? vlcSettledFrames : 0);
    QVERIFY2(tone.first >= 0, "nothing was played");
    const qint64 end = recording.size() / 4;
    QVERIFY2(end - tone.first >= (passes - 1) * fixtureFrames,
             qPrintable(QString::number(end - tone.first)));
    qInfo("fixture: %.2f s of sound: quietest 20 ms at %.3f of full level, longest quiet "
          "stretch %lld ms; largest turn of the slip %.3f frames; %s: largest slip %.3f frames, "
          "worst 10 ms %.4f other than the sine, "
          "phase drift %.2f frames (%.0f ppm); first second's correction %.2f frames",
          double(end - tone.first) / rate, tone.quietest, (long long)tone.longestQuietMs,
          tone.largestTurnFrames, onVlc() ? "after the first second" : "after the warm-up",
          tone.largestSlipFrames, tone.worstResidual, tone.driftFrames, tone.speedPpm,
          tone.correctionFrames);
    QVERIFY2(tone.quietest > 0.5, qPrintable(QString::number(tone.quietest)));
    QCOMPARE(tone.longestQuietMs, qint64(0));
    QVERIFY2(tone.largestTurnFrames < 0.5, qPrintable(QString::number(tone.largestTurnFrames)));
    if (!onVlc()) {
        QVERIFY2(tone.largestSlipFrames < 0.5, qPrintable(QString::number(tone.largestSlipFrames)));
        QVERIFY2(tone.worstResidual < 0.05, qPrintable(QString::number(tone.worstResidual)));
        QVERIFY2(std::abs(tone.speedPpm) < 1000, qPrintable(QString::number(tone.speedPpm)));
    }
    // One stream played throughout, never stopping in between.
    QCOMPARE(stateAtEnd, AmbientPlayer::State::Playing);
    // (VLC reports buffering while it plays, and plays on.)
    QString changes;
    for (const QList<QVariant> &change : states) {
        const auto from = change.at(1).value<AmbientPlayer::State>();
        const auto to = change.at(0).value<AmbientPlayer::State>();
        changes += QStringLiteral(" %1>%2").arg(int(from)).arg(int(to));
        const bool buffering = onVlc() && (to == AmbientPlayer::State::Buffering ||
                                           from == AmbientPlayer::State::Buffering);
        QVERIFY2(from != AmbientPlayer::State::Playing || buffering, qPrintable(changes));
    }
    if (onVlc())
        return; // VLC's samples are its own rounding of the decoder's: not frame for frame

    // Frame for frame the fixture's loop, over and over, once the decoder has
    // settled after the start.
    const LoopFollow follow =
        followLoop(recording, tone.first + warmUpFrames, loop(VELORIA_LOOP_FIXTURE));
    qInfo("fixture: %lld seam(s), the loop frame for frame but for %lld frame(s), splices:%s",
          (long long)follow.seams, (long long)follow.unmatched, qPrintable(splices(follow)));
    QVERIFY2(follow.found, "the recording is not the fixture's loop");
    QVERIFY2(follow.seams >= passes - 2, qPrintable(QString::number(follow.seams)));
    QCOMPARE(follow.unmatched, qint64(0));
    QVERIFY2(follow.shifts.isEmpty(), qPrintable(splices(follow)));
}

void TestAmbientRealTime::fixtureLoopsWithoutGap()
{
    checkFixtureLoop(6, [] { return true; });
}

// The GUI thread is kept busy twice, 1.7 s apart: for 1.5 s, longer than a
// pass of the fixture, so across at least one seam, and for 3 s, longer than
// the 2.7 s the back end takes to use up each 64 KiB it is given, so across
// one of its requests for data as well.
void TestAmbientRealTime::seamsHoldWhileTheWindowIsBusy()
{
    const QList<int> busyMs = {1500, 3000};
    int busyTimes = 0;
    QTimer busy;
    busy.setInterval(1700);
    connect(&busy, &QTimer::timeout, [&] {
        if (busyTimes < busyMs.size())
            QThread::msleep(busyMs[busyTimes++]);
    });
    connect(player(), &AmbientPlayer::stateChanged, &busy, [&](AmbientPlayer::State state) {
        if (state == AmbientPlayer::State::Playing)
            busy.start();
    });
    checkFixtureLoop(8, [&] { return busyTimes == busyMs.size(); });
    qInfo("the GUI thread was busy %d time(s) while the fixture played", busyTimes);
}

// The real pink noise, played through to its end and on into its second
// pass. This takes a whole pass, 90 s, so it runs only when
// VELORIA_SLOW_TESTS is set.
void TestAmbientRealTime::pinkNoiseLoopsAcrossItsSeam()
{
    if (qEnvironmentVariableIsEmpty("VELORIA_SLOW_TESTS"))
        QSKIP("plays the pink noise for 93 s; set VELORIA_SLOW_TESTS=1 to run");
    if (onVlc())
        QSKIP("frame for frame on GStreamer only; on VLC the seams are the fixture's checks");
    const QString path = soundPath("pinknoise.mp3");
    const QByteArray &file = loop(path);
    const qint64 loopMs = ms(file.size() / 4);
    ambient().start();
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    const auto heardMs = [this] {
        qint64 time = 0;
        player()->withMediaObject(
            [&time](Phonon::MediaObject *media) { time = media->currentTime(); });
        return time;
    };
    QTRY_VERIFY_WITH_TIMEOUT(heardMs() > loopMs - 3000, int(loopMs) + 30000);

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 6 * rate, 20000));
    const QByteArray recording = recorder.stop();
    ambient().stop();

    const qint64 first = PcmMatch::firstSoundingFrame(recording);
    QVERIFY2(first >= 0, "nothing was played");
    const LoopFollow follow = followLoop(recording, first, file);
    QVERIFY2(follow.found, "the recording is not the pink noise's loop");
    qInfo("pink noise: %.2f s recorded, %lld seam(s) crossed, %lld frame(s) unmatched, "
          "splices:%s",
          double(recording.size() / 4) / rate, (long long)follow.seams, (long long)follow.unmatched,
          qPrintable(splices(follow)));
    QCOMPARE(follow.seams, qint64(1));
    QCOMPARE(follow.unmatched, qint64(0));
    QVERIFY2(follow.shifts.isEmpty(), qPrintable(splices(follow)));
}

// The pink noise during a session for a minute and a second, as the sink
// plays it: how far its clock corrects itself after the start, and its speed
// from the first second on. This takes 62 s, so it runs only when
// VELORIA_SLOW_TESTS is set.
void TestAmbientRealTime::speedOverAMinute()
{
    if (qEnvironmentVariableIsEmpty("VELORIA_SLOW_TESTS"))
        QSKIP("plays the pink noise for 62 s; set VELORIA_SLOW_TESTS=1 to run");
    const QString path = soundPath("pinknoise.mp3");
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, rate / 2, 10000));
    const qint64 started = recorder.recordedFrames();
    QVERIFY(startSession());
    QVERIFY(waitForFrames(recorder, started + 62 * rate, 80000));
    const QByteArray recording = recorder.stop();
    QVERIFY(stopSession());

    const std::vector<double> ambientSound = ambientPart(recording);
    const Start start = findStart(ambientSound, started - rate / 5, path);
    QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
    const Timeline timeline =
        follow(ambientSound, start.frame, ambientPart(firstPass(path)), rate / 2);
    QVERIFY2(!timeline.at.isEmpty() && timeline.at.last() >= 61 * rate,
             "too little of the sound recorded");
    const qint64 atOne = timeline.lagAt(rate);
    const qint64 atEnd = timeline.lagAt(61 * rate);
    const double ppm = double(atEnd - atOne) / double(60 * rate) * -1e6;
    QString lags;
    for (int k = 0; k < timeline.at.size(); k += 4)
        lags += QStringLiteral(" %1").arg(timeline.lags[k]);
    qInfo("pink noise in a session: heard %lld ms after Start; its lag %+lld frames at 0.1 s, "
          "%+lld at 1 s, %+lld at 61 s: speed from the first second on %+.0f ppm; largest turn "
          "%lld frame(s), lowest match %.4f; lags every 2 s:%s",
          (long long)ms(start.frame - started), (long long)timeline.lags.first(), (long long)atOne,
          (long long)atEnd, ppm, (long long)timeline.largestTurn(), timeline.lowestScore(0),
          qPrintable(lags));
    QVERIFY2(timeline.lowestScore(0) > 0.8, qPrintable(QString::number(timeline.lowestScore(0))));
    QVERIFY2(std::abs(ppm) < 1000, qPrintable(QString::number(ppm)));
}

void TestAmbientRealTime::switchDuringSession_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("pink noise to rain") << 0 << 2;
    QTest::newRow("pink noise to lullaby") << 0 << 3;
    QTest::newRow("water to pink noise") << 1 << 0;
}

void TestAmbientRealTime::switchDuringSession()
{
    QFETCH(int, from);
    QFETCH(int, to);
    if (from != 0)
        choose(from);
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    QVERIFY(waitForToneFadedIn());

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, rate / 2, 10000));
    QSignalSpy states(player(), &AmbientPlayer::stateChanged);
    const qint64 change = recorder.recordedFrames();
    QElapsedTimer timer;
    timer.start();
    choose(to);
    QCOMPARE(ambient().soundFile(), soundPath(fileNames[to]));
    QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() &&
                                 states.last().at(0).value<AmbientPlayer::State>() ==
                                     AmbientPlayer::State::Playing,
                             5000);
    const qint64 playingAfter = timer.elapsed();
    QVERIFY(waitForFrames(recorder, change + 5 * rate / 2, 10000));
    const QByteArray recording = recorder.stop();

    const std::vector<double> ambientSound = ambientPart(recording);
    const Start start = findStart(ambientSound, change - rate / 5, soundPath(fileNames[to]));
    // Where the old sound was last heard: the start of the new one, back to
    // the last 20 ms above silence before it.
    qint64 oldEnd = start.frame;
    while (oldEnd - block >= 0 && rms(ambientSound, oldEnd - block, block) < silentLevel)
        oldEnd -= block / 4;
    qInfo("%s to %s: new sound from its beginning %lld ms after the choice (player playing "
          "after %lld ms), %lld ms of silence between; match %.4f, other sound %.4f",
          fileNames[from], fileNames[to], (long long)ms(start.frame - change),
          (long long)playingAfter, (long long)ms(start.frame - oldEnd), start.score,
          start.residual);
    QVERIFY2(rms(ambientSound, 0, change) > 10 * silentLevel, "no sound before the choice");
    QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
    QVERIFY(start.frame >= change - 441);
    QVERIFY2(start.frame - change < rate, qPrintable(QString::number(ms(start.frame - change))));
    checkHeardFrom(ambientSound, start, soundPath(fileNames[to]));
    QVERIFY(inspect().sessionRunning());
}

void TestAmbientRealTime::noneDuringSession()
{
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    QVERIFY(waitForToneFadedIn());
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, rate / 2, 10000));

    QSignalSpy announced(player(), &AmbientPlayer::aboutToFinish);
    QSignalSpy states(player(), &AmbientPlayer::stateChanged);
    const qint64 none = recorder.recordedFrames();
    choose(noneIndex);
    QVERIFY(ambient().soundFile().isEmpty()); // "None" has no file
    QVERIFY(!ambient().loops());
    QVERIFY(waitForFrames(recorder, none + 2 * rate, 10000));
    const int announcements = announced.count();
    const int stateChanges = states.count();
    const qint64 lullaby = recorder.recordedFrames();
    choose(3);
    QVERIFY(waitForFrames(recorder, lullaby + 5 * rate / 2, 10000));
    const QByteArray recording = recorder.stop();
    QVERIFY(inspect().sessionRunning());

    const std::vector<double> ambientSound = ambientPart(recording);
    // From where on, up to the next choice, every 20 ms is silent.
    qint64 silentFrom = lullaby - block;
    while (silentFrom - block / 4 >= none &&
           rms(ambientSound, silentFrom - block / 4, block) < silentLevel)
        silentFrom -= block / 4;
    const double tone = rms(channel(recording, 0), none + rate / 2, rate);
    const Start start = findStart(ambientSound, lullaby - rate / 5, soundPath("lullaby.mp3"));
    qInfo("None: ambient sound silent %lld ms after the choice (tone at %.0f RMS), "
          "%d announcement(s) and %d state change(s) in 2 s; lullaby from its beginning %lld ms "
          "after its choice, match %.4f",
          (long long)ms(silentFrom - none), tone, announcements, stateChanges,
          (long long)ms(start.frame - lullaby), start.score);
    QVERIFY2(rms(ambientSound, 0, none) > 10 * silentLevel, "no sound before the choice");
    QVERIFY2(silentFrom - none < rate / 2, qPrintable(QString::number(ms(silentFrom - none))));
    QVERIFY2(tone > 10000, "the binaural tone stopped");
    // Nothing that looks for the end of a file that is not there, again and
    // again.
    QVERIFY2(announcements <= 2, qPrintable(QString::number(announcements)));
    QVERIFY2(stateChanges <= 8, qPrintable(QString::number(stateChanges)));
    QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
    QVERIFY(start.frame - lullaby < rate);
    checkHeardFrom(ambientSound, start, soundPath("lullaby.mp3"));
}

void TestAmbientRealTime::choiceBetweenSessions_data()
{
    QTest::addColumn<QList<int>>("choices");
    QTest::addColumn<QString>("heard"); // empty: nothing

    QTest::newRow("water") << QList<int>{1} << "water.mp3";
    QTest::newRow("none") << QList<int>{noneIndex} << "";
    QTest::newRow("none, then rain") << QList<int>{noneIndex, 2} << "rain.mp3";
}

void TestAmbientRealTime::choiceBetweenSessions()
{
    QFETCH(QList<int>, choices);
    QFETCH(QString, heard);
    QVERIFY(waitForState(player(), AmbientPlayer::State::Stopped, loadTimeoutMs));
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 1, 5000));
    for (int index : choices)
        choose(index);
    const QString expected = heard.isEmpty() ? QString() : soundPath(qPrintable(heard));
    QCOMPARE(ambient().soundFile(), expected);
    QVERIFY(waitForFrames(recorder, rate / 2, 5000));
    QVERIFY(player()->state() != AmbientPlayer::State::Playing);

    QSignalSpy announced(player(), &AmbientPlayer::aboutToFinish);
    const qint64 started = recorder.recordedFrames();
    QVERIFY(startSession());
    // Silence can be told only once the tone has faded in.
    if (heard.isEmpty())
        QVERIFY(waitForToneFadedIn());
    const qint64 fadedIn = recorder.recordedFrames();
    QVERIFY(waitForFrames(recorder, std::max(started + 5 * rate / 2, fadedIn + rate), 10000));
    const QByteArray recording = recorder.stop();

    QCOMPARE(PcmMatch::firstSoundingFrame(recording.left(int(started) * 4)), qint64(-1));
    const std::vector<double> ambientSound = ambientPart(recording);
    if (heard.isEmpty()) {
        double loudest = 0;
        for (qint64 i = fadedIn; i + block <= qint64(ambientSound.size()); i += block / 2)
            loudest = std::max(loudest, rms(ambientSound, i, block));
        qInfo("nothing heard: loudest 20 ms of the ambient part %.2f, %d announcement(s)", loudest,
              int(announced.count()));
        QVERIFY2(loudest < silentLevel, qPrintable(QString::number(loudest)));
        QVERIFY2(announced.count() <= 2, qPrintable(QString::number(announced.count())));
    } else {
        const Start start = findStart(ambientSound, started - rate / 5, expected);
        qInfo("%s heard from its beginning %lld ms after Start, match %.4f, other sound %.4f",
              qPrintable(heard), (long long)ms(start.frame - started), start.score, start.residual);
        QVERIFY2(start.score > 0.9, qPrintable(QString::number(start.score)));
        QVERIFY(start.frame - started < rate);
        checkHeardFrom(ambientSound, start, expected);
    }
    QCOMPARE(ambient().soundFile(), expected);
}

VELORIA_TEST_MAIN(TestAmbientRealTime)
#include "tst_ambientrealtime.moc"
