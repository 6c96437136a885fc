// The binaural audio path: the format agreed with the default device, the
// generator behind a pulling QAudioOutput, the 15 s rebuilds, and a clean
// teardown. What was really played is recorded from the test desktop's sink.

#include "audioserver.h"
#include "audiosetup.h"
#include "eventloopwait.h"
#include "mainwindowinspector.h"
#include "pcmmatch.h"
#include "sinkrecorder.h"
#include "testmain.h"
#include "testsettings.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {
const char *quitDuringPlaybackArg = "--quit-during-playback";
const char *quitWithTimersDueArg = "--quit-with-timers-due";

// The sink's monitor misses the first few milliseconds of a stream that starts
// on an idle sink (the server rewinds the sink to mix it in sooner), so a
// recording begins a little way into what was played; this much is allowed.
constexpr qint64 maxStartLossFrames = 2048;

// Plays the window's generator through the tone's output, as a session's
// start does.
void startPlayback(const MainWindowInspector &inspect)
{
    inspect.beatGenerator()->generateData();
    inspect.toneOutput()->start(inspect.beatGenerator());
}

// Stops it as a session's stop does, and waits until the tone's thread has
// rewound and closed the generator.
bool stopPlayback(const MainWindowInspector &inspect)
{
    inspect.toneOutput()->stop();
    return QTest::qWaitFor([&] { return !inspect.beatGenerator()->isOpen(); }, 10000);
}

// Waits until the output has played `usecs` of audio.
bool playFor(QAudioOutput *output, qint64 usecs, int timeoutMs)
{
    return waitInEventLoop([&] { return output->processedUSecs() >= usecs; }, timeoutMs);
}
} // namespace

class TestAudioOutput : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void negotiation_data();
    void negotiation();
    void setUpAfterConstruction();
    void playsTheGeneratorsBufferExactly();
    void notificationRebuildsInPlace();
    void rebuildsAfterFifteenSecondsOfPlay();
    void restartPlaysFromByteZero();
    void quittingDuringPlaybackIsClean();
    void quittingWithTickAndRetryDueIsClean();

private:
    MainWindowInspector inspect() const { return {*mainWindow}; }
    std::unique_ptr<MainWindow> mainWindow;
};

void TestAudioOutput::init()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
    mainWindow = std::make_unique<MainWindow>();
}

void TestAudioOutput::cleanup()
{
    mainWindow.reset();
}

void TestAudioOutput::negotiation_data()
{
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QAudioFormat>("nearest");
    QTest::addColumn<QAudioFormat>("expected");

    const QAudioFormat requested = AudioSetup::requestedFormat();
    QAudioFormat bigEndian = requested;
    bigEndian.setByteOrder(QAudioFormat::BigEndian);
    QAudioFormat otherRate = requested;
    otherRate.setSampleRate(48000);

    QTest::newRow("supported") << true << bigEndian << requested;
    QTest::newRow("refused, nearest big-endian") << false << bigEndian << bigEndian;
    QTest::newRow("refused, nearest 48 kHz") << false << otherRate << otherRate;
    QTest::newRow("refused, no nearest") << false << QAudioFormat() << QAudioFormat();
}

void TestAudioOutput::negotiation()
{
    QFETCH(bool, supported);
    QFETCH(QAudioFormat, nearest);
    const QAudioFormat requested = AudioSetup::requestedFormat();
    QCOMPARE(requested.sampleRate(), 44100);
    QCOMPARE(requested.channelCount(), 2);
    QCOMPARE(requested.sampleSize(), 16);
    QCOMPARE(requested.codec(), QStringLiteral("audio/pcm"));
    QCOMPARE(requested.byteOrder(), QAudioFormat::LittleEndian);
    QCOMPARE(requested.sampleType(), QAudioFormat::SignedInt);

    QAudioFormat asked;
    const QAudioFormat agreed = AudioSetup::negotiate(
        requested, [&](const QAudioFormat &) { return supported; },
        [&](const QAudioFormat &f) {
            asked = f;
            return nearest;
        });
    QTEST(agreed, "expected");
    if (!supported)
        QCOMPARE(asked, requested);

    // The generator takes the agreed byte order: a sample of the 528 Hz tone
    // alone shows which byte comes first.
    Generator generator(agreed.byteOrder(), nullptr);
    generator.secondaryTone = true;
    generator.generateData();
    const int frame = 100000; // on the plateau
    const qint16 value = qint16(
        std::trunc(((32767.0 * std::sin((3317.5218421908216 * (frame % 44100)) / 44100.0)) * 0.1) *
                   double(52919.0f / 52920.0f)));
    const auto *bytes =
        reinterpret_cast<const uchar *>(generator.pcmBuffer.constData()) + 4 * frame;
    const qint16 stored = agreed.byteOrder() == QAudioFormat::LittleEndian
                              ? qint16(bytes[0] | bytes[1] << 8)
                              : qint16(bytes[1] | bytes[0] << 8);
    QCOMPARE(stored, value);
}

