/*
 * Turns box indices into session and ramp lengths, and remaining seconds into countdown text.
 */
#include "sessionplan.h"

#include <algorithm>

int SessionPlan::sessionSeconds(int hoursIndex, int minutesIndex)
{
    // Minutes index 0 already means 5 minutes: indices 1 and 5 give 60 + 25 + 5 = 90 minutes, or
    // 5400 s.
    return (60 * hoursIndex + 5 * minutesIndex + 5) * 60;
}

int SessionPlan::rampSeconds(int sessionSeconds)
{
    // Integer division rounds down: 300 s gives 100, then 90.
    return 30 * (std::min(sessionSeconds / 3, 600) / 30);
}

namespace {
const char ending[] = "Ending...";
}

QString SessionPlan::windowCountdown(int secondsLeft)
{
    if (secondsLeft <= 0)
        return QString::fromLatin1(ending);
    return QString::asprintf("%02d:%02d:%02d", secondsLeft / 3600, secondsLeft % 3600 / 60,
                             secondsLeft % 60);
}

QByteArray SessionPlan::screenCountdown(int secondsLeft)
{
    if (secondsLeft <= 0)
        return QByteArray(ending);
    return QString::asprintf("Time Left: %02d:%02d:%02d Press esc to exit visualizer",
                             secondsLeft / 3600, secondsLeft % 3600 / 60, secondsLeft % 60)
        .toLatin1();
}
