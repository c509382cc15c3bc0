// fx_preprocess.cpp: a token-level C preprocessor. Each file is cut into tokens once
// (comments gone, lines joined, the physical line kept on every token); directives are
// read from the token lines, and macro expansion follows the usual hide-set rule: a
// token produced by expanding a macro never expands that macro again.
#include "platform/d3dx9/fx/fx_preprocess.h"
#include "platform/d3dx9/fx/fx_lexer.h"

#include "platform/d3dx9/file_read.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>

namespace fx {
namespace {

// Turns an effect and the files it includes into one text, with a table of where its lines came
// from. Preprocess defines the caller's macros and runs the top file: Clean and Tokenize cut it
// up, then Run alternates between directives and text tokens, which pass through ExpandNext to
// Emit. An #include runs the same loop on another file, so macros, once-only files, the expansion
// count and the output position are shared, while tokens, #if state and #line shifts belong to one
// file. Errors travel as a thrown Failure that Preprocess turns into text.
constexpr size_t kMaxSourceFileBytes = 4u << 20;
constexpr size_t kMaxExpandedTokens = 1u << 20;
constexpr int kMaxExpressionDepth = 256;
constexpr int kMaxGap = 64;
constexpr size_t kMaxIncludes = 1000;  // files read by #include in all, against unguarded include trees  // blank lines written to keep a text's lines those of its file

// Thrown from any depth and caught in Preprocess, which prints it as `where: error: message`. A
// throw abandons the whole run, so code after a failing check may rely on the check having held.
struct Failure {
    std::string where;  // "file:line"
    std::string message;
};

enum class Kind { Ident, Number, String, Punct, Other };

struct Token {
    Kind kind = Kind::Other;
    std::string text;
    bool space = false;  // whitespace (or a comment) before it
    bool bol = false;    // first token of its line
    std::string indent;  // the first token's: the blanks before it, kept in the result
    int physLine = 1;    // line in its file, before #line
    // Still the default on the tokens kept in FileState::tokens. Next and DirectiveLine fill it in
    // on their copies when a token is read, because the #line shift in force is known only then.
    SourceLocation loc;  // where messages place it
    uint32_t hide = 0;   // hide set: index into Preprocessor::hideSets_
};

// A file's text with the byte-order mark gone, CRLF as LF and backslash-newline
// joins removed; lineOf[i] is the physical line of text[i].
struct CleanText {
    std::string text;
    std::vector<int> lineOf;
};

CleanText Clean(const std::string& raw) {
    CleanText c;
    c.text.reserve(raw.size());
    c.lineOf.reserve(raw.size());
    size_t i = raw.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int line = 1;
    while (i < raw.size()) {
        const char ch = raw[i];
        if (ch == '\\' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            i += 2;
            ++line;
            continue;
        }
        if (ch == '\\' && i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n') {
            i += 3;
            ++line;
            continue;
        }
        // Only the CR is dropped here; the LF is copied in the next round and counts the line. A
        // CR on its own stays, and Tokenize treats it as a blank.
        if (ch == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            ++i;
            continue;
        }
        c.text += ch;
        c.lineOf.push_back(line);
        // The newline belongs to the line it ends, so the count goes up only after it is recorded.
        if (ch == '\n') ++line;
        ++i;
    }
    return c;
}

// Cuts a cleaned file into tokens. Newlines inside block comments do not end a line
// (the comment is one space), as in C.
std::vector<Token> Tokenize(const CleanText& c, const std::string& fileName) {
    std::vector<Token> tokens;
    const std::string& s = c.text;
    size_t i = 0, lineStart = 0;
    bool bol = true, space = false;
    auto fail = [&](size_t at, const std::string& message) -> void {
        const int line = at < c.lineOf.size() ? c.lineOf[at] : (c.lineOf.empty() ? 1 : c.lineOf.back());
        throw Failure{fileName + ":" + std::to_string(line), message};
    };
    while (i < s.size()) {
        const char ch = s[i];
        if (ch == '\n') {
            bol = true;
            space = false;
            lineStart = ++i;
            continue;
        }
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v') {
            space = true;
            ++i;
            continue;
        }
        const size_t comment = CommentEnd(s, i);
        if (comment == kNoEnd) fail(i, "unterminated comment");
        if (comment != i) {
            i = comment;
            space = true;
            continue;
        }
        if (ch == '\0') fail(i, "the text contains a NUL byte");
        Token t;
        const size_t begin = i;
        t.physLine = c.lineOf[i];
        t.bol = bol;
        // Only a line's first token carries an indent. Tabs stay tabs and every other byte before
        // the token, comment text included, becomes a blank, up to 64 characters.
        if (bol)
            for (size_t k = lineStart; k < begin && t.indent.size() < 64; ++k) t.indent += s[k] == '\t' ? '\t' : ' ';
        t.space = space;
        if (IsIdentStart(ch)) {
            i = IdentEnd(s, i);
            t.kind = Kind::Ident;
        } else if (StartsNumber(s, i)) {
            i = NumberEnd(s, i);
            t.kind = Kind::Number;
        } else if (ch == '"') {
            i = StringEnd(s, i);
            if (i == kNoEnd) fail(begin, "unterminated string");
            t.kind = Kind::String;
        } else if (static_cast<unsigned char>(ch) < 0x80 && ch > ' ' && ch != 0x7f && ch != '\'') {
            i += PunctuatorLength(s, i);
            t.kind = Kind::Punct;
        } else {
            ++i;  // a byte no token starts with: passed on, for the parser to judge
            t.kind = Kind::Other;
        }
        t.text = s.substr(begin, i - begin);
        tokens.push_back(std::move(t));
        bol = false;
        space = false;
    }
    return tokens;
}

bool IsPunct(const Token& t, const char* text) { return t.kind == Kind::Punct && t.text == text; }

// In a variadic macro the last entry of `params` is `__VA_ARGS__`, so arguments and parameters
// pair up one to one and Substitute needs no special case. Body tokens keep the locations of the
// definition until TryExpand moves them to the place of use.
struct Macro {
    bool functionLike = false;
    bool variadic = false;
    std::vector<std::string> params;
    std::vector<Token> body;
};

// Spacing counts as present or absent, not by its amount: `1 + 2` equals `1  +  2` but differs
// from `1+2`. Parameter names must match too, even if the bodies mean the same.
bool SameDefinition(const Macro& a, const Macro& b) {
    if (a.functionLike != b.functionLike || a.variadic != b.variadic || a.params != b.params ||
        a.body.size() != b.body.size())
        return false;
    for (size_t i = 0; i < a.body.size(); ++i)
        if (a.body[i].text != b.body[i].text || (i > 0 && a.body[i].space != b.body[i].space)) return false;
    return true;
}

// For `#if 0`, `#elif 1`, `#else`: the entry starts with active and taken false, #elif sets both
// to true, and #else then finds taken set and turns active off.
struct Conditional {
    bool active;      // this branch is read
    bool taken;       // some branch of this #if was read
    bool sawElse;
    bool parentActive;
    int line;
};

// Made anew by each Run, so an #if has to be closed in the file that opened it and a #line does
// not reach into included files or back out of them.
struct FileState {
    std::vector<Token> tokens;
    size_t at = 0;
    int file = 0;       // Preprocessed::fileNames index of the lines that follow
    int lineDelta = 0;  // #line: added to physical lines
    std::string name;   // the includer name of this file
    std::vector<Conditional> conditionals;
    // The innermost entry answers for all outer ones, because If, Elif and ElseEndif keep `active`
    // false whenever the parent is inactive.
    bool Active() const { return conditionals.empty() || conditionals.back().active; }
};

// Tokens still to be read: a stack of pending tokens (expansions, pushed back in
// reverse) over, at the top level, the current file's line.
struct Stream {
    std::vector<Token> pending;  // back() is next
    FileState* file = nullptr;   // null: only the pending tokens
};

class Preprocessor {
public:
    // Set 0 has to be the empty set: a new token's `hide` is 0 and Union takes 0 as a shortcut.
    // The includer and the output are kept by reference and must outlive this object.
    Preprocessor(const Includer& includer, Preprocessed& out) : includer_(includer), out_(out) {
        hideSets_.emplace_back();
        hideIndex_.emplace(std::vector<int>{}, 0u);
    }

