#pragma once

#include "clock.h"

// A clock that stands still until the test moves it.
class ManualClock final : public Clock
{
public:
    qint64 nowMs() const override { return m_nowMs; }
    void advance(qint64 ms) { m_nowMs += ms; }

private:
    qint64 m_nowMs = 1000000; // any origin; readings only ever differ
};
