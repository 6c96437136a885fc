#pragma once

#include <QAudioFormat>

#include <functional>

// The binaural stream's format and its negotiation with an output device.
namespace AudioSetup {

// 44100 Hz, two channels, 16-bit signed little-endian PCM: the generator's
// buffer layout.
QAudioFormat requestedFormat();

// The requested format when the device supports it, otherwise the device's
// nearest format. The device is reached through the two callbacks so that the
// choice can be exercised without one.
QAudioFormat negotiate(const QAudioFormat &requested,
                       const std::function<bool(const QAudioFormat &)> &isSupported,
                       const std::function<QAudioFormat(const QAudioFormat &)> &nearest);

} // namespace AudioSetup
