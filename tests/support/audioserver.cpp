/*
 * Changes and questions the test desktop's audio server by running pactl, one process per request,
 * and reading what it prints. streamsOf() joins the server's sinks and streams into one list for a
 * process, from which playbackSinks() and describeStreams() draw their answers. Nothing is
 * remembered between calls, so each answer is asked for afresh. The server's kind, read from the
 * environment, decides what describeStreams() adds and which process serverPid() looks for in
 * /proc.
 */
#include "audioserver.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QVector>

namespace {
// Runs pactl with `arguments`; whether it succeeded, and what it printed.
bool pactl(const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    // A pactl that cannot start or runs past 10 s counts as failed, as does a crash or a non-zero
    // exit code.
    const bool done = process.waitForFinished(10000) &&
                      process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    // Filled even on failure, so a caller that must be certain has to look at the return value.
    if (output)
        *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return done;
}
// A playback stream of the server, with the name of the sink it plays on.
struct Stream
{
    QJsonValue json;
    QString sink;
    bool corked = false;
};

// The playback streams of the process `pid`; none when the server could not
// be asked.
QVector<Stream> streamsOf(qint64 pid)
{
    QString sinks;
    QString streams;
    if (!pactl({QStringLiteral("--format=json"), QStringLiteral("list"), QStringLiteral("short"),
                QStringLiteral("sinks")},
               &sinks) ||
        !pactl({QStringLiteral("--format=json"), QStringLiteral("list"),
                QStringLiteral("sink-inputs")},
               &streams))
        return {};
    // Streams refer to their sink by index, so a table from index to name is built first.
    QHash<int, QString> names;
    for (const QJsonValue sink : QJsonDocument::fromJson(sinks.toUtf8()).array())
        names.insert(sink[QLatin1String("index")].toInt(), sink[QLatin1String("name")].toString());
    QVector<Stream> result;
    for (const QJsonValue stream : QJsonDocument::fromJson(streams.toUtf8()).array()) {
        // The process id is read as a string property, so pid is compared as text.
        const QString owner =
            stream[QLatin1String("properties")][QLatin1String("application.process.id")].toString();
        // The two lists come from separate pactl runs, so a stream's sink can be absent from the
        // first; its name is then "?".
        if (owner == QString::number(pid))
            result.append({stream,
                           names.value(stream[QLatin1String("sink")].toInt(), QStringLiteral("?")),
                           stream[QLatin1String("corked")].toBool()});
    }
    return result;
}
} // namespace

namespace AudioServer {

QString name()
{
    return qEnvironmentVariable("VELORIA_TEST_AUDIO_SERVER");
}

int addNullSink(const QString &sink)
{
    QString module;
    bool ok = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=") + sink, QStringLiteral("rate=44100"),
                     QStringLiteral("channels=2")},
                    &module);
    // load-module prints the new module's index; output that is not a number clears ok and ends in
    // -1.
    const int index = module.toInt(&ok);
    if (!ok || !pactl({QStringLiteral("set-sink-volume"), sink, QStringLiteral("100%")}))
        return -1;
    return index;
}

bool removeModule(int module)
{
    return pactl({QStringLiteral("unload-module"), QString::number(module)});
}

bool setDefaultSink(const QString &sink)
{
    return pactl({QStringLiteral("set-default-sink"), sink});
}

QString defaultSink()
{
    QString sink;
    // The result is not checked: when pactl cannot start, the returned name is empty.
    pactl({QStringLiteral("get-default-sink")}, &sink);
    return sink;
}

QStringList playbackSinks(qint64 pid)
{
    QStringList result;
    for (const Stream &stream : streamsOf(pid)) {
        if (!stream.corked)
            result << stream.sink;
    }
    return result;
}

QString describeStreams(qint64 pid)
{
    QStringList lines;
    for (const Stream &stream : streamsOf(pid)) {
        const QJsonValue properties = stream.json[QLatin1String("properties")];
        lines << QStringLiteral("stream %1 \"%2\" on %3%4, node %5, target.object %6")
                     .arg(stream.json[QLatin1String("index")].toInt())
                     .arg(properties[QLatin1String("media.name")].toString(), stream.sink,
                          stream.corked ? QStringLiteral(" (corked)") : QString(),
                          properties[QLatin1String("object.id")].toString(),
                          properties[QLatin1String("target.object")].toString());
    }
    if (name() == QLatin1String("pipewire")) {
        QProcess metadata;
        metadata.start(QStringLiteral("pw-metadata"),
                       {QStringLiteral("-n"), QStringLiteral("default")});
        if (metadata.waitForFinished(10000))
            lines << QString::fromLocal8Bit(metadata.readAllStandardOutput()).trimmed();
        QFile log(qEnvironmentVariable("VELORIA_TEST_DESKTOP_DIR") +
                  QStringLiteral("/wireplumber.log"));
        if (log.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> logLines = log.readAll().split('\n');
            lines << QStringLiteral("the session manager's log, its end:");
            // At most the last 60 pieces: with 100 the loop starts at 40, with 20 qMax keeps it at
            // 0.
            for (int i = qMax(0, logLines.size() - 60); i < logLines.size(); ++i)
                lines << QString::fromLocal8Bit(logLines.at(i));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

qint64 serverPid()
{
    // Every process of the test desktop carries its runtime directory.
    const QByteArray ours = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    const QString command = name() == QLatin1String("pipewire") ? QStringLiteral("pipewire-pulse")
                                                                : QStringLiteral("pulseaudio");
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // /proc also holds directories that are not processes; those named by a number are process
        // ids.
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // comm ends with a newline, hence trimmed(). The kernel keeps 15 characters of a name
        // there, and pipewire-pulse, with 14, fits.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != command.toLatin1())
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        // Entries are separated by NUL bytes and compared whole. This tells the test desktop's
        // server from another of the same name, such as one on the user's own desktop; an environ
        // that cannot be opened rules the process out.
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(ours))
            return pid;
    }
    return -1;
}

} // namespace AudioServer
