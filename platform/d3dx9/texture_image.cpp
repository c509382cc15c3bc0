// texture_image.cpp: image decoding (stb_image for BMP/PNG/TGA/JPEG, our own DDS).
#include "platform/d3dx9/texture_image.h"

#include <algorithm>
#include <cstring>

// stb_image's implementation lives in stb_image_impl.cpp.
#include <stb/stb_image.h>

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool SizeAllowed(uint64_t w, uint64_t h) {
    return w > 0 && h > 0 && w <= kMaxImageSide && h <= kMaxImageSide && w * h <= kMaxImagePixels;
}

// ---- DDS --------------------------------------------------------------------------------

const uint32_t kDdsdMipmapCount = 0x20000;
const uint32_t kDdpfAlphaPixels = 0x1;
const uint32_t kDdpfFourCC = 0x4;
const uint32_t kDdpfRgb = 0x40;
const uint32_t kDdpfLuminance = 0x20000;
const uint32_t kDdscaps2CubeOrVolume = 0x200 | 0x200000;

// One colour channel of a packed pixel: where its bits sit and how many there are.
struct Channel {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1)) ++bits;
    }
    uint32_t To8(uint32_t px, uint32_t absent) const {
        if (!mask) return absent;
        const uint32_t v = (px & mask) >> shift;
        const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        return static_cast<uint32_t>((uint64_t(v) * 255 + max / 2) / max);
    }
};

HRESULT DecodeDds(const uint8_t* p, size_t size, DecodedImage* out) {
    if (size < 128 || Le32(p + 4) != 124 || Le32(p + 76) != 32) return D3DXERR_INVALIDDATA;
    const uint32_t flags = Le32(p + 8);
    const uint32_t height = Le32(p + 12), width = Le32(p + 16);
    const uint32_t mipCount = (flags & kDdsdMipmapCount) ? std::max<uint32_t>(Le32(p + 28), 1) : 1;
    const uint32_t pfFlags = Le32(p + 80), bitCount = Le32(p + 88);
    const uint32_t caps2 = Le32(p + 112);
    if (!SizeAllowed(width, height) || (caps2 & kDdscaps2CubeOrVolume)) return D3DXERR_INVALIDDATA;
    if ((pfFlags & kDdpfFourCC) || !(pfFlags & (kDdpfRgb | kDdpfLuminance))) return D3DXERR_INVALIDDATA;
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return D3DXERR_INVALIDDATA;
    if (mipCount > FullMipCount(width, height)) return D3DXERR_INVALIDDATA;

    const bool luminance = (pfFlags & kDdpfLuminance) != 0;
    const Channel r(Le32(p + 92)), g(Le32(p + 96)), b(Le32(p + 100));
    const Channel a((pfFlags & kDdpfAlphaPixels) ? Le32(p + 104) : 0);
    const size_t bytesPerPixel = bitCount / 8;

    size_t at = 128;
    uint32_t w = width, h = height;
    for (uint32_t level = 0; level < mipCount; ++level) {
        const size_t bytes = size_t(w) * h * bytesPerPixel;
        if (bytes > size - at) return D3DXERR_INVALIDDATA;
        ImageLevel img;
        img.width = w;
        img.height = h;
        img.pixels.resize(size_t(w) * h);
        const uint8_t* src = p + at;
        for (size_t i = 0; i < img.pixels.size(); ++i, src += bytesPerPixel) {
            uint32_t px = 0;
            for (size_t k = 0; k < bytesPerPixel; ++k) px |= static_cast<uint32_t>(src[k]) << (8 * k);
            const uint32_t rr = r.To8(px, 0);
            const uint32_t gg = luminance ? rr : g.To8(px, 0);
            const uint32_t bb = luminance ? rr : b.To8(px, 0);
            img.pixels[i] = (a.To8(px, 255) << 24) | (rr << 16) | (gg << 8) | bb;
        }
        out->levels.push_back(std::move(img));
        at += bytes;
        w = std::max<uint32_t>(w / 2, 1);
        h = std::max<uint32_t>(h / 2, 1);
    }
    out->hasAlpha = a.mask != 0;
    out->fileFormat = D3DXIFF_DDS;
    return S_OK;
}

