// The audio server dies, again and again, at the awkward moments of a
// session: while it plays, during Start, during the Stop fade, during a
// change of the default device and while the ambient sound is being
// prepared. Each time it is killed (SIGKILL) and stays away while the test
// looks: the program lives, the countdown and the light go on and Stop
// stops; then the server is started again as the test desktop started it.
// On PipeWire both its PulseAudio server and PipeWire itself are killed.
// And once the server is back after an outage, the tone is heard again in
// the same session, as the generator's buffer frame for frame.
//
// VELORIA_SERVER_KILLS sets how many kills one run makes (default 24).

#include "audioserver.h"
#include "eventloopwait.h"
#include "pcmmatch.h"
#include "sinkrecorder.h"
#include "testmain.h"
#include "tonesessionfixture.h"
#include "windowfixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts `argv` in the background, its output thrown away, and returns once
// it has been started: a shell started by posix_spawn starts it and ends. A
// fork of this process, which has many threads, may hang in the child before
// its exec (a sanitized build's allocator locks, taken by another thread at
// the fork); posix_spawn runs nothing of this process in the child.
bool startDetached(const QStringList &argv)
{
    std::vector<QByteArray> words{"/bin/sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &"};
    for (const QString &word : argv)
        words.push_back(QFile::encodeName(word));
    std::vector<char *> args;
    for (QByteArray &word : words)
        args.push_back(word.data());
    args.push_back(nullptr);
    pid_t shell = 0;
    if (posix_spawn(&shell, "/bin/sh", nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(shell, &status, 0) == shell && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int noSoundIndex = 4;   // "None": the tone alone
constexpr int pinkNoiseIndex = 0; // the ambient sound whose preparation is hit

QString runtimeDir()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR");
}

bool onPipeWire()
{
    return AudioServer::name() == QLatin1String("pipewire");
}

// A process of this test desktop: started with its runtime directory.
struct ServerProcess
{
    qint64 pid = -1;
    QStringList argv;
};

// The processes of this desktop whose program is called `name`.
QVector<ServerProcess> desktopProcesses(const QString &name)
{
    QVector<ServerProcess> found;
    const QByteArray ours = "XDG_RUNTIME_DIR=" + runtimeDir().toLocal8Bit();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number || pid == QCoreApplication::applicationPid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.isEmpty() || QFileInfo(QString::fromLocal8Bit(args.first())).fileName() != name)
            continue;
        if (!environ.readAll().split('\0').contains(ours))
            continue;
        ServerProcess process;
        process.pid = pid;
        for (const QByteArray &arg : args) {
            if (!arg.isEmpty())
                process.argv << QString::fromLocal8Bit(arg);
        }
        found << process;
    }
    return found;
}

bool pactl(const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    const bool done = process.waitForFinished(5000) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return done;
}

bool hasSink(const QString &sink)
{
    QString sinks;
    return pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")},
                 &sinks) &&
           sinks.split(QLatin1Char('\n'))
                   .filter(QLatin1Char('\t') + sink + QLatin1Char('\t'))
                   .size() > 0;
}

bool serverAnswers()
{
    return pactl({QStringLiteral("info")});
}

// The test desktop's audio server, killed and started again as
// tools/test-desktop starts it.
class Server
{
public:
    enum Part
    {
        PulseServer, // pulseaudio, or PipeWire's pipewire-pulse
        Graph        // PipeWire itself (on PulseAudio the same as PulseServer)
    };

    // Remembers how each of the desktop's server processes was started.
    bool remember()
    {
        for (const QString &name : names()) {
            const QVector<ServerProcess> found = desktopProcesses(name);
            if (found.size() != 1)
                return false;
            childArgs.insert(name, found.first().argv);
        }
        return true;
    }

    // SIGKILL, without waiting for anything.
    void kill(Part part)
    {
        const QString name = !onPipeWire()         ? QStringLiteral("pulseaudio")
                             : part == PulseServer ? QStringLiteral("pipewire-pulse")
                                                   : QStringLiteral("pipewire");
        for (const ServerProcess &process : desktopProcesses(name))
            ::kill(pid_t(process.pid), SIGKILL);
    }

    // Waits until the server no longer answers.
    bool waitGone() const
    {
        return QTest::qWaitFor([] { return !serverAnswers(); }, 10000);
    }

