// The orbit camera: two arcballs, a radius and the matrices built from them.
#include "platform/dxut/camera.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

D3DXMATRIX Identity() {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// The rotation part of a matrix (translation cleared).
D3DXMATRIX RotationOnly(const D3DXMATRIX& m) {
    D3DXMATRIX r = m;
    // D3DX matrices act on row vectors, so the translation sits in the fourth row.
    r._41 = r._42 = r._43 = 0.0f;
    return r;
}

}  // namespace

// ---- CDXUTArcBall -----------------------------------------------------------------------------
CDXUTArcBall::CDXUTArcBall() { Reset(); }

void CDXUTArcBall::Reset() {
    D3DXQuaternionIdentity(&m_qDown);
    D3DXQuaternionIdentity(&m_qNow);
    m_bDrag = false;
}

void CDXUTArcBall::SetWindow(int nWidth, int nHeight, float fRadius) {
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    // Zero, negative and NaN radii all fail the comparison and become 0.9, which keeps the
    // divisions in ScreenToVector finite.
    m_fRadius = fRadius > 0.0f ? fRadius : 0.9f;
}

// Maps a pixel to a unit vector on the ball, with y flipped because screen y grows downwards. In a
// 640x480 window with radius 0.9, pixel (608, 240) gives x = 288 / 288 = 1, the right rim. Pixel
// (0, 0) gives (-1.11, 1.11), which lies off the ball and is pulled back to the rim at about
// (-0.71, 0.71, 0).
D3DXVECTOR3 CDXUTArcBall::ScreenToVector(float fScreenX, float fScreenY) const {
    // At least 1, so an unsized or minimised window does not divide by zero.
    const float halfW = std::max(1, m_nWidth) * 0.5f, halfH = std::max(1, m_nHeight) * 0.5f;
    const float x = (fScreenX - halfW) / (m_fRadius * halfW);
    const float y = -(fScreenY - halfH) / (m_fRadius * halfH);
    const float mag = x * x + y * y;
    if (mag > 1.0f) {
        const float scale = 1.0f / std::sqrt(mag);
        return D3DXVECTOR3(x * scale, y * scale, 0.0f);
    }
    // The half of the sphere that faces the viewer (who looks along +z).
    return D3DXVECTOR3(x, y, -std::sqrt(1.0f - mag));
}

D3DXQUATERNION CDXUTArcBall::QuatFromBallPoints(const D3DXVECTOR3& from, const D3DXVECTOR3& to) {
    D3DXVECTOR3 axis;
    D3DXVec3Cross(&axis, &from, &to);
    // (from x to, from . to) turns `from` towards `to` by twice the angle between the
    // points: the arcball's defining property.
    return D3DXQUATERNION(axis.x, axis.y, axis.z, D3DXVec3Dot(&from, &to));
}

void CDXUTArcBall::OnBegin(int nX, int nY) {
    // A press outside the window starts no drag, and with a width or height of zero every press is
    // refused.
    if (nX < 0 || nY < 0 || nX >= m_nWidth || nY >= m_nHeight) return;
    m_bDrag = true;
    m_qDown = m_qNow;
    m_vDownPt = ScreenToVector(float(nX), float(nY));
}

// Each move is measured from the press point and applied to m_qDown, not to the previous m_qNow,
// so rounding does not build up and returning to the press point restores the starting
// orientation.
void CDXUTArcBall::OnMove(int nX, int nY) {
    if (!m_bDrag) return;
    const D3DXVECTOR3 now = ScreenToVector(float(nX), float(nY));
    const D3DXQUATERNION drag = QuatFromBallPoints(m_vDownPt, now);
    D3DXQuaternionMultiply(&m_qNow, &m_qDown, &drag);  // the earlier turn, then this drag
    D3DXQuaternionNormalize(&m_qNow, &m_qNow);
}

D3DXMATRIX CDXUTArcBall::GetRotationMatrix() const {
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &m_qNow);
    return m;
}

// ---- CModelViewerCamera ---------------------------------------------------------------------------
CModelViewerCamera::CModelViewerCamera()
    : m_vDefaultEye(0.0f, 0.0f, -5.0f),
      m_vDefaultLookAt(0.0f, 0.0f, 0.0f),
      m_vEye(0.0f, 0.0f, -5.0f),
      m_vLookAt(0.0f, 0.0f, 0.0f),
      m_mWorld(Identity()),
      m_mView(Identity()),
      m_mProj(Identity()),
      m_mWorldAtDragStart(Identity()),
      m_mViewRotAtDragStart(Identity()) {
    UpdateView();
    LiveCameras().push_back(this);
}

