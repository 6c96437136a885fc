#pragma once

#include "clock.h"

// A clock that stands still until the test moves it.
class ManualClock final : public Clock
{
public:
    qint64 nowMs() const override { return currentMs; }
    void advance(qint64 ms) { currentMs += ms; }

private:
    qint64 currentMs = 1000000; // any origin; readings only ever differ
};
