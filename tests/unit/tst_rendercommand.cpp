// veloria-render as a user runs it: the files it writes, read back with
// libsndfile and their tags with ffprobe; what it says and how it exits on bad
// usage and on failures; and that a failure, an interruption included, leaves
// nothing behind.

#include "ambientsound.h"
#include "loopreference.h"
#include "plannedbeats.h"
#include "rendercommand.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sndfile.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A 5-minute session's file runs 303 s, 3 s longer than its name says: 303 × 44100 = 13,362,300
// frames.
constexpr qint64 fiveMinuteFrames = qint64(303) * 44100;

// Takes the directory from the environment. When the variable is unset the path becomes
// "/veloria-render", which initTestCase() checks for an executable before anything else runs.
QString installedRenderer()
{
    return qEnvironmentVariable("VELORIA_BIN_DIR") + QStringLiteral("/veloria-render");
}

struct Result
{
    // Stays -1 when the program could not start, crashed or overran its time. The tests expect 0,
    // 1 or 2, so such a run cannot pass for a proper exit.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `program` with `arguments` in `directory` and waits for it to end.
Result run(const QString &program, const QStringList &arguments, const QString &directory)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.start(program, arguments);
    Result result;
    // waitForFinished() is false for a program that did not start as well as for one still running
    // after 300 s; in the latter case QProcess's destructor kills it. A death by signal counts as
    // CrashExit and gives the default result too.
    if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QStringList entries(const QString &directory)
{
    // Hidden entries are included because the renderer's temporary file begins with a dot; without
    // them a leftover would go unseen. The list is sorted by name, which the comparisons with
    // several files rely on.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot);
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be read gives the same empty array as an empty one. Callers compare with
    // content that is not empty, so either case fails there.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // WriteOnly truncates, so earlier content is replaced. A short write counts as a failure.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An audio file read whole with libsndfile.
struct AudioFile
{
    // Tells a file libsndfile refused from one that opened and holds no samples.
    bool opened = false;
    SF_INFO info = {};
    std::vector<qint16> samples;
};

AudioFile readAudio(const QString &path)
{
    AudioFile file;
    SNDFILE *sound = sf_open(QFile::encodeName(path).constData(), SFM_READ, &file.info);
    if (!sound)
        return file;
    file.opened = true;
    // libsndfile counts frames, the vector samples: 13,362,300 stereo frames need 26,724,600
    // values. Whatever the file's encoding, sf_readf_short() delivers them as 16-bit integers.
    file.samples.resize(size_t(file.info.frames * file.info.channels));
    const sf_count_t read = sf_readf_short(sound, file.samples.data(), file.info.frames);
    // Cut to what was really decoded, so that a file whose header promises more than it holds
    // shows up in the size of `samples`.
    file.samples.resize(size_t(read * file.info.channels));
    sf_close(sound);
    return file;
}

// The session's tone at the planned beats, one 15 s buffer after the other.
std::vector<qint16> plannedTone(const QVector<int> &beats, bool secondaryTone, qint64 frames)
{
    // Two samples a frame, interleaved. `beats` needs an entry for each buffer begun: 303 s at 15
    // s each are 20 full buffers and 3 s of another, so 21 entries.
    std::vector<qint16> tone(size_t(2 * frames));
    // `s` counts samples, not frames: a buffer is 15 × 44100 = 661,500 frames or 1,323,000
    // samples, and s divided by that is the index of its beat.
    for (qint64 s = 0; s < 2 * frames; s += 2 * 661500) {
        const QByteArray buffer =
            PlannedBeats::toneBuffer(beats[int(s / (2 * 661500))], secondaryTone);
        // The last buffer is used in part: after 20 buffers of a 303 s file, 264,600 samples (3 s)
        // remain. The bytes are read as little-endian 16-bit values, so sample i starts at byte 2
        // * i.
        const qint64 count = qMin<qint64>(2 * 661500, 2 * frames - s);
        for (qint64 i = 0; i < count; ++i)
            tone[size_t(s + i)] = qFromLittleEndian<qint16>(buffer.constData() + 2 * i);
    }
    return tone;
}

// `mix` (interleaved stereo) faded at its end as a session's file ends.
std::vector<qint16> endFaded(std::vector<qint16> mix)
{
    // Both samples of a frame get the same frame number, i / 2, and so the same fade. `mix` came
    // by value, so the caller's vector is left as it was.
    const qint64 frames = qint64(mix.size() / 2);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = qint16(PlannedBeats::endFaded(mix[i], qint64(i / 2), frames));
    return mix;
}

// The tags ffprobe reads from the file at `path`, the container's and the
// stream's, with their names in lower case; empty when ffprobe fails.
QMap<QString, QString> probedTags(const QString &path)
{
    QProcess probe;
    probe.start("ffprobe",
                {"-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "json", path});
    // A missing ffprobe makes waitForFinished() false, so it too ends in an empty map, which
    // writesEachFormat() reports with a hint.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return {};
    const QJsonObject top = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    QMap<QString, QString> tags;
    // Formats keep their tags in different places: Ogg files carry them on the stream, others on
    // the container. Looking in both lets one lookup serve all of them.
    QVector<QJsonObject> holders{top.value("format").toObject()};
    for (const QJsonValue &stream : top.value("streams").toArray())
        holders << stream.toObject();
    for (const QJsonObject &holder : holders) {
        const QJsonObject found = holder.value("tags").toObject();
        // The container is read first, so a stream's tag replaces one of the same name from the
        // container.
        for (auto t = found.begin(); t != found.end(); ++t)
            tags.insert(t.key().toLower(), t.value().toString());
    }
    return tags;
}

// Signal to noise ratio in dB of `actual` against `expected` in one channel.
double snrDb(const std::vector<qint16> &actual, const std::vector<qint16> &expected, int channel)
{
    // Sums the squares of the expected samples and of the differences from them over every second
    // value, starting at `channel`. Samples past the end of the shorter vector are not counted, so
    // callers compare the lengths beforehand.
    double signal = 0.0;
    double noise = 0.0;
    for (size_t i = size_t(channel); i < expected.size() && i < actual.size(); i += 2) {
        signal += double(expected[i]) * expected[i];
        noise += (double(actual[i]) - expected[i]) * (double(actual[i]) - expected[i]);
    }
    // 10 · log10 of a ratio of powers: a signal with 1000 times the noise's power gives 30 dB.
    // Equal samples have no noise to divide by and get 1000 dB, above any limit asked for.
    return noise > 0.0 ? 10.0 * std::log10(signal / noise) : 1000.0;
}

} // namespace

// Runs the real program in a fresh directory for each data row and looks at its exit code, its two
// output streams and what the directory holds afterwards. Exit code 0 stands for success, 1 for a
// failure and 2 for bad usage. What does not concern a whole file, the wording of the tags, is
// tested by calling RenderCommand directly.
class TestRenderCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void helpVersionAndList();
    void badUsageTouchesNothing_data();
    void badUsageTouchesNothing();
    void writesEachFormat_data();
    void writesEachFormat();
    void tagsNameTheSession_data();
    void tagsNameTheSession();
    void keepsAnExistingFileUnlessForced();
    void forceReplacesALinkNotItsTarget();
    void refusesADirectoryBeforeRendering_data();
    void refusesADirectoryBeforeRendering();
    void failuresLeaveNothingBehind_data();
    void failuresLeaveNothingBehind();
    void aFailedWriteLeavesNothingBehind_data();
    void aFailedWriteLeavesNothingBehind();
    void aFullDiskLeavesNothingBehind_data();
    void aFullDiskLeavesNothingBehind();
    void anInterruptionLeavesNothingBehind_data();
    void anInterruptionLeavesNothingBehind();
    void mixesTheInstalledSoundAcrossItsSeams();
    void mixesEachSoundTheBuildMakes_data();
    void mixesEachSoundTheBuildMakes();
    void lossyFilesDecodeBelowFullScale_data();
    void lossyFilesDecodeBelowFullScale();
    void showsProgressOnATerminalOnly_data();
    void showsProgressOnATerminalOnly();

private:
    // Checks that the 5-minute file at `path` holds programme 1 with the
    // secondary tone and the loop of `soundFile`.
    void verifyToneAndLoop(const QString &path, const QString &soundFile);

    QTemporaryDir tree; // bin/veloria-render and Resources/, as installed
    QString renderer;   // the copy in `tree`
    // Held by pointer so that init() can replace it; the old directory is deleted with its content
    // at that moment.
    QScopedPointer<QTemporaryDir> work;
    QString workDir;
};

// Builds the tree the other tests run the program from. What is wrong with its sounds is
// deliberate: the missing rain.mp3, the text in lullaby.mp3 and the loud water.mp3 each cause one
// row of failuresLeaveNothingBehind().
void TestRenderCommand::initTestCase()
{
    QVERIFY(QFileInfo(installedRenderer()).isExecutable());

    // A tree of its own with sounds made for the tests: the program finds its
    // sounds beside its real directory, so it is copied, not linked.
    QVERIFY(tree.isValid());
    // QFile::copy() and the writers below do not create directories, so both come first.
    QVERIFY(QDir(tree.path()).mkpath("bin"));
    QVERIFY(QDir(tree.path()).mkpath("Resources"));
    renderer = tree.filePath("bin/veloria-render");
    // The copy takes over the permissions of the original and so can be executed.
    QVERIFY(QFile::copy(installedRenderer(), renderer));
    // Quiet enough for the tone with its secondary tone, 0.8 of full scale.
    QVERIFY(LoopReference::writeNoise(tree.filePath("Resources/pinknoise.mp3"), 2.5, 0.05));
    // Loud enough to reach full scale with it.
    QVERIFY(LoopReference::writeNoise(tree.filePath("Resources/water.mp3"), 2.5, 0.6));
    // No rain.mp3; and a lullaby that is no MP3.
    QVERIFY(writeFile(tree.filePath("Resources/lullaby.mp3"), "la la la\n"));
}

// QtTest calls this before each test function and again before each of its data rows, so no row
// sees files of another.
void TestRenderCommand::init()
{
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    workDir = work->path();
}

void TestRenderCommand::helpVersionAndList()
{
    const Result help = run(renderer, {"--help"}, workDir);
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("usage: veloria-render --programme N --length DURATION"));
    // The options are looked for anywhere in the text, so the help can be reworded or reordered
    // around them.
    for (const char *option : {"--sound NAME", "--secondary-tone", "--force", "--quiet", "--list"})
        QVERIFY2(help.out.contains(option), option);
    QCOMPARE(run(renderer, {"-h"}, workDir).out, help.out);

    const Result version = run(renderer, {"--version"}, workDir);
    QCOMPARE(version.exitCode, 0);
    // VELORIA_VERSION is a string literal joined in when the test is compiled, so test and program
    // must be built with the same version.
    QCOMPARE(version.out, QByteArray("veloria-render " VELORIA_VERSION "\n"));

    const Result list = run(renderer, {"--list"}, workDir);
    QCOMPARE(list.exitCode, 0);
    // trimmed() drops the final newline, which would otherwise add an empty thirteenth line.
    const QList<QByteArray> lines = list.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 12); // a heading and the eleven programmes
    // simplified() reduces the padding between the columns to single spaces, so their widths may
    // change without touching the test.
    QCOMPARE(lines[1].simplified(), QByteArray("1 Active Concentration 15 27 20"));
    QCOMPARE(lines[11].simplified(), QByteArray("11 Tired to Dreaming 13 6 20"));
    QVERIFY(help.err.isEmpty() && version.err.isEmpty() && list.err.isEmpty());
    QVERIFY(entries(workDir).isEmpty());
}

