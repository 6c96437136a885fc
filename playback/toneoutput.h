#pragma once

#include "clock.h"
#include "generator.h"
#include "recoverypolicy.h"

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QObject>

#include <atomic>
#include <mutex>

class QAudioOutput;
class QTimer;
class ToneFeed;

// The binaural tone's way to the listener: a QAudioOutput in pull mode that
// reads from the generator. Made on the GUI thread without any contact with
// the audio server, it is then given to an AudioThread and lives there: the
// first contact with the server, the output, its pulls from the generator,
// the device choice and the recovery all run on that thread, so nothing the
// GUI thread does or waits for reaches the tone, and nothing the audio server
// does reaches the window.
//
// Calls from other threads: start() and stop() only post to the output's
// thread and return at once; format() and output() may be read from any
// thread. Signals are emitted on the output's thread. The AudioThread that
// adopted it owns it and deletes it there; it owns its outputs, never the
// generator it plays, which must outlive it.
//
// Device: the program's own realm's (PulseAudioSystem, pulseoutput/), one
// stream to the sound server made without a sink's name, so the server plays
// it on its default sink of that moment and moves it with the default. The
// format is negotiated with that device (it takes the requested one).
// Stop writes the fade over what the server holds, from just ahead of where
// it plays (ToneFeed::rewrite, PulseOutput), and a start during the fade
// follows it in the same stream, written over the silence queued after it.
// Recovery: while started, an output that stops with an error (its stream
// or its server's connection failed) is started again every
// recoveryIntervalMs until it plays or stop() comes; the output itself
// connects anew as soon as the server can be reached. The reasons, with the
// back end's behaviour behind them, are in docs/design.md ("Tone output",
// "Output devices" and "The tone's own thread").
class ToneOutput : public QObject
{
    Q_OBJECT

public:
    // The generator's buffer length: notify() comes once a buffer has played.
    static constexpr int notifyIntervalMs = Generator::bufferSeconds * 1000;
    static constexpr int recoveryIntervalMs = 1000;

    // Reaches no audio server: the device is chosen, the format agreed and
    // the (stopped) output made on the thread the object is moved to, once
    // it is there. Until then format() is the requested format. Without a
    // usable device the output is still made; starting it then fails
    // quietly.
    ToneOutput();
    // Runs on the output's thread: stops the recovery, every output and the
    // generator it plays (rewound and closed) before the outputs are deleted
    // (the back end's output runs the event loop as it goes).
    ~ToneOutput() override;

    // The stream format agreed with the device of the current output.
    QAudioFormat format() const;
    // The current output, null until the output's thread has made the first
    // one; replaced when the default device changed. Lives on that thread.
    QAudioOutput *output() const { return currentOutput; }
    // How close the tone's streams came to running dry since the output was
    // made: the longest time between two pulls, and the least the current
    // output's queue held at a pull (ToneFeed), in ms. Any thread.
    qint64 longestPullGapMs() const;
    qint64 leastQueuedMs() const;

    // Opens `source` and plays it from its current position. A start while
    // a stop still fades follows the fade in the same stream, after a short
    // silence, from `source`'s byte 0 (ToneFeed::follow). Posts and returns
    // at once; `source` must outlive the output's use of it (for good, if
    // the thread never ends).
    void start(Generator *source);
    // Fades the tone out over the generator's stop fade, then stops the
    // output, rewinds and closes the generator and ends any recovery; a start
    // still waiting for an earlier fade is dropped. Posts and returns at once.
    void stop();

signals:
    // Every notifyIntervalMs from a session's start, and from each new
    // stream a recovery starts.
    void notify();
    // The output plays the other byte order than the generator was last
    // built in: the generator must be rebuilt in `order` before the tone can
    // start, so the start is not made. Whoever owns the generator rebuilds
    // and starts again.
    void byteOrderChanged(QAudioFormat::Endian order);

private:
    friend struct MainWindowInspector;

    // The first event on the output's thread: asks for the first contact
    // with the server, which chooseDevice() follows with the device and the
    // first output.
    void setUp();
    void chooseDevice(const QList<QAudioDeviceInfo> &devices);
    void startOnThread(Generator *source);
    void stopOnThread();
    // Stops the output and rewinds and closes the generator at once.
    void finishStop();
    // Starts the output (made first where there is none yet).
    void startOutput();
    void makeOutput(const QAudioDeviceInfo &device, const QAudioFormat &agreed);
    void handleState(QAudio::State state);
    void recover();
    // Ends the stop once its fade has been delivered and played, and makes a
    // start that waited for it.
    void checkFade();
    // The current output is active or idle: it holds a stream.
    bool plays() const;

    Generator *startedSource = nullptr; // set from a start to the end of a stop
    Generator *pendingStart = nullptr;  // a start waiting for a stop's fade
    RecoveryPolicy policy;              // started from a start to a stop
    SteadyClock steadyClock;
    QAudioDeviceInfo realmDevice;    // the program's own realm's
    bool deviceChosen = false;       // chooseDevice() has run
    QAudioFormat::Endian builtOrder; // the byte order the generator was last told
    mutable std::mutex formatLock;
    QAudioFormat streamFormat;                          // under formatLock
    std::atomic<QAudioOutput *> currentOutput{nullptr}; // child
    QTimer *retryTimer;  // child; runs while a start is to be tried again
    QTimer *fadeTimer;   // child; runs while a stop fades
    QTimer *looksTimer;  // child; ToneFeed::threadRuns() while started
    QTimer *notifyTimer; // child; notify() while a session plays
    ToneFeed *feed;      // child; what the outputs pull
    int fadeWaitsLeft = 0;
    qint64 fadeStartedMs = 0;
};
