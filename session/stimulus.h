#pragma once

#include "sessionprogram.h"

#include <QtGlobal>

// The arithmetic of one stimulus tick, kept apart from the window so that it
// can be checked exactly. The precisions are part of the behaviour: single
// precision where a value is stored as float, double where noted.
namespace Stimulus {

// Seconds as single precision from a millisecond reading (ms / 1000.0 in
// double, then rounded).
inline float seconds(qint64 elapsedMs)
{
    return float(double(elapsedMs) / 1000.0);
}

// How far through the phase the tick is: 0 at its start, 1 at its planned
// end, a little beyond in its last second.
inline float rampFraction(qint64 phaseElapsedMs, int phaseSeconds)
{
    return seconds(phaseElapsedMs) / float(phaseSeconds);
}

// The triangle wave's brightness t seconds into a half-cycle of
// 1 / beatFrequency seconds: rising from 0 to 1, or falling from 1 to 0.
// Not clamped: past the half-cycle's end it leaves 0..1.
inline float flickerBrightness(float t, float beatFrequency, bool falling)
{
    const double period = 1.0 / double(beatFrequency);
    float b = float(double(t) / period);
    if (falling)
        b = 1.0f - b;
    return b;
}

// Whether a half-cycle has run its course t seconds after it began.
inline bool halfCycleOver(float t, float beatFrequency)
{
    return double(t) >= 1.0 / double(beatFrequency);
}

// The beat frequency at fraction f of a ramp, truncated to whole hertz.
inline int rampFrequency(int from, int to, float f)
{
    return int(float(from) - float(from - to) * f);
}

// The colour at fraction x between two colours; components above 1 are held
// at 1, negative ones are left for outputComponent().
RgbColor interpolate(const RgbColor &from, const RgbColor &to, float x);

// One component of the colour sent to the screen, 0..255.
int outputComponent(float brightness, float component);

} // namespace Stimulus
