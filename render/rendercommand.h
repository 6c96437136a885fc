#pragma once

#include "commandline.h"

#include <QString>
#include <QStringList>

// veloria-render itself: reads its arguments, then renders, lists or helps.
// Results go to standard output, problems and progress to standard error.
//
// Exit status: 0 done; 1 the session could not be rendered (a sound file that
// cannot be read, a sample at full scale, an output that exists without
// --force or is a directory, a directory that takes no file, a write that
// fails, an interruption), leaving neither the output nor a temporary file;
// 2 bad usage, before anything is touched. The output and its directory are
// checked before anything is rendered.
namespace RenderCommand {

// `arguments` without the program's name; the ambient sounds are looked up
// from `applicationDir` as the window looks them up.
int run(const QStringList &arguments, const QString &applicationDir);

// Renders one session to its output.
int render(const CommandLine::Render &options, const QString &applicationDir);

// The tags of the session's file: the title is the programme's and the length
// ("Deep Sleep, 1 h 30 min"), artist and album "Veloria", the comment names
// the ambient sound as the sound box does and the secondary tone ("Ambient
// sound: Rain; secondary tone: 528 Hz").
AudioFileWriter::Tags tags(const CommandLine::Render &options);

} // namespace RenderCommand