void TestRenderCommand::badUsageTouchesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem");

    // Complete but for the output, so that in the rows built on it the arguments added are what is
    // refused.
    const QStringList session{"--programme", "1", "--length", "5m"};
    // The two helpers fill in a command line that is right except for the one value under test.
    const auto programme = [](const char *n) {
        return QStringList{"--programme", n, "--length", "5m", "out.wav"};
    };
    const auto length = [](const char *l) {
        return QStringList{"--programme", "1", "--length", l, "out.wav"};
    };
    // Everything is missing here; the programme is what gets reported.
    QTest::newRow("nothing") << QStringList() << "--programme is missing";
    QTest::newRow("programme 0") << programme("0") << "--programme 0: no such programme";
    QTest::newRow("programme 12") << programme("12") << "--programme 12: no such programme";
    QTest::newRow("programme by name") << programme("one") << "--programme one: no such programme";
    QTest::newRow("no length") << QStringList{"--programme", "1", "out.wav"}
                               << "--length is missing";
    // The nearest lengths outside the limits on either side: 4 minutes against 5, and 776 minutes
    // against the 775 of 12h55m.
    QTest::newRow("4 minutes") << length("4m") << "--length 4m: sessions last from 5m to 12h55m";
    QTest::newRow("12 h 56 min") << length("12h56m")
                                 << "--length 12h56m: sessions last from 5m to 12h55m";
    // 330 s are 5.5 minutes, within the limits, so it is the form that is refused and not the
    // range. The message differs accordingly.
    QTest::newRow("seconds") << length("330s") << "--length 330s: not a length in whole minutes";
    // 1.5 h would be 90 whole minutes; it is refused for the way it is written.
    QTest::newRow("a fraction of an hour")
        << length("1.5h") << "--length 1.5h: not a length in whole minutes";
    QTest::newRow("a bare number") << length("90") << "--length 90: not a length in whole minutes";
    QTest::newRow("60 minutes after hours")
        << length("1h60m") << "--length 1h60m: the minutes after the hours run to 59 (write 2h)";
    // The suggestion is worked out from the total: 2 × 60 + 75 = 195 minutes, which is 3h15m.
    QTest::newRow("75 minutes after hours")
        << length("2h75m") << "--length 2h75m: the minutes after the hours run to 59 (write 3h15m)";
    QTest::newRow("60 minutes after no hours")
        << length("0h60m") << "--length 0h60m: the minutes after the hours run to 59 (write 1h)";
    QTest::newRow("unknown sound")
        << session + QStringList{"--sound", "waves", "out.wav"} << "--sound waves: no such sound";
    // "Pink Noise" is the name the tags show; the option takes "pink-noise".
    QTest::newRow("the window's name of the sound")
        << session + QStringList{"--sound", "Pink Noise", "out.wav"}
        << "--sound Pink Noise: no such sound";
    QTest::newRow("unknown extension")
        << session + QStringList{"out.aiff"} << "out.aiff: the extension names no format";
    QTest::newRow("no extension") << session + QStringList{"out"}
                                  << "out: the extension names no format";
    QTest::newRow("standard output")
        << session + QStringList{"-"}
        << "-: veloria-render writes files only, not to standard output";
    QTest::newRow("standard output as a path")
        << session + QStringList{"/dev/stdout"}
        << "/dev/stdout: veloria-render writes files only, not to standard output";
    QTest::newRow("a device") << session + QStringList{"/dev/null"}
                              << "/dev/null: veloria-render writes files only";
    QTest::newRow("no output") << session << "OUTPUT is missing";
    QTest::newRow("two outputs") << session + QStringList{"a.wav", "b.wav"}
                                 << "one OUTPUT only, not a.wav b.wav";
    QTest::newRow("unknown option") << session + QStringList{"--loud", "out.wav"}
                                    << "--loud: no such option (--help lists them)";
    QTest::newRow("unknown option, one dash")
        << session + QStringList{"-loud", "out.wav"} << "-loud: no such option (--help lists them)";
    // The option has to come last: with anything after it, that would be taken for its value.
    QTest::newRow("a value missing")
        << QStringList{"out.wav", "--programme"} << "--programme needs a value";
    QTest::newRow("a value for a switch")
        << session + QStringList{"--force=yes", "out.wav"} << "--force takes no value";
    QTest::newRow("list with more")
        << QStringList{"--list", "out.wav"} << "--list takes no other arguments";
}

