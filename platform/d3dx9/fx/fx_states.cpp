// fx_states.cpp: a state assignment's name by the device's state table, its value by
// a small constant-expression evaluator over the value's tokens.
#include "platform/d3dx9/fx/fx_states.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fx {
namespace {

using d3d9state::Space;
using d3d9state::StateRow;
using d3d9state::Type;

// Compares ignoring case, and a must have exactly b's length. The casts to unsigned char matter
// because std::toupper is undefined for a negative char, which a byte above 127 can be.
bool IEquals(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The length test comes first so that substr yields exactly n characters for IEquals to compare.
bool IStartsWith(const std::string& a, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return a.size() >= n && IEquals(a.substr(0, n), prefix);
}

// Cuts the value at spaces, where runs of spaces yield no empty tokens, then joins doubled angle
// brackets, since Evaluator::Shift looks for "<<" and ">>" as single tokens. "1 < < 4" becomes 1,
// <<, 4, while "< Name >" keeps its three tokens for ReferencedParameter.
std::vector<std::string> Split(const std::string& value) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : value) {
        if (c == ' ') {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before the next token
            // is collected.
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    // The tokenizer gives a shift as two angle brackets.
    std::vector<std::string> merged;
    for (std::string& t : out) {
        // Only a bracket equal to the whole previous token merges, so a third "<" after "<<"
        // starts a token of its own.
        if (!merged.empty() && (t == "<" || t == ">") && merged.back() == t)
            merged.back() += t;
        else
            merged.push_back(std::move(t));
    }
    return merged;
}

bool IsIdentifier(const std::string& s) {
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// Reads one whole token as a number; leftover characters make it fail, which lets Primary go on to
// try the token as a name. v may have been written even when the result is false.
bool ParseNumber(std::string text, double& v) {
    if (text.empty()) return false;
    // Hex goes first because its digits include F: 0x1F must not lose its last character to the
    // suffix rule below. Values above 0xFFFFFFFF are refused, as they would not fit a DWORD.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        char* end = nullptr;
        const unsigned long long u = std::strtoull(text.c_str() + 2, &end, 16);
        if (*end != '\0' || text.size() == 2 || u > 0xFFFFFFFFull) return false;
        v = static_cast<double>(u);
        return true;
    }
    const char last = text.back();
    // One type suffix is dropped, so "1.5f" reads as 1.5. A token that is nothing but the suffix
    // letter ends up empty and is no number.
    if (last == 'f' || last == 'F' || last == 'h' || last == 'H' || last == 'u' || last == 'U') text.pop_back();
    if (text.empty()) return false;
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    // strtod also accepts words such as "inf" and "nan"; the finite test turns them away, along
    // with literals too large for a double.
    return *end == '\0' && std::isfinite(v);
}

// Constant expressions over numbers and the row's names. Integers are exact in a
// double up to 2^53, far past a DWORD.
class Evaluator {
public:
    // Keeps references to both arguments, so the tokens and the row must outlive the evaluator.
    // One object serves one Run, because pos_ and error_ are not reset.
    Evaluator(const std::vector<std::string>& tokens, const StateRow& row) : t_(tokens), row_(row) {}

    // Starts at the loosest operator and descends to Primary, in the order | ^ & shift, sum,
    // product, unary. All tokens must be used up: "1 2" parses the 1, stops, and reports
    // "unexpected '2'".
    bool Run(double& v, std::string& error) {
        if (!Or(v) || pos_ != t_.size()) {
            error = error_.empty() ? "unexpected '" + (pos_ < t_.size() ? t_[pos_] : std::string("end")) + "'"
                                   : error_;
            return false;
        }
        return true;
    }

private:
    bool Peek(const char* s) const { return pos_ < t_.size() && t_[pos_] == s; }
    bool Accept(const char* s) {
        if (!Peek(s)) return false;
        ++pos_;
        return true;
    }
    // Keeps the first message only, and returns false so that callers can fail and return in one
    // statement.
    bool Fail(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    // Accepts whole numbers from -2^31 to 2^32 - 1, the signed and unsigned 32-bit ranges
    // together. A negative one goes through int64_t, because converting a negative double straight
    // to unsigned is undefined; -1 becomes 0xFFFFFFFF.
    bool Bits(double v, uint32_t& out) {
        if (v != std::floor(v) || v < -2147483648.0 || v > 4294967295.0)
            return Fail("bit operations need integers");
        out = v < 0 ? static_cast<uint32_t>(static_cast<int64_t>(v)) : static_cast<uint32_t>(v);
        return true;
    }
    // One precedence level: operands from `next`, joined by any of `ops`.
    template <typename Op>
    bool Level(bool (Evaluator::*next)(double&), std::initializer_list<const char*> ops, Op op, double& v) {
        // The loop folds each further operand into v at once, which makes operators of one level
        // group from the left: 8 - 2 - 1 is (8 - 2) - 1 = 5.
        if (!(this->*next)(v)) return false;
        for (;;) {
            const char* found = nullptr;
            for (const char* o : ops)
                if (Peek(o)) found = o;
            if (!found) return true;
            ++pos_;
            double b;
            if (!(this->*next)(b) || !op(found, v, b)) return false;
        }
    }
    // Works on 32-bit words and stores the result back as a non-negative double, so -1 | 0 yields
    // 4294967295. For a one-character operator o[1] is the terminating zero, which is how shifts
    // are told apart.
    bool BitOp(const char* o, double& a, double b) {
        uint32_t x, y;
        if (!Bits(a, x) || !Bits(b, y)) return false;
        const char c = o[0];
        if (o[1] == '<' || o[1] == '>') {
            // Shifting a 32-bit value by 32 or more is undefined in C++, so it is an error here.
            // Within the range, bits pushed out at the top are lost.
            if (y > 31) return Fail("shift out of range");
            a = c == '<' ? static_cast<double>(static_cast<uint32_t>(x << y)) : static_cast<double>(x >> y);
        } else {
            a = static_cast<double>(c == '|' ? (x | y) : c == '&' ? (x & y) : (x ^ y));
        }
        return true;
    }
    auto BitOpFn() {
        return [this](const char* o, double& a, double b) { return BitOp(o, a, b); };
    }
    bool Or(double& v) { return Level(&Evaluator::Xor, {"|"}, BitOpFn(), v); }
    bool Xor(double& v) { return Level(&Evaluator::And, {"^"}, BitOpFn(), v); }
    bool And(double& v) { return Level(&Evaluator::Shift, {"&"}, BitOpFn(), v); }
    bool Shift(double& v) { return Level(&Evaluator::Sum, {"<<", ">>"}, BitOpFn(), v); }
    bool Sum(double& v) {
        return Level(&Evaluator::Product, {"+", "-"}, [](const char* o, double& a, double b) {
            a = o[0] == '+' ? a + b : a - b;
            return true;
        }, v);
    }
    bool Product(double& v) {
        return Level(&Evaluator::Unary, {"*", "/"}, [this](const char* o, double& a, double b) {
            // Division is done in doubles and does not truncate: 3 / 2 is 1.5, which a float state
            // takes and an integer state refuses in ConstantValue.
            if (o[0] == '/' && b == 0) return Fail("division by zero");
            a = o[0] == '*' ? a * b : a / b;
            return true;
        }, v);
    }
    // Each prefix operator applies to another Unary, so they stack and bind tighter than any
    // binary operator: - 2 + 3 is 1, and ~ 0 is 4294967295.
    bool Unary(double& v) {
        if (Accept("-")) return Unary(v) && (v = -v, true);
        if (Accept("+")) return Unary(v);
        if (Accept("~")) {
            uint32_t x;
            return Unary(v) && Bits(v, x) && (v = static_cast<double>(~x), true);
        }
        if (Accept("!")) return Unary(v) && (v = v == 0 ? 1 : 0, true);
        return Primary(v);
    }
    // Tries a parenthesised expression, a number, one of the row's own names, then TRUE or FALSE.
    // The row comes before the booleans, so its meaning of a name wins.
    bool Primary(double& v) {
        if (pos_ >= t_.size()) return Fail("a value is missing");
        if (Accept("(")) {
            if (!Or(v)) return false;
            return Accept(")") || Fail("missing ')'");
        }
        // The token is consumed before it is known to be valid; the error at the end names it from
        // tok, not from pos_.
        const std::string& tok = t_[pos_++];
        if (ParseNumber(tok, v)) return true;
        DWORD named;
        if (d3d9state::FindEnumValue(row_, tok, named)) {
            v = named;
            return true;
        }
        if (IEquals(tok, "TRUE") || IEquals(tok, "FALSE")) {
            v = IEquals(tok, "TRUE") ? 1 : 0;
            return true;
        }
        return Fail("'" + tok + "' is not a value of " + row_.name);
    }

    const std::vector<std::string>& t_;
    const StateRow& row_;
    size_t pos_ = 0;
    std::string error_;
};

// Copies the bytes instead of casting pointers, which would break the aliasing rules. 1.0f becomes
// 0x3F800000.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// float4(r, g, b, a) or float3(r, g, b) with components 0..1 -> 0xAARRGGBB.
bool ColorConstructor(const std::vector<std::string>& t, DWORD& value) {
    // Reads t[0] unchecked, so the caller must have ruled out an empty list, as ConstantValue
    // does.
    const bool four = IEquals(t[0], "float4");
    if (!four && !IEquals(t[0], "float3")) return false;
    const size_t n = four ? 4 : 3;
    // The name, two parentheses, n numbers and n - 1 commas make 2 + 2n tokens: 10 for float4, 8
    // for float3. Component i is therefore at 2 + 2i and its comma at 3 + 2i.
    if (t.size() != 2 + 2 * n || t[1] != "(" || t.back() != ")") return false;
    float c[4] = {0, 0, 0, 1};
    for (size_t i = 0; i < n; ++i) {
        double d;
        if (!ParseNumber(t[2 + 2 * i], d) || (i + 1 < n && t[3 + 2 * i] != ",")) return false;
        c[i] = static_cast<float>(d);
    }
    // Clamps to 0..1, then adds 0.5 to round to nearest, since the cast truncates. float4(1, 0.5,
    // 0, 1) gives bytes 255, 128, 0, 255 and the word 0xFFFF8000; float3 keeps the preset alpha of
    // 1.
    auto byte = [](float f) { return static_cast<DWORD>((f < 0 ? 0 : f > 1 ? 1 : f) * 255.0f + 0.5f); };
    value = (byte(c[3]) << 24) | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
    return true;
}

// Turns the tokens into the 32-bit word of the state: float states store the bits of the float,
// other types an integer. A colour that is no plain constructor falls through to the evaluator, so
// 0xFF00FF00 works too.
bool ConstantValue(const StateRow& row, const std::vector<std::string>& t, DWORD& value, std::string& error) {
    if (t.empty()) {
        error = "state '" + std::string(row.name) + "' has no value";
        return false;
    }
    if (row.type == Type::kColor && ColorConstructor(t, value)) return true;
    double v;
    std::string why;
    if (!Evaluator(t, row).Run(v, why)) {
        error = "invalid value for " + std::string(row.name) + ": " + why;
        return false;
    }
    if (row.type == Type::kFloat) {
        value = FloatBits(static_cast<float>(v));
        return true;
    }
    if (v != std::floor(v) || v < -2147483648.0 || v > 4294967295.0) {
        error = "invalid value for " + std::string(row.name) + ": it takes an integer";
        return false;
    }
    // Negative integers are stored in two's complement by way of int64_t, so -1 becomes
    // 0xFFFFFFFF.
    value = v < 0 ? static_cast<DWORD>(static_cast<int64_t>(v)) : static_cast<DWORD>(v);
    return true;
}

// `<Name>`, `(Name)` or `Name`: the parameter's index, or -1 when the value is not a
// lone name (a bare name that is also one of the row's values stays a value).
int ReferencedParameter(const std::vector<std::string>& t, const Effect& effect, const StateRow* row) {
    std::string name;
    if (t.size() == 3 && ((t[0] == "<" && t[2] == ">") || (t[0] == "(" && t[2] == ")")))
        name = t[1];
    else if (t.size() == 1)
        name = t[0];
    // A value of any other shape leaves name empty, which IsIdentifier rejects.
    if (!IsIdentifier(name)) return -1;
    DWORD unused;
    // Only a bare name is checked against the row. In brackets or parentheses the parameter is
    // looked up first, and RowState falls back to evaluating the tokens if there is none.
    if (t.size() == 1 && row && d3d9state::FindEnumValue(*row, name, unused)) return -1;
    return FindParameter(effect, name);
}

bool IsScalarNumber(const Parameter& p) {
    return (p.type == BaseType::Float || p.type == BaseType::Int || p.type == BaseType::Bool) && p.rows == 1 &&
           p.cols == 1 && p.elements == 0;
}

// Resolves a texture or sampler assignment, whose value must name a parameter of the matching type
// that is not an array. No constant is evaluated, hence the null row passed to
// ReferencedParameter.
bool ObjectState(const StateAssignment& a, const Effect& effect, StateKind kind, StateValue& out,
                 std::string& error) {
    const bool texture = kind == StateKind::kTexture;
    const std::vector<std::string> t = Split(a.value);
    out = StateValue{};
    out.kind = kind;
    out.index = static_cast<DWORD>(a.index);
    if (a.index >= static_cast<int>(d3d9state::kSamplers)) {
        error = "sampler index " + std::to_string(a.index) + " out of range (0 to 15)";
        return false;
    }
    // NULL is accepted for textures only; out.parameter then keeps the default that StateValue
    // gives it.
    if (texture && t.size() == 1 && IEquals(t[0], "NULL")) return true;
    const int p = ReferencedParameter(t, effect, nullptr);
    const BaseType want = texture ? BaseType::Texture : BaseType::Sampler;
    if (p < 0 || effect.parameters[p].type != want || effect.parameters[p].elements != 0) {
        error = a.name + "[" + std::to_string(a.index) + "] takes " + (texture ? "a texture" : "a sampler") +
                " of the effect, not '" + a.value + "'";
        return false;
    }
    out.parameter = p;
    return true;
}

// Names of Direct3D 9 effect states that are no device states of this layer.
bool IsFixedFunctionOnly(const std::string& name) {
    for (const char* p : {"Light", "Material", "WorldTransform", "ViewTransform", "ProjectionTransform",
                          "TextureTransform", "VertexShaderConstant", "PixelShaderConstant", "ClipPlane", "FVF",
                          "VertexShaderConstant", "PixelShaderConstant"})
        if (IStartsWith(name, p)) return true;
    return false;
}

// Fills out with either a parameter index, to be read later, or a constant word. out keeps a
// pointer to row, so row must outlive it.
bool RowState(const StateAssignment& a, const Effect& effect, const StateRow& row, StateValue& out,
              std::string& error) {
    out = StateValue{};
    out.row = &row;
    out.index = static_cast<DWORD>(a.index);
    const std::vector<std::string> t = Split(a.value);
    const int p = ReferencedParameter(t, effect, &row);
    // A parameter's value is not known yet, so this path returns before the UseOf check, which
    // covers constants only.
    if (p >= 0) {
        if (!IsScalarNumber(effect.parameters[p])) {
            error = "state '" + std::string(row.name) + "' reads '" + effect.parameters[p].name +
                    "', which is not a scalar bool, int or float";
            return false;
        }
        out.parameter = p;
        return true;
    }
    if (!ConstantValue(row, t, out.value, error)) return false;
    if (d3d9state::UseOf(row, out.value) == d3d9state::Verdict::kRefused) {
        error = d3d9state::RefusalOf(row, out.value);
        return false;
    }
    return true;
}

}  // namespace

// Texture and Sampler are handled before the table lookup because their values are effect objects,
// not state words. On failure error is set and out may be partly filled.
bool ResolvePassState(const StateAssignment& a, const Effect& effect, StateValue& out, std::string& error) {
    if (IEquals(a.name, "Texture")) return ObjectState(a, effect, StateKind::kTexture, out, error);
    if (IEquals(a.name, "Sampler")) return ObjectState(a, effect, StateKind::kSampler, out, error);
    const StateRow* row = d3d9state::FindStateByName(a.name);
    if (!row) {
        error = IsFixedFunctionOnly(a.name)
                    ? "state '" + a.name + "' (fixed-function lights, materials, transforms, clip planes and "
                                           "shader constants) is not supported"
                    : "unknown state '" + a.name + "'";
        return false;
    }
    // A limit of 1 means the state is not indexed: only index 0 passes, and the message says so
    // instead of giving a range.
    DWORD limit = 1;
    if (row->space == Space::kStage || row->space == Space::kLight) limit = d3d9state::kStages;
    if (row->space == Space::kSampler) limit = d3d9state::kSamplers;
    if (a.index < 0 || static_cast<DWORD>(a.index) >= limit) {
        error = limit == 1 ? "state '" + a.name + "' takes no index"
                           : "state '" + a.name + "[" + std::to_string(a.index) + "]': the index runs from 0 to " +
                                 std::to_string(limit - 1);
        return false;
    }
    return RowState(a, effect, *row, out, error);
}

bool ResolveSamplerState(const StateAssignment& a, const Effect& effect, StateValue& out, std::string& error) {
    const StateRow* row = d3d9state::FindStateByName(a.name);
    if (!row || row->space != Space::kSampler) {
        error = "unknown sampler state '" + a.name + "'";
        return false;
    }
    if (a.index != 0) {
        error = "sampler state '" + a.name + "' takes no index in a sampler_state block";
        return false;
    }
    return RowState(a, effect, *row, out, error);
}

// Converts a parameter's raw word to what the state stores. For a float state an int 2 becomes
// 0x40000000, the bits of 2.0f, while a float passes unchanged. For other states a float is
// truncated towards zero, 2.7 to 2, where ConstantValue would refuse the fraction.
DWORD StateWordFromParameter(const StateRow& row, BaseType type, DWORD word) {
    float f;
    std::memcpy(&f, &word, sizeof f);
    if (row.type == Type::kFloat) return type == BaseType::Float ? word : FloatBits(static_cast<float>(static_cast<int32_t>(word)));
    if (type != BaseType::Float) return word;
    // NaN and the infinities have no integer value, so they yield 0 instead of reaching the cast.
    if (!std::isfinite(f) || f < -2147483648.0f || f > 4294967295.0f) return 0;
    return f < 0 ? static_cast<DWORD>(static_cast<int64_t>(f)) : static_cast<DWORD>(f);
}

// Texture and sampler values are named from kind alone, as ObjectState sets no row. For the rest,
// an index is added unless the state is a render state, and a missing row prints as "?".
std::string StateName(const StateValue& v) {
    if (v.kind == StateKind::kTexture) return "Texture[" + std::to_string(v.index) + "]";
    if (v.kind == StateKind::kSampler) return "Sampler[" + std::to_string(v.index) + "]";
    std::string name = v.row ? v.row->name : "?";
    if (v.row && v.row->space != Space::kRender) name += "[" + std::to_string(v.index) + "]";
    return name;
}

}  // namespace fx
