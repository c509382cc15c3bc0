// The fxinfo tool: what it prints for the program's effect, and its failure.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Runs the built fxinfo tool as a separate process and checks its exit code and the text it
// prints. Each test passes a command line to FxInfo and searches the returned output, which mixes
// both streams. The tool must already be in the build folder, where the tests also write their own
// effect files. The exit codes checked are 0 for success, 1 for an effect that cannot be read or
// compiled, and 2 for a wrong command line.
struct ToolRun {
    // Stays -1 when the pipe cannot be opened, and is -1 too when a signal ended the process, so
    // neither passes for a real exit code.
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// The shell splits `args` at spaces, so several options fit in one string, but a path with a space
// would break apart.
ToolRun FxInfo(const std::string& args) {
    ToolRun run;
    const std::string command = std::string(SOFTSHADOW_BUILD_DIR) + "/tools/fxinfo " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    // Called after the output is read to its end; closing earlier could stop the tool while it
    // still writes. The result is a wait status, which has to be decoded to get the exit code.
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(FxInfo, DescribesTheProgramsEffect) {
    const ToolRun run = FxInfo(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/main.fx");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The spacing inside these texts is part of the check. The size follows from the stride: 12
    // elements of 16 bytes are 192.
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

TEST(FxInfo, PreprocessesWithDefinesAndIncludeFolders) {
    const std::string dir = std::string(SOFTSHADOW_BUILD_DIR) + "/fx_info_pp";
    std::filesystem::create_directories(dir + "/inc");
    std::ofstream(dir + "/inc/common.fxh") << "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                                              "float4 PS() : COLOR { return g_C.x; }\n";
    std::ofstream(dir + "/e.fx") << "#ifdef WIDE\nfloat4 g_C : KEY_COLOUR;\n#else\nfloat3 g_C;\n#endif\n"
                                    "#include <common.fxh>\n"
                                    "technique TECHNAME { pass P { VertexShader = compile vs_2_0 VS(); "
                                    "PixelShader = compile ps_2_0 PS(); } }\n"
                                    "technique10 T10 { pass P { SetVertexShader(CompileShader(vs_4_0, VS())); } }\n";
    const std::string file = dir + "/e.fx";
    // Covers both spellings of a define, with and without a space after -D.
    const ToolRun run = FxInfo(file + " -D WIDE -DTECHNAME=Shadow -I " + dir + "/inc");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* line : {"float4     g_C : KEY_COLOUR   (", "technique Shadow ", "included ", "inc/common.fxh",
                             "e.fx:8: warning: technique10 'T10' skipped"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // Techniques and passes at their line in the file, not in the include-expanded text.
    for (const std::string& at : {"technique Shadow (" + file + ":7)", "pass 0 P (" + file + ":7)"})
        EXPECT_NE(run.output.find(at), std::string::npos) << at << "\n" << run.output;
    // Without WIDE the other branch declares g_C as float3.
    EXPECT_NE(FxInfo(file + " -I " + dir + "/inc").output.find("float3     g_C"), std::string::npos);
    // Without the folder the include is not found, and says where.
    const ToolRun missing = FxInfo(file);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.output.find(file + ":6: error: cannot include 'common.fxh'"), std::string::npos)
        << missing.output;
    // -E: the preprocessed text, each line with its origin.
    const ToolRun text = FxInfo(file + " -E -I" + dir + "/inc -D WIDE");
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(text.output.find(file + ":2:"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("float4 g_C : KEY_COLOUR;"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("common.fxh:2:"), std::string::npos) << text.output;
    // The branch not taken must be missing from the preprocessed text.
    EXPECT_EQ(text.output.find("float3"), std::string::npos) << text.output;
    // A -D with nothing after it is a wrong command line, not a fault of the effect.
    EXPECT_EQ(FxInfo(file + " -D").exitCode, 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
