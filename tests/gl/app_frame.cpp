// The application's handlers run by the real framework, in-process and off-screen:
// what one frame hands the effect, what a reset sets up, and device selection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/win/entry.h"
#include "tests/support/headless_device.h"

namespace {

// ---- a recording effect: forwards every call to the real effect --------------------
struct EffectCall {
    std::string what;  // "SetMatrix", "BeginPass", ...
    // Copied from the handle, read as a C string, so that tests can match on names; empty for
    // calls that take no handle, such as BeginPass.
    std::string name;  // parameter or technique name
    // SetMatrix fills this; SetMatrixArray and SetMatrixTranspose are logged by name and leave it
    // zero.
    D3DXMATRIX m{};
    // One element after SetVector, the whole array after SetVectorArray, empty for other calls.
    std::vector<D3DXVECTOR4> v;
    // Kept for comparing addresses. No reference is taken, so it must not be dereferenced once the
    // texture may be gone.
    IDirect3DBaseTexture9* texture = nullptr;
};

// Sits in front of the real effect with the same interface: setters and the calls from Begin to
// End are logged in order and then forwarded, while getters and device calls go straight through.
// Logging comes first, so a call that the real effect refuses is in the record too.
class RecordingEffect : public ID3DXEffect {
public:
    // Takes over the caller's reference without an AddRef; Release gives it back when the
    // wrapper's own count reaches zero.
    explicit RecordingEffect(ID3DXEffect* pReal) : real_(pReal) {}
    std::vector<EffectCall> calls;
    bool recording = false;
    bool failReset = false;

    // Answered by the real effect, so calls made through an interface obtained here bypass the
    // log.
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return real_->QueryInterface(riid, ppv); }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // Copied to a local because refs_ is gone once the object has deleted itself.
        const ULONG n = --refs_;
        if (n == 0) {
            real_->Release();
            delete this;
        }
        return n;
    }
    HRESULT GetDevice(IDirect3DDevice9** pp) override { return real_->GetDevice(pp); }
    HRESULT OnLostDevice() override { return real_->OnLostDevice(); }
    // A forced failure returns before the real effect is reset, so the application sees E_FAIL
    // from this step.
    HRESULT OnResetDevice() override { return failReset ? E_FAIL : real_->OnResetDevice(); }
    D3DXHANDLE GetParameterByName(D3DXHANDLE h, LPCSTR n) override { return real_->GetParameterByName(h, n); }
    D3DXHANDLE GetTechniqueByName(LPCSTR n) override { return real_->GetTechniqueByName(n); }
    D3DXHANDLE GetTechnique(UINT i) override { return real_->GetTechnique(i); }
    D3DXHANDLE GetCurrentTechnique() override { return real_->GetCurrentTechnique(); }
    HRESULT SetTechnique(D3DXHANDLE h) override {
        Log("SetTechnique", h);
        return real_->SetTechnique(h);
    }
    HRESULT SetValue(D3DXHANDLE h, LPCVOID p, UINT b) override {
        Log("SetValue", h);
        return real_->SetValue(h, p, b);
    }
    HRESULT GetValue(D3DXHANDLE h, LPVOID p, UINT b) override { return real_->GetValue(h, p, b); }
    HRESULT SetBool(D3DXHANDLE h, BOOL b) override {
        Log("SetBool", h);
        return real_->SetBool(h, b);
    }
    HRESULT GetBool(D3DXHANDLE h, BOOL* p) override { return real_->GetBool(h, p); }
    HRESULT SetInt(D3DXHANDLE h, INT n) override {
        Log("SetInt", h);
        return real_->SetInt(h, n);
    }
    HRESULT GetInt(D3DXHANDLE h, INT* p) override { return real_->GetInt(h, p); }
    HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override {
        Log("SetFloat", h);
        return real_->SetFloat(h, f);
    }
    HRESULT GetFloat(D3DXHANDLE h, FLOAT* p) override { return real_->GetFloat(h, p); }
    HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* p, UINT c) override {
        Log("SetFloatArray", h);
        return real_->SetFloatArray(h, p, c);
    }
    HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* p, UINT c) override { return real_->GetFloatArray(h, p, c); }
    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* p) override {
        // The entry is completed in the same statement, before a later call can grow the vector
        // and move it.
        Log("SetVector", h).v.assign(p, p + 1);
        return real_->SetVector(h, p);
    }
    HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* p) override { return real_->GetVector(h, p); }
    HRESULT SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* p, UINT c) override {
        Log("SetVectorArray", h).v.assign(p, p + c);
        return real_->SetVectorArray(h, p, c);
    }
    HRESULT GetVectorArray(D3DXHANDLE h, D3DXVECTOR4* p, UINT c) override { return real_->GetVectorArray(h, p, c); }
    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* p) override {
        Log("SetMatrix", h).m = *p;
        return real_->SetMatrix(h, p);
    }
    HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* p) override { return real_->GetMatrix(h, p); }
    HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* p, UINT c) override {
        Log("SetMatrixArray", h);
        return real_->SetMatrixArray(h, p, c);
    }
    HRESULT GetMatrixArray(D3DXHANDLE h, D3DXMATRIX* p, UINT c) override { return real_->GetMatrixArray(h, p, c); }
    HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* p) override {
        Log("SetMatrixTranspose", h);
        return real_->SetMatrixTranspose(h, p);
    }
    HRESULT GetMatrixTranspose(D3DXHANDLE h, D3DXMATRIX* p) override { return real_->GetMatrixTranspose(h, p); }
    HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override {
        Log("SetTexture", h).texture = t;
        return real_->SetTexture(h, t);
    }
    HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** pp) override { return real_->GetTexture(h, pp); }
    HRESULT Begin(UINT* p, DWORD f) override {
        Log("Begin", nullptr);
        return real_->Begin(p, f);
    }
    HRESULT BeginPass(UINT i) override {
        Log("BeginPass", nullptr);
        return real_->BeginPass(i);
    }
    HRESULT CommitChanges() override {
        Log("CommitChanges", nullptr);
        return real_->CommitChanges();
    }
    HRESULT EndPass() override {
        Log("EndPass", nullptr);
        return real_->EndPass();
    }
    HRESULT End() override {
        Log("End", nullptr);
        return real_->End();
    }

