#include "platform/d3d9/gl_errors.h"

#include <cstdio>
#include <string>

#include "platform/d3d9/fault_injection.h"

namespace d3d9gl {

namespace {

constexpr int kReportedErrors = 5;  // the standard report prints this many, once

GLErrorHook g_hook = nullptr;
bool g_synchronous = false;
int g_reported = 0;
int g_storageDepth = 0;      // StorageCheck scopes open on this (the drawing) thread
std::string g_caught;        // first message raised inside the scopes
int g_injectedOutOfMemory = 0;

void StandardReport(const char* message) {
    if (g_reported >= kReportedErrors) return;
    ++g_reported;
    std::fprintf(stderr, "GL error: %s\n", message);
    if (g_reported == kReportedErrors) std::fprintf(stderr, "GL error: further GL errors are not shown\n");
}

void Report(const char* message) {
    if (g_hook)
        g_hook(message);
    else
        StandardReport(message);
}

void GLAPIENTRY OnDebugMessage(GLenum source, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                               const void*) {
    // A shader that fails to compile is no GL error: its log goes to whoever compiled
    // it (the effect layer reads it and decides), so only the API's errors count.
    if (type != GL_DEBUG_TYPE_ERROR || source == GL_DEBUG_SOURCE_SHADER_COMPILER) {
#ifdef SOFTSHADOW_GL_CHECKS
        // Debug builds: the driver's notes on undefined behaviour and the like.
        if (severity != GL_DEBUG_SEVERITY_NOTIFICATION && type != GL_DEBUG_TYPE_PUSH_GROUP &&
            type != GL_DEBUG_TYPE_POP_GROUP)
            std::fprintf(stderr, "GL debug: %s\n", message);
#else
        (void)severity;
#endif
        return;
    }
    if (g_storageDepth > 0) {
        if (g_caught.empty()) g_caught = message ? message : "";
        return;
    }
    Report(message ? message : "(no message)");
}

const char* ErrorName(GLenum e) {
    switch (e) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "GL error";
    }
}

}  // namespace

void SetGLErrorHook(GLErrorHook hook, bool synchronous) {
    g_hook = hook;
    g_synchronous = synchronous;
}

void WatchGLErrors() {
    if (epoxy_gl_version() < 43 && !epoxy_has_gl_extension("GL_KHR_debug")) return;
    glEnable(GL_DEBUG_OUTPUT);
    if (g_synchronous) glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    glDebugMessageCallback(OnDebugMessage, nullptr);
#ifndef SOFTSHADOW_GL_CHECKS
    // Release builds hear errors only: the driver's other notes cost time to make.
    glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_FALSE);
    glDebugMessageControl(GL_DONT_CARE, GL_DEBUG_TYPE_ERROR, GL_DONT_CARE, 0, nullptr, GL_TRUE);
#endif
}

StorageCheck::StorageCheck() {
    // Errors from before are not ours to return (the hook has had them).
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    if (g_storageDepth++ == 0) g_caught.clear();
}

StorageCheck::~StorageCheck() {
    if (!finished_) Finish();
}

GLenum StorageCheck::Finish() {
    if (finished_) return GL_NO_ERROR;
    finished_ = true;
    GLenum error = glGetError();
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
    --g_storageDepth;
    if (error == GL_NO_ERROR && g_injectedOutOfMemory > 0) {
        --g_injectedOutOfMemory;
        error = GL_OUT_OF_MEMORY;
    }
    if (error != GL_NO_ERROR && error != GL_OUT_OF_MEMORY) {
        const std::string message = g_caught.empty() ? std::string(ErrorName(error)) + " making storage" : g_caught;
        Report(message.c_str());
    }
    if (g_storageDepth == 0) g_caught.clear();
    return error;
}

void InjectOutOfMemory(int count) { g_injectedOutOfMemory = count > 0 ? count : 0; }

}  // namespace d3d9gl
