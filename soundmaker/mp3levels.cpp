/*
 * Decodes an MP3 file to its end through libmpg123 and takes the peak and RMS of the samples in
 * one pass, both channels pooled. One buffer of fixed size serves every read. A failure puts a
 * text in error, and peak may then already cover the part decoded.
 */
#include "mp3levels.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct HandleDeleter
{
    void operator()(mpg123_handle *handle) const
    {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

} // namespace

Mp3Levels Mp3Levels::measure(const std::string &path)
{
    Mp3Levels levels;
#if MPG123_API_VERSION < 46
    static const int initialised = mpg123_init();
    if (initialised != MPG123_OK) {
        levels.error = mpg123_plain_strerror(initialised);
        return levels;
    }
#endif
    int status = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> handle(mpg123_new(nullptr, &status));
    if (!handle) {
        levels.error = mpg123_plain_strerror(status);
        return levels;
    }
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    // Clearing the list first leaves 44.1 kHz float as the one format, so the buffer can be read
    // as floats.
    mpg123_format_none(handle.get());
    mpg123_format(handle.get(), 44100, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle.get(), path.c_str()) != MPG123_OK) {
        levels.error = mpg123_strerror(handle.get());
        return levels;
    }
    std::vector<float> buffer(1 << 16);
    double sum = 0.0;
    std::size_t count = 0;
    for (;;) {
        std::size_t bytes = 0;
        status = mpg123_read(handle.get(), reinterpret_cast<unsigned char *>(buffer.data()),
                             buffer.size() * sizeof(float), &bytes);
        // Samples are taken before the status is looked at, since the read that reports the end
        // may still deliver some.
        for (std::size_t i = 0; i < bytes / sizeof(float); ++i) {
            levels.peak = std::max(levels.peak, static_cast<double>(std::fabs(buffer[i])));
            sum += static_cast<double>(buffer[i]) * buffer[i];
        }
        count += bytes / sizeof(float);
        if (status == MPG123_DONE) {
            break;
        }
        if (status != MPG123_OK && status != MPG123_NEW_FORMAT) {
            levels.error = mpg123_strerror(handle.get());
            return levels;
        }
    }
    if (count == 0) {
        levels.error = "no samples";
        return levels;
    }
    // The sum is of squares, hence 10 and not 20: a mean square of 0.01 is -20 dBFS. The floor
    // makes silence -240.
    levels.rmsDbfs = 10.0 * std::log10(std::max(sum / static_cast<double>(count), 1e-24));
    return levels;
}
