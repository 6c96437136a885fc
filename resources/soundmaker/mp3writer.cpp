/*
 * Encodes the whole signal into memory with LAME, copies the finished Info tag over the stream's
 * first frame and only then opens the output file, so an encoder error leaves the path untouched.
 * Whichever step fails returns its message at once, and the unique_ptrs release the encoder and
 * the file on those early returns. A file left by a failed write is the caller's to remove.
 */
#include "mp3writer.h"

#include <lame/lame.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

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
    lame_set_bWriteVbrTag(lame.get(), 1);
    // Must follow the setters and precede the first encode call: it checks the settings and
    // derives the encoder's internal state from them.
    if (lame_init_params(lame.get()) < 0) {
        return "the MP3 encoder rejects its settings";
    }

    // The encoder emits an empty frame first as room for the tag, which is
    // filled in once the stream is complete and its padding is known.
    std::vector<unsigned char> stream;
    constexpr int chunk = 8192;
    // LAME's worst case for one call is 1.25 bytes a sample plus 7200: 10240 + 7200 = 17440 bytes
    // here.
    std::vector<unsigned char> buffer(chunk * 5 / 4 + 7200);
    const std::size_t frames = signal.frames();
    for (std::size_t done = 0; done < frames; done += chunk) {
        const int count = static_cast<int>(std::min<std::size_t>(chunk, frames - done));
        const int bytes = lame_encode_buffer_ieee_float(
            lame.get(), signal.left.data() + done, signal.right.data() + done, count, buffer.data(),
            static_cast<int>(buffer.size()));
        // Zero is no error: the encoder may hold samples back until it has enough for a frame.
        if (bytes < 0) {
            return "the MP3 encoder failed (" + std::to_string(bytes) + ")";
        }
        stream.insert(stream.end(), buffer.begin(), buffer.begin() + bytes);
    }
    const int flushed =
        lame_encode_flush(lame.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (flushed < 0) {
        return "the MP3 encoder failed to flush (" + std::to_string(flushed) + ")";
    }
    stream.insert(stream.end(), buffer.begin(), buffer.begin() + flushed);

    std::vector<unsigned char> tag(8192);
    // When the tag does not fit, LAME returns the size it needs, hence the check against the
    // buffer as well as against zero.
    const std::size_t tagBytes = lame_get_lametag_frame(lame.get(), tag.data(), tag.size());
    if (tagBytes == 0 || tagBytes > tag.size() || tagBytes > stream.size()) {
        return "the MP3 encoder gave no Info tag";
    }
    // Overwrites the reserved frame in place, so the audio frames behind it do not move.
    std::copy(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(tagBytes), stream.begin());

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return "cannot open " + path + " for writing";
    }
    if (std::fwrite(stream.data(), 1, stream.size(), file.get()) != stream.size()) {
        return "cannot write " + path;
    }
    // Closed by hand because buffered data may fail to reach the disk only now; release() keeps
    // the deleter from closing the file twice.
    if (std::fclose(file.release()) != 0) {
        return "cannot finish writing " + path;
    }
    return {};
}