    // NAME, or NAME(params) for a macro with arguments.
    void DefineFromCaller(const Define& d, const std::string& fileName) {
        const size_t nameEnd = d.name.find('(');
        const std::string bare = d.name.substr(0, nameEnd);
        const bool valid = !bare.empty() && IsIdentStart(bare[0]) &&
                           std::all_of(bare.begin(), bare.end(), IsIdentChar) &&
                           (nameEnd == std::string::npos || d.name.back() == ')');
        if (!valid) throw Failure{fileName + ":1", "the macro '" + d.name + "' given to the compiler has no valid name"};
        // The blank between name and value decides how DefineMacro reads a leading parenthesis.
        // `N` with value `(1)` becomes `N (1)`, a plain macro with body `(1)`; `N(x)` keeps its
        // parenthesis tight and takes a parameter.
        CleanText c = Clean(d.name + " " + d.value);
        // In Tokenize a newline would clear the space flag; as a blank, a line break in the value
        // still separates its tokens.
        for (char& ch : c.text)
            if (ch == '\n') ch = ' ';
        std::vector<Token> tokens = Tokenize(c, fileName);
        for (Token& t : tokens) t.loc = SourceLocation{0, 1};
        if (tokens.empty() || tokens[0].kind != Kind::Ident)
            throw Failure{fileName + ":1", "the macro '" + d.name + "' given to the compiler has no valid name"};
        DefineMacro(tokens, nullptr);
    }

    // Reads one file to its end, writing to the shared output. Include calls it again for a nested
    // file, with `depth` one higher, and the outer loop then goes on after the directive.
    void Run(const std::string& raw, const std::string& name, int depth) {
        FileState fs;
        fs.file = FileIndex(name);
        fs.name = name;
        fs.tokens = Tokenize(Clean(raw), name);
        Stream stream;
        stream.file = &fs;
        while (fs.at < fs.tokens.size()) {
            const Token& t = fs.tokens[fs.at];
            // This test comes before the one for an inactive branch, because the #else or #endif
            // that ends a skipped branch must still be seen.
            if (t.bol && IsPunct(t, "#")) {
                Directive(fs, depth);
                continue;
            }
            if (!fs.Active()) {
                ++fs.at;
                continue;
            }
            Token expanded;
            // What an expansion pushed back is used up before the loop looks at the file again.
            // The tests above therefore see file tokens only, and no directive runs while an
            // expansion is under way.
            if (ExpandNext(stream, expanded)) Emit(expanded);
            while (!stream.pending.empty())
                if (ExpandNext(stream, expanded)) Emit(expanded);
        }
        if (!fs.conditionals.empty())
            throw Failure{out_.fileNames[fs.file] + ":" + std::to_string(fs.conditionals.back().line),
                          "#if without #endif"};
    }

    // Ends the last line. This newline gets no entry in out_.lines, and an empty result stays
    // empty.
    void Finish() {
        if (!out_.text.empty()) out_.text += '\n';
    }

private:
    // ---- locations and output ---------------------------------------------------------
    int FileIndex(const std::string& name) {
        // A name seen before keeps its number. Emit compares numbers to notice a change of file,
        // so two numbers for one name would break the text into extra lines.
        for (size_t i = 0; i < out_.fileNames.size(); ++i)
            if (out_.fileNames[i] == name) return static_cast<int>(i);
        out_.fileNames.push_back(name);
        return static_cast<int>(out_.fileNames.size() - 1);
    }

    // Uses the file number and shift in force now, so it has to be called as the token is read,
    // before a later #line changes them.
    SourceLocation LocOf(const FileState& fs, const Token& t) const {
        return SourceLocation{fs.file, t.physLine + fs.lineDelta};
    }

    // The token must have its location filled in; one taken straight from FileState::tokens would
    // be reported at its default place.
    [[noreturn]] void Fail(const Token& t, const std::string& message) const {
        throw Failure{out_.fileNames[t.loc.file] + ":" + std::to_string(t.loc.line), message};
    }

    void Warn(const SourceLocation& loc, const std::string& message) {
        out_.warnings += out_.fileNames[loc.file] + ":" + std::to_string(loc.line) + ": warning: " + message + "\n";
    }

    // Keeps one entry in out_.lines for each line begun: the first line gets an entry but no
    // newline before it. Location depends on this when it uses a text line as an index. Clearing
    // lastText_ marks the line as empty, so no blank is put before its first token.
    void NewLine(const SourceLocation& loc) {
        if (!out_.lines.empty()) out_.text += '\n';
        out_.lines.push_back(loc);
        lastText_.clear();
    }

    // Tells whether two tokens written side by side would be read as one. A `-` followed by a `-`
    // from a macro would turn into `--`; the second test, with two characters of the next token,
    // catches `<` followed by `<=`, which would read as `<<=`.
    static bool NeedsSpace(const std::string& prev, Kind prevKind, const Token& next) {
        if (prev.empty()) return false;
        const char a = prev.back(), b = next.text[0];
        if ((IsIdentChar(a) || prevKind == Kind::Number) && (IsIdentChar(b) || b == '.')) return true;
        if (prevKind == Kind::Punct && next.kind == Kind::Punct)
            return IsPunctuator(prev + b) || (prev.size() == 1 && IsPunctuator(prev + next.text.substr(0, 2)));
        return false;
    }

