// fx_preprocess.h: the C-style preprocessor of HLSL effect files.
//
// Role: turns an effect's text into the one text that everything after it reads (the
// effect parser, the shader compiler, the compiled-effect cache): macros from the
// caller and from #define (object-like and with arguments, # and ##), #undef,
// #if/#ifdef/#ifndef/#elif/#else/#endif with defined(), #include, #line, #error and
// #pragma. Every line of the result knows the file and line it came from, so that
// messages about the result name the original file and line, in included files too.
// A UTF-8 byte-order mark at the start of any file is skipped, CRLF line ends read
// as LF, and backslash-newline joins lines.
// Use: fx::Preprocessed pp; std::string errors;
//      if (!fx::Preprocess(text, "dir/main.fx", defines, fx::FileIncluder({}), pp, errors))
//          report errors ("file:line: error: ..." lines);
//      pp.Location(line) names the origin of a line of pp.text ("dir/inc.fxh:12").
// #pragma lines stay in the result (on their own line) for the shader compiler;
// no other directive does.
// Does NOT: run the shader compiler or touch GL, or open files itself except through
// the includer it is given. Pure and bounded: every input gives a result or an error
// (limits below), never a crash or a hang.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fx {

// A macro given by the caller (D3DXMACRO, `fxinfo -D NAME=VALUE`).
struct Define {
    std::string name;
    std::string value;
};

struct SourceLocation {
    int file = 0;  // index into Preprocessed::fileNames
    int line = 1;
};

// A file read through #include, as it was read.
struct IncludedFile {
    std::string name;         // as messages name it (a path, or the name the includer was given)
    uint64_t contentHash = 0;  // FNV-1a 64 of its bytes
};

// What the preprocessor produced: everything the compiled result depends on besides
// the compiler itself.
struct Preprocessed {
    std::string text;                    // no directives left but #pragma
    std::vector<SourceLocation> lines;   // lines[i]: the origin of line i + 1 of text
    std::vector<std::string> fileNames;  // [0] the effect itself, then includes and #line names
    std::vector<IncludedFile> includes;  // every #include read, in order
    std::vector<Define> macros;          // the caller's macros, as given
    std::string warnings;                // "file:line: warning: ..." lines

    // "file:line" of a line of text; lines past the end belong to the last one.
    std::string Location(int textLine) const;
};

// Finds and reads an included file. `name` as written between the quotes or angle
// brackets; `system` for <name>; `includer` the name (IncludedFile::name) of the file
// that holds the #include. On success fills `resolvedName` (how messages name the
// file, and what it counts as for #pragma once) and `content`; on failure `error`.
using Includer = std::function<bool(const std::string& name, bool system, const std::string& includer,
                                    std::string& resolvedName, std::string& content, std::string& error)>;

// Reads includes from disk as the effect's home platform does: beside the including
// file first, then each of `searchDirs` in order, then the folder of the effect itself
// (the file that holds the first #include). Backslashes in a name are folder
// separators. An empty includer name (text from memory) searches the current folder
// instead of a file's folder.
Includer FileIncluder(std::vector<std::string> searchDirs);

// Limits that keep hostile input bounded.
constexpr int kMaxIncludeDepth = 32;
constexpr size_t kMaxPreprocessedBytes = 16u << 20;

// `includer` may be empty: every #include is then an error. `fileName` names the text
// in messages and is the includer name of its own #include lines.
bool Preprocess(const std::string& source, const std::string& fileName, const std::vector<Define>& defines,
                const Includer& includer, Preprocessed& out, std::string& errors);

// FNV-1a 64.
uint64_t ContentHash(const std::string& bytes);

}  // namespace fx
