// The file writer on a few seconds of frames: a write that fails anywhere,
// the encoder's last flush at the end included, fails the file with the
// system's reason and leaves nothing behind; a WAV is a plain RIFF WAVE file
// unless its length needs RF64.

#include "audiofilewriter.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Format = AudioFileWriter::Format;

// A 440 Hz tone at half scale in both channels.
std::vector<qint16> toneFrames(qint64 frames)
{
    std::vector<qint16> samples(size_t(2 * frames));
    for (qint64 i = 0; i < frames; ++i) {
        const auto s = qint16(16384.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 44100.0));
        samples[size_t(2 * i)] = s;
        samples[size_t(2 * i + 1)] = s;
    }
    return samples;
}

struct Outcome
{
    bool written = false;
    QString error;
};

// Writes `samples` to `path` as the renderer does, a second a block.
Outcome writeFile(const QString &path, Format format, const std::vector<qint16> &samples)
{
    Outcome outcome;
    AudioFileWriter writer;
    if (!writer.open(path, format, qint64(samples.size() / 2), {}, &outcome.error))
        return outcome;
    const qint64 frames = qint64(samples.size() / 2);
    for (qint64 first = 0; first < frames; first += 44100) {
        if (!writer.write(samples.data() + 2 * first, qMin<qint64>(44100, frames - first),
                          &outcome.error))
            return outcome;
    }
    outcome.written = writer.commit(false, &outcome.error);
    return outcome;
}

// The same in a child process whose files may grow to `limit` bytes, with
// SIGXFSZ ignored, so that a write beyond it fails with EFBIG.
Outcome writeFileWithLimit(const QString &path, Format format, const std::vector<qint16> &samples,
                           qint64 limit)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        struct rlimit size;
        getrlimit(RLIMIT_FSIZE, &size);
        size.rlim_cur = rlim_t(limit);
        setrlimit(RLIMIT_FSIZE, &size);
        std::signal(SIGXFSZ, SIG_IGN);
        const Outcome outcome = writeFile(path, format, samples);
        const QByteArray report = (outcome.written ? "1" : "0") + outcome.error.toUtf8();
        const bool sent = ::write(channel[1], report.constData(), size_t(report.size())) ==
                          ssize_t(report.size());
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    QByteArray report;
    char buffer[4096];
    ssize_t n;
    while ((n = read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, int(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Outcome outcome;
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.isEmpty()) {
        outcome.error = QStringLiteral("the child failed");
        return outcome;
    }
    outcome.written = report.startsWith('1');
    outcome.error = QString::fromUtf8(report.mid(1));
    return outcome;
}

QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

} // namespace

class TestAudioFileWriter : public QObject
{
    Q_OBJECT

private slots:
    void failedWritesFailTheFile_data();
    void failedWritesFailTheFile();
    void rf64OnlyBeyondFourGibibytes_data();
    void rf64OnlyBeyondFourGibibytes();
    void wavIsPlainPcmUnlessItNeedsRf64_data();
    void wavIsPlainPcmUnlessItNeedsRf64();
    void refusesMoreFramesThanAnnounced();
};

void TestAudioFileWriter::failedWritesFailTheFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("share"); // of the whole file's size that may be written
    QTest::addColumn<int>("shortBy");  // bytes fewer than that share
    QTest::addColumn<bool>("fits");

    const struct
    {
        const char *name;
        Format format;
    } formats[] = {{"session.wav", Format::Wav},
                   {"session.flac", Format::Flac},
                   {"session.ogg", Format::Ogg},
                   {"session.mp3", Format::Mp3}};
    for (const auto &f : formats) {
        const auto row = [&](const char *where) -> QTestData & {
            return QTest::addRow("%s, %s", f.name, where) << f.name << int(f.format);
        };
        row("no byte fits") << 0.0 << 0 << false;
        row("half fits") << 0.5 << 0 << false;
        // The end of a FLAC, Vorbis or MP3 file is the encoder's flush as the
        // file is closed.
        row("all but the last byte fits") << 1.0 << 1 << false;
        row("all of it fits") << 1.0 << 0 << true;
    }
}

void TestAudioFileWriter::failedWritesFailTheFile()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    QFETCH(double, share);
    QFETCH(int, shortBy);
    QFETCH(bool, fits);

    const std::vector<qint16> samples = toneFrames(3 * 44100);
    QTemporaryDir whole;
    const QString wholePath = whole.filePath(name);
    const Outcome unlimited = writeFile(wholePath, Format(format), samples);
    QVERIFY2(unlimited.written, qPrintable(unlimited.error));
    const qint64 size = QFileInfo(wholePath).size();

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const qint64 limit = qint64(double(size) * share) - shortBy;
    const Outcome limited = writeFileWithLimit(path, Format(format), samples, limit);
    if (fits) {
        QVERIFY2(limited.written, qPrintable(limited.error));
        QCOMPARE(entries(dir.path()), QStringList{name});
        QCOMPARE(QFileInfo(path).size(), size);
        return;
    }
    QVERIFY(!limited.written);
    QCOMPARE(limited.error, QStringLiteral("cannot write %1: File too large").arg(path));
    QCOMPARE(entries(dir.path()), QStringList());
}