    // Moves the output to the token's line first and then writes the token, separated from its
    // neighbour where the source had a blank or NeedsSpace asks for one.
    void Emit(const Token& t) {
        if (out_.text.size() + t.text.size() + 1 > kMaxPreprocessedBytes)
            Fail(t, "the preprocessed effect is larger than " + std::to_string(kMaxPreprocessedBytes) + " bytes");
        if (out_.lines.empty()) NewLine(SourceLocation{t.loc.file, t.loc.line - 1 <= kMaxGap ? 1 : t.loc.line});
        if (forceNewLine_) {
            NewLine(t.loc);
            forceNewLine_ = false;
        } else {
            const SourceLocation cur = out_.lines.back();
            if (t.loc.file != cur.file || t.loc.line < cur.line || t.loc.line - cur.line > kMaxGap) {
                NewLine(t.loc);
            } else {
                // A little forward in the same file: blank lines keep the text's lines
                // those of the file, so that a plain effect reads line for line as written.
                for (int l = cur.line + 1; l <= t.loc.line; ++l) NewLine(SourceLocation{cur.file, l});
            }
        }
        // The indent is written only if the token starts both its source line and the output line;
        // tokens of an expansion later in a line have `bol` off.
        if (lastText_.empty() && t.bol) out_.text += t.indent;
        if (!lastText_.empty() && (t.space || NeedsSpace(lastText_, lastKind_, t))) out_.text += ' ';
        out_.text += t.text;
        lastText_ = t.text;
        lastKind_ = t.kind;
    }

    // Writes a whole line of its own for a directive that is passed on. The flag makes the next
    // token start a new line even if its location equals this one, since text behind the directive
    // would become part of it.
    void EmitLine(const SourceLocation& loc, const std::string& text) {
        if (out_.text.size() + text.size() + 1 > kMaxPreprocessedBytes)
            throw Failure{out_.fileNames[loc.file] + ":" + std::to_string(loc.line), "the preprocessed effect is too large"};
        NewLine(loc);
        out_.text += text;
        forceNewLine_ = true;
    }

    // ---- hide sets --------------------------------------------------------------------
    uint32_t Intern(std::vector<int> set) {
        // Equal sets share one number, so TryExpand can store a set in a token as a single
        // integer. The vector must be sorted and free of duplicates, or equal sets would get
        // different numbers and the searches in Hidden and With would fail.
        const auto it = hideIndex_.find(set);
        if (it != hideIndex_.end()) return it->second;
        hideSets_.push_back(set);
        const uint32_t id = static_cast<uint32_t>(hideSets_.size() - 1);
        hideIndex_.emplace(std::move(set), id);
        return id;
    }
    bool Hidden(uint32_t set, int macro) const {
        const std::vector<int>& s = hideSets_[set];
        return std::binary_search(s.begin(), s.end(), macro);
    }
    uint32_t With(uint32_t set, int macro) {
        // Works on a copy: the stored set may belong to other tokens, and Intern can grow
        // hideSets_, which would leave a reference dangling.
        std::vector<int> s = hideSets_[set];
        const auto at = std::lower_bound(s.begin(), s.end(), macro);
        if (at != s.end() && *at == macro) return set;
        s.insert(at, macro);
        return Intern(std::move(s));
    }
    // Number 0 is the empty set, so the union with it is simply the other operand and no new
    // vector is built.
    uint32_t Union(uint32_t a, uint32_t b) {
        if (a == b || b == 0) return a;
        if (a == 0) return b;
        std::vector<int> s;
        std::set_union(hideSets_[a].begin(), hideSets_[a].end(), hideSets_[b].begin(), hideSets_[b].end(),
                       std::back_inserter(s));
        return Intern(std::move(s));
    }
    // Two sets with nothing in common give an empty vector, which Intern maps back to number 0.
    uint32_t Intersection(uint32_t a, uint32_t b) {
        if (a == b) return a;
        std::vector<int> s;
        std::set_intersection(hideSets_[a].begin(), hideSets_[a].end(), hideSets_[b].begin(), hideSets_[b].end(),
                              std::back_inserter(s));
        return Intern(std::move(s));
    }

    // ---- reading ----------------------------------------------------------------------
    bool Next(Stream& s, Token& t) {
        // Pending tokens come first and already have their location. Only when they run out is a
        // token of the file taken, and it is located at that moment.
        if (!s.pending.empty()) {
            t = std::move(s.pending.back());
            s.pending.pop_back();
            return true;
        }
        if (!s.file || s.file->at >= s.file->tokens.size()) return false;
        const Token& f = s.file->tokens[s.file->at];
        if (f.bol && IsPunct(f, "#")) return false;  // a directive ends the text
        t = f;
        t.loc = LocOf(*s.file, f);
        ++s.file->at;
        return true;
    }

    // Looks at what Next would return without taking it. A token of the file is not located yet,
    // so only its kind and text may be used, and the pointer goes stale once the stream is read or
    // added to.
    const Token* Peek(Stream& s) {
        if (!s.pending.empty()) return &s.pending.back();
        if (!s.file || s.file->at >= s.file->tokens.size()) return nullptr;
        const Token& f = s.file->tokens[s.file->at];
        if (f.bol && IsPunct(f, "#")) return nullptr;
        return &f;
    }

    // The sum runs over the whole job and is never reset. With a chain of macros that each name
    // the next one twice, 19 levels cost 2 + 4 + ... = 1048574 tokens and pass; a twentieth level
    // exceeds the limit of 1048576.
    void Count(size_t n, const Token& at) {
        expanded_ += n;
        if (expanded_ > kMaxExpandedTokens) Fail(at, "macro expansion produces too many tokens");
    }

    // Reads one token and expands it while it names a macro; false at the end.
    bool ExpandNext(Stream& s, Token& out) {
        // An expansion goes back into the stream, so the next round reads its first token and may
        // expand that in turn. A macro with an empty body just lets the loop go on to the token
        // after it.
        while (Next(s, out)) {
            if (out.kind != Kind::Ident || !TryExpand(s, out)) return true;
        }
        return false;
    }

