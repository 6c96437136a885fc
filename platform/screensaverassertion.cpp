#include "screensaverassertion.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <utility>

namespace {
const char service[] = "org.freedesktop.ScreenSaver";
const char path[] = "/org/freedesktop/ScreenSaver";
const char interface[] = "org.freedesktop.ScreenSaver";
// A service that has not answered by then is taken to be absent.
constexpr int replyTimeoutMs = 1000;

QDBusMessage method(const char *name)
{
    return QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                          QLatin1String(interface), QLatin1String(name));
}
} // namespace

ScreenSaverAssertion::ScreenSaverAssertion(QString reason, QObject *parent)
    : QObject(parent), inhibitReason(std::move(reason))
{
}

ScreenSaverAssertion::~ScreenSaverAssertion()
{
    // Each reply still on its way is undone here, once: waitForFinished()
    // delivers the watcher's finished() signal, which must not reach
    // inhibitReplied() as well (that would undo it a second time and change
    // unanswered while it is walked).
    const QList<QDBusPendingCallWatcher *> pending = std::exchange(unanswered, {});
    for (QDBusPendingCallWatcher *watcher : pending) {
        watcher->disconnect(this);
        watcher->waitForFinished(); // bounded by the call's own timeout
        QDBusPendingReply<uint> reply = *watcher;
        if (reply.isValid())
            uninhibit(reply.value(), true);
    }
    if (held && haveCookie)
        uninhibit(heldCookie, true);
}

void ScreenSaverAssertion::take()
{
    if (held)
        return;
    held = true;
    haveCookie = false;
    const quint64 generation = ++takes;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = method("Inhibit");
    call << QCoreApplication::applicationName() << inhibitReason;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, replyTimeoutMs), this);
    unanswered.append(watcher);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation](QDBusPendingCallWatcher *w) { inhibitReplied(w, generation); });
}

void ScreenSaverAssertion::release()
{
    if (!held)
        return;
    held = false;
    if (haveCookie)
        uninhibit(heldCookie, false);
    haveCookie = false;
}

void ScreenSaverAssertion::inhibitReplied(QDBusPendingCallWatcher *watcher, quint64 generation)
{
    unanswered.removeOne(watcher);
    watcher->deleteLater();
    QDBusPendingReply<uint> reply = *watcher;
    if (!reply.isValid())
        return;
    if (held && generation == takes) {
        heldCookie = reply.value();
        haveCookie = true;
    } else {
        uninhibit(reply.value(), false); // released before the reply came
    }
}

void ScreenSaverAssertion::uninhibit(uint cookie, bool wait)
{
    QDBusMessage call = method("UnInhibit");
    call << cookie;
    if (wait)
        QDBusConnection::sessionBus().call(call, QDBus::Block, replyTimeoutMs);
    else
        QDBusConnection::sessionBus().asyncCall(call, replyTimeoutMs);
}
