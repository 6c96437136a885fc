#include "defaultoutputdevice.h"

#include <QThread>

#include <atomic>

namespace {
// The name under which PipeWire's PulseAudio server reports its default sink
// for as long as the sink it last named has gone; a stream to it plays on the
// server's default of that moment.
const char serverDefault[] = "@DEFAULT_SINK@";

std::atomic<bool> serverReached{false};

// Where Qt's engine is made and lives: started at the first contact, never
// ended (the process ends without it).
QThread *devicesThread()
{
    static QThread *thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("audio devices"));
        t->start();
        return t;
    }();
    return thread;
}
} // namespace

// Made on the "audio devices" thread's side to carry the list across by a
// queued signal, which Qt drops when the receiver has gone.
class DeviceLister : public QObject
{
    Q_OBJECT

signals:
    void listed(const QList<QAudioDeviceInfo> &devices);
};

DefaultOutputDevice::DefaultOutputDevice() : m_device(current()) {}

void DefaultOutputDevice::reachServer(QObject *receiver,
                                      std::function<void(const QList<QAudioDeviceInfo> &)> listed)
{
    qRegisterMetaType<QList<QAudioDeviceInfo>>();
    auto *lister = new DeviceLister;
    QObject::connect(lister, &DeviceLister::listed, receiver, std::move(listed),
                     Qt::QueuedConnection);
    lister->moveToThread(devicesThread());
    QMetaObject::invokeMethod(
        lister,
        [lister] {
            const QList<QAudioDeviceInfo> devices =
                QAudioDeviceInfo::availableDevices(QAudio::AudioOutput);
            serverReached = true;
            emit lister->listed(devices);
            lister->deleteLater();
        },
        Qt::QueuedConnection);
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

#include "defaultoutputdevice.moc"