private:
    // Appends an entry and returns it for the setter to add its values. While recording is off the
    // setter gets a shared scratch entry instead, so it can write its values without testing the
    // flag.
    EffectCall& Log(const char* what, D3DXHANDLE name) {
        static EffectCall ignored;
        // Assigning an empty entry drops what the previous unrecorded call left in the scratch
        // one.
        if (!recording) return ignored = EffectCall{};
        // A null handle becomes an empty name, since a std::string cannot be built from a null
        // pointer.
        calls.push_back(EffectCall{what, name ? name : "", {}, {}, nullptr});
        return calls.back();
    }
    ID3DXEffect* real_;
    ULONG refs_ = 1;
};

// ---- one run of the framework with the application's handlers ----------------------------
RecordingEffect* g_pRecorder = nullptr;
// The time of the latest frame move; the expected teapot matrices are worked out from it, so tests
// need not assume which time the framework starts at.
double g_fFrameTime = 0.0;
float g_fRadiusForFrame = 5.0f;
int g_nFrames = 0;
// World, view and projection of the camera as they stood just before the recorded draw.
D3DXMATRIX g_mCameraViewProj;

// Held in a global because the wrapper does not exist until the created handler runs, and the
// first reset follows before a test could reach it.
bool g_bEffectResetFails = false;

