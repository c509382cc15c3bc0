// gl_trial.h: shaders drawn off-screen, in a context of their own, and timed.
//
// Role: the GL side of proving an effect before the program draws with it. In a
// surfaceless EGL context of its own it links each pair of shaders, draws with it
// once untimed (llvmpipe compiles inside a program's first draw) and then times
// draws of it: a pixel draw covers a whole kTrialTargetSize square target with one
// triangle; a vertex draw runs the vertex shader on kTrialVertices points with the
// rasteriser off (GL_RASTERIZER_DISCARD). Every texture unit holds a small texture.
// Use (in a helper process: a draw may never return, so the caller keeps a deadline):
//     std::vector<d3d9gl::TrialDraw> draws(...);  // kind, GLSL, block bytes
//     std::string error;
//     if (!d3d9gl::RunTrialDraws(draws, error)) -> no GL context (error says why)
//     draws[i].linked, .log, .seconds
// Does NOT: set any pass state (blending, depth, culling), keep a deadline of its own,
// or share anything with a device (it makes its own context and leaves it current).
#pragma once

#include <string>
#include <vector>

namespace d3d9gl {

constexpr int kTrialTargetSize = 128;
constexpr int kTrialVertices = 16384;

struct TrialDraw {
    enum class Kind { kPixels, kVertices };
    Kind kind = Kind::kPixels;
    std::string vertexGlsl, pixelGlsl;
    std::string vertexBlock, pixelBlock;  // uniform blocks at bindings 0 and 1 (may be empty)
    // Results.
    bool linked = false;
    std::string log;       // the driver's, when it did not compile or link
    double seconds = 0.0;  // the fastest timed draw, glFinish included
};

// Draws each in turn. A draw whose first timed run takes longer than `enough`
// seconds is not run again (its time is clear, and waiting longer proves nothing).
bool RunTrialDraws(std::vector<TrialDraw>& draws, double enough, std::string& error);

}  // namespace d3d9gl
