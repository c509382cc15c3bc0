// The shadow checked against the geometry. The program's own start-up loads the real
// media and sets up the light; one frame runs through OnFrameUpdate and OnFrameDraw
// (which render the shadow map), then DrawScene draws the scene again from straight
// above with main.fx built with LIGHT_FACTOR_ONLY, so each pixel reads the light
// factor of the ground point under it. A CPU ray-cast of the same meshes (the teapot
// at the frame's world matrix, the ground, the light at (6, 6, 0)) says which of
// those points the light reaches. A second test holds the program's filter to the
// full twelve-tap one (main.fx built with FULL_FILTER) over whole frames.
// The framework runs once a process: CTest runs each test in a process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/win/entry.h"
#include "tests/support/headless_device.h"
#include "tools/shadow_reference/frame_capture.h"

namespace {

// ---- a little geometry ------------------------------------------------------------------
using shadow_reference::Bvh;
using shadow_reference::Triangle;
using shadow_reference::V3;
using shadow_reference::WorldTriangles;

V3 Transform(const D3DXMATRIX& m, V3 p, double w = 1) {
    return {p.x * m._11 + p.y * m._21 + p.z * m._31 + w * m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + w * m._42,
            p.x * m._13 + p.y * m._23 + p.z * m._33 + w * m._43};
}

// ---- the frame ------------------------------------------------------------------------
constexpr UINT kWidth = 640;
constexpr UINT kHeight = 480;
constexpr int kGrid = 4;  // every 4th pixel, both ways
const float kRadii[] = {0.0f, 5.0f, 10.0f};
const float kFilterRadii[] = {0.0f, 2.0f, 5.0f, 10.0f};
// Times for the filter comparison: the teapot over open ground, beside the wall and
// over the step (its shadow then falls across edges of the ground's own shadows).
const double kFilterTimes[] = {1.0471976, 2.6, 4.4};
// The teapot a sixth of a turn round: its shadow lies on open ground between the step
// and the wall, both of which are in view with their own shadows.
constexpr double kFrameTime = 1.0471976;

// Straight down on the ground: x from -6.5 to 2.5 across, z from -3.8 to 2.95 up
// the screen (the same scale both ways); depth from height.
constexpr double kLeft = -6.5, kRight = 2.5, kBottom = -3.8, kTop = 2.95;
D3DXMATRIX TopDownCamera() {
    D3DXMATRIX m(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    m._11 = static_cast<float>(2 / (kRight - kLeft));
    m._41 = static_cast<float>(-(kRight + kLeft) / (kRight - kLeft));
    m._32 = static_cast<float>(2 / (kTop - kBottom));
    m._42 = static_cast<float>(-(kTop + kBottom) / (kTop - kBottom));
    m._23 = -0.1f;  // y from 5 (depth 0) down to -5 (depth 1)
    m._43 = 0.5f;
    m._44 = 1.0f;
    return m;
}
// The ground point that pixel (px, py) samples (Direct3D 9: pixel centres at the
// viewport's whole-pixel positions).
double PixelWorldX(int px) { return kLeft + (kRight - kLeft) * px / kWidth; }
double PixelWorldZ(int py) { return kTop - (kTop - kBottom) * py / kHeight; }

std::vector<std::vector<uint8_t>> g_images;  // what a run's frame read back
std::vector<Triangle> g_teapot, g_ground;
std::string g_error;

// main.fx built with `define` (a D3DXMACRO with the value 1), or null.
ID3DXEffect* EffectWith(IDirect3DDevice9* pDevice, const char* define) {
    const std::string path = std::string(SOFTSHADOW_SOURCE_DIR) + "/media/main.fx";
    const std::wstring wpath(path.begin(), path.end());
    const D3DXMACRO defines[] = {{define, "1"}, {nullptr, nullptr}};
    ID3DXEffect* effect = nullptr;
    if (FAILED(D3DXCreateEffectFromFile(pDevice, wpath.c_str(), defines, nullptr, 0, nullptr, &effect, nullptr)))
        g_error = std::string("main.fx does not build with ") + define;
    return effect;
}

// Draws with the program's effect replaced by `effect` for the call.
template <typename F>
void WithEffect(ID3DXEffect* effect, F draw) {
    ID3DXEffect* own = g_pEffect;
    g_pEffect = effect;
    draw();
    g_pEffect = own;
}

std::vector<uint8_t> ReadBackBuffer(IDirect3DDevice9* pDevice) {
    IDirect3DSurface9* backBuffer = nullptr;
    if (FAILED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) return {};
    std::vector<uint8_t> image = ReadRGBA8(pDevice, backBuffer);
    backBuffer->Release();
    return image;
}

// The program's frame at kFrameTime (which renders the shadow map), then the scene
// from straight above with the light factor for each radius, and the meshes as the
// ray-cast sees them.
void CALLBACK DrawShadowOnly(IDirect3DDevice9* pDevice, double, float) {
    ID3DXEffect* lightFactor = EffectWith(pDevice, "LIGHT_FACTOR_ONLY");
    if (lightFactor) {
        OnFrameUpdate(pDevice, kFrameTime, 0.0f);
        WithEffect(lightFactor, [&] {
            OnFrameDraw(pDevice, kFrameTime, 0.0f);
            for (float radius : kRadii) {
                g_fFilterRadius = radius;
                pDevice->BeginScene();
                DrawScene(pDevice, false, TopDownCamera());
                pDevice->EndScene();
                g_images.push_back(ReadBackBuffer(pDevice));
            }
        });
        lightFactor->Release();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        g_teapot = WorldTriangles(g_pScene1Mesh, g_mScene1World);
        g_ground = WorldTriangles(g_pScene2Mesh, identity);
    }
    DXUTShutdown(0);
}

// Whole frames of the program for each time and radius: first with its own effect,
// then with the full twelve-tap filter (the images alternate).
void CALLBACK DrawBothFilters(IDirect3DDevice9* pDevice, double, float) {
    ID3DXEffect* full = EffectWith(pDevice, "FULL_FILTER");
    if (full) {
        for (double time : kFilterTimes) {
            OnFrameUpdate(pDevice, time, 0.0f);
            for (float radius : kFilterRadii) {
                g_fFilterRadius = radius;
                OnFrameDraw(pDevice, time, 0.0f);
                g_images.push_back(ReadBackBuffer(pDevice));
                WithEffect(full, [&] { OnFrameDraw(pDevice, time, 0.0f); });
                g_images.push_back(ReadBackBuffer(pDevice));
            }
        }
        full->Release();
    }
    DXUTShutdown(0);
}

// Runs the program's start-up, off-screen, with `frame` as its one frame.
int RunOneFrame(LPDXUTCALLBACKFRAMERENDER frame) {
    g_images.clear();
    g_error.clear();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string media = std::string(SOFTSHADOW_SOURCE_DIR) + "/media";
    setenv("SOFTSHADOW_MEDIA", media.c_str(), 1);
    const char* argv[] = {"app_shadow_reference", "-noerrormsgboxes"};
    win::SetCommandLineArgs(2, const_cast<char**>(argv));
    DXUTSetCallbackDeviceCreated(OnDeviceCreated);
    DXUTSetCallbackDeviceReset(OnDeviceReset);
    DXUTSetCallbackDeviceLost(OnDeviceLost);
    DXUTSetCallbackDeviceDestroyed(OnDeviceDestroyed);
    DXUTSetCallbackFrameRender(frame);
    SetupControls();
    DXUTInit(true, true, true);
    DXUTCreateWindow(L"main");
    DXUTCreateDevice(D3DADAPTER_DEFAULT, true, kWidth, kHeight, IsDeviceUsable, AdjustDeviceSettings);
    DXUTMainLoop();
    return DXUTGetExitCode();
}

// ---- the reference --------------------------------------------------------------------
const V3 kLight{6, 6, 0};

// Shadow-map texture position (u, v) of a world point, and the light ray through one.
struct LightRays {
    D3DXMATRIX viewProj, inverse;
    LightRays() {
        D3DXMatrixMultiply(&viewProj, &g_mLightView, &g_mLightProj);
        D3DXMatrixInverse(&inverse, nullptr, &viewProj);
    }
    void TexturePosition(V3 p, double* u, double* v) const {
        const V3 q = Transform(viewProj, p);
        const double w = p.x * viewProj._14 + p.y * viewProj._24 + p.z * viewProj._34 + viewProj._44;
        *u = 0.5 * q.x / w + 0.50048828125;
        *v = -0.5 * q.y / w + 0.50048828125;
    }
    V3 Direction(double u, double v) const {
        const double x = 2 * (u - 0.50048828125), y = -2 * (v - 0.50048828125);
        const V3 p = Transform(inverse, {x, y, 0.5});
        const double w = x * inverse._14 + y * inverse._24 + 0.5 * inverse._34 + inverse._44;
        return p * (1 / w) - kLight;
    }
};

enum class Disk { Lit, Shadowed, Mixed };

// The ground is curved: its tangent plane dips under it a few centimetres away. What
// the plane meets that close is the ground's own relief, not an occluder: a sample is
// lit when nothing lies beyond kNearClearance on its way to the light, in shadow when
// something lies beyond kFarClearance, and not judged in between.
constexpr double kNearClearance = 0.05, kFarClearance = 0.1;

struct Scene {
    Bvh teapot, ground;
    LightRays light;
    Scene() : teapot(g_teapot), ground(g_ground) {}

    // Whether something lies between p and the light, ignoring what lies within
    // `clearance` world units of p along the ray.
    bool Occluded(V3 p, double clearance = 1e-3, bool* byTeapot = nullptr) const {
        const V3 d = kLight - p;
        const double tMin = clearance / std::sqrt(Dot(d, d));
        const bool t = teapot.Any(p, d, tMin, 1);
        if (byTeapot) *byTeapot = t;
        return t || ground.Any(p, d, tMin, 1);
    }

    // Whether the light reaches the receiver plane (p, n) at every shadow-map position
    // within `texels` of p's, sampled on rings about two texels apart.
    Disk FilterDisk(V3 p, V3 n, double texels) const {
        double u0, v0;
        light.TexturePosition(p, &u0, &v0);
        const int rings = std::max(1, static_cast<int>(std::ceil(texels / 2)));
        int lit = 0, shadowed = 0;
        for (int ring = 0; ring <= rings; ++ring) {
            const int count = ring == 0 ? 1 : 8 * ring;
            for (int k = 0; k < count; ++k) {
                const double r = texels * ring / rings / SHADOWMAP_SIZE, a = 6.283185307 * k / count;
                const V3 dir = light.Direction(u0 + r * std::cos(a), v0 + r * std::sin(a));
                const double denom = Dot(dir, n);
                if (std::fabs(denom) < 1e-9) return Disk::Mixed;
                const V3 q = kLight + dir * (Dot(p - kLight, n) / denom);
                if (!Occluded(q, kNearClearance))
                    ++lit;
                else if (Occluded(q, kFarClearance))
                    ++shadowed;
                else
                    return Disk::Mixed;
                if (lit && shadowed) return Disk::Mixed;
            }
        }
        return shadowed ? Disk::Shadowed : Disk::Lit;
    }
};

// A sampled ground point: where it is, its plane, what the ray-cast says.
struct GroundPoint {
    int px, py;
    V3 p, n;
    double facing;  // cosine of the light's angle of incidence
    bool occluded, byTeapot;
};

// Where the light grazes the ground its factor hardly shows (it scales the diffuse
// term, the cosine of incidence), and the depth along a texel spans a long stretch of
// ground: the cores and open ground are checked where the cosine is at least this.
constexpr double kGrazing = 0.25;

std::vector<GroundPoint> GroundPoints(const Scene& scene) {
    std::vector<GroundPoint> out;
    for (int py = kGrid / 2; py < int(kHeight); py += kGrid)
        for (int px = kGrid / 2; px < int(kWidth); px += kGrid) {
            const V3 top{PixelWorldX(px), 10, PixelWorldZ(py)}, down{0, -1, 0};
            size_t tg = 0, tt = 0;
            const double g = scene.ground.Nearest(top, down, 0, 20, &tg);
            const double t = scene.teapot.Nearest(top, down, 0, 20, &tt);
            if (g < 0 || (t >= 0 && t < g)) continue;  // the teapot hides the ground here
            const Triangle& tri = scene.ground[tg];
            V3 n = Cross(tri.b - tri.a, tri.c - tri.a);
            n = n * ((n.y < 0 ? -1 : 1) / std::sqrt(Dot(n, n)));
            GroundPoint gp{px, py, top + down * g, n, 0, false, false};
            const V3 toLight = kLight - gp.p;
            gp.facing = Dot(n, toLight) / std::sqrt(Dot(toLight, toLight));
            gp.occluded = scene.Occluded(gp.p, 1e-3, &gp.byTeapot);
            out.push_back(gp);
        }
    return out;
}

float LightAt(const std::vector<uint8_t>& image, int px, int py) {
    return PixelAt(image, kWidth, UINT(px), UINT(py)).g / 255.0f;
}

struct Box {
    double x0, x1, z0, z1;
    bool Holds(V3 p) const { return p.x >= x0 && p.x <= x1 && p.z >= z0 && p.z <= z1; }
};

// Centre of darkness (weights 1 - light) of the points inside `region`.
V3 Centroid(const std::vector<GroundPoint>& points, const Box& region, const std::vector<float>& darkness) {
    V3 sum;
    double weight = 0;
    for (size_t i = 0; i < points.size(); ++i)
        if (region.Holds(points[i].p)) {
            sum = sum + points[i].p * darkness[i];
            weight += darkness[i];
        }
    return weight > 0 ? sum * (1 / weight) : V3{1e9, 0, 0};
}

double Distance(V3 a, V3 b) { return std::sqrt(Dot(a - b, a - b)); }

TEST(ShadowReference, ShadowOnlyRenderAgreesWithTheRayCast) {
    ASSERT_EQ(RunOneFrame(DrawShadowOnly), 0);
    ASSERT_TRUE(g_error.empty()) << g_error;
    ASSERT_EQ(g_images.size(), std::size(kRadii));
    for (const auto& image : g_images) ASSERT_EQ(image.size(), size_t(kWidth) * kHeight * 4);
    ASSERT_FALSE(g_teapot.empty());
    ASSERT_FALSE(g_ground.empty());

    const Scene scene;
    const std::vector<GroundPoint> points = GroundPoints(scene);
    ASSERT_GT(points.size(), 15000u);

    // The teapot's shadow, with room for the widest penumbra; the step's and the
    // wall's shadows lie outside it.
    Box teapotShadow{1e9, -1e9, 1e9, -1e9};
    for (const GroundPoint& g : points)
        if (g.byTeapot)
            teapotShadow = {std::min(teapotShadow.x0, g.p.x), std::max(teapotShadow.x1, g.p.x),
                            std::min(teapotShadow.z0, g.p.z), std::max(teapotShadow.z1, g.p.z)};
    ASSERT_LT(teapotShadow.x0, teapotShadow.x1) << "no teapot shadow in view";
    teapotShadow = {teapotShadow.x0 - 0.5, teapotShadow.x1 + 0.5, teapotShadow.z0 - 0.5, teapotShadow.z1 + 0.5};
    std::vector<float> geometric(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        ASSERT_FALSE(teapotShadow.Holds(points[i].p) && points[i].occluded && !points[i].byTeapot)
            << "another shadow reaches the teapot's at " << points[i].p.x << ", " << points[i].p.z;
        geometric[i] = points[i].occluded ? 1.0f : 0.0f;
    }
    const V3 rayCastCentroid = Centroid(points, teapotShadow, geometric);
    const Box wallShadow{-6.2, -4.7, -3.0, 2.9}, stepShadow{-3.4, -2.6, 1.2, 2.6};

    V3 centroidAtZero;
    for (size_t r = 0; r < std::size(kRadii); ++r) {
        const float radius = kRadii[r];
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        const std::vector<uint8_t>& image = g_images[r];

        // Plainly lit ground reads exactly 1 with the hard shadow, where the twelve taps
        // meet at one spot and the bias alone decides (acne shows as the first grey
        // level). Wider filters reach across the ground's creases, where the receiver's
        // plane is a few millimetres off: a tap there may take 1/100 away.
        const float litFloor = radius == 0 ? 1.0f : 0.98f;
        int agree = 0, coreChecked = 0, coreLeaks = 0, litChecked = 0, litDarkened = 0;
        int wallCore = 0, stepCore = 0;
        float brightestCore = 0, darkestLit = 1;
        std::vector<float> darkness(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const GroundPoint& g = points[i];
            const float light = LightAt(image, g.px, g.py);
            darkness[i] = 1 - light;
            agree += (light < 0.5f) == g.occluded;
            // The whole disk the taps reach: the offsets' radius and the texel each
            // tap's bilinear lookup spans.
            const Disk disk = g.facing < kGrazing ? Disk::Mixed : scene.FilterDisk(g.p, g.n, radius + 1);
            if (disk == Disk::Shadowed) {
                ++coreChecked;
                coreLeaks += light > 0.1f;
                brightestCore = std::max(brightestCore, light);
                wallCore += wallShadow.Holds(g.p);
                stepCore += stepShadow.Holds(g.p);
            } else if (disk == Disk::Lit) {
                ++litChecked;
                litDarkened += light < litFloor;
                darkestLit = std::min(darkestLit, light);
            }
        }
        const V3 centroid = Centroid(points, teapotShadow, darkness);
        if (r == 0) centroidAtZero = centroid;
        const double agreement = double(agree) / double(points.size());
        std::printf("radius %4.1f: agreement %.4f; cores %d, %d over 0.1 (max %.3f), wall %d, step %d; lit %d, "
                    "%d under %.2f (min %.3f); centroid (%.3f, %.3f), %.4f from radius 0, %.4f from the ray-cast\n",
                    radius, agreement, coreChecked, coreLeaks, brightestCore, wallCore, stepCore, litChecked,
                    litDarkened, litFloor, darkestLit, centroid.x, centroid.z, Distance(centroid, centroidAtZero),
                    Distance(centroid, rayCastCentroid));

        if (radius == 0) {
            EXPECT_GE(agreement, 0.97);
            // No shadow slid off its caster (peter-panning).
            EXPECT_LE(Distance(centroid, rayCastCentroid), 0.03);
        }
        // Cores stay dark (no light leaking in at contact edges), open ground stays lit
        // (no acne), and the thin shadows of the step and the wall keep cores.
        EXPECT_EQ(coreLeaks, 0) << "brightest core point " << brightestCore;
        EXPECT_EQ(litDarkened, 0) << "darkest lit point " << darkestLit;
        EXPECT_GT(wallCore, 20);
        EXPECT_GT(stepCore, 20);
        EXPECT_LE(Distance(centroid, centroidAtZero), 0.03);
    }
}

}  // namespace

namespace {

// The filter that probes first (one tap a pixel, shared across its 2x2 quad) draws
// the picture of the full twelve-tap one: whole frames of the program, at each time
// and radius, differ by more than 8 levels in at most 1 % of their pixels.
TEST(ShadowReference, FirstTapsFilterDrawsTheFullFiltersPicture) {
    ASSERT_EQ(RunOneFrame(DrawBothFilters), 0);
    ASSERT_TRUE(g_error.empty()) << g_error;
    constexpr size_t kRadiusCount = std::size(kFilterRadii);
    ASSERT_EQ(g_images.size(), 2 * std::size(kFilterTimes) * kRadiusCount);
    for (size_t k = 0; k < g_images.size() / 2; ++k) {
        const size_t r = k % kRadiusCount;
        SCOPED_TRACE(testing::Message() << "time " << kFilterTimes[k / kRadiusCount] << ", radius " << kFilterRadii[r]);
        const std::vector<uint8_t>& ours = g_images[2 * k];
        const std::vector<uint8_t>& full = g_images[2 * k + 1];
        ASSERT_EQ(ours.size(), size_t(kWidth) * kHeight * 4);
        ASSERT_EQ(full.size(), ours.size());
        size_t differing = 0, shadowed = 0;
        int worst = 0;
        for (size_t i = 0; i < ours.size(); i += 4) {
            int d = 0;
            for (size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int(ours[i + c]) - int(full[i + c])));
            differing += d > 8;
            worst = std::max(worst, d);
        }
        // The frames hold shadows at all: the scene is not the sky.
        for (size_t i = 0; i < full.size(); i += 4) shadowed += full[i] + full[i + 1] + full[i + 2] < 150;
        std::printf("time %.2f, radius %4.1f: %zu of %u pixels differ by more than 8 levels (worst %d)\n",
                    kFilterTimes[k / kRadiusCount], kFilterRadii[r], differing, kWidth * kHeight, worst);
        EXPECT_GT(shadowed, size_t(kWidth) * kHeight / 50);
        EXPECT_LE(differing, size_t(kWidth) * kHeight / 100);
    }
}

}  // namespace
