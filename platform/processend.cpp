#include "processend.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>
#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ProcessEnd {

namespace {
std::atomic<bool> threadsLeftBehind{false};
} // namespace

void noteThreadLeftBehind()
{
    threadsLeftBehind = true;
}

void endNowIfThreadsLeftBehind(int status)
{
    if (threadsLeftBehind)
        exitNow(status);
}

void flushSessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The bus daemon answers Ping itself; the connection sends in order, so
    // the answer comes after everything sent before it has gone out.
    bus.call(QDBusMessage::createMethodCall(
                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")),
             QDBus::Block, 5000);
}

void exitNow(int status)
{
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    _exit(status);
}

} // namespace ProcessEnd
