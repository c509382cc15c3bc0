// texture_image.h: decoding of image files into 32-bit pixels, for the texture loader.
//
// Role: the device-free half of D3DXCreateTextureFromFile (texture.h): BMP, PNG, TGA
// and JPEG through stb_image; DDS (uncompressed RGB/RGBA/luminance, 2D, with its mip
// levels) by our own reader. Also the box filter that makes mip chains.
// Use: DecodedImage img; HRESULT hr = DecodeImage(bytes, size, &img);
// Limits: at most kMaxImageSide pixels a side and kMaxImagePixels in all; larger,
// truncated or corrupt images fail with D3DXERR_INVALIDDATA before any big allocation.
// Does NOT: decode compressed DDS (DXTn), cube or volume maps, GIF, PSD or HDR.
#pragma once

#include "platform/win/win_types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B59)

const UINT kMaxImageSide = 16384;
const size_t kMaxImagePixels = size_t(1) << 24;  // 4096 x 4096: 64 MiB of texels

// The kind of file an image came from (D3DXIMAGE_INFO reports it; texture.h).
enum D3DXIMAGE_FILEFORMAT {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
};

struct ImageLevel {
    UINT width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top to bottom
};

struct DecodedImage {
    std::vector<ImageLevel> levels;  // level 0 first; more only when the file has them
    bool hasAlpha = false;           // A8R8G8B8 if set, X8R8G8B8 otherwise
    D3DXIMAGE_FILEFORMAT fileFormat = D3DXIFF_BMP;
};

HRESULT DecodeImage(const void* data, size_t size, DecodedImage* out);

// The next level of a mip chain: half the size (at least 1), each pixel the average
// of the 2x2 (or fewer, at an odd edge) pixels above it.
ImageLevel BoxDownsample(const ImageLevel& src);

// Number of levels of a full chain down to 1x1.
UINT FullMipCount(UINT width, UINT height);
