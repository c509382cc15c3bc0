// xfile.cpp: the .X reader. Three stages, each bounded by the input:
//   1. the header and, for compressed files, MSZIP inflation into a byte payload;
//   2. a lexer (text or binary tokens) and a generic parser into a tree of data
//      objects, each holding its numbers, strings, child objects and references
//      (no template knowledge needed, so objects of any template are kept or skipped
//      alike);
//   3. extraction of the meshes from the tree into one XMeshData.
#include "platform/d3dx9/xfile.h"

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/math.h"

#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

namespace {

// ---- stage 1: header and payload -------------------------------------------------------

enum class Encoding { Text, Binary };

// Says where the token bytes lie: in the caller's buffer for a plain file, in inflated for a
// compressed one. As data may point into this object's own string, a filled Payload must not be
// copied or moved, and both it and the caller's buffer must outlive a Lexer built on it.
struct Payload {
    Encoding encoding = Encoding::Text;
    bool doubles = false;     // "0064": binary float lists hold 64-bit values
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::string inflated;     // owns the bytes of a compressed file
};

// Both readers assemble the value from single bytes, so p needs no alignment and the result is
// little-endian on any host. The bytes 34 12 give 0x1234.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
    // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const size_t kHeaderSize = 16;

// Compressed layout after the header: DWORD size of the whole inflated file (header
// included), then blocks of { WORD inflated size, WORD stored size, "CK", raw deflate }.
// Each block is inflated with the previous output as its dictionary (MSZIP history).
HRESULT InflateBlocks(const uint8_t* p, size_t size, std::string* out) {
    if (size < 4) return D3DXFERR_PARSEERROR;
    const uint32_t declared = ReadU32(p);
    // The lower bound keeps the subtraction from wrapping around, so it has to be tested first.
    // The upper bound caps how much a small file can make us inflate.
    if (declared < kHeaderSize || declared - kHeaderSize > XFILE_MAX_INFLATED) return D3DXFERR_PARSEERROR;
    // A declared size of exactly 16 gives want = 0: the loop never runs and the payload is empty,
    // which is a success here.
    const size_t want = declared - kHeaderSize;
    out->clear();
    size_t pos = 4;
    std::string block;
    while (out->size() < want) {
        // pos never passes size, because the block check below holds stored to what is left, so
        // size - pos cannot wrap.
        if (size - pos < 4) return D3DXFERR_PARSEERROR;
        const uint16_t rawSize = ReadU16(p + pos);
        const uint16_t stored = ReadU16(p + pos + 2);
        pos += 4;
        // The tests run left to right: stored must cover the two signature bytes and fit in the
        // input before p[pos] and p[pos + 1] are read.
        if (stored < 2 || stored > size - pos || p[pos] != 'C' || p[pos + 1] != 'K')
            return D3DXFERR_PARSEERROR;
        // A block that adds nothing is refused, so each pass of the loop moves out closer to want.
        // A block that would overshoot the declared size is refused before anything is inflated.
        if (rawSize == 0 || rawSize > want - out->size()) return D3DXFERR_PARSEERROR;

        z_stream zs{};
        // Negative window bits tell zlib to expect raw deflate data, with no zlib header or
        // checksum around it.
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return E_OUTOFMEMORY;
        if (!out->empty()) {
            // Deflate can look back at most 32 KiB, so the tail of the output is all the history a
            // block can use. It is taken from the whole output, not from the last block, since
            // earlier blocks may have been short.
            const size_t dict = std::min<size_t>(out->size(), 32768);
            inflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(out->data() + out->size() - dict),
                                 static_cast<uInt>(dict));
        }
        block.assign(rawSize, '\0');
        zs.next_in = const_cast<Bytef*>(p + pos + 2);
        // The stored size counts the "CK" signature, which is skipped here. That is also why pos
        // advances by the full stored size below.
        zs.avail_in = stored - 2u;
        zs.next_out = reinterpret_cast<Bytef*>(&block[0]);
        zs.avail_out = rawSize;
        const int rc = inflate(&zs, Z_FINISH);
        const size_t got = rawSize - zs.avail_out;
        inflateEnd(&zs);
        // The byte count decides. Z_OK and Z_BUF_ERROR are let through because zlib may fill the
        // output exactly without having reached the end mark of the stream; a block that yields
        // fewer than rawSize bytes fails whatever the code.
        if ((rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) || got != rawSize)
            return D3DXFERR_PARSEERROR;
        out->append(block);
        pos += stored;
    }
    return S_OK;
}

// Checks the four 4-byte fields of the header (magic at 0, version at 4, format at 8, float size
// at 12), with a separate error code for each, then sets data and size to the token bytes behind
// it. The size test comes first, so the compares stay inside the input.
HRESULT OpenPayload(const uint8_t* p, size_t size, Payload* pl) {
    if (size < kHeaderSize || std::memcmp(p, "xof ", 4) != 0) return D3DXFERR_BADFILE;
    if (std::memcmp(p + 4, "0302", 4) != 0 && std::memcmp(p + 4, "0303", 4) != 0)
        return D3DXFERR_BADFILEVERSION;
    if (std::memcmp(p + 12, "0032", 4) == 0)
        pl->doubles = false;
    else if (std::memcmp(p + 12, "0064", 4) == 0)
        pl->doubles = true;
    else
        return D3DXFERR_BADFILEFLOATSIZE;
    const uint8_t* fmt = p + 8;
    bool compressed = false;
    if (std::memcmp(fmt, "txt ", 4) == 0) {
        pl->encoding = Encoding::Text;
    } else if (std::memcmp(fmt, "bin ", 4) == 0) {
        pl->encoding = Encoding::Binary;
    } else if (std::memcmp(fmt, "tzip", 4) == 0) {
        pl->encoding = Encoding::Text;
        compressed = true;
    } else if (std::memcmp(fmt, "bzip", 4) == 0) {
        pl->encoding = Encoding::Binary;
        compressed = true;
    } else {
        return D3DXFERR_BADFILETYPE;
    }
    if (!compressed) {
        pl->data = p + kHeaderSize;
        pl->size = size - kHeaderSize;
        return S_OK;
    }
    const HRESULT hr = InflateBlocks(p + kHeaderSize, size - kHeaderSize, &pl->inflated);
    if (FAILED(hr)) return hr;
    // Taken only after InflateBlocks has finished, because appending to the string may move its
    // bytes.
    pl->data = reinterpret_cast<const uint8_t*>(pl->inflated.data());
    pl->size = pl->inflated.size();
    return S_OK;
}

// ---- stage 2: tokens ---------------------------------------------------------------------

enum class Tok { End, Error, Name, String, Int, Float, Guid, LBrace, RBrace, Separator, Template, Other };

// One shape for both encodings, so the parser need not know which one it reads. A double holds any
// 32-bit unsigned integer exactly, so indices and DWORD data pass through number without loss.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // names and strings
    double number = 0;
};

// Binary token ids of the format.
enum : uint16_t {
    kBinName = 1, kBinString = 2, kBinInteger = 3, kBinGuid = 5, kBinIntList = 6, kBinFloatList = 7,
    kBinOBrace = 10, kBinCBrace = 11, kBinOParen = 12, kBinCParen = 13, kBinOBracket = 14,
    kBinCBracket = 15, kBinOAngle = 16, kBinCAngle = 17, kBinDot = 18, kBinComma = 19,
    kBinSemicolon = 20, kBinTemplate = 31, kBinWord = 40, kBinDword = 41, kBinFloat = 42,
    kBinDouble = 43, kBinChar = 44, kBinUChar = 45, kBinSWord = 46, kBinSDword = 47, kBinVoid = 48,
    kBinLpstr = 49, kBinUnicode = 50, kBinCString = 51, kBinArray = 52
};

