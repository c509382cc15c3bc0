// fx_parser.cpp: a one-token-lookahead reader of effect files. It walks the top
// level of the file, records parameters, techniques and function signatures, and
// writes a list of edits (ranges to blank, with optional replacement text) from which
// the shader compiler's HLSL is assembled. Function bodies are skipped by counting
// braces: their contents are the shader compiler's business.
#include "platform/d3dx9/fx/fx_parser.h"
#include "platform/d3dx9/fx/fx_lexer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace fx {
namespace {

enum class Tok { End, Ident, Number, String, Punct };

// `text` is a view into the source, so the source must outlive every token. `begin` and `end` are
// byte offsets into it, end exclusive, and serve as the borders of edits.
struct Token {
    Tok kind = Tok::End;
    std::string_view text;
    int line = 1;
    size_t begin = 0;
    size_t end = 0;
};

// Thrown by Parser::Fail from any depth and caught in Parse, which turns it into the caller's
// ParseError.
struct Failure {
    int line;
    std::string message;
};

// A half-open byte range of the source. Edits must be recorded in ascending order and must not
// overlap, because AssembleHlsl copies the text between one edit's end and the next one's begin.
struct Edit {
    size_t begin;
    size_t end;
    std::string replacement;
};

// The casts matter: std::tolower is undefined for a negative char other than EOF, and bytes above
// 0x7f can be negative.
bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}


std::string Quote(const Token& t) {
    // An End token has empty text, so it gets words of its own; other tokens are cut at 40
    // characters to keep messages short.
    if (t.kind == Tok::End) return "end of file";
    std::string s = "'";
    s.append(t.text.substr(0, 40));
    s += "'";
    return s;
}

// `known` stays false for "void", which ReadType lets through for functions; Declaration tests it
// to refuse a void variable.
struct TypeInfo {
    BaseType base = BaseType::Float;
    int rows = 1;
    int cols = 1;
    bool matrix = false;
    bool known = false;
};

// "float", "float3", "float4x4", "int2", "bool" ...
bool DecodeNumericType(std::string_view name, TypeInfo& t) {
    static const struct {
        const char* prefix;
        BaseType base;
    } kScalars[] = {{"bool", BaseType::Bool}, {"int", BaseType::Int},   {"uint", BaseType::Int},
                    {"dword", BaseType::Int}, {"half", BaseType::Float}, {"float", BaseType::Float}};
    for (const auto& s : kScalars) {
        const std::string_view p(s.prefix);
        if (name.substr(0, p.size()) != p) continue;
        const std::string_view rest = name.substr(p.size());
        // Written before the suffix is checked, so a name such as "float5" returns false with base
        // already changed. Callers therefore go by the result or `known`, not by base.
        t.base = s.base;
        if (rest.empty()) return t.known = true;
        auto dim = [](char c) { return c >= '1' && c <= '4'; };
        // A single digit is a column count: "float3" is 1 row by 3 columns and no matrix.
        // "float4x3" below is 4 rows by 3 columns, and even "float1x1" counts as a matrix.
        if (rest.size() == 1 && dim(rest[0])) {
            t.cols = rest[0] - '0';
            return t.known = true;
        }
        if (rest.size() == 3 && dim(rest[0]) && rest[1] == 'x' && dim(rest[2])) {
            t.rows = rest[0] - '0';
            t.cols = rest[2] - '0';
            t.matrix = true;
            return t.known = true;
        }
    }
    return false;
}

// Texture and sampler names match in any letter case, "string" only exactly. Rows and columns keep
// their default of 1.
bool DecodeObjectType(std::string_view name, TypeInfo& t) {
    static const char* const kTextures[] = {"texture", "texture1D", "texture2D", "texture3D", "textureCUBE"};
    static const char* const kSamplers[] = {"sampler", "sampler1D", "sampler2D", "sampler3D", "samplerCUBE"};
    for (const char* n : kTextures)
        if (IEquals(name, n)) {
            t.base = BaseType::Texture;
            return t.known = true;
        }
    for (const char* n : kSamplers)
        if (IEquals(name, n)) {
            t.base = BaseType::Sampler;
            return t.known = true;
        }
    if (name == "string") {
        t.base = BaseType::String;
        return t.known = true;
    }
    return false;
}

// Words that may precede the type of a global declaration. Declaration reads past them all but
// remembers just static, const and row_major.
bool IsModifier(std::string_view s) {
    static const char* const kMods[] = {"static",   "const",     "uniform",         "extern",    "shared",
                                        "volatile", "row_major", "column_major",    "inline",    "precise",
                                        "linear",   "centroid",  "nointerpolation", "noperspective"};
    for (const char* m : kMods)
        if (s == m) return true;
    return false;
}

// Lets FunctionParameter count the type and the name of a parameter without counting the
// qualifiers around them.
bool IsParameterQualifier(std::string_view s) {
    static const char* const kQualifiers[] = {"in",     "out",      "inout",           "uniform",      "const",
                                              "linear", "centroid", "nointerpolation", "noperspective", "sample",
                                              "row_major", "column_major", "precise"};
    for (const char* q : kQualifiers)
        if (s == q) return true;
    return false;
}

