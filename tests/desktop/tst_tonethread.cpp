// The binaural tone never waits for the window: a GUI thread held up at any
// moment of a session leaves no silence in what is heard, a Start or a quit
// on an audio server that does not answer leaves the window free, and every
// end of the tone (Stop, the session's own end) fades instead of clicking.
// What was really played is recorded from the test desktop's sink.

#include "audioserver.h"
#include "pcmmatch.h"
#include "sinkrecorder.h"
#include "testmain.h"
#include "tonesessionfixture.h"
#include "tonesteps.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSocketNotifier>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace {
using ToneSteps::holdUp;
using ToneSteps::largestStep;
using ToneSteps::sineStepBound;

const char *quitWithServerFrozenArg = "--quit-with-server-frozen";
const char *quitDuringAFrozenStartArg = "--quit-during-a-frozen-start";
constexpr qint64 fadeInFrames = 52920;

// The longest run of silent frames in [from, to) of `recording`.
qint64 longestSilence(const QByteArray &recording, qint64 from, qint64 to)
{
    const auto *samples = reinterpret_cast<const qint16 *>(recording.constData());
    qint64 longest = 0;
    qint64 run = 0;
    for (qint64 frame = from; frame < to; ++frame) {
        run = samples[2 * frame] == 0 && samples[2 * frame + 1] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Lets a stopped audio server go again after `delay`, from a thread of its
// own, whatever the GUI thread is doing; and at the latest when it goes out
// of scope, so that no test leaves the desktop's server stopped.
class ServerResumer
{
public:
    ServerResumer(qint64 pid, std::chrono::milliseconds delay)
        : childPid(pid), watchThread([this, delay] {
              std::unique_lock<std::mutex> lock(stateMutex);
              done.wait_for(lock, delay, [this] { return cancelled; });
              ::kill(pid_t(childPid), SIGCONT);
              wasResumed = true;
          })
    {
    }
    ~ServerResumer()
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            cancelled = true;
        }
        done.notify_one();
        watchThread.join();
    }
    bool resumed()
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        return wasResumed;
    }

private:
    qint64 childPid;
    std::mutex stateMutex;
    std::condition_variable done;
    bool cancelled = false;
    bool wasResumed = false;
    std::thread watchThread; // last: starts once the members it uses exist
};
} // namespace

class TestToneThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void busyGuiThreadLeavesNoSilence();
    void lateRebuildKeepsTheToneGoing();
    void startOnAFrozenServerLeavesTheWindowFree();
    void quitOnAFrozenServerEndsTheProcess();
    void quitDuringAStartOnAFrozenServerIsClean();
    void endsFadeInsteadOfClicking_data();
    void endsFadeInsteadOfClicking();
    void startSoonAfterStopIsClean_data();
    void startSoonAfterStopIsClean();

private:
    MainWindowInspector inspect() const { return toneSession.inspect(); }
    void clickStartButton() { QTest::mouseClick(inspect().form().startButton, Qt::LeftButton); }

    ToneSessionFixture toneSession;
};

void TestToneThread::init()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
}

void TestToneThread::cleanup()
{
    toneSession.close();
}

void TestToneThread::busyGuiThreadLeavesNoSilence()
{
    // One session, its GUI thread held up four times, for 250, 500, 1000 and
    // 1500 ms, a third of a second apart, once the tone has faded in.
    QVERIFY(toneSession.open());
    SinkRecorder &recorder = toneSession.recorder();
    const QByteArray played = toneSession.clickStart();

    QByteArray recording;
    const qint64 first = toneSession.firstSound(fadeInFrames + 22050, &recording);
    QVERIFY2(first >= 0, "nothing was played");
    qint64 frames = fadeInFrames + 22050;
    for (int heldMs : {250, 500, 1000, 1500}) {
        holdUp(heldMs);
        frames += (heldMs + 300) * 441 / 10;
        QVERIFY(recorder.waitForSound(0, frames, &recording, 20000) == first);
    }
    recorder.stop();
    clickStartButton();

    const qint64 end = recording.size() / 4;
    const qint64 gap = longestSilence(recording, first + fadeInFrames, end);
    qInfo("held up 250, 500, 1000 and 1500 ms: longest silence in the plateau %.1f ms", gap / 44.1);
    QVERIFY2(gap <= 1, "the tone fell silent"); // each second's first frame is 0 in both channels
    // And what was heard is the session's buffer, frame for frame, from the
    // first sound to the end of the recording.
    const qint64 offset = PcmMatch::locateInLoop(recording, first, 4410, played);
    QVERIFY2(offset >= 0, qPrintable(PcmMatch::describeMatch(recording, first, played)));
    QCOMPARE(PcmMatch::matchingFrames(recording, first, played, offset), end - first);
}

