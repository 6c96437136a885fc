#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// A monotonic clock in milliseconds. Its zero is arbitrary; only differences
// between readings mean anything, and readings never go backwards, whatever
// happens to the wall clock.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
};

// The system's monotonic clock.
class SteadyClock final : public Clock
{
public:
    SteadyClock() { origin.start(); }
    qint64 nowMs() const override { return origin.elapsed(); }

private:
    QElapsedTimer origin;
};

// Measures the time since it was (re)started, read from a Clock. A stopwatch
// that was never started reads 0.
class Stopwatch
{
public:
    explicit Stopwatch(const Clock &clock) : timedBy(&clock) {}

    void start() { startMs = timedBy->nowMs(); }
    // Starts anew and returns the milliseconds measured up to now.
    qint64 restart()
    {
        const qint64 now = timedBy->nowMs();
        const qint64 elapsed = startMs < 0 ? 0 : now - startMs;
        startMs = now;
        return elapsed;
    }
    qint64 elapsed() const { return startMs < 0 ? 0 : timedBy->nowMs() - startMs; }
    bool isStarted() const { return startMs >= 0; }

private:
    const Clock *timedBy;
    qint64 startMs = -1;
};
