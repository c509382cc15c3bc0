// floor: the demonstration's frame written straight against OpenGL 4.5 core.
//
// The yardstick for the platform layer: the same meshes, textures, shaders,
// targets, clears, draws and overlay quads as one frame of the program, with no
// layer in between, so that the program's cost over this one is the layer's.
// Options as the program's: -width:N -height:N -quitafterframe:N
// -constantframetime[:S] -screenshot:FILE (-noerrormsgboxes is accepted and
// ignored). With SOFTSHADOW_REPORT_FIRST_FRAME=1 it writes
// "first-present monotonic=<seconds>" to stderr at the first presented frame.
// Shaders: with -glsl:DIR the effect's own passes as fx_glsl_dump wrote them (GLSL,
// texture units and sampler states), else the built-in equivalents.
// -skip:shadow,scene,overlay,present switches parts of the frame off, for per-pass
// figures: the shadow map is then drawn at the first frame only, the scene pass
// keeps its clear, the present becomes a glFinish.
// Built as floor_lean (FLOOR_LEAN 1), the same picture from the cheapest frame:
// the scene drawn straight into the window's framebuffer (the vertical flip by the
// clip-control origin, no copy at present), depth and stencil cleared together.
#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <meshoptimizer.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/floor_shaders.h"
#include "platform/d3dx9/math.h"
#include "platform/d3dx9/xfile.h"

#ifndef BENCH_MEDIA_DIR
// Last fallback folder but one in MediaPath. The relative default is resolved against the working
// folder, so a build that defines an absolute path finds its media from anywhere.
#define BENCH_MEDIA_DIR "media"
#endif

#ifndef FLOOR_LEAN
#define FLOOR_LEAN 0
#endif

namespace {

// A compile-time constant tested with ordinary if statements, so both variants of the frame are
// compiled in either build and a change that breaks one shows up in both.
constexpr bool kLean = FLOOR_LEAN != 0;
const char* const kName = kLean ? "floor_lean" : "floor";

// ---- options ------------------------------------------------------------------------

struct Options {
    // Sizes are in pixels. They set the window, the scene targets, the camera's aspect ratio and
    // the overlay layout, and stay fixed for the run.
    int width = 640;
    int height = 480;
    // Number of frames to draw before leaving; 0 means run until the window is closed or Escape is
    // pressed.
    int quitAfterFrame = 0;
    bool constantFrameTime = false;
    // Seconds of animation per frame, read only when constantFrameTime is set.
    double frameTime = 1.0 / 30.0;
    std::string screenshot;
    std::string glslDir;  // empty: the built-in shaders
    unsigned skip = 0;    // kSkip* bits
};

// The bit order must follow the names array in ReadSkip, which turns the name at index k into the
// bit 1 << k.
enum : unsigned { kSkipShadow = 1, kSkipScene = 2, kSkipOverlay = 4, kSkipPresent = 8 };

// Parses a comma-separated list, ignoring case, and ORs the bits into *skip. "scene,present" gives
// 2 | 8 = 10. An unknown or empty element makes the whole option fail, though bits found before it
// stay set.
bool ReadSkip(const char* list, unsigned* skip) {
    const char* names[4] = {"shadow", "scene", "overlay", "present"};
    std::string s(list);
    // The <= lets the loop see the empty element after a trailing comma, so "scene," is rejected
    // instead of being read as "scene".
    for (size_t at = 0; at <= s.size();) {
        // find returns npos when no comma is left; the min turns that into the end of the string,
        // so the last name needs no special case. After it, at becomes size + 1 and the loop ends.
        const size_t end = std::min(s.find(',', at), s.size());
        const std::string part = s.substr(at, end - at);
        bool known = false;
        for (unsigned k = 0; k < 4; ++k)
            if (strcasecmp(part.c_str(), names[k]) == 0) {
                *skip |= 1u << k;
                known = true;
            }
        if (!known) return false;
        at = end + 1;
    }
    return true;
}

// Accepts one argument of the form -name, /name or -name:value, name in any case, and returns
// false for an unknown name or a value out of range. An option that needs a value but has no colon
// matches none of the tests and ends at the last return as unknown.
bool ReadOption(const char* arg, Options* o) {
    if (*arg == '-' || *arg == '/') ++arg;
    const char* colon = std::strchr(arg, ':');
    const std::string name = colon ? std::string(arg, colon) : std::string(arg);
    const char* value = colon ? colon + 1 : nullptr;
    auto is = [&](const char* n) { return strcasecmp(name.c_str(), n) == 0; };
    // atoi gives 0 for text that is not a number, so the > 0 test rejects both that and a size
    // that could not be used for a window or a target.
    if (is("width") && value) return (o->width = std::atoi(value)) > 0;
    if (is("height") && value) return (o->height = std::atoi(value)) > 0;
    if (is("quitafterframe") && value) return (o->quitAfterFrame = std::atoi(value)) >= 0;
    // The value is optional here: without one the step stays at 1/30 second. A zero or negative
    // step is refused, since the animation would stand still or run backwards.
    if (is("constantframetime")) {
        o->constantFrameTime = true;
        if (value) o->frameTime = std::atof(value);
        return o->frameTime > 0;
    }
    if (is("screenshot") && value) {
        o->screenshot = value;
        return true;
    }
    if (is("skip") && value) return ReadSkip(value, &o->skip);
    if (is("glsl") && value) {
        o->glslDir = value;
        return true;
    }
    // These two are accepted so that a command line meant for the program works here too; they
    // change nothing.
    return is("noerrormsgboxes") || is("windowed");
}

// Reads the system's monotonic clock rather than SDL's counter, so a launching process can
// subtract its own reading of the same clock and get the start-up time.
double MonotonicSeconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- files -----------------------------------------------------------------------------

bool ReadFile(const std::string& path, std::string* out) {
    // Binary mode, because meshes and the control texture are read by byte offset.
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    // An empty file leaves the result an empty string and still returns true; callers that need
    // contents check the size or let the parser fail.
    s << f.rdbuf();
    *out = s.str();
    return true;
}

// The program's media search order: the working folder, the program's folder, media/
// beside the program and its parents, the source tree, then $SOFTSHADOW_MEDIA.
std::string MediaPath(const char* name) {
    // Builds the candidate folders in order of preference and returns the first path that can be
    // read, or an empty string, which callers test for.
    std::vector<std::string> folders = {"."};
    char exe[4096];
    // readlink does not terminate the string, so the returned length is used to build it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        std::string dir(exe, static_cast<size_t>(n));
        dir = dir.substr(0, dir.rfind('/'));
        folders.push_back(dir);
        // Walks up one folder at a time. For /a/b/prog it adds /a/b/media and then /a/media, and
        // stops when the next cut leaves an empty string. The cut relies on the path being
        // absolute, as /proc/self/exe gives it.
        for (; !dir.empty(); dir = dir.substr(0, dir.rfind('/'))) folders.push_back(dir + "/media");
    }
    folders.push_back(BENCH_MEDIA_DIR);
    if (const char* env = std::getenv("SOFTSHADOW_MEDIA")) folders.push_back(env);
    for (const std::string& f : folders) {
        const std::string p = f + "/" + name;
        if (access(p.c_str(), R_OK) == 0) return p;
    }
    return std::string();
}

// ---- meshes ----------------------------------------------------------------------------

struct Vertex {
    float pos[3];
    float normal[3];
    float uv[2];
};

// Area-weighted face normals summed at each vertex.
void ComputeNormals(std::vector<Vertex>& v, const std::vector<uint32_t>& idx) {
    for (Vertex& x : v) x.normal[0] = x.normal[1] = x.normal[2] = 0.0f;
    // Testing f + 2 rather than f drops an incomplete triangle at the end of the list.
    for (size_t f = 0; f + 2 < idx.size(); f += 3) {
        const float* a = v[idx[f]].pos;
        const float* b = v[idx[f + 1]].pos;
        const float* c = v[idx[f + 2]].pos;
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product's length is twice the triangle's area, so adding it unnormalised gives
        // the area weighting. With a = (0,0,0), b = (0,0,1) and c = (1,0,0) it is (0,1,0).
        // Swapping e1 and e2 would turn the normals round.
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) v[idx[f + k]].normal[j] += n[j];
    }
    for (Vertex& x : v) {
        const float l = std::sqrt(x.normal[0] * x.normal[0] + x.normal[1] * x.normal[1] + x.normal[2] * x.normal[2]);
        // A vertex used by no triangle, or just by triangles without area, keeps a zero normal
        // instead of being divided by zero.
        if (l > 0)
            for (float& c : x.normal) c /= l;
    }
}

