// fx_lexer.h: the tokens of effect text, one definition for the preprocessor and the parser.
//
// Role: says where an identifier, a number, a string literal, a comment or a
// punctuator that starts at a position ends, by the HLSL (C-like) rules, so that the
// preprocessor (fx_preprocess.cpp) and the effect parser (fx_parser.cpp) cut the same
// text into the same tokens.
// Use: at a position that is not white space, ask in turn: CommentEnd, IsIdentStart
// then IdentEnd, StartsNumber then NumberEnd, '"' then StringEnd, else a punctuator
// (PunctuatorLength for the preprocessor's multi-character ones; the parser takes one
// character at a time, so that `>>` closing two template brackets stays two).
// Does NOT: keep positions, lines or state of its own, or judge what a token means.
#pragma once

#include <cstddef>
#include <string_view>

namespace fx {

constexpr size_t kNoEnd = std::string_view::npos;

inline bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }

// A digit, or '.' before a digit.
bool StartsNumber(std::string_view s, size_t at);
size_t IdentEnd(std::string_view s, size_t at);
// Digits, letters (suffixes, hex digits), '.', and a sign after the exponent of a
// decimal number: 1.5e-3f is one token, 0x1E+1 three.
size_t NumberEnd(std::string_view s, size_t at);
// Past the closing quote of the string opening at `at`; kNoEnd when it is not closed
// on its line.
size_t StringEnd(std::string_view s, size_t at);
// Past the comment (// to the line's end, /* to */) starting at `at`; `at` when none
// starts there; kNoEnd for a /* never closed.
size_t CommentEnd(std::string_view s, size_t at);
// The length of the longest C punctuator at `at` (1 for any other character).
size_t PunctuatorLength(std::string_view s, size_t at);
bool IsPunctuator(std::string_view s);

}  // namespace fx