void TestToneThread::lateRebuildKeepsTheToneGoing()
{
    // The output asks for a rebuild while the GUI thread is held up for
    // 1.5 s: the previous buffer plays on, and the rebuilt one takes over at
    // the same position once the GUI thread has built it.
    QVERIFY(toneSession.open());
    SinkRecorder &recorder = toneSession.recorder();
    const QByteArray played = toneSession.clickStart();
    Generator *generator = inspect().beatGenerator();
    QByteArray recording;
    const qint64 first = toneSession.firstSound(fadeInFrames + 22050, &recording);
    QVERIFY2(first >= 0, "nothing was played");

    generator->beatFrequency = 20.0f; // what the late rebuild will build
    inspect().requestRebuildFromAudioThread();
    holdUp(1500);
    QVERIFY(QTest::qWaitFor([&] { return generator->pcmBuffer != played; }, 5000));
    const QByteArray rebuilt = generator->pcmBuffer;
    const qint64 rebuiltAt = recorder.recordedFrames();
    QVERIFY(recorder.waitForSound(0, rebuiltAt - first + 44100, &recording, 20000) == first);
    recorder.stop();
    clickStartButton();

    // Frame for frame: the first buffer up to one frame, the rebuilt one at
    // the same place in the loop from there on, and no silence anywhere.
    const qint64 end = recording.size() / 4;
    QVERIFY(longestSilence(recording, first + fadeInFrames, end) <= 1);
    const qint64 offset = PcmMatch::locateInLoop(recording, first, 4410, played);
    QVERIFY2(offset >= 0, qPrintable(PcmMatch::describeMatch(recording, first, played)));
    const qint64 before = PcmMatch::matchingFrames(recording, first, played, offset);
    QVERIFY2(first + before < end, "the rebuilt buffer was never heard");
    // The switch came after the GUI thread was let go, not before.
    QVERIFY2(before >= 1500 * 441 / 10, qPrintable(QString::number(before)));
    const qint64 after =
        PcmMatch::matchingFrames(recording, first + before, rebuilt, (offset + before) % 661500);
    QCOMPARE(first + before + after, end);
}

void TestToneThread::startOnAFrozenServerLeavesTheWindowFree()
{
    QVERIFY(toneSession.open());
    const qint64 server = AudioServer::serverPid();
    QVERIFY2(server > 0, "the desktop's audio server is found");
    SinkRecorder &recorder = toneSession.recorder();

    QElapsedTimer clicked;
    qint64 clickMs = 0;
    qint64 answeredMs = 0;
    {
        QVERIFY(::kill(pid_t(server), SIGSTOP) == 0);
        ServerResumer resumer(server, std::chrono::milliseconds(2000));
        clicked.start();
        clickStartButton();
        clickMs = clicked.elapsed();
        // The window answers: the next round of its event loop comes at once.
        bool answered = false;
        QTimer::singleShot(0, &toneSession.window().window(), [&] { answered = true; });
        QVERIFY(QTest::qWaitFor([&] { return answered || resumer.resumed(); }, 10000));
        answeredMs = clicked.elapsed();
        qInfo("Start on a frozen server: the click returned after %lld ms, the window answered "
              "after %lld ms",
              clickMs, answeredMs);
        QVERIFY2(!resumer.resumed(), "the window waited for the server");
        QVERIFY(inspect().sessionRunning());
        QCOMPARE(inspect().form().startButton->text(), QStringLiteral("Stop"));
    }
    QVERIFY2(answeredMs < 1000, qPrintable(QString::number(answeredMs)));

    // Once the server answers, the tone plays.
    QByteArray recording;
    QVERIFY2(recorder.waitForSound(0, 22050, &recording, 20000) >= 0,
             "nothing was played after the server came back");
    recorder.stop();
    clickStartButton();
}

void TestToneThread::quitOnAFrozenServerEndsTheProcess()
{
    const qint64 server = AudioServer::serverPid();
    QVERIFY2(server > 0, "the desktop's audio server is found");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {quitWithServerFrozenArg});
    QVERIFY(child.waitForStarted(10000));
    QVERIFY(QTest::qWaitFor(
        [&] { return !AudioServer::playbackSinks(child.processId()).isEmpty(); }, 20000));

    qint64 quitMs = -1;
    {
        QVERIFY(::kill(pid_t(server), SIGSTOP) == 0);
        ServerResumer resumer(server, std::chrono::milliseconds(20000));
        QElapsedTimer quitting;
        quitting.start();
        child.write("quit\n");
        const bool ended = child.waitForFinished(15000);
        quitMs = quitting.elapsed();
        if (!ended)
            child.kill();
        QVERIFY2(ended, "the program did not end while the server was stopped");
    }
    qInfo("quit on a frozen server: the process ended after %lld ms", quitMs);
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(quitMs < 5000, qPrintable(QString::number(quitMs)));
}