// Holds GL names, so a copy refers to the same objects; DestroyMesh must be called for one of
// them. indexType has to match the width of the indices stored in ibo.
struct Mesh {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLsizei indexCount = 0;
    GLenum indexType = GL_UNSIGNED_SHORT;
};

// Reads a .X mesh into one interleaved vertex buffer and a vertex-cache ordered index
// buffer (16-bit when the vertices allow, as the device's managed meshes are).
bool LoadMesh(const char* name, Mesh* out) {
    std::string bytes;
    const std::string path = MediaPath(name);
    if (path.empty() || !ReadFile(path, &bytes)) {
        std::fprintf(stderr, "floor: cannot read %s\n", name);
        return false;
    }
    XMeshData x;
    if (FAILED(XFileParseMesh(bytes.data(), bytes.size(), &x))) {
        std::fprintf(stderr, "floor: cannot parse %s\n", name);
        return false;
    }
    const size_t nv = x.VertexCount();
    // The elements start zeroed, so a mesh without texture coordinates gets (0, 0) at each vertex.
    std::vector<Vertex> v(nv);
    for (size_t i = 0; i < nv; ++i) {
        std::memcpy(v[i].pos, &x.positions[3 * i], sizeof(v[i].pos));
        if (!x.normals.empty()) std::memcpy(v[i].normal, &x.normals[3 * i], sizeof(v[i].normal));
        if (!x.texcoords.empty()) std::memcpy(v[i].uv, &x.texcoords[2 * i], sizeof(v[i].uv));
    }
    std::vector<uint32_t> idx = x.indices;
    if (x.normals.empty()) ComputeNormals(v, idx);
    // Reorders whole triangles in place for the GPU's vertex cache. Vertices stay where they are,
    // so the vertex buffer needs no remapping and the picture does not change.
    meshopt_optimizeVertexCache(idx.data(), idx.data(), idx.size(), nv);

    glCreateVertexArrays(1, &out->vao);
    glCreateBuffers(1, &out->vbo);
    glCreateBuffers(1, &out->ibo);
    // Immutable storage with no flags: the contents are fixed at creation and cannot be mapped or
    // rewritten later, which suits meshes that do not change.
    glNamedBufferStorage(out->vbo, static_cast<GLsizeiptr>(v.size() * sizeof(Vertex)), v.data(), 0);
    out->indexCount = static_cast<GLsizei>(idx.size());
    // The largest index is nv - 1, so 65535 vertices need indices up to 65534 and still fit in 16
    // bits. Half the index size means less to fetch in each draw.
    if (nv <= 0xFFFF) {
        std::vector<uint16_t> idx16(idx.begin(), idx.end());
        glNamedBufferStorage(out->ibo, static_cast<GLsizeiptr>(idx16.size() * 2), idx16.data(), 0);
        out->indexType = GL_UNSIGNED_SHORT;
    } else {
        glNamedBufferStorage(out->ibo, static_cast<GLsizeiptr>(idx.size() * 4), idx.data(), 0);
        out->indexType = GL_UNSIGNED_INT;
    }
    const GLuint vao = out->vao;
    // The stride here and the attribute formats below describe Vertex; all three attributes read
    // from binding point 0.
    glVertexArrayVertexBuffer(vao, 0, out->vbo, 0, sizeof(Vertex));
    // The index buffer belongs to the vertex array's state, which is why DrawMesh binds just the
    // vertex array.
    glVertexArrayElementBuffer(vao, out->ibo);
    // These are the attribute locations the vertex shaders must declare, whether built in or
    // dumped. QuadRenderer keeps the same places for position and texture coordinate.
    const GLuint locations[3] = {0, 1, 4};  // POSITION0, NORMAL0, TEXCOORD0
    const GLint sizes[3] = {3, 3, 2};
    const GLuint offsets[3] = {0, 12, 24};
    for (int a = 0; a < 3; ++a) {
        glEnableVertexArrayAttrib(vao, locations[a]);
        glVertexArrayAttribFormat(vao, locations[a], sizes[a], GL_FLOAT, GL_FALSE, offsets[a]);
        glVertexArrayAttribBinding(vao, locations[a], 0);
    }
    return true;
}

// The caller sets program, parameters, textures and targets first. The vertex array stays bound
// afterwards; the next user binds its own.
void DrawMesh(const Mesh& m) {
    glBindVertexArray(m.vao);
    glDrawElements(GL_TRIANGLES, m.indexCount, m.indexType, nullptr);
}

// Fine on a mesh that was loaded halfway or not at all, since GL ignores the name 0 when deleting.
// The reset keeps a second call from deleting names that may have been reused.
void DestroyMesh(Mesh& m) {
    glDeleteVertexArrays(1, &m.vao);
    glDeleteBuffers(1, &m.vbo);
    glDeleteBuffers(1, &m.ibo);
    m = Mesh();
}

// ---- textures --------------------------------------------------------------------------

GLuint LoadTexture(const char* name) {
    const std::string path = MediaPath(name);
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = path.empty() ? nullptr : stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!pixels) {
        std::fprintf(stderr, "floor: cannot read %s\n", name);
        return 0;
    }
    // Counts the levels down to 1x1, following the larger side. For 256x128 the shifts stay above
    // zero up to 256 >> 8 = 1, which gives 9 levels. The storage is immutable, so the count must
    // be right before it is allocated.
    int levels = 1;
    while ((w >> levels) > 0 || (h >> levels) > 0) ++levels;
    GLuint t = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &t);
    glTextureStorage2D(t, levels, GL_RGBA8, w, h);
    glTextureSubImage2D(t, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The scene's sampler reads between mip levels, so the levels below the first must be filled
    // after level 0 is uploaded.
    glGenerateTextureMipmap(t);
    stbi_image_free(pixels);
    return t;
}

// The dialogs' control texture: an uncompressed 32-bit DDS (BGRA) read as it is.
GLuint LoadControlTexture(const char* name) {
    std::string bytes;
    const std::string path = MediaPath(name);
    uint32_t w = 256, h = 256;
    const unsigned char* pixels = nullptr;
    if (!path.empty() && ReadFile(path, &bytes) && bytes.size() >= 128 && bytes.compare(0, 4, "DDS ") == 0) {
        // In a DDS file the four-byte magic is followed by a 124-byte header: height at byte 12,
        // width at 16, bits per pixel at 88, pixels from 128. memcpy reads the little-endian
        // fields without alignment concerns.
        std::memcpy(&h, &bytes[12], 4);
        std::memcpy(&w, &bytes[16], 4);
        uint32_t bits = 0;
        std::memcpy(&bits, &bytes[88], 4);
        // The last test makes sure the whole top level lies inside the bytes read, since the
        // upload takes w * h * 4 bytes from the pointer. That pointer refers into bytes, which
        // must therefore outlive the upload.
        if (bits == 32 && w <= 4096 && h <= 4096 && bytes.size() >= 128 + size_t(w) * h * 4)
            pixels = reinterpret_cast<const unsigned char*>(&bytes[128]);
    }
    std::vector<unsigned char> blank;
    if (!pixels) {
        // Not there yet or another layout: same size, grey, so the draws stay the same.
        blank.assign(size_t(w) * h * 4, 160);
        pixels = blank.data();
    }
    GLuint t = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &t);
    // Stored as RGBA; the GL_BGRA given to the upload below swaps red and blue on the way in, so
    // shaders see the usual order.
    glTextureStorage2D(t, 1, GL_RGBA8, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glTextureSubImage2D(t, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_BYTE,
                        pixels);
    return t;
}

// ---- font atlas ---------------------------------------------------------------------------

struct Glyph {
    // Texture coordinates of the glyph's edges in the atlas; the sizes below are in pixels. A
    // character that was not packed keeps all zeros, so it draws nothing and takes no room.
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    int w = 0, h = 0, left = 0, top = 0, advance = 0;
};

// Glyphs are indexed directly by ASCII code. ascent is the distance in pixels from the top of a
// line to its baseline, which AddText needs to place glyphs.
struct Font {
    GLuint texture = 0;
    Glyph glyphs[128];
    int ascent = 0;
};

// Returns the file of the closest installed match, which need not be the family asked for, or an
// empty string if there is none.
std::string FindFontFile(const char* pattern) {
    std::string file;
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    // Both substitutions must come before the match: they fill in the configuration's rules and
    // the defaults that the matcher compares against.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcChar8* path = nullptr;
    // The path belongs to the match pattern, so it is copied into the string before the pattern is
    // destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) file = reinterpret_cast<char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(p);
    return file;
}

