// fx_lexer.cpp: token ends by the C-like rules HLSL keeps.
#include "platform/d3dx9/fx/fx_lexer.h"

#include <cstring>

namespace fx {
namespace {

// The three-character entries come first because PunctuatorLength takes the first match: ">>="
// must give 3 before ">>" can give 2.
const char* const kPunctuators[] = {">>=", "<<=", "...", "##", "->", "++", "--", "<<", ">>", "<=", ">=", "==",
                                    "!=",  "&&",  "||",  "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "::"};

}  // namespace

bool StartsNumber(std::string_view s, size_t at) {
    return at < s.size() && (IsDigit(s[at]) || (s[at] == '.' && at + 1 < s.size() && IsDigit(s[at + 1])));
}

size_t IdentEnd(std::string_view s, size_t at) {
    while (at < s.size() && IsIdentChar(s[at])) ++at;
    return at;
}

// Reads s[at] unchecked, so the caller asks StartsNumber first; starting i at at + 1 also keeps
// s[i - 1] inside the number.
size_t NumberEnd(std::string_view s, size_t at) {
    const bool hex = s[at] == '0' && at + 1 < s.size() && (s[at + 1] == 'x' || s[at + 1] == 'X');
    size_t i = at + 1;
    while (i < s.size()) {
        const char d = s[i];
        if (IsIdentChar(d) || d == '.')
            ++i;
        else if ((d == '+' || d == '-') && !hex && (s[i - 1] == 'e' || s[i - 1] == 'E'))
            ++i;
        else
            break;
    }
    return i;
}

size_t StringEnd(std::string_view s, size_t at) {
    size_t i = at + 1;
    while (i < s.size() && s[i] != '"' && s[i] != '\n') {
        // An escaped quote is stepped over as a pair and does not close the string; a backslash
        // before a newline is not, so the loop ends there with kNoEnd.
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '\n') ++i;
        ++i;
    }
    return i < s.size() && s[i] == '"' ? i + 1 : kNoEnd;
}

size_t CommentEnd(std::string_view s, size_t at) {
    if (at + 1 >= s.size() || s[at] != '/') return at;
    if (s[at + 1] == '/') {
        const size_t nl = s.find('\n', at);
        return nl == std::string_view::npos ? s.size() : nl;
    }
    if (s[at + 1] != '*') return at;
    // Searching from at + 2 keeps the opener's star from also serving as the closer's.
    const size_t close = s.find("*/", at + 2);
    return close == std::string_view::npos ? kNoEnd : close + 2;
}

size_t PunctuatorLength(std::string_view s, size_t at) {
    for (const char* p : kPunctuators) {
        const size_t n = std::strlen(p);
        // compare cuts n at the end of s, so a final "<" matches no longer entry and falls through
        // to 1.
        if (s.compare(at, n, p) == 0) return n;
    }
    return 1;
}

bool IsPunctuator(std::string_view s) {
    if (s.size() == 1) return true;
    for (const char* p : kPunctuators)
        if (s == p) return true;
    return false;
}

}  // namespace fx