void TestRenderCommand::badUsageTouchesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);

    // An existing output stays as it was, even with --force.
    const QByteArray existing("an earlier session\n");
    QVERIFY(writeFile(QDir(workDir).filePath("b.wav"), existing));
    // Each row runs as it stands and again with --force in front, so that neither the check of the
    // arguments nor the file already there depends on that switch.
    for (const QStringList &tried : {arguments, QStringList{"--force"} + arguments}) {
        const Result result = run(renderer, tried, workDir);
        // 2 sets bad usage apart from the 1 of a session that could not be written, which a
        // calling script can act on.
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.out.isEmpty());
        // The first line names the problem and the second gives the usage. Both are compared by
        // their beginning, so a hint may follow the problem.
        const QList<QByteArray> lines = result.err.split('\n');
        QVERIFY2(QString::fromUtf8(lines[0]).startsWith("veloria-render: " + problem),
                 lines[0].constData());
        QVERIFY(lines[1].startsWith("usage: veloria-render --programme N --length DURATION"));
        // No out.wav has appeared. b.wav is also the second name in the row "two outputs", so that
        // row shows an existing output being spared.
        QCOMPARE(entries(workDir), QStringList{"b.wav"});
        QCOMPARE(readAll(QDir(workDir).filePath("b.wav")), existing);
    }
}

