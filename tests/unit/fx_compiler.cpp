// The effect compiler without GL: reflection of the parameter blocks, the GLSL it
// hands to the driver, and its messages (file:line of the effect file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/d3dx9/fx/fx_cache.h"

#include "platform/d3dx9/fx/fx_compiler.h"

namespace {

// Compiles small effects held in strings and checks what comes back: block layout, generated GLSL,
// error positions, and then the entries the compiler keeps on disk. The cache tests decode a
// stored entry, damage it, seal it again and ask whether it is still accepted, or put something
// else at its path and compile once more. The tests share the process environment: each one first
// either turns the cache off or holds a CacheFolder that points it at a private folder. This
// effect has two matrix packings, an array, an unused bool and a sampler, so that one compile
// covers the reflection cases.
const char kEffect[] = R"(float4x4 g_mCol;
row_major float4x4 g_mRow;
float4 g_v[3];
float g_f;
bool g_b;
texture T;
sampler2D S = sampler_state { Texture = <T>; MinFilter = Point; };

struct V { float4 Color : COLOR1; float4 Position : POSITION; float2 Uv : TEXCOORD3; };
V VS(float4 p : POSITION, float2 uv : TEXCOORD0, uniform float scale)
{
    V o;
    o.Position = mul(p, g_mCol) * scale;
    o.Color = g_v[1];
    o.Uv = uv;
    return o;
}
float4 PS(float2 uv : TEXCOORD3, float4 c : COLOR1) : COLOR { return c * tex2D(S, uv) * g_f; }
technique T0 { pass P { VertexShader = compile vs_2_0 VS(2); PixelShader = compile ps_2_0 PS(); } }
)";

// The compiler itself, not the disk cache, unless a test asks for the cache.
void CompileForReal() { ::setenv("SOFTSHADOW_FX_CACHE", "0", 1); }

// Returns a pointer into the stage's own block, good only while that vector is unchanged, or null
// when no member has the name. Callers must test for null before they read a field.
const fx::BlockMember* Member(const fx::StageProgram& s, const char* name) {
    for (const auto& m : s.block)
        if (m.name == name) return &m;
    return nullptr;
}

