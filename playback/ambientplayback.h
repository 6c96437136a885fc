#pragma once

#include "ambientoutput.h"
#include "loststreamwatch.h"
#include "recoverypolicy.h"
#include "serversocket.h"
#include "serverstreams.h"

#include <phonon/phononnamespace.h>

#include <QByteArray>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

class LoopStream;
namespace Phonon {
class MediaObject;
}

// The ambient sound's rules over its media back end: one media object of the
// music category, made once (and anew only as below), stopped, and played in
// an endless loop on the chosen sound's MP3 frames while a session runs. The
// frames are served to the back end as one endless stream (LoopStream) from
// a thread of its own.
//
// Lives on the ambient player's thread (AmbientPlayer), where every call into
// the back end is made: nothing here runs on the GUI thread, so a back end
// that waits for the audio server holds up this thread alone. Made on the
// GUI thread and moved there before its first use; makePlayer(), choose(),
// start(), stop() and the destructor are called on that thread. Owns the
// media object, its audio output, the stream and the stream's thread; the
// destructor stops the sound and deletes them, the media object while the
// stream is still served. Why it loops that way: docs/design.md, "Ambient
// loop and the watched player states".
//
// - choose(): during a session the new frames are heard from their
//   beginning at once, otherwise from the next start. No frames (no file for
//   "None", a missing, unreadable or broken one): nothing is played.
// - start() and stop(): a session's start plays the chosen frames from their
//   beginning on the default device of that moment (AmbientOutput), its stop
//   silences them; a sound the back end starts to play after the stop is
//   stopped again.
// - A sound that stops or fails during a session after it has played is
//   started again from its beginning retryDelayMs later, up to maxRetries
//   times, counted afresh each time it plays (RecoveryPolicy); a start after
//   a failure gives the back end its source anew.
// - A sound that the back end still reports playing after the audio server
//   it started on went away or was started again (ServerSocket, looked at
//   every serverCheckMs) counts as stopped the same way.
// - A start that the back end took but has not reported playing when the
//   server it was made on goes away is given up and made again, whether or
//   not the sound has played before (the back end may report nothing at
//   all, so no try of RecoveryPolicy's is spent on it).
// - A start waits for a new media object's first state change, and for the
//   back end to have taken the stop before it: where
//   its stop takes effect only later, from the event loop, the sound gets its
//   source anew at each start. A stop not reported within stopWaitMs, and a
//   media object made on another server than the one listening at a start
//   (or while none listened), are given up: a new media object is made, and
//   the sound plays once it has settled. The two back ends' habits:
//   docs/design.md, "Two media back ends".
// - While a session's sound is reported playing or buffering, the audio
//   server is asked every ServerStreams::askEveryMs what it plays for this
//   process: a sound its answers have not carried for
//   LostStreamWatch::lostAfterMs counts as lost, whatever the back end
//   reports, and a new media object is made at once, under the same tries.
//   A server that does not answer decides nothing.
// - The calls into the back end, all on this thread (the GUI thread makes
//   none: AmbientPlayer only posts here). Under a PulseWake, as each can wait
//   for one of the back end's threads (a GStreamer sink that waits for good
//   on a server that has just died is woken, fails, and the sound counts as
//   lost): Phonon::createPlayer() (makePlayer), MediaObject::play() with
//   AmbientOutput::followDefaultDevice() before it (play: a new
//   AudioOutput, Path::reconnect(), deleting the old output),
//   MediaObject::stop() (stopBackEnd, dropPlayer), setCurrentSource()
//   (rewind) and deleting the media object (dropPlayer). Without one, as
//   they only read what the back end last reported: MediaObject::state() and
//   the connections to its signals. AmbientPlayer::withMediaObject() runs a
//   test's own calls here.
class AmbientPlayback : public QObject
{
    Q_OBJECT

public:
    // What the media object is doing as these rules see it, one phase at a
    // time; next() is every move between them. Timers and a posted remake
    // (remakePlayer) are events to come, not phases: until they run, the
    // media object in place goes on in its phase, and the rules read the
    // back end's own state (MediaObject::state()) where they need it.
    enum class Phase
    {
        None,                   // no media object: before makePlayer(), or dropped
        Settling,               // made, no state change reported yet (nor settleMs passed)
        SettlingToPlay,         // the same, and a play waits for it to settle and stand stopped
        Idle,                   // settled, no play outstanding: stopped, or heard playing
        Starting,               // played, and not reported Playing since
        WaitingForStop,         // a play waits for the back end's Stopped
        StartingWaitingForStop, // the same, and the play before it not reported Playing since
    };
    Q_ENUM(Phase)
    enum class Event
    {
        Made,           // makePlayer() made a media object
        Settled,        // its first state change, or settleMs without one
        Waits,          // play() found it unsettled, or playing, paused or buffering
        WaitEnds,       // play() goes ahead: no play waits
        Played,         // play() has asked the back end to play
        Heard,          // the back end reported Playing, on a server
        GivenUp,        // the start counts as lost: lose(), judgeAnswer(), checkServer()
        SessionStopped, // stop()
        Dropped,        // dropPlayer() deleted the media object
    };
    Q_ENUM(Event)
    // The moves, by event; any other pair leaves the phase as it is:
    //   Made            None -> Settling
    //   Settled         Settling -> Idle, SettlingToPlay -> WaitingForStop
    //   Waits           Settling -> SettlingToPlay, Idle -> WaitingForStop,
    //                   Starting -> StartingWaitingForStop
    //   WaitEnds        SettlingToPlay -> Settling, WaitingForStop -> Idle,
    //                   StartingWaitingForStop -> Starting
    //   Played          Idle -> Starting, WaitingForStop -> StartingWaitingForStop
    //   Heard, GivenUp  Starting -> Idle, StartingWaitingForStop -> WaitingForStop
    //   SessionStopped  SettlingToPlay -> Settling, any settled phase -> Idle
    //   Dropped         any phase -> None
    static Phase next(Phase phase, Event event);
    // Whether the media object has settled, a play waits for its Stopped, a
    // play has not been reported playing since: what each phase means.
    static bool isSettled(Phase phase);
    static bool playWaits(Phase phase);
    static bool awaitsPlaying(Phase phase);

