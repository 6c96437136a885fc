#pragma once

#include "audiofilewriter.h"

#include <QString>
#include <QStringList>

// What veloria-render was asked to do, read from its arguments:
//
//   veloria-render --programme N --length DURATION [--sound NAME]
//                  [--secondary-tone] [--force] [--quiet] OUTPUT
//   veloria-render --list | --help | --version
struct CommandLine
{
    enum class Action
    {
        Render,
        List,
        Help,
        Version,
        BadUsage // `problem` says what is wrong
    };

    // The session to render and where.
    struct Render
    {
        int programme = 0;      // 1..11
        int sessionSeconds = 0; // planned length, whole minutes from 5 min to 12 h 55 min
        int sound = 0;          // an AmbientSound::Choice
        bool secondaryTone = false;
        bool force = false; // replace an existing OUTPUT
        bool quiet = false; // no progress display
        QString output;
        // What OUTPUT's extension names; an OUTPUT that is an existing
        // directory passes whatever its name, for the destination check to
        // refuse as a directory.
        AudioFileWriter::Format format = AudioFileWriter::Format::Wav;
    };

    Action action = Action::BadUsage;
    Render render;
    QString problem; // one line, for BadUsage

    // `arguments` without the program's name.
    static CommandLine parse(const QStringList &arguments);

    // A session length written as hours and minutes ("90m", "1h30m",
    // "12h55m", "2h") in seconds; -1 for anything else, minutes of 60 or more
    // after hours included, with what is wrong in `problem` (if given).
    static int parseLength(const QString &text, QString *problem = nullptr);

    static constexpr int shortestSeconds = 5 * 60;
    static constexpr int longestSeconds = (12 * 60 + 55) * 60;

    // The two synopsis lines.
    static QString usage();
    // The usage, then what each option does.
    static QString help();
    // One line a programme: number, title, start, target and end beat.
    static QString programmeList();
};
