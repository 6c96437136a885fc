#pragma once

#include <QtMultimedia/qaudiosystemplugin.h>

// The program's own audio realm, PulseAudioSystem::realm: one output device,
// PulseAudioSystem::device, the sound server's default sink of each moment,
// played through PulseOutput. Linked into the program and registered as a
// static plugin (Q_IMPORT_PLUGIN(PulseAudioSystem)), so that
// QAudioDeviceInfo::availableDevices() lists it beside Qt's own realms.
// Listing the device and its formats reaches no server: the server converts
// the stream's format for its sink where it must. No input devices. The realm
// is never Qt's default one: a device of it is chosen by its realm.
class PulseAudioSystem : public QAudioSystemPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.qt.audiosystemfactory/5.0" FILE "pulseaudiosystem.json")

public:
    static const char realm[];
    static const char device[];

    explicit PulseAudioSystem(QObject *parent = nullptr);

    QList<QByteArray> availableDevices(QAudio::Mode mode) const override;
    QAbstractAudioInput *createInput(const QByteArray &device) override;
    QAbstractAudioOutput *createOutput(const QByteArray &device) override;
    QAbstractAudioDeviceInfo *createDeviceInfo(const QByteArray &device,
                                               QAudio::Mode mode) override;
};
