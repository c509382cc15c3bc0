// media/main.fx driven the way the program drives it, on a headless device, over a
// small scene: a ground square at y = 0, a square occluder hovering at y = 2 and a
// wall standing on the ground, lit from (6, 6, 0), seen straight from above.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/d3dx9/effect.h"
#include "tests/support/headless_device.h"

namespace {

constexpr UINT kMapSize = 1024;
constexpr UINT kWidth = 640;
constexpr UINT kHeight = 480;

const double kPoisson[12][2] = {{-0.326212, -0.40581}, {-0.840144, -0.07358}, {-0.695914, 0.457137},
                                {-0.203345, 0.620716}, {0.96234, -0.194983},  {0.473434, -0.480026},
                                {0.519456, 0.767022},  {0.185461, -0.893124}, {0.507431, 0.064425},
                                {0.89642, 0.412458},   {-0.32194, -0.932645}, {-0.79155, -0.59771}};

struct Vertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

void AddQuad(std::vector<Vertex>& out, const D3DXVECTOR3 (&c)[4], const D3DXVECTOR3& n) {
    for (int i : {0, 1, 2, 2, 1, 3}) out.push_back({c[i].x, c[i].y, c[i].z, n.x, n.y, n.z, 0.5f, 0.5f});
}

// Screen position of a ground point under the top-down camera below.
int PixelX(float x) { return static_cast<int>(std::lround((0.1f * x + 0.5f) * kWidth)); }
int PixelY(float z) { return static_cast<int>(std::lround((0.5f - 0.1f * z) * kHeight)); }

float Luminance(const std::vector<uint8_t>& rgba, int x, int y) {
    const RGBA8 p = PixelAt(rgba, kWidth, static_cast<UINT>(x), static_cast<UINT>(y));
    return (p.r + p.g + p.b) / (3.0f * 255.0f);
}

class MainEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev_.ok()) << dev_.error();
        const std::string path = std::string(SOFTSHADOW_SOURCE_DIR) + "/media/main.fx";
        const std::wstring wpath(path.begin(), path.end());
        ASSERT_EQ(D3DXCreateEffectFromFile(dev_.get(), wpath.c_str(), nullptr, nullptr, 0, nullptr, &effect_,
                                           nullptr),
                  D3D_OK);
        ASSERT_EQ(dev_->CreateTexture(kMapSize, kMapSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT,
                                      &shadowMap_, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev_->CreateDepthStencilSurface(kMapSize, kMapSize, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                  &shadowDepth_, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &white_, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(white_->LockRect(0, &lr, nullptr, 0), D3D_OK);
        *static_cast<uint32_t*>(lr.pBits) = 0xFFFFFFFF;
        white_->UnlockRect(0);

        const D3DXVECTOR3 eye(6, 6, 0), at(0, 0, 0), up(0, 1, 0);
        D3DXMATRIX view, proj;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&proj, 1.5707964f, 1.0f, 1.0f, 20.0f);
        D3DXMatrixMultiply(&lightViewProj_, &view, &proj);
        // Straight down: clip x = x / 5, clip y = z / 5, depth from height.
        camera_ = D3DXMATRIX();
        camera_.m[0][0] = 0.2f;
        camera_.m[1][2] = -0.01f;
        camera_.m[2][1] = 0.2f;
        camera_.m[3][2] = 0.5f;
        camera_.m[3][3] = 1.0f;

        const D3DXVECTOR3 upN(0, 1, 0);
        const D3DXVECTOR3 ground[4] = {{-4, 0, 4}, {4, 0, 4}, {-4, 0, -4}, {4, 0, -4}};
        const D3DXVECTOR3 occluder[4] = {{-0.5f, 2, 0.5f}, {0.5f, 2, 0.5f}, {-0.5f, 2, -0.5f}, {0.5f, 2, -0.5f}};
        const D3DXVECTOR3 wall[4] = {{-1, 1, 2}, {-1, 1, 3.5f}, {-1, 0, 2}, {-1, 0, 3.5f}};
        AddQuad(scene_, ground, upN);
        AddQuad(scene_, occluder, upN);
        AddQuad(scene_, wall, D3DXVECTOR3(1, 0, 0));
    }

    void TearDown() override {
        if (shadowMap_) shadowMap_->Release();
        if (shadowDepth_) shadowDepth_->Release();
        if (white_) white_->Release();
        if (effect_) effect_->Release();
    }

    void DrawWith(const char* technique) {
        effect_->SetTechnique(technique);
        UINT passes = 0;
        effect_->Begin(&passes, 0);
        for (UINT p = 0; p < passes; ++p) {
            effect_->BeginPass(p);
            dev_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            dev_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(scene_.size() / 3), scene_.data(),
                                  sizeof(Vertex));
            effect_->EndPass();
        }
        effect_->End();
    }

    void ShadowPass() {
        IDirect3DSurface9* oldRT = nullptr;
        IDirect3DSurface9* oldDS = nullptr;
        dev_->GetRenderTarget(0, &oldRT);
        dev_->GetDepthStencilSurface(&oldDS);
        IDirect3DSurface9* level = nullptr;
        shadowMap_->GetSurfaceLevel(0, &level);
        dev_->SetRenderTarget(0, level);
        dev_->SetDepthStencilSurface(shadowDepth_);
        level->Release();
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
        effect_->SetMatrix("g_mWorldViewProjection", &lightViewProj_);
        DrawWith("CreateShadowMap");
        dev_->SetDepthStencilSurface(oldDS);
        dev_->SetRenderTarget(0, oldRT);
        oldDS->Release();
        oldRT->Release();
    }

    std::vector<uint8_t> Frame(float radius) {
        D3DXVECTOR4 offsets[12];
        for (int k = 0; k < 12; ++k)
            offsets[k] = D3DXVECTOR4(static_cast<float>(radius * kPoisson[k][0] / kMapSize),
                                     static_cast<float>(radius * kPoisson[k][1] / kMapSize), 0, 0);
        return FrameWithOffsets(offsets);
    }

    std::vector<uint8_t> FrameWithOffsets(const D3DXVECTOR4 (&offsets)[12]) {
        dev_->BeginScene();
        ShadowPass();
        effect_->SetTexture("ShadowTex", shadowMap_);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x002D32AA, 1.0f, 0);
        effect_->SetVectorArray("g_Offset", offsets, 12);
        D3DXMATRIX texScale;
        texScale.m[0][0] = 0.5f;
        texScale.m[1][1] = -0.5f;
        texScale.m[3][0] = texScale.m[3][1] = 0.50048828125f;
        texScale.m[3][3] = 1.0f;
        D3DXMATRIX shadowMatrix;
        D3DXMatrixMultiply(&shadowMatrix, &lightViewProj_, &texScale);
        const D3DXVECTOR4 lightDir(0.70710677f, 0.70710677f, 0, 0);
        effect_->SetVector("g_vLightDir", &lightDir);
        effect_->SetMatrix("g_mWorldViewProjection", &camera_);
        effect_->SetMatrix("g_mShadowViewProjection", &lightViewProj_);
        effect_->SetMatrix("g_mShadowMatrix", &shadowMatrix);
        effect_->SetTexture("Texture", white_);
        DrawWith("ShadowMap");
        dev_->EndScene();
        return ReadRGBA8(dev_.get(), dev_.BackBuffer());
    }

    // Pixels over which the luminance of row y climbs from 10% to 90% of the way from
    // the darkest to the brightest value in [x0, x1].
    static int PenumbraWidth(const std::vector<uint8_t>& rgba, int y, int x0, int x1) {
        float lo = 1, hi = 0;
        for (int x = x0; x <= x1; ++x) {
            lo = std::min(lo, Luminance(rgba, x, y));
            hi = std::max(hi, Luminance(rgba, x, y));
        }
        int width = 0;
        for (int x = x0; x <= x1; ++x) {
            const float t = (Luminance(rgba, x, y) - lo) / std::max(hi - lo, 1e-6f);
            width += t > 0.1f && t < 0.9f;
        }
        return width;
    }

    HeadlessDevice dev_;
    ID3DXEffect* effect_ = nullptr;
    IDirect3DTexture9* shadowMap_ = nullptr;
    IDirect3DSurface9* shadowDepth_ = nullptr;
    IDirect3DTexture9* white_ = nullptr;
    D3DXMATRIX lightViewProj_;
    D3DXMATRIX camera_;
    std::vector<Vertex> scene_;
};