void TestAudioFileWriter::rf64OnlyBeyondFourGibibytes_data()
{
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<bool>("rf64");

    // A session lasts its whole minutes plus 3 s.
    const auto session = [](int minutes) { return (qint64(minutes) * 60 + 3) * 44100; };
    QTest::newRow("5 min") << session(5) << false;
    QTest::newRow("6 h 45 min, 4 287 049 200 bytes of frames") << session(6 * 60 + 45) << false;
    QTest::newRow("6 h 46 min, 4 297 633 200 bytes of frames") << session(6 * 60 + 46) << true;
    QTest::newRow("12 h 55 min") << session(12 * 60 + 55) << true;
    // 64 KiB are kept for the header and its chunks.
    const qint64 mostInRiff = (qint64(0xffffffff) - 65536) / 4;
    QTest::newRow("the most a RIFF file takes") << mostInRiff << false;
    QTest::newRow("one frame more") << mostInRiff + 1 << true;
}

void TestAudioFileWriter::rf64OnlyBeyondFourGibibytes()
{
    QFETCH(qint64, frames);
    QFETCH(bool, rf64);
    QCOMPARE(AudioFileWriter::needsRf64(frames), rf64);
}

void TestAudioFileWriter::wavIsPlainPcmUnlessItNeedsRf64_data()
{
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<QByteArray>("magic");

    QTest::newRow("3 s") << qint64(3 * 44100) << QByteArray("RIFF");
    // The form follows the frames announced, whatever is written.
    QTest::newRow("started for 6 h 46 min") << qint64(24363) * 44100 << QByteArray("RF64");
}

void TestAudioFileWriter::wavIsPlainPcmUnlessItNeedsRf64()
{
    QFETCH(qint64, announced);
    QFETCH(QByteArray, magic);

    QTemporaryDir dir;
    const QString path = dir.filePath("session.wav");
    const std::vector<qint16> samples = toneFrames(3 * 44100);
    AudioFileWriter writer;
    QString error;
    QVERIFY2(writer.open(path, Format::Wav, announced, {}, &error), qPrintable(error));
    QVERIFY2(writer.write(samples.data(), 3 * 44100, &error), qPrintable(error));
    QVERIFY2(writer.commit(false, &error), qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.left(4), magic);
    QCOMPARE(bytes.mid(8, 4), QByteArray("WAVE"));
    // The chunks: a plain RIFF file has no JUNK kept for an RF64 header and
    // no fact chunk, and its format chunk is 16 bytes of format tag 1 (PCM).
    QStringList chunks;
    qint64 formatTag = -1;
    qint64 formatSize = -1;
    for (int at = 12; at + 8 <= bytes.size();) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        chunks << QString::fromLatin1(id);
        if (id == "fmt ") {
            formatSize = size;
            formatTag = qFromLittleEndian<quint16>(bytes.constData() + at + 8);
        }
        if (id == "data" && size == 0xffffffff) // RF64: the size is in ds64
            break;
        at += 8 + int(size) + int(size & 1);
    }
    if (magic == "RIFF") {
        QCOMPARE(chunks, (QStringList{"fmt ", "data"}));
        QCOMPARE(formatSize, qint64(16));
        QCOMPARE(formatTag, qint64(1));
    } else {
        QCOMPARE(chunks.first(), QStringLiteral("ds64"));
        QVERIFY(chunks.contains("data"));
    }

    SF_INFO info = {};
    SNDFILE *sound = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    QVERIFY(sound);
    std::vector<qint16> read(samples.size());
    QCOMPARE(qint64(sf_readf_short(sound, read.data(), 3 * 44100)), qint64(3 * 44100));
    sf_close(sound);
    QCOMPARE(info.format & SF_FORMAT_TYPEMASK,
             magic == "RIFF" ? int(SF_FORMAT_WAV) : int(SF_FORMAT_RF64));
    QVERIFY(read == samples);
}

void TestAudioFileWriter::refusesMoreFramesThanAnnounced()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("session.wav");
    const std::vector<qint16> samples = toneFrames(3 * 44100);
    AudioFileWriter writer;
    QString error;
    QVERIFY(writer.open(path, Format::Wav, 2 * 44100, {}, &error));
    QVERIFY(writer.write(samples.data(), 44100, &error));
    QVERIFY(!writer.write(samples.data(), 44101, &error));
    QCOMPARE(
        error,
        QStringLiteral("cannot write %1: more frames than the file was started for").arg(path));
    QCOMPARE(entries(dir.path()), QStringList());
}

QTEST_APPLESS_MAIN(TestAudioFileWriter)
#include "tst_audiofilewriter.moc"