TEST(FxCompiler, ReflectsBlocksAndPlacesStagesBySemantic) {
    CompileForReal();
    fx::CompiledEffect ce;
    std::string errors;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, ce, errors)) << errors;
    // The stage numbers of the pass index this vector, so a wrong count has to end the test before
    // they are used.
    ASSERT_EQ(ce.stages.size(), 2u);
    const fx::StageProgram& vs = ce.stages[ce.passes[0][0].vertexShader];
    const fx::StageProgram& ps = ce.stages[ce.passes[0][0].pixelShader];

    // The offsets follow from the sizes: two matrices of 64 bytes put g_v at 128, its three
    // 16-byte elements end at 176, and the scalars g_f and g_b share the next register at 176 and
    // 180.
    struct Expect {
        const char* name;
        uint32_t offset, arrayStride, matrixStride;
        bool spirvRowMajor, usedByVs, usedByPs;
    };
    // HLSL packing: 16-byte registers; the default (column_major) packing arrives
    // from glslang as a RowMajor member.
    const Expect table[] = {
        {"g_mCol", 0, 0, 16, true, true, false},   {"g_mRow", 64, 0, 16, false, false, false},
        {"g_v", 128, 16, 0, false, true, false},    {"g_f", 176, 0, 0, false, false, true},
        {"g_b", 180, 0, 0, false, false, false},
    };
    for (const Expect& x : table) {
        SCOPED_TRACE(x.name);
        // Both stages must report the whole block with one layout, even members they never read,
        // such as g_b. Only the used flag may differ between them.
        for (const fx::StageProgram* s : {&vs, &ps}) {
            const fx::BlockMember* m = Member(*s, x.name);
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->offset, x.offset);
            EXPECT_EQ(m->arrayStride, x.arrayStride);
            EXPECT_EQ(m->matrixStride, x.matrixStride);
            EXPECT_EQ(m->spirvRowMajor, x.spirvRowMajor);
        }
        EXPECT_EQ(Member(vs, x.name)->used, x.usedByVs);
        EXPECT_EQ(Member(ps, x.name)->used, x.usedByPs);
    }
    // Blocks renamed apart, vertex inputs at the device's attribute locations,
    // varyings at locations of their semantic, the clip position to gl_Position.
    for (const char* text : {"uniform fx_VsGlobals", "layout(location = 0) in vec4 p;",
                             "layout(location = 4) in vec2 uv;", "layout(location = 17) out vec4 fx_vary17;",
                             "layout(location = 3) out vec4 fx_vary3;", "fx_vary3 = vec4(fx_o3, 0.0, 1.0);",
                             "gl_Position = fx_vary30;", "gl_Position.xy += dx9_PixelOffset.xy * gl_Position.w;"})
        EXPECT_NE(vs.glsl.find(text), std::string::npos) << text << "\n" << vs.glsl;
    // A varying crosses as a full vec4: the vertex stage pads the float2 with 0.0 and 1.0, and the
    // pixel stage takes back only xy. Both sides must agree on the location, here 3 for TEXCOORD3
    // and 17 for COLOR1.
    for (const char* text : {"uniform fx_PsGlobals", "layout(location = 17) in vec4 fx_vary17;",
                             "layout(location = 3) in vec4 fx_vary3;", "fx_i3 = fx_vary3.xy;",
                             "layout(binding = 0) uniform sampler2D S;"})
        EXPECT_NE(ps.glsl.find(text), std::string::npos) << text << "\n" << ps.glsl;
    // The lists keep declaration order, not numeric order: V declares COLOR1, POSITION, TEXCOORD3,
    // while PS takes TEXCOORD3 first.
    EXPECT_EQ(vs.varyings, (std::vector<int>{17, 30, 3}));
    EXPECT_EQ(ps.varyings, (std::vector<int>{3, 17}));
    ASSERT_EQ(ps.samplers.size(), 1u);
    EXPECT_EQ(ps.samplers[0].unit, 0);
    ASSERT_EQ(ce.samplers.size(), 1u);
    // The sampler refers to its texture by parameter index, so the name in the angle brackets must
    // have been resolved to T.
    EXPECT_EQ(ce.samplers[0].texture, fx::FindParameter(ce.effect, "T"));
}

