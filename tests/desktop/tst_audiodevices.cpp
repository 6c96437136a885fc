// The sound follows the listener's output devices and never clips. A session
// plays its tone and its ambient sound on the device that is the default when
// it starts, whatever was plugged in or pulled out since the program started;
// a default changed during a session takes both sounds along; and the tone,
// the secondary tone and any ambient sound together stay below full scale.
// Devices come and go on the test desktop's audio server the way headphones
// do on a desktop (a null sink added or removed, another made the default),
// and each sink's monitor is recorded.
//
// Run on each media back end, and once more where ALSA has no device of the
// sound server's (ALSA_CONFIG_PATH naming a configuration without it):
// GStreamer then plays through PulseAudio's own sink rather than through
// ALSA. The tone plays through the program's own realm in every run.

#include "audioserver.h"
#include "eventloopwait.h"
#include "pcmmatch.h"
#include "pulseaudiosystem.h"
#include "sinkrecorder.h"
#include "testmain.h"
#include "watchdog.h"
#include "windowfixture.h"

#include <phonon/MediaObject>
#include <phonon/Path>

#include <QAudioDeviceInfo>
#include <QPointer>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 rate = 44100;
const QString headphones = QStringLiteral("veloria_headphones");
// Programme 1 starts at a 15 Hz beat: the left channel carries the 396 Hz
// carrier and, with the box ticked, the 528 Hz secondary tone.
constexpr int carrierHz = 396;
constexpr int secondaryHz = 528;
// The carrier's amplitude once faded in is 0.7 of full scale less a hair; a
// second that reaches this lies wholly past the fade-in.
constexpr double toneFadedIn = 22800.0;
// What is left of the tone alone once its sines are taken out is rounding
// (well under one unit); every ambient sound leaves hundreds.
constexpr double ambientHeard = 300.0;
// The first use of the media back end builds its registry, which can take
// seconds on a loaded machine.
constexpr int soundTimeoutMs = 30000;

// Runs a helper that checks; returns from the test when one of its checks failed.
#define CHECKED(call)                                                                              \
    do {                                                                                           \
        call;                                                                                      \
        if (QTest::currentTestFailed())                                                            \
            return;                                                                                \
    } while (false)

QString testSink()
{
    return qEnvironmentVariable("VELORIA_TEST_SINK");
}

// Whether the program's audio back end takes `sink` for the default: by its
// name, or by the name PipeWire's server gives its default for a while after
// the sink it last named went, which plays on the server's default.
bool qtTakesForDefault(const QString &sink)
{
    const QString name = QAudioDeviceInfo::defaultOutputDevice().deviceName();
    return name == sink || name == QLatin1String("@DEFAULT_SINK@");
}

// The ambient sound's audio output, and the media object it plays, as they
// were at some moment.
struct AmbientOutputs
{
    QPointer<QObject> mediaObject;
    QPointer<QObject> output;
};

// What the last whole second of a recording holds: the carrier's amplitude
// and the RMS of the rest, in the left channel.
struct LastSecond
{
    explicit LastSecond(const QByteArray &recording)
    {
        const qint64 from = recording.size() / 4 - rate;
        tone = PcmMatch::sineAmplitude(recording, 0, from, carrierHz);
        rest = PcmMatch::residualRms(recording, 0, from, {carrierHz, secondaryHz});
    }
    bool toneHeard() const { return tone >= toneFadedIn; }
    bool ambientHeard() const { return rest >= ::ambientHeard; }
    QString describe() const
    {
        return QStringLiteral("carrier amplitude %1, the rest %2 RMS")
            .arg(tone, 0, 'f', 0)
            .arg(rest, 0, 'f', 1);
    }

    double tone = 0.0;
    double rest = 0.0;
};

} // namespace

class TestAudioDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void startAfterDeviceRemoved_data();
    void startAfterDeviceRemoved();
    void followsTheDefaultDevice_data();
    void followsTheDefaultDevice();
    void mixStaysBelowFullScale_data();
    void mixStaysBelowFullScale();