// A single pass that fills `out` as it reads, so a thrown Failure leaves it half filled and Parse
// has to clear it. Each parsing method starts with its first token unread or just consumed, as its
// callers arrange, and leaves the token after its construct in the lookahead.
class Parser {
public:
    Parser(std::string_view src, Effect& out) : src_(src), out_(out) {
        // Offsets still count from the start of src_, mark included, so edits need no shift.
        if (src_.size() >= 3 && src_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // UTF-8 byte-order mark
    }

    void Run() {
        while (Peek().kind != Tok::End) TopLevel();
        // Assembly waits for the end of the text because it needs the complete edit list. line_ is
        // by then one more than the newlines passed: a text with 9 newlines gives a lineCount of
        // 10.
        out_.hlsl = AssembleHlsl();
        out_.lineCount = line_;
    }

private:
    // ---- lexing ----------------------------------------------------------------------
    [[noreturn]] void Fail(int line, std::string message) { throw Failure{line, std::move(message)}; }

    void SkipSpaceAndComments() {
        while (pos_ < src_.size()) {
            const char c = src_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
                // Stays true through blanks and comments until Lex meets a token, so an indented
                // '#' still opens a preprocessor line, while one after a token on the same line
                // does not.
                lineStart_ = true;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                ++pos_;
            } else if (const size_t end = CommentEnd(src_, pos_); end != pos_) {
                // Must come before the count below, which would otherwise use kNoEnd as an offset
                // past the text.
                if (end == kNoEnd) Fail(line_, "unterminated comment");
                // A line comment ends before its newline, so that newline is not counted here; the
                // next round of the loop counts it and sets lineStart_.
                line_ += static_cast<int>(std::count(src_.begin() + pos_, src_.begin() + end, '\n'));
                pos_ = end;
            } else if (c == '#' && lineStart_) {
                // Preprocessor line: left for the shader compiler, continuations included.
                while (pos_ < src_.size() && src_[pos_] != '\n') {
                    // Stepping onto the newline here lets the ++pos_ below pass it, so the loop
                    // does not stop at it. With "\r\n" the two steps plus that one move past all
                    // three characters.
                    if (src_[pos_] == '\\' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '\n') {
                        ++line_;
                        ++pos_;
                    } else if (src_[pos_] == '\\' && pos_ + 2 < src_.size() && src_[pos_ + 1] == '\r' &&
                               src_[pos_ + 2] == '\n') {
                        ++line_;
                        pos_ += 2;
                    }
                    ++pos_;
                }
            } else {
                return;
            }
        }
    }

    Token Lex() {
        SkipSpaceAndComments();
        Token t;
        // Taken after the skipping, so it is the line of the token itself. No token spans lines,
        // as a string must close on its own, and one number is enough.
        t.line = line_;
        t.begin = pos_;
        if (pos_ >= src_.size()) {
            t.end = pos_;
            t.line = last_.line;  // "missing ';'" belongs to the line that lacks it
            return t;
        }
        lineStart_ = false;
        const char c = src_[pos_];
        if (IsIdentStart(c)) {
            pos_ = IdentEnd(src_, pos_);
            t.kind = Tok::Ident;
        } else if (StartsNumber(src_, pos_)) {
            pos_ = NumberEnd(src_, pos_);
            t.kind = Tok::Number;
        } else if (c == '"') {
            pos_ = StringEnd(src_, pos_);
            // Fail throws, so pos_ is not used again while it holds kNoEnd.
            if (pos_ == kNoEnd) Fail(t.line, "unterminated string");
            t.kind = Tok::String;
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            // Bytes outside printable ASCII are thus accepted just inside comments, strings and
            // preprocessor lines, which are passed over before this test.
            Fail(t.line, "unexpected character (byte " + std::to_string(static_cast<unsigned char>(c)) + ")");
        } else {
            ++pos_;
            t.kind = Tok::Punct;
            if (c == '(' || c == '[' || c == '{') {
                // One counter for all three bracket kinds, kept across the whole file. A stray
                // closer leaves it at 0, and which closer matches which opener is not checked
                // here.
                if (++depth_ > kMaxNesting) Fail(t.line, "brackets nested too deeply");
            } else if ((c == ')' || c == ']' || c == '}') && depth_ > 0) {
                --depth_;
            }
        }
        t.end = pos_;
        t.text = src_.substr(t.begin, t.end - t.begin);
        return t;
    }

    // The reference points at lookahead_, which the next lexed token overwrites. Copy the token
    // when it is needed after a Next().
    const Token& Peek() {
        if (!haveLookahead_) {
            lookahead_ = Lex();
            haveLookahead_ = true;
        }
        return lookahead_;
    }

    Token Next() {
        Peek();
        haveLookahead_ = false;
        // The following token is not lexed until the next Peek, when last_ already holds this one.
        // That is how an End token gets the line of the last real token, and how SkipGroup finds
        // its opening bracket.
        last_ = lookahead_;
        return lookahead_;
    }

    // The kind is tested first because an End token's text is empty; a Punct token's text is
    // exactly one character.
    bool IsPunct(const Token& t, char c) const { return t.kind == Tok::Punct && t.text[0] == c; }
    bool PeekPunct(char c) { return IsPunct(Peek(), c); }
    bool PeekIdent(std::string_view s) { return Peek().kind == Tok::Ident && Peek().text == s; }

    bool Accept(char c) {
        if (!PeekPunct(c)) return false;
        Next();
        return true;
    }

    Token Expect(char c, const char* what) {
        if (!PeekPunct(c)) {
            // A missing ';' or ')' belongs to the line before the next token.
            const int line = last_.line && Peek().line > last_.line ? last_.line : Peek().line;
            Fail(line, std::string("expected '") + c + "' " + what + ", found " + Quote(Peek()));
        }
        return Next();
    }

    Token ExpectIdent(const char* what) {
        if (Peek().kind != Tok::Ident) Fail(Peek().line, std::string("expected ") + what + ", found " + Quote(Peek()));
        return Next();
    }

    // Skips a balanced group whose opening bracket was just read; returns the closer.
    Token SkipGroup(char open, char close) {
        // Read before the first Next(), while last_ is still the opening bracket; the error below
        // then points at the opener instead of the end of the file.
        const int startLine = last_.line;
        int level = 1;
        for (;;) {
            const Token t = Next();
            if (t.kind == Tok::End)
                Fail(startLine, std::string("missing '") + close + "' for the '" + open + "' opened here");
            // Counts this one kind of bracket and ignores the others. For "{ a { b } c }" the
            // level runs 1, 2, 1, 0 and the last brace is returned. Brackets in strings and
            // comments do not count, since they are not Punct tokens.
            if (IsPunct(t, open)) ++level;
            if (IsPunct(t, close) && --level == 0) return t;
        }
    }

