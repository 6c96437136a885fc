/*
 * Cuts a session's running length into tone buffers, each computed from its index alone.
 */
#include "sessiontimeline.h"

SessionTimeline::SessionTimeline(const SessionProgram &program, int sessionSeconds)
    : schedule(program, sessionSeconds)
{
}

int SessionTimeline::bufferCount() const
{
    // Rounds up: a 300 s plan runs 303 s, so 21 buffers, the last 3 s long.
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
