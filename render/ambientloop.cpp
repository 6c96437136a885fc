/*
 * Decodes an MP3 stream into 16-bit stereo that can be played round and round without a break, and
 * copies out stretches of it from a given frame on. Loading hands the file's audio frames to the
 * decoder, which runs them through twice: the second pass becomes the repeating period, and the
 * start of the first is kept as a head where it differs. Reading takes the head first and the
 * period from there on. Failures come back as an empty loop with the reason in the error string.
 */
#include "ambientloop.h"

#include <QFile>

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace {

struct HandleDeleter
{
    void operator()(mpg123_handle *handle) const { mpg123_delete(handle); }
};
using Handle = std::unique_ptr<mpg123_handle, HandleDeleter>;

// With a handle the text is that decoder's own last error and status is ignored; without one,
// status alone decides. The messages are predicates, so a caller can put the file's name in front.
QString failure(const char *what, mpg123_handle *handle, int status)
{
    return QStringLiteral("%1: %2").arg(
        QLatin1String(what),
        QString::fromLocal8Bit(handle ? mpg123_strerror(handle) : mpg123_plain_strerror(status)));
}

// One decoder in feed mode, 16-bit stereo at 44100 Hz only: no resampling,
// so that a file at another rate fails instead of sounding otherwise.
Handle openDecoder(QString *error)
{
    // Runs once per process; a failure is remembered and fails each later call too.
    static const int initialised = mpg123_init();
    if (initialised != MPG123_OK) {
        *error = failure("cannot be decoded", nullptr, initialised);
        return nullptr;
    }
    int status = MPG123_OK;
    Handle handle(mpg123_new(nullptr, &status));
    if (!handle) {
        *error = failure("cannot be decoded", nullptr, status);
        return nullptr;
    }
    mpg123_param(handle.get(), MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0.0);
    // Clears the accepted output formats, so that the one set next is the only one left.
    mpg123_format_none(handle.get());
    if (mpg123_format(handle.get(), AmbientLoop::sampleRate, MPG123_STEREO, MPG123_ENC_SIGNED_16) !=
            MPG123_OK ||
        mpg123_open_feed(handle.get()) != MPG123_OK) {
        *error = failure("cannot be decoded", handle.get(), MPG123_ERR);
        return nullptr;
    }
    return handle;
}

} // namespace

AmbientLoop AmbientLoop::decode(const Mp3Frames::Stream &stream, QString *error,
                                const std::function<bool()> &cancelled)
{
    if (stream.frameCount == 0) {
        *error = QStringLiteral("holds no MPEG audio");
        return AmbientLoop();
    }
    if (stream.sampleRate != sampleRate) {
        *error =
            QStringLiteral("is sampled at %1 Hz, not %2 Hz").arg(stream.sampleRate).arg(sampleRate);
        return AmbientLoop();
    }
    Handle decoder = openDecoder(error);
    if (!decoder)
        return AmbientLoop();

    // Two passes: the decoder gives out a frame's samples only some frames
    // after it was fed, so the frames are fed round and round until the
    // second pass's samples are all out.
    const size_t passSamples = size_t(stream.frameCount) * size_t(stream.samplesPerFrame) * 2;
    AmbientLoop loop;
    // Both passes are written straight into the loop's own vectors, so nothing is copied at the
    // end.
    std::vector<qint16> &firstPass = loop.head; // cut down to the head below
    std::vector<qint16> &secondPass = loop.period;
    firstPass.reserve(passSamples);
    secondPass.reserve(passSamples);
    const auto *data = reinterpret_cast<const unsigned char *>(stream.frames.constData());
    const int size = stream.frames.size();
    constexpr int feedBytes = 16384;
    int offset = 0;
    while (secondPass.size() < passSamples) {
        // Asked before each chunk of at most 16384 bytes; an empty function means the decoding
        // cannot be called off.
        if (cancelled && cancelled()) {
            *error = QStringLiteral("was not decoded: called off");
            return AmbientLoop();
        }
        const int chunk = std::min(feedBytes, size - offset);
        if (mpg123_feed(decoder.get(), data + offset, size_t(chunk)) != MPG123_OK) {
            *error = failure("cannot be decoded", decoder.get(), MPG123_ERR);
            return AmbientLoop();
        }
        // Chunks stop at the end of the stream: 40000 bytes go in as 16384, 16384 and 7232, then
        // offset is 0 again.
        offset = (offset + chunk) % size;

        // Takes out all the frames the decoder can give before more is fed.
        for (;;) {
            off_t frameNumber = 0;
            unsigned char *audio = nullptr;
            size_t bytes = 0;
            const int status = mpg123_decode_frame(decoder.get(), &frameNumber, &audio, &bytes);
            if (status == MPG123_NEED_MORE)
                break;
            // Only announces the output format; the samples come with the calls after it.
            if (status == MPG123_NEW_FORMAT)
                continue;
            if (status != MPG123_OK) {
                *error = failure("cannot be decoded", decoder.get(), status);
                return AmbientLoop();
            }
            const auto *decoded = reinterpret_cast<const qint16 *>(audio);
            size_t count = bytes / sizeof(qint16);
            // A decoded frame may straddle the two passes: with room for 1000 values left in the
            // first, 2304 are split into 1000 and 1304. What exceeds the second pass is dropped.
            const size_t intoFirst = std::min(count, passSamples - firstPass.size());
            firstPass.insert(firstPass.end(), decoded, decoded + intoFirst);
            decoded += intoFirst;
            count -= intoFirst;
            secondPass.insert(secondPass.end(), decoded,
                              decoded + std::min(count, passSamples - secondPass.size()));
        }
    }

    size_t differing = passSamples; // one past the last sample where the passes differ
    // Searches from the end, because the decoder starts without the history that the second pass
    // inherits from the first. If the last difference is at index 6, differing ends at 7 and the
    // head keeps 8 values, or 4 stereo frames. Equal passes leave no head.
    while (differing > 0 && firstPass[differing - 1] == secondPass[differing - 1])
        --differing;
    firstPass.resize(differing + differing % 2); // whole frames
    firstPass.shrink_to_fit();
    return loop;
}

AmbientLoop AmbientLoop::load(const QString &path, QString *error,
                              const std::function<bool()> &cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot be read: %1").arg(file.errorString());
        return AmbientLoop();
    }
    return decode(Mp3Frames::audioFrames(file.readAll()), error, cancelled);
}

// Without a head, the given samples repeat from frame 0 on.
AmbientLoop AmbientLoop::fromPass(std::vector<qint16> pass)
{
    AmbientLoop loop;
    loop.period = std::move(pass);
    return loop;
}

// Positions and counts are in stereo frames, so out must hold 2 * count values. The loop must not
// be empty and first not negative, as the position is taken modulo the pass. With a head of 100
// frames and a pass of 1000, reading 30 from frame 90 copies 10 from the head, then 20 from the
// period at 100.
void AmbientLoop::read(qint64 first, qint16 *out, int count) const
{
    const qint64 pass = passFrames();
    while (count > 0) {
        int n;
        const qint16 *source;
        if (first < qint64(head.size() / 2)) {
            n = int(std::min<qint64>(count, qint64(head.size() / 2) - first));
            source = head.data() + 2 * first;
        } else {
            // The head replaces the start of the first pass only, so the period is entered at the
            // same position, not at its beginning.
            const qint64 at = first % pass;
            n = int(std::min<qint64>(count, pass - at));
            source = period.data() + 2 * at;
        }
        std::memcpy(out, source, size_t(n) * 2 * sizeof(qint16));
        out += 2 * n;
        first += n;
        count -= n;
    }
}
