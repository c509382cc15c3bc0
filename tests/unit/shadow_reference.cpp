// The soft-shadow reference against a hand computation: a disk light over a
// half-plane blocker. From a receiver point, the blocker's edge cuts the light's
// disk along a chord; the fraction seen is the disk's area beyond the chord,
// (acos(d) - d sqrt(1 - d^2)) / pi for a chord at distance d (unit radius), and the
// nearest blocker is the plane's distance. The camera path is checked against the
// program's pictures in tests/gl/app_soft_shadow.cpp.
#include <gtest/gtest.h>

#include <cmath>

#include "tools/shadow_reference/shadow_reference.h"

namespace sr = shadow_reference;

namespace {

// The blocker: the half-plane y = 5 on the far side of a vertical edge through the
// y axis whose normal in the ground plane is `e` (points p with p.e < 0), two triangles
// far wider than the light.
sr::Scene HalfPlaneScene(sr::V3 e) {
    const sr::V3 t{-e.z, 0, e.x}, up{0, 5, 0};
    const sr::V3 a = up + t * -100, b = up + t * 100, c = b + e * -100, d = a + e * -100;
    sr::Scene scene;
    scene.meshes.emplace_back(std::vector<sr::Triangle>{{a, b, c}, {a, c, d}});
    return scene;
}

// Share of the unit disk beyond a chord at signed distance d from its centre (d > 0:
// less than half).
double DiskBeyondChord(double d) {
    if (d >= 1) return 0;
    if (d <= -1) return 1;
    return (std::acos(d) - d * std::sqrt(1 - d * d)) / M_PI;
}

TEST(SoftShadowReference, DiskLightOverAHalfPlaneMatchesTheChordArea) {
    sr::AreaLight light;
    light.position = {0, 10, 0};
    light.forward = {0, -1, 0};
    light.radius = 1;
    // Edges across both axes of the light's disk, and one between them.
    for (const sr::V3 e : {sr::V3{1, 0, 0}, sr::V3{0, 0, 1}, sr::Normalized({1, 0, 1})}) {
        const sr::Scene scene = HalfPlaneScene(e);
        // From d e on the ground the edge (y = 5) meets the light's plane (y = 10) at -d e:
        // the light is hidden beyond the chord at -d.
        for (const double d : {-2.0, -0.75, -0.5, -0.2, 0.0, 0.2, 0.5, 0.75, 2.0}) {
            const double expected = 1 - DiskBeyondChord(d);
            // Stratified samples along an edge: a few levels off with 16 x 16, within one with 64 x 64.
            EXPECT_NEAR(sr::LightSeen(scene, light, e * d, 16), expected, 3.0 / 255) << "d = " << d;
            EXPECT_NEAR(sr::LightSeen(scene, light, e * d, 64), expected, 1.0 / 255) << "d = " << d;
        }
        // A point light sees all or nothing.
        sr::AreaLight point = light;
        point.radius = 0;
        EXPECT_EQ(sr::LightSeen(scene, point, e * -0.01, 16), 0);
        EXPECT_EQ(sr::LightSeen(scene, point, e * 0.01, 16), 1);
    }
}

TEST(SoftShadowReference, FiguresSplitLitPenumbraUmbraAndContacts) {
    sr::Reference reference;
    reference.width = 4;
    reference.height = 1;
    reference.light = {1.0f, 0.5f, 0.0f, -1.0f};
    reference.blocker = {-1.0f, 0.2f, 3.0f, -1.0f};
    // Grey pictures: the lit pixel 10 levels dark, the penumbra exact, the umbra 4 light.
    std::vector<uint8_t> picture;
    for (const int g : {245, 128, 4, 0}) picture.insert(picture.end(), {uint8_t(g), uint8_t(g), uint8_t(g), 255});
    const sr::Comparison c = sr::Compare(reference, picture);
    EXPECT_EQ(c.regions[sr::REGION_LIT].pixels, 1u);
    EXPECT_DOUBLE_EQ(c.regions[sr::REGION_LIT].meanAbs, 10);
    EXPECT_DOUBLE_EQ(c.regions[sr::REGION_LIT].over8, 1);
    EXPECT_EQ(c.regions[sr::REGION_PENUMBRA].pixels, 1u);
    EXPECT_DOUBLE_EQ(c.regions[sr::REGION_PENUMBRA].meanAbs, 0);
    EXPECT_DOUBLE_EQ(c.regions[sr::REGION_UMBRA].p95, 4);
    EXPECT_EQ(c.regions[sr::REGION_CONTACT].pixels, 1u);  // the penumbra's blocker is near, the umbra's is not
    EXPECT_EQ(c.regions[sr::REGION_ALL].pixels, 3u);      // the unmeasured pixel counts nowhere
    EXPECT_NEAR(c.regions[sr::REGION_ALL].meanAbs, 14.0 / 3, 1e-12);
}

}  // namespace