    // Returns false if the token is to stand as it is. On true, its replacement lies in s.pending
    // and the caller must read again. With `#define A B` and `#define B A`, the name A gives B
    // hiding {A}, which gives A hiding {A, B}, and that A is left alone.
    bool TryExpand(Stream& s, const Token& name) {
        if (name.text == "__LINE__" || name.text == "__FILE__") {
            Token t = name;
            if (name.text == "__LINE__") {
                t.kind = Kind::Number;
                t.text = std::to_string(name.loc.line);
            } else {
                t.kind = Kind::String;
                t.text = Stringize(out_.fileNames[name.loc.file]);
            }
            s.pending.push_back(std::move(t));
            return true;
        }
        const auto it = macroIds_.find(name.text);
        if (it == macroIds_.end() || Hidden(name.hide, it->second)) return false;
        const int id = it->second;
        // The reference holds through the argument reading and substitution below, because macros_
        // grows only in DefineMacro and no directive runs during an expansion.
        const Macro& m = macros_[id];
        std::vector<Token> result;
        if (!m.functionLike) {
            result = Substitute(m, {}, name);
            for (Token& t : result) t.hide = Union(With(name.hide, id), t.hide);
        } else {
            const Token* open = Peek(s);
            // A macro with parameters that is named without a parenthesis stays a plain name. The
            // parenthesis may be on a later line, since line ends are no tokens, but not beyond a
            // directive.
            if (!open || !IsPunct(*open, "(")) return false;
            Token paren;
            Next(s, paren);
            uint32_t closeHide = 0;
            std::vector<std::vector<Token>> args = ReadArguments(s, m, name, closeHide);
            result = Substitute(m, args, name);
            // If a call begins inside an expansion and its closing parenthesis comes from outside,
            // only macros hidden at both ends stay hidden, plus this one.
            const uint32_t hs = With(Intersection(name.hide, closeHide), id);
            for (Token& t : result) t.hide = Union(hs, t.hide);
        }
        Count(result.size(), name);
        for (Token& t : result) {
            // Results take the place of the macro's name, wherever their text was defined. A call
            // spread over several lines therefore comes out on the line where it starts.
            t.loc = name.loc;
            t.bol = false;
        }
        if (!result.empty()) {
            // The first token stands where the name stood, so it takes over the name's spacing and
            // indent.
            result[0].space = name.space;
            result[0].bol = name.bol;
            result[0].indent = name.indent;
        }
        // The last element of pending is read next, so the result goes in backwards.
        for (auto r = result.rbegin(); r != result.rend(); ++r) s.pending.push_back(std::move(*r));
        return true;
    }

    // Collects the raw tokens up to the matching parenthesis; the opening one is already consumed.
    // `F((a,b),c)` gives two arguments, `(a,b)` and `c`, since the first comma is seen at level 1.
    // On return there are exactly as many arguments as parameters, which Substitute needs for its
    // indexing.
    std::vector<std::vector<Token>> ReadArguments(Stream& s, const Macro& m, const Token& name,
                                                  uint32_t& closeHide) {
        std::vector<std::vector<Token>> args(1);
        int level = 0;
        Token t;
        for (;;) {
            if (!Next(s, t)) Fail(name, "unterminated argument list invoking macro '" + name.text + "'");
            if (IsPunct(t, "(")) ++level;
            // The level is tested before it is lowered, so 0 means the parenthesis that closes the
            // call; the nested ones only step down a level.
            if (IsPunct(t, ")") && level-- == 0) {
                closeHide = t.hide;
                break;
            }
            // Once the last parameter of a variadic macro is being filled, commas belong to it:
            // with `F(a, ...)`, `F(1,2,3)` gives `1` and `2,3`.
            const bool intoVariadic = m.variadic && args.size() == m.params.size();
            if (IsPunct(t, ",") && level == 0 && !intoVariadic) {
                args.emplace_back();
                continue;
            }
            args.back().push_back(std::move(t));
            Count(1, name);
        }
        const size_t wanted = m.params.size();
        // `F()` always reads as one empty argument. That is right for one parameter, but has to
        // become none for a macro without parameters.
        if (wanted == 0 && args.size() == 1 && args[0].empty()) args.clear();
        // The variadic part may be left out altogether: `F(1)` for `F(a, ...)` gets an empty
        // second argument.
        if (m.variadic && args.size() + 1 == wanted) args.emplace_back();
        if (args.size() != wanted)
            Fail(name, "macro '" + name.text + "' takes " + std::to_string(wanted) + " argument" +
                           (wanted == 1 ? "" : "s") + ", " + std::to_string(args.size()) + " given");
        return args;
    }

    // Expands tokens as if nothing followed them: the stream has no file, so a macro name at the
    // end cannot take its parenthesis from the text behind the list. It can still do so later,
    // when TryExpand's result is read again.
    std::vector<Token> ExpandList(const std::vector<Token>& tokens) {
        Stream sub;
        sub.pending.assign(tokens.rbegin(), tokens.rend());
        std::vector<Token> out;
        Token t;
        while (ExpandNext(sub, t)) out.push_back(std::move(t));
        return out;
    }

    // Puts a backslash before each quote and backslash, so a path such as `a\b.fx` from `__FILE__`
    // becomes `"a\\b.fx"`.
    static std::string Stringize(const std::string& text) {
        std::string s = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') s += '\\';
            s += c;
        }
        return s + "\"";
    }

    // Joins the tokens with one blank wherever the source had white space, and drops the blank
    // before the first one.
    static std::string Spell(const std::vector<Token>& tokens) {
        std::string s;
        for (const Token& t : tokens) {
            if (!s.empty() && t.space) s += ' ';
            s += t.text;
        }
        return s;
    }

    int ParamIndex(const Macro& m, const Token& t) const {
        if (t.kind != Kind::Ident) return -1;
        for (size_t i = 0; i < m.params.size(); ++i)
            if (m.params[i] == t.text) return static_cast<int>(i);
        return -1;
    }

    // `a ## b`: the last token of `out` and the first of `rhs` become one (or, when the
    // joined text is no single token, the tokens it reads as).
    void Paste(std::vector<Token>& out, std::vector<Token> rhs, const Token& at) {
        if (rhs.empty()) return;
        if (out.empty()) {
            out.insert(out.end(), rhs.begin(), rhs.end());
            return;
        }
        Token left = out.back();
        out.pop_back();
        CleanText c;
        c.text = left.text + rhs[0].text;
        // Tokenize looks up a line for each token, so lineOf must be as long as the text. The
        // value does not matter, since the tokens are located at the place of use below.
        c.lineOf.assign(c.text.size(), 1);
        // Cutting the joined text again gives the right kind: `a` and `1` become the name `a1`,
        // `+` and `+` the single operator `++`.
        std::vector<Token> joined = Tokenize(c, out_.fileNames[at.loc.file]);
        for (size_t i = 0; i < joined.size(); ++i) {
            joined[i].space = i == 0 ? left.space : false;
            joined[i].hide = left.hide;
            joined[i].loc = at.loc;
        }
        out.insert(out.end(), joined.begin(), joined.end());
        out.insert(out.end(), rhs.begin() + 1, rhs.end());
    }

