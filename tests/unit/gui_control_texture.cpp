// The committed control texture is exactly what tools/gen_controls draws today.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Runs the built gen_controls tool into a scratch file and compares its bytes with the DDS in the
// source tree, both loaded whole by ReadAll. A file that cannot be opened reads as an empty
// vector, not as an error.
std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ControlTexture, RegeneratesByteForByte) {
    const std::string tool = std::string(SOFTSHADOW_BUILD_DIR) + "/tools/gen_controls";
    ASSERT_EQ(access(tool.c_str(), X_OK), 0) << "build the gen_controls tool first: " << tool;
    // The process id keeps test processes that run at the same time from writing the same file.
    const std::string out = std::string(SOFTSHADOW_BUILD_DIR) + "/gui_control_texture_" +
                            std::to_string(getpid()) + ".dds";
    const std::string command = "'" + tool + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<char> fresh = ReadAll(out);
    std::remove(out.c_str());
    const std::vector<char> committed = ReadAll(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/UI/DXUTControls.dds");
    // 128 + 262144 = 262272 bytes. Stopping here also keeps two empty reads from passing as equal.
    ASSERT_EQ(committed.size(), 128u + 256u * 256u * 4u) << "a 256x256 32-bit DDS with its header";
    EXPECT_TRUE(fresh == committed) << "media/UI/DXUTControls.dds is stale: rerun tools/gen_controls";
}

}  // namespace
