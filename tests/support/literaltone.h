#pragma once

// The tone's 15 s buffer written out plainly, frame by frame, with three sines
// per frame: the reference the generator's builds are compared with
// (tst_generator) and timed against (bench_generator). Frame i: t = i mod
// 44100; left sin(carrier x 2 pi x t / 44100), right the same at carrier +
// beat (summed in single precision), the quiet tone sin(2 pi x 528 x t /
// 44100); the single-precision gain fades in over frames 0 to 52919, holds
// 52919/52920 and fades out from frame 608581; each term is scaled, then
// truncated toward zero on its own.

#include <QAudioFormat>
#include <QByteArray>

#include <cmath>

constexpr int literalFrameCount = 661500;

struct LiteralFrame
{
    int left;
    int right;
};

inline LiteralFrame literalFrame(int i, float carrier, float beat, bool tone)
{
    const double t = static_cast<double>(i % 44100);
    const double sL = std::sin(static_cast<double>(carrier) * 6.283185307179586 * t / 44100.0);
    const double sR =
        std::sin(static_cast<double>(carrier + beat) * 6.283185307179586 * t / 44100.0);
    const double sT = std::sin(3317.5218421908216 * t / 44100.0);

    float g;
    if (i <= 52919)
        g = static_cast<float>(static_cast<float>(i) / 52920.0);
    else if (i <= 608580)
        g = static_cast<float>(static_cast<float>(52919) / 52920.0);
    else
        g = static_cast<float>(1.0 - static_cast<float>(i - 608580) / 52920.0);
    const double gain = g;

    int left = static_cast<int>((0.7 * (32767.0 * sL)) * gain);
    int right = static_cast<int>((0.7 * (32767.0 * sR)) * gain);
    if (tone) {
        const int toneTerm = static_cast<int>(((32767.0 * sT) * 0.1) * gain);
        left += toneTerm;
        right += toneTerm;
    }
    return {left, right};
}

inline void storeLiteralSample(char *out, int sample, QAudioFormat::Endian order)
{
    const uchar low = static_cast<uchar>(sample & 0xff);
    const uchar high = static_cast<uchar>((sample >> 8) & 0xff);
    out[0] = static_cast<char>(order == QAudioFormat::LittleEndian ? low : high);
    out[1] = static_cast<char>(order == QAudioFormat::LittleEndian ? high : low);
}

// Writes the whole buffer, 4 x literalFrameCount bytes, to `out`.
inline void writeLiteralBuffer(char *out, float carrier, float beat, bool tone,
                               QAudioFormat::Endian order)
{
    for (int i = 0; i < literalFrameCount; ++i) {
        const LiteralFrame f = literalFrame(i, carrier, beat, tone);
        storeLiteralSample(out + 4 * i, f.left, order);
        storeLiteralSample(out + 4 * i + 2, f.right, order);
    }
}

inline QByteArray literalBuffer(float carrier, float beat, bool tone, QAudioFormat::Endian order)
{
    QByteArray buffer(4 * literalFrameCount, Qt::Uninitialized);
    writeLiteralBuffer(buffer.data(), carrier, beat, tone, order);
    return buffer;
}