    // Copies the body and puts arguments in place of parameters. Operands of `#` and `##` are
    // inserted as written, other uses fully expanded. With `#define N 4` and `#define S(x) #x x`,
    // `S(N)` gives `"N" 4`. The result is not expanded again here; TryExpand pushes it back for
    // that.
    std::vector<Token> Substitute(const Macro& m, const std::vector<std::vector<Token>>& args, const Token& at) {
        std::vector<Token> out;
        std::vector<std::vector<Token>> expandedArgs(args.size());
        std::vector<bool> haveExpanded(args.size(), false);
        const std::vector<Token>& body = m.body;
        for (size_t i = 0; i < body.size(); ++i) {
            const Token& t = body[i];
            if (m.functionLike && IsPunct(t, "#") && i + 1 < body.size() && ParamIndex(m, body[i + 1]) >= 0) {
                Token str = t;
                str.kind = Kind::String;
                str.text = Stringize(Spell(args[ParamIndex(m, body[i + 1])]));
                out.push_back(std::move(str));
                ++i;
                continue;
            }
            // The right operand is consumed here and becomes part of `out`, so in `a ## b ## c`
            // the second operator works on what the first one produced.
            if (IsPunct(t, "##") && i + 1 < body.size()) {
                const Token& r = body[i + 1];
                const int p = ParamIndex(m, r);
                Paste(out, p >= 0 ? args[p] : std::vector<Token>{r}, at);
                ++i;
                continue;
            }
            const int p = ParamIndex(m, t);
            if (p < 0) {
                out.push_back(t);
                continue;
            }
            // A parameter before `##` stays unexpanded; its tokens are added now, and the operator
            // in the next round takes the last of them as its left side.
            const bool pasted = i + 1 < body.size() && IsPunct(body[i + 1], "##");
            if (pasted) {
                const size_t first = out.size();
                out.insert(out.end(), args[p].begin(), args[p].end());
                if (first < out.size()) out[first].space = t.space;
                continue;
            }
            // Each argument is expanded at most once per call and then reused, however often the
            // body names it.
            if (!haveExpanded[p]) {
                expandedArgs[p] = ExpandList(args[p]);
                haveExpanded[p] = true;
            }
            const size_t first = out.size();
            out.insert(out.end(), expandedArgs[p].begin(), expandedArgs[p].end());
            if (first < out.size()) out[first].space = t.space;
            Count(expandedArgs[p].size(), at);
        }
        return out;
    }

    // ---- directives -------------------------------------------------------------------
    // The tokens of the directive line that starts at fs.at ('#'), located.
    std::vector<Token> DirectiveLine(FileState& fs) {
        // The tokens end at the next one that starts a line, not at a physical line end, so joined
        // lines and lines inside a block comment still belong to the directive. Afterwards fs.at
        // is past the directive, whatever becomes of it.
        std::vector<Token> line;
        ++fs.at;
        while (fs.at < fs.tokens.size() && !fs.tokens[fs.at].bol) {
            Token t = fs.tokens[fs.at++];
            t.loc = LocOf(fs, t);
            line.push_back(std::move(t));
        }
        return line;
    }

    // Conditionals are handled even in a skipped branch, to keep the nesting right. All others
    // come after the Active test, so an #error, an #include or an unknown directive in a skipped
    // branch has no effect.
    void Directive(FileState& fs, int depth) {
        const Token hash = fs.tokens[fs.at];
        const SourceLocation hashLoc = LocOf(fs, hash);
        std::vector<Token> line = DirectiveLine(fs);
        if (line.empty()) return;  // the null directive
        const std::string name = line[0].kind == Kind::Ident ? line[0].text : std::string();
        std::vector<Token> rest(line.begin() + 1, line.end());
        if (name == "if" || name == "ifdef" || name == "ifndef") return If(fs, name, rest, line[0]);
        if (name == "elif") return Elif(fs, rest, line[0]);
        if (name == "else" || name == "endif") return ElseEndif(fs, name, line[0]);
        if (!fs.Active()) return;
        if (name == "define") return DefineMacro(rest, &line[0]);
        if (name == "undef") {
            if (rest.empty() || rest[0].kind != Kind::Ident) Fail(line[0], "#undef needs a macro name");
            // The definition stays in macros_ and only the name is forgotten; a later #define of
            // that name gets a new id. Removing an unknown name does nothing.
            macroIds_.erase(rest[0].text);
            return;
        }
        if (name == "include") return Include(fs, rest, line[0], depth);
        if (name == "line") return Line(fs, rest, line[0]);
        if (name == "error") Fail(line[0], "#error " + Spell(rest));
        if (name == "pragma") {
            if (rest.size() == 1 && rest[0].text == "once") {
                // The mark is set only when the directive is reached, so it takes effect from the
                // next #include of this file onward.
                onceFiles_.insert(fs.name);
                return;
            }
            EmitLine(hashLoc, "#pragma " + Spell(rest));
            return;
        }
        Fail(line[0], "unknown preprocessor directive '#" + line[0].text + "'");
    }

    // An entry is pushed even if the surrounding branch is skipped, so that the matching #endif
    // has something to remove. The condition is not looked at then, and a malformed one in skipped
    // text is no error.
    void If(FileState& fs, const std::string& name, const std::vector<Token>& rest, const Token& at) {
        if (fs.conditionals.size() >= 256) Fail(at, "#if nested too deeply");
        const bool parent = fs.Active();
        bool value = false;
        if (parent) {
            if (name == "if") {
                value = Evaluate(rest, at);
            } else {
                if (rest.empty() || rest[0].kind != Kind::Ident) Fail(at, "#" + name + " needs a macro name");
                value = IsDefined(rest[0].text) == (name == "ifdef");
            }
        }
        fs.conditionals.push_back(Conditional{parent && value, parent && value, false, parent, at.loc.line});
    }

    void Elif(FileState& fs, const std::vector<Token>& rest, const Token& at) {
        if (fs.conditionals.empty()) Fail(at, "#elif without #if");
        Conditional& c = fs.conditionals.back();
        if (c.sawElse) Fail(at, "#elif after #else");
        // With an earlier branch taken, or a skipped parent, the condition is not evaluated at
        // all, so errors in it do not matter.
        if (!c.parentActive || c.taken) {
            c.active = false;
            return;
        }
        c.active = Evaluate(rest, at);
        c.taken = c.active;
    }

    void ElseEndif(FileState& fs, const std::string& name, const Token& at) {
        if (fs.conditionals.empty()) Fail(at, "#" + name + " without #if");
        if (name == "endif") {
            fs.conditionals.pop_back();
            return;
        }
        Conditional& c = fs.conditionals.back();
        if (c.sawElse) Fail(at, "#else after #else");
        c.sawElse = true;
        // Marking the group as taken afterwards has no effect on this line's result, which uses
        // the old value.
        c.active = c.parentActive && !c.taken;
        c.taken = true;
    }

