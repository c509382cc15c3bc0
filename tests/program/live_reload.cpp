// The effect follows its files while the program runs, under Xvfb on a copy of the
// media: a new ambient colour (in an included file, then in main.fx) shows without a
// restart, a syntax error brings the red box with file:line while the last good
// picture goes on, and the fix takes the box away. Files are replaced by rename and
// rewritten in place (truncate and write), the two ways editors save; once through
// inotify and once with the status polling used where inotify is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process_stats.h"
#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;
const std::string kGreyLine = "static const float AMBIENT = 0.3;";

harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1024, 768));
    return *x;
}

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
    const size_t at = text.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) text.replace(at, what.size(), with);
    return text;
}

std::string Ambient(float r, float g, float b) {
    char line[128];
    std::snprintf(line, sizeof line, "static const float3 AMBIENT = float3(%.1f, %.1f, %.1f);\n", r, g, b);
    return line;
}

// A new file renamed over the old one.
void WriteRenamed(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new";
    harness::WriteBytes(temporary, bytes);
    ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0) << path;
}

// The same file truncated and written again.
void WriteInPlace(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "r+");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
    std::fflush(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Share of the ground (clear of the text, the controls, the preview and the box) whose
// colour leans clearly to one channel: 0 red, 1 green.
double Tinted(const harness::Image& img, int channel) {
    if (!img.Ok()) return -1;
    int n = 0, all = 0;
    for (int y = 260; y < 470; ++y)
        for (int x = 200; x < 620; ++x, ++all) {
            const unsigned char* p = img.Pixel(x, y);
            const int c = p[channel], o1 = p[(channel + 1) % 3], o2 = p[(channel + 2) % 3];
            n += c > o1 + 60 && c > o2 + 60 ? 1 : 0;
        }
    return static_cast<double>(n) / all;
}

// Pixels of the box's red frame along its top edge (drawn at y = 90 over the sky).
int FramePixels(const harness::Image& img) {
    if (!img.Ok()) return -1;
    int n = 0;
    for (int y = 89; y < 94; ++y)
        for (int x = 40; x < 480; ++x) {
            const unsigned char* p = img.Pixel(x, y);
            n += p[0] > 180 && p[1] < 70 && p[2] < 70 ? 1 : 0;
        }
    return n;
}

struct Viewer {
    std::string media = harness::TempPath("media");
    std::string cache = harness::TempPath("xdg-cache");
    std::string mainFx = media + "/main.fx";
    std::string include = media + "/ambient.fxh";
    std::string original;
    std::unique_ptr<harness::Process> process;
    std::string window;

    explicit Viewer(bool poll, const harness::Env& more = {}, const std::string& program = kMain) {
        const harness::Result copied =
            harness::Run("/bin/cp", {"-r", SOFTSHADOW_SOURCE_DIR "/media", media});
        EXPECT_EQ(copied.exitCode, 0) << copied.err;
        original = harness::ReadBytes(mainFx);
        // The ambient term comes from an included file at first.
        harness::WriteBytes(include, Ambient(0.3f, 0.3f, 0.3f));
        harness::WriteBytes(mainFx, Replaced(original, kGreyLine, "#include \"ambient.fxh\""));
        harness::Env env = X().ProgramEnv({"SOFTSHADOW_MEDIA=" + media, "XDG_CACHE_HOME=" + cache, "SOFTSHADOW_RELOAD",
                                           poll ? "SOFTSHADOW_RELOAD_POLL=1" : "SOFTSHADOW_RELOAD_POLL"});
        env.insert(env.end(), more.begin(), more.end());
        process.reset(new harness::Process(program, {"-noerrormsgboxes"}, env));
        window = harness::FindWindow(X(), "main", 30);
    }
    harness::Image Shot() { return harness::CaptureWindow(X(), window); }
    // Standard error holds `text`, within a few seconds.
    bool ErrHolds(const std::string& text) {
        for (double t = 0; t < 5; t += 0.1) {
            if (process->Err().find(text) != std::string::npos) return true;
            harness::SleepSeconds(0.1);
        }
        return false;
    }

    // Polls the window until `done` holds; the seconds it took, or -1 after `limit` s.
    double Until(const std::function<bool(const harness::Image&)>& done, harness::Image* pLast = nullptr,
                 double limit = 30) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const harness::Image img = Shot();
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (pLast) *pLast = img;
            if (done(img)) return took;
            if (took > limit || !process->Running()) return -1;
            harness::SleepSeconds(0.05);
        }
    }
};