void TestRenderCommand::writesEachFormat_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("majorFormat");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<double>("gain"); // of what the lossy formats hold

    // Decibels of amplitude turned into a factor: a gain of -6 dB, for example, would give
    // 10^(-0.3), about 0.5. The lossless rows hold the samples unchanged, at 1.0.
    const double lossy = std::pow(10.0, AudioFileWriter::lossyGainDb / 20.0);
    // A WAV that does not need RF64 is a plain RIFF WAVE file.
    QTest::newRow("wav") << "session.wav" << int(SF_FORMAT_WAV) << true << 1.0;
    QTest::newRow("flac") << "session.flac" << int(SF_FORMAT_FLAC) << true << 1.0;
    QTest::newRow("ogg") << "session.ogg" << int(SF_FORMAT_OGG) << false << lossy;
    QTest::newRow("mp3") << "session.mp3" << int(SF_FORMAT_MPEG) << false << lossy;
    // The extension is matched without regard to case, and the file must still appear under the
    // name exactly as typed.
    QTest::newRow("extension in capitals") << "SESSION.FLAC" << int(SF_FORMAT_FLAC) << true << 1.0;
}

void TestRenderCommand::writesEachFormat()
{
    QFETCH(QString, output);
    QFETCH(int, majorFormat);
    QFETCH(bool, lossless);
    QFETCH(double, gain);

    const Result result =
        run(renderer,
            {"--programme", "2", "--length", "5m", "--sound", "none", "--secondary-tone", output},
            workDir);
    QCOMPARE(result.exitCode, 0);
    // Standard error is no terminal here: no progress, nothing at all.
    QVERIFY2(result.err.isEmpty(), result.err.constData());
    QVERIFY(result.out.isEmpty());
    QCOMPARE(entries(workDir), QStringList{output});
    // The usual mode for a new file, not the temporary file's private one.
    const mode_t mask = umask(0);
    // umask() tells the old mask only by setting a new one, so the old is put back at once, before
    // anything can be created without a mask.
    umask(mask);
    struct stat status;
    QCOMPARE(stat(QFile::encodeName(QDir(workDir).filePath(output)).constData(), &status), 0);
    // With the common mask 022 this is 0644.
    QCOMPARE(int(status.st_mode & 0777), int(0666 & ~mask));

    const AudioFile file = readAudio(QDir(workDir).filePath(output));
    QVERIFY(file.opened);
    // The mask leaves the container's type and drops the encoding of the samples, which libsndfile
    // keeps in the same number.
    QCOMPARE(file.info.format & SF_FORMAT_TYPEMASK, majorFormat);
    QCOMPARE(file.info.samplerate, 44100);
    QCOMPARE(file.info.channels, 2);
    // Exact for the lossy formats too: any padding an encoder adds must be gone after decoding, or
    // the file would run longer than the session.
    QCOMPARE(qint64(file.info.frames), fiveMinuteFrames);
    QCOMPARE(qint64(file.samples.size()), 2 * fiveMinuteFrames);
    if (majorFormat == SF_FORMAT_WAV) {
        // Format tag 1, PCM, in a 16-byte format chunk right after "WAVE".
        const QByteArray header = readAll(QDir(workDir).filePath(output)).left(22);
        // Of the 22 bytes, 0 to 3 are "RIFF" and 4 to 7 the size, which is not compared. The 14
        // from byte 8 on are "WAVE", "fmt ", the chunk's size 16 and the tag 1. Their count is
        // passed explicitly because the literal contains zero bytes, at which it would otherwise
        // end.
        QCOMPARE(header.left(4), QByteArray("RIFF"));
        QCOMPARE(header.mid(8, 14), QByteArray("WAVEfmt \x10\0\0\0\x01\0", 14));
    }

    // What a player shows, as ffprobe reads it.
    const QMap<QString, QString> tags = probedTags(QDir(workDir).filePath(output));
    QVERIFY2(!tags.isEmpty(), "ffprobe reads no tags (tools/install-deps test installs it)");
    QCOMPARE(tags.value("title"), QStringLiteral("Complete Meditation, 5 min"));
    QCOMPARE(tags.value("artist"), QStringLiteral("Veloria"));
    QCOMPARE(tags.value("album"), QStringLiteral("Veloria"));
    QCOMPARE(tags.value("comment"), QStringLiteral("Ambient sound: None; secondary tone: 528 Hz"));

    // The expected file is worked out without the renderer: the planned beats' buffers, then the
    // fade at the end. With --sound none nothing else is in the mix.
    const std::vector<qint16> tone =
        endFaded(plannedTone(PlannedBeats::completeMeditation5Minutes(), true, fiveMinuteFrames));
    if (lossless) {
        // Every sample has to match; a lossless file that is off by one anywhere fails.
        QVERIFY(file.samples == tone);
        // It ends in silence.
        QCOMPARE(std::vector<qint16>(file.samples.end() - 2, file.samples.end()),
                 std::vector<qint16>(2, 0));
    } else {
        // What was encoded comes back close, in both ears, at the lossy
        // formats' gain.
        std::vector<qint16> lowered(tone.size());
        for (size_t i = 0; i < tone.size(); ++i)
            lowered[i] = qint16(std::lround(tone[i] * gain));
        // Each channel is measured by itself, so a good one cannot make up for a bad one. More
        // than 30 dB means a difference with less than a thousandth of the signal's power.
        for (int channel : {0, 1})
            QVERIFY2(snrDb(file.samples, lowered, channel) > 30.0,
                     qPrintable(QString::number(snrDb(file.samples, lowered, channel))));
    }
}

