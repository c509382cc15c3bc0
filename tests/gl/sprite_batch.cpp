// The sprite on a headless device: texel-exact placement, tinting, batching into few
// draws, and the device states it saves and restores.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3dx9/sprite.h"
#include "tests/support/headless_device.h"

namespace {

// Red encodes the column and green the row: 10, 70, 130, 190 for 0 to 3. No texel has red 0, so
// red 0 means background. Coordinates above 4 would overflow a channel (5 * 60 + 10 = 310) and
// spill into the next one.
DWORD Texel(UINT x, UINT y) { return 0xFF000000 | ((x * 60 + 10) << 16) | ((y * 60 + 10) << 8) | 0x80; }

class SpriteTest : public ::testing::Test {
protected:
    // The target starts opaque black, which the tests rely on to recognise untouched pixels and to
    // predict blends.
    void SetUp() override {
        ASSERT_TRUE(dev.ok()) << dev.error();
        ASSERT_EQ(D3DXCreateSprite(dev.get(), &sprite), S_OK);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    }
    // The sprite and textures hold references to the device, so they go first; only then can the
    // device's count reach 0. This also runs after a failed SetUp, hence the ok() check.
    void TearDown() override {
        SAFE_RELEASE(sprite);
        for (IDirect3DTexture9*& t : textures) SAFE_RELEASE(t);
        if (dev.ok()) {
            EXPECT_EQ(dev.Release(), 0u) << "sprite and textures gave their device references back";
        }
    }
    // The fixture keeps ownership and releases the texture in TearDown; tests must not release it
    // themselves.
    IDirect3DTexture9* Texture(DWORD colour) {
        textures.push_back(MakeTexture(dev.get(), 8, 8, [colour](UINT, UINT) { return colour; }));
        return textures.back();
    }
    std::vector<uint8_t> Pixels() { return ReadRGBA8(dev.get(), dev.BackBuffer()); }

    HeadlessDevice dev;
    ID3DXSprite* sprite = nullptr;
    std::vector<IDirect3DTexture9*> textures;
};

TEST_F(SpriteTest, TexelsLandOnPixelsExactly) {
    textures.push_back(MakeTexture(dev.get(), 4, 4, Texel));
    ASSERT_NE(textures[0], nullptr);
    ASSERT_EQ(dev->BeginScene(), S_OK);
    ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), S_OK);
    // Without a centre, the position is the top-left corner: the 4x4 texture covers x 10 to 13 and
    // y 20 to 23.
    const D3DXVECTOR3 pos(10, 20, 0);
    ASSERT_EQ(sprite->Draw(textures[0], nullptr, nullptr, &pos, 0xFFFFFFFF), S_OK);
    // A sub-rectangle, placed by its centre.
    const RECT src = {1, 1, 3, 3};
    // The centre is measured from the sub-rectangle's own corner and lands on the position, so the
    // 2x2 piece starts at (41 - 1, 21 - 1) = (40, 20).
    const D3DXVECTOR3 centre(1, 1, 0), pos2(41, 21, 0);
    ASSERT_EQ(sprite->Draw(textures[0], &src, &centre, &pos2, 0xFFFFFFFF), S_OK);
    ASSERT_EQ(sprite->End(), S_OK);
    dev->EndScene();
    const std::vector<uint8_t> px = Pixels();
    const UINT w = 640;
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) {
            const RGBA8 p = PixelAt(px, w, 10 + x, 20 + y);
            const DWORD t = Texel(x, y);
            // Neighbouring texels differ by 60: a blend of them would miss by far more.
            EXPECT_NEAR(p.r, (t >> 16) & 0xFF, 2) << x << "," << y;
            EXPECT_NEAR(p.g, (t >> 8) & 0xFF, 2) << x << "," << y;
        }
    // One pixel beyond each of the four edges. A quad shifted or stretched by a pixel would colour
    // one of these.
    for (const auto& outside : {std::make_pair(9u, 20u), std::make_pair(14u, 20u), std::make_pair(10u, 19u),
                                std::make_pair(10u, 24u)})
        EXPECT_EQ(PixelAt(px, w, outside.first, outside.second).r, 0) << outside.first << "," << outside.second;
    // The sub-rectangle's texel (1, 1) sits at (40, 20).
    EXPECT_NEAR(PixelAt(px, w, 40, 20).r, (Texel(1, 1) >> 16) & 0xFF, 2);
    // Source texel (2, 2) is the piece's last one, with green 130.
    EXPECT_NEAR(PixelAt(px, w, 41, 21).g, (Texel(2, 2) >> 8) & 0xFF, 2);
    // The first pixel to the right of the piece: texels outside the source rectangle must not
    // appear.
    EXPECT_EQ(PixelAt(px, w, 42, 20).r, 0);
}