private:
    enum Change
    {
        DuringSession,
        BetweenSessions,
        NoChange
    };
    MainWindowInspector inspect() const { return windowFixture.inspect(); }
    void createWindow();
    // Picks programme 1 and presses Start; fails when Start takes a second or
    // more, and ends the test process when it does not return at all.
    void startSession();
    void stopSession();
    // Records `sink`, and `silentSink` unless it is empty, and presses Start
    // when asked to. Waits until the last second recorded from `sink` holds
    // the faded-in tone and the ambient sound, and then for `moreFrames`
    // more; checks that the server has both streams of the program on `sink`
    // and that `silentSink` played nothing. Returns the recording of `sink`
    // in `recording` when given.
    enum Start
    {
        AlreadyPlaying,
        PressStart
    };
    void checkPlaysOn(const QString &sink, const QString &silentSink, Start start,
                      QByteArray *recording = nullptr, qint64 moreFrames = 0);
    // Makes `sink` the server's default and waits until the program's audio
    // back end has heard of it, as it has long before a user's next click.
    void makeDefault(const QString &sink);
    void addHeadphones();
    // Waits until the ambient sound's media object has been made and its
    // back end reports it stopped: its making, or the last session's stop,
    // is over.
    void waitForAmbientStopped();
    // The ambient sound's media object and the audio output on its path, as
    // the player's thread has them now.
    AmbientOutputs ambientOutputs() const;

    WindowFixture windowFixture;
    int headphonesModule = -1;
};

void TestAudioDevices::initTestCase()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
    qInfo("audio server: %s", qPrintable(AudioServer::name()));
}

void TestAudioDevices::cleanup()
{
    windowFixture.close();
    if (headphonesModule >= 0)
        QVERIFY(AudioServer::removeModule(headphonesModule));
    headphonesModule = -1;
    makeDefault(testSink());
}

void TestAudioDevices::createWindow()
{
    QVERIFY(windowFixture.open());
    QCOMPARE(inspect().toneDeviceRealm(), QString::fromLatin1(PulseAudioSystem::realm));
}

