// core_notice.h: fitting a notice's text into the width the window has.
//
// Role: a path in the text is shortened in the middle at folder boundaries
// ("/home/…/softshadow-2026-12-21-153012.png"), keeping its first folder and its
// file name; text that still does not fit is wrapped at spaces (a word wider than
// the line is broken after a '/' or, failing that, anywhere). Nothing is cut.
// Use: FitNotice(message, path, width, measure) each time the width may have changed;
// the full text still goes to standard error (the caller's job).
// Does NOT: draw, or know the font: `measure` gives a text's width in pixels.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dxut_core {

using MeasureText = std::function<int(const std::wstring&)>;

// The path with middle folders replaced by one "…", dropping folders nearest the file
// first, until measure(prefix + shortened + suffix) fits maxWidth; the shortest form
// ("/first/…/name") when none does. A path with nothing to drop comes back as it is.
std::wstring ShortenPathToFit(const std::wstring& prefix, const std::wstring& path, const std::wstring& suffix,
                              int maxWidth, const MeasureText& measure);

// The lines to show for `text`, which holds `path` (or not, when path is empty or absent).
std::vector<std::wstring> FitNotice(const std::wstring& text, const std::wstring& path, int maxWidth,
                                    const MeasureText& measure);

}  // namespace dxut_core
