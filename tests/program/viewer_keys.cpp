// The viewer's keys the framework adds, pressed for real under Xvfb on the
// demonstration: Pause and P freeze the scene's time while the camera still turns,
// Home puts the camera back, F12 saves the frame and says where.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;

harness::Xvfb& X() {
    static std::unique_ptr<harness::Xvfb> x(new harness::Xvfb(1024, 768));
    return *x;
}

// Pixels of the scene (clear of the text, the controls, the preview and the notice
// band) that differ clearly between two pictures of a 640x480 window.
int SceneDiff(const harness::Image& a, const harness::Image& b, int y0 = 80, int y1 = 300) {
    if (!a.Ok() || !b.Ok() || a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 140; x < 480; ++x) {
            const unsigned char *p = a.Pixel(x, y), *q = b.Pixel(x, y);
            n += (std::abs(p[0] - q[0]) > 30 || std::abs(p[1] - q[1]) > 30 || std::abs(p[2] - q[2]) > 30) ? 1 : 0;
        }
    return n;
}

// Pixels of a rectangle whose colour is below these levels.
int DarkerThan(const harness::Image& img, int l, int t, int r, int b, int red, int green, int blue) {
    int n = 0;
    for (int y = t; y < b; ++y)
        for (int x = l; x < r; ++x) {
            const unsigned char* p = img.Pixel(x, y);
            n += (p[0] < red && p[1] < green && p[2] < blue) ? 1 : 0;
        }
    return n;
}

// The "Paused" box at the top centre of a 640x480 window: dark translucent pixels.
bool PausedShows(const harness::Image& img) { return DarkerThan(img, 270, 56, 370, 80, 70, 70, 90) > 600; }

// The program in its window, its first frame presented. Each check waits for the
// state it expects (a key taken, a frame drawn) rather than for a fixed time: frames
// on a loaded machine come seconds apart.
struct Viewer {
    harness::Process process;
    std::string window;
    Viewer(const std::string& exe, const std::vector<std::string>& args, harness::Env env,
           const std::string& title = "main")
        : process(exe, args, WithFirstFrame(std::move(env))) {
        window = harness::FindWindow(X(), title, harness::kPatientSeconds);
        EXPECT_TRUE(process.WaitForFirstFrame()) << process.Err();
    }
    static harness::Env WithFirstFrame(harness::Env env) {
        env.push_back(harness::FirstFrameEnv());
        return env;
    }
    harness::Image Shot() { return harness::CaptureWindow(X(), window); }
    // The first capture for which `shows` holds; the last one when none did in time.
    harness::Image Until(const std::function<bool(const harness::Image&)>& shows, bool* pShown) {
        harness::Image last;
        *pShown = harness::CaptureUntil(X(), window, shows, &last);
        return last;
    }
    // P: the first frame that shows "Paused", the scene's time stopped in it.
    harness::Image Pause() {
        EXPECT_TRUE(harness::Key(X(), window, "p"));
        bool shown = false;
        harness::Image paused = Until(PausedShows, &shown);
        EXPECT_TRUE(shown) << "P shows \"Paused\"";
        return paused;
    }
};

}  // namespace

