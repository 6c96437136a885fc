// When nothing of the ambient sound is heard and what the player does about
// it: start-up, files that cannot be played, the sound coming back after it
// was stopped behind the player's back. Recorded from the test desktop's sink
// and compared with the sound files decoded the way the player plays them
// (AmbientFixture); a loaded machine makes it slower, not wrong. What is heard
// as it plays is tst_ambientrealtime's.

#include "ambientfixture.h"
#include "ambientplayer.h"
#include "pcmmatch.h"
#include "pulseoutput.h"
#include "pulsewake.h"
#include "serverstreams.h"
#include "sinkrecorder.h"
#include "testmain.h"

#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

using namespace AmbientFixture;

namespace {

const char firstPlayerArg[] = "--first-player";

int variableCount()
{
    int count = 0;
    while (environ[count])
        ++count;
    return count;
}

// A process's first player, made and played after the environment was
// prepared as the window prepares it: the environment array must stay where
// it is and hold as many variables, or a thread reading it meanwhile (ALSA
// and libpulse read theirs on the tone's threads) could read freed memory.
int firstPlayer(int, char **)
{
    AmbientPlayer::prepareEnvironment();
    char **const array = environ;
    const int count = variableCount();
    int result = 0;
    {
        AmbientPlayer ambient(QCoreApplication::applicationDirPath() +
                              "/../Resources/pinknoise.mp3");
        ambient.start();
        if (!QTest::qWaitFor([&] { return ambient.state() == AmbientPlayer::State::Playing; },
                             20000))
            result = 3; // never played: the run proves nothing
        ambient.stop();
    }
    if (environ != array || variableCount() != count) {
        std::fprintf(stderr, "the environment grew from %d to %d variables%s\n", count,
                     variableCount(), environ != array ? " and moved" : "");
        result = 1;
    }
    return result;
}

// The threads of this process that run a PulseAudio main loop: libpulse
// names each "threaded-ml".
int mainLoopThreads()
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        // libpulse's name for a loop's thread, and the ones the player's own
        // question to the server and the tone's stream give theirs.
        const QByteArray name = comm.readAll().trimmed();
        if (name == "threaded-ml" || name == ServerStreams::threadName ||
            name == PulseOutput::threadName)
            ++count;
    }
    return count;
}

} // namespace

class TestAmbientPlayer : public AmbientTest
{
    Q_OBJECT

private slots:
    void startsStoppedOnPinkNoise();
    void unplayableFileIsQuiet_data();
    void unplayableFileIsQuiet();
    void soundStoppedUnderTheSessionStartsAgain();
    void soundTheServerDroppedIsMadeAnew();
    void streamPlaysInTheMusicRole();
    void firstPlayerLeavesTheEnvironmentInPlace();
    void noneIsChosenQuietly();
    void everyMainLoopIsKnown();
};

void TestAmbientPlayer::startsStoppedOnPinkNoise()
{
    const QString pinkNoise =
        QCoreApplication::applicationDirPath() + "/../Resources/pinknoise.mp3";
    QCOMPARE(ambient().soundFile(), pinkNoise);
    QVERIFY(ambient().loops());
    QVERIFY(player());
    Phonon::MediaSource::Type source = Phonon::MediaSource::Invalid;
    player()->withMediaObject(
        [&source](Phonon::MediaObject *media) { source = media->currentSource().type(); });
    QCOMPARE(source, Phonon::MediaSource::Stream);
    QCOMPARE(inspect().form().comboBox->currentIndex(), 0);
    QVERIFY(!ambient().isRunning());
    QVERIFY2(player()->state() == AmbientPlayer::State::Loading ||
                 player()->state() == AmbientPlayer::State::Stopped,
             qPrintable(QString::number(int(player()->state()))));

    QSignalSpy states(player(), &AmbientPlayer::stateChanged);
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Stopped, loadTimeoutMs));
    QVERIFY(waitForFrames(recorder, recorder.recordedFrames() + rate, 10000));
    const QByteArray recording = recorder.stop();
    QCOMPARE(PcmMatch::firstSoundingFrame(recording), qint64(-1));
    for (const QList<QVariant> &change : states)
        QVERIFY(change.at(0).value<AmbientPlayer::State>() != AmbientPlayer::State::Playing);
    QCOMPARE(ambient().soundFile(), pinkNoise);
}