void TestAudioOutput::setUpAfterConstruction()
{
    QCOMPARE(inspect().audioFormat(), AudioSetup::requestedFormat());
    Generator *generator = inspect().beatGenerator();
    QVERIFY(generator);
    QCOMPARE(generator->parent(), mainWindow.get());
    QCOMPARE(generator->byteOrder, QAudioFormat::LittleEndian);
    QCOMPARE(generator->carrierFrequency, 396.0f);
    QVERIFY(!generator->isOpen());

    // The tone's output lives on a thread of its own, and its QAudioOutput,
    // made there, belongs to it.
    QAudioOutput *output = inspect().audioOutput();
    QVERIFY(output);
    QVERIFY(inspect().toneOutput()->thread() != mainWindow->thread());
    QCOMPARE(output->thread(), inspect().toneOutput()->thread());
    QCOMPARE(output->parent(), inspect().toneOutput());
    QCOMPARE(output->format(), AudioSetup::requestedFormat());
    QCOMPARE(output->state(), QAudio::StoppedState);

    // Nothing plays and nothing is rebuilt until a session starts.
    QVERIFY(inspect().waitForTicks(15));
    QCOMPARE(output->processedUSecs(), 0);
    QCOMPARE(generator->pcmBuffer, QByteArray(2646000, '\0'));
}

void TestAudioOutput::playsTheGeneratorsBufferExactly()
{
    Generator *generator = inspect().beatGenerator();
    generator->beatFrequency = 10.0f;
    generator->secondaryTone = true;

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedFrames() > 0, 5000);
    startPlayback(inspect());
    QByteArray recording;
    const qint64 first = recorder.waitForSound(0, 2 * 44100, &recording, 20000);
    recorder.stop();
    QVERIFY(stopPlayback(inspect()));

    QVERIFY2(first >= 0, "nothing was played");
    // Two seconds from the start of the sound on must be the buffer, byte for
    // byte, and from its beginning: the fade-in starts from silence.
    const qint64 offset = PcmMatch::locateInLoop(recording, first, 2 * 44100, generator->pcmBuffer);
    QVERIFY2(offset >= 0,
             qPrintable(PcmMatch::describeMatch(recording, first, generator->pcmBuffer)));
    QVERIFY2(offset < maxStartLossFrames, qPrintable(QString::number(offset)));
}

void TestAudioOutput::notificationRebuildsInPlace()
{
    Generator *generator = inspect().beatGenerator();
    QAudioOutput *output = inspect().audioOutput();
    generator->beatFrequency = 10.0f;
    startPlayback(inspect());
    QVERIFY(playFor(output, 500000, 10000));

    // The output's notification, on its thread, has the window rebuild the
    // buffer at the beat of that moment; the pulls go on meanwhile, and take
    // the new buffer over at the next whole second of it (tst_tonerebuild
    // hears that).
    const QByteArray before = generator->pcmBuffer;
    generator->beatFrequency = 20.0f;
    Generator reference(QAudioFormat::LittleEndian, nullptr);
    reference.carrierFrequency = 396.0f;
    reference.beatFrequency = 20.0f;
    reference.generateData();
    inspect().requestRebuildFromAudioThread();
    QTRY_VERIFY_WITH_TIMEOUT(generator->pcmBuffer != before, 20000);
    QCOMPARE(generator->pcmBuffer, reference.pcmBuffer);
    QVERIFY(generator->isOpen());
    QVERIFY(stopPlayback(inspect()));
}

void TestAudioOutput::rebuildsAfterFifteenSecondsOfPlay()
{
    Generator *generator = inspect().beatGenerator();
    QAudioOutput *output = inspect().audioOutput();
    generator->beatFrequency = 4.0f;
    startPlayback(inspect());
    // Changed at once, heard only after the output's notification rebuilds.
    generator->beatFrequency = 7.0f;
    Generator rebuilt(QAudioFormat::LittleEndian, nullptr);
    rebuilt.carrierFrequency = 396.0f;
    rebuilt.beatFrequency = 7.0f;
    rebuilt.generateData();

    QVERIFY(playFor(output, 12000000, 30000));
    QVERIFY(generator->pcmBuffer != rebuilt.pcmBuffer);
    QTRY_VERIFY_WITH_TIMEOUT(generator->pcmBuffer == rebuilt.pcmBuffer, 20000);

    // Once what the output had already pulled has drained, the new buffer is
    // what is heard.
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedFrames() > 2 * 44100, 10000);
    const QByteArray recording = recorder.stop();
    QVERIFY(stopPlayback(inspect()));
    const qint64 from = recording.size() / 4 - 22050;
    QVERIFY(PcmMatch::locateInLoop(recording, from, 22050, rebuilt.pcmBuffer) >= 0);
}