    bool IsDefined(const std::string& name) const {
        return macroIds_.count(name) || name == "__LINE__" || name == "__FILE__";
    }

    // Expects the tokens after `#define`, name first. `at` is the directive's token for messages
    // and is null for macros from the caller. Nothing is stored until every check has passed.
    void DefineMacro(const std::vector<Token>& line, const Token* at) {
        if (line.empty() || line[0].kind != Kind::Ident) {
            if (at) Fail(*at, "#define needs a macro name");
            throw Failure{out_.fileNames[0] + ":1", "a macro needs a name"};
        }
        const Token& name = line[0];
        if (name.text == "defined" || name.text == "__LINE__" || name.text == "__FILE__")
            Fail(name, "'" + name.text + "' cannot be defined");
        Macro m;
        size_t i = 1;
        // Only a parenthesis directly behind the name starts a parameter list: `F(x) x` has a
        // parameter, `F (x)` has the body `(x)`.
        if (i < line.size() && IsPunct(line[i], "(") && !line[i].space) {
            m.functionLike = true;
            ++i;
            for (;;) {
                if (i >= line.size()) Fail(name, "missing ')' in the parameters of macro '" + name.text + "'");
                // The closing parenthesis is accepted here only for an empty list. After a comma,
                // as in `F(a,)`, it falls through to the error for a missing name.
                if (IsPunct(line[i], ")") && m.params.empty()) {
                    ++i;
                    break;
                }
                if (IsPunct(line[i], "...")) {
                    m.variadic = true;
                    m.params.push_back("__VA_ARGS__");
                } else if (line[i].kind == Kind::Ident) {
                    if (std::find(m.params.begin(), m.params.end(), line[i].text) != m.params.end())
                        Fail(line[i], "duplicate macro parameter '" + line[i].text + "'");
                    m.params.push_back(line[i].text);
                } else {
                    Fail(line[i], "expected a parameter name in macro '" + name.text + "', found '" + line[i].text +
                                      "'");
                }
                ++i;
                if (i < line.size() && IsPunct(line[i], ")") ) {
                    ++i;
                    break;
                }
                if (m.variadic || i >= line.size() || !IsPunct(line[i], ","))
                    Fail(name, "expected ',' or ')' in the parameters of macro '" + name.text + "'");
                ++i;
            }
        }
        m.body.assign(line.begin() + static_cast<long>(i), line.end());
        for (Token& t : m.body) t.bol = false;
        if (!m.body.empty() && (IsPunct(m.body.front(), "##") || IsPunct(m.body.back(), "##")))
            Fail(name, "'##' cannot start or end the body of macro '" + name.text + "'");
        // The blank between name and body is no part of the body, and must not show up when the
        // macro is redefined or turned into a string.
        if (!m.body.empty()) m.body.front().space = false;
        const auto found = macroIds_.find(name.text);
        if (found != macroIds_.end()) {
            // A different definition draws a warning and an identical one is silent. The new one
            // wins in both cases and keeps the old id.
            if (!SameDefinition(macros_[found->second], m)) Warn(name.loc, "macro '" + name.text + "' redefined");
            macros_[found->second] = std::move(m);
            return;
        }
        macros_.push_back(std::move(m));
        macroIds_.emplace(name.text, static_cast<int>(macros_.size() - 1));
    }

    // Tries the name as written first and expands macros only if it starts with neither a quote
    // nor `<`, so a macro that happens to match part of a path in angle brackets does not change
    // it.
    void Include(FileState& fs, const std::vector<Token>& rest, const Token& at, int depth) {
        std::string target;
        bool system = false;
        if (!rest.empty() && rest[0].kind == Kind::String) {
            target = rest[0].text.substr(1, rest[0].text.size() - 2);
        } else if (!rest.empty() && IsPunct(rest[0], "<")) {
            std::string raw;
            size_t k = 1;
            for (; k < rest.size() && !IsPunct(rest[k], ">"); ++k) {
                if (k > 1 && rest[k].space) raw += ' ';
                raw += rest[k].text;
            }
            if (k >= rest.size()) Fail(at, "#include <...> without '>'");
            target = raw;
            system = true;
        } else {
            const std::vector<Token> expanded = ExpandList(rest);
            if (expanded.size() == 1 && expanded[0].kind == Kind::String) {
                target = expanded[0].text.substr(1, expanded[0].text.size() - 2);
            } else if (expanded.size() >= 3 && IsPunct(expanded.front(), "<") && IsPunct(expanded.back(), ">")) {
                target = Spell(std::vector<Token>(expanded.begin() + 1, expanded.end() - 1));
                system = true;
            } else {
                Fail(at, "#include expects \"file\" or <file>");
            }
        }
        if (target.empty()) Fail(at, "#include names no file");
        if (!includer_) Fail(at, "cannot include '" + target + "': no include handler for an effect from memory");
        std::string resolved, content, error;
        // fs.name is the path this file was itself found under, which lets the includer resolve a
        // name relative to the including file.
        if (!includer_(target, system, fs.name, resolved, content, error))
            Fail(at, "cannot include '" + target + "'" + (error.empty() ? "" : ": " + error));
        // This needs the resolved path, which only the includer can give, so the content has been
        // read by now. A skipped file gets no new entry in out_.includes.
        if (onceFiles_.count(resolved)) return;
        if (out_.includes.size() >= kMaxIncludes)
            Fail(at, "more than " + std::to_string(kMaxIncludes) + " files included");
        if (depth + 1 > kMaxIncludeDepth)
            Fail(at, "#include nested more than " + std::to_string(kMaxIncludeDepth) + " deep");
        // The entry is made before the file is read through, so includes are listed in the order
        // they are met, and a file included twice is listed and counted twice. `resolved` becomes
        // the new file's name for its own includes.
        out_.includes.push_back(IncludedFile{resolved, ContentHash(content)});
        Run(content, resolved, depth + 1);
    }

    void Line(FileState& fs, const std::vector<Token>& rest, const Token& at) {
        const std::vector<Token> expanded = ExpandList(rest);
        if (expanded.empty() || expanded[0].kind != Kind::Number ||
            expanded[0].text.find_first_not_of("0123456789") != std::string::npos || expanded[0].text.size() > 9)
            Fail(at, "#line needs a line number");
        // At most nine digits get this far, so the value fits an int and stoi cannot throw;
        // Preprocess would not catch that exception.
        const int number = std::stoi(expanded[0].text);
        if (expanded.size() >= 2) {
            if (expanded[1].kind != Kind::String || expanded.size() > 2) Fail(at, "#line takes a number and a file name");
            fs.file = FileIndex(expanded[1].text.substr(1, expanded[1].text.size() - 2));
        }
        // The line after the directive is `number`.
        int nextPhys = at.physLine + 1;
        for (const Token& t : rest) nextPhys = std::max(nextPhys, t.physLine + 1);
        fs.lineDelta = number - nextPhys;
    }

