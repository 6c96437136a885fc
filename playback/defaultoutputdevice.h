#pragma once

#include <QAudioDeviceInfo>
#include <QList>
#include <QObject>

#include <functional>

// The system's default audio output device, as the outputs follow it: each
// start plays on the default of that moment, and an output made for another
// device is made anew. An object remembers the device an output was last
// made for and belongs to that output's owner, on its thread; the static
// functions may be called from any thread.
//
// Qt's description of the default comes from its PulseAudio engine, whose
// first use waits for the server without a bound on the thread that makes it,
// and which lives on that thread from then on. So the first contact is made on
// a thread of its own ("audio devices", which lives as long as the process),
// never on the GUI thread nor the tone's: until it has come back, current()
// is a null device on every thread, and no thread ever waits for the server
// through it. The engine's waits, and the abort behind this: docs/design.md,
// "Output devices".
class DefaultOutputDevice
{
public:
    // Takes the default of this moment as the one the output is made for.
    DefaultOutputDevice();

    // The first contact with the audio back end: lists every output device
    // (which connects Qt's engine to the server) on the "audio devices"
    // thread, and calls `listed` with the list on the thread of `receiver`,
    // unless it has gone by then. Returns at once; the list may come only
    // once the server answers. From then on, current() asks the back end.
    static void reachServer(QObject *receiver,
                            std::function<void(const QList<QAudioDeviceInfo> &)> listed);
    // Calls `answered` on the thread of `receiver`, unless it has gone by
    // then, once the audio server has answered a client on the "audio
    // devices" thread, or once there is none to wait for; asks again every
    // answerRetryMs while a server there refuses. Returns at once. Makes the
    // first contact as reachServer() does. How it asks: docs/design.md,
    // "The tone's own thread".
    static void whenServerAnswers(QObject *receiver, std::function<void()> answered);
    static constexpr int answerRetryMs = 1000;
    // The default now; a null device until reachServer() has returned.
    static QAudioDeviceInfo current();

    // The device the output was last made for.
    QAudioDeviceInfo device() const { return madeFor; }
    // Whether `now` (by default the default now) is another device than the
    // one the output was made for.
    bool changed(const QAudioDeviceInfo &now = current()) const { return now != madeFor; }
    // Takes `now` as the device the output is made for, and returns it.
    QAudioDeviceInfo follow(const QAudioDeviceInfo &now = current());

private:
    QAudioDeviceInfo madeFor;
};
