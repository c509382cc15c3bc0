// texture.cpp: textures from image files, through texture_image.h's decoders.
#include "platform/d3dx9/texture.h"

#include "platform/d3dx9/file_read.h"

#include <algorithm>
#include <cstring>

namespace {

// Bilinear resampling to a requested size (the Ex form with an explicit size).
ImageLevel Resample(const ImageLevel& src, UINT w, UINT h) {
    // Neither the source nor the requested sides may be zero here: the code divides by w and h and
    // subtracts 1 from the source sides. ChosenSide turns a requested 0 into the file's side.
    ImageLevel dst;
    dst.width = w;
    dst.height = h;
    dst.pixels.resize(size_t(w) * h);
    for (UINT y = 0; y < h; ++y) {
        // Maps pixel centres rather than corners, so the picture does not shift when scaled. Going
        // from 2 rows to 4, rows 0 to 3 land at -0.25 (raised to 0), 0.25, 0.75 and 1.25. For the
        // last, y0 is 1 and y1 is held at 1, so the edge row blends with itself instead of reading
        // past the end.
        const float fy = std::max(0.0f, (y + 0.5f) * src.height / h - 0.5f);
        const UINT y0 = std::min<UINT>(static_cast<UINT>(fy), src.height - 1), y1 = std::min(y0 + 1, src.height - 1);
        const float ty = fy - y0;
        for (UINT x = 0; x < w; ++x) {
            const float fx = std::max(0.0f, (x + 0.5f) * src.width / w - 0.5f);
            const UINT x0 = std::min<UINT>(static_cast<UINT>(fx), src.width - 1), x1 = std::min(x0 + 1, src.width - 1);
            const float tx = fx - x0;
            const uint32_t q[4] = {src.pixels[size_t(y0) * src.width + x0], src.pixels[size_t(y0) * src.width + x1],
                                   src.pixels[size_t(y1) * src.width + x0], src.pixels[size_t(y1) * src.width + x1]};
            uint32_t px = 0;
            // Each 8-bit channel is blended by itself. The weights add up to 1, so a result rounds
            // to 255 at most and cannot carry into the channel above.
            for (int s = 0; s < 32; s += 8) {
                const float top = ((q[0] >> s) & 0xFF) * (1 - tx) + ((q[1] >> s) & 0xFF) * tx;
                const float bottom = ((q[2] >> s) & 0xFF) * (1 - tx) + ((q[3] >> s) & 0xFF) * tx;
                px |= static_cast<uint32_t>(top * (1 - ty) + bottom * ty + 0.5f) << s;
            }
            dst.pixels[size_t(y) * w + x] = px;
        }
    }
    return dst;
}

// Copies one decoded level into the same level of the texture; both must have the same size. With
// opaque set, the top byte of each pixel becomes 0xFF whatever the image held, so 0x80102030 is
// stored as 0xFF102030.
HRESULT FillLevel(IDirect3DTexture9* tex, UINT level, const ImageLevel& img, bool opaque) {
    D3DLOCKED_RECT lr;
    HRESULT hr = tex->LockRect(level, &lr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Goes row by row because Pitch is the texture's own row length in bytes and may be larger
    // than width * 4.
    for (UINT y = 0; y < img.height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch);
        const uint32_t* src = &img.pixels[size_t(y) * img.width];
        if (opaque) {
            for (UINT x = 0; x < img.width; ++x) row[x] = src[x] | 0xFF000000u;
        } else {
            std::memcpy(row, src, img.width * 4);
        }
    }
    return tex->UnlockRect(level);
}

// Needs a successfully decoded image, since it reads levels[0].
void Describe(const DecodedImage& img, D3DXIMAGE_INFO* info) {
    info->Width = img.levels[0].width;
    info->Height = img.levels[0].height;
    info->Depth = 1;
    info->MipLevels = static_cast<UINT>(img.levels.size());
    info->Format = img.hasAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    info->ResourceType = D3DRTYPE_TEXTURE;
    info->ImageFileFormat = img.fileFormat;
}

// The three special values and 0 all mean the file's own side, with no rounding to a power of two.
UINT ChosenSide(UINT requested, UINT fromFile) {
    if (requested == 0 || requested == D3DX_DEFAULT || requested == D3DX_DEFAULT_NONPOW2 ||
        requested == D3DX_FROM_FILE)
        return fromFile;
    return requested;
}

}  // namespace

