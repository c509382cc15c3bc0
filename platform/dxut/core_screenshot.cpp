// -screenshot: the back buffer read through the device and written as PNG.
#include <stb/stb_image_write.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dxut/core_internal.h"

namespace dxut_core {
namespace {

// The back buffer as RGBA rows, top first; empty when it cannot be read.
std::vector<unsigned char> ReadBackBuffer(IDirect3DDevice9* device, UINT* pWidth, UINT* pHeight) {
    std::vector<unsigned char> rgba;
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* copy = nullptr;
    D3DSURFACE_DESC desc{};
    D3DLOCKED_RECT locked{};
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)) || !backBuffer) return rgba;
    if (SUCCEEDED(backBuffer->GetDesc(&desc)) && desc.Width > 0 && desc.Height > 0 &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(backBuffer, copy)) &&
        SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)) && locked.pBits) {
        rgba.resize(static_cast<size_t>(desc.Width) * desc.Height * 4);
        for (UINT y = 0; y < desc.Height; ++y) {
            const unsigned char* src = static_cast<const unsigned char*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch;
            unsigned char* dst = rgba.data() + static_cast<size_t>(y) * desc.Width * 4;
            for (UINT x = 0; x < desc.Width; ++x, src += 4, dst += 4) {
                // D3DCOLOR in memory is B, G, R, A; the shown frame is opaque.
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
            }
        }
        copy->UnlockRect();
        *pWidth = desc.Width;
        *pHeight = desc.Height;
    }
    if (copy) copy->Release();
    backBuffer->Release();
    return rgba;
}

// Only a new file or an existing regular one: writing into a pipe or a device could block.
bool WritablePath(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

}  // namespace

bool WriteScreenshot(const std::string& path) {
    IDirect3DDevice9* device = S().device;
    UINT width = 0, height = 0;
    const std::vector<unsigned char> rgba = device ? ReadBackBuffer(device, &width, &height) : std::vector<unsigned char>();
    if (rgba.empty() || !WritablePath(path) || !stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 4,
                                        rgba.data(), static_cast<int>(width * 4))) {
        const std::string message = "Could not write the screenshot \"" + path + "\".";
        ReportFailure(message.c_str(), kExitScreenshot);
        return false;
    }
    return true;
}

}  // namespace dxut_core