TEST_F(SpriteTest, ColourModulatesAndAlphaBlends) {
    // A white texture leaves the tint unchanged after multiplication, so the pixels show the tint
    // and the blend alone.
    IDirect3DTexture9* white = Texture(0xFFFFFFFF);
    ASSERT_EQ(dev->BeginScene(), S_OK);
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    const D3DXVECTOR3 a(0, 0, 0), b(20, 0, 0);
    sprite->Draw(white, nullptr, nullptr, &a, 0xFF00FF00);
    sprite->Draw(white, nullptr, nullptr, &b, 0x80FF0000);  // half over black
    sprite->End();
    dev->EndScene();
    const std::vector<uint8_t> px = Pixels();
    const RGBA8 green = PixelAt(px, 640, 4, 4), red = PixelAt(px, 640, 24, 4);
    EXPECT_EQ(green.g, 255);
    EXPECT_EQ(green.r, 0);
    // Alpha 0x80 is 128/255, so red over black gives 255 * 128/255 = 128.
    EXPECT_NEAR(red.r, 128, 2);
    EXPECT_EQ(red.g, 0);
}

TEST_F(SpriteTest, BatchesQuadsIntoOneDrawPerTextureRun) {
    IDirect3DTexture9* a = Texture(0xFFFF0000);
    IDirect3DTexture9* b = Texture(0xFF0000FF);
    const D3DXVECTOR3 pos(0, 0, 0);
    // draws is the number of texture runs after any sorting: 0,0,0,1,1,0 has three, while sorting
    // 0,1,0,1,0 leaves two. For 70000 quads, the full batch of 65536 makes 65536 / 16384 = 4 draws
    // and the remaining 4464 make a fifth. The split is at 16384 because four vertices each use up
    // the 65536 values of a 16-bit index.
    struct Case {
        const char* name;
        DWORD flags;
        std::vector<int> order;  // 0: texture a, 1: texture b
        UINT draws;
    } cases[] = {
        {"one texture", D3DXSPRITE_ALPHABLEND, std::vector<int>(500, 0), 1},
        {"alternating, in order", D3DXSPRITE_ALPHABLEND, {0, 1, 0, 1, 0}, 5},
        {"runs, in order", D3DXSPRITE_ALPHABLEND, {0, 0, 0, 1, 1, 0}, 3},
        {"alternating, sorted", D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE, {0, 1, 0, 1, 0}, 2},
        {"empty", D3DXSPRITE_ALPHABLEND, {}, 0},
        // 16-bit indices split a run at 16384 quads; a batch is drawn once it holds 65536.
        {"beyond the index and batch limits", D3DXSPRITE_ALPHABLEND, std::vector<int>(70000, 0), 5},
    };
    ASSERT_EQ(dev->BeginScene(), S_OK);
    for (const Case& c : cases) {
        // The counter runs on across batches, so each case is measured as a difference.
        const UINT before = D3DXSpriteDrawCallCount(sprite);
        ASSERT_EQ(sprite->Begin(c.flags), S_OK) << c.name;
        for (int t : c.order) sprite->Draw(t ? b : a, nullptr, nullptr, &pos, 0xFFFFFFFF);
        // The largest case is left out because it reaches the batch limit and draws before End.
        if (c.order.size() < 65536) {
            EXPECT_EQ(D3DXSpriteDrawCallCount(sprite), before) << c.name << ": nothing drawn before End";
        }
        ASSERT_EQ(sprite->End(), S_OK) << c.name;
        EXPECT_EQ(D3DXSpriteDrawCallCount(sprite) - before, c.draws) << c.name;
    }
    dev->EndScene();
}

TEST_F(SpriteTest, SortedBatchKeepsOrderWithinATexture) {
    IDirect3DTexture9* white = Texture(0xFFFFFFFF);
    IDirect3DTexture9* other = Texture(0xFF000000);
    ASSERT_EQ(dev->BeginScene(), S_OK);
    sprite->Begin(D3DXSPRITE_SORT_TEXTURE);
    const D3DXVECTOR3 pos(0, 0, 0);
    sprite->Draw(white, nullptr, nullptr, &pos, 0xFFFF0000);
    sprite->Draw(other, nullptr, nullptr, &pos, 0xFFFFFFFF);  // drawn after both whites
    sprite->Draw(white, nullptr, nullptr, &pos, 0xFF00FF00);
    sprite->End();
    dev->EndScene();
    // The three quads cover the same pixels, so this colour tells which came last. Submission
    // order would leave the green of the final Draw; grouping by texture puts the black one on
    // top.
    const RGBA8 p = PixelAt(Pixels(), 640, 2, 2);
    EXPECT_EQ(p.r + p.g + p.b, 0) << "the other texture's quads come last";
}

