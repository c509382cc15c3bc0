// Image decoding for textures: each format in, the mip filter, and damaged or
// oversized images failing with a code.
#include "platform/d3dx9/texture_image.h"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The sides differ so that a decoder swapping width and height is caught.
const int kW = 8, kH = 4;

// RGBA test pattern: each pixel distinct, alpha varying.
std::vector<uint8_t> pattern() {
    // With 32 pixels no channel wraps: at i = 31 the bytes are 217, 100, 133 and 131. Alpha runs
    // from 100 to 131, so it is never 255 and a decoder that drops it shows up.
    std::vector<uint8_t> p(kW * kH * 4);
    for (int i = 0; i < kW * kH; ++i) {
        p[i * 4 + 0] = static_cast<uint8_t>(i * 7);
        p[i * 4 + 1] = static_cast<uint8_t>(255 - i * 5);
        p[i * 4 + 2] = static_cast<uint8_t>(i * 3 + 40);
        p[i * 4 + 3] = static_cast<uint8_t>(100 + i);
    }
    return p;
}

// Packs the R, G, B, A bytes of pixel i into 0xAARRGGBB, the layout of the decoded pixels. Pixel 1
// of the pattern is (7, 250, 43, 101), which gives 0x6507FA2B with alpha and 0xFF07FA2B without.
uint32_t argbOf(const std::vector<uint8_t>& p, int i, bool alpha) {
    return (uint32_t(alpha ? p[i * 4 + 3] : 255) << 24) | (uint32_t(p[i * 4]) << 16) | (uint32_t(p[i * 4 + 1]) << 8) |
           p[i * 4 + 2];
}

// Write callback for stb_image_write; ctx is the string that encode passes in. It appends because
// a writer may hand over one image in several pieces.
void appendBytes(void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), size);
}

// Returns the pattern as a file image in memory, with comp 4 for RGBA or 3 for RGB. A format name
// that matches none of the four gives an empty string.
std::string encode(const char* format, int comp) {
    std::vector<uint8_t> src = pattern();
    if (comp == 3) {  // drop alpha
        std::vector<uint8_t> rgb;
        for (size_t i = 0; i < src.size(); i += 4) rgb.insert(rgb.end(), {src[i], src[i + 1], src[i + 2]});
        src = rgb;
    }
    std::string out;
    // Of the four writers only the PNG one takes a row stride, in bytes; the others assume tightly
    // packed rows.
    if (!std::strcmp(format, "png")) stbi_write_png_to_func(appendBytes, &out, kW, kH, comp, src.data(), kW * comp);
    if (!std::strcmp(format, "tga")) stbi_write_tga_to_func(appendBytes, &out, kW, kH, comp, src.data());
    if (!std::strcmp(format, "bmp")) stbi_write_bmp_to_func(appendBytes, &out, kW, kH, comp, src.data());
    if (!std::strcmp(format, "jpg")) stbi_write_jpg_to_func(appendBytes, &out, kW, kH, comp, src.data(), 100);
    return out;
}

// Shifting out the low byte first gives little-endian fields whatever the host's byte order.
// 0x31545844 becomes the bytes 44 58 54 31, which read "DXT1".
void put32(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// An uncompressed 32-bit DDS with `mips` levels, every texel of level L = 0xAARRGGBB + L.
std::string dds(UINT w, UINT h, UINT mips, bool alpha, uint32_t fourCC = 0, uint32_t caps2 = 0) {
    // The magic takes 4 bytes and the header 124, so the texels start at byte 128. The tests below
    // cut and patch by these offsets, so no field may be added or moved.
    std::string s = "DDS ";
    put32(&s, 124);
    put32(&s, 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000 : 0));
    // Height comes before width in a DDS header. They sit at bytes 12 and 16, the eight bytes that
    // the "dds too large" case overwrites.
    put32(&s, h);
    put32(&s, w);
    put32(&s, w * 4);
    put32(&s, 0);
    put32(&s, mips);
    for (int i = 0; i < 11; ++i) put32(&s, 0);
    put32(&s, 32);
    // A fourCC changes only the header; the texels below are still written as 32-bit values. The
    // compressed case therefore has to be refused for what its header says, not for a lack of
    // data.
    put32(&s, fourCC ? 0x4 : (0x40 | (alpha ? 0x1 : 0)));
    put32(&s, fourCC);
    put32(&s, 32);
    put32(&s, 0x00FF0000);
    put32(&s, 0x0000FF00);
    put32(&s, 0x000000FF);
    // A zero alpha mask marks the top byte of each texel as unused, though the loop below still
    // writes 0x80 there.
    put32(&s, alpha ? 0xFF000000 : 0);
    put32(&s, 0x1000 | (mips > 1 ? 0x400008 : 0));
    put32(&s, caps2);
    for (int i = 0; i < 3; ++i) put32(&s, 0);
    for (UINT l = 0; l < mips; ++l) {
        // Sides halve and stop at 1, so 8 x 4 with four levels gives 8x4, 4x2, 2x1 and 1x1. Asking
        // for more levels than the size allows still writes a texel for each extra one, so such a
        // file is wrong only in its count.
        const UINT lw = std::max(w >> l, 1u), lh = std::max(h >> l, 1u);
        for (UINT i = 0; i < lw * lh; ++i) put32(&s, 0x80402010u + l);
    }
    return s;
}

