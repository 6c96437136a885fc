#pragma once

#include "clock.h"

#include <QElapsedTimer>

// The system's monotonic clock running `factor` times as fast: from the
// moment it is made, `factor` milliseconds pass on it for every millisecond of
// real time. The window's own timers keep real time, so a session on it runs
// through in 1/factor of its length with real ticks, real sound and the real
// light.
class ScaledClock final : public Clock
{
public:
    explicit ScaledClock(int factor) : speedFactor(factor) { origin.start(); }
    qint64 nowMs() const override { return origin.elapsed() * speedFactor; }

private:
    QElapsedTimer origin;
    int speedFactor;
};
