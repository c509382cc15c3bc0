// gen_icon: draws the program's icon (a lit ball over a floor with a soft shadow).
// Usage: gen_icon OUTPUT.cpp          16, 32 and 48 pixels as a C++ source of RGBA
//                                     arrays (the committed platform/dxut/icon_data.cpp)
//        gen_icon --png SIZE OUT.png  one size as PNG, for the desktop's icon theme
//        gen_icon --svg OUT.svg       the same picture as scalable vectors
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Rgba {
    float r, g, b, a;
};

Rgba Over(const Rgba& top, const Rgba& under) {
    const float a = top.a + under.a * (1 - top.a);
    if (a <= 0) return {0, 0, 0, 0};
    auto mix = [&](float t, float u) { return (t * top.a + u * under.a * (1 - top.a)) / a; };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}

float SmoothStep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The picture in unit coordinates (0..1, y down).
Rgba Shade(float x, float y) {
    // Rounded square tile, dark blue to teal.
    const float cx = std::fabs(x - 0.5f), cy = std::fabs(y - 0.5f);
    const float corner = 0.16f, half = 0.5f;
    const float dx = std::max(cx - (half - corner), 0.0f), dy = std::max(cy - (half - corner), 0.0f);
    if (std::sqrt(dx * dx + dy * dy) > corner) return {0, 0, 0, 0};
    Rgba c{0.08f + 0.06f * y, 0.12f + 0.18f * y, 0.28f + 0.10f * y, 1};
    // Floor: a lighter ellipse.
    const float fx = (x - 0.5f) / 0.44f, fy = (y - 0.76f) / 0.16f;
    const float floorD = fx * fx + fy * fy;
    if (floorD < 1) c = Over({0.55f, 0.62f, 0.55f, 1 - SmoothStep(0.85f, 1.0f, floorD)}, c);
    // Soft shadow of the ball, offset away from the light (up-left).
    const float sx = (x - 0.58f) / 0.26f, sy = (y - 0.78f) / 0.085f;
    const float shadowD = std::sqrt(sx * sx + sy * sy);
    c = Over({0.05f, 0.06f, 0.08f, 0.75f * (1 - SmoothStep(0.35f, 1.0f, shadowD))}, c);
    // The ball, lit from the upper left.
    const float bx = (x - 0.46f) / 0.25f, by = (y - 0.40f) / 0.25f;
    const float r2 = bx * bx + by * by;
    if (r2 < 1) {
        const float nz = std::sqrt(1 - r2);
        const float lx = -0.5f, ly = -0.6f, lz = 0.62f;
        const float diffuse = std::max(0.0f, bx * lx + by * ly + nz * lz);
        const float spec = std::pow(std::max(0.0f, diffuse), 24.0f);
        const float edge = 1 - SmoothStep(0.92f, 1.0f, r2);
        Rgba ball{std::min(1.0f, 0.25f + 0.85f * diffuse + spec), std::min(1.0f, 0.12f + 0.55f * diffuse + spec),
                  std::min(1.0f, 0.04f + 0.10f * diffuse + spec), edge};
        c = Over(ball, c);
    }
    return c;
}

std::vector<unsigned char> Render(int size) {
    const int ss = 4;  // samples per axis
    std::vector<unsigned char> out(static_cast<size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    const Rgba c = Shade((px + (sx + 0.5f) / ss) / size, (py + (sy + 0.5f) / ss) / size);
                    r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
                }
            }
            unsigned char* p = &out[(static_cast<size_t>(py) * size + px) * 4];
            const float n = static_cast<float>(ss * ss);
            p[0] = static_cast<unsigned char>(a > 0 ? std::lround(255 * r / a) : 0);
            p[1] = static_cast<unsigned char>(a > 0 ? std::lround(255 * g / a) : 0);
            p[2] = static_cast<unsigned char>(a > 0 ? std::lround(255 * b / a) : 0);
            p[3] = static_cast<unsigned char>(std::lround(255 * a / n));
        }
    }
    return out;
}