    // Tokens up to (not including) one of the stop characters at bracket depth 0.
    std::vector<Token> TokensUntil(const char* stops) {
        // Reaching the end of the text is no error here: the tokens so far are returned and the
        // caller's Expect or end test reports what is missing. With stops ",)" the text "f(a, b),
        // c" ends at the second comma, because the first is at level 1.
        std::vector<Token> tokens;
        int level = 0;
        for (;;) {
            const Token& t = Peek();
            if (t.kind == Tok::End) return tokens;
            if (t.kind == Tok::Punct) {
                const char c = t.text[0];
                // Tested before the level is counted, so a closer or opener that is itself a stop
                // ends the list: the ')' of a parameter list returns normally instead of failing
                // as unbalanced.
                if (level == 0)
                    for (const char* s = stops; *s; ++s)
                        if (c == *s) return tokens;
                if (c == '(' || c == '[' || c == '{') ++level;
                if ((c == ')' || c == ']' || c == '}') && --level < 0) Fail(t.line, "unbalanced " + Quote(t));
            }
            tokens.push_back(Next());
        }
    }

    // Puts one space between tokens whatever the source had: "-1.0" becomes "- 1.0" and "<g_tex>"
    // becomes "< g_tex >". Code that reads these values must allow for the spaces.
    static std::string Join(const std::vector<Token>& tokens) {
        std::string s;
        for (const Token& t : tokens) {
            if (!s.empty()) s += ' ';
            s.append(t.text);
        }
        return s;
    }

    // Call it in source order, and not for a range inside one that will be blanked later.
    void Blank(size_t begin, size_t end, std::string replacement = {}) {
        edits_.push_back(Edit{begin, end, std::move(replacement)});
    }

    // Copies the source and swaps each edited range for its replacement followed by the range's
    // own newlines. Every line after an edit thus keeps its number, so positions in the assembled
    // text still match the effect source.
    std::string AssembleHlsl() const {
        std::string hlsl;
        hlsl.reserve(src_.size() + 64);
        size_t at = 0;
        for (const Edit& e : edits_) {
            hlsl.append(src_.substr(at, e.begin - at));
            hlsl += e.replacement;
            // Keep the lines: a removed range leaves its newlines behind.
            for (size_t i = e.begin; i < e.end; ++i)
                if (src_[i] == '\n') hlsl += '\n';
            at = e.end;
        }
        hlsl.append(src_.substr(at));
        return hlsl;
    }

    // ---- top level -----------------------------------------------------------------
    void TopLevel() {
        const Token& t = Peek();
        // Covers the optional ';' after a function body or a cbuffer, neither of which asks for
        // one.
        if (IsPunct(t, ';')) {
            Next();
            return;
        }
        if (t.kind != Tok::Ident) Fail(t.line, "expected a declaration, found " + Quote(t));
        // The keywords are tested before Declaration, whose ReadType would refuse them as unknown
        // types. They match by exact case, unlike the state names inside a pass.
        if (t.text == "technique") return Technique();
        if (t.text == "technique10" || t.text == "technique11") return SkipDirect3D10(true);
        if (t.text == "BlendState" || t.text == "DepthStencilState" || t.text == "RasterizerState")
            return SkipDirect3D10(false);
        if (IsDirect3D10Object(t.text)) return Direct3D10Object();
        if (t.text == "VertexShader" || t.text == "PixelShader") return ShaderVariable();
        if (t.text == "struct") return Struct();
        if (t.text == "typedef") {
            // The keyword is still unread, so it is simply the first token collected; the text
            // stays in the HLSL.
            TokensUntil(";");
            Expect(';', "after typedef");
            return;
        }
        if (t.text == "cbuffer" || t.text == "tbuffer") {
            Next();
            // Passes over a name and a register clause. Stopping at ';' as well makes a buffer
            // without a body fail in Expect right there, instead of running on to the next brace
            // in the file. The members stay in the HLSL and do not become effect parameters.
            TokensUntil("{;");
            Expect('{', "to open the buffer");
            SkipGroup('{', '}');
            return;
        }
        Declaration();
    }

    // `technique10 Name < ... > { ... }` or `BlendState Name { ... };`: the Direct3D 10
    // half of a file written for both APIs, gone from the shader code too.
    void SkipDirect3D10(bool technique) {
        // Copied, because its offset and text are needed after the whole block has been read.
        const Token kw = Next();
        std::string name;
        if (Peek().kind == Tok::Ident) name.assign(Next().text);
        if (PeekPunct('<')) {
            // Parsed just to get past them, so an error inside still fails the file.
            std::vector<Annotation> ignored;
            Annotations(ignored);
        }
        if (!technique && Accept('[')) SkipGroup('[', ']');
        Expect('{', technique ? "to open the technique" : "to open the state block");
        Token close = SkipGroup('{', '}');
        // A state object ends with ';', which has to go with it; a technique ends at its brace.
        if (!technique) close = Expect(';', "after the state block");
        Blank(kw.begin, close.end);
        const std::string what = std::string(kw.text) + (name.empty() ? "" : " '" + name + "'");
        out_.warnings.push_back(ParseError{kw.line, what + (technique ? " skipped: only Direct3D 9 techniques are used"
                                                                      : " skipped: a Direct3D 10 state object")});
    }

    // Texture2D, SamplerState, ...: the shader code of Direct3D 10 techniques reads them.
    // They stay in that code (the shader compiler drops what an entry point does not
    // use) but are no effect parameters.
    static bool IsDirect3D10Object(std::string_view s) {
        static const char* const kObjects[] = {"Texture1D",        "Texture1DArray",   "Texture2D",
                                               "Texture2DArray",   "Texture2DMS",      "Texture2DMSArray",
                                               "Texture3D",        "TextureCube",      "TextureCubeArray",
                                               "SamplerState",     "SamplerComparisonState", "Buffer"};
        for (const char* o : kObjects)
            if (s == o) return true;
        return false;
    }

