#include "audiofilewriter.h"

#include "generator.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

int libsndfileFormat(AudioFileWriter::Format format, qint64 frames)
{
    switch (format) {
    case AudioFileWriter::Format::Wav:
        // libsndfile's SF_FORMAT_WAV writes format tag 1 for 16-bit stereo
        // PCM; its RF64 with automatic downgrade would leave a file that fits
        // as WAVE_FORMAT_EXTENSIBLE with JUNK and fact chunks.
        return (AudioFileWriter::needsRf64(frames) ? SF_FORMAT_RF64 : SF_FORMAT_WAV) |
               SF_FORMAT_PCM_16;
    case AudioFileWriter::Format::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFileWriter::Format::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFileWriter::Format::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

QString errorText(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// What went wrong when libsndfile failed without a system error.
QString encoderFailure(AudioFileWriter::Format format)
{
    switch (format) {
    case AudioFileWriter::Format::Wav:
        return QStringLiteral("the WAV writer failed");
    case AudioFileWriter::Format::Flac:
        return QStringLiteral("the FLAC encoder failed");
    case AudioFileWriter::Format::Ogg:
        return QStringLiteral("the Vorbis encoder failed");
    case AudioFileWriter::Format::Mp3:
        return QStringLiteral("the MP3 encoder failed");
    }
    return QString();
}

// Renames without replacing an existing file. Where the file system cannot
// rename that way, a hard link does the same: it too fails on an existing name.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (link(from.constData(), to.constData()) != 0)
        return false;
    unlink(from.constData());
    return true;
}

} // namespace

bool AudioFileWriter::formatForPath(const QString &path, Format *format)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    static const struct
    {
        const char *suffix;
        Format format;
    } formats[] = {
        {"wav", Format::Wav}, {"flac", Format::Flac}, {"ogg", Format::Ogg}, {"mp3", Format::Mp3}};
    for (const auto &f : formats) {
        if (suffix == QLatin1String(f.suffix)) {
            *format = f.format;
            return true;
        }
    }
    return false;
}

double AudioFileWriter::gain(Format format)
{
    if (format == Format::Ogg || format == Format::Mp3)
        return std::pow(10.0, lossyGainDb / 20.0);
    return 1.0;
}

bool AudioFileWriter::needsRf64(qint64 frames)
{
    // RIFF sizes are 32 bits; 64 KiB is more than the header and its chunks
    // (format, INFO strings) take.
    constexpr qint64 headerRoom = 64 * 1024;
    return 4 * frames + headerRoom > qint64(0xffffffff);
}

bool AudioFileWriter::checkDestination(const QString &path, QString *error)
{
    struct stat status;
    if (lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
        *error = QStringLiteral("%1 is a directory").arg(path);
        return false;
    }
    const QString directory = QFileInfo(path).path();
    if (faccessat(AT_FDCWD, QFile::encodeName(directory).constData(), W_OK | X_OK, AT_EACCESS) !=
        0) {
        *error = QStringLiteral("cannot create a file in %1: %2").arg(directory, errorText(errno));
        return false;
    }
    return true;
}

AudioFileWriter::~AudioFileWriter()
{
    discard();
}

bool AudioFileWriter::fail(const QString &what, QString *error)
{
    *error = what;
    discard();
    return false;
}

bool AudioFileWriter::failWriting(const QString &otherwise, QString *error)
{
    if (systemError != 0)
        return fail(QStringLiteral("cannot write %1: %2").arg(outputPath, errorText(systemError)),
                    error);
    return fail(QStringLiteral("cannot write %1: %2").arg(outputPath, otherwise), error);
}

void AudioFileWriter::noteSystemError()
{
    if (systemError == 0)
        systemError = errno;
}

std::int64_t AudioFileWriter::fileLength(void *writer)
{
    auto *self = static_cast<AudioFileWriter *>(writer);
    struct stat status;
    if (fstat(self->descriptor, &status) != 0) {
        self->noteSystemError();
        return -1;
    }
    return status.st_size;
}

std::int64_t AudioFileWriter::seekFile(std::int64_t offset, int whence, void *writer)
{
    auto *self = static_cast<AudioFileWriter *>(writer);
    const off_t position = lseek(self->descriptor, off_t(offset), whence);
    if (position < 0)
        self->noteSystemError();
    return position;
}