// Turns the payload into tokens one call at a time, keeping just a cursor and, for binary files,
// the state of an open number list. It owns no bytes. At the end of the data Next() returns
// Tok::End, and goes on doing so if called again.
class Lexer {
public:
    Lexer(const Payload& pl) : p_(pl.data), end_(pl.data + pl.size), enc_(pl.encoding), doubles_(pl.doubles) {}

    Token Next() { return enc_ == Encoding::Text ? NextText() : NextBinary(); }

private:
    static bool IsNameStart(uint8_t c) { return std::isalpha(c) || c == '_'; }
    static bool IsNameChar(uint8_t c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; }
    static bool IsNumberChar(uint8_t c) {
        return std::isdigit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    }

    void SkipSpaceAndComments() {
        while (p_ < end_) {
            const uint8_t c = *p_;
            // Counts control characters, zero bytes included, as space, so line ends of either
            // style and zero padding vanish here.
            if (c <= ' ') {
                ++p_;
            } else if (c == '#' || (c == '/' && end_ - p_ > 1 && p_[1] == '/')) {
                while (p_ < end_ && *p_ != '\n') ++p_;
            } else {
                break;
            }
        }
    }

    Token NextText() {
        SkipSpaceAndComments();
        Token t;
        if (p_ >= end_) return t;
        const uint8_t c = *p_;
        if (c == '{' || c == '}') {
            ++p_;
            t.kind = c == '{' ? Tok::LBrace : Tok::RBrace;
        } else if (c == ',' || c == ';') {
            ++p_;
            t.kind = Tok::Separator;
        } else if (c == '"') {
            // The string runs to the next quote, over line ends if need be, and a backslash is an
            // ordinary character. Without a closing quote the token is an error and the cursor
            // stays put.
            const uint8_t* q = static_cast<const uint8_t*>(std::memchr(p_ + 1, '"', end_ - p_ - 1));
            if (!q) {
                t.kind = Tok::Error;
                return t;
            }
            t.kind = Tok::String;
            t.text.assign(reinterpret_cast<const char*>(p_ + 1), q - p_ - 1);
            p_ = q + 1;
        } else if (c == '<') {
            // A GUID: up to 40 hex digits and dashes.
            const uint8_t* q = p_ + 1;
            while (q < end_ && q - p_ < 42 && (std::isxdigit(*q) || *q == '-' || *q == ' ')) ++q;
            // Only the shape is checked and the digits are dropped, as nothing later looks at a
            // GUID's value. If no '>' follows the run, just the '<' is consumed, as Tok::Other,
            // and the text behind it is read as tokens of its own.
            if (q < end_ && *q == '>') {
                t.kind = Tok::Guid;
                p_ = q + 1;
            } else {
                t.kind = Tok::Other;
                ++p_;
            }
        } else if (IsNameStart(c)) {
            const uint8_t* q = p_;
            while (q < end_ && IsNameChar(*q)) ++q;
            t.text.assign(reinterpret_cast<const char*>(p_), q - p_);
            p_ = q;
            // The keyword is recognised in any case. This is done for text alone: a binary file
            // has a token id for it, and a binary name spelled "template" stays a name.
            t.kind = strcasecmp(t.text.c_str(), "template") == 0 ? Tok::Template : Tok::Name;
        } else if (std::isdigit(c) || c == '-' || c == '+' || c == '.') {
            const uint8_t* q = p_;
            while (q < end_ && IsNumberChar(*q)) ++q;
            const char* first = reinterpret_cast<const char*>(p_);
            const char* last = reinterpret_cast<const char*>(q);
            // The cursor moves past the whole run before it is converted, so a run that is no
            // number is consumed as one Tok::Other token.
            p_ = q;
            // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over.
            if (*first == '+') ++first;
            const bool isFloat = std::find_if(first, last, [](char ch) {
                                     return ch == '.' || ch == 'e' || ch == 'E';
                                 }) != last;
            // The conversion ignores the locale and must use up the whole run. So "1.5" is a
            // Float, "-3" an Int with a negative value, and "1.2.3" stops at the second point and
            // becomes Tok::Other.
            const auto res = std::from_chars(first, last, t.number);
            if (res.ec != std::errc() || res.ptr != last || !std::isfinite(t.number)) {
                // "..." in template restrictions and other stray dots.
                t.kind = Tok::Other;
                return t;
            }
            t.kind = isFloat ? Tok::Float : Tok::Int;
        } else {
            ++p_;
            t.kind = Tok::Other;
        }
        return t;
    }

    // Hands out the next n bytes and moves past them, or returns false and leaves the cursor
    // alone. It compares n with the bytes left, since adding an unchecked n to the pointer could
    // overflow.
    bool Take(size_t n, const uint8_t** at) {
        if (static_cast<size_t>(end_ - p_) < n) return false;
        *at = p_;
        p_ += n;
        return true;
    }

    Token NextBinary() {
        Token t;
        // Inside a list there are no token ids, just packed values, so this has to come before any
        // id is read. The values go out one per call, and the parser sees the same stream of
        // numbers a text file would give.
        if (listLeft_ > 0) {
            --listLeft_;
            const uint8_t* at = nullptr;
            if (listIsFloat_) {
                if (!Take(doubles_ ? 8 : 4, &at)) return Error();
                if (doubles_) {
                    double d;
                    std::memcpy(&d, at, 8);
                    t.number = d;
                } else {
                    float f;
                    std::memcpy(&f, at, 4);
                    t.number = f;
                }
                if (!std::isfinite(t.number)) return Error();
                t.kind = Tok::Float;
            } else {
                if (!Take(4, &at)) return Error();
                // Binary integers are read as unsigned, so the bytes FF FF FF FF give 4294967295,
                // not -1.
                t.number = ReadU32(at);
                t.kind = Tok::Int;
            }
            return t;
        }
        if (p_ >= end_) return t;
        const uint8_t* at = nullptr;
        if (!Take(2, &at)) return Error();
        const uint16_t id = ReadU16(at);
        switch (id) {
            case kBinName:
            case kBinString: {
                if (!Take(4, &at)) return Error();
                const uint32_t n = ReadU32(at);
                // The length is tested against the bytes left before the string is built, so a
                // huge count fails without a huge allocation.
                if (!Take(n, &at)) return Error();
                t.text.assign(reinterpret_cast<const char*>(at), n);
                t.kind = id == kBinName ? Tok::Name : Tok::String;
                if (id == kBinString) SkipLongTerminator();
                return t;
            }
            case kBinInteger:
                if (!Take(4, &at)) return Error();
                t.number = ReadU32(at);
                t.kind = Tok::Int;
                return t;
            case kBinGuid:
                if (!Take(16, &at)) return Error();
                t.kind = Tok::Guid;
                return t;
            case kBinIntList:
            case kBinFloatList: {
                if (!Take(4, &at)) return Error();
                const uint32_t n = ReadU32(at);
                const size_t each = id == kBinIntList ? 4 : (doubles_ ? 8 : 4);
                // The whole list must fit in the input before its first value is handed out.
                // Dividing the bytes left avoids the overflow that n * each could have: with 20
                // bytes left and 4-byte values, 5 pass and 6 fail.
                if (n > static_cast<size_t>(end_ - p_) / each) return Error();
                listLeft_ = n;
                listIsFloat_ = id == kBinFloatList;
                return Next();
            }
            case kBinOBrace: t.kind = Tok::LBrace; return t;
            case kBinCBrace: t.kind = Tok::RBrace; return t;
            case kBinComma:
            case kBinSemicolon: t.kind = Tok::Separator; return t;
            case kBinTemplate: t.kind = Tok::Template; return t;
            case kBinOParen: case kBinCParen: case kBinOBracket: case kBinCBracket: case kBinOAngle:
            case kBinCAngle: case kBinDot: case kBinWord: case kBinDword: case kBinFloat: case kBinDouble:
            case kBinChar: case kBinUChar: case kBinSWord: case kBinSDword: case kBinVoid: case kBinLpstr:
            case kBinUnicode: case kBinCString: case kBinArray:
                t.kind = Tok::Other;
                return t;
            default:
                return Error();
        }
    }

