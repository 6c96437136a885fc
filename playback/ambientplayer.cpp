#include "ambientplayer.h"

#include "loopstream.h"
#include "mp3frames.h"
#include "pulsewake.h"

#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>

namespace {

// The properties Phonon's PulseAudio support puts into the environment, for
// every stream of the process to carry.
const char nameVariable[] = "PULSE_PROP_OVERRIDE_application.name";
const char versionVariable[] = "PULSE_PROP_OVERRIDE_application.version";
const char iconVariable[] = "PULSE_PROP_OVERRIDE_application.icon_name";

void setUnlessSet(const char *variable, const QString &value)
{
    if (!value.isEmpty() && !qEnvironmentVariableIsSet(variable))
        qputenv(variable, value.toUtf8());
}

// The loop frames of a file; empty when there is none ("None"), or it cannot
// be read or holds none.
QByteArray loopFramesOf(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Mp3Frames::audioFrames(file.readAll()).frames;
}

} // namespace

AmbientPlayer::AmbientPlayer(const QString &soundFile, QObject *parent)
    : QObject(parent), file(soundFile), frames(loopFramesOf(soundFile)), stream(new LoopStream),
      player(nullptr), recovery(RecoveryPolicy::Rules{maxRetries, true})
{
    // Before the first thread of the player's starts, and before the
    // media back end writes the same variables as its first player is made.
    prepareEnvironment();
    stream->setFrames(frames);
    servingThread.setObjectName(QStringLiteral("ambient stream"));
    stream->moveToThread(&servingThread);
    servingThread.start();
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(retryDelayMs);
    connect(&retryTimer, &QTimer::timeout, this, &AmbientPlayer::retry);
    serverTimer.setInterval(serverCheckMs);
    connect(&serverTimer, &QTimer::timeout, this, &AmbientPlayer::checkServer);
    // The media back end reaches the audio server as a player is made, on
    // this thread, and waits for it without a bound: the media object is
    // made only once the server has answered, which is asked elsewhere.
    DefaultOutputDevice::whenServerAnswers(this, [this] { makePlayer(); });
}

void AmbientPlayer::makePlayer()
{
    if (player)
        return;
    {
        // Loading the back end opens a sink of its own on the server.
        const PulseWake wake;
        player = Phonon::createPlayer(Phonon::MusicCategory, Phonon::MediaSource(stream));
    }
    output = std::make_unique<AmbientOutput>(player);
    connect(player, &Phonon::MediaObject::stateChanged, this, &AmbientPlayer::handleState);
    // The stream already serves the chosen frames from their first; a
    // session that started meanwhile hears them now.
    if (recovery.isStarted())
        play();
}

void AmbientPlayer::prepareEnvironment()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    // Phonon's own rules for the values.
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QCoreApplication::applicationFilePath();
    setUnlessSet(nameVariable, name);
    setUnlessSet(versionVariable, QCoreApplication::applicationVersion());
    QString icon = QGuiApplication::windowIcon().name();
    if (icon.isEmpty())
        icon = QCoreApplication::applicationName().toLower();
    setUnlessSet(iconVariable, icon);
}

AmbientPlayer::~AmbientPlayer()
{
    if (player) {
        const PulseWake wake;
        player->stop();
    }
    waitForServing();
    output.reset();
    {
        const PulseWake wake;
        delete player; // its audio output too; the stream is served until it is gone
    }
    servingThread.quit();
    servingThread.wait();
    delete stream;
}

void AmbientPlayer::choose(const QString &soundFile)
{
    file = soundFile;
    frames = loopFramesOf(soundFile);
    recovery.renewed();
    rewind();
    if (recovery.isStarted())
        play();
}

void AmbientPlayer::start()
{
    recovery.started();
    serverTimer.start();
    rewind();
    play();
}

void AmbientPlayer::play()
{
    if (!player || !loops())
        return;
    const Phonon::State state = player->state();
    if (state == Phonon::PlayingState || state == Phonon::PausedState ||
        state == Phonon::BufferingState) {
        // A stop not yet taken: the back end would ignore the play.
        playWhenStopped = true;
        return;
    }
    playWhenStopped = false;
    heardOn = ServerSocket::Identity(); // not heard since this start
    output->followDefaultDevice();
    {
        const PulseWake wake;
        player->play();
    }
}

void AmbientPlayer::stop()
{
    recovery.stopped();
    retryTimer.stop();
    serverTimer.stop();
    playWhenStopped = false;
    stopBackEnd();
}

void AmbientPlayer::stopBackEnd()
{
    if (!player)
        return;
    const Phonon::State before = player->state();
    {
        const PulseWake wake;
        player->stop();
    }
    if ((before == Phonon::PlayingState || before == Phonon::PausedState ||
         before == Phonon::BufferingState) &&
        player->state() == before)
        stopIsQueued = true;
}

void AmbientPlayer::rewind()
{
    stopBackEnd();
    // Requests still on their way are answered from the old frames, before
    // the stream moves on; the back end throws away what it got for them
    // when it starts again.
    waitForServing();
    stream->setFrames(frames);
    // A back end whose stop is queued keeps the rest of what it read of the
    // old frames, and ignores a play until its Stopped arrives; a fresh
    // source empties its reader and stops it at once. Nothing to play needs
    // no source.
    if (player && (recovery.needsFreshSource() || (stopIsQueued && loops()))) {
        const PulseWake wake;
        player->setCurrentSource(Phonon::MediaSource(stream));
    }
}

void AmbientPlayer::waitForServing()
{
    // The serving thread never waits for this one, so this returns at once.
    QMetaObject::invokeMethod(
        stream, [] {}, Qt::BlockingQueuedConnection);
}

void AmbientPlayer::handleState(Phonon::State state, Phonon::State previous)
{
    // A lost audio server stops the back end's stream (playing, paused,
    // stopped) or fails it; a start is tried a little later unless it plays
    // again by then.
    if (state == Phonon::PlayingState) {
        heardOn = server.current();
        if (server.isWatched() && !heardOn.present) {
            // Playing into no server at all: lost, and no tries earned.
            lose();
            return;
        }
        recovery.played();
        retryTimer.stop();
        return;
    }
    const bool ended = state == Phonon::StoppedState || state == Phonon::ErrorState;
    if (ended && playWhenStopped) {
        play();
        return;
    }
    if (ended && previous != state && recovery.lost(state == Phonon::ErrorState))
        retryTimer.start();
}

void AmbientPlayer::checkServer()
{
    if (!player)
        return;
    // VLC may report buffering while it writes into a lost connection. A
    // sound still buffering before it has played since its start has lost
    // nothing yet.
    const Phonon::State state = player->state();
    const bool playing = state == Phonon::PlayingState || state == Phonon::BufferingState;
    if (!server.isWatched() || !recovery.isStarted() || retryTimer.isActive() || !playing ||
        !heardOn.present || server.current() == heardOn)
        return;
    lose();
}

void AmbientPlayer::lose()
{
    // The back end may go on reporting Playing into a connection that is
    // gone; it is stopped here, and started again like a sound that stopped.
    heardOn = ServerSocket::Identity();
    stopBackEnd();
    if (recovery.lost(true))
        retryTimer.start();
}

void AmbientPlayer::retry()
{
    if (!player)
        return;
    const Phonon::State state = player->state();
    if (!loops() || (state != Phonon::StoppedState && state != Phonon::ErrorState))
        return;
    // Whether it failed or was stopped behind its back, it is given its
    // source anew, and again at each start until it plays: a start that
    // failed leaves the back end stuck otherwise.
    if (!recovery.tryNow())
        return;
    rewind();
    play();
}