// Printable ASCII of a bold sans face with a 15-pixel cell, packed in rows of one
// 256x256 texture (white, coverage in alpha).
bool BuildFont(Font* font) {
    const std::string file = FindFontFile("Arial:bold");
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    // Evaluated from left to right, so no call runs after an earlier one failed. FreeType returns
    // nonzero on error; if just the face failed, the library is open and is closed below.
    if (file.empty() || FT_Init_FreeType(&lib) || FT_New_Face(lib, file.c_str(), 0, &face)) {
        std::fprintf(stderr, "floor: no font\n");
        if (lib) FT_Done_FreeType(lib);
        return false;
    }
    // FreeType sizes are in 1/64 pixel, hence 15 * 64 = 960. A cell request fits ascender plus
    // descender into that height, in step with the 15-pixel line spacing of AddText.
    FT_Size_RequestRec req = {FT_SIZE_REQUEST_TYPE_CELL, 0, 15 * 64, 0, 0};
    FT_Request_Size(face, &req);
    font->ascent = static_cast<int>(face->size->metrics.ascender >> 6);
    const int kSide = 256;
    std::vector<unsigned char> rgba(size_t(kSide) * kSide * 4, 0);
    // White is written everywhere, with alpha left at 0. Linear filtering at a glyph's edge then
    // blends with transparent white, not black, so no dark fringe appears.
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 255;
    // The one-texel border, and the one-texel gaps kept below, stop filtering at a glyph's edge
    // from picking up its neighbour.
    int penX = 1, penY = 1, rowH = 0;
    for (int c = 32; c < 127; ++c) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER)) continue;
        const FT_Bitmap& bm = face->glyph->bitmap;
        const int w = static_cast<int>(bm.width), h = static_cast<int>(bm.rows);
        // Starts a new row when the glyph and its gap no longer fit: at penX 250 a glyph 8 wide
        // needs 259 > 256. The next row begins below the tallest glyph of this one, which is why
        // rowH is tracked.
        if (penX + w + 1 > kSide) {
            penX = 1;
            penY += rowH + 1;
            rowH = 0;
        }
        // When the texture is full, the remaining characters keep their empty glyphs and the font
        // is still usable.
        if (penY + h + 1 > kSide) break;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                rgba[(size_t(penY + y) * kSide + penX + x) * 4 + 3] = bm.buffer[y * bm.pitch + x];
        Glyph& g = font->glyphs[c];
        g.w = w;
        g.h = h;
        g.left = face->glyph->bitmap_left;
        g.top = face->glyph->bitmap_top;
        g.advance = static_cast<int>(face->glyph->advance.x >> 6);
        // Edges, not texel centres, divided by the side: a glyph at penX 1 and 8 wide spans u from
        // 1/256 to 9/256. Drawn at w by h pixels, it maps one texel to one pixel.
        g.u0 = float(penX) / kSide;
        g.v0 = float(penY) / kSide;
        g.u1 = float(penX + w) / kSide;
        g.v1 = float(penY + h) / kSide;
        penX += w + 1;
        if (h > rowH) rowH = h;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    glCreateTextures(GL_TEXTURE_2D, 1, &font->texture);
    glTextureStorage2D(font->texture, 1, GL_RGBA8, kSide, kSide);
    glTextureSubImage2D(font->texture, 0, 0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return true;
}

// ---- screen-space quads -------------------------------------------------------------------

// The sprite's vertex: pre-transformed position, D3DCOLOR, texcoord (28 bytes).
struct QuadVertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};

// A batch of quads with one texture, rebuilt every frame into a reused array.
struct QuadBatch {
    // clear keeps the capacity, so once the batch has reached its usual size a frame allocates
    // nothing for it.
    std::vector<QuadVertex> vertices;

    void Clear() { vertices.clear(); }
    // Four vertices in the order upper left, upper right, lower left, lower right. The static
    // index list in QuadRenderer depends on this order and on each quad being exactly four
    // vertices.
    void Add(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, uint32_t color) {
        vertices.push_back({x0, y0, 0, 1, color, u0, v0});
        vertices.push_back({x1, y0, 0, 1, color, u1, v0});
        vertices.push_back({x0, y1, 0, 1, color, u0, v1});
        vertices.push_back({x1, y1, 0, 1, color, u1, v1});
    }
    // Text with its upper-left corner at (x, y); '\n' starts a line 15 pixels lower.
    void AddText(const Font& f, const char* s, int x, int y, uint32_t color) {
        int penX = x;
        for (; *s; ++s) {
            // Through unsigned char, so that bytes above 127 do not become negative; they are then
            // skipped, as the glyph table ends at 127.
            const unsigned c = static_cast<unsigned char>(*s);
            if (c == '\n') {
                penX = x;
                y += 15;
                continue;
            }
            if (c >= 128) continue;
            const Glyph& g = f.glyphs[c];
            // A space has no bitmap but does have an advance, so it adds no quad and still moves
            // the pen.
            if (g.w > 0) {
                // The baseline lies at y + ascent and top counts upwards from it. With y = 5,
                // ascent = 12 and top = 10 the glyph's upper edge is at 7.
                const float gx = float(penX + g.left), gy = float(y + f.ascent - g.top);
                Add(gx, gy, gx + g.w, gy + g.h, g.u0, g.v0, g.u1, g.v1, color);
            }
            penX += g.advance;
        }
    }
    // For a single line: the advances are summed first, then the line is placed with the 15-pixel
    // cell centred in the box. In a box 125 by 22, a text 101 wide starts 12 pixels in and 3 down.
    // A text wider than the box overhangs on both sides.
    void AddCentredText(const Font& f, const char* s, int x, int y, int w, int h, uint32_t color) {
        int width = 0;
        for (const char* p = s; *p; ++p)
            if (static_cast<unsigned char>(*p) < 128) width += f.glyphs[static_cast<unsigned char>(*p)].advance;
        AddText(f, s, x + (w - width) / 2, y + (h - 15) / 2, color);
    }
};

// Streams quad vertices from memory each draw, as drawing from user memory does.
struct QuadRenderer {
    GLuint vao = 0, vbo = 0, ibo = 0, program = 0;
    GLint pixelToClip = -1;

    void Create(GLuint prog) {
        program = prog;
        pixelToClip = glGetUniformLocation(program, "uPixelToClip");
        glCreateVertexArrays(1, &vao);
        glCreateBuffers(1, &vbo);
        glCreateBuffers(1, &ibo);
        // One static index list for the largest batch: two triangles per quad.
        const int kMaxQuads = 4096;
        // The largest index is 4096 * 4 - 1 = 16383, which fits in 16 bits. Draw does not test the
        // batch size, so batches must stay within 4096 quads.
        std::vector<uint16_t> idx(kMaxQuads * 6);
        for (int q = 0; q < kMaxQuads; ++q) {
            // Quad q owns the vertices from 4q on: quad 2 yields 8, 9, 10 and 10, 9, 11, two
            // triangles sharing the diagonal from upper right to lower left.
            const uint16_t b = static_cast<uint16_t>(q * 4);
            const uint16_t t[6] = {
                b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3)};
            std::memcpy(&idx[q * 6], t, sizeof(t));
        }
        glNamedBufferStorage(ibo, static_cast<GLsizeiptr>(idx.size() * 2), idx.data(), 0);
        // Attached while the vertex buffer still has no storage. The vertex array refers to the
        // buffer object, so it stays valid when Draw gives that buffer new storage.
        glVertexArrayVertexBuffer(vao, 0, vbo, 0, sizeof(QuadVertex));
        glVertexArrayElementBuffer(vao, ibo);
        glEnableVertexArrayAttrib(vao, 0);
        glVertexArrayAttribFormat(vao, 0, 4, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(vao, 0, 0);
        glEnableVertexArrayAttrib(vao, 2);
        // The size GL_BGRA reads the bytes of a little-endian 0xAARRGGBB word as blue, green, red,
        // alpha and hands the shader RGBA. GL accepts it just with normalised values, hence
        // GL_TRUE.
        glVertexArrayAttribFormat(vao, 2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 16);
        glVertexArrayAttribBinding(vao, 2, 0);
        glEnableVertexArrayAttrib(vao, 4);
        glVertexArrayAttribFormat(vao, 4, 2, GL_FLOAT, GL_FALSE, 20);
        glVertexArrayAttribBinding(vao, 4, 0);
    }
    void Begin(int width, int height) const {
        glUseProgram(program);
        // Clip units per pixel: at a width of 640 one pixel is 2 / 640 = 0.003125. The y factor is
        // negative because pixel rows count downwards and clip space upwards.
        glUniform2f(pixelToClip, 2.0f / float(width), -2.0f / float(height));
        glBindVertexArray(vao);
    }
    void Draw(const QuadBatch& b, GLuint texture) const {
        // An empty batch costs no upload and no draw.
        if (b.vertices.empty()) return;
        // Respecifying the whole buffer lets the driver hand out fresh memory, so the several
        // batches of a frame can reuse one buffer without waiting for earlier draws that still
        // read it.
        glNamedBufferData(vbo, static_cast<GLsizeiptr>(b.vertices.size() * sizeof(QuadVertex)), b.vertices.data(),
                          GL_STREAM_DRAW);
        glBindTextureUnit(0, texture);
        // Four vertices make one quad of six indices: 12 vertices give 3 quads and 18 indices,
        // starting at the beginning of the static list.
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(b.vertices.size() / 4 * 6), GL_UNSIGNED_SHORT, nullptr);
    }
    // The program is left alone; DestroyScene deletes it.
    void Destroy() {
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &vbo);
        glDeleteBuffers(1, &ibo);
    }
};

