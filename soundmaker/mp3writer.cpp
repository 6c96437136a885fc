/*
 * Encodes three rounds of a loop in memory with LAME, finds the frames of the middle round by
 * walking the stream's headers, and writes just those. The file is opened only after the stream
 * has passed its checks, so an earlier failure leaves the path untouched. A failed write can leave
 * a partial file for the caller to remove.
 */
#include "mp3writer.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Frames an MPEG audio decoder's synthesis lags behind its input, on top of
// the encoder's own delay (the figure gapless players skip besides it).
constexpr std::size_t decoderDelay = 529;

// Bytes of the frame whose header starts at `header`, as the encoder set up
// below makes them (MPEG-1 Layer III at `kbitsPerSecond`, 44.1 kHz, no CRC);
// 0 for anything else.
std::size_t frameBytes(const unsigned char *header, int kbitsPerSecond)
{
    if (header[0] != 0xff || (header[1] & 0xfe) != 0xfa || ((header[2] >> 2) & 3) != 0) {
        return 0;
    }
    const std::size_t padding = (header[2] >> 1) & 1;
    // The division drops the fraction and the padding byte makes up for it: at 192 kbit/s 27648000
    // / 44100 gives 626, so frames take 626 or 627 bytes.
    return std::size_t(144 * kbitsPerSecond * 1000 / SignalTools::sampleRate) + padding;
}

struct LameDeleter
{
    void operator()(lame_global_flags *flags) const { lame_close(flags); }
};

struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

std::string Mp3Writer::write(const std::string &path, const StereoSignal &signal,
                             int kbitsPerSecond)
{
    const std::size_t period = signal.frames();
    if (period == 0 || period % frameSamples != 0) {
        return "the loop is not a whole number of MP3 frames long";
    }
    std::unique_ptr<lame_global_flags, LameDeleter> lame(lame_init());
    if (!lame) {
        return "cannot create the MP3 encoder";
    }
    lame_set_in_samplerate(lame.get(), SignalTools::sampleRate);
    lame_set_out_samplerate(lame.get(), SignalTools::sampleRate);
    lame_set_num_channels(lame.get(), 2);
    lame_set_mode(lame.get(), JOINT_STEREO);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_brate(lame.get(), kbitsPerSecond);
    lame_set_quality(lame.get(), 5);
    lame_set_disable_reservoir(lame.get(), 1);
    // An Info frame would lead the stream and be counted as frame 0 in the walk below.
    lame_set_bWriteVbrTag(lame.get(), 0);
    // Must follow the setters above and precede the queries below, which depend on the settled
    // parameters.
    if (lame_init_params(lame.get()) < 0) {
        return "the MP3 encoder rejects its settings";
    }
    if (lame_get_framesize(lame.get()) != int(frameSamples)) {
        return "the MP3 encoder does not make frames of 1152 samples";
    }
    // Decoded sound lags the input by this much. With an encoder delay of 576 it is 1105: decoded
    // sample 1105 is input sample 0, which the loop below takes from signal frame 1105.
    const std::size_t delay = std::size_t(lame_get_encoder_delay(lame.get())) + decoderDelay;

    // Three periods, each begun `delay` frames into the loop.
    std::vector<unsigned char> stream;
    constexpr std::size_t chunk = 8192;
    std::vector<float> left(chunk);
    std::vector<float> right(chunk);
    std::vector<unsigned char> buffer(chunk * 5 / 4 + 7200);
    // The first round starts from silence and the last ends in the flush's padding; the middle one
    // has the loop itself on both sides.
    const std::size_t total = 3 * period;
    for (std::size_t done = 0; done < total; done += chunk) {
        const std::size_t count = std::min(chunk, total - done);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t source = (done + i + delay) % period;
            left[i] = signal.left[source];
            right[i] = signal.right[source];
        }
        const int bytes = lame_encode_buffer_ieee_float(
            lame.get(), left.data(), right.data(), int(count), buffer.data(), int(buffer.size()));
        if (bytes < 0) {
            return "the MP3 encoder failed (" + std::to_string(bytes) + ")";
        }
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + bytes);
    }
    const int flushed = lame_encode_flush(lame.get(), buffer.data(), int(buffer.size()));
    if (flushed < 0) {
        return "the MP3 encoder failed to flush (" + std::to_string(flushed) + ")";
    }
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + flushed);

    // The second period's frames: frame k of the encode decodes to the
    // samples from k * frameSamples on.
    const std::size_t frames = period / frameSamples;
    std::size_t at = 0;
    std::size_t begin = 0;
    for (std::size_t k = 0; k < 2 * frames; ++k) {
        // A header needs 4 bytes to be read, and `at` never passes the stream's end, so the
        // subtraction cannot wrap.
        const std::size_t bytes =
            stream.size() - at >= 4 ? frameBytes(stream.data() + at, kbitsPerSecond) : 0;
        if (bytes == 0 || bytes > stream.size() - at) {
            return "the MP3 encoder's output is not a chain of frames";
        }
        // For a loop of 49 frames the cut starts at frame 49 and ends after frame 97.
        if (k == frames) {
            begin = at;
        }
        at += bytes;
    }

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return "cannot open " + path + " for writing";
    }
    if (std::fwrite(stream.data() + begin, 1, at - begin, file.get()) != at - begin) {
        return "cannot write " + path;
    }
    // release() keeps the deleter from closing the file twice. The result is checked because
    // buffered bytes may be written only now.
    if (std::fclose(file.release()) != 0) {
        return "cannot finish writing " + path;
    }
    return {};
}
