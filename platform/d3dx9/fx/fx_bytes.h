// fx_bytes.h: little-endian words and length-prefixed strings, written and read back.
//
// Role: the one byte form shared by the helper's frames (fx_compiler.cpp) and the
// cache's entries (fx_cache.cpp).
// Use: Writer(out).U32(v), .Str(s); Reader r(in); r.U32(v) && r.Str(s) && r.AtEnd().
// Does NOT: trust its input: every read is checked against the bytes that remain,
// and Count() checks a count against the least each element takes, in 64 bits,
// before anything is allocated for them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fx {

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void Str(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        out_ += s;
    }

private:
    std::string& out_;
};

class Reader {
public:
    explicit Reader(const std::string& in, size_t at = 0) : in_(in), at_(std::min(at, in.size())) {}
    bool U32(uint32_t& v) {
        if (in_.size() - at_ < 4) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in_[at_ + i]);
        at_ += 4;
        return true;
    }
    bool Int(int& v) {
        uint32_t u;
        if (!U32(u) || u > 0x7FFFFFFFu) return false;
        v = static_cast<int>(u);
        return true;
    }
    bool Str(std::string& s) {
        uint32_t n;
        if (!U32(n) || in_.size() - at_ < n) return false;
        s.assign(in_, at_, n);
        at_ += n;
        return true;
    }
    bool Count(uint32_t& n, size_t minimumBytesEach) {
        return U32(n) && static_cast<uint64_t>(n) * minimumBytesEach <= in_.size() - at_;
    }
    bool AtEnd() const { return at_ == in_.size(); }

private:
    const std::string& in_;
    size_t at_ = 0;
};

}  // namespace fx