    // Starts whatever of the server is not running, and waits until it
    // answers with the desktop's sink as its default at full volume.
    bool start()
    {
        if (onPipeWire()) {
            // What PipeWire's death left running goes too: the three start
            // again in their order.
            if (desktopProcesses(QStringLiteral("pipewire")).isEmpty()) {
                for (const QString &name :
                     {QStringLiteral("pipewire-pulse"), QStringLiteral("wireplumber")}) {
                    for (const ServerProcess &process : desktopProcesses(name))
                        ::kill(pid_t(process.pid), SIGKILL);
                }
                if (!QTest::qWaitFor(
                        [] {
                            return desktopProcesses(QStringLiteral("pipewire-pulse")).isEmpty() &&
                                   desktopProcesses(QStringLiteral("wireplumber")).isEmpty();
                        },
                        10000))
                    return false;
                QFile::remove(runtimeDir() + QStringLiteral("/pipewire-0"));
                QFile::remove(runtimeDir() + QStringLiteral("/pipewire-0.lock"));
            }
        }
        for (const QString &name : names()) {
            if (!desktopProcesses(name).isEmpty())
                continue;
            if (name == QLatin1String("pipewire") &&
                !QTest::qWaitFor([] { return !QFile::exists(runtimeDir() + "/pipewire-0"); }, 5000))
                return false;
            if (!startDetached(childArgs.value(name)))
                return false;
            if (name == QLatin1String("pipewire") &&
                !QTest::qWaitFor([] { return QFile::exists(runtimeDir() + "/pipewire-0"); }, 10000))
                return false;
        }
        if (!QTest::qWaitFor(serverAnswers, 10000))
            return false;
        const QString sink = qEnvironmentVariable("VELORIA_TEST_SINK");
        // PipeWire's PulseAudio server made the sink, and it went with it.
        if (!hasSink(sink) && AudioServer::addNullSink(sink) < 0)
            return false;
        AudioServer::setDefaultSink(sink);
        pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("100%")});
        return QTest::qWaitFor([&] { return AudioServer::defaultSink() == sink; }, 10000);
    }

private:
    static QStringList names()
    {
        if (onPipeWire())
            return {QStringLiteral("pipewire"), QStringLiteral("wireplumber"),
                    QStringLiteral("pipewire-pulse")};
        return {QStringLiteral("pulseaudio")};
    }

    QHash<QString, QStringList> childArgs;
};

int killCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("VELORIA_SERVER_KILLS", &ok);
    return ok && count > 0 ? count : 24;
}

} // namespace

class TestServerKills : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void killsAtAwkwardMoments();
    void toneReturnsAfterAnOutage_data();
    void toneReturnsAfterAnOutage();

private:
    MainWindowInspector inspect() const { return windowFixture.inspect(); }
    void clickStart() { QTest::mouseClick(inspect().form().startButton, Qt::LeftButton); }
    // With the server away: the session goes on (countdown, light) and Stop
    // stops it at once.
    void checkSessionGoesOnAndStops(const QString &round);

    Server audioServer;
    WindowFixture windowFixture;
};

void TestServerKills::initTestCase()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
    QVERIFY2(audioServer.remember(), "the desktop's audio server is found");
    qInfo("audio server: %s", qPrintable(AudioServer::name()));
}

void TestServerKills::cleanup()
{
    windowFixture.close();
    if (!serverAnswers())
        QVERIFY(audioServer.start());
}

void TestServerKills::checkSessionGoesOnAndStops(const QString &round)
{
    const QByteArray where = round.toLocal8Bit();
    QVERIFY2(inspect().sessionRunning(), where.constData());
    const QString before = inspect().form().selectedLabel->text();
    QVERIFY2(
        QTest::qWaitFor([&] { return inspect().form().selectedLabel->text() != before; }, 5000),
        (where + ": the countdown stands still").constData());
    QVERIFY2(inspect().sessionScreen().isVisible(), (where + ": the light went").constData());
    QElapsedTimer stopping;
    stopping.start();
    clickStart();
    const qint64 stopMs = stopping.elapsed();
    QVERIFY2(!inspect().sessionRunning(), where.constData());
    QCOMPARE(inspect().form().startButton->text(), QStringLiteral("Start"));
    QVERIFY2(stopMs < 1000, (where + ": Stop took " + QByteArray::number(stopMs)).constData());
}

