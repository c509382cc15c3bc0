// The program and its compiled-effect cache, and the compiler helper it runs: damaged
// entries of every kind are deleted and the effect compiled from source (exit 0, the
// same picture), programs starting at once leave one good entry, an effect past the
// private storage bound is refused with file:line, and a killed parent leaves no
// helper behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3dx9/fx/fx_cache.h"
#include "platform/d3dx9/fx/fx_compiler.h"
#include "tests/support/program_harness.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& path) { return harness::ReadBytes(path.string()); }
void WriteBytes(const fs::path& path, const std::string& bytes) { harness::WriteBytes(path.string(), bytes); }

const fs::path kMainFx = fs::path(SOFTSHADOW_SOURCE_DIR) / "media" / "main.fx";

// A cache folder of the test's own (XDG_CACHE_HOME), and the program run on it.
class Cache {
public:
    Cache() : root_(harness::TempPath("xdg-cache")) {}
    ~Cache() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Fx() const { return fs::path(root_) / "softshadow" / "fx"; }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Fx(), ec)) files.push_back(e.path());
        return files;
    }
    harness::Env Env() const { return harness::HeadlessEnv({"XDG_CACHE_HOME=" + root_, "SOFTSHADOW_FX_CACHE"}); }
    std::vector<std::string> Args(const std::string& png) const {
        return {"-noerrormsgboxes", "-quitafterframe:3", "-constantframetime", "-screenshot:" + png};
    }
    harness::Result Run(const std::string& png) const { return harness::Run(SOFTSHADOW_MAIN_EXE, Args(png), Env(), 120); }

private:
    std::string root_;
};

int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

