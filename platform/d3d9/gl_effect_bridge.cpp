// gl_effect_bridge.cpp: the effect layer's GL calls, counted with the device's.
#include "platform/d3d9/gl_effect_bridge.h"

#include "platform/d3d9/device_impl.h"
#include "platform/d3d9/gl_bridge.h"
#include "platform/d3d9/gl_check.h"

namespace d3d9gl {
namespace {

d3d9impl::Device* Ours(IDirect3DDevice9* p) { return p ? dynamic_cast<d3d9impl::Device*>(p) : nullptr; }

// A device that is not ours is not counted, but the callers' GL calls still run, in whichever
// context is current, so MakeCurrent has to come first.
void Count(IDirect3DDevice9* pDevice, uint64_t n) {
    if (d3d9impl::Device* d = Ours(pDevice)) d->gl().Count(n);
}

}  // namespace

unsigned CompileShader(IDirect3DDevice9* pDevice, ShaderStage stage, const std::string& source, std::string& log) {
    const GLuint shader = glCreateShader(stage == ShaderStage::kVertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    // Create, source, compile and status query: the number must follow the calls above, or
    // GLCallCount drifts.
    Count(pDevice, 4);
    GL_CHECK("compiling an effect's shader");
    if (ok) return shader;
    char buffer[2048] = {};
    glGetShaderInfoLog(shader, sizeof buffer - 1, nullptr, buffer);
    glDeleteShader(shader);
    Count(pDevice, 2);
    log = buffer;
    return 0;
}

void DeleteShader(IDirect3DDevice9* pDevice, unsigned shader) {
    if (!shader) return;
    glDeleteShader(shader);
    Count(pDevice, 1);
}

unsigned LinkProgram(IDirect3DDevice9* pDevice, unsigned vertexShader, unsigned pixelShader, std::string& log) {
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, pixelShader);
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    // Once detached, the shaders can be linked into another program or deleted at once by their
    // owner; the linked program no longer needs them.
    glDetachShader(program, vertexShader);
    glDetachShader(program, pixelShader);
    Count(pDevice, 7);
    GL_CHECK("linking an effect's pass");
    if (ok) return program;
    char buffer[2048] = {};
    glGetProgramInfoLog(program, sizeof buffer - 1, nullptr, buffer);
    glDeleteProgram(program);
    Count(pDevice, 2);
    log = buffer;
    return 0;
}

void DeleteProgram(IDirect3DDevice9* pDevice, unsigned program) {
    if (!program) return;
    // Must come before the delete: GL may give the freed name to a new program, which a device
    // still holding the old one could take for already selected.
    ForgetProgram(pDevice, program);
    glDeleteProgram(program);
    Count(pDevice, 1);
}

unsigned CreateUniformBuffer(IDirect3DDevice9* pDevice, size_t bytes) {
    GLuint buffer = 0;
    // Creates the buffer without binding it, so no binding changes behind the state cache. With
    // null data the contents are undefined until UpdateBuffer writes them.
    glCreateBuffers(1, &buffer);
    glNamedBufferData(buffer, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    Count(pDevice, 2);
    GL_CHECK("creating an effect's parameter buffer");
    return buffer;
}

void UpdateBuffer(IDirect3DDevice9* pDevice, unsigned buffer, size_t offset, size_t bytes, const void* data) {
    // The range must lie within the size given at creation; otherwise GL raises an error and
    // writes nothing.
    glNamedBufferSubData(buffer, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes), data);
    Count(pDevice, 1);
}

void DeleteBuffer(IDirect3DDevice9* pDevice, unsigned buffer) {
    if (!buffer) return;
    // Buffer names are reused too: a binding still cached for the deleted one could make a later,
    // needed bind look redundant.
    if (d3d9impl::Device* d = Ours(pDevice)) d->gl().ForgetBuffer(buffer);
    glDeleteBuffers(1, &buffer);
    Count(pDevice, 1);
}

}  // namespace d3d9gl
