// fxinfo: what an effect file holds, as the effect layer compiles it.
//
//   fxinfo FILE [-D NAME[=VALUE]]... [-I DIR]... [-glsl] [-E]
//   fxinfo -cache | -clear-cache
//
// Prints what the preprocessed effect declares: the parameters (type, size, and where
// each stage's parameter block holds them), the samplers with their textures, units
// and states, and the techniques with their passes, shaders and render states; the
// files it included and the warnings (skipped Direct3D 10 blocks, redefined macros).
// -D defines a macro (VALUE 1 when left out), -I adds a folder that #include searches
// after the including file's own; -glsl adds the generated GLSL; -E prints the
// preprocessed text instead, each line with the file and line it came from. A file
// that does not compile prints the compiler's "file:line: error:" lines and exits
// with 1; a bad command line exits with 2. -cache lists the cache of compiled effects
// (each entry's size and last use, the total against its bound), -clear-cache empties
// it; both exit with 1 when the cache folder cannot be read.
// No device is needed: this is the compiler's view, before GL links anything.
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/d3dx9/fx/fx_cache.h"
#include "platform/d3dx9/fx/fx_compiler.h"

namespace {

const char* TypeKind(fx::BaseType t) {
    switch (t) {
        case fx::BaseType::Bool: return "bool";
        case fx::BaseType::Int: return "int";
        case fx::BaseType::Float: return "float";
        case fx::BaseType::String: return "string";
        case fx::BaseType::Texture: return "texture";
        case fx::BaseType::Sampler: return "sampler";
        case fx::BaseType::Struct: return "struct";
    }
    return "?";
}

std::string Hex(DWORD v) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

// "      SrcBlend = 0x00000005  (file.fx:12)", or "= <Parameter>" when read from one.
void PrintState(const fx::CompiledEffect& ce, const fx::StateValue& v, int line) {
    const std::string value = v.parameter >= 0 ? "<" + ce.effect.parameters[v.parameter].name + ">"
                              : v.kind == fx::StateKind::kState ? Hex(v.value)
                                                                : std::string("NULL");
    std::printf("      %s = %s", fx::StateName(v).c_str(), value.c_str());
    if (line > 0) std::printf("  (%s)", ce.source.Location(line).c_str());
    std::printf("\n");
}


const char* StageName(fx::Stage s) { return s == fx::Stage::Vertex ? "vs" : "ps"; }

void PrintParameter(const fx::CompiledEffect& ce, size_t index) {
    const fx::Parameter& p = ce.effect.parameters[index];
    std::printf("  %-10s %s%s", p.typeName.c_str(), p.name.c_str(),
                p.elements ? ("[" + std::to_string(p.elements) + "]").c_str() : "");
    if (!p.semantic.empty()) std::printf(" : %s", p.semantic.c_str());
    std::printf("   (%s", TypeKind(p.type));
    if (p.isMatrix) std::printf(", %dx%d %s", p.rows, p.cols, p.rowMajor ? "row_major" : "column_major");
    std::printf(")\n");
    for (const fx::Annotation& a : p.annotations)
        std::printf("      <%s %s = %s>\n", a.type.c_str(), a.name.c_str(), a.value.c_str());
    for (const fx::StageProgram& s : ce.stages)
        for (const fx::BlockMember& m : s.block)
            if (m.name == p.name && m.used) {
                std::printf("      %s %-20s offset %4u, %3u bytes", StageName(s.stage), s.entry.c_str(), m.offset,
                            m.size);
                if (m.arrayStride) std::printf(", array stride %u", m.arrayStride);
                if (m.matrixStride) std::printf(", matrix stride %u", m.matrixStride);
                std::printf("\n");
            }
    for (const fx::CompiledSampler& cs : ce.samplers) {
        if (cs.parameter != static_cast<int>(index)) continue;
        std::printf("      texture %s\n", cs.texture >= 0 ? ce.effect.parameters[cs.texture].name.c_str() : "(none)");
        for (const fx::StageProgram& s : ce.stages)
            for (const fx::SamplerBinding& b : s.samplers)
                if (b.parameter == cs.parameter)
                    std::printf("      %s %-20s unit %d\n", StageName(s.stage), s.entry.c_str(), b.unit);
        for (const fx::StateValue& v : cs.states) PrintState(ce, v, 0);
    }
}

void PrintShader(const char* what, const fx::ShaderRef& ref, int stage, const fx::CompiledEffect& ce) {
    if (stage < 0) {
        std::printf("      %s: none\n", what);
        return;
    }
    std::printf("      %s: %s %s(", what, ref.profile.c_str(), ref.entry.c_str());
    for (size_t i = 0; i < ref.args.size(); ++i) std::printf("%s%s", i ? ", " : "", ref.args[i].c_str());
    std::printf(")  block %u bytes\n", ce.stages[stage].blockSize);
}

void PrintPreprocessed(const fx::Preprocessed& pp) {
    size_t start = 0;
    for (int line = 1; start < pp.text.size(); ++line) {
        size_t end = pp.text.find('\n', start);
        if (end == std::string::npos) end = pp.text.size();
        std::printf("%-24s %.*s\n", (pp.Location(line) + ":").c_str(), static_cast<int>(end - start),
                    pp.text.c_str() + start);
        start = end + 1;
    }
}

void Print(const fx::CompiledEffect& ce, bool glsl) {
    const fx::Effect& e = ce.effect;
    for (const fx::IncludedFile& f : ce.source.includes)
        std::printf("included %s (hash %016llx)\n", f.name.c_str(), static_cast<unsigned long long>(f.contentHash));
    std::printf("parameters: %zu\n", e.parameters.size());
    for (size_t i = 0; i < e.parameters.size(); ++i) PrintParameter(ce, i);
    std::printf("techniques: %zu\n", e.techniques.size());
    for (size_t t = 0; t < e.techniques.size(); ++t) {
        std::printf("  technique %s (%s), %zu passes\n", e.techniques[t].name.c_str(),
                    ce.source.Location(e.techniques[t].line).c_str(), e.techniques[t].passes.size());
        for (size_t p = 0; p < e.techniques[t].passes.size(); ++p) {
            const fx::Pass& pass = e.techniques[t].passes[p];
            const fx::CompiledPass& cp = ce.passes[t][p];
            std::printf("    pass %zu %s (%s)\n", p, pass.name.c_str(), ce.source.Location(pass.line).c_str());
            PrintShader("vertex shader", pass.vertexShader, cp.vertexShader, ce);
            PrintShader("pixel shader", pass.pixelShader, cp.pixelShader, ce);
            for (size_t i = 0; i < cp.states.size() && i < pass.states.size(); ++i)
                PrintState(ce, cp.states[i], pass.states[i].line);
        }
    }
    if (glsl)
        for (const fx::StageProgram& s : ce.stages)
            std::printf("\n// ---- %s %s ----\n%s", StageName(s.stage), s.entry.c_str(), s.glsl.c_str());
}

}  // namespace

