// The window's present path at the GL level (see window_bridge.h).
#include "platform/d3d9/window_bridge.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "platform/d3d9/egl_context.h"
#include "platform/d3d9/gl_errors.h"

namespace d3d9gl {
namespace {

// Stretches an RGBA image over the window's default framebuffer, or clears that framebuffer to
// black, without disturbing the GL state of the renderer that shares the context. Both paths first
// construct a SavedState, then change bindings and switches freely, and its destructor puts the
// old values back on return. The blit builds its program on first use and keeps it, with a texture
// of the last image size, until Release. The remaining functions move the thread between the
// window's context and an off-screen EGL one.
const char* const kBlitVS =
    "#version 450 core\n"
    "out vec2 uv;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID & 1) * 2 - 1), float((gl_VertexID >> 1) * 2 - 1));\n"
    "  uv = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);\n"  // first row of the pixels at the top
    "  gl_Position = vec4(p, 0.0, 1.0);\n"
    "}\n";
const char* const kBlitFS =
    "#version 450 core\n"
    "in vec2 uv;\n"
    "layout(binding = 0) uniform sampler2D image;\n"
    "out vec4 color;\n"
    "void main() { color = vec4(texture(image, uv).rgb, 1.0); }\n";

// Returns 0 when compilation fails, having already deleted the shader, so the caller owns a shader
// only when the result is nonzero.
GLuint CompileStage(GLenum stage, const char* source) {
    const GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// GL state the window's present path touches, put back afterwards: the same context
// serves HAL devices, whose state cache must find what it left.
struct SavedState {
    GLint program, vao, activeTexture, texture, drawFbo, unpackBuffer, unpackAlign, unpackRowLength;
    GLint clipOrigin, clipDepth, viewport[4];
    GLfloat clearColor[4];
    GLboolean scissor, depth, blend, cull, stencil, srgb, colorMask[4];

    SavedState() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        // The 2D texture binding belongs to the active unit, so the old unit is recorded first and
        // unit 0, the one the blit uses, is selected before its binding is read.
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength);
        glGetIntegerv(GL_CLIP_ORIGIN, &clipOrigin);
        glGetIntegerv(GL_CLIP_DEPTH_MODE, &clipDepth);
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        depth = glIsEnabled(GL_DEPTH_TEST);
        blend = glIsEnabled(GL_BLEND);
        cull = glIsEnabled(GL_CULL_FACE);
        stencil = glIsEnabled(GL_STENCIL_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    }
    SavedState(const SavedState&) = delete;
    SavedState& operator=(const SavedState&) = delete;
    ~SavedState() {
        glUseProgram(static_cast<GLuint>(program));
        glBindVertexArray(static_cast<GLuint>(vao));
        // Unit 0 is still active here, so its texture must be rebound before the saved active unit
        // is selected; in the other order the texture would land on the wrong unit.
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glActiveTexture(static_cast<GLenum>(activeTexture));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength);
        glClipControl(static_cast<GLenum>(clipOrigin), static_cast<GLenum>(clipDepth));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
        Enable(GL_SCISSOR_TEST, scissor);
        Enable(GL_DEPTH_TEST, depth);
        Enable(GL_BLEND, blend);
        Enable(GL_CULL_FACE, cull);
        Enable(GL_STENCIL_TEST, stencil);
        Enable(GL_FRAMEBUFFER_SRGB, srgb);
        glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    }
    static void Enable(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }
};

// The default framebuffer whole, written as it is: no test, no blend, every channel.
void TargetWholeWindow(int drawableWidth, int drawableHeight) {
    // Clearing obeys the scissor box and the colour mask, so both are opened up here for
    // ClearWindowBlack as well as for the blit. With sRGB conversion off, the bytes reach the
    // window unchanged.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(0, 0, drawableWidth, drawableHeight);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

}  // namespace

// Builds the program once and returns at once on later calls. After a failure program_ is 0 again,
// so the next Draw retries.
bool WindowBlit::EnsureProgram() {
    if (program_) return true;
    const GLuint vs = CompileStage(GL_VERTEX_SHADER, kBlitVS);
    const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, kBlitFS);
    if (vs && fs) {
        program_ = glCreateProgram();
        glAttachShader(program_, vs);
        glAttachShader(program_, fs);
        glLinkProgram(program_);
        GLint ok = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &ok);
        if (!ok) {
            glDeleteProgram(program_);
            program_ = 0;
        }
    }
    // A linked program keeps its attached shaders alive until it is deleted, so the names can be
    // dropped here on success and failure alike.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!program_) return false;
    // The shader makes its corners from gl_VertexID and needs no attributes, but a core profile
    // still refuses to draw without a vertex array bound. It is created only once the program has
    // linked, so vao_ is never set while program_ is 0.
    glCreateVertexArrays(1, &vao_);
    return true;
}

bool WindowBlit::Draw(const void* pRGBA, int width, int height, int drawableWidth, int drawableHeight) {
    // Must come before the first GL change; its destructor then restores the state on the failure
    // return too.
    const SavedState saved;
    if (!EnsureProgram()) return false;
    // Storage made by glTextureStorage2D cannot be resized, so a new image size needs a new
    // texture. Frames of an unchanged size reuse the old one.
    if (width != texWidth_ || height != texHeight_) {
        if (texture_) glDeleteTextures(1, &texture_);
        glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
        glTextureStorage2D(texture_, 1, GL_RGBA8, width, height);
        glTextureParameteri(texture_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(texture_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTextureParameteri(texture_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(texture_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        texWidth_ = width;
        texHeight_ = height;
    }
    // With an unpack buffer bound, pRGBA would be read as an offset into it rather than as a
    // memory address. Row length 0 means rows of exactly width pixels, and at 4 bytes a pixel they
    // always meet the alignment of 4.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTextureSubImage2D(texture_, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pRGBA);
    TargetWholeWindow(drawableWidth, drawableHeight);
    // The shader's vertical flip assumes a lower-left origin; an upper-left one left by the other
    // renderer would show the image upside down.
    glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glUseProgram(program_);
    glBindVertexArray(vao_);
    // Unit 0 matches the sampler's binding in the fragment shader.
    glBindTextureUnit(0, texture_);
    // Vertices 0 to 3 fall at (-1,-1), (1,-1), (-1,1) and (1,1), a strip covering the window.
    // Vertex 2, the top left, gets uv (0,0), which is the first pixel of the first row.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return true;
}

void WindowBlit::Release() {
    if (program_) glDeleteProgram(program_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (texture_) glDeleteTextures(1, &texture_);
    program_ = vao_ = texture_ = 0;
    // Zeroed sizes make the next Draw create a texture again; otherwise an image of the same size
    // would skip that step and upload to texture 0.
    texWidth_ = texHeight_ = 0;
}

void ClearWindowBlack(int drawableWidth, int drawableHeight) {
    const SavedState saved;
    TargetWholeWindow(drawableWidth, drawableHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void WatchWindowGLErrors() { WatchGLErrors(); }

// With no context current, EGL yields a null context, for which IsOtherThan is false.
OffscreenCurrent CurrentOffscreen() {
    OffscreenCurrent current;
    current.display = eglGetCurrentDisplay();
    current.context = eglGetCurrentContext();
    return current;
}

void RestoreOffscreen(const OffscreenCurrent& saved) {
    eglMakeCurrent(static_cast<EGLDisplay>(saved.display), EGL_NO_SURFACE, EGL_NO_SURFACE,
                   static_cast<EGLContext>(saved.context));
}

void ReleaseOffscreenCurrent() { EglContext::ReleaseCurrent(); }

}  // namespace d3d9gl
