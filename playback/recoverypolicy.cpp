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