TEST(FxCompiler, ErrorsPointAtTheEffectFile) {
    CompileForReal();
    // The tail and the two shaders below are one line each, and the expected line numbers count on
    // that. Adding a newline to one of them shifts the cases built from it.
    const std::string tail =
        "technique T0 { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    const std::string vs = "float4 VS(float4 p : POSITION) : POSITION { return p; }\n";
    const std::string ps = "float4 PS() : COLOR { return 1; }\n";
    struct Case {
        const char* name;
        std::string source;
        const char* where;
    };
    const Case cases[] = {
        {"glslang error", vs + "float4 PS() : COLOR\n{\n    return undefinedThing;\n}\n" + tail, "f.fx:4: error:"},
        {"missing entry", vs + tail, "f.fx:2: error: entry point 'PS'"},
        {"unnamed entry parameter", "float4 VS(float4) : POSITION { return 0; }\n" + ps + tail,
         "f.fx:1: error: parameter 1 of entry point 'VS' has no name"},
        {"argument count", vs + ps + "technique X { pass { VertexShader = compile vs_2_0 VS(1); } }\n",
         "f.fx:3: error: 'VS' has 0 uniform parameters, 1 arguments given"},
        {"wrong profile", vs + ps + "technique X {\n pass { VertexShader = compile ps_2_0 VS(); } }\n",
         "f.fx:4: error: profile 'ps_2_0'"},
        {"sampler without texture", "float t;\nsampler2D S = sampler_state { Texture = <t>; };\n",
         "f.fx:2: error: sampler 'S' names 't'"},
        {"unknown semantic", "float4 VS(float4 p : POSITION, float4 q : BANANA) : POSITION { return p + q; }\n" + ps +
                                 tail,
         "f.fx:3: error: input semantic 'BANANA'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::CompiledEffect ce;
        std::string errors;
        EXPECT_FALSE(fx::CompileEffect(c.source, "f.fx", {}, ce, errors));
        EXPECT_NE(errors.find(c.where), std::string::npos) << errors;
    }
}

// A null dereference inside glslang has to come back as a failed compile with a message. The test
// process must survive the first input to reach the second.
TEST(FxCompiler, AFaultOfTheShaderCompilerBecomesAnError) {
    CompileForReal();
    // Inputs on which glslang's HLSL front end dereferences null (found by fuzzing).
    const char* const inputs[] = {
        "//---\nfloat PS_() {\nreturn f--\na}\n//-----\nstruct SceneVertex\n{ar};\nSceneVertex VS_Scene(float TD0)\n{c}\nfloat4 PS_Scene(f2 T) :OOR{ }technique {\n pass{\n  VertexShader = compile vs_2 VS_Scene();   PixelShader =compile ps_2_ PS_Scene();\n}\n}\n",
        "//-\nstruct SceneVertex\n{\n};float F(){m(e--E}SceneVertex VS_Scene(){}float4 PS_Scene(f m) : C{}technique {pass {VertexShader = compile vs_2_ VS_Scene(); PixelShader =compile ps_ PS_Scene();}\n}\n",
    };
    for (const char* source : inputs) {
        fx::CompiledEffect ce;
        std::string errors;
        EXPECT_FALSE(fx::CompileEffect(source, "crash.fx", {}, ce, errors));
        EXPECT_NE(errors.find("crash.fx:"), std::string::npos) << errors;
        // This phrase tells a fault of the compiler itself from an ordinary syntax error, which
        // would also begin with the file name.
        EXPECT_NE(errors.find("the shader compiler"), std::string::npos) << errors;
    }
}

TEST(FxCompiler, DefinesReachTheShaderCode) {
    CompileForReal();
    const std::string source =
        "float4 VS(float4 p : POSITION) : POSITION { return p * SCALE; }\n"
        "float4 PS() : COLOR { return 1; }\n"
        "technique T0 { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    fx::CompiledEffect ce;
    std::string errors;
    // SCALE is declared nowhere, so this compile must fail. Without that check, the success below
    // would not show that the define was what made the difference.
    EXPECT_FALSE(fx::CompileEffect(source, "d.fx", {}, ce, errors));
    errors.clear();
    EXPECT_TRUE(fx::CompileEffect(source, "d.fx", {{"SCALE", "2.0"}}, ce, errors)) << errors;
}

TEST(FxCompiler, LocalStorageIsBoundedBeforeTheDriverSeesIt) {
    CompileForReal();
    const std::string vs = "float4 VS(float4 p : POSITION) : POSITION { return p; }\n";
    const std::string tail =
        "technique T0 { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    // A pixel shader whose body (line 3 of the file) is `body`.
    auto effect = [&](const std::string& body) {
        return vs + "float4 PS(float2 uv : TEXCOORD0) : COLOR {\n" + body + "\n}\n" + tail;
    };
    struct Case {
        const char* name;
        std::string source;
        const char* error;  // empty: compiles
    };
    const Case cases[] = {
        {"array of a million", effect("float a[1000000]; a[int(uv.x * 9)] = uv.y; return a[int(uv.y * 9)];"),
         "e.fx:3: error: the local array 'a' holds 1000000 values; a shader may keep at most 16384"},
        {"float4 array past the bound", effect("float4 a[4097]; a[int(uv.x)] = 1; return a[int(uv.y)];"),
         "e.fx:3: error: the local array 'a' holds 16388 values"},
        {"within the bound", effect("float4 a[4000]; a[int(uv.x)] = 1; return a[int(uv.y)];"), ""},
        {"many arrays together",
         effect("float4 a[3000]; float4 b[3000]; a[int(uv.x)] = 1; b[int(uv.y)] = 2;\n"
                "return a[int(uv.y)] + b[int(uv.x)];"),
         "e.fx:6: error: 'PS' keeps 24002 values"},  // the pass's line
        {"static array", "static float4 g_a[5000];\n" + vs +
                             "float4 PS(float2 uv : TEXCOORD0) : COLOR { g_a[int(uv.x)] = 1; return g_a[int(uv.y)]; }\n" +
                             tail,
         "e.fx:4: error: the local array 'g_a' holds 20000 values"},  // where it is first used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::CompiledEffect ce;
        std::string errors;
        const bool compiled = fx::CompileEffect(c.source, "e.fx", {}, ce, errors);
        if (!*c.error) {
            EXPECT_TRUE(compiled) << errors;
            continue;
        }
        EXPECT_FALSE(compiled);
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

// A private cache folder for one test, removed afterwards.
class CacheFolder {
public:
    // Must be built before the first compile of a test, since it turns the cache on and moves it
    // away from the user's own. The pattern is a local array because mkdtemp writes the chosen
    // name into it. The environment belongs to the whole process, so two of these objects must not
    // live at once: the first to go would take the setting from the other.
    CacheFolder() {
        char pattern[] = "/tmp/softshadow-fxcache-XXXXXX";
        root_ = ::mkdtemp(pattern) ? pattern : "";
        ::setenv("XDG_CACHE_HOME", root_.c_str(), 1);
        ::unsetenv("SOFTSHADOW_FX_CACHE");
    }
    // The cache is switched off before its folder setting goes, so that a later compile in this
    // process does not fall back to the user's real cache.
    ~CacheFolder() {
        ::setenv("SOFTSHADOW_FX_CACHE", "0", 1);
        ::unsetenv("XDG_CACHE_HOME");
        std::error_code ec;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        std::filesystem::remove_all(root_, ec);
    }
    // Repeats the folder layout the cache uses below XDG_CACHE_HOME; the two must change together.
    std::filesystem::path Fx() const { return std::filesystem::path(root_) / "softshadow" / "fx"; }
    // Names a file only if the compile used the cache: an effect compiled without it may have an
    // empty cacheKey.
    std::filesystem::path Entry(const fx::CompiledEffect& ce) const { return Fx() / (ce.cacheKey + ".bin"); }

private:
    std::string root_;
};

// Binary mode keeps the bytes as stored. A file that cannot be opened reads as an empty string, so
// a missing entry shows up in the caller's checks and not here.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FxCompiler, CompiledStagesAreCachedPerEffectAndCompiler) {
    CacheFolder folder;
    // Three results of one source: the first compile stores an entry, the second must read it, and
    // the third, with another macro, must get a key of its own.
    fx::CompiledEffect first, again, defined;
    std::string errors;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, first, errors)) << errors;
    EXPECT_FALSE(first.fromCache);
    ASSERT_FALSE(first.cacheKey.empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder.Fx().c_str(), &st), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, again, errors)) << errors;
    EXPECT_TRUE(again.fromCache);
    ASSERT_EQ(again.stages.size(), first.stages.size());
    // An entry read back must give the same code and the same number of block members and samplers
    // as the compile that stored it.
    for (size_t i = 0; i < first.stages.size(); ++i) {
        EXPECT_EQ(again.stages[i].glsl, first.stages[i].glsl);
        EXPECT_EQ(again.stages[i].block.size(), first.stages[i].block.size());
        EXPECT_EQ(again.stages[i].samplers.size(), first.stages[i].samplers.size());
    }
    // Other macros are another effect.
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {{"X", "1"}}, defined, errors)) << errors;
    EXPECT_FALSE(defined.fromCache);
    EXPECT_NE(defined.cacheKey, first.cacheKey);
    // An entry states its compiler, checked against this build's.
    const std::string bytes = ReadFile(folder.Entry(first));
    EXPECT_NE(bytes.find(fx::CompilerIdentity()), std::string::npos);
    // An identity that held the build date would change from one day's build to the next, and
    // entries stored by one would be refused by the other.
    EXPECT_EQ(fx::CompilerIdentity().find(__DATE__), std::string::npos);

    ::setenv("SOFTSHADOW_FX_CACHE", "0", 1);
    // The entry for this effect still exists, so fromCache can be false only because the setting
    // makes the compiler pass it over.
    fx::CompiledEffect uncached;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, uncached, errors)) << errors;
    EXPECT_FALSE(uncached.fromCache);
}