bool Red(const harness::Image& i) { return Tinted(i, 0) > 0.5; }
bool Green(const harness::Image& i) { return Tinted(i, 1) > 0.5; }
bool Plain(const harness::Image& i) { return Tinted(i, 0) < 0.05 && Tinted(i, 1) < 0.05 && FramePixels(i) == 0; }
bool Boxed(const harness::Image& i) { return FramePixels(i) > 300; }

TEST(LiveReload, EditsShowWithoutRestartAndErrorsShowInABoxUntilFixed) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const struct {
        const char* watch;
        bool poll;
    } cases[] = {{"inotify", false}, {"status polling", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.watch);
        Viewer run(c.poll);
        ASSERT_FALSE(run.window.empty()) << run.process->Err();
        harness::Image last;
        ASSERT_GE(run.Until(Plain, &last), 0) << "the usual picture first: red " << Tinted(last, 0) << ", green "
                                              << Tinted(last, 1) << ", frame " << FramePixels(last);

        // Past the start-up (a slow first second may still make the device again,
        // and with it the effect from the files as they are then).
        harness::SleepSeconds(1.5);
        ASSERT_GE(run.Until(Plain, &last), 0);
        const size_t reloadsBefore = harness::LinesStartingWith(run.process->Err(), run.mainFx + " reloaded").size();
        EXPECT_EQ(reloadsBefore, 0u) << run.process->Err();

        // An included file replaced by rename.
        WriteRenamed(run.include, Ambient(2.0f, 0.3f, 0.3f));
        const double toRed = run.Until(Red, &last);
        ASSERT_GE(toRed, 0) << "red share " << Tinted(last, 0) << "\n" << run.process->Err();
        EXPECT_TRUE(run.ErrHolds("main.fx reloaded")) << run.process->Err();
        std::printf("[ %s ] a new colour showed %.2f s after the include was renamed over\n", c.watch, toRed);

        // A syntax error in main.fx, written in place.
        const std::string including = harness::ReadBytes(run.mainFx);
        WriteInPlace(run.mainFx, Replaced(including, "#include \"ambient.fxh\"", "#include \"ambient.fxh\"\nfloat4 =;"));
        const double toBox = run.Until(Boxed, &last);
        ASSERT_GE(toBox, 0) << "frame pixels " << FramePixels(last) << "\n" << run.process->Err();
        EXPECT_TRUE(Red(last)) << "the last good picture goes on under the box";
        // The error's line: the one after the #include.
        const std::string before = including.substr(0, including.find("#include \"ambient.fxh\""));
        const long line = 2 + std::count(before.begin(), before.end(), '\n');
        EXPECT_TRUE(run.ErrHolds("main.fx:" + std::to_string(line) + ": error")) << run.process->Err();
        std::printf("[ %s ] the box showed %.2f s after the error was written\n", c.watch, toBox);
        harness::SleepSeconds(1);
        EXPECT_TRUE(Boxed(run.Shot())) << "the box stays";

        // Fixed, with a colour of its own in main.fx, by rename.
        WriteRenamed(run.mainFx, Replaced(run.original, kGreyLine, Ambient(0.3f, 2.0f, 0.3f)));
        const double toGreen = run.Until([](const harness::Image& i) { return Green(i) && FramePixels(i) == 0; }, &last);
        EXPECT_GE(toGreen, 0) << "green share " << Tinted(last, 1) << ", frame " << FramePixels(last) << "\n"
                              << run.process->Err();
        std::printf("[ %s ] main.fx renamed over: new colour, no box after %.2f s\n", c.watch, toGreen);

        // Back to the include (still red), written in place.
        WriteInPlace(run.mainFx, including);
        const double back = run.Until(Red, &last);
        EXPECT_GE(back, 0) << "red share " << Tinted(last, 0) << "\n" << run.process->Err();
        std::printf("[ %s ] main.fx written in place: new colour after %.2f s\n", c.watch, back);

        EXPECT_TRUE(harness::Key(X(), run.window, "Escape"));
        const harness::Result r = run.process->Wait(30);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

}  // namespace