// Runs the application's created handler first, since that makes g_pEffect, then puts the wrapper
// in its place so that later handlers call through it. If creation fails nothing is wrapped and
// g_pRecorder stays null.
HRESULT CALLBACK CreatedThenWrap(IDirect3DDevice9* pDevice, const D3DSURFACE_DESC* pDesc) {
    const HRESULT hr = OnDeviceCreated(pDevice, pDesc);
    if (SUCCEEDED(hr)) {
        g_pEffect = g_pRecorder = new RecordingEffect(g_pEffect);
        g_pRecorder->failReset = g_bEffectResetFails;
    }
    return hr;
}

void CALLBACK MoveAndKeepTime(IDirect3DDevice9* pDevice, double fTime, float fElapsed) {
    g_fFrameTime = fTime;
    OnFrameUpdate(pDevice, fTime, fElapsed);
}

void CALLBACK DrawRecordedFrame(IDirect3DDevice9* pDevice, double fTime, float fElapsed) {
    // Set right before the draw, so that no value from start-up or the frame move replaces the
    // test's radius.
    g_fFilterRadius = g_fRadiusForFrame;
    D3DXMATRIX mWorldView;
    D3DXMatrixMultiply(&mWorldView, g_ViewCamera.GetWorldMatrix(), g_ViewCamera.GetViewMatrix());
    D3DXMatrixMultiply(&g_mCameraViewProj, &mWorldView, g_ViewCamera.GetProjMatrix());
    // Recording covers the draw alone, which keeps effect calls made during creation, reset and
    // frame move out of the record.
    g_pRecorder->recording = true;
    OnFrameDraw(pDevice, fTime, fElapsed);
    g_pRecorder->recording = false;
    // The first frame asks the main loop to end, with exit code 0.
    if (++g_nFrames == 1) DXUTShutdown(0);
}

// ---- the help lines: what the status text draws, against the texts drawn by hand ---------
const int kHeight = 480;
std::vector<std::vector<uint8_t>> g_helpImages;  // hidden: program, by hand; shown: program, by hand

// Clears to black, runs draw inside a scene of its own and returns the back buffer as RGBA8 bytes.
// It must be called outside a scene, and draw must not open one. If the back buffer cannot be had
// the result is empty, which the caller's size check catches.
template <typename F>
std::vector<uint8_t> DrawnAlone(IDirect3DDevice9* pDevice, F draw) {
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
    pDevice->BeginScene();
    draw();
    pDevice->EndScene();
    IDirect3DSurface9* pBackBuffer = nullptr;
    if (FAILED(pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer))) return {};
    std::vector<uint8_t> image = ReadRGBA8(pDevice, pBackBuffer);
    // GetBackBuffer added a reference; keeping it would block a later reset and count as a leak
    // when the device is torn down.
    pBackBuffer->Release();
    return image;
}

// The help lines as their texts, places and colours are given, in the program's font.
struct TextLine {
    int x, y;
    D3DXCOLOR colour;
    const wchar_t* text;
};
const D3DXCOLOR kOrange(1.0f, 0.75f, 0.0f, 1.0f), kWhite(1.0f, 1.0f, 1.0f, 1.0f);
// On 480 rows these start at y = 390 and 405, one 15-pixel line apart, and the hidden text at 450;
// all lie below row 380, where the comparison begins.
const TextLine kHelpShown[] = {{10, kHeight - 90, kOrange, L"Controls (F1 to hide):"},
                               {40, kHeight - 75, kOrange, L"Blah: X\nQuit: ESC"}};
const TextLine kHelpHidden[] = {{10, kHeight - 30, kWhite, L"Press F1 for help"}};

void HelpLinesByHand(bool bShown) {
    // Uses the program's own font and sprite with a line height of 15, so that equal texts at
    // equal places can give equal bytes.
    CDXUTTextHelper txt(g_pFont, g_pTextSprite, 15);
    txt.Begin();
    // Both arrays are copied into vectors because they differ in length, and the two branches of
    // the conditional need one common type.
    for (const TextLine& line : bShown ? std::vector<TextLine>(std::begin(kHelpShown), std::end(kHelpShown))
                                       : std::vector<TextLine>(std::begin(kHelpHidden), std::end(kHelpHidden))) {
        txt.SetInsertionPos(line.x, line.y);
        txt.SetForegroundColor(line.colour);
        txt.DrawTextLine(line.text);
    }
    txt.End();
}