    // A string ends in a ';' or ',' token. The format describes it as a DWORD, but
    // exporters write the ordinary 2-byte token; the DWORD form shows as that token
    // followed by two zero bytes, which no token id starts with. The short form is
    // left for Next() to read as a separator.
    void SkipLongTerminator() {
        if (end_ - p_ < 4) return;
        const uint16_t id = ReadU16(p_);
        if ((id == kBinSemicolon || id == kBinComma) && ReadU16(p_ + 2) == 0) p_ += 4;
    }

    Token Error() {
        // Moving to the end and dropping any open list means that a caller which went on reading
        // would get Tok::End, not tokens from the middle of a damaged record.
        p_ = end_;
        listLeft_ = 0;
        Token t;
        t.kind = Tok::Error;
        return t;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    Encoding enc_;
    bool doubles_;
    uint32_t listLeft_ = 0;
    bool listIsFloat_ = false;
};

// The templates the reader looks at, spelled as the format declares them. Exporters
// do not all keep the case ("TextureFileName"); names match whatever their case.
const char* const kKnownTemplates[] = {
    "Header", "Frame", "FrameTransformMatrix", "Mesh", "MeshNormals", "MeshTextureCoords", "MeshVertexColors",
    "MeshMaterialList", "Material", "TextureFilename", "DeclData", "FVFData", "SkinWeights", "XSkinMeshHeader"};

// Gives known types the spelling of the table, so that later stages can compare with ==. An
// unknown type keeps its own spelling and shows up that way in the notes.
std::string CanonicalType(std::string type) {
    for (const char* known : kKnownTemplates)
        if (strcasecmp(type.c_str(), known) == 0) return known;
    return type;
}

// One data object of the file. A reference ("{ Name }") is kept among the children,
// in its place, as an object with isRef set and the referenced name.
struct XObject {
    // nums and strs hold the object's own values in file order, but how the two were interleaved
    // is lost. Numbers of a child go to the child, so an object's values read as one run even when
    // children stand between them.
    std::string type, name;
    bool isRef = false;
    std::vector<double> nums;
    std::vector<std::string> strs;
    std::vector<XObject> children;
};

class Parser {
public:
    // Objects are the one thing whose memory outgrows the bytes that make them (a
    // three-byte "a{}" is an object); real files spend far more than 8 bytes on each.
    explicit Parser(const Payload& pl) : lex_(pl), objectsLeft_(std::min<size_t>(pl.size / 8 + 64, size_t(1) << 20)) {}

    // Reads top-level objects until the data ends. Stray separators are passed over; a number,
    // string or brace at this level is an error. On failure top may hold a partly built tree,
    // which the caller must not use.
    HRESULT ParseFile(std::vector<XObject>* top) {
        for (;;) {
            Token t = lex_.Next();
            switch (t.kind) {
                case Tok::End: return S_OK;
                case Tok::Template:
                    if (!SkipTemplate()) return D3DXFERR_PARSEERROR;
                    break;
                case Tok::Separator: break;
                case Tok::Name: {
                    top->emplace_back();
                    // The pointer into top stays good during the call because the nested parse
                    // appends to the new object's own lists, never to top. Children are handled
                    // the same way in ParseObject.
                    if (!ParseObject(std::move(t.text), &top->back(), 1)) return D3DXFERR_PARSEERROR;
                    break;
                }
                default: return D3DXFERR_PARSEERROR;
            }
        }
    }

private:
    // template Name { <GUID> members [restrictions] }: nothing in it nests braces.
    bool SkipTemplate() {
        Token t = lex_.Next();
        if (t.kind != Tok::Name) return false;
        if (lex_.Next().kind != Tok::LBrace) return false;
        for (;;) {
            t = lex_.Next();
            if (t.kind == Tok::RBrace) return true;
            if (t.kind == Tok::End || t.kind == Tok::Error || t.kind == Tok::LBrace || t.kind == Tok::Template)
                return false;
        }
    }

    // Spends one unit of the object budget; references cost one too. The limit grows with the
    // payload: 800 bytes allow 800 / 8 + 64 = 164 objects, and no file gets more than 1048576.
    bool TakeObject() {
        if (objectsLeft_ == 0) return false;
        --objectsLeft_;
        return true;
    }

    // Called with the opening brace already consumed. Takes an optional name, then an optional
    // GUID, then the closing brace. A reference by GUID alone ends up with an empty name, which
    // IndexNames never stores, so a lookup of it fails.
    bool ParseReference(XObject* ref) {
        if (!TakeObject()) return false;
        ref->isRef = true;
        Token t = lex_.Next();
        if (t.kind == Tok::Name) {
            ref->name = std::move(t.text);
            t = lex_.Next();
        }
        if (t.kind == Tok::Guid) t = lex_.Next();
        return t.kind == Tok::RBrace;
    }

    // The caller has consumed the type name; this reads the optional object name and everything up
    // to the matching brace. The depth test bounds the recursion, and with it the stack that a
    // deeply nested file can use.
    bool ParseObject(std::string type, XObject* obj, int depth) {
        if (depth > XFILE_MAX_DEPTH || !TakeObject()) return false;
        obj->type = CanonicalType(std::move(type));
        Token t = lex_.Next();
        if (t.kind == Tok::Name) {
            obj->name = std::move(t.text);
            t = lex_.Next();
        }
        if (t.kind != Tok::LBrace) return false;
        for (;;) {
            t = lex_.Next();
            switch (t.kind) {
                // Int and Float are stored alike, since exporters may write a float member without
                // a point. Whether a value must be whole is decided later, by the Numbers call
                // that reads it.
                case Tok::Int:
                case Tok::Float: obj->nums.push_back(t.number); break;
                case Tok::String: obj->strs.push_back(std::move(t.text)); break;
                case Tok::Separator:
                // Separators carry no information for the tree: "1;2;" and "1,2;;" give the same
                // two numbers. The counts inside each template are what later divide the run into
                // members.
                case Tok::Guid: break;
                case Tok::LBrace:
                    obj->children.emplace_back();
                    if (!ParseReference(&obj->children.back())) return false;
                    break;
                case Tok::Name:
                    obj->children.emplace_back();
                    if (!ParseObject(std::move(t.text), &obj->children.back(), depth + 1)) return false;
                    break;
                case Tok::RBrace: return true;
                default: return false;  // end of data, bad token, template inside an object
            }
        }
    }