bool SamePicture(const harness::Image& a, const harness::Image& b) {
    return a.Ok() && b.Ok() && a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

// The good entry with its payload's stages changed and the checksum made right.
std::string Resealed(const std::string& good, const std::function<void(std::vector<fx::StageProgram>&)>& change) {
    fx::CacheEntry entry;
    std::string why;
    std::vector<fx::StageProgram> stages;
    if (!fx::DecodeEntry(good, entry, why) || !fx::DecodeStages(entry.payload, stages)) return good;
    change(stages);
    entry.payload = fx::EncodeStages(stages);
    return fx::EncodeEntry(entry);
}

TEST(FxCacheProgram, DamagedEntriesAreCompiledFromSource) {
    Cache cache;
    const std::string png = harness::TempPath("reference.png");
    const harness::Result first = cache.Run(png);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const harness::Image reference = harness::ReadPng(png);
    ASSERT_TRUE(reference.Ok());
    ASSERT_EQ(cache.Files().size(), 1u);
    const fs::path entry = cache.Files()[0];
    const std::string good = ReadBytes(entry);
    {
        struct stat st {};
        ASSERT_EQ(::stat(cache.Fx().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Another effect's entry: the same effect with one line more, compiled here.
    std::string otherEntry;
    {
        ::setenv("XDG_CACHE_HOME", cache.Fx().parent_path().parent_path().c_str(), 1);
        fx::CompiledEffect other;
        std::string errors;
        ASSERT_TRUE(fx::CompileEffect(ReadBytes(kMainFx) + "\nfloat g_unused;\n", "other.fx", {}, other, errors))
            << errors;
        ::unsetenv("XDG_CACHE_HOME");
        otherEntry = ReadBytes(cache.Fx() / (other.cacheKey + ".bin"));
        fs::remove(cache.Fx() / (other.cacheKey + ".bin"));
    }
    const fs::path elsewhere = cache.Fx().parent_path() / "elsewhere";

    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* why;  // in the program's one line about the entry
    };
    auto write = [&](std::string bytes) { return [&, bytes] { WriteBytes(entry, bytes); }; };
    std::string flippedGlsl = good;
    flippedGlsl[flippedGlsl.find("void main()") + 5] = 'X';
    std::string flippedHeader = good;
    flippedHeader[20] ^= 0x01;
    const Case cases[] = {
        {"empty", write(""), "not a cache entry"},
        {"truncated", write(good.substr(0, good.size() / 2)), "cut short"},
        {"a word of the GLSL changed", write(flippedGlsl), "checksum"},
        {"a byte of the header flipped", write(flippedHeader), "another compiler"},
        {"array stride 0xFFFFFF2D",
         write(Resealed(good, [](auto& s) {
             for (auto& st : s)
                 for (auto& m : st.block) m.arrayStride = m.arrayStride ? 0xFFFFFF2Du : 0;
         })),
         "leaves its block"},
        {"offset at 2^32 - 1", write(Resealed(good, [](auto& s) { s[0].block[0].offset = 0xFFFFFFFFu; })),
         "leaves its block"},
        {"GLSL the driver rejects, checksum right",
         write(Resealed(good, [](auto& s) { s[0].glsl = "#version 450\nvoid main() { not glsl }\n"; })),
         "the GL driver rejected them"},
        {"another effect's entry", write(otherEntry), "made from another effect"},
        {"a folder", [&] { fs::create_directory(entry); }, "a folder"},
        {"a symbolic link to another effect's entry",
         [&] {
             WriteBytes(elsewhere, otherEntry);
             fs::create_symlink(elsewhere, entry);
         },
         "a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(entry);
        fs::remove_all(elsewhere);
        c.damage();
        const std::string shot = harness::TempPath("damaged.png");
        const harness::Result r = cache.Run(shot);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(CountLines(r.err, "compiling from source"), 1) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_TRUE(SamePicture(harness::ReadPng(shot), reference));
        if (fs::exists(elsewhere)) EXPECT_EQ(ReadBytes(elsewhere), otherEntry);
        // The entry is whole again: the next start takes it without a word.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        const harness::Result again = cache.Run(harness::TempPath("again.png"));
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(again.err.find("compiling from source"), std::string::npos) << again.err;
    }
}

TEST(FxCacheProgram, ProgramsStartingAtOnceLeaveOneGoodEntry) {
    Cache cache;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(cache.Fx());
        harness::Process a(SOFTSHADOW_MAIN_EXE, cache.Args(harness::TempPath("a.png")), cache.Env());
        harness::Process b(SOFTSHADOW_MAIN_EXE, cache.Args(harness::TempPath("b.png")), cache.Env());
        const harness::Result ra = a.Wait(120), rb = b.Wait(120);
        EXPECT_EQ(ra.exitCode, 0) << ra.err;
        EXPECT_EQ(rb.exitCode, 0) << rb.err;
        const std::vector<fs::path> files = cache.Files();
        ASSERT_EQ(files.size(), 1u);  // no temporary file left either
        EXPECT_EQ(files[0].extension(), ".bin");
        fx::CompiledEffect ce;
        std::string why;
        EXPECT_TRUE(fx::VerifyCacheEntry(ReadBytes(files[0]), ReadBytes(kMainFx), "main.fx", {}, ce, why)) << why;
    }
}

TEST(FxCacheProgram, AHugeLocalArrayIsRefusedWithItsLine) {
    // A copy of the program and media under /tmp (away from the source tree's media/,
    // which the media search finds from the build tree), with a million-element array
    // in a pixel shader.
    char pattern[] = "/tmp/softshadow-local-array-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    std::error_code ec;
    fs::create_hard_link(SOFTSHADOW_MAIN_EXE, root / "main", ec);
    if (ec) fs::copy_file(SOFTSHADOW_MAIN_EXE, root / "main");
    fs::copy(fs::path(SOFTSHADOW_SOURCE_DIR) / "media", root / "media", fs::copy_options::recursive);
    std::string fx = ReadBytes(kMainFx);
    const size_t function = fx.find("PS_ShadowDepth(");
    ASSERT_NE(function, std::string::npos);
    const size_t at = fx.find('{', function) + 1;  // the opening of its body
    fx.insert(at, "\n    float a[1000000];\n    a[0] = 1;");
    // The array's first use, two lines below the brace.
    const int line = 1 + static_cast<int>(std::count(fx.begin(), fx.begin() + static_cast<long>(at), '\n')) + 2;
    WriteBytes(root / "media" / "main.fx", fx);
    Cache cache;
    const harness::Result r =
        harness::Run((root / "main").string(), {"-noerrormsgboxes", "-quitafterframe:3"},
                     harness::HeadlessEnv({"XDG_CACHE_HOME=" + cache.Fx().parent_path().parent_path().string(),
                                           "SOFTSHADOW_MEDIA"}),
                     120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 8) << r.err;
    EXPECT_NE(r.err.find("main.fx:" + std::to_string(line) + ": error: the local array 'a' holds 1000000 values"),
              std::string::npos)
        << r.err;
    fs::remove_all(root);
}

// Processes whose parent is `parent` and whose name is `name`, from /proc.
std::vector<pid_t> ChildrenNamed(pid_t parent, const std::string& name) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadBytes(e.path() / "stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) out.push_back(std::stoi(pid));
    }
    return out;
}

TEST(FxCacheProgram, AKilledParentLeavesNoHelperBehind) {
    // Orphans of what this test starts come back to it, so that it can see how they end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // An effect that keeps the shader compiler busy for well over 20 s.
    const std::string slow = harness::TempPath("slow.fx");
    {
        std::ofstream out(slow);
        out << "float f0(float x) { return x; }\n";
        for (int i = 1; i < 20000; ++i) out << "float f" << i << "(float x) { return f" << i - 1 << "(x) * 1.0001 + 1.0; }\n";
        out << "float4 VS(float4 p : POSITION) : POSITION { return p * f19999(p.x); }\n"
               "float4 PS() : COLOR { return 1; }\n"
               "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    }
    const std::string fxinfo = std::string(SOFTSHADOW_BUILD_DIR) + "/tools/fxinfo";
    std::vector<std::string> args = {fxinfo, slow};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The cache is off for the child only: the test process's own environment stays as
    // it was for the tests that run after this one.
    std::vector<std::string> envText = {"SOFTSHADOW_FX_CACHE=0"};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("SOFTSHADOW_FX_CACHE=", 0) != 0) envText.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t parent = -1;
    ASSERT_EQ(posix_spawn(&parent, fxinfo.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    std::vector<pid_t> helpers;
    for (int i = 0; i < 1000 && helpers.empty(); ++i) {
        helpers = ChildrenNamed(parent, "softshadow-fxc");
        if (helpers.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the compile
    ::kill(parent, SIGKILL);
    int status = 0;
    ::waitpid(parent, &status, 0);
    ASSERT_EQ(helpers.size(), 1u);
    const pid_t helper = helpers[0];
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        const pid_t w = ::waitpid(helper, &status, WNOHANG);
        ended = w == helper || (w < 0 && errno == ECHILD && !fs::exists("/proc/" + std::to_string(helper)));
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {  // it would run to its CPU limit: end it here
        ::kill(helper, SIGKILL);
        ::waitpid(helper, &status, 0);
    }
    EXPECT_TRUE(ended) << "the helper outlived its parent";
    fs::remove(slow);
}

}  // namespace