void TestAudioDevices::startSession()
{
    QTest::mouseClick(inspect().form().program1, Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    {
        const Watchdog watchdog(std::chrono::seconds(20), "Start");
        QTest::mouseClick(inspect().form().startButton, Qt::LeftButton);
    }
    const qint64 elapsed = clock.elapsed();
    qInfo("Start returned after %lld ms; default device %s", elapsed,
          qPrintable(QAudioDeviceInfo::defaultOutputDevice().deviceName()));
    QVERIFY(inspect().sessionRunning());
    QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
}

void TestAudioDevices::stopSession()
{
    QTest::mouseClick(inspect().form().startButton, Qt::LeftButton);
    QVERIFY(!inspect().sessionRunning());
}

void TestAudioDevices::checkPlaysOn(const QString &sink, const QString &silentSink, Start start,
                                    QByteArray *recording, qint64 moreFrames)
{
    SinkRecorder heard(sink);
    SinkRecorder silent(silentSink);
    QVERIFY(heard.start());
    QVERIFY(silentSink.isEmpty() || silent.start());
    QTRY_VERIFY_WITH_TIMEOUT(heard.recordedFrames() > 0, 5000);
    if (start == PressStart)
        CHECKED(startSession());
    QByteArray frames;
    const bool played = waitInEventLoop(
        [&] {
            frames = heard.recordedSoFar();
            const LastSecond last(frames);
            return last.toneHeard() && last.ambientHeard();
        },
        soundTimeoutMs, 50);
    QVERIFY2(played, qPrintable(LastSecond(frames).describe() + QStringLiteral(" on ") + sink +
                                QLatin1Char('\n') +
                                AudioServer::describeStreams(QCoreApplication::applicationPid())));
    qInfo("on %s: %s", qPrintable(sink), qPrintable(LastSecond(frames).describe()));
    const qint64 until = heard.recordedFrames() + moreFrames;
    QTRY_VERIFY_WITH_TIMEOUT(heard.recordedFrames() >= until, 10000 + int(moreFrames / 44));

    const QStringList sinks = AudioServer::playbackSinks(QCoreApplication::applicationPid());
    QVERIFY2(sinks.count(sink) == sinks.size() && sinks.size() >= 2,
             qPrintable(AudioServer::describeStreams(QCoreApplication::applicationPid())));
    // A sink that plays nothing gives its monitor next to nothing to record,
    // but what it does give is silence.
    if (!silentSink.isEmpty())
        QCOMPARE(PcmMatch::firstSoundingFrame(silent.stop()), qint64(-1));
    if (recording)
        *recording = heard.stop();
}

void TestAudioDevices::makeDefault(const QString &sink)
{
    QVERIFY(AudioServer::setDefaultSink(sink));
    // PipeWire's session manager applies the choice a moment later.
    QTRY_COMPARE_WITH_TIMEOUT(AudioServer::defaultSink(), sink, 10000);
    if (waitInEventLoop([&] { return qtTakesForDefault(sink); }, 5000, 50))
        return;
    // On a loaded machine Qt's PulseAudio engine, which reads the server's
    // default again at each change the server announces, has been seen to
    // keep the one before for good (PipeWire, two cores). A real change of
    // the default, there and back through a sink of the moment, tells it
    // anew, as the next change a listener makes would.
    qInfo("the back end still takes %s for the default, the server %s: changed it again",
          qPrintable(QAudioDeviceInfo::defaultOutputDevice().deviceName()), qPrintable(sink));
    const QString passing = QStringLiteral("veloria_passing");
    const int module = AudioServer::addNullSink(passing);
    QVERIFY(module >= 0);
    const bool there =
        AudioServer::setDefaultSink(passing) &&
        QTest::qWaitFor([&] { return AudioServer::defaultSink() == passing; }, 10000);
    const bool back = AudioServer::setDefaultSink(sink) &&
                      QTest::qWaitFor([&] { return AudioServer::defaultSink() == sink; }, 10000);
    QVERIFY(AudioServer::removeModule(module));
    QVERIFY(there && back);
    QTRY_VERIFY2_WITH_TIMEOUT(
        qtTakesForDefault(sink),
        qPrintable(QStringLiteral("the back end takes %1 for the default, the server %2")
                       .arg(QAudioDeviceInfo::defaultOutputDevice().deviceName(),
                            AudioServer::defaultSink())),
        10000);
}

void TestAudioDevices::waitForAmbientStopped()
{
    QVERIFY(inspect().ambientPlayer());
    QTRY_COMPARE_WITH_TIMEOUT(inspect().ambient().state(), AmbientPlayer::State::Stopped, 30000);
}

void TestAudioDevices::addHeadphones()
{
    headphonesModule = AudioServer::addNullSink(headphones);
    QVERIFY(headphonesModule >= 0);
}

void TestAudioDevices::startAfterDeviceRemoved_data()
{
    QTest::addColumn<bool>("afterSession");
    QTest::newRow("before the first session") << false;
    QTest::newRow("after a session on it") << true;
}

void TestAudioDevices::startAfterDeviceRemoved()
{
    // Started with headphones as the default, which are then pulled out: the
    // server falls back to the other sink.
    QFETCH(bool, afterSession);
    CHECKED(addHeadphones());
    CHECKED(makeDefault(headphones));
    CHECKED(createWindow());
    if (afterSession) {
        CHECKED(checkPlaysOn(headphones, QString(), PressStart));
        CHECKED(stopSession());
    }
    // Pulled out once the sound has settled, as a listener's hand comes
    // seconds after a window opens or a click: a sink removed while a stream
    // of the media back end is being made, moved or stopped can leave that
    // stream waiting for libpulse's 30 s (docs/upstream.md, "PipeWire's
    // session manager and a sink pulled out").
    CHECKED(waitForAmbientStopped());
    QVERIFY(AudioServer::removeModule(headphonesModule));
    headphonesModule = -1;
    QTRY_COMPARE_WITH_TIMEOUT(AudioServer::defaultSink(), testSink(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(qtTakesForDefault(testSink()), 10000);
    CHECKED(checkPlaysOn(testSink(), QString(), PressStart));
    CHECKED(stopSession());
}

AmbientOutputs TestAudioDevices::ambientOutputs() const
{
    AmbientOutputs outputs;
    inspect().ambient().withMediaObject([&outputs](Phonon::MediaObject *player) {
        if (!player)
            return;
        outputs.mediaObject = player;
        outputs.output = dynamic_cast<QObject *>(player->outputPaths().value(0).sink());
    });
    return outputs;
}

void TestAudioDevices::followsTheDefaultDevice_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("headphones plugged in during a session") << int(DuringSession);
    QTest::newRow("headphones plugged in between sessions") << int(BetweenSessions);
    QTest::newRow("headphones plugged in, never the default") << int(NoChange);
}

void TestAudioDevices::followsTheDefaultDevice()
{
    QFETCH(int, change);
    CHECKED(addHeadphones());
    // PipeWire's server names the default it was last given while that sink
    // is there again (headphones made the default by an earlier case, and
    // plugged in anew), whichever sink it plays on: the start's default is
    // set, not assumed.
    CHECKED(makeDefault(testSink()));
    CHECKED(createWindow());
    CHECKED(checkPlaysOn(testSink(), headphones, PressStart));
    const AmbientOutputs first = ambientOutputs();
    QVERIFY(first.output);
    if (change == DuringSession) {
        // The server takes both running streams along.
        CHECKED(makeDefault(headphones));
        CHECKED(checkPlaysOn(headphones, testSink(), AlreadyPlaying));
    }
    CHECKED(stopSession());
    if (change == BetweenSessions)
        CHECKED(makeDefault(headphones));
    const QString defaultNow = change == NoChange ? testSink() : headphones;
    const QString other = change == NoChange ? headphones : testSink();
    CHECKED(checkPlaysOn(defaultNow, other, PressStart));

    // The ambient sound started on a fresh audio output where the default
    // changed since its last start (the old one deleted), and on the same
    // output of the same media object where it did not.
    const AmbientOutputs next = ambientOutputs();
    QVERIFY(next.output);
    if (change == NoChange) {
        QVERIFY2(first.mediaObject && next.mediaObject == first.mediaObject,
                 "the media object was made anew");
        QVERIFY2(first.output && next.output == first.output, "the audio output was made anew");
    } else {
        QVERIFY2(!first.output, "the audio output of the last start was kept");
    }
    CHECKED(stopSession());
}

void TestAudioDevices::mixStaysBelowFullScale_data()
{
    QTest::addColumn<int>("sound");
    QTest::newRow("Pink Noise") << 0;
    QTest::newRow("Water") << 1;
    QTest::newRow("Rain") << 2;
    QTest::newRow("Lullaby") << 3;
}

void TestAudioDevices::mixStaysBelowFullScale()
{
    QFETCH(int, sound);
    CHECKED(createWindow());
    QVERIFY(inspect().form().Tone->isChecked());
    inspect().form().comboBox->setCurrentIndex(sound);
    QByteArray recording;
    // Three seconds of both together, past the tone's fade-in.
    CHECKED(checkPlaysOn(testSink(), QString(), PressStart, &recording, 3 * rate));
    CHECKED(stopSession());
    const int peak = PcmMatch::peak(recording);
    qInfo("%.1f s recorded, peak %d", double(recording.size() / 4) / rate, peak);
    QVERIFY2(peak < 32767, qPrintable(QString::number(peak)));
}

VELORIA_TEST_MAIN(TestAudioDevices)
#include "tst_audiodevices.moc"
