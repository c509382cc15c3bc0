// fx_states.cpp: tables of state names and their named values. A value is one term
// or several joined by '|': named constants of the state's kind, or numbers.
#include "platform/d3dx9/fx/fx_states.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace fx {
namespace {

enum class Kind { Bool, ZBuffer, Cull, Cmp, Blend, BlendOp, Fill, Shade, StencilOp, ColorMask, Number, Float,
                  Filter, Address, Color };

struct Named {
    const char* name;
    DWORD value;
};

const Named kBool[] = {{"TRUE", 1}, {"FALSE", 0}};
const Named kZBuffer[] = {{"TRUE", D3DZB_TRUE}, {"FALSE", D3DZB_FALSE}, {"USEW", D3DZB_USEW}};
const Named kCull[] = {{"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}};
const Named kCmp[] = {{"NEVER", D3DCMP_NEVER},       {"LESS", D3DCMP_LESS},         {"EQUAL", D3DCMP_EQUAL},
                      {"LESSEQUAL", D3DCMP_LESSEQUAL}, {"GREATER", D3DCMP_GREATER}, {"NOTEQUAL", D3DCMP_NOTEQUAL},
                      {"GREATEREQUAL", D3DCMP_GREATEREQUAL}, {"ALWAYS", D3DCMP_ALWAYS}};
const Named kBlend[] = {{"ZERO", D3DBLEND_ZERO},
                        {"ONE", D3DBLEND_ONE},
                        {"SRCCOLOR", D3DBLEND_SRCCOLOR},
                        {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
                        {"SRCALPHA", D3DBLEND_SRCALPHA},
                        {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
                        {"DESTALPHA", D3DBLEND_DESTALPHA},
                        {"INVDESTALPHA", D3DBLEND_INVDESTALPHA},
                        {"DESTCOLOR", D3DBLEND_DESTCOLOR},
                        {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
                        {"SRCALPHASAT", D3DBLEND_SRCALPHASAT},
                        {"BLENDFACTOR", D3DBLEND_BLENDFACTOR},
                        {"INVBLENDFACTOR", D3DBLEND_INVBLENDFACTOR}};
const Named kBlendOp[] = {{"ADD", D3DBLENDOP_ADD}, {"SUBTRACT", D3DBLENDOP_SUBTRACT},
                          {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT}, {"MIN", D3DBLENDOP_MIN}, {"MAX", D3DBLENDOP_MAX}};
const Named kFill[] = {{"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME}, {"SOLID", D3DFILL_SOLID}};
const Named kShade[] = {{"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD}};
const Named kStencilOp[] = {{"KEEP", D3DSTENCILOP_KEEP},       {"ZERO", D3DSTENCILOP_ZERO},
                            {"REPLACE", D3DSTENCILOP_REPLACE}, {"INCRSAT", D3DSTENCILOP_INCRSAT},
                            {"DECRSAT", D3DSTENCILOP_DECRSAT}, {"INVERT", D3DSTENCILOP_INVERT},
                            {"INCR", D3DSTENCILOP_INCR},       {"DECR", D3DSTENCILOP_DECR}};
const Named kColorMask[] = {{"RED", D3DCOLORWRITEENABLE_RED},
                            {"GREEN", D3DCOLORWRITEENABLE_GREEN},
                            {"BLUE", D3DCOLORWRITEENABLE_BLUE},
                            {"ALPHA", D3DCOLORWRITEENABLE_ALPHA}};
const Named kFilter[] = {{"NONE", D3DTEXF_NONE}, {"POINT", D3DTEXF_POINT}, {"LINEAR", D3DTEXF_LINEAR},
                         {"ANISOTROPIC", D3DTEXF_ANISOTROPIC}};
const Named kAddress[] = {{"WRAP", D3DTADDRESS_WRAP}, {"MIRROR", D3DTADDRESS_MIRROR}, {"CLAMP", D3DTADDRESS_CLAMP},
                          {"BORDER", D3DTADDRESS_BORDER}, {"MIRRORONCE", D3DTADDRESS_MIRRORONCE}};

struct StateInfo {
    const char* name;
    DWORD code;
    Kind kind;
};

const StateInfo kRenderStates[] = {
    {"ZEnable", D3DRS_ZENABLE, Kind::ZBuffer},
    {"FillMode", D3DRS_FILLMODE, Kind::Fill},
    {"ShadeMode", D3DRS_SHADEMODE, Kind::Shade},
    {"ZWriteEnable", D3DRS_ZWRITEENABLE, Kind::Bool},
    {"AlphaTestEnable", D3DRS_ALPHATESTENABLE, Kind::Bool},
    {"SrcBlend", D3DRS_SRCBLEND, Kind::Blend},
    {"DestBlend", D3DRS_DESTBLEND, Kind::Blend},
    {"CullMode", D3DRS_CULLMODE, Kind::Cull},
    {"ZFunc", D3DRS_ZFUNC, Kind::Cmp},
    {"AlphaRef", D3DRS_ALPHAREF, Kind::Number},
    {"AlphaFunc", D3DRS_ALPHAFUNC, Kind::Cmp},
    {"DitherEnable", D3DRS_DITHERENABLE, Kind::Bool},
    {"AlphaBlendEnable", D3DRS_ALPHABLENDENABLE, Kind::Bool},
    {"FogEnable", D3DRS_FOGENABLE, Kind::Bool},
    {"SpecularEnable", D3DRS_SPECULARENABLE, Kind::Bool},
    {"StencilEnable", D3DRS_STENCILENABLE, Kind::Bool},
    {"StencilFail", D3DRS_STENCILFAIL, Kind::StencilOp},
    {"StencilZFail", D3DRS_STENCILZFAIL, Kind::StencilOp},
    {"StencilPass", D3DRS_STENCILPASS, Kind::StencilOp},
    {"StencilFunc", D3DRS_STENCILFUNC, Kind::Cmp},
    {"StencilRef", D3DRS_STENCILREF, Kind::Number},
    {"StencilMask", D3DRS_STENCILMASK, Kind::Number},
    {"StencilWriteMask", D3DRS_STENCILWRITEMASK, Kind::Number},
    {"TextureFactor", D3DRS_TEXTUREFACTOR, Kind::Number},
    {"Clipping", D3DRS_CLIPPING, Kind::Bool},
    {"Lighting", D3DRS_LIGHTING, Kind::Bool},
    {"ColorVertex", D3DRS_COLORVERTEX, Kind::Bool},
    {"ClipPlaneEnable", D3DRS_CLIPPLANEENABLE, Kind::Number},
    {"MultiSampleAntialias", D3DRS_MULTISAMPLEANTIALIAS, Kind::Bool},
    {"ColorWriteEnable", D3DRS_COLORWRITEENABLE, Kind::ColorMask},
    {"BlendOp", D3DRS_BLENDOP, Kind::BlendOp},
    {"ScissorTestEnable", D3DRS_SCISSORTESTENABLE, Kind::Bool},
    {"SlopeScaleDepthBias", D3DRS_SLOPESCALEDEPTHBIAS, Kind::Float},
    {"SRGBWriteEnable", D3DRS_SRGBWRITEENABLE, Kind::Bool},
    {"DepthBias", D3DRS_DEPTHBIAS, Kind::Float},
    {"SeparateAlphaBlendEnable", D3DRS_SEPARATEALPHABLENDENABLE, Kind::Bool},
    {"SrcBlendAlpha", D3DRS_SRCBLENDALPHA, Kind::Blend},
    {"DestBlendAlpha", D3DRS_DESTBLENDALPHA, Kind::Blend},
    {"BlendOpAlpha", D3DRS_BLENDOPALPHA, Kind::BlendOp},
};

const StateInfo kSamplerStates[] = {
    {"AddressU", D3DSAMP_ADDRESSU, Kind::Address},
    {"AddressV", D3DSAMP_ADDRESSV, Kind::Address},
    {"AddressW", D3DSAMP_ADDRESSW, Kind::Address},
    {"BorderColor", D3DSAMP_BORDERCOLOR, Kind::Color},
    {"MagFilter", D3DSAMP_MAGFILTER, Kind::Filter},
    {"MinFilter", D3DSAMP_MINFILTER, Kind::Filter},
    {"MipFilter", D3DSAMP_MIPFILTER, Kind::Filter},
    {"MipMapLodBias", D3DSAMP_MIPMAPLODBIAS, Kind::Float},
    {"MaxMipLevel", D3DSAMP_MAXMIPLEVEL, Kind::Number},
    {"MaxAnisotropy", D3DSAMP_MAXANISOTROPY, Kind::Number},
    {"SRGBTexture", D3DSAMP_SRGBTEXTURE, Kind::Bool},
};

bool IEquals(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <size_t N>
const StateInfo* FindState(const StateInfo (&table)[N], const std::string& name) {
    for (const StateInfo& s : table)
        if (IEquals(name, s.name)) return &s;
    return nullptr;
}

template <size_t N>
bool FindNamed(const Named (&table)[N], const std::string& term, DWORD& value) {
    for (const Named& n : table)
        if (IEquals(term, n.name)) {
            value = n.value;
            return true;
        }
    return false;
}

bool ParseInteger(const std::string& text, DWORD& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const bool negative = text[0] == '-';
    const unsigned long long v = std::strtoull(text.c_str() + (negative ? 1 : 0), &end, 0);
    if (*end != '\0' || v > 0xffffffffull) return false;
    value = static_cast<DWORD>(negative ? 0u - static_cast<DWORD>(v) : static_cast<DWORD>(v));
    return true;
}

bool ParseFloat(const std::string& text, float& value) {
    std::string t;
    for (char c : text)
        if (c != ' ') t += c;
    if (!t.empty() && (t.back() == 'f' || t.back() == 'F')) t.pop_back();
    if (t.empty()) return false;
    char* end = nullptr;
    value = std::strtof(t.c_str(), &end);
    return *end == '\0';
}

DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

bool NamedTerm(Kind kind, const std::string& term, DWORD& value) {
    switch (kind) {
        case Kind::Bool: return FindNamed(kBool, term, value);
        case Kind::ZBuffer: return FindNamed(kZBuffer, term, value);
        case Kind::Cull: return FindNamed(kCull, term, value);
        case Kind::Cmp: return FindNamed(kCmp, term, value);
        case Kind::Blend: return FindNamed(kBlend, term, value);
        case Kind::BlendOp: return FindNamed(kBlendOp, term, value);
        case Kind::Fill: return FindNamed(kFill, term, value);
        case Kind::Shade: return FindNamed(kShade, term, value);
        case Kind::StencilOp: return FindNamed(kStencilOp, term, value);
        case Kind::ColorMask: return FindNamed(kColorMask, term, value);
        case Kind::Filter: return FindNamed(kFilter, term, value);
        case Kind::Address: return FindNamed(kAddress, term, value);
        default: return false;
    }
}

// float4(r, g, b, a) with components 0..1 -> 0xAARRGGBB.
bool ParseColorConstructor(const std::string& text, DWORD& value) {
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::vector<float> c;
    std::string part;
    for (size_t i = open + 1; i <= close; ++i) {
        if (text[i] == ',' || i == close) {
            float f;
            if (!ParseFloat(part, f)) return false;
            c.push_back(f);
            part.clear();
        } else {
            part += text[i];
        }
    }
    if (c.size() != 4) return false;
    auto byte = [](float f) { return static_cast<DWORD>((f < 0 ? 0 : f > 1 ? 1 : f) * 255.0f + 0.5f); };
    value = (byte(c[3]) << 24) | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
    return true;
}

bool ParseValue(Kind kind, const std::string& text, DWORD& value) {
    if (kind == Kind::Float) {
        float f;
        if (!ParseFloat(text, f)) return false;
        value = FloatBits(f);
        return true;
    }
    if (kind == Kind::Color && text.find('(') != std::string::npos) return ParseColorConstructor(text, value);
    // One or more terms joined by '|'.
    value = 0;
    size_t start = 0;
    for (;;) {
        const size_t bar = text.find('|', start);
        std::string term = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        while (!term.empty() && term.front() == ' ') term.erase(term.begin());
        while (!term.empty() && term.back() == ' ') term.pop_back();
        // "- 1" is written with a space by the tokenizer.
        if (term.size() > 2 && term[0] == '-' && term[1] == ' ') term.erase(1, 1);
        DWORD v;
        if (!NamedTerm(kind, term, v) && !ParseInteger(term, v)) return false;
        value |= v;
        if (bar == std::string::npos) return true;
        start = bar + 1;
    }
}

template <size_t N, typename Out, typename Code>
bool Resolve(const StateInfo (&table)[N], const char* what, const StateAssignment& a, Out& out, std::string& error) {
    const StateInfo* info = FindState(table, a.name);
    if (!info) {
        error = std::string("unknown ") + what + " '" + a.name + "'";
        return false;
    }
    DWORD value;
    if (!ParseValue(info->kind, a.value, value)) {
        error = "invalid value '" + a.value + "' for " + info->name;
        return false;
    }
    out.state = static_cast<Code>(info->code);
    out.value = value;
    return true;
}

}  // namespace

bool ResolveRenderState(const StateAssignment& a, RenderStateValue& out, std::string& error) {
    if (a.index != 0) {
        error = "state '" + a.name + "' takes no index";
        return false;
    }
    return Resolve<std::size(kRenderStates), RenderStateValue, D3DRENDERSTATETYPE>(kRenderStates, "render state", a,
                                                                                   out, error);
}

bool ResolveSamplerState(const StateAssignment& a, SamplerStateValue& out, std::string& error) {
    return Resolve<std::size(kSamplerStates), SamplerStateValue, D3DSAMPLERSTATETYPE>(kSamplerStates,
                                                                                      "sampler state", a, out, error);
}

const char* RenderStateName(D3DRENDERSTATETYPE state) {
    for (const StateInfo& s : kRenderStates)
        if (s.code == static_cast<DWORD>(state)) return s.name;
    return nullptr;
}

const char* SamplerStateName(D3DSAMPLERSTATETYPE state) {
    for (const StateInfo& s : kSamplerStates)
        if (s.code == static_cast<DWORD>(state)) return s.name;
    return nullptr;
}

}  // namespace fx
