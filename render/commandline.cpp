/*
 * Turns the argument list into a CommandLine value and holds the texts the program prints about
 * itself. parse() lets QCommandLineParser split the arguments, then checks the values itself in a
 * fixed order and stops at the first problem, so a bad command line yields one message. The
 * helpers above it work on the raw arguments and the file system to word that message more
 * precisely than the parser would. Nothing is printed or created here: the caller gets an action,
 * with either a filled-in render request or a problem text.
 */
#include "commandline.h"

#include "ambientsound.h"
#include "sessionprogram.h"

#include <QCommandLineParser>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

// The sounds' command-line names, as a sentence: "pink-noise, water, rain,
// lullaby or none".
QString soundNames()
{
    QStringList names;
    for (const AmbientSound::Sound &sound : AmbientSound::sounds)
        names << QString::fromLatin1(sound.name);
    // The last name is taken off so that it can follow "or" instead of a comma; takeLast() needs a
    // non-empty list, so the table of sounds must hold at least one entry.
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

// What an OUTPUT whose extension names no format is, as far as that changes
// the answer: a directory is refused as such when the destination is checked,
// standard output and devices are no files.
enum class Unnamed
{
    Other,
    Directory,
    NoFile
};

// Looks at the path twice, first as the name itself and then as what a link leads to. A link to a
// device is therefore NoFile, while a link to a directory matches neither test and ends as Other,
// as does a path that does not exist.
Unnamed unnamedOutput(const QString &path)
{
    if (path == QLatin1String("-"))
        return Unnamed::NoFile;
    const QByteArray name = QFile::encodeName(path);
    struct stat status;
    // The destination check looks at the name itself, not at where a link
    // leads: a link to a directory is replaced like any other link.
    if (lstat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return Unnamed::Directory;
    if (stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode))
        return Unnamed::NoFile;
    return Unnamed::Other;
}

// Starts from a fresh CommandLine, so values parse() had already filled in do not travel with the
// refusal.
CommandLine badUsage(const QString &problem)
{
    CommandLine command;
    command.action = CommandLine::Action::BadUsage;
    command.problem = problem;
    return command;
}

// An option as written among the arguments: "--name" or "-name", perhaps
// with "=value".
struct WrittenOption
{
    QString written; // "--name" or "-name", without the value
    QString name;
    bool hasValue = false;
};

// Scans the raw arguments again because the parser's results drop the dashes and do not tell
// whether "=value" was attached. It stops at "--", after which everything is positional, and
// passes over a lone "-", which is positional too.
QVector<WrittenOption> writtenOptions(const QStringList &arguments)
{
    QVector<WrittenOption> options;
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        if (!argument.startsWith('-') || argument == QLatin1String("-"))
            continue;
        WrittenOption option;
        // Cuts at the first equals sign: "--length=90m" gives written "--length", name "length"
        // and hasValue true.
        option.written = argument.section('=', 0, 0);
        option.name = option.written.mid(option.written.startsWith(QLatin1String("--")) ? 2 : 1);
        option.hasValue = argument.contains('=');
        options << option;
    }
    return options;
}

// What QCommandLineParser refused, in the program's words: an unknown
// option, a value missing after the last option, a value given to an option
// that takes none.
QString parseProblem(const QCommandLineParser &parser, const QStringList &arguments,
                     const QVector<QCommandLineOption> &valueOptions)
{
    const QVector<WrittenOption> written = writtenOptions(arguments);
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // The parser reports the bare name, so the spelling with two dashes is only a fallback;
        // the loop replaces it with what was typed, such as "-foo".
        QString shown = QStringLiteral("--") + unknown.first();
        for (const WrittenOption &option : written) {
            if (option.name == unknown.first()) {
                shown = option.written;
                break;
            }
        }
        return QStringLiteral("%1: no such option (--help lists them)").arg(shown);
    }
    const auto takesValue = [&](const QString &name) {
        for (const QCommandLineOption &option : valueOptions) {
            if (option.names().contains(name))
                return true;
        }
        return false;
    };
    for (const WrittenOption &option : written) {
        if (option.hasValue && !takesValue(option.name))
            return QStringLiteral("%1 takes no value").arg(option.written);
    }
    // An option that takes a value uses up the argument after it, so a value can be missing only
    // when the option is the very last argument. Comparing with arguments.last() rules out an
    // option followed by a positional argument or by "--".
    if (!written.isEmpty() && !written.last().hasValue && takesValue(written.last().name) &&
        arguments.last() == written.last().written)
        return QStringLiteral("%1 needs a value").arg(written.last().written);
    return parser.errorText();
}

} // namespace

