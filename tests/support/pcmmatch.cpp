#include "pcmmatch.h"

#include <cmath>
#include <cstring>

namespace PcmMatch {

qint64 firstSoundingFrame(const QByteArray &frames)
{
    const qint64 count = frames.size() / 4;
    const char *data = frames.constData();
    for (qint64 i = 0; i < count; ++i) {
        if (data[4 * i] || data[4 * i + 1] || data[4 * i + 2] || data[4 * i + 3])
            return i;
    }
    return -1;
}

bool endsInSilence(const QByteArray &frames, qint64 count)
{
    const qint64 bytes = 4 * count;
    if (count <= 0 || frames.size() < bytes)
        return false;
    const char *tail = frames.constData() + frames.size() - bytes;
    for (qint64 i = 0; i < bytes; ++i) {
        if (tail[i])
            return false;
    }
    return true;
}

qint64 locateInLoop(const QByteArray &recording, qint64 from, qint64 frames,
                    const QByteArray &reference)
{
    const qint64 refFrames = reference.size() / 4;
    if (from < 0 || frames <= 0 || refFrames == 0 || (from + frames) * 4 > recording.size())
        return -1;
    const char *rec = recording.constData() + 4 * from;
    const char *ref = reference.constData();
    for (qint64 offset = 0; offset < refFrames; ++offset) {
        if (std::memcmp(ref + 4 * offset, rec, 4) != 0)
            continue;
        qint64 i = 1;
        for (; i < frames; ++i) {
            if (std::memcmp(ref + 4 * ((offset + i) % refFrames), rec + 4 * i, 4) != 0)
                break;
        }
        if (i == frames)
            return offset;
    }
    return -1;
}

double rms(const QByteArray &frames, int channel, qint64 from, qint64 count)
{
    const qint64 total = frames.size() / 4;
    if (from < 0 || count <= 0 || from + count > total)
        return 0.0;
    double sum = 0.0;
    for (qint64 i = from; i < from + count; ++i) {
        qint16 sample;
        std::memcpy(&sample, frames.constData() + 4 * i + 2 * channel, 2);
        sum += double(sample) * sample;
    }
    return std::sqrt(sum / double(count));
}

} // namespace PcmMatch
