// texture.h: textures from image files (D3DXCreateTextureFromFile and friends).
//
// Role: loads a BMP, PNG, TGA, JPEG or uncompressed DDS image into a managed
// IDirect3DTexture9 with its full mip chain.
// Use: D3DXCreateTextureFromFile(device, path, &tex). The size and format come from
// the file (A8R8G8B8 when the image has alpha, X8R8G8B8 otherwise); the mip chain is
// box-filtered down to 1x1, or taken from a DDS file that carries its levels; the
// texture is in D3DPOOL_MANAGED and filled through LockRect.
// The Ex form takes the common arguments: size (D3DX_DEFAULT or 0 for the file's;
// others resample), mip levels (0/D3DX_DEFAULT for a full chain, D3DX_FROM_FILE for
// the file's), format (A8R8G8B8, X8R8G8B8, or D3DFMT_UNKNOWN for the file's), pool,
// a colour key (matching pixels become transparent black) and the image info.
// Does NOT: read compressed DDS, cube or volume textures; filters are always box.
// Corrupt, truncated or oversized images fail with D3DXERR_INVALIDDATA; a missing
// file with D3DXFERR_FILENOTFOUND.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/file_read.h"
#include "platform/d3dx9/texture_image.h"

#define D3DX_DEFAULT ((UINT)-1)
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
#define D3DX_FROM_FILE ((UINT)-3)
#define D3DFMT_FROM_FILE ((D3DFORMAT)-3)

#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

HRESULT D3DXCreateTextureFromFileW(IDirect3DDevice9* pDevice, const WCHAR* pSrcFile,
                                   IDirect3DTexture9** ppTexture);
#define D3DXCreateTextureFromFile D3DXCreateTextureFromFileW

HRESULT D3DXCreateTextureFromFileInMemory(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                          IDirect3DTexture9** ppTexture);

HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* pDevice, const WCHAR* pSrcFile, UINT Width, UINT Height,
                                     UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                     DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                     PALETTEENTRY* pPalette, IDirect3DTexture9** ppTexture);
#define D3DXCreateTextureFromFileEx D3DXCreateTextureFromFileExW

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* pDevice, const void* pSrcData, UINT SrcDataSize,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                            D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            IDirect3DTexture9** ppTexture);

// The image's description without making a texture.
HRESULT D3DXGetImageInfoFromFileInMemory(const void* pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo);
