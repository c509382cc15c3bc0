// headless_device.h: a windowless device for GL tests, and render-target readback.
//
// Role: the one way tests make a device and look at its pixels.
// Use:
//   HeadlessDevice dev;                    // 640x480 X8R8G8B8 HAL, D24S8 auto depth
//   ASSERT_TRUE(dev.ok()) << dev.error();
//   dev->Clear(...); dev->DrawPrimitiveUP(...);
//   std::vector<uint8_t> rgba = ReadRGBA8(dev.get(), surface);   // rows top-down
//   std::vector<float> r = ReadFloats(dev.get(), r32fSurface);    // R32F: 1 float a texel
//   IDirect3DTexture9* t = MakeTexture(dev.get(), 8, 8, [](UINT x, UINT y) { return 0xFF000000u; });
// The back buffer: dev.BackBuffer() (a referenced surface, released by the
// helper). The destructor releases the device and checks nothing; tests that
// want to see the device count reach 0 call dev.Release() themselves.
// Does NOT: open a window or present; it never skips a test by itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

struct HeadlessDeviceOptions {
    UINT width = 640;
    UINT height = 480;
    D3DFORMAT backBufferFormat = D3DFMT_X8R8G8B8;
    D3DFORMAT depthFormat = D3DFMT_D24S8;  // D3DFMT_UNKNOWN: no automatic depth buffer
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
};

class HeadlessDevice {
public:
    explicit HeadlessDevice(const HeadlessDeviceOptions& options = HeadlessDeviceOptions());
    ~HeadlessDevice();
    HeadlessDevice(const HeadlessDevice&) = delete;
    HeadlessDevice& operator=(const HeadlessDevice&) = delete;

    bool ok() const { return device_ != nullptr; }
    const std::string& error() const { return error_; }
    IDirect3DDevice9* get() const { return device_; }
    IDirect3DDevice9* operator->() const { return device_; }
    IDirect3D9* d3d() const { return d3d_; }
    D3DPRESENT_PARAMETERS& params() { return params_; }

    // The current back buffer (the helper holds one reference, dropped at the next
    // call or at Release).
    IDirect3DSurface9* BackBuffer();
    // Releases the device now; returns its remaining reference count.
    ULONG Release();

private:
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* backBuffer_ = nullptr;
    D3DPRESENT_PARAMETERS params_{};
    std::string error_;
};

// A managed A8R8G8B8 texture of one level, filled by texel(x, y) (0xAARRGGBB), or
// null when the device refuses it. The caller releases it.
template <class F>
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* dev, UINT w, UINT h, F texel) {
    IDirect3DTexture9* t = nullptr;
    if (FAILED(dev->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr))) return nullptr;
    D3DLOCKED_RECT lr{};
    if (FAILED(t->LockRect(0, &lr, nullptr, 0))) return t;
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            reinterpret_cast<DWORD*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = texel(x, y);
    t->UnlockRect(0);
    return t;
}

// A render target's pixels as RGBA8 (4 bytes a pixel, rows top-down), read through
// GetRenderTargetData. 8-bit BGRA formats only; empty on failure.
std::vector<uint8_t> ReadRGBA8(IDirect3DDevice9* device, IDirect3DSurface9* renderTarget);
// A float render target's channels (R32F: 1, A32B32G32R32F: 4 a texel), rows top-down.
std::vector<float> ReadFloats(IDirect3DDevice9* device, IDirect3DSurface9* renderTarget);

// Pixel (x, y) of an RGBA8 image of width w.
struct RGBA8 {
    uint8_t r, g, b, a;
};
inline RGBA8 PixelAt(const std::vector<uint8_t>& rgba, UINT w, UINT x, UINT y) {
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}
