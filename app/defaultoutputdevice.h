#pragma once

#include <QAudioDeviceInfo>

// The system's default audio output device, as the outputs follow it: each
// start plays on the default of that moment, and an output made for another
// device is made anew. Remembers the device an output was last made for.
//
// Qt's description of the default comes from its PulseAudio engine, whose
// first use connects to the server and waits for it without a bound. The
// tone's thread makes that first contact (reachServer()); until it has come
// back, current() is a null device on every thread, so that no other thread
// (the GUI thread) ever waits for the server through it.
class DefaultOutputDevice
{
public:
    // Takes the default of this moment as the one the output is made for.
    DefaultOutputDevice();

    // The first contact with the audio back end: lists every output device
    // (which connects Qt's engine to the server) and returns the list. May
    // wait for the server for as long as it does not answer, so only the
    // tone's thread calls it. From its return on, current() asks the back end.
    static QList<QAudioDeviceInfo> reachServer();
    // The default now; a null device until reachServer() has returned.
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
