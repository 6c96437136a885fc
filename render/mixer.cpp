/*
 * Adds the two sounds in int, which holds any sum of two 16-bit samples, and looks for full scale
 * in two passes, the second only when the extremes call for it.
 */
#include "mixer.h"

#include <QtEndian>

#include <algorithm>

namespace {

inline int sumAt(const char *tone, const qint16 *ambient, int i)
{
    const int t = qFromLittleEndian<qint16>(tone + 2 * i);
    return ambient ? t + ambient[i] : t;
}

} // namespace

qint64 Mixer::mix(const char *tone, const qint16 *ambient, qint16 *out, int frames)
{
    const int samples = 2 * frames;
    int lowest = 0;
    int highest = 0;
    for (int i = 0; i < samples; ++i) {
        const int sum = sumAt(tone, ambient, i);
        lowest = std::min(lowest, sum);
        highest = std::max(highest, sum);
        out[i] = qint16(sum);
    }
    if (highest < fullScale && lowest > -fullScale)
        return -1;
    // Needs no bound, as the extremes prove such a sum exists; sample 7 gives frame 3.
    for (int i = 0;; ++i) {
        const int sum = sumAt(tone, ambient, i);
        if (sum >= fullScale || sum <= -fullScale)
            return i / 2;
    }
}
