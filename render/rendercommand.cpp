/*
 * Dispatches the parsed arguments and carries a session from its first checks to the finished
 * file. Rendering keeps a fixed order: destination checks, loading the ambient loop, opening the
 * writer, pulling blocks from the renderer into the writer, then the commit. One interruption flag
 * is handed to the load and the commit and polled after each block. Failures after the display has
 * started clear the progress line before their message, since both go to standard error.
 */
#include "rendercommand.h"

#include "ambientloop.h"
#include "ambientsound.h"
#include "audiofilewriter.h"
#include "interruption.h"
#include "progressline.h"
#include "sessionprogram.h"
#include "sessionrenderer.h"
#include "sessiontimeline.h"

#include <QFile>

#include <cstdio>
#include <sys/stat.h>

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
}

int failure(const QString &message)
{
    print(stderr, QStringLiteral("veloria-render: %1\n").arg(message));
    return 1;
}

// Truncates to whole milliseconds: frame 66150 at 44100 a second is 1500 ms, giving 00:00:01.500.
QString sessionTime(qint64 frame)
{
    const qint64 ms = frame * 1000 / SessionTimeline::sampleRate;
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                             ms / 1000 % 60, ms % 1000);
}

// Leaves out a zero part: 300 gives "5 min", 7200 "2 h" and 5400 "1 h 30 min".
QString lengthText(int seconds)
{
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 % 60;
    if (hours == 0)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes == 0)
        return QStringLiteral("%1 h").arg(hours);
    return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes);
}

// Uses lstat rather than stat, so a symbolic link counts as existing even when its target is
// missing. Any lstat failure reads as absent.
bool pathExists(const QString &path)
{
    struct stat status;
    return lstat(QFile::encodeName(path).constData(), &status) == 0;
}

} // namespace

int RenderCommand::run(const QStringList &arguments, const QString &applicationDir)
{
    const CommandLine command = CommandLine::parse(arguments);
    switch (command.action) {
    case CommandLine::Action::Help:
        print(stdout, CommandLine::help());
        return 0;
    case CommandLine::Action::Version:
        print(stdout, QStringLiteral("veloria-render " VELORIA_VERSION "\n"));
        return 0;
    case CommandLine::Action::List:
        print(stdout, CommandLine::programmeList());
        return 0;
    case CommandLine::Action::BadUsage:
        print(stderr,
              QStringLiteral("veloria-render: %1\n").arg(command.problem) + CommandLine::usage());
        return 2;
    case CommandLine::Action::Render:
        break;
    }
    return render(command.render, applicationDir);
}

AudioFileWriter::Tags RenderCommand::tags(const CommandLine::Render &options)
{
    AudioFileWriter::Tags tags;
    tags.title = QStringLiteral("%1, %2").arg(
        QString::fromUtf8(ProgramCatalogue::entry(options.programme).title),
        lengthText(options.sessionSeconds));
    tags.artist = QStringLiteral("Veloria");
    tags.album = QStringLiteral("Veloria");
    tags.comment =
        QStringLiteral("Ambient sound: %1; secondary tone: %2")
            .arg(QLatin1String(AmbientSound::sounds[size_t(options.sound)].label),
                 options.secondaryTone ? QStringLiteral("528 Hz") : QStringLiteral("off"));
    tags.software = QStringLiteral("veloria-render " VELORIA_VERSION);
    return tags;
}

int RenderCommand::render(const CommandLine::Render &options, const QString &applicationDir)
{
    QString error;
    if (!AudioFileWriter::checkDestination(options.output, &error))
        return failure(error);
    // Catches an existing output before the long work; commit() gets `force` too, since a file can
    // appear while the session renders.
    if (!options.force && pathExists(options.output))
        return failure(QStringLiteral("%1 exists; --force replaces it").arg(options.output));

    AmbientLoop ambient;
    if (options.sound != AmbientSound::None) {
        const QString path = *AmbientSound::path(applicationDir, options.sound);
        QString problem;
        ambient = AmbientLoop::load(path, &problem, &Interruption::requested);
        // Tested before isEmpty(), so that a load cut short is reported as an interruption and not
        // as a bad sound file.
        if (Interruption::requested())
            return failure(QStringLiteral("interrupted; nothing written"));
        if (ambient.isEmpty())
            return failure(QStringLiteral("the ambient sound %1 %2").arg(path, problem));
    }

    const SessionTimeline timeline(ProgramCatalogue::entry(options.programme).plan,
                                   options.sessionSeconds);
    AudioFileWriter writer;
    if (!writer.open(options.output, options.format, timeline.totalFrames(), tags(options), &error))
        return failure(error);
    // The renderer keeps this pointer, so `ambient` has to stay alive and in place until the loop
    // ends.
    SessionRenderer renderer(timeline, options.secondaryTone,
                             ambient.isEmpty() ? nullptr : &ambient);
    ProgressLine progress(stderr, !options.quiet, timeline.totalFrames(),
                          SessionTimeline::sampleRate);
    while (renderer.next()) {
        if (!writer.write(renderer.block(), renderer.blockSize(), &error)) {
            progress.clear();
            return failure(error);
        }
        // A block is at most one second of sound, so a signal waits for little work before the
        // file is discarded.
        if (Interruption::requested()) {
            writer.discard();
            progress.clear();
            return failure(QStringLiteral("interrupted; nothing written"));
        }
        progress.update(renderer.renderedFrames());
    }
    // next() returns false both at the end and at full scale; without this test a session cut
    // short would go on to the commit.
    if (renderer.clippedFrame() >= 0) {
        writer.discard();
        progress.clear();
        return failure(QStringLiteral("the mix reaches full scale at %1 (frame %2); nothing "
                                      "written")
                           .arg(sessionTime(renderer.clippedFrame()))
                           .arg(renderer.clippedFrame()));
    }
    // The commit polls for signals as well, so after a failure the flag decides which message is
    // shown.
    if (!writer.commit(options.force, &error, &Interruption::requested)) {
        progress.clear();
        return failure(Interruption::requested() ? QStringLiteral("interrupted; nothing written")
                                                 : error);
    }
    // Comes after the commit, so the lasting progress line appears only for a session that was
    // saved.
    progress.finish(renderer.renderedFrames());
    return 0;
}