// Lengths chosen for the ways a title can state them: minutes alone, a full hour without minutes,
// hours with minutes, and the longest session, 46500 s = 12 × 3600 + 55 × 60.
void TestRenderCommand::tagsNameTheSession_data()
{
    QTest::addColumn<int>("programme");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("sound");
    QTest::addColumn<bool>("secondaryTone");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("comment");

    QTest::newRow("5 min") << 1 << 300 << int(AmbientSound::PinkNoise) << false
                           << "Active Concentration, 5 min"
                           << "Ambient sound: Pink Noise; secondary tone: off";
    QTest::newRow("1 h") << 6 << 3600 << int(AmbientSound::Water) << true << "Morning Wake, 1 h"
                         << "Ambient sound: Water; secondary tone: 528 Hz";
    QTest::newRow("1 h 30 min") << 3 << 5400 << int(AmbientSound::Rain) << true
                                << "Deep Sleep, 1 h 30 min"
                                << "Ambient sound: Rain; secondary tone: 528 Hz";
    QTest::newRow("12 h 55 min") << 11 << 46500 << int(AmbientSound::Lullaby) << false
                                 << "Tired to Dreaming, 12 h 55 min"
                                 << "Ambient sound: Lullaby; secondary tone: off";
    QTest::newRow("no sound") << 9 << 1200 << int(AmbientSound::None) << true
                              << "Relaxed to Complete Meditation, 20 min"
                              << "Ambient sound: None; secondary tone: 528 Hz";
}

void TestRenderCommand::tagsNameTheSession()
{
    QFETCH(int, programme);
    QFETCH(int, seconds);
    QFETCH(int, sound);
    QFETCH(bool, secondaryTone);
    QFETCH(QString, title);
    QFETCH(QString, comment);

    // Filled in by hand and given to RenderCommand::tags() without a render, so that even the
    // session of nearly 13 hours is checked at once.
    CommandLine::Render options;
    options.programme = programme;
    options.sessionSeconds = seconds;
    options.sound = sound;
    options.secondaryTone = secondaryTone;
    const AudioFileWriter::Tags tags = RenderCommand::tags(options);
    QCOMPARE(tags.title, title);
    QCOMPARE(tags.artist, QStringLiteral("Veloria"));
    QCOMPARE(tags.album, QStringLiteral("Veloria"));
    QCOMPARE(tags.comment, comment);
    // This tag is checked here and not in the written files, where writesEachFormat() compares the
    // other four.
    QCOMPARE(tags.software, QStringLiteral("veloria-render " VELORIA_VERSION));
}

void TestRenderCommand::keepsAnExistingFileUnlessForced()
{
    const QString output = QDir(workDir).filePath("session.flac");
    // Text instead of audio: if it were left in place after --force, readAudio() could not open it
    // and the frame count below would be 0.
    const QByteArray existing("an earlier session\n");
    QVERIFY(writeFile(output, existing));
    const QStringList session{"--programme", "5",    "--length",    "5m",
                              "--sound",     "none", "session.flac"};

    const Result kept = run(renderer, session, workDir);
    // 1 and not 2: the command line is right, it is the file in the way that stops it.
    QCOMPARE(kept.exitCode, 1);
    QCOMPARE(kept.err, QByteArray("veloria-render: session.flac exists; --force replaces it\n"));
    QCOMPARE(entries(workDir), QStringList{"session.flac"});
    QCOMPARE(readAll(output), existing);

    // --force stands after the output here, so switches are accepted in that place as well.
    const Result replaced = run(renderer, session + QStringList{"--force"}, workDir);
    QCOMPARE(replaced.exitCode, 0);
    QCOMPARE(entries(workDir), QStringList{"session.flac"});
    QCOMPARE(qint64(readAudio(output).info.frames), fiveMinuteFrames);
}

void TestRenderCommand::forceReplacesALinkNotItsTarget()
{
    const QString output = QDir(workDir).filePath("session.flac");
    const QString target = QDir(workDir).filePath("earlier.flac");
    const QByteArray existing("an earlier session\n");
    QVERIFY(writeFile(target, existing));
    // The link holds a relative name, which is resolved from the directory the link is in, so it
    // leads to `target`.
    QVERIFY(QFile::link("earlier.flac", output));

    const Result result =
        run(renderer,
            {"--programme", "5", "--length", "5m", "--sound", "none", "--force", "session.flac"},
            workDir);
    QCOMPARE(result.exitCode, 0);
    // The name must now be a regular file of its own. Had the program written through the link,
    // the output would still be one and earlier.flac would hold the new session.
    QVERIFY(!QFileInfo(output).isSymLink());
    QCOMPARE(qint64(readAudio(output).info.frames), fiveMinuteFrames);
    QCOMPARE(readAll(target), existing);
    QCOMPARE(entries(workDir), (QStringList{"earlier.flac", "session.flac"}));
}

void TestRenderCommand::refusesADirectoryBeforeRendering_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("force");
    QTest::newRow("without --force") << "adir.mp3" << false;
    QTest::newRow("with --force") << "adir.mp3" << true;
    // Its name names no format, but what stands in the way is the directory.
    QTest::newRow("no extension") << "adir" << false;
}

void TestRenderCommand::refusesADirectoryBeforeRendering()
{
    QFETCH(QString, name);
    QFETCH(bool, force);

    // Refused before anything is rendered: no temporary file is made, and
    // the message is not the rename's at the end.
    QVERIFY(QDir(workDir).mkdir(name));
    // The longest session makes a late refusal noticeable: rendering first would take minutes.
    QStringList arguments{"--programme", "1", "--length", "12h55m", name};
    if (force)
        arguments << "--force";
    const Result result = run(renderer, arguments, workDir);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.err, QString("veloria-render: %1 is a directory\n").arg(name).toUtf8());
    QCOMPARE(entries(workDir), QStringList{name});
    QVERIFY(QFileInfo(QDir(workDir).filePath(name)).isDir());
    // The directory was not taken as a place to put a file into, either.
    QCOMPARE(entries(QDir(workDir).filePath(name)), QStringList());
}

