// Live reload of an effect file on a real (headless) device: the new programs take
// over in the same effect, with the values set before and the handles handed out
// before; a file that loses a technique or parameter the program used is not taken,
// says why, and the old programs keep drawing until a good file comes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3dx9/effect.h"
#include "platform/d3dx9/fx/fx_reload.h"
#include "tests/support/headless_device.h"
#include "tests/support/program_harness.h"

namespace {

// The colour written is g_vColor times GAIN; a technique name and an extra parameter
// that move the parameter's place in the effect.
std::string Source(const char* gain, const char* technique = "T", const char* color = "g_vColor") {
    return std::string("float g_fFirst;\nfloat4 ") + color +
           ";\n"
           "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
           "float4 PS() : COLOR { return " +
           color + " * " + gain +
           "; }\n"
           "technique " +
           technique +
           " { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); "
           "ZEnable = FALSE; CullMode = None; } }\n";
}

struct Vertex {
    float x, y, z;
};

class ReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev_.ok()) << dev_.error();
        ASSERT_EQ(dev_->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &target_,
                                      nullptr),
                  D3D_OK);
        target_->GetSurfaceLevel(0, &surface_);
        fx::SetLiveReload(true);
    }
    void TearDown() override {
        fx::SetLiveReload(false);
        if (surface_) {
            IDirect3DSurface9* backBuffer = dev_.BackBuffer();
            dev_->SetRenderTarget(0, backBuffer);
            surface_->Release();
            target_->Release();
        }
    }

    // The red channel the effect's technique "T" writes (-1 when it cannot draw).
    float Draw(ID3DXEffect* effect) {
        dev_->SetRenderTarget(0, surface_);
        dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        dev_->BeginScene();
        UINT passes = 0;
        effect->SetTechnique("T");
        if (FAILED(effect->Begin(&passes, 0))) return -1;
        effect->BeginPass(0);
        const Vertex quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
        dev_->SetFVF(D3DFVF_XYZ);
        dev_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
        effect->EndPass();
        effect->End();
        dev_->EndScene();
        const std::vector<float> texels = ReadFloats(dev_.get(), surface_);
        return texels.empty() ? -1 : texels[0];
    }

    // Frames, as the framework runs them, until `done` or 30 s.
    template <typename Done>
    bool Frames(ID3DXEffect* effect, Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            fx::ApplyPendingReloads();
            if (done(Draw(effect))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    HeadlessDevice dev_;
    IDirect3DTexture9* target_ = nullptr;
    IDirect3DSurface9* surface_ = nullptr;
};

TEST_F(ReloadTest, NewProgramsKeepValuesAndHandlesAndLostNamesAreRefused) {
    const std::string path = harness::TempPath("reload.fx");
    harness::WriteBytes(path, Source("1"));
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffectFromFileA(dev_.get(), path.c_str(), nullptr, nullptr, 0, nullptr, &effect, &errors),
              D3D_OK);
    const D3DXHANDLE color = effect->GetParameterByName(nullptr, "g_vColor");
    ASSERT_NE(color, nullptr);
    const D3DXVECTOR4 value(0.25f, 0.5f, 0.75f, 1.0f);
    ASSERT_EQ(effect->SetVector(color, &value), D3D_OK);
    EXPECT_FLOAT_EQ(Draw(effect), 0.25f);

    // The parameter moves in the file; the value set before stays with its name.
    harness::WriteBytes(path, "float g_fMoved;\n" + Source("2"));
    ASSERT_TRUE(Frames(effect, [](float red) { return red == 0.5f; })) << "the doubled colour";
    D3DXVECTOR4 back;
    ASSERT_EQ(effect->GetVector(color, &back), D3D_OK) << "a handle from before the reload";
    EXPECT_EQ(back.z, 0.75f);
    EXPECT_TRUE(fx::ReloadProblems(nullptr).empty()) << fx::ReloadProblems(nullptr);

    const struct {
        const char* what;
        std::string source;
        const char* message;
    } lost[] = {
        {"a technique", Source("4", "Other"), "the technique \"T\" that the program uses is gone"},
        {"a parameter", Source("4", "T", "g_vOther"), "the parameter \"g_vColor\" that the program sets is gone"},
        {"a syntax error", Source("4") + "float4 =;\n", ":6: error:"},
    };
    for (const auto& c : lost) {
        SCOPED_TRACE(c.what);
        harness::WriteBytes(path, c.source);
        // The file is rewritten in place: a reload may catch it empty in between (a
        // problem of its own) before the one of the new text.
        const char* message = c.message;
        Frames(effect, [message](float) { return fx::ReloadProblems(nullptr).find(message) != std::string::npos; });
        const std::string problems = fx::ReloadProblems(nullptr);
        EXPECT_NE(problems.find(path), std::string::npos) << problems;
        EXPECT_NE(problems.find(c.message), std::string::npos) << problems;
        EXPECT_EQ(Draw(effect), 0.5f) << "the last good programs still draw";
        // Back to a good file: the problem goes.
        harness::WriteBytes(path, Source("2") + "// " + c.what + "\n");
        ASSERT_TRUE(Frames(effect, [](float) { return fx::ReloadProblems(nullptr).empty(); }));
    }
    effect->Release();
    if (errors) errors->Release();
}

// A parameter whose type changes in the file keeps no value: the new one starts from
// the file's own, never from the old value's bits (2.5f read as an int is 1075838976).
TEST_F(ReloadTest, AParameterThatChangesTypeStartsFromTheFilesValue) {
    auto source = [](const char* type) {
        return std::string("float4 g_vColor;\n") + type +
               " g_x;\n"
               "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
               "float4 PS() : COLOR { return float4(g_x, 0, 0, 1); }\n"
               "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); "
               "ZEnable = FALSE; CullMode = None; } }\n";
    };
    const std::string path = harness::TempPath("retype.fx");
    harness::WriteBytes(path, source("float"));
    ID3DXEffect* effect = nullptr;
    ASSERT_EQ(D3DXCreateEffectFromFileA(dev_.get(), path.c_str(), nullptr, nullptr, 0, nullptr, &effect, nullptr),
              D3D_OK);
    const D3DXHANDLE x = effect->GetParameterByName(nullptr, "g_x");
    ASSERT_EQ(effect->SetFloat(x, 2.5f), D3D_OK);
    EXPECT_FLOAT_EQ(Draw(effect), 2.5f);

    harness::WriteBytes(path, source("int"));
    ASSERT_TRUE(Frames(effect, [](float red) { return red != 2.5f; })) << "the int parameter's programs";
    EXPECT_EQ(Draw(effect), 0.0f);
    INT value = -1;
    ASSERT_EQ(effect->GetInt(x, &value), D3D_OK) << "the handle from before the reload";
    EXPECT_EQ(value, 0);
    ASSERT_EQ(effect->SetInt(x, 3), D3D_OK);
    EXPECT_EQ(Draw(effect), 3.0f) << "the parameter is the file's int now";
    EXPECT_TRUE(fx::ReloadProblems(nullptr).empty()) << fx::ReloadProblems(nullptr);
    effect->Release();
}

}  // namespace
