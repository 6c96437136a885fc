#pragma once

#include "ambientoutput.h"

#include <phonon/phononnamespace.h>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

class LoopStream;
namespace Phonon {
class MediaObject;
}

// The ambient sound under a session: one media object of the music category,
// made once, stopped, on the sound file it is given, and played in an endless
// loop while a session runs. Its calls are made on the GUI thread.
//
// How it loops: the file's MP3 frames (Mp3Frames) are read when the file is
// chosen and served to the back end as one endless stream, the frames over
// and over (LoopStream, the media object's one source for its whole life).
// The back end builds one decoder chain when the sound starts and keeps it
// until the sound stops; it never reaches an end, so nothing is handed over
// between passes and nothing is left behind by one. Each seam is the decoder
// going on from the last frame into the first, as from any frame into the
// next: what is heard is the frames decoded as one stream, frame for frame.
// A file without such frames (the bare directory that "None" gives, a
// missing, unreadable or broken file) is not played at all: nothing is heard,
// and nothing loops.
//
// The stream is served from a thread of the player's own, which does nothing
// else. The back end's source thread waits for each request for data to be
// answered, and while it waits it holds up any change of the back end's
// state, which the GUI thread makes: served from the GUI thread, a change at
// that moment (a stop, a restart after the audio server went away) would
// never return. Served from its own thread, every request is answered at
// once, from memory, whatever the GUI thread is doing; a GUI thread that is
// busy for seconds is not heard either, while the back end's queue of
// decoded sound (about five seconds) lasts.
//
// The rules:
// - choose(): the new sound is read at once; during a session it is heard
//   from its beginning at once, otherwise from the next start.
// - start() and stop(): a session's start plays the chosen sound from its
//   beginning, its stop silences it. Each start, also a retry, plays on the
//   system's default output device of that moment (AmbientOutput).
// - A sound that stops or fails during a session after it has played (its
//   audio server went away) is started again from its beginning
//   retryDelayMs later, up to maxRetries times; the count starts afresh each
//   time it plays. One that never played is not retried.
// - After a failure the back end ignores play() until it is given its source
//   anew, which each start and retry does until the sound plays again.
class AmbientPlayer : public QObject
{
    Q_OBJECT

public:
    static constexpr int retryDelayMs = 2000;
    static constexpr int maxRetries = 5;

    explicit AmbientPlayer(const QString &soundFile, QObject *parent = nullptr);
    // Stops the sound and deletes the media object.
    ~AmbientPlayer() override;

    void choose(const QString &soundFile);
    void start();
    void stop();

    // Whether a session is running: from start() to stop().
    bool isRunning() const { return running; }
    // The file chosen last.
    QString soundFile() const { return file; }
    // Whether it loops: the file was read and holds MP3 frames. A file that
    // does not is not played.
    bool loops() const { return !frames.isEmpty(); }
    // Whether a start of the sound after a failure is waiting to happen.
    bool retryPending() const { return retryTimer.isActive(); }
    // The back end's media object, owned by this player.
    Phonon::MediaObject *mediaObject() const { return player; }

private:
    void handleState(Phonon::State state, Phonon::State previous);
    void retry();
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
    LoopStream *stream; // lives on servingThread
    Phonon::MediaObject *player;
    AmbientOutput output; // the player's audio output, on the default device
    QTimer retryTimer;
    int retriesLeft;
    bool failed; // it failed, or was started again after it stopped, and has not played since
    bool running;
};
