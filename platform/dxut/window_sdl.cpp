// The SDL window and its presentation for the device (see window_sdl.h).
#include "platform/dxut/window_sdl.h"

#include <epoxy/gl.h>

#include "platform/d3d9/egl_context.h"

#include <cstring>

namespace dxut_core {
namespace {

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

GLuint Compile(GLenum stage, const char* source) {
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

// GL state PresentPixels touches, put back afterwards: the same context serves HAL
// devices, whose state cache must find what it left.
struct SavedState {
    GLint program, vao, activeTexture, texture, drawFbo, unpackBuffer, unpackAlign, unpackRowLength;
    GLint clipOrigin, clipDepth, viewport[4];
    GLboolean scissor, depth, blend, cull, stencil, srgb, colorMask[4];

    void Save() {
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpackRowLength);
        glGetIntegerv(GL_CLIP_ORIGIN, &clipOrigin);
        glGetIntegerv(GL_CLIP_DEPTH_MODE, &clipDepth);
        glGetIntegerv(GL_VIEWPORT, viewport);
        scissor = glIsEnabled(GL_SCISSOR_TEST);
        depth = glIsEnabled(GL_DEPTH_TEST);
        blend = glIsEnabled(GL_BLEND);
        cull = glIsEnabled(GL_CULL_FACE);
        stencil = glIsEnabled(GL_STENCIL_TEST);
        srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
    }
    static void Set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }
    void Restore() const {
        glUseProgram(static_cast<GLuint>(program));
        glBindVertexArray(static_cast<GLuint>(vao));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        glActiveTexture(static_cast<GLenum>(activeTexture));
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer));
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, unpackRowLength);
        glClipControl(static_cast<GLenum>(clipOrigin), static_cast<GLenum>(clipDepth));
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        Set(GL_SCISSOR_TEST, scissor);
        Set(GL_DEPTH_TEST, depth);
        Set(GL_BLEND, blend);
        Set(GL_CULL_FACE, cull);
        Set(GL_STENCIL_TEST, stencil);
        Set(GL_FRAMEBUFFER_SRGB, srgb);
        glColorMask(colorMask[0], colorMask[1], colorMask[2], colorMask[3]);
    }
};

}  // namespace

SdlWindow* SdlWindow::Create(const std::string& title, int x, int y, int width, int height, std::string* pError) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // The device draws into framebuffer objects; the window's own buffer needs no depth.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    const Uint32 flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), x, y, width, height, flags | SDL_WINDOW_OPENGL);
    // Resets reported where the driver offers it (the device turns them into a loss).
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (window && !context) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
        context = SDL_GL_CreateContext(window);
    }
    if (!context) {
        // No GL for windows here (e.g. an off-screen video driver without EGL): a
        // plain window still takes events, and the device renders on its own.
        if (window) SDL_DestroyWindow(window);
        window = SDL_CreateWindow(title.c_str(), x, y, width, height, flags);
    }
    if (!window) {
        if (pError) *pError = SDL_GetError();
        return nullptr;
    }
    return new SdlWindow(window, context);
}

SdlWindow::~SdlWindow() {
    if ((program_ || texture_) && MakeGLCurrent()) ReleaseBlitter();
    if (context_) SDL_GL_DeleteContext(context_);
    SDL_DestroyWindow(window_);
}

void SdlWindow::GetClientSize(int* pWidth, int* pHeight) const {
    int w = 0, h = 0;
    if (context_) {
        SDL_GL_GetDrawableSize(window_, &w, &h);
    } else {
        SDL_GetWindowSize(window_, &w, &h);
    }
    if (IsMinimized()) w = h = 0;
    if (pWidth) *pWidth = w;
    if (pHeight) *pHeight = h;
}

