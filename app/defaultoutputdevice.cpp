#include "defaultoutputdevice.h"

#include <atomic>

namespace {
// The name under which PipeWire's PulseAudio server reports its default sink
// for as long as the sink it last named has gone; a stream to it plays on the
// server's default of that moment.
const char serverDefault[] = "@DEFAULT_SINK@";

std::atomic<bool> serverReached{false};
} // namespace

DefaultOutputDevice::DefaultOutputDevice() : m_device(current()) {}

QList<QAudioDeviceInfo> DefaultOutputDevice::reachServer()
{
    const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
    serverReached = true;
    return devices;
}

QAudioDeviceInfo DefaultOutputDevice::current()
{
    if (!serverReached)
        return QAudioDeviceInfo();
    return QAudioDeviceInfo::defaultOutputDevice();
}

bool DefaultOutputDevice::isPresent(const QAudioDeviceInfo &device)
{
    // A sink of the server that the back end still knows (it forgets a
    // sink's format when the server reports the sink removed), or the
    // server's own name for its default.
    return !device.isNull() && (device.preferredFormat().isValid() ||
                                device.deviceName() == QLatin1String(serverDefault));
}

QAudioDeviceInfo DefaultOutputDevice::follow(const QAudioDeviceInfo &now)
{
    m_device = now;
    return m_device;
}