// Every field of an entry, pushed to its limits or past them, with the checksum made
// right again: the entry is refused, never trusted or crashed on.
TEST(FxCompiler, CacheEntriesAreCheckedFieldByField) {
    CacheFolder folder;
    fx::CompiledEffect ce;
    std::string errors, why;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, ce, errors)) << errors;
    const std::string good = ReadFile(folder.Entry(ce));
    fx::CompiledEffect verified;
    // The untouched entry has to verify first; otherwise the refusals below would prove nothing
    // about the damage.
    ASSERT_TRUE(fx::VerifyCacheEntry(good, kEffect, "e.fx", {}, verified, why)) << why;
    fx::CacheEntry entry;
    // Decoding takes two steps, the frame and then the stages in its payload, so that a case can
    // change a field by name and not by byte position.
    ASSERT_TRUE(fx::DecodeEntry(good, entry, why)) << why;
    std::vector<fx::StageProgram> stages;
    ASSERT_TRUE(fx::DecodeStages(entry.payload, stages));
    const size_t vs = static_cast<size_t>(ce.passes[0][0].vertexShader);
    const size_t ps = static_cast<size_t>(ce.passes[0][0].pixelShader);
    // Searches the outer `stages` and not the vector a case receives, so damage done through it
    // reaches only what `stages` holds at that moment. The loop below relies on this.
    auto member = [&](size_t stage, const char* name) -> fx::BlockMember& {
        for (auto& m : stages[stage].block)
            if (m.name == name) return m;
        // There is no reference to return for an unknown name; throwing makes a misspelt member
        // fail the test.
        throw std::runtime_error(name);
    };

    struct Case {
        const char* name;
        std::function<void(std::vector<fx::StageProgram>&)> damage;
        bool accepted;
    };
    // The values near 2^32 aim at sums that wrap. With g_f at offset 176, a size of 2^32 - 1 gives
    // 175 in 32-bit arithmetic, which would seem to lie inside the block. The stride of 17 is a
    // small error that no wrap explains.
    const Case cases[] = {
        {"as stored", [](auto&) {}, true},
        {"array stride near 2^32", [&](auto&) { member(vs, "g_v").arrayStride = 0xFFFFFF2Du; }, false},
        {"array stride one too large", [&](auto&) { member(vs, "g_v").arrayStride = 17; }, false},
        {"matrix stride at 2^32 - 1", [&](auto&) { member(vs, "g_mCol").matrixStride = 0xFFFFFFFFu; }, false},
        {"offset at 2^32 - 1", [&](auto&) { member(vs, "g_f").offset = 0xFFFFFFFFu; }, false},
        {"size at 2^32 - 1", [&](auto&) { member(vs, "g_f").size = 0xFFFFFFFFu; }, false},
        {"member ends at the block's end",
         [&](auto& s) {
             auto& m = member(vs, "g_b");
             // Offset plus size equals the block size here, so the last byte is still inside: the
             // end is a valid limit.
             m.offset = s[vs].blockSize - m.size;
         },
         true},
        {"member one byte past the end",
         [&](auto& s) {
             auto& m = member(vs, "g_b");
             // One byte further and the member's last byte lies outside the block.
             m.offset = s[vs].blockSize - m.size + 1;
         },
         false},
        {"block of 2^32 - 1 bytes", [&](auto& s) { s[vs].blockSize = 0xFFFFFFFFu; }, false},
        {"sampler parameter out of range", [&](auto& s) { s[ps].samplers[0].parameter = 0x7FFFFFFF; }, false},
        {"sampler parameter not a sampler", [&](auto& s) { s[ps].samplers[0].parameter = 0; }, false},
        {"sampler unit 16", [&](auto& s) { s[ps].samplers[0].unit = 16; }, false},
        {"another entry point", [&](auto& s) { s[ps].entry = "VS"; }, false},
        {"stage missing", [&](auto& s) { s.pop_back(); }, false},
        {"no code", [&](auto& s) { s[vs].glsl.clear(); }, false},
        {"varying location 32", [&](auto& s) { s[vs].varyings[0] = 32; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fx::StageProgram> damaged = stages;
        // `member` always works on `stages`, so the damage is done there while the copy keeps the
        // good state. The second swap puts the good stages back for the next case and leaves the
        // damaged ones in `damaged`.
        std::swap(damaged, stages);
        c.damage(stages);
        std::swap(damaged, stages);
        std::string sealed;
        // Sealing computes a fresh checksum for the damaged payload under the same source, name
        // and macros. A refusal therefore comes from the field checks and not from the frame.
        ASSERT_TRUE(fx::SealCacheEntry(kEffect, "e.fx", {}, fx::EncodeStages(damaged), sealed));
        fx::CompiledEffect out;
        EXPECT_EQ(fx::VerifyCacheEntry(sealed, kEffect, "e.fx", {}, out, why), c.accepted) << why;
    }

    // The frame around the payload.
    auto withU32At = [&](size_t at, uint32_t v) {
        std::string b = good;
        // Copied as bytes because the position need not be aligned for a 32-bit value. Four bytes
        // must remain from `at` onwards.
        std::memcpy(&b[at], &v, 4);
        return b;
    };
    const size_t compilerBytes = fx::CompilerIdentity().size();
    // The compiler text starts at byte 16, after the version at 8 and its own length at 12.
    // Another 16 bytes follow it, then the payload length of 8 bytes. A compiler text of 40 bytes
    // would put that length at 16 + 40 + 16 = 72.
    const size_t payloadLengthAt = 16 + compilerBytes + 16;
    std::string flipped = good;
    // One bit changes and the total size stays the same, so the length checks pass and the
    // checksum has to catch it.
    flipped[good.size() / 2] ^= 0x20;
    std::string otherEffect;
    // The payload is good and the entry is sealed correctly, but for a source with one more
    // parameter. Only the comparison with the effect asked for can refuse it.
    ASSERT_TRUE(fx::SealCacheEntry(std::string(kEffect) + "\nfloat g_unused;\n", "e.fx", {}, entry.payload, otherEffect));
    std::string otherCompiler = good;
    otherCompiler[16] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
        const char* why;
    } frames[] = {
        {"empty", "", "not a cache entry"},
        {"truncated", good.substr(0, good.size() - 1), "cut short"},
        {"header only", good.substr(0, payloadLengthAt), "cut short in its header"},
        {"a byte more", good + "x", "longer than it says"},
        {"flipped byte", flipped, "checksum"},
        {"compiler length 2^32 - 1", withU32At(12, 0xFFFFFFFFu), "cut short in its header"},
        {"payload length 2^64 - 1",
         withU32At(payloadLengthAt, 0xFFFFFFFFu).replace(payloadLengthAt + 4, 4, "\xff\xff\xff\xff"), "cut short"},
        {"format version", withU32At(8, 1), "another format version"},
        {"another effect's entry", otherEffect, "made from another effect"},
        {"another compiler's entry", otherCompiler, ""},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.name);
        fx::CompiledEffect out;
        // Cleared so that the reason left by the previous case cannot satisfy the search below.
        why.clear();
        EXPECT_FALSE(fx::VerifyCacheEntry(f.bytes, kEffect, "e.fx", {}, out, why));
        EXPECT_NE(why.find(f.why), std::string::npos) << why;
        // A refused entry must not leave half-read stages in the result.
        EXPECT_TRUE(out.stages.empty());
    }
}

