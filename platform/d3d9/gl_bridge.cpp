/*
 * Finds the device object behind a Direct3D interface pointer and passes requests on to it; a null
 * pointer or a device of another class does nothing and yields false or 0. The state kept here
 * belongs to the process, not to a device: the pending framebuffer fault and the counts of open
 * D3DPERF events. Those events become GL debug groups on the current device if it supports them.
 */
#include "platform/d3d9/gl_bridge.h"

#include "platform/d3d9/device_impl.h"
#include "platform/d3d9/fault_injection.h"

namespace d3d9gl {

namespace {
d3d9impl::Device* Ours(IDirect3DDevice9* p) { return p ? dynamic_cast<d3d9impl::Device*>(p) : nullptr; }
// Two injections before a take still stage one fault, and the first caller to take it gets it,
// whatever its device.
bool g_incompleteFramebuffer = false;
}  // namespace

void InjectDeviceFault(IDirect3DDevice9* pDevice, DeviceFault fault) {
    if (d3d9impl::Device* d = Ours(pDevice)) d->StageFault(fault == DeviceFault::kContextReset);
}

void InjectIncompleteFramebuffer() { g_incompleteFramebuffer = true; }

bool TakeIncompleteFramebufferFault() {
    const bool take = g_incompleteFramebuffer;
    g_incompleteFramebuffer = false;
    return take;
}

bool MakeCurrent(IDirect3DDevice9* pDevice) {
    d3d9impl::Device* d = Ours(pDevice);
    return d && d->MakeCurrent();
}

void SetProgram(IDirect3DDevice9* pDevice, unsigned glProgram, bool fixedFunctionVertices) {
    if (d3d9impl::Device* d = Ours(pDevice)) d->SetProgram(glProgram, fixedFunctionVertices);
}

void LabelProgram(IDirect3DDevice9* pDevice, unsigned glProgram, const std::string& label) {
    if (d3d9impl::Device* d = Ours(pDevice)) d->LabelProgram(glProgram, label);
}

void ForgetProgram(IDirect3DDevice9* pDevice, unsigned glProgram) {
    if (d3d9impl::Device* d = Ours(pDevice)) d->ForgetProgram(glProgram);
}

void BindUniformBuffer(IDirect3DDevice9* pDevice, unsigned index, unsigned glBuffer, size_t offset, size_t size) {
    if (d3d9impl::Device* d = Ours(pDevice)) d->BindUniformBuffer(index, glBuffer, offset, size);
}

// The index limits keep the slots from overlapping: TEXCOORD7 lands on 11, just under TANGENT0,
// while a third colour gives -1 rather than 4, which is TEXCOORD0.
int AttribLocation(BYTE usage, BYTE usageIndex) {
    switch (usage) {
    case D3DDECLUSAGE_POSITION:
    case D3DDECLUSAGE_POSITIONT: return usageIndex == 0 ? 0 : -1;
    case D3DDECLUSAGE_NORMAL: return usageIndex == 0 ? 1 : -1;
    case D3DDECLUSAGE_COLOR: return usageIndex < 2 ? 2 + usageIndex : -1;
    case D3DDECLUSAGE_TEXCOORD: return usageIndex < 8 ? 4 + usageIndex : -1;
    case D3DDECLUSAGE_TANGENT: return usageIndex == 0 ? 12 : -1;
    case D3DDECLUSAGE_BINORMAL: return usageIndex == 0 ? 13 : -1;
    case D3DDECLUSAGE_BLENDWEIGHT: return usageIndex == 0 ? 14 : -1;
    case D3DDECLUSAGE_BLENDINDICES: return usageIndex == 0 ? 15 : -1;
    default: return -1;
    }
}

void InvalidateState(IDirect3DDevice9* pDevice) {
    if (d3d9impl::Device* d = Ours(pDevice)) d->InvalidateState();
}

uint64_t GLCallCount(IDirect3DDevice9* pDevice) {
    d3d9impl::Device* d = Ours(pDevice);
    return d ? d->gl().Calls() : 0;
}

void SetForceAllStates(bool force) { StateCache::SetForceAll(force); }

unsigned TextureName(IDirect3DBaseTexture9* pTexture) {
    d3d9impl::Texture* t = pTexture ? dynamic_cast<d3d9impl::Texture*>(pTexture) : nullptr;
    return t ? t->name() : 0;
}

}  // namespace d3d9gl

namespace {
// Depth of debug groups really pushed, so every EndEvent pops only what a
// BeginEvent pushed (and never with no device context current).
int g_pushed = 0;
// Counts open events with or without a GL group, so the levels returned stay right with no current
// device: the first begin returns 0, one nested in it 1.
int g_events = 0;
bool DebugGroups() {
    const d3d9impl::Device* d = d3d9impl::CurrentDevice();
    return d && d->hasDebugGroups();
}
}  // namespace

int D3DPERF_BeginEvent(D3DCOLOR, LPCWSTR wszName) {
    ++g_events;
    if (!DebugGroups()) return g_events - 1;
    // The loop stops at 127 characters, so the last byte stays zero. A null name gives an empty
    // label, and characters outside printable ASCII become '?'.
    char name[128] = {};
    size_t i = 0;
    for (; wszName && wszName[i] && i < sizeof name - 1; ++i)
        name[i] = (wszName[i] >= 32 && wszName[i] < 127) ? static_cast<char>(wszName[i]) : '?';
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(i), name);
    d3d9impl::CurrentDevice()->gl().Count();
    ++g_pushed;
    return g_events - 1;
}

int D3DPERF_EndEvent() {
    // An end with no open event returns -1 and leaves the counts alone. With two open, the ends
    // return 1 and then 0, matching their begins.
    if (g_events == 0) return -1;
    --g_events;
    if (g_pushed > 0 && DebugGroups()) {
        glPopDebugGroup();
        d3d9impl::CurrentDevice()->gl().Count();
        --g_pushed;
    }
    return g_events;
}