// ---- programs and their parameters ----------------------------------------------------------

GLuint CompileShader(GLenum stage, const std::string& source) {
    const GLuint s = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof(log), nullptr, log);
        std::fprintf(stderr, "floor: shader: %s\n", log);
    }
    return s;
}

GLuint LinkProgram(const std::string& vs, const std::string& fs) {
    const GLuint p = glCreateProgram();
    const GLuint v = CompileShader(GL_VERTEX_SHADER, vs);
    const GLuint f = CompileShader(GL_FRAGMENT_SHADER, fs);
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    // Attached shaders are just marked for deletion and go away with the program, so nothing else
    // has to keep track of them.
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetProgramInfoLog(p, sizeof(log), nullptr, log);
        std::fprintf(stderr, "floor: link: %s\n", log);
    }
    return p;
}

// A program's uniform blocks, mirrored on the CPU: parameters are written by name
// into the mirror and each changed block is uploaded once before a draw.
class ParameterBlocks {
public:
    // Reads the layout from the linked program instead of assuming one, so the built-in shaders
    // and dumped ones can arrange their blocks differently. Must run once after linking and before
    // the first Set call.
    void Create(GLuint program) {
        program_ = program;
        GLint count = 0;
        glGetProgramInterfaceiv(program, GL_UNIFORM_BLOCK, GL_ACTIVE_RESOURCES, &count);
        blocks_.resize(static_cast<size_t>(count));
        for (GLint b = 0; b < count; ++b) {
            Block& blk = blocks_[static_cast<size_t>(b)];
            const GLenum props[2] = {GL_BUFFER_BINDING, GL_BUFFER_DATA_SIZE};
            GLint values[2] = {0, 0};
            glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, static_cast<GLuint>(b), 2, props, 2, nullptr, values);
            // The binding point the shader itself declares; Upload attaches the buffer there.
            blk.binding = static_cast<GLuint>(values[0]);
            blk.bytes.assign(static_cast<size_t>(values[1]), 0);
            glCreateBuffers(1, &blk.buffer);
            glNamedBufferData(blk.buffer, values[1], nullptr, GL_DYNAMIC_DRAW);
            // The buffer was created without contents. Marking it dirty makes the first Upload
            // send the zeroed mirror even if no parameter is ever set.
            blk.dirty = true;
        }
        GLint uniforms = 0;
        glGetProgramInterfaceiv(program, GL_UNIFORM, GL_ACTIVE_RESOURCES, &uniforms);
        for (GLint u = 0; u < uniforms; ++u) {
            const GLenum props[4] = {GL_BLOCK_INDEX, GL_OFFSET, GL_IS_ROW_MAJOR, GL_ARRAY_STRIDE};
            GLint values[4] = {-1, 0, 0, 0};
            glGetProgramResourceiv(program, GL_UNIFORM, static_cast<GLuint>(u), 4, props, 4, nullptr, values);
            // A negative block index means a uniform outside any block, such as a sampler or
            // dx9_PixelOffset; those are set by other means.
            if (values[0] < 0) continue;
            char name[256];
            glGetProgramResourceName(program, GL_UNIFORM, static_cast<GLuint>(u), sizeof(name), nullptr, name);
            Member m;
            m.name = ShortName(name);
            // GL's block index equals the position in blocks_, since that array was filled in
            // index order.
            m.block = values[0];
            m.offset = values[1];
            m.rowMajor = values[2] != 0;
            m.stride = values[3];
            members_.push_back(m);
        }
    }

    // A D3DX matrix (row vectors) as the shader's mul sees it: row-major members
    // (HLSL's default packing, as compiled) take the transpose.
    void SetMatrix(const char* name, const D3DXMATRIX& m) {
        for (const Member& mem : members_) {
            if (mem.name != name) continue;
            float f[16];
            // Example: the x translation m[3][0] goes to f[3] for a row-major member and to f[12]
            // otherwise. Writing it the wrong way round would transpose the transform.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) f[mem.rowMajor ? c * 4 + r : r * 4 + c] = m.m[r][c];
            Write(mem, 0, f, sizeof(f));
        }
    }
    // v must hold four floats. As in the other setters, a name the program does not have is
    // ignored, so one calling sequence serves shaders that dropped a parameter.
    void SetVector(const char* name, const float v[4]) {
        for (const Member& mem : members_)
            if (mem.name == name) Write(mem, 0, v, 16);
    }
    // Elements are placed by the stride GL reports, with 16 bytes as the fallback when it reports
    // none. Elements beyond the end of the block are dropped by Write.
    void SetVectorArray(const char* name, const D3DXVECTOR4* v, int count) {
        for (const Member& mem : members_)
            if (mem.name == name)
                for (int i = 0; i < count; ++i) Write(mem, i * (mem.stride ? mem.stride : 16), &v[i].x, 16);
    }
    // Call after the last Set and before the draw. A buffer is sent just when its mirror changed,
    // but each one is bound every time, because the other program's blocks may use the same
    // binding points.
    void Upload() {
        for (Block& b : blocks_) {
            if (b.dirty && !b.bytes.empty())
                glNamedBufferSubData(b.buffer, 0, static_cast<GLsizeiptr>(b.bytes.size()), b.bytes.data());
            b.dirty = false;
            glBindBufferBase(GL_UNIFORM_BUFFER, b.binding, b.buffer);
        }
    }
    // Needs the GL context to be current still; DestroyScene calls it before Run deletes the
    // context.
    void Destroy() {
        for (Block& b : blocks_) glDeleteBuffers(1, &b.buffer);
        blocks_.clear();
    }

private:
    // bytes is the CPU copy of the whole block and dirty tells that it differs from what the GL
    // buffer holds.
    struct Block {
        GLuint binding = 0, buffer = 0;
        std::vector<unsigned char> bytes;
        bool dirty = false;
    };
    // offset and stride are in bytes, and offset counts from the start of the block.
    struct Member {
        std::string name;
        GLint block = -1, offset = 0, stride = 0;
        bool rowMajor = false;
    };

    // "Block.g_Offset[0]" -> "g_Offset".
    static std::string ShortName(const char* full) {
        // Cuts at the last dot first and then at the bracket, so callers can use the plain HLSL
        // parameter name whatever block the shader put it in.
        std::string s = full;
        const size_t dot = s.rfind('.');
        if (dot != std::string::npos) s = s.substr(dot + 1);
        const size_t bracket = s.find('[');
        if (bracket != std::string::npos) s = s.substr(0, bracket);
        return s;
    }
    void Write(const Member& m, int extra, const void* data, size_t size) {
        Block& b = blocks_[static_cast<size_t>(m.block)];
        const size_t at = static_cast<size_t>(m.offset + extra);
        // The range test comes first so that the comparison cannot read past the mirror. An
        // unchanged value leaves the block not dirty, which saves an upload for parameters that
        // stay the same from draw to draw.
        if (at + size > b.bytes.size() || std::memcmp(&b.bytes[at], data, size) == 0) return;
        std::memcpy(&b.bytes[at], data, size);
        b.dirty = true;
    }

    GLuint program_ = 0;
    std::vector<Block> blocks_;
    std::vector<Member> members_;
};

// Direct3D 9 sampler codes to GL: filters (none 0, point 1, linear 2, anisotropic 3)
// and addressing (wrap 1, mirror 2, clamp 3, border 4).
GLenum MinFilter(unsigned minFilter, unsigned mipFilter) {
    const bool linear = minFilter >= 2;
    if (mipFilter == 0) return linear ? GL_LINEAR : GL_NEAREST;
    if (mipFilter == 1) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}
