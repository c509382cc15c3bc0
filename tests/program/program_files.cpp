// What the program reads and writes, against the world around it: folders that other
// users can write to, a nearly full file system, resource limits, and the messages
// that say what went wrong.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kQuickRun{"-noerrormsgboxes", "-quitafterframe:2", "-constantframetime"};

// The program run with `cwd` as its working folder.
harness::Result RunIn(const std::string& cwd, const std::vector<std::string>& args, const harness::Env& env = {}) {
    std::vector<std::string> all{"--chdir=" + cwd, SOFTSHADOW_MAIN_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return harness::Run("/usr/bin/env", all, harness::HeadlessEnv(env), 120);
}

// A fresh XDG_CACHE_HOME and the program's effect cache in it.
struct CacheHome {
    std::string root = harness::TempPath("xdg");
    CacheHome() { fs::create_directories(root); }
    std::string Fx() const { return root + "/softshadow/fx"; }
    std::vector<std::string> Names(const std::string& suffix) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Fx(), ec)) {
            const std::string n = e.path().filename().string();
            if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        return names;
    }
    harness::Env Env(const harness::Env& more = {}) const {
        harness::Env env{"XDG_CACHE_HOME=" + root, "SOFTSHADOW_FX_CACHE", "MESA_SHADER_CACHE_DISABLE",
                         "MESA_SHADER_CACHE_DIR"};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }
};

// The program under resource limits that prlimit(1) sets with setrlimit in the child.
harness::Result RunLimited(const std::vector<std::string>& limits, const std::vector<std::string>& args,
                           const harness::Env& env) {
    std::vector<std::string> all = limits;
    all.push_back("--");
    all.push_back(SOFTSHADOW_MAIN_EXE);
    all.insert(all.end(), args.begin(), args.end());
    return harness::Run("/usr/bin/prlimit", all, harness::HeadlessEnv(env), 120);
}

bool Contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// A small tmpfs, filled to the last page: a nearly full file system of the test's own.
class FullFileSystem {
public:
    FullFileSystem() : at_(harness::TempPath("tmpfs")) {
        fs::create_directories(at_);
        if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
            why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~FullFileSystem() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove(at_, ec);
    }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return at_; }
    // Writes until the file system says it is full.
    void Fill() const {
        const int fd = ::open((at_ + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'x');
        while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }

private:
    std::string at_, why_;
    bool mounted_ = false;
};

// Sanitizer builds run their tests with LSAN_OPTIONS set (tests/CMakeLists.txt).
bool Sanitized() { return std::getenv("LSAN_OPTIONS") != nullptr; }

}  // namespace

// The GL driver's own shader cache maps an index file into memory, which on a full
// file system is a SIGBUS: the program turns that cache off and says why; its own
// cache fails that one write, leaving nothing behind.
TEST(ProgramFiles, ANearlyFullFileSystemUnderTheCacheIsNoCrash) {
    FullFileSystem full;
    if (!full.Why().empty()) GTEST_SKIP() << full.Why();
    const std::string cache = full.Path() + "/cache";
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
    full.Fill();
    const harness::Result r = harness::Run(SOFTSHADOW_MAIN_EXE, kQuickRun,
                                           harness::HeadlessEnv({"XDG_CACHE_HOME=" + cache, "SOFTSHADOW_FX_CACHE",
                                                                 "MESA_SHADER_CACHE_DISABLE", "MESA_SHADER_CACHE_DIR"}),
                                           120);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << "(-1: killed by a signal)\n" << r.err;
    EXPECT_TRUE(Contains(r.err, "GL driver's shader cache: off, because " + cache + " has only ")) << r.err;
    EXPECT_TRUE(Contains(r.err, "No space left on device")) << r.err;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(cache, ec))
        EXPECT_FALSE(e.is_regular_file()) << "left behind: " << e.path();
}