TEST_F(MainEffectTest, ShadowMapHoldsTheLightDepthOfKnownPoints) {
    dev_->BeginScene();
    ShadowPass();
    dev_->EndScene();
    IDirect3DSurface9* level = nullptr;
    shadowMap_->GetSurfaceLevel(0, &level);
    const std::vector<float> depth = ReadFloats(dev_.get(), level);
    level->Release();
    ASSERT_EQ(depth.size(), size_t(kMapSize) * kMapSize);

    // Nearest surfaces: the occluder's centre, open ground, the wall's face.
    const D3DXVECTOR3 points[] = {{0, 2, 0}, {2, 0, 1}, {-1, 0, -2.5f}, {3, 0, -3}, {-1, 0.5f, 2.75f}};
    for (const D3DXVECTOR3& p : points) {
        SCOPED_TRACE(testing::Message() << "(" << p.x << ", " << p.y << ", " << p.z << ")");
        D3DXVECTOR4 q;
        D3DXVec3Transform(&q, &p, &lightViewProj_);
        // Direct3D 9 pixel centres: texel i holds the depth seen at u = i / size.
        const long i = std::lround((0.5f * q.x / q.w + 0.5f) * kMapSize);
        const long j = std::lround((0.5f - 0.5f * q.y / q.w) * kMapSize);
        ASSERT_TRUE(i >= 0 && i < long(kMapSize) && j >= 0 && j < long(kMapSize));
        // The light's view depth (clip w), from its near plane (0) to its far plane (1),
        // within what it changes across the texel on these slanted surfaces.
        EXPECT_NEAR(depth[size_t(j) * kMapSize + size_t(i)], (q.w - 1.0f) / 19.0f, 1e-3f);
    }
    // The light's view above the horizon sees nothing: the clear value stays.
    EXPECT_EQ(depth[0], 1.0f);
    EXPECT_EQ(depth[kMapSize - 1], 1.0f);
}

