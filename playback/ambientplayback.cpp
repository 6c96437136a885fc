#include "ambientplayback.h"

#include "loopstream.h"
#include "pulsewake.h"

#include <phonon/MediaObject>
#include <phonon/MediaSource>

AmbientPlayback::Phase AmbientPlayback::next(Phase phase, Event event)
{
    switch (event) {
    case Event::Made:
        return phase == Phase::None ? Phase::Settling : phase;
    case Event::Settled:
        if (phase == Phase::Settling)
            return Phase::Idle;
        if (phase == Phase::SettlingToPlay)
            return Phase::WaitingForStop;
        return phase;
    case Event::Waits:
        if (phase == Phase::Settling)
            return Phase::SettlingToPlay;
        if (phase == Phase::Idle)
            return Phase::WaitingForStop;
        if (phase == Phase::Starting)
            return Phase::StartingWaitingForStop;
        return phase;
    case Event::WaitEnds:
        if (phase == Phase::SettlingToPlay)
            return Phase::Settling;
        if (phase == Phase::WaitingForStop)
            return Phase::Idle;
        if (phase == Phase::StartingWaitingForStop)
            return Phase::Starting;
        return phase;
    case Event::Played:
        if (phase == Phase::Idle)
            return Phase::Starting;
        if (phase == Phase::WaitingForStop)
            return Phase::StartingWaitingForStop;
        return phase;
    case Event::Heard:
    case Event::GivenUp:
        if (phase == Phase::Starting)
            return Phase::Idle;
        if (phase == Phase::StartingWaitingForStop)
            return Phase::WaitingForStop;
        return phase;
    case Event::SessionStopped:
        if (phase == Phase::None || phase == Phase::Settling)
            return phase;
        if (phase == Phase::SettlingToPlay)
            return Phase::Settling;
        return Phase::Idle;
    case Event::Dropped:
        return Phase::None;
    }
    return phase;
}

bool AmbientPlayback::isSettled(Phase phase)
{
    return phase == Phase::Idle || phase == Phase::Starting || phase == Phase::WaitingForStop ||
           phase == Phase::StartingWaitingForStop;
}

bool AmbientPlayback::playWaits(Phase phase)
{
    return phase == Phase::SettlingToPlay || phase == Phase::WaitingForStop ||
           phase == Phase::StartingWaitingForStop;
}

bool AmbientPlayback::awaitsPlaying(Phase phase)
{
    return phase == Phase::Starting || phase == Phase::StartingWaitingForStop;
}

AmbientPlayback::AmbientPlayback(const QByteArray &chosen)
    : frames(chosen), stream(new LoopStream), retryTimer(new QTimer(this)),
      serverTimer(new QTimer(this)), stopWait(new QTimer(this)),
      recovery(RecoveryPolicy::Rules{maxRetries, true}), streams(new ServerStreams(this))
{
    stream->setFrames(frames);
    servingThread.setObjectName(QStringLiteral("ambient stream"));
    stream->moveToThread(&servingThread);
    servingThread.start();
    retryTimer->setSingleShot(true);
    retryTimer->setInterval(retryDelayMs);
    connect(retryTimer, &QTimer::timeout, this, &AmbientPlayback::retry);
    serverTimer->setInterval(serverCheckMs);
    connect(serverTimer, &QTimer::timeout, this, &AmbientPlayback::checkServer);
    stopWait->setSingleShot(true);
    stopWait->setInterval(stopWaitMs);
    connect(stopWait, &QTimer::timeout, this, &AmbientPlayback::takeStopOrRemake);
    connect(streams, &ServerStreams::answered, this, &AmbientPlayback::judgeAnswer);
}