// ulimit -f: SIGXFSZ is ignored, the cache entry too large for the limit is not made
// (and leaves no temporary), and a screenshot past the limit is exit code 10.
TEST(ProgramFiles, AFileSizeLimitFailsThatFileOnly) {
    const CacheHome home;
    const harness::Result r = RunLimited({"--fsize=4096"}, kQuickRun, home.Env());
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << "(-1: killed by a signal, SIGXFSZ)\n" << r.err;
    EXPECT_TRUE(Contains(r.err, "File too large")) << r.err;
    EXPECT_TRUE(home.Names(".tmp").empty());
    EXPECT_TRUE(home.Names(".bin").empty());

    const std::string png = harness::TempPath("limited.png");
    std::vector<std::string> args = kQuickRun;
    args.push_back("-screenshot:" + png);
    const harness::Result shot = RunLimited({"--fsize=4096"}, args, home.Env());
    ASSERT_FALSE(shot.timedOut) << shot.err;
    EXPECT_EQ(shot.exitCode, 10) << shot.err;
    EXPECT_TRUE(Contains(shot.err, "Could not write the screenshot \"" + png + "\": File too large.")) << shot.err;
    EXPECT_FALSE(fs::exists(png));
    EXPECT_TRUE(home.Names(".tmp").empty());
}

// A temporary that no writer holds was left by a run that was killed: the next start
// removes it. One that a live writer holds stays, and so does what is not the cache's.
TEST(ProgramFiles, TemporariesOfKilledRunsGoAtTheNextStart) {
    const CacheHome home;
    fs::create_directories(home.Fx());
    ASSERT_EQ(::chmod(home.Fx().c_str(), 0700), 0);
    const std::string key(32, 'a');
    const std::string stale = home.Fx() + "/" + key + ".0123456789abcdef.tmp";
    const std::string live = home.Fx() + "/" + key + ".fedcba9876543210.tmp";
    const std::string other = home.Fx() + "/notes.tmp";
    for (const std::string& path : {stale, live, other}) harness::WriteBytes(path, "cut short");
    const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const harness::Result r = harness::Run(SOFTSHADOW_MAIN_EXE, kQuickRun, harness::HeadlessEnv(home.Env()), 120);
    ::close(held);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live)) << "a writer still holds it";
    EXPECT_TRUE(fs::exists(other)) << "not a name the cache makes";
}

// The cache keeps to its bound by dropping the least recently used entries; a hit
// counts as a use; fxinfo lists and clears it.
TEST(ProgramFiles, TheEffectCacheKeepsToItsBound) {
    const CacheHome home;
    fs::create_directories(home.Fx());
    ASSERT_EQ(::chmod(home.Fx().c_str(), 0700), 0);
    // Three entries of other effects, used an hour, two hours and three hours ago.
    std::vector<std::string> old;
    for (int i = 1; i <= 3; ++i) {
        old.push_back(home.Fx() + "/" + std::string(32, static_cast<char>('0' + i)) + ".bin");
        harness::WriteBytes(old.back(), std::string(10000, 'e'));
        const timespec when[2] = {{::time(nullptr) - 3600 * i, 0}, {::time(nullptr) - 3600 * i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, old.back().c_str(), when, 0), 0);
    }
    const harness::Env env = home.Env({"SOFTSHADOW_FX_CACHE_MAX=25000"});
    const harness::Result r = harness::Run(SOFTSHADOW_MAIN_EXE, kQuickRun, harness::HeadlessEnv(env), 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(old[0])) << "the most recently used of the old ones";
    EXPECT_FALSE(fs::exists(old[1]));
    EXPECT_FALSE(fs::exists(old[2]));
    const std::vector<std::string> entries = home.Names(".bin");
    ASSERT_EQ(entries.size(), 2u);
    uintmax_t total = 0;
    for (const std::string& n : entries) total += fs::file_size(home.Fx() + "/" + n);
    EXPECT_LE(total, 25000u);

    // A hit makes the program's entry the most recently used one again.
    const std::string mine = entries[0] == fs::path(old[0]).filename() ? entries[1] : entries[0];
    const timespec longAgo[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (home.Fx() + "/" + mine).c_str(), longAgo, 0), 0);
    ASSERT_EQ(harness::Run(SOFTSHADOW_MAIN_EXE, kQuickRun, harness::HeadlessEnv(env), 120).exitCode, 0);
    struct stat st {};
    ASSERT_EQ(::stat((home.Fx() + "/" + mine).c_str(), &st), 0);
    EXPECT_GT(st.st_mtime, ::time(nullptr) - 3600);

    const std::string fxinfo = std::string(SOFTSHADOW_BUILD_DIR) + "/tools/fxinfo";
    const CacheHome fresh;  // no folder yet: an empty cache, not an error
    const harness::Result none = harness::Run(fxinfo, {"-cache"}, fresh.Env(), 60);
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_TRUE(Contains(none.out, "0 entries, 0 bytes of at most 67108864\n")) << none.out;
    const harness::Result list = harness::Run(fxinfo, {"-cache"}, env, 60);
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "cache " + home.Fx() + "\n")) << list.out;
    EXPECT_TRUE(Contains(list.out, mine)) << list.out;
    EXPECT_TRUE(Contains(list.out, "2 entries, " + std::to_string(total) + " bytes of at most 25000\n")) << list.out;
    const harness::Result clear = harness::Run(fxinfo, {"-clear-cache"}, env, 60);
    EXPECT_EQ(clear.exitCode, 0) << clear.err;
    EXPECT_TRUE(Contains(clear.out, "removed 2 files from the cache")) << clear.out;
    EXPECT_TRUE(home.Names(".bin").empty());
}

