// frame_bench: the program against the raw-GL floor, frame time, CPU time and start-up.
//
// Runs the program and the floor alternately (ours, floor, ours, floor, ...) in one
// run, so that load from elsewhere on the machine falls on both alike, and reports
// medians (and the fastest frame time) and the ratio ours/floor, the median of the
// rounds' own ratios (a 0 stands for a figure a side did not report):
//   frame time and fps: from a short run (warm-up frames) and a long run (warm-up +
//     N frames) of each: the difference of their times from first presented frame to
//     exit, over N, so that start-up, warm-up and teardown cancel;
//   CPU time per frame: the same difference of the children's user + system time
//     (getrusage through wait4; llvmpipe's threads included);
//   start to first frame: from just before fork to the "first-present
//     monotonic=<s>" line a child prints with SOFTSHADOW_REPORT_FIRST_FRAME=1;
//   peak RSS: the long run's maximum resident set (wait4's ru_maxrss).
// --lean adds the lean floor (bench/floor_lean) as a side, --other PATH another build
// of the program (run as ours is, e.g. an older commit's); ratios are ours over each
// other side; --effect FILE the program itself drawing with -effect:FILE. --passes
// measures where the lean floor's frame goes instead: the whole frame and the frame
// with each part switched off (-skip:shadow, scene, overlay, present), alternately; a
// part's cost is the whole frame's time less the frame's without it, per round, median
// over the rounds (wall and CPU time).
// Under a private Xvfb (started with -displayfd, ended by its pid) by default, or
// off-screen with --offscreen.
// Use: frame_bench [--frames N] [--warmup W] [--rounds R] [--sizes 640x480,1920x1080]
//                  [--program PATH] [--floor PATH] [--offscreen] [--timeout S]
//                  [--lp-threads N] [--glsl DIR] [--ours-env K=V] [--floor-env K=V]
//                  [--ours-arg A] [--floor-arg A] [--lean] [--lean-floor PATH] [--other PATH]
//                  [--effect FILE] [--passes]
// The floor runs the effect's own GLSL as fx_glsl_dump wrote it at build time
// (--glsl DIR; an empty DIR selects the floor's built-in shaders).
// llvmpipe's rasteriser threads are fixed (LP_NUM_THREADS, 4 unless told; 0 draws on
// the calling thread, -1 leaves Mesa's default) so that other load on the machine
// moves both sides less.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef BENCH_MAIN_EXE
#define BENCH_MAIN_EXE "main"
#endif
#ifndef BENCH_FLOOR_EXE
#define BENCH_FLOOR_EXE "floor"
#endif
#ifndef BENCH_LEAN_EXE
#define BENCH_LEAN_EXE "floor_lean"
#endif
#ifndef BENCH_GLSL_DIR
#define BENCH_GLSL_DIR ""
#endif

namespace {

struct Config {
    int frames = 200;
    int warmup = 30;
    int rounds = 5;
    std::vector<std::pair<int, int>> sizes = {{640, 480}, {1920, 1080}};
    std::string program = BENCH_MAIN_EXE;
    std::string floorExe = BENCH_FLOOR_EXE;
    std::string leanExe = BENCH_LEAN_EXE;
    bool lean = false;    // the lean floor as a side
    std::string other;    // another build of the program as a side
    std::string effect;   // the program with -effect:FILE as a side
    bool passes = false;  // per-part figures of the lean floor instead
    std::string glslDir = BENCH_GLSL_DIR;  // the effect's GLSL for the floor; empty: built-in
    bool offscreen = false;
    double timeout = 120;
    int lpThreads = 4;
    // Extra environment (KEY=VALUE) and arguments, per side: [0] ours, [1] the floor.
    std::vector<std::string> env[2], args[2];
};

double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct RunResult {
    bool ok = false;
    double wall = 0;    // fork to reaped
    double cpu = 0;     // user + system of the child and its threads
    double first = -1;  // fork to the first presented frame; -1 when not reported
    double rssMiB = 0;  // peak resident set
    std::string error;
};

double FirstPresent(const std::string& err) {
    const char* key = "first-present monotonic=";
    const size_t at = err.find(key);
    return at == std::string::npos ? -1 : std::atof(err.c_str() + at + std::strlen(key));
}

// Runs one child to its end, collecting its stderr; kills it (by pid) past the timeout.
RunResult RunChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& display, double timeout, int lpThreads) {
    RunResult r;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        r.error = "pipe";
        return r;
    }
    const double t0 = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 2);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        setenv("SOFTSHADOW_REPORT_FIRST_FRAME", "1", 1);
        if (lpThreads >= 0) setenv("LP_NUM_THREADS", std::to_string(lpThreads).c_str(), 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        if (display.empty()) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        } else {
            setenv("DISPLAY", display.c_str(), 1);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        r.error = "fork";
        return r;
    }
    std::string err;
    double firstSeen = -1;
    bool killed = false;
    for (;;) {
        pollfd p = {pipeFds[0], POLLIN, 0};
        const int left = int((t0 + timeout - Now()) * 1000);
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(pipeFds[0], buf, sizeof(buf));
        if (n <= 0) break;
        err.append(buf, size_t(n));
        if (firstSeen < 0 && err.find("first-present") != std::string::npos) firstSeen = Now();
    }
    close(pipeFds[0]);
    int status = 0;
    rusage ru = {};
    wait4(pid, &status, 0, &ru);
    r.wall = Now() - t0;
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    r.rssMiB = double(ru.ru_maxrss) / 1024.0;
    const double stamp = FirstPresent(err);
    r.first = stamp > 0 ? stamp - t0 : -1;
    r.ok = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (killed)
        r.error = "timed out";
    else if (!r.ok)
        r.error =
            "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ": " + err.substr(0, 400);
    return r;
}