TEST(TextureDecode, StbFormatsKeepPixelsAndAlpha) {
    const std::vector<uint8_t> src = pattern();
    struct Case {
        const char* format;
        int comp;
        bool alpha;
        D3DXIMAGE_FILEFORMAT kind;
    } cases[] = {{"png", 4, true, D3DXIFF_PNG},
                 {"png", 3, false, D3DXIFF_PNG},
                 {"tga", 4, true, D3DXIFF_TGA},
                 {"bmp", 3, false, D3DXIFF_BMP}};
    for (const Case& c : cases) {
        const std::string bytes = encode(c.format, c.comp);
        DecodedImage img;
        ASSERT_EQ(S_OK, DecodeImage(bytes.data(), bytes.size(), &img)) << c.format;
        ASSERT_EQ(1u, img.levels.size());
        EXPECT_EQ(c.alpha, img.hasAlpha) << c.format;
        EXPECT_EQ(c.kind, img.fileFormat) << c.format;
        EXPECT_EQ(UINT(kW), img.levels[0].width);
        EXPECT_EQ(UINT(kH), img.levels[0].height);
        // These formats are lossless, so each pixel must match exactly; for the sources without
        // alpha, 255 is expected.
        for (int i = 0; i < kW * kH; ++i) EXPECT_EQ(argbOf(src, i, c.alpha), img.levels[0].pixels[i]) << c.format << i;
    }
    // JPEG is lossy even at quality 100, so only the success, the format and the missing alpha are
    // checked, not the pixels.
    const std::string jpg = encode("jpg", 3);
    DecodedImage img;
    ASSERT_EQ(S_OK, DecodeImage(jpg.data(), jpg.size(), &img));
    EXPECT_FALSE(img.hasAlpha);
    EXPECT_EQ(D3DXIFF_JPG, img.fileFormat);
}

TEST(TextureDecode, DdsWithItsMipLevels) {
    const std::string bytes = dds(8, 4, 4, true);
    DecodedImage img;
    ASSERT_EQ(S_OK, DecodeImage(bytes.data(), bytes.size(), &img));
    EXPECT_TRUE(img.hasAlpha);
    ASSERT_EQ(4u, img.levels.size());
    EXPECT_EQ(1u, img.levels[3].width);
    EXPECT_EQ(1u, img.levels[3].height);
    EXPECT_EQ(0x80402010u, img.levels[0].pixels[0]);
    // Level 3 holds the base value plus 3, which shows that the last level was read from its own
    // place in the file and not made from level 0.
    EXPECT_EQ(0x80402013u, img.levels[3].pixels[0]);

    const std::string opaque = dds(4, 4, 1, false);
    // The same img is decoded into again, so the results of the first image must be replaced,
    // hasAlpha included.
    ASSERT_EQ(S_OK, DecodeImage(opaque.data(), opaque.size(), &img));
    EXPECT_FALSE(img.hasAlpha);
    // The file stores 0x80402010, but its alpha mask is zero, so the decoder has to put 0xFF in
    // place of the stored top byte.
    EXPECT_EQ(0xFF402010u, img.levels[0].pixels[5]);
}

TEST(TextureDecode, BoxFilterAndChainLength) {
    ImageLevel src;
    src.width = 3;
    src.height = 2;
    // Two rows of three. Half of 3 rounds down to 1, so the white third column is left out. In the
    // other four, alpha and blue each add up to 510, and 510 / 4 = 127.5 rounds up to 128, or
    // 0x80.
    src.pixels = {0xFF000000, 0xFF0000FF, 0xFFFFFFFF, 0x00000000, 0x000000FF, 0xFFFFFFFF};
    const ImageLevel half = BoxDownsample(src);
    ASSERT_EQ(1u, half.width);
    ASSERT_EQ(1u, half.height);
    EXPECT_EQ(0x80000080u, half.pixels[0]);  // the four left pixels averaged, rounded
    EXPECT_EQ(4u, FullMipCount(8, 4));
    EXPECT_EQ(1u, FullMipCount(1, 1));
    // Rounding down at each step gives 5x3, 2x1, 1x1: three levels, set by the longer side.
    EXPECT_EQ(3u, FullMipCount(5, 3));
    EXPECT_EQ(10u, FullMipCount(512, 512));
}

// Builds a 54-byte header and 16 bytes of pixel data, whatever size is claimed. The file size
// field matches the real length, so with large sides only the dimensions are out of proportion.
std::string bmpHeader(int32_t w, int32_t h) {
    std::string s = "BM";
    put32(&s, 54 + 16);
    put32(&s, 0);
    put32(&s, 54);
    put32(&s, 40);
    put32(&s, static_cast<uint32_t>(w));
    put32(&s, static_cast<uint32_t>(h));
    // The length is given because the literal contains zero bytes; without it the string would end
    // after the first byte and shift the fields that follow.
    s += std::string("\x01\x00\x18\x00", 4);
    for (int i = 0; i < 6; ++i) put32(&s, 0);
    return s + std::string(16, '\x7f');
}