// ulimit -v: the compiler helper asks for no more than the hard limit, and the
// driver's threads keep to few malloc arenas, so a limit of 1,000,000 KiB runs; one
// too low for a context ends with exit code 3 and a line naming the limit.
TEST(ProgramFiles, AnAddressSpaceLimit) {
    if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than any such limit";
    const CacheHome home;  // empty: the helper compiles
    const std::string kib = std::to_string(1000000ull * 1024);
    const harness::Result r = RunLimited({"--as=" + kib + ":" + kib}, kQuickRun, home.Env());
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << "(-1: killed by a signal)\n" << r.err;

    const std::string low = std::to_string(400ull << 20);
    const harness::Result refused = RunLimited({"--as=" + low + ":" + low}, kQuickRun, home.Env());
    ASSERT_FALSE(refused.timedOut) << refused.err;
    EXPECT_EQ(refused.exitCode, 3) << "(-1: killed by a signal)\n" << refused.err;
    EXPECT_TRUE(Contains(refused.err, "this process may use 400 MiB (RLIMIT_AS, ulimit -v).\n")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "Failed creating the Direct3D device.")) << refused.err;
}

// A shared folder like /tmp, in which another user has put media of the names the
// program looks for: it is not searched, and the line that says so names it.
TEST(ProgramFiles, MediaPlantedInASharedWorkingFolderIsNotUsed) {
    const std::string shared = harness::TempPath("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (const char* name : {"t-pot.x", "main.fx"}) {
        harness::WriteBytes(shared + "/" + name, "planted by someone else\n");
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown((shared + "/" + name).c_str(), 65534, 65534), 0);
        }
    }
    const harness::Result r = RunIn(shared, kQuickRun);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string line =
        "media search: " + shared + " (the working folder) is not searched: anyone can write to it (mode 1777)";
    EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, r.err.find(line) + 1), std::string::npos) << "said once a run\n" << r.err;
}

namespace {

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The program with live reload on a copy of the media, running until the test ends.
struct LiveProgram {
    std::string media = harness::TempPath("media");
    std::string mainFx = media + "/main.fx";
    std::string original;
    CacheHome home;
    std::unique_ptr<harness::Process> process;

