// Notices that fit: paths shortened in the middle, then text wrapped.
#include "platform/dxut/core_notice.h"

namespace dxut_core {
namespace {

const wchar_t kEllipsis[] = L"\u2026";

// Empty parts are kept, so joining the parts with '/' gives the path back: "/home/u/a.png" splits
// into "", "home", "u", "a.png". There is at least one part even for an empty path, which
// JoinShortened needs for parts.back().
std::vector<std::wstring> SplitPath(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find(L'/', start);
        parts.push_back(path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start));
        if (slash == std::wstring::npos) break;
        start = slash + 1;
    }
    return parts;
}

// parts[0 .. keep) + "…" + the file name, joined by '/'.
std::wstring JoinShortened(const std::vector<std::wstring>& parts, size_t keep) {
    std::wstring out;
    for (size_t i = 0; i < keep; ++i) out += parts[i] + L"/";
    return out + kEllipsis + L"/" + parts.back();
}

// Where to break `word` so that its head fits: after the last '/' that fits, else as
// many characters as fit (at least one).
size_t BreakPoint(const std::wstring& word, int maxWidth, const MeasureText& measure) {
    // Starts at one so that Wrap makes progress even when a single character is wider than the
    // line.
    size_t fits = 1;
    while (fits < word.size() && measure(word.substr(0, fits + 1)) <= maxWidth) ++fits;
    // Searches only the head that fits. With 8 characters fitting, "/home/user" has its last '/'
    // at 5 and breaks at 6, into "/home/" and "user". A '/' at 0 does not count, as it would leave
    // a line holding just "/".
    const size_t slash = word.rfind(L'/', fits - 1);
    return slash != std::wstring::npos && slash > 0 ? slash + 1 : fits;
}

std::vector<std::wstring> Wrap(const std::wstring& text, int maxWidth, const MeasureText& measure) {
    std::vector<std::wstring> lines;
    std::wstring line;
    size_t i = 0;
    while (i < text.size()) {
        const size_t space = text.find(L' ', i);
        std::wstring word = text.substr(i, space == std::wstring::npos ? std::wstring::npos : space - i);
        i = space == std::wstring::npos ? text.size() : space + 1;
        // Each round places the word, flushes the current line and retries on an empty one, or
        // cuts a head off the word, so the loop ends.
        for (;;) {
            const std::wstring joined = line.empty() ? word : line + L" " + word;
            if (measure(joined) <= maxWidth) {
                line = joined;
                break;
            }
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
                continue;
            }
            const size_t at = BreakPoint(word, maxWidth, measure);
            if (at >= word.size()) {
                line = word;
                break;
            }
            lines.push_back(word.substr(0, at));
            word = word.substr(at);
        }
    }
    // Empty text still gives one empty line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::wstring ShortenPathToFit(const std::wstring& prefix, const std::wstring& path, const std::wstring& suffix,
                              int maxWidth, const MeasureText& measure) {
    if (measure(prefix + path + suffix) <= maxWidth) return path;
    const std::vector<std::wstring> parts = SplitPath(path);
    // An absolute path's first part is empty: keep it and the first folder after it.
    const size_t first = parts.size() > 1 && parts[0].empty() ? 2 : 1;
    // Also guarantees that the loop below runs at least once.
    if (parts.size() < first + 2) return path;  // no folder between the first and the name
    std::wstring shortened;
    // "/home/u/pics/a.png" has five parts: keep 3 gives "/home/u/…/a.png", keep 2 "/home/…/a.png".
    // The last form built is returned even when too wide, and FitNotice then wraps it.
    for (size_t keep = parts.size() - 2; keep >= first; --keep) {
        shortened = JoinShortened(parts, keep);
        if (measure(prefix + shortened + suffix) <= maxWidth) break;
    }
    return shortened;
}

std::vector<std::wstring> FitNotice(const std::wstring& text, const std::wstring& path, int maxWidth,
                                    const MeasureText& measure) {
    if (measure(text) <= maxWidth) return {text};
    std::wstring fitted = text;
    // An empty path would be found at 0, hence the test. Only the first occurrence is shortened.
    const size_t at = path.empty() ? std::wstring::npos : text.find(path);
    if (at != std::wstring::npos) {
        const std::wstring prefix = text.substr(0, at), suffix = text.substr(at + path.size());
        fitted = prefix + ShortenPathToFit(prefix, path, suffix, maxWidth, measure) + suffix;
    }
    return Wrap(fitted, maxWidth, measure);
}

}  // namespace dxut_core
