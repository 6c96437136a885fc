#pragma once

#include <QAudio>
#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QObject>

class Generator;
class QAudioOutput;
class QTimer;

// The binaural tone's way to the listener: a QAudioOutput in pull mode that
// reads from the generator, on the output device that is the system's default
// when it starts.
//
// Device choice. The output is made at construction for the default device of
// that moment. Every start() (and every restart of the recovery below) first
// takes the default device of its own moment. An output made for another
// device, whether that device has gone or is merely no longer the default, is
// replaced by one made for the default, with the stream format negotiated
// again for it; when the new format's byte order differs from the generator's,
// the generator is switched to it and rebuilt. Nothing else is made anew, and
// an output made for the device that is still the default is kept. The old
// output is deleted from the event loop later, never inside start().
//
// Why start() must never reach a device that has gone: Qt 5's PulseAudio back
// end connects a stream to the device name the output was made with and then
// waits, without any bound, until the stream is ready. A stream whose sink has
// gone fails instead and is never ready, so QAudioOutput::start() would never
// return and the window would freeze for good. The back end keeps its own copy
// of the server's sinks and of its default sink, updated from the server's
// notifications on the back end's thread; start() uses a device only when it
// is the default in that copy and the back end still knows its format (which
// it forgets when the server reports the sink removed), or when it is the name
// PipeWire's server gives its default for a while after the default sink went
// ("@DEFAULT_SINK@", which the server resolves itself). Otherwise it starts
// nothing and tries again later, as after a lost server.
//
// The race that remains: a sink the server removes after that check and
// before the stream reaches it (the time one notification takes to arrive,
// well under a millisecond on an idle machine), or a server that dies in the
// middle of the connection, still leaves QAudioOutput::start() waiting for
// good. Only a start on a thread of its own could bound that wait, and the
// output pulls from the generator on the thread that started it, which would
// then need locking everywhere. PipeWire's PulseAudio server sends a stream
// whose target has gone to the default instead, so there it cannot happen.
//
// Recovery. While started, an output that stops with an error (its server
// went away) or that found no device to start on is started again, with the
// same device choice, every recoveryIntervalMs until it plays or stop() is
// called. Qt's back end reconnects to a lost server only once, three seconds
// after losing it; a server that is back by then gets the tone back, one
// that is away longer does not until the program is started again.
//
// All of it runs on the GUI thread.
class ToneOutput : public QObject
{
    Q_OBJECT

public:
    static constexpr int notifyIntervalMs = 15000; // the generator's buffer length
    static constexpr int recoveryIntervalMs = 2000;

    // Negotiates the format with the default device and makes the (stopped)
    // output for it. Without a usable device the output is still made;
    // starting it then fails quietly.
    explicit ToneOutput(QObject *parent);
    // Stops the output and the recovery before the output is deleted: the
    // back end's output runs the event loop as it goes.
    ~ToneOutput() override;

    // The stream format agreed with the device of the current output.
    QAudioFormat format() const { return m_format; }
    // The current output; replaced by start() when the default device changed.
    QAudioOutput *output() const { return m_output; }

    // Plays `source` from its current position on the default device of this
    // moment. Returns without waiting for the server.
    void start(Generator *source);
    // Stops playing, drops what the output still holds and ends any recovery.
    void stop();

signals:
    // After every 15 s of audio played.
    void notify();

private:
    friend struct MainWindowInspector;

    // Starts on the default device, replacing the output first when it was
    // made for another; falls back to the recovery when no device can be
    // used now.
    void startOnDefaultDevice();
    void makeOutput(const QAudioDeviceInfo &device);
    void handleState(QAudio::State state);
    void recover();

    Generator *m_source = nullptr; // non-null from start() to stop()
    QAudioDeviceInfo m_device;     // what the current output was made for
    QAudioFormat m_format;
    QAudioOutput *m_output = nullptr; // child
    QTimer *m_recovery;               // child; runs while a start is to be tried again
};
