#include "ambientplayer.h"

#include "loopstream.h"
#include "mp3frames.h"

#include <phonon/MediaObject>
#include <phonon/MediaSource>

#include <QFile>

namespace {

// The loop frames of a file; empty when it cannot be read or holds none.
QByteArray loopFramesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Mp3Frames::audioFrames(file.readAll()).frames;
}

} // namespace

AmbientPlayer::AmbientPlayer(const QString &soundFile, QObject *parent)
    : QObject(parent), file(soundFile), frames(loopFramesOf(soundFile)), stream(new LoopStream),
      player(Phonon::createPlayer(Phonon::MusicCategory, Phonon::MediaSource(stream))),
      output(player), recovery(RecoveryPolicy::Rules{maxRetries, true})
{
    stream->setFrames(frames);
    servingThread.setObjectName(QStringLiteral("ambient stream"));
    stream->moveToThread(&servingThread);
    servingThread.start();
    retryTimer.setSingleShot(true);
    retryTimer.setInterval(retryDelayMs);
    connect(&retryTimer, &QTimer::timeout, this, &AmbientPlayer::retry);
    connect(player, &Phonon::MediaObject::stateChanged, this, &AmbientPlayer::handleState);
}

AmbientPlayer::~AmbientPlayer()
{
    player->stop();
    waitForServing();
    delete player; // its audio output too; the stream is served until it is gone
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
    rewind();
    play();
}

void AmbientPlayer::play()
{
    if (!loops())
        return;
    output.followDefaultDevice();
    player->play();
}

void AmbientPlayer::stop()
{
    recovery.stopped();
    retryTimer.stop();
    player->stop();
}

void AmbientPlayer::rewind()
{
    player->stop();
    // Requests still on their way are answered from the old frames, before
    // the stream moves on; the back end throws away what it got for them
    // when it starts again.
    waitForServing();
    stream->setFrames(frames);
    if (recovery.needsFreshSource())
        player->setCurrentSource(Phonon::MediaSource(stream));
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
        recovery.played();
        retryTimer.stop();
        return;
    }
    const bool ended = state == Phonon::StoppedState || state == Phonon::ErrorState;
    if (ended && previous != state && recovery.lost(state == Phonon::ErrorState))
        retryTimer.start();
}

void AmbientPlayer::retry()
{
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