void TestAudioOutput::restartPlaysFromByteZero()
{
    Generator *generator = inspect().beatGenerator();
    QAudioOutput *output = inspect().audioOutput();
    generator->beatFrequency = 10.0f;
    startPlayback(inspect());
    QVERIFY(playFor(output, 1000000, 10000));
    QVERIFY(stopPlayback(inspect()));
    QCOMPARE(generator->readPosition.load(), 0);
    QVERIFY(!generator->isOpen());

    // The first play has left the sink once a tenth of a second of silence
    // has been recorded.
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QTRY_VERIFY_WITH_TIMEOUT(PcmMatch::endsInSilence(recorder.recordedSoFar(), 4410), 10000);
    const qint64 quietFrom = recorder.recordedFrames();
    startPlayback(inspect());
    QByteArray recording;
    const qint64 first = recorder.waitForSound(quietFrom, 44100, &recording, 20000);
    recorder.stop();
    QVERIFY(stopPlayback(inspect()));

    // The first play left off a second or more into the buffer; the second
    // starts again at its beginning.
    QVERIFY2(first >= 0, "nothing was played");
    const qint64 offset = PcmMatch::locateInLoop(recording, first, 44100, generator->pcmBuffer);
    QVERIFY2(offset >= 0,
             qPrintable(PcmMatch::describeMatch(recording, first, generator->pcmBuffer)));
    QVERIFY2(offset < maxStartLossFrames, qPrintable(QString::number(offset)));
}

void TestAudioOutput::quittingDuringPlaybackIsClean()
{
    // The program quits while the output still pulls, twenty times, four
    // programs at a time.
    constexpr int runs = 20;
    constexpr int together = 4;
    for (int round = 0; round < runs / together; ++round) {
        QProcess children[together];
        for (QProcess &child : children) {
            child.setProcessChannelMode(QProcess::MergedChannels);
            child.start(QCoreApplication::applicationFilePath(), {quitDuringPlaybackArg});
        }
        for (int i = 0; i < together; ++i) {
            QProcess &child = children[i];
            QVERIFY(child.waitForFinished(30000));
            const QByteArray output = child.readAll();
            const QString context = QStringLiteral("run %1: %2")
                                        .arg(round * together + i)
                                        .arg(QString::fromLocal8Bit(output));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(context));
            QVERIFY2(!output.contains("Assertion"), qPrintable(context));
        }
    }
}

void TestAudioOutput::quittingWithTickAndRetryDueIsClean()
{
    // A session plays; the application quits with the 20 ms tick and a
    // restart of the tone both due, so that whatever runs the event loop while
    // the window goes would run them.
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {quitWithTimersDueArg});
    QVERIFY(child.waitForFinished(30000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    QVERIFY2(!output.contains("Assertion"), output.constData());
}

// Child mode: a window whose output plays, then the application quits and the
// window goes while the stream is live: as soon as the output has played
// anything.
static int quitDuringPlayback(int, char **)
{
    int result;
    {
        MainWindow window;
        window.show();
        MainWindowInspector inspect{window};
        startPlayback(inspect);
        QElapsedTimer waited;
        waited.start();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, qApp, [&] {
            if (inspect.audioOutput()->processedUSecs() > 0 || waited.elapsed() > 20000)
                QCoreApplication::quit();
        });
        poll.start(10);
        result = QCoreApplication::exec();
        if (inspect.audioOutput()->processedUSecs() == 0)
            result = 3; // never played: the run proves nothing
    }
    return result;
}

// Child mode: a session whose tone plays; then the tick and the tone's
// recovery are made due at once and the application quits. Exits 0 when, once
// the window is gone, the process plays nothing any more: a restart that ran
// while the window was torn down would leave a stream of a deleted output
// connected for good.
static int quitWithTimersDue(int, char **)
{
    int result;
    {
        TestSettings settings;
        MainWindow window(nullptr, nullptr, &settings.store());
        window.show();
        MainWindowInspector inspect{window};
        inspect.form().comboBox->setCurrentIndex(4); // "None": the tone alone
        QTest::mouseClick(inspect.form().program1, Qt::LeftButton);
        QTest::mouseClick(inspect.form().startButton, Qt::LeftButton);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (inspect.audioOutput()->processedUSecs() == 0)
                return;
            poll.stop();
            inspect.tickTimer()->start(0);
            // The recovery's timer lives on the tone's thread.
            QMetaObject::invokeMethod(inspect.toneRecovery(), "start", Qt::QueuedConnection,
                                      Q_ARG(int, 0));
            QCoreApplication::quit();
        });
        poll.start(10);
        result = QCoreApplication::exec();
        if (!inspect.sessionRunning())
            result = 3; // the session was never running: the run proves nothing
    }
    const qint64 pid = QCoreApplication::applicationPid();
    if (!QTest::qWaitFor([pid] { return AudioServer::playbackSinks(pid).isEmpty(); }, 5000)) {
        std::fprintf(stderr, "still playing after the window went: %s\n",
                     qPrintable(AudioServer::playbackSinks(pid).join(QLatin1Char(' '))));
        result = 4;
    }
    return result;
}

VELORIA_TEST_MAIN_WITH_CHILD_MODES(TestAudioOutput,
                                   TestMain::ChildMode{quitDuringPlaybackArg, quitDuringPlayback},
                                   TestMain::ChildMode{quitWithTimersDueArg, quitWithTimersDue})

#include "tst_audiooutput.moc"
