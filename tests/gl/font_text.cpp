// Fonts and the text writer on a headless device: metrics of the Windows cell
// height, where the text's pixels land, alignment, clipping, line feeds, odd input.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3dx9/font.h"
#include "platform/dxut/text_writer.h"
#include "tests/support/headless_device.h"

namespace {

// Both must match the size of the back buffer that Frame returns: LitBox scans this range and
// hands kW to PixelAt as the row width, so a mismatch would read the wrong pixels.
const UINT kW = 640, kH = 480;

// Starts inside out, so the first lit pixel sets all four edges through min and max. A single lit
// pixel at (5, 5) gives left 5, top 5, right 6, bottom 6. With nothing lit the edges keep their
// extreme start values, so check empty() before using them.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // right/bottom exclusive
    int lit = 0;
    bool empty() const { return lit == 0; }
};

// Pixels brighter than the threshold in the red channel (text drawn over black).
Box LitBox(const std::vector<uint8_t>& px, int threshold = 60) {
    Box b;
    for (UINT y = 0; y < kH; ++y)
        for (UINT x = 0; x < kW; ++x)
            if (PixelAt(px, kW, x, y).r > threshold) {
                b.left = std::min<int>(b.left, x);
                b.top = std::min<int>(b.top, y);
                // One past the pixel, which makes right - left the width and lets a test compare
                // the edge with a RECT's right side directly.
                b.right = std::max<int>(b.right, x + 1);
                b.bottom = std::max<int>(b.bottom, y + 1);
                ++b.lit;
            }
    return b;
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dev.ok()) << dev.error();
        // A positive height asks for the whole cell, ascent plus descent, so one line of this font
        // measures 15 pixels. The line counts in the tests below rest on that.
        ASSERT_EQ(D3DXCreateFont(dev.get(), 15, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Arial", &font),
                  S_OK);
        ASSERT_EQ(D3DXCreateSprite(dev.get(), &sprite), S_OK);
    }
    // Google Test calls this even when an assertion in SetUp failed, so the pointers start as null
    // and SAFE_RELEASE skips those that were not created. Fonts and sprite go first because they
    // hold device references; the device's own Release can reach zero only after them.
    void TearDown() override {
        SAFE_RELEASE(sprite);
        SAFE_RELEASE(font);
        SAFE_RELEASE(regular);
        if (dev.ok()) {
            EXPECT_EQ(dev.Release(), 0u) << "fonts and sprites gave their device references back";
        }
    }
    // Clears to black, runs draw() inside a scene, returns the back buffer.
    template <class F>
    std::vector<uint8_t> Frame(F draw) {
        // Opaque black under the text means that LitBox sees nothing but what draw() added.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        // EXPECT rather than ASSERT: the fatal form needs a function that returns void, and this
        // one returns the pixels.
        EXPECT_EQ(dev->BeginScene(), S_OK);
        draw();
        dev->EndScene();
        return ReadRGBA8(dev.get(), dev.BackBuffer());
    }

    HeadlessDevice dev;
    ID3DXFont* font = nullptr;
    ID3DXFont* regular = nullptr;
    ID3DXSprite* sprite = nullptr;
};

TEST_F(FontTest, HeightIsTheWindowsCellHeight) {
    TEXTMETRICW tm = {};
    ASSERT_TRUE(font->GetTextMetricsW(&tm));
    EXPECT_EQ(tm.tmHeight, 15);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, 15);
    // 15 * 1854 / 2288 is about 12.15, which rounds to 12 and leaves 3 for the descent.
    EXPECT_EQ(tm.tmAscent, 12) << "Arial's Windows ascent is 1854 of 2288 cell units";
    // The rectangle starts with no area. DT_CALCRECT draws nothing and grows it to the size of the
    // text, while the return value is the text height.
    RECT rc = {5, 5, 5, 5};
    EXPECT_EQ(font->DrawText(nullptr, L"Radius: 5.00", -1, &rc, DT_NOCLIP | DT_CALCRECT, 0xFFFFFFFF), 15);
    EXPECT_EQ(rc.bottom - rc.top, 15);
    EXPECT_GT(rc.right - rc.left, 60);
    EXPECT_LT(rc.right - rc.left, 110);
}

