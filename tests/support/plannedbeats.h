#pragma once

#include "generator.h"

#include <QByteArray>
#include <QTest>
#include <QVector>

// The beat frequencies at which a session's tone is built, one for each 15 s
// buffer, worked out from the plan by hand: the ramp, hold and ramp last 90,
// 120 and 90 s in a 5-minute session and each runs one second longer, so the
// hold starts at 91 s and the final ramp at 212 s; along a ramp, the beat is
// the truncation of from - (from - to) x (elapsed s / ramp s) in single
// precision.
namespace PlannedBeats {

// Programme 1, 15 -> 27 -> 20 Hz, rising first.
inline QVector<int> activeConcentration5Minutes()
{
    return {15, 17, 19, 21, 23, 25, 27, 27, 27, 27, 27, 27, 27, 27, 27, 25, 24, 23, 22, 21, 20};
}

// Programme 2, 20 -> 3 -> 20 Hz, falling first.
inline QVector<int> completeMeditation5Minutes()
{
    return {20, 17, 14, 11, 8, 5, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5, 8, 11, 13, 16, 19};
}

// The generator's 15 s buffer at `beat` Hz, little-endian, as a session
// builds it.
inline QByteArray toneBuffer(int beat, bool secondaryTone)
{
    Generator generator(QAudioFormat::LittleEndian, nullptr);
    generator.carrierFrequency = 396.0f;
    generator.beatFrequency = float(beat);
    generator.secondaryTone = secondaryTone;
    generator.generateData();
    return generator.pcmBuffer;
}

// A sample of a session's mix as the session's file holds it at `frame` of
// `totalFrames`: the mix itself, except over the last 52920 frames (1.2 s),
// where each keeps n / 52920 of it, truncated toward zero, n being the frames
// that follow it; the last frame is 0.
inline int endFaded(int mix, qint64 frame, qint64 totalFrames)
{
    const qint64 following = totalFrames - 1 - frame;
    return following >= 52920 ? mix : int(mix * following / 52920);
}

// Compares `frames` frames of 16-bit stereo `actual` with `expected` byte for
// byte and, where they differ, says at which frame.
inline bool sameFrames(const char *actual, const char *expected, int frames, QByteArray *where)
{
    for (int i = 0; i < frames; ++i) {
        if (memcmp(actual + 4 * i, expected + 4 * i, 4) != 0) {
            *where = "frame " + QByteArray::number(i);
            return false;
        }
    }
    return true;
}

} // namespace PlannedBeats
