#pragma once

#include "serverstreams.h"

#include <QtGlobal>

// Whether the audio server has lost the ambient sound, from what it says it
// plays for this process (ServerStreams) while the player believes the sound
// plays: a sound the server's answers have not carried for lostAfterMs is
// lost, whatever the media back end reports. A pure decider fed the player's
// belief, the answers and their times, on its owner's thread. Only answers
// count: while none comes (a server that does not answer) nothing is judged,
// and answers more than lostAfterMs apart start the count afresh. Why, and
// the figures: docs/design.md, "The server's word on a lost sound".
class LostStreamWatch
{
public:
    static constexpr qint64 lostAfterMs = 2000;

    // Whether the ambient sound is among `streams`, this process's streams as
    // the server listed them: an uncorked stream that is not the tone's. The
    // tone's carries its own property (PulseOutput::soundProperty); the
    // sound's are VLC's "audio stream", GStreamer's PulseAudio sink's
    // "Playback Stream" or "ALSA Playback" when GStreamer plays through ALSA.
    static bool carries(const QVector<ServerStreams::Stream> &streams);

    // The player reports (again) that the sound plays or buffers, at
    // `nowMs`: answers to questions asked from then on are judged.
    void believePlaying(qint64 nowMs);
    // The sound is stopped, or its loss has been seen: nothing is judged
    // until believePlaying().
    void believeStopped();
    bool believes() const { return believing; }

    // An answer asked at `askedMs` and come at `answeredMs` carried the sound
    // or not. Returns true when the sound counts as lost; then the watch
    // believes it stopped.
    bool answer(bool carried, qint64 askedMs, qint64 answeredMs);

private:
    bool believing = false;
    qint64 sinceMs = 0;
    bool missing = false;     // the answers since missingFromMs have not carried it
    qint64 missingFromMs = 0; // when the first of them came
    qint64 lastAnswerMs = 0;
};