namespace {

// Pixels that differ between two pictures in the rows of F12's notice (two thirds down).
int NoticeBandDifference(const harness::Image& a, const harness::Image& b) {
    int n = 0;
    for (int y = a.height * 2 / 3; y < a.height * 2 / 3 + 16; ++y)
        for (int x = 20; x < a.width - 20; ++x)
            n += std::memcmp(a.Pixel(x, y), b.Pixel(x, y), 3) != 0 ? 1 : 0;
    return n;
}

// The paths of the screenshots saved so far, once there are `count`; fewer after 30 s.
std::vector<std::string> SavedShots(Viewer& run, size_t count) {
    const std::string prefix = "Screenshot saved to ";
    std::vector<std::string> paths;
    for (double t = 0; t < 30 && paths.size() < count; t += 0.05) {
        paths.clear();
        for (const std::string& line : harness::LinesStartingWith(run.process->Err(), prefix))
            paths.push_back(line.substr(prefix.size()));
        if (paths.size() < count) harness::SleepSeconds(0.05);
    }
    return paths;
}

}  // namespace

// F12 keeps what the window shows: the box of a failed reload, and the notice of the
// screenshot before, drawn over the scene (frozen with P, so only they differ).
TEST(LiveReload, AScreenshotHoldsWhatIsDrawnOverTheScene) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const std::string pictures = harness::TempPath("pictures");
    ASSERT_EQ(harness::Run("/bin/mkdir", {"-p", pictures}).exitCode, 0);
    Viewer run(false, {"XDG_PICTURES_DIR=" + pictures});
    ASSERT_FALSE(run.window.empty()) << run.process->Err();
    ASSERT_GE(run.Until(Plain), 0);
    harness::SleepSeconds(1.5);  // past the start-up, as above
    WriteInPlace(run.mainFx, run.original + "\ntechnique Broken {\n");
    ASSERT_GE(run.Until(Boxed), 0) << run.process->Err();
    ASSERT_TRUE(harness::Key(X(), run.window, "p"));
    harness::SleepSeconds(0.5);
    ASSERT_TRUE(harness::Key(X(), run.window, "F12"));
    ASSERT_EQ(SavedShots(run, 1).size(), 1u) << run.process->Err();
    ASSERT_TRUE(harness::Key(X(), run.window, "F12"));
    const std::vector<std::string> shots = SavedShots(run, 2);
    ASSERT_EQ(shots.size(), 2u) << run.process->Err();
    const harness::Image first = harness::ReadPng(shots[0]), second = harness::ReadPng(shots[1]);
    ASSERT_TRUE(first.Ok() && second.Ok()) << run.process->Err();
    ASSERT_EQ(first.width, second.width);
    EXPECT_TRUE(Boxed(first)) << "the reload box's frame: " << FramePixels(first);
    EXPECT_TRUE(Boxed(second));
    EXPECT_GT(NoticeBandDifference(first, second), 200) << "the first screenshot's notice, in the second";
}

