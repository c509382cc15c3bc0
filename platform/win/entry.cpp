/*
 * Keeps the process arguments in two globals and converts between byte strings and wide text, one
 * code point per wchar_t. SetCommandLineArgs fills the globals, passing the arguments through
 * Widen; until it runs, the accessors return references to empty values. Widen asks DecodeUtf8 for
 * each sequence and, where there is none, escapes one byte as a low surrogate. Narrow and
 * NarrowExact turn such escapes back into bytes and encode the rest with AppendUtf8.
 */
#include "platform/win/entry.h"

#include <unistd.h>

#include <climits>
#include <cstdint>

namespace win {
namespace {
std::vector<std::wstring> g_args;
std::string g_programPath;
}  // namespace

void SetCommandLineArgs(int argc, char** argv) {
    g_args.clear();
    g_programPath = argc > 0 && argv[0] ? argv[0] : "";
    for (int i = 1; i < argc; ++i) g_args.push_back(Widen(argv[i] ? argv[i] : ""));
}

const std::vector<std::wstring>& CommandLineArgs() { return g_args; }
const std::string& ProgramPath() { return g_programPath; }

std::string ProgramDir() {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the returned length; on failure
    // (-1) the recorded argv[0] stands in.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : g_programPath;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

namespace {

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at s[i] (no overlong forms, no surrogates,
// nothing past U+10FFFF), 0 when there is none; its code point in *pCp.
size_t DecodeUtf8(const std::string& s, size_t i, uint32_t* pCp) {
    // The caller must pass i < s.size(): this byte is read before any length check.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t left = s.size() - i;
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (c < 0x80) {
        *pCp = c;
        return 1;
    }
    // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2. Example: C3
    // A9 gives (3 << 6) | 0x29 = U+00E9.
    if (c >= 0xC2 && c <= 0xDF && left >= 2 && Continuation(at(1))) {
        *pCp = ((c & 0x1Fu) << 6) | (at(1) & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF && left >= 3 && Continuation(at(1)) && Continuation(at(2))) {
        const uint32_t cp = ((c & 0x0Fu) << 12) | ((at(1) & 0x3Fu) << 6) | (at(2) & 0x3Fu);
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
        *pCp = cp;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4 && left >= 4 && Continuation(at(1)) && Continuation(at(2)) && Continuation(at(3))) {
        const uint32_t cp =
            ((c & 0x07u) << 18) | ((at(1) & 0x3Fu) << 12) | ((at(2) & 0x3Fu) << 6) | (at(3) & 0x3Fu);
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
        *pCp = cp;
        return 4;
    }
    return 0;
}

void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr uint32_t kEscapeBase = 0xDC00;  // a stray byte b stands for U+DC00 + b (b >= 0x80)

// Real text cannot collide with this range, because DecodeUtf8 rejects encoded surrogates.
bool IsEscapedByte(uint32_t cp) { return cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF; }

}  // namespace

std::wstring Widen(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        const size_t len = DecodeUtf8(s, i, &cp);
        if (len == 0) {
            // Only one byte is consumed, so decoding resumes at the very next one: a cut-off E2 82
            // becomes U+DCE2, U+DC82. ASCII always decodes, so b is at least 0x80 here.
            cp = kEscapeBase + static_cast<unsigned char>(s[i]);
            i += 1;
        } else {
            i += len;
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

bool NarrowExact(const std::wstring& w, std::string* out) {
    out->clear();
    out->reserve(w.size());
    for (wchar_t wc : w) {
        const uint32_t cp = static_cast<uint32_t>(wc);
        // This test must precede the surrogate test below, whose range includes the escapes.
        if (IsEscapedByte(cp)) {
            out->push_back(static_cast<char>(cp - kEscapeBase));
        } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // On failure *out still holds the part converted so far.
            return false;
        } else {
            AppendUtf8(cp, out);
        }
    }
    return true;
}

std::string Narrow(const std::wstring& w) {
    std::string out;
    out.reserve(w.size());
    for (wchar_t wc : w) {
        const uint32_t cp = static_cast<uint32_t>(wc);
        if (IsEscapedByte(cp)) {
            out.push_back(static_cast<char>(cp - kEscapeBase));
        } else {
            // The replacement U+FFFD is written as EF BF BD, so the original code point cannot be
            // recovered from the result.
            AppendUtf8(cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp, &out);
        }
    }
    return out;
}

}  // namespace win