int Usage() {
    std::fprintf(stderr,
                 "usage: fxinfo FILE [-D NAME[=VALUE]]... [-I DIR]... [-glsl] [-E]\n"
                 "       fxinfo -cache | -clear-cache\n");
    return 2;
}

std::string LocalTime(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    char text[32] = "?";
    if (localtime_r(&t, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

int ListCache() {
    fx::CacheListing listing;
    std::string why;
    if (!fx::CacheList(listing, why)) {
        std::fprintf(stderr, "fxinfo: cannot read the cache: %s\n", why.c_str());
        return 1;
    }
    uint64_t total = 0;
    std::printf("cache %s\n", listing.folder.c_str());
    for (const fx::CacheItem& e : listing.entries) {
        std::printf("  %s  %10llu bytes  used %s\n", e.name.c_str(), static_cast<unsigned long long>(e.bytes),
                    LocalTime(e.lastUsed).c_str());
        total += e.bytes;
    }
    for (const fx::CacheItem& t : listing.temporaries)
        std::printf("  %s  %10llu bytes  being written, or left by a run that was killed\n", t.name.c_str(),
                    static_cast<unsigned long long>(t.bytes));
    std::printf("%zu entries, %llu bytes of at most %llu\n", listing.entries.size(),
                static_cast<unsigned long long>(total), static_cast<unsigned long long>(listing.boundBytes));
    return 0;
}

int ClearCache() {
    std::string why;
    const int removed = fx::CacheClear(why);
    if (removed < 0) {
        std::fprintf(stderr, "fxinfo: cannot clear the cache: %s\n", why.c_str());
        return 1;
    }
    std::printf("removed %d files from the cache\n", removed);
    return 0;
}

int main(int argc, char** argv) {
    const char* path = nullptr;
    bool glsl = false, preprocessedOnly = false;
    std::vector<fx::Define> defines;
    std::vector<std::string> includeDirs;
    if (argc == 2 && std::strcmp(argv[1], "-cache") == 0) return ListCache();
    if (argc == 2 && std::strcmp(argv[1], "-clear-cache") == 0) return ClearCache();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // -D NAME and -DNAME, -I DIR and -IDIR
        if (arg.rfind("-D", 0) == 0 || arg.rfind("-I", 0) == 0) {
            std::string value = arg.substr(2);
            if (value.empty()) {
                if (++i >= argc) return Usage();
                value = argv[i];
            }
            if (arg[1] == 'I') {
                includeDirs.push_back(value);
                continue;
            }
            const size_t eq = value.find('=');
            const std::string name = value.substr(0, eq);
            if (name.empty()) return Usage();
            defines.push_back({name, eq == std::string::npos ? "1" : value.substr(eq + 1)});
        } else if (arg == "-glsl") {
            glsl = true;
        } else if (arg == "-E") {
            preprocessedOnly = true;
        } else if (!path && !arg.empty() && arg[0] != '-') {
            path = argv[i];
        } else {
            return Usage();
        }
    }
    if (!path) return Usage();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s:1: error: cannot open the effect file\n", path);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    fx::Preprocessed pp;
    std::string errors;
    const bool preprocessed = fx::Preprocess(text.str(), path, defines, fx::FileIncluder(includeDirs), pp, errors);
    std::fputs(pp.warnings.c_str(), stderr);
    if (!preprocessed) {
        std::fputs(errors.c_str(), stderr);
        return 1;
    }
    if (preprocessedOnly) {
        PrintPreprocessed(pp);
        return 0;
    }
    fx::CompiledEffect ce;
    const bool compiled = fx::CompileEffect(pp, ce, errors);
    // The preprocessor's warnings are out already.
    std::fputs(ce.warnings.substr(pp.warnings.size()).c_str(), stderr);
    if (!compiled) {
        std::fputs(errors.c_str(), stderr);
        return 1;
    }
    std::printf("effect %s\n", path);
    Print(ce, glsl);
    return 0;
}