TEST(TextureDecode, DamagedAndOversizedImagesFail) {
    const std::string png = encode("png", 4);
    std::string pngCorrupt = png;
    // The signature and the IHDR chunk fill the first 33 bytes and IEND the last 12. Both stay
    // intact, so the image still announces a valid size and fails only further in.
    for (size_t i = 40; i < pngCorrupt.size() - 12; ++i) pngCorrupt[i] = static_cast<char>(i * 37);
    std::string bigPng = png;  // IHDR says 4096 x 4096; the data holds 8 x 4
    // Width and height start at byte 16, after the 8-byte signature and the chunk's length and
    // type. They are big-endian, so 00 00 10 00 is 4096.
    bigPng.replace(16, 8, std::string("\x00\x00\x10\x00\x00\x00\x10\x00", 8));
    std::string ddsShortMip = dds(8, 8, 4, true);
    // Four bytes are one texel, the whole of the 1x1 last level; the three larger levels stay
    // complete.
    ddsShortMip.resize(ddsShortMip.size() - 4);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"noise", std::string("\x13\x37\xde\xad\xbe\xef\x00\x01\x02\x03", 10)},
        {"truncated png", png.substr(0, png.size() / 2)},
        {"corrupt png data", pngCorrupt},
        {"bmp claiming 100000 x 100000", bmpHeader(100000, 100000)},
        {"bmp wider than the side limit", bmpHeader(20000, 1)},
        {"bmp header only", bmpHeader(4, 4).substr(0, 30)},
        {"dds compressed", dds(8, 8, 1, false, 0x31545844 /* DXT1 */)},
        {"dds cube map", dds(8, 8, 1, true, 0, 0x200)},
        {"dds truncated mip", ddsShortMip},
        {"dds more mips than sizes", dds(4, 4, 9, true)},
        {"dds header only", dds(8, 8, 1, true).substr(0, 128)},
        {"run-length tga claiming more than it holds",
         std::string("\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x18\x00\x06\x18\x00\x06nIL'\x02\x05\x9a", 26)},
        {"png claiming more than its data inflates to", bigPng},
        {"dds too large", dds(1, 1, 1, true).replace(12, 8, std::string("\x00\x00\x01\x00\x00\x00\x01\x00", 8))},
    };
    for (const Case& c : cases) {
        DecodedImage img;
        EXPECT_EQ(D3DXERR_INVALIDDATA, DecodeImage(c.bytes.data(), c.bytes.size(), &img)) << c.what;
        // A failed decode must leave no levels behind, so that a caller cannot pick up a partly
        // filled image.
        EXPECT_TRUE(img.levels.empty()) << c.what;
    }
}

TEST(TextureDecode, FuzzFindsStayRejected) {
    // Inputs that once made the decoders read or write out of bounds, or decode
    // millions of pixels of padding; kept in the fuzz corpus (tag byte first).
    const char* files[] = {"crash-png-empty-idat.png", "crash-png-cut-after-empty-idat",
                           "crash-jpeg-scan-with-undefined-table.jpg",
                           "crash-jpeg-fill-before-soi-huffman-overflow.jpg", "slow-tga-rle-claims-6144x1536.tga",
                           "crash-jpeg-baseline-scan-undefined-ac-table-1", "crash-jpeg-baseline-scan-undefined-ac-table-2",
                           "crash-jpeg-baseline-scan-undefined-ac-table-3"};
    for (const char* name : files) {
        std::ifstream in(std::string(SOFTSHADOW_SOURCE_DIR) + "/tests/fuzz/corpus/image/" + name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that fails to open also reads as empty, and empty input is rejected too, so
        // without this check a missing corpus file would pass unnoticed.
        ASSERT_FALSE(bytes.empty()) << name;
        // PNG data starts with 0x89 and JPEG data with 0xFF, so neither signature is mistaken for
        // a tag. The tag has to go, or the decoder would see the image shifted by one byte.
        if (static_cast<uint8_t>(bytes[0]) < 5) bytes.erase(0, 1);  // the target's format tag
        DecodedImage img;
        const HRESULT hr = DecodeImage(bytes.data(), bytes.size(), &img);
        EXPECT_EQ(D3DXERR_INVALIDDATA, hr) << name;
    }
}

TEST(TextureDecode, MediaImages) {
    struct Case {
        const char* file;
        UINT size;
        bool alpha;
    } cases[] = {{"t-pot.bmp", 256, false}, {"map.bmp", 512, false}, {"UI/DXUTControls.dds", 256, true}};
    for (const Case& c : cases) {
        std::ifstream in(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/" + c.file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DecodedImage img;
        // ASSERT stops the test here on failure, before levels[0] is read.
        ASSERT_EQ(S_OK, DecodeImage(bytes.data(), bytes.size(), &img)) << c.file;
        EXPECT_EQ(c.size, img.levels[0].width) << c.file;
        EXPECT_EQ(c.alpha, img.hasAlpha) << c.file;
    }
}

}  // namespace
