// The orbit camera: arcball angles for known drags, wheel zoom limits, view reset.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/dxut/camera.h"

namespace {

const int kW = 640, kH = 480;

void Message(CModelViewerCamera& cam, UINT msg, int x, int y, WPARAM wp = 0) {
    cam.HandleMessages(nullptr, msg, wp, MAKELPARAM(x, y));
}

void Drag(CModelViewerCamera& cam, UINT down, UINT up, int x0, int y0, int x1, int y1) {
    Message(cam, down, x0, y0);
    for (int i = 1; i <= 8; ++i) Message(cam, WM_MOUSEMOVE, x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
    Message(cam, up, x1, y1);
    cam.FrameMove(0.016f);
}

void ExpectMatrixNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tol) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << "row " << r << " column " << c;
}

// Looking along +z from (0, 0, -10): view space and world space share their axes.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0);
        cam.SetViewParams(&eye, &at);
        cam.SetProjParams(D3DX_PI / 4, float(kW) / kH, 0.1f, 1000.0f);
        cam.SetWindow(kW, kH, 0.9f);
        cam.FrameMove(0);
    }
    CModelViewerCamera cam;
};

TEST_F(CameraTest, WorldStartsAsIdentityAndViewLooksAtTheTarget) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ExpectMatrixNear(*cam.GetWorldMatrix(), identity, 1e-6f);
    D3DXMATRIX expected;
    D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&expected, &eye, &at, &up);
    ExpectMatrixNear(*cam.GetViewMatrix(), expected, 1e-5f);
    EXPECT_FLOAT_EQ(cam.GetRadius(), 10.0f);
}

// A drag across half the window at its middle height: the sphere points are
// (+-0.5/0.9, 0, -z), 67.5 degrees apart, so the arcball turns by twice that.
TEST_F(CameraTest, HorizontalLeftDragAcrossHalfTheWindowTurnsTheWorldAboutY) {
    Drag(cam, WM_LBUTTONDOWN, WM_LBUTTONUP, kW / 4, kH / 2, 3 * kW / 4, kH / 2);
    const float half = 0.5f / 0.9f;
    const float expectedAngle = 2.0f * std::acos(1.0f - 2.0f * half * half);  // 135 degrees
    ASSERT_NEAR(expectedAngle, D3DXToRadian(135.0f), 1e-3f);
    // Dragging right carries the side facing the viewer to the right: about -y.
    D3DXMATRIX expected;
    D3DXMatrixRotationY(&expected, -expectedAngle);
    ExpectMatrixNear(*cam.GetWorldMatrix(), expected, 1e-4f);
    const D3DXVECTOR3 front(0, 0, -1);
    D3DXVECTOR3 moved;
    D3DXVec3TransformCoord(&moved, &front, cam.GetWorldMatrix());
    EXPECT_GT(moved.x, 0.5f);
    // The view is untouched by a left drag.
    D3DXMATRIX view;
    D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    ExpectMatrixNear(*cam.GetViewMatrix(), view, 1e-5f);
}

TEST_F(CameraTest, SuccessiveDragsAccumulate) {
    Drag(cam, WM_LBUTTONDOWN, WM_LBUTTONUP, 320, 240, 400, 240);
    Drag(cam, WM_LBUTTONDOWN, WM_LBUTTONUP, 320, 240, 400, 240);
    const float angle = 2.0f * std::asin(80.0f / (0.9f * 320));  // from the centre: twice the angle
    D3DXMATRIX expected;
    D3DXMatrixRotationY(&expected, -2.0f * angle);
    ExpectMatrixNear(*cam.GetWorldMatrix(), expected, 1e-4f);
}

TEST_F(CameraTest, RightDragOrbitsTheEyeAroundTheLookAtPoint) {
    Drag(cam, WM_RBUTTONDOWN, WM_RBUTTONUP, kW / 4, kH / 2, 3 * kW / 4, kH / 2);
    const D3DXVECTOR3 eye = *cam.GetEyePt();
    const D3DXVECTOR3 fromTarget = eye - *cam.GetLookAtPt();
    EXPECT_NEAR(D3DXVec3Length(&fromTarget), 10.0f, 1e-4f) << "the radius stays";
    EXPECT_NEAR(eye.y, 0.0f, 1e-4f) << "a horizontal drag stays in the horizontal plane";
    // The scene appears to turn right as with a left drag: the eye moves to the left
    // (-x) of where it was, by 135 degrees around the y axis.
    EXPECT_LT(eye.x, 0.0f);
    EXPECT_NEAR(std::atan2(-eye.x, -eye.z), D3DXToRadian(135.0f), 1e-3f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ExpectMatrixNear(*cam.GetWorldMatrix(), identity, 1e-6f);
}

TEST_F(CameraTest, WheelZoomsWithinTheRadiusLimits) {
    struct Case {
        int delta;
        float radius;
    } cases[] = {
        {WHEEL_DELTA, 9.0f},          // one notch forward: 10% closer
        {-WHEEL_DELTA, 10.0f},        // and back
        {-100 * WHEEL_DELTA, 50.0f},  // far out: stops at the upper limit
        {250 * WHEEL_DELTA, 1.0f},    // far in: stops at the lower limit
    };
    for (const Case& c : cases) {
        Message(cam, WM_MOUSEWHEEL, kW / 2, kH / 2, static_cast<WPARAM>(MAKELPARAM(0, c.delta)));
        cam.FrameMove(0.016f);
        EXPECT_NEAR(cam.GetRadius(), c.radius, 1e-3f) << "delta " << c.delta;
        const D3DXVECTOR3 offset = *cam.GetEyePt() - *cam.GetLookAtPt();
        EXPECT_NEAR(D3DXVec3Length(&offset), c.radius, 1e-3f);
    }
}

TEST_F(CameraTest, SetViewParamsResetsTheViewButKeepsTheWorld) {
    Drag(cam, WM_RBUTTONDOWN, WM_RBUTTONUP, 100, 100, 500, 300);
    Drag(cam, WM_LBUTTONDOWN, WM_LBUTTONUP, 100, 240, 300, 240);
    const D3DXMATRIX world = *cam.GetWorldMatrix();
    D3DXVECTOR3 eye(0, 5, -10), at(0, 0, 0);
    cam.SetViewParams(&eye, &at);
    cam.FrameMove(0);
    EXPECT_NEAR(cam.GetRadius(), std::sqrt(125.0f), 1e-4f);
    D3DXMATRIX view;
    D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    ExpectMatrixNear(*cam.GetViewMatrix(), view, 1e-4f);
    ExpectMatrixNear(*cam.GetWorldMatrix(), world, 1e-6f);
}

TEST_F(CameraTest, MovesWithoutAPressAndPressesOutsideTheWindowDoNothing) {
    Message(cam, WM_MOUSEMOVE, 10, 10);
    Message(cam, WM_MOUSEMOVE, 600, 400);
    Message(cam, WM_LBUTTONDOWN, -5, 100);  // outside: no drag starts
    Message(cam, WM_MOUSEMOVE, 300, 100);
    Message(cam, WM_LBUTTONUP, 300, 100);
    cam.FrameMove(0.016f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ExpectMatrixNear(*cam.GetWorldMatrix(), identity, 1e-6f);
    EXPECT_FALSE(cam.IsBeingDragged());
}

}  // namespace