// Wrap and codes without a case here become GL_REPEAT.
GLenum Address(unsigned a) {
    switch (a) {
        case 2: return GL_MIRRORED_REPEAT;
        case 3: return GL_CLAMP_TO_EDGE;
        case 4: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
    }
}

// One wrap mode for both axes; ReadSlot overwrites the T axis when the two differ. The caller owns
// the sampler.
GLuint MakeSampler(GLenum minFilter, GLenum magFilter, GLenum wrap) {
    GLuint s = 0;
    glCreateSamplers(1, &s);
    glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    return s;
}

// Where the scene pass reads a texture, with the sampler its effect declares.
struct TextureSlot {
    GLuint unit = 0;
    GLuint sampler = 0;
};

// "sampler NAME UNIT MIN MAG MIP ADDRU ADDRV" lines of a pass; false if NAME is absent.
bool ReadSlot(const std::string& states, const char* name, TextureSlot* slot) {
    std::istringstream in(states);
    std::string kind, texture;
    unsigned unit, minF, magF, mipF, au, av;
    while (in >> kind) {
        // The fields are read before the name is compared, so a sampler line for another texture
        // is consumed and the search goes on. A malformed number puts the stream into failure,
        // which ends the loop.
        if (kind == "sampler" && in >> texture >> unit >> minF >> magF >> mipF >> au >> av && texture == name) {
            slot->unit = unit;
            // The slot already holds the built-in default sampler, which would leak if it were
            // just overwritten.
            glDeleteSamplers(1, &slot->sampler);
            slot->sampler = MakeSampler(MinFilter(minF, mipF), magF >= 2 ? GL_LINEAR : GL_NEAREST, Address(au));
            glSamplerParameteri(slot->sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(Address(av)));
            return true;
        }
        // Skips the rest of the line; kind merely serves as scratch space and is read anew by the
        // loop.
        std::getline(in, kind);
    }
    return false;
}

// A pass's "renderstate CullMode N" as the GL face to cull (front faces wind
// clockwise): none 1 -> 0, CW 2 -> GL_FRONT, CCW 3 -> GL_BACK; `fallback` if unset.
GLenum ReadCull(const std::string& states, GLenum fallback) {
    std::istringstream in(states);
    std::string kind, name;
    unsigned value = 0;
    while (in >> kind) {
        // The first CullMode line decides. The returned 0 is no GL face but the value SetCull
        // takes as culling off.
        if (kind == "renderstate" && in >> name >> value && name == "CullMode")
            return value == 1 ? 0 : value == 2 ? GL_FRONT : GL_BACK;
        std::getline(in, kind);
    }
    return fallback;
}

// Sets the state in full both ways, since the previous pass or the overlay may have left culling
// off.
void SetCull(GLenum face) {
    if (face == 0) {
        glDisable(GL_CULL_FACE);
        return;
    }
    glEnable(GL_CULL_FACE);
    glCullFace(face);
}

// The defaults describe the built-in shaders: the shadow pass culls nothing, the scene pass back
// faces. A pixel offset location of -1 makes GL ignore the value set for it.
struct EffectPrograms {
    GLuint shadow = 0, scene = 0;
    GLint shadowPixelOffset = -1, scenePixelOffset = -1;
    ParameterBlocks shadowParams, sceneParams;
    TextureSlot texture, shadowMap;
    GLenum shadowCull = 0, sceneCull = GL_BACK;
};

// Starts from the built-in sources and samplers and replaces them when a folder is given. A dump
// must be complete: one unreadable file or absent sampler fails the load, so built-in and dumped
// passes are not mixed.
bool LoadEffectPrograms(const std::string& dir, EffectPrograms* e) {
    std::string svs = floor_glsl::kShadowVS, sfs = floor_glsl::kShadowFS;
    std::string cvs = floor_glsl::kSceneVS, cfs = floor_glsl::kSceneFS;
    // Unit 0 and unit 1 are the ones the built-in scene shader must use. The shadow map is read
    // unfiltered and clamped.
    e->texture = {0, MakeSampler(GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_REPEAT)};
    e->shadowMap = {1, MakeSampler(GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE)};
    if (!dir.empty()) {
        std::string shadowStates, states;
        if (!ReadFile(dir + "/CreateShadowMap.0.vert", &svs) || !ReadFile(dir + "/CreateShadowMap.0.frag", &sfs) ||
            !ReadFile(dir + "/CreateShadowMap.0.txt", &shadowStates) || !ReadFile(dir + "/ShadowMap.0.vert", &cvs) ||
            !ReadFile(dir + "/ShadowMap.0.frag", &cfs) || !ReadFile(dir + "/ShadowMap.0.txt", &states) ||
            !ReadSlot(states, "Texture", &e->texture) || !ReadSlot(states, "ShadowTex", &e->shadowMap)) {
            std::fprintf(stderr, "floor: no complete shader dump in %s\n", dir.c_str());
            return false;
        }
        // The current value is passed as the fallback, so a dump that does not mention CullMode
        // keeps the default.
        e->shadowCull = ReadCull(shadowStates, e->shadowCull);
        e->sceneCull = ReadCull(states, e->sceneCull);
    }
    e->shadow = LinkProgram(svs, sfs);
    e->scene = LinkProgram(cvs, cfs);
    e->shadowPixelOffset = glGetUniformLocation(e->shadow, "dx9_PixelOffset");
    e->scenePixelOffset = glGetUniformLocation(e->scene, "dx9_PixelOffset");
    // Two separate mirrors, because each program has its own block layout.
    e->shadowParams.Create(e->shadow);
    e->sceneParams.Create(e->scene);
    return true;
}

// ---- the frame ------------------------------------------------------------------------------

const double kPoisson[12][2] = {
    {-0.326212, -0.40581}, {-0.840144, -0.07358}, {-0.695914, 0.457137}, {-0.203345, 0.620716},
    {0.96234, -0.194983},  {0.473434, -0.480026}, {0.519456, 0.767022},  {0.185461, -0.893124},
    {0.507431, 0.064425},  {0.89642, 0.412458},   {-0.32194, -0.932645}, {-0.79155, -0.59771},
};
// Side of the square shadow map in texels. It also scales the filter offsets and the half-texel
// shift, so those follow if it changes.
const int kShadowSize = 1024;

// In the lean build the back objects stay 0, and binding framebuffer 0 means the window; that is
// how DrawScenePass and WriteScreenshot serve both builds with the same bind.
struct Targets {
    GLuint shadowFbo = 0, shadowColor = 0, shadowDepth = 0;
    GLuint backFbo = 0, backColor = 0, backDepth = 0;
    int width = 0, height = 0;
};

