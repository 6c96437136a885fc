// A rebuild of the tone's buffer that comes late, while the GUI thread is held
// up in the middle of a ramp, is heard from a whole second of the buffer on:
// the beat changes there and the waveform takes no step larger than the
// sine's own, and every frame heard is a frame of the buffers built, at its
// place in the loop. What was really played is recorded from the test
// desktop's sink, through the tone's own thread and a real audio server.

#include "eventloopwait.h"
#include "pcmmatch.h"
#include "sinkrecorder.h"
#include "testmain.h"
#include "tonesessionfixture.h"
#include "tonesteps.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
using ToneSteps::holdUp;
using ToneSteps::largestStep;
using ToneSteps::sineStepBound;

constexpr qint64 fadeInFrames = 52920;
constexpr qint64 loopFrames = 661500;
constexpr qint64 second = 44100;

struct Build
{
    QByteArray pcm;
    float beat;
    qint64 recordedAt; // frames recorded when the window had built it
};
} // namespace

class TestToneRebuild : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lateRebuildsJoinAtAWholeSecond();
    void longSessionLosesNothing();

private:
    MainWindowInspector inspect() const { return toneSession.inspect(); }

    ToneSessionFixture toneSession;
};

void TestToneRebuild::init()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
}

void TestToneRebuild::cleanup()
{
    toneSession.close();
}

void TestToneRebuild::lateRebuildsJoinAtAWholeSecond()
{
    // Programme 1's first ramp, 15 -> 27 Hz over 90 s, on a clock five times
    // as fast: the beat the window writes rises by a hertz every 1.5 s, so
    // each rebuild below, 2.3 s or more after the one before, is at another
    // beat, until the ramp ends 18 s after Start.
    QVERIFY(toneSession.open(5));
    inspect().form().Tone->setChecked(false);
    SinkRecorder &recorder = toneSession.recorder();
    Generator *generator = inspect().beatGenerator();
    std::vector<Build> builds;
    int rebuilds = 0;
    // Every rebuild the output asks for, the window's and this test's alike,
    // right after the window has made it (this connection comes after the
    // window's own).
    QObject listener; // ends the connection with the test function
    connect(inspect().toneOutput(), &ToneOutput::notify, &listener, [&] {
        ++rebuilds;
        if (generator->pcmBuffer != builds.back().pcm)
            builds.push_back(
                {generator->pcmBuffer, generator->beatFrequency, recorder.recordedFrames()});
    });
    builds.push_back({toneSession.clickStart(), generator->beatFrequency, 0});

    QByteArray recording;
    const qint64 first = toneSession.firstSound(fadeInFrames + 22050, &recording);
    QVERIFY2(first >= 0, "nothing was played");
    // Each rebuild is asked for while the GUI thread is held up, so that it is
    // built once the hold is over, at a moment of the stream no whole second
    // governs; then the recording is let run until it is surely heard.
    for (int heldMs : {300, 650, 1000, 1350}) {
        const int asked = rebuilds;
        inspect().requestRebuildFromAudioThread();
        holdUp(heldMs);
        QVERIFY2(waitInEventLoop([&] { return rebuilds > asked; }, 10000, 50),
                 "the late rebuild was never made");
        const qint64 heardBy = recorder.recordedFrames() + 2 * second;
        QVERIFY(waitInEventLoop([&] { return recorder.recordedFrames() > heardBy; }, 20000, 50));
    }
    recording = recorder.stop();
    QTest::mouseClick(inspect().form().startButton, Qt::LeftButton);

    // Walk the recording: each buffer, frame for frame at its place in the
    // loop (every take-over keeps the position), until the next one built
    // takes over.
    const qint64 end = recording.size() / 4;
    const qint64 base = PcmMatch::locateInLoop(recording, first, 4410, builds.front().pcm);
    QVERIFY2(base >= 0, qPrintable(PcmMatch::describeMatch(recording, first, builds.front().pcm)));
    const auto loopFrameOf = [&](qint64 frame) { return (base + frame - first) % loopFrames; };
    size_t current = 0;
    qint64 frame = first;
    int switches = 0;
    int largestAtSwitch = 0;
    bool allAtWholeSeconds = true;
    float highest = 396.0f + builds.front().beat;
    while (true) {
        frame +=
            PcmMatch::matchingFrames(recording, frame, builds[current].pcm, loopFrameOf(frame));
        if (frame >= end)
            break;
        // The first frame that differs: one of the later builds holds it.
        const qint64 position = loopFrameOf(frame);
        size_t next = current + 1;
        while (next < builds.size() &&
               PcmMatch::matchingFrames(recording, frame, builds[next].pcm, position) == 0)
            ++next;
        if (next >= builds.size()) {
            QFAIL(qPrintable(QStringLiteral("frame %1 of the recording (%2 of the loop) is no "
                                            "build's")
                                 .arg(frame)
                                 .arg(position)));
        }
        // Where the new buffer joins: the whole second at or before the first
        // frame that differs, if it holds from there on (the buffers agree
        // on each second's first frame, and on the left channel throughout).
        const qint64 intoSecond = position % second;
        const bool atWholeSecond =
            PcmMatch::matchingFrames(recording, frame - intoSecond, builds[next].pcm,
                                     position - intoSecond) > intoSecond;
        const qint64 join = atWholeSecond ? frame - intoSecond : frame;
        const int step = largestStep(recording, join - 441, std::min(end, join + 441));
        qInfo("%.0f -> %.0f Hz: joined %s (loop frame %lld), %.0f ms of recording after the "
              "build; largest step around it %d",
              double(builds[current].beat), double(builds[next].beat),
              atWholeSecond ? "at a whole second" : "inside a second", loopFrameOf(join),
              (join - builds[next].recordedAt) / 44.1, step);
        largestAtSwitch = std::max(largestAtSwitch, step);
        allAtWholeSeconds = allAtWholeSeconds && atWholeSecond;
        highest = std::max(highest, 396.0f + builds[next].beat);
        ++switches;
        current = next;
    }

    const int bound = sineStepBound(highest);
    const int step = largestStep(recording, first, end);
    qInfo("%d late rebuilds heard of %d made; largest step at a switch %d, anywhere %d (the "
          "sine's own at most %d)",
          switches, int(builds.size()) - 1, largestAtSwitch, step, bound);
    QCOMPARE(switches, int(builds.size()) - 1);
    QVERIFY2(switches >= 3, "the ramp ended before the rebuilds"); // each at another beat
    QVERIFY2(allAtWholeSeconds, "a rebuild was taken over inside a second");
    QVERIFY2(step <= bound, qPrintable(QStringLiteral("step %1 > %2").arg(step).arg(bound)));
}

