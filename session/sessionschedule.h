#pragma once

#include "sessionprogram.h"

#include <QtGlobal>

// How a session runs: its three phases, when each is over and the beat
// frequency at a moment. The window's 20 ms tick and the renderer's timeline
// both follow it. Pure arithmetic; times are inputs, in milliseconds.
//
// The boundary rule: a phase planned for P seconds is over once the whole
// seconds its own clock has measured exceed P (phaseOver), that is from
// (P + 1) x 1000 ms on (phaseRunMs). The next phase starts on the tick that
// finds it over. Timed by a tick on that very millisecond, each phase lasts
// its plan plus one second, and a session of N seconds N + 3 s.
class SessionSchedule
{
public:
    // The phases by number, as the window counts them in `sessionPhase`.
    enum PhaseNumber : int
    {
        idle = 0,
        firstRamp = 1,
        hold = 2,
        finalRamp = 3,
        over = 4
    };

    // One phase: its planned length, and the beat frequency and the colour
    // it moves between, from its start to its planned end.
    struct Phase
    {
        int seconds;
        int fromFrequency; // whole hertz
        int toFrequency;
        RgbColor fromColor;
        RgbColor toColor;
    };

    // `sessionSeconds` is the planned length, 300 or more (SessionPlan).
    SessionSchedule(const SessionProgram &program, int sessionSeconds);

    int sessionSeconds() const { return planned; }
    // The plan's lengths (SessionPlan::rampSeconds, holdSeconds): the first
    // and the final ramp last rampSeconds(), the hold holdSeconds().
    int rampSeconds() const { return phases[0].seconds; }
    int holdSeconds() const { return phases[1].seconds; }
    // Phase firstRamp, hold or finalRamp; other numbers are a programming
    // error.
    const Phase &phase(int number) const { return phases[number - firstRamp]; }

    // Whether a phase planned for `phaseSeconds` is over `phaseElapsedMs`
    // (0 or more) after it began.
    static bool phaseOver(qint64 phaseElapsedMs, int phaseSeconds)
    {
        return phaseElapsedMs / 1000 > phaseSeconds;
    }
    // The first moment at which phaseOver() holds: how long the phase runs.
    static qint64 phaseRunMs(int phaseSeconds) { return (qint64(phaseSeconds) + 1) * 1000; }

    // The session's length when a tick falls on the first moment each phase
    // is over: the three phases' runs end to end, the plan plus 3 s.
    qint64 lengthMs() const;

    struct Moment
    {
        int phase;             // firstRamp..finalRamp, or over from lengthMs() on
        qint64 phaseElapsedMs; // since that phase began
    };
    // Where the session stands `sessionElapsedMs` (0 or more) after its start.
    Moment at(qint64 sessionElapsedMs) const;

    // The beat frequency a tick writes `phaseElapsedMs` into a phase: moved
    // from its start value towards its end value by the fraction of its plan
    // elapsed (Stimulus::rampFraction, past 1 in the phase's extra second),
    // truncated to whole hertz (Stimulus::rampFrequency).
    static int beatFrequency(const Phase &phase, qint64 phaseElapsedMs);
    // The same at a moment of the session; the session over, the final
    // ramp's end value.
    int beatFrequencyAt(qint64 sessionElapsedMs) const;

private:
    int planned;
    Phase phases[3];
};
