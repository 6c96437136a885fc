#include "audiofilewriter.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

int libsndfileFormat(AudioFileWriter::Format format)
{
    switch (format) {
    case AudioFileWriter::Format::Wav:
        return SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
    case AudioFileWriter::Format::Flac:
        return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case AudioFileWriter::Format::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFileWriter::Format::Mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }
    return 0;
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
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

bool AudioFileWriter::open(const QString &path, Format format, QString *error)
{
    discard();
    outputFormat = format;
    outputPath = path;
    const QFileInfo output(path);
    QByteArray pattern =
        QFile::encodeName(output.path() + QLatin1String("/.") + output.fileName() + ".XXXXXX");
    descriptor = mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return fail(
            QStringLiteral("cannot create a file in %1: %2").arg(output.path(), systemError(errno)),
            error);
    partialPath = QFile::decodeName(pattern);
    // mkostemp() makes the file private; the output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);

    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = 44100;
    info.channels = 2;
    info.format = libsndfileFormat(format);
    file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (!file)
        return fail(QStringLiteral("cannot start %1: %2")
                        .arg(path, QString::fromLocal8Bit(sf_strerror(nullptr))),
                    error);
    if (format == Format::Wav)
        sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool AudioFileWriter::write(const qint16 *frames, qint64 count, QString *error)
{
    sf_count_t written;
    if (outputFormat == Format::Mp3) {
        // libsndfile 1.2's MP3 encoder takes only half of each block of
        // 16-bit stereo frames it is given and fills the rest with noise;
        // floats it takes whole.
        floatFrames.resize(size_t(2 * count));
        for (size_t i = 0; i < floatFrames.size(); ++i)
            floatFrames[i] = float(frames[i]) / 32768.0f;
        written = sf_writef_float(file, floatFrames.data(), count);
    } else {
        written = sf_writef_short(file, frames, count);
    }
    if (written != count)
        return fail(QStringLiteral("cannot write %1: %2")
                        .arg(partialPath, QString::fromLocal8Bit(sf_strerror(file))),
                    error);
    return true;
}

bool AudioFileWriter::commit(bool replace, QString *error, const std::function<bool()> &cancelled)
{
    const int closed = sf_close(file);
    file = nullptr;
    if (closed != 0)
        return fail(QStringLiteral("cannot finish %1: %2")
                        .arg(partialPath, QString::fromLocal8Bit(sf_error_number(closed))),
                    error);
    // Written data can still fail to reach the disk (a full disk shows here
    // on many file systems); only a file that is all there is renamed.
    if (fsync(descriptor) != 0 || close(std::exchange(descriptor, -1)) != 0)
        return fail(QStringLiteral("cannot finish %1: %2").arg(partialPath, systemError(errno)),
                    error);
    if (cancelled && cancelled())
        return fail(QStringLiteral("called off"), error);

    const QByteArray from = QFile::encodeName(partialPath);
    const QByteArray to = QFile::encodeName(outputPath);
    const bool renamed =
        replace ? std::rename(from.constData(), to.constData()) == 0 : renameNoReplace(from, to);
    if (!renamed)
        return fail(QStringLiteral("cannot rename %1 to %2: %3")
                        .arg(partialPath, outputPath, systemError(errno)),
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
