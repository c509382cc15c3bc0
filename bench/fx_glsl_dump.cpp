// fx_glsl_dump: writes the GLSL that the effect layer makes of each pass, for the floor.
//
// Use: fx_glsl_dump EFFECT.fx OUTDIR
// Writes, per technique T and pass index P: T.P.vert, T.P.frag (the exact program
// sources the effect links) and T.P.txt, one line per texture the pixel shader
// samples, "sampler TEXTURE UNIT MIN MAG MIP ADDRESSU ADDRESSV" (Direct3D 9 filter and
// address codes from the sampler_state block; 0 where the block sets none), and one
// line per pass render state, "renderstate NAME VALUE".
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/d3dx9/fx/fx_compiler.h"

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    return static_cast<bool>(f);
}

DWORD SamplerState(const fx::CompiledSampler& s, D3DSAMPLERSTATETYPE state) {
    for (const fx::StateValue& v : s.states)
        if (v.row->code == static_cast<DWORD>(state) && v.parameter < 0) return v.value;
    return 0;
}

std::string SamplerLines(const fx::CompiledEffect& ce, const fx::StageProgram& ps) {
    std::ostringstream out;
    for (const fx::SamplerBinding& b : ps.samplers) {
        for (const fx::CompiledSampler& s : ce.samplers) {
            if (s.parameter != b.parameter) continue;
            const std::string texture =
                s.texture >= 0 ? ce.effect.parameters[s.texture].name : ce.effect.parameters[s.parameter].name;
            out << "sampler " << texture << ' ' << b.unit << ' ' << SamplerState(s, D3DSAMP_MINFILTER) << ' '
                << SamplerState(s, D3DSAMP_MAGFILTER) << ' ' << SamplerState(s, D3DSAMP_MIPFILTER) << ' '
                << SamplerState(s, D3DSAMP_ADDRESSU) << ' ' << SamplerState(s, D3DSAMP_ADDRESSV) << '\n';
        }
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fx_glsl_dump EFFECT.fx OUTDIR\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream source;
    source << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "fx_glsl_dump: cannot read %s\n", argv[1]);
        return 1;
    }
    fx::CompiledEffect ce;
    std::string errors;
    if (!fx::CompileEffect(source.str(), argv[1], {}, ce, errors)) {
        std::fprintf(stderr, "%s", errors.c_str());
        return 1;
    }
    const std::string dir = argv[2];
    for (size_t t = 0; t < ce.passes.size(); ++t) {
        for (size_t p = 0; p < ce.passes[t].size(); ++p) {
            const fx::CompiledPass& pass = ce.passes[t][p];
            if (pass.vertexShader < 0 || pass.pixelShader < 0) continue;
            const std::string base = dir + "/" + ce.effect.techniques[t].name + "." + std::to_string(p);
            const fx::StageProgram& vs = ce.stages[static_cast<size_t>(pass.vertexShader)];
            const fx::StageProgram& ps = ce.stages[static_cast<size_t>(pass.pixelShader)];
            std::string states = SamplerLines(ce, ps);
            for (const fx::StateValue& rs : pass.states) {
                if (rs.kind != fx::StateKind::kState || rs.row->space != d3d9state::Space::kRender) continue;
                states += std::string("renderstate ") + rs.row->name + ' ' + std::to_string(rs.value) + '\n';
            }
            if (!WriteText(base + ".vert", vs.glsl) || !WriteText(base + ".frag", ps.glsl) ||
                !WriteText(base + ".txt", states)) {
                std::fprintf(stderr, "fx_glsl_dump: cannot write %s.*\n", base.c_str());
                return 1;
            }
        }
    }
    return 0;
}
