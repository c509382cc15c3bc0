// gen_media: writes the scene's meshes and textures.
//
//   gen_media OUTDIR
//
// t-pot.x    the teapot, tessellated from its Bezier patches, with normals and uv;
// map.x      a 14 x 14 ground with gentle relief and a low wall across the teapot's
//            shadow path, with uv and no normals (the program computes them);
// t-pot.bmp  a glazed, faintly mottled colour, 256 x 256, 24-bit;
// map.bmp    weathered stone flags, 512 x 512, 24-bit.
// Output is byte-for-byte reproducible (fixed formats, no clock, no randomness).
#include "teapot_patches.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Vec3 {
    double x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(Vec3 a) { return std::sqrt(dot(a, a)); }
Vec3 normalized(Vec3 a) {
    const double l = length(a);
    return l > 0 ? a * (1.0 / l) : a;
}

struct Vertex {
    Vec3 p, n;
    double u, v;
};

struct MeshOut {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> triangles;  // three per face, clockwise seen from outside
};

// ---- teapot -------------------------------------------------------------------------------

void bernstein(double t, double b[4], double d[4]) {
    const double s = 1 - t;
    b[0] = s * s * s;
    b[1] = 3 * t * s * s;
    b[2] = 3 * t * t * s;
    b[3] = t * t * t;
    d[0] = -3 * s * s;
    d[1] = 3 * s * s - 6 * t * s;
    d[2] = 6 * t * s - 3 * t * t;
    d[3] = 3 * t * t;
}

// The data set is z-up and right-handed; ours is y-up and left-handed: swap y and z.
Vec3 point(int index1) {
    const float* p = teapot::kPoints[index1 - 1];
    return {p[0], p[2], p[1]};
}

struct PatchSample {
    Vec3 p, du, dv;
};

PatchSample evalPatch(const int* patch, double u, double v) {
    double bu[4], du[4], bv[4], dv[4];
    bernstein(u, bu, du);
    bernstein(v, bv, dv);
    PatchSample s{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int i = 0; i < 4; ++i)      // rows: v
        for (int j = 0; j < 4; ++j) {  // columns: u
            const Vec3 c = point(patch[i * 4 + j]);
            s.p = s.p + c * (bu[j] * bv[i]);
            s.du = s.du + c * (du[j] * bv[i]);
            s.dv = s.dv + c * (bu[j] * dv[i]);
        }
    return s;
}

// The surface normal; at a collapsed edge (lid top, bottom centre) the derivative
// vanishes, so take it a little way into the patch.
Vec3 patchNormal(const int* patch, double u, double v) {
    PatchSample s = evalPatch(patch, u, v);
    Vec3 n = cross(s.du, s.dv);
    if (length(n) < 1e-9) {
        const double e = 1e-4;
        s = evalPatch(patch, u, v < 0.5 ? v + e : v - e);
        n = cross(s.du, s.dv);
    }
    return normalized(n);
}

// Roughly where the inside of each part lies, to tell the outward side of a patch:
// the body's axis, the handle's and the spout's centre lines.
Vec3 insideReference(int patchIndex, Vec3 p) {
    if (patchIndex >= 12 && patchIndex < 16) return {-2.35, p.y, 0.0};  // handle: its loop centre
    if (patchIndex >= 16 && patchIndex < 20) {                        // spout: its centre line
        const double t = std::min(1.0, std::max(0.0, (p.x - 1.7) / 1.6));
        return {p.x, 1.0 + 1.45 * t, 0.0};
    }
    return {0.0, p.y < 0.05 ? 1.0 : p.y * 0.5, 0.0};
}

