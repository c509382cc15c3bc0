// The fxinfo tool: what it prints for the program's effect, and its failure.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

ToolRun FxInfo(const std::string& args) {
    ToolRun run;
    const std::string command = std::string(SOFTSHADOW_BUILD_DIR) + "/tools/fxinfo " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(FxInfo, DescribesTheProgramsEffect) {
    const ToolRun run = FxInfo(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/main.fx");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* line : {"technique CreateShadowMap", "technique ShadowMap", "float4x4   g_mShadowMatrix",
                             "float4     g_Offset[12]", "192 bytes, array stride 16", "matrix stride 16",
                             "texture ShadowTex", "ps PS_Scene             unit 1", "CullMode = 0x1"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
}

TEST(FxInfo, ReportsErrorsWithFileAndLine) {
    const std::string path = std::string(SOFTSHADOW_BUILD_DIR) + "/fx_info_bad.fx";
    std::ofstream(path) << "float4 a;\ntechnique T { pass P { ZFunc = Never-ever; } }\n";
    const ToolRun run = FxInfo(path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(path + ":2: error:"), std::string::npos) << run.output;
    std::remove(path.c_str());
    EXPECT_EQ(FxInfo("/nonexistent/x.fx").exitCode, 1);
    EXPECT_EQ(FxInfo("").exitCode, 2);
}

}  // namespace
