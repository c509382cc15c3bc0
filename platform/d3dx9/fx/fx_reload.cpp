// fx_reload.cpp: the switch, the registry of reloading effects, and the file watch.
#include "platform/d3dx9/fx/fx_reload.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace fx {
namespace {

std::atomic<bool> g_liveReload{false};

// Effects are made, released and reloaded on the frame thread; the lock only keeps a
// stray thread from seeing the lists half changed.
struct Registry {
    std::mutex lock;
    std::vector<Reloadable*> effects;
    std::vector<std::pair<const Reloadable*, std::string>> problems;
    std::string text;
    uint64_t generation = 0;
};

Registry& R() {
    static Registry* registry = new Registry;  // outlives effects released at exit
    return *registry;
}

void RebuildText(Registry& r) {
    r.text.clear();
    for (const auto& p : r.problems) {
        r.text += p.second;
        if (!r.text.empty() && r.text.back() != '\n') r.text += '\n';
    }
    while (!r.text.empty() && r.text.back() == '\n') r.text.pop_back();
    ++r.generation;
}

// Polling is the only way to see a change without inotify; with it, a status check
// now and then catches what a watch cannot (a folder renamed away and back).
constexpr int kPollMs = 200;
constexpr int kCheckMs = 1000;

}  // namespace

void SetLiveReload(bool on) { g_liveReload = on; }
bool LiveReloadEnabled() { return g_liveReload; }

void Register(Reloadable* effect) {
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    r.effects.push_back(effect);
}

void Unregister(Reloadable* effect) {
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    r.effects.erase(std::remove(r.effects.begin(), r.effects.end(), effect), r.effects.end());
    const size_t before = r.problems.size();
    r.problems.erase(std::remove_if(r.problems.begin(), r.problems.end(),
                                    [effect](const auto& p) { return p.first == effect; }),
                     r.problems.end());
    if (r.problems.size() != before) RebuildText(r);
}

void ApplyPendingReloads() {
    Registry& r = R();
    // An effect reloading makes no other effect; copying the list is not needed.
    std::unique_lock<std::mutex> hold(r.lock);
    for (size_t i = 0; i < r.effects.size(); ++i) {
        Reloadable* effect = r.effects[i];
        hold.unlock();  // the effect sets its problems, which takes the lock
        effect->ApplyPendingReload();
        hold.lock();
    }
}

const std::string& ReloadProblems(uint64_t* generation) {
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    if (generation) *generation = r.generation;
    return r.text;
}

void SetProblems(const Reloadable* effect, const std::string& text) {
    Registry& r = R();
    std::lock_guard<std::mutex> hold(r.lock);
    auto at = std::find_if(r.problems.begin(), r.problems.end(), [effect](const auto& p) { return p.first == effect; });
    if (at == r.problems.end()) {
        if (text.empty()) return;
        r.problems.emplace_back(effect, text);
    } else if (text.empty()) {
        r.problems.erase(at);
    } else if (at->second == text) {
        return;
    } else {
        at->second = text;
    }
    RebuildText(r);
}

// ---- FileWatch ----------------------------------------------------------------------------
FileWatch::FileWatch() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    const char* poll = std::getenv("SOFTSHADOW_RELOAD_POLL");
    if (!(poll && std::strcmp(poll, "1") == 0)) inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
}

FileWatch::~FileWatch() {
    if (inotify_ >= 0) ::close(inotify_);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void FileWatch::Sign(Watched& w) {
    struct stat st;
    if (::stat(w.path.c_str(), &st) != 0) {
        std::fill(std::begin(w.signature), std::end(w.signature), 0);
        return;
    }
    w.signature[0] = st.st_ino;
    w.signature[1] = static_cast<uint64_t>(st.st_size);
    w.signature[2] = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull + st.st_mtim.tv_nsec;
    w.signature[3] = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000ull + st.st_ctim.tv_nsec;
    w.signature[4] = st.st_dev;
}

void FileWatch::SetFiles(const std::vector<std::string>& paths) {
    if (inotify_ >= 0) {
        for (int wd : watches_) ::inotify_rm_watch(inotify_, wd);
        DrainEvents();
    }
    watches_.clear();
    // A change made between the last look and now (say, while the text was being read
    // for a compile) must not be taken for the unchanged state.
    std::vector<Watched> before = std::move(files_);
    files_.clear();
    for (const std::string& path : paths) {
        bool seen = false;
        for (const Watched& w : files_) seen |= w.path == path;
        if (seen) continue;
        const auto known = std::find_if(before.begin(), before.end(), [&](const Watched& w) { return w.path == path; });
        if (known != before.end()) {
            files_.push_back(*known);
            continue;
        }
        Watched w;
        w.path = path;
        const size_t slash = path.rfind('/');
        w.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        w.name = slash == std::string::npos ? path : path.substr(slash + 1);
        Sign(w);
        files_.push_back(std::move(w));
    }
    if (inotify_ < 0) return;
    for (const Watched& w : files_) {
        const int wd = ::inotify_add_watch(inotify_, w.folder.c_str(),
                                           IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                               IN_DELETE | IN_ATTRIB | IN_ONLYDIR);
        if (wd >= 0 && std::find(watches_.begin(), watches_.end(), wd) == watches_.end()) watches_.push_back(wd);
    }
}

// True when an event names one of the watched files (any event on its folder's
// entry of that name: written, replaced, removed).
bool FileWatch::DrainEvents() {
    bool relevant = false;
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (e->len > 0)
                for (const Watched& w : files_) relevant |= w.name == e->name;
            if (e->mask & IN_Q_OVERFLOW) relevant = true;
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        }
    }
    return relevant;
}

bool FileWatch::StatusChanged() {
    bool changed = false;
    for (Watched& w : files_) {
        uint64_t before[5];
        std::copy(std::begin(w.signature), std::end(w.signature), before);
        Sign(w);
        changed |= !std::equal(std::begin(before), std::end(before), std::begin(w.signature));
    }
    return changed;
}

bool FileWatch::Wait(int timeoutMs) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {inotify_, POLLIN, 0}};
    const int wait = std::min(timeoutMs, inotify_ >= 0 ? kCheckMs : kPollMs);
    const int ready = ::poll(fds, inotify_ >= 0 ? 2 : 1, std::max(wait, 0));
    bool woken = false;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        char drain[64];
        while (::read(wake_[0], drain, sizeof drain) > 0) {
        }
        woken = true;
    }
    bool changed = false;
    if (inotify_ >= 0 && ready > 0 && (fds[1].revents & POLLIN)) changed = DrainEvents();
    // The status is compared every time, so that an event for a name (a temporary
    // file of the same name elsewhere) and the status agree on what counts.
    changed = StatusChanged() || changed;
    return changed && !woken;
}

bool FileWatch::WaitForQuiet(std::chrono::milliseconds settle, const std::atomic<bool>& stop) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastChange = Clock::now();
    while (!stop) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(settle - (Clock::now() - lastChange));
        if (left.count() <= 0) return true;
        // Wait also returns for an event of another file: the quiet goes on from when
        // a watched one last changed, not from the last event.
        if (Wait(static_cast<int>(left.count()))) lastChange = Clock::now();
    }
    return false;
}

void FileWatch::Wake() {
    if (wake_[1] >= 0) {
        const char one = 1;
        (void)!::write(wake_[1], &one, 1);
    }
}

}  // namespace fx