MeshOut tessellateTeapot(int steps) {
    MeshOut m;
    for (int pi = 0; pi < teapot::kPatchCount; ++pi) {
        const int* patch = teapot::kPatches[pi];
        const uint32_t base = static_cast<uint32_t>(m.vertices.size());
        for (int i = 0; i <= steps; ++i)
            for (int j = 0; j <= steps; ++j) {
                const double u = double(j) / steps, v = double(i) / steps;
                m.vertices.push_back({evalPatch(patch, u, v).p, patchNormal(patch, u, v), u, v});
            }
        // Decide once per patch which way is out, from all its sample points.
        double outward = 0;
        for (int k = 0; k < (steps + 1) * (steps + 1); ++k) {
            const Vertex& vx = m.vertices[base + k];
            outward += dot(vx.n, vx.p - insideReference(pi, vx.p));
        }
        const bool flip = outward < 0;
        if (flip)
            for (int k = 0; k < (steps + 1) * (steps + 1); ++k) m.vertices[base + k].n = m.vertices[base + k].n * -1.0;
        for (int i = 0; i < steps; ++i)
            for (int j = 0; j < steps; ++j) {
                const uint32_t a = base + i * (steps + 1) + j, b = a + 1, c = a + steps + 1, d = c + 1;
                const uint32_t tris[2][3] = {{a, b, d}, {a, d, c}};
                for (const auto& t : tris) {
                    const Vec3 p0 = m.vertices[t[0]].p, p1 = m.vertices[t[1]].p, p2 = m.vertices[t[2]].p;
                    const Vec3 fn = cross(p1 - p0, p2 - p0);
                    if (length(fn) < 1e-10) continue;  // collapsed at a pole
                    // Clockwise from outside: the left-handed cross product points out.
                    const Vec3 avg = m.vertices[t[0]].n + m.vertices[t[1]].n + m.vertices[t[2]].n;
                    if (dot(fn, avg) >= 0) {
                        m.triangles.insert(m.triangles.end(), {t[0], t[1], t[2]});
                    } else {
                        m.triangles.insert(m.triangles.end(), {t[0], t[2], t[1]});
                    }
                }
            }
    }
    // Centre on the origin and scale to about 1.5 units across.
    Vec3 lo = m.vertices[0].p, hi = lo;
    for (const Vertex& v : m.vertices) {
        lo = {std::min(lo.x, v.p.x), std::min(lo.y, v.p.y), std::min(lo.z, v.p.z)};
        hi = {std::max(hi.x, v.p.x), std::max(hi.y, v.p.y), std::max(hi.z, v.p.z)};
    }
    const Vec3 centre = (lo + hi) * 0.5;
    const double scale = 1.5 / (hi.x - lo.x);
    for (Vertex& v : m.vertices) v.p = (v.p - centre) * scale;
    return m;
}

// ---- ground ------------------------------------------------------------------------------------

const double kGroundHalf = 7.0;

double groundHeight(double x, double z) {
    // Gentle swells, flattened near the middle where the teapot circles.
    const double r = std::sqrt(x * x + z * z);
    const double amp = 0.05 + 0.25 * std::min(1.0, std::max(0.0, (r - 2.5) / 4.0));
    return amp * (std::sin(0.9 * x + 0.3) * std::cos(0.7 * z - 0.2) + 0.5 * std::sin(1.7 * x - 1.3 * z));
}