void TestAmbientPlayer::unplayableFileIsQuiet_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("not a sound") << "text";
    QTest::newRow("random bytes") << "random";
}

void TestAmbientPlayer::unplayableFileIsQuiet()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = soundPath("missing.mp3");
    QVERIFY(!QFileInfo::exists(path));
    if (kind != "missing") {
        path = dir.filePath(QStringLiteral("rain.mp3"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        std::mt19937 random(99);
        for (int i = 0; i < 4096; ++i) {
            if (kind == "text") {
                file.write("This is no sound at all.\n");
            } else {
                const quint32 word = random();
                file.write(reinterpret_cast<const char *>(&word), sizeof word);
            }
        }
    }
    QVERIFY(waitForState(player(), AmbientPlayer::State::Stopped, loadTimeoutMs));
    // What the sound box does for a file in that place.
    ambient().choose(path);
    QVERIFY(!ambient().loops());

    QSignalSpy states(player(), &AmbientPlayer::stateChanged);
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
        if (widget->isVisible() && widget != &inspect().window)
            shown << QString::fromLatin1(widget->metaObject()->className());
    }
    QVERIFY2(shown.isEmpty(), qPrintable(shown.join(", ")));
    QVERIFY(!QApplication::activeModalWidget());

    const std::vector<double> ambientSound = ambientPart(recording);
    double loudest = 0;
    for (qint64 i = fadedIn; i + block <= qint64(ambientSound.size()); i += block / 2)
        loudest = std::max(loudest, rms(ambientSound, i, block));
    const double tone = rms(channel(recording, 0), fadedIn, rate / 2);
    qInfo("%s file: loudest 20 ms of the ambient part %.2f (tone at %.0f RMS), player state %d, "
          "%d state change(s)",
          qPrintable(kind), loudest, tone, int(player()->state()), int(states.count()));
    QVERIFY2(loudest < silentLevel, qPrintable(QString::number(loudest)));
    QVERIFY2(tone > 10000, "the binaural tone did not play");
    QVERIFY2(states.count() <= 8, qPrintable(QString::number(states.count())));
    QVERIFY(inspect().sessionRunning());
    QVERIFY(stopSession());
    QCOMPARE(inspect().form().startButton->text(), QStringLiteral("Start"));

    // The program goes on: a sound chosen afterwards plays at the next start.
    // That it is heard, and is the water's beginning, is checked here; that
    // it is so frame for frame and how soon, the real-time suite checks (a
    // machine starved of CPU may drop 10 ms of it).
    choose(1);
    QVERIFY(recorder.start());
    QVERIFY(waitForFrames(recorder, 1, 5000));
    const qint64 restarted = recorder.recordedFrames();
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    QVERIFY(waitForFrames(recorder, recorder.recordedFrames() + rate, 10000));
    const std::vector<double> water = ambientPart(recorder.stop());
    const Start start = findStart(water, restarted - rate / 5, soundPath("water.mp3"));
    double waterLoudest = 0;
    for (qint64 i = restarted; i + block <= qint64(water.size()); i += block / 2)
        waterLoudest = std::max(waterLoudest, rms(water, i, block));
    qInfo("water afterwards: loudest 20 ms %.0f, its beginning matched %.4f, other sound %.4f",
          waterLoudest, start.score, start.residual);
    QVERIFY2(waterLoudest > 10 * silentLevel, qPrintable(QString::number(waterLoudest)));
    QVERIFY2(start.score > 0.5, qPrintable(QString::number(start.score)));
    QVERIFY(start.frame >= restarted - 441);
}

