// fx_watchdog.cpp: one thread, started on first use, sleeping until the earliest
// deadline of the watches that are armed.
#include "platform/d3dx9/fx/fx_watchdog.h"

#include <unistd.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace fx {
namespace {

using Clock = std::chrono::steady_clock;

// Ends the process with a message when a watched step outlives its deadline. Constructing a
// GlWatch arms an entry and destroying it removes the entry; both happen under one mutex and wake
// the thread, which then looks for the earliest deadline afresh.
std::atomic<const char*> g_failureText{nullptr};
std::atomic<int> g_exitCode{EXIT_FAILURE};

struct Watch {
    Clock::time_point deadline;
    std::string message;
};

struct Watchdog {
    std::mutex mutex;
    std::condition_variable changed;
    // Keyed by id, not by deadline, which is why Run scans all entries for the earliest.
    std::map<unsigned long long, Watch> armed;
    unsigned long long next = 1;
    bool running = false;

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (armed.empty()) {
                changed.wait(lock);
                continue;
            }
            auto first = armed.begin();
            for (auto it = armed.begin(); it != armed.end(); ++it)
                if (it->second.deadline < first->second.deadline) first = it;
            // A copy: the watch may end (and its entry go) while this thread waits.
            const Clock::time_point deadline = first->second.deadline;
            if (Clock::now() < deadline) {
                // Waiting releases the mutex. Any wake-up, even a spurious one, only leads to a
                // new scan, so a watch that has ended cannot fire.
                changed.wait_until(lock, deadline);
                continue;
            }
            const char* const failure = g_failureText.load();
            std::fprintf(stderr, "%s\n%s%s", first->second.message.c_str(), failure ? failure : "",
                         failure ? "\n" : "");
            std::fflush(stderr);
            // Skips exit handlers and static destructors, which could block behind the stuck call;
            // stderr is therefore flushed by hand.
            _exit(g_exitCode.load());
        }
    }
};

// Never destroyed: the thread may still wait on it while the process exits.
Watchdog& TheWatchdog() {
    static Watchdog* const dog = new Watchdog;
    return *dog;
}

}  // namespace

// Only the pointer is kept, so the text must stay alive as long as a watch may fire. Null prints
// no extra line.
void SetGlWatchExit(const char* failureText, int exitCode) {
    g_failureText.store(failureText);
    g_exitCode.store(exitCode);
}

int LimitFromEnv(const char* name, int defaultMs) {
    const char* env = std::getenv(name);
    const long seconds = env ? std::strtol(env, nullptr, 10) : 0;
    // Text that is not a number parses as 0 and gives the default, as does anything outside 1 to
    // 3600; "2.5" gives 2000 ms.
    return seconds > 0 && seconds <= 3600 ? static_cast<int>(seconds * 1000) : defaultMs;
}

int GlWatchLimitMs() {
    static const int limit = LimitFromEnv("SOFTSHADOW_GL_WATCH_SECONDS", kGlCompileTimeoutMs);
    return limit;
}

GlWatch::GlWatch(const std::string& where, const std::string& what, int timeoutMs) {
    if (timeoutMs < 0) timeoutMs = GlWatchLimitMs();
    Watchdog& dog = TheWatchdog();
    // Rounded up to whole seconds: 1500 ms reads as 2 s.
    const std::string message = where + ": error: the GL driver has not finished " + what + " after " +
                                std::to_string((timeoutMs + 999) / 1000) + " s";
    std::lock_guard<std::mutex> lock(dog.mutex);
    id_ = dog.next++;
    dog.armed[id_] = Watch{Clock::now() + std::chrono::milliseconds(timeoutMs), message};
    if (!dog.running) {
        // Set under the mutex, so two first watches cannot start two threads.
        dog.running = true;
        std::thread([&dog] { dog.Run(); }).detach();
    }
    dog.changed.notify_all();
}

GlWatch::~GlWatch() {
    Watchdog& dog = TheWatchdog();
    std::lock_guard<std::mutex> lock(dog.mutex);
    dog.armed.erase(id_);
    dog.changed.notify_all();
}

}  // namespace fx