// Draws both help states in one frame, each by the program and then by hand, so that state s is at
// images 2s and 2s + 1. Help is left visible again, as the flag is a global that later runs share.
void CALLBACK DrawHelpStates(IDirect3DDevice9* pDevice, double, float) {
    for (bool bShown : {false, true}) {
        g_bHelpVisible = bShown;
        g_helpImages.push_back(DrawnAlone(pDevice, [] { DrawStatusText(); }));
        g_helpImages.push_back(DrawnAlone(pDevice, [&] { HelpLinesByHand(bShown); }));
    }
    g_bHelpVisible = true;
    DXUTShutdown(0);
}

// RunOneFrame reads this when it registers the handlers, so a test must change it before the run
// and put it back afterwards.
LPDXUTCALLBACKFRAMERENDER g_pFrameToRun = DrawRecordedFrame;

// Runs the program's start-up with the frame handlers above, off-screen, one frame,
// from nothing: the framework starts a new run (tearing down what the last test's
// run left), the dialogs get their controls afresh, and the recording starts empty.
int RunOneFrame(float radius = 5.0f, bool effectResetFails = false) {
    g_fRadiusForFrame = radius;
    g_bEffectResetFails = effectResetFails;
    g_nFrames = 0;
    g_pRecorder = nullptr;
    // The dialogs are globals that outlast a run; without this, SetupControls below would add its
    // controls to those of the previous test.
    g_HUD.RemoveAllControls();
    g_SampleUI.RemoveAllControls();
    // Cleared before the framework starts its video system, so that a run on a desktop does not
    // take its display from them.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Built from the source folder, so the tests find the media whatever directory they are
    // started in.
    const std::string media = std::string(SOFTSHADOW_SOURCE_DIR) + "/media";
    setenv("SOFTSHADOW_MEDIA", media.c_str(), 1);
    // A constant frame time replaces the clock, so the animation does not depend on how fast the
    // machine is.
    const char* argv[] = {"app_frame", "-noerrormsgboxes", "-constantframetime:0.25"};
    win::SetCommandLineArgs(3, const_cast<char**>(argv));

    // The handlers must be in place before DXUTCreateDevice, which already calls the created and
    // reset ones. Created, frame render and frame move are the test's; the others are the
    // application's own.
    DXUTSetCallbackDeviceCreated(CreatedThenWrap);
    DXUTSetCallbackDeviceReset(OnDeviceReset);
    DXUTSetCallbackDeviceLost(OnDeviceLost);
    DXUTSetCallbackDeviceDestroyed(OnDeviceDestroyed);
    DXUTSetCallbackMsgProc(OnWindowMessage);
    DXUTSetCallbackKeyboard(OnKeyEvent);
    DXUTSetCallbackFrameRender(g_pFrameToRun);
    DXUTSetCallbackFrameMove(MoveAndKeepTime);
    SetupControls();
    DXUTInit(true, true, true);
    DXUTCreateWindow(L"main");
    // The expected dialog positions, viewport, aspect ratio and image sizes below all rest on this
    // 640 by 480 window.
    DXUTCreateDevice(D3DADAPTER_DEFAULT, true, 640, 480, IsDeviceUsable, AdjustDeviceSettings);
    DXUTMainLoop();
    return DXUTGetExitCode();
}

// ---- expectations --------------------------------------------------------------------
const double POISSON[12][2] = {
    {-0.326212, -0.40581}, {-0.840144, -0.07358}, {-0.695914, 0.457137}, {-0.203345, 0.620716},
    {0.96234, -0.194983},  {0.473434, -0.480026}, {0.519456, 0.767022},  {0.185461, -0.893124},
    {0.507431, 0.064425},  {0.89642, 0.412458},   {-0.32194, -0.932645}, {-0.79155, -0.59771},
};

