/*
 * Serves screen-saver calls over D-Bus from a worker thread and keeps an account of them for the
 * test. The service object and the test-facing class share one record, and each side locks its
 * mutex to use it. Registering, releasing replies and leaving the bus run on the worker as
 * blocking queued calls, so they must not be made from that thread. Calls can arrive only after
 * registration has succeeded.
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
// Numbers the connection names: connecting under a name already in use would return the existing
// connection instead of a new one.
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
// The slot names are the D-Bus method names, since all slots are exported. QDBusContext gives
// access to the message and connection of the call being handled.
class ScreenSaverService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    explicit ScreenSaverService(std::shared_ptr<ScreenSaverStandIn::Record> record)
        : m_record(std::move(record))
    {
    }

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        QMutexLocker lock(&m_record->mutex);
        const uint cookie = m_record->nextCookie++;
        m_record->inhibits.append({application, reason, cookie});
        m_record->held.insert(cookie);
        // The flag is read under the same lock that recorded the call, so a call is either
        // answered now or queued for release, never both.
        if (!m_record->holdReplies) {
            ++m_record->answeredInhibits; // the reply leaves as this returns
            return cookie;
        }
        holdReply(message().createReply(QVariant::fromValue(cookie)), true);
        // The delayed reply carries the real cookie, so this value is not sent.
        return 0;
    }

    // Answers at once even while other replies are held, which lets flush() work in that state.
    bool GetActive() { return false; }

    void UnInhibit(uint cookie)
    {
        QMutexLocker lock(&m_record->mutex);
        m_record->uninhibits.append(cookie);
        // A cookie that is not held is still recorded above, and removing it here changes nothing.
        m_record->held.remove(cookie);
        if (m_record->holdReplies)
            holdReply(message().createReply(), false);
    }

public:
    // Runs on the service's thread.
    void releaseReplies()
    {
        QList<HeldReply> replies;
        {
            QMutexLocker lock(&m_record->mutex);
            m_record->holdReplies = false;
            replies.swap(m_held);
            // Counted before sending, so a client that has its reply already finds it in the
            // count. Held replies to Inhibit, UnInhibit and Inhibit add 2.
            for (const HeldReply &held : qAsConst(replies))
                m_record->answeredInhibits += held.answersInhibit ? 1 : 0;
        }
        // Sent after the lock is released, from the swapped-out list, so the bus is not used with
        // the record locked.
        for (const HeldReply &held : qAsConst(replies))
            held.bus.send(held.reply);
    }

private:
    struct HeldReply
    {
        QDBusConnection bus;
        QDBusMessage reply;
        bool answersInhibit;
    };

    // Within a call, with the record locked.
    void holdReply(const QDBusMessage &reply, bool answersInhibit)
    {
        // Without this Qt would reply by itself when the slot returns, handing the caller 0 as its
        // cookie.
        setDelayedReply(true);
        m_held.append({connection(), reply, answersInhibit});
    }

    QList<HeldReply> m_held; // only touched on the service's thread
    std::shared_ptr<ScreenSaverStandIn::Record> m_record;
};
} // namespace

ScreenSaverStandIn::ScreenSaverStandIn()
    : m_record(std::make_shared<Record>()), m_service(new ScreenSaverService(m_record)),
      m_connectionName(QStringLiteral("veloria-screensaver-standin-%1")
                           .arg(connectionCount.fetchAndAddRelaxed(1)))
{
    m_thread.setObjectName(QStringLiteral("screensaver stand-in"));
    // The service is created without a parent because an object with one cannot be moved to
    // another thread. It is deleted through the finished signal below.
    m_service->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_service, &QObject::deleteLater);
    m_thread.start();
}

ScreenSaverStandIn::~ScreenSaverStandIn()
{
    const QString name = m_connectionName;
    QMetaObject::invokeMethod(
        m_service,
        [name] {
            {
                // The inner scope drops this handle before the named connection is closed.
                QDBusConnection bus(name);
                bus.unregisterService(QLatin1String(serviceName));
                bus.unregisterObject(QLatin1String(objectPath));
            }
            QDBusConnection::disconnectFromBus(name);
        },
        Qt::BlockingQueuedConnection);
    // The thread must have ended before its QThread member is destroyed.
    m_thread.quit();
    m_thread.wait();
}

bool ScreenSaverStandIn::registerOnBus()
{
    bool registered = false;
    QObject *service = m_service;
    const QString name = m_connectionName;
    // Blocking keeps the captured reference to the local result valid until the lambda has written
    // it.
    QMetaObject::invokeMethod(
        m_service,
        [&registered, service, name] {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            // The object goes on the bus before the name, so whoever finds the name also finds the
            // object. A failed step skips the rest.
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
    QMutexLocker lock(&m_record->mutex);
    m_record->holdReplies = true;
}

void ScreenSaverStandIn::releaseReplies()
{
    auto *service = static_cast<ScreenSaverService *>(m_service);
    QMetaObject::invokeMethod(
        service, [service] { service->releaseReplies(); }, Qt::BlockingQueuedConnection);
}

QList<ScreenSaverStandIn::Inhibit> ScreenSaverStandIn::inhibits() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->inhibits;
}

QList<uint> ScreenSaverStandIn::uninhibits() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->uninhibits;
}

int ScreenSaverStandIn::answeredInhibits() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->answeredInhibits;
}

QSet<uint> ScreenSaverStandIn::held() const
{
    QMutexLocker lock(&m_record->mutex);
    return m_record->held;
}

bool ScreenSaverStandIn::flush() const
{
    // The service's calls are handled in the order they arrive, and a
    // connection's messages arrive in the order it sent them.
    QDBusMessage call =
        QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                       QLatin1String(serviceName), QStringLiteral("GetActive"));
    // Waits at most 5 seconds; a timeout or an error reply gives false.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000).type() ==
           QDBusMessage::ReplyMessage;
}

#include "screensaverstandin.moc"
