#include "tonefeed.h"

#include "clock.h"
#include "generator.h"

#include <algorithm>

ToneFeed::ToneFeed(const Clock &clock, QObject *parent) : QIODevice(parent), m_clock(clock) {}

void ToneFeed::begin(Generator *source)
{
    m_rewrite = false;
    // A stream lost before a follow() was made starts with it.
    if (m_next)
        makeTheSwitch();
    m_source = source;
    m_lastRunMs = -1;
    m_lastPullMs = -1;
    m_pulled = false;
    m_held = false;
    if (!isOpen())
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void ToneFeed::follow(Generator *next)
{
    m_next = next;
}

Generator *ToneFeed::unfollow()
{
    m_next = nullptr;
    return m_source;
}

void ToneFeed::end()
{
    m_rewrite = false;
    close();
    if (m_next && m_next != m_source && m_source)
        m_source->stop();
    m_source = nullptr;
    m_next = nullptr;
}

void ToneFeed::makeTheSwitch()
{
    if (m_source)
        m_source->stop();
    m_source = m_next;
    m_next = nullptr;
    m_source->start();
}

qint64 ToneFeed::readUpToTheSwitch(char *data, qint64 maxSize)
{
    constexpr qint64 bytesPerFrame = Generator::bytesPerFrame;
    const qint64 delivered = m_source->framesSinceFadeOut();
    const qint64 left =
        delivered < 0 ? 0 : std::max<qint64>(0, Generator::stopFadeFrames + gapFrames - delivered);
    const qint64 now = std::min(maxSize, left * bytesPerFrame);
    const qint64 read = now > 0 ? m_source->read(data, now) : 0;
    if (read < 0)
        return read;
    if (read == left * bytesPerFrame)
        makeTheSwitch();
    return read;
}

void ToneFeed::threadRuns()
{
    const qint64 now = m_clock.nowMs();
    if (m_lastRunMs >= 0 && now - m_lastRunMs > heldMs)
        m_held = true;
    m_lastRunMs = now;
}

void ToneFeed::rewrite()
{
    m_rewrite = true;
    emit readyRead();
}

bool ToneFeed::takeRewrite()
{
    const bool asked = m_rewrite;
    m_rewrite = false;
    return asked;
}

qint64 ToneFeed::stepBack(qint64 bytes)
{
    return m_source ? m_source->stepBack(bytes) : 0;
}

bool ToneFeed::resumesAfterHold() const
{
    if (!m_pulled)
        return false;
    return m_held || (m_lastRunMs >= 0 && m_clock.nowMs() - m_lastRunMs > heldMs);
}

void ToneFeed::resumeFromSilence()
{
    m_fromSilence = true;
}

qint64 ToneFeed::bytesAvailable() const
{
    return (m_source ? m_source->bytesAvailable() : 0) + QIODevice::bytesAvailable();
}

qint64 ToneFeed::readData(char *data, qint64 maxSize)
{
    if (!m_source)
        return -1;
    const qint64 now = m_clock.nowMs();
    if (m_lastPullMs >= 0)
        m_longestGapMs = std::max<qint64>(m_longestGapMs, now - m_lastPullMs);
    m_lastPullMs = now;
    if (m_pulled)
        m_largestPull = std::max(m_largestPull.load(), maxSize);
    threadRuns();
    if (m_held && m_pulled)
        m_source->fadeOutAndIn(m_fromSilence);
    m_held = false;
    m_fromSilence = false;
    m_pulled = true;
    qint64 done = 0;
    if (m_next) {
        done = readUpToTheSwitch(data, maxSize);
        if (done < 0 || m_next)
            return done;
    }
    if (done == maxSize)
        return done;
    const qint64 rest = m_source->read(data + done, maxSize - done);
    return rest < 0 ? (done > 0 ? done : rest) : done + rest;
}

qint64 ToneFeed::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    return 0;
}
