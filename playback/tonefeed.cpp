#include "tonefeed.h"

#include "clock.h"
#include "generator.h"

ToneFeed::ToneFeed(const Clock &clock, QObject *parent) : QIODevice(parent), m_clock(clock) {}

void ToneFeed::begin(Generator *source)
{
    m_source = source;
    m_lastRunMs = -1;
    m_pulled = false;
    m_held = false;
    if (!isOpen())
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void ToneFeed::end()
{
    close();
    m_source = nullptr;
}

void ToneFeed::threadRuns()
{
    const qint64 now = m_clock.nowMs();
    if (m_lastRunMs >= 0 && now - m_lastRunMs > heldMs)
        m_held = true;
    m_lastRunMs = now;
}

qint64 ToneFeed::bytesAvailable() const
{
    return (m_source ? m_source->bytesAvailable() : 0) + QIODevice::bytesAvailable();
}

qint64 ToneFeed::readData(char *data, qint64 maxSize)
{
    if (!m_source)
        return -1;
    threadRuns();
    if (m_held && m_pulled)
        m_source->fadeOutAndIn();
    m_held = false;
    m_pulled = true;
    return m_source->read(data, maxSize);
}

qint64 ToneFeed::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    return 0;
}