TEST_F(MainEffectTest, ShadowsDarkenAndSoftenWithTheRadius) {
    const int row = PixelY(0);                    // through the occluder's shadow
    const int shadowX = PixelX(-3.0f);            // its middle
    const int litX = PixelX(2.5f);                // open ground
    const int edgeX0 = PixelX(-3.0f), edgeX1 = PixelX(-1.5f);  // across its near edge at x = -2.25
    const int wallRow = PixelY(2.75f);
    const int behindWallX = PixelX(-1.1f);        // just behind the wall's foot

    int previousWidth = -1;
    for (float radius : {0.0f, 5.0f, 10.0f}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        const std::vector<uint8_t> image = Frame(radius);
        ASSERT_EQ(image.size(), size_t(kWidth) * kHeight * 4);
        const float lit = Luminance(image, litX, row);
        const float shadow = Luminance(image, shadowX, row);
        EXPECT_GT(lit, 0.6f);
        EXPECT_LT(shadow, 0.6f * lit);

        // No self-shadowing: open ground and the occluder's top are evenly lit.
        float lo = 1, hi = 0;
        for (int y = PixelY(3); y <= PixelY(-3); y += 4)
            for (int x = PixelX(1); x <= PixelX(3.5f); x += 4) {
                lo = std::min(lo, Luminance(image, x, y));
                hi = std::max(hi, Luminance(image, x, y));
            }
        for (int y = PixelY(0.4f); y <= PixelY(-0.4f); ++y)
            for (int x = PixelX(-0.4f); x <= PixelX(0.4f); ++x) {
                lo = std::min(lo, Luminance(image, x, y));
                hi = std::max(hi, Luminance(image, x, y));
            }
        EXPECT_LE(hi - lo, 3.0f / 255.0f) << "lit surfaces range " << lo << " .. " << hi;

        // The shadow meets the wall: no lit gap at its foot.
        EXPECT_LT(Luminance(image, behindWallX, wallRow), 0.5f * (lit + shadow)) << "gap behind the wall";

        const int width = PenumbraWidth(image, row, edgeX0, edgeX1);
        if (radius == 0) {
            EXPECT_LE(width, 3) << "a radius of 0 gives a hard edge";
        }
        EXPECT_GT(width, previousWidth);
        previousWidth = width;
    }
    EXPECT_GE(previousWidth, 12);
}

