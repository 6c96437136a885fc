#pragma once

#include "mp3frames.h"

#include <QFile>
#include <QString>

#include <mpg123.h>
#include <sndfile.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <vector>

// References for the ambient loop, made the plain way with libmpg123, and MP3
// files to loop, made with libsndfile.
namespace LoopReference {

inline mpg123_handle *newDecoder(int encoding = MPG123_ENC_SIGNED_16)
{
    mpg123_init();
    mpg123_handle *handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
    mpg123_format_none(handle);
    mpg123_format(handle, 44100, MPG123_STEREO, encoding);
    return handle;
}

// The first `frames` stereo frames of one decoder fed with the MP3 file's
// audio frames over and over; empty when the file cannot be read. Sample is
// qint16 (what is played) or float (not clipped, so codec overshoot shows).
template <typename Sample = qint16>
inline std::vector<Sample> roundAndRound(const QString &path, qint64 frames)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const Mp3Frames::Stream stream = Mp3Frames::audioFrames(file.readAll());
    if (stream.frameCount == 0)
        return {};
    mpg123_handle *decoder =
        newDecoder(std::is_same<Sample, float>::value ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16);
    mpg123_open_feed(decoder);
    std::vector<Sample> samples;
    while (qint64(samples.size()) < 2 * frames) {
        mpg123_feed(decoder, reinterpret_cast<const unsigned char *>(stream.frames.constData()),
                    size_t(stream.frames.size()));
        off_t number;
        unsigned char *audio;
        size_t bytes;
        int status;
        while ((status = mpg123_decode_frame(decoder, &number, &audio, &bytes)) !=
               MPG123_NEED_MORE) {
            if (status == MPG123_OK) {
                const auto *s = reinterpret_cast<const Sample *>(audio);
                samples.insert(samples.end(), s, s + bytes / sizeof(Sample));
            } else if (status != MPG123_NEW_FORMAT) {
                mpg123_delete(decoder);
                return {};
            }
        }
    }
    mpg123_delete(decoder);
    samples.resize(size_t(2 * frames));
    return samples;
}

// The MP3 file decoded once from its start, libmpg123 reading the file itself
// and trimming nothing.
inline std::vector<qint16> decodedFile(const QString &path)
{
    mpg123_handle *decoder = newDecoder();
    std::vector<qint16> samples;
    if (mpg123_open(decoder, QFile::encodeName(path).constData()) == MPG123_OK) {
        std::vector<unsigned char> buffer(1 << 16);
        size_t bytes = 0;
        int status;
        do {
            status = mpg123_read(decoder, buffer.data(), buffer.size(), &bytes);
            const auto *s = reinterpret_cast<const qint16 *>(buffer.data());
            samples.insert(samples.end(), s, s + bytes / 2);
        } while (status == MPG123_OK || status == MPG123_NEW_FORMAT);
        mpg123_close(decoder);
    }
    mpg123_delete(decoder);
    return samples;
}

// Writes `seconds` of noise at `peak` (a share of full scale) in both channels
// as an MP3 file at `sampleRate`; false when libsndfile cannot.
inline bool writeNoise(const QString &path, double seconds, double peak, int sampleRate = 44100)
{
    SF_INFO info = {};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-float(peak), float(peak));
    std::vector<float> frames(size_t(2 * seconds * sampleRate));
    for (float &sample : frames)
        sample = uniform(random);
    const bool written = sf_writef_float(file, frames.data(), sf_count_t(frames.size() / 2)) ==
                         sf_count_t(frames.size() / 2);
    return sf_close(file) == 0 && written;
}

} // namespace LoopReference
