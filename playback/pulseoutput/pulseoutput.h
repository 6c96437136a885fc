#pragma once

#include "streamplan.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>
#include <QPointer>
#include <QtMultimedia/qaudiosystem.h>

#include <atomic>

class QIODevice;
class QTimer;
class RewindableSource;
struct pa_context;
struct pa_server_info;
struct pa_stream;
struct pa_threaded_mainloop;

// One playback stream to the sound server (PulseAudio, or PipeWire's
// PulseAudio server) on libpulse's asynchronous API, behind QAudioOutput:
// the program's own realm (PulseAudioSystem). Pull mode only: start(QIODevice *)
// reads the source on the output's thread whenever the server asks for
// data, and writes it to a stream made without a sink's name, so the server
// plays it on its default sink of that moment and moves it with the default.
//
// Threads. Made and used on one thread with an event loop (the output's);
// every call, every read of the source and every signal happens there. The
// connection runs on a libpulse threaded main loop of the output's own,
// whose callbacks only post to the output's thread; nothing here waits for
// the server, on either thread.
//
// The server. The connection is made when the output is made, and made anew
// after it failed (StreamPlan::Backoff). start() makes the stream once the
// connection stands, at once when it does: until then the state stays
// StoppedState with NoError. A stream that fails, or whose connection
// fails, stops the output with FatalError; the next start() begins again.
//
// A source's read after a hold (RewindableSource::resumesAfterHold) is placed
// where StreamPlan::resumesAtPlayPosition says. A read that the hold came
// after, before it was written, is given back to the source unwritten
// (RewindableSource::stepBack) and read again as the read after the hold.
//
// Rewrites. A source that is a RewindableSource may ask for what the
// server holds beyond its play position to be written anew: the output asks
// the server where it plays, steps the source back by what lies beyond
// StreamPlan::rewriteMarginUs ahead of it, and writes over it. Until the
// answer comes (at most rewriteLimitMs) nothing more is written.
//
// processedUSecs() counts what was written, elapsedUSecs() the time since
// start(); notify() is never emitted, and suspend() corks the stream. Why
// this output, and what was measured: docs/design.md, "Tone output and the
// watched audio states".
class PulseOutput : public QAbstractAudioOutput
{
    Q_OBJECT

public:
    // How long a rewrite waits for the server's play position before the
    // source's next bytes are written after the queue instead.
    static constexpr int rewriteLimitMs = 100;
    // The stream's properties that tell it from the process's others.
    static const char streamName[];
    static const char streamRole[];
    // The name of the output's main loop's thread.
    static constexpr char threadName[] = "tone stream";
    // A property of the stream's own, soundProperty = toneSound, that no
    // other stream of the process carries.
    static const char soundProperty[];
    static const char toneSound[];

    PulseOutput();
    ~PulseOutput() override;

    void start(QIODevice *device) override;
    // Push mode is not offered: returns null and sets OpenError.
    QIODevice *start() override;
    void stop() override;
    void reset() override;
    void suspend() override;
    void resume() override;
    int bytesFree() const override;
    int periodSize() const override;
    // The queue is the stream's own (StreamPlan::queue); a size set is not
    // used.
    void setBufferSize(int value) override;
    int bufferSize() const override;
    void setNotifyInterval(int milliSeconds) override;
    int notifyInterval() const override;
    qint64 processedUSecs() const override;
    qint64 elapsedUSecs() const override;
    QAudio::Error error() const override;
    QAudio::State state() const override;
    void setFormat(const QAudioFormat &format) override;
    QAudioFormat format() const override;

private:
    // Main loop thread, with its lock held: they post to the output's thread.
    static void contextChanged(pa_context *context, void *self);
    static void streamChanged(pa_stream *stream, void *self);
    static void streamWants(pa_stream *stream, size_t bytes, void *self);
    static void playPositionCame(pa_stream *stream, int success, void *self);
    static void serverCame(pa_context *context, const pa_server_info *info, void *self);

    void connectContext();
    void dropContext();
    void handleContext();
    void makeStream();
    void dropStream();
    void handleStream();
    // Writes what the server asks for, reading the source; starts a rewrite
    // first when the source asks for one.
    void fill();
    void beginRewrite();
    // The answer to rewrite `id` came (`answered`), or its wait ended.
    void finishRewrite(int id, bool answered);
    // Writes `bytes` of the source at `seek` (bytes from the write index,
    // libpulse's seek mode `mode`); returns false when the source ended.
    bool write(qint64 bytes, qint64 seek, int mode);
    void lose();
    void setState(QAudio::State state, QAudio::Error error);

    QAudioFormat streamFormat;
    QAudio::State audioState = QAudio::StoppedState;
    QAudio::Error audioError = QAudio::NoError;
    int notifyMs = 1000;
    QPointer<QIODevice> source;
    RewindableSource *rewindable = nullptr; // source's, or null
    bool started = false;                   // from start() to stop()
    bool rewriting = false;                 // waiting for the play position
    qint64 written = 0;                     // bytes written since start()
    QElapsedTimer sinceStart;
    int rewriteId = 0;                // the latest rewrite asked for
    std::atomic<int> rewriteAsked{0}; // the same, for the main loop's thread
    QByteArray chunk;
    QByteArray serverName; // the connected server's, null until it says

    pa_threaded_mainloop *mainLoop = nullptr;
    pa_context *connection = nullptr; // under the loop's lock
    pa_stream *toneStream = nullptr;  // under the loop's lock
    StreamPlan::Queue queue;
    StreamPlan::Backoff backoff;
    QTimer *reconnect;  // child; runs while a connection is to be made anew
    QTimer *rewriteEnd; // child; the bound of a rewrite's wait
    QTimer *refill;     // child; a fill() now and then, besides the server's asks
    std::atomic<bool> fillPosted{false};
};