// Vectors are rows here, so the product applies a first and then b.
D3DXMATRIX Mul(const D3DXMATRIX& a, const D3DXMATRIX& b) {
    D3DXMATRIX r;
    D3DXMatrixMultiply(&r, &a, &b);
    return r;
}

// The light stands at (6, 6, 0) and looks at the origin, with a field of view of 90 degrees, a
// square aspect and depths from 1 to 20.
D3DXMATRIX LightViewProj() {
    D3DXMATRIX view, proj;
    const D3DXVECTOR3 eye(6, 6, 0), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, 1.5707964f, 1.0f, 1.0f, 20.0f);
    return Mul(view, proj);
}

D3DXMATRIX ShadowTexMatrix() {
    const D3DXMATRIX tex(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, 0.50048828125f, 0.50048828125f, 0, 1);
    return Mul(LightViewProj(), tex);
}

// The translation comes first, so the teapot circles the y axis as it turns: its origin is at (2,
// 2, 0) for t = 0 and at about (0, 2, -2) for t = pi / 2.
D3DXMATRIX TeapotWorld(double t) {
    D3DXMATRIX tr, rot;
    D3DXMatrixTranslation(&tr, 2, 2, 0);
    D3DXMatrixRotationY(&rot, static_cast<float>(t));
    return Mul(tr, rot);
}

void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, const std::string& what) {
    // Compares with a tolerance, as the same product multiplied in another order rounds
    // differently; a failed element does not stop the others from being reported.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], 1e-5f) << what << " [" << r << "][" << c << "]";
}

// The calls of one mode: from its technique selection up to the next selection or
// the frame's "ShadowTex", which is set between the two modes.
std::vector<EffectCall> Section(const std::vector<EffectCall>& calls, const std::string& technique) {
    std::vector<EffectCall> out;
    bool in = false;
    for (const EffectCall& c : calls) {
        // Updated before the push, so a section begins with its own SetTechnique call, while the
        // selection that ends it is left out.
        if (c.what == "SetTechnique") in = (c.name == technique);
        if (c.what == "SetTexture" && c.name == "ShadowTex") in = false;
        if (in) out.push_back(c);
    }
    return out;
}

// Returns matches in call order, which tests use as teapot first, ground second. The pointers lead
// into calls, so that vector must outlive them and not grow meanwhile.
std::vector<const EffectCall*> Find(const std::vector<EffectCall>& calls, const std::string& what,
                                    const std::string& name) {
    std::vector<const EffectCall*> out;
    for (const EffectCall& c : calls)
        if (c.what == what && c.name == name) out.push_back(&c);
    return out;
}

// Holds no state; the tests start afresh through RunOneFrame instead.
class AppFrame : public ::testing::Test {};

TEST_F(AppFrame, ShadowPassSetsOnlyTheLightTransform) {
    ASSERT_EQ(RunOneFrame(), 0);
    // A missing recorder gives an empty list, so the test fails at the next check rather than
    // reading through a null pointer.
    const std::vector<EffectCall> shadow = Section(g_pRecorder ? g_pRecorder->calls : std::vector<EffectCall>{},
                                                   "CreateShadowMap");
    ASSERT_FALSE(shadow.empty());
    const auto wvp = Find(shadow, "SetMatrix", "g_mWorldViewProjection");
    ASSERT_EQ(wvp.size(), 2u);
    ExpectMatrixNear(wvp[0]->m, Mul(TeapotWorld(g_fFrameTime), LightViewProj()), "teapot");
    // The ground's world matrix is the identity, which leaves the light's transform alone.
    ExpectMatrixNear(wvp[1]->m, LightViewProj(), "ground");
    for (const EffectCall& c : shadow)
        EXPECT_TRUE(c.what != "SetVector" && c.what != "SetVectorArray" && c.what != "SetTexture" &&
                    !(c.what == "SetMatrix" && c.name != "g_mWorldViewProjection"))
            << c.what << " " << c.name << " in the shadow pass";
}

