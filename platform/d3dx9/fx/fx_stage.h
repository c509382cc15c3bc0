// fx_stage.h: one compiled shader stage of an effect, as GLSL with its reflection.
//
// Role: what the compiler makes (fx_compiler.h), the cache keeps (fx_cache.h) and the
// effect links (effect.cpp).
// Use: plain data; the fields say where each parameter and sampler landed.
// Does NOT: check itself (the compiler checks stages from outside the process).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fx {

enum class Stage { Vertex, Pixel };

// One member of a stage's parameter block, as laid out in memory.
struct BlockMember {
    std::string name;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t arrayStride = 0;   // 0: not an array
    uint32_t matrixStride = 0;  // 0: not a matrix
    bool spirvRowMajor = false;  // true for HLSL column_major (see effect.cpp)
    bool used = false;           // read by this stage's code
};

// Where word (element e, HLSL row r, column c) of a parameter lies in its block: at
// `offset`, elements `arrayStride` apart, a matrix's rows or columns `matrixStride`
// apart. hlslColumnMajor: BlockMember::spirvRowMajor (each HLSL column contiguous).
// In 64 bits, so a stride near 2^32 cannot wrap back into the block.
inline uint64_t WordByte(uint32_t offset, uint32_t arrayStride, bool matrix, uint32_t matrixStride,
                         bool hlslColumnMajor, uint32_t e, uint32_t r, uint32_t c) {
    uint64_t at = offset + uint64_t(e) * arrayStride;
    if (matrix)
        at += hlslColumnMajor ? uint64_t(c) * matrixStride + r * 4 : uint64_t(r) * matrixStride + c * 4;
    else
        at += c * 4;
    return at;
}

struct SamplerBinding {
    int parameter = -1;  // index into Effect::parameters
    int unit = 0;
};

struct StageProgram {
    Stage stage = Stage::Vertex;
    std::string entry;  // the HLSL function (or generated wrapper) compiled
    std::string glsl;
    std::vector<BlockMember> block;  // empty: the stage reads no parameters
    uint32_t blockSize = 0;
    std::vector<SamplerBinding> samplers;
    std::vector<int> varyings;  // locations written (vertex) or read (pixel), vec4 each
};

}  // namespace fx
