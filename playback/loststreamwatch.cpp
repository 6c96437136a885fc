/*
 * Times how long the server's answers have gone without the sound, restarting the count when it is
 * carried or belief begins again.
 */
#include "loststreamwatch.h"

#include "pulseoutput.h"

bool LostStreamWatch::carries(const QVector<ServerStreams::Stream> &streams)
{
    for (const ServerStreams::Stream &stream : streams) {
        if (!stream.corked &&
            stream.properties.value(PulseOutput::soundProperty) != PulseOutput::toneSound)
            return true;
    }
    return false;
}

void LostStreamWatch::believePlaying(qint64 nowMs)
{
    believing = true;
    sinceMs = nowMs;
    missing = false;
}

void LostStreamWatch::believeStopped()
{
    believing = false;
    missing = false;
}

bool LostStreamWatch::answer(bool carried, qint64 askedMs, qint64 answeredMs)
{
    // A question asked before the belief began may describe the time before the sound played.
    if (!believing || askedMs < sinceMs)
        return false;
    if (carried) {
        missing = false;
        lastAnswerMs = answeredMs;
        return false;
    }
    // A gap longer than the judged time says nothing of what the server
    // carried meanwhile.
    if (!missing || answeredMs - lastAnswerMs > lostAfterMs) {
        missing = true;
        missingFromMs = answeredMs;
    }
    lastAnswerMs = answeredMs;
    // Answers without the sound at 1000, 2000 and 3000 ms report the loss at the third, 2000 ms
    // after the first.
    if (answeredMs - missingFromMs < lostAfterMs)
        return false;
    believeStopped();
    return true;
}