TEST_F(AppFrame, ScenePassGetsMatricesLightAndOffsets) {
    ASSERT_EQ(RunOneFrame(5.0f), 0);
    ASSERT_NE(g_pRecorder, nullptr);
    const std::vector<EffectCall>& all = g_pRecorder->calls;
    const std::vector<EffectCall> scene = Section(all, "ShadowMap");
    ASSERT_FALSE(scene.empty());

    // "ShadowTex" is set once, between the two passes.
    const auto shadowTex = Find(all, "SetTexture", "ShadowTex");
    ASSERT_EQ(shadowTex.size(), 1u);
    EXPECT_EQ(shadowTex[0]->texture, static_cast<IDirect3DBaseTexture9*>(g_pShadowMap));

    const auto offsets = Find(scene, "SetVectorArray", "g_Offset");
    // One upload serves both meshes, since the offsets depend on the radius and the map size and
    // not on the mesh.
    ASSERT_EQ(offsets.size(), 1u);
    ASSERT_EQ(offsets[0]->v.size(), 12u);
    for (int k = 0; k < 12; ++k) {
        // Compared exactly: the product is formed in double and narrowed to float once, so a
        // program that rounded in between could differ in the last bit. For k = 0, x is 5 *
        // -0.326212 = -1.63106 divided by the map size.
        EXPECT_EQ(offsets[0]->v[k].x, static_cast<float>(5.0f * POISSON[k][0] / SHADOWMAP_SIZE)) << k;
        EXPECT_EQ(offsets[0]->v[k].y, static_cast<float>(5.0f * POISSON[k][1] / SHADOWMAP_SIZE)) << k;
        EXPECT_EQ(offsets[0]->v[k].z, 0.0f);
        EXPECT_EQ(offsets[0]->v[k].w, 0.0f);
    }

    const D3DXMATRIX worlds[2] = {TeapotWorld(g_fFrameTime), D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)};
    const auto wvp = Find(scene, "SetMatrix", "g_mWorldViewProjection");
    const auto svp = Find(scene, "SetMatrix", "g_mShadowViewProjection");
    const auto sm = Find(scene, "SetMatrix", "g_mShadowMatrix");
    const auto dir = Find(scene, "SetVector", "g_vLightDir");
    const auto tex = Find(scene, "SetTexture", "Texture");
    // These sizes are asserted, not just expected, because the loop and the checks after it index
    // both elements.
    ASSERT_EQ(wvp.size(), 2u);
    ASSERT_EQ(svp.size(), 2u);
    ASSERT_EQ(sm.size(), 2u);
    ASSERT_EQ(dir.size(), 2u);
    ASSERT_EQ(tex.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const std::string mesh = i == 0 ? "teapot" : "ground";
        ExpectMatrixNear(wvp[i]->m, Mul(worlds[i], g_mCameraViewProj), mesh + " world-view-projection");
        ExpectMatrixNear(svp[i]->m, Mul(worlds[i], LightViewProj()), mesh + " shadow view-projection");
        ExpectMatrixNear(sm[i]->m, Mul(worlds[i], ShadowTexMatrix()), mesh + " shadow matrix");
    }
    EXPECT_EQ(tex[0]->texture, static_cast<IDirect3DBaseTexture9*>(g_pScene1MeshTexture));
    EXPECT_EQ(tex[1]->texture, static_cast<IDirect3DBaseTexture9*>(g_pScene2MeshTexture));

    // The ground's light direction is the world one; the teapot's is turned back by
    // the inverse of its rotation about y.
    EXPECT_NEAR(dir[1]->v[0].x, 0.70710677f, 1e-6f);
    EXPECT_NEAR(dir[1]->v[0].y, 0.70710677f, 1e-6f);
    EXPECT_NEAR(dir[1]->v[0].z, 0.0f, 1e-6f);
    // With w = 0 the vector is a direction, which translations leave alone.
    EXPECT_EQ(dir[1]->v[0].w, 0.0f);
    // Turning (0.7071, 0.7071, 0) back by t gives x = 0.7071 cos t and z = 0.7071 sin t with y
    // unchanged; t = 0.25 would give about (0.685, 0.707, 0.175). The teapot's translation plays
    // no part.
    const float t = static_cast<float>(g_fFrameTime);
    EXPECT_NEAR(dir[0]->v[0].x, 0.70710677f * std::cos(t), 1e-5f);
    EXPECT_NEAR(dir[0]->v[0].y, 0.70710677f, 1e-5f);
    EXPECT_NEAR(dir[0]->v[0].z, 0.70710677f * std::sin(t), 1e-5f);
}

