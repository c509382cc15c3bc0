// fx_reload.h: live reload of effects created from files.
//
// Role: an effect created from a file, while live reload is on, watches that file and
// every file it includes (FileWatch); a change that then stays unchanged for a short
// settle time is compiled again on a worker thread of the effect (the compiler helper
// and the cache, as at creation), and the frame thread takes the result at the start
// of a frame (ApplyPendingReloads): new programs on success, the old ones and a
// message on failure. ReloadProblems() is what the framework shows over the scene.
// Use (framework): SetLiveReload(true) before the effects are made; each frame
//      ApplyPendingReloads() before the application's frame; draw ReloadProblems()
//      when its generation changes (and keep drawing it while it is not empty).
// Use (effect.cpp): a Reloadable registers itself with Register and leaves with
//      Unregister; SetProblems when its own message changes.
// Does NOT: reload effects from memory or through an ID3DXInclude, make GL objects
// off the frame thread, or change the effect the application holds (the effect swaps
// its own programs, so handles and ID3DXEffect pointers stay).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fx {

// Off unless the framework turns it on (tests and tools make effects that stay put).
void SetLiveReload(bool on);
bool LiveReloadEnabled();

// Quiet time after the last change before a recompile starts.
constexpr std::chrono::milliseconds kReloadSettle{150};

class Reloadable {
public:
    // On the frame thread, outside Begin/End: takes a finished recompile, if any.
    virtual void ApplyPendingReload() = 0;

protected:
    ~Reloadable() = default;
};

void Register(Reloadable* effect);
void Unregister(Reloadable* effect);
// Frame thread; allocates nothing when no recompile has finished.
void ApplyPendingReloads();

// The messages of every effect whose last recompile failed, one after the other;
// empty when all are good. `generation` changes whenever the text does.
const std::string& ReloadProblems(uint64_t* generation);
void SetProblems(const Reloadable* effect, const std::string& text);

// Watches files for changes: through inotify on their folders (so that a file
// renamed over the watched one counts as well as one written in place), and by
// comparing each file's status (inode, size, times) at every wake-up, which is all
// it does where inotify is missing or SOFTSHADOW_RELOAD_POLL=1.
class FileWatch {
public:
    FileWatch();
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // The files to watch from now on. A file watched already keeps the state it was
    // last seen in (a change since then still counts); a new one's present state is
    // the unchanged one.
    void SetFiles(const std::vector<std::string>& paths);
    // Waits up to timeoutMs (less when polling); true when a watched file changed
    // since the last call. False when woken (Wake) or nothing changed.
    bool Wait(int timeoutMs);
    // Waits until no watched file has changed for `settle` (true), or until `stop` is
    // set (false). Events for other files in the same folders (an editor's swap or
    // backup file, a temporary renamed away) neither end the wait nor restart it.
    bool WaitForQuiet(std::chrono::milliseconds settle, const std::atomic<bool>& stop);
    // From any thread: ends the current or next Wait at once.
    void Wake();
    bool Polling() const { return inotify_ < 0; }

private:
    struct Watched {
        std::string path, folder, name;
        uint64_t signature[5] = {};
    };
    static void Sign(Watched& w);
    bool DrainEvents();
    bool StatusChanged();

    int inotify_ = -1;
    int wake_[2] = {-1, -1};
    std::vector<Watched> files_;
    std::vector<int> watches_;
};

}  // namespace fx
