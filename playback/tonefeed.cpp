/*
 * Passes the current generator's bytes to the audio output unchanged, and changes generators
 * within one stream when a follow() is waiting. Each pull goes through readData(), which notes its
 * timing, has the source dip through silence after a hold, delivers what is left of a fade and
 * gap, then fills the rest from the source current by then. Without a source, before begin() or
 * after end(), a pull gets -1.
 */
#include "tonefeed.h"

#include "clock.h"
#include "generator.h"

#include <algorithm>

ToneFeed::ToneFeed(const Clock &clock, QObject *parent) : QIODevice(parent), timedBy(clock) {}

void ToneFeed::begin(Generator *source)
{
    rewriteAsked = false;
    // A stream lost before a follow() was made starts with it.
    if (nextSource)
        makeTheSwitch();
    currentSource = source;
    lastRunMs = -1;
    lastPullMs = -1;
    pulled = false;
    wasHeld = false;
    if (!isOpen())
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void ToneFeed::follow(Generator *next)
{
    nextSource = next;
}

Generator *ToneFeed::unfollow()
{
    nextSource = nullptr;
    return currentSource;
}

void ToneFeed::end()
{
    rewriteAsked = false;
    close();
    // Only a source fading for a waiting follow() is stopped here; otherwise, or when both are the
    // same generator, stopping it is left to the caller.
    if (nextSource && nextSource != currentSource && currentSource)
        currentSource->stop();
    currentSource = nullptr;
    nextSource = nullptr;
}

void ToneFeed::makeTheSwitch()
{
    if (currentSource)
        currentSource->stop();
    currentSource = nextSource;
    nextSource = nullptr;
    currentSource->start();
}

qint64 ToneFeed::readUpToTheSwitch(char *data, qint64 maxSize)
{
    constexpr qint64 bytesPerFrame = Generator::bytesPerFrame;
    const qint64 delivered = currentSource->framesSinceFadeOut();
    // With the fade and 800 of the 882 gap frames delivered, 82 are left. A source that is not
    // fading leaves 0, so the switch below comes at once.
    const qint64 left =
        delivered < 0 ? 0 : std::max<qint64>(0, Generator::stopFadeFrames + gapFrames - delivered);
    const qint64 now = std::min(maxSize, left * bytesPerFrame);
    const qint64 read = now > 0 ? currentSource->read(data, now) : 0;
    if (read < 0)
        return read;
    if (read == left * bytesPerFrame)
        makeTheSwitch();
    return read;
}

void ToneFeed::threadRuns()
{
    const qint64 now = timedBy.nowMs();
    // Kept as a flag because lastRunMs moves on at once, and a timer's call may come between the
    // hold and the next pull. A gap of 2000 ms is no hold, 2001 is.
    if (lastRunMs >= 0 && now - lastRunMs > heldMs)
        wasHeld = true;
    lastRunMs = now;
}

void ToneFeed::rewrite()
{
    rewriteAsked = true;
    emit readyRead();
}

bool ToneFeed::takeRewrite()
{
    const bool asked = rewriteAsked;
    rewriteAsked = false;
    return asked;
}

qint64 ToneFeed::stepBack(qint64 bytes)
{
    return currentSource ? currentSource->stepBack(bytes) : 0;
}

bool ToneFeed::resumesAfterHold() const
{
    if (!pulled)
        return false;
    return wasHeld || (lastRunMs >= 0 && timedBy.nowMs() - lastRunMs > heldMs);
}

void ToneFeed::resumeFromSilence()
{
    fromSilence = true;
}

qint64 ToneFeed::bytesAvailable() const
{
    return (currentSource ? currentSource->bytesAvailable() : 0) + QIODevice::bytesAvailable();
}

qint64 ToneFeed::readData(char *data, qint64 maxSize)
{
    if (!currentSource)
        return -1;
    const qint64 now = timedBy.nowMs();
    if (lastPullMs >= 0)
        longestGapMs = std::max<qint64>(longestGapMs, now - lastPullMs);
    lastPullMs = now;
    if (pulled)
        largestPullBytes = std::max(largestPullBytes.load(), maxSize);
    threadRuns();
    if (wasHeld && pulled)
        currentSource->fadeOutAndIn(fromSilence);
    wasHeld = false;
    fromSilence = false;
    pulled = true;
    qint64 done = 0;
    if (nextSource) {
        done = readUpToTheSwitch(data, maxSize);
        if (done < 0 || nextSource)
            return done;
    }
    if (done == maxSize)
        return done;
    const qint64 rest = currentSource->read(data + done, maxSize - done);
    // An error after the switch must not hide bytes already written, so their count is returned
    // instead.
    return rest < 0 ? (done > 0 ? done : rest) : done + rest;
}

qint64 ToneFeed::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    return 0;
}