// ---- stb formats ------------------------------------------------------------------------

// Where a JPEG's data starts after its start-of-image marker, or 0 if it has none.
// stb_image takes any number of 0xFF fill bytes before the marker, so this does too.
size_t JpegStart(const uint8_t* p, size_t size) {
    if (size < 2 || p[0] != 0xFF) return 0;
    size_t i = 1;
    while (i < size && p[i] == 0xFF) ++i;
    return i < size && p[i] == 0xD8 ? i + 1 : 0;
}

D3DXIMAGE_FILEFORMAT Sniff(const uint8_t* p, size_t size) {
    if (size >= 2 && p[0] == 'B' && p[1] == 'M') return D3DXIFF_BMP;
    if (size >= 8 && std::memcmp(p, "\x89PNG", 4) == 0) return D3DXIFF_PNG;
    if (JpegStart(p, size) != 0) return D3DXIFF_JPG;
    return D3DXIFF_TGA;  // no signature of its own
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}


// stb_image reads zeros past the end of a short file and calls that an image; the
// formats whose size follows from their header are checked for it here.
bool Truncated(const uint8_t* p, size_t size, D3DXIMAGE_FILEFORMAT kind) {
    if (kind == D3DXIFF_BMP) {
        if (size < 54) return true;
        const uint32_t offset = Le32(p + 10);
        const int32_t w = static_cast<int32_t>(Le32(p + 18));
        const int32_t h = static_cast<int32_t>(Le32(p + 22));
        const uint32_t bits = Le16(p + 28), compression = Le32(p + 30);
        if (w <= 0 || h == 0 || h == INT32_MIN || bits == 0 || bits > 32) return true;
        const uint64_t rows = static_cast<uint64_t>(h < 0 ? -int64_t(h) : int64_t(h));
        if (compression == 1 || compression == 2)  // run-length: two bytes give at most 255 pixels
            return offset > size || (size - offset) / 2 * 255 < uint64_t(w) * rows;
        if (compression != 0 && compression != 3) return false;
        const uint64_t rowBytes = ((uint64_t(w) * bits + 31) / 32) * 4;
        return uint64_t(offset) + rowBytes * rows > size;
    }
    if (kind == D3DXIFF_TGA) {
        if (size < 18) return true;
        const uint32_t type = p[2];
        const uint64_t mapBytes = p[1] ? uint64_t(Le16(p + 5)) * ((p[7] + 7) / 8) : 0;
        const uint64_t pixels = uint64_t(Le16(p + 12)) * Le16(p + 14);
        const uint64_t pixelBytes = (p[16] + 7) / 8;
        const uint64_t start = 18 + p[0] + mapBytes;
        if (type == 9 || type == 10 || type == 11)  // run-length: a packet gives at most 128 pixels
            return start > size || (size - start) / (1 + std::max<uint64_t>(pixelBytes, 1)) * 128 < pixels;
        if (type != 1 && type != 2 && type != 3) return false;
        return start + pixels * pixelBytes > size;
    }
    if (kind == D3DXIFF_PNG) {
        // Deflate packs at most 1032 bytes into one: image data beyond that is a lie.
        if (size < 33) return true;
        const uint64_t w = Be32(p + 16), h = Be32(p + 20);
        const uint32_t depth = p[24], colour = p[25];
        const uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
        uint64_t packed = 0;
        for (size_t at = 8; at + 8 <= size;) {
            const uint32_t len = Be32(p + at);
            // A chunk whose data runs past the end fails in stb anyway, but only after
            // it has reserved the chunk's length (up to 2 GB) to read it into.
            if (len > size - at - 8) return true;
            if (std::memcmp(p + at + 4, "IDAT", 4) == 0) packed += len;
            at += 12 + size_t(len);
        }
        const uint64_t raw = h * (1 + (w * channels * depth + 7) / 8);
        return raw > packed * 1032 + 4096;
    }
    if (kind == D3DXIFF_JPG) {
        // A whole JPEG ends with its end-of-image marker (maybe followed by padding).
        for (size_t i = size >= 258 ? size - 258 : 0; i + 1 < size; ++i)
            if (p[i] == 0xFF && p[i + 1] == 0xD9) return false;
        return true;
    }
    return false;
}