void AmbientPlayback::makePlayer()
{
    if (player)
        return;
    madeOn = server.current();
    on(Event::Made);
    const int madeAs = ++generation;
    {
        // Loading the back end opens a sink of its own on the server.
        const PulseWake wake;
        player = Phonon::createPlayer(Phonon::MusicCategory, Phonon::MediaSource(stream));
    }
    output = std::make_unique<AmbientOutput>(player);
    connect(player, &Phonon::MediaObject::stateChanged, this, &AmbientPlayback::handleState);
    connect(player, &Phonon::MediaObject::stateChanged, this, &AmbientPlayback::stateChanged);
    connect(player, &Phonon::MediaObject::aboutToFinish, this, &AmbientPlayback::aboutToFinish);
    emit made(player->state());
    // The stream already serves the chosen frames from their first; a
    // session that started meanwhile hears them once the media object has
    // settled (play()). Should it never report a change, it counts as
    // settled after settleMs.
    QTimer::singleShot(settleMs, this, [this, madeAs] {
        if (madeAs != generation || isSettled(phase))
            return;
        on(Event::Settled);
        const Phonon::State state = player->state();
        if (playWaits(phase) && (state == Phonon::StoppedState || state == Phonon::ErrorState))
            play();
    });
    if (recovery.isStarted())
        play();
}

AmbientPlayback::~AmbientPlayback()
{
    dropPlayer();
    servingThread.quit();
    servingThread.wait();
    delete stream;
}

void AmbientPlayback::dropPlayer()
{
    if (!player)
        return;
    {
        const PulseWake wake;
        player->stop();
    }
    waitForServing();
    output.reset();
    {
        const PulseWake wake;
        delete player; // its audio output too; the stream is served until it is gone
    }
    player = nullptr;
    lostWatch.believeStopped();
    stopWait->stop();
    heardOn = ServerSocket::Identity();
    stopIsQueued = false;
    on(Event::Dropped);
}

void AmbientPlayback::remakePlayer()
{
    // From the event loop: this may run in a slot of the media object's own
    // signal.
    if (remakeQueued)
        return;
    remakeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            remakeQueued = false;
            dropPlayer();
            makePlayer();
        },
        Qt::QueuedConnection);
}

void AmbientPlayback::takeStopOrRemake()
{
    if (!player || !playWaits(phase))
        return;
    const Phonon::State state = player->state();
    if (state == Phonon::StoppedState || state == Phonon::ErrorState) {
        play();
        return;
    }
    // The back end has not reported its stop in stopWaitMs: a play it was
    // still preparing when the stop came can leave it reporting Playing
    // while its pipeline stands stopped, with no report to come (GStreamer,
    // on a loaded machine), and then it ignores a play. A new media object
    // plays.
    remakePlayer();
}

void AmbientPlayback::choose(const QByteArray &chosen)
{
    frames = chosen;
    recovery.renewed();
    rewind();
    if (recovery.isStarted())
        play();
}

void AmbientPlayback::start()
{
    recovery.started();
    serverTimer->start();
    streams->setWatched(true);
    rewind();
    play();
}

void AmbientPlayback::play()
{
    if (!player || !loops())
        return;
    if (server.isWatched() && server.current() != madeOn) {
        // Made on a server that has gone since, or while none answered: a
        // back end loaded or a media object made then can play into nothing
        // for as long as it lives, reporting that it plays (GStreamer's
        // automatic sink plugs a fake one of its own). A new one is made,
        // and plays once it has settled.
        remakePlayer();
        return;
    }
    const bool settled = isSettled(phase);
    const Phonon::State state = player->state();
    if (!settled || state == Phonon::PlayingState || state == Phonon::PausedState ||
        state == Phonon::BufferingState) {
        // A stop not yet taken: the back end would ignore the play. A media
        // object that has not yet delivered the state changes of its making
        // (a back end that loads on another thread posts them) plays, but
        // never reports it, so its loss is never seen.
        on(Event::Waits);
        if (settled)
            stopWait->start();
        return;
    }
    on(Event::WaitEnds);
    heardOn = ServerSocket::Identity(); // not heard since this start
    startedOn = server.current();
    {
        // Following the default device reconnects the path and deletes the
        // old output (GStreamer sets its sink to NULL): it can wait for the
        // back end's threads as the play does.
        const PulseWake wake;
        output->followDefaultDevice();
        player->play();
    }
    on(Event::Played);
}

void AmbientPlayback::stop()
{
    recovery.stopped();
    retryTimer->stop();
    serverTimer->stop();
    streams->setWatched(false);
    lostWatch.believeStopped();
    on(Event::SessionStopped);
    stopBackEnd();
}

void AmbientPlayback::stopBackEnd()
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

void AmbientPlayback::rewind()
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

