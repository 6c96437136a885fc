#include "defaultoutputdevice.h"

#include "audiosetup.h"
#include "serversocket.h"

#include <QThread>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <set>

namespace {
// Qt's realm for its PulseAudio engine, and the server's own ALSA device,
// which reaches it with a connection of its own.
const char engineRealm[] = "default";
const char alsaRealm[] = "alsa";
const char serverDevice[] = "pulse";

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
// queued signal, which Qt drops when the receiver has gone. A listing may
// still wait on the server when the process ends (the thread is never
// ended): every lister is held in a register of its own until it is
// deleted, so that what is left in flight then stays reachable, as the
// process's other left-behind objects do.
class DeviceLister : public QObject
{
    Q_OBJECT

public:
    DeviceLister();
    ~DeviceLister() override;

signals:
    void listed(const QList<QAudioDeviceInfo> &devices);
};

namespace {
std::mutex listersLock;
std::set<DeviceLister *> &listers()
{
    static auto *all = new std::set<DeviceLister *>; // never freed: see DeviceLister
    return *all;
}
} // namespace

DeviceLister::DeviceLister()
{
    std::lock_guard<std::mutex> lock(listersLock);
    listers().insert(this);
}

DeviceLister::~DeviceLister()
{
    std::lock_guard<std::mutex> lock(listersLock);
    listers().erase(this);
}

DefaultOutputDevice::DefaultOutputDevice() : madeFor(current()) {}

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

namespace {
// On the "audio devices" thread: whether the server has answered a client,
// or there is nothing to wait for.
bool serverAnswered()
{
    const ServerSocket socket;
    if (!socket.isWatched() || !socket.current().present)
        return true;
    // A default sink of the server's: the engine has read its sinks. Without
    // them the default comes from another realm. (Listing every device
    // instead reads ALSA's whole configuration each time.)
    const QAudioDeviceInfo engineDefault = QAudioDeviceInfo::defaultOutputDevice();
    serverReached = true;
    if (engineDefault.realm() == QLatin1String(engineRealm) &&
        !engineDefault.deviceName().isEmpty())
        return true;
    QAudioDeviceInfo alsaDevice;
    for (const QAudioDeviceInfo &device : QAudioDeviceInfo::availableDevices(QAudio::AudioOutput)) {
        if (device.realm() == QLatin1String(alsaRealm) &&
            device.deviceName() == QLatin1String(serverDevice))
            alsaDevice = device;
    }
    // Opens a stream's device, which waits until the server answers or
    // refuses.
    return alsaDevice.isNull() || alsaDevice.isFormatSupported(AudioSetup::requestedFormat());
}

void awaitAnswer(DeviceLister *lister)
{
    if (!serverAnswered()) {
        QTimer::singleShot(DefaultOutputDevice::answerRetryMs, lister,
                           [lister] { awaitAnswer(lister); });
        return;
    }
    emit lister->listed({});
    lister->deleteLater();
}
} // namespace

void DefaultOutputDevice::whenServerAnswers(QObject *receiver, std::function<void()> answered)
{
    qRegisterMetaType<QList<QAudioDeviceInfo>>();
    auto *lister = new DeviceLister;
    QObject::connect(
        lister, &DeviceLister::listed, receiver,
        [answered = std::move(answered)](const QList<QAudioDeviceInfo> &) { answered(); },
        Qt::QueuedConnection);
    lister->moveToThread(devicesThread());
    QMetaObject::invokeMethod(
        lister, [lister] { awaitAnswer(lister); }, Qt::QueuedConnection);
}

QAudioDeviceInfo DefaultOutputDevice::current()
{
    if (!serverReached)
        return QAudioDeviceInfo();
    return QAudioDeviceInfo::defaultOutputDevice();
}

QAudioDeviceInfo DefaultOutputDevice::follow(const QAudioDeviceInfo &now)
{
    madeFor = now;
    return madeFor;
}

#include "defaultoutputdevice.moc"