TEST(ViewerKeys, PauseFreezesTheSceneNotTheCameraAndHomeBringsTheCameraBack) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    Viewer v(kMain, {"-noerrormsgboxes"}, X().ProgramEnv());
    ASSERT_FALSE(v.window.empty()) << v.process.Err();
    const harness::Image a = v.Shot();
    bool seen = false;
    v.Until([&](const harness::Image& now) { return SceneDiff(a, now) > 100; }, &seen);
    EXPECT_TRUE(seen) << "the teapot circles";

    const harness::Image paused = v.Pause();
    harness::SleepSeconds(0.8);  // any frames drawn meanwhile are of the stopped time
    EXPECT_LT(SceneDiff(paused, v.Shot()), 20) << "P stops the scene's time";

    ASSERT_TRUE(harness::Drag(X(), v.window, 320, 240, 420, 270));
    v.Until([&](const harness::Image& now) { return SceneDiff(paused, now) > 100; }, &seen);
    EXPECT_TRUE(seen) << "the camera still turns while paused";
    // Back where it started, and the teapot where it stopped, however many frames
    // were drawn since.
    EXPECT_TRUE(harness::Key(X(), v.window, "Home"));
    v.Until([&](const harness::Image& now) { return SceneDiff(paused, now) < 20; }, &seen);
    EXPECT_TRUE(seen) << "Home puts the camera back where it started";

    EXPECT_TRUE(harness::Key(X(), v.window, "Pause"));
    const harness::Image resumed = v.Until([](const harness::Image& now) { return !PausedShows(now); }, &seen);
    EXPECT_TRUE(seen) << "Pause takes \"Paused\" away";
    v.Until([&](const harness::Image& now) { return SceneDiff(resumed, now) > 100; }, &seen);
    EXPECT_TRUE(seen) << "Pause resumes";
    EXPECT_TRUE(harness::Key(X(), v.window, "Escape"));
    const harness::Result r = v.process.Wait(harness::kPatientSeconds);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(ViewerKeys, F12SavesTheFrameWhereItSaysAndNotesItBriefly) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const struct {
        const char* what;
        bool pictures;  // $XDG_PICTURES_DIR set to the folder, else the program runs in it
    } cases[] = {{"$XDG_PICTURES_DIR", true}, {"the working folder", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = harness::TempPath("pictures");
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        // A home of its own: no user-dirs.dirs or ~/Pictures of the real user's decides.
        // The notice up for 10 s rather than 3, so that a slow look at the window sees it.
        harness::Env env = X().ProgramEnv({c.pictures ? "XDG_PICTURES_DIR=" + dir : std::string("XDG_PICTURES_DIR"),
                                           "HOME=" + dir, "XDG_CONFIG_HOME", "SOFTSHADOW_NOTICE_SECONDS=10"});
        Viewer v("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" -noerrormsgboxes", c.pictures ? "/" : dir, kMain}, env);
        ASSERT_FALSE(v.window.empty()) << v.process.Err();
        const harness::Image still = v.Pause();
        std::vector<std::string> saved;
        for (size_t want : {1u, 2u}) {  // the second most likely in the same second
            EXPECT_TRUE(harness::Key(X(), v.window, "F12"));
            for (double t = 0; t < harness::kPatientSeconds && saved.size() < want; t += 0.05) {
                saved = harness::LinesStartingWith(v.process.Err(), "Screenshot saved to ");
                harness::SleepSeconds(0.05);
            }
        }
        ASSERT_EQ(saved.size(), 2u) << v.process.Err();
        const std::regex name(std::regex_replace(dir, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              R"(/softshadow-\d{4}-\d\d-\d\d-\d{6}(-2)?\.png)");
        std::vector<std::string> paths;
        for (const std::string& line : saved) {
            const std::string path = line.substr(std::string("Screenshot saved to ").size());
            EXPECT_TRUE(std::regex_match(path, name)) << path;
            paths.push_back(path);
        }
        EXPECT_NE(paths[0], paths[1]);
        const harness::Image png = harness::ReadPng(paths[0]);
        ASSERT_TRUE(png.Ok()) << paths[0];
        EXPECT_EQ(png.width, 640);
        EXPECT_EQ(png.height, 480);
        EXPECT_LT(SceneDiff(png, still), 20) << "the file holds the frame on screen";
        bool seen = false;
        v.Until([&](const harness::Image& now) { return SceneDiff(png, now, 320, 344) > 500; }, &seen);
        EXPECT_TRUE(seen) << "the note shows over the frame";
        EXPECT_LT(SceneDiff(png, still, 320, 344), 20) << "and is not in the file";
        v.Until([&](const harness::Image& now) { return SceneDiff(png, now, 320, 344) < 20; }, &seen);
        EXPECT_TRUE(seen) << "the note goes after a while";
        EXPECT_TRUE(harness::Key(X(), v.window, "Escape"));
        const harness::Result r = v.process.Wait(harness::kPatientSeconds);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

// The notice's dark box over the recorder's green frame, in its band at two thirds of
// a 640x480 window.
bool NoticeOverGreen(const harness::Image& img) { return DarkerThan(img, 30, 326, 610, 338, 60, 100, 60) > 2000; }

// Frames slower than the notice lasts (3 s; each 6 s here): it still shows, from the
// first frame after the save, rather than running out before any frame could show it.
TEST(ViewerKeys, F12NoticeShowsWhenFramesTakeLongerThanItLasts) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    const std::string dir = harness::TempPath("pictures");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    Viewer v(SOFTSHADOW_RECORDER_EXE, {"-noerrormsgboxes"},
             X().ProgramEnv({"REC_FRAME_SLEEP_MS=6000", "XDG_PICTURES_DIR=" + dir}), "recorder");
    ASSERT_FALSE(v.window.empty()) << v.process.Err();
    ASSERT_TRUE(harness::Key(X(), v.window, "F12"));
    ASSERT_TRUE(v.process.WaitForErr("Screenshot saved to ", harness::kPatientSeconds)) << v.process.Err();
    bool seen = false;
    v.Until(NoticeOverGreen, &seen);
    EXPECT_TRUE(seen) << "the notice shows";
    EXPECT_TRUE(harness::Key(X(), v.window, "Escape"));
    const harness::Result r = v.process.Wait(harness::kPatientSeconds);
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(ViewerKeys, HelpListsThem) {
    const harness::Result r = harness::Run(kMain, {"-help"}, harness::HeadlessEnv(), 30);
    EXPECT_EQ(r.exitCode, 0);
    for (const char* key : {"Pause, P", "F12", "Home"}) EXPECT_NE(r.out.find(key), std::string::npos) << key;
}
