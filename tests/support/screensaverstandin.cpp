/*
 * Serves the screen-saver interface from a worker thread and records the calls for the test's
 * thread to read. The service's slots write the shared record under its mutex, and the getters
 * copy from it under the same mutex. Connecting, releasing replies and leaving the bus run on the
 * service's thread through blocking invocations, so each has finished when its method returns.
 * registerOnBus() must succeed before calls can arrive.
 */
#include "screensaverstandin.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>

namespace {
const char serviceName[] = "org.freedesktop.ScreenSaver";
const char objectPath[] = "/org/freedesktop/ScreenSaver";
// Numbers the bus connections, as Qt hands back the existing connection when a name is reused
// within a process.
QAtomicInt connectionCount;
} // namespace

struct ScreenSaverStandIn::Record
{
    mutable QMutex mutex;
    bool holdReplies = false;
    uint nextCookie = 4711;
    QList<Inhibit> inhibits;
    QList<uint> uninhibits;
    int answeredInhibits = 0;
    QSet<uint> held;
};

namespace {
class ScreenSaverService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit ScreenSaverService(std::shared_ptr<ScreenSaverStandIn::Record> record)
        : callRecord(std::move(record))
    {
    }

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        QMutexLocker lock(&callRecord->mutex);
        const uint cookie = callRecord->nextCookie++;
        callRecord->inhibits.append({application, reason, cookie});
        callRecord->held.insert(cookie);
        if (!callRecord->holdReplies) {
            ++callRecord->answeredInhibits; // the reply leaves as this returns
            return cookie;
        }
        // The caller gets its cookie from this stored message. Until it is sent, the call shows in
        // inhibits() and held() but not in answeredInhibits().
        holdReply(message().createReply(QVariant::fromValue(cookie)), true);
        // Ignored: holdReply() has marked the reply as delayed, so Qt sends nothing for this
        // return.
        return 0;
    }

    // Not subject to holdReplies, so flush() gets its answer even while other replies wait.
    bool GetActive() { return false; }

    // An unknown or repeated cookie is still recorded, but leaves `held` as it was.
    void UnInhibit(uint cookie)
    {
        QMutexLocker lock(&callRecord->mutex);
        callRecord->uninhibits.append(cookie);
        callRecord->held.remove(cookie);
        if (callRecord->holdReplies)
            holdReply(message().createReply(), false);
    }

public:
    // Runs on the service's thread.
    void releaseReplies()
    {
        QList<HeldReply> replies;
        {
            QMutexLocker lock(&callRecord->mutex);
            callRecord->holdReplies = false;
            // Taken out under the lock and sent after it is released, so the getters do not wait
            // for the sending.
            replies.swap(heldReplies);
            for (const HeldReply &held : qAsConst(replies))
                callRecord->answeredInhibits += held.answersInhibit ? 1 : 0;
        }
        for (const HeldReply &held : qAsConst(replies))
            held.bus.send(held.reply);
    }

private:
    struct HeldReply
    {
        // Copied during the call, because QDBusContext offers connection() and message() only
        // while a call is being handled.
        QDBusConnection bus;
        QDBusMessage reply;
        bool answersInhibit;
    };

    // Within a call, with the record locked.
    void holdReply(const QDBusMessage &reply, bool answersInhibit)
    {
        setDelayedReply(true);
        heldReplies.append({connection(), reply, answersInhibit});
    }

    QList<HeldReply> heldReplies; // only touched on the service's thread
    std::shared_ptr<ScreenSaverStandIn::Record> callRecord;
};
} // namespace

ScreenSaverStandIn::ScreenSaverStandIn()
    : callRecord(std::make_shared<Record>()), serviceObject(new ScreenSaverService(callRecord)),
      connectionName(QStringLiteral("veloria-screensaver-standin-%1")
                         .arg(connectionCount.fetchAndAddRelaxed(1)))
{
    serviceThread.setObjectName(QStringLiteral("screensaver stand-in"));
    serviceObject->moveToThread(&serviceThread);
    // Deletes the service on its own thread: Qt still runs deferred deletions after finished() is
    // emitted.
    QObject::connect(&serviceThread, &QThread::finished, serviceObject, &QObject::deleteLater);
    serviceThread.start();
}

ScreenSaverStandIn::~ScreenSaverStandIn()
{
    const QString name = connectionName;
    QMetaObject::invokeMethod(
        serviceObject,
        [name] {
            {
                // The scope drops this handle before the disconnect, as a connection closes only
                // once no QDBusConnection refers to it.
                QDBusConnection bus(name);
                bus.unregisterService(QLatin1String(serviceName));
                bus.unregisterObject(QLatin1String(objectPath));
            }
            QDBusConnection::disconnectFromBus(name);
        },
        Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
}

bool ScreenSaverStandIn::registerOnBus()
{
    bool registered = false;
    QObject *service = serviceObject;
    const QString name = connectionName;
    QMetaObject::invokeMethod(
        serviceObject,
        [&registered, service, name] {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            // The object goes up before the name, so whoever finds the name can already call it.
            // The chain stops at the first failure, and only slots are exported, which leaves
            // releaseReplies() off the bus.
            registered = bus.isConnected() &&
                         bus.registerObject(QLatin1String(objectPath), service,
                                            QDBusConnection::ExportAllSlots) &&
                         bus.registerService(QLatin1String(serviceName));
        },
        Qt::BlockingQueuedConnection);
    return registered;
}

void ScreenSaverStandIn::holdReplies()
{
    QMutexLocker lock(&callRecord->mutex);
    callRecord->holdReplies = true;
}

void ScreenSaverStandIn::releaseReplies()
{
    auto *service = static_cast<ScreenSaverService *>(serviceObject);
    QMetaObject::invokeMethod(
        service, [service] { service->releaseReplies(); }, Qt::BlockingQueuedConnection);
}

QList<ScreenSaverStandIn::Inhibit> ScreenSaverStandIn::inhibits() const
{
    QMutexLocker lock(&callRecord->mutex);
    return callRecord->inhibits;
}

QList<uint> ScreenSaverStandIn::uninhibits() const
{
    QMutexLocker lock(&callRecord->mutex);
    return callRecord->uninhibits;
}

int ScreenSaverStandIn::answeredInhibits() const
{
    QMutexLocker lock(&callRecord->mutex);
    return callRecord->answeredInhibits;
}

QSet<uint> ScreenSaverStandIn::held() const
{
    QMutexLocker lock(&callRecord->mutex);
    return callRecord->held;
}

bool ScreenSaverStandIn::flush() const
{
    // The service's calls are handled in the order they arrive, and a
    // connection's messages arrive in the order it sent them.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                       QLatin1String(serviceName), QStringLiteral("GetActive"));
    // An error reply, or 5 s without an answer, gives another message type and so false.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() ==
           QDBusMessage::ReplyMessage;
}

#include "screensaverstandin.moc"