void TestRenderCommand::failuresLeaveNothingBehind_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // Valid as far as it goes, so each row fails for the file or the sound it adds, with exit code
    // 1 and not as bad usage.
    const QStringList session{"--programme", "3", "--length", "5m"};
    QTest::newRow("a directory that is not there")
        << session + QStringList{"--sound", "none", "missing/session.wav"}
        << "veloria-render: cannot create a file in missing: No such file or directory";
    // %1 becomes the path of the test's tree. The path keeps "bin/..", since the program looks for
    // its sounds relative to its own directory and reports the path as it built it.
    QTest::newRow("a sound that is not installed")
        << session + QStringList{"--sound", "rain", "session.wav"}
        << "veloria-render: the ambient sound %1/bin/../Resources/rain.mp3 cannot be read: No such "
           "file or directory";
    QTest::newRow("a sound that is no MP3")
        << session + QStringList{"--sound", "lullaby", "session.wav"}
        << "veloria-render: the ambient sound %1/bin/../Resources/lullaby.mp3 holds no MPEG audio";
    // The message goes on with the place in the session, which depends on the noise; the
    // comparison by prefix leaves it open.
    QTest::newRow("a mix that reaches full scale")
        << session + QStringList{"--sound", "water", "--secondary-tone", "session.wav"}
        << "veloria-render: the mix reaches full scale at ";
}

void TestRenderCommand::failuresLeaveNothingBehind()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    const Result result = run(renderer, arguments, workDir);
    QCOMPARE(result.exitCode, 1);
    // Most rows have no %1, and QString::arg() warns when there is no place to fill.
    if (message.contains("%1"))
        message = message.arg(tree.path());
    QVERIFY2(QString::fromLocal8Bit(result.err).startsWith(message), result.err.constData());
    // Exactly one line, ended: no usage text after it as there is for bad usage, and no second
    // message from cleaning up.
    QVERIFY(result.err.endsWith("\n") && result.err.count('\n') == 1);
    QCOMPARE(entries(workDir), QStringList());
}

void TestRenderCommand::aFailedWriteLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("output");
    for (const char *output : {"session.wav", "session.flac", "session.ogg", "session.mp3"})
        QTest::newRow(output) << output;
}

// The shell sets the limit and then becomes the renderer through exec, so the exit code and
// messages are the renderer's own. After -c and its script the first argument is $0, here the
// program, and the rest are "$@". Going over the limit also raises SIGXFSZ, which ends a process
// by default: the expected exit and message require the program to survive it and see the write
// fail.
void TestRenderCommand::aFailedWriteLeavesNothingBehind()
{
    QFETCH(QString, output);

    // A file size limit of 1 MiB (2048 blocks of 512 bytes) fails a write of
    // each format's 5-minute file the way a full disk does.
    const Result result = run("/bin/sh",
                              {"-c", "ulimit -f 2048 && exec \"$0\" \"$@\"", renderer,
                               "--programme", "4", "--length", "5m", output},
                              workDir);
    QCOMPARE(result.exitCode, 1);
    // The message names the output the user asked for, not the temporary file that was being
    // written.
    QCOMPARE(QString::fromLocal8Bit(result.err),
             QStringLiteral("veloria-render: cannot write %1: File too large\n").arg(output));
    QCOMPARE(entries(workDir), QStringList());
}

void TestRenderCommand::aFullDiskLeavesNothingBehind_data()
{
    // The same four formats; the columns are added by the shared function as well.
    aFailedWriteLeavesNothingBehind_data();
}

void TestRenderCommand::aFullDiskLeavesNothingBehind()
{
    QFETCH(QString, output);

    // The work directory becomes a 1 MiB tmpfs in a mount namespace of the
    // program's own (with a user namespace unless run as root), gone with the
    // program: what it leaves is listed from inside.
    QStringList unshare{"--mount"};
    // Mounting needs root's rights. Another user gets them inside a new user namespace, in which
    // they are mapped to root.
    if (geteuid() != 0)
        unshare = QStringList{"--user", "--map-root-user", "--mount"};
    // The cd enters the directory again, because the shell's current directory is still the one
    // underneath the new mount. The renderer's status is saved before ls overwrites $?, and ls -A
    // lists hidden files too. "sh" in the arguments below is $0, so "$@" is the renderer with its
    // arguments.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=1m tmpfs . 2>/dev/null || exit 77; cd \"$PWD\" || exit 77; "
        "echo mounted; \"$@\"; status=$?; ls -A; exit $status");
    const Result result = run("unshare",
                              unshare + QStringList{"/bin/sh", "-c", script, "sh", renderer,
                                                    "--programme", "4", "--length", "5m", output},
                              workDir);
    // "mounted" is printed just before the renderer starts. Without it the mount failed (exit code
    // 77) or unshare did not run, which says nothing about the renderer, so the test is skipped.
    if (!result.out.startsWith("mounted\n"))
        QSKIP("no tmpfs can be mounted here (no mount namespace)");
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(
        QString::fromLocal8Bit(result.err),
        QStringLiteral("veloria-render: cannot write %1: No space left on device\n").arg(output));
    QCOMPARE(result.out, QByteArray("mounted\n")); // nothing left in the full directory
}

