// The live-reload file watch: which changes count, and the quiet wait that lets an
// editor finish its save before a compile starts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/d3dx9/fx/fx_reload.h"
#include "tests/support/program_harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Folder {
    std::string path = harness::TempPath("watched");
    Folder() { ::mkdir(path.c_str(), 0700); }
    std::string File(const char* name) const { return path + "/" + name; }
};

// Within a few seconds, the watch reports a change.
bool SeesChange(fx::FileWatch& watch) {
    for (int i = 0; i < 20; ++i)
        if (watch.Wait(300)) return true;
    return false;
}

// For inotify and for the status polling used without it.
class FileWatchTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) ::setenv("SOFTSHADOW_RELOAD_POLL", "1", 1);
        else ::unsetenv("SOFTSHADOW_RELOAD_POLL");
    }
    void TearDown() override { ::unsetenv("SOFTSHADOW_RELOAD_POLL"); }
};

TEST_P(FileWatchTest, OnlyTheWatchedFilesCount) {
    const Folder folder;
    harness::WriteBytes(folder.File("main.fx"), "one");
    fx::FileWatch watch;
    watch.SetFiles({folder.File("main.fx")});
    harness::WriteBytes(folder.File(".main.fx.swp"), "editor");
    harness::WriteBytes(folder.File("other.fx"), "another effect");
    EXPECT_FALSE(watch.Wait(300)) << "other files in the folder";
    harness::WriteBytes(folder.File("main.fx"), "two, longer");
    EXPECT_TRUE(SeesChange(watch));
}

// A change made before SetFiles names the file again still counts.
TEST_P(FileWatchTest, AChangeWhileTheListIsRenewedIsNotLost) {
    const Folder folder;
    harness::WriteBytes(folder.File("main.fx"), "one");
    fx::FileWatch watch;
    watch.SetFiles({folder.File("main.fx")});
    harness::WriteBytes(folder.File("main.fx"), "two, longer");
    watch.SetFiles({folder.File("main.fx"), folder.File("extra.fxh")});
    EXPECT_TRUE(SeesChange(watch));
}

// The quiet wait ends a settle time after the watched file last changed, however often
// other files of its folder change meanwhile (an editor's swap file).
TEST_P(FileWatchTest, TheQuietWaitIgnoresOtherFilesOfTheFolder) {
    const Folder folder;
    harness::WriteBytes(folder.File("main.fx"), "one");
    fx::FileWatch watch;
    watch.SetFiles({folder.File("main.fx")});
    const milliseconds settle(150);
    std::atomic<bool> stop{false}, writing{true};
    // Taken just before each write of main.fx: the write itself is no earlier.
    std::atomic<Clock::rep> lastWatchedWrite{Clock::now().time_since_epoch().count()};
    std::thread editor([&] {
        for (int i = 0; i < 40; ++i) {
            harness::WriteBytes(folder.File(".main.fx.swp"), std::to_string(i));
            if (i % 10 == 0) {
                lastWatchedWrite = Clock::now().time_since_epoch().count();
                harness::WriteBytes(folder.File("main.fx"), "version " + std::to_string(i));
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
        writing = false;
    });
    // The first change of main.fx, then the wait for quiet.
    ASSERT_TRUE(SeesChange(watch));
    while (writing) {
        ASSERT_TRUE(watch.WaitForQuiet(settle, stop));
        // The watched file was not written within the settle time before the wait ended.
        const Clock::time_point written{Clock::duration(lastWatchedWrite.load())};
        EXPECT_GE(Clock::now() - written, settle);
        if (!writing) break;
        for (int i = 0; i < 20 && writing && !watch.Wait(100); ++i) {
        }
    }
    editor.join();
    stop = true;
    EXPECT_FALSE(watch.WaitForQuiet(settle, stop)) << "a stop ends the wait";
}

INSTANTIATE_TEST_SUITE_P(Watch, FileWatchTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Polling" : "Inotify"; });

}  // namespace