void TestToneThread::quitDuringAStartOnAFrozenServerIsClean()
{
    // The server is frozen before Start, so the tone's thread waits inside
    // the output's start; the user quits, the window gives the thread up and
    // goes; then the server answers, and the thread goes on with what it
    // holds, while the process still runs.
    const qint64 server = AudioServer::serverPid();
    QVERIFY2(server > 0, "the desktop's audio server is found");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {quitDuringAFrozenStartArg});
    QVERIFY(child.waitForStarted(10000));
    const auto waitForLine = [&child](const QByteArray &line, int timeoutMs) {
        return QTest::qWaitFor(
            [&] { return child.canReadLine() && child.readLine().trimmed() == line; }, timeoutMs);
    };
    QVERIFY2(waitForLine("ready", 20000), "the child's tone output was never made");
    {
        QVERIFY(::kill(pid_t(server), SIGSTOP) == 0);
        ServerResumer resumer(server, std::chrono::milliseconds(30000));
        child.write("start\n");
        QVERIFY2(waitForLine("gone", 20000), "the window did not go while the server was stopped");
    }
    // The server answers now; the child lives on for a moment, then ends.
    const bool ended = child.waitForFinished(20000);
    if (!ended)
        child.kill();
    QVERIFY2(ended, "the child did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

void TestToneThread::endsFadeInsteadOfClicking_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("secondaryTone");
    QTest::newRow("Stop") << QStringLiteral("Stop") << false;
    QTest::newRow("Stop, with the secondary tone") << QStringLiteral("Stop") << true;
    QTest::newRow("the session's own end") << QStringLiteral("own end") << true;
    // The window goes as the program's end takes it down (a close, a signal).
    QTest::newRow("the window's end") << QStringLiteral("window's end") << true;
}

void TestToneThread::endsFadeInsteadOfClicking()
{
    QFETCH(QString, ending);
    QFETCH(bool, secondaryTone);
    const bool automaticEnd = ending == QLatin1String("own end");
    // The session's own end comes after five minutes on a clock a hundred
    // times as fast: three seconds and a bit.
    QVERIFY(toneSession.open(automaticEnd ? 100 : 1));
    inspect().form().Tone->setChecked(secondaryTone);
    SinkRecorder &recorder = toneSession.recorder();
    toneSession.clickStart();
    const float rightFrequency = 396.0f + inspect().beatGenerator()->beatFrequency;

    QByteArray recording;
    const qint64 first = toneSession.firstSound(fadeInFrames + 44100, &recording);
    QVERIFY2(first >= 0, "nothing was played");
    QElapsedTimer stopped;
    qint64 stoppedAtFrame = 0;
    if (automaticEnd) {
        QVERIFY(QTest::qWaitFor([&] { return !inspect().sessionRunning(); }, 30000));
        stoppedAtFrame = recorder.recordedFrames();
        stopped.start();
    } else {
        stoppedAtFrame = recorder.recordedFrames();
        stopped.start();
        if (ending == QLatin1String("Stop"))
            clickStartButton();
        else
            toneSession.window().close();
    }
    const qint64 stopMs = stopped.elapsed();
    // Half a second of silence after the tone, recorded.
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QByteArray soFar = recorder.recordedSoFar();
            return soFar.size() / 4 > stoppedAtFrame + 22050 &&
                   PcmMatch::endsInSilence(soFar, 22050);
        },
        20000));
    recording = recorder.stop();

    const qint64 end = recording.size() / 4;
    const auto *samples = reinterpret_cast<const qint16 *>(recording.constData());
    qint64 lastSound = end - 1;
    while (lastSound > first && samples[2 * lastSound] == 0 && samples[2 * lastSound + 1] == 0)
        --lastSound;
    qint64 where = -1;
    const int step = largestStep(recording, first + fadeInFrames, end, &where);
    const int bound = sineStepBound(rightFrequency, secondaryTone);
    qInfo("the tone's end: largest step %d (the sine's own at most %d); the end returned after "
          "%lld ms;"
          " last sound %.0f ms after the recording's frame at the stop",
          step, bound, stopMs, (lastSound - stoppedAtFrame) / 44.1);
    QVERIFY2(step <= bound, qPrintable(QStringLiteral("step %1 > %2").arg(step).arg(bound)));
}

void TestToneThread::startSoonAfterStopIsClean_data()
{
    // While the fade goes out, while the server still holds it, and after;
    // the in-between delays too with VELORIA_SLOW_TESTS=1.
    QTest::addColumn<int>("delayMs");
    const bool all = qEnvironmentVariableIsSet("VELORIA_SLOW_TESTS");
    for (int delay : {0, 20, 50, 100, 300}) {
        if (all || delay == 0 || delay == 50 || delay == 300)
            QTest::addRow("Start %d ms after Stop", delay) << delay;
    }
}