void CreateTargets(int width, int height, Targets* t) {
    t->width = width;
    t->height = height;
    glCreateTextures(GL_TEXTURE_2D, 1, &t->shadowColor);
    // One float per texel. It is a texture rather than a renderbuffer because the scene pass and
    // the preview sample it; the depth buffer beside it is just tested against.
    glTextureStorage2D(t->shadowColor, 1, GL_R32F, kShadowSize, kShadowSize);
    // A one-channel float map reads as (r, 1, 1, 1).
    const GLint swizzle[4] = {GL_RED, GL_ONE, GL_ONE, GL_ONE};
    glTextureParameteriv(t->shadowColor, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glCreateRenderbuffers(1, &t->shadowDepth);
    glNamedRenderbufferStorage(t->shadowDepth, GL_DEPTH24_STENCIL8, kShadowSize, kShadowSize);
    glCreateFramebuffers(1, &t->shadowFbo);
    glNamedFramebufferTexture(t->shadowFbo, GL_COLOR_ATTACHMENT0, t->shadowColor, 0);
    glNamedFramebufferRenderbuffer(t->shadowFbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->shadowDepth);

    if (kLean) return;  // the scene goes straight into the window's framebuffer
    glCreateRenderbuffers(1, &t->backColor);
    glNamedRenderbufferStorage(t->backColor, GL_RGBA8, width, height);
    glCreateRenderbuffers(1, &t->backDepth);
    glNamedRenderbufferStorage(t->backDepth, GL_DEPTH24_STENCIL8, width, height);
    glCreateFramebuffers(1, &t->backFbo);
    glNamedFramebufferRenderbuffer(t->backFbo, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->backColor);
    glNamedFramebufferRenderbuffer(t->backFbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->backDepth);
}

// Names that were not created are 0 and ignored by GL, so this fits both builds.
void DestroyTargets(Targets* t) {
    glDeleteFramebuffers(1, &t->shadowFbo);
    if (t->backFbo) glDeleteFramebuffers(1, &t->backFbo);
    glDeleteTextures(1, &t->shadowColor);
    glDeleteRenderbuffers(1, &t->shadowDepth);
    glDeleteRenderbuffers(1, &t->backColor);
    glDeleteRenderbuffers(1, &t->backDepth);
    *t = Targets();
}

struct Scene {
    Mesh teapot, ground;
    GLuint teapotTexture = 0, groundTexture = 0, controlTexture = 0;
    GLuint previewSampler = 0, quadSampler = 0;
    EffectPrograms effect;
    Font font;
    QuadRenderer quads;
    // Six batches, kept apart because a batch is drawn with one texture and the overlay switches
    // between font and control texture.
    QuadBatch text, hudControls, hudText, uiControls, uiText, preview;
    D3DXMATRIX lightView, lightProj, cameraView, cameraProj;
    D3DXVECTOR4 lightDir;
    // In shadow-map texels. The label built in BuildDialogs is fixed text that reads 5.00, so a
    // new value here needs a new label too.
    float filterRadius = 5.0f;
};

// Needs a current GL context. On failure the scene is left partly filled; DestroyScene can still
// take it, because unfilled names are 0.
bool CreateScene(Scene* s, const Options& o) {
    const int width = o.width, height = o.height;
    if (!LoadMesh("t-pot.x", &s->teapot) || !LoadMesh("map.x", &s->ground)) return false;
    s->teapotTexture = LoadTexture("t-pot.bmp");
    s->groundTexture = LoadTexture("map.bmp");
    s->controlTexture = LoadControlTexture("UI/DXUTControls.dds");
    if (!s->teapotTexture || !s->groundTexture || !BuildFont(&s->font) || !LoadEffectPrograms(o.glslDir, &s->effect))
        return false;
    s->quads.Create(LinkProgram(floor_glsl::kQuadVS, floor_glsl::kQuadFS));
    // The preview shrinks the 1024-texel map to 128 pixels, so its minifying filter is the one
    // that counts, and it must not ask for mip levels, as the map has one.
    s->previewSampler = MakeSampler(GL_LINEAR, GL_NEAREST, GL_REPEAT);
    s->quadSampler = MakeSampler(GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE);

    // A 90 degree square cone reaching from 1 to 20 units. The light stands sqrt(72), about 8.5
    // units, from the origin, so the scene's centre lies well inside.
    D3DXMatrixPerspectiveFovLH(&s->lightProj, D3DX_PI / 2.0f, 1.0f, 1.0f, 20.0f);
    D3DXVECTOR3 lightEye(6, 6, 0), origin(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&s->lightView, &lightEye, &origin, &up);
    // Normalised in place after the view matrix has used it as a position. The result, about
    // (0.707, 0.707, 0), points from the origin to the light, and w = 0 keeps translations from
    // affecting it.
    D3DXVec3Normalize(&lightEye, &lightEye);
    s->lightDir = D3DXVECTOR4(lightEye.x, lightEye.y, lightEye.z, 0);
    D3DXVECTOR3 eye(0, 5, -10);
    D3DXMatrixLookAtLH(&s->cameraView, &eye, &origin, &up);
    // The aspect ratio comes from the window size, 640 / 480 = 1.33 by default, so the picture is
    // not stretched at other sizes.
    D3DXMatrixPerspectiveFovLH(&s->cameraProj, D3DX_PI / 4.0f, float(width) / float(height), 0.1f, 1000.0f);
    return true;
}

// Depth-stencil clears: the lean frame clears stencil with depth (never used, so its
// content is the clear value anyway), the cheaper whole-word clear on llvmpipe.
constexpr GLbitfield kDepthClear = kLean ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_DEPTH_BUFFER_BIT;

// Row 0 of a framebuffer object is the top; the window's rows run from the bottom.
// The lean frame draws the scene into the window with the clip-control origin at the
// lower left, which turns the picture upright, and keeps the same front faces.
void SetOrigin(bool window) {
    // Does nothing in the normal build, where the upper-left origin set in Run holds for the whole
    // run. In the lean build both passes must call it, since the shadow map and the window need
    // opposite origins.
    if (kLean) glClipControl(window ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
}

// Frees what CreateScene made, complete or not. The GL context must still be current.
void DestroyScene(Scene* s) {
    DestroyMesh(s->teapot);
    DestroyMesh(s->ground);
    const GLuint textures[4] = {s->teapotTexture, s->groundTexture, s->controlTexture, s->font.texture};
    glDeleteTextures(4, textures);
    const GLuint samplers[4] = {s->effect.texture.sampler, s->effect.shadowMap.sampler, s->previewSampler,
                                s->quadSampler};
    glDeleteSamplers(4, samplers);
    glDeleteProgram(s->effect.shadow);
    glDeleteProgram(s->effect.scene);
    glDeleteProgram(s->quads.program);
    s->effect.shadowParams.Destroy();
    s->effect.sceneParams.Destroy();
    s->quads.Destroy();
}

// Clip positions move half a pixel so that pixel centres match the integer ones; zw
// give pixel shaders their row from the top (the window's framebuffer counts rows from
// the bottom).
void SetPixelOffset(GLint location, int width, int height, bool window) {
    // Clip space is 2 units wide, so half a pixel is 1 / width: 1 / 640 = 0.0015625. Taken as
    // scale and offset for a row centre, zw turn 0.5 into row 0 in a framebuffer object; in a
    // window 480 high they turn the top row's 479.5 into 0. The program must be in use.
    glUniform4f(location, -1.0f / float(width), 1.0f / float(height), window ? -1.0f : 1.0f,
                window ? float(height) - 0.5f : -0.5f);
}

D3DXMATRIX ShadowTextureMatrix(const D3DXMATRIX& lightViewProj) {
    // Half plus half a texel: 0.5 + 0.5 / 1024 = 0.50048828125. The left edge, clip x = -1, then
    // lands on 0.00049, the centre of the first texel.
    const float o = 0.5f + 0.5f / float(kShadowSize);
    // Maps clip -1..1 to texture 0..1, with y negated because v runs downwards. The third row is
    // zero, so depth is dropped here; the shader gets it through g_mShadowViewProjection. The
    // shift sits in the last row and is multiplied by w, so it survives the perspective divide.
    const D3DXMATRIX texScale(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0, 0, o, o, 0, 1);
    D3DXMATRIX m;
    D3DXMatrixMultiply(&m, &lightViewProj, &texScale);
    return m;
}

// Draws both meshes from the light's view into the shadow map. Must precede DrawScenePass, which
// samples the result.
void DrawShadowPass(Scene& s, const Targets& t, const D3DXMATRIX& teapotWorld) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.shadowFbo);
    SetOrigin(false);
    glViewport(0, 0, kShadowSize, kShadowSize);
    // 1 is the far end of the depth range, so texels that no mesh covers count as infinitely
    // distant from the light.
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | kDepthClear);
    SetCull(s.effect.shadowCull);
    glUseProgram(s.effect.shadow);
    SetPixelOffset(s.effect.shadowPixelOffset, kShadowSize, kShadowSize, false);
    ParameterBlocks& p = s.effect.shadowParams;
    D3DXMATRIX lightViewProj, m, identity;
    D3DXMatrixMultiply(&lightViewProj, &s.lightView, &s.lightProj);
    // Row vectors: the leftmost matrix applies first, so the teapot goes from model to world to
    // the light's clip space.
    p.SetMatrix("g_mWorldViewProjection", *D3DXMatrixMultiply(&m, &teapotWorld, &lightViewProj));
    p.Upload();
    DrawMesh(s.teapot);
    // The ground stands at the world origin with an identity transform, so the light's matrix is
    // used as it is. The same block is rewritten between the two draws; GL keeps the order, so the
    // first draw sees its own values.
    p.SetMatrix("g_mWorldViewProjection", lightViewProj);
    p.Upload();
    DrawMesh(s.ground);
}

