#include "tonefeed.h"

#include "clock.h"
#include "generator.h"

ToneFeed::ToneFeed(const Clock &clock, QObject *parent) : QIODevice(parent), m_clock(clock) {}

void ToneFeed::begin(Generator *source)
{
    m_source = source;
    m_lastPullMs = -1;
    if (!isOpen())
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void ToneFeed::end()
{
    close();
    m_source = nullptr;
    m_lastPullMs = -1;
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
    if (m_lastPullMs >= 0 && now - m_lastPullMs > heldMs)
        m_source->fadeOutAndIn();
    m_lastPullMs = now;
    return m_source->read(data, maxSize);
}

qint64 ToneFeed::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    return 0;
}
