// gl_trial.cpp: a context, a small framebuffer object, and glFinish around draws.
#include "platform/d3d9/gl_trial.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/d3d9/egl_context.h"
#include "platform/d3d9/gl_effect_bridge.h"
#include "platform/d3d9/gl_driver_env.h"

namespace d3d9gl {
namespace {

constexpr int kTimedRuns = 5;
constexpr int kUnits = 16;

// The shaders go through the effect bridge's calls (with no device: nothing to count
// here), so the trial compiles and links exactly as the effect does.
unsigned Link(const TrialDraw& d, std::string& log) {
    const unsigned vs = CompileShader(nullptr, ShaderStage::kVertex, d.vertexGlsl, log);
    if (!vs) return 0;
    const unsigned fs = CompileShader(nullptr, ShaderStage::kPixel, d.pixelGlsl, log);
    if (!fs) {
        DeleteShader(nullptr, vs);
        return 0;
    }
    const unsigned program = LinkProgram(nullptr, vs, fs, log);
    DeleteShader(nullptr, vs);
    DeleteShader(nullptr, fs);
    return program;
}

// A block's bytes at `binding`; a stage that reads none gets a zeroed one all the same.
void BindBlock(GLuint buffer, unsigned binding, const std::string& bytes) {
    static const std::string none(256, '\0');
    const std::string& data = bytes.empty() ? none : bytes;
    glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    glBufferData(GL_UNIFORM_BUFFER, static_cast<GLsizeiptr>(data.size()), data.data(), GL_STREAM_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer);
}

double TimedDraw(const TrialDraw& d) {
    const auto start = std::chrono::steady_clock::now();
    if (d.kind == TrialDraw::Kind::kPixels)
        glDrawArrays(GL_TRIANGLES, 0, 3);
    else
        glDrawArrays(GL_POINTS, 0, kTrialVertices);
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Measure(TrialDraw& d, const GLuint blocks[2], double enough) {
    const unsigned program = Link(d, d.log);
    d.linked = program != 0;
    if (!program) return;
    glUseProgram(program);
    BindBlock(blocks[0], 0, d.vertexBlock);
    BindBlock(blocks[1], 1, d.pixelBlock);
    if (d.kind == TrialDraw::Kind::kVertices)
        glEnable(GL_RASTERIZER_DISCARD);
    else
        glDisable(GL_RASTERIZER_DISCARD);
    TimedDraw(d);  // the driver's compile, on llvmpipe
    d.seconds = TimedDraw(d);
    for (int i = 1; i < kTimedRuns && d.seconds <= enough; ++i) d.seconds = std::min(d.seconds, TimedDraw(d));
    glUseProgram(0);
    glDeleteProgram(program);
}

}  // namespace

bool RunTrialDraws(std::vector<TrialDraw>& draws, double enough, std::string& error) {
    // The helper runs under an address-space limit: few malloc arenas for the
    // driver's threads, and no context where one cannot fit.
    const std::string& problem = PrepareGlDriver();
    if (!problem.empty()) {
        error = problem;
        return false;
    }
    const std::unique_ptr<EglContext> context = EglContext::Create(false, &error);
    if (!context || !context->MakeCurrent()) {
        if (error.empty()) error = "no GL context";
        return false;
    }
    GLuint target = 0, framebuffer = 0, vertexArray = 0, texture = 0, blocks[2] = {};
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kTrialTargetSize, kTrialTargetSize);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error = "no framebuffer to draw into";
        return false;
    }
    glViewport(0, 0, kTrialTargetSize, kTrialTargetSize);
    // What a sampler reads costs the same whatever it holds: one grey mipmapped texture.
    const std::string grey(16 * 16 * 4, '\x80');
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 5, GL_RGBA8, 16, 16);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
    glGenerateMipmap(GL_TEXTURE_2D);
    for (int u = 0; u < kUnits; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(2, blocks);
    for (TrialDraw& d : draws) Measure(d, blocks, enough);
    glDeleteBuffers(2, blocks);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteTextures(1, &texture);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    return true;
}

}  // namespace d3d9gl
