// What the program reads and writes, against the world around it: folders that other
// users can write to, a nearly full file system, resource limits, and the messages
// that say what went wrong.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