    // Off-screen, or in a window on `x`.
    explicit LiveProgram(const harness::Xvfb* x = nullptr, const harness::Env& more = {}) {
        const harness::Result copied = harness::Run("/bin/cp", {"-r", SOFTSHADOW_SOURCE_DIR "/media", media});
        EXPECT_EQ(copied.exitCode, 0) << copied.err;
        original = harness::ReadBytes(mainFx);
        harness::Env env = home.Env({"SOFTSHADOW_MEDIA=" + media, "SOFTSHADOW_RELOAD=1", "SOFTSHADOW_RELOAD_POLL",
                                     "SOFTSHADOW_REPORT_FIRST_FRAME=1"});
        env.insert(env.end(), more.begin(), more.end());
        process.reset(new harness::Process(SOFTSHADOW_MAIN_EXE, {"-noerrormsgboxes"},
                                           x ? x->ProgramEnv(env) : harness::HeadlessEnv(env)));
    }
    // Standard error holds `text` at least `times` times, within a minute.
    bool ErrHolds(const std::string& text, int times = 1) {
        for (double t = 0; t < 60; t += 0.05) {
            if (Count(process->Err(), text) >= times) return true;
            if (!process->Running()) return false;
            harness::SleepSeconds(0.05);
        }
        return false;
    }
    // The effect as shipped, with one more constant: every version is another text.
    std::string Version(int n) const { return original + "\nstatic const float EDIT_" + std::to_string(n) + " = 1;\n"; }
    int Compiles() const { return Count(process->Err(), " reloaded\n") + Count(process->Err(), "did not reload"); }
};

using Clock = std::chrono::steady_clock;

}  // namespace