// The back end stops its stream (playing, paused, stopped) when its audio
// server goes away; during a session the player starts the sound again a
// little later, a few times, and not once the session is over.
void TestAmbientPlayer::soundStoppedUnderTheSessionStartsAgain()
{
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    // As a lost server does, on the media object's own thread.
    const auto stopBehindItsBack = [this] {
        player()->withMediaObject([](Phonon::MediaObject *media) { media->stop(); });
    };
    for (int time = 0; time < 2; ++time) {
        stopBehindItsBack();
        // At once on GStreamer, from the event loop on VLC.
        QVERIFY(waitForState(player(), AmbientPlayer::State::Stopped, 5000));
        QTRY_VERIFY_WITH_TIMEOUT(ambient().retryPending(), 5000);
        // The player hears of Playing from the event loop, after the back
        // end reports it.
        QTRY_VERIFY_WITH_TIMEOUT(player()->state() == AmbientPlayer::State::Playing &&
                                     !ambient().retryPending(),
                                 AmbientPlayer::retryDelayMs + 10000);
    }
    // A start still to come when the session stops does not come.
    stopBehindItsBack();
    QTRY_VERIFY_WITH_TIMEOUT(ambient().retryPending(), 5000);
    QVERIFY(stopSession());
    QVERIFY(!ambient().retryPending());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Stopped, 5000));
    QVERIFY(!ambient().retryPending());
}

namespace {

struct OwnStream
{
    int index = -1;
    QString name; // media.name
    QString role; // media.role, empty when it has none
};

// This process's streams at the server, as `pactl list sink-inputs` lists
// them.
QList<OwnStream> ownStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(5000))
        return {};
    QList<OwnStream> found;
    OwnStream stream;
    bool ours = false;
    const QString pid = QString::number(QCoreApplication::applicationPid());
    const QStringList lines = QString::fromUtf8(pactl.readAllStandardOutput()).split('\n');
    for (const QString &line : lines + QStringList{QStringLiteral("Sink Input #-1")}) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("Sink Input #"))) {
            if (ours && stream.index >= 0)
                found << stream;
            stream = OwnStream();
            stream.index = trimmed.mid(12).toInt();
            ours = false;
        } else if (trimmed.startsWith(QLatin1String("media.name = "))) {
            stream.name = trimmed.mid(13).remove(QLatin1Char('"'));
        } else if (trimmed.startsWith(QLatin1String("media.role = "))) {
            stream.role = trimmed.mid(13).remove(QLatin1Char('"'));
        } else if (trimmed == QStringLiteral("application.process.id = \"%1\"").arg(pid)) {
            ours = true;
        }
    }
    return found;
}

// The ambient sound's stream among them: the first not named as the tone's;
// index -1 when none.
OwnStream ambientStream(const QList<OwnStream> &streams)
{
    for (const OwnStream &stream : streams) {
        if (stream.name != QLatin1String(PulseOutput::streamName))
            return stream;
    }
    return {};
}

// Has the server end stream `index`, as its command line does (PulseAudio's
// module-cli-protocol-unix, loaded for it).
bool endStream(int index)
{
    const QString path = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/test-cli");
    if (!QFile::exists(path)) {
        QProcess load;
        load.start(QStringLiteral("pactl"),
                   {QStringLiteral("load-module"), QStringLiteral("module-cli-protocol-unix"),
                    QStringLiteral("socket=") + path});
        if (!load.waitForFinished(5000) || load.exitCode() != 0)
            return false;
    }
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int cli = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (cli < 0)
        return false;
    const QByteArray command = "kill-sink-input " + QByteArray::number(index) + "\n";
    const bool sent =
        ::connect(cli, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
        ::write(cli, command.constData(), size_t(command.size())) == command.size();
    ::close(cli);
    return sent;
}

} // namespace

