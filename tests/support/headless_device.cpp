/*
 * Makes a Direct3D 9 device for tests and copies render targets back into plain vectors. The
 * constructor stops at the first step that fails and leaves the reason in error_, so a test checks
 * the device before drawing with it. Both readers go through ReadBack, which does the copy and the
 * lock, and pass it a lambda that checks the format and unpacks the rows. A refused format and a
 * failed copy look the same to the caller: an empty vector.
 */
#include "tests/support/headless_device.h"

#include <cstring>

HeadlessDevice::HeadlessDevice(const HeadlessDeviceOptions& o) {
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d_) {
        error_ = "Direct3DCreate9 failed";
        return;
    }
    params_.BackBufferWidth = o.width;
    params_.BackBufferHeight = o.height;
    params_.BackBufferFormat = o.backBufferFormat;
    params_.BackBufferCount = 1;
    params_.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params_.Windowed = TRUE;
    // With D3DFMT_UNKNOWN this is FALSE, and Direct3D then ignores the format set on the next
    // line.
    params_.EnableAutoDepthStencil = o.depthFormat != D3DFMT_UNKNOWN;
    params_.AutoDepthStencilFormat = o.depthFormat;
    params_.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    const HRESULT hr = d3d_->CreateDevice(D3DADAPTER_DEFAULT, o.type, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                          &params_, &device_);
    if (FAILED(hr)) {
        // ok() looks only at this pointer, so it is null after a failure whatever the call left in
        // it.
        device_ = nullptr;
        error_ = "CreateDevice failed: " + std::to_string(hr);
    }
}

HeadlessDevice::~HeadlessDevice() {
    Release();
    if (d3d_) d3d_->Release();
}

IDirect3DSurface9* HeadlessDevice::BackBuffer() {
    // Asked afresh each time: a Reset makes a new back buffer.
    if (backBuffer_) backBuffer_->Release();
    backBuffer_ = nullptr;
    if (device_) device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer_);
    return backBuffer_;
}

ULONG HeadlessDevice::Release() {
    // The helper's own surface reference goes before the device's, so it cannot add to the count
    // returned. A second call finds null pointers and returns 0.
    if (backBuffer_) {
        backBuffer_->Release();
        backBuffer_ = nullptr;
    }
    ULONG left = 0;
    if (device_) left = device_->Release();
    device_ = nullptr;
    return left;
}

namespace {

// Copies the target into a system-memory surface and hands its rows to `take`.
template <class F>
bool ReadBack(IDirect3DDevice9* device, IDirect3DSurface9* rt, F take) {
    D3DSURFACE_DESC d{};
    if (!device || !rt || FAILED(rt->GetDesc(&d))) return false;
    IDirect3DSurface9* sys = nullptr;
    // GetRenderTargetData needs a system-memory surface of the target's own size and format, hence
    // the values from its description.
    if (FAILED(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr)))
        return false;
    bool ok = false;
    D3DLOCKED_RECT lr{};
    if (SUCCEEDED(device->GetRenderTargetData(rt, sys)) && SUCCEEDED(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY))) {
        // The pointer holds only until UnlockRect, so `take` must copy what it wants to keep.
        ok = take(d, static_cast<const uint8_t*>(lr.pBits), lr.Pitch);
        sys->UnlockRect();
    }
    sys->Release();
    return ok;
}

}  // namespace

std::vector<uint8_t> ReadRGBA8(IDirect3DDevice9* device, IDirect3DSurface9* rt) {
    std::vector<uint8_t> out;
    ReadBack(device, rt, [&out](const D3DSURFACE_DESC& d, const uint8_t* bits, INT pitch) {
        if (d.Format != D3DFMT_A8R8G8B8 && d.Format != D3DFMT_X8R8G8B8) return false;
        out.resize(static_cast<size_t>(d.Width) * d.Height * 4);
        for (UINT y = 0; y < d.Height; ++y) {
            // Source rows lie `pitch` bytes apart, which can be more than Width * 4, while the
            // output has no gaps: at width 3, pixel (1, 2) starts at byte (2 * 3 + 1) * 4 = 28.
            const uint8_t* row = bits + static_cast<size_t>(y) * pitch;
            for (UINT x = 0; x < d.Width; ++x) {
                uint8_t* px = &out[(static_cast<size_t>(y) * d.Width + x) * 4];
                px[0] = row[x * 4 + 2];  // memory is B, G, R, A
                px[1] = row[x * 4 + 1];
                px[2] = row[x * 4 + 0];
                px[3] = d.Format == D3DFMT_X8R8G8B8 ? 255 : row[x * 4 + 3];
            }
        }
        return true;
    });
    return out;
}

std::vector<float> ReadFloats(IDirect3DDevice9* device, IDirect3DSurface9* rt) {
    std::vector<float> out;
    ReadBack(device, rt, [&out](const D3DSURFACE_DESC& d, const uint8_t* bits, INT pitch) {
        UINT channels = 0;
        if (d.Format == D3DFMT_R32F) channels = 1;
        if (d.Format == D3DFMT_G32R32F) channels = 2;
        if (d.Format == D3DFMT_A32B32G32R32F) channels = 4;
        if (!channels) return false;
        // A G32R32F target 5 texels wide has 10 floats a row, so row 2 starts at index 20.
        const size_t rowFloats = static_cast<size_t>(d.Width) * channels;
        out.resize(rowFloats * d.Height);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * rowFloats], bits + static_cast<size_t>(y) * pitch, rowFloats * sizeof(float));
        return true;
    });
    return out;
}