    // Makes no edit, so the declaration reaches the shader compiler unchanged; the only result is
    // a warning.
    void Direct3D10Object() {
        const Token type = Next();
        const std::vector<Token> rest = TokensUntil(";");
        Expect(';', "after the declaration");
        std::string name;  // the first name past a template argument: Texture2D<float4> g_t
        int angle = 0;
        for (const Token& t : rest) {
            // Each bool counts as 0 or 1, so '<' adds one and '>' takes one away. In
            // "Texture2D<float4> g_t" the angle is 1 at float4, which is passed over, and 0 at
            // g_t, which is taken.
            angle += IsPunct(t, '<') - IsPunct(t, '>');
            if (angle == 0 && t.kind == Tok::Ident) {
                name.assign(t.text);
                break;
            }
        }
        out_.warnings.push_back(ParseError{type.line, std::string(type.text) + " '" + name +
                                                          "' is no effect parameter: a Direct3D 10 object"});
    }

    void Struct() {
        Next();
        const Token name = ExpectIdent("a struct name");
        Expect('{', "to open the struct");
        SkipGroup('{', '}');
        // From here on ReadType accepts the name as a type, so a struct has to be declared before
        // the globals, functions or annotations whose type it is.
        structs_.emplace(name.text);
        // Passes over variables declared between the closing brace and the ';'. They stay in the
        // HLSL but are not recorded as parameters.
        TokensUntil(";");
        Expect(';', "after the struct");
    }

    // Brings the template spellings to the plain ones before decoding: vector<float, 3> becomes
    // "float3" and matrix<float, 4, 3> becomes "float4x3", which is also what typeName returns.
    // The result has `known` false just for void; any other name that is not recognised fails.
    TypeInfo ReadType(Token& typeToken, std::string& typeName) {
        typeToken = ExpectIdent("a type");
        typeName.assign(typeToken.text);
        TypeInfo info;
        if ((typeToken.text == "vector" || typeToken.text == "matrix") && PeekPunct('<')) {
            // vector<float, 4>, matrix<float, 4, 4>
            Next();
            const Token scalar = ExpectIdent("a scalar type");
            std::vector<int> dims;
            while (Accept(',')) {
                const Token d = Next();
                if (d.kind != Tok::Number || d.text.size() != 1 || d.text[0] < '1' || d.text[0] > '4')
                    Fail(d.line, "expected a dimension 1 to 4, found " + Quote(d));
                dims.push_back(d.text[0] - '0');
            }
            Expect('>', "to close the template type");
            const bool isMatrix = typeToken.text == "matrix";
            // Has to precede the reads of dims[0] and dims[1], since the loop above accepts any
            // number of dimensions, even none.
            if (dims.size() != (isMatrix ? 2u : 1u)) Fail(typeToken.line, "wrong number of dimensions");
            typeName = std::string(scalar.text) + std::to_string(dims[0]);
            if (isMatrix) typeName += "x" + std::to_string(dims[1]);
        } else if (typeToken.text == "vector") {
            typeName = "float4";
        } else if (typeToken.text == "matrix") {
            typeName = "float4x4";
        }
        // Decodes the normalised typeName, not the token. Built-in names are tried first, so a
        // struct cannot take one over.
        if (DecodeNumericType(typeName, info) || DecodeObjectType(typeName, info)) return info;
        if (structs_.count(typeName)) {
            info.base = BaseType::Struct;
            info.known = true;
            return info;
        }
        if (typeName == "void") return info;  // functions only
        // The rfind call is a starts-with test, so double3 and double4x4 get this message too. It
        // comes after the struct lookup, so a declared struct whose name begins with "double" is
        // still accepted.
        if (typeName == "double" || typeName.rfind("double", 0) == 0)
            Fail(typeToken.line, "double-precision types are not supported");
        Fail(typeToken.line, "unknown type '" + typeName + "'");
    }

    void Declaration() {
        // Taken before the modifiers, so that blanking the whole declaration removes words such as
        // `uniform` as well.
        const size_t begin = Peek().begin;
        bool isStatic = false, isConst = false, rowMajor = false;
        while (Peek().kind == Tok::Ident && IsModifier(Peek().text)) {
            const Token m = Next();
            isStatic |= m.text == "static";
            isConst |= m.text == "const";
            rowMajor |= m.text == "row_major";
        }
        Token typeToken;
        std::string typeName;
        const TypeInfo type = ReadType(typeToken, typeName);
        const Token name = ExpectIdent("a name");
        // Functions and variables look alike up to this token. The test must come before the one
        // for void, which is a valid return type but no variable type.
        if (PeekPunct('(')) return FunctionDecl(typeName, name);
        if (!type.known) Fail(typeToken.line, "a variable cannot be of type 'void'");
        if (isStatic) return StaticVariables(type, isConst, name);

        // Textures and strings are the effect's alone; samplers are declared anew below.
        const bool removeWhole =
            type.base == BaseType::Texture || type.base == BaseType::String || type.base == BaseType::Sampler;
        std::string samplerDecls;
        Token declName = name;
        // One Parameter per declarator: "float a, b[2];" gives two that share type, rows and
        // columns but have their own array size, semantic, annotations and initial value.
        for (;;) {
            Parameter p;
            p.name.assign(declName.text);
            p.line = declName.line;
            p.typeName = typeName;
            p.type = type.base;
            p.rows = type.rows;
            p.cols = type.cols;
            p.isMatrix = type.matrix;
            p.rowMajor = rowMajor;
            Declarator(p, removeWhole);
            if (p.type == BaseType::Sampler) {
                // The shader compiler sees only the sampler's declaration; an untyped
                // `sampler` reads 2D textures.
                const std::string glslType = IEquals(typeName, "sampler") ? "sampler2D" : typeName;
                // "sampler a, b[2];" becomes "sampler2D a;sampler2D b[2];", one declaration after
                // another with no newline, so that the replacement does not shift the lines.
                samplerDecls += glslType + " " + p.name + (p.elements ? "[" + std::to_string(p.elements) + "]" : "") + ";";
            }
            // Must run before p is moved away. Static globals, functions and techniques are not in
            // this set.
            if (!names_.insert(p.name).second) Fail(p.line, "redefinition of '" + p.name + "'");
            out_.parameters.push_back(std::move(p));
            if (Accept(',')) {
                declName = ExpectIdent("a name");
                continue;
            }
            break;
        }
        const Token semi = Expect(';', "after the declaration");
        // Replaces the statement from its first modifier to its ';' in one edit; Declarator was
        // told of this and made none of its own inside.
        if (removeWhole) Blank(begin, semi.end, samplerDecls);
    }