void addBox(MeshOut* m, Vec3 lo, Vec3 hi, double uvScale) {
    // Six sides, each with its own four corners so the edges stay sharp. Corners are
    // listed clockwise as seen from outside.
    const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z},
                       {lo.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}};
    const int sides[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {4, 5, 1, 0}, {3, 2, 6, 7}, {1, 5, 6, 2}, {4, 0, 3, 7}};
    for (const auto& s : sides) {
        const uint32_t base = static_cast<uint32_t>(m->vertices.size());
        const Vec3 e1 = c[s[1]] - c[s[0]], e2 = c[s[3]] - c[s[0]];
        for (int k = 0; k < 4; ++k) {
            const Vec3 p = c[s[k]];
            const double a = dot(p - c[s[0]], normalized(e2)), b = dot(p - c[s[0]], normalized(e1));
            m->vertices.push_back({p, {0, 0, 0}, a * uvScale, 1.0 - b * uvScale});
        }
        m->triangles.insert(m->triangles.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
}

MeshOut makeGround(int cells) {
    MeshOut m;
    const double tiles = 4.0;  // texture repeats across the ground
    for (int i = 0; i <= cells; ++i)
        for (int j = 0; j <= cells; ++j) {
            const double x = -kGroundHalf + 2 * kGroundHalf * j / cells;
            const double z = kGroundHalf - 2 * kGroundHalf * i / cells;  // rows from far to near
            m.vertices.push_back({{x, groundHeight(x, z), z}, {0, 0, 0}, tiles * j / cells, tiles * i / cells});
        }
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            // Row i is farther (+z) than row i+1; seen from above, a -> b -> d is clockwise.
            const uint32_t a = i * (cells + 1) + j, b = a + 1, c = a + cells + 1, d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    // The shadow of the circling teapot sweeps a circle of radius 3 around (-3, 0, 0):
    // a low wall and a step across it catch it on their tops and faces.
    addBox(&m, {-4.7, -0.3, -3.2}, {-4.3, 0.7, 3.2}, 0.5);
    addBox(&m, {-2.6, -0.3, 1.2}, {-1.2, 0.35, 2.6}, 0.5);
    return m;
}

// ---- .X text ------------------------------------------------------------------------------------

void appendf(std::string* s, const char* fmt, double a, double b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    *s += buf;
}
void appendf(std::string* s, const char* fmt, double a, double b, double c) {
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    *s += buf;
}

// Prints -0.000000 as 0.000000 so the text does not depend on rounding noise.
double tidy(double v) { return std::fabs(v) < 5e-7 ? 0.0 : v; }

std::string writeX(const MeshOut& m, const char* name, const char* texture, bool normals) {
    std::string s = "xof 0303txt 0032\n";
    s += "// Generated by gen_media; regenerate rather than edit.\n\n";
    s += std::string("Mesh ") + name + " {\n";
    s += " " + std::to_string(m.vertices.size()) + ";\n";
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        const Vec3 p = m.vertices[i].p;
        appendf(&s, " %.6f;%.6f;%.6f;", tidy(p.x), tidy(p.y), tidy(p.z));
        s += i + 1 < m.vertices.size() ? ",\n" : ";\n";
    }
    const size_t faces = m.triangles.size() / 3;
    auto writeFaces = [&](std::string* out) {
        *out += " " + std::to_string(faces) + ";\n";
        for (size_t f = 0; f < faces; ++f) {
            *out += " 3;" + std::to_string(m.triangles[f * 3]) + "," + std::to_string(m.triangles[f * 3 + 1]) + "," +
                    std::to_string(m.triangles[f * 3 + 2]) + ";";
            *out += f + 1 < faces ? ",\n" : ";\n";
        }
    };
    writeFaces(&s);
    if (normals) {
        s += " MeshNormals {\n";
        s += " " + std::to_string(m.vertices.size()) + ";\n";
        for (size_t i = 0; i < m.vertices.size(); ++i) {
            const Vec3 n = m.vertices[i].n;
            appendf(&s, " %.6f;%.6f;%.6f;", tidy(n.x), tidy(n.y), tidy(n.z));
            s += i + 1 < m.vertices.size() ? ",\n" : ";\n";
        }
        writeFaces(&s);
        s += " }\n";
    }
    s += " MeshTextureCoords {\n";
    s += " " + std::to_string(m.vertices.size()) + ";\n";
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        appendf(&s, " %.6f;%.6f;", tidy(m.vertices[i].u), tidy(m.vertices[i].v));
        s += i + 1 < m.vertices.size() ? ",\n" : ";\n";
    }
    s += " }\n";
    s += " MeshMaterialList {\n  1;\n  1;\n  0;;\n";
    s += "  Material {\n   1.000000;1.000000;1.000000;1.000000;;\n   0.000000;\n";
    s += "   0.000000;0.000000;0.000000;;\n   0.000000;0.000000;0.000000;;\n";
    s += std::string("   TextureFilename { \"") + texture + "\"; }\n  }\n }\n}\n";
    return s;
}

// ---- textures -----------------------------------------------------------------------------------

uint32_t hash2(int x, int y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Smooth value noise in [0, 1], tiling with the given period.
double valueNoise(double x, double y, int period, uint32_t seed) {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    auto at = [&](int ix, int iy) {
        return (hash2(((ix % period) + period) % period, ((iy % period) + period) % period, seed) & 0xFFFF) / 65535.0;
    };
    const double a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
    return (a * (1 - sx) + b * sx) * (1 - sy) + (c * (1 - sx) + d * sx) * sy;
}

double fractal(double x, double y, int period, uint32_t seed) {
    double sum = 0, amp = 0.5;
    for (int o = 0; o < 4; ++o) {
        sum += amp * valueNoise(x, y, period, seed + o);
        x *= 2;
        y *= 2;
        period *= 2;
        amp *= 0.5;
    }
    return sum / 0.9375;
}

struct Image {
    int w, h;
    std::vector<uint8_t> rgb;
};

uint8_t toByte(double v) { return static_cast<uint8_t>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); }

