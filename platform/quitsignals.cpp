#include "quitsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes into [1], the notifier reads [0].
int signalPair[2] = {-1, -1};

void restoreDefaults()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// Async-signal-safe: write(), sigaction() and errno only.
extern "C" void noteQuitSignal(int signal)
{
    const int savedErrno = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = write(signalPair[1], &byte, 1);
    restoreDefaults();
    errno = savedErrno;
}

} // namespace

namespace QuitSignals {

bool install()
{
    if (signalPair[0] >= 0)
        return true;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPair) != 0) {
        signalPair[0] = signalPair[1] = -1;
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = noteQuitSignal;
    sigemptyset(&action.sa_mask);
    // Each handler blocks the other signal while it runs: only the first
    // of two at once is noted, and the second takes the default action.
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}

void watch(QObject *context, std::function<void()> quit)
{
    if (signalPair[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(signalPair[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [notifier, quit] {
        char bytes[16];
        while (read(signalPair[0], bytes, sizeof bytes) > 0) {
        }
        notifier->setEnabled(false);
        quit();
    });
}

} // namespace QuitSignals