TEST_F(MainEffectTest, GroundBeyondTheLightFrustumIsLit) {
    // A wide ground, seen over z from 4 to 14: beyond z of about 8.5 the ground lies
    // outside the light's 90-degree frustum, where the map has nothing to say. An
    // occluder near the frustum's edge puts its own depth into the map's border, which
    // clamped lookups would smear over the ground beyond.
    scene_.clear();
    const D3DXVECTOR3 ground[4] = {{-14, 0, 14}, {14, 0, 14}, {-14, 0, -14}, {14, 0, -14}};
    const D3DXVECTOR3 occluder[4] = {{-0.5f, 1, 7.5f}, {0.5f, 1, 7.5f}, {-0.5f, 1, 6}, {0.5f, 1, 6}};
    AddQuad(scene_, ground, D3DXVECTOR3(0, 1, 0));
    AddQuad(scene_, occluder, D3DXVECTOR3(0, 1, 0));
    camera_.m[3][1] = -1.8f;  // clip y = (z - 9) / 5
    const std::vector<uint8_t> image = Frame(0.0f);
    ASSERT_EQ(image.size(), size_t(kWidth) * kHeight * 4);
    auto at = [&](float x, float z) {
        return Luminance(image, PixelX(x), static_cast<int>(std::lround((0.5f - 0.1f * (z - 9)) * kHeight)));
    };
    const float inside = at(0, 5);
    EXPECT_GT(inside, 0.6f);
    EXPECT_LT(at(-1.2f, 7.6f), 0.6f * inside);  // the occluder's shadow, inside the frustum
    for (float z : {10.0f, 11.5f, 13.0f})
        for (float x = -3.0f; x <= 1.0f; x += 0.05f)
            ASSERT_NEAR(at(x, z), inside, 2.0f / 255.0f) << "x = " << x << ", z = " << z;
}

TEST_F(MainEffectTest, ReceiverBeyondTheLightsFarPlaneIsLit) {
    // A square facing the light on its axis, 25 units away: past the far plane (20),
    // yet inside the map's square, where the map holds its clear value. Its depth lies
    // beyond the light's range, so the map can say nothing of it.
    scene_.clear();
    const float s = 0.70710677f;
    const D3DXVECTOR3 axis(-s, -s, 0), side(s, -s, 0), up(0, 0, 1);
    const D3DXVECTOR3 centre = D3DXVECTOR3(6, 6, 0) + 25.0f * axis;
    const D3DXVECTOR3 corners[4] = {centre - 3 * side + 3 * up, centre + 3 * side + 3 * up,
                                    centre - 3 * side - 3 * up, centre + 3 * side - 3 * up};
    AddQuad(scene_, corners, -axis);
    // Seen from the light, through a frustum that reaches past the square.
    const D3DXVECTOR3 eye(6, 6, 0), at(0, 0, 0), yUp(0, 1, 0);
    D3DXMATRIX view, proj;
    D3DXMatrixLookAtLH(&view, &eye, &at, &yUp);
    D3DXMatrixPerspectiveFovLH(&proj, 1.5707964f, 4.0f / 3.0f, 1.0f, 100.0f);
    D3DXMatrixMultiply(&camera_, &view, &proj);
    const std::vector<uint8_t> image = Frame(0.0f);
    ASSERT_EQ(image.size(), size_t(kWidth) * kHeight * 4);
    const RGBA8 middle = PixelAt(image, kWidth, kWidth / 2, kHeight / 2);
    EXPECT_NE(middle.b, 0xAA) << "the square is drawn";
    EXPECT_GT(Luminance(image, kWidth / 2, kHeight / 2), 0.95f) << "lit: ambient and the whole diffuse term";
}