bool SdlWindow::MakeGLCurrent() {
    if (!context_) return false;
    // SDL skips the call when it believes this context is current, but a device may
    // have made its own context current since, behind SDL's back: drop ours first.
    // An off-screen device context (EGL) is let go first: the thread holds one
    // current context across binding APIs.
    d3d9gl::EglContext::ReleaseCurrent();
    if (SDL_GL_GetCurrentContext() == context_) SDL_GL_MakeCurrent(window_, nullptr);
    return SDL_GL_MakeCurrent(window_, context_) == 0;
}

void SdlWindow::SwapGL(int swapInterval) {
    if (!context_) return;
    if (swapInterval != swapInterval_) {
        SDL_GL_SetSwapInterval(swapInterval);
        swapInterval_ = swapInterval;
    }
    SDL_GL_SwapWindow(window_);
}

bool SdlWindow::EnsureBlitter() {
    if (program_) return true;
    const GLuint vs = Compile(GL_VERTEX_SHADER, kBlitVS);
    const GLuint fs = Compile(GL_FRAGMENT_SHADER, kBlitFS);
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
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    if (!program_) return false;
    glCreateVertexArrays(1, &vao_);
    return true;
}

void SdlWindow::ReleaseBlitter() {
    if (program_) glDeleteProgram(program_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (texture_) glDeleteTextures(1, &texture_);
    program_ = vao_ = texture_ = 0;
    texWidth_ = texHeight_ = 0;
}

void SdlWindow::PresentPixels(const void* pRGBA, int width, int height) {
    if (!pRGBA || width <= 0 || height <= 0) return;
    if (!MakeGLCurrent()) {
        const auto* p = static_cast<const unsigned char*>(pRGBA);
        kept_.assign(p, p + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        return;
    }
    SavedState saved;
    saved.Save();
    if (EnsureBlitter()) {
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
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTextureSubImage2D(texture_, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pRGBA);
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window_, &w, &h);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
        glViewport(0, 0, w, h);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUseProgram(program_);
        glBindVertexArray(vao_);
        glBindTextureUnit(0, texture_);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    saved.Restore();
    SwapGL(0);
}

int SdlWindow::DisplayIndex() const {
    const int index = SDL_GetWindowDisplayIndex(window_);
    return index < 0 ? 0 : index;
}

void SdlWindow::SetClientSize(int width, int height) {
    int w = 0, h = 0;
    SDL_GetWindowSize(window_, &w, &h);
    if (w != width || h != height) SDL_SetWindowSize(window_, width, height);
}

bool SdlWindow::SetFullScreen(bool fullScreen, int width, int height) {
    if (!fullScreen) {
        const bool ok = SDL_SetWindowFullscreen(window_, 0) == 0;
        if (haveWindowedPos_) SDL_SetWindowPosition(window_, windowedX_, windowedY_);
        haveWindowedPos_ = false;
        return ok;
    }
    if (!IsFullScreen()) {
        SDL_GetWindowPosition(window_, &windowedX_, &windowedY_);
        haveWindowedPos_ = true;
    }
    SDL_DisplayMode want{};
    want.w = width;
    want.h = height;
    SDL_DisplayMode mode{};
    if (!SDL_GetClosestDisplayMode(DisplayIndex(), &want, &mode)) {
        if (SDL_GetDesktopDisplayMode(DisplayIndex(), &mode) != 0) return false;
    }
    if (SDL_SetWindowDisplayMode(window_, &mode) != 0) return false;
    // Full screen is the window manager's to carry out; with none (a bare X server)
    // nothing would resize the window, so cover the display first.
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(DisplayIndex(), &bounds) == 0) SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    SDL_SetWindowSize(window_, mode.w, mode.h);
    return SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) == 0;
}

bool SdlWindow::IsFullScreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }

bool SdlWindow::IsMinimized() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0; }

void SdlWindow::SetCursorClip(bool clip) { SDL_SetWindowGrab(window_, clip ? SDL_TRUE : SDL_FALSE); }

void SdlWindow::SetIcon(const void* pRGBA, int size) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pRGBA), size, size, 32, size * 4,
                                                              SDL_PIXELFORMAT_RGBA32);
    if (!surface) return;
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
}

}  // namespace dxut_core