TEST_F(FontTest, TextPixelsLieInTheCellAtTheGivenCorner) {
    // Measured first, so that the right edge of the drawn pixels can be compared with the width
    // the font itself reports.
    RECT calc = {5, 5, 5, 5};
    font->DrawText(nullptr, L"Radius: 5.00", -1, &calc, DT_NOCLIP | DT_CALCRECT, 0xFFFFFFFF);
    const std::vector<uint8_t> px = Frame([&] {
        sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE);
        // Right and bottom lie before left and top. That works because DT_NOCLIP and the default
        // left and top alignment need just the corner.
        RECT rc = {5, 5, 0, 0};
        EXPECT_EQ(font->DrawText(sprite, L"Radius: 5.00", -1, &rc, DT_NOCLIP, 0xFFFFFFFF), 15);
        sprite->End();
    });
    const Box b = LitBox(px);
    ASSERT_FALSE(b.empty()) << "no text drawn";
    EXPECT_GE(b.left, 5);
    EXPECT_LE(b.left, 7) << "the R starts at the left edge";
    EXPECT_LE(b.right, calc.right + 1);
    EXPECT_GE(b.right, calc.right - 3);
    EXPECT_GE(b.top, 5);
    EXPECT_LE(b.top, 9) << "cap height of a 15-pixel cell";
    EXPECT_LE(b.bottom, 5 + 15);
    // The baseline is 12 rows below the top at 5, so the exclusive bottom should be 17; one row of
    // slack makes it 16.
    EXPECT_GE(b.bottom, 5 + 12 - 1) << "down to the baseline";
    // Something crisp, not a smear: fully lit pixels exist.
    EXPECT_GT(LitBox(px, 240).lit, 20);
}

TEST_F(FontTest, BoldWeightPicksTheHeavierFace) {
    ASSERT_EQ(D3DXCreateFont(dev.get(), 15, 0, FW_NORMAL, 1, FALSE, DEFAULT_CHARSET, 0, 0, 0, L"Arial", &regular),
              S_OK);
    // Sums the red byte of each RGBA pixel. With white text on black this measures coverage, so
    // partly covered edge pixels count in proportion.
    auto ink = [&](ID3DXFont* f) {
        const std::vector<uint8_t> px = Frame([&] {
            RECT rc = {5, 5, 0, 0};
            f->DrawText(nullptr, L"Radius: 5.00", -1, &rc, DT_NOCLIP, 0xFFFFFFFF);
        });
        long sum = 0;
        for (size_t i = 0; i < px.size(); i += 4) sum += px[i];
        return sum;
    };
    // Bold must leave more than a quarter more ink than normal weight, a margin that small
    // rasterising differences would not reach.
    EXPECT_GT(ink(font), ink(regular) * 5 / 4);
}

TEST_F(FontTest, ColourAndLineFeeds) {
    const std::vector<uint8_t> px = Frame([&] {
        RECT rc = {40, 100, 0, 0};
        // Two lines of 15 pixels each, so the returned height is 30.
        EXPECT_EQ(font->DrawText(nullptr, L"Blah: X\nQuit: ESC", -1, &rc, DT_NOCLIP, 0xFFFFBF00), 30);
    });
    const Box b = LitBox(px);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.top, 100);
    EXPECT_GT(b.bottom, 115 + 9) << "a second line one cell lower";
    EXPECT_LE(b.bottom, 130);
    // Orange: three quarters as much green as red, no blue, in the well covered pixels.
    for (UINT y = 100; y < 130; ++y)
        for (UINT x = 40; x < 140; ++x) {
            // Blending over black scales red and green alike, so their ratio stays 191 to 255
            // (0xBF to 0xFF). A pixel with red 200 should have green near 149. Dimmer edge pixels
            // are skipped.
            const RGBA8 p = PixelAt(px, kW, x, y);
            if (p.r < 200) continue;
            EXPECT_NEAR(p.g, p.r * 191 / 255, 3);
            EXPECT_EQ(p.b, 0);
        }
}

TEST_F(FontTest, AlignmentAndClippingFollowTheRectangle) {
    RECT calc = {0, 0, 0, 0};
    // The rectangle starts at zero, so its right side after measuring is the text width.
    font->DrawText(nullptr, L"OK", -1, &calc, DT_CALCRECT, 0);
    const int textW = calc.right;
    // If textW were 20, the centred text would start at 100 + (200 - 20) / 2 = 190, the
    // right-aligned one at 280, and the clipped one would have to stop at 110. The last case
    // leaves out DT_NOCLIP so that the half-width rectangle cuts the text.
    struct Case {
        const char* name;
        DWORD format;
        RECT rect;
        int expectLeft;  // where the text's box starts (within 2 pixels)
        int maxRight;    // no lit pixel at or beyond
    } cases[] = {
        {"centred", DT_CENTER | DT_VCENTER | DT_SINGLELINE, {100, 100, 300, 140}, 100 + (200 - textW) / 2, 300},
        {"right", DT_RIGHT | DT_NOCLIP, {100, 100, 300, 140}, 300 - textW, 301},
        {"clipped", DT_LEFT, {100, 100, 100 + textW / 2, 140}, 100, 100 + textW / 2},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> px = Frame([&] {
            RECT rc = c.rect;
            font->DrawText(nullptr, L"OK", -1, &rc, c.format, 0xFFFFFFFF);
        });
        const Box b = LitBox(px);
        ASSERT_FALSE(b.empty()) << c.name;
        EXPECT_NEAR(b.left, c.expectLeft, 2) << c.name;
        EXPECT_LE(b.right, c.maxRight) << c.name;
        if (c.format & DT_VCENTER) {
            // The rectangle runs from 100 to 140, so its middle is 120.
            EXPECT_NEAR((b.top + b.bottom) / 2, 120, 3) << c.name;
        }
    }
}

