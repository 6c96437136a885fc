#pragma once

#include <QAudioDeviceInfo>

// The system's default audio output device, as the outputs follow it: each
// start plays on the default of that moment, and an output made for another
// device is made anew. Remembers the device an output was last made for.
class DefaultOutputDevice
{
public:
    // Takes the default of this moment as the one the output is made for.
    DefaultOutputDevice();

    // The default now.
    static QAudioDeviceInfo current();
    // Whether a stream can be started on `device` now without waiting for
    // good (docs/design.md, "Output devices").
    static bool isPresent(const QAudioDeviceInfo &device);

    // The device the output was last made for.
    QAudioDeviceInfo device() const { return m_device; }
    // Whether `now` (by default the default now) is another device than the
    // one the output was made for.
    bool changed(const QAudioDeviceInfo &now = current()) const { return now != m_device; }
    // Takes `now` as the device the output is made for, and returns it.
    QAudioDeviceInfo follow(const QAudioDeviceInfo &now = current());

private:
    QAudioDeviceInfo m_device;
};
