// The viewer's keys the framework adds, pressed for real under Xvfb on the
// demonstration: Pause and P freeze the scene's time while the camera still turns,
// Home puts the camera back, F12 saves the frame and says where.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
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

struct Viewer {
    harness::Process process;
    std::string window;
    Viewer(const std::string& exe, const std::vector<std::string>& args, const harness::Env& env)
        : process(exe, args, env) {
        window = harness::FindWindow(X(), "main", 30);
        harness::SleepSeconds(1.5);  // past the first frames
    }
    harness::Image Shot() { return harness::CaptureWindow(X(), window); }
    // The frame a moment later, once the key has surely been taken.
    harness::Image After(const std::string& key) {
        EXPECT_TRUE(harness::Key(X(), window, key)) << key;
        harness::SleepSeconds(0.6);
        return Shot();
    }
    // After a key that stops the scene: the first frame that the next one repeats
    // (slow frames on a loaded machine may take the key late).
    harness::Image Still(const std::string& key) {
        harness::Image last = After(key);
        for (double t = 0; t < 10; t += 0.3) {
            harness::SleepSeconds(0.3);
            harness::Image now = Shot();
            if (SceneDiff(last, now) == 0) return now;
            last = now;
        }
        return last;
    }
};

}  // namespace

TEST(ViewerKeys, PauseFreezesTheSceneNotTheCameraAndHomeBringsTheCameraBack) {
    ASSERT_TRUE(X().Ok()) << "Xvfb did not start";
    Viewer v(kMain, {"-noerrormsgboxes"}, X().ProgramEnv());
    ASSERT_FALSE(v.window.empty()) << v.process.Err();
    harness::Image a = v.Shot();
    harness::SleepSeconds(0.8);
    EXPECT_GT(SceneDiff(a, v.Shot()), 100) << "the teapot circles";

    const harness::Image paused = v.Still("p");
    harness::SleepSeconds(0.8);
    EXPECT_LT(SceneDiff(paused, v.Shot()), 20) << "P stops the scene's time";

    ASSERT_TRUE(harness::Drag(X(), v.window, 320, 240, 420, 270));
    harness::SleepSeconds(0.6);
    EXPECT_GT(SceneDiff(paused, v.Shot()), 100) << "the camera still turns while paused";
    EXPECT_LT(SceneDiff(paused, v.Still("Home")), 20) << "Home puts the camera back where it started";

    const harness::Image resumed = v.After("Pause");
    harness::SleepSeconds(0.8);
    EXPECT_GT(SceneDiff(resumed, v.Shot()), 100) << "Pause resumes";
    EXPECT_TRUE(harness::Key(X(), v.window, "Escape"));
    const harness::Result r = v.process.Wait(30);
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
        harness::Env env = X().ProgramEnv({c.pictures ? "XDG_PICTURES_DIR=" + dir : std::string("XDG_PICTURES_DIR"),
                                           "HOME=" + dir, "XDG_CONFIG_HOME"});
        Viewer v("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" -noerrormsgboxes", c.pictures ? "/" : dir, kMain}, env);
        ASSERT_FALSE(v.window.empty()) << v.process.Err();
        const harness::Image still = v.Still("p");
        std::vector<std::string> saved;
        for (size_t want : {1u, 2u}) {  // the second most likely in the same second
            EXPECT_TRUE(harness::Key(X(), v.window, "F12"));
            for (double t = 0; t < 10 && saved.size() < want; t += 0.05) {
                saved = harness::LinesStartingWith(v.process.Err(), "Screenshot saved to ");
                harness::SleepSeconds(0.05);
            }
        }
        ASSERT_EQ(saved.size(), 2u) << v.process.Err();
        const harness::Image noted = v.Shot();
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
        EXPECT_GT(SceneDiff(png, noted, 320, 344), 500) << "the note shows over the frame";
        EXPECT_LT(SceneDiff(png, still, 320, 344), 20) << "and is not in the file";
        harness::SleepSeconds(3.5);
        EXPECT_LT(SceneDiff(png, v.Shot(), 320, 344), 20) << "the note goes after a while";
        EXPECT_TRUE(harness::Key(X(), v.window, "Escape"));
        const harness::Result r = v.process.Wait(30);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

TEST(ViewerKeys, HelpListsThem) {
    const harness::Result r = harness::Run(kMain, {"-help"}, harness::HeadlessEnv(), 30);
    EXPECT_EQ(r.exitCode, 0);
    for (const char* key : {"Pause, P", "F12", "Home"}) EXPECT_NE(r.out.find(key), std::string::npos) << key;
}