void AmbientPlayback::waitForServing()
{
    // The serving thread never waits for this one, so this returns at once.
    QMetaObject::invokeMethod(
        stream, [] {}, Qt::BlockingQueuedConnection);
}

void AmbientPlayback::handleState(Phonon::State state, Phonon::State previous)
{
    on(Event::Settled);
    if (state != Phonon::PlayingState && state != Phonon::BufferingState)
        lostWatch.believeStopped();
    // A lost audio server stops the back end's stream (playing, paused,
    // stopped) or fails it; a start is tried a little later unless it plays
    // again by then.
    if (state == Phonon::PlayingState && !recovery.isStarted()) {
        // A play the back end was still preparing overtook the session's
        // stop (seen on a heavily loaded machine): the sound is stopped
        // again, and the next start then finds it stopped.
        stopBackEnd();
        return;
    }
    if (state == Phonon::PlayingState) {
        heardOn = server.current();
        // A back end may connect well before it reports Playing (VLC, as it
        // buffers): a server replaced in between took that connection along,
        // and the sound counts as heard on the server it started on.
        if (startedOn.present && heardOn.present && startedOn != heardOn)
            heardOn = startedOn;
        if (server.isWatched() && !heardOn.present) {
            // Playing into no server at all (a back end's stand-in sink):
            // not heard, and no tries earned. Stopped, and still a start
            // that has not played: started again once a server listens.
            stopBackEnd();
            return;
        }
        recovery.played();
        on(Event::Heard);
        retryTimer->stop();
        lostWatch.believePlaying(ServerStreams::clockMs());
        return;
    }
    if (state == Phonon::BufferingState && recovery.isStarted()) {
        lostWatch.believePlaying(ServerStreams::clockMs());
        return;
    }
    const bool ended = state == Phonon::StoppedState || state == Phonon::ErrorState;
    if (ended && playWaits(phase)) {
        play();
        return;
    }
    if (ended && previous != state && recovery.lost(state == Phonon::ErrorState))
        retryTimer->start();
}

void AmbientPlayback::checkServer()
{
    if (!player)
        return;
    if (server.isWatched() && recovery.isStarted() && !retryTimer->isActive() &&
        awaitsPlaying(phase) && server.current() != startedOn) {
        // Started, and not yet reported playing, on a server that is gone (or
        // on none, and one has come): a back end whose server dies while it
        // prepares its stream may report nothing at all, ever (GStreamer).
        // The play finds the server changed since the media object was made,
        // and a new one plays.
        on(Event::GivenUp);
        play();
        return;
    }
    // VLC may report buffering while it writes into a lost connection. A
    // sound still buffering before it has played since its start has lost
    // nothing yet.
    const Phonon::State state = player->state();
    const bool playing = state == Phonon::PlayingState || state == Phonon::BufferingState;
    if (!server.isWatched() || !recovery.isStarted() || retryTimer->isActive() || !playing ||
        !heardOn.present || server.current() == heardOn)
        return;
    lose();
}

void AmbientPlayback::lose()
{
    // The back end may go on reporting Playing into a connection that is
    // gone; it is stopped here, and started again like a sound that stopped.
    heardOn = ServerSocket::Identity();
    on(Event::GivenUp);
    lostWatch.believeStopped();
    stopBackEnd();
    if (recovery.lost(true))
        retryTimer->start();
}

void AmbientPlayback::judgeAnswer(const ServerStreams::Answer &answer)
{
    if (!player || !recovery.isStarted() || retryTimer->isActive() || remakeQueued ||
        playWaits(phase))
        return;
    if (!lostWatch.answer(LostStreamWatch::carries(answer.streams), answer.askedMs,
                          answer.answeredMs))
        return;
    // The back end says it plays, or buffers, and the server has not carried
    // the sound for LostStreamWatch::lostAfterMs: a back end that lost its
    // connection without a word (VLC, whose output failed while the server
    // did not answer) plays into nothing for as long as it lives. The time
    // the loss took to be seen stands for the retry's delay: a new media
    // object is made at once, and plays once it has settled.
    heardOn = ServerSocket::Identity();
    on(Event::GivenUp);
    if (recovery.lost(true) && recovery.tryNow())
        remakePlayer();
    else
        stopBackEnd();
}

void AmbientPlayback::retry()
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
