#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>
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

// How many frames of `recording` from frame `from` on equal `reference`,
// read circularly from frame `offset`, before the first that differs.
qint64 matchingFrames(const QByteArray &recording, qint64 from, const QByteArray &reference,
                      qint64 offset);

// For a failure's message: how much of `recording` from frame `first` on is
// `reference` read as a loop, from where its first tenth of a second is found.
QString describeMatch(const QByteArray &recording, qint64 first, const QByteArray &reference);

// Root mean square of one channel (0 left, 1 right) over [from, from + frames).
double rms(const QByteArray &frames, int channel, qint64 from, qint64 count);

// The sounds of one second of one channel, frames [from, from + 44100): the
// amplitude of its sine at a whole number of hertz, and the RMS of what is
// left once the sines at the given whole-hertz frequencies (and any offset)
// are taken out. Over a whole second every such sine is exactly one
// frequency bin, so a steady tone is taken out completely and whatever else
// plays (an ambient sound under the tone) remains. 0 when the second does not
// lie within the recording.
double sineAmplitude(const QByteArray &frames, int channel, qint64 from, int hertz);
double residualRms(const QByteArray &frames, int channel, qint64 from, const QVector<int> &hertz);

// The largest magnitude of any sample, both channels; 32767 or more means a
// sample at full scale (the most negative one counts as 32768).
int peak(const QByteArray &frames);

} // namespace PcmMatch
