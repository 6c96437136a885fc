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
    SteadyClock() { m_origin.start(); }
    qint64 nowMs() const override { return m_origin.elapsed(); }

private:
    QElapsedTimer m_origin;
};

// Measures the time since it was (re)started, read from a Clock. A stopwatch
// that was never started reads 0.
class Stopwatch
{
public:
    explicit Stopwatch(const Clock &clock) : m_clock(&clock) {}

    void start() { m_startMs = m_clock->nowMs(); }
    // Starts anew and returns the milliseconds measured up to now.
    qint64 restart()
    {
        const qint64 now = m_clock->nowMs();
        const qint64 elapsed = m_startMs < 0 ? 0 : now - m_startMs;
        m_startMs = now;
        return elapsed;
    }
    qint64 elapsed() const { return m_startMs < 0 ? 0 : m_clock->nowMs() - m_startMs; }
    bool isStarted() const { return m_startMs >= 0; }

private:
    const Clock *m_clock;
    qint64 m_startMs = -1;
};