    // The '[' has been read already. Every form that is not understood leaves value at -1, so the
    // single range check below reports them all.
    int ArraySize() {
        const Token n = Next();
        long value = -1;
        if (n.kind == Tok::Number) {
            char* end = nullptr;
            const std::string text(n.text);
            value = std::strtol(text.c_str(), &end, 0);
            // Base 0 takes decimal, hex and octal: "0x10" is 16 and "010" is 8. Text left over
            // must start with a u suffix, so "4u" gives 4 while "4.0" stops at the point and is
            // refused.
            if (*end != '\0' && *end != 'u' && *end != 'U') value = -1;
        } else if (n.kind == Tok::Ident) {
            // Finds constants noted by StaticVariables: after `static const int N = 8;` the size
            // in `a[N]` is 8. An unknown name keeps -1.
            const auto it = intConsts_.find(std::string(n.text));
            if (it != intConsts_.end()) value = it->second;
        }
        // Checked while still a long, so the cast to int below cannot lose anything.
        if (value < 1 || value > kMaxArrayElements)
            Fail(n.line, "array size must be an integer from 1 to " + std::to_string(kMaxArrayElements) +
                             ", found " + Quote(n));
        Expect(']', "after the array size");
        return static_cast<int>(value);
    }

    // One declarator of a global parameter: name[N] : SEMANTIC < annotations > = init
    void Declarator(Parameter& p, bool removedAnyway) {
        if (Accept('[')) {
            p.elements = ArraySize();
            if (PeekPunct('[')) Fail(Peek().line, "arrays of arrays are not supported");
        }
        // A semantic and a register or packoffset clause may come in either order. If several
        // semantics are given, the last one stays.
        while (Accept(':')) {
            const Token s = ExpectIdent("a semantic");
            if (s.text == "register" || s.text == "packoffset") {
                Expect('(', "after register");
                SkipGroup('(', ')');
            } else {
                p.semantic.assign(s.text);
            }
        }
        if (PeekPunct('<')) {
            const size_t b = Peek().begin;
            const size_t e = Annotations(p.annotations);
            // Skipped when Declaration will blank the whole statement: an edit here would lie
            // inside that later, larger one and break the order AssembleHlsl relies on.
            if (!removedAnyway) Blank(b, e);
        }
        if (PeekPunct('=')) {
            const Token eq = Next();
            size_t end = eq.end;
            if (p.type == BaseType::Sampler) {
                end = SamplerState(p);
            } else {
                // Commas inside brackets do not stop the list, so "float3(1, 2, 3)" and "{1, 2,
                // 3}" each stay whole, and the comma that starts the next declarator is left for
                // Declaration.
                const std::vector<Token> init = TokensUntil(",;");
                if (init.empty()) Fail(eq.line, "expected an initial value after '='");
                // The end of the last value token, so the ',' or ';' after it survives the
                // blanking.
                end = init.back().end;
                ReadNumbers(init, p);
            }
            if (!removedAnyway) Blank(eq.begin, end);
        }
    }

    // Flattens an initialiser into a list of numbers and ignores its structure: "float3(1, -2, 3)"
    // and "{1, -2, 3}" both give 1, -2, 3. The 3 of float3 is part of an identifier and adds
    // nothing.
    void ReadNumbers(const std::vector<Token>& init, Parameter& p) {
        bool negate = false;
        for (const Token& t : init) {
            if (IsPunct(t, '-')) {
                // Toggled, so two signs in a row cancel out. The number that follows uses it up.
                negate = !negate;
                continue;
            }
            if (t.kind == Tok::Number) {
                std::string text(t.text);
                while (!text.empty() && (text.back() == 'f' || text.back() == 'F' || text.back() == 'h' ||
                                         text.back() == 'H' || text.back() == 'u' || text.back() == 'U'))
                    text.pop_back();
                const bool hex = text.size() > 1 && (text[1] == 'x' || text[1] == 'X');
                const double v = hex ? static_cast<double>(std::strtoul(text.c_str(), nullptr, 16))
                                     : std::strtod(text.c_str(), nullptr);
                p.initialValue.push_back(negate ? -v : v);
            } else if (t.kind == Tok::Ident && (t.text == "true" || t.text == "false")) {
                p.initialValue.push_back(t.text == "true" ? 1.0 : 0.0);
            } else if (t.kind == Tok::String) {
                continue;
            }
            negate = false;
            // Checked after each token that may add a value, so a huge initialiser stops one
            // number past the limit instead of filling memory.
            if (p.initialValue.size() > static_cast<size_t>(kMaxArrayElements) * 16)
                Fail(t.line, "initial value too long");
        }
    }

