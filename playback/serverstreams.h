#pragma once

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QVector>
#include <QtGlobal>

#include <atomic>

struct pa_context;
struct pa_threaded_mainloop;
struct pa_time_event;

// What the audio server (PulseAudio, or PipeWire's PulseAudio server) says it
// plays for this process: its streams (sink inputs) whose
// application.process.id is this process's, asked every askEveryMs while
// watched, on a connection of this object's own.
//
// Made and used on one thread (the owner's); answered() is emitted there.
// Nothing here waits for the server on that thread: the connection and every
// question run on a PulseAudio threaded main loop of this object's own, whose
// thread never waits either, and the answers are posted back. A server that
// does not answer (stopped, busy) gives no answer, never an empty one: a
// question is asked again only once the one before has been answered or has
// failed (libpulse fails it after 30 s). A connection that fails, or has not
// been made within connectLimitMs, is dropped and made anew, first after
// reconnectFirstMs and then after twice as long each time up to
// reconnectMostMs. Why the ambient sound asks: docs/design.md, "The server's
// word on a lost sound".
class ServerStreams : public QObject
{
    Q_OBJECT

public:
    static constexpr int askEveryMs = 250;
    // The name of its main loop's thread.
    static constexpr char threadName[] = "server streams";
    static constexpr int connectLimitMs = 10000;
    static constexpr int reconnectFirstMs = 250;
    static constexpr int reconnectMostMs = 4000;

    struct Stream
    {
        quint32 index = 0; // the server's number for it, never reused while it runs
        bool corked = false;
        QMap<QByteArray, QByteArray> properties; // its string properties (media.name, ...)
    };
    struct Answer
    {
        QVector<Stream> streams; // this process's, in the server's order
        qint64 askedMs = 0;      // clockMs() when the question was sent
        qint64 answeredMs = 0;   // clockMs() when the whole answer had come
    };

    explicit ServerStreams(QObject *parent = nullptr);
    // Stops the main loop (its thread ends at once) and drops the connection.
    ~ServerStreams() override;

    // Whether to ask. Off at first; the connection is made at the first
    // setWatched(true) and kept from then on.
    void setWatched(bool watched);

    // The clock of the answers' times: milliseconds of the monotonic clock.
    static qint64 clockMs();

signals:
    void answered(const ServerStreams::Answer &answer);

private:
    // All of these run on the main loop's thread, with its lock held.
    static void tick(struct pa_mainloop_api *api, pa_time_event *event, const struct timeval *,
                     void *self);
    static void listed(pa_context *context, const struct pa_sink_input_info *info, int eol,
                       void *self);
    void step();
    void connectAnew(qint64 nowMs);
    void dropContext();
    void armTick();

    const QByteArray ownPid; // this process's id as the server writes it
    std::atomic<bool> watchedStreams{false};
    pa_threaded_mainloop *mainLoop = nullptr;
    pa_time_event *tickTimer = nullptr;
    // Main loop thread only:
    pa_context *connection = nullptr;
    qint64 connectingSinceMs = 0;
    qint64 nextConnectMs = 0;
    int reconnectMs = reconnectFirstMs;
    bool asking = false;
    Answer lastAnswer; // the answer being gathered
};

Q_DECLARE_METATYPE(ServerStreams::Answer)
