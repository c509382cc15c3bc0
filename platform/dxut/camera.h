// camera.h: the orbit camera of a model viewer, and the arcball it turns with.
//
// Role: keeps a view that orbits a look-at point at a radius, a projection, and a
// world (model) rotation. Left drag turns the model, right drag turns the view
// around the look-at point (each a Shoemake arcball on a sphere of the given radius
// in normalised window coordinates: a drag between two points of the sphere turns
// by twice the angle between them), the wheel zooms: each notch (120 units) moves
// the eye 10% of the radius closer or farther, within the radius limits (by default
// 1 to 50). Left-handed (D3DXMatrixLookAtLH, D3DXMatrixPerspectiveFovLH).
// Use: SetViewParams(eye, at) once the scene is known, SetProjParams and SetWindow at
// every reset, HandleMessages with every window message, FrameMove every frame, then
// read GetWorldMatrix (identity at start), GetViewMatrix, GetProjMatrix.
// Does NOT: move with the keyboard, capture the mouse, or animate by itself: the
// wheel acts at the next FrameMove, drags at once.
#pragma once

#include <vector>

#include "platform/d3dx9/math.h"
#include "platform/win/win_types.h"

class CDXUTArcBall {
public:
    CDXUTArcBall();
    void Reset();
    void SetWindow(int nWidth, int nHeight, float fRadius = 0.9f);
    void SetQuatNow(const D3DXQUATERNION& q) { m_qNow = q; }
    const D3DXQUATERNION* GetQuatNow() const { return &m_qNow; }
    // The current rotation as a matrix.
    D3DXMATRIX GetRotationMatrix() const;
    void OnBegin(int nX, int nY);
    void OnMove(int nX, int nY);
    void OnEnd() { m_bDrag = false; }
    bool IsBeingDragged() const { return m_bDrag; }
    // The point of the sphere under a window position (view space, x right, y up,
    // z into the screen; points off the sphere fall on its silhouette).
    D3DXVECTOR3 ScreenToVector(float fScreenX, float fScreenY) const;
    // The rotation that carries sphere point `from` to `to` (twice their angle).
    static D3DXQUATERNION QuatFromBallPoints(const D3DXVECTOR3& from, const D3DXVECTOR3& to);

private:
    int m_nWidth = 0, m_nHeight = 0;
    float m_fRadius = 0.9f;
    D3DXQUATERNION m_qDown, m_qNow;
    D3DXVECTOR3 m_vDownPt;
    bool m_bDrag = false;
};

class CModelViewerCamera {
public:
    CModelViewerCamera();
    ~CModelViewerCamera();
    // Every camera alive back to its start (the framework's Home key).
    static void ResetAll();

    LRESULT HandleMessages(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void FrameMove(FLOAT fElapsedTime);
    // Back to the view given by SetViewParams and an identity world.
    void Reset();

    // Resets the view arcball; the radius becomes the eye's distance from the look-at point.
    void SetViewParams(D3DXVECTOR3* pvEyePt, D3DXVECTOR3* pvLookatPt);
    void SetProjParams(FLOAT fFOV, FLOAT fAspect, FLOAT fNearPlane, FLOAT fFarPlane);
    void SetWindow(int nWidth, int nHeight, float fArcballRadius = 0.9f);
    void SetRadius(float fDefaultRadius = 5.0f, float fMinRadius = 1.0f, float fMaxRadius = 50.0f);

    const D3DXMATRIX* GetWorldMatrix() const { return &m_mWorld; }
    const D3DXMATRIX* GetViewMatrix() const { return &m_mView; }
    const D3DXMATRIX* GetProjMatrix() const { return &m_mProj; }
    const D3DXVECTOR3* GetEyePt() const { return &m_vEye; }
    const D3DXVECTOR3* GetLookAtPt() const { return &m_vLookAt; }
    float GetRadius() const { return m_fRadius; }
    bool IsBeingDragged() const { return m_WorldArcBall.IsBeingDragged() || m_ViewArcBall.IsBeingDragged(); }

private:
    static std::vector<CModelViewerCamera*>& LiveCameras();
    void UpdateView();
    void UpdateWorld();

    CDXUTArcBall m_WorldArcBall, m_ViewArcBall;
    D3DXVECTOR3 m_vDefaultEye, m_vDefaultLookAt;
    D3DXVECTOR3 m_vEye, m_vLookAt;
    float m_fRadius = 5.0f, m_fDefaultRadius = 5.0f;
    float m_fMinRadius = 1.0f, m_fMaxRadius = 50.0f;
    int m_nWheelDelta = 0;
    D3DXMATRIX m_mWorld, m_mView, m_mProj;
    // The world and the view's rotation when the current model drag began.
    D3DXMATRIX m_mWorldAtDragStart, m_mViewRotAtDragStart;
};