    // `sampler_state { ... }` after a sampler's '='; returns the end of the block.
    size_t SamplerState(Parameter& p) {
        const Token kw = ExpectIdent("'sampler_state'");
        if (kw.text != "sampler_state") Fail(kw.line, "expected 'sampler_state', found " + Quote(kw));
        Expect('{', "to open sampler_state");
        while (!PeekPunct('}')) {
            // Tested here so that an unclosed block is reported at the sampler_state keyword, not
            // at the last line of the file.
            if (Peek().kind == Tok::End) Fail(kw.line, "missing '}' for sampler_state");
            StateAssignment s = Assignment();
            // The texture is kept apart from the other states, which stay in source order. The
            // name matches in any letter case.
            if (IEquals(s.name, "Texture")) {
                // Join has put spaces between the tokens, so "<g_tex>" arrives as "< g_tex >";
                // removing brackets and spaces leaves "g_tex". "<>" leaves nothing and fails
                // below.
                std::string v = s.value;
                // <Name>, (Name) or Name
                v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '<' || c == '>' || c == '(' || c == ')' || c == ' '; }),
                        v.end());
                p.samplerTexture = v;
                if (v.empty()) Fail(s.line, "sampler_state Texture needs a texture name");
            } else {
                p.samplerStates.push_back(std::move(s));
            }
        }
        return Next().end;
    }

    // Name[index] = value ;
    StateAssignment Assignment() {
        StateAssignment s;
        const Token name = ExpectIdent("a state name");
        s.name.assign(name.text);
        s.line = name.line;
        if (Accept('[')) {
            const Token n = Next();
            if (n.kind != Tok::Number) Fail(n.line, "expected a state index, found " + Quote(n));
            // A Number token carries no sign, so "[-1]" already fails the kind test above.
            s.index = std::atoi(std::string(n.text).c_str());
            if (s.index < 0 || s.index > 255) Fail(n.line, "state index out of range");
            Expect(']', "after the state index");
        }
        Expect('=', "after the state name");
        // Stopping at '}' too gives a last state without ';' the plain message from Expect;
        // otherwise the brace would fail as unbalanced.
        const std::vector<Token> value = TokensUntil(";}");
        if (value.empty()) Fail(name.line, "state '" + s.name + "' has no value");
        s.value = Join(value);
        Expect(';', "after the state value");
        return s;
    }

    // < type name = value; ... > ; returns the end of the closing '>'.
    size_t Annotations(std::vector<Annotation>& out) {
        Expect('<', "to open annotations");
        while (!PeekPunct('>')) {
            if (Peek().kind == Tok::End) Fail(last_.line, "missing '>' to close the annotations");
            Annotation a;
            Token typeToken;
            std::string typeName;
            ReadType(typeToken, typeName);
            a.type = typeName;
            a.name.assign(ExpectIdent("an annotation name").text);
            // The size is checked like any other and then dropped; an annotation keeps no element
            // count.
            if (Accept('[')) ArraySize();
            Expect('=', "after the annotation name");
            // Stopping at '>' turns a missing ';' into an error at this annotation. It also means
            // that a value cannot hold a '>' outside brackets.
            const std::vector<Token> value = TokensUntil(";>");
            if (value.empty()) Fail(last_.line, "annotation '" + a.name + "' has no value");
            // Takes the quotes off a lone string. A String token has both quotes, so its length is
            // at least 2 and `""` gives an empty value. Escapes are left as written, and a value
            // of several tokens keeps its quotes.
            if (value.size() == 1 && value[0].kind == Tok::String)
                a.value.assign(value[0].text.substr(1, value[0].text.size() - 2));
            else
                a.value = Join(value);
            Expect(';', "after the annotation value");
            out.push_back(std::move(a));
        }
        // Declarator uses this offset as the end of the range it blanks, closing '>' included.
        return Next().end;
    }

    void StaticVariables(const TypeInfo& type, bool isConst, Token name) {
        // Static globals are the shader's own; only integer constants are noted, for
        // array sizes.
        for (;;) {
            // The size may be any expression, since it is not needed here; the shader compiler
            // evaluates it.
            if (Accept('[')) SkipGroup('[', ']');
            while (Accept(':')) TokensUntil(":=,;");
            if (Accept('=')) {
                const std::vector<Token> init = TokensUntil(",;");
                // Accepts one literal and nothing more: `static const int N = 8;` is noted, while
                // `= 4 * 2` has three tokens and is not, so N could then not size a parameter
                // array. uint and dword count as Int here.
                if (isConst && type.base == BaseType::Int && !type.matrix && type.cols == 1 && init.size() == 1 &&
                    init[0].kind == Tok::Number)
                    intConsts_.emplace(std::string(name.text),
                                            std::strtol(std::string(init[0].text).c_str(), nullptr, 0));
            }
            if (!Accept(',')) break;
            name = ExpectIdent("a name");
        }
        Expect(';', "after the declaration");
    }

    // The return type and name are already read and '(' is next. No edit is made, so the function
    // stays in the HLSL as written.
    void FunctionDecl(const std::string& returnType, const Token& name) {
        Function f;
        f.name.assign(name.text);
        f.returnType = returnType;
        f.line = name.line;
        Next();  // '('
        while (!PeekPunct(')')) {
            // Brackets inside a parameter hide their commas, so a default value such as "float2(0,
            // 1)" does not split it.
            const std::vector<Token> param = TokensUntil(",)");
            if (param.empty()) Fail(Peek().line, "expected a parameter, found " + Quote(Peek()));
            f.params.push_back(FunctionParameter(param));
            if (!Accept(',')) break;
        }
        Expect(')', "to close the parameter list");
        if (Accept(':')) f.semantic.assign(ExpectIdent("a semantic").text);
        // A prototype ends in ';' and is recorded just like a definition, so one name can occur
        // several times in out_.functions.
        if (Accept('{')) {
            SkipGroup('{', '}');
        } else {
            Expect(';', "or a function body");
        }
        out_.functions.push_back(std::move(f));
    }

    FunctionParam FunctionParameter(const std::vector<Token>& tokens) const {
        FunctionParam p;
        size_t first = 0;
        for (size_t i = 0; i < tokens.size(); ++i)
            if (tokens[i].kind == Tok::Ident && tokens[i].text == "uniform") {
                // A leading `uniform` is left out of the text: "uniform float k" gives the text
                // "float k" with isUniform set. After another qualifier, as in "const uniform
                // float k", `first` stays at 0 and the text keeps both words.
                p.isUniform = true;
                if (i == first) ++first;
            }
        // The name is the last identifier before a semantic, a default value or an array size.
        size_t stop = tokens.size();
        // Finds the first of ':', '=' and '['. In "in float2 uv : TEXCOORD0" that is token 3, so
        // the semantic cannot be mistaken for the name.
        for (size_t i = 0; i < tokens.size(); ++i)
            if (IsPunct(tokens[i], ':') || IsPunct(tokens[i], '=') || IsPunct(tokens[i], '[')) {
                stop = i;
                break;
            }
        int idents = 0;
        for (size_t i = 0; i < stop; ++i)
            idents += tokens[i].kind == Tok::Ident && !IsParameterQualifier(tokens[i].text);
        // "in float2 uv" counts float2 and uv, hence named. A bare "float4" counts 1, and then
        // p.name below receives the type word itself, so check `named` before using it.
        p.named = idents >= 2;  // a type and a name
        // Walks down from stop - 1 to 0. Testing before the decrement keeps the unsigned index
        // from wrapping, and a stop of 0 runs no round.
        for (size_t i = stop; i-- > 0;)
            if (tokens[i].kind == Tok::Ident) {
                p.name.assign(tokens[i].text);
                break;
            }
        // Cut from the source rather than joined from tokens, so the original spacing is kept,
        // along with any comment between the tokens.
        if (first < tokens.size())
            p.text.assign(src_.substr(tokens[first].begin, tokens.back().end - tokens[first].begin));
        return p;
    }

    // ---- techniques ------------------------------------------------------------------
    void Technique() {
        const Token kw = Next();
        fx::Technique t;
        t.line = kw.line;
        if (Peek().kind == Tok::Ident) t.name.assign(Next().text);
        if (PeekPunct('<')) Annotations(t.annotations);
        Expect('{', "to open the technique");
        while (!PeekPunct('}')) {
            // A copy, because PassBlock reads on and replaces the lookahead.
            const Token p = Peek();
            if (p.kind == Tok::End) Fail(kw.line, "missing '}' for the technique opened here");
            if (p.kind != Tok::Ident || p.text != "pass") Fail(p.line, "expected 'pass', found " + Quote(p));
            t.passes.push_back(PassBlock());
        }
        const Token close = Next();
        // Unnamed techniques are allowed in any number; named ones must differ. The check comes
        // before t is moved away.
        if (!t.name.empty() && !techniqueNames_.insert(t.name).second)
            Fail(kw.line, "redefinition of technique '" + t.name + "'");
        out_.techniques.push_back(std::move(t));
        // Takes the technique out of the HLSL, its newlines excepted; what it says lives on in
        // out_.techniques.
        Blank(kw.begin, close.end);
    }

    Pass PassBlock() {
        const Token kw = Next();
        Pass p;
        p.line = kw.line;
        if (Peek().kind == Tok::Ident) p.name.assign(Next().text);
        if (PeekPunct('<')) Annotations(p.annotations);
        Expect('{', "to open the pass");
        while (!PeekPunct('}')) {
            if (Peek().kind == Tok::End) Fail(kw.line, "missing '}' for the pass opened here");
            const Token name = Peek();
            // Shader assignments are parsed apart from the other states because their value has a
            // grammar of its own. The names match in any letter case here.
            if (name.kind == Tok::Ident && (IEquals(name.text, "VertexShader") || IEquals(name.text, "PixelShader"))) {
                ShaderRef& ref = IEquals(name.text, "VertexShader") ? p.vertexShader : p.pixelShader;
                // A line of 0 means not set yet. ShaderAssignment stores a line of at least 1 even
                // for NULL, so NULL followed by a compile in the same pass is refused too.
                if (ref.line) Fail(name.line, std::string(name.text) + " set twice in one pass");
                ref = ShaderAssignment();
            } else {
                p.states.push_back(Assignment());
            }
        }
        Next();
        return p;
    }

    // VertexShader = compile vs_2_0 Entry(args); or = NULL; or = (ShaderVariable);
    ShaderRef ShaderAssignment() {
        const Token name = Next();
        Expect('=', "after the shader state");
        ShaderRef ref = ShaderValue(IEquals(name.text, "VertexShader"));
        // Replaces the line that ShaderValue set: for a shader variable that is the line of the
        // variable's own declaration, not of this pass.
        ref.line = name.line;
        Expect(';', "after the shader");
        return ref;
    }

    // `VertexShader vs = compile vs_2_0 VS();` at the top level: a shader a pass can
    // name. Gone from the shader code.
    void ShaderVariable() {
        const Token kw = Next();
        const bool vertex = kw.text == "VertexShader";
        const Token name = ExpectIdent("a shader name");
        if (PeekPunct('[')) Fail(name.line, "arrays of shaders are not supported");
        Expect('=', "after the shader's name");
        ShaderRef ref = ShaderValue(vertex);
        const Token close = Expect(';', "after the shader");
        // The flag keeps the kind, so a pass cannot put a pixel shader variable into VertexShader.
        // The map fills in file order, so a variable has to be declared above the passes that use
        // it.
        if (!shaderVariables_.emplace(std::string(name.text), std::make_pair(vertex, ref)).second)
            Fail(name.line, "redefinition of '" + std::string(name.text) + "'");
        Blank(kw.begin, close.end);
    }

    // What follows the '=' of a shader: compile <profile> <entry>(args), NULL, or the
    // name of a shader variable, alone or in ( ) or < >.
    ShaderRef ShaderValue(bool vertex) {
        // Returned with no profile or entry set for NULL; that is the sole mark of a null shader.
        ShaderRef ref;
        const Token value = Peek();
        ref.line = value.line;
        if (value.kind == Tok::Ident && IEquals(value.text, "NULL")) {
            Next();
            return ref;
        }
        if (value.kind == Tok::Ident && (value.text == "asm" || value.text == "ASM"))
            Fail(value.line, "assembly shaders are not supported: compile the shader from HLSL "
                             "('compile " + std::string(vertex ? "vs" : "ps") + "_2_0 Entry()')");
        if (value.kind == Tok::Ident && value.text == "compile") {
            Next();
            ref.profile.assign(ExpectIdent("a shader profile").text);
            ref.entry.assign(ExpectIdent("an entry point").text);
            Expect('(', "after the entry point");
            while (!PeekPunct(')')) {
                const std::vector<Token> arg = TokensUntil(",)");
                if (arg.empty()) Fail(Peek().line, "expected an argument, found " + Quote(Peek()));
                // Arguments are kept as text and not evaluated: "VS(2, true)" gives "2" and
                // "true".
                ref.args.push_back(Join(arg));
                if (!Accept(',')) break;
            }
            Expect(')', "to close the arguments");
            return ref;
        }
        // Remembers which closer is due; 0 means the name stands without brackets.
        char close = 0;
        if (Accept('(')) close = ')';
        else if (Accept('<')) close = '>';
        const Token name = Peek();
        const auto found = name.kind == Tok::Ident ? shaderVariables_.find(std::string(name.text)) : shaderVariables_.end();
        // The end test must come first, as found is dereferenced after it. An unknown name, a
        // token that is no name and a variable of the other kind share this one message.
        if (found == shaderVariables_.end() || found->second.first != vertex)
            Fail(value.line, "expected 'compile <profile> <entry>(...)', NULL or a " +
                                 std::string(vertex ? "vertex" : "pixel") + " shader variable, found " + Quote(name));
        Next();
        if (close) Expect(close, "after the shader variable");
        // A copy of the finished reference, so a variable set from another variable needs no later
        // lookup.
        ref = found->second.second;
        return ref;
    }

    // Not owned: the caller's text must stay in place while the parser runs.
    std::string_view src_;
    Effect& out_;
    // Where lexing goes on, which is past the lookahead token when there is one. For positions use
    // a token's begin, end and line instead of pos_ and line_, which may be one token ahead of the
    // parsing.
    size_t pos_ = 0;
    int line_ = 1;
    bool lineStart_ = true;
    int depth_ = 0;
    Token lookahead_;
    Token last_;
    // While false, lookahead_ still holds the token last consumed, not the next one.
    bool haveLookahead_ = false;
    std::vector<Edit> edits_;
    std::unordered_set<std::string> structs_;
    std::unordered_set<std::string> names_;
    std::unordered_set<std::string> techniqueNames_;
    std::unordered_map<std::string, long> intConsts_;
    std::map<std::string, std::pair<bool, ShaderRef>> shaderVariables_;  // name: vertex?, what it compiles
};

}  // namespace