TEST_F(SpriteTest, RestoresTheStatesItChanges) {
    IDirect3DTexture9* white = Texture(0xFFFFFFFF);
    // The values are set before Begin and must read back the same after End. Blending is off here
    // although the batch turns it on, so a missing restore shows.
    struct State {
        D3DRENDERSTATETYPE rs;
        DWORD value;
    } states[] = {{D3DRS_ALPHABLENDENABLE, FALSE}, {D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_CULLMODE, D3DCULL_CW},
                  {D3DRS_SRCBLEND, D3DBLEND_ONE},   {D3DRS_DESTBLEND, D3DBLEND_ZERO}};
    for (const State& s : states) dev->SetRenderState(s.rs, s.value);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    const D3DXVECTOR3 pos(0, 0, 0);
    ASSERT_EQ(dev->BeginScene(), S_OK);
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    sprite->Draw(white, nullptr, nullptr, &pos, 0x80FFFFFF);
    sprite->End();
    for (const State& s : states) {
        // A junk start value, so a getter that writes nothing cannot pass as a match.
        DWORD v = 0xDEAD;
        dev->GetRenderState(s.rs, &v);
        EXPECT_EQ(v, s.value) << "render state " << s.rs;
    }
    DWORD op = 0, fvf = 0;
    dev->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    dev->GetFVF(&fvf);
    EXPECT_EQ(op, DWORD(D3DTOP_SELECTARG1));
    EXPECT_EQ(fvf, DWORD(D3DFVF_XYZRHW | D3DFVF_TEX1));
    // No texture was bound before the batch, so none may be bound after it. GetTexture adds a
    // reference to what it returns, hence the release.
    IDirect3DBaseTexture9* bound = nullptr;
    dev->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    SAFE_RELEASE(bound);
    // Without saving, the batch's own states stay.
    sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_DONOTSAVESTATE);
    sprite->Draw(white, nullptr, nullptr, &pos, 0x80FFFFFF);
    sprite->End();
    DWORD blend = 0;
    dev->GetRenderState(D3DRS_ALPHABLENDENABLE, &blend);
    // Blending was FALSE before this batch, so TRUE can only have come from the sprite.
    EXPECT_EQ(blend, DWORD(TRUE));
    // The unsaved batch may leave its texture bound. Unbinding it drops the device's hold before
    // TearDown counts references.
    dev->SetTexture(0, nullptr);
    dev->EndScene();
}

TEST_F(SpriteTest, MisuseFailsWithoutDrawing) {
    IDirect3DTexture9* white = Texture(0xFFFFFFFF);
    const D3DXVECTOR3 pos(0, 0, 0);
    // Draw, End and Flush all need an open batch.
    EXPECT_EQ(sprite->Draw(white, nullptr, nullptr, &pos, 0xFFFFFFFF), D3DERR_INVALIDCALL) << "outside Begin/End";
    EXPECT_EQ(sprite->End(), D3DERR_INVALIDCALL);
    EXPECT_EQ(sprite->Flush(), D3DERR_INVALIDCALL);
    ASSERT_EQ(sprite->Begin(0), S_OK);
    EXPECT_EQ(sprite->Begin(0), D3DERR_INVALIDCALL) << "no nesting";
    // A refused Begin or Draw leaves the open batch usable: the next Draw succeeds.
    EXPECT_EQ(sprite->Draw(nullptr, nullptr, nullptr, &pos, 0xFFFFFFFF), D3DERR_INVALIDCALL);
    // Lost with a batch open: the queued quad and its texture reference are dropped.
    ASSERT_EQ(sprite->Draw(white, nullptr, nullptr, &pos, 0xFFFFFFFF), S_OK);
    // Losing the device also closes the batch, so the End that follows fails as if Begin had never
    // been called.
    EXPECT_EQ(sprite->OnLostDevice(), S_OK);
    EXPECT_EQ(sprite->End(), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateSprite(dev.get(), nullptr), D3DERR_INVALIDCALL);
    // After the reset an empty batch draws nothing: the dropped quad stays dropped.
    ASSERT_EQ(sprite->OnResetDevice(), S_OK);
    ASSERT_EQ(sprite->Begin(0), S_OK);
    ASSERT_EQ(sprite->End(), S_OK);
    // Demands full white exactly; the cleared target is black.
    const auto whiteAt = [](const std::vector<uint8_t>& img, UINT x, UINT y) {
        const RGBA8 p = PixelAt(img, 640, x, y);
        return p.r == 255 && p.g == 255 && p.b == 255;
    };
    std::vector<uint8_t> img = Pixels();
    ASSERT_FALSE(img.empty());
    // Each quad in this test is 8x8 at the origin, so (4, 4) is inside the place where any of them
    // would have landed.
    EXPECT_FALSE(whiteAt(img, 4, 4)) << "a refused or dropped draw reached the target";
    // The same quad drawn as it should be lands there (the check above can see it).
    ASSERT_EQ(sprite->Begin(0), S_OK);
    ASSERT_EQ(sprite->Draw(white, nullptr, nullptr, &pos, 0xFFFFFFFF), S_OK);
    ASSERT_EQ(sprite->End(), S_OK);
    img = Pixels();
    EXPECT_TRUE(whiteAt(img, 4, 4));
}

}  // namespace
