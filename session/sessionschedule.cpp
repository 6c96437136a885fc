/*
 * Lays a programme out as three phases and finds the phase and beat frequency for a session time.
 * Each query walks the phases from the start and keeps no state, so times may be asked for in any
 * order.
 */
#include "sessionschedule.h"

#include "sessionplan.h"
#include "stimulus.h"

SessionSchedule::SessionSchedule(const SessionProgram &program, int sessionSeconds)
    : planned(sessionSeconds)
{
    const int ramp = SessionPlan::rampSeconds(sessionSeconds);
    const int held = SessionPlan::holdSeconds(sessionSeconds);
    const int start = program.startFrequency, target = program.targetFrequency,
              end = program.endFrequency;
    phases[0] = {ramp, start, target, program.startColor, program.targetColor};
    // Equal ends make the ramp formula return the target at any fraction.
    phases[1] = {held, target, target, program.targetColor, program.targetColor};
    phases[2] = {ramp, target, end, program.targetColor, program.endColor};
}

qint64 SessionSchedule::lengthMs() const
{
    qint64 length = 0;
    for (const Phase &p : phases)
        length += phaseRunMs(p.seconds);
    return length;
}

SessionSchedule::Moment SessionSchedule::at(qint64 sessionElapsedMs) const
{
    qint64 phaseStartMs = 0;
    for (int number = firstRamp; number <= finalRamp; ++number) {
        const int seconds = phase(number).seconds;
        // A phase planned for 90 s still holds 90999 ms; 91000 ms is moment 0 of the next.
        if (!phaseOver(sessionElapsedMs - phaseStartMs, seconds))
            return {number, sessionElapsedMs - phaseStartMs};
        phaseStartMs += phaseRunMs(seconds);
    }
    return {over, sessionElapsedMs - phaseStartMs};
}

int SessionSchedule::beatFrequency(const Phase &phase, qint64 phaseElapsedMs)
{
    // The fraction passes 1 in the extra second: from 20 to 10 Hz over 90 s, 90900 ms gives 9.9,
    // truncated to 9.
    return Stimulus::rampFrequency(phase.fromFrequency, phase.toFrequency,
                                   Stimulus::rampFraction(phaseElapsedMs, phase.seconds));
}

int SessionSchedule::beatFrequencyAt(qint64 sessionElapsedMs) const
{
    const Moment moment = at(sessionElapsedMs);
    // `over` has no entry in `phases`, so it must not reach phase().
    if (moment.phase == over)
        return phase(finalRamp).toFrequency;
    return beatFrequency(phase(moment.phase), moment.phaseElapsedMs);
}
