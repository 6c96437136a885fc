#pragma once

#include <QString>
#include <QStringList>

// The test desktop's audio server, changed the way a user's desktop changes
// it: a sink plugged in or pulled out, another sink made the default. Runs
// pactl; every call returns once the server has done it.
namespace AudioServer {

// "pulseaudio" or "pipewire", as tools/test-desktop started it.
QString name();

// Adds a null sink (44100 Hz, two channels, full volume); returns the index of
// the module that holds it, or -1.
int addNullSink(const QString &sink);
// Removes what a module holds, as unplugging a device does.
bool removeModule(int module);
bool setDefaultSink(const QString &sink);
QString defaultSink();

// The sink of each uncorked playback stream of the process `pid`, one entry
// per stream.
QStringList playbackSinks(qint64 pid);

// The process id of the test desktop's PulseAudio server (pulseaudio, or
// pipewire-pulse on PipeWire), or -1. A test stops it (SIGSTOP) to play a
// server that does not answer, and must let it go again (SIGCONT).
qint64 serverPid();
// For a failure's message: each playback stream of `pid` (its name, its sink,
// whether it is corked, the target it asked for), and on PipeWire the session
// manager's stream targets and the end of its log.
QString describeStreams(qint64 pid);

} // namespace AudioServer