    static constexpr int retryDelayMs = 2000;
    static constexpr int maxRetries = 5;
    static constexpr int serverCheckMs = 1000;
    static constexpr int settleMs = 1000;
    static constexpr int stopWaitMs = 3000;

    // `chosen`: the chosen sound's loop frames, empty for none.
    explicit AmbientPlayback(const QByteArray &chosen);
    ~AmbientPlayback() override;

    // Makes the media object (which loads the back end and reaches the audio
    // server) and emits made(); once only. Until then the rules hold and
    // nothing is heard; a session running by then hears its sound from then
    // on.
    void makePlayer();
    void choose(const QByteArray &frames);
    void start();
    void stop();

    // Whether a start of the sound after a failure is waiting to happen.
    bool retryPending() const { return retryTimer->isActive(); }
    // The back end's media object, owned by this object; null until
    // makePlayer(). For use on this object's thread only.
    Phonon::MediaObject *mediaObject() const { return player; }

signals:
    // The media object has been made, in `state`.
    void made(Phonon::State state);
    // The media object's own signals, passed on.
    void stateChanged(Phonon::State state, Phonon::State previous);
    void aboutToFinish();

private:
    bool loops() const { return !frames.isEmpty(); }
    void on(Event event) { phase = next(phase, event); }
    void handleState(Phonon::State state, Phonon::State previous);
    void retry();
    // Stops and deletes the media object and its output, if made; the
    // stream stays, and makePlayer() makes a new one.
    void dropPlayer();
    // Drops the media object and makes a new one, from the event loop; a
    // session running hears its sound once the new one has settled.
    void remakePlayer();
    // A play has waited stopWaitMs for the back end's Stopped: plays if the
    // back end stands stopped, else remakes the media object.
    void takeStopOrRemake();
    // The sound plays on a server that is gone, or on none: counts as lost.
    void checkServer();
    void lose();
    // What the server says it plays for this process, while a session runs.
    void judgeAnswer(const ServerStreams::Answer &answer);
    // Stops the back end and learns whether its stop takes effect at once.
    void stopBackEnd();
    // Plays the stopped sound on the default device, if there are frames.
    void play();
    // Stops the sound and has the stream start again from the first of the
    // chosen frames; after a failure, gives the back end its source anew.
    void rewind();
    // Returns once the serving thread has answered every request for data
    // made so far.
    void waitForServing();

    QByteArray frames; // the chosen sound's loop frames; empty when it has none
    QThread servingThread;
    LoopStream *stream;                    // lives on servingThread
    Phonon::MediaObject *player = nullptr; // made by makePlayer()
    std::unique_ptr<AmbientOutput> output; // the player's audio output, on the default device
    QTimer *retryTimer;                    // children: they move with this object
    QTimer *serverTimer;
    QTimer *stopWait;        // a play waiting for the back end's Stopped
    RecoveryPolicy recovery; // started from start() to stop()
    ServerSocket server;
    ServerStreams *streams;        // child
    LostStreamWatch lostWatch;     // fed while the sound is believed to play
    ServerSocket::Identity madeOn; // the server's socket just before the media object was made
    int generation = 0;            // media objects made so far
    Phase phase = Phase::None;
    // A new media object is to be made from the event loop: a call posted
    // and not yet run, as an active timer is one to come.
    bool remakeQueued = false;
    // The server's socket when the sound began to play since its last start;
    // not present before it has.
    ServerSocket::Identity heardOn;
    ServerSocket::Identity startedOn; // the server's socket at the sound's last start
    // Learned of this media object at a stop, and true for its life: its
    // state stays as it was after stop() until the event loop delivers
    // Stopped, and it keeps what it read ahead of the stream.
    bool stopIsQueued = false;
};