// A private X server; stopped by its own pid.
struct Xvfb {
    pid_t pid = -1;
    std::string display;

    bool Start(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return false;
        }
        std::string number;
        pollfd p = {fds[0], POLLIN, 0};
        const double deadline = Now() + 20;
        while (Now() < deadline && poll(&p, 1, 1000) >= 0) {
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            Stop();
            return false;
        }
        display = ":" + number;
        return true;
    }
    void Stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::vector<std::string> Args(const std::string& exe, int w, int h, int frames, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {exe,
                                  "-width:" + std::to_string(w),
                                  "-height:" + std::to_string(h),
                                  "-quitafterframe:" + std::to_string(frames),
                                  "-constantframetime",
                                  "-noerrormsgboxes"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

struct Samples {
    std::vector<double> frame, cpu, first, rss;
};

// Per-round ratios ours/other: neighbours in time share the machine's load best.
struct Ratios {
    std::vector<double> frame, cpu, first, rss;
};

// One program as the runner starts it.
struct Side {
    std::string name, exe;
    std::vector<std::string> args, env;
};

double Mean(double a, double b) { return a > 0 && b > 0 ? 0.5 * (a + b) : (a > 0 ? a : b); }

double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

bool ParseSizes(const char* s, std::vector<std::pair<int, int>>* out) {
    out->clear();
    while (*s) {
        int w = 0, h = 0, n = 0;
        if (std::sscanf(s, "%dx%d%n", &w, &h, &n) != 2 || w <= 0 || h <= 0) return false;
        out->push_back({w, h});
        s += n;
        if (*s == ',') ++s;
    }
    return !out->empty();
}

bool ParseArgs(int argc, char** argv, Config* c) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--frames" && hasValue)
            c->frames = std::atoi(argv[++i]);
        else if (a == "--warmup" && hasValue)
            c->warmup = std::atoi(argv[++i]);
        else if (a == "--rounds" && hasValue)
            c->rounds = std::atoi(argv[++i]);
        else if (a == "--sizes" && hasValue) {
            if (!ParseSizes(argv[++i], &c->sizes)) return false;
        } else if (a == "--program" && hasValue)
            c->program = argv[++i];
        else if (a == "--floor" && hasValue)
            c->floorExe = argv[++i];
        else if ((a == "--ours-env" || a == "--floor-env") && hasValue)
            c->env[a == "--floor-env"].push_back(argv[++i]);
        else if ((a == "--ours-arg" || a == "--floor-arg") && hasValue)
            c->args[a == "--floor-arg"].push_back(argv[++i]);
        else if (a == "--glsl" && hasValue)
            c->glslDir = argv[++i];
        else if (a == "--timeout" && hasValue)
            c->timeout = std::atof(argv[++i]);
        else if (a == "--lp-threads" && hasValue)
            c->lpThreads = std::atoi(argv[++i]);
        else if (a == "--lean-floor" && hasValue)
            c->leanExe = argv[++i];
        else if (a == "--other" && hasValue)
            c->other = argv[++i];
        else if (a == "--effect" && hasValue)
            c->effect = argv[++i];
        else if (a == "--lean")
            c->lean = true;
        else if (a == "--passes")
            c->passes = true;
        else if (a == "--offscreen")
            c->offscreen = true;
        else
            return false;
    }
    return c->frames > 0 && c->warmup > 0 && c->rounds > 0;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

}  // namespace

