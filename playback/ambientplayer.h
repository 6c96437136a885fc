#pragma once

#include "ambientoutput.h"
#include "recoverypolicy.h"
#include "serversocket.h"

#include <phonon/phononnamespace.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>

class LoopStream;
namespace Phonon {
class MediaObject;
}

// The ambient sound under a session: one media object of the music category,
// made once, stopped, on the sound file it is given, and played in an endless
// loop while a session runs. Its calls are made on the GUI thread; the file's
// MP3 frames are served to the back end as one endless stream (LoopStream)
// from a thread of the player's own. The player owns the media object, its
// audio output, the stream and that thread; the destructor stops the sound
// and deletes them, the media object while the stream is still served. Why
// it loops that way and why the stream has its own thread: docs/design.md,
// "Ambient loop and the watched player states".
//
// The media object is made once the audio server has first answered
// (DefaultOutputDevice::whenServerAnswers), from the event loop: making the
// player never waits for the server. Until then mediaObject() is null and
// nothing is heard; choose(), start() and stop() keep their meaning, and a
// session running when the media object is made hears its sound from then
// on.
//
// - choose(): the new sound is read at once; during a session it is heard
//   from its beginning at once, otherwise from the next start. A file
//   without MP3 frames (no file for "None", a missing, unreadable or broken
//   one) is not played at all.
// - start() and stop(): a session's start plays the chosen sound from its
//   beginning on the default device of that moment (AmbientOutput), its stop
//   silences it.
// - A sound that stops or fails during a session after it has played is
//   started again from its beginning retryDelayMs later, up to maxRetries
//   times, counted afresh each time it plays (RecoveryPolicy); a start after
//   a failure gives the back end its source anew.
// - A sound that the back end still reports playing after the audio server
//   it started on went away or was started again (ServerSocket, looked at
//   every serverCheckMs) counts as stopped the same way.
// - A start waits for the back end to have taken the stop before it: where
//   its stop takes effect only later, from the event loop, the sound gets its
//   source anew at each start. The two back ends' habits: docs/design.md,
//   "Two media back ends".
// - Each call into the back end that can wait for one of its threads (play,
//   stop, a new source, deleting the player) runs under a PulseWake: a
//   GStreamer sink that waits for good on a server that has just died is
//   woken, fails, and the sound counts as lost.
class AmbientPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int retryDelayMs = 2000;
    static constexpr int maxRetries = 5;
    static constexpr int serverCheckMs = 1000;

    explicit AmbientPlayer(const QString &soundFile, QObject *parent = nullptr);
    // Writes into the process's environment the variables that the media
    // back end writes there when its first player is made (Phonon's
    // PulseAudio support: the application's name, version and icon), with
    // the values it gives them; a variable already set is left alone. Call it
    // on the GUI thread before any other thread of the program starts (the
    // window does, first thing; a player does as it is made, before its
    // threads). Later calls do nothing. Why: docs/design.md, "The process environment".
    static void prepareEnvironment();
    // Stops the sound and deletes the media object.
    ~AmbientPlayer() override;

    void choose(const QString &soundFile);
    void start();
    void stop();

    // Whether a session is running: from start() to stop().
    bool isRunning() const { return recovery.isStarted(); }
    // The file chosen last.
    QString soundFile() const { return file; }
    // Whether it loops: the file was read and holds MP3 frames. A file that
    // does not is not played.
    bool loops() const { return !frames.isEmpty(); }
    // Whether a start of the sound after a failure is waiting to happen.
    bool retryPending() const { return retryTimer.isActive(); }
    // The back end's media object, owned by this player; null until the
    // audio server has first answered.
    Phonon::MediaObject *mediaObject() const { return player; }

private:
    void makePlayer();
    void handleState(Phonon::State state, Phonon::State previous);
    void retry();
    // The sound plays on a server that is gone, or on none: counts as lost.
    void checkServer();
    void lose();
    // Stops the back end and learns whether its stop takes effect at once.
    void stopBackEnd();
    // Plays the stopped sound on the default device, if the file loops.
    void play();
    // Stops the sound and has the stream start again from the first of the
    // chosen frames; after a failure, gives the back end its source anew.
    void rewind();
    // Returns once the serving thread has answered every request for data
    // made so far.
    void waitForServing();

    QString file;
    QByteArray frames; // the chosen file's loop frames; empty when it has none
    QThread servingThread;
    LoopStream *stream;                    // lives on servingThread
    Phonon::MediaObject *player;           // null until the server has first answered
    std::unique_ptr<AmbientOutput> output; // the player's audio output, on the default device
    QTimer retryTimer;
    RecoveryPolicy recovery; // started from start() to stop()
    ServerSocket server;
    // The server's socket when the sound began to play since its last start;
    // not present before it has.
    ServerSocket::Identity heardOn;
    QTimer serverTimer;
    // The back end's state stays as it was after stop() until the event loop
    // delivers Stopped, and it keeps what it read ahead of the stream.
    bool stopIsQueued = false;
    bool playWhenStopped = false; // play() waits for the back end's Stopped
};
