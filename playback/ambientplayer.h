#pragma once

#include "ambientplayback.h"
#include "audiothread.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace Phonon {
class MediaObject;
}

// The ambient sound under a session, as the window drives it: a sound file
// chosen, and a session's start and stop. Called on the GUI thread, and
// never waits there: the sound's rules and every call into the media back
// end (AmbientPlayback) run on a thread of the player's own ("ambient
// sound"), to which each call here is passed on in order. A back end that
// waits for an audio server that does not answer holds up that thread, not
// the window. Why: docs/design.md, "Ambient loop and the watched player
// states".
//
// - choose(): the new file is read at once (soundFile(), loops()); during a
//   session it is heard from its beginning at once, otherwise from the next
//   start. A file without MP3 frames (no file for "None", a missing,
//   unreadable or broken one) is not played at all.
// - start() and stop(): a session's start plays the chosen sound from its
//   beginning, its stop silences it; a lost sound is started again
//   (AmbientPlayback).
// - The media object is made on the player's thread as the player is made;
//   until it is, nothing is heard, and a session running then hears its
//   sound once it is.
// - end() and the destructor stop the sound and delete the media object on
//   the player's thread, waiting for that up to finishTimeoutMs; a thread
//   held up longer by the server is left to the process's end with what it
//   holds.
class AmbientPlayer : public QObject
{
    Q_OBJECT

public:
    // What the media object does, as the player's thread last heard of it:
    // one value for each state the back end reports, as the rules tell each
    // apart (a sound buffering is watched as one that plays, a failed one
    // is given its source anew, a paused one is not taken for stopped).
    enum class State
    {
        Loading,   // not yet made, or loading its source
        Stopped,   // made and stopped
        Playing,   // playing
        Buffering, // playing or about to, waiting for data (VLC reports it as it plays)
        Paused,    // paused by the back end; the program never pauses it
        Failed     // failed to play
    };
    Q_ENUM(State)

    static constexpr int retryDelayMs = AmbientPlayback::retryDelayMs;
    static constexpr int maxRetries = AmbientPlayback::maxRetries;
    static constexpr int finishTimeoutMs = 3000;

    explicit AmbientPlayer(const QString &soundFile, QObject *parent = nullptr);
    // Writes into the process's environment what the media back ends read
    // there: the application's name, version and icon name for every
    // PulseAudio stream of the process (an empty value, or a variable
    // already set, is left alone), the role "music" for every stream that
    // names none itself (unless the user gave one, in PULSE_PROP_media.role
    // or PULSE_PROP), and the switch that keeps Phonon's
    // PulseAudio support off (it keeps its state for the GUI thread's GLib
    // main loop, and the back end is used on another thread). Call it before
    // any other thread of the program starts (main() does, first thing). Only
    // the first call of either form writes. Why: docs/design.md, "The
    // process environment".
    static void prepareEnvironment(const QString &applicationName, const QString &version,
                                   const QString &iconName);
    // The same with the values Phonon's PulseAudio support would give, from
    // the application object, on the GUI thread: for a process without the
    // program's main() (the window and a player call it as they are made).
    static void prepareEnvironment();
    // Calls end() and waits for the player's thread to end, up to
    // finishTimeoutMs from the first end().
    ~AmbientPlayer() override;
    // Stops the sound and has the player's thread delete the media object
    // and end, and returns at once: the window ends the tone's thread
    // meanwhile. Once only; choose(), start() and stop() do nothing after it.
    void end();

    void choose(const QString &soundFile);
    void start();
    void stop();

    // Whether a session is running: from start() to stop().
    bool isRunning() const { return running; }
    // The file chosen last.
    QString soundFile() const { return file; }
    // Whether it loops: the file was read and holds MP3 frames. A file that
    // does not is not played.
    bool loops() const { return looping; }
    // Whether the media object has been made, as this thread has heard.
    bool hasMediaObject() const { return made; }
    // The media object's state as this thread last heard of it
    // (stateChanged); Loading until it has been made.
    State state() const { return lastState; }

    // For tests and measurements, never for the window: these wait for the
    // player's thread. Whether a start of the sound after a failure is
    // waiting to happen.
    bool retryPending() const;
    // Runs `work` with the media object (null until made) on the player's
    // thread and returns once it has run; after end(), with null here.
    void withMediaObject(const std::function<void(Phonon::MediaObject *)> &work) const;

signals:
    // The media object's own signals, passed on to this thread.
    void stateChanged(AmbientPlayer::State state, AmbientPlayer::State previous);
    void aboutToFinish();

private:
    QString file;
    bool looping;
    bool running = false;
    bool made = false;
    QElapsedTimer ended; // valid once end() has run
    State lastState = State::Loading;
    std::unique_ptr<AudioThread> thread;
    AmbientPlayback *playback; // lives on `thread`, which deletes it
};