std::int64_t AudioFileWriter::readFile(void *data, std::int64_t count, void *writer)
{
    auto *self = static_cast<AudioFileWriter *>(writer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            read(self->descriptor, static_cast<char *>(data) + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            self->noteSystemError();
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t AudioFileWriter::writeFile(const void *data, std::int64_t count, void *writer)
{
    auto *self = static_cast<AudioFileWriter *>(writer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(self->descriptor, static_cast<const char *>(data) + done, size_t(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            self->noteSystemError();
            break;
        }
        done += n;
    }
    return done;
}

std::int64_t AudioFileWriter::tellFile(void *writer)
{
    return seekFile(0, SEEK_CUR, writer);
}

bool AudioFileWriter::open(const QString &path, Format format, qint64 frames, const Tags &tags,
                           QString *error)
{
    discard();
    outputFormat = format;
    framesLeft = frames;
    outputPath = path;
    systemError = 0;
    const QFileInfo output(path);
    QByteArray pattern =
        QFile::encodeName(output.path() + QLatin1String("/.") + output.fileName() + ".XXXXXX");
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return fail(
            QStringLiteral("cannot create a file in %1: %2").arg(output.path(), errorText(errno)),
            error);
    partialPath = QFile::decodeName(pattern);
    // mkostemp() makes the file private; the output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);

    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = Generator::sampleRate;
    info.channels = Generator::channelCount;
    info.format = libsndfileFormat(format, frames);
    SF_VIRTUAL_IO io = {fileLength, seekFile, readFile, writeFile, tellFile};
    file = sf_open_virtual(&io, SFM_WRITE, &info, this);
    if (!file && systemError != 0)
        return failWriting(QString(), error);
    if (!file)
        return fail(QStringLiteral("cannot start %1: %2")
                        .arg(path, QString::fromLocal8Bit(sf_strerror(nullptr))),
                    error);
    // Before the first frame: the MP3 encoder writes its ID3v2 tag then, and
    // WAV keeps its INFO list in the header.
    const struct
    {
        int type;
        const QString &text;
    } strings[] = {{SF_STR_TITLE, tags.title},
                   {SF_STR_ARTIST, tags.artist},
                   {SF_STR_ALBUM, tags.album},
                   {SF_STR_COMMENT, tags.comment},
                   {SF_STR_SOFTWARE, tags.software}};
    for (const auto &string : strings) {
        if (!string.text.isEmpty() &&
            sf_set_string(file, string.type, string.text.toUtf8().constData()) != 0)
            return fail(QStringLiteral("cannot tag %1: %2")
                            .arg(path, QString::fromLocal8Bit(sf_strerror(file))),
                        error);
    }
    return true;
}

bool AudioFileWriter::write(const qint16 *frames, qint64 count, QString *error)
{
    if (count > framesLeft)
        return fail(QStringLiteral("cannot write %1: more frames than the file was started for")
                        .arg(outputPath),
                    error);
    framesLeft -= count;
    sf_count_t written;
    if (outputFormat == Format::Ogg || outputFormat == Format::Mp3) {
        // Floats carry the headroom gain without a second rounding to 16
        // bits. (libsndfile 1.2's MP3 encoder also takes only half of each
        // block of 16-bit stereo frames it is given and fills the rest with
        // noise; floats it takes whole.)
        const auto scale = float(gain(outputFormat) / 32768.0);
        floatFrames.resize(size_t(2 * count));
        for (size_t i = 0; i < floatFrames.size(); ++i)
            floatFrames[i] = float(frames[i]) * scale;
        written = sf_writef_float(file, floatFrames.data(), count);
    } else {
        written = sf_writef_short(file, frames, count);
    }
    // An encoder may report a block written that did not reach the file.
    if (written != count || systemError != 0)
        return failWriting(encoderFailure(outputFormat), error);
    return true;
}

bool AudioFileWriter::commit(bool replace, QString *error, const std::function<bool()> &cancelled)
{
    // Closing flushes the encoder and rewrites the header: writes that can
    // fail like any other, and that libsndfile does not always report.
    const int closed = sf_close(file);
    file = nullptr;
    if (closed != 0 || systemError != 0)
        return failWriting(encoderFailure(outputFormat), error);
    // Written data can still fail to reach the disk (a full disk shows here
    // on many file systems); only a file that is all there is renamed.
    if (fsync(descriptor) != 0 || close(std::exchange(descriptor, -1)) != 0)
        return fail(QStringLiteral("cannot write %1: %2").arg(outputPath, errorText(errno)), error);
    if (cancelled && cancelled())
        return fail(QStringLiteral("called off"), error);

    const QByteArray from = QFile::encodeName(partialPath);
    const QByteArray to = QFile::encodeName(outputPath);
    const bool renamed =
        replace ? std::rename(from.constData(), to.constData()) == 0 : renameNoReplace(from, to);
    if (!renamed)
        return fail(QStringLiteral("cannot rename %1 to %2: %3")
                        .arg(partialPath, outputPath, errorText(errno)),
                    error);
    partialPath.clear();
    return true;
}

void AudioFileWriter::discard()
{
    if (file) {
        sf_close(file);
        file = nullptr;
    }
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
    if (!partialPath.isEmpty()) {
        unlink(QFile::encodeName(partialPath).constData());
        partialPath.clear();
    }
}