    Lexer lex_;
    size_t objectsLeft_;
};

// ---- stage 3: meshes ------------------------------------------------------------------------

// Reads the numbers of one object in order, checking types and bounds.
class Numbers {
public:
    // Keeps a reference to the object's list, so the object must outlive the reader. The first
    // failure sticks: every later read returns 0 and Ok() stays false, which lets callers read a
    // whole batch and test once. Numbers left over at the end are not an error.
    explicit Numbers(const XObject& o) : v_(o.nums) {}
    bool Ok() const { return ok_; }
    size_t Left() const { return v_.size() - i_; }
    uint32_t U32() {
        if (!ok_ || i_ >= v_.size()) return Fail();
        const double d = v_[i_++];
        // Whole values from 0 to 4294967295 pass; -1 and 2.5 fail. The range must be tested before
        // the cast, because converting an out-of-range double to an integer is undefined.
        if (d < 0 || d > 4294967295.0 || d != std::floor(d)) return Fail();
        return static_cast<uint32_t>(d);
    }
    float F32() {
        if (!ok_ || i_ >= v_.size()) return Fail();
        const double d = v_[i_++];
        // The limit lies a little under the largest float, about 3.4e38, so the cast cannot
        // overflow.
        if (std::fabs(d) > 3.0e38) return Fail();
        return static_cast<float>(d);
    }
    // A count of items that take at least `each` numbers apiece.
    uint32_t Count(size_t each) {
        const uint32_t n = U32();
        // A count that the remaining numbers cannot satisfy fails here, before callers size arrays
        // by it. With 10 numbers left and 3 to an item, 3 items pass and 4 fail.
        if (ok_ && n > Left() / each) return Fail();
        return n;
    }

private:
    uint32_t Fail() {
        ok_ = false;
        return 0;
    }
    const std::vector<double>& v_;
    size_t i_ = 0;
    bool ok_ = true;
};

// A polygon list: face f has corners [start[f], start[f+1]).
struct Polygons {
    // Holds one entry more than there are faces, starting with 0, so face f needs no special case
    // at either end. A triangle followed by a quad gives {0, 3, 7}.
    std::vector<uint32_t> start{0};
    std::vector<uint32_t> corners;
    size_t Faces() const { return start.size() - 1; }
};

// Reads a face count, then for each face its corner count and that many indices. On success every
// index is below indexLimit, so callers can index their arrays without a further test. Faces of
// fewer than three corners are kept, as normals are matched face for face; they yield no triangles
// later.
bool ReadPolygons(Numbers& n, uint32_t indexLimit, Polygons* out) {
    const uint32_t faces = n.Count(1);
    out->start.reserve(faces + 1);
    for (uint32_t f = 0; f < faces && n.Ok(); ++f) {
        const uint32_t k = n.Count(1);
        for (uint32_t i = 0; i < k && n.Ok(); ++i) {
            const uint32_t idx = n.U32();
            if (idx >= indexLimit) return false;
            out->corners.push_back(idx);
        }
        out->start.push_back(static_cast<uint32_t>(out->corners.size()));
    }
    return n.Ok();
}

// Returns the first direct child of that type, or null. References are passed over, not followed.
// The plain compare relies on type having gone through CanonicalType.
const XObject* FindChild(const XObject& o, const char* type) {
    for (const XObject& c : o.children)
        if (!c.isRef && c.type == type) return &c;
    return nullptr;
}

struct Context {
    // The pointers lead into the parsed tree, so the tree must neither change nor go away while a
    // Context is in use.
    std::map<std::string, const XObject*> named;
    bool sawMesh = false;
    std::map<std::string, unsigned> notes;  // what the mesh does not keep, and how often

