#pragma once

#include "generator.h"
#include "sessionprogram.h"
#include "sessionschedule.h"

#include <QtGlobal>

// A session laid out on the sample clock, as the stimulus clock runs it
// (SessionSchedule): each of the three phases lasts its planned length plus
// one second, so a session of N seconds lasts N + 3 s. The tone is a sequence
// of 15 s buffers, buffer k beginning at k x 15 s and built at the beat
// frequency the clock gives at that moment; the last buffer is cut at the
// session's end.
class SessionTimeline
{
public:
    // The generator's rate and buffer length.
    static constexpr int sampleRate = Generator::sampleRate;
    static constexpr int bufferSeconds = Generator::bufferSeconds;
    static constexpr int bufferFrames = Generator::bufferFrames;

    struct Buffer
    {
        qint64 firstFrame; // of the session, 44100 a second
        int frames;        // bufferFrames, fewer for the last buffer
        int beatFrequency; // whole hertz
    };

    // `sessionSeconds` is the planned length, 300 or more.
    SessionTimeline(const SessionProgram &program, int sessionSeconds);

    int sessionSeconds() const { return schedule.sessionSeconds(); }
    // The length of the session as it runs: the planned length plus 3 s.
    int lengthSeconds() const { return int(schedule.lengthMs() / 1000); }
    qint64 totalFrames() const { return qint64(lengthSeconds()) * sampleRate; }
    int bufferCount() const;
    // Buffer 0..bufferCount() - 1.
    Buffer buffer(int index) const;

    // The beat frequency the stimulus clock writes `elapsedMs` into the
    // session (SessionSchedule::beatFrequencyAt).
    int beatFrequencyAt(qint64 elapsedMs) const { return schedule.beatFrequencyAt(elapsedMs); }

private:
    SessionSchedule schedule;
};