// What can stand in the cache's place on disk: each is reported, replaced where it
// can be, and never followed or written through.
TEST(FxCompiler, TheCacheFolderAndItsEntriesAreNotFollowed) {
    CacheFolder folder;
    fx::CompiledEffect ce;
    std::string errors;
    // This compile creates the folder and yields the key, which gives the path the cases put
    // things at.
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, ce, errors)) << errors;
    const std::filesystem::path entry = folder.Entry(ce);
    // Next to the cache folder but still under the private root, so it is removed with the rest.
    const std::filesystem::path outside = folder.Fx().parent_path() / "outside";
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool replaced;  // a good entry is there again afterwards
    };
    const Case cases[] = {
        {"symbolic link to a file elsewhere",
         [&] {
             // The temporary stream closes at the end of this statement, so the text is on disk
             // before the link is made.
             std::ofstream(outside) << "keep me";
             std::filesystem::create_symlink(outside, entry);
         },
         true},
        {"dangling symbolic link", [&] { std::filesystem::create_symlink(outside / "none", entry); }, true},
        {"empty folder", [&] { std::filesystem::create_directory(entry); }, true},
        {"folder with a file", [&] {
             // A folder with something in it is left in place: the compile still succeeds, but
             // nothing is stored and the third compile cannot read from the cache.
             std::filesystem::create_directory(entry);
             std::ofstream(entry / "f") << "x";
         },
         false},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left a file or a filled folder here; remove_all takes either,
        // and removes a link without touching its target.
        std::filesystem::remove_all(entry);
        std::filesystem::remove_all(outside);
        c.plant();
        fx::CompiledEffect again;
        // Whatever stands at the path, the compile itself must succeed. For the pipe it must also
        // return, since an ordinary blocking open for reading waits until a writer appears.
        ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, again, errors)) << errors;
        EXPECT_FALSE(again.fromCache);
        if (std::filesystem::exists(outside)) EXPECT_EQ(ReadFile(outside), "keep me");
        // symlink_status looks at the entry itself. Following the link would find the regular file
        // outside and take a link still in place for a good entry.
        EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(entry)), c.replaced);
        fx::CompiledEffect third;
        ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, third, errors)) << errors;
        EXPECT_EQ(third.fromCache, c.replaced);
    }
    std::filesystem::remove_all(entry);
    // No temporary file is left behind.
    for (const auto& e : std::filesystem::directory_iterator(folder.Fx()))
        EXPECT_EQ(e.path().extension(), ".bin") << e.path();

    // A folder that is not the user's, or a link in its place, is not used at all.
    std::filesystem::remove_all(folder.Fx());
    std::filesystem::create_directory(folder.Fx());
    // Giving a folder to another user needs root privileges; without them the test ends here.
    ASSERT_EQ(::chown(folder.Fx().c_str(), 65534, 65534), 0);
    fx::CompiledEffect foreign;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, foreign, errors)) << errors;
    // The empty key is how a compile says that it did without the cache, while its result is still
    // good.
    EXPECT_TRUE(foreign.cacheKey.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.Fx()));
    std::filesystem::remove_all(folder.Fx());
    std::filesystem::create_directory(outside);
    // The foreign folder had to go first, because the link takes its name. Anything written
    // through the link would turn up in `outside`, which is checked below.
    std::filesystem::create_directory_symlink(outside, folder.Fx());
    fx::CompiledEffect linked;
    ASSERT_TRUE(fx::CompileEffect(kEffect, "e.fx", {}, linked, errors)) << errors;
    EXPECT_TRUE(linked.cacheKey.empty());
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

}  // namespace
