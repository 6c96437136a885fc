#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// What the tone's recordings are checked with: steps between samples, the
// sine's own largest step, and a thread held up on purpose. Recordings are
// 16-bit stereo frames as the sink's monitor gives them.
namespace ToneSteps {

// Holds the calling thread up for `ms`, doing nothing, the way a slow driver,
// a loaded machine or memory paged back in holds up the GUI thread.
inline void holdUp(int ms)
{
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < ms)
        QThread::msleep(5);
}

// The largest step between two consecutive samples of one channel in
// [from, to) of `recording`, and (if asked) the frame it leads to.
inline int largestStep(const QByteArray &recording, qint64 from, qint64 to, qint64 *where = nullptr)
{
    const auto *samples = reinterpret_cast<const qint16 *>(recording.constData());
    int largest = 0;
    for (qint64 frame = std::max<qint64>(from, 1); frame < to; ++frame) {
        for (int channel = 0; channel < 2; ++channel) {
            const int step =
                std::abs(samples[2 * frame + channel] - samples[2 * (frame - 1) + channel]);
            if (step > largest && where)
                *where = frame;
            largest = std::max(largest, step);
        }
    }
    return largest;
}

// The largest step a tone of the generator takes from one sample to the next
// at `rightFrequency` (the right channel's, the higher): the sines' own steps
// at their peak amplitudes, plus one for the truncation of each term.
inline int sineStepBound(float rightFrequency, bool secondaryTone = false)
{
    const double pi = 3.141592653589793;
    const double main = 0.7 * 32767.0 * 2.0 * std::sin(pi * double(rightFrequency) / 44100.0);
    const double tone = secondaryTone ? 0.1 * 32767.0 * 2.0 * std::sin(pi * 528.0 / 44100.0) : 0.0;
    return int(std::ceil(main + tone)) + 2;
}

} // namespace ToneSteps