namespace {

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// A FIFO in the effect's or an include's place is an error shown in the box, never a
// wait: the last good picture goes on, the next good file is taken, and Escape ends
// the program at once.
TEST(LiveReload, AFifoInPlaceOfTheEffectOrAnIncludeIsAnErrorNotAWait) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    Viewer run(false);
    ASSERT_FALSE(run.window.empty()) << run.process->Err();
    ASSERT_GE(run.Until(Plain), 0) << run.process->Err();
    harness::SleepSeconds(1.5);  // past the start-up, as above
    const std::string including = harness::ReadBytes(run.mainFx);
    const std::string refused = "a FIFO, not a regular file";
    const struct {
        const std::string& path;
        std::string good;  // written back afterwards
    } cases[] = {{run.mainFx, including}, {run.include, Ambient(2.0f, 0.3f, 0.3f)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const size_t before = Count(run.process->Err(), refused);
        const std::string fifo = c.path + ".fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        ASSERT_EQ(::rename(fifo.c_str(), c.path.c_str()), 0);
        EXPECT_GE(run.Until(Boxed), 0) << run.process->Err();
        EXPECT_GT(Count(run.process->Err(), refused), before) << run.process->Err();
        WriteRenamed(c.path, c.good);
        EXPECT_GE(run.Until([](const harness::Image& i) { return FramePixels(i) == 0; }), 0) << run.process->Err();
    }
    EXPECT_TRUE(Red(run.Shot())) << "the include's new colour was taken";
    EXPECT_TRUE(harness::Key(X(), run.window, "Escape"));
    const harness::Result r = run.process->Wait(30);
    EXPECT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace

namespace {

// A reload compile whose helper never answers: closing the window (Escape) ends the
// program at once, with its normal exit code, and the helper with it. The helper's
// own limit is 20 s; the program used to wait for it.
TEST(LiveReload, ClosingTheWindowDuringAReloadCompileEndsTheProgramAtOnce) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    // The program beside a helper that is the real one until `hang` exists, and then
    // only sleeps.
    const std::string hang = harness::TempPath("hang"), pidFile = harness::TempPath("helper.pid");
    const std::string program = harness::ProgramBesideHelper(
        "#!/bin/sh\nif [ -e '" + hang + "' ]; then echo $$ > '" + pidFile +
        "'; exec sleep 600; fi\nexec '" SOFTSHADOW_BUILD_DIR "/app/softshadow-fxc' \"$@\"\n");
    ASSERT_FALSE(program.empty());

    Viewer run(false, {}, program);
    ASSERT_FALSE(run.window.empty()) << run.process->Err();
    ASSERT_GE(run.Until(Plain), 0) << run.process->Err();
    harness::SleepSeconds(1.5);  // past the start-up, as above
    harness::WriteBytes(hang, "");
    WriteRenamed(run.include, Ambient(2.0f, 0.3f, 0.3f));
    pid_t helper = -1;
    for (double t = 0; t < 30 && helper <= 0 && run.process->Running(); t += 0.1) {
        helper = static_cast<pid_t>(std::atol(harness::ReadBytes(pidFile).c_str()));
        harness::SleepSeconds(0.1);
    }
    ASSERT_GT(helper, 0) << "the reload's helper never started\n" << run.process->Err();

    const auto closed = std::chrono::steady_clock::now();
    ASSERT_TRUE(harness::Key(X(), run.window, "Escape"));
    const harness::Result r = run.process->Wait(60);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    ASSERT_FALSE(r.timedOut) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Far less than the helper's 20 s, and far more than a close takes under load.
    EXPECT_LT(took, 10.0) << "the close waited for the helper\n" << r.err;
    bool gone = false;
    for (double t = 0; t < 10 && !(gone = harness::Ended(helper)); t += 0.1) harness::SleepSeconds(0.1);
    EXPECT_TRUE(gone) << "the helper outlived the program";
    if (!gone) ::kill(helper, SIGKILL);
    std::printf("closed %.2f s after Escape, during a reload compile\n", took);
}

}  // namespace

namespace {

// The scene's pixel shader with `steps` after its texture read, and an ambient of its own.
std::string WithSteps(const std::string& fx, const std::string& ambient, const std::string& steps) {
    const std::string at = "    float4 albedo = tex2D(TextureSampler, TexCoord);\n";
    return Replaced(Replaced(fx, "#include \"ambient.fxh\"", ambient), at, at + steps);
}

// llvmpipe ends a shader's loops after some 500,000 steps in all, so the cost of one
// step sets how long a pixel can take: `work` lines a step. The counts are parameters
// that only their initial values set (500 and 1000), so a trial that drew with zeros
// would see no loop at all.
const std::string kLoopCounts = "int g_Outer = 500;\nint g_Inner = 1000;\n";
std::string Loops(int work) {
    std::string body;
    for (int k = 0; k < work; ++k)
        body += "            albedo.g = frac(sin(albedo.g * 12.9898 + j) * 43758.5) * 0.001;\n";
    return "    [loop] for (int i = 0; i < g_Outer; ++i)\n        [loop] for (int j = 0; j < g_Inner; ++j) {\n" + body +
           "        }\n";
}

// A reloaded effect is drawn once off-screen before it is taken. One whose frames
// would take a hundred times the bound (1 s) or more, and one whose off-screen draw
// outlasts the trial's deadline (60 s; 5 s here), are refused with the reason, in
// the box and on standard error, while the old effect draws on (the ground keeps its
// colour; the refused effect would have tinted it red). The same effect without the
// costly steps is then taken (under the real deadline: the short one here is for the
// costly trial alone, a loaded machine may need more for any).
TEST(LiveReload, AnEffectTooCostlyToDrawIsRefusedAndTheOldOneDrawsOn) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const struct {
        const char* what;
        harness::Env env;
        std::string steps;
        const char* why;  // the refusal's reason
        bool thenGood;    // a good effect follows, and is taken
    } cases[] = {
        // A frame of about 100 s here; on a slower machine its trial may outlast the
        // deadline instead, which is a refusal all the same.
        {"500,000 steps a pixel", {}, Loops(1), "error: too slow to draw: ", true},
        {"a trial past its deadline",
         {"SOFTSHADOW_RELOAD_TRIAL_SECONDS=5"},
         Loops(20),
         "error: too slow to draw: drawing it once off-screen did not finish within 5 s", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Viewer run(false, c.env);
        ASSERT_FALSE(run.window.empty()) << run.process->Err();
        ASSERT_GE(run.Until(Plain), 0) << run.process->Err();
        harness::SleepSeconds(1.5);  // past the start-up, as above
        const std::string including = harness::ReadBytes(run.mainFx);
        const std::string red = Ambient(2.0f, 0.3f, 0.3f);
        WriteRenamed(run.mainFx, WithSteps(including, red + kLoopCounts, c.steps));
        harness::Image last;
        // Time for the trial (60 s at most) after a slow compile.
        ASSERT_GE(run.Until(Boxed, &last, 120), 0) << "frame pixels " << FramePixels(last) << "\n" << run.process->Err();
        EXPECT_TRUE(run.ErrHolds(c.why)) << run.process->Err();
        EXPECT_TRUE(run.ErrHolds("main.fx: the effect did not reload; the last good one stays")) << run.process->Err();
        EXPECT_EQ(harness::LinesStartingWith(run.process->Err(), run.mainFx + " reloaded").size(), 0u);
        harness::SleepSeconds(1);
        const harness::Image after = run.Shot();
        EXPECT_TRUE(Boxed(after)) << "the box stays";
        EXPECT_LT(Tinted(after, 0), 0.05) << "the old effect's ground, not the refused one's red";

        if (c.thenGood) {
            WriteRenamed(run.mainFx, WithSteps(including, red, ""));
            EXPECT_GE(run.Until([](const harness::Image& i) { return Red(i) && FramePixels(i) == 0; }, &last, 120), 0)
                << "red share " << Tinted(last, 0) << ", frame " << FramePixels(last) << "\n" << run.process->Err();
            EXPECT_TRUE(run.ErrHolds("main.fx reloaded")) << run.process->Err();
        }
        EXPECT_TRUE(harness::Key(X(), run.window, "Escape"));
        const harness::Result r = run.process->Wait(30);
        EXPECT_FALSE(r.timedOut) << r.err;
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The figures, for the record: the refusal and the good effect's estimate.
        for (size_t why = r.err.find("too slow to draw: "); why != std::string::npos;
             why = r.err.find("too slow to draw: ", why + 1))
            std::printf("[ %s ] refused: %s\n", c.what, r.err.substr(why, r.err.find('\n', why) - why).c_str());
        for (const std::string& line : harness::LinesStartingWith(r.err, run.mainFx + ": drawn once off-screen"))
            std::printf("[ %s ] %s\n", c.what, line.substr(line.rfind('/') + 1).c_str());
    }
}

}  // namespace