    void Note(const std::string& what) { ++notes[what]; }
};

// Walks one tree and records its named objects. emplace does not overwrite, so when two objects
// share a name, the one that comes first in the file wins.
void IndexNames(const XObject& o, Context* ctx, int depth) {
    if (!o.isRef && !o.name.empty()) ctx->named.emplace(o.name, &o);
    if (depth < XFILE_MAX_DEPTH)
        for (const XObject& c : o.children) IndexNames(c, ctx, depth + 1);
}

// Reads the numbers in file order: diffuse, power, specular, emissive. The result counts only if
// *ok is true; too few numbers or a TextureFilename without a string clear it. Of several file
// names the first non-empty one is kept.
XMaterial ReadMaterial(const XObject& m, Context& ctx, bool* ok) {
    XMaterial mat;
    Numbers n(m);
    for (float& c : mat.diffuse) c = n.F32();
    mat.power = n.F32();
    for (float& c : mat.specular) c = n.F32();
    for (float& c : mat.emissive) c = n.F32();
    *ok = n.Ok();
    for (const XObject& c : m.children) {
        if (c.isRef) continue;
        if (c.type != "TextureFilename") {
            ctx.Note(c.type + " in a material: not read");
        } else if (c.strs.empty()) {
            *ok = false;  // the template's one member is its file name
        } else if (mat.textureFilename.empty()) {
            mat.textureFilename = c.strs[0];
        }
    }
    return mat;
}

// One Mesh object, its vertices split where a position carries several normals.
struct MeshPart {
    // Three floats a vertex for positions and normals, two for texcoords. The optional arrays are
    // either empty or cover all vertices, a rule MergeParts builds on. indices has three entries a
    // triangle, attributes one.
    std::vector<float> positions, normals, texcoords;
    std::vector<DWORD> colors;
    std::vector<uint32_t> indices;
    std::vector<DWORD> attributes;
    std::vector<XMaterial> materials;
};

// Fills one material index per face, and the materials those indices point at. On success mats has
// exactly max(nMat, 1) entries and every value in faceMat is a valid index into it, even for a
// list that declares no materials.
HRESULT ReadMaterialList(const XObject& list, Context& ctx, size_t faces, std::vector<DWORD>* faceMat,
                         std::vector<XMaterial>* mats) {
    Numbers n(list);
    const uint32_t nMat = n.U32();
    const uint32_t nIdx = n.Count(1);
    faceMat->assign(faces, 0);
    DWORD last = 0;
    for (uint32_t i = 0; i < nIdx && n.Ok(); ++i) {
        const uint32_t m = n.U32();
        if (m >= nMat) return D3DXERR_INVALIDDATA;
        // Indices beyond the last face are still checked against nMat and still update last, but
        // are not stored. With 5 faces and the indices 0, 1 the loop after this one completes the
        // list to 0, 1, 1, 1, 1.
        if (i < faces) (*faceMat)[i] = m;
        last = m;
    }
    if (!n.Ok()) return D3DXERR_INVALIDDATA;
    // Fewer indices than faces: the last one holds for the rest.
    for (size_t f = nIdx; f < faces; ++f) (*faceMat)[f] = last;
    for (const XObject& c : list.children) {
        // Materials beyond the declared count are ignored, so that the list ends up at the size
        // the indices were checked against.
        if (mats->size() >= nMat) break;
        const XObject* m = &c;
        if (c.isRef) {
            auto it = ctx.named.find(c.name);
            // A reference that names nothing in the file is an error, whereas one that names an
            // object of another type is skipped by the test below.
            if (it == ctx.named.end()) return D3DXERR_INVALIDDATA;
            m = it->second;
        }
        if (m->type != "Material") continue;
        bool ok = false;
        mats->push_back(ReadMaterial(*m, ctx, &ok));
        if (!ok) return D3DXERR_INVALIDDATA;
    }
    // A count larger than the materials given: the rest take the default material.
    if (nMat > faces + mats->size() + 1024) return D3DXERR_INVALIDDATA;
    // This is the step that makes every index below nMat valid. The check before it keeps a bare
    // number in the file from ordering an unlimited count of default materials.
    mats->resize(std::max<size_t>(nMat, 1));
    return S_OK;
}

// Vertex elements of a DeclData object: type sizes and names by the declaration's enums.
const uint8_t kDeclTypeBytes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
// Indexed by the Type value, in step with kDeclTypeBytes, so the two tables must be changed
// together. This one and kDeclUsageNames serve the wording of the notes; the size of the latter is
// also the limit for Usage.
const char* const kDeclTypeNames[] = {"FLOAT1",  "FLOAT2",   "FLOAT3",   "FLOAT4",   "D3DCOLOR", "UBYTE4",
                                      "SHORT2",  "SHORT4",   "UBYTE4N",  "SHORT2N",  "SHORT4N",  "USHORT2N",
                                      "USHORT4N", "UDEC3",   "DEC3N",    "FLOAT16_2", "FLOAT16_4"};
const char* const kDeclUsageNames[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL", "PSIZE",
                                       "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                       "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
const uint32_t kDeclMethods = 7;  // DEFAULT .. LOOKUPPRESAMPLED
const uint32_t kDeclUsageIndices = 16;

// Per-vertex arrays a DeclData object offers in the form the mesh keeps them; the
// `from` names say which the mesh's own templates already give.
struct DeclArrays {
    // Arrays with one entry per vertex. A null name means the slot is free; once it is set, by the
    // mesh's own template or by an earlier element, later elements leave that slot alone.
    std::vector<float> normals, texcoords;
    std::vector<DWORD> colors;
    const char* normalsFrom = nullptr;
    const char* texcoordsFrom = nullptr;
    const char* colorsFrom = nullptr;
};

struct DeclElement {
    uint32_t type, usage, usageIndex, offset;  // offset in DWORDs within a vertex
};

// DeclData { nElements; VertexElement { Type; Method; Usage; UsageIndex; } ...;
// nDWords; DWORD data }: the elements of each vertex in turn, packed in order. Keeps
// NORMAL0 as FLOAT3, TEXCOORD0 as FLOAT2 and COLOR0 as D3DCOLOR; notes the rest.
HRESULT ReadDeclData(const XObject& o, uint32_t nV, Context& ctx, DeclArrays* out) {
    Numbers n(o);
    const uint32_t nE = n.Count(4);
    std::vector<DeclElement> elements;
    uint32_t stride = 0;
    for (uint32_t i = 0; i < nE && n.Ok(); ++i) {
        DeclElement e{};
        e.type = n.U32();
        const uint32_t method = n.U32();
        e.usage = n.U32();
        e.usageIndex = n.U32();
        // Testing type and usage here is what lets the rest of the function index the tables with
        // them. Method is range-checked and then not needed again.
        if (!n.Ok() || e.type >= std::size(kDeclTypeBytes) || method >= kDeclMethods ||
            e.usage >= std::size(kDeclUsageNames) || e.usageIndex >= kDeclUsageIndices)
            return D3DXERR_INVALIDDATA;
        e.offset = stride;
        // The table's sizes are all multiples of 4, so the division is exact. A FLOAT3 followed by
        // a FLOAT2 gets offsets 0 and 3, and a stride of 5.
        stride += kDeclTypeBytes[e.type] / 4;
        elements.push_back(e);
    }
    const uint32_t nD = n.Count(1);
    // The data must fill the vertices exactly: 4 vertices with a stride of 5 need 20 DWORDs. The
    // product is taken in 64 bits because it could wrap in 32, and a wrapped match would let the
    // reads below run past data.
    if (!n.Ok() || uint64_t(nD) != uint64_t(nV) * stride) return D3DXERR_INVALIDDATA;
    std::vector<uint32_t> data(nD);
    for (uint32_t& d : data) d = n.U32();
    if (!n.Ok()) return D3DXERR_INVALIDDATA;

    // Copies count floats per vertex out of the packed data into a dense array. The DWORDs hold
    // the bit patterns of floats, so they are copied as bits, not converted; 1065353216
    // (0x3F800000) is 1.0. Infinity or NaN makes it return false.
    auto floats = [&](const DeclElement& e, uint32_t count, std::vector<float>* dst) {
        dst->resize(size_t(nV) * count);
        for (uint32_t v = 0; v < nV; ++v)
            for (uint32_t k = 0; k < count; ++k) {
                float f;
                std::memcpy(&f, &data[size_t(v) * stride + e.offset + k], 4);
                if (!std::isfinite(f)) return false;
                (*dst)[size_t(v) * count + k] = f;
            }
        return true;
    };
    for (const DeclElement& e : elements) {
        const std::string what = std::string("DeclData ") + kDeclUsageNames[e.usage] + std::to_string(e.usageIndex) +
                                 " (" + kDeclTypeNames[e.type] + "): not read, ";
        const bool first = e.usageIndex == 0;
        // The one slot each kept element can fill, and what fills it already.
        const char* taken = nullptr;
        bool kept = false;
        // Both the usage and the exact type must match, since floats() copies without converting.
        // A normal in a packed type falls through to the note at the end of the loop.
        if (first && e.usage == D3DDECLUSAGE_NORMAL && e.type == D3DDECLTYPE_FLOAT3) {
            taken = out->normalsFrom;
            kept = !taken;
            // A bad value in an element we keep fails the whole object; in an element we leave out
            // it goes unseen, because those are not decoded.
            if (kept && !floats(e, 3, &out->normals)) return D3DXERR_INVALIDDATA;
            if (kept) out->normalsFrom = "DeclData";
        } else if (first && e.usage == D3DDECLUSAGE_TEXCOORD && e.type == D3DDECLTYPE_FLOAT2) {
            taken = out->texcoordsFrom;
            kept = !taken;
            if (kept && !floats(e, 2, &out->texcoords)) return D3DXERR_INVALIDDATA;
            if (kept) out->texcoordsFrom = "DeclData";
        } else if (first && e.usage == D3DDECLUSAGE_COLOR && e.type == D3DDECLTYPE_D3DCOLOR) {
            taken = out->colorsFrom;
            kept = !taken;
            if (kept) {
                out->colors.resize(nV);
                for (uint32_t v = 0; v < nV; ++v) out->colors[v] = data[size_t(v) * stride + e.offset];
                out->colorsFrom = "DeclData";
            }
        }
        if (taken)
            ctx.Note(what + std::string(taken) + " gives them");
        else if (!kept)
            ctx.Note(what + "the vertex format has no place for it");
    }
    return S_OK;
}

// SkinWeights { STRING bone; nWeights; DWORD vertexIndices[nWeights];
// FLOAT weights[nWeights]; Matrix4x4 offset; }: checked, then left out (the mesh has
// no blend weights).
HRESULT CheckSkinWeights(const XObject& o, uint32_t nV) {
    // Needs 1 + 2 * nW + 16 numbers and at least one string. With two weights that is 21: the
    // count, two indices, two weights and the sixteen matrix entries. Each index must name a
    // vertex of this mesh.
    if (o.strs.empty()) return D3DXERR_INVALIDDATA;
    Numbers n(o);
    const uint32_t nW = n.Count(2);
    for (uint32_t i = 0; i < nW && n.Ok(); ++i)
        if (n.U32() >= nV) return D3DXERR_INVALIDDATA;
    // Weights and matrix are read in a single loop because both are plain floats and nothing is
    // kept; just their presence and range matter.
    for (uint32_t i = 0; i < nW + 16 && n.Ok(); ++i) n.F32();
    return n.Ok() ? S_OK : D3DXERR_INVALIDDATA;
}

// The children of a Mesh besides those ReadMesh takes: checked where the mesh depends
// on them, noted where something is left out.
HRESULT CheckMeshExtras(const XObject& mesh, uint32_t nV, Context& ctx) {
    static const char* const kRead[] = {"MeshNormals", "MeshTextureCoords", "MeshVertexColors",
                                        "MeshMaterialList", "DeclData"};
    for (const XObject& c : mesh.children) {
        if (c.isRef || std::any_of(std::begin(kRead), std::end(kRead), [&](const char* t) { return c.type == t; }))
            continue;
        if (c.type == "SkinWeights") {
            if (FAILED(CheckSkinWeights(c, nV))) return D3DXERR_INVALIDDATA;
            ctx.Note("SkinWeights: not read, the mesh has no blend weights");
        } else if (c.type == "XSkinMeshHeader") {
            // Three WORDs of counts that describe the SkinWeights noted above.
            Numbers n(c);
            for (int i = 0; i < 3; ++i) n.U32();
            if (!n.Ok()) return D3DXERR_INVALIDDATA;
        } else if (c.type == "FVFData") {
            // FVFData { dwFVF; nDWords; DWORD data[nDWords]; }
            Numbers n(c);
            const uint32_t fvf = n.U32();
            const uint32_t nD = n.Count(1);
            if (!n.Ok()) return D3DXERR_INVALIDDATA;
            // Large enough for the longest result: "0x", eight digits and the terminating zero
            // make 11 characters.
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", fvf);
            ctx.Note(std::string("FVFData (FVF ") + hex + ", " + std::to_string(nD) + " DWORDs): not read");
        } else {
            ctx.Note(c.type + " in a mesh: not read");
        }
    }
    return S_OK;
}

// Reads one mesh in steps that build on each other: positions and faces, then normals, texture
// coordinates and colors, then declaration data for what is still empty, then materials, then
// vertex splitting, and last the triangles. Steps up to the materials see the file's own nV
// vertices; splitting must come after them because it appends new ones.
HRESULT ReadMesh(const XObject& mesh, Context& ctx, MeshPart* part) {
    Numbers n(mesh);
    // Three numbers a vertex. Count has made sure they are there, so the size of the array below
    // is bounded by the input.
    const uint32_t nV = n.Count(3);
    std::vector<float> pos(size_t(nV) * 3);
    for (float& f : pos) f = n.F32();
    Polygons faces;
    if (!n.Ok() || !ReadPolygons(n, nV, &faces)) return D3DXERR_INVALIDDATA;

    // Normals: their own array and their own face indices, face for face.
    std::vector<float> normalValues;
    Polygons normalFaces;
    const XObject* normalsObj = FindChild(mesh, "MeshNormals");
    if (normalsObj) {
        Numbers nn(*normalsObj);
        const uint32_t nN = nn.Count(3);
        normalValues.resize(size_t(nN) * 3);
        for (float& f : normalValues) f = nn.F32();
        if (!nn.Ok() || !ReadPolygons(nn, nN, &normalFaces)) return D3DXERR_INVALIDDATA;
        // The corner counts must agree for every face, not just in total. That is what makes
        // corner c of faces and corner c of normalFaces the same corner in the splitting loop, so
        // one index serves both lists.
        if (normalFaces.Faces() != faces.Faces()) return D3DXERR_INVALIDDATA;
        for (size_t f = 0; f < faces.Faces(); ++f)
            if (normalFaces.start[f + 1] - normalFaces.start[f] != faces.start[f + 1] - faces.start[f])
                return D3DXERR_INVALIDDATA;
    }

    std::vector<float> uv;
    if (const XObject* t = FindChild(mesh, "MeshTextureCoords")) {
        Numbers nt(*t);
        const uint32_t nT = nt.Count(2);
        // There must be a pair for each vertex; surplus pairs are ignored.
        if (!nt.Ok() || nT < nV) return D3DXERR_INVALIDDATA;
        uv.resize(size_t(nV) * 2);
        for (float& f : uv) f = nt.F32();
        if (!nt.Ok()) return D3DXERR_INVALIDDATA;
    }

    std::vector<DWORD> col;
    if (const XObject* c = FindChild(mesh, "MeshVertexColors")) {
        Numbers nc(*c);
        const uint32_t nC = nc.Count(5);
        // Vertices the list does not mention stay opaque white. A vertex listed twice takes its
        // last color.
        col.assign(nV, 0xFFFFFFFFu);
        for (uint32_t i = 0; i < nC && nc.Ok(); ++i) {
            const uint32_t v = nc.U32();
            D3DXCOLOR rgba;
            rgba.r = nc.F32();
            rgba.g = nc.F32();
            rgba.b = nc.F32();
            rgba.a = nc.F32();
            // Must stand before the write to col. After a failed read v is 0, and the loop
            // condition and the test behind it report the failure.
            if (v >= nV) return D3DXERR_INVALIDDATA;
            col[v] = static_cast<DWORD>(rgba);
        }
        if (!nc.Ok()) return D3DXERR_INVALIDDATA;
    }

    // Vertex elements in a declaration fill what the templates above left empty.
    DeclArrays decl;
    // Marks the slots already filled, so ReadDeclData turns down its own copy and notes who gave
    // the data. This has to happen before the loop over the DeclData children.
    if (normalsObj) decl.normalsFrom = "MeshNormals";
    if (!uv.empty()) decl.texcoordsFrom = "MeshTextureCoords";
    if (!col.empty()) decl.colorsFrom = "MeshVertexColors";
    for (const XObject& c : mesh.children) {
        if (c.isRef || c.type != "DeclData") continue;
        const HRESULT hr = ReadDeclData(c, nV, ctx, &decl);
        if (FAILED(hr)) return hr;
    }
    if (uv.empty()) uv = std::move(decl.texcoords);
    if (col.empty()) col = std::move(decl.colors);
    HRESULT hr = CheckMeshExtras(mesh, nV, ctx);
    if (FAILED(hr)) return hr;

    std::vector<DWORD> faceMat(faces.Faces(), 0);
    if (const XObject* ml = FindChild(mesh, "MeshMaterialList")) {
        hr = ReadMaterialList(*ml, ctx, faces.Faces(), &faceMat, &part->materials);
        if (FAILED(hr)) return hr;
    } else {
        part->materials.resize(1);
    }

    // Vertex i keeps position i (the file's order); a position met with a second,
    // different normal gets a new vertex at the end.
    part->positions = pos;
    // uv, col and pos are copied, not moved: the splitting loop still reads from them when it
    // duplicates a vertex, while the arrays of part grow.
    part->texcoords = uv;
    part->colors = col;
    // Declaration normals belong to vertices, not to face corners, so they can be used as they are
    // and need no splitting.
    if (!normalsObj) part->normals = std::move(decl.normals);
    std::vector<uint32_t> cornerVertex(faces.corners.begin(), faces.corners.end());
    if (normalsObj) {
        // A position that no face uses keeps a zero normal, so the array still covers every
        // vertex.
        part->normals.assign(size_t(nV) * 3, 0.0f);
        // The index of the normal each position was first met with, or -1 if no corner has used it
        // yet. The type is 64-bit so that -1 cannot clash with a 32-bit index.
        std::vector<int64_t> firstNormal(nV, -1);
        std::multimap<uint32_t, std::pair<uint32_t, uint32_t>> extra;  // position -> (normal, vertex)
        // Compares values, not indices, so a file that repeats a normal under several indices
        // causes no split. The compare is bitwise, so 0.0 and -0.0 count as different.
        auto sameNormal = [&](uint32_t a, uint32_t b) {
            return std::memcmp(&normalValues[size_t(a) * 3], &normalValues[size_t(b) * 3], 3 * sizeof(float)) == 0;
        };
        for (size_t c = 0; c < faces.corners.size(); ++c) {
            const uint32_t p = faces.corners[c];
            const uint32_t nIdx = normalFaces.corners[c];
            if (firstNormal[p] < 0) {
                firstNormal[p] = nIdx;
                std::memcpy(&part->normals[size_t(p) * 3], &normalValues[size_t(nIdx) * 3], 3 * sizeof(float));
                continue;
            }
            if (sameNormal(static_cast<uint32_t>(firstNormal[p]), nIdx)) continue;
            uint32_t vertex = UINT32_MAX;
            auto range = extra.equal_range(p);
            // Looks for an earlier split of this position with the same normal, so that faces
            // sharing a corner go on sharing a vertex.
            for (auto it = range.first; it != range.second; ++it)
                if (sameNormal(it->second.first, nIdx)) vertex = it->second.second;
            if (vertex == UINT32_MAX) {
                // The new vertex goes behind the present ones. In a mesh of 4 positions, when
                // position 2 has normal 0 and then meets a different normal 5, the corner gets
                // vertex 12 / 3 = 4; later corners with position 2 and normal 5 reuse it.
                vertex = static_cast<uint32_t>(part->positions.size() / 3);
                extra.emplace(p, std::make_pair(nIdx, vertex));
                for (int k = 0; k < 3; ++k) part->positions.push_back(pos[size_t(p) * 3 + k]);
                for (int k = 0; k < 3; ++k) part->normals.push_back(normalValues[size_t(nIdx) * 3 + k]);
                // Each array in use must grow along with positions, or its entries would no longer
                // match the vertex numbers.
                if (!uv.empty())
                    for (int k = 0; k < 2; ++k) part->texcoords.push_back(uv[size_t(p) * 2 + k]);
                if (!col.empty()) part->colors.push_back(col[p]);
            }
            cornerVertex[c] = vertex;
        }
    }

    // Fan each polygon: (c0, ci, ci+1), keeping the file's winding.
    for (size_t f = 0; f < faces.Faces(); ++f) {
        const uint32_t s = faces.start[f], e = faces.start[f + 1];
        // The quad with corners 3 to 6 (s = 3, e = 7) gives i = 4 and 5, so the triangles (3, 4,
        // 5) and (3, 5, 6). A face with fewer than three corners never enters the loop.
        for (uint32_t i = s + 1; i + 1 < e; ++i) {
            part->indices.push_back(cornerVertex[s]);
            part->indices.push_back(cornerVertex[i]);
            part->indices.push_back(cornerVertex[i + 1]);
            // One material index per triangle, so a polygon's entry is repeated for each triangle
            // of its fan.
            part->attributes.push_back(faceMat[f]);
        }
    }
    return S_OK;
}

// Takes sixteen numbers in file order and leaves *m untouched when one of them is missing or out
// of range.
bool ReadMatrix(const XObject& o, D3DXMATRIX* m) {
    Numbers n(o);
    float f[16];
    for (float& x : f) x = n.F32();
    if (!n.Ok()) return false;
    *m = D3DXMATRIX(f);
    return true;
}

// Moves a mesh from its own space into that of the file, in place. It must run before MergeParts,
// since every mesh can have another matrix.
void TransformPart(const D3DXMATRIX& world, MeshPart* part) {
    for (size_t i = 0; i + 2 < part->positions.size(); i += 3) {
        D3DXVECTOR3 v(&part->positions[i]);
        D3DXVec3TransformCoord(&v, &v, &world);
        part->positions[i] = v.x;
        part->positions[i + 1] = v.y;
        part->positions[i + 2] = v.z;
    }
    if (part->normals.empty()) return;
    // Normals go by the inverse transpose, which is the matrix itself for rotations.
    D3DXMATRIX inv, normalMatrix = world;
    // If the matrix has no inverse, normalMatrix keeps the world matrix as the best stand-by. A
    // stretch by 2 along x shows the difference: positions have x doubled, normals have it halved,
    // which keeps them at right angles to the surface.
    if (D3DXMatrixInverse(&inv, nullptr, &world)) D3DXMatrixTranspose(&normalMatrix, &inv);
    for (size_t i = 0; i + 2 < part->normals.size(); i += 3) {
        D3DXVECTOR3 v(&part->normals[i]);
        D3DXVec3TransformNormal(&v, &v, &normalMatrix);
        // The inverse transpose changes lengths whenever the matrix scales, so the normals are
        // brought back to unit length.
        D3DXVec3Normalize(&v, &v);
        part->normals[i] = v.x;
        part->normals[i + 1] = v.y;
        part->normals[i + 2] = v.z;
    }
}

// Goes down the frame tree depth first, passing the accumulated matrix along, and adds one
// MeshPart per Mesh in file order. hasParent stays false until a frame brings a matrix, so meshes
// outside such frames are kept exactly as written. Reference objects are passed over.
HRESULT CollectMeshes(const XObject& o, const D3DXMATRIX& parent, bool hasParent, Context* ctx,
                      std::vector<MeshPart>* parts, int depth) {
    if (o.isRef || depth > XFILE_MAX_DEPTH) return S_OK;
    if (o.type == "Mesh") {
        ctx->sawMesh = true;
        MeshPart part;
        const HRESULT hr = ReadMesh(o, *ctx, &part);
        if (FAILED(hr)) return hr;
        if (hasParent && !D3DXMatrixIsIdentity(&parent)) TransformPart(parent, &part);
        parts->push_back(std::move(part));
        return S_OK;
    }
    if (o.type != "Frame") {
        // Other templates have nothing of a mesh in them; materials are read where
        // a mesh's list names them.
        if (o.type != "FrameTransformMatrix" && o.type != "Material" && o.type != "Header")
            ctx->Note(o.type + ": not read");
        return S_OK;
    }
    D3DXMATRIX world = parent;
    bool has = hasParent;
    // Looked up before the children are visited, so the matrix applies to all of them wherever it
    // stands in the frame.
    if (const XObject* ft = FindChild(o, "FrameTransformMatrix")) {
        D3DXMATRIX local;
        if (!ReadMatrix(*ft, &local)) return D3DXERR_INVALIDDATA;
        // Vectors are rows here, so the frame's own matrix goes on the left and acts first. A
        // frame that moves by (0, 2, 0) inside one that moves by (1, 0, 0) takes the origin to (1,
        // 2, 0).
        world = hasParent ? local * parent : local;
        has = true;
    }
    for (const XObject& c : o.children) {
        const HRESULT hr = CollectMeshes(c, world, has, ctx, parts, depth + 1);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Joins the parts into one mesh in two passes: the first finds which optional arrays any part has,
// the second appends and fills the gaps. The filling writes into parts, so their contents should
// not be relied on afterwards.
HRESULT MergeParts(std::vector<MeshPart>& parts, XMeshData* out) {
    bool normals = false, uvs = false, colors = false;
    size_t vertices = 0;
    for (const MeshPart& p : parts) {
        normals |= !p.normals.empty();
        uvs |= !p.texcoords.empty();
        colors |= !p.colors.empty();
        vertices += p.positions.size() / 3;
    }
    // Keeps the total within 32 bits, so that neither base nor base + i below can wrap.
    if (vertices > UINT32_MAX - 1) return D3DXERR_INVALIDDATA;
    for (MeshPart& p : parts) {
        const size_t n = p.positions.size() / 3;
        // Both bases must be taken before this part is appended. If 10 vertices and 2 materials
        // are already there, index 3 of this part becomes 13 and its material 0 becomes 2.
        const uint32_t base = static_cast<uint32_t>(out->positions.size() / 3);
        const DWORD matBase = static_cast<DWORD>(out->materials.size());
        out->positions.insert(out->positions.end(), p.positions.begin(), p.positions.end());
        if (normals) {
            // Once one part has normals, the arrays must cover the vertices of all parts, or later
            // entries would belong to the wrong vertex. Missing normals and texture coordinates
            // become zero, missing colors opaque white.
            if (p.normals.empty()) p.normals.assign(n * 3, 0.0f);
            out->normals.insert(out->normals.end(), p.normals.begin(), p.normals.end());
        }
        if (uvs) {
            if (p.texcoords.empty()) p.texcoords.assign(n * 2, 0.0f);
            out->texcoords.insert(out->texcoords.end(), p.texcoords.begin(), p.texcoords.end());
        }
        if (colors) {
            if (p.colors.empty()) p.colors.assign(n, 0xFFFFFFFFu);
            out->colors.insert(out->colors.end(), p.colors.begin(), p.colors.end());
        }
        for (uint32_t i : p.indices) out->indices.push_back(base + i);
        for (DWORD a : p.attributes) out->attributes.push_back(matBase + a);
        out->materials.insert(out->materials.end(), p.materials.begin(), p.materials.end());
    }
    return S_OK;
}

}  // namespace

// Derived from which arrays hold data, so it stays right if a caller empties or fills one.
// Positions are always reported.
DWORD XMeshData::Fvf() const {
    DWORD f = D3DFVF_XYZ;
    if (!normals.empty()) f |= D3DFVF_NORMAL;
    if (!colors.empty()) f |= D3DFVF_DIFFUSE;
    if (!texcoords.empty()) f |= D3DFVF_TEX1;
    return f;
}

// Runs the stages in order and returns the first error. The result is built in a local and moved
// to out at the very end, so after a failure out is an empty XMeshData and never half a mesh.
HRESULT XFileParseMesh(const void* data, size_t size, XMeshData* out) {
    *out = XMeshData();
    if (!data) return D3DXFERR_BADFILE;
    Payload pl;
    HRESULT hr = OpenPayload(static_cast<const uint8_t*>(data), size, &pl);
    if (FAILED(hr)) return hr;

    std::vector<XObject> top;
    Parser parser(pl);
    hr = parser.ParseFile(&top);
    if (FAILED(hr)) return hr;

    Context ctx;
    // The whole file is indexed before any mesh is read, so a material may be defined after the
    // mesh that refers to it. From here on top must not change, as ctx points into it.
    for (const XObject& o : top) IndexNames(o, &ctx, 0);
    std::vector<MeshPart> parts;
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (const XObject& o : top) {
        hr = CollectMeshes(o, identity, false, &ctx, &parts, 0);
        if (FAILED(hr)) return hr;
    }
    XMeshData mesh;
    hr = MergeParts(parts, &mesh);
    if (FAILED(hr)) return hr;
    // A file that parses well but yields no triangle is reported as invalid data, for instance one
    // that holds nothing but materials.
    if (mesh.indices.empty() || mesh.positions.empty()) return D3DXERR_INVALIDDATA;
    if (mesh.materials.empty()) mesh.materials.resize(1);
    // The notes come from a map, so they appear in alphabetical order, not file order. A note met
    // three times gets " (3 times)" added.
    for (const auto& n : ctx.notes)
        mesh.notes.push_back(n.second > 1 ? n.first + " (" + std::to_string(n.second) + " times)" : n.first);
    *out = std::move(mesh);
    return S_OK;
}

// ---- writer -------------------------------------------------------------------------------

namespace {

void PutU16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v & 0xff));
    s->push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Runs of numbers of one kind become one list token.
struct ListWriter {
    // out must be set before the first number is added. The caller also has to call Flush() before
    // it writes any other token, and once more at the end, or the pending numbers would land in
    // the wrong place or be lost.
    std::string* out = nullptr;
    bool doubles = false;
    Tok kind = Tok::End;
    std::vector<double> values;

    void Flush() {
        if (values.empty()) return;
        PutU16(out, kind == Tok::Int ? kBinIntList : kBinFloatList);
        PutU32(out, static_cast<uint32_t>(values.size()));
        for (double v : values) {
            if (kind == Tok::Int) {
                PutU32(out, static_cast<uint32_t>(static_cast<int64_t>(v)));
            } else if (doubles) {
                uint64_t bits;
                std::memcpy(&bits, &v, 8);
                // Low half first, which gives the little-endian order that NextBinary copies back
                // into a double.
                PutU32(out, static_cast<uint32_t>(bits));
                PutU32(out, static_cast<uint32_t>(bits >> 32));
            } else {
                const float f = static_cast<float>(v);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                PutU32(out, bits);
            }
        }
        values.clear();
    }
    void Add(Tok k, double v) {
        // Flush writes the pending values under the old kind, so it must run before kind changes.
        // The numbers 3, 1.5, 2.5 become an integer list of one and a float list of two.
        if (k != kind) Flush();
        kind = k;
        values.push_back(v);
    }
};

// The counterpart of InflateBlocks: the total size with the header, then one block per 32768
// bytes. For 70000 bytes it writes 70016, then blocks of 32768, 32768 and 4464. Empty input gives
// just the size field, which the reader accepts. After an error out holds partial data.
HRESULT DeflateBlocks(const std::string& raw, std::string* out) {
    PutU32(out, static_cast<uint32_t>(raw.size() + kHeaderSize));
    const size_t blockSize = 32768;
    for (size_t pos = 0; pos < raw.size(); pos += blockSize) {
        const size_t n = std::min(blockSize, raw.size() - pos);
        z_stream zs{};
        if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return E_OUTOFMEMORY;
        if (pos > 0) {
            const size_t dict = std::min<size_t>(pos, 32768);
            // The history must be the same bytes the reader will supply, the 32 KiB before this
            // block, or the references back into it would resolve to other data. It has to be set
            // before deflate() is called.
            deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(raw.data() + pos - dict),
                                 static_cast<uInt>(dict));
        }
        // deflateBound gives the largest possible result for n bytes, so a single call with
        // Z_FINISH can complete the block.
        std::string packed(deflateBound(&zs, n), '\0');
        zs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(raw.data() + pos));
        zs.avail_in = static_cast<uInt>(n);
        zs.next_out = reinterpret_cast<Bytef*>(&packed[0]);
        zs.avail_out = static_cast<uInt>(packed.size());
        const int rc = deflate(&zs, Z_FINISH);
        packed.resize(packed.size() - zs.avail_out);
        deflateEnd(&zs);
        // The stored size is a 16-bit field that also counts the two signature bytes, so a larger
        // block could not be written down.
        if (rc != Z_STREAM_END || packed.size() + 2 > 0xFFFF) return E_FAIL;
        PutU16(out, static_cast<uint16_t>(n));
        PutU16(out, static_cast<uint16_t>(packed.size() + 2));
        out->append("CK");
        out->append(packed);
    }
    return S_OK;
}

}  // namespace

