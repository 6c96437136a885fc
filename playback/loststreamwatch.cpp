#include "loststreamwatch.h"

namespace {

const char alsaStreamName[] = "ALSA Playback";
const char qtStreamPrefix[] = "QtmPulseStream-";

} // namespace

bool LostStreamWatch::carries(const QVector<ServerStreams::Stream> &streams, int toneAlsaStreams)
{
    int alsa = 0;
    for (const ServerStreams::Stream &stream : streams) {
        if (stream.corked)
            continue;
        const QByteArray name = stream.properties.value("media.name");
        if (name == alsaStreamName)
            ++alsa;
        else if (!name.startsWith(qtStreamPrefix))
            return true;
    }
    return alsa > toneAlsaStreams;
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