// Sets what differs between meshes and uploads it, together with anything set earlier such as
// g_Offset. Call right before the mesh's draw.
void SetMeshParameters(Scene& s, ParameterBlocks& p, const D3DXMATRIX& world, const D3DXMATRIX& viewProj) {
    D3DXMATRIX inv, m, lightViewProj;
    // The light direction is taken into the mesh's own space with the inverse world matrix, so the
    // shader can compare it with untransformed normals. It is normalised again because a world
    // matrix with a scale would change its length.
    D3DXMatrixInverse(&inv, nullptr, &world);
    D3DXVECTOR4 dir;
    D3DXVec4Transform(&dir, &s.lightDir, &inv);
    D3DXVec4Normalize(&dir, &dir);
    p.SetVector("g_vLightDir", &dir.x);
    D3DXMatrixMultiply(&lightViewProj, &s.lightView, &s.lightProj);
    // m is reused for three products; that works because SetMatrix copies the values before it
    // returns.
    p.SetMatrix("g_mWorldViewProjection", *D3DXMatrixMultiply(&m, &world, &viewProj));
    p.SetMatrix("g_mShadowViewProjection", *D3DXMatrixMultiply(&m, &world, &lightViewProj));
    const D3DXMATRIX shadowTex = ShadowTextureMatrix(lightViewProj);
    p.SetMatrix("g_mShadowMatrix", *D3DXMatrixMultiply(&m, &world, &shadowTex));
    p.Upload();
}

void DrawScenePass(Scene& s, const Targets& t, const D3DXMATRIX& teapotWorld, bool draw) {
    // Binding another target also ends rendering into the shadow map, which must happen before
    // that map is sampled below.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.backFbo);
    SetOrigin(true);
    glViewport(0, 0, t.width, t.height);
    glClearColor(45 / 255.0f, 50 / 255.0f, 170 / 255.0f, 0);
    glClear(GL_COLOR_BUFFER_BIT | kDepthClear);
    // With the scene skipped the clear still happens, so the overlay has a clean background.
    if (!draw) return;
    SetCull(s.effect.sceneCull);
    glUseProgram(s.effect.scene);
    // Just the lean build draws into the window here, so kLean also says which way the rows count.
    SetPixelOffset(s.effect.scenePixelOffset, t.width, t.height, kLean);
    ParameterBlocks& p = s.effect.sceneParams;
    // The disc points become texture-coordinate steps: radius 5 times -0.326212 over 1024 texels
    // is about -0.00159. They are the same for both meshes and set once per pass.
    D3DXVECTOR4 offsets[12];
    for (int k = 0; k < 12; ++k)
        offsets[k] = D3DXVECTOR4(float(s.filterRadius * kPoisson[k][0] / kShadowSize),
                                 float(s.filterRadius * kPoisson[k][1] / kShadowSize), 0, 0);
    p.SetVectorArray("g_Offset", offsets, 12);
    D3DXMATRIX viewProj, identity;
    D3DXMatrixMultiply(&viewProj, &s.cameraView, &s.cameraProj);
    const TextureSlot& tex = s.effect.texture;
    const TextureSlot& shadow = s.effect.shadowMap;
    // Textures and samplers are bound anew in each frame, because the overlay uses unit 0 with
    // samplers of its own.
    glBindTextureUnit(shadow.unit, t.shadowColor);
    glBindSampler(shadow.unit, shadow.sampler);
    glBindSampler(tex.unit, tex.sampler);

    // The parameters and texture change between the two draws; the program, samplers and shadow
    // map stay.
    SetMeshParameters(s, p, teapotWorld, viewProj);
    glBindTextureUnit(tex.unit, s.teapotTexture);
    DrawMesh(s.teapot);
    SetMeshParameters(s, p, *D3DXMatrixIdentity(&identity), viewProj);
    glBindTextureUnit(tex.unit, s.groundTexture);
    DrawMesh(s.ground);
}

// Packed as alpha, red, green, blue from the top byte down, matching the GL_BGRA attribute of the
// quads.
const uint32_t kYellow = 0xFFFFFF00, kWhite = 0xFFFFFFFF, kOrange = 0xFFFFBF00;

// The status lines: two statistics lines (rewritten about once a second), a status
// line and the help lines at the bottom.
void BuildStatusText(Scene& s, const char* frameStats, const char* deviceStats, int height) {
    // The batch is emptied first; otherwise the text of earlier frames would pile up. The help
    // lines are placed from the bottom so that they follow the window's height.
    s.text.Clear();
    s.text.AddText(s.font, frameStats, 5, 5, kYellow);
    s.text.AddText(s.font, deviceStats, 5, 20, kYellow);
    s.text.AddText(s.font, "Put whatever misc status here", 5, 35, kWhite);
    s.text.AddText(s.font, "Controls (F1 to hide):", 10, height - 90, kOrange);
    s.text.AddText(s.font, "Blah: X\nQuit: ESC", 40, height - 75, kOrange);
}

// A framed picture of the 256x256 control texture stretched over a rectangle: corners
// of `border` texels keep their size, edges and middle stretch (nine quads).
void AddFramed(QuadBatch& b, int sl, int st, int sr, int sb, int border, int dl, int dt, int dr, int db,
               uint32_t color) {
    const float iw = 1.0f / 256.0f;
    // A target smaller than two borders gets narrower ones so that opposite sides do not cross.
    // The slider track is 10 pixels high with border 6, so by becomes 5 and the two halves meet.
    const int bx = std::min(border, (dr - dl) / 2), by = std::min(border, (db - dt) / 2);
    // The source borders are not shortened, so a narrowed border shows its texels squeezed rather
    // than cut off.
    const int sx[4] = {sl, sl + border, sr - border, sr}, sy[4] = {st, st + border, sb - border, sb};
    const int dx[4] = {dl, dl + bx, dr - bx, dr}, dy[4] = {dt, dt + by, db - by, db};
    // Pieces without area are left out. The track's middle row has no height and is dropped; with
    // border 0 just the middle piece remains, so the thumb is one quad.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (sx[i + 1] > sx[i] && sy[j + 1] > sy[j] && dx[i + 1] > dx[i] && dy[j + 1] > dy[j])
                b.Add(float(dx[i]), float(dy[j]), float(dx[i + 1]), float(dy[j + 1]), sx[i] * iw, sy[j] * iw,
                      sx[i + 1] * iw, sy[j + 1] * iw, color);
}

// Three framed buttons with centred labels at the upper right; a label and a slider
// (framed track, thumb) lower down.
void BuildDialogs(Scene& s, int width, int height) {
    // White at alpha 0xE6, 230 / 255 or about 90 percent, so the controls keep their colours and
    // the scene shows through slightly.
    const uint32_t kTint = 0xE6FFFFFF;
    // Offsets from the right and lower edges. At 640x480 hx is 470 and uy is 130, so the buttons
    // span x from 505 to 630.
    const int hx = width - 170, ux = width - 170, uy = height - 350;
    const char* labels[3] = {"Toggle full screen", "Toggle REF (F3)", "Change device (F2)"};
    s.hudControls.Clear();
    s.hudText.Clear();
    for (int i = 0; i < 3; ++i) {
        // A step of 24 for buttons 22 high leaves 2 pixels between them.
        const int x = hx + 35, y = 10 + 24 * i;
        AddFramed(s.hudControls, 0, 0, 128, 32, 8, x, y, x + 125, y + 22, kTint);
        s.hudText.AddCentredText(s.font, labels[i], x, y, 125, 22, kWhite);
    }
    s.uiControls.Clear();
    s.uiText.Clear();
    s.uiText.AddCentredText(s.font, "Radius: 5.00", ux + 35, uy + 34, 125, 22, kWhite);
    AddFramed(s.uiControls, 0, 68, 128, 84, 6, ux + 50, uy + 64, ux + 150, uy + 74, kTint);
    // The thumb is 12 wide, so half of that is taken off to centre it on the middle of the
    // 100-pixel track.
    const int thumb = ux + 50 + 50 - 6;
    AddFramed(s.uiControls, 130, 68, 154, 100, 0, thumb, uy + 58, thumb + 12, uy + 80, kTint);
}

// Draws into the framebuffer, viewport and origin that DrawScenePass left bound, so it has to
// follow that pass. The batches are painted in order, labels after the controls beneath them.
void DrawOverlay(Scene& s, const Targets& t) {
    // Without the depth test the quads cover the scene whatever its depth, and without culling
    // their winding does not matter. Depth testing is restored at the end; culling is set again by
    // SetCull in the next pass.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    s.quads.Begin(t.width, t.height);
    // Sampler unit 0 is the unit to which Draw binds its texture. A bound sampler overrides the
    // texture's own filter settings.
    glBindSampler(0, s.quadSampler);
    s.quads.Draw(s.text, s.font.texture);
    s.quads.Draw(s.hudControls, s.controlTexture);
    s.quads.Draw(s.hudText, s.font.texture);
    s.quads.Draw(s.uiControls, s.controlTexture);
    s.quads.Draw(s.uiText, s.font.texture);

    // The shadow-map preview: 128 pixels square at the lower left, no blending.
    glDisable(GL_BLEND);
    const float h = float(t.height);
    s.preview.Clear();
    s.preview.Add(0, h - 128, 128, h, 0, 0, 1, 1, 0xFFFFFFFF);
    glBindSampler(0, s.previewSampler);
    // The map's swizzle returns (r, 1, 1, 1), so the preview shows its value in red over full
    // green and blue.
    s.quads.Draw(s.preview, t.shadowColor);
    glEnable(GL_DEPTH_TEST);
}