// stb_image copies an empty IDAT chunk through a null buffer before it has any data
// (undefined behaviour, though it copies nothing). Empty IDATs carry nothing, so a
// PNG that has them is decoded from a copy without them.
bool DropEmptyIdat(const uint8_t* p, size_t size, std::vector<uint8_t>* copy) {
    copy->assign(p, p + std::min<size_t>(size, 8));
    bool found = false;
    size_t at = 8;
    while (at + 8 <= size) {  // length and type present; the CRC may be cut off
        const uint32_t len = Be32(p + at);
        if (len == 0 && std::memcmp(p + at + 4, "IDAT", 4) == 0) {
            found = true;
            at = std::min(size, at + 12);
            continue;
        }
        if (len > size - at - 8 || size - at - 8 - len < 4) break;  // damaged: stb reports it
        copy->insert(copy->end(), p + at, p + at + 12 + len);
        at += 12 + size_t(len);
    }
    copy->insert(copy->end(), p + at, p + size);
    return found;
}

// The packaged stb_image trusts the code counts of a JPEG Huffman table: more than 256
// codes in one table write past the decoder's arrays. Walk the markers as the decoder
// meets them (segments by their length, entropy-coded data up to the next marker other
// than a stuffed byte or a restart) and refuse a table that would not fit. Bytes past
// the end read as zero, as they do for the decoder.
bool JpegHuffmanTablesFit(const uint8_t* p, size_t size) {
    const auto at = [&](size_t i) -> uint32_t { return i < size ? p[i] : 0; };
    // It also decodes with a table that no DHT defined (uninitialised memory, read out
    // of bounds): each scan must name defined tables for the parts it Huffman-decodes.
    bool defined[2][4] = {};
    // A baseline frame decodes DC and AC with the scan's tables whatever the scan's
    // spectral fields say; only progressive frames go by them.
    bool progressive = false;
    size_t i = JpegStart(p, size);  // after the start-of-image marker
    while (i + 1 < size) {
        if (p[i] != 0xFF) {
            ++i;
            continue;
        }
        size_t m = i + 1;
        while (m < size && p[m] == 0xFF) ++m;  // fill bytes
        const uint32_t marker = at(m);
        if (marker == 0xD9) return true;                                 // end of image
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i = m + 1;  // stuffed byte, TEM, restart or start markers: no segment
            continue;
        }
        const size_t length = (at(m + 1) << 8) | at(m + 2);
        if (marker == 0xC0 || marker == 0xC1) progressive = false;
        if (marker == 0xC2) progressive = true;
        if (marker == 0xC4) {
            size_t q = m + 3;
            long left = static_cast<long>(length) - 2;
            while (left > 0) {
                uint32_t codes = 0;
                for (size_t k = 1; k <= 16; ++k) codes += at(q + k);
                if (codes > 256) return false;
                const uint32_t tableClass = at(q) >> 4, id = at(q) & 15;
                if (tableClass > 1 || id > 3) return false;
                defined[tableClass][id] = true;
                q += 17 + codes;
                left -= 17 + static_cast<long>(codes);
            }
        }
        if (marker == 0xDA) {
            const uint32_t components = at(m + 3);
            const size_t tail = m + 4 + 2 * size_t(components);
            const uint32_t spectralStart = at(tail), spectralEnd = at(tail + 1), approxHigh = at(tail + 2) >> 4;
            for (uint32_t c = 0; c < components; ++c) {
                const uint32_t tables = at(m + 5 + 2 * size_t(c));
                const uint32_t dc = tables >> 4, ac = tables & 15;
                const bool usesDc = !progressive || (spectralStart == 0 && approxHigh == 0);
                const bool usesAc = !progressive || spectralEnd > 0;
                if (usesDc && (dc > 3 || !defined[0][dc])) return false;
                if (usesAc && (ac > 3 || !defined[1][ac])) return false;
            }
        }
        i = m + 1 + length;
        if (marker == 0xDA) {  // a scan: its entropy-coded data runs to the next real marker
            while (i + 1 < size) {
                if (p[i] == 0xFF) {
                    size_t n = i + 1;
                    while (n < size && p[n] == 0xFF) ++n;
                    if (n < size && p[n] != 0x00 && !(p[n] >= 0xD0 && p[n] <= 0xD7)) break;
                    i = n;
                }
                ++i;
            }
        }
    }
    return true;
}