// Converts at the level of tokens, without building objects, so templates survive and nesting is
// not checked. The input may be compressed text too, as OpenPayload inflates it first. out is
// empty after any failure.
HRESULT XFileTextToBinary(const void* text, size_t size, bool compress, std::string* out) {
    out->clear();
    const uint8_t* p = static_cast<const uint8_t*>(text);
    Payload pl;
    HRESULT hr = OpenPayload(p, size, &pl);
    if (FAILED(hr)) return hr;
    if (pl.encoding != Encoding::Text) return D3DXFERR_BADFILETYPE;
    Lexer lex(pl);
    std::string body;
    ListWriter lists;
    lists.out = &body;
    lists.doubles = pl.doubles;
    for (;;) {
        Token t = lex.Next();
        if (t.kind == Tok::End) break;
        if (t.kind == Tok::Int || t.kind == Tok::Float) {
            // Integer lists hold DWORDs; a number outside them (a negative coordinate
            // written without a point) can only be a float member.
            const bool dword = t.kind == Tok::Int && t.number >= 0 && t.number <= 4294967295.0;
            // So "3" goes into an integer list while "-3" and "3.0" go into float lists. Our
            // parser puts both kinds into the same run of numbers, so a float member written as
            // "1" still reads as 1.0.
            lists.Add(dword ? Tok::Int : Tok::Float, t.number);
            continue;
        }
        if (t.kind == Tok::Separator) continue;  // implicit between list items
        // Numbers still waiting belong before this token and have to be written first.
        lists.Flush();
        switch (t.kind) {
            case Tok::Name:
            case Tok::String:
                PutU16(&body, t.kind == Tok::Name ? kBinName : kBinString);
                PutU32(&body, static_cast<uint32_t>(t.text.size()));
                body += t.text;
                // Written in the four-byte form, which SkipLongTerminator recognises by its two
                // zero bytes and steps over as a whole.
                if (t.kind == Tok::String) PutU32(&body, kBinSemicolon);
                break;
            case Tok::Guid:
                PutU16(&body, kBinGuid);
                // The lexer does not keep the digits of a GUID, so zeros hold the place of its 16
                // bytes. NextBinary steps over them without looking at the value.
                body.append(16, '\0');
                break;
            case Tok::LBrace: PutU16(&body, kBinOBrace); break;
            case Tok::RBrace: PutU16(&body, kBinCBrace); break;
            case Tok::Template: PutU16(&body, kBinTemplate); break;
            case Tok::Other: PutU16(&body, kBinDot); break;  // template punctuation; skipped by readers
            default: return D3DXFERR_PARSEERROR;
        }
    }
    lists.Flush();
    std::string header(reinterpret_cast<const char*>(p), kHeaderSize);
    // Only the format field changes; version and float size are carried over. The float size must
    // stay as it was, because it tells the reader how wide the values in the float lists are.
    header.replace(8, 4, compress ? "bzip" : "bin ");
    *out = header;
    if (!compress) {
        *out += body;
        return S_OK;
    }
    hr = DeflateBlocks(body, out);
    // The header and perhaps some blocks are already in out at this point, so a failure has to
    // remove them.
    if (FAILED(hr)) out->clear();
    return hr;
}
