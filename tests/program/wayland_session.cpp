// The program under a real Wayland compositor (weston): nested in a private Xvfb with
// the X server's input as its seat, the program gets a Wayland window and draws its
// frames; on weston's headless back end, which has no seat and on which SDL's Wayland
// video crashes, the program goes to X11 where it can and else says why.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const char* const kMain = SOFTSHADOW_MAIN_EXE;
const char* const kNoSeat = "The Wayland compositor offers no seat";

bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// weston with its own runtime folder and socket, ended by its pid.
class Weston {
public:
    // backend: "x11" (nested in the server `x`) or "headless".
    Weston(const std::string& backend, const harness::Xvfb* x) {
        runtime_ = harness::TempPath("xdg-runtime");
        if (::mkdir(runtime_.c_str(), 0700) != 0) return;
        std::vector<std::string> args{"weston", "--backend=" + backend + "-backend.so", "--socket=" + kSocket,
                                      "--width=1024", "--height=768", "--idle-time=0"};
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            if (x) {
                ::setenv("DISPLAY", x->Display().c_str(), 1);
            } else {
                ::unsetenv("DISPLAY");
            }
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp("weston", argv.data());
            ::_exit(127);
        }
        for (double t = 0; pid_ > 0 && t < 20 && !IsSocket(runtime_ + "/" + kSocket); t += 0.05)
            harness::SleepSeconds(0.05);
        harness::SleepSeconds(0.5);  // the shell's surfaces come up after the socket
    }
    ~Weston() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (double t = 0; t < 5; t += 0.02) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            harness::SleepSeconds(0.02);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool Ok() const { return pid_ > 0 && IsSocket(runtime_ + "/" + kSocket); }
    // The program's environment on this compositor (no X server unless given).
    harness::Env ProgramEnv(const harness::Xvfb* x, const harness::Env& more = {}) const {
        harness::Env env{"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + kSocket, "XAUTHORITY",
                         "SDL_VIDEODRIVER"};
        env.push_back(x ? "DISPLAY=" + x->Display() : "DISPLAY");
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

private:
    inline static const std::string kSocket = "softshadow-test";
    pid_t pid_ = -1;
    std::string runtime_;
};

class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::system("command -v weston >/dev/null 2>&1"), 0) << "weston is needed (scripts/install-deps.sh)";
    }
};

// The scene's sky blue at the top middle of a screenshot (a constant time step: the
// same picture every run).
bool SceneDrawn(const harness::Image& img) {
    if (!img.Ok()) return false;
    const unsigned char* p = img.Pixel(img.width / 2, img.height / 8);  // above the teapot
    return p[2] > 120 && p[2] > p[0] + 60;
}

}  // namespace

TEST_F(WaylandSession, NestedWestonGivesTheProgramAWaylandWindow) {
    harness::Xvfb x;
    ASSERT_TRUE(x.Ok());
    Weston weston("x11", &x);
    ASSERT_TRUE(weston.Ok());
    const std::string png = harness::TempPath("wayland.png");
    const harness::Result r =
        harness::Run(kMain, {"-noerrormsgboxes", "-quitafterframe:30", "-constantframetime", "-screenshot:" + png},
                     weston.ProgramEnv(nullptr), 90);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find(kNoSeat), std::string::npos) << r.err;
    const harness::Image img = harness::ReadPng(png);
    EXPECT_EQ(img.width, 640);
    EXPECT_TRUE(SceneDrawn(img));
}

TEST_F(WaylandSession, SeatlessCompositorSendsTheProgramToX11OrItSaysWhy) {
    Weston weston("headless", nullptr);
    ASSERT_TRUE(weston.Ok());
    {
        SCOPED_TRACE("no X server to go to");
        const harness::Result r =
            harness::Run(kMain, {"-noerrormsgboxes", "-quitafterframe:5"}, weston.ProgramEnv(nullptr), 60);
        EXPECT_EQ(r.exitCode, 6) << "exit code " << r.exitCode << ": " << r.err;
        EXPECT_NE(r.err.find(kNoSeat), std::string::npos) << r.err;
    }
    {
        SCOPED_TRACE("Wayland asked for, X11 there");
        harness::Xvfb x;
        ASSERT_TRUE(x.Ok());
        const std::string png = harness::TempPath("fallback.png");
        const harness::Result r =
            harness::Run(kMain, {"-noerrormsgboxes", "-quitafterframe:30", "-constantframetime", "-screenshot:" + png},
                         weston.ProgramEnv(&x, {"SDL_VIDEODRIVER=wayland"}), 90);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("using X11"), std::string::npos) << r.err;
        EXPECT_TRUE(SceneDrawn(harness::ReadPng(png)));
    }
}