bool Parse(std::string_view source, Effect& out, ParseError& error) {
    out = Effect{};
    if (source.size() > kMaxSourceBytes) {
        error = {1, "effect source larger than " + std::to_string(kMaxSourceBytes) + " bytes"};
        return false;
    }
    if (source.find('\0') != std::string_view::npos) {
        error = {1, "effect source contains a NUL byte"};
        return false;
    }
    try {
        Parser parser(source, out);
        parser.Run();
        return true;
    } catch (const Failure& f) {
        error = {f.line, f.message};
    } catch (const std::bad_alloc&) {
        error = {1, "out of memory"};
    }
    // Drops whatever was recorded before the failure, so callers do not see half an effect.
    out = Effect{};
    return false;
}

// An exact, case-sensitive search that returns an index into effect.parameters, or -1. At most one
// entry can match after Parse, which refuses duplicate names.
int FindParameter(const Effect& effect, std::string_view name) {
    for (size_t i = 0; i < effect.parameters.size(); ++i)
        if (effect.parameters[i].name == name) return static_cast<int>(i);
    return -1;
}

// Gives the 32 bits to store for a value of the given type: 1.0 is 0x3F800000 as Float, 1 as Int
// and 1 as Bool.
uint32_t WordOf(BaseType type, float value) {
    uint32_t w;
    if (type == BaseType::Float) {
        std::memcpy(&w, &value, 4);
    } else if (type == BaseType::Int) {
        // Converting a float outside int range is undefined, so both ends are clamped first. As a
        // float the upper limit rounds to 2147483648; the next float below it, 2147483520, still
        // fits. Values in range lose their fraction: 2.7 gives 2 and -2.7 gives -2.
        const int32_t i = value >= 2147483647.0f    ? INT32_MAX
                          : value <= -2147483648.0f ? INT32_MIN
                                                    : static_cast<int32_t>(value);
        std::memcpy(&w, &i, 4);
    } else {
        w = value != 0.0f ? 1u : 0u;
    }
    return w;
}

std::vector<uint32_t> InitialWords(const Parameter& p) {
    if (p.type != BaseType::Float && p.type != BaseType::Int && p.type != BaseType::Bool) return {};
    const size_t elements = p.elements ? static_cast<size_t>(p.elements) : 1u;
    // One word per component: float4x3 with 2 elements takes 2 * 4 * 3 = 24. They start at zero,
    // which is the result when there is no initial value.
    std::vector<uint32_t> words(elements * p.rows * p.cols, 0u);
    const auto& init = p.initialValue;
    // A single value fills every component, so "float4 c = 1" gives 1, 1, 1, 1. Several values
    // fill in the order written and zeros follow: "{1, 2}" gives 1, 2, 0, 0. Values beyond the
    // last word are ignored.
    for (size_t w = 0; w < words.size() && !init.empty(); ++w)
        words[w] = WordOf(p.type, static_cast<float>(init.size() == 1 ? init[0] : w < init.size() ? init[w] : 0.0));
    return words;
}

// Returns the first match or -1. With a prototype or overloads that is the earliest in the file,
// which need not be the one with the body.
int FindFunction(const Effect& effect, std::string_view name) {
    for (size_t i = 0; i < effect.functions.size(); ++i)
        if (effect.functions[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace fx
