// The file writer on a few seconds of frames: a write that fails anywhere,
// the encoder's last flush at the end included, fails the file with the
// system's reason and leaves nothing behind.

#include "audiofilewriter.h"

#include <QDir>
#include <QTemporaryDir>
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
    if (!writer.open(path, format, &outcome.error))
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

QTEST_APPLESS_MAIN(TestAudioFileWriter)
#include "tst_audiofilewriter.moc"