    // ---- #if expressions --------------------------------------------------------------
    bool Evaluate(const std::vector<Token>& rest, const Token& at) {
        // `defined X` and `defined(X)` before expansion, so that X stays a name.
        std::vector<Token> pre;
        // If X were defined as nothing, expanding first would turn `defined(X)` into `defined()`.
        // Each test is therefore replaced by a 1 or 0 token, which macro expansion leaves alone.
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i].kind == Kind::Ident && rest[i].text == "defined") {
                size_t k = i + 1;
                const bool paren = k < rest.size() && IsPunct(rest[k], "(");
                if (paren) ++k;
                if (k >= rest.size() || rest[k].kind != Kind::Ident) Fail(at, "'defined' needs a macro name");
                const bool value = IsDefined(rest[k].text);
                if (paren && (k + 1 >= rest.size() || !IsPunct(rest[k + 1], ")"))) Fail(at, "missing ')' after 'defined'");
                Token v = rest[i];
                v.kind = Kind::Number;
                v.text = value ? "1" : "0";
                pre.push_back(std::move(v));
                i = paren ? k + 1 : k;
                continue;
            }
            pre.push_back(rest[i]);
        }
        // The tokens, the position and the place for messages are members that the parsing methods
        // below share, so they must be reset before Ternary starts.
        exprTokens_ = ExpandList(pre);
        exprAt_ = 0;
        exprWhere_ = &at;
        if (exprTokens_.empty()) Fail(at, "#if with no expression");
        const int64_t v = Ternary(0);
        // Ternary stops at the first token it cannot use; one left over, as in `1 2`, means the
        // expression is malformed.
        if (exprAt_ < exprTokens_.size()) Fail(at, "unexpected '" + exprTokens_[exprAt_].text + "' in #if");
        return v != 0;
    }

    const Token* PeekExpr() const { return exprAt_ < exprTokens_.size() ? &exprTokens_[exprAt_] : nullptr; }
    bool AcceptExpr(const char* op) {
        const Token* t = PeekExpr();
        if (t && IsPunct(*t, op)) {
            ++exprAt_;
            return true;
        }
        return false;
    }
    [[noreturn]] void ExprFail(const std::string& message) const { Fail(*exprWhere_, message + " in #if"); }
    // Bounds the recursion, and with it the stack. A pair of parentheses goes through Unary,
    // Ternary and Binary and costs three levels, so 84 nested pairs around a number end at depth
    // 254 and pass, while 85 reach 257 and fail.
    void Deeper(int depth) const {
        if (depth > kMaxExpressionDepth) ExprFail("expression nested too deeply");
    }

    // Brings an unsigned result back as the signed value with the same bits. Arithmetic is done
    // unsigned because signed overflow is undefined in C++.
    static int64_t Wrap(uint64_t v) {
        int64_t r;
        std::memcpy(&r, &v, sizeof r);
        return r;
    }

    int64_t Ternary(int depth) {
        Deeper(depth);
        const int64_t c = Binary(0, depth + 1);
        if (!AcceptExpr("?")) return c;
        const int64_t a = Ternary(depth + 1);
        if (!AcceptExpr(":")) ExprFail("missing ':'");
        const int64_t b = Ternary(depth + 1);
        return c ? a : b;
    }

    // A higher number binds tighter. The result 0 stands for anything that is no binary operator,
    // such as `)`, `?` or `:`, and makes Binary stop there.
    static int Precedence(const std::string& op) {
        static const std::pair<const char*, int> kOps[] = {
            {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5},  {"==", 6}, {"!=", 6}, {"<", 7}, {">", 7},
            {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9},  {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
        for (const auto& [text, p] : kOps)
            if (op == text) return p;
        return 0;
    }

    // Precedence climbing: reads one operand, then takes operators for as long as they bind at
    // least as tightly as asked. In `1 + 2 * 3` the right side of `+` is read with minimum 10,
    // which still takes in `* 3`, giving 7.
    int64_t Binary(int minPrecedence, int depth) {
        Deeper(depth);
        int64_t left = Unary(depth + 1);
        for (;;) {
            const Token* t = PeekExpr();
            if (!t || t->kind != Kind::Punct) return left;
            const int p = Precedence(t->text);
            if (p == 0 || p < minPrecedence) return left;
            const std::string op = t->text;
            ++exprAt_;
            // One more than the operator's own precedence makes equal operators group to the left:
            // in `10 - 4 - 3` the right side is only 4, so the result is 3 and not 9.
            const int64_t right = Binary(p + 1, depth + 1);
            left = Apply(op, left, right);
        }
    }

    int64_t Apply(const std::string& op, int64_t a, int64_t b) const {
        const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
        if (op == "||") return a || b;
        if (op == "&&") return a && b;
        if (op == "|") return a | b;
        if (op == "^") return a ^ b;
        if (op == "&") return a & b;
        if (op == "==") return a == b;
        if (op == "!=") return a != b;
        if (op == "<") return a < b;
        if (op == ">") return a > b;
        if (op == "<=") return a <= b;
        if (op == ">=") return a >= b;
        // Shifting by a negative count or by 64 and more is undefined in C++, so it gets a fixed
        // result: 0 here, and 0 or -1 by the sign of `a` for `>>`.
        if (op == "<<") return b < 0 || b > 63 ? 0 : Wrap(ua << b);
        if (op == ">>") return b < 0 || b > 63 ? (a < 0 ? -1 : 0) : a >> b;
        if (op == "+") return Wrap(ua + ub);
        if (op == "-") return Wrap(ua - ub);
        if (op == "*") return Wrap(ua * ub);
        if (b == 0) ExprFail("division by zero");
        // The quotient does not fit in 64 bits and the division would trap on common processors;
        // it wraps to `a`, with remainder 0.
        if (a == INT64_MIN && b == -1) return op == "/" ? a : 0;
        return op == "/" ? a / b : a % b;
    }

    // Signs and `!` call this method again, so they bind tighter than any binary operator: `-2 *
    // 3` is (-2) * 3. Parentheses restart at Ternary and thus admit a whole expression.
    int64_t Unary(int depth) {
        Deeper(depth);
        if (AcceptExpr("+")) return Unary(depth + 1);
        if (AcceptExpr("-")) return Wrap(0 - static_cast<uint64_t>(Unary(depth + 1)));
        if (AcceptExpr("~")) return ~Unary(depth + 1);
        if (AcceptExpr("!")) return !Unary(depth + 1);
        if (AcceptExpr("(")) {
            const int64_t v = Ternary(depth + 1);
            if (!AcceptExpr(")")) ExprFail("missing ')'");
            return v;
        }
        const Token* t = PeekExpr();
        if (!t) ExprFail("missing value");
        ++exprAt_;
        // Macros were expanded before parsing, so a name here has no definition that applies. `#if
        // FOO` is thus false rather than an error when FOO is undefined.
        if (t->kind == Kind::Ident) return t->text == "true" ? 1 : 0;  // names left over are 0
        if (t->kind != Kind::Number) ExprFail("unexpected '" + t->text + "'");
        return Number(*t);
    }

    // Takes decimal, hexadecimal and octal integers: `0x1F` is 31, `010` is 8, and a lone `0` goes
    // the decimal way. Suffix letters are dropped, and values beyond 64 bits wrap.
    int64_t Number(const Token& t) const {
        std::string s = t.text;
        while (!s.empty() && (s.back() == 'u' || s.back() == 'U' || s.back() == 'l' || s.back() == 'L')) s.pop_back();
        int base = 10;
        size_t i = 0;
        if (s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
            base = 16;
            i = 2;
        } else if (s.size() > 1 && s[0] == '0') {
            base = 8;
            i = 1;
        }
        if (i >= s.size() && base == 16) ExprFail("bad number '" + t.text + "'");
        uint64_t v = 0;
        for (; i < s.size(); ++i) {
            const char c = s[i];
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            // Also catches digits too large for the base, such as the 8 in `08`, and the point in
            // `1.5`.
            if (d < 0 || d >= base) ExprFail("bad number '" + t.text + "' (only integers)");
            v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        return Wrap(v);
    }

    const Includer& includer_;
    Preprocessed& out_;
    // The index is the macro's id, which hide sets store, so entries are never removed or moved to
    // another index.
    std::vector<Macro> macros_;
    std::unordered_map<std::string, int> macroIds_;
    std::vector<std::vector<int>> hideSets_;
    std::map<std::vector<int>, uint32_t> hideIndex_;
    std::set<std::string> onceFiles_;
    size_t expanded_ = 0;
    bool forceNewLine_ = false;
    std::string lastText_;
    Kind lastKind_ = Kind::Other;
    std::vector<Token> exprTokens_;
    size_t exprAt_ = 0;
    // Points at a token owned by Evaluate's caller, so it may be used only while Evaluate runs.
    const Token* exprWhere_ = nullptr;
};

// The exact text "not found" is a signal: FileIncluder compares with it and tries the next folder
// only then.
bool ReadWholeFile(const std::string& path, std::string& content, std::string& error) {
    switch (d3dxfile::ReadRegularFile(path, kMaxSourceFileBytes, &content, &error)) {
        case d3dxfile::ReadStatus::Ok: return true;
        case d3dxfile::ReadStatus::NotFound: error = "not found"; return false;
        case d3dxfile::ReadStatus::NotRegular: return false;  // a FIFO or a device is never waited on
        case d3dxfile::ReadStatus::TooLarge: return false;
        default: error = "cannot open it: " + error; return false;
    }
}

}  // namespace

std::string Preprocessed::Location(int textLine) const {
    const std::string first = fileNames.empty() ? std::string("?") : fileNames[0];
    if (lines.empty()) return first + ":" + std::to_string(textLine < 1 ? 1 : textLine);
    const size_t i = textLine < 1 ? 0 : std::min(static_cast<size_t>(textLine), lines.size()) - 1;
    const SourceLocation& l = lines[i];
    return fileNames[l.file] + ":" + std::to_string(l.line);
}

uint64_t ContentHash(const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;
    // Reading the bytes as unsigned char matters: a plain char may be negative and would then flip
    // the upper bits of the hash as well. Overflow wraps, as it does for unsigned types.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

Includer FileIncluder(std::vector<std::string> searchDirs) {
    // The first #include read is always one of the effect's own file.
    auto effectFolder = std::make_shared<std::optional<std::filesystem::path>>();
    return [dirs = std::move(searchDirs), effectFolder](const std::string& name, bool, const std::string& includer,
                                                        std::string& resolved, std::string& content,
                                                        std::string& error) {
        namespace fs = std::filesystem;
        const fs::path folder = includer.empty() ? fs::path() : fs::path(includer).parent_path();
        // The folder sits behind a shared pointer because an Includer may be copied: all copies
        // see the folder found by the first call, which later calls do not change.
        if (!*effectFolder) *effectFolder = folder;
        std::string portable = name;
        std::replace(portable.begin(), portable.end(), '\\', '/');
        std::vector<fs::path> candidates;
        const fs::path target(portable);
        if (target.is_absolute()) {
            candidates.push_back(target);
        } else {
            // The including file's folder is tried first, then the search folders in their given
            // order, and last the effect's own folder unless it was already the first.
            candidates.push_back(folder / target);
            for (const std::string& d : dirs) candidates.push_back(fs::path(d) / target);
            if (**effectFolder != folder) candidates.push_back(**effectFolder / target);
        }
        for (const fs::path& c : candidates) {
            std::string why;
            const std::string path = c.lexically_normal().string();
            if (ReadWholeFile(path, content, why)) {
                resolved = path;
                return true;
            }
            // A file that exists but cannot be read ends the search with its error, instead of
            // letting a file of the same name in a later folder take its place.
            if (why != "not found") {
                error = path + ": " + why;
                return false;
            }
        }
        error = "not found";
        return false;
    };
}

bool Preprocess(const std::string& source, const std::string& fileName, const std::vector<Define>& defines,
                const Includer& includer, Preprocessed& out, std::string& errors) {
    out = Preprocessed{};
    // Has to come before any macro is defined, since messages about the caller's macros look up
    // file 0.
    out.fileNames.push_back(fileName);
    out.macros = defines;
    try {
        if (source.size() > kMaxSourceFileBytes)
            throw Failure{fileName + ":1", "larger than " + std::to_string(kMaxSourceFileBytes) + " bytes"};
        Preprocessor pp(includer, out);
        for (const Define& d : defines) pp.DefineFromCaller(d, fileName);
        pp.Run(source, fileName, 0);
        pp.Finish();
        return true;
    } catch (const Failure& f) {
        errors += f.where + ": error: " + f.message + "\n";
    } catch (const std::bad_alloc&) {
        errors += fileName + ":1: error: out of memory\n";
    }
    // After a failure the partial text is thrown away, but warnings are kept, and the file name is
    // put back so that Location still has one to show. `errors` is added to, not replaced.
    const std::string warnings = out.warnings;
    out = Preprocessed{};
    out.fileNames.push_back(fileName);
    out.warnings = warnings;
    return false;
}

}  // namespace fx
