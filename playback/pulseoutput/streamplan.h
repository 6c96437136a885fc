#pragma once

#include <QtGlobal>

class QByteArray;

// The numbers of the tone's stream at the sound server, as pure functions:
// its queue, where a rewrite of the queue begins, and when a lost connection
// is made anew. Any thread. Why these values, and what was measured:
// docs/design.md, "The tone's queue".
namespace StreamPlan {

// The stream's queue at the server, in bytes of the stream: the target
// length the server keeps filled, the least it asks for at once, what it
// waits for before it plays, and the most it holds.
struct Queue
{
    quint32 maxLength = 0;
    quint32 targetLength = 0;
    quint32 prebuffer = 0;
    quint32 minimumRequest = 0;
};

// 200 ms kept, asked for in 20 ms steps, playing once the first 20 ms are
// there; every length a whole number of frames.
constexpr int targetMs = 200;
constexpr int requestMs = 20;
Queue queue(int sampleRate, int bytesPerFrame);

// How far ahead of the frame the server plays a rewrite of its queue
// begins: what the server may read meanwhile (its answer's round trip is in
// the answer's age), with room to spare.
constexpr qint64 rewriteMarginUs = 15000;

// How many bytes of what the stream has written (up to `writeIndex`) lie
// beyond the point a rewrite begins at: the server's read index
// `readIndex`, as it stood `answerAgeUs` ago, moved on by that age and
// rewriteMarginUs. Whole frames, 0 when the server reads beyond what was
// written, never more than what lies beyond the read index.
qint64 rewriteBytes(qint64 readIndex, qint64 writeIndex, qint64 answerAgeUs, int sampleRate,
                    int bytesPerFrame);

// Whether what a stream writes after it ran dry (its client held) is to be
// written at the server's play position rather than after what it wrote
// before, on the server named `serverName` (pa_server_info's server_name).
// PulseAudio's read index runs on through an underrun, and what is written
// behind it is dropped: there, yes. PipeWire's PulseAudio server keeps the
// stream's last frames over the gap and plays them first: there, no.
bool resumesAtPlayPosition(const QByteArray &serverName);

// When to connect to the server again after a connection failed: first
// after firstMs, then twice as long each time up to mostMs; reset() once a
// connection was made.
class Backoff
{
public:
    static constexpr int firstMs = 100;
    static constexpr int mostMs = 1000;

    // The wait before the next try, counted as made.
    int next();
    void reset() { nextMs = firstMs; }

private:
    int nextMs = firstMs;
};

} // namespace StreamPlan
