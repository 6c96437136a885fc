#pragma once

#include "defaultoutputdevice.h"
#include "recoverypolicy.h"

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QObject>

#include <atomic>
#include <mutex>

class Generator;
class QAudioOutput;
class QTimer;

// The binaural tone's way to the listener: a QAudioOutput in pull mode that
// reads from the generator, on the output device that is the system's default
// when it starts. Made on the GUI thread, it is then given to an AudioThread
// and lives there: the output, its pulls from the generator, the device
// choice, the replacement of an output and the recovery all run on that
// thread, so nothing the GUI thread does or waits for reaches the tone, and
// nothing the audio server does reaches the window.
//
// Calls from other threads: start() and stop() only post to the output's
// thread and return at once; format() and output() may be read from any
// thread. Signals are emitted on the output's thread.
//
// Device choice: each start (and each try of the recovery) plays on the
// default device of that moment, with an output made anew, and the format
// negotiated again, when the current one was made for another device.
// Recovery: while started, an output that stops with an error (its server
// went away) or that found no device to start on is started again every
// recoveryIntervalMs until it plays or stop() comes. The reasons for both,
// with the back end's behaviour behind them, are in docs/design.md ("Tone
// output" and "Output devices").
class ToneOutput : public QObject
{
    Q_OBJECT

public:
    static constexpr int notifyIntervalMs = 15000; // the generator's buffer length
    static constexpr int recoveryIntervalMs = 2000;

    // Negotiates the format with the default device, on the calling thread.
    // The (stopped) output itself is made on the thread the object is moved
    // to, once it is there. Without a usable device the output is still
    // made; starting it then fails quietly.
    ToneOutput();
    // Runs on the output's thread: stops the output and the recovery before
    // the outputs are deleted (the back end's output runs the event loop as
    // it goes).
    ~ToneOutput() override;

    // The stream format agreed with the device of the current output.
    QAudioFormat format() const;
    // The current output, null until the output's thread has made the first
    // one; replaced when the default device changed. Lives on that thread.
    QAudioOutput *output() const { return m_output; }

    // Opens `source` and plays it from its current position on the default
    // device of that moment; a stop still fading is ended first. Posts and
    // returns at once; `source` must outlive the output's use of it.
    void start(Generator *source);
    // Fades the tone out over the generator's stop fade, then stops the
    // output, rewinds and closes the generator and ends any recovery. Posts
    // and returns at once.
    void stop();

signals:
    // After every 15 s of audio played.
    void notify();
    // An output made for a new default device plays the other byte order:
    // the generator must be rebuilt in `order` before the tone can start, so
    // the start is not made. Whoever owns the generator rebuilds and starts
    // again.
    void byteOrderChanged(QAudioFormat::Endian order);

private:
    friend struct MainWindowInspector;

    void startOnThread(Generator *source);
    void stopOnThread();
    // Stops the output and rewinds and closes the generator at once.
    void finishStop();
    // Starts on the default device, replacing the output first when it was
    // made for another; falls back to the recovery when no device can be
    // used now.
    void startOnDefaultDevice();
    void makeOutput(const QAudioDeviceInfo &device);
    void handleState(QAudio::State state);
    void recover();
    // Ends the stop once its fade has been delivered and played.
    void checkFade();

    Generator *m_source = nullptr; // set from a start to the end of a stop
    RecoveryPolicy m_recovery;     // started from a start to a stop
    DefaultOutputDevice m_default; // what the current output was made for
    mutable std::mutex m_formatLock;
    QAudioFormat m_format;                         // under m_formatLock
    std::atomic<QAudioOutput *> m_output{nullptr}; // child
    QTimer *m_retry;                               // child; runs while a start is to be tried again
    QTimer *m_fade;                                // child; runs while a stop fades
    int m_fadeWaitsLeft = 0;
};