void TestServerKills::killsAtAwkwardMoments()
{
    enum Moment
    {
        Playing,
        DuringStart,
        DuringStopFade,
        DuringDefaultChange,
        AmbientPreparing,
        Moments
    };
    const char *const names[Moments] = {"playing", "during Start", "during the Stop fade",
                                        "during a default-device change",
                                        "while the ambient sound is prepared"};
    const int kills = killCount();
    QVERIFY(windowFixture.open());
    inspect().form().Visualizer->setChecked(true);
    QTest::mouseClick(inspect().form().program1, Qt::LeftButton);
    QRandomGenerator random(20251221);
    int made[Moments] = {};

    for (int kill = 0; kill < kills; ++kill) {
        const auto moment = Moment(kill % Moments);
        const Server::Part part =
            onPipeWire() && (kill / Moments) % 2 == 1 ? Server::Graph : Server::PulseServer;
        const QString round =
            QStringLiteral("kill %1 (%2, %3)")
                .arg(kill)
                .arg(QLatin1String(names[moment]))
                .arg(part == Server::Graph ? QStringLiteral("graph") : QStringLiteral("server"));
        inspect().form().comboBox->setCurrentIndex(moment == AmbientPreparing ? pinkNoiseIndex
                                                                              : noSoundIndex);
        const int delayMs = int(random.bounded(40));
        switch (moment) {
        case Playing:
        case DuringStopFade:
        case DuringDefaultChange:
            clickStart();
            // The tone plays: its output has played a little.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             QAudioOutput *output = inspect().toneOutput()->output();
                             return output && output->processedUSecs() > 200000;
                         },
                         10000),
                     qPrintable(round + QStringLiteral(": the tone does not play")));
            QTest::qWait(delayMs * 5);
            break;
        case DuringStart:
        case AmbientPreparing:
            clickStart();
            QTest::qWait(delayMs);
            break;
        case Moments:
            break;
        }
        if (moment == DuringStopFade) {
            clickStart();
            QTest::qWait(delayMs / 2);
        }
        QProcess change;
        if (moment == DuringDefaultChange) {
            const QString other = QStringLiteral("veloria_other");
            QVERIFY(AudioServer::addNullSink(other) >= 0);
            change.start(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), other});
            QVERIFY(change.waitForStarted());
            QTest::qWait(delayMs / 4);
        }
        audioServer.kill(part);
        ++made[moment];
        qInfo("%s", qPrintable(round));
        QVERIFY2(audioServer.waitGone(), qPrintable(round + QStringLiteral(": the server lives")));
        change.waitForFinished(5000);

        if (moment == DuringStopFade) {
            // Stopped already: the window is free, and a new session runs.
            QVERIFY(!inspect().sessionRunning());
            clickStart();
        }
        checkSessionGoesOnAndStops(round);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(audioServer.start(), qPrintable(round + QStringLiteral(": the server is back")));
    }
    QString summary;
    for (int moment = 0; moment < Moments; ++moment)
        summary += QStringLiteral("%1 %2; ").arg(made[moment]).arg(QLatin1String(names[moment]));
    qInfo("%d kills, the program alive after each: %s", kills, qPrintable(summary));
}

void TestServerKills::toneReturnsAfterAnOutage_data()
{
    QTest::addColumn<int>("awayMs");
    QTest::addColumn<bool>("graph");
    // Longer than Qt's PulseAudio engine waits for a lost server; the
    // shorter and the longest outage with VELORIA_SLOW_TESTS=1.
    const bool all = qEnvironmentVariableIsSet("VELORIA_SLOW_TESTS");
    if (all)
        QTest::newRow("1 s") << 1000 << false;
    QTest::newRow("5 s") << 5000 << false;
    if (onPipeWire())
        QTest::newRow("5 s, PipeWire itself") << 5000 << true;
    if (all)
        QTest::newRow("30 s") << 30000 << false;
}

void TestServerKills::toneReturnsAfterAnOutage()
{
    QFETCH(int, awayMs);
    QFETCH(bool, graph);
    QVERIFY(windowFixture.open());
    ToneSessionFixture::chooseToneAlone(inspect());
    clickStart();
    QVERIFY(QTest::qWaitFor(
        [&] {
            QAudioOutput *output = inspect().toneOutput()->output();
            return output && output->processedUSecs() > 500000;
        },
        10000));

    audioServer.kill(graph ? Server::Graph : Server::PulseServer);
    QVERIFY(audioServer.waitGone());
    QTest::qWait(awayMs);
    QVERIFY(audioServer.start());
    QElapsedTimer back;
    back.start();
    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QVERIFY(QTest::qWaitFor([&] { return recorder.recordedFrames() > 0; }, 5000));
    const qint64 recordingFromMs = back.elapsed();
    QByteArray recording;
    const QByteArray playing = inspect().beatGenerator()->pcmBuffer;
    const qint64 first = recorder.waitForSound(0, 44100, &recording, 20000);
    recorder.stop();
    QVERIFY2(first >= 0, "the tone never came back");
    const qint64 returnMs = recordingFromMs + first * 1000 / 44100;
    qInfo("server away %d ms%s: the tone heard again %lld ms after the server answered", awayMs,
          graph ? " (PipeWire itself)" : "", returnMs);
    QVERIFY2(returnMs < 3000, qPrintable(QString::number(returnMs)));
    QVERIFY(inspect().sessionRunning());

    // From its return on, what is heard is the session's buffer, frame for
    // frame (unless a 15 s rebuild came meanwhile, at the beat of its moment).
    if (inspect().beatGenerator()->pcmBuffer == playing) {
        const qint64 offset = PcmMatch::locateInLoop(recording, first, 4410, playing);
        QVERIFY2(offset >= 0, qPrintable(PcmMatch::describeMatch(recording, first, playing)));
        QCOMPARE(PcmMatch::matchingFrames(recording, first, playing, offset),
                 recording.size() / 4 - first);
    }
    clickStart();
}

VELORIA_TEST_MAIN(TestServerKills)
#include "tst_serverkills.moc"