// An editor saving through a temporary renamed over the file, 200 times in a row, with
// its swap file written in the same folder between saves: no compile starts until the
// effect's own file has been quiet for the settle time, so the storm gives one compile
// for each pause in it that long, and one at the end.
TEST(ProgramFiles, AStormOfSavesGivesOneCompilePerQuietPeriod) {
    LiveProgram live;
    ASSERT_TRUE(live.ErrHolds("first-present")) << live.process->Err();
    harness::SleepSeconds(1.5);  // past the start-up, which may still make the device again
    int pauses = 0;  // gaps between saves long enough to count as quiet
    Clock::time_point last = Clock::now();
    for (int i = 0; i < 200; ++i) {
        harness::WriteBytes(live.media + "/.main.fx.swp", "swap " + std::to_string(i));
        harness::WriteBytes(live.mainFx + ".new", live.Version(i));
        ASSERT_EQ(::rename((live.mainFx + ".new").c_str(), live.mainFx.c_str()), 0);
        const Clock::time_point now = Clock::now();
        pauses += now - last >= std::chrono::milliseconds(100) ? 1 : 0;
        last = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(live.ErrHolds(" reloaded\n")) << live.process->Err();
    // Time for any compile still to come (there should be none) to show.
    harness::SleepSeconds(3.0);
    const std::string err = live.process->Err();
    EXPECT_EQ(Count(err, "did not reload"), 0) << err;
    EXPECT_GE(live.Compiles(), 1);
    EXPECT_LE(live.Compiles(), 1 + pauses) << pauses << " pauses\n" << err;
    std::printf("[ storm ] 200 saves, %d pauses of 100 ms or more: %d compiles\n", pauses, live.Compiles());
}

// A save written in place in two parts while the editor's swap file changes: the half
// file is never compiled, however busy the folder is.
TEST(ProgramFiles, AHalfWrittenEffectIsNotCompiled) {
    LiveProgram live;
    ASSERT_TRUE(live.ErrHolds("first-present")) << live.process->Err();
    harness::SleepSeconds(1.5);  // past the start-up, which may still make the device again
    int judged = 0;
    for (int round = 1; round <= 3; ++round) {
        const int refusedBefore = Count(live.process->Err(), "did not reload");
        const std::string text = live.Version(round);
        FILE* f = std::fopen(live.mainFx.c_str(), "r+");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
        const Clock::time_point truncated = Clock::now();
        std::fwrite(text.data(), 1, text.size() / 2, f);
        std::fflush(f);
        for (int i = 0; i < 4; ++i) {
            harness::WriteBytes(live.media + "/.main.fx.swp", "swap " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        std::fwrite(text.data() + text.size() / 2, 1, text.size() - text.size() / 2, f);
        std::fclose(f);
        const auto took = Clock::now() - truncated;
        ASSERT_TRUE(live.ErrHolds(" reloaded\n", round)) << live.process->Err();
        // A machine too busy to finish the save within the settle time makes the
        // half file a quiet one: that round proves nothing.
        if (took >= std::chrono::milliseconds(120)) continue;
        ++judged;
        EXPECT_EQ(Count(live.process->Err(), "did not reload"), refusedBefore)
            << "round " << round << ", the save took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n"
            << live.process->Err();
    }
    if (judged == 0) GTEST_SKIP() << "every save took longer than the settle time";
}

// Messages name the real reason: the option's own syntax, the file and the system's
// word for why it could not be read.
TEST(ProgramFiles, MessagesNameTheRealReason) {
    const harness::Result option = harness::Run(SOFTSHADOW_MAIN_EXE, {"--height"}, harness::HeadlessEnv(), 60);
    EXPECT_EQ(option.exitCode, 1) << option.err;
    EXPECT_TRUE(Contains(option.err, "option \"--height\" needs a value after '='")) << option.err;

    // What stands where the effect or one of its includes should be.
    const struct {
        const char* what;
        std::string firstLine;  // put before the shipped effect
        bool effectIsFolder;
        int exitCode;
        const char* said;  // after the media folder's path
    } cases[] = {
        {"main.fx replaced by a folder", "", true, 4, "/main.fx is a directory, not a file"},
        {"#include of a device", "#include \"/dev/zero\"", false, 8,
         "/main.fx:1: error: cannot include '/dev/zero': /dev/zero: a character device, not a regular file"},
        {"#include of a FIFO", "#include \"pipe.fxh\"", false, 8, "/pipe.fxh: a FIFO, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string media = harness::TempPath("media");
        fs::create_directories(media);
        ASSERT_EQ(::mkfifo((media + "/pipe.fxh").c_str(), 0600), 0);
        if (c.effectIsFolder) {
            fs::create_directories(media + "/main.fx");
        } else {
            harness::WriteBytes(media + "/main.fx",
                                c.firstLine + "\n" + harness::ReadBytes(SOFTSHADOW_SOURCE_DIR "/media/main.fx"));
        }
        const harness::Result r =
            harness::Run(SOFTSHADOW_MAIN_EXE, kQuickRun, harness::HeadlessEnv({"SOFTSHADOW_MEDIA=" + media}), 120);
        ASSERT_FALSE(r.timedOut) << "a FIFO is never waited on\n" << r.err;
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(Contains(r.err, media + c.said)) << r.err;
    }

    // An unreadable mesh: root reads every file, so the program runs as nobody then.
    char folder[] = "/tmp/softshadow-unreadable-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ASSERT_EQ(::chmod(folder, 0755), 0);
    const std::string mesh = std::string(folder) + "/t-pot.x";
    harness::WriteBytes(mesh, harness::ReadBytes(SOFTSHADOW_SOURCE_DIR "/media/t-pot.x"));
    ASSERT_EQ(::chmod(mesh.c_str(), 0), 0);
    const harness::Env env{"SOFTSHADOW_MEDIA=" + std::string(folder), "SOFTSHADOW_FX_CACHE=0", "HOME=/nonexistent",
                           "XDG_CACHE_HOME=/nonexistent"};
    std::vector<std::string> args{"--reuid=65534", "--regid=65534", "--clear-groups", SOFTSHADOW_MAIN_EXE};
    args.insert(args.end(), kQuickRun.begin(), kQuickRun.end());
    const harness::Result r = ::geteuid() == 0
                                  ? harness::Run("/usr/bin/setpriv", args, harness::HeadlessEnv(env), 120)
                                  : harness::Run(SOFTSHADOW_MAIN_EXE, kQuickRun, harness::HeadlessEnv(env), 120);
    fs::remove_all(folder);
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 8) << r.err;
    EXPECT_TRUE(Contains(r.err, mesh + ": cannot be opened: Permission denied\n")) << r.err;
}
