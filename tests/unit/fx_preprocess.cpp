// Effect texts as people write them, through the preprocessor and the parser: what
// they declare, and where their messages point.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/d3dx9/fx/fx_compiler.h"
#include "platform/d3dx9/fx/fx_preprocess.h"

namespace {

using Files = std::map<std::string, std::string>;

// Includes from a table of texts, by the name as written.
fx::Includer FromTable(const Files& files) {
    // The table is captured by value, so the includer stays valid after a temporary passed to
    // FromTable is gone. The two unnamed arguments are ignored: lookup goes by the written name
    // alone, whichever file asks and whichever form of include it used.
    return [files](const std::string& name, bool, const std::string&, std::string& resolved, std::string& content,
                   std::string& error) {
        const auto it = files.find(name);
        if (it == files.end()) {
            error = "not found";
            return false;
        }
        // The resolved name is what messages and Location show, so errors in a table text read
        // like "b.fxh:3".
        resolved = name;
        content = it->second;
        return true;
    };
}

// "typeName name, ... | technique, ..." of what the preprocessed text declares, or
// the first error line.
std::string Declared(const std::string& source, const std::vector<fx::Define>& defines = {},
                     const Files& files = {}, std::string* warnings = nullptr) {
    fx::Preprocessed pp;
    std::string errors;
    // Preprocessing errors already carry file and line and are returned as they come.
    if (!fx::Preprocess(source, "e.fx", defines, FromTable(files), pp, errors)) return errors;
    fx::Effect e;
    fx::ParseError pe;
    // The parser counts lines in the preprocessed text. Location turns that number back into the
    // file and line the text came from, which is what the tests compare.
    if (!fx::Parse(pp.text, e, pe)) return pp.Location(pe.line) + ": error: " + pe.message + "\n";
    if (warnings) {
        *warnings = pp.warnings;
        // Parser warnings need the same translation; those from the preprocessor are taken over
        // unchanged.
        for (const fx::ParseError& w : e.warnings) *warnings += pp.Location(w.line) + ": warning: " + w.message + "\n";
    }
    std::string s;
    // Only type and name are listed, so an array such as g_A[TWO] shows as "float g_A".
    for (const fx::Parameter& p : e.parameters) s += (s.empty() ? "" : ", ") + p.typeName + " " + p.name;
    // The bar is written even when one side is empty: "float4 g_C |" has no technique and "|
    // Shadow" has no parameter.
    s += s.empty() ? "|" : " |";
    for (const fx::Technique& t : e.techniques) s += " " + t.name;
    return s;
}

// Most sources using this pass define neither VS nor PS. That works because Declared stops after
// parsing, which does not require the entry functions to exist.
const char kPass[] = "{ pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }";

TEST(FxPreprocess, EffectsDeclareWhatThePreprocessorLeaves) {
    struct Case {
        const char* what;
        std::string source;
        std::vector<fx::Define> defines;
        std::string declared;
    };
    // Both branches declare the same name with different types, so the type in the result tells
    // which branch was taken.
    const std::string ifdef = "#ifdef A\nfloat4 g_C;\n#else\nfloat3 g_C;\n#endif\n";
    // In the nested cases an inner #else or #elif must not switch text on while the outer #if is
    // off. DECLARE pastes its arguments, so g_v and 1 give g_v1. The byte-order mark is a separate
    // literal because a hex escape would also swallow the f of float4. The continued #define has a
    // carriage return between backslash and newline, which must still join the lines.
    const Case cases[] = {
        {"#if 0 declares nothing",
         "float4 g_A;\n#if 0\nfloat4 g_Dead;\ntechnique Dead " + std::string(kPass) + "\n#endif\ntechnique Live " +
             kPass + "\n",
         {}, "float4 g_A | Live"},
        {"#ifdef, defined", ifdef, {{"A", ""}}, "float4 g_C |"},
        {"#ifdef, not defined: the #else branch", ifdef, {}, "float3 g_C |"},
        {"#define'd technique name",
         "#define TECHNAME ShadowMap\ntechnique TECHNAME " + std::string(kPass) + "\n", {}, "| ShadowMap"},
        {"the caller's macro names the technique", "technique TECHNAME " + std::string(kPass) + "\n",
         {{"TECHNAME", "Shadow"}}, "| Shadow"},
        {"#define with arguments",
         "#define DECLARE(type, name, n) type name##n : SEM##n;\nDECLARE(float4, g_v, 1)\nDECLARE(float2, g_v, 2)\n",
         {}, "float4 g_v1, float2 g_v2 |"},
        {"#elif",
         "#if LEVEL == 1\nfloat g_1;\n#elif LEVEL == 2 || defined(FORCE2)\nfloat2 g_2;\n#else\nfloat3 g_3;\n#endif\n",
         {{"LEVEL", "2"}}, "float2 g_2 |"},
        {"#elif after a taken branch",
         "#if 1\nfloat g_1;\n#elif 1\nfloat2 g_2;\n#endif\n", {}, "float g_1 |"},
        {"nested conditionals in a dead branch",
         "#if 0\n#ifdef X\nfloat g_x;\n#else\nfloat g_y;\n#endif\n#elif 1\nfloat g_z;\n#endif\n", {}, "float g_z |"},
        {"a true #elif inside an #if that is off",
         "#if 0\n#if 0\nfloat g_a;\n#elif 1\nfloat g_bad;\n#endif\n#endif\nfloat g_ok;\n", {}, "float g_ok |"},
        {"macros in a sampler_state",
         "#define FILTER Linear\ntexture T;\nsampler S = sampler_state { Texture = <T>; MinFilter = FILTER; };\n", {},
         "texture T, sampler S |"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "float4 g_A;\n", {}, "float4 g_A |"},
        {"CRLF line ends, a continued #define",
         "#define TWO \\\r\n  2\r\nfloat g_A[TWO];\r\ntechnique T\r\n" + std::string(kPass) + "\r\n", {},
         "float g_A | T"},
        {"a recursive macro stops", "#define g_A g_A\nfloat4 g_A;\n", {}, "float4 g_A |"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Declared(c.source, c.defines), c.declared);
    }
}

TEST(FxPreprocess, IncludedDeclarationsCount) {
    const Files files = {
        {"common.fxh", "#pragma once\n#include \"textures.fxh\"\nfloat4x4 g_mWorld;\n"},
        {"textures.fxh", "texture g_Tex;\n"},
    };
    // The order follows the includes: the texture comes first because common.fxh includes
    // textures.fxh before declaring its matrix. The sampler can refer to a texture declared two
    // includes down.
    EXPECT_EQ(Declared("#include \"common.fxh\"\n#include \"common.fxh\"\n"
                       "sampler S = sampler_state { Texture = <g_Tex>; };\n",
                       {}, files),
              "texture g_Tex, float4x4 g_mWorld, sampler S |");
}

TEST(FxPreprocess, DualApiFilesLoadWithAWarning) {
    const std::string source =
        "float4 g_A;\n"
        "BlendState NoBlend { BlendEnable[0] = FALSE; };\n"
        "technique10 T10 { pass P { SetVertexShader(CompileShader(vs_4_0, VS())); SetBlendState(NoBlend, "
        "float4(0, 0, 0, 0), 0xFFFFFFFF); } }\n"
        "technique11 T11 < string x = \"y\"; > { pass P { SetPixelShader(CompileShader(ps_5_0, PS())); } }\n"
        "technique T9 " + std::string(kPass) + "\n"
        "Texture2D<float4> g_t;\n"
        "SamplerState s { Filter = MIN_MAG_MIP_LINEAR; };\n";
    std::string warnings;
    // The newer blocks are left out of the result but do not make the load fail; the plain
    // technique after them is still found.
    EXPECT_EQ(Declared(source, {}, {}, &warnings), "float4 g_A | T9");
    for (const char* w : {"e.fx:2: warning: BlendState 'NoBlend' skipped", "e.fx:3: warning: technique10 'T10' skipped",
                          "e.fx:4: warning: technique11 'T11' skipped", "e.fx:6: warning: Texture2D 'g_t' is no",
                          "e.fx:7: warning: SamplerState 's' is no"})
        EXPECT_NE(warnings.find(w), std::string::npos) << w << "\n" << warnings;
}

TEST(FxPreprocess, MessagesNameTheFileAndLineTheyComeFrom) {
    // a.fxh and b.fxh make a chain of two includes, so an error in b.fxh shows whether the
    // position survives both. self.fxh includes itself without a guard and can only end at a depth
    // limit.
    const Files chain = {
        {"a.fxh", "// a\n#include \"b.fxh\"\nfloat4 g_a;\n"},
        {"b.fxh", "float4 g_b;\n\nfloat5 g_bad;\n"},
        {"c.fxh", "\n#error c is not for this platform\n"},
        {"self.fxh", "#include \"self.fxh\"\n"},
    };
    struct Case {
        const char* what;
        std::string source;
        std::string error;
    };
    const Case cases[] = {
        {"an error in an included file", "float g_0;\n#include \"a.fxh\"\n", "b.fxh:3: error: unknown type 'float5'"},
        {"#error in an included file", "\n\n#include \"c.fxh\"\n", "c.fxh:2: error: #error c is not for this platform"},
        {"#line renames and renumbers", "float g_0;\n#line 40 \"gen.fx\"\nfloat g_1;\nfloat5 g_2;\n",
         "gen.fx:41: error: unknown type"},
        {"a missing include", "\n#include \"nowhere.fxh\"\n", "e.fx:2: error: cannot include 'nowhere.fxh'"},
        {"includes without end", "#include \"self.fxh\"\n", "self.fxh:1: error: #include nested more than"},
        {"an unterminated #if", "float g;\n#ifdef X\nfloat h;\n", "e.fx:2: error: #if without #endif"},
        {"#else without #if", "\n#else\n", "e.fx:2: error: #else without #if"},
        {"#elif after #else", "#if 0\n#else\n#elif 1\n#endif\n", "e.fx:3: error: #elif after #else"},
        {"an unknown directive", "#frobnicate\n", "e.fx:1: error: unknown preprocessor directive '#frobnicate'"},
        {"division by zero", "#if 1 / 0\n#endif\n", "e.fx:1: error: division by zero in #if"},
        {"a wrong argument count", "#define F(a, b) a\nfloat F(1);\n", "e.fx:2: error: macro 'F' takes 2 arguments"},
        {"an unterminated argument list", "#define F(a) a\nfloat F(1;\n", "e.fx:2: error: unterminated argument"},
        {"a macro in the error line", "#define T float5\n\nT g;\n", "e.fx:3: error: unknown type 'float5'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = Declared(c.source, {}, chain);
        // rfind from position 0 asks whether the text starts with the expected words. The expected
        // error must therefore be the first one, with its file and line in front.
        EXPECT_EQ(got.rfind(c.error, 0), 0u) << got;
    }
}

TEST(FxPreprocess, MacroExpansion) {
    struct Case {
        const char* source;
        const char* text;  // the result's first line
    };
    // Operands of ## are not expanded first, so CAT(X, 2) is X2 and not 12, and an empty operand
    // leaves just the other. A macro met inside its own expansion stays as it is, as in 1 + F(1).
    // G becomes F, which then takes the (2) after it, while the last G has no parenthesis and
    // stays F. The space in "- - 1" keeps two minus signs from reading as a decrement.
    const Case cases[] = {
        {"#define SQR(x) ((x) * (x))\nSQR(a + 1)", "((a + 1) * (a + 1))"},
        {"#define STR(x) #x\nSTR(say \"hi\")", "\"say \\\"hi\\\"\""},
        {"#define CAT(a, b) a##b\n#define X 1\nCAT(X, 2) CAT(, y)", "X2 y"},
        {"#define F(x) x + F(x)\nF(1)", "1 + F(1)"},
        {"#define G F\n#define F(x) [x]\nG(2) G", "[2] F"},
        {"#define NEG -\n-NEG 1", "- - 1"},
        {"#define V(fmt, ...) f(fmt, __VA_ARGS__)\nV(a, b, c)", "f(a, b, c)"},
        {"#define E(x) x\nE(\n  3)", "3"},
        {"a/* c */b /* spans\nlines */ c", "a b"},
        {"__LINE__ __FILE__", "1 \"e.fx\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        fx::Preprocessed pp;
        std::string errors;
        ASSERT_TRUE(fx::Preprocess(c.source, "e.fx", {}, {}, pp, errors)) << errors;
        // Lines that held only directives may leave blank lines at the top; the comparison begins
        // at the first line with text.
        size_t start = 0;
        while (start < pp.text.size() && pp.text[start] == '\n') ++start;
        // If there is no further newline, find returns npos and substr simply stops at the end of
        // the text.
        EXPECT_EQ(pp.text.substr(start, pp.text.find('\n', start) - start), c.text);
    }
}

TEST(FxPreprocess, TheResultKnowsWhereEachLineCameFrom) {
    fx::Preprocessed pp;
    std::string errors;
    ASSERT_TRUE(fx::Preprocess("float a;\n#include \"i.fxh\"\nfloat b;\n", "e.fx", {{"M", "1"}},
                               FromTable({{"i.fxh", "\xEF\xBB\xBF\nfloat i;\n"}}), pp, errors))
        << errors;
    EXPECT_EQ(pp.text, "float a;\nfloat i;\nfloat b;\n");
    ASSERT_EQ(pp.lines.size(), 3u);
    EXPECT_EQ(pp.Location(1), "e.fx:1");
    EXPECT_EQ(pp.Location(2), "i.fxh:2");
    EXPECT_EQ(pp.Location(3), "e.fx:3");
    ASSERT_EQ(pp.includes.size(), 1u);
    EXPECT_EQ(pp.includes[0].name, "i.fxh");
    // The hash is taken over the content as the includer delivered it, byte-order mark and empty
    // line included, not over what is left after preprocessing.
    EXPECT_EQ(pp.includes[0].contentHash, fx::ContentHash("\xEF\xBB\xBF\nfloat i;\n"));
    ASSERT_EQ(pp.macros.size(), 1u);
    EXPECT_EQ(pp.macros[0].name, "M");
    // An empty name, one with a space, one starting with a digit and one with a parenthesis: none
    // is an identifier, so each define is refused although the source itself is valid.
    for (const char* bad : {"", "A B", "1X", "F(a"}) {
        // Cleared each time, so that a message from the previous name cannot satisfy the search
        // below.
        errors.clear();
        EXPECT_FALSE(fx::Preprocess("float a;\n", "e.fx", {{bad, "1"}}, {}, pp, errors)) << bad;
        EXPECT_NE(errors.find("e.fx:1: error: the macro '"), std::string::npos) << errors;
    }
    // Text from memory has no includer: an #include is an error, not a file read.
    errors.clear();
    EXPECT_FALSE(fx::Preprocess("#include \"i.fxh\"\n", "memory", {}, {}, pp, errors));
    EXPECT_NE(errors.find("memory:1: error: cannot include 'i.fxh'"), std::string::npos) << errors;
}

// Files on disk: relative to the including file, then the search folders; messages
// name the file as opened.
TEST(FxPreprocess, FileIncludesAreRelativeToTheIncludingFile) {
    namespace fs = std::filesystem;
    // The process ID in the name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path root = fs::path(SOFTSHADOW_BUILD_DIR) / ("fx_pp_" + std::to_string(::getpid()));
    fs::create_directories(root / "fx" / "lib");
    fs::create_directories(root / "shared");
    // Each temporary stream is closed at the end of its statement, so the text is on disk before
    // anything reads it.
    std::ofstream(root / "fx" / "main.fx") << "#include \"lib/a.fxh\"\n#include <s.fxh>\n";
    std::ofstream(root / "fx" / "lib" / "a.fxh") << "#include \"b.fxh\"\n";  // beside a.fxh, not main.fx
    std::ofstream(root / "fx" / "lib" / "b.fxh") << "float b;\nfloat5 bad;\n";
    std::ofstream(root / "shared" / "s.fxh") << "float s;\n";
    const std::string main = (root / "fx" / "main.fx").string();
    std::ifstream in(main);
    // The extra parentheses round the first iterator are needed: without them C++ would read this
    // line as a function declaration.
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    fx::CompiledEffect ce;
    std::string errors;
    // No search folder is given here, and s.fxh lies in neither the folder of main.fx nor one
    // below it by that name, so the include fails.
    EXPECT_FALSE(fx::CompileEffect(source, main, {}, ce, errors));
    EXPECT_NE(errors.find("cannot include 's.fxh'"), std::string::npos) << errors;

    fx::Preprocessed pp;
    errors.clear();
    // With the shared folder given, preprocessing succeeds even though b.fxh uses an unknown type:
    // types are the parser's concern, so that error only appears in the compile step below.
    ASSERT_TRUE(fx::Preprocess(source, main, {}, fx::FileIncluder({(root / "shared").string()}), pp, errors))
        << errors;
    EXPECT_FALSE(fx::CompileEffect(pp, ce, errors));
    // The path expected is the one under lib, which proves that b.fxh was looked up from a.fxh and
    // that its line number came through two includes.
    EXPECT_NE(errors.find((root / "fx" / "lib" / "b.fxh").string() + ":2: error: unknown type 'float5'"),
              std::string::npos)
        << errors;
    fs::remove_all(root);
}

// Windows-style names, and the order of the folders an include is looked for in:
// beside the including file, the -I folders, then the effect's own folder.
TEST(FxPreprocess, IncludesTakeBackslashesAndSearchTheEffectsFolderLast) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(SOFTSHADOW_BUILD_DIR) / ("fx_pp_bs_" + std::to_string(::getpid()));
    fs::create_directories(root / "fx" / "DATA" / "Shader");
    fs::create_directories(root / "inc");
    // Four backslashes in this literal write two to the file, so the include name has doubled
    // separators. On POSIX systems a backslash is an ordinary character in file names, so the name
    // cannot be opened until it is converted.
    std::ofstream(root / "fx" / "main.fx") << "#include \"DATA\\\\Shader\\\\Variable.inc\"\n";
    std::ofstream(root / "fx" / "DATA" / "Shader" / "Variable.inc") << "#include \"Common.inc\"\n";
    // Each copy of Common.inc declares a differently named variable, so the preprocessed text
    // shows which one was opened.
    std::ofstream(root / "inc" / "Common.inc") << "float fromSearchFolder;\n";
    std::ofstream(root / "fx" / "Common.inc") << "float fromEffectFolder;\n";
    const std::string main = (root / "fx" / "main.fx").string();
    std::ifstream in(main);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    struct Case {
        std::vector<std::string> searchDirs;
        const char* found;
    };
    // Common.inc is asked for by Variable.inc, deep under DATA, where no copy exists yet. With a
    // search folder the copy there is taken before the one beside main.fx; without one, the
    // effect's own folder is the last resort.
    const Case cases[] = {{{(root / "inc").string()}, "fromSearchFolder"}, {{}, "fromEffectFolder"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found);
        fx::Preprocessed pp;
        std::string errors;
        ASSERT_TRUE(fx::Preprocess(source, main, {}, fx::FileIncluder(c.searchDirs), pp, errors)) << errors;
        EXPECT_NE(pp.text.find(c.found), std::string::npos) << pp.text;
    }
    // Beside the including file wins over both.
    std::ofstream(root / "fx" / "DATA" / "Shader" / "Common.inc") << "float beside;\n";
    fx::Preprocessed pp;
    std::string errors;
    // All three copies exist now and the search folder is given again, so only the order of lookup
    // can decide.
    ASSERT_TRUE(fx::Preprocess(source, main, {}, fx::FileIncluder({(root / "inc").string()}), pp, errors)) << errors;
    EXPECT_NE(pp.text.find("beside"), std::string::npos) << pp.text;
    fs::remove_all(root);
}

// Hostile texts end in an error, quickly, not in a hang or an exhausted machine.
TEST(FxPreprocess, ExpansionIsBounded) {
    std::string bomb = "#define A0 x x x x x x x x\n";
    // Each macro names the one before it four times, so A11 stands for 8 * 4^11 = 33554432 tokens
    // from about a dozen short lines. The limit has to act during expansion, not on the finished
    // result.
    for (int i = 1; i < 12; ++i)
        bomb += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + " A" +
                std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
    bomb += "A11\n";
    fx::Preprocessed pp;
    std::string errors;
    EXPECT_FALSE(fx::Preprocess(bomb, "e.fx", {}, {}, pp, errors));
    EXPECT_NE(errors.find("too many tokens"), std::string::npos) << errors;
    errors.clear();
    // The parentheses are never closed, but the depth limit must be met first. An evaluator that
    // recursed for each one could exhaust the stack before it noticed the missing ends.
    EXPECT_FALSE(fx::Preprocess("#if " + std::string(100000, '(') + "1\n#endif\n", "e.fx", {}, {}, pp, errors));
    EXPECT_NE(errors.find("nested too deeply"), std::string::npos) << errors;
}

}  // namespace
