// Sampler states and mip chains on headless GL, and depth/stencil tests with the
// colour write mask, through fixed-function pre-transformed quads.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/headless_device.h"

namespace {

// The tests draw quads already in screen coordinates, read the 640-pixel-wide back buffer back and
// compare single pixels with values worked out from the sampler, mip, depth or stencil rules.
// SetUp arranges for the output to be the texel itself, and the fixture's helpers supply the draw,
// a two-texel source and the readback. TVertex keeps its members in the order that SetUp's vertex
// format demands. Device states persist between draws, so the loops set the states they vary
// before each quad.
struct TVertex {
    float x, y, z, rhw, u, v;
};

class DeviceSampling : public ::testing::Test {
protected:
    // Also called directly after a Reset, so it must stay repeatable. SELECTARG1 passes the texel
    // through without the diffuse modulation that is stage 0's default. Depth is off because the
    // sampling tests clear only the colour target.
    void SetUp() override {
        ASSERT_TRUE(dev.ok()) << dev.error();
        dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    // A w x h quad at (x, y) with texture coordinates 0..uMax, 0..vMax.
    void Quad(float x, float y, float w, float h, float uMax = 1, float vMax = 1) {
        const TVertex v[4] = {{x, y, 0.5f, 1, 0, 0}, {x + w, y, 0.5f, 1, uMax, 0}, {x, y + h, 0.5f, 1, 0, vMax},
                              {x + w, y + h, 0.5f, 1, uMax, vMax}};
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    }
    // 2 x 1 texels: black, white (null when the device refuses it).
    IDirect3DTexture9* BlackWhiteTexture() {
        IDirect3DTexture9* tex = nullptr;
        if (dev->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr) != D3D_OK) return nullptr;
        D3DLOCKED_RECT lr{};
        if (tex->LockRect(0, &lr, nullptr, 0) != D3D_OK) {
            tex->Release();
            return nullptr;
        }
        static_cast<DWORD*>(lr.pBits)[0] = 0xFF000000;
        static_cast<DWORD*>(lr.pBits)[1] = 0xFFFFFFFF;
        tex->UnlockRect(0);
        return tex;
    }
    // Each call reads the entire back buffer for one pixel. 640 is the row length PixelAt uses to
    // find it, so it has to equal the back buffer's width.
    RGBA8 At(UINT x, UINT y) { return PixelAt(ReadRGBA8(dev.get(), dev.BackBuffer()), 640, x, y); }
    HeadlessDevice dev;
};

TEST_F(DeviceSampling, FiltersAndAddressModesFollowTheSamplerStates) {
    IDirect3DTexture9* tex = BlackWhiteTexture();
    ASSERT_NE(tex, nullptr);
    dev->SetTexture(0, tex);
    struct Case {
        const char* name;
        DWORD filter, address;
        float uMax;
        UINT x;      // pixel of a 200-wide quad to look at
        int grey;    // expected red channel
        int tolerance;
    } cases[] = {
        {"point, left texel", D3DTEXF_POINT, D3DTADDRESS_WRAP, 1, 40, 0, 0},
        {"point, right texel", D3DTEXF_POINT, D3DTADDRESS_WRAP, 1, 160, 255, 0},
        {"linear blends at the middle", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, 1, 100, 128, 8},
        {"clamp repeats the edge texel", D3DTEXF_POINT, D3DTADDRESS_CLAMP, 2, 180, 255, 0},
        {"wrap repeats the texture", D3DTEXF_POINT, D3DTADDRESS_WRAP, 2, 120, 0, 0},
        {"mirror reflects it", D3DTEXF_POINT, D3DTADDRESS_MIRROR, 2, 120, 255, 0},
    };
    // With uMax 2, pixel 120 of 200 samples u = 120 / 200 * 2 = 1.2. Wrap turns that into 0.2, the
    // black texel, while mirror folds it to 0.8, the white one. Only U needs an address mode
    // because the texture is one texel high and v stays within 0..1.
    for (const Case& c : cases) {
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
        dev->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        Quad(0, 0, 200, 20, c.uMax);
        const RGBA8 p = At(c.x, 10);
        EXPECT_NEAR(p.r, c.grey, c.tolerance) << c.name;
        // The blue clear has red 0 as well, so red alone could not tell a black texel from an
        // undrawn pixel; blue 255 gives the latter away.
        EXPECT_EQ(p.r, p.b) << c.name << ": grey, no clear colour";
    }
    // Direct3D 9 keeps a reference on a bound texture, so it is unbound first to let this Release
    // be the last one.
    dev->SetTexture(0, nullptr);
    tex->Release();
}

// A reset returns every sampler to its defaults (point filter, wrap), also in GL: the
// draw after it must not keep the sampler object bound before it.
TEST_F(DeviceSampling, ResetDrawsWithTheDefaultSamplers) {
    // The texture is in the managed pool, which survives Reset; a default-pool resource still
    // alive would make Reset fail.
    IDirect3DTexture9* tex = BlackWhiteTexture();
    ASSERT_NE(tex, nullptr);
    // x 90 of a 200-wide quad over u 0..1 lies between the texels (grey when linear);
    // x 120 of one over u 0..2 is at u 1.2 (black with wrap, white with clamp).
    auto drawBoth = [&](RGBA8* pBetween, RGBA8* pBeyond) {
        dev->SetTexture(0, tex);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
        Quad(0, 0, 200, 20, 1);
        Quad(0, 20, 200, 20, 2);
        *pBetween = At(90, 10);
        *pBeyond = At(120, 30);
    };
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    RGBA8 between{}, beyond{};
    drawBoth(&between, &beyond);
    // At u 0.45 linear filtering stands 0.45 * 2 - 0.5 = 0.4 of the way from black to white, about
    // 102. These checks prove that both probes react to the sampler, so the zeros after the reset
    // mean something.
    EXPECT_NEAR(between.r, 103, 8) << "linear before the reset";
    EXPECT_EQ(beyond.r, 255) << "clamp before the reset";

    D3DPRESENT_PARAMETERS pp = dev.params();
    ASSERT_EQ(dev->Reset(&pp), D3D_OK);
    SetUp();  // the reset set the fixed-function states back too
    DWORD filter = 0, address = 0;
    // The getters show only the states the device reports; the second drawBoth shows what GL
    // really samples with. A sampler left bound would again give about 103 and 255.
    dev->GetSamplerState(0, D3DSAMP_MAGFILTER, &filter);
    dev->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);
    EXPECT_EQ(filter, DWORD(D3DTEXF_POINT));
    EXPECT_EQ(address, DWORD(D3DTADDRESS_WRAP));
    drawBoth(&between, &beyond);
    EXPECT_EQ(between.r, 0) << "point after the reset";
    EXPECT_EQ(beyond.r, 0) << "wrap after the reset";
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(DeviceSampling, FullMipChainUploadsEveryLevel) {
    IDirect3DTexture9* tex = nullptr;
    // Level count 0 asks for the full chain down to 1 x 1: 64, 32, 16, 8, 4, 2, 1, hence seven
    // levels.
    ASSERT_EQ(dev->CreateTexture(64, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_EQ(tex->GetLevelCount(), 7u);
    const DWORD colours[7] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080};
    for (UINT l = 0; l < 7; ++l) {
        D3DSURFACE_DESC d{};
        ASSERT_EQ(tex->GetLevelDesc(l, &d), D3D_OK);
        EXPECT_EQ(d.Width, 64u >> l);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                reinterpret_cast<DWORD*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colours[l];
        ASSERT_EQ(tex->UnlockRect(l), D3D_OK);
    }
    EXPECT_EQ(tex->LockRect(7, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // The level is log2 of the texels per pixel: 64 / 64 = 1 gives level 0 (red), 64 / 16 = 4
    // gives level 2 (blue) and 64 / 2 = 32 gives level 5 (magenta).
    Quad(0, 0, 64, 64);   // level 0
    Quad(100, 0, 16, 16);  // a quarter: level 2
    Quad(200, 0, 2, 2);    // level 5
    const RGBA8 l0 = At(32, 32), l2 = At(108, 8), l5 = At(200, 0);
    EXPECT_EQ(l0.r, 255);
    EXPECT_EQ(l0.g, 0);
    EXPECT_EQ(l2.b, 255);
    EXPECT_EQ(l2.r, 0);
    EXPECT_EQ(l5.r, 255);
    EXPECT_EQ(l5.b, 255);
    EXPECT_EQ(l5.g, 0);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    Quad(200, 0, 2, 2);
    EXPECT_EQ(At(200, 0).r, 255) << "no mip filter samples level 0";
    // Level 5's magenta also has red 255, so only blue 0 proves that level 0 was sampled.
    EXPECT_EQ(At(200, 0).b, 0);
    dev->SetTexture(0, nullptr);
    tex->Release();
}

// MAXMIPLEVEL names the largest (most detailed) level sampled, whatever the filter:
// levels above it are never read, also when magnifying or without a mip filter.
TEST_F(DeviceSampling, MaxMipLevelIsTheLargestLevelUsed) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(64, 64, 3, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    const DWORD colours[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    for (UINT l = 0; l < 3; ++l) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
        const UINT n = 64u >> l;
        for (UINT y = 0; y < n; ++y)
            for (UINT x = 0; x < n; ++x) reinterpret_cast<DWORD*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colours[l];
        ASSERT_EQ(tex->UnlockRect(l), D3D_OK);
    }
    dev->SetTexture(0, tex);
    struct Case {
        DWORD maxMip, mipFilter;
        float size;  // of the quad: 128 magnifies level 0, 64 shows it 1:1
        DWORD expect;
    };
    // At 1:1 or magnified the computed level is 0, and maxMip raises it: 1 gives green and 2 gives
    // blue. The 9 lies beyond the three levels and must end at the last one, level 2.
    const Case cases[] = {
        {0, D3DTEXF_POINT, 64, 0xFF0000},  {1, D3DTEXF_POINT, 64, 0x00FF00}, {1, D3DTEXF_NONE, 64, 0x00FF00},
        {1, D3DTEXF_POINT, 128, 0x00FF00}, {2, D3DTEXF_NONE, 128, 0x0000FF}, {9, D3DTEXF_POINT, 64, 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MAXMIPLEVEL " << c.maxMip << " mip filter " << c.mipFilter << " quad "
                                        << c.size);
        dev->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxMip);
        dev->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        Quad(0, 0, c.size, c.size);
        const RGBA8 p = At(20, 20);
        EXPECT_EQ(p.r, (c.expect >> 16) & 0xFF);
        EXPECT_EQ(p.g, (c.expect >> 8) & 0xFF);
        EXPECT_EQ(p.b, c.expect & 0xFF);
    }
    dev->SetTexture(0, nullptr);
    tex->Release();
}

TEST_F(DeviceSampling, DepthStencilAndColourWriteMask) {
    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
    // Mark a square in the stencil buffer only.
    dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    // ALWAYS with REPLACE writes the reference 1 for each covered pixel, over the 0 from the
    // clear; the colour mask 0 keeps the mark invisible.
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    dev->SetRenderState(D3DRS_STENCILREF, 1);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    Quad(100, 100, 50, 50);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // Only where the stencil holds 1, and only the green channel.
    dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
    Quad(0, 0, 640, 480);
    dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    // Depth: a near red quad, then a farther blue one over it that must lose.
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
    // The depth buffer still holds 1.0, because the earlier quads ran with depth off, which also
    // stops depth writes. The near quad passes with 0.2 < 1.0; in the overlap the far one fails,
    // as 0.6 is not below 0.2.
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
    // Separate vertices are needed because Quad fixes z at 0.5. The two quads share columns 320 to
    // 349, so 330 probes the overlap and 380 the far quad alone.
    const TVertex nearQ[4] = {{300, 100, 0.2f, 1, 0, 0}, {350, 100, 0.2f, 1, 0, 0}, {300, 150, 0.2f, 1, 0, 0},
                              {350, 150, 0.2f, 1, 0, 0}};
    const TVertex farQ[4] = {{320, 100, 0.6f, 1, 0, 0}, {400, 100, 0.6f, 1, 0, 0}, {320, 150, 0.6f, 1, 0, 0},
                             {400, 150, 0.6f, 1, 0, 0}};
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nearQ, sizeof(TVertex));
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF0000FF);
    dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, farQ, sizeof(TVertex));
    const std::vector<uint8_t> img = ReadRGBA8(dev.get(), dev.BackBuffer());
    const RGBA8 inside = PixelAt(img, 640, 120, 120), outside = PixelAt(img, 640, 50, 50);
    EXPECT_EQ(inside.g, 255) << "stencil passes inside the mark";
    EXPECT_EQ(inside.r, 0) << "masked channels untouched";
    EXPECT_EQ(outside.g, 0) << "stencil fails elsewhere";
    const RGBA8 overlap = PixelAt(img, 640, 330, 120), farOnly = PixelAt(img, 640, 380, 120);
    EXPECT_EQ(overlap.r, 255) << "the nearer quad keeps its pixels";
    EXPECT_EQ(overlap.b, 0);
    EXPECT_EQ(farOnly.b, 255);
}

}  // namespace