Image teapotTexture() {
    Image img{256, 256, std::vector<uint8_t>(256 * 256 * 3)};
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            const double n = fractal(x / 32.0, y / 32.0, 8, 11);
            const double glaze = 0.85 + 0.3 * (n - 0.5);
            const double r = 0.80 * glaze, g = 0.42 * glaze, b = 0.18 * glaze;  // warm terracotta glaze
            uint8_t* px = &img.rgb[(y * img.w + x) * 3];
            px[0] = toByte(r);
            px[1] = toByte(g);
            px[2] = toByte(b);
        }
    return img;
}

Image groundTexture() {
    const int size = 512, flags = 4;  // 4 x 4 stone flags per repeat
    Image img{size, size, std::vector<uint8_t>(size * size * 3)};
    const int cell = size / flags;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Alternate rows shifted by half a flag, like laid paving.
            const int row = y / cell;
            const int sx = (x + (row % 2) * cell / 2) % size;
            const int col = sx / cell;
            const int ix = sx % cell, iy = y % cell;
            const int edge = std::min(std::min(ix, cell - 1 - ix), std::min(iy, cell - 1 - iy));
            const double tone = 0.85 + 0.3 * ((hash2(col, row, 5) & 0xFF) / 255.0 - 0.5);
            const double grain = fractal(x / 16.0, y / 16.0, 32, 23);
            double v = (0.48 + 0.22 * grain) * tone;
            if (edge < 3) v *= 0.45 + 0.1 * edge;  // mortar joints
            const double moss = std::max(0.0, fractal(x / 64.0, y / 64.0, 8, 41) - 0.55) * 1.2;
            uint8_t* px = &img.rgb[(y * size + x) * 3];
            px[0] = toByte(v * (1.0 - 0.5 * moss));
            px[1] = toByte(v * (0.97 + 0.25 * moss));
            px[2] = toByte(v * (0.90 - 0.4 * moss));
        }
    return img;
}

std::string writeBmp(const Image& img) {
    const int rowBytes = (img.w * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * img.h);
    std::string s;
    auto u16 = [&s](uint32_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    s += "BM";
    u32(14 + 40 + dataSize);
    u32(0);
    u32(14 + 40);
    u32(40);
    u32(static_cast<uint32_t>(img.w));
    u32(static_cast<uint32_t>(img.h));  // positive: rows bottom to top
    u16(1);
    u16(24);
    u32(0);
    u32(dataSize);
    u32(2835);  // 72 dpi
    u32(2835);
    u32(0);
    u32(0);
    for (int y = img.h - 1; y >= 0; --y) {
        for (int x = 0; x < img.w; ++x) {
            const uint8_t* px = &img.rgb[(y * img.w + x) * 3];
            s.push_back(static_cast<char>(px[2]));
            s.push_back(static_cast<char>(px[1]));
            s.push_back(static_cast<char>(px[0]));
        }
        s.append(rowBytes - img.w * 3, '\0');
    }
    return s;
}

bool writeFile(const std::string& dir, const char* name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "gen_media: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The typed-in data set ends where it should; a slip in typing shows here first.
bool dataLooksWhole() {
    const float* last = teapot::kPoints[teapot::kPointCount - 1];
    const float* handle = teapot::kPoints[120];
    const float* lid = teapot::kPoints[203];
    return last[0] == 1.425f && last[1] == -0.798f && handle[0] == -1.6f && lid[2] == 3.15f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_media OUTDIR\n");
        return 2;
    }
    if (!dataLooksWhole()) {
        std::fprintf(stderr, "gen_media: the teapot data set is damaged\n");
        return 1;
    }
    const std::string dir = argv[1];
    const MeshOut pot = tessellateTeapot(8);
    const MeshOut ground = makeGround(48);
    bool ok = writeFile(dir, "t-pot.x", writeX(pot, "Teapot", "t-pot.bmp", true));
    ok = writeFile(dir, "map.x", writeX(ground, "Ground", "map.bmp", false)) && ok;
    ok = writeFile(dir, "t-pot.bmp", writeBmp(teapotTexture())) && ok;
    ok = writeFile(dir, "map.bmp", writeBmp(groundTexture())) && ok;
    return ok ? 0 : 1;
}
