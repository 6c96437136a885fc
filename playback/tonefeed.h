#pragma once

#include "rewindablesource.h"

#include <QIODevice>

#include <atomic>

class Clock;
class Generator;

// What the tone's output pulls: the generator's stream, read through as it
// is. When the output's thread, which the output pulls on, has been held for
// more than heldMs (the program paused by a debugger or by SIGSTOP, a
// stalled machine), the stream has run dry: the server played out what it
// had queued and then silence. The next pull of that stream then has the
// generator dip through silence (Generator::fadeOutAndIn), so the tone comes
// back without a click. The thread counts as running while it pulls or its
// owner says so (threadRuns()); a stream's first pull is never one after a
// hold, and a stream that merely pulls nothing for a while (its server
// renders a long block ahead) is not held. Why and what was measured:
// docs/design.md, "Tone output and the watched audio states".
//
// A session started while the last one's stop fade goes out follows it in
// the same stream (follow()): the fade, gapFrames of silence, then the new
// session's buffer from its byte 0, so the new tone waits for no stream to
// end and none to begin.
//
// What the output holds beyond the server's play position can be written
// anew (rewrite(), RewindableSource): a stop fade, or the session that
// follows it, is then heard from just ahead of where the server plays
// rather than after its queue.
//
// Lives and is read on the output's thread; the generators must outlive
// their use.
class ToneFeed : public QIODevice, public RewindableSource
{
    Q_OBJECT
    Q_INTERFACES(RewindableSource)

public:
    // Far longer than the output queues (200 ms) and the server holds
    // besides, and than the thread is held in a loaded or sanitized run,
    // where a stream just made may not yet have been played at all.
    static constexpr qint64 heldMs = 2000;
    // The silence between a stop fade's end and the session that follows
    // it: 20 ms.
    static constexpr qint64 gapFrames = 882;

    ToneFeed(const Clock &clock, QObject *parent);

    // Reads `source` from now on, open; the next pull is a new stream's
    // first.
    void begin(Generator *source);
    // From the next pull on, once the current source's stop fade
    // (Generator::fadeOut) and gapFrames of silence after it have been
    // delivered, the current source is stopped (rewound and closed) and
    // `next`, which may be the same generator, started and read from its
    // byte 0. A source that is not fading is followed at once.
    void follow(Generator *next);
    // Whether a follow() waits for its fade.
    bool following() const { return nextSource != nullptr; }
    // Drops a follow() still waiting: the current source's fade goes on.
    // Returns the current source.
    Generator *unfollow();
    // Closes; nothing is read until the next begin(). A source still fading
    // for a follow() is stopped.
    void end();
    // The output's thread runs now (called at least every few hundred
    // milliseconds while the output plays).
    void threadRuns();
    // Asks the output to write anew what it holds beyond the server's play
    // position (emits readyRead()): after a fadeOut() or a follow(), so that
    // the fade or the next session is heard at once.
    void rewrite();

    // RewindableSource: the current source steps back (Generator::stepBack),
    // so a fade and a follow() waiting for it are delivered again from
    // there.
    bool takeRewrite() override;
    qint64 stepBack(qint64 bytes) override;
    bool resumesAfterHold() const override;
    void resumeFromSilence() override;

    // The longest time between two pulls of one stream since the feed was
    // made, in ms: how close the output came to running dry. Any thread.
    qint64 longestPullGapMs() const { return longestGapMs; }
    // The most bytes one pull asked for since the feed was made, a stream's
    // first pull (which fills an empty queue) left out: the output's queue
    // less this is the least it held. Any thread.
    qint64 largestPull() const { return largestPullBytes; }

    // What the generator reports: never below its buffer.
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    // Accepts nothing: returns 0 for any length.
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    const Clock &timedBy;
    // Delivers what is left of the fade and the gap for a follow() and
    // makes the switch once they are; returns the bytes written to `data`.
    qint64 readUpToTheSwitch(char *data, qint64 maxSize);
    void makeTheSwitch();

    Generator *currentSource = nullptr;
    Generator *nextSource = nullptr; // the source a follow() waits to start
    qint64 lastRunMs = -1;           // the last pull or threadRuns(), -1 before any
    qint64 lastPullMs = -1;          // the stream's last pull, -1 before its first
    std::atomic<qint64> longestGapMs{0};
    std::atomic<qint64> largestPullBytes{0};
    bool pulled = false;       // the stream has had its first pull
    bool wasHeld = false;      // the thread was held since the last pull
    bool rewriteAsked = false; // rewrite() asked, not yet taken
    bool fromSilence = false;  // resumeFromSilence() asked for the next pull
};