// The server ends the sound's stream while the back end goes on: VLC then
// reports that it plays, into nothing, for good. The player sees the stream
// gone from what the server plays, and the sound is heard again, from a new
// stream; on VLC from a new media object.
void TestAmbientPlayer::soundTheServerDroppedIsMadeAnew()
{
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    int dropped = -1;
    QVERIFY(
        QTest::qWaitFor([&] { return (dropped = ambientStream(ownStreams()).index) >= 0; }, 10000));
    const Phonon::MediaObject *before = nullptr;
    player()->withMediaObject([&before](Phonon::MediaObject *media) { before = media; });
    QVERIFY2(endStream(dropped), "the server did not end the stream");
    QElapsedTimer since;
    since.start();
    // The server's word first: a stream of the sound's again, not the one it
    // ended. A level alone could be the tone's: in a loaded sanitized run the
    // notched tone has read above the threshold while no stream of the sound
    // was there.
    int now = -1;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     now = ambientStream(ownStreams()).index;
                     return now >= 0 && now != dropped;
                 },
                 20000),
             "the server carries no new stream of the sound");
    const qint64 newStreamMs = since.elapsed();

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    // Heard: half a second of the ambient part well above silence. The notch
    // takes a few hundred frames to settle on a tone already playing when
    // the recording begins, and leaves hundreds of units of the tone
    // meanwhile: that first quarter second is never read.
    double level = 0.0;
    const auto heardAgain = [&] {
        const std::vector<double> part = ambientPart(recorder.recordedSoFar());
        const qint64 from = qint64(part.size()) - rate / 2;
        level = from > rate / 4 ? rms(part, from, rate / 2) : 0.0;
        return level > 10 * silentLevel;
    };
    QVERIFY2(QTest::qWaitFor(heardAgain, 10000), "the ambient sound is not heard again");
    recorder.stop();
    const Phonon::MediaObject *after = nullptr;
    player()->withMediaObject([&after](Phonon::MediaObject *media) { after = media; });
    qInfo("stream %d ended by the server: stream %d %lld ms later%s, heard (%.0f RMS) %lld ms "
          "later",
          dropped, now, newStreamMs, after != before ? " from a new media object" : "", level,
          since.elapsed());
    if (onVlc())
        QVERIFY(after != before);
    QVERIFY(stopSession());
}

// The sound's stream is marked as music, which the servers' role-based
// policies read (ducking it for a call, say), on every back end and sink:
// GStreamer's carries nothing of its own, VLC's names its role itself.
void TestAmbientPlayer::streamPlaysInTheMusicRole()
{
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    OwnStream ambient;
    QVERIFY(
        QTest::qWaitFor([&] { return (ambient = ambientStream(ownStreams())).index >= 0; }, 10000));
    QCOMPARE(ambient.role, QStringLiteral("music"));
    QVERIFY(stopSession());
}

void TestAmbientPlayer::firstPlayerLeavesTheEnvironmentInPlace()
{
    // Without what this process's own players had the back end write.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("PULSE_PROP_")))
            environment.remove(name);
    }
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(firstPlayerArg)});
    QVERIFY(child.waitForFinished(60000));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1: %2")
                            .arg(child.exitCode())
                            .arg(QString::fromLocal8Bit(child.readAll()))));
}

namespace {
QStringList caughtMessages;
void catchMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    caughtMessages << message;
}
} // namespace

// "None" has no file: choosing it reads nothing and says nothing.
void TestAmbientPlayer::noneIsChosenQuietly()
{
    caughtMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(catchMessage);
    choose(4);
    qInstallMessageHandler(previous);
    QVERIFY(ambient().soundFile().isEmpty());
    QVERIFY(!ambient().loops());
    QVERIFY2(caughtMessages.isEmpty(), qPrintable(caughtMessages.join(QLatin1Char('\n'))));
}

// Every PulseAudio main loop of the process while the sound plays (the
// tone's, Qt's device listing's, the back end's, the player's own question
// to the server) was made through the
// program's definitions and is still there, so a PulseWake reaches each one
// and signals none that is gone: a library bound to libpulse's own functions
// (loaded with RTLD_DEEPBIND, say) would add a loop not recorded, and a
// recorded loop it freed would stay recorded.
void TestAmbientPlayer::everyMainLoopIsKnown()
{
    QVERIFY(startSession());
    QVERIFY(waitForState(player(), AmbientPlayer::State::Playing, loadTimeoutMs));
    // A loop is recorded just before its thread starts, and leaves the record
    // just before its thread ends.
    QTRY_VERIFY2_WITH_TIMEOUT(mainLoopThreads() == PulseWake::loopCount(),
                              qPrintable(QStringLiteral("%1 main loops run, %2 recorded")
                                             .arg(mainLoopThreads())
                                             .arg(PulseWake::loopCount())),
                              10000);
    QVERIFY(PulseWake::loopCount() >= 2);
}

VELORIA_TEST_MAIN_WITH_CHILD_MODES(TestAmbientPlayer,
                                   TestMain::ChildMode{firstPlayerArg, firstPlayer})
#include "tst_ambientplayer.moc"