void TestToneThread::startSoonAfterStopIsClean()
{
    // A session plays; Stop, and Start again a moment later: no click at the
    // end of the first tone or anywhere after, and the new session is its
    // own buffer from its first sound on.
    QFETCH(int, delayMs);
    QVERIFY(toneSession.open());
    SinkRecorder &recorder = toneSession.recorder();
    toneSession.clickStart();
    const float rightFrequency = 396.0f + inspect().beatGenerator()->beatFrequency;
    QByteArray recording;
    const qint64 first = toneSession.firstSound(fadeInFrames + 22050, &recording);
    QVERIFY2(first >= 0, "nothing was played");

    const qint64 stoppedAt = recorder.recordedFrames();
    clickStartButton();
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < delayMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const QByteArray played = toneSession.clickStart();
    // Until the second tone has played for a while.
    QVERIFY(QTest::qWaitFor([&] { return recorder.recordedFrames() > stoppedAt + 3 * 44100 / 2; },
                            20000));
    recording = recorder.stop();
    clickStartButton();

    const qint64 end = recording.size() / 4;
    const auto *samples = reinterpret_cast<const qint16 *>(recording.constData());
    // The second tone begins after the first one's silence.
    qint64 silentRun = 0;
    qint64 secondFirst = -1;
    for (qint64 frame = stoppedAt; frame < end; ++frame) {
        const bool silent = samples[2 * frame] == 0 && samples[2 * frame + 1] == 0;
        if (!silent && silentRun >= 441) {
            secondFirst = frame;
            break;
        }
        silentRun = silent ? silentRun + 1 : 0;
    }
    qint64 where = -1;
    const int step = largestStep(recording, first + fadeInFrames, end, &where);
    const int bound = sineStepBound(rightFrequency, inspect().form().Tone->isChecked());
    const qint64 offset =
        secondFirst >= 0 ? PcmMatch::locateInLoop(recording, secondFirst, 4410, played) : -1;
    qInfo("Start %d ms after Stop: largest step %d at %.0f ms after the stop (the sine's own at "
          "most %d); the second tone from %.0f ms after the stop, at frame %lld of its buffer",
          delayMs, step, (where - stoppedAt) / 44.1, bound,
          secondFirst >= 0 ? (secondFirst - stoppedAt) / 44.1 : -1.0, offset);
    QVERIFY2(step <= bound, qPrintable(QStringLiteral("step %1 > %2").arg(step).arg(bound)));
    QVERIFY2(secondFirst >= 0, "no silence between the two tones");
    QVERIFY2(offset >= 0 && offset < 2048,
             qPrintable(PcmMatch::describeMatch(recording, secondFirst, played)));
    QCOMPARE(PcmMatch::matchingFrames(recording, secondFirst, played, offset), end - secondFirst);
}

// Child mode: a session plays the tone alone; a line on standard input closes
// the window, as a user quitting does, and the process ends as the program's.
static int quitWithServerFrozen(int, char **)
{
    {
        MainWindow window;
        window.show();
        MainWindowInspector inspect{window};
        ToneSessionFixture::chooseToneAlone(inspect);
        QTest::mouseClick(inspect.form().startButton, Qt::LeftButton);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &window, [&] { window.close(); });
        QCoreApplication::exec();
    }
    return 0;
}

// Child mode: prints "ready" once the tone's output is made; a line on
// standard input starts a session (the parent has frozen the server by then)
// and then quits at once. Once the window is gone it prints "gone" and lives
// on for two seconds, meanwhile the parent lets the server answer.
static int quitDuringAFrozenStart(int, char **)
{
    {
        MainWindow window;
        window.show();
        MainWindowInspector inspect{window};
        ToneSessionFixture::chooseToneAlone(inspect);
        if (!inspect.audioOutput())
            return 3;
        std::printf("ready\n");
        std::fflush(stdout);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
            input.setEnabled(false);
            QTest::mouseClick(inspect.form().startButton, Qt::LeftButton);
            QTimer::singleShot(300, &window, [&] { window.close(); });
        });
        QCoreApplication::exec();
    }
    std::printf("gone\n");
    std::fflush(stdout);
    QTest::qWait(2000);
    return 0;
}

VELORIA_TEST_MAIN_WITH_CHILD_MODES(
    TestToneThread, TestMain::ChildMode{quitWithServerFrozenArg, quitWithServerFrozen},
    TestMain::ChildMode{quitDuringAFrozenStartArg, quitDuringAFrozenStart})

#include "tst_tonethread.moc"