HRESULT DecodeStb(const uint8_t* p, size_t size, DecodedImage* out) {
    if (size > 0x7FFFFFFF || Truncated(p, size, Sniff(p, size))) return D3DXERR_INVALIDDATA;
    if (Sniff(p, size) == D3DXIFF_JPG && !JpegHuffmanTablesFit(p, size)) return D3DXERR_INVALIDDATA;
    std::vector<uint8_t> pngCopy;
    const D3DXIMAGE_FILEFORMAT kind = Sniff(p, size);
    if (kind == D3DXIFF_PNG && DropEmptyIdat(p, size, &pngCopy)) {
        p = pngCopy.data();
        size = pngCopy.size();
    }
    const int len = static_cast<int>(size);
    int w = 0, h = 0, comp = 0;
    // Look at the header first so that a huge image fails before any allocation.
    if (!stbi_info_from_memory(p, len, &w, &h, &comp) || !SizeAllowed(w, h)) return D3DXERR_INVALIDDATA;
    int w2 = 0, h2 = 0, comp2 = 0;
    stbi_uc* rgba = stbi_load_from_memory(p, len, &w2, &h2, &comp2, 4);
    if (!rgba) return D3DXERR_INVALIDDATA;
    if (w2 != w || h2 != h) {
        stbi_image_free(rgba);
        return D3DXERR_INVALIDDATA;
    }
    ImageLevel img;
    img.width = static_cast<UINT>(w);
    img.height = static_cast<UINT>(h);
    img.pixels.resize(size_t(w) * h);
    const bool alpha = comp2 == 2 || comp2 == 4;
    for (size_t i = 0; i < img.pixels.size(); ++i) {
        const stbi_uc* s = rgba + i * 4;
        const uint32_t av = alpha ? s[3] : 255;
        img.pixels[i] = (av << 24) | (uint32_t(s[0]) << 16) | (uint32_t(s[1]) << 8) | s[2];
    }
    stbi_image_free(rgba);
    out->levels.push_back(std::move(img));
    out->hasAlpha = alpha;
    out->fileFormat = kind;
    return S_OK;
}

}  // namespace

HRESULT DecodeImage(const void* data, size_t size, DecodedImage* out) {
    *out = DecodedImage();
    if (!data || size == 0) return D3DXERR_INVALIDDATA;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const HRESULT hr = (size >= 4 && std::memcmp(p, "DDS ", 4) == 0) ? DecodeDds(p, size, out)
                                                                     : DecodeStb(p, size, out);
    if (FAILED(hr)) *out = DecodedImage();
    return hr;
}

ImageLevel BoxDownsample(const ImageLevel& src) {
    ImageLevel dst;
    dst.width = std::max<UINT>(src.width / 2, 1);
    dst.height = std::max<UINT>(src.height / 2, 1);
    dst.pixels.resize(size_t(dst.width) * dst.height);
    for (UINT y = 0; y < dst.height; ++y) {
        const UINT y0 = std::min(2 * y, src.height - 1), y1 = std::min(2 * y + 1, src.height - 1);
        for (UINT x = 0; x < dst.width; ++x) {
            const UINT x0 = std::min(2 * x, src.width - 1), x1 = std::min(2 * x + 1, src.width - 1);
            const uint32_t q[4] = {src.pixels[size_t(y0) * src.width + x0], src.pixels[size_t(y0) * src.width + x1],
                                   src.pixels[size_t(y1) * src.width + x0], src.pixels[size_t(y1) * src.width + x1]};
            uint32_t px = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                uint32_t sum = 0;
                for (uint32_t v : q) sum += (v >> shift) & 0xFF;
                px |= ((sum + 2) / 4) << shift;
            }
            dst.pixels[size_t(y) * dst.width + x] = px;
        }
    }
    return dst;
}

UINT FullMipCount(UINT width, UINT height) {
    UINT n = 1;
    for (UINT m = std::max(width, height); m > 1; m /= 2) ++n;
    return n;
}
