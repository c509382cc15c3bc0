// The contact-hardening effect against the fixed disk, both measured against the
// truth: one frame of the program (the real media, the start camera) with the
// teapot beside the wall, drawn as light factor alone by main.fx and by pcss.fx at
// the same slider radius, and the ray-cast soft shadow of the disk light that radius
// stands for. Near contacts, where the step's and the wall's shadows meet their
// casters and the teapot shades itself, the true penumbra is narrow: a filter of a
// fixed width blurs it, one that measures the blockers' distance keeps it.
#include <gtest/gtest.h>

#include <cstdio>

#include "tools/shadow_reference/frame_capture.h"

namespace sr = shadow_reference;

namespace {

constexpr double kTime = 2.6;
constexpr float kRadius = 5;

TEST(SoftShadowTruth, ContactHardeningIsCloserToTheTruthNearContacts) {
    sr::CaptureRequest request;
    request.time = kTime;
    request.pictures = {{"main.fx", kRadius}, {"pcss.fx", kRadius}};
    sr::CapturedFrame frame;
    ASSERT_EQ(sr::CaptureFrame(request, &frame), 0);
    ASSERT_TRUE(frame.error.empty()) << frame.error;
    ASSERT_EQ(frame.pictures.size(), 2u);
    ASSERT_EQ(frame.meshes.size(), 2u);

    sr::Scene scene;
    for (auto& mesh : frame.meshes) scene.meshes.emplace_back(std::move(mesh));
    sr::AreaLight light;
    light.radius = sr::LightRadiusForFilterRadius(kRadius);
    sr::ReferenceOptions options;
    options.threads = 4;
    const sr::Reference reference = sr::RenderReference(scene, frame.camera, light, options);
    const sr::Comparison fixed = sr::Compare(reference, frame.pictures[0]);
    const sr::Comparison hardening = sr::Compare(reference, frame.pictures[1]);
    std::printf("main.fx:\n%spcss.fx:\n%s", sr::FiguresText(fixed).c_str(), sr::FiguresText(hardening).c_str());

    // The frame holds contacts and shadows at all.
    ASSERT_GT(fixed.regions[sr::REGION_CONTACT].pixels, 200u);
    ASSERT_GT(fixed.regions[sr::REGION_UMBRA].pixels, 2000u);
    const sr::RegionFigures& f = fixed.regions[sr::REGION_CONTACT];
    const sr::RegionFigures& h = hardening.regions[sr::REGION_CONTACT];
    EXPECT_LT(h.meanAbs, 0.5 * f.meanAbs);
    EXPECT_LT(h.over8, f.over8);
    // Neither effect strays on open ground: lit stays lit.
    EXPECT_LT(fixed.regions[sr::REGION_LIT].over8, 0.05);
    EXPECT_LT(hardening.regions[sr::REGION_LIT].over8, 0.05);
}

}  // namespace