// Walks the log with a flag that is up between BeginPass and EndPass. In D3DX a value set there
// does not reach the shaders until CommitChanges, so the application has to set everything
// beforehand; CommitChanges itself counts as a breach too.
TEST_F(AppFrame, NothingIsSetBetweenBeginPassAndEndPass) {
    ASSERT_EQ(RunOneFrame(), 0);
    ASSERT_NE(g_pRecorder, nullptr);
    bool inPass = false;
    int passes = 0, begins = 0;
    for (const EffectCall& c : g_pRecorder->calls) {
        if (c.what == "BeginPass") {
            inPass = true;
            ++passes;
        } else if (c.what == "EndPass") {
            inPass = false;
        } else {
            EXPECT_FALSE(inPass) << c.what << " " << c.name << " inside a pass";
        }
        if (c.what == "Begin") ++begins;
    }
    // Two meshes in two modes make four; the pass count below is a lower bound because a technique
    // may have several passes.
    EXPECT_EQ(begins, 4) << "Begin once per mesh and mode";
    EXPECT_GE(passes, 4);
}

TEST_F(AppFrame, ZeroRadiusSendsTwelveZeroOffsets) {
    ASSERT_EQ(RunOneFrame(0.0f), 0);
    ASSERT_NE(g_pRecorder, nullptr);
    const auto offsets = Find(g_pRecorder->calls, "SetVectorArray", "g_Offset");
    ASSERT_EQ(offsets.size(), 1u);
    ASSERT_EQ(offsets[0]->v.size(), 12u);
    // A negative table entry times zero is -0.0, which still compares equal to 0.0f.
    for (const D3DXVECTOR4& v : offsets[0]->v) {
        EXPECT_EQ(v.x, 0.0f);
        EXPECT_EQ(v.y, 0.0f);
    }
}

TEST_F(AppFrame, ResetFollowsA640By480BackBuffer) {
    ASSERT_EQ(RunOneFrame(), 0);
    POINT hud{}, ui{};
    g_HUD.GetLocation(hud);
    g_SampleUI.GetLocation(ui);
    // 640 - 170 = 470, so both dialogs end at the right edge; the second starts at 130, which is
    // 350 above the bottom.
    EXPECT_EQ(hud.x, 470);
    EXPECT_EQ(hud.y, 0);
    EXPECT_EQ(g_HUD.GetWidth(), 170);
    EXPECT_EQ(g_HUD.GetHeight(), 170);
    EXPECT_EQ(ui.x, 470);
    EXPECT_EQ(ui.y, 130);
    EXPECT_EQ(g_SampleUI.GetWidth(), 170);
    EXPECT_EQ(g_SampleUI.GetHeight(), 300);

    const D3DXMATRIX& proj = *g_ViewCamera.GetProjMatrix();
    // For a perspective matrix _22 is the cotangent of half the vertical angle and _11 is that
    // divided by the aspect, so the quotient is 640 / 480. With 45 degrees _22 is about 2.4142.
    EXPECT_FLOAT_EQ(proj._22 / proj._11, 1.3333334f) << "aspect ratio";
    EXPECT_FLOAT_EQ(proj._22, 1.0f / std::tan(0.7853982f / 2.0f));

    // The unit vector towards the light at (6, 6, 0): 6 / sqrt(72) = 0.7071.
    EXPECT_EQ(g_vLightDirection.x, 0.70710677f);
    EXPECT_EQ(g_vLightDirection.y, 0.70710677f);
    EXPECT_EQ(g_vLightDirection.z, 0.0f);
    EXPECT_EQ(g_vLightDirection.w, 0.0f);
    EXPECT_EQ(g_BackBufferViewport.Width, 640u);
    EXPECT_EQ(g_BackBufferViewport.Height, 480u);
    // The device outlives the loop (it is torn down at exit, where a reference left
    // would end the process with code 5); the reset's objects are still there.
    EXPECT_NE(g_pShadowMap, nullptr);
    EXPECT_NE(g_pDSShadow, nullptr);
    EXPECT_NE(g_pTextSprite, nullptr);
}

