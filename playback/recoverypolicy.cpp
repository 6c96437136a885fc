/*
 * Keeps the count of tries a lost sound has left: played() and renewed() set it, lost() spends it,
 * and tryNow() spends nothing.
 */
#include "recoverypolicy.h"

#include <algorithm>

RecoveryPolicy::RecoveryPolicy(Rules rules) : soundRules(rules), triesLeft(initialTries()) {}

int RecoveryPolicy::initialTries() const
{
    return soundRules.onlyAfterPlaying ? 0 : soundRules.maxTries;
}

void RecoveryPolicy::renewed()
{
    triesLeft = initialTries();
}

void RecoveryPolicy::played()
{
    triesLeft = soundRules.maxTries;
    freshSource = false;
}

bool RecoveryPolicy::lost(bool failed)
{
    if (failed)
        freshSource = true;
    if (!running || triesLeft == 0)
        return false;
    // A count of -1 stays as it is, so it never reaches the 0 that refuses a try.
    if (triesLeft > 0)
        --triesLeft;
    return true;
}

bool RecoveryPolicy::tryNow()
{
    if (!running)
        return false;
    freshSource = true;
    return true;
}
