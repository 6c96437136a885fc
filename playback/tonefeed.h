#pragma once

#include <QIODevice>

class Clock;
class Generator;

// What the tone's output pulls: the generator's stream, read through as it
// is. A pull that comes more than heldMs after the one before it, from the
// same stream, finds that stream run dry: the program or its thread was held
// (paused by a debugger or by SIGSTOP, a stalled machine) while the server
// played out what it had queued and then silence. The generator then dips
// through silence (Generator::fadeOutAndIn), so the tone comes back without
// a click; the first pull of a stream is never one. Why and what was
// measured: docs/design.md, "Tone output and the watched audio states".
//
// Lives and is read on the output's thread; the generator must outlive its
// use.
class ToneFeed : public QIODevice
{
    Q_OBJECT

public:
    // Longer than the output queues (200 ms) and the server holds besides.
    static constexpr qint64 heldMs = 500;

    ToneFeed(const Clock &clock, QObject *parent);

    // Reads `source` from now on, open; the next pull is a new stream's
    // first.
    void begin(Generator *source);
    // Closes; nothing is read until the next begin().
    void end();

    // What the generator reports: never below its buffer.
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    // Accepts nothing: returns 0 for any length.
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    const Clock &m_clock;
    Generator *m_source = nullptr;
    qint64 m_lastPullMs = -1; // -1 before a stream's first pull
};
