#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Ends the test process with a message when the thread that armed it is still
// inside a call after `limit`: a call that never returns (blocked for good on
// a server, say) then fails the test at once, with the reason, instead of
// when the whole test's time runs out. Disarmed when it goes out of scope.
class Watchdog
{
public:
    Watchdog(std::chrono::milliseconds limit, const char *what)
        : watchThread([this, limit, what] {
              std::unique_lock<std::mutex> lock(stateMutex);
              if (!done.wait_for(lock, limit, [this] { return disarmed; })) {
                  std::fprintf(stderr, "FAIL: %s did not return within %lld ms\n", what,
                               static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::_Exit(1);
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            disarmed = true;
        }
        done.notify_one();
        watchThread.join();
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    std::mutex stateMutex;
    std::condition_variable done;
    bool disarmed = false;
    std::thread watchThread; // last: starts once the members it uses exist
};
