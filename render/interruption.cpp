/*
 * Records stop signals in a flag for the program to poll, because a signal handler may safely do
 * little more than set one.
 */
#include "interruption.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void noteInterruption(int)
{
    interrupted = 1;
}

} // namespace

void Interruption::install()
{
    struct sigaction action = {};
    action.sa_handler = noteInterruption;
    sigemptyset(&action.sa_mask);
    // Without it, a signal could make a blocking write fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool Interruption::requested()
{
    return interrupted != 0;
}
