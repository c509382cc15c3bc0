// Textures from files on a real device: format, size, full mip chain in the managed
// pool, level contents, the Ex arguments and failures.
#include "platform/d3dx9/texture.h"
#include "tests/support/headless_device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Widens character by character, which is right only for ASCII paths.
std::wstring media(const char* name) {
    const std::string p = std::string(SOFTSHADOW_SOURCE_DIR) + "/media/" + name;
    return std::wstring(p.begin(), p.end());
}

// Binary mode keeps the bytes as stored. A file that can't be opened yields an empty string, which
// then fails in the decoding that follows.
std::string readMedia(const char* name) {
    std::ifstream in(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Reads 32-bit formats only, as 0xAARRGGBB. Rows are stepped by Pitch in bytes, since a row may be
// longer than width * 4. A failed lock returns a marker value instead of a pixel.
uint32_t texel(IDirect3DTexture9* tex, UINT level, UINT x, UINT y) {
    D3DLOCKED_RECT lr{};
    if (FAILED(tex->LockRect(level, &lr, nullptr, D3DLOCK_READONLY))) return 0xDEADBEEF;
    const uint32_t v = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
    tex->UnlockRect(level);
    return v;
}

class TextureLoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dev_.ok()) << dev_.error(); }
    void TearDown() override { EXPECT_EQ(0u, dev_.Release()); }
    HeadlessDevice dev_;
};

TEST_F(TextureLoad, BitmapGetsItsSizeOpaqueFormatAndFullChain) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFile(dev_.get(), media("map.bmp").c_str(), &tex));
    // Halving 512 down to 1 takes nine steps, so there are ten levels and level 9 is 1x1.
    EXPECT_EQ(10u, tex->GetLevelCount());
    D3DSURFACE_DESC d{};
    ASSERT_EQ(S_OK, tex->GetLevelDesc(0, &d));
    EXPECT_EQ(512u, d.Width);
    EXPECT_EQ(512u, d.Height);
    EXPECT_EQ(D3DFMT_X8R8G8B8, d.Format);
    EXPECT_EQ(D3DPOOL_MANAGED, d.Pool);
    ASSERT_EQ(S_OK, tex->GetLevelDesc(9, &d));
    EXPECT_EQ(1u, d.Width);

    // Level 0 is the file's pixels; the last level is the image's average colour.
    const std::string bytes = readMedia("map.bmp");
    DecodedImage img;
    ASSERT_EQ(S_OK, DecodeImage(bytes.data(), bytes.size(), &img));
    // The bitmap loads as an opaque format, so the expected alpha is forced to 0xFF whatever the
    // decoder left there.
    EXPECT_EQ(img.levels[0].pixels[0] | 0xFF000000u, texel(tex, 0, 0, 0));
    // A pixel in the last row, away from the left edge, catches flipped rows or a wrong pitch that
    // pixel (0, 0) could miss.
    EXPECT_EQ(img.levels[0].pixels[511 * 512 + 300] | 0xFF000000u, texel(tex, 0, 300, 511));
    ImageLevel l = img.levels[0];
    while (l.width > 1) l = BoxDownsample(l);
    // Equality is exact, so the loader's chain must round the way repeated box filtering does,
    // level by level. Averaging the whole image in one step could differ in the last digit.
    EXPECT_EQ(l.pixels[0] | 0xFF000000u, texel(tex, 9, 0, 0));
    tex->Release();
}

TEST_F(TextureLoad, ControlTextureKeepsAlpha) {
    IDirect3DTexture9* tex = nullptr;
    // The name contains a backslash, so the loader must also accept Windows separators in a path.
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFile(dev_.get(), media("UI\\DXUTControls.dds").c_str(), &tex));
    D3DSURFACE_DESC d{};
    ASSERT_EQ(S_OK, tex->GetLevelDesc(0, &d));
    EXPECT_EQ(D3DFMT_A8R8G8B8, d.Format);
    EXPECT_EQ(256u, d.Width);
    // 256 halves eight times down to 1, giving nine levels.
    EXPECT_EQ(9u, tex->GetLevelCount());
    tex->Release();
}

TEST_F(TextureLoad, ExArgumentsSizeLevelsAndColourKey) {
    IDirect3DTexture9* tex = nullptr;
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileEx(dev_.get(), media("t-pot.bmp").c_str(), 64, 32, 1, 0,
                                                D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                &info, nullptr, &tex));
    EXPECT_EQ(256u, info.Width);  // the file's, not the texture's
    EXPECT_EQ(D3DFMT_X8R8G8B8, info.Format);
    EXPECT_EQ(D3DXIFF_BMP, info.ImageFileFormat);
    // One level was requested; a full chain for 64x32 would have seven.
    EXPECT_EQ(1u, tex->GetLevelCount());
    D3DSURFACE_DESC d{};
    tex->GetLevelDesc(0, &d);
    EXPECT_EQ(64u, d.Width);
    EXPECT_EQ(32u, d.Height);
    EXPECT_EQ(D3DFMT_A8R8G8B8, d.Format);
    tex->Release();

    // A colour key clears matching pixels to transparent black.
    const std::string bytes = readMedia("t-pot.bmp");
    DecodedImage img;
    ASSERT_EQ(S_OK, DecodeImage(bytes.data(), bytes.size(), &img));
    // The key is taken from the image's first pixel, so texel (0, 0) is certain to match. Its
    // alpha is set to 0xFF because the key is compared as a full ARGB colour and this file's
    // pixels count as opaque.
    const D3DCOLOR key = img.levels[0].pixels[0] | 0xFF000000u;
    ASSERT_EQ(S_OK, D3DXCreateTextureFromFileInMemoryEx(dev_.get(), bytes.data(), static_cast<UINT>(bytes.size()),
                                                        0, 0, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                        D3DX_DEFAULT, D3DX_DEFAULT, key, nullptr, nullptr, &tex));
    // D3DX_FROM_FILE takes the level count from the file, and a bitmap stores a single image.
    EXPECT_EQ(1u, tex->GetLevelCount());
    EXPECT_EQ(0u, texel(tex, 0, 0, 0));
    tex->Release();
}

TEST_F(TextureLoad, FailuresHandOutNothing) {
    // Starts as non-null junk, and is reset before the second call, so each failure must write
    // null itself.
    IDirect3DTexture9* tex = reinterpret_cast<IDirect3DTexture9*>(0x1);
    EXPECT_EQ(D3DXFERR_FILENOTFOUND, D3DXCreateTextureFromFile(dev_.get(), L"/no/such/image.bmp", &tex));
    EXPECT_EQ(nullptr, tex);
    const std::string bmp = readMedia("t-pot.bmp");
    tex = reinterpret_cast<IDirect3DTexture9*>(0x1);
    // Only the first third of the file is passed, so the pixel data ends early.
    EXPECT_EQ(D3DXERR_INVALIDDATA,
              D3DXCreateTextureFromFileInMemory(dev_.get(), bmp.data(), static_cast<UINT>(bmp.size() / 3), &tex));
    EXPECT_EQ(nullptr, tex);
}

}  // namespace