// Shadow-map texture position of a world point under the light.
D3DXVECTOR2 LightTexel(const D3DXMATRIX& lightViewProj, const D3DXVECTOR3& p) {
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &p, &lightViewProj);
    return D3DXVECTOR2(0.5f * clip.x / clip.w + 0.5f, -0.5f * clip.y / clip.w + 0.5f) * float(kMapSize);
}

TEST_F(MainEffectTest, EveryOneOfTheTwelveTapsCounts) {
    // All taps but the last at the pixel, on lit ground; the last reaches into the wide
    // shadow of a large occluder above: the light factor is 11/12. The filter draws a lone
    // long tap in to 0.6 of its length plus a texel and widens every tap's lattice cell
    // to 0.4 of it: the point lies 0.3 of the tap's length from the shadow's edge, so
    // the taps at the pixel see only light and the last one only shadow.
    effect_->Release();
    effect_ = nullptr;
    const std::string path = std::string(SOFTSHADOW_SOURCE_DIR) + "/media/main.fx";
    const std::wstring wpath(path.begin(), path.end());
    const D3DXMACRO defines[] = {{"LIGHT_FACTOR_ONLY", "1"}, {"FULL_FILTER", "1"}, {nullptr, nullptr}};
    ASSERT_EQ(D3DXCreateEffectFromFile(dev_.get(), wpath.c_str(), defines, nullptr, 0, nullptr, &effect_, nullptr),
              D3D_OK);
    scene_.clear();
    const D3DXVECTOR3 ground[4] = {{-14, 0, 14}, {14, 0, 14}, {-14, 0, -14}, {14, 0, -14}};
    // Wound to face down: the camera above culls it, the light's pass (no culling) keeps it.
    const D3DXVECTOR3 occluder[4] = {{0.5f, 2, 6}, {-14, 2, 6}, {0.5f, 2, -6}, {-14, 2, -6}};
    AddQuad(scene_, ground, D3DXVECTOR3(0, 1, 0));
    AddQuad(scene_, occluder, D3DXVECTOR3(0, -1, 0));
    // The occluder's edge x = 0.5 shades the ground up to x = -2.25 (seen from (6, 6, 0)).
    const D3DXVECTOR3 edge(-2.25f, 0, 0), beyond(-2.0f, 0, 0);
    const D3DXVECTOR2 e = LightTexel(lightViewProj_, edge), b = LightTexel(lightViewProj_, beyond);
    const D3DXVECTOR2 step = e - b;
    const float stepTexels = D3DXVec2Length(&step);
    const float tapTexels = 100, pointX = edge.x + 0.3f * tapTexels * 0.25f / stepTexels;
    const D3DXVECTOR2 towardShadow = step / stepTexels;
    D3DXVECTOR4 offsets[12] = {};
    offsets[11] = D3DXVECTOR4(towardShadow.x * tapTexels / kMapSize, towardShadow.y * tapTexels / kMapSize, 0, 0);
    const std::vector<uint8_t> image = FrameWithOffsets(offsets);
    ASSERT_EQ(image.size(), size_t(kWidth) * kHeight * 4);
    EXPECT_NEAR(Luminance(image, PixelX(pointX), PixelY(0)), 11.0f / 12.0f, 1.5f / 255.0f);
    EXPECT_EQ(Luminance(image, PixelX(pointX + 1), PixelY(0)), 1.0f) << "lit ground, all its taps lit";
    EXPECT_EQ(Luminance(image, PixelX(-4), PixelY(0)), 0.0f) << "the occluder's shadow";
}

}  // namespace
