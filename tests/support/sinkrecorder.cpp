/*
 * Has a parec child process write the sink's monitor to a temporary raw file and measures progress
 * from that file. start() launches it, the methods used during a recording read the growing file,
 * and stop() ends the process and returns the file's content. The destructor deletes the file.
 */
#include "sinkrecorder.h"

#include "eventloopwait.h"
#include "pcmmatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

namespace {
QString sinkName()
{
    return qEnvironmentVariable("VELORIA_TEST_SINK");
}
} // namespace

SinkRecorder::SinkRecorder(const QString &sink) : recordedSink(sink.isEmpty() ? sinkName() : sink)
{
    // Together with the process id, keeps recorders in one process and in parallel test runs from
    // sharing a file.
    static int counter = 0;
    path = QDir::temp().filePath(QStringLiteral("veloria-rec-%1-%2.raw")
                                     .arg(QCoreApplication::applicationPid())
                                     .arg(++counter));
}

SinkRecorder::~SinkRecorder()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
    }
    QFile::remove(path);
}

bool SinkRecorder::available()
{
    return !sinkName().isEmpty();
}

bool SinkRecorder::start()
{
    if (!available())
        return false;
    // A leftover recording would otherwise count as frames of the new one.
    QFile::remove(path);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("parec"),
                  {QStringLiteral("--device=%1.monitor").arg(recordedSink),
                   QStringLiteral("--format=s16le"), QStringLiteral("--rate=44100"),
                   QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=10"),
                   QStringLiteral("--raw"), path});
    return process.waitForStarted(5000);
}

qint64 SinkRecorder::recordedFrames() const
{
    return QFileInfo(path).size() / 4;
}

QByteArray SinkRecorder::recordedSoFar() const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    // The file may end in the middle of a frame: 1003 bytes are cut to 1000, which is 250 whole
    // frames.
    data.truncate(data.size() / 4 * 4);
    return data;
}

qint64 SinkRecorder::waitForSound(qint64 from, qint64 frames, QByteArray *recording,
                                  int timeoutMs) const
{
    qint64 first = -1;
    // Read at most every 50 ms: reading it in full is not free, and the wait
    // must not hold up the event loop that feeds what plays.
    const bool recorded = waitInEventLoop(
        [&] {
            *recording = recordedSoFar();
            // The search starts at byte 4 * from, so its result is relative: with `from` 100, a
            // hit at 20 is frame 120 of the recording.
            const qint64 sounding = PcmMatch::firstSoundingFrame(recording->mid(4 * from));
            first = sounding < 0 ? -1 : from + sounding;
            return first >= 0 && recording->size() / 4 >= first + frames;
        },
        timeoutMs, 50);
    if (!recorded)
        qWarning("%d ms recorded without %lld sounding frames", timeoutMs, frames);
    // After a timeout this can still be a valid frame, with fewer than `frames` frames recorded
    // from it on.
    return first;
}

QByteArray SinkRecorder::stop()
{
    if (process.state() != QProcess::NotRunning) {
        // SIGINT makes parec drain what it holds into the file before it exits.
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    return recordedSoFar();
}
