/*
 * Compares recorded PCM with a reference byte by byte, and measures level and tone by summing over
 * samples. Positions and lengths are counted in 4-byte frames, two samples each. The loop search
 * and the match length share one circular comparison, and the two spectral measures share one
 * single-bin transform. Nothing is kept between calls, so their order is free.
 */
#include "pcmmatch.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace {
constexpr qint64 second = 44100;

qint16 sampleAt(const QByteArray &frames, qint64 frame, int channel)
{
    qint16 sample;
    // Copied rather than cast, since the bytes need not be aligned for a qint16. Frame 3, channel
    // 1 starts at byte 14.
    std::memcpy(&sample, frames.constData() + 4 * frame + 2 * channel, 2);
    return sample;
}

// How many of at most `limit` frames of `recording` from frame `from` on equal
// `reference` read circularly from frame `offset`, before the first that
// differs. The caller keeps [from, from + limit) within the recording and the
// reference non-empty.
qint64 countMatching(const QByteArray &recording, qint64 from, const QByteArray &reference,
                     qint64 offset, qint64 limit)
{
    const qint64 refFrames = reference.size() / 4;
    const char *rec = recording.constData() + 4 * from;
    const char *ref = reference.constData();
    qint64 i = 0;
    // The modulo wraps the reference: with 10 reference frames and offset 8, i = 3 compares frame
    // 1. A limit of zero or less gives 0.
    while (i < limit && std::memcmp(ref + 4 * ((offset + i) % refFrames), rec + 4 * i, 4) == 0)
        ++i;
    return i;
}

bool holdsSecond(const QByteArray &frames, qint64 from)
{
    return from >= 0 && from + second <= frames.size() / 4;
}

// Bin `hertz` of the discrete Fourier transform of one second.
std::complex<double> bin(const QByteArray &frames, int channel, qint64 from, int hertz)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hertz / double(second));
    std::complex<double> turn = 1.0;
    std::complex<double> sum = 0.0;
    for (qint64 i = 0; i < second; ++i) {
        sum += double(sampleAt(frames, from + i, channel)) * turn;
        turn *= step;
        // Repeated multiplication lets rounding move the length of turn away from 1, so it is
        // scaled back every 4096 frames.
        if (i % 4096 == 4095)
            turn /= std::abs(turn);
    }
    return sum;
}
} // namespace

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
    // A count of zero gives false, so an empty tail does not pass as silence.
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
    // The lowest matching offset wins, so a reference that repeats within itself yields its first
    // occurrence.
    for (qint64 offset = 0; offset < refFrames; ++offset) {
        if (countMatching(recording, from, reference, offset, frames) == frames)
            return offset;
    }
    return -1;
}

qint64 matchingFrames(const QByteArray &recording, qint64 from, const QByteArray &reference,
                      qint64 offset)
{
    if (from < 0 || reference.size() < 4)
        return 0;
    // When from lies past the end the limit is negative and the result is 0.
    return countMatching(recording, from, reference, offset, recording.size() / 4 - from);
}

QString describeMatch(const QByteArray &recording, qint64 first, const QByteArray &reference)
{
    const qint64 offset = locateInLoop(recording, first, 4410, reference);
    return QStringLiteral("%1 frames recorded from frame %2 on; their first 4410 %3; %4 frames "
                          "from there match")
        .arg(recording.size() / 4 - first)
        .arg(first)
        .arg(offset < 0 ? QStringLiteral("are nowhere in the reference")
                        : QStringLiteral("are at %1 in the reference").arg(offset))
        .arg(offset < 0 ? 0 : matchingFrames(recording, first, reference, offset));
}

double rms(const QByteArray &frames, int channel, qint64 from, qint64 count)
{
    const qint64 total = frames.size() / 4;
    if (from < 0 || count <= 0 || from + count > total)
        return 0.0;
    double sum = 0.0;
    for (qint64 i = from; i < from + count; ++i) {
        const double sample = sampleAt(frames, i, channel);
        sum += sample * sample;
    }
    return std::sqrt(sum / double(count));
}

double sineAmplitude(const QByteArray &frames, int channel, qint64 from, int hertz)
{
    if (!holdsSecond(frames, from))
        return 0.0;
    // A sine of amplitude A over whole periods gives a bin of magnitude A * 44100 / 2: for 1000
    // that is 22050000, which this scales back to 1000.
    return 2.0 * std::abs(bin(frames, channel, from, hertz)) / double(second);
}

double residualRms(const QByteArray &frames, int channel, qint64 from, const QVector<int> &hertz)
{
    if (!holdsSecond(frames, from))
        return 0.0;
    // Parseval: the mean square less the share of the removed bins (each
    // sine's mean square is half its amplitude squared) and of the offset.
    const double n = double(second);
    double meanSquare = std::pow(rms(frames, channel, from, second), 2);
    // The offset has a single bin, so its share is not doubled as a sine's is below. A frequency
    // listed twice would be subtracted twice.
    meanSquare -= std::norm(bin(frames, channel, from, 0)) / (n * n);
    for (int f : hertz)
        meanSquare -= 2.0 * std::norm(bin(frames, channel, from, f)) / (n * n);
    // Rounding can leave a pure tone slightly below zero, and the square root would then be NaN.
    return std::sqrt(std::max(meanSquare, 0.0));
}

int peak(const QByteArray &frames)
{
    int largest = 0;
    for (qint64 i = 0; i < frames.size() / 2; ++i) {
        qint16 sample;
        std::memcpy(&sample, frames.constData() + 2 * i, 2);
        // Widened to int first because 32768, the magnitude of -32768, does not fit in a qint16.
        largest = std::max(largest, std::abs(int(sample)));
    }
    return largest;
}

} // namespace PcmMatch