CModelViewerCamera::~CModelViewerCamera() {
    std::vector<CModelViewerCamera*>& live = LiveCameras();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

std::vector<CModelViewerCamera*>& CModelViewerCamera::LiveCameras() {
    // Allocated once and never deleted, so a camera with static storage can still remove itself
    // during program exit.
    static auto* live = new std::vector<CModelViewerCamera*>();  // outlives every camera
    return *live;
}

void CModelViewerCamera::ResetAll() {
    for (CModelViewerCamera* camera : LiveCameras()) camera->Reset();
}

void CModelViewerCamera::SetViewParams(D3DXVECTOR3* pvEyePt, D3DXVECTOR3* pvLookatPt) {
    if (!pvEyePt || !pvLookatPt) return;
    m_vDefaultEye = m_vEye = *pvEyePt;
    m_vDefaultLookAt = m_vLookAt = *pvLookatPt;
    const D3DXVECTOR3 offset = m_vEye - m_vLookAt;
    const float distance = D3DXVec3Length(&offset);
    // When the eye and look-at point coincide there is no direction to derive: the old radius is
    // kept and the rotation stays identity.
    m_fRadius = m_fDefaultRadius = distance > 0.0f ? distance : m_fRadius;
    // The view arcball starts at the orientation of this view.
    D3DXMATRIX view;
    const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXQUATERNION q;
    D3DXQuaternionIdentity(&q);
    if (distance > 0.0f && D3DXMatrixLookAtLH(&view, &m_vEye, &m_vLookAt, &up)) {
        const D3DXMATRIX rot = RotationOnly(view);
        D3DXQuaternionRotationMatrix(&q, &rot);
        D3DXQuaternionNormalize(&q, &q);
    }
    m_ViewArcBall.Reset();
    // Must follow Reset, which would put the orientation back to identity. UpdateView then
    // rebuilds the eye and view matrix from this quaternion and the radius.
    m_ViewArcBall.SetQuatNow(q);
    UpdateView();
    UpdateWorld();
}

void CModelViewerCamera::SetProjParams(FLOAT fFOV, FLOAT fAspect, FLOAT fNearPlane, FLOAT fFarPlane) {
    D3DXMatrixPerspectiveFovLH(&m_mProj, fFOV, fAspect, fNearPlane, fFarPlane);
}

void CModelViewerCamera::SetWindow(int nWidth, int nHeight, float fArcballRadius) {
    m_WorldArcBall.SetWindow(nWidth, nHeight, fArcballRadius);
    m_ViewArcBall.SetWindow(nWidth, nHeight, fArcballRadius);
}

void CModelViewerCamera::SetRadius(float fDefaultRadius, float fMinRadius, float fMaxRadius) {
    // Limits given in the wrong order are swapped, so (5, 10, 1) yields the range 1 to 10 and a
    // radius of 5.
    if (fMinRadius > fMaxRadius) std::swap(fMinRadius, fMaxRadius);
    m_fMinRadius = fMinRadius;
    m_fMaxRadius = fMaxRadius;
    m_fDefaultRadius = m_fRadius = std::max(m_fMinRadius, std::min(m_fMaxRadius, fDefaultRadius));
    UpdateView();
}

void CModelViewerCamera::Reset() {
    D3DXVECTOR3 eye = m_vDefaultEye, at = m_vDefaultLookAt;
    SetViewParams(&eye, &at);
    m_WorldArcBall.Reset();
    m_mWorld = Identity();
    m_nWheelDelta = 0;
}

LRESULT CModelViewerCamera::HandleMessages(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // These macros keep the sign, which matters when a captured mouse is dragged left of or above
    // the window.
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    switch (uMsg) {
        case WM_LBUTTONDOWN:
        // A window class with CS_DBLCLKS receives this in place of the second button-down, so it
        // has to start a drag too.
        case WM_LBUTTONDBLCLK:
            m_mWorldAtDragStart = m_mWorld;
            m_mViewRotAtDragStart = RotationOnly(m_mView);
            // The snapshot above already contains the earlier turns. Without this reset
            // UpdateWorld would apply the previous drag a second time.
            m_WorldArcBall.Reset();
            m_WorldArcBall.OnBegin(x, y);
            return TRUE;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            m_ViewArcBall.OnBegin(x, y);
            return TRUE;
        case WM_MOUSEMOVE:
            if (m_WorldArcBall.IsBeingDragged()) {
                m_WorldArcBall.OnMove(x, y);
                UpdateWorld();
            }
            if (m_ViewArcBall.IsBeingDragged()) {
                m_ViewArcBall.OnMove(x, y);
                UpdateView();
            }
            return TRUE;
        case WM_LBUTTONUP:
            m_WorldArcBall.OnEnd();
            return TRUE;
        case WM_RBUTTONUP:
            m_ViewArcBall.OnEnd();
            return TRUE;
        case WM_MOUSEWHEEL: {
            // Bounded so that a flood of wheel messages cannot overflow.
            const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
            m_nWheelDelta = std::max(-120000, std::min(120000, m_nWheelDelta + delta));
            return TRUE;
        }
        // The button-up may go to another window after this, so both drags end here.
        case WM_CAPTURECHANGED:
        case WM_KILLFOCUS:
            m_WorldArcBall.OnEnd();
            m_ViewArcBall.OnEnd();
            return TRUE;
        default:
            return FALSE;
    }
}

void CModelViewerCamera::FrameMove(FLOAT) {
    if (m_nWheelDelta != 0) {
        const float notches = m_nWheelDelta / float(WHEEL_DELTA);
        // Cleared so that the same notches are not applied again next frame.
        m_nWheelDelta = 0;
        // Forward (positive) notches bring the eye closer.
        m_fRadius *= std::pow(0.9f, notches);
        if (!(m_fRadius >= m_fMinRadius)) m_fRadius = m_fMinRadius;  // also catches NaN
        if (m_fRadius > m_fMaxRadius) m_fRadius = m_fMaxRadius;
    }
    UpdateView();
    UpdateWorld();
}

void CModelViewerCamera::UpdateView() {
    // The arcball holds the view's rotation; the camera sits behind the look-at point.
    const D3DXMATRIX viewRot = m_ViewArcBall.GetRotationMatrix();
    D3DXMATRIX cameraRot;
    D3DXMatrixTranspose(&cameraRot, &viewRot);  // inverse of a rotation
    const D3DXVECTOR3 ahead0(0.0f, 0.0f, 1.0f), up0(0.0f, 1.0f, 0.0f);
    D3DXVECTOR3 ahead, up;
    D3DXVec3TransformNormal(&ahead, &ahead0, &cameraRot);
    // Turning up together with ahead keeps the two perpendicular, so the look-at matrix stays well
    // defined when the orbit passes over a pole.
    D3DXVec3TransformNormal(&up, &up0, &cameraRot);
    // With an identity rotation, a look-at point at the origin and radius 5, the eye lands at (0,
    // 0, -5).
    m_vEye = m_vLookAt - ahead * m_fRadius;
    D3DXMatrixLookAtLH(&m_mView, &m_vEye, &m_vLookAt, &up);
}

void CModelViewerCamera::UpdateWorld() {
    // The drag turns the model in view space: into view space, turn, back to world.
    D3DXMATRIX viewRotInv;
    D3DXMatrixTranspose(&viewRotInv, &m_mViewRotAtDragStart);
    const D3DXMATRIX drag = m_WorldArcBall.GetRotationMatrix();
    // Products apply from left to right. The view rotation is the one saved at the press, so
    // turning the view during a drag does not alter the model's turn. An identity drag cancels out
    // to no turn.
    D3DXMATRIX turn = m_mViewRotAtDragStart * drag * viewRotInv;
    // About the look-at point rather than the world origin.
    D3DXMATRIX toCentre, fromCentre;
    D3DXMatrixTranslation(&toCentre, -m_vLookAt.x, -m_vLookAt.y, -m_vLookAt.z);
    D3DXMatrixTranslation(&fromCentre, m_vLookAt.x, m_vLookAt.y, m_vLookAt.z);
    // Rebuilt from the snapshot on every call, so calling it each frame does not accumulate
    // rotation. A point at the look-at position moves to the origin, is unaffected by the turn and
    // returns to where it was.
    m_mWorld = m_mWorldAtDragStart * toCentre * turn * fromCentre;
}