void TestRenderCommand::anInterruptionLeavesNothingBehind_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestRenderCommand::anInterruptionLeavesNothingBehind()
{
    QFETCH(int, signalNumber);

    // The longest session, which takes minutes: the signal comes once the
    // temporary file is there, while it is being written.
    QProcess process;
    // run() waits for the end of the program, so the process is handled here directly to reach it
    // halfway.
    process.setWorkingDirectory(workDir);
    process.start(renderer, {"--programme", "6", "--length", "12h55m", "--sound", "pink-noise",
                             "session.flac"});
    QVERIFY(process.waitForStarted());
    // A signal sent before the file exists would prove nothing about cleaning up.
    QTRY_VERIFY_WITH_TIMEOUT(!entries(workDir).isEmpty(), 60000);
    // The temporary file lies in the output's own directory, under a hidden name that begins with
    // the output's.
    QVERIFY(entries(workDir).constFirst().startsWith(".session.flac."));
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(60000));

    // The signal must be caught: a process that dies of it is reported as CrashExit, and its file
    // would stay.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardError(),
             QByteArray("veloria-render: interrupted; nothing written\n"));
    QCOMPARE(entries(workDir), QStringList());
}

void TestRenderCommand::mixesTheInstalledSoundAcrossItsSeams()
{
    // The default sound, pink noise, is the installed pinknoise.mp3, here a
    // 2.5 s loop: over a hundred seams.
    const Result result =
        run(renderer, {"--programme", "1", "--length", "5m", "--secondary-tone", "session.flac"},
            workDir);
    QCOMPARE(result.exitCode, 0);
    // FLAC gives back the samples that went in, which the exact comparison needs; a lossy format
    // would not do.
    verifyToneAndLoop(QDir(workDir).filePath("session.flac"),
                      tree.filePath("Resources/pinknoise.mp3"));
}

void TestRenderCommand::mixesEachSoundTheBuildMakes_data()
{
    QTest::addColumn<QString>("sound");
    QTest::addColumn<QString>("file");
    QTest::newRow("pink noise") << "pink-noise"
                                << "pinknoise.mp3";
    QTest::newRow("water") << "water"
                           << "water.mp3";
    QTest::newRow("rain") << "rain"
                          << "rain.mp3";
    QTest::newRow("lullaby") << "lullaby"
                             << "lullaby.mp3";
}

void TestRenderCommand::mixesEachSoundTheBuildMakes()
{
    QFETCH(QString, sound);
    QFETCH(QString, file);

    // The sounds the build makes leave the tone and its secondary tone room:
    // no sample reaches full scale, and the seams of their loops are the
    // decoder's.
    const Result result = run(
        installedRenderer(),
        {"--programme", "1", "--length", "5m", "--secondary-tone", "--sound", sound, "session.wav"},
        workDir);
    // The renderer's own message is shown on failure, as it says whether the mix reached full
    // scale or the sound could not be read. The installed program is used above, not the copy,
    // whose sounds are made up for the tests.
    QVERIFY2(result.exitCode == 0, result.err.constData());
    verifyToneAndLoop(QDir(workDir).filePath("session.wav"),
                      qEnvironmentVariable("VELORIA_BIN_DIR") + "/../Resources/" + file);
}

void TestRenderCommand::lossyFilesDecodeBelowFullScale_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("ogg") << "session.ogg";
    QTest::newRow("mp3") << "session.mp3";
}

void TestRenderCommand::lossyFilesDecodeBelowFullScale()
{
    QFETCH(QString, output);

    // The combination whose decoded file peaked highest: rain with the
    // secondary tone, at full gain +0.4 dBTP and 69 samples at or over full
    // scale in 5 minutes of programme 7.
    const Result result =
        run(installedRenderer(),
            {"--programme", "7", "--length", "5m", "--sound", "rain", "--secondary-tone", output},
            workDir);
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QString path = QDir(workDir).filePath(output);

    // Decoded as floats, so that nothing is clipped on the way: no sample
    // reaches full scale, none even -1 dBFS.
    SF_INFO info = {};
    // Opened here and not through readAudio(), which reads 16-bit values and so cannot show how
    // far a peak goes beyond full scale.
    SNDFILE *sound = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    QVERIFY(sound);
    // One second of stereo at a time: 44100 frames, 88200 values.
    std::vector<float> block(2 * 44100);
    float peak = 0.0f;
    sf_count_t read;
    // Returns the frames read, fewer for the last block and 0 at the end, so just the first 2 *
    // read values of the block are looked at.
    while ((read = sf_readf_float(sound, block.data(), 44100)) > 0) {
        for (sf_count_t i = 0; i < 2 * read; ++i)
            peak = std::max(peak, std::abs(block[size_t(i)]));
    }
    sf_close(sound);
    // -1 dBFS as an amplitude: 10^(-1/20), about 0.891.
    QVERIFY2(peak < std::pow(10.0f, -1.0f / 20.0f), qPrintable(QString::number(peak)));

    // Nor does the true peak as ffmpeg measures it (ITU-R BS.1770).
    QProcess ffmpeg;
    // The curve between two samples can rise above both, which the peak over the samples misses;
    // the filter estimates it. The null output discards the audio, and the summary comes on
    // standard error.
    ffmpeg.start("ffmpeg", {"-nostats", "-hide_banner", "-i", path, "-af", "ebur128=peak=true",
                            "-f", "null", "-"});
    QVERIFY2(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0,
             "ffmpeg is missing (tools/install-deps test installs it) or failed");
    const QString summary = QString::fromUtf8(ffmpeg.readAllStandardError());
    // The heading and the value stand on separate lines of the summary, which \s+ spans. A file
    // without sound would have no number there and fail the match below.
    const QRegularExpressionMatch truePeak =
        QRegularExpression("True peak:\\s+Peak:\\s+(-?[0-9.]+) dBFS").match(summary);
    QVERIFY2(truePeak.hasMatch(), qPrintable(summary.right(400)));
    // Inclusive, unlike the check of the samples above: a printed -1.0 passes.
    QVERIFY2(truePeak.captured(1).toDouble() <= -1.0, qPrintable(truePeak.captured(0)));
}

