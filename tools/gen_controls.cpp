// gen_controls: draws the dialogs' control texture (button frames normal, hover and
// pressed, focus ring, slider track and thumbs, check box and mark, radio and dot,
// combo box, its button, list and selection, a panel, a white patch, the list's scroll
// bar) at the places
// platform/dxut/gui_skin.h gives, and writes it as an uncompressed 32-bit DDS
// (A8R8G8B8, straight alpha).
// Usage: gen_controls OUTPUT.dds   (the committed copy is media/UI/DXUTControls.dds)
// The output depends on nothing but this file and the layout table, byte for byte.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "platform/dxut/gui_skin.h"

namespace {

struct Rgba {
    float r, g, b, a;  // 0..1, straight alpha
};

Rgba Over(const Rgba& top, const Rgba& under) {
    const float a = top.a + under.a * (1 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    auto mix = [&](float t, float u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

Rgba Rgb(int r, int g, int b, int a = 255) { return {r / 255.f, g / 255.f, b / 255.f, a / 255.f}; }

Rgba Lerp(const Rgba& p, const Rgba& q, float t) {
    return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

Rgba WithAlpha(Rgba c, float coverage) {
    c.a *= std::clamp(coverage, 0.0f, 1.0f);
    return c;
}

class Canvas {
public:
    explicit Canvas(int size) : size_(size), pixels_(size_t(size) * size, Rgba{0, 0, 0, 0}) {}

    // Blends shade(x, y) over every pixel of the rectangle; x, y are pixel centres
    // relative to the rectangle's corner.
    void Paint(const RECT& rc, const std::function<Rgba(float, float)>& shade) {
        for (int y = rc.top; y < rc.bottom; ++y)
            for (int x = rc.left; x < rc.right; ++x) {
                Rgba& p = pixels_[size_t(y) * size_ + x];
                p = Over(shade(x - rc.left + 0.5f, y - rc.top + 0.5f), p);
            }
    }

    // B, G, R, A bytes: the little-endian words 0xAARRGGBB.
    std::vector<unsigned char> Bytes() const {
        std::vector<unsigned char> out;
        out.reserve(pixels_.size() * 4);
        auto q = [](float v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        for (const Rgba& p : pixels_) {
            const bool clear = q(p.a) == 0;  // fully transparent texels are stored as white
            out.push_back(clear ? 255 : q(p.b));
            out.push_back(clear ? 255 : q(p.g));
            out.push_back(clear ? 255 : q(p.r));
            out.push_back(q(p.a));
        }
        return out;
    }

private:
    int size_;
    std::vector<Rgba> pixels_;
};

// Signed distance from (x, y) to a rounded rectangle of size w by h (negative inside).
float RoundedBoxDistance(float x, float y, float w, float h, float radius) {
    const float qx = std::fabs(x - w / 2) - (w / 2 - radius);
    const float qy = std::fabs(y - h / 2) - (h / 2 - radius);
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}

float DistanceToSegment(float px, float py, float ax, float ay, float bx, float by) {
    const float vx = bx - ax, vy = by - ay;
    const float t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    const float dx = px - (ax + t * vx), dy = py - (ay + t * vy);
    return std::sqrt(dx * dx + dy * dy);
}

struct FrameStyle {
    Rgba top, bottom;  // fill, a vertical gradient
    Rgba border;
    float borderWidth;
    float radius;
    float inset;  // empty margin around the frame
};

// A rounded frame: gradient fill, antialiased border.
void DrawFrame(Canvas& c, const RECT& rc, const FrameStyle& s) {
    const float w = float(rc.right - rc.left) - 2 * s.inset, h = float(rc.bottom - rc.top) - 2 * s.inset;
    c.Paint(rc, [&](float x, float y) {
        const float d = RoundedBoxDistance(x - s.inset, y - s.inset, w, h, s.radius);
        const float outer = std::clamp(0.5f - d, 0.0f, 1.0f);
        const float inner = std::clamp(0.5f - (d + s.borderWidth), 0.0f, 1.0f);
        const Rgba fill = Lerp(s.top, s.bottom, std::clamp((y - s.inset) / std::max(1.0f, h), 0.0f, 1.0f));
        return Over(WithAlpha(fill, inner), WithAlpha(s.border, outer - inner));
    });
}

void DrawDisc(Canvas& c, const RECT& rc, float radius, const Rgba& fill, const Rgba& border, float borderWidth) {
    const float cx = (rc.right - rc.left) / 2.0f, cy = (rc.bottom - rc.top) / 2.0f;
    c.Paint(rc, [&](float x, float y) {
        const float d = std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) - radius;
        const float outer = std::clamp(0.5f - d, 0.0f, 1.0f);
        const float inner = std::clamp(0.5f - (d + borderWidth), 0.0f, 1.0f);
        return Over(WithAlpha(fill, inner), WithAlpha(border, outer - inner));
    });
}

void DrawCheckMark(Canvas& c, const RECT& rc) {
    c.Paint(rc, [&](float x, float y) {
        const float d = std::min(DistanceToSegment(x, y, 9, 16.5f, 14, 22), DistanceToSegment(x, y, 14, 22, 23.5f, 10));
        return WithAlpha(Rgb(255, 255, 255), 0.5f - (d - 1.9f));
    });
}

// A triangle with its base at y `base` and its tip at y `tip` (pointing down when
// tip > base), 4x4 supersampled.
void DrawTriangle(Canvas& c, const RECT& rc, float base, float tip, float half) {
    const float cx = (rc.right - rc.left) / 2.0f;
    c.Paint(rc, [&](float x, float y) {
        int inside = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                const float sx = x - 0.5f + (i + 0.5f) / 4, sy = y - 0.5f + (j + 0.5f) / 4;
                const float t = (sy - base) / (tip - base);
                if (t >= 0 && t <= 1 && std::fabs(sx - cx) <= half * (1 - t)) ++inside;
            }
        return WithAlpha(Rgb(235, 240, 250), inside / 16.0f);
    });
}

// The combo box's downward arrow.
void DrawArrow(Canvas& c, const RECT& rc) { DrawTriangle(c, rc, 12, 20, 6); }

void DrawAll(Canvas& c) {
    const Rgba frameLight = Rgb(170, 188, 225), frameBright = Rgb(215, 226, 250);
    auto at = [](DXUTSkinElement e) { return SkinRegion(e).rect; };

    DrawFrame(c, at(SKIN_BUTTON), {Rgb(74, 94, 138, 225), Rgb(38, 52, 88, 225), frameLight, 1.5f, 6, 1});
    DrawFrame(c, at(SKIN_BUTTON_HOVER), {Rgb(104, 130, 182, 240), Rgb(58, 80, 128, 240), frameBright, 1.5f, 6, 1});
    DrawFrame(c, at(SKIN_BUTTON_PRESSED), {Rgb(30, 40, 70, 240), Rgb(60, 78, 120, 240), frameLight, 1.5f, 6, 1});
    DrawFrame(c, at(SKIN_FOCUS_RING), {Rgb(0, 0, 0, 0), Rgb(0, 0, 0, 0), Rgb(255, 214, 110), 2.0f, 7, 0});

    DrawFrame(c, at(SKIN_SLIDER_TRACK), {Rgb(22, 28, 44, 230), Rgb(40, 48, 70, 230), Rgb(130, 146, 182), 1.0f, 5, 1});
    DrawFrame(c, at(SKIN_SLIDER_THUMB), {Rgb(214, 222, 240), Rgb(136, 150, 182), Rgb(58, 68, 96), 1.5f, 6, 2});
    DrawFrame(c, at(SKIN_SLIDER_THUMB_ACTIVE), {Rgb(245, 248, 255), Rgb(172, 192, 230), Rgb(255, 214, 110), 1.5f, 6, 2});

    DrawFrame(c, at(SKIN_CHECK_BOX), {Rgb(28, 34, 52, 235), Rgb(44, 54, 80, 235), frameLight, 2.0f, 5, 5});
    DrawCheckMark(c, at(SKIN_CHECK_MARK));
    DrawDisc(c, at(SKIN_RADIO), 11.0f, Rgb(32, 40, 60, 235), frameLight, 2.0f);
    DrawDisc(c, at(SKIN_RADIO_DOT), 5.5f, Rgb(245, 248, 255), Rgb(245, 248, 255), 0.0f);

    DrawFrame(c, at(SKIN_COMBO_BOX), {Rgb(30, 36, 54, 235), Rgb(48, 58, 84, 235), frameLight, 1.5f, 5, 1});
    DrawFrame(c, at(SKIN_COMBO_BUTTON), {Rgb(80, 102, 148, 240), Rgb(42, 58, 96, 240), frameLight, 1.5f, 5, 1});
    DrawArrow(c, at(SKIN_COMBO_BUTTON));
    DrawFrame(c, at(SKIN_COMBO_LIST), {Rgb(24, 30, 46, 245), Rgb(30, 38, 58, 245), frameLight, 1.0f, 4, 0});
    DrawFrame(c, at(SKIN_COMBO_SELECTION), {Rgb(96, 128, 200, 230), Rgb(72, 100, 170, 230), Rgb(96, 128, 200, 0), 0.0f, 3, 0});
    // The panel is white: dialogs tint it with their background colour.
    DrawFrame(c, at(SKIN_PANEL), {Rgb(255, 255, 255), Rgb(236, 236, 236), Rgb(190, 190, 190), 2.0f, 10, 0});
    c.Paint(at(SKIN_WHITE), [](float, float) { return Rgb(255, 255, 255); });

    // The open list's scroll bar: a sunken track, a raised thumb, two arrow buttons.
    DrawFrame(c, at(SKIN_SCROLL_TRACK), {Rgb(16, 20, 32, 235), Rgb(26, 32, 48, 235), Rgb(70, 82, 112), 1.0f, 4, 1});
    DrawFrame(c, at(SKIN_SCROLL_THUMB), {Rgb(150, 170, 214), Rgb(104, 124, 172), frameBright, 1.0f, 4, 1});
    DrawFrame(c, at(SKIN_SCROLL_UP), {Rgb(80, 102, 148, 240), Rgb(42, 58, 96, 240), frameLight, 1.0f, 3, 0});
    DrawTriangle(c, at(SKIN_SCROLL_UP), 10.5f, 5, 4.5f);
    DrawFrame(c, at(SKIN_SCROLL_DOWN), {Rgb(80, 102, 148, 240), Rgb(42, 58, 96, 240), frameLight, 1.0f, 3, 0});
    DrawTriangle(c, at(SKIN_SCROLL_DOWN), 5.5f, 11, 4.5f);
}

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// "DDS ", a 124-byte header, a 32-byte pixel format: uncompressed A8R8G8B8, one level.
std::vector<unsigned char> DdsFile(int size, const std::vector<unsigned char>& pixels) {
    std::vector<unsigned char> out = {'D', 'D', 'S', ' '};
    PutU32(out, 124);                             // dwSize
    PutU32(out, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // CAPS | HEIGHT | WIDTH | PITCH | PIXELFORMAT
    PutU32(out, size);                            // dwHeight
    PutU32(out, size);                            // dwWidth
    PutU32(out, size * 4);                        // dwPitchOrLinearSize
    PutU32(out, 0);                               // dwDepth
    PutU32(out, 0);                               // dwMipMapCount
    for (int i = 0; i < 11; ++i) PutU32(out, 0);  // dwReserved1
    PutU32(out, 32);                              // ddspf.dwSize
    PutU32(out, 0x40 | 0x1);                      // DDPF_RGB | DDPF_ALPHAPIXELS
    PutU32(out, 0);                               // dwFourCC
    PutU32(out, 32);                              // dwRGBBitCount
    PutU32(out, 0x00FF0000);
    PutU32(out, 0x0000FF00);
    PutU32(out, 0x000000FF);
    PutU32(out, 0xFF000000);
    PutU32(out, 0x1000);                          // DDSCAPS_TEXTURE
    for (int i = 0; i < 4; ++i) PutU32(out, 0);   // dwCaps2..4, dwReserved2
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_controls OUTPUT.dds\n");
        return 2;
    }
    Canvas canvas(kSkinTextureSize);
    DrawAll(canvas);
    const std::vector<unsigned char> file = DdsFile(kSkinTextureSize, canvas.Bytes());
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "gen_controls: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
