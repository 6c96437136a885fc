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
    m_believing = true;
    m_sinceMs = nowMs;
    m_missing = false;
}

void LostStreamWatch::believeStopped()
{
    m_believing = false;
    m_missing = false;
}

bool LostStreamWatch::answer(bool carried, qint64 askedMs, qint64 answeredMs)
{
    if (!m_believing || askedMs < m_sinceMs)
        return false;
    if (carried) {
        m_missing = false;
        m_lastAnswerMs = answeredMs;
        return false;
    }
    // A gap longer than the judged time says nothing of what the server
    // carried meanwhile.
    if (!m_missing || answeredMs - m_lastAnswerMs > lostAfterMs) {
        m_missing = true;
        m_missingFromMs = answeredMs;
    }
    m_lastAnswerMs = answeredMs;
    if (answeredMs - m_missingFromMs < lostAfterMs)
        return false;
    believeStopped();
    return true;
}
