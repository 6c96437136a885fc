#pragma once

#include <QAudioFormat>

#include <functional>

// The binaural stream's format and its negotiation with an output device.
// Pure functions, any thread; the format's values are the generator's
// (Generator::sampleRate and the constants beside it). Why the format is
// asked of a device only without the server's own: docs/design.md, "Tone
// output and the watched audio states".
namespace AudioSetup {

// The generator's stream (Generator::sampleRate and the layout beside it) as
// a PCM format, in the byte order a stream is requested in.
QAudioFormat requestedFormat();

// The requested format when the device supports it, otherwise the device's
// nearest format. The device is reached through the two callbacks so that the
// choice can be exercised without one.
QAudioFormat negotiate(const QAudioFormat &requested,
                       const std::function<bool(const QAudioFormat &)> &isSupported,
                       const std::function<QAudioFormat(const QAudioFormat &)> &nearest);

} // namespace AudioSetup