// Decodes, applies the colour key, resizes, completes the mip chain and then uploads it. The
// filter and palette parameters are unnamed because their values change nothing.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD, DWORD, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*, IDirect3DTexture9** ppTexture) {
    if (ppTexture) *ppTexture = nullptr;
    if (!pDevice || !pSrcData || !ppTexture) return D3DERR_INVALIDCALL;
    DecodedImage img;
    HRESULT hr = DecodeImage(pSrcData, SrcDataSize, &img);
    if (FAILED(hr)) return hr;
    // Described before keying and resizing, so the caller sees the file's own size, levels and
    // format, even if a later step fails.
    if (pSrcInfo) Describe(img, pSrcInfo);

    bool alpha = img.hasAlpha;
    // A key of 0 means no keying. The comparison includes alpha: pixels of an image without alpha
    // carry 0xFF there, so 0xFFFF00FF matches its magenta and 0x00FF00FF matches nothing. Keying
    // comes before resampling, which would blend key pixels into colours that no longer match.
    if (ColorKey != 0) {
        // Pixels of the key colour become transparent black, so the texture needs alpha.
        for (ImageLevel& level : img.levels)
            for (uint32_t& px : level.pixels)
                if ((px | (alpha ? 0u : 0xFF000000u)) == ColorKey) px = 0;
        alpha = true;
    }
    D3DFORMAT format = alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    // An explicit format overrides the one derived from alpha. With X8R8G8B8, FillLevel forces
    // alpha to 0xFF, so keyed pixels end up opaque black.
    if (Format == D3DFMT_A8R8G8B8 || Format == D3DFMT_X8R8G8B8) format = Format;
    else if (Format != D3DFMT_UNKNOWN && Format != D3DFMT_FROM_FILE) return D3DERR_INVALIDCALL;

    const UINT w = ChosenSide(Width, img.levels[0].width), h = ChosenSide(Height, img.levels[0].height);
    // Holds a requested size to the limits the decoder applies to files, before Resample allocates
    // anything.
    if (w > kMaxImageSide || h > kMaxImageSide || size_t(w) * h > kMaxImagePixels) return D3DERR_INVALIDCALL;
    // A resize discards the file's smaller levels too, as they no longer fit the new top level;
    // from here on the image counts as having one level.
    if (w != img.levels[0].width || h != img.levels[0].height) {
        const ImageLevel top = Resample(img.levels[0], w, h);
        img.levels.assign(1, top);
    }
    const UINT full = FullMipCount(w, h);
    // For a 256x64 PNG, full is 9: the default gives 9 levels, a request for 20 is cut to 9, a
    // request for 3 gives 3, and D3DX_FROM_FILE gives 1. A DDS with 4 levels keeps 4 by default;
    // asked for 6, it gets its own 4 and two box-filtered from the last.
    UINT levels = full;
    if (MipLevels == D3DX_FROM_FILE) levels = static_cast<UINT>(img.levels.size());
    else if (MipLevels != 0 && MipLevels != D3DX_DEFAULT) levels = std::min(MipLevels, full);
    else if (img.levels.size() > 1) levels = static_cast<UINT>(img.levels.size());  // a DDS's own chain
    while (img.levels.size() < levels) img.levels.push_back(BoxDownsample(img.levels.back()));

    IDirect3DTexture9* tex = nullptr;
    hr = pDevice->CreateTexture(w, h, levels, Usage, format, Pool, &tex, nullptr);
    if (FAILED(hr)) return hr;
    for (UINT level = 0; level < levels && SUCCEEDED(hr); ++level)
        hr = FillLevel(tex, level, img.levels[level], format == D3DFMT_X8R8G8B8);
    // The texture is handed out only when every level is filled; otherwise its reference is
    // released here and *ppTexture stays null.
    if (FAILED(hr)) {
        tex->Release();
        return hr;
    }
    *ppTexture = tex;
    return S_OK;
}

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                          IDirect3DTexture9** ppTexture) {
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, D3DX_DEFAULT, D3DX_DEFAULT,
                                               D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                               D3DX_DEFAULT, 0, nullptr, nullptr, ppTexture);
}

HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* pDevice, const WCHAR* pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                     DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                     PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture) {
    // Cleared here as well, because a failed read returns before the in-memory function could do
    // it.
    if (ppTexture) *ppTexture = nullptr;
    if (!pDevice || !pSrcFile || !ppTexture) return D3DERR_INVALIDCALL;
    std::string bytes;
    const HRESULT hr = d3dxfile::ReadWholeFile(pSrcFile, &bytes);
    if (FAILED(hr)) return hr;
    // Keeps the cast to UINT below from cutting the size short. An empty buffer goes through with
    // size 0 and is refused by DecodeImage.
    if (bytes.size() > 0x7FFFFFFF) return D3DXERR_INVALIDDATA;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, bytes.data(), static_cast<UINT>(bytes.size()), Width,
                                               Height, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey,
                                               pSrcInfo, pPalette, ppTexture);
}

HRESULT D3DXCreateTextureFromFileW(IDirect3DDevice9* pDevice, const WCHAR* pSrcFile,
                                   IDirect3DTexture9** ppTexture) {
    return D3DXCreateTextureFromFileExW(pDevice, pSrcFile, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr,
                                        nullptr, ppTexture);
}

// Decodes the whole image, pixels included, so it costs as much as the decoding part of a load and
// rejects the same corrupt files. On failure *pSrcInfo is left untouched.
HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
    if (!pSrcData || !pSrcInfo) return D3DERR_INVALIDCALL;
    DecodedImage img;
    const HRESULT hr = DecodeImage(pSrcData, SrcDataSize, &img);
    if (FAILED(hr)) return hr;
    Describe(img, pSrcInfo);
    return S_OK;
}
