// Fuzz target: the image decoders behind the texture loader (BMP, PNG, TGA, JPEG
// through stb_image, DDS our own), then the loader's mip chain.
//
// Input: one tag byte, then the file. The tag stamps the chosen format's signature
// over the file's first bytes (for DDS also the two header sizes the reader insists
// on), so that mutations spend their time inside each decoder rather than on its
// magic number; tag values past the formats leave the bytes as they are. Files from
// media/ (no tag) replay as raw files too, since their first byte falls past the tags.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3dx9/texture_image.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void Stamp(std::vector<uint8_t>& f, size_t at, const void* bytes, size_t n) {
    if (f.size() < at + n) f.resize(at + n, 0);
    std::memcpy(f.data() + at, bytes, n);
}

void StampFormat(uint8_t tag, std::vector<uint8_t>& f) {
    const uint32_t ddsHeader = 124, ddsPixelFormat = 32;
    switch (tag) {
        case 0: Stamp(f, 0, "DDS ", 4); Stamp(f, 4, &ddsHeader, 4); Stamp(f, 76, &ddsPixelFormat, 4); break;
        case 1: Stamp(f, 0, "BM", 2); break;
        case 2: Stamp(f, 0, "\x89PNG\r\n\x1a\n", 8); break;
        case 3: Stamp(f, 0, "\xFF\xD8\xFF", 3); break;
        case 4: if (!f.empty()) f[0] = 0; break;  // TGA: no signature; keep clear of the others
        default: break;
    }
}

void CheckLevel(const ImageLevel& l) {
    Check(l.width >= 1 && l.height >= 1 && l.width <= kMaxImageSide && l.height <= kMaxImageSide);
    Check(l.pixels.size() == size_t(l.width) * l.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t tag = data[0];
    std::vector<uint8_t> file;
    if (tag < 5) {
        file.assign(data + 1, data + size);
        StampFormat(tag, file);
    } else {
        file.assign(data, data + size);
    }

    DecodedImage img;
    if (FAILED(DecodeImage(file.data(), file.size(), &img))) {
        Check(img.levels.empty());
        return 0;
    }
    Check(!img.levels.empty());
    Check(img.levels[0].pixels.size() <= kMaxImagePixels);
    for (const ImageLevel& l : img.levels) CheckLevel(l);
    if (img.fileFormat == D3DXIFF_DDS) {
        Check(img.levels.size() <= FullMipCount(img.levels[0].width, img.levels[0].height));
        for (size_t i = 1; i < img.levels.size(); ++i) {
            Check(img.levels[i].width == (img.levels[i - 1].width > 1 ? img.levels[i - 1].width / 2 : 1));
            Check(img.levels[i].height == (img.levels[i - 1].height > 1 ? img.levels[i - 1].height / 2 : 1));
        }
    }

    // The loader's full chain from level 0, as a texture without file levels gets it;
    // kept to modest sizes so that each run stays quick.
    if (img.levels[0].pixels.size() > (1u << 20)) return 0;
    ImageLevel level = img.levels[0];
    const UINT count = FullMipCount(level.width, level.height);
    for (UINT i = 1; i < count; ++i) {
        level = BoxDownsample(level);
        CheckLevel(level);
    }
    Check(level.width == 1 && level.height == 1);
    return 0;
}
