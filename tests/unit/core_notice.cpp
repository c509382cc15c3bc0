// Notices that fit: a path shortened in the middle at folder boundaries, then the
// text wrapped; measured here one pixel a character, so widths are easy to count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dxut/core_notice.h"

namespace {

int Chars(const std::wstring& text) { return static_cast<int>(text.size()); }

std::wstring Joined(const std::vector<std::wstring>& lines) {
    std::wstring out;
    for (const std::wstring& l : lines) out += l;
    return out;
}

}  // namespace

TEST(CoreNotice, PathShortenedInTheMiddleAsLittleAsNeeded) {
    const std::wstring path = L"/home/user/projects/shots/softshadow-2026-12-21-153012.png";
    const std::wstring prefix = L"Screenshot saved to ";
    const struct {
        int width;
        const wchar_t* want;
    } cases[] = {
        {200, L"/home/user/projects/shots/softshadow-2026-12-21-153012.png"},  // fits as it is
        {76, L"/home/user/projects/\u2026/softshadow-2026-12-21-153012.png"},
        {70, L"/home/user/\u2026/softshadow-2026-12-21-153012.png"},
        {62, L"/home/\u2026/softshadow-2026-12-21-153012.png"},
        {30, L"/home/\u2026/softshadow-2026-12-21-153012.png"},  // the shortest, even if too wide
    };
    for (const auto& c : cases) {
        const std::vector<std::wstring> lines = dxut_core::FitNotice(prefix + path, path, c.width, Chars);
        if (c.width >= 62) {
            ASSERT_EQ(lines.size(), 1u) << c.width;
            EXPECT_EQ(lines[0], prefix + c.want) << c.width;
        }
        EXPECT_EQ(dxut_core::ShortenPathToFit(prefix, path, L"", c.width, Chars), c.want) << c.width;
    }
    // Relative paths and paths with no folder to drop.
    EXPECT_EQ(dxut_core::ShortenPathToFit(L"", L"a/b/c/name.png", L"", 10, Chars), L"a/\u2026/name.png");
    EXPECT_EQ(dxut_core::ShortenPathToFit(L"", L"/home/name.png", L"", 5, Chars), L"/home/name.png");
    EXPECT_EQ(dxut_core::ShortenPathToFit(L"", L"name.png", L"", 5, Chars), L"name.png");
}

TEST(CoreNotice, WrappedWhenShorteningIsNotEnoughAndNothingIsCut) {
    const std::wstring path = L"/home/user/a-rather-long-folder-name/softshadow-2026-12-21-153012.png";
    const std::wstring text = L"Could not save the screenshot \"" + path + L"\": No space left on device";
    for (const int width : {60, 40, 25, 12}) {
        SCOPED_TRACE(width);
        const std::vector<std::wstring> lines = dxut_core::FitNotice(text, path, width, Chars);
        EXPECT_GT(lines.size(), 1u);
        for (const std::wstring& l : lines) EXPECT_LE(Chars(l), width) << std::string(l.begin(), l.end());
        // Every character of the shortened text is on some line, in order.
        std::wstring words;
        for (const wchar_t ch : L"Could not save the screenshot \"/home/\u2026/softshadow-2026-12-21-153012.png\": No "
                                 L"space left on device")
            if (ch && ch != L' ') words += ch;
        std::wstring shown;
        for (const wchar_t ch : Joined(lines))
            if (ch != L' ') shown += ch;
        EXPECT_EQ(shown, words);
    }
    // A file name wider than the line breaks after a '/' first.
    const std::vector<std::wstring> lines = dxut_core::FitNotice(L"/home/x/abcdefghij.png", L"", 12, Chars);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"/home/x/");
    EXPECT_EQ(dxut_core::FitNotice(L"short", L"short", 80, Chars), std::vector<std::wstring>{L"short"});
    EXPECT_EQ(dxut_core::FitNotice(L"", L"", 10, Chars), std::vector<std::wstring>{L""});
}