void TestRenderCommand::verifyToneAndLoop(const QString &path, const QString &soundFile)
{
    // Programme 1 for 5 minutes with the secondary tone, plus the loop as one
    // decoder plays it round and round, at unity gain, frame for frame; the
    // last 1.2 s fade both to silence.
    const AudioFile file = readAudio(path);
    // The sizes are checked before the loop below indexes the vectors, here for the file and
    // further down for the ambient sound.
    QCOMPARE(qint64(file.samples.size()), 2 * fiveMinuteFrames);
    const std::vector<qint16> tone =
        plannedTone(PlannedBeats::activeConcentration5Minutes(), true, fiveMinuteFrames);
    const std::vector<qint16> ambient = LoopReference::roundAndRound(soundFile, fiveMinuteFrames);
    QCOMPARE(qint64(ambient.size()), 2 * fiveMinuteFrames);
    for (size_t i = 0; i < 2 * size_t(fiveMinuteFrames); ++i) {
        // The sum is formed as int, so it cannot wrap where two 16-bit values together leave their
        // range. The fade is applied to the sum, not to each part, because parts rounded
        // separately could differ from it by one.
        const int expected =
            PlannedBeats::endFaded(tone[i] + ambient[i], qint64(i / 2), fiveMinuteFrames);
        // Compared by hand so that a message is built for the first difference alone and not for
        // 26,724,600 samples. QFAIL leaves this function, not the test that called it, so callers
        // have nothing to do after the call.
        if (file.samples[i] != expected)
            QFAIL(qPrintable(QStringLiteral("frame %1: %2, expected %3 (%4 + %5 before the fade)")
                                 .arg(i / 2)
                                 .arg(file.samples[i])
                                 .arg(expected)
                                 .arg(tone[i])
                                 .arg(ambient[i])));
    }
}

void TestRenderCommand::showsProgressOnATerminalOnly_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::newRow("on a terminal") << false;
    QTest::newRow("on a terminal, --quiet") << true;
}

void TestRenderCommand::showsProgressOnATerminalOnly()
{
    QFETCH(bool, quiet);

    // A pseudo-terminal: the test reads the master side while the program writes to the other side
    // as to a real terminal. O_NOCTTY keeps it from becoming the controlling terminal of the test.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(terminal >= 0);
    // Both have to succeed before the other side can be opened by its name.
    QVERIFY(grantpt(terminal) == 0 && unlockpt(terminal) == 0);
    const QString terminalName = QString::fromLocal8Bit(ptsname(terminal));
    // Held open by the test, so that the terminal stays readable after the
    // program is gone.
    const int keptOpen = open(QFile::encodeName(terminalName).constData(), O_RDWR | O_NOCTTY);
    QVERIFY(keptOpen >= 0);
    // Makes read() return at once when nothing is waiting; otherwise readShown() would hang while
    // the program is silent, and for good with --quiet.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    QByteArray shown;
    // Collects what has arrived so far, then returns everything shown since the start. It can be
    // called again and again, as both waits below do.
    const auto readShown = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(terminal, buffer, sizeof buffer)) > 0)
            shown.append(buffer, int(n));
        return shown;
    };

    QProcess process;
    process.setWorkingDirectory(workDir);
    // Standard error alone goes to the terminal, since progress is shown there.
    process.setStandardErrorFile(terminalName);
    QStringList arguments{"--programme", "8", "--length", "5m", "--sound", "none", "session.wav"};
    if (quiet)
        arguments << "--quiet";
    process.start(renderer, arguments);
    QVERIFY(process.waitForStarted());
    // Read while it runs: the terminal holds only so much.
    QTRY_VERIFY_WITH_TIMEOUT((readShown(), process.state() == QProcess::NotRunning), 300000);
    QCOMPARE(process.exitCode(), 0);
    // With --quiet there is no newline to wait for, and the wait would fail after 10 s.
    if (!quiet) // the last bytes may still be on their way through the terminal
        QTRY_VERIFY_WITH_TIMEOUT(readShown().contains('\n'), 10000);
    close(keptOpen);
    close(terminal);

    if (quiet) {
        // Not a byte, so not even an empty line or an escape sequence.
        QCOMPARE(shown, QByteArray());
        return;
    }
    // One line, redrawn in place, that ends complete.
    QVERIFY2(shown.startsWith("\r"), shown.constData());
    QVERIFY2(shown.endsWith("\n"), shown.constData());
    // A single newline in all: the earlier states of the line were overwritten after a carriage
    // return.
    QCOMPARE(shown.count('\n'), 1);
    // Finds the last redraw. The terminal turns the final newline into "\r\n", so the search
    // starts at the third byte from the end to pass over that carriage return; the one it finds
    // stands before "100%", and + 1 leaves it out.
    const QByteArray last = shown.mid(shown.lastIndexOf('\r', shown.size() - 3) + 1);
    // The total is the file's 303 s and not the session's 5 minutes. The speed varies with the
    // machine, so any number does. ESC [K clears what a longer earlier line may have left.
    QVERIFY2(QRegularExpression("^100%  00:05:03 of 00:05:03  \\d+x real time\\x1b\\[K\\r?\\n$")
                 .match(QString::fromLatin1(last))
                 .hasMatch(),
             last.constData());
}

// Provides an application object without a GUI; its event loop runs during the QTRY waits, in
// which the state of a running process is followed.
QTEST_GUILESS_MAIN(TestRenderCommand)
#include "tst_rendercommand.moc"