// The picture of Shade() in SVG's terms, on a 256-unit square: the tile's vertical
// gradient, the floor's ellipse with a soft rim, the shadow's blurred ellipse and the
// ball lit from the upper left (radial gradients standing for the smooth steps).
const char kSvg[] = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="rgb(20,31,71)"/>
      <stop offset="1" stop-color="rgb(36,77,97)"/>
    </linearGradient>
    <radialGradient id="floor">
      <stop offset="0.92" stop-color="rgb(140,158,140)" stop-opacity="1"/>
      <stop offset="1" stop-color="rgb(140,158,140)" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="shadow">
      <stop offset="0.35" stop-color="rgb(13,15,20)" stop-opacity="0.75"/>
      <stop offset="0.675" stop-color="rgb(13,15,20)" stop-opacity="0.375"/>
      <stop offset="1" stop-color="rgb(13,15,20)" stop-opacity="0"/>
    </radialGradient>
    <radialGradient id="ball" cx="0.36" cy="0.32" r="0.78" fx="0.3" fy="0.24">
      <stop offset="0" stop-color="rgb(255,236,200)"/>
      <stop offset="0.1" stop-color="rgb(255,175,40)"/>
      <stop offset="0.45" stop-color="rgb(220,135,28)"/>
      <stop offset="0.8" stop-color="rgb(120,62,15)"/>
      <stop offset="1" stop-color="rgb(64,31,10)"/>
    </radialGradient>
  </defs>
  <rect width="256" height="256" rx="41" ry="41" fill="url(#tile)"/>
  <ellipse cx="128" cy="194.6" rx="112.6" ry="41" fill="url(#floor)"/>
  <ellipse cx="148.5" cy="199.7" rx="66.6" ry="21.8" fill="url(#shadow)"/>
  <circle cx="117.8" cy="102.4" r="64" fill="url(#ball)"/>
</svg>
)svg";

bool WriteSvg(const char* path) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    const bool ok = std::fputs(kSvg, f) >= 0;
    return std::fclose(f) == 0 && ok;
}

bool WritePng(int size, const char* path) {
    const std::vector<unsigned char> px = Render(size);
    return stbi_write_png(path, size, size, 4, px.data(), size * 4) != 0;
}

int Usage() {
    std::fprintf(stderr, "usage: gen_icon OUTPUT.cpp | gen_icon --png SIZE OUTPUT.png | gen_icon --svg OUTPUT.svg\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--png") == 0) {
        const int size = std::atoi(argv[2]);
        if (size < 1 || size > 1024) return Usage();
        if (WritePng(size, argv[3])) return 0;
        std::fprintf(stderr, "gen_icon: cannot write %s\n", argv[3]);
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "--svg") == 0) {
        if (WriteSvg(argv[2])) return 0;
        std::fprintf(stderr, "gen_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    if (argc != 2 || argv[1][0] == '-') return Usage();
    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(f,
                 "// The program's icon, RGBA rows top first. Generated by tools/gen_icon.cpp; do not edit.\n"
                 "#include \"platform/dxut/core_internal.h\"\n\nnamespace dxut_core {\nnamespace {\n");
    const int sizes[] = {48, 32, 16};
    for (const int size : sizes) {
        const std::vector<unsigned char> px = Render(size);
        std::fprintf(f, "const unsigned char kIcon%d[] = {", size);
        for (size_t i = 0; i < px.size(); ++i) std::fprintf(f, "%s%u,", i % 24 == 0 ? "\n    " : "", px[i]);
        std::fprintf(f, "\n};\n");
    }
    std::fprintf(f,
                 "const IconImage kIcons[] = {{48, kIcon48}, {32, kIcon32}, {16, kIcon16}};\n"
                 "}  // namespace\n\n"
                 "const IconImage* ProgramIcons(int* pCount) {\n"
                 "    *pCount = static_cast<int>(sizeof(kIcons) / sizeof(kIcons[0]));\n"
                 "    return kIcons;\n}\n\n}  // namespace dxut_core\n");
    const bool ok = std::fclose(f) == 0;
    return ok ? 0 : 1;
}
