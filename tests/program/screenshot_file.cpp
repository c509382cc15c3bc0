// -screenshot on places that cannot take the whole file: a full file system, a
// file-size limit, a missing folder, a folder, a pipe; and a link in the way, which is
// replaced rather than written through. Off-screen, with the recorder application.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_harness.h"

namespace {

const char* const kRecorder = SOFTSHADOW_RECORDER_EXE;

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the recorder inside a private mount namespace with a 4 KiB tmpfs, filled up,
// at `dir`; standard output ends with the folder's listing after the run. Exit 77
// when the namespace or the mount cannot be had here.
harness::Result RunOnFullFileSystem(const std::string& dir, const std::vector<std::string>& args) {
    const std::string script =
        "mount -t tmpfs -o size=4k none \"$1\" 2>/dev/null || exit 77; "
        "head -c 65536 /dev/zero > \"$1/fill\" 2>/dev/null; "
        "d=$1; shift; \"$@\"; rc=$?; echo listing:; ls -A \"$d\"; exit $rc";
    std::vector<std::string> all{"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", dir, kRecorder};
    all.insert(all.end(), args.begin(), args.end());
    harness::Result r = harness::Run("/usr/bin/unshare", all, harness::HeadlessEnv(), 60);
    if (r.exitCode == 1 && r.err.find("unshare") != std::string::npos) r.exitCode = 77;  // no namespace
    return r;
}

}  // namespace

TEST(ScreenshotFile, WrittenWholeOrNotAtAllWithTheReason) {
    const std::string fifoDir = harness::TempPath("fifo");
    ASSERT_EQ(::mkdir(fifoDir.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((fifoDir + "/shot.png").c_str(), 0600), 0);
    const struct {
        const char* what;
        const char* wrapper;      // "" runs the recorder itself
        const char* target;       // below the case's folder
        const char* reason;
        std::vector<std::string> left;  // the folder's entries after the run
    } cases[] = {
        {"full file system", "tmpfs", "shot.png", "No space left on device", {"fill"}},
        {"file-size limit", "/usr/bin/prlimit", "shot.png", "File too large", {}},
        {"missing folder", "", "missing/shot.png", "No such file or directory", {}},
        {"a folder", "", "", "Is a directory", {}},
        {"a pipe", "", "shot.png", "not a regular file", {"shot.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = std::string(c.what) == "a pipe" ? fifoDir : harness::TempPath("shots");
        if (dir != fifoDir) {
            ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        }
        const std::string path = dir + "/" + c.target;
        const std::vector<std::string> args{"-noerrormsgboxes", "-quitafterframe:2", "-screenshot:" + path};
        harness::Result r;
        std::vector<std::string> left;
        if (std::string(c.wrapper) == "tmpfs") {
            r = RunOnFullFileSystem(dir, args);
            if (r.exitCode == 77) {
                GTEST_SKIP() << "no private mount namespace with a tmpfs here (needs root): " << r.err;
            }
            const size_t at = r.out.find("listing:\n");
            ASSERT_NE(at, std::string::npos) << r.out;
            for (const std::string& line : harness::LinesStartingWith(r.out.substr(at + 9), "")) left.push_back(line);
        } else if (*c.wrapper) {
            // Room for the program's output files, not for the picture (about 12 KB).
            std::vector<std::string> all{"--fsize=4096", "--", kRecorder};
            all.insert(all.end(), args.begin(), args.end());
            r = harness::Run(c.wrapper, all, harness::HeadlessEnv(), 60);
            left = Entries(dir);
        } else {
            r = harness::Run(kRecorder, args, harness::HeadlessEnv(), 60);
            left = Entries(dir);
        }
        EXPECT_EQ(r.exitCode, 10) << r.err;
        EXPECT_NE(r.err.find("Could not write the screenshot \"" + path + "\": " + c.reason), std::string::npos)
            << r.err;
        EXPECT_EQ(left, c.left) << "no partial file and no temporary left behind";
    }
}

TEST(ScreenshotFile, ALinkInTheWayIsReplacedNotWrittenThrough) {
    const std::string dir = harness::TempPath("link");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string other = dir + "/other.txt";
    std::ofstream(other) << "keep";
    ASSERT_EQ(::symlink(other.c_str(), (dir + "/shot.png").c_str()), 0);
    const harness::Result r = harness::Run(
        kRecorder, {"-noerrormsgboxes", "-quitafterframe:2", "-screenshot:" + dir + "/shot.png"}, harness::HeadlessEnv(),
        60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat((dir + "/shot.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(harness::ReadPng(dir + "/shot.png").Ok());
    EXPECT_EQ(ReadText(other), "keep");
    EXPECT_EQ(Entries(dir).size(), 2u) << "no temporary left behind";
}

TEST(ScreenshotFile, ANameThatIsNotUtf8KeepsItsBytes) {
    const std::string dir = harness::TempPath("bytes");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const std::string name = "caf\xe9-\xff.png";
    const harness::Result r = harness::Run(
        kRecorder, {"-noerrormsgboxes", "-quitafterframe:2", "-screenshot:" + dir + "/" + name}, harness::HeadlessEnv(),
        60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Entries(dir), std::vector<std::string>{name});
}
