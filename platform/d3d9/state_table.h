// state_table.h: every Direct3D 9 render, texture-stage and sampler state, once.
//
// Role: the one description of the states that the device (defaults, checks, what a
// change makes dirty), its GL side (what is applied, ignored or refused) and the
// effect layer (names, index forms, value types, enum names) all read.
// Use: FindState(space, code) for the device; FindStateByName(name) for an effect's
// `Name = value;` or `Name[n] = value;`; UseOf(row, value) says what the device does
// with a value, RefusalOf(row, value) the message when it is refused.
// Does NOT: hold any device's values or issue GL calls; pure and constant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/d3d9/d3d9.h"

namespace d3d9state {

// Which Set*State a row belongs to. Light is the effect's LightEnable[n]: the device
// has no lights (MaxActiveLights 0), so only "off" is taken and nothing is stored.
enum class Space { kRender, kStage, kSampler, kLight };

// How a value is written and read: Bool (TRUE/FALSE or a number), Enum (one named
// value), Flags (named bits joined by '|'), Uint, Float (the DWORD holds the float's
// bits), Color (0xAARRGGBB, or float4(r, g, b, a) in an effect).
enum class Type { kBool, kEnum, kFlags, kUint, kFloat, kColor };

// What the device does with a value (see UseOf):
//   kApplied  set in GL at the next draw; values outside the row's enum, unsupported
//             enum values and values above maxApplied are refused.
//   kIgnored  kept (Get returns it) and without effect here, where nothing it
//             controls is drawn (lighting of pre-transformed vertices, tessellation
//             without patches, a second render target that does not exist, ...).
//   kOffOnly  only the value `off` is taken (and is then without effect); any other
//             asks for something the device does not draw, and is refused.
enum class Use { kApplied, kIgnored, kOffOnly };

// What a change makes stale in the device, as bits.
enum Affects : uint32_t {
    kNothing = 0,
    kDepth = 1u << 0,
    kBlend = 1u << 1,
    kRaster = 1u << 2,
    kStencil = 1u << 3,
    kColorMask = 1u << 4,
    kScissor = 1u << 5,
    kProgram = 1u << 6,
    kSampler = 1u << 7,
};

struct EnumName {
    const char* name;  // as an effect writes it, without the prefix: "SRCALPHA"
    DWORD value;
    bool supported;  // false: named by Direct3D 9, refused by this device
};

struct EnumSet {
    const char* prefix;  // "D3DBLEND_": an effect may write the full name as well
    const EnumName* names;
    size_t count;
};

struct StateRow {
    Space space;
    DWORD code;        // D3DRS_*, D3DTSS_*, D3DSAMP_*; the light's index for kLight
    const char* name;  // the effect's name: "SrcBlend", "ColorOp", "MinFilter"
    Type type;
    const EnumSet* values;  // names the value may use; nullptr: numbers only
    DWORD defaultValue;     // the device's value after creation and Reset
    Use use;
    DWORD off;         // kOffOnly: the one value taken
    DWORD maxApplied;  // kApplied: larger values are refused
    uint32_t affects;  // Affects bits
    const char* feature;  // what a refused value would ask for, for messages
};

// Stages and samplers an index form may name: ColorOp[0..7], MinFilter[0..15].
constexpr DWORD kStages = D3D_MAX_TEXTURE_STAGES;
constexpr DWORD kSamplers = D3D_MAX_SAMPLERS;
// Storage each space needs in the device: one past the largest code.
constexpr DWORD kRenderCodes = 210;
constexpr DWORD kStageCodes = 33;
constexpr DWORD kSamplerCodes = 14;

// All rows, render states first, then stage, sampler and light rows.
const StateRow* Rows(size_t& count);
const StateRow* FindState(Space space, DWORD code);
// Case-insensitive, as effects are; nullptr if no state has the name.
const StateRow* FindStateByName(std::string_view name);

enum class Verdict { kApplied, kIgnored, kRefused };
Verdict UseOf(const StateRow& row, DWORD value);
// Verdict of a state the table may not know: unknown states are refused.
Verdict UseOf(Space space, DWORD code, DWORD value);
// "render state 'FogEnable' = 1 is not supported: fog is not drawn by this device".
std::string RefusalOf(const StateRow& row, DWORD value);

// The named value of `row` that `term` spells (with or without the prefix); false
// if none.
bool FindEnumValue(const StateRow& row, std::string_view term, DWORD& value);

// The device's default of a stage state, which differs by stage for a few.
DWORD StageDefault(const StateRow& row, DWORD stage);

}  // namespace d3d9state