// Returns the length in seconds, or -1 with the reason in `problem`, which may be null. "1h30m"
// gives (1 * 60 + 30) * 60 = 5400. The limits on a session's length are left to parse(), so "0m"
// is a valid 0 here.
int CommandLine::parseLength(const QString &text, QString *problem)
{
    // Both parts are optional, so the pattern also matches an empty text, which is why that is
    // tested separately below. The digit limits keep the result well inside an int: the largest,
    // 999999m, is 59999940 seconds.
    static const QRegularExpression pattern(QStringLiteral("^(?:(\\d{1,4})h)?(?:(\\d{1,6})m)?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (text.isEmpty() || !match.hasMatch()) {
        if (problem)
            *problem = QStringLiteral("not a length in whole minutes (write it as 90m, 1h30m or "
                                      "12h55m)");
        return -1;
    }
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    // Minutes of 60 or more are refused only after an hours part: "90m" passes, while "1h90m"
    // totals 150 minutes and is answered with "2h30m". A whole number of hours drops the minutes,
    // so "1h60m" suggests "2h".
    if (match.capturedLength(1) > 0 && minutes >= 60) {
        if (problem) {
            const int total = hours * 60 + minutes;
            *problem = QStringLiteral("the minutes after the hours run to 59 (write %1h%2)")
                           .arg(total / 60)
                           .arg(total % 60 ? QStringLiteral("%1m").arg(total % 60) : QString());
        }
        return -1;
    }
    return (hours * 60 + minutes) * 60;
}

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    // By default the parser reads "-length" as a cluster of one-letter options; this mode makes it
    // the same as "--length".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The third argument, a value name, is what makes an option take a value. Such options must
    // also be in the list handed to parseProblem() below, or its messages about values come out
    // wrong. The descriptions stay empty because help() has its own text.
    const QCommandLineOption programme(QStringLiteral("programme"), QString(), QStringLiteral("N"));
    const QCommandLineOption length(QStringLiteral("length"), QString(),
                                    QStringLiteral("DURATION"));
    const QCommandLineOption sound(QStringLiteral("sound"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption secondaryTone(QStringLiteral("secondary-tone"));
    const QCommandLineOption force(QStringLiteral("force"));
    const QCommandLineOption quiet(QStringLiteral("quiet"));
    const QCommandLineOption list(QStringLiteral("list"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({programme, length, sound, secondaryTone, force, quiet, list, help, version});

    // QCommandLineParser takes the first argument for the program's name.
    if (!parser.parse(QStringList(QStringLiteral("veloria-render")) + arguments))
        return badUsage(parseProblem(parser, arguments, {programme, length, sound}));

    CommandLine command;
    // Help and version are answered before anything required is checked, so they work without a
    // programme or an output. Arguments the parser itself refuses have already been turned down by
    // now.
    if (parser.isSet(help)) {
        command.action = Action::Help;
        return command;
    }
    if (parser.isSet(version)) {
        command.action = Action::Version;
        return command;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(list)) {
        // optionNames() lists an option once for each time it was given, so a repeated --list is
        // refused as well.
        if (parser.optionNames().size() > 1 || !positional.isEmpty())
            return badUsage(QStringLiteral("--list takes no other arguments"));
        command.action = Action::List;
        return command;
    }

    Render &render = command.render;
    if (!parser.isSet(programme))
        return badUsage(QStringLiteral("--programme is missing"));
    bool isNumber = false;
    // For an option given more than once, value() returns the last one. Text that is no number
    // leaves isNumber false and is refused with the same message as a number out of range.
    render.programme = parser.value(programme).toInt(&isNumber);
    if (!isNumber || render.programme < 1 || render.programme > ProgramCatalogue::count)
        return badUsage(QStringLiteral("--programme %1: no such programme (1 to %2; --list shows "
                                       "them)")
                            .arg(parser.value(programme))
                            .arg(ProgramCatalogue::count));

    if (!parser.isSet(length))
        return badUsage(QStringLiteral("--length is missing"));
    QString lengthProblem;
    render.sessionSeconds = parseLength(parser.value(length), &lengthProblem);
    // Tested before the range so that a malformed length gets parseLength()'s own reason; its -1
    // would otherwise be reported as a session that is too short.
    if (render.sessionSeconds < 0)
        return badUsage(QStringLiteral("--length %1: %2").arg(parser.value(length), lengthProblem));
    if (render.sessionSeconds < shortestSeconds || render.sessionSeconds > longestSeconds)
        return badUsage(QStringLiteral("--length %1: sessions last from 5m to 12h55m")
                            .arg(parser.value(length)));

    render.sound = AmbientSound::PinkNoise;
    if (parser.isSet(sound)) {
        const AmbientSound::Sound *chosen = AmbientSound::byName(parser.value(sound));
        if (!chosen)
            return badUsage(QStringLiteral("--sound %1: no such sound (%2)")
                                .arg(parser.value(sound), soundNames()));
        render.sound = chosen->choice;
    }

    if (positional.isEmpty())
        return badUsage(QStringLiteral("OUTPUT is missing"));
    if (positional.size() > 1)
        return badUsage(QStringLiteral("one OUTPUT only, not %1").arg(positional.join(' ')));
    render.output = positional.first();
    if (!AudioFileWriter::formatForPath(render.output, &render.format)) {
        switch (unnamedOutput(render.output)) {
        // Let through so that the destination check can refuse it as a directory. formatForPath()
        // has not set render.format in this case, so that check has to come before the format is
        // used.
        case Unnamed::Directory:
            break;
        case Unnamed::NoFile:
            return badUsage(QStringLiteral("%1: veloria-render writes files only, not to standard "
                                           "output or a device (name a .wav, .flac, .ogg or .mp3 "
                                           "file)")
                                .arg(render.output));
        case Unnamed::Other:
            return badUsage(QStringLiteral("%1: the extension names no format (.wav, .flac, .ogg "
                                           "or .mp3)")
                                .arg(render.output));
        }
    }

    render.secondaryTone = parser.isSet(secondaryTone);
    render.force = parser.isSet(force);
    render.quiet = parser.isSet(quiet);
    command.action = Action::Render;
    return command;
}

QString CommandLine::usage()
{
    return QStringLiteral("usage: veloria-render --programme N --length DURATION [--sound NAME]\n"
                          "                      [--secondary-tone] [--force] [--quiet] OUTPUT\n"
                          "       veloria-render --list | --help | --version\n");
}

QString CommandLine::help()
{
    QString names = soundNames();
    // Marks the first sound in the table as the default, whereas parse() defaults to PinkNoise by
    // name; the two must stay the same sound if the table is reordered.
    names.replace(QLatin1String(AmbientSound::sounds[0].name),
                  QLatin1String(AmbientSound::sounds[0].name) + QLatin1String(" (the default)"));
    // Wrapped as the other options' texts are: under their column, within 79
    // columns.
    QString soundText = QStringLiteral("the ambient sound: ") + names;
    // The texts start at column 21, which leaves 58 characters for the first line. The search runs
    // backwards from there to the nearest space, which the line break then replaces. Only one
    // break is made, so a list too long for two lines would overrun.
    const int wrapAt = soundText.lastIndexOf(QLatin1Char(' '), 79 - 21);
    soundText = soundText.left(wrapAt) + QLatin1String("\n                     ") +
                soundText.mid(wrapAt + 1);
    // arg() applies to the raw text alone, not to usage(), and fills the %1 beside --sound; any
    // other percent sign followed by a digit in this text would be taken as a placeholder too.
    return usage() + QStringLiteral(R"(
Renders one Veloria session to an audio file, as the window plays it.

  --programme N      the programme, 1 to 11 (--list shows them)
  --length DURATION  the session's length in whole minutes from 5m to 12h55m,
                     written as 90m, 1h30m or 12h55m
  --sound NAME       %1
  --secondary-tone   add the quiet 528 Hz tone to both ears
  --force            replace OUTPUT if it exists
  --quiet            show no progress
  --list             list the programmes
  -h, --help         show this help
  --version          show the version

OUTPUT's extension chooses the format: .wav (16-bit PCM), .flac, .ogg (Vorbis)
or .mp3. The file holds the session as it runs, its length plus three seconds,
at 44100 Hz stereo. Exit status: 0 when the file is written, 1 when rendering
failed (nothing is left behind), 2 for bad usage.
)")
                         .arg(soundText);
}

QString CommandLine::programmeList()
{
    QString text = QStringLiteral(" N  Programme                        Start  Target  End (Hz)\n");
    for (int n = 1; n <= ProgramCatalogue::count; ++n) {
        const ProgramEntry &entry = ProgramCatalogue::entry(n);
        // The field widths match the heading above, so both change together; a title longer than
        // 32 characters is not cut and pushes its numbers to the right.
        text += QString::asprintf("%2d  %-32s %5d  %6d  %3d\n", n, entry.title,
                                  entry.plan.startFrequency, entry.plan.targetFrequency,
                                  entry.plan.endFrequency);
    }
    return text;
}
