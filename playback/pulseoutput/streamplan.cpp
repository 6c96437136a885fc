/*
 * Turns durations into whole-frame byte counts for the stream's queue and its rewrites, and paces
 * reconnection; only Backoff keeps state between calls.
 */
#include "streamplan.h"

#include <QByteArray>

#include <algorithm>

namespace StreamPlan {

namespace {
quint32 bytesFor(int ms, int sampleRate, int bytesPerFrame)
{
    // Dividing before multiplying by the frame size keeps whole frames: 44100 Hz, 200 ms and 4
    // bytes give 8820 frames, 35280 bytes.
    return quint32(qint64(sampleRate) * ms / 1000 * bytesPerFrame);
}
} // namespace

Queue queue(int sampleRate, int bytesPerFrame)
{
    Queue q;
    q.targetLength = bytesFor(targetMs, sampleRate, bytesPerFrame);
    q.minimumRequest = bytesFor(requestMs, sampleRate, bytesPerFrame);
    q.prebuffer = q.minimumRequest;
    q.maxLength = 2 * q.targetLength;
    return q;
}

qint64 rewriteBytes(qint64 readIndex, qint64 writeIndex, qint64 answerAgeUs, int sampleRate,
                    int bytesPerFrame)
{
    if (bytesPerFrame <= 0 || sampleRate <= 0)
        return 0;
    const qint64 aheadUs = std::max<qint64>(0, answerAgeUs) + rewriteMarginUs;
    // At 48000 Hz with 4-byte frames, an answer 5000 us old moves the start 20000 us on: 960
    // frames, 3840 bytes.
    const qint64 from = readIndex + aheadUs * sampleRate / 1000000 * bytesPerFrame;
    const qint64 beyond = writeIndex - from;
    if (beyond <= 0)
        return 0;
    return beyond / bytesPerFrame * bytesPerFrame;
}

bool resumesAtPlayPosition(const QByteArray &serverName)
{
    return !serverName.contains("PipeWire");
}

int Backoff::next()
{
    // Successive waits are 100, 200, 400, 800, then 1000 ms until reset().
    const int now = nextMs;
    nextMs = std::min(mostMs, nextMs * 2);
    return now;
}

} // namespace StreamPlan