// The back buffer goes to the window upside down: its row 0 is the top row. The lean
// frame is in the window already.
void Present(SDL_Window* window, const Targets& t, bool show) {
    if (!show) {
        // Waits until the GPU has done the work; otherwise commands would queue up and the
        // measured frame time would miss part of their cost.
        glFinish();
        return;
    }
    if (kLean) {
        SDL_GL_SwapWindow(window);
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.backFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The destination's y range is given from height to 0, which turns the picture over while
    // copying. The sizes are equal, so nearest filtering copies pixels exactly.
    glBlitFramebuffer(0, 0, t.width, t.height, 0, t.height, t.width, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    SDL_GL_SwapWindow(window);
}

// The frame as it will be shown, rows top first: the back buffer's object, or the
// window's back buffer (bottom row first) before it is swapped.
bool WriteScreenshot(const Targets& t, const std::string& path) {
    const size_t row = size_t(t.width) * 4;
    std::vector<unsigned char> rgba(row * t.height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.backFbo);
    if (kLean) glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Swaps rows from both ends towards the middle; with an odd height the middle row is already
    // in place.
    if (kLean)
        for (int y = 0; y < t.height / 2; ++y)
            std::swap_ranges(rgba.begin() + y * row, rgba.begin() + (y + 1) * row,
                             rgba.begin() + (t.height - 1 - y) * row);
    // The clear sets alpha to 0 and blending changes it further, so without this the image would
    // look transparent in a viewer.
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return stbi_write_png(path.c_str(), t.width, t.height, 4, rgba.data(), t.width * 4) != 0;
}

// One whole frame: animation, both passes, the overlay and Present. Kept out of line
// under this name so that profilers can single it out.
__attribute__((noinline)) void FloorRenderFrame(Scene& s, const Targets& t, SDL_Window* window, double time,
                                                const char* frameStats, const char* deviceStats, unsigned skip,
                                                bool first, const std::string& screenshot, bool* shot) {
    D3DXMATRIX translation, rotation, teapotWorld;
    // Moved away first, then rotated, so the teapot circles the vertical axis at radius 2 and
    // height 2 instead of spinning on the spot. The angle is the time in radians.
    D3DXMatrixTranslation(&translation, 2, 2, 0);
    D3DXMatrixRotationY(&rotation, float(time));
    D3DXMatrixMultiply(&teapotWorld, &translation, &rotation);
    // The overlay's quads are laid out afresh each frame, as a text API does.
    BuildStatusText(s, frameStats, deviceStats, t.height);
    BuildDialogs(s, t.width, t.height);

    // The first frame draws the shadow map even when it is skipped, because the scene pass and the
    // preview read it in the following frames. With a moving teapot its shadow then stands still.
    if (first || !(skip & kSkipShadow)) DrawShadowPass(s, t, teapotWorld);
    DrawScenePass(s, t, teapotWorld, !(skip & kSkipScene));
    if (!(skip & kSkipOverlay)) DrawOverlay(s, t);
    // *shot is written just when a screenshot is asked for, so Run can tell afterwards whether one
    // succeeded.
    if (!screenshot.empty()) *shot = WriteScreenshot(t, screenshot);
    Present(window, t, !(skip & kSkipPresent));
}

// Frames per second over about a second, as the program's statistics line shows it.
struct FrameStats {
    double lastUpdate = 0;
    int frames = 0;
    char text[128] = "";

    // now is in seconds since the start of the loop. The text changes when at least a second has
    // passed: 61 frames in 1.02 seconds give 59.80 fps. Until then the text Run put there stays.
    void Update(double now, int width, int height) {
        ++frames;
        if (now - lastUpdate < 1.0) return;
        std::snprintf(text, sizeof(text), "%0.2f fps (%dx%d), X8R8G8B8 (D24S8)", frames / (now - lastUpdate), width,
                      height);
        lastUpdate = now;
        frames = 0;
    }
};

// Returns 0 on success, 1 if SDL or the GL context cannot be set up, 2 if the scene cannot be
// loaded and 3 if a requested screenshot was not written.
int Run(const Options& o) {
    // Lets the program run on a machine without a display server. The hint has effect just before
    // SDL_Init picks its video driver.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "floor: SDL: %s\n", SDL_GetError());
        return 1;
    }
    // The attributes must be set before the window is created, as they take part in choosing its
    // pixel format.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // The normal build has its own depth buffer and asks for none in the window; the lean build
    // draws the scene there and needs one.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, kLean ? 24 : 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, kLean ? 8 : 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow(kName, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, o.width, o.height,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context) {
        std::fprintf(stderr, "floor: GL 4.5 core: %s\n", SDL_GetError());
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    // No waiting for the display's refresh, which would otherwise cap the frame rate and hide the
    // frame's cost.
    SDL_GL_SetSwapInterval(0);
    // Depth from 0 to 1 is what the D3DX projection matrices produce; with GL's default range half
    // of the depth precision would go unused.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // Front faces wind clockwise on screen (rows run downwards in every target).
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CW);

    Targets targets;
    CreateTargets(o.width, o.height, &targets);
    Scene* scene = new Scene;
    int exitCode = 0;
    // A failed load does not return here: the loop is skipped and the teardown at the end frees
    // what was made.
    if (!CreateScene(scene, o)) exitCode = 2;

    char deviceStats[256];
    std::snprintf(deviceStats, sizeof(deviceStats), "HAL (pure hw vp): %s",
                  reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    FrameStats stats;
    std::snprintf(stats.text, sizeof(stats.text), "0.00 fps (%dx%d), X8R8G8B8 (D24S8)", o.width, o.height);
    // Just the variable's presence counts, whatever its value.
    const bool reportFirst = std::getenv("SOFTSHADOW_REPORT_FIRST_FRAME") != nullptr;
    const Uint64 start = SDL_GetPerformanceCounter();
    const double tick = 1.0 / double(SDL_GetPerformanceFrequency());
    // Frames finished so far. With a constant step of 1/30 the first frame is drawn at time 1/30,
    // not 0.
    int frame = 0;
    bool running = exitCode == 0, shot = false;
    while (running) {
        SDL_Event ev;
        // The queue is emptied before drawing. A request to quit ends the loop after this frame,
        // not before it.
        while (SDL_PollEvent(&ev))
            if (ev.type == SDL_QUIT || (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_ESCAPE)) running = false;
        // As the program's clock: a constant step is taken before each frame.
        const double now =
            o.constantFrameTime ? (frame + 1) * o.frameTime : double(SDL_GetPerformanceCounter() - start) * tick;

        // Uses real time even when the animation runs on a constant step, so the figure shown is
        // the true frame rate.
        stats.Update(double(SDL_GetPerformanceCounter() - start) * tick, o.width, o.height);
        // With a limit of 100 this is the frame with index 99. The screenshot is taken there and
        // nowhere else, so -screenshot needs -quitafterframe; without a last frame known in
        // advance the run ends with code 3.
        const bool last = o.quitAfterFrame > 0 && frame + 1 >= o.quitAfterFrame;
        FloorRenderFrame(*scene, targets, window, now, stats.text, deviceStats, o.skip, frame == 0,
                         last ? o.screenshot : std::string(), &shot);
        ++frame;
        // Printed after Present has returned, once, so the time covers loading, shader compilation
        // and the first frame.
        if (frame == 1 && reportFirst) std::fprintf(stderr, "first-present monotonic=%.6f\n", MonotonicSeconds());
        if (o.quitAfterFrame > 0 && frame >= o.quitAfterFrame) running = false;
    }
    if (exitCode == 0 && !o.screenshot.empty() && !shot) exitCode = 3;

    // The GL objects go first, while the context is current, then the context, then the window it
    // belongs to.
    DestroyScene(scene);
    delete scene;
    DestroyTargets(&targets);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Stops at the first option that is not understood, before a window is opened, so a mistyped
    // switch cannot give a misleading measurement.
    for (int i = 1; i < argc; ++i) {
        if (!ReadOption(argv[i], &o)) {
            std::fprintf(stderr, "floor: bad option %s\n", argv[i]);
            return 1;
        }
    }
    return Run(o);
}
