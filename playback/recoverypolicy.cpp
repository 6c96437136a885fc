#include "recoverypolicy.h"

#include <algorithm>

RecoveryPolicy::RecoveryPolicy(Rules rules) : m_rules(rules), m_triesLeft(initialTries()) {}

int RecoveryPolicy::initialTries() const
{
    return m_rules.onlyAfterPlaying ? 0 : m_rules.maxTries;
}

void RecoveryPolicy::renewed()
{
    m_triesLeft = initialTries();
}

void RecoveryPolicy::played()
{
    m_triesLeft = m_rules.maxTries;
    m_freshSource = false;
}

bool RecoveryPolicy::lost(bool failed)
{
    if (failed)
        m_freshSource = true;
    if (!m_started || m_triesLeft == 0)
        return false;
    if (m_triesLeft > 0)
        --m_triesLeft;
    return true;
}

bool RecoveryPolicy::tryNow()
{
    if (!m_started)
        return false;
    m_freshSource = true;
    return true;
}

void StallWatch::restart(qint64 nowMs)
{
    m_lastCount = -1;
    m_lastLookMs = nowMs;
    m_standingMs = 0;
    m_begun = false;
}

bool StallWatch::stalled(qint64 processedUSecs, qint64 nowMs)
{
    const qint64 sinceLook = std::min(nowMs - m_lastLookMs, lookGapMs);
    m_lastLookMs = nowMs;
    if (processedUSecs != m_lastCount) {
        // The first count after a start is what it queued at once.
        if (m_lastCount > 0)
            m_begun = true;
        m_lastCount = processedUSecs;
        m_standingMs = 0;
        return false;
    }
    m_standingMs += sinceLook;
    return m_standingMs >= (m_begun ? stallMs : startMs);
}