TEST_F(FontTest, OddInputIsHandled) {
    RECT rc = {0, 0, 0, 0};
    EXPECT_EQ(font->DrawText(nullptr, L"", -1, &rc, DT_NOCLIP, 0xFFFFFFFF), 0);
    EXPECT_EQ(font->DrawText(nullptr, L"abc", 0, &rc, DT_NOCLIP, 0xFFFFFFFF), 0);
    EXPECT_EQ(font->DrawText(nullptr, nullptr, -1, &rc, DT_NOCLIP, 0xFFFFFFFF), 0);
    EXPECT_EQ(font->DrawText(nullptr, L"abc", 1000, &rc, DT_NOCLIP, 0xFFFFFFFF), 15) << "stops at the terminator";
    // Covers control characters, code points at the edge of Unicode and a null rectangle in one
    // call. The single line feed gives two lines, hence 30; the carriage return adds none.
    EXPECT_EQ(font->DrawText(nullptr, L"\x01\t\r\n\x7F\xFFFF\x10FFFF", -1, nullptr, 0, 0xFFFFFFFF), 30);
    // Many distinct characters: the atlas stays bounded and drawing goes on.
    std::wstring many;
    // 12000 consecutive code points, all different, so no glyph can be served from an earlier one
    // in the string.
    for (wchar_t c = 0x4E00; c < 0x4E00 + 12000; ++c) many += c;
    rc = {0, 0, 0, 0};
    EXPECT_EQ(font->DrawText(nullptr, many.c_str(), -1, &rc, DT_NOCLIP | DT_SINGLELINE, 0xFFFFFFFF), 15);
    ID3DXFont* tooTall = nullptr;
    EXPECT_EQ(D3DXCreateFont(dev.get(), 5000, 0, 0, 1, FALSE, 0, 0, 0, 0, L"Arial", &tooTall), E_INVALIDARG);
    EXPECT_EQ(tooTall, nullptr);
    ID3DXFont* unknown = nullptr;  // fontconfig always offers some face
    ASSERT_EQ(D3DXCreateFont(dev.get(), -20, 0, 0, 1, TRUE, 0, 0, 0, 0, L"No Such Face Anywhere", &unknown), S_OK);
    TEXTMETRICW tm = {};
    unknown->GetTextMetricsW(&tm);
    EXPECT_GT(tm.tmHeight, 20) << "a negative height is the em size: the cell is taller";
    EXPECT_EQ(unknown->DrawText(nullptr, L"x", -1, nullptr, 0, 0xFFFFFFFF), tm.tmHeight);
    unknown->Release();
}

TEST_F(FontTest, TextWriterMovesDownOneLineHeightPerCall) {
    POINT after = {};
    const std::vector<uint8_t> px = Frame([&] {
        // The 15 is the line height by which each draw call moves the insertion point, whatever
        // the string holds.
        CDXUTTextHelper txt(font, sprite, 15);
        txt.Begin();
        txt.SetInsertionPos(10, 200);
        // Yellow has full red, the one channel LitBox looks at.
        txt.SetForegroundColor(D3DXCOLOR(1.0f, 1.0f, 0.0f, 1.0f));
        EXPECT_EQ(txt.DrawTextLine(L"Controls (F1 to hide):"), S_OK);
        EXPECT_EQ(txt.GetInsertionPos().y, 215);
        EXPECT_EQ(txt.DrawTextLine(L"Blah: X\nQuit: ESC"), S_OK);
        after = txt.GetInsertionPos();
        // Starts at 230, on top of the second line of the previous call, because that call
        // advanced by 15 and not 30.
        EXPECT_EQ(txt.DrawFormattedTextLine(L"Radius: %0.2f", 3.3), S_OK);
        txt.End();
    });
    EXPECT_EQ(after.x, 10);
    EXPECT_EQ(after.y, 230) << "once per call, even with a line feed";
    const Box b = LitBox(px);
    ASSERT_FALSE(b.empty());
    EXPECT_GE(b.top, 200);
    EXPECT_GE(b.left, 10);
    // Lines at 200, 215 (two of them: 215 and 230) and the formatted one also at 230:
    // nothing lower than 245.
    EXPECT_LE(b.bottom, 245);
    // The text starts at (10, 200), so a lit corner would mean something was drawn at the origin.
    const RGBA8 p = PixelAt(px, kW, 0, 0);
    EXPECT_EQ(p.r, 0);
}

}  // namespace
