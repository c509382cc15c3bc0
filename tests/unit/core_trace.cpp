// The trace line and format names used in the statistics texts.
#include <gtest/gtest.h>

#include "platform/dxut/core.h"

// Compares two text helpers exactly: a trace call, checked for its stderr output and for the code
// it hands back, and the lookup of format names. Wide messages must come out as UTF-8.
TEST(CoreTrace, WritesOneLineAndReturnsTheCode) {
    DXUTInit(false, true, false);  // no message boxes in a unit test
    const struct {
        const char* file;
        DWORD line;
        HRESULT hr;
        const wchar_t* message;
        const char* expected;
    } cases[] = {
        {"main", 123, DXUTERR_MEDIANOTFOUND, L"LoadMesh( pd3dDevice, TEXT(\"t-pot.x\"), &g_pScene1Mesh )",
         "main(123): LoadMesh( pd3dDevice, TEXT(\"t-pot.x\"), &g_pScene1Mesh ) hr=0x80040903\n"},
        {"main", 7, S_OK, L"", "main(7):  hr=0x00000000\n"},
        {"x", 0, E_OUTOFMEMORY, L"caf\u00e9", "x(0): caf\xc3\xa9 hr=0x8007000e\n"},
    };
    for (const auto& c : cases) {
        // Captured anew for each case, so an extra line or a missing newline fails; an empty
        // message leaves two spaces before hr=.
        testing::internal::CaptureStderr();
        const HRESULT got = DXUTTrace(c.file, c.line, c.hr, c.message, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
        EXPECT_EQ(got, c.hr);
    }
}

// The second argument adds the D3DFMT_ prefix; 9999 names no format and gives UNKNOWN.
TEST(CoreTrace, FormatNames) {
    EXPECT_STREQ(DXUTD3DFormatToString(D3DFMT_X8R8G8B8, false), L"X8R8G8B8");
    EXPECT_STREQ(DXUTD3DFormatToString(D3DFMT_D24S8, true), L"D3DFMT_D24S8");
    EXPECT_STREQ(DXUTD3DFormatToString(static_cast<D3DFORMAT>(9999), false), L"UNKNOWN");
}