// The last step of the reset that can fail: the reset handler reports the call and
// returns its code, and the framework ends the run with its own notice and code 9.
TEST(AppReset, FailedEffectResetEndsTheRunWithCodeNine) {
    // Capture has to start before the run and be collected before any check, so that the notices
    // of the whole run are in err.
    testing::internal::CaptureStderr();
    const int code = RunOneFrame(5.0f, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 9);
    // 0x80004005 is E_FAIL, the value the wrapper returns for the forced failure.
    EXPECT_NE(err.find("g_pEffect->OnResetDevice() hr=0x80004005"), std::string::npos) << err;
    EXPECT_NE(err.find("Failed resetting Direct3D device objects."), std::string::npos) << err;
    EXPECT_EQ(g_nFrames, 0) << "no frame is drawn";
    // The framework's clean-up ran the lost and destroyed handlers: what the reset
    // made before the failing step and what the creation made are released.
    EXPECT_EQ(g_pTextSprite, nullptr);
    EXPECT_EQ(g_pShadowMap, nullptr);
    EXPECT_EQ(g_pEffect, nullptr);
    EXPECT_EQ(g_pScene1Mesh, nullptr);
}

// Both states of the help lines read back: below the statistics (the bottom 100 rows),
// the status text draws exactly the help texts at their places, and nothing else.
TEST_F(AppFrame, HelpLinesReadBackExactlyInBothStates) {
    g_pFrameToRun = DrawHelpStates;
    // The list is a global, so a repeated test would otherwise add to the four images of its last
    // run.
    g_helpImages.clear();
    const int code = RunOneFrame();
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would run with the wrong frame handler.
    g_pFrameToRun = DrawRecordedFrame;
    ASSERT_EQ(code, 0);
    ASSERT_EQ(g_helpImages.size(), 4u);
    // A row is 2560 bytes and the comparison starts at row 380, byte 972800. The statistics above
    // it appear in the program's image but not in the one drawn by hand.
    const size_t rowBytes = 640 * 4, from = (kHeight - 100) * rowBytes;
    for (size_t state = 0; state < 2; ++state) {
        SCOPED_TRACE(state == 0 ? "help hidden" : "help shown");
        const std::vector<uint8_t>& program = g_helpImages[2 * state];
        const std::vector<uint8_t>& byHand = g_helpImages[2 * state + 1];
        // Also rejects the empty image of a failed read-back, and keeps the indexing below in
        // range for both images.
        ASSERT_EQ(program.size(), size_t(kHeight) * rowBytes);
        ASSERT_EQ(byHand.size(), program.size());
        size_t lit = 0, differing = 0;
        // Steps through bytes, not pixels, so a difference in a single channel counts.
        for (size_t i = from; i < program.size(); ++i) {
            lit += byHand[i] > 128;
            differing += program[i] != byHand[i];
        }
        EXPECT_GT(lit, 100u) << "the texts drawn by hand show";
        EXPECT_EQ(differing, 0u) << "bytes of the bottom rows that differ from the texts drawn by hand";
    }
}

}  // namespace
