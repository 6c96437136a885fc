#pragma once

#include <QByteArray>
#include <QtGlobal>

// Helpers for comparing recorded 16-bit stereo PCM (4-byte frames) with the
// buffer that was played.
namespace PcmMatch {

// Index of the first frame with a non-zero sample, or -1 when all are silent.
qint64 firstSoundingFrame(const QByteArray &frames);

// Whether the last `count` frames are all silent (false when there are fewer).
bool endsInSilence(const QByteArray &frames, qint64 count);

// Finds where `frames` frames of `recording`, starting at frame `from`, occur
// inside `reference` read circularly (a looping buffer). Returns the frame
// offset into `reference`, or -1 when no offset matches every byte.
qint64 locateInLoop(const QByteArray &recording, qint64 from, qint64 frames,
                    const QByteArray &reference);

// Root mean square of one channel (0 left, 1 right) over [from, from + frames).
double rms(const QByteArray &frames, int channel, qint64 from, qint64 count);

} // namespace PcmMatch
