// The committed media are what tools/gen_media makes: regenerate into a fresh folder
// and compare byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MediaRegen, GeneratedFilesMatchTheCommittedOnes) {
    // The build folder comes in as a compile-time macro, so the test runs the tool from its own
    // build tree.
    const std::string tool = std::string(SOFTSHADOW_BUILD_DIR) + "/tools/gen_media";
    ASSERT_EQ(0, access(tool.c_str(), X_OK)) << "build the gen_media tool first: " << tool;
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/softshadow_media_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    // Zero means that the shell ran and the tool exited with success; the fresh folder is its only
    // argument.
    ASSERT_EQ(0, std::system((tool + " " + dir).c_str()));
    for (const char* name : {"t-pot.x", "map.x", "t-pot.bmp", "map.bmp"}) {
        const std::string made = readAll(std::string(dir) + "/" + name);
        const std::string committed = readAll(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/" + name);
        // readAll returns an empty string for a file it cannot open, so without this check two
        // missing files would compare equal.
        EXPECT_FALSE(made.empty()) << name;
        EXPECT_TRUE(made == committed) << name << " differs from media/; run gen_media media";
        std::remove((std::string(dir) + "/" + name).c_str());
    }
    // rmdir removes only an empty directory, which is why the loop deletes each file first.
    rmdir(dir);
}

}  // namespace
