// state_table.cpp: the rows. Defaults are Direct3D 9's documented ones; what each row
// does here follows what the device draws (pre-transformed, unlit fixed-function
// vertices through two texture stages, or shaders; one render target).
#include "platform/d3d9/state_table.h"

#include <cctype>
#include <iterator>

namespace d3d9state {
namespace {

// Float states travel as raw DWORDs, so float defaults are stored as IEEE 754 bit patterns. In
// 0x3F800000 the exponent field is 127, which gives 2^0 = 1.0. A plain integer 1 here would read
// back as a tiny denormal float, not as 1.0.
constexpr DWORD kOne = 0x3F800000u;        // 1.0f
// The exponent field is 133, and 133 - 127 = 6, so the bits stand for 2^6 = 64.0.
constexpr DWORD kSixtyFour = 0x42800000u;  // 64.0f
// As a row's maxApplied this means no upper limit: UseOf refuses on value > maxApplied, and no
// DWORD is greater than 0xFFFFFFFF. Ignored and off-only rows carry it as filler, because UseOf
// returns before it reads the limit for them.
constexpr DWORD kAny = 0xFFFFFFFFu;

// Takes the count from the array itself, so adding a name cannot leave the count behind. It needs
// the real array, since std::size does not accept a pointer. The set stores a pointer into that
// array, so both must live as long as the program does.
#define D3D9STATE_SET(var, prefix, array) const EnumSet var = {prefix, array, std::size(array)}

// These names serve the parsing of TRUE and FALSE in FindEnumValue. UseOf looks names up for Enum
// rows alone, so an applied Bool row also takes a nonzero number other than 1.
const EnumName kBoolNames[] = {{"TRUE", 1, true}, {"FALSE", 0, true}};
D3D9STATE_SET(kBool, "", kBoolNames);
// USEW is listed although it is refused, so that a message can name it. ZEnable = 2 finds this
// entry, UseOf sees supported == false and refuses, and RefusalOf prints USEW and gives
// w-buffering as the reason.
const EnumName kZBufferNames[] = {{"TRUE", D3DZB_TRUE, true}, {"FALSE", D3DZB_FALSE, true}, {"USEW", D3DZB_USEW, false}};
D3D9STATE_SET(kZBuffer, "D3DZB_", kZBufferNames);
const EnumName kFillNames[] = {{"POINT", D3DFILL_POINT, true}, {"WIREFRAME", D3DFILL_WIREFRAME, true},
                               {"SOLID", D3DFILL_SOLID, true}};
D3D9STATE_SET(kFill, "D3DFILL_", kFillNames);
// The supported flags have no say for ShadeMode: its row is off-only, so UseOf compares with
// GOURAUD and refuses FLAT and PHONG without looking at this list.
const EnumName kShadeNames[] = {{"FLAT", D3DSHADE_FLAT, true}, {"GOURAUD", D3DSHADE_GOURAUD, true},
                                {"PHONG", D3DSHADE_PHONG, true}};
D3D9STATE_SET(kShade, "D3DSHADE_", kShadeNames);
const EnumName kCullNames[] = {{"NONE", D3DCULL_NONE, true}, {"CW", D3DCULL_CW, true}, {"CCW", D3DCULL_CCW, true}};
D3D9STATE_SET(kCull, "D3DCULL_", kCullNames);
// Shared by the depth, alpha and both stencil comparisons. The Direct3D values run from 1 to 8, so
// a zero has no name here and UseOf refuses it for each of those rows.
const EnumName kCmpNames[] = {{"NEVER", D3DCMP_NEVER, true},       {"LESS", D3DCMP_LESS, true},
                              {"EQUAL", D3DCMP_EQUAL, true},       {"LESSEQUAL", D3DCMP_LESSEQUAL, true},
                              {"GREATER", D3DCMP_GREATER, true},   {"NOTEQUAL", D3DCMP_NOTEQUAL, true},
                              {"GREATEREQUAL", D3DCMP_GREATEREQUAL, true}, {"ALWAYS", D3DCMP_ALWAYS, true}};
D3D9STATE_SET(kCmp, "D3DCMP_", kCmpNames);
// Shared by the colour and the alpha blend factors, so changing a supported flag changes what
// SrcBlend, DestBlend, SrcBlendAlpha and DestBlendAlpha all accept. The two BOTH factors stay
// listed so that an effect using them gets a refusal that names them.
const EnumName kBlendNames[] = {{"ZERO", D3DBLEND_ZERO, true},
                                {"ONE", D3DBLEND_ONE, true},
                                {"SRCCOLOR", D3DBLEND_SRCCOLOR, true},
                                {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR, true},
                                {"SRCALPHA", D3DBLEND_SRCALPHA, true},
                                {"INVSRCALPHA", D3DBLEND_INVSRCALPHA, true},
                                {"DESTALPHA", D3DBLEND_DESTALPHA, true},
                                {"INVDESTALPHA", D3DBLEND_INVDESTALPHA, true},
                                {"DESTCOLOR", D3DBLEND_DESTCOLOR, true},
                                {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR, true},
                                {"SRCALPHASAT", D3DBLEND_SRCALPHASAT, true},
                                {"BOTHSRCALPHA", D3DBLEND_BOTHSRCALPHA, false},
                                {"BOTHINVSRCALPHA", D3DBLEND_BOTHINVSRCALPHA, false},
                                {"BLENDFACTOR", D3DBLEND_BLENDFACTOR, true},
                                {"INVBLENDFACTOR", D3DBLEND_INVBLENDFACTOR, true}};
D3D9STATE_SET(kBlendFactor, "D3DBLEND_", kBlendNames);
const EnumName kBlendOpNames[] = {{"ADD", D3DBLENDOP_ADD, true}, {"SUBTRACT", D3DBLENDOP_SUBTRACT, true},
                                  {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT, true}, {"MIN", D3DBLENDOP_MIN, true},
                                  {"MAX", D3DBLENDOP_MAX, true}};
D3D9STATE_SET(kBlendOp, "D3DBLENDOP_", kBlendOpNames);
const EnumName kStencilOpNames[] = {{"KEEP", D3DSTENCILOP_KEEP, true},       {"ZERO", D3DSTENCILOP_ZERO, true},
                                    {"REPLACE", D3DSTENCILOP_REPLACE, true}, {"INCRSAT", D3DSTENCILOP_INCRSAT, true},
                                    {"DECRSAT", D3DSTENCILOP_DECRSAT, true}, {"INVERT", D3DSTENCILOP_INVERT, true},
                                    {"INCR", D3DSTENCILOP_INCR, true},       {"DECR", D3DSTENCILOP_DECR, true}};
D3D9STATE_SET(kStencilOp, "D3DSTENCILOP_", kStencilOpNames);
// These are bits to be combined: 1, 2, 4 and 8. RED with BLUE gives 5, which matches no single
// entry, so the row is typed as flags and limited by maxApplied 0xF instead of being checked by
// name. A value of 16 is above the limit and is refused.
const EnumName kColorWriteNames[] = {{"RED", D3DCOLORWRITEENABLE_RED, true},
                                     {"GREEN", D3DCOLORWRITEENABLE_GREEN, true},
                                     {"BLUE", D3DCOLORWRITEENABLE_BLUE, true},
                                     {"ALPHA", D3DCOLORWRITEENABLE_ALPHA, true}};
D3D9STATE_SET(kColorWrite, "D3DCOLORWRITEENABLE_", kColorWriteNames);
// The two fog mode rows are off-only with off 0, so NONE is the one value they take. The other
// names let an effect's text resolve to a number and let the refusal show the name.
const EnumName kFogNames[] = {{"NONE", 0, true}, {"EXP", 1, true}, {"EXP2", 2, true}, {"LINEAR", 3, true}};
D3D9STATE_SET(kFog, "D3DFOG_", kFogNames);
const EnumName kMaterialNames[] = {{"MATERIAL", 0, true}, {"COLOR1", 1, true}, {"COLOR2", 2, true}};
D3D9STATE_SET(kMaterial, "D3DMCS_", kMaterialNames);
const EnumName kVertexBlendNames[] = {{"DISABLE", 0, true}, {"TWEENING", 255, true}};
D3D9STATE_SET(kVertexBlend, "D3DVBF_", kVertexBlendNames);
const EnumName kPatchEdgeNames[] = {{"DISCRETE", 0, true}, {"CONTINUOUS", 1, true}};
D3D9STATE_SET(kPatchEdge, "D3DPATCHEDGE_", kPatchEdgeNames);
const EnumName kDegreeNames[] = {{"LINEAR", 1, true}, {"QUADRATIC", 2, true}, {"CUBIC", 3, true}, {"QUINTIC", 5, true}};
D3D9STATE_SET(kDegree, "D3DDEGREE_", kDegreeNames);
// One bit for each coordinate. The Wrap rows take just 0, so these names matter for messages:
// Wrap0 = 1 is refused and shown as U, while U with V is 3, has no entry of its own and is shown
// as 3.
const EnumName kWrapNames[] = {{"U", 1, true}, {"V", 2, true}, {"W", 4, true}};
D3D9STATE_SET(kWrap, "D3DWRAP_", kWrapNames);
// The numbers run against the usual boolean sense: ENABLE is 0 and DISABLE is 1. Swapping them to
// look natural would change what the row's default of 0 means.
const EnumName kDebugNames[] = {{"ENABLE", 0, true}, {"DISABLE", 1, true}};
D3D9STATE_SET(kDebug, "D3DDMT_", kDebugNames);
// The two-stage fixed-function program draws the first seven operations.
const EnumName kTextureOpNames[] = {{"DISABLE", D3DTOP_DISABLE, true},
                                    {"SELECTARG1", D3DTOP_SELECTARG1, true},
                                    {"SELECTARG2", D3DTOP_SELECTARG2, true},
                                    {"MODULATE", D3DTOP_MODULATE, true},
                                    {"MODULATE2X", D3DTOP_MODULATE2X, true},
                                    {"MODULATE4X", D3DTOP_MODULATE4X, true},
                                    {"ADD", D3DTOP_ADD, true},
                                    {"ADDSIGNED", D3DTOP_ADDSIGNED, false},
                                    {"ADDSIGNED2X", D3DTOP_ADDSIGNED2X, false},
                                    {"SUBTRACT", D3DTOP_SUBTRACT, false},
                                    {"ADDSMOOTH", D3DTOP_ADDSMOOTH, false},
                                    {"BLENDDIFFUSEALPHA", D3DTOP_BLENDDIFFUSEALPHA, false},
                                    {"BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA, false},
                                    {"BLENDFACTORALPHA", D3DTOP_BLENDFACTORALPHA, false},
                                    {"BLENDTEXTUREALPHAPM", D3DTOP_BLENDTEXTUREALPHAPM, false},
                                    {"BLENDCURRENTALPHA", D3DTOP_BLENDCURRENTALPHA, false},
                                    {"PREMODULATE", D3DTOP_PREMODULATE, false},
                                    {"MODULATEALPHA_ADDCOLOR", D3DTOP_MODULATEALPHA_ADDCOLOR, false},
                                    {"MODULATECOLOR_ADDALPHA", D3DTOP_MODULATECOLOR_ADDALPHA, false},
                                    {"MODULATEINVALPHA_ADDCOLOR", D3DTOP_MODULATEINVALPHA_ADDCOLOR, false},
                                    {"MODULATEINVCOLOR_ADDALPHA", D3DTOP_MODULATEINVCOLOR_ADDALPHA, false},
                                    {"BUMPENVMAP", D3DTOP_BUMPENVMAP, false},
                                    {"BUMPENVMAPLUMINANCE", D3DTOP_BUMPENVMAPLUMINANCE, false},
                                    {"DOTPRODUCT3", D3DTOP_DOTPRODUCT3, false},
                                    {"MULTIPLYADD", D3DTOP_MULTIPLYADD, false},
                                    {"LERP", D3DTOP_LERP, false}};
// The operations after ADD keep their entries so that FindEnumValue can still turn a name such as
// LERP into its number. The refusal then comes from UseOf with the operation named, instead of the
// effect's text failing as an unknown word. To start drawing one, the program must handle it
// before its flag becomes true.
D3D9STATE_SET(kTextureOp, "D3DTOP_", kTextureOpNames);
// Arguments are a selector and modifier bits; the program reads the first four
// selectors without modifiers (the rows' maxApplied).
const EnumName kArgNames[] = {{"DIFFUSE", D3DTA_DIFFUSE, true},   {"CURRENT", D3DTA_CURRENT, true},
                              {"TEXTURE", D3DTA_TEXTURE, true},   {"TFACTOR", D3DTA_TFACTOR, true},
                              {"SPECULAR", D3DTA_SPECULAR, true}, {"TEMP", D3DTA_TEMP, true},
                              {"CONSTANT", D3DTA_CONSTANT, true}, {"COMPLEMENT", D3DTA_COMPLEMENT, true},
                              {"ALPHAREPLICATE", D3DTA_ALPHAREPLICATE, true}};
// The supported flags are not consulted for these, since the argument rows are flags. The limit
// does the work: TFACTOR is 3, so DIFFUSE, CURRENT, TEXTURE and TFACTOR (0 to 3) pass. TEXTURE
// with COMPLEMENT is 2 + 16 = 18, which is above 3 and is refused.
D3D9STATE_SET(kArg, "D3DTA_", kArgNames);
// PROJECTED is a bit added to a count, so COUNT2 with PROJECTED is 258. The row takes 0 alone, so
// such a sum is refused and, having no entry of its own, is shown as its number.
const EnumName kTransformNames[] = {{"DISABLE", 0, true}, {"COUNT1", 1, true}, {"COUNT2", 2, true},
                                    {"COUNT3", 3, true},  {"COUNT4", 4, true}, {"PROJECTED", 256, true}};
D3D9STATE_SET(kTransform, "D3DTTFF_", kTransformNames);
// The generation mode sits in the high 16 bits, above the coordinate set number. The row's limit
// of 7 therefore separates the two: sets 0 to 7 pass with PASSTHRU, while even the lowest mode,
// 0x10000, is larger and is refused.
const EnumName kTexCoordNames[] = {{"PASSTHRU", 0, true},
                                   {"CAMERASPACENORMAL", 0x10000, true},
                                   {"CAMERASPACEPOSITION", 0x20000, true},
                                   {"CAMERASPACEREFLECTIONVECTOR", 0x30000, true},
                                   {"SPHEREMAP", 0x40000, true}};
D3D9STATE_SET(kTexCoord, "D3DTSS_TCI_", kTexCoordNames);
// Direct3D numbers the address modes from 1, so a zero matches no entry and UseOf refuses it.
const EnumName kAddressNames[] = {{"WRAP", D3DTADDRESS_WRAP, true},     {"MIRROR", D3DTADDRESS_MIRROR, true},
                                  {"CLAMP", D3DTADDRESS_CLAMP, true},   {"BORDER", D3DTADDRESS_BORDER, true},
                                  {"MIRRORONCE", D3DTADDRESS_MIRRORONCE, true}};
D3D9STATE_SET(kAddress, "D3DTADDRESS_", kAddressNames);
// Shared by the magnification, minification and mip filters, so a flag changed here affects the
// three rows together.
const EnumName kFilterNames[] = {{"NONE", D3DTEXF_NONE, true},
                                 {"POINT", D3DTEXF_POINT, true},
                                 {"LINEAR", D3DTEXF_LINEAR, true},
                                 {"ANISOTROPIC", D3DTEXF_ANISOTROPIC, true},
                                 {"PYRAMIDALQUAD", D3DTEXF_PYRAMIDALQUAD, false},
                                 {"GAUSSIANQUAD", D3DTEXF_GAUSSIANQUAD, false}};
D3D9STATE_SET(kFilter, "D3DTEXF_", kFilterNames);

#undef D3D9STATE_SET

// The one-letter names keep each table row short enough to compare by column. They are private to
// this source file.
constexpr Space R = Space::kRender;
constexpr Space T = Space::kStage;
constexpr Space S = Space::kSampler;
constexpr Type B = Type::kBool;
// Enum and flags differ in how UseOf checks them. An Enum value must match one listed, supported
// name, so its row needs a non-null value set. A Flags value may be a sum that no entry holds, so
// it is checked against maxApplied alone.
constexpr Type E = Type::kEnum;
constexpr Type F = Type::kFlags;
constexpr Type U = Type::kUint;
constexpr Type FL = Type::kFloat;
constexpr Type C = Type::kColor;
constexpr Use A = Use::kApplied;
constexpr Use I = Use::kIgnored;
// An off-only row must have its off column filled with care, since that is the single value UseOf
// accepts. For PointSize that is the bit pattern of 1.0, not the number 1.
constexpr Use O = Use::kOffOnly;

// space, code, name, type, values, default, use, off, maxApplied, affects, feature
const StateRow kRows[] = {
    {R, D3DRS_ZENABLE, "ZEnable", E, &kZBuffer, D3DZB_TRUE, A, 0, kAny, kDepth, "w-buffering"},
    {R, D3DRS_FILLMODE, "FillMode", E, &kFill, D3DFILL_SOLID, A, 0, kAny, kRaster, ""},
    {R, D3DRS_SHADEMODE, "ShadeMode", E, &kShade, D3DSHADE_GOURAUD, O, D3DSHADE_GOURAUD, kAny, kNothing, "flat shading"},
    {R, D3DRS_ZWRITEENABLE, "ZWriteEnable", B, &kBool, TRUE, A, 0, kAny, kDepth | kColorMask, ""},
    {R, D3DRS_ALPHATESTENABLE, "AlphaTestEnable", B, &kBool, FALSE, A, 0, kAny, kProgram, ""},
    {R, D3DRS_LASTPIXEL, "LastPixel", B, &kBool, TRUE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_SRCBLEND, "SrcBlend", E, &kBlendFactor, D3DBLEND_ONE, A, 0, kAny, kBlend, "this blend factor"},
    {R, D3DRS_DESTBLEND, "DestBlend", E, &kBlendFactor, D3DBLEND_ZERO, A, 0, kAny, kBlend, "this blend factor"},
    {R, D3DRS_CULLMODE, "CullMode", E, &kCull, D3DCULL_CCW, A, 0, kAny, kRaster | kStencil, ""},
    {R, D3DRS_ZFUNC, "ZFunc", E, &kCmp, D3DCMP_LESSEQUAL, A, 0, kAny, kDepth, ""},
    {R, D3DRS_ALPHAREF, "AlphaRef", U, nullptr, 0, A, 0, kAny, kProgram, ""},
    {R, D3DRS_ALPHAFUNC, "AlphaFunc", E, &kCmp, D3DCMP_ALWAYS, A, 0, kAny, kProgram, ""},
    {R, D3DRS_DITHERENABLE, "DitherEnable", B, &kBool, FALSE, A, 0, kAny, kRaster, ""},
    {R, D3DRS_ALPHABLENDENABLE, "AlphaBlendEnable", B, &kBool, FALSE, A, 0, kAny, kBlend, ""},
    {R, D3DRS_FOGENABLE, "FogEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing, "fog"},
    {R, D3DRS_SPECULARENABLE, "SpecularEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing, "specular lighting"},
    {R, D3DRS_FOGCOLOR, "FogColor", C, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_FOGTABLEMODE, "FogTableMode", E, &kFog, 0, O, 0, kAny, kNothing, "fog"},
    {R, D3DRS_FOGSTART, "FogStart", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_FOGEND, "FogEnd", FL, nullptr, kOne, I, 0, kAny, kNothing, ""},
    {R, D3DRS_FOGDENSITY, "FogDensity", FL, nullptr, kOne, I, 0, kAny, kNothing, ""},
    {R, D3DRS_RANGEFOGENABLE, "RangeFogEnable", B, &kBool, FALSE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_STENCILENABLE, "StencilEnable", B, &kBool, FALSE, A, 0, kAny, kStencil, ""},
    {R, D3DRS_STENCILFAIL, "StencilFail", E, &kStencilOp, D3DSTENCILOP_KEEP, A, 0, kAny, kStencil, ""},
    {R, D3DRS_STENCILZFAIL, "StencilZFail", E, &kStencilOp, D3DSTENCILOP_KEEP, A, 0, kAny, kStencil, ""},
    {R, D3DRS_STENCILPASS, "StencilPass", E, &kStencilOp, D3DSTENCILOP_KEEP, A, 0, kAny, kStencil, ""},
    {R, D3DRS_STENCILFUNC, "StencilFunc", E, &kCmp, D3DCMP_ALWAYS, A, 0, kAny, kStencil, ""},
    {R, D3DRS_STENCILREF, "StencilRef", U, nullptr, 0, A, 0, kAny, kStencil, ""},
    {R, D3DRS_STENCILMASK, "StencilMask", U, nullptr, 0xFFFFFFFFu, A, 0, kAny, kStencil, ""},
    {R, D3DRS_STENCILWRITEMASK, "StencilWriteMask", U, nullptr, 0xFFFFFFFFu, A, 0, kAny, kStencil | kColorMask, ""},
    {R, D3DRS_TEXTUREFACTOR, "TextureFactor", C, nullptr, 0xFFFFFFFFu, A, 0, kAny, kProgram, ""},
    {R, D3DRS_WRAP0, "Wrap0", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP1, "Wrap1", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP2, "Wrap2", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP3, "Wrap3", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP4, "Wrap4", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP5, "Wrap5", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP6, "Wrap6", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP7, "Wrap7", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_CLIPPING, "Clipping", B, &kBool, TRUE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_LIGHTING, "Lighting", B, &kBool, TRUE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_AMBIENT, "Ambient", C, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_FOGVERTEXMODE, "FogVertexMode", E, &kFog, 0, O, 0, kAny, kNothing, "fog"},
    {R, D3DRS_COLORVERTEX, "ColorVertex", B, &kBool, TRUE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_LOCALVIEWER, "LocalViewer", B, &kBool, TRUE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_NORMALIZENORMALS, "NormalizeNormals", B, &kBool, FALSE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_DIFFUSEMATERIALSOURCE, "DiffuseMaterialSource", E, &kMaterial, 1, I, 0, kAny, kNothing, ""},
    {R, D3DRS_SPECULARMATERIALSOURCE, "SpecularMaterialSource", E, &kMaterial, 2, I, 0, kAny, kNothing, ""},
    {R, D3DRS_AMBIENTMATERIALSOURCE, "AmbientMaterialSource", E, &kMaterial, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_EMISSIVEMATERIALSOURCE, "EmissiveMaterialSource", E, &kMaterial, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_VERTEXBLEND, "VertexBlend", E, &kVertexBlend, 0, O, 0, kAny, kNothing, "vertex blending"},
    {R, D3DRS_CLIPPLANEENABLE, "ClipPlaneEnable", U, nullptr, 0, O, 0, kAny, kNothing, "user clip planes"},
    {R, D3DRS_POINTSIZE, "PointSize", FL, nullptr, kOne, O, kOne, kAny, kNothing, "point sizes other than 1"},
    {R, D3DRS_POINTSIZE_MIN, "PointSize_Min", FL, nullptr, kOne, I, 0, kAny, kNothing, ""},
    {R, D3DRS_POINTSPRITEENABLE, "PointSpriteEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing, "point sprites"},
    {R, D3DRS_POINTSCALEENABLE, "PointScaleEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing, "point scaling"},
    {R, D3DRS_POINTSCALE_A, "PointScale_A", FL, nullptr, kOne, I, 0, kAny, kNothing, ""},
    {R, D3DRS_POINTSCALE_B, "PointScale_B", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_POINTSCALE_C, "PointScale_C", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_MULTISAMPLEANTIALIAS, "MultiSampleAntialias", B, &kBool, TRUE, I, 0, kAny, kNothing, ""},
    {R, D3DRS_MULTISAMPLEMASK, "MultiSampleMask", U, nullptr, 0xFFFFFFFFu, I, 0, kAny, kNothing, ""},
    {R, D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle", E, &kPatchEdge, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken", E, &kDebug, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_POINTSIZE_MAX, "PointSize_Max", FL, nullptr, kSixtyFour, I, 0, kAny, kNothing, ""},
    {R, D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing,
     "vertex blending"},
    {R, D3DRS_COLORWRITEENABLE, "ColorWriteEnable", F, &kColorWrite, 0xF, A, 0, 0xF, kColorMask, ""},
    {R, D3DRS_TWEENFACTOR, "TweenFactor", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_BLENDOP, "BlendOp", E, &kBlendOp, D3DBLENDOP_ADD, A, 0, kAny, kBlend, ""},
    {R, D3DRS_POSITIONDEGREE, "PositionDegree", E, &kDegree, 3, I, 0, kAny, kNothing, ""},
    {R, D3DRS_NORMALDEGREE, "NormalDegree", E, &kDegree, 1, I, 0, kAny, kNothing, ""},
    {R, D3DRS_SCISSORTESTENABLE, "ScissorTestEnable", B, &kBool, FALSE, A, 0, kAny, kScissor, ""},
    {R, D3DRS_SLOPESCALEDEPTHBIAS, "SlopeScaleDepthBias", FL, nullptr, 0, A, 0, kAny, kRaster, ""},
    {R, D3DRS_ANTIALIASEDLINEENABLE, "AntialiasedLineEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing,
     "antialiased lines"},
    {R, D3DRS_MINTESSELLATIONLEVEL, "MinTessellationLevel", FL, nullptr, kOne, I, 0, kAny, kNothing, ""},
    {R, D3DRS_MAXTESSELLATIONLEVEL, "MaxTessellationLevel", FL, nullptr, kOne, I, 0, kAny, kNothing, ""},
    {R, D3DRS_ADAPTIVETESS_X, "AdaptiveTess_X", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_ADAPTIVETESS_Y, "AdaptiveTess_Y", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_ADAPTIVETESS_Z, "AdaptiveTess_Z", FL, nullptr, kOne, I, 0, kAny, kNothing, ""},
    {R, D3DRS_ADAPTIVETESS_W, "AdaptiveTess_W", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {R, D3DRS_ENABLEADAPTIVETESSELLATION, "EnableAdaptiveTessellation", B, &kBool, FALSE, O, FALSE, kAny, kNothing,
     "adaptive tessellation"},
    {R, D3DRS_TWOSIDEDSTENCILMODE, "TwoSidedStencilMode", B, &kBool, FALSE, A, 0, kAny, kStencil, ""},
    {R, D3DRS_CCW_STENCILFAIL, "CCW_StencilFail", E, &kStencilOp, D3DSTENCILOP_KEEP, A, 0, kAny, kStencil, ""},
    {R, D3DRS_CCW_STENCILZFAIL, "CCW_StencilZFail", E, &kStencilOp, D3DSTENCILOP_KEEP, A, 0, kAny, kStencil, ""},
    {R, D3DRS_CCW_STENCILPASS, "CCW_StencilPass", E, &kStencilOp, D3DSTENCILOP_KEEP, A, 0, kAny, kStencil, ""},
    {R, D3DRS_CCW_STENCILFUNC, "CCW_StencilFunc", E, &kCmp, D3DCMP_ALWAYS, A, 0, kAny, kStencil, ""},
    // Render targets 1 to 3 do not exist here (NumSimultaneousRTs 1).
    {R, D3DRS_COLORWRITEENABLE1, "ColorWriteEnable1", F, &kColorWrite, 0xF, I, 0, kAny, kNothing, ""},
    {R, D3DRS_COLORWRITEENABLE2, "ColorWriteEnable2", F, &kColorWrite, 0xF, I, 0, kAny, kNothing, ""},
    {R, D3DRS_COLORWRITEENABLE3, "ColorWriteEnable3", F, &kColorWrite, 0xF, I, 0, kAny, kNothing, ""},
    {R, D3DRS_BLENDFACTOR, "BlendFactor", C, nullptr, 0xFFFFFFFFu, A, 0, kAny, kBlend, ""},
    {R, D3DRS_SRGBWRITEENABLE, "SRGBWriteEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing, "sRGB writes"},
    {R, D3DRS_DEPTHBIAS, "DepthBias", FL, nullptr, 0, A, 0, kAny, kRaster, ""},
    {R, D3DRS_WRAP8, "Wrap8", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP9, "Wrap9", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP10, "Wrap10", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP11, "Wrap11", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP12, "Wrap12", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP13, "Wrap13", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP14, "Wrap14", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_WRAP15, "Wrap15", F, &kWrap, 0, O, 0, kAny, kNothing, "cylindrical texture wrapping"},
    {R, D3DRS_SEPARATEALPHABLENDENABLE, "SeparateAlphaBlendEnable", B, &kBool, FALSE, A, 0, kAny, kBlend, ""},
    {R, D3DRS_SRCBLENDALPHA, "SrcBlendAlpha", E, &kBlendFactor, D3DBLEND_ONE, A, 0, kAny, kBlend, "this blend factor"},
    {R, D3DRS_DESTBLENDALPHA, "DestBlendAlpha", E, &kBlendFactor, D3DBLEND_ZERO, A, 0, kAny, kBlend, "this blend factor"},
    {R, D3DRS_BLENDOPALPHA, "BlendOpAlpha", E, &kBlendOp, D3DBLENDOP_ADD, A, 0, kAny, kBlend, ""},

    // Texture stages; COLOROP, ALPHAOP and TEXCOORDINDEX defaults differ by stage (StageDefault).
    {T, D3DTSS_COLOROP, "ColorOp", E, &kTextureOp, D3DTOP_DISABLE, A, 0, kAny, kProgram, "this texture operation"},
    {T, D3DTSS_COLORARG1, "ColorArg1", F, &kArg, D3DTA_TEXTURE, A, 0, D3DTA_TFACTOR, kProgram, "this texture argument"},
    {T, D3DTSS_COLORARG2, "ColorArg2", F, &kArg, D3DTA_CURRENT, A, 0, D3DTA_TFACTOR, kProgram, "this texture argument"},
    {T, D3DTSS_ALPHAOP, "AlphaOp", E, &kTextureOp, D3DTOP_DISABLE, A, 0, kAny, kProgram, "this texture operation"},
    {T, D3DTSS_ALPHAARG1, "AlphaArg1", F, &kArg, D3DTA_TEXTURE, A, 0, D3DTA_TFACTOR, kProgram, "this texture argument"},
    {T, D3DTSS_ALPHAARG2, "AlphaArg2", F, &kArg, D3DTA_CURRENT, A, 0, D3DTA_TFACTOR, kProgram, "this texture argument"},
    // Bump mapping is an operation the program does not draw: its numbers do nothing.
    {T, D3DTSS_BUMPENVMAT00, "BumpEnvMat00", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {T, D3DTSS_BUMPENVMAT01, "BumpEnvMat01", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {T, D3DTSS_BUMPENVMAT10, "BumpEnvMat10", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {T, D3DTSS_BUMPENVMAT11, "BumpEnvMat11", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    // The low bits pick the vertex's coordinate set; the high ones would generate coordinates.
    {T, D3DTSS_TEXCOORDINDEX, "TexCoordIndex", F, &kTexCoord, 0, A, 0, 7, kProgram, "generated texture coordinates"},
    {T, D3DTSS_BUMPENVLSCALE, "BumpEnvLScale", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {T, D3DTSS_BUMPENVLOFFSET, "BumpEnvLOffset", FL, nullptr, 0, I, 0, kAny, kNothing, ""},
    {T, D3DTSS_TEXTURETRANSFORMFLAGS, "TextureTransformFlags", F, &kTransform, 0, O, 0, kAny, kNothing,
     "texture transforms"},
    // The third argument only feeds MULTIPLYADD and LERP, which are refused.
    {T, D3DTSS_COLORARG0, "ColorArg0", F, &kArg, D3DTA_CURRENT, I, 0, kAny, kNothing, ""},
    {T, D3DTSS_ALPHAARG0, "AlphaArg0", F, &kArg, D3DTA_CURRENT, I, 0, kAny, kNothing, ""},
    {T, D3DTSS_RESULTARG, "ResultArg", F, &kArg, D3DTA_CURRENT, O, D3DTA_CURRENT, kAny, kNothing,
     "a temporary register result"},
    {T, D3DTSS_CONSTANT, "Constant", C, nullptr, 0, I, 0, kAny, kNothing, ""},

    {S, D3DSAMP_ADDRESSU, "AddressU", E, &kAddress, D3DTADDRESS_WRAP, A, 0, kAny, kSampler, ""},
    {S, D3DSAMP_ADDRESSV, "AddressV", E, &kAddress, D3DTADDRESS_WRAP, A, 0, kAny, kSampler, ""},
    {S, D3DSAMP_ADDRESSW, "AddressW", E, &kAddress, D3DTADDRESS_WRAP, A, 0, kAny, kSampler, ""},
    {S, D3DSAMP_BORDERCOLOR, "BorderColor", C, nullptr, 0, A, 0, kAny, kSampler, ""},
    {S, D3DSAMP_MAGFILTER, "MagFilter", E, &kFilter, D3DTEXF_POINT, A, 0, kAny, kSampler, "this filter"},
    {S, D3DSAMP_MINFILTER, "MinFilter", E, &kFilter, D3DTEXF_POINT, A, 0, kAny, kSampler, "this filter"},
    {S, D3DSAMP_MIPFILTER, "MipFilter", E, &kFilter, D3DTEXF_NONE, A, 0, kAny, kSampler, "this filter"},
    {S, D3DSAMP_MIPMAPLODBIAS, "MipMapLodBias", FL, nullptr, 0, A, 0, kAny, kSampler, ""},
    {S, D3DSAMP_MAXMIPLEVEL, "MaxMipLevel", U, nullptr, 0, A, 0, kAny, kSampler, ""},
    {S, D3DSAMP_MAXANISOTROPY, "MaxAnisotropy", U, nullptr, 1, A, 0, kAny, kSampler, ""},
    {S, D3DSAMP_SRGBTEXTURE, "SRGBTexture", B, &kBool, FALSE, O, FALSE, kAny, kNothing, "sRGB texture reads"},
    {S, D3DSAMP_ELEMENTINDEX, "ElementIndex", U, nullptr, 0, I, 0, kAny, kNothing, ""},
    {S, D3DSAMP_DMAPOFFSET, "DMapOffset", U, nullptr, 0, I, 0, kAny, kNothing, ""},

    {Space::kLight, 0, "LightEnable", B, &kBool, FALSE, O, FALSE, kAny, kNothing, "fixed-function lights"},
};

// Compares without regard to case, one character at a time. It works on views, so neither text
// needs a terminating zero, which matters when a name is a slice of an effect's source.
bool IEquals(std::string_view a, std::string_view b) {
    // Equal lengths are required first, which also keeps b[i] inside its view in the loop below.
    if (a.size() != b.size()) return false;
    // The casts to unsigned char are needed because toupper is undefined for negative values,
    // which a plain char above 127 can be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Matches the whole value, not its bits, so a combination of flags gives nullptr unless an entry
// holds exactly that sum. The result points into the constant tables and stays valid. A linear
// search is enough: the longest set has 26 names.
const EnumName* FindName(const EnumSet& set, DWORD value) {
    for (size_t i = 0; i < set.count; ++i)
        if (set.names[i].value == value) return &set.names[i];
    return nullptr;
}

// Wording for RefusalOf. The light space has no case of its own and takes the general word at the
// end.
const char* SpaceName(Space space) {
    switch (space) {
    case Space::kRender: return "render state";
    case Space::kStage: return "texture-stage state";
    case Space::kSampler: return "sampler state";
    default: return "state";
    }
}

}  // namespace

// Gives the table itself, not a copy; the caller must not free it. Anyone who fills in defaults
// from these rows should go through StageDefault for stage rows, because their defaultValue does
// not fit every stage.
const StateRow* Rows(size_t& count) {
    count = std::size(kRows);
    return kRows;
}

namespace {

// Rows by code, so that the device's Set*State pays an index, not a search.
struct Index {
    // The null initialisers matter: Direct3D's codes have gaps, and a code without a row must read
    // as nullptr. Render codes 10 to 13, for example, are not assigned. The sizes are one past the
    // largest code: 209 for render states, 32 for stages and 13 for samplers.
    const StateRow* render[kRenderCodes] = {};
    const StateRow* stage[kStageCodes] = {};
    const StateRow* sampler[kSamplerCodes] = {};
    const StateRow* light = nullptr;
    // Fills the arrays by each row's own code, so the order of the table does not matter for
    // lookups. The writes are not bounds-checked: a new row with a larger code needs its size
    // constant raised first. If two rows of a space shared a code, the later one would replace the
    // earlier here.
    Index() {
        for (const StateRow& r : kRows) {
            if (r.space == Space::kRender) render[r.code] = &r;
            if (r.space == Space::kStage) stage[r.code] = &r;
            if (r.space == Space::kSampler) sampler[r.code] = &r;
            // There is a single light row, so its code is not used as an index.
            if (r.space == Space::kLight) light = &r;
        }
    }
};

// Built at the first call and then kept for the life of the program. The language makes the first
// construction of a local static happen once even if several threads arrive together, and
// afterwards the index is just read.
const Index& TheIndex() {
    static const Index index;
    return index;
}

}  // namespace

// Turns a space and code into a row without searching. nullptr means the table has no such state,
// whether the code falls in a gap or lies past the end: render code 10 finds an empty slot, and
// 210 is stopped by the bounds check before the array is read.
const StateRow* FindState(Space space, DWORD code) {
    const Index& i = TheIndex();
    switch (space) {
    case Space::kRender: return code < kRenderCodes ? i.render[code] : nullptr;
    case Space::kStage: return code < kStageCodes ? i.stage[code] : nullptr;
    case Space::kSampler: return code < kSamplerCodes ? i.sampler[code] : nullptr;
    // The code is ignored, so LightEnable[0] and LightEnable[3] get the same row and the same
    // rule.
    case Space::kLight: return i.light;
    }
    // Reached just when space holds a number outside the enumeration.
    return nullptr;
}

// Walks the table from the top and returns the first match, so a name must be unique across all
// spaces; a repeated one would hide the later row. The caller learns from the row's space and code
// which state was meant. The text must be the bare name: ColorOp matches, but ColorOp[1] does not,
// while the digit of Wrap0 belongs to its name.
const StateRow* FindStateByName(std::string_view name) {
    for (const StateRow& r : kRows)
        if (IEquals(name, r.name)) return &r;
    return nullptr;
}

// Decides by the row's use first and looks at the value's type only for applied rows. It changes
// nothing, so a caller can ask before it stores the value.
Verdict UseOf(const StateRow& row, DWORD value) {
    switch (row.use) {
    // Any value is accepted here, even one without a name in the row's set, because nothing drawn
    // depends on it.
    case Use::kIgnored: return Verdict::kIgnored;
    // The comparison is on raw bits. FogEnable = 0 is taken and has no effect, and 1 is refused.
    // PointSize must be exactly 0x3F800000; the integer 1 is a different pattern and is refused.
    case Use::kOffOnly: return value == row.off ? Verdict::kIgnored : Verdict::kRefused;
    case Use::kApplied: break;
    }
    // This is the whole check for flags and the numeric types. ColorWriteEnable = 5 is within 0xF
    // and passes; ColorArg1 = 4 (SPECULAR) is above 3 and is refused.
    if (value > row.maxApplied) return Verdict::kRefused;
    // Enums must also be known by name, since their valid numbers need not be continuous.
    // AlphaFunc = 0 has no entry and is refused; ColorOp = 8 (ADDSIGNED) has one, but marked
    // unsupported, and is refused too. The set is dereferenced without a test, so an applied Enum
    // row must have one.
    if (row.type == Type::kEnum) {
        const EnumName* n = FindName(*row.values, value);
        if (!n || !n->supported) return Verdict::kRefused;
    }
    return Verdict::kApplied;
}

// Takes raw codes straight from a caller: an unknown one, such as render code 10, gives a refusal
// in place of a null dereference.
Verdict UseOf(Space space, DWORD code, DWORD value) {
    const StateRow* row = FindState(space, code);
    return row ? UseOf(*row, value) : Verdict::kRefused;
}

// Only words the message; it does not check that the value really is refused. Call it after UseOf
// has returned kRefused, or the text will claim something untrue.
std::string RefusalOf(const StateRow& row, DWORD value) {
    std::string shown;
    // Booleans skip the name lookup because their set lists just 1 and 0. Handled by the branch
    // below, a value of 5 is shown as TRUE instead of as a bare number. Rows without a set, and
    // flag sums without an entry, fall through to the decimal form.
    const EnumName* n = row.values && row.type != Type::kBool ? FindName(*row.values, value) : nullptr;
    if (n)
        shown = n->name;
    else if (row.type == Type::kBool)
        shown = value ? "TRUE" : "FALSE";
    else
        shown = std::to_string(value);
    // A row's feature text wins whenever it has one, whatever made the value fail. SrcBlend = 99
    // has no name, so the message shows 99 and still speaks of this blend factor. Without a
    // feature text the general sentence about the range is used.
    std::string why = row.feature && *row.feature ? std::string(row.feature) + " is not drawn by this device"
                                                  : std::string("the value is outside what the state takes");
    return std::string(SpaceName(row.space)) + " '" + row.name + "' = " + shown + " is not supported: " + why;
}

// Resolves one term. For a flags value the caller must split the text at each '|' and combine the
// results itself. Spaces are not trimmed, numbers are not parsed, and value is left untouched when
// the result is false.
bool FindEnumValue(const StateRow& row, std::string_view term, DWORD& value) {
    // Rows that take numbers alone have no set, so no word can match and the caller has to read
    // the term as a number.
    if (!row.values) return false;
    const EnumSet& set = *row.values;
    const std::string_view prefix(set.prefix);
    // Strips the long form before the search: D3DBLEND_SRCALPHA loses its 9-character prefix, and
    // SRCALPHA then gives 5. The term must be longer than the prefix, so a bare prefix is not cut
    // down to nothing. Only the local view moves; the caller's text is unchanged.
    if (!prefix.empty() && term.size() > prefix.size() && IEquals(term.substr(0, prefix.size()), prefix))
        term.remove_prefix(prefix.size());
    for (size_t i = 0; i < set.count; ++i)
        if (IEquals(term, set.names[i].name)) {
            // The supported flag is not looked at, so a name the device refuses still resolves.
            // True means the word is known, not that the value can be drawn; UseOf answers that.
            value = set.names[i].value;
            return true;
        }
    return false;
}

// Use this in place of row.defaultValue when setting up stages. Taking the row's value for stage 0
// would leave its colour and alpha operations disabled. The stage number is not range-checked
// here.
DWORD StageDefault(const StateRow& row, DWORD stage) {
    // This test has to come before the switch, because codes repeat between spaces: AddressU and
    // ColorOp are both 1. Without it a sampler's address mode would receive a texture operation as
    // its default. It also lets a caller pass rows of other spaces without sorting them first.
    if (row.space != Space::kStage) return row.defaultValue;
    switch (row.code) {
    // Stage 0 multiplies its two arguments, by default the texture and CURRENT, which at the first
    // stage is the diffuse colour. Later stages start disabled, which ends the chain after stage
    // 0.
    case D3DTSS_COLOROP: return stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    // Alpha at stage 0 comes from the first argument alone, by default the texture's alpha, so the
    // vertex's diffuse alpha does not take part until the operation is changed.
    case D3DTSS_ALPHAOP: return stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    // Each stage starts with the coordinate set of its own number, so stage 1 reads set 1. For
    // stages 0 to 7 the result stays within the row's limit of 7, so UseOf accepts the default.
    case D3DTSS_TEXCOORDINDEX: return stage;
    default: return row.defaultValue;
    }
}

}  // namespace d3d9state
