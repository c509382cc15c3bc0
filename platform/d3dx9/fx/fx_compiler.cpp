// fx_compiler.cpp: glslang (HLSL -> SPIR-V) and SPIRV-Cross (SPIR-V -> GLSL 4.50),
// once per distinct entry point of the effect's passes.
#include "platform/d3dx9/fx/fx_compiler.h"

#include <glslang/Include/intermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <sstream>

#include "platform/d3d9/ffp_program.h"
#include "platform/d3d9/gl_bridge.h"
#include "platform/d3dx9/fx/fx_bytes.h"
#include "platform/d3dx9/fx/fx_cache.h"
#include "platform/d3dx9/fx/fx_isolate.h"

namespace fx {
namespace {

// VaryingLocation hands out 0 to 29, so 30 is free for the position. Vertex stages write it for
// POSITION, and pixel stages that read POSITION look for it there.
constexpr int kPositionLocation = 30;
constexpr int kDepthLocation = 7;  // a fragment output no draw buffer reads
// Milliseconds for one whole helper run, which compiles every stage of an effect, not for a single
// stage.
constexpr int kCompileTimeoutMs = 20000;
// ToGlsl writes this line last in the vertex stage's main, and VertexGlslFor searches for the same
// text to know where to add writes. Cached GLSL contains it too, so a change of wording must come
// with a new kLayerVersion.
constexpr const char* kPadMarker = "    // fx: varyings the pixel shader reads and this one does not write\n";
constexpr uint32_t kMaxBlockBytes = 65536;  // GL's usual uniform block limit
constexpr size_t kMaxStageSamplers = 16;     // s0..s15 of ps_2_0 to ps_3_0
// Values (scalar components) a stage may keep in local and static variables, arrays
// included: 4096 four-component registers, the indexable temporaries of the shader
// models that have them; no Direct3D 9 profile allows more. Past this GL drivers
// compile for minutes with gigabytes, or never return.
constexpr uint64_t kMaxPrivateValues = 4096 * 4;
// Bump whenever the stages made from the same input change (what this file writes
// into GLSL, the reflection, the payload's layout): older cache entries then stop
// matching.
constexpr int kLayerVersion = 6;

#ifndef SOFTSHADOW_GLSLANG_ID
// Stands in when the build defines no id. The text becomes part of CompilerIdentity and so of
// every cache key.
#define SOFTSHADOW_GLSLANG_ID "(version unknown)"
#endif
#ifndef SOFTSHADOW_SPIRV_CROSS_ID
#define SOFTSHADOW_SPIRV_CROSS_ID "(version unknown)"
#endif

// Lines are lines of the preprocessed text; messages name the file and line they came from.
std::string Located(const Preprocessed& src, int line, const std::string& message) {
    return src.Location(line) + ": error: " + message + "\n";
}

// "TEXCOORD3" -> ("TEXCOORD", 3); "COLOR" -> ("COLOR", 0). Upper-cased.
std::pair<std::string, int> SplitSemantic(const std::string& semantic) {
    // Scans back from the end, so digits inside the name stay in the base and only the trailing
    // ones count as the index.
    size_t digits = semantic.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) --digits;
    std::string base = semantic.substr(0, digits);
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string number = semantic.substr(digits);
    // No digits means index 0. More than three digits become 999 without a call to std::stoi,
    // which would throw on a number too large for int: "TEXCOORD12345678901" gives ("TEXCOORD",
    // 999), and 999 then fails each test made on the index.
    const int index = number.empty() || number.size() > 3 ? (number.empty() ? 0 : 999) : std::stoi(number);
    return {base, index};
}

// Maps a vertex input's semantic to the attribute location the device uses for that usage and
// index, so that the compiled shader reads the streams the device binds. -1 for a name outside the
// table, SV_POSITION among them, or an index above 15, the highest usage index of a Direct3D 9
// vertex declaration.
int VertexInputLocation(const std::string& semantic) {
    static const struct {
        const char* name;
        BYTE usage;
    } kUsages[] = {{"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
                   {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
                   {"PSIZE", D3DDECLUSAGE_PSIZE}, {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
                   {"TANGENT", D3DDECLUSAGE_TANGENT}, {"BINORMAL", D3DDECLUSAGE_BINORMAL},
                   {"POSITIONT", D3DDECLUSAGE_POSITIONT}, {"COLOR", D3DDECLUSAGE_COLOR},
                   {"FOG", D3DDECLUSAGE_FOG}, {"DEPTH", D3DDECLUSAGE_DEPTH}};
    const auto [base, index] = SplitSemantic(semantic);
    if (index > 15) return -1;
    for (const auto& u : kUsages)
        if (base == u.name) return d3d9gl::AttribLocation(u.usage, static_cast<BYTE>(index));
    return -1;
}

// The pixel's own position (ps_3_0's VPOS): its column and row counted from the
// render target's top-left corner, integers at pixel centres.
bool IsPixelPositionSemantic(const std::string& semantic) {
    const auto [base, index] = SplitSemantic(semantic);
    return base == "VPOS" && index == 0;
}

// POSITION1 and POSITIONT are not the position here. VaryingLocation does not know them either, so
// ToGlsl refuses them between the stages.
bool IsPositionSemantic(const std::string& semantic) {
    const auto [base, index] = SplitSemantic(semantic);
    return (base == "POSITION" || base == "SV_POSITION") && index == 0;
}

// Output location of a pixel shader colour (COLORn, SV_TARGETn), -1 otherwise.
int ColorOutputLocation(const std::string& semantic) {
    // Direct3D 9 has at most four render targets, so index 4 and up is refused. The locations 0 to
    // 3 also stay clear of kDepthLocation.
    const auto [base, index] = SplitSemantic(semantic);
    if ((base == "COLOR" || base == "SV_TARGET") && index < 4) return index;
    return -1;
}

void InitializeGlslang() {
    // Effects may be compiled on several threads; call_once makes the others wait until the one
    // process-wide setup is done.
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

// glslang's "ERROR: file:line: text" lines as "file:line: error: text"; lines past the
// end of the effect file (generated wrappers) point at `fallbackLine`.
std::string RewriteLog(const std::string& log, const Preprocessed& src, int lastSourceLine, int fallbackLine) {
    // ToSpirv gives glslang this same name for its source string, which is why log lines start
    // with it. The list must not be empty; DecodeRequest refuses a request without file names.
    const std::string& file = src.fileNames.front();
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        // Warnings and other lines of the log are dropped.
        if (line.rfind("ERROR: ", 0) != 0) continue;
        std::string rest = line.substr(7);
        // The closing line that counts the errors carries no location and would only repeat what
        // the other messages say.
        if (rest.find("compilation errors.") != std::string::npos) continue;
        int at = fallbackLine;
        const std::string prefix = file + ":";
        size_t skip = 0;
        if (rest.rfind(prefix, 0) == 0)
            skip = prefix.size();
        else if (rest.rfind("0:", 0) == 0)
            skip = 2;
        if (skip) {
            size_t end = skip;
            while (end < rest.size() && std::isdigit(static_cast<unsigned char>(rest[end]))) ++end;
            // Takes the digits as a line number only when a colon follows and there are at most
            // eight of them, which always fit std::stoi's int. With the file "a.fx", "a.fx:12: 'x'
            // : undeclared" gives n = 12 and leaves "'x' : undeclared" as the message.
            if (end > skip && end < rest.size() && rest[end] == ':' && end - skip < 9) {
                const int n = std::stoi(rest.substr(skip, end - skip));
                // A number past the effect's own text lies in a generated wrapper, a line the user
                // never wrote. The fallback line stays, while the number is still cut from the
                // message below.
                if (n >= 1 && n <= lastSourceLine) at = n;
                rest = rest.substr(end + 1);
                while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            }
        }
        while (!rest.empty() && rest.back() == ' ') rest.pop_back();
        out += Located(src, at, rest);
    }
    // A log that holds text but no line in the expected form must still produce an error;
    // otherwise the caller would see a failure without a message.
    if (out.empty() && !log.empty()) out = Located(src, fallbackLine, "shader compilation failed");
    return out;
}

// One stage to compile. The place in the request list is its identity: the stage made from request
// i is stages[i], and the passes refer to it by that index.
struct EntryRequest {
    Stage stage = Stage::Vertex;
    std::string entry;  // function compiled
    int line = 0;       // the pass's shader line, for messages
};

// Everything the shader compiler is handed for one effect: what goes to the helper
// process, and what the cache key hashes.
struct CompileRequest {
    Preprocessed src;  // the file names and line map for messages (the text is in hlsl)
    std::string hlsl;  // the effect's preprocessed HLSL and the generated wrappers
    int lastSourceLine = 1;
    Effect effect;  // the parameters (only their names and types are sent)
    std::vector<EntryRequest> entries;
};

// What the compiling functions read, held by reference: the CompileRequest behind it must outlive
// it and stay unchanged. ContextOf builds one for the length of a call.
struct Context {
    const Preprocessed& src;
    const Effect& effect;
    const std::string& hlsl;
    int lastSourceLine;
};

Context ContextOf(const CompileRequest& rq) { return Context{rq.src, rq.effect, rq.hlsl, rq.lastSourceLine}; }

// A line of the effect file for a location in the compiled text: lines past the end
// (generated wrappers) point at `fallback`.
int SourceLine(const Context& cx, int line, int fallback) {
    return line >= 1 && line <= cx.lastSourceLine ? line : fallback;
}

// Scalar components of a type, arrays and structs included; 64 bits, saturating.
uint64_t ValuesOf(const glslang::TType& type) {
    // Takes the values of one element first, then multiplies by each array dimension. For float4x4
    // bones[60] that is 16, then 16 * 60 = 960.
    uint64_t n = 0;
    if (type.isStruct()) {
        // Recurses into nested structs. Each member's count is already capped at 2^40, so adding
        // them stays far from the 64-bit limit.
        for (const glslang::TTypeLoc& member : *type.getStruct()) n += ValuesOf(*member.type);
    } else if (type.isMatrix()) {
        n = static_cast<uint64_t>(type.getMatrixCols()) * static_cast<uint64_t>(type.getMatrixRows());
    } else {
        n = static_cast<uint64_t>(std::max(1, type.getVectorSize()));
    }
    if (type.isArray())
        for (int d = 0; d < type.getArraySizes()->getNumDims(); ++d) {
            // A dimension without a known size counts as 0, which makes the whole array count as
            // 0.
            const uint64_t size = static_cast<uint64_t>(std::max(0, type.getArraySizes()->getDimSize(d)));
            // Compares by division before multiplying, so the product cannot wrap round to a small
            // number that would pass the limit. The test of size first keeps a zero from being a
            // divisor.
            n = size && n > (uint64_t(1) << 40) / size ? uint64_t(1) << 40 : n * size;
        }
    return std::min<uint64_t>(n, uint64_t(1) << 40);
}

// Local and static variables of a stage, each counted once where it first appears.
class PrivateStorage : public glslang::TIntermTraverser {
public:
    // Called by traverse for every mention of a variable in the linked tree. Uniforms, inputs and
    // outputs have other storage classes and are not counted.
    void visitSymbol(glslang::TIntermSymbol* symbol) override {
        const glslang::TStorageQualifier q = symbol->getType().getQualifier().storage;
        if (q != glslang::EvqTemporary && q != glslang::EvqGlobal) return;
        // The same symbol comes up at each use; the set of ids makes only the first one count.
        if (!seen_.insert(symbol->getId()).second) return;
        const uint64_t values = ValuesOf(symbol->getType());
        total += values;
        // The biggest array is kept apart with its name and line, so that CheckPrivateStorage can
        // point at the declaration most likely to blame.
        if (symbol->getType().isArray() && values > largestArray) {
            largestArray = values;
            arrayName = symbol->getName().c_str();
            arrayLine = symbol->getLoc().line;
        }
    }
    uint64_t total = 0;
    uint64_t largestArray = 0;
    std::string arrayName;
    int arrayLine = 0;

private:
    std::set<long long> seen_;
};

// Private storage a GL driver would have to allocate, checked before it sees the code.
bool CheckPrivateStorage(const Context& cx, const EntryRequest& rq, glslang::TIntermediate* intermediate,
                         std::string& errors) {
    // Without a tree there is nothing to measure, and the check passes.
    if (!intermediate || !intermediate->getTreeRoot()) return true;
    PrivateStorage storage;
    intermediate->getTreeRoot()->traverse(&storage);
    const std::string bound = std::to_string(kMaxPrivateValues) + " (" + std::to_string(kMaxPrivateValues / 4) +
                              " four-component registers)";
    // Must come before the test of the total: an array over the limit puts the total over it too,
    // and the general message would then hide the array's name and line. An array float4 t[5000]
    // holds 20000 values, more than the 16384 allowed.
    if (storage.largestArray > kMaxPrivateValues) {
        errors += Located(cx.src, SourceLine(cx, storage.arrayLine, rq.line),
                          "the local array '" + storage.arrayName + "' holds " + std::to_string(storage.largestArray) +
                              " values; a shader may keep at most " + bound + " in local and static variables");
        return false;
    }
    if (storage.total > kMaxPrivateValues) {
        errors += Located(cx.src, rq.line,
                          "'" + rq.entry + "' keeps " + std::to_string(storage.total) +
                              " values in local and static variables; a shader may keep at most " + bound);
        return false;
    }
    return true;
}

// Runs one entry point through glslang: parse, link, map bindings, check private storage, then
// emit SPIR-V. Returns false at the first step that fails; parse and link faults reach `errors`
// through RewriteLog, which maps them back to the effect's own lines.
bool ToSpirv(const Context& cx, const EntryRequest& rq, std::vector<uint32_t>& spirv, std::string& errors) {
    InitializeGlslang();
    const EShLanguage language = rq.stage == Stage::Vertex ? EShLangVertex : EShLangFragment;
    glslang::TShader shader(language);
    const char* strings[] = {cx.hlsl.c_str()};
    // Explicit lengths let glslang take the text by size rather than search for its end.
    const int lengths[] = {static_cast<int>(cx.hlsl.size())};
    const char* names[] = {cx.src.fileNames.front().c_str()};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setEntryPoint(rq.entry.c_str());
    // The first name is the entry point's in the SPIR-V, this one the function's in the HLSL; both
    // are the same here.
    shader.setSourceEntryPoint(rq.entry.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // ToGlsl picks every input and output location from these semantics, so without them it could
    // place none.
    shader.setEnvTargetHlslFunctionality1();  // keeps the HLSL semantics in the SPIR-V
    shader.setHlslIoMapping(true);
    // Vulkan rules want a binding or location on each resource, which effect source need not give.
    // The numbers chosen here are provisional: ToGlsl sets the ones that matter itself.
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    // The last two flags matter for effects: offsets in the parameter block follow HLSL packing
    // instead of GLSL's, and Direct3D 9 sampler objects are read as combined textures and
    // samplers, the form in which ToGlsl expects them.
    const EShMessages messages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                                          EShMsgHlslOffsets | EShMsgHlslDX9Compatible);
    if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
        errors += RewriteLog(shader.getInfoLog(), cx.src, cx.lastSourceLine, rq.line);
        return false;
    }
    // Declared after the shader so that it is destroyed first; glslang requires a program to go
    // before the shaders linked into it.
    glslang::TProgram program;
    program.addShader(&shader);
    // mapIO assigns the automatic bindings and locations asked for above, and works on the linked
    // program, so it has to follow link.
    if (!program.link(messages) || !program.mapIO()) {
        errors += RewriteLog(program.getInfoLog(), cx.src, cx.lastSourceLine, rq.line);
        return false;
    }
    if (!CheckPrivateStorage(cx, rq, program.getIntermediate(language), errors)) return false;
    glslang::SpvOptions options;
    options.validate = false;
    glslang::GlslangToSpv(*program.getIntermediate(language), spirv, &options);
    return !spirv.empty();
}

// The index of the parameter with this name, or -1 when there is none or it is not a sampler.
// ToGlsl thus tells effect samplers from other sampled objects.
int FindSampler(const Effect& e, const std::string& name) {
    const int p = FindParameter(e, name);
    return p >= 0 && e.parameters[p].type == BaseType::Sampler ? p : -1;
}

// CompilerGLSL with access to the variables themselves: varyings become private
// globals, which the generated main copies to and from vec4 interface variables.
class FxCompilerGlsl : public spirv_cross::CompilerGLSL {
public:
    using CompilerGLSL::CompilerGLSL;
    // get is a protected member of the SPIRV-Cross compiler, hence the derived class. Call it
    // before compile(), which writes the declarations according to the storage class.
    void MakePrivate(uint32_t id) { get<spirv_cross::SPIRVariable>(id).storage = spv::StorageClassPrivate; }
};

// Components of a float scalar or vector varying; 0 for anything else.
int FloatComponents(const spirv_cross::SPIRType& type) {
    // Matrices show up as more than one column. They and arrays give 0, which callers turn into an
    // error, since such a varying does not fit one vec4.
    if (type.basetype != spirv_cross::SPIRType::Float || type.columns != 1 || !type.array.empty()) return 0;
    return static_cast<int>(type.vecsize);
}

std::string VaryingName(int location) { return "fx_vary" + std::to_string(location); }

// vec4 of a varying with n components, padded as Direct3D 9 reads missing ones.
std::string PadToVec4(const std::string& v, int n) {
    switch (n) {
        case 1: return "vec4(" + v + ", 0.0, 0.0, 1.0)";
        case 2: return "vec4(" + v + ", 0.0, 1.0)";
        case 3: return "vec4(" + v + ", 1.0)";
        default: return v;
    }
}

// The components of the vec4 that a narrower input takes: n = 2 gives "fx_i0 = fx_vary0.xy". Four
// need no swizzle.
std::string Swizzle(int n) { return n == 1 ? ".x" : n == 2 ? ".xy" : n == 3 ? ".xyz" : ""; }

// The GLSL type of n floats.
std::string FloatType(int n) { return n == 1 ? "float" : "vec" + std::to_string(n); }

// SPIRV-Cross declares some of the privatised varyings itself and drops others; the
// missing ones are declared after the preprocessor lines at the top.
std::string DeclarePrivates(std::string glsl, const std::vector<std::pair<std::string, std::string>>& privates) {
    // Compares against the exact text SPIRV-Cross writes, such as "vec2 fx_i0;". A variable
    // already declared is left alone, because a second declaration in the same scope is an error
    // in GLSL.
    std::string missing;
    for (const auto& [name, type] : privates)
        if (glsl.find(type + " " + name + ";") == std::string::npos) missing += type + " " + name + ";\n";
    // Steps over the run of lines that start with '#'. The #version line must stay first and
    // extensions must precede other code, so the declarations go right after them, ahead of any
    // function that uses the names.
    size_t at = 0;
    while (at < glsl.size() && glsl[at] == '#') {
        const size_t end = glsl.find('\n', at);
        at = end == std::string::npos ? glsl.size() : end + 1;
    }
    glsl.insert(at, missing);
    return glsl;
}

// Frees the name main for the wrapper ToGlsl appends, which calls the shader's code as fx_main. It
// must run before that wrapper is added, or there would be two candidates to rename.
std::string ReplaceMainName(std::string glsl) {
    const std::string from = "void main()";
    const size_t at = glsl.find(from);
    if (at != std::string::npos) glsl.replace(at, from.size(), "void fx_main()");
    return glsl;
}

// SPIR-V -> GLSL with the device's conventions (see the header).
bool ToGlsl(const Context& cx, const EntryRequest& rq, std::vector<uint32_t> spirv, StageProgram& out,
            std::string& errors) {
    // The lists in `out` are appended to, so it has to start empty. The code works in three steps:
    // reflect and rename the resources, turn the varyings into private globals while collecting
    // the text that feeds them, then compile and wrap the result in a new main.
    const bool vertex = rq.stage == Stage::Vertex;
    FxCompilerGlsl glsl(std::move(spirv));
    spirv_cross::CompilerGLSL::Options options;
    options.version = 450;
    options.es = false;
    // Asks for OpenGL's dialect: combined samplers and plain bindings, without descriptor sets.
    options.vulkan_semantics = false;
    glsl.set_common_options(options);
    const spirv_cross::ShaderResources res = glsl.get_shader_resources();
    auto fail = [&](const std::string& message) {
        errors += Located(cx.src, rq.line, message);
        return false;
    };

    for (const auto& ub : res.uniform_buffers) {
        // glslang gathers the parameters declared at global scope in one block named "$Global". A
        // block with any other name comes from a cbuffer in the source.
        const std::string blockName = glsl.get_name(ub.base_type_id);
        if (blockName != "$Global" && ub.name != "$Global")
            return fail("constant buffers are not supported; declare parameters at global scope");
        // Each stage has its own block name and binding (0 vertex, 1 pixel), since the two layouts
        // can differ and GL wants blocks of one name to match across the stages of a program.
        glsl.set_name(ub.id, vertex ? "fx_vs" : "fx_ps");
        glsl.set_name(ub.base_type_id, vertex ? "fx_VsGlobals" : "fx_PsGlobals");
        glsl.unset_decoration(ub.id, spv::DecorationDescriptorSet);
        glsl.set_decoration(ub.id, spv::DecorationBinding, vertex ? 0 : 1);
        const spirv_cross::SPIRType& type = glsl.get_type(ub.base_type_id);
        out.blockSize = static_cast<uint32_t>(glsl.get_declared_struct_size(type));
        if (out.blockSize > kMaxBlockBytes)
            return fail("the parameters take " + std::to_string(out.blockSize) + " bytes, more than " +
                        std::to_string(kMaxBlockBytes));
        // Records where each parameter lies in the block, taken from the compiled layout and not
        // worked out again from the HLSL. The member's name is what ties it to an effect parameter
        // in CheckStages.
        for (uint32_t i = 0; i < type.member_types.size(); ++i) {
            const spirv_cross::SPIRType& member = glsl.get_type(type.member_types[i]);
            BlockMember m;
            m.name = glsl.get_member_name(ub.base_type_id, i);
            m.offset = glsl.type_struct_member_offset(type, i);
            m.size = static_cast<uint32_t>(glsl.get_declared_struct_member_size(type, i));
            // SPIRV-Cross throws when asked for a stride a member does not have, so this one is
            // asked for arrays and the next for matrices only.
            if (!member.array.empty()) m.arrayStride = glsl.type_struct_member_array_stride(type, i);
            if (member.columns > 1) m.matrixStride = glsl.type_struct_member_matrix_stride(type, i);
            // Kept as the SPIR-V has it. HLSL and SPIR-V name rows and columns the other way
            // round, and Reach shows how the flag is to be read.
            m.spirvRowMajor = glsl.has_member_decoration(ub.base_type_id, i, spv::DecorationRowMajor);
            out.block.push_back(std::move(m));
        }
        // Marks the members that the entry point reads; the block itself lists every parameter the
        // compiler placed in it.
        for (const spirv_cross::BufferRange& r : glsl.get_active_buffer_ranges(ub.id))
            if (r.index < out.block.size()) out.block[r.index].used = true;
    }
    // Objects of Direct3D 10 shader code (Texture2D, SamplerState) may sit beside an
    // entry point that does not read them.
    const auto active = glsl.get_active_interface_variables();
    auto anyActive = [&](const spirv_cross::SmallVector<spirv_cross::Resource>& list) {
        return std::any_of(list.begin(), list.end(), [&](const spirv_cross::Resource& r) { return active.count(r.id); });
    };
    if (anyActive(res.separate_images) || anyActive(res.separate_samplers) || anyActive(res.storage_images) ||
        anyActive(res.storage_buffers))
        return fail("only sampler, sampler2D, sampler3D and samplerCUBE objects are supported");
    // Units are the stage's own, as Direct3D 9 counts sampler registers per shader: the
    // samplers this stage reads, in declaration order. The others are not emitted.
    std::vector<std::pair<int, uint32_t>> read;  // parameter, variable
    // The name is checked before use is considered, so an unknown sampler object fails the stage
    // even when the entry point never reads it. One that is known but not read is skipped and
    // takes no unit.
    for (const auto& s : res.sampled_images) {
        const int p = FindSampler(cx.effect, glsl.get_name(s.id));
        if (p < 0) return fail("sampler '" + glsl.get_name(s.id) + "' is not an effect sampler");
        if (!active.count(s.id)) continue;
        if (vertex) return fail("vertex shaders cannot sample textures here");
        read.emplace_back(p, s.id);
    }
    // Sorting by parameter index makes the units depend on the effect's declaration order and not
    // on the order SPIRV-Cross lists them. Reading parameters 5 and 2 puts 2 on unit 0 and 5 on
    // unit 1.
    std::sort(read.begin(), read.end());
    if (read.size() > kMaxStageSamplers)
        return fail("this pixel shader reads " + std::to_string(read.size()) + " samplers; a Direct3D 9 pixel " +
                    "shader reads at most " + std::to_string(kMaxStageSamplers));
    // The binding in the GLSL and the unit in out.samplers must be the same number: the first is
    // where the shader samples, the second tells the caller where to bind.
    for (size_t unit = 0; unit < read.size(); ++unit) {
        glsl.unset_decoration(read[unit].second, spv::DecorationDescriptorSet);
        glsl.set_decoration(read[unit].second, spv::DecorationBinding, static_cast<uint32_t>(unit));
        out.samplers.push_back(SamplerBinding{read[unit].first, static_cast<int>(unit)});
    }
    // Keeps variables the entry point does not touch out of the generated code. It has to be set
    // before compile().
    glsl.set_enabled_interface_variables(active);

    auto semanticOf = [&](uint32_t id) { return glsl.get_decoration_string(id, spv::DecorationHlslSemanticGOOGLE); };
    // Varyings between the stages are vec4 at a location fixed by semantic, whatever
    // width each stage declares (Direct3D 9 lets a pixel shader read fewer or more
    // components than the vertex shader writes); the shader's own variables become
    // private globals that the generated main fills or reads.
    std::string declarations, before, after;
    std::vector<std::pair<std::string, std::string>> privates;  // name, type
    // Handles one varying, or returns false without changing anything when it is not a float
    // scalar or vector. A vertex output float3 at TEXCOORD1 becomes the global fx_o1 with
    // "fx_vary1 = vec4(fx_o1, 1.0);" after fx_main; a pixel input float2 at TEXCOORD0 becomes
    // fx_i0 with "fx_i0 = fx_vary0.xy;" before it.
    auto addVarying = [&](uint32_t id, uint32_t typeId, int location, bool output) -> bool {
        const int n = FloatComponents(glsl.get_type(typeId));
        if (n == 0) return false;
        const std::string own = (output ? "fx_o" : "fx_i") + std::to_string(location);
        const std::string vary = VaryingName(location);
        glsl.set_name(id, own);
        glsl.MakePrivate(id);
        privates.emplace_back(own, FloatType(n));
        declarations += "layout(location = " + std::to_string(location) + ") " + (output ? "out" : "in") +
                        " vec4 " + vary + ";\n";
        if (output)
            after += "    " + vary + " = " + PadToVec4(own, n) + ";\n";
        else
            before += "    " + own + " = " + vary + Swizzle(n) + ";\n";
        // VertexGlslFor and the two generated vertex shaders use this list to learn what the pixel
        // stage reads.
        out.varyings.push_back(location);
        return true;
    };
    bool pixelPosition = false;
    for (const auto& in : res.stage_inputs) {
        const std::string semantic = semanticOf(in.id);
        if (!vertex && IsPixelPositionSemantic(semantic)) {
            // VPOS is no varying: it is computed in the generated main and does not enter
            // out.varyings, so no vertex shader has to write it.
            const int n = FloatComponents(glsl.get_type(in.base_type_id));
            if (n == 0) return fail("input 'VPOS' of '" + rq.entry + "' must be float or a float vector");
            // gl_FragCoord counts rows from the bottom where the device draws with the
            // lower-left origin (the window's framebuffer): dx9_PixelOffset.zw turn
            // its y into Direct3D's row.
            glsl.set_name(in.id, "fx_vpos");
            glsl.MakePrivate(in.id);
            privates.emplace_back("fx_vpos", FloatType(n));
            // gl_FragCoord.x is 0.5 at the centre of the leftmost column, so taking off 0.5 gives
            // column 0.
            before += "    fx_vpos = vec4(gl_FragCoord.x - 0.5, gl_FragCoord.y * dx9_PixelOffset.z + dx9_PixelOffset.w, "
                      "0.0, 0.0)" + Swizzle(n) + ";\n";
            pixelPosition = true;
            continue;
        }
        // Vertex inputs are device attributes, while pixel inputs are varyings. The position is
        // tested apart because VaryingLocation has no entry for it.
        const int location = vertex ? VertexInputLocation(semantic)
                                    : (IsPositionSemantic(semantic) ? kPositionLocation : VaryingLocation(semantic));
        if (location < 0) return fail("input semantic '" + semantic + "' of '" + rq.entry + "' is not supported");
        if (!vertex && addVarying(in.id, in.base_type_id, location, false)) continue;
        if (!vertex) return fail("input '" + semantic + "' of '" + rq.entry + "' must be float or a float vector");
        // Only vertex inputs get here. They keep their declared type and variable and merely get
        // the attribute's location.
        glsl.set_decoration(in.id, spv::DecorationLocation, static_cast<uint32_t>(location));
    }
    bool positionOut = false, depthOut = false;
    for (const auto& o : res.stage_outputs) {
        const std::string semantic = semanticOf(o.id);
        int location = -1;
        if (vertex) {
            // POSITION also goes to gl_Position, below; the varying stays for pixel
            // shaders that read POSITION.
            positionOut |= IsPositionSemantic(semantic);
            // Uses the same table as the pixel inputs above, which is what makes the two stages
            // meet at a location whatever order their structures are declared in.
            location = IsPositionSemantic(semantic) ? kPositionLocation : VaryingLocation(semantic);
            if (location >= 0 && addVarying(o.id, o.base_type_id, location, true)) continue;
            if (location >= 0)
                return fail("output '" + semantic + "' of '" + rq.entry + "' must be float or a float vector");
        } else if (SplitSemantic(semantic).first == "DEPTH" || SplitSemantic(semantic).first == "SV_DEPTH") {
            // The shader's depth becomes an ordinary output under a fixed name, which the
            // generated main copies to gl_FragDepth. It still needs a location, one that no colour
            // uses.
            glsl.set_name(o.id, "fx_out_depth");
            location = kDepthLocation;
            depthOut = true;
        } else {
            location = ColorOutputLocation(semantic);
        }
        if (location < 0) return fail("output semantic '" + semantic + "' of '" + rq.entry + "' is not supported");
        glsl.set_decoration(o.id, spv::DecorationLocation, static_cast<uint32_t>(location));
    }

    // compile() must come after all the renaming, decorating and storage changes above, since it
    // writes the text from them. The renamed code and its globals come first, then the vec4
    // interface, so that the main below can use both.
    std::string text = DeclarePrivates(ReplaceMainName(glsl.compile()), privates) + "\n" + declarations;
    if (vertex) {
        text += "uniform vec4 dx9_PixelOffset;\n\nvoid main()\n{\n    fx_main();\n" + after;
        // The copy comes after the `after` text, which has just filled the position varying from
        // the shader's own variable. The pixel offset that follows is multiplied by w, so that the
        // perspective divide leaves exactly that offset on the screen; the varying itself keeps
        // the position without it.
        if (positionOut) text += "    gl_Position = " + VaryingName(kPositionLocation) + ";\n";
        // Direct3D 9 pixel centres sit on integer coordinates.
        text += "    gl_Position.xy += dx9_PixelOffset.xy * gl_Position.w;\n" + std::string(kPadMarker) + "}\n";
    } else {
        // The pixel stage declares the uniform only when it reads VPOS, the one thing there that
        // uses it.
        if (pixelPosition) text += "uniform vec4 dx9_PixelOffset;\n";
        // Inputs are copied before fx_main because the shader's code reads the private globals,
        // which nothing else sets.
        text += "\nvoid main()\n{\n" + before + "    fx_main();\n";
        if (depthOut) text += "    gl_FragDepth = fx_out_depth;\n";
        text += "}\n";
    }
    out.glsl = std::move(text);
    return true;
}

// Takes one request from HLSL to GLSL. `out` may be partly filled when this returns false.
bool CompileStage(const Context& cx, const EntryRequest& rq, StageProgram& out, std::string& errors) {
    out.stage = rq.stage;
    out.entry = rq.entry;
    std::vector<uint32_t> spirv;
    if (!ToSpirv(cx, rq, spirv, errors)) return false;
    // SPIRV-Cross reports code it cannot translate by throwing; the exception becomes an ordinary
    // error at the pass's shader line.
    try {
        return ToGlsl(cx, rq, std::move(spirv), out, errors);
    } catch (const std::exception& e) {
        errors += Located(cx.src, rq.line, std::string("shader translation failed: ") + e.what());
        return false;
    }
}

// ---- requests as bytes: the helper's frames ----------------------------------------

std::string EncodeRequest(const CompileRequest& rq) {
    // DecodeRequest reads these fields in the same order, so the two must change together.
    // SourceHash hashes the same bytes, so a change of layout also changes the cache keys.
    std::string out;
    Writer w(out);
    w.U32(static_cast<uint32_t>(rq.src.fileNames.size()));
    for (const std::string& name : rq.src.fileNames) w.Str(name);
    w.U32(static_cast<uint32_t>(rq.src.lines.size()));
    for (const SourceLocation& l : rq.src.lines) {
        w.U32(static_cast<uint32_t>(l.file));
        w.U32(static_cast<uint32_t>(l.line));
    }
    w.Str(rq.hlsl);
    w.U32(static_cast<uint32_t>(rq.lastSourceLine));
    w.U32(static_cast<uint32_t>(rq.effect.parameters.size()));
    for (const Parameter& p : rq.effect.parameters) {
        w.Str(p.name);
        w.U32(static_cast<uint32_t>(p.type));
    }
    w.U32(static_cast<uint32_t>(rq.entries.size()));
    for (const EntryRequest& e : rq.entries) {
        w.U32(static_cast<uint32_t>(e.stage));
        w.Str(e.entry);
        w.U32(static_cast<uint32_t>(e.line));
    }
    return out;
}

// Reads what EncodeRequest wrote and refuses anything else. `rq` may be half filled on false and
// must not be used then.
bool DecodeRequest(const std::string& in, CompileRequest& rq) {
    Reader r(in);
    uint32_t files, lines, parameters, entries;
    // At least one file name is needed, since messages and glslang's source name take the first.
    // The number given with a count follows the item's encoding: 8 for a line below is its two
    // 32-bit fields.
    if (!r.Count(files, 4) || files == 0) return false;
    rq.src.fileNames.resize(files);
    for (std::string& name : rq.src.fileNames)
        if (!r.Str(name)) return false;
    if (!r.Count(lines, 8)) return false;
    rq.src.lines.resize(lines);
    // The cast turns a negative file index into a huge one, so a single comparison refuses both
    // ends of the range.
    for (SourceLocation& l : rq.src.lines)
        if (!r.Int(l.file) || static_cast<uint32_t>(l.file) >= files || !r.Int(l.line)) return false;
    if (!r.Str(rq.hlsl) || !r.Int(rq.lastSourceLine) || !r.Count(parameters, 8)) return false;
    rq.effect.parameters.resize(parameters);
    for (Parameter& p : rq.effect.parameters) {
        uint32_t type;
        // Values past BaseType::Struct are refused before the cast. An enumerator added after
        // Struct would need this bound moved.
        if (!r.Str(p.name) || !r.U32(type) || type > static_cast<uint32_t>(BaseType::Struct)) return false;
        p.type = static_cast<BaseType>(type);
    }
    if (!r.Count(entries, 12)) return false;
    rq.entries.resize(entries);
    for (EntryRequest& e : rq.entries) {
        uint32_t stage;
        // The encoder writes the numeric value of Stage, and this reads 0 as vertex and 1 as
        // pixel; the enumeration has to keep those values.
        if (!r.U32(stage) || stage > 1 || !r.Str(e.entry) || !r.Int(e.line)) return false;
        e.stage = stage ? Stage::Pixel : Stage::Vertex;
    }
    // Bytes left over mean that the request is not what it claims to be.
    return r.AtEnd();
}

bool IsNumeric(const Parameter& p) {
    return p.type == BaseType::Float || p.type == BaseType::Int || p.type == BaseType::Bool;
}

// The bytes a parameter's values reach inside its member, as effect.cpp places them.
uint64_t Reach(const Parameter& p, const BlockMember& m) {
    // Dimensions of 0 count as 1, so that the subtractions below cannot wrap round in unsigned
    // arithmetic.
    const uint64_t rows = static_cast<uint64_t>(std::max(1, p.rows)), cols = static_cast<uint64_t>(std::max(1, p.cols));
    const uint64_t elements = static_cast<uint64_t>(std::max(1, p.elements));
    uint64_t extent = cols * 4;
    // The flag decides which dimension steps by the stride. For 4 rows, 3 columns and a stride of
    // 16, row-major reaches 2 * 16 + 3 * 4 + 4 = 48 bytes, the other order 3 * 16 + 2 * 4 + 4 =
    // 60.
    if (p.isMatrix)
        extent = m.spirvRowMajor ? (cols - 1) * m.matrixStride + (rows - 1) * 4 + 4
                                 : (rows - 1) * m.matrixStride + (cols - 1) * 4 + 4;
    // The last element need not fill its stride: float a[10] with a stride of 16 reaches 9 * 16 +
    // 4 = 148 bytes. With one element the stride drops out.
    return (elements - 1) * m.arrayStride + extent;
}

// Stages from outside this process (the cache, the helper) are used only when they
// are exactly the stages asked for and every layout field stays inside its block.
bool CheckStages(const std::vector<StageProgram>& stages, const std::vector<EntryRequest>& entries, const Effect& e,
                 std::string& why) {
    // The order counts as well as the number, because passes refer to stages by index.
    if (stages.size() != entries.size()) {
        why = "it holds other stages";
        return false;
    }
    for (size_t i = 0; i < stages.size(); ++i) {
        const StageProgram& s = stages[i];
        if (s.stage != entries[i].stage || s.entry != entries[i].entry) {
            why = "it holds other stages";
            return false;
        }
        // Code that takes the text as a C string would stop at a NUL and see a shorter shader than
        // the one checked here.
        if (s.glsl.empty() || s.glsl.find('\0') != std::string::npos) {
            why = "a stage without code";
            return false;
        }
        if (s.blockSize > kMaxBlockBytes) {
            why = "a parameter block of " + std::to_string(s.blockSize) + " bytes";
            return false;
        }
        for (const BlockMember& m : s.block) {
            const int p = FindParameter(e, m.name);
            // The sum is made in 64 bits, so a large offset cannot wrap round and pass. For a
            // numeric parameter, the values written must also end inside the member, or they would
            // spill over its neighbours; a member that matches no numeric parameter is only held
            // to the block.
            const bool inside = static_cast<uint64_t>(m.offset) + m.size <= s.blockSize &&
                                (p < 0 || !IsNumeric(e.parameters[p]) || Reach(e.parameters[p], m) <= m.size);
            if (!inside) {
                why = "the layout of '" + m.name + "' leaves its block";
                return false;
            }
        }
        // The parameter must exist and be a sampler, since its index is later used to look the
        // sampler up. The order of the tests keeps a bad index from reaching the array.
        for (const SamplerBinding& b : s.samplers)
            if (b.parameter < 0 || static_cast<size_t>(b.parameter) >= e.parameters.size() ||
                e.parameters[b.parameter].type != BaseType::Sampler || b.unit < 0 || b.unit >= 16) {
                why = "a sampler binding outside the effect";
                return false;
            }
    }
    return true;
}

bool CompileStages(const Context& cx, const std::vector<EntryRequest>& requests, std::vector<StageProgram>& stages,
                   std::string& errors) {
    // Gives every request its slot up front, so stages[i] belongs to requests[i]. Stops at the
    // first stage that fails; the later slots then stay empty.
    stages.resize(requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
        if (!CompileStage(cx, requests[i], stages[i], errors)) return false;
    return true;
}

// glslang is not hardened against hostile source: the stages are compiled in the
// helper process, so that a crash or a hang there becomes an error message here.
bool CompileStagesIsolated(const CompileRequest& rq, const std::string& request, std::vector<StageProgram>& stages,
                           std::string& errors, HelperCancel* cancel) {
    stages.clear();
    // A failure of the helper as a whole belongs to no single stage, so it is reported at the
    // first entry's line.
    const int line = rq.entries.empty() ? 1 : rq.entries.front().line;
    std::string response, failure;
    if (!RunHelper(CompilerHelperPath(), HelperArguments(), request, kCompileTimeoutMs, response, failure, cancel)) {
        errors += Located(rq.src, line, failure);
        return false;
    }
    Reader r(response);
    uint32_t ok = 0;
    std::string messages, why;
    // The answer has the form CompileRequestBytes writes: a success flag of 0 or 1, then the
    // stages and the messages. It may come from a process that went wrong, so nothing is used
    // before it has been read whole.
    if (!r.U32(ok) || ok > 1 || !ReadStages(r, stages, messages)) {
        stages.clear();
        errors += Located(rq.src, line, "the shader compiler answered with damaged stages");
        return false;
    }
    // The helper was sent the file names and line map, so its messages are already located and
    // need no rewriting.
    errors += messages;
    if (!ok) {
        stages.clear();
        return false;
    }
    // An answer that reads well can still hold wrong stages; it gets the same check as a cache
    // entry. On every failure `stages` is left empty.
    if (!CheckStages(stages, rq.entries, rq.effect, why)) {
        stages.clear();
        errors += Located(rq.src, line, "the shader compiler answered with damaged stages (" + why + ")");
        return false;
    }
    return true;
}

// ---- the cache ------------------------------------------------------------------------

// What an entry must say it was made from: the preprocessed text the compiler is
// handed (with the wrappers and the entry points), the caller's macros and every
// included file's content hash. Names of files and the line map are left out: they
// only reach messages, and the same effect read from another folder is the same.
Hash128 SourceHash(const CompileRequest& rq) {
    // Works on a copy with the names and line map replaced by a single empty name. The encoding
    // still covers the text, the parameters, the entry points and their lines.
    CompileRequest anonymous = rq;
    anonymous.src = Preprocessed{};
    anonymous.src.fileNames.push_back(std::string());
    std::string bytes = EncodeRequest(anonymous);
    Writer w(bytes);
    // Writing the count ahead of each list keeps macros and includes apart, so that two different
    // sets cannot run together into the same bytes.
    w.U32(static_cast<uint32_t>(rq.src.macros.size()));
    for (const Define& d : rq.src.macros) {
        w.Str(d.name);
        w.Str(d.value);
    }
    w.U32(static_cast<uint32_t>(rq.src.includes.size()));
    for (const IncludedFile& f : rq.src.includes) {
        w.U32(static_cast<uint32_t>(f.contentHash));
        w.U32(static_cast<uint32_t>(f.contentHash >> 32));
    }
    return HashBytes(bytes);
}

// Decides whether a decoded entry may stand in for a compile, and fills `stages` if so. The stored
// compiler and source are compared again, although the key was made from them, because the key
// only names the file and says nothing about what is in it.
bool UseEntry(const CacheEntry& entry, const CompileRequest& rq, const Hash128& source,
              std::vector<StageProgram>& stages, std::string& why) {
    std::string messages;
    Reader r(entry.payload);
    bool ok = false;
    if (entry.compiler != CompilerIdentity())
        why = "made by another compiler";
    else if (entry.source != source)
        why = "made from another effect";
    else if (!ReadStages(r, stages, messages) || !messages.empty())
        why = "its stages cannot be read";
    else
        ok = CheckStages(stages, rq.entries, rq.effect, why);
    // The caller goes on to compile into the same list, so a refused entry must leave nothing
    // behind.
    if (!ok) stages.clear();
    return ok;
}

void ReportDiscarded(const std::string& file, const std::string& key, const std::string& why) {
    // Goes to standard error and not into `errors`, because a refused entry does not fail the
    // compile.
    std::fprintf(stderr, "%s: the cached shaders %s were not used (%s); compiling from source\n", file.c_str(),
                 CachePath(key).c_str(), why.c_str());
}

bool ResolveSamplers(const Preprocessed& file, CompiledEffect& ce, std::string& errors) {
    const Effect& e = ce.effect;
    ce.samplers.clear();
    for (size_t i = 0; i < e.parameters.size(); ++i) {
        const Parameter& p = e.parameters[i];
        if (p.type != BaseType::Sampler) continue;
        CompiledSampler s;
        s.parameter = static_cast<int>(i);
        // Parsing is over by now, so a sampler may name a texture declared after it. A sampler
        // without a texture is allowed and keeps the default index.
        if (!p.samplerTexture.empty()) {
            s.texture = FindParameter(e, p.samplerTexture);
            if (s.texture < 0 || e.parameters[s.texture].type != BaseType::Texture) {
                errors += Located(file, p.line, "sampler '" + p.name + "' names '" + p.samplerTexture +
                                                    "', which is not a texture");
                return false;
            }
        }
        // The states keep their source order. One that cannot be resolved fails the effect at its
        // own line.
        for (const StateAssignment& a : p.samplerStates) {
            StateValue v;
            std::string message;
            if (!ResolveSamplerState(a, e, v, message)) {
                errors += Located(file, a.line, message);
                return false;
            }
            s.states.push_back(v);
        }
        ce.samplers.push_back(std::move(s));
    }
    return true;
}

// The function a pass compiles: the entry itself, or a generated wrapper that binds
// the literal arguments to its uniform parameters. Wrappers go one per line after the
// effect's own text.
bool EntryFor(const Preprocessed& file, const Effect& e, const ShaderRef& ref, std::string& wrappers,
              std::map<std::string, std::string>& wrapperNames, std::string& entry,
              std::string& errors) {
    const int f = FindFunction(e, ref.entry);
    if (f < 0) {
        errors += Located(file, ref.line, "entry point '" + ref.entry + "' is not defined");
        return false;
    }
    // A wrapper passes parameters on by name, so each needs one. The test comes before the
    // arguments are looked at and so holds for entries used directly too.
    for (size_t i = 0; i < e.functions[f].params.size(); ++i)
        if (!e.functions[f].params[i].named) {
            errors += Located(file, e.functions[f].line,
                              "parameter " + std::to_string(i + 1) + " of entry point '" + ref.entry + "' has no name");
            return false;
        }
    if (ref.args.empty()) {
        entry = ref.entry;
        return true;
    }
    // The function and its literal arguments together name a wrapper. Passes that give the same
    // ones share it, and so share one compiled stage as well.
    std::string key = ref.entry;
    for (const std::string& a : ref.args) key += "," + a;
    const auto found = wrapperNames.find(key);
    if (found != wrapperNames.end()) {
        entry = found->second;
        return true;
    }
    const Function& fn = e.functions[f];
    size_t uniforms = 0;
    for (const FunctionParam& p : fn.params) uniforms += p.isUniform;
    // The counts must match exactly: the loop below takes one argument per uniform parameter
    // without checking for the end of the list.
    if (uniforms != ref.args.size()) {
        errors += Located(file, ref.line,
                          "'" + ref.entry + "' has " + std::to_string(uniforms) + " uniform parameters, " +
                              std::to_string(ref.args.size()) + " arguments given");
        return false;
    }
    // The map grows by one with each wrapper, so its size is a fresh number every time.
    entry = "fx_entry_" + std::to_string(wrapperNames.size());
    std::string params, call;
    size_t arg = 0;
    // Uniform parameters turn into their literals in the call; the rest stay parameters of the
    // wrapper under their own names. PS(float2 uv : TEXCOORD0, uniform bool lit) with the argument
    // true gives "fx_entry_0(float2 uv : TEXCOORD0)", which calls "PS(uv, (true))".
    for (const FunctionParam& p : fn.params) {
        if (!call.empty()) call += ", ";
        if (p.isUniform) {
            call += "(" + ref.args[arg++] + ")";
        } else {
            if (!params.empty()) params += ", ";
            params += p.text;
            call += p.name;
        }
    }
    // A void function gives its results through out parameters, so its wrapper has nothing to
    // return.
    const bool returns = fn.returnType != "void";
    wrappers += fn.returnType + " " + entry + "(" + params + ")" + (fn.semantic.empty() ? "" : " : " + fn.semantic) +
                " { " + (returns ? "return " : "") + ref.entry + "(" + call + "); }\n";
    wrapperNames.emplace(key, entry);
    return true;
}

// A Direct3D 10 or later profile (vs_4_0, ps_5_0) gets a message of its own.
bool CheckProfile(const Preprocessed& file, const ShaderRef& ref, const char* prefix, std::string& errors) {
    // The profile is only checked and never handed on to the compiler, so two passes that compile
    // one function under different profiles share a stage.
    const std::string& p = ref.profile;
    const bool ours = p.rfind(prefix, 0) == 0;
    // The character after the prefix is the major version: "vs_3_0" has '3' and passes, "ps_5_0"
    // has '5' and is refused. The size test keeps a bare "vs_" from being read past its end.
    const char major = ours && p.size() > 3 ? p[3] : '\0';
    if (ours && !(major >= '4' && major <= '9')) return true;
    if (ours)
        errors += Located(file, ref.line, "profile '" + p + "' is a Direct3D 10 or later profile; a Direct3D 9 " +
                                              "technique compiles " + prefix + "1_1 to " + prefix + "3_0");
    else
        errors += Located(file, ref.line, "profile '" + p + "' is not a " + prefix + "* profile");
    return false;
}

}  // namespace

// Makes a vertex stage fit a given pixel stage: varyings that the pixel stage reads and the vertex
// stage lacks are declared and set to zero, so that no input is left undefined. With vertex
// varyings {30, 0} and pixel varyings {0, 1}, only location 1 is added.
std::string VertexGlslFor(const StageProgram& vertex, const StageProgram& pixel) {
    std::string declarations, writes;
    for (int location : pixel.varyings) {
        if (std::find(vertex.varyings.begin(), vertex.varyings.end(), location) != vertex.varyings.end()) continue;
        declarations += "layout(location = " + std::to_string(location) + ") out vec4 " + VaryingName(location) + ";\n";
        writes += "    " + VaryingName(location) + " = vec4(0.0);\n";
    }
    const size_t marker = vertex.glsl.rfind(kPadMarker);
    // The shader's own function is called fx_main, which this text does not match, so the search
    // finds the generated main.
    const size_t main = vertex.glsl.rfind("void main()");
    // With nothing missing, or text that lacks the expected landmarks, the code is returned as it
    // is.
    if (declarations.empty() || marker == std::string::npos || main == std::string::npos || main > marker)
        return vertex.glsl;
    std::string glsl = vertex.glsl;
    // The later position is filled first; inserting the declarations before main would shift the
    // marker and make its offset wrong.
    glsl.insert(marker, writes);
    glsl.insert(main, declarations);
    return glsl;
}

std::string FixedFunctionVertexGlsl(const StageProgram& pixel) {
    // Vertex inputs at d3d9gl::AttribLocation: POSITION(T) 0, COLOR0 2, COLOR1 3,
    // TEXCOORD0..7 4..11; a missing one reads (0, 0, 0, 1).
    std::string s = "#version 450 core\nlayout(location = 0) in vec4 a_position;\n"
                    "layout(location = 2) in vec4 a_color0;\nlayout(location = 3) in vec4 a_color1;\n";
    for (int i = 0; i < 8; ++i)
        s += "layout(location = " + std::to_string(4 + i) + ") in vec4 a_tex" + std::to_string(i) + ";\n";
    // x and y are the viewport's corner, z and w scale factors. (x - left) * z - 1 puts the left
    // edge at -1, and the right edge at 1 when z is 2 / width; y is turned over because Direct3D
    // counts rows downwards. The result is multiplied by w again, so that the GPU's divide
    // restores it while varyings are still interpolated with perspective.
    s += "uniform vec4 dx9_Viewport;\nuniform float dx9_PositionT;\n";
    std::string writes;
    for (int location : pixel.varyings) {
        s += "layout(location = " + std::to_string(location) + ") out vec4 " + VaryingName(location) + ";\n";
        std::string value = "vec4(0.0)";
        // The numbers are those of VaryingLocation: 0 to 7 are TEXCOORD0 to 7, 16 and 17 the two
        // colours. Any other varying the pixel shader reads gets zero.
        if (location < 8) value = "a_tex" + std::to_string(location);
        if (location == 16) value = "a_color0";
        if (location == 17) value = "a_color1";
        writes += "    " + VaryingName(location) + " = " + value + ";\n";
    }
    // As the device's fixed-function program places vertices: pre-transformed ones in
    // pixels of the viewport with Direct3D's pixel centres, others as clip positions.
    s += "void main() {\n"
         "    if (dx9_PositionT != 0.0) {\n"
         "        float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
         "        vec2 ndc = vec2((a_position.x + " + std::to_string(d3d9gl::kPixelShiftX) +
         " - dx9_Viewport.x) * dx9_Viewport.z - 1.0,\n"
         "                        1.0 - (a_position.y + " + std::to_string(d3d9gl::kPixelShiftY) +
         " - dx9_Viewport.y) * dx9_Viewport.w);\n"
         "        gl_Position = vec4(ndc * w, a_position.z * w, w);\n"
         "    } else {\n"
         "        gl_Position = vec4(a_position.xyz, 1.0);\n"
         "    }\n" + writes + "}\n";
    return s;
}

// Needs no vertex buffer: three vertices drawn as a triangle are placed by gl_VertexID. Each
// varying gets the same coordinates, whatever its semantic; uv runs from 0 to 2 along the
// triangle's edges and so from 0 to 1 across the visible target.
std::string CoverVertexGlsl(const StageProgram& pixel) {
    std::string s = "#version 450 core\n", writes;
    for (int location : pixel.varyings) {
        s += "layout(location = " + std::to_string(location) + ") out vec4 " + VaryingName(location) + ";\n";
        writes += "    " + VaryingName(location) + " = vec4(uv, 0.5, 1.0);\n";
    }
    // One triangle, (-1, -1), (3, -1), (-1, 3): the whole target, each pixel once.
    s += "void main() {\n"
         "    vec2 p = vec2(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0);\n"
         "    vec2 uv = p * 0.5 + 0.5;\n"
         "    gl_Position = vec4(p, 0.5, 1.0);\n" + writes + "}\n";
    return s;
}

// The one table both stages use to meet. Its ranges must not overlap, must stay below
// kPositionLocation and must agree with the numbers in FixedFunctionVertexGlsl. Cached stages have
// these locations written into their code, so a change needs a new kLayerVersion.
int VaryingLocation(const std::string& semantic) {
    const auto [base, index] = SplitSemantic(semantic);
    if (base == "TEXCOORD" && index < 16) return index;
    if (base == "COLOR" && index < 4) return 16 + index;
    if (base == "FOG" && index == 0) return 20;
    if (base == "PSIZE" && index == 0) return 21;
    if (base == "NORMAL" && index < 4) return 22 + index;
    if (base == "TANGENT" && index == 0) return 26;
    if (base == "BINORMAL" && index == 0) return 27;
    if (base == "BLENDWEIGHT" && index == 0) return 28;
    if (base == "BLENDINDICES" && index == 0) return 29;
    return -1;
}

const std::string& CompilerIdentity() {
    // Built on the first call and kept. It carries both the id given at build time and the version
    // the glslang library reports when run, so that a replaced library also stops matching old
    // entries.
    static const std::string identity = [] {
        const glslang::Version v = glslang::GetVersion();
        return "fx layer " + std::to_string(kLayerVersion) + "; glslang " + SOFTSHADOW_GLSLANG_ID + " (runs " +
               std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) +
               "); spirv-cross " + SOFTSHADOW_SPIRV_CROSS_ID;
    }();
    return identity;
}

namespace {

// Parses the effect, resolves its states and gathers what the shader compiler is to
// be handed; false with errors on a fault of the effect itself.
bool Prepare(const Preprocessed& source, CompiledEffect& out, CompileRequest& rq, std::string& errors) {
    // Clears what an earlier compile left, so the lists filled below and later by the compiler
    // start empty.
    out = CompiledEffect{};
    out.source = source;
    // Refers to the copy in `out`, not to the caller's text.
    const Preprocessed& src = out.source;
    out.warnings = src.warnings;
    ParseError pe;
    if (!Parse(src.text, out.effect, pe)) {
        errors += Located(src, pe.line, pe.message);
        return false;
    }
    for (const ParseError& w : out.effect.warnings) out.warnings += src.Location(w.line) + ": warning: " + w.message + "\n";
    if (!ResolveSamplers(src, out, errors)) return false;

    // Pass states and the entry points they name.
    std::string wrappers;
    std::map<std::string, std::string> wrapperNames;
    std::vector<EntryRequest>& requests = rq.entries;
    // Finds a stage already asked for by its kind and entry name. The kind is part of the key, so
    // one function used as vertex and as pixel shader is compiled twice.
    std::map<std::pair<int, std::string>, int> stageIndex;
    // Returns true with index -1 when the pass names no shader, and false only on an error.
    // Otherwise the index points at a request, an earlier one if the same stage was asked for
    // before.
    auto stageFor = [&](Stage stage, const ShaderRef& ref, int& index) {
        index = -1;
        if (ref.entry.empty()) return true;
        if (!CheckProfile(src, ref, stage == Stage::Vertex ? "vs_" : "ps_", errors)) return false;
        std::string entry;
        if (!EntryFor(src, out.effect, ref, wrappers, wrapperNames, entry, errors)) return false;
        const auto key = std::make_pair(static_cast<int>(stage), entry);
        const auto it = stageIndex.find(key);
        if (it != stageIndex.end()) {
            index = it->second;
        } else {
            index = static_cast<int>(requests.size());
            stageIndex.emplace(key, index);
            requests.push_back(EntryRequest{stage, entry, ref.line});
        }
        return true;
    };
    // out.passes follows the parsed effect's order: passes[t][p] belongs to pass p of technique t.
    for (const Technique& t : out.effect.techniques) {
        std::vector<CompiledPass> passes;
        for (const Pass& p : t.passes) {
            CompiledPass cp;
            for (const StateAssignment& a : p.states) {
                StateValue v;
                std::string message;
                if (!ResolvePassState(a, out.effect, v, message)) {
                    errors += Located(src, a.line, message);
                    return false;
                }
                cp.states.push_back(v);
            }
            if (!stageFor(Stage::Vertex, p.vertexShader, cp.vertexShader) ||
                !stageFor(Stage::Pixel, p.pixelShader, cp.pixelShader))
                return false;
            // No vertex shader: fixed-function vertices feed the pixel shader (or, with
            // no pixel shader either, the device's fixed-function program draws).
            if (cp.vertexShader >= 0 && cp.pixelShader < 0) {
                errors += Located(src, p.line, "a vertex shader with the fixed-function pixel pipeline is not "
                                               "supported: give the pass a pixel shader");
                return false;
            }
            passes.push_back(std::move(cp));
        }
        out.passes.push_back(std::move(passes));
    }

    rq.src = src;
    rq.src.text.clear();  // the compiler reads hlsl
    // Done after all passes, when the wrappers are complete. They follow the effect's text on
    // lines of their own, and lastSourceLine below marks the border that RewriteLog and SourceLine
    // go by.
    rq.hlsl = out.effect.hlsl + "\n" + wrappers;
    rq.lastSourceLine = out.effect.lineCount;
    // The helper is sent names and types; the checks of its answer use the rest.
    rq.effect.parameters = out.effect.parameters;
    return true;
}

}  // namespace

bool CompileEffect(const Preprocessed& source, CompiledEffect& out, std::string& errors, bool isolate,
                   HelperCancel* cancel) {
    CompileRequest rq;
    if (!Prepare(source, out, rq, errors)) return false;
    const std::string& fileName = rq.src.fileNames.front();
    // An effect whose passes name no shaders is complete after Prepare; neither the cache nor the
    // compiler is touched.
    if (rq.entries.empty()) return true;

    const bool cache = CacheEnabled();
    std::string key;
    Hash128 hash;
    if (cache) {
        hash = SourceHash(rq);
        key = CacheKey(CompilerIdentity(), hash);
        CacheEntry entry;
        std::string why;
        const CacheRead read = CacheLoad(key, entry, why);
        // UseEntry fills out.stages itself, so a hit needs nothing more than the notes of where
        // the stages came from.
        if (read == CacheRead::Hit && UseEntry(entry, rq, hash, out.stages, why)) {
            out.fromCache = true;
            out.cacheKey = key;
            return true;
        }
        // Reached with a damaged entry or with a hit that UseEntry refused; in both cases `why` is
        // set. The entry is removed so that the next run does not meet it again.
        if (read != CacheRead::Miss) {
            ReportDiscarded(fileName, key, why);
            CacheDiscard(key);
        }
    }
    // The time limit and `cancel` apply to the helper only. Without isolation the stages are
    // compiled in this process, where a crash in the compiler takes the program down with it.
    const bool ok = isolate ? CompileStagesIsolated(rq, EncodeRequest(rq), out.stages, errors, cancel)
                            : CompileStages(ContextOf(rq), rq.entries, out.stages, errors);
    // Failures are not stored, so a faulty effect is compiled again each time and reports its
    // errors anew.
    if (ok && cache) {
        CacheEntry entry{CompilerIdentity(), hash, std::string()};
        WriteStages(out.stages, std::string(), entry.payload);
        // A store that fails does not fail the compile. The key stays empty then, and
        // DiscardCacheEntry does nothing with an empty key.
        if (CacheStore(key, entry)) out.cacheKey = key;
    }
    return ok;
}

bool CompileEffect(const std::string& source, const std::string& fileName, const std::vector<Define>& defines,
                   CompiledEffect& out, std::string& errors, bool isolate) {
    Preprocessed pp;
    if (!Preprocess(source, fileName, defines, FileIncluder({}), pp, errors)) {
        // Keeps the preprocessor's warnings although nothing else of the result is valid.
        out = CompiledEffect{};
        out.warnings = pp.warnings;
        return false;
    }
    return CompileEffect(pp, out, errors, isolate);
}

// For a caller that finds stages unusable after CompileEffect has returned them: pass the cacheKey
// it set. The next compile of the same input then misses and starts from source.
void DiscardCacheEntry(const std::string& cacheKey, const std::string& fileName, const std::string& why) {
    if (cacheKey.empty()) return;
    ReportDiscarded(fileName, cacheKey, why);
    CacheDiscard(cacheKey);
}

// The helper's side of CompileStagesIsolated. `valid` is false only when the request cannot be
// read; a shader that fails to compile is a valid answer, with flag 0 and its messages.
std::string CompileRequestBytes(const std::string& request, bool& valid) {
    CompileRequest rq;
    valid = DecodeRequest(request, rq);
    std::string out;
    if (!valid) return out;
    std::vector<StageProgram> stages;
    std::string messages;
    const bool ok = CompileStages(ContextOf(rq), rq.entries, stages, messages);
    // The writer appends to `out`, and WriteStages then adds to the same string, which gives the
    // order the reader expects.
    Writer(out).U32(ok ? 1u : 0u);
    // After a failure some slots may be half filled, so an empty list is sent in their place.
    WriteStages(ok ? stages : std::vector<StageProgram>{}, messages, out);
    return out;
}

bool SealCacheEntry(const std::string& source, const std::string& fileName, const std::vector<Define>& defines,
                    const std::string& payload, std::string& entryBytes) {
    // Runs the same preparation as CompileEffect, so that the entry carries the identity and
    // source hash a real compile of this effect would look for. The payload goes in as given, and
    // no shader is compiled.
    CompiledEffect ce;
    CompileRequest rq;
    Preprocessed pp;
    std::string errors;
    if (!Preprocess(source, fileName, defines, FileIncluder({}), pp, errors) || !Prepare(pp, ce, rq, errors))
        return false;
    entryBytes = EncodeEntry(CacheEntry{CompilerIdentity(), SourceHash(rq), payload});
    return true;
}

bool VerifyCacheEntry(const std::string& entryBytes, const std::string& source, const std::string& fileName,
                      const std::vector<Define>& defines, CompiledEffect& out, std::string& why) {
    // Checks entry bytes against an effect without touching the cache folder or compiling. Prepare
    // has to run first: it provides the requests and parameters that the stages are compared with.
    CompileRequest rq;
    Preprocessed pp;
    std::string errors;
    if (!Preprocess(source, fileName, defines, FileIncluder({}), pp, errors) || !Prepare(pp, out, rq, errors)) {
        why = "the effect does not compile";
        return false;
    }
    CacheEntry entry;
    // The order counts: DecodeEntry proves the bytes whole before UseEntry looks at the contents.
    // Whichever step refuses first gives the reason in `why`; on success out.stages holds the
    // decoded stages.
    return DecodeEntry(entryBytes, entry, why) && UseEntry(entry, rq, SourceHash(rq), out.stages, why);
}

}  // namespace fx
