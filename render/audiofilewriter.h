#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <vector>

typedef struct sf_private_tag SNDFILE;

// Writes 16-bit stereo at 44100 Hz (the generator's rate) into an audio file
// that appears complete or not at all: the frames go into a temporary file
// beside the output (same directory, the hidden name ".NAME.XXXXXX"), which
// commit() renames into place. A writer that is destroyed or discarded before
// commit() leaves nothing behind.
//
// Every byte goes to the disk through the writer's own system calls, so a
// write that fails anywhere (in a block, in an encoder's final flush, in a
// header rewritten at the end) fails the file, and the message says what the
// system said ("cannot write OUTPUT: No space left on device").
class AudioFileWriter
{
public:
    enum class Format
    {
        Wav,  // 16-bit PCM (format tag 1); RF64 where a RIFF WAV's 4 GiB would not hold it
        Flac, // 16-bit
        Ogg,  // Vorbis
        Mp3   // MPEG-1 Layer III
    };

    // What a player shows of the file, written where its format has room for
    // it (an INFO list in WAV, Vorbis comments in FLAC and Ogg, ID3 in MP3).
    // Empty strings are left out.
    struct Tags
    {
        QString title;
        QString artist;
        QString album;
        QString comment;
        QString software;
    };

    // The format an output path's extension names, in any letter case: .wav,
    // .flac, .ogg or .mp3. False for any other path.
    static bool formatForPath(const QString &path, Format *format);

    // The gain the frames are written at: 1 for WAV and FLAC, which hold them
    // exactly; `lossyGainDb` for Ogg Vorbis and MP3, whose codecs add peaks
    // of their own, so that what a player decodes stays at or below -1 dBTP
    // (the measurements are in docs/measurements.md).
    static constexpr double lossyGainDb = -2.0;
    static double gain(Format format);

    // Whether a WAV file of `frames` frames is written as RF64: when a RIFF
    // WAVE file of them, header included, would not stay below 4 GiB.
    static bool needsRf64(qint64 frames);

    // Whether a file can be made for `path` and renamed into place, checked
    // before any work: `path` is no directory (a symbolic link is replaced
    // itself, whatever it points to) and its directory lets a file be created
    // in it. False with the reason in `error`.
    static bool checkDestination(const QString &path, QString *error);

    AudioFileWriter() = default;
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter &) = delete;
    AudioFileWriter &operator=(const AudioFileWriter &) = delete;

    // Creates the temporary file beside `path` and starts the file in
    // `format`, to hold at most `frames` frames and carry `tags`. False, with
    // nothing left behind, when that fails.
    bool open(const QString &path, Format format, qint64 frames, const Tags &tags, QString *error);
    // Appends `count` interleaved stereo frames; refused beyond the frames
    // announced to open().
    bool write(const qint16 *frames, qint64 count, QString *error);
    // Finishes the file, flushes it to the disk and renames it to the path
    // given to open(). An existing file of that name is replaced only when
    // `replace` is true. `cancelled`, asked once the file is on the disk and
    // before the rename, can still call it off. False, with nothing left
    // behind, when any step fails or it was called off.
    bool commit(bool replace, QString *error, const std::function<bool()> &cancelled = {});
    // Removes the temporary file, if one is open; safe to call at any time.
    void discard();

    QString temporaryPath() const { return partialPath; }

private:
    // The file's I/O as libsndfile asks for it (its virtual I/O); each call
    // records the first system error.
    static std::int64_t fileLength(void *writer);
    static std::int64_t seekFile(std::int64_t offset, int whence, void *writer);
    static std::int64_t readFile(void *data, std::int64_t count, void *writer);
    static std::int64_t writeFile(const void *data, std::int64_t count, void *writer);
    static std::int64_t tellFile(void *writer);

    // Keeps errno as the file's first system error.
    void noteSystemError();
    bool fail(const QString &what, QString *error);
    // "cannot write OUTPUT: " and the first system error, or `otherwise`.
    bool failWriting(const QString &otherwise, QString *error);

    Format outputFormat = Format::Wav;
    qint64 framesLeft = 0;          // of those announced to open()
    std::vector<float> floatFrames; // for the lossy formats, written from floats
    QString outputPath;
    QString partialPath;
    int descriptor = -1;
    int systemError = 0; // errno of the first failed call on the file, 0 while none failed
    SNDFILE *file = nullptr;
};