void TestToneRebuild::longSessionLosesNothing()
{
    // A ten-minute session of programme 1 in real time, recorded from its
    // first sound for VELORIA_LONG_SESSION_SECONDS (600): every frame is a
    // frame of one of the buffers the window built, at its place in the
    // loop. One frame lost or one of silence put in anywhere (an underrun)
    // moves everything after it off its place. Run beside a loaded machine
    // to see that the tone's queue is long enough.
    if (qEnvironmentVariableIsEmpty("VELORIA_SLOW_TESTS"))
        QSKIP("plays a session for ten minutes; set VELORIA_SLOW_TESTS=1 to run");
    bool set = false;
    const int seconds = qEnvironmentVariableIntValue("VELORIA_LONG_SESSION_SECONDS", &set);
    const qint64 frames = qint64(set && seconds > 0 ? seconds : 600) * second;
    QVERIFY(toneSession.open());
    inspect().form().Tone->setChecked(false);
    inspect().form().minutes->setCurrentIndex(1); // 10 minutes
    SinkRecorder &recorder = toneSession.recorder();
    Generator *generator = inspect().beatGenerator();
    std::vector<QByteArray> builds;
    QObject listener;
    connect(inspect().toneOutput(), &ToneOutput::notify, &listener, [&] {
        if (generator->pcmBuffer != builds.back())
            builds.push_back(generator->pcmBuffer);
    });
    builds.push_back(toneSession.clickStart());

    QByteArray recording;
    const qint64 first = toneSession.firstSound(fadeInFrames, &recording);
    QVERIFY2(first >= 0, "nothing was played");
    QVERIFY(waitInEventLoop([&] { return recorder.recordedFrames() > first + frames; },
                            int(frames / 44) + 60000, 200));
    recording = recorder.stop();
    QVERIFY(inspect().sessionRunning());
    QTest::mouseClick(inspect().form().startButton, Qt::LeftButton);

    const qint64 end = first + frames;
    const qint64 base = PcmMatch::locateInLoop(recording, first, 4410, builds.front());
    QVERIFY2(base >= 0, qPrintable(PcmMatch::describeMatch(recording, first, builds.front())));
    size_t current = 0;
    qint64 frame = first;
    while (frame < end) {
        const qint64 position = (base + frame - first) % loopFrames;
        const qint64 matched =
            PcmMatch::matchingFrames(recording, frame, builds[current], position);
        if (matched > 0) {
            frame += matched;
            continue;
        }
        size_t next = current + 1;
        while (next < builds.size() &&
               PcmMatch::matchingFrames(recording, frame, builds[next], position) == 0)
            ++next;
        if (next >= builds.size()) {
            QFAIL(qPrintable(QStringLiteral("frame %1 of the recording, %2 s after the first "
                                            "sound, is no build's at its place")
                                 .arg(frame)
                                 .arg(double(frame - first) / second, 0, 'f', 3)));
        }
        current = next;
    }
    qInfo("%lld frames (%.0f s) from the first sound on, each the session's at its place; %d "
          "builds; the longest the output went without a pull: %lld ms; the least it held at a "
          "pull: %lld ms",
          frames, double(frames) / second, int(builds.size()),
          inspect().toneOutput()->longestPullGapMs(), inspect().toneOutput()->leastQueuedMs());
}

VELORIA_TEST_MAIN(TestToneRebuild)

#include "tst_tonerebuild.moc"
