/*
 * Answers Qt's questions about the realm from constants and makes a PulseOutput or PulseDeviceInfo
 * on demand, so no connection is opened until an output is made.
 */
#include "pulseaudiosystem.h"

#include "pulsedeviceinfo.h"
#include "pulseoutput.h"

const char PulseAudioSystem::realm[] = "veloria";
const char PulseAudioSystem::device[] = "default";

PulseAudioSystem::PulseAudioSystem(QObject *parent) : QAudioSystemPlugin(parent) {}

QList<QByteArray> PulseAudioSystem::availableDevices(QAudio::Mode mode) const
{
    if (mode != QAudio::AudioOutput)
        return {};
    return {QByteArray(device)};
}

QAbstractAudioInput *PulseAudioSystem::createInput(const QByteArray &)
{
    return nullptr;
}

QAbstractAudioOutput *PulseAudioSystem::createOutput(const QByteArray &name)
{
    // An unknown name gets null, as in createDeviceInfo, so the name must be one that
    // availableDevices() gave.
    return name == device ? new PulseOutput : nullptr;
}

QAbstractAudioDeviceInfo *PulseAudioSystem::createDeviceInfo(const QByteArray &name,
                                                             QAudio::Mode mode)
{
    if (mode != QAudio::AudioOutput || name != device)
        return nullptr;
    return new PulseDeviceInfo(name);
}
