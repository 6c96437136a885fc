/*
 * Turns a planned length into phase boundaries in milliseconds and buffers in frames, from which
 * the beat frequency of each buffer follows.
 */
#include "sessiontimeline.h"

#include "sessionplan.h"
#include "stimulus.h"

// The initialisers build on each other, so the members must stay declared in this order.
SessionTimeline::SessionTimeline(const SessionProgram &program, int sessionSeconds)
    : plan(program), plannedSeconds(sessionSeconds),
      rampSeconds(SessionPlan::rampSeconds(sessionSeconds)),
      holdStartMs(qint64(rampSeconds + 1) * 1000),
      finalRampStartMs(holdStartMs + qint64(SessionPlan::holdSeconds(sessionSeconds) + 1) * 1000)
{
}

int SessionTimeline::bufferCount() const
{
    // Rounds up: a 300 s plan runs 303 s and takes 21 buffers, the last holding 3 s.
    return int((totalFrames() + bufferFrames - 1) / bufferFrames);
}

SessionTimeline::Buffer SessionTimeline::buffer(int index) const
{
    Buffer b;
    b.firstFrame = qint64(index) * bufferFrames;
    b.frames = int(qMin<qint64>(bufferFrames, totalFrames() - b.firstFrame));
    b.beatFrequency = beatFrequencyAt(qint64(index) * bufferSeconds * 1000);
    return b;
}

int SessionTimeline::beatFrequencyAt(qint64 elapsedMs) const
{
    if (elapsedMs < holdStartMs)
        return Stimulus::rampFrequency(plan.startFrequency, plan.targetFrequency,
                                       Stimulus::rampFraction(elapsedMs, rampSeconds));
    if (elapsedMs < finalRampStartMs)
        return plan.targetFrequency;
    // The final ramp counts from its own start and has the same length as the first.
    return Stimulus::rampFrequency(
        plan.targetFrequency, plan.endFrequency,
        Stimulus::rampFraction(elapsedMs - finalRampStartMs, rampSeconds));
}