int main(int argc, char** argv) {
    Config c;
    if (!ParseArgs(argc, argv, &c)) {
        std::fprintf(stderr,
                     "usage: frame_bench [--frames N] [--warmup W] [--rounds R] [--sizes WxH,...] [--program PATH] "
                     "[--floor PATH] [--offscreen] [--timeout S] [--lp-threads N] [--glsl DIR] [--ours-env K=V] "
                     "[--floor-env K=V] [--ours-arg A] [--floor-arg A] [--lean] [--lean-floor PATH] [--other PATH] [--effect FILE] [--passes]\n");
        return 2;
    }
    Xvfb x;
    if (!c.offscreen) {
        int maxW = 0, maxH = 0;
        for (const auto& s : c.sizes) {
            maxW = std::max(maxW, s.first);
            maxH = std::max(maxH, s.second);
        }
        if (!x.Start(maxW + 64, maxH + 64)) {
            std::fprintf(stderr, "frame_bench: Xvfb did not start\n");
            return 1;
        }
    }
    std::printf("frame_bench: %d frames after %d warm-up, %d rounds, %s, LP_NUM_THREADS=%s, floor shaders: %s\n",
                c.frames, c.warmup, c.rounds, c.offscreen ? "off-screen" : ("Xvfb " + x.display).c_str(),
                c.lpThreads >= 0 ? std::to_string(c.lpThreads).c_str() : "default",
                c.glslDir.empty() ? "built-in" : c.glslDir.c_str());
    std::vector<Side> sides;
    std::vector<std::string> floorArgs = c.args[1];
    if (!c.glslDir.empty()) floorArgs.push_back("-glsl:" + c.glslDir);
    if (c.passes) {
        for (const char* part : {"", "shadow", "scene", "overlay", "present"}) {
            Side s{*part ? std::string("-") + part : "whole", c.leanExe, floorArgs, c.env[1]};
            if (*part) s.args.push_back(std::string("-skip:") + part);
            sides.push_back(s);
        }
    } else {
        sides.push_back({"ours", c.program, c.args[0], c.env[0]});
        sides.push_back({"floor", c.floorExe, floorArgs, c.env[1]});
        if (c.lean) sides.push_back({"lean", c.leanExe, floorArgs, c.env[1]});
        if (!c.other.empty()) sides.push_back({"other", c.other, c.args[0], c.env[0]});
        if (!c.effect.empty()) {
            std::vector<std::string> effectArgs = c.args[0];
            effectArgs.push_back("-effect:" + c.effect);
            sides.push_back({"effect", c.program, effectArgs, c.env[0]});
        }
    }
    std::printf("%-10s %-8s %10s %10s %8s %12s %12s %9s\n", "size", "who", "frame ms", "min ms", "fps",
                "cpu ms/frame", "first ms", "peak MiB");
    int failures = 0, unstampedRounds = 0;
    const size_t n = sides.size();
    for (const auto& size : c.sizes) {
        const int w = size.first, h = size.second;
        std::vector<Samples> samples(n);
        std::vector<Ratios> ratios(n);             // [k]: side 0 over side k
        std::vector<std::vector<double>> saved(n);  // [k]: side 0's frame less side k's (ms)
        std::vector<std::vector<double>> savedCpu(n);  // the same of CPU time
        for (int round = 0; round < c.rounds; ++round) {
            std::vector<RunResult> shortRun(n), longRun(n);
            for (size_t k = 0; k < n; ++k)
                shortRun[k] = RunChild(Args(sides[k].exe, w, h, c.warmup, sides[k].args), sides[k].env, x.display,
                                       c.timeout, c.lpThreads);
            for (size_t k = 0; k < n; ++k)
                longRun[k] = RunChild(Args(sides[k].exe, w, h, c.warmup + c.frames, sides[k].args), sides[k].env,
                                      x.display, c.timeout, c.lpThreads);
            // Spans from the first presented frame on, so that start-up jitter cancels
            // too, when every run of the round reports that frame; else whole runs.
            bool stamped = true;
            for (size_t k = 0; k < n; ++k) stamped = stamped && shortRun[k].first > 0 && longRun[k].first > 0;
            std::vector<double> frame(n, 0), cpu(n, 0), first(n, 0), rss(n, 0);
            std::vector<bool> ok(n, true);
            for (size_t k = 0; k < n; ++k) {
                if (!shortRun[k].ok || !longRun[k].ok) {
                    std::fprintf(stderr, "frame_bench: %s %s %dx%d: %s\n", sides[k].name.c_str(),
                                 sides[k].exe.c_str(), w, h, (!shortRun[k].ok ? shortRun[k] : longRun[k]).error.c_str());
                    ++failures;
                    ok[k] = false;
                    continue;
                }
                const double span = stamped
                                        ? (longRun[k].wall - longRun[k].first) - (shortRun[k].wall - shortRun[k].first)
                                        : longRun[k].wall - shortRun[k].wall;
                frame[k] = span / c.frames;
                cpu[k] = (longRun[k].cpu - shortRun[k].cpu) / c.frames;
                first[k] = Mean(shortRun[k].first, longRun[k].first);
                rss[k] = longRun[k].rssMiB;
                samples[k].frame.push_back(frame[k]);
                samples[k].cpu.push_back(cpu[k]);
                samples[k].rss.push_back(rss[k]);
                for (const RunResult* r : {&shortRun[k], &longRun[k]})
                    if (r->first > 0) samples[k].first.push_back(r->first);
            }
            if (!stamped) unstampedRounds++;
            if (!ok[0]) continue;
            for (size_t k = 1; k < n; ++k) {
                if (!ok[k]) continue;
                ratios[k].frame.push_back(Ratio(frame[0], frame[k]));
                ratios[k].cpu.push_back(Ratio(cpu[0], cpu[k]));
                ratios[k].rss.push_back(Ratio(rss[0], rss[k]));
                if (first[0] > 0 && first[k] > 0) ratios[k].first.push_back(Ratio(first[0], first[k]));
                saved[k].push_back((frame[0] - frame[k]) * 1e3);
                savedCpu[k].push_back((cpu[0] - cpu[k]) * 1e3);
            }
        }
        const std::string name = std::to_string(w) + "x" + std::to_string(h);
        for (size_t k = 0; k < n; ++k) {
            const double f = Median(samples[k].frame);
            std::printf("%-10s %-8s %10.3f %10.3f %8.1f %12.3f %12.1f %9.1f\n", name.c_str(), sides[k].name.c_str(),
                        f * 1e3, Min(samples[k].frame) * 1e3, f > 0 ? 1 / f : 0, Median(samples[k].cpu) * 1e3,
                        Median(samples[k].first) * 1e3, Median(samples[k].rss));
        }
        for (size_t k = 1; k < n; ++k) {
            if (c.passes) {
                // What the part costs: the whole frame less the frame without it.
                std::printf("%-10s %-8s %10.3f ms a frame (%.1f %% of the whole frame), CPU %.3f ms (%.1f %%)\n",
                            name.c_str(), sides[k].name.substr(1).c_str(), Median(saved[k]),
                            100.0 * Median(saved[k]) / (Median(samples[0].frame) * 1e3), Median(savedCpu[k]),
                            100.0 * Median(savedCpu[k]) / (Median(samples[0].cpu) * 1e3));
                continue;
            }
            const double fr = Median(ratios[k].frame);
            const std::string label = "/" + sides[k].name;
            std::printf("%-10s %-8s %10.3f %10.3f %8.3f %12.3f %12.3f %9.3f\n", name.c_str(), label.c_str(), fr,
                        Ratio(Min(samples[0].frame), Min(samples[k].frame)), fr > 0 ? 1 / fr : 0,
                        Median(ratios[k].cpu), Median(ratios[k].first), Median(ratios[k].rss));
        }
        std::fflush(stdout);
    }
    if (unstampedRounds)
        std::printf("note: %d rounds lacked a first-present line; their frame times span whole runs\n",
                    unstampedRounds);
    x.Stop();
    return failures ? 1 : 0;
}
