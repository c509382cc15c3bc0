// The .X reader on small fixtures: the three encodings agree, normals split vertices,
// frames transform, and damaged files fail with a code. The binary and compressed
// fixtures further down are written token by token from the format's description
// (token ids, MSZIP blocks), not by the project's writer.
#include "platform/d3dx9/xfile.h"

#include "platform/d3d9/d3d9.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A cube, one material per half, one normal per side (so every corner splits in three).
const char kCube[] = R"(xof 0303txt 0032
// a comment
template Vector {
 <3D82AB5E-62DA-11cf-AB39-0020AF71E433>
 FLOAT x;
 FLOAT y;
 FLOAT z;
}
template Unused { <11111111-2222-3333-4444-555555555555> DWORD a; [...] }
Unused stray { 7; }
Material Red { 1.0;0.0;0.0;1.0;; 5.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; TextureFilename { "red.bmp"; } }
Mesh Cube {
 8;
 -1.0;-1.0;-1.0;, -1.0;1.0;-1.0;, 1.0;1.0;-1.0;, 1.0;-1.0;-1.0;,
 -1.0;-1.0;1.0;, -1.0;1.0;1.0;, 1.0;1.0;1.0;, 1.0;-1.0;1.0;;
 6;
 4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;, 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;
 MeshNormals {
  6; 0.0;0.0;-1.0;, 0.0;0.0;1.0;, -1.0;0.0;0.0;, 1.0;0.0;0.0;, 0.0;1.0;0.0;, 0.0;-1.0;0.0;;
  6; 4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;;
 }
 MeshTextureCoords { 8; 0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;, 0.0;1.0;, 0.0;0.0;, 1.0;0.0;, 1.0;1.0;; }
 MeshMaterialList {
  2; 6; 0,0,0,1,1,1;;
  { Red }
  Material { 0.0;0.0;1.0;1.0;; 0.0; 0.0;0.0;0.0;; 0.0;0.0;0.0;; }
 }
}
)";

// The mesh comes back whether or not reading worked, and the result code is dropped when hr is
// null. A test that must tell success from failure passes hr and asserts it before it looks at the
// mesh.
XMeshData parse(const std::string& bytes, HRESULT* hr = nullptr) {
    XMeshData m;
    const HRESULT r = XFileParseMesh(bytes.data(), bytes.size(), &m);
    if (hr) *hr = r;
    return m;
}

// Floats are compared exactly, so the encodings must carry every value without loss. Of the
// materials, the count and the texture names are compared, not colours or power; the notes are not
// compared either. A caller that cares about those checks them itself.
void expectSameMesh(const XMeshData& a, const XMeshData& b) {
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.texcoords, b.texcoords);
    EXPECT_EQ(a.colors, b.colors);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.attributes, b.attributes);
    // ASSERT leaves this helper, not the test that called it. It keeps the loop below from
    // indexing b.materials past its end when the counts differ.
    ASSERT_EQ(a.materials.size(), b.materials.size());
    for (size_t i = 0; i < a.materials.size(); ++i)
        EXPECT_EQ(a.materials[i].textureFilename, b.materials[i].textureFilename);
}

TEST(XFileParse, CubeSplitsCornersByNormal) {
    HRESULT hr;
    const XMeshData m = parse(kCube, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(24u, m.VertexCount());  // each corner meets three sides with three normals
    // Each of the six quads fans into two triangles, 6 * 2 = 12.
    EXPECT_EQ(12u, m.FaceCount());
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), m.Fvf());
    // The first eight vertices are the file's positions in order, with the first normal met.
    EXPECT_EQ(-1.0f, m.positions[0]);
    // The arrays are flat, three floats to a vertex: vertex 7 starts at float 21, and its position
    // in the file is (1, -1, 1).
    EXPECT_EQ(1.0f, m.positions[7 * 3 + 0]);
    EXPECT_EQ(-1.0f, m.normals[0 * 3 + 2]);  // position 0, front side first
    // The quad 0,1,2,3 fans into (0,1,2), (0,2,3).
    const std::vector<uint32_t> first(m.indices.begin(), m.indices.begin() + 6);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3}), first);
    // Every corner of a side carries that side's normal, as the file gives it (side f
    // fans into triangles 2f and 2f + 1); split copies keep position and uv.
    const float sideNormals[6][3] = {{0, 0, -1}, {0, 0, 1}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    // Checked through the index buffer and not by vertex number, so the test does not depend on
    // the order in which split copies are appended. Triangles 4 and 5, for example, both belong to
    // side 2, whose normal is (-1, 0, 0).
    for (size_t t = 0; t < m.FaceCount(); ++t) {
        const uint32_t* tri = &m.indices[t * 3];
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(m.normals[tri[k] * 3 + c], sideNormals[t / 2][c]) << "triangle " << t << ", corner " << k;
    }
    // The first two sides use up positions 0 to 7 with their own normals, so vertex 8 is the first
    // split copy. It comes from the third side, 4,5,1,0, where every corner has x = -1.
    EXPECT_EQ(m.positions[8 * 3 + 0], -1.0f);
    // The file gives one material index per face, 0,0,0,1,1,1; each is repeated for both triangles
    // of its quad.
    EXPECT_EQ((std::vector<DWORD>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}), m.attributes);
    ASSERT_EQ(2u, m.materials.size());
    // Materials keep the order of the list: slot 0 is the reference { Red }, resolved to the
    // object declared before the mesh, and slot 1 is the material written inline, whose blue is 1.
    EXPECT_EQ("red.bmp", m.materials[0].textureFilename);
    EXPECT_EQ(1.0f, m.materials[1].diffuse[2]);
}

TEST(XFileParse, TextBinaryAndCompressedGiveTheSameMesh) {
    const XMeshData text = parse(kCube);
    std::string bin, zip;
    // sizeof counts the NUL that ends the array, which is not part of the file, hence the - 1.
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, false, &bin));
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, true, &zip));
    // The first 16 bytes are the header: magic, version, four characters for the form and four for
    // the float size. They stay readable in the compressed form too.
    EXPECT_EQ("xof 0303bin 0032", bin.substr(0, 16));
    EXPECT_EQ("xof 0303bzip0032", zip.substr(0, 16));
    HRESULT hr;
    const XMeshData b = parse(bin, &hr);
    ASSERT_EQ(S_OK, hr);
    expectSameMesh(text, b);
    const XMeshData z = parse(zip, &hr);
    ASSERT_EQ(S_OK, hr);
    expectSameMesh(text, z);
}

// The compressed text form ("tzip"), made here by hand in one MSZIP block.
std::string compressText(const std::string& text) {
    // The header is never compressed, so the deflate data covers what follows its 16 bytes.
    const std::string body = text.substr(16);
    // One deflate call has to finish the whole stream, so the buffer starts at a worst-case size
    // with some slack and is cut to the real length afterwards.
    std::string packed(compressBound(body.size()) + 64, '\0');
    z_stream zs{};
    // Negative window bits ask zlib for raw deflate data, without its own header and checksum,
    // which is what follows "CK" in an MSZIP block.
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    zs.avail_in = static_cast<uInt>(body.size());
    zs.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    zs.avail_out = static_cast<uInt>(packed.size());
    deflate(&zs, Z_FINISH);
    packed.resize(packed.size() - zs.avail_out);
    deflateEnd(&zs);
    std::string out = text.substr(0, 16).replace(8, 4, "tzip");
    auto put = [&out](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    // This size counts the 16 header bytes as well, hence text.size() and not body.size().
    put(static_cast<uint32_t>(text.size()), 4);
    put(static_cast<uint32_t>(body.size()), 2);
    // The packed size is counted from "CK" on, so the two signature bytes are added. Both block
    // sizes are 16-bit, so this helper suits small texts that fit a single block.
    put(static_cast<uint32_t>(packed.size() + 2), 2);
    return out + "CK" + packed;
}

TEST(XFileParse, CompressedTextGivesTheSameMesh) {
    HRESULT hr;
    const XMeshData z = parse(compressText(kCube), &hr);
    ASSERT_EQ(S_OK, hr);
    expectSameMesh(parse(kCube), z);
}

TEST(XFileParse, CompressedSpansSeveralBlocks) {
    // Enough padding objects that the binary body passes one 32 KiB block.
    std::string big = kCube;
    // Each pad object repeats the type name "Unused", which as a name token takes 2 + 4 + 6 = 12
    // bytes. 3000 of them give 36,000 bytes, past the 32,768 of one block, before the rest of each
    // object is counted. The objects add nothing to the mesh, so the result must still equal the
    // plain cube.
    for (int i = 0; i < 3000; ++i) big += "Unused pad" + std::to_string(i) + " { " + std::to_string(i) + "; }\n";
    std::string zip;
    ASSERT_EQ(S_OK, XFileTextToBinary(big.data(), big.size(), true, &zip));
    HRESULT hr;
    const XMeshData z = parse(zip, &hr);
    ASSERT_EQ(S_OK, hr);
    expectSameMesh(parse(kCube), z);
}

TEST(XFileParse, FramesTransformAndVertexColors) {
    const char* file = R"(xof 0302txt 0064
Frame Outer {
 FrameTransformMatrix { 1,0,0,0, 0,1,0,0, 0,0,1,0, 1,0,0,1;; }
 Frame Inner {
  FrameTransformMatrix { 2,0,0,0, 0,2,0,0, 0,0,2,0, 0,2,0,1;; }
  Mesh {
   3; 0;0;0;, 0;1;0;, 1;0;0;;
   1; 3;0,1,2;;
   MeshNormals { 1; 0;0;-1;; 1; 3;0,0,0;; }
   MeshVertexColors { 1; 2; 1.0;0.5;0.0;1.0;;; }
  }
 }
}
)";
    HRESULT hr;
    const XMeshData m = parse(file, &hr);
    ASSERT_EQ(S_OK, hr);
    std::string bin64;  // 64-bit floats in the binary form
    ASSERT_EQ(S_OK, XFileTextToBinary(file, std::strlen(file), false, &bin64));
    EXPECT_EQ("xof 0302bin 0064", bin64.substr(0, 16));
    // The 64-bit form must read back to the same floats as the text, after the same frame
    // transforms.
    expectSameMesh(m, parse(bin64));
    ASSERT_EQ(3u, m.VertexCount());
    // Inner first (scale 2, up 2), then Outer (right 1): (0,1,0) -> (0,4,0) -> (1,4,0).
    EXPECT_FLOAT_EQ(1.0f, m.positions[3]);
    EXPECT_FLOAT_EQ(4.0f, m.positions[4]);
    EXPECT_FLOAT_EQ(-1.0f, m.normals[2]);  // still unit length after the scale
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE), m.Fvf());
    // MeshVertexColors lists one colour, for vertex 2; a vertex it does not name comes out opaque
    // white.
    EXPECT_EQ(0xFFFFFFFFu, m.colors[0]);
    // The file gives red 1.0, green 0.5, blue 0.0, alpha 1.0, packed here as alpha, red, green,
    // blue. Green is 0.5 * 255 = 127.5, rounded up to 0x80.
    EXPECT_EQ(0xFFFF8000u, m.colors[2]);
}

// Replaces the first match only, so a pattern needs enough context to hit the intended place: "
// 8;\n" with its line break finds the vertex count and not the 8 of MeshTextureCoords. A pattern
// that is not found fails the test and gives the cube back unchanged; EXPECT is used because
// ASSERT cannot leave a function that returns a value.
std::string cubeWith(const std::string& from, const std::string& to) {
    std::string s = kCube;
    const size_t at = s.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST(XFileParse, TemplateNamesMatchWhateverTheirCase) {
    HRESULT hr;
    const XMeshData m = parse(cubeWith("TextureFilename {", "TextureFileName {"), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ("red.bmp", m.materials[0].textureFilename);
    // The stray object gives one note; the template declarations give none.
    EXPECT_EQ(std::vector<std::string>{"Unused: not read"}, m.notes);
}

TEST(XFileParse, DamagedFilesFailWithACode) {
    std::string bin, zip;
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, false, &bin));
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, true, &zip));
    std::string zipCorrupt = zip;
    // XOR with a nonzero value always changes the byte, so the damage is certain whatever the
    // compressor wrote there.
    zipCorrupt[zipCorrupt.size() / 2] ^= 0x55;
    zipCorrupt[zipCorrupt.size() / 2 + 1] ^= 0x55;
    std::string zipHuge = zip;
    // Bytes 16 to 19 hold the inflated size, right after the header. All ones claim 4,294,967,295
    // bytes, which the reader has to refuse.
    zipHuge[16] = zipHuge[17] = zipHuge[18] = zipHuge[19] = '\xff';
    std::string deep = "xof 0303txt 0032\n";
    // The braces balance, so the nesting depth is what makes this file fail.
    for (int i = 0; i < 200; ++i) deep += "Frame {\n";
    for (int i = 0; i < 200; ++i) deep += "}\n";

    // Tiny objects cost more memory than their bytes: their number is capped.
    std::string flood = "xof 0303txt 0032\n";
    for (int i = 0; i < 100000; ++i) flood += "a{}";

    // The expected code tells how far reading got. A bad header has a code for each of its fields,
    // broken tokens, braces or compressed data give D3DXFERR_PARSEERROR, and a file that parses
    // but whose content does not hold together gives D3DXERR_INVALIDDATA. Range cases sit just
    // past the limit: index 8 with eight vertices, normal 6 with six normals, material 2 with two
    // materials.
    struct Case {
        const char* what;
        std::string bytes;
        HRESULT want;
    } cases[] = {
        {"empty", "", D3DXFERR_BADFILE},
        {"wrong magic", cubeWith("xof ", "xog "), D3DXFERR_BADFILE},
        {"wrong version", cubeWith("0303", "0101"), D3DXFERR_BADFILEVERSION},
        {"wrong format", cubeWith("txt ", "abc "), D3DXFERR_BADFILETYPE},
        {"wrong float size", cubeWith("txt 0032", "txt 0016"), D3DXFERR_BADFILEFLOATSIZE},
        {"header only", "xof 0303txt 0032", D3DXERR_INVALIDDATA},
        {"truncated text", std::string(kCube, sizeof(kCube) / 2), D3DXFERR_PARSEERROR},
        {"truncated binary", bin.substr(0, bin.size() / 2), D3DXFERR_PARSEERROR},
        {"truncated compressed", zip.substr(0, zip.size() - 5), D3DXFERR_PARSEERROR},
        {"corrupt compressed", zipCorrupt, D3DXFERR_PARSEERROR},
        {"huge inflated size", zipHuge, D3DXFERR_PARSEERROR},
        {"vertex count beyond data", cubeWith(" 8;\n", " 800;\n"), D3DXERR_INVALIDDATA},
        {"face count beyond data", cubeWith(" 6;\n 4;0", " 60;\n 4;0"), D3DXERR_INVALIDDATA},
        {"huge count", cubeWith(" 8;\n", " 4294967295;\n"), D3DXERR_INVALIDDATA},
        {"negative count", cubeWith(" 8;\n", " -8;\n"), D3DXERR_INVALIDDATA},
        {"index out of range", cubeWith("4;0,1,2,3;,", "4;0,1,2,8;,"), D3DXERR_INVALIDDATA},
        {"normal index out of range", cubeWith("4;5,5,5,5;;", "4;5,5,5,6;;"), D3DXERR_INVALIDDATA},
        {"normal faces differ", cubeWith("4;5,5,5,5;;", "3;5,5,5;;"), D3DXERR_INVALIDDATA},
        {"too few texture coords", cubeWith("MeshTextureCoords { 8;", "MeshTextureCoords { 7;"),
         D3DXERR_INVALIDDATA},
        {"material index out of range", cubeWith("0,0,0,1,1,1;;", "0,0,0,1,1,2;;"), D3DXERR_INVALIDDATA},
        {"dangling reference", cubeWith("{ Red }", "{ Blue }"), D3DXERR_INVALIDDATA},
        {"deep nesting", deep, D3DXFERR_PARSEERROR},
        {"unterminated string", cubeWith("\"red.bmp\";", "\"red.bmp;"), D3DXFERR_PARSEERROR},
        {"stray character", cubeWith("Mesh Cube {", "Mesh Cube { @"), D3DXFERR_PARSEERROR},
        {"only unknown objects", "xof 0303txt 0032\nThing { 1; 2; Other { 3; } }\n", D3DXERR_INVALIDDATA},
        {"fraction as count", cubeWith(" 8;\n", " 8.5;\n"), D3DXERR_INVALIDDATA},
        {"object flood", flood, D3DXFERR_PARSEERROR},
    };
    for (const Case& c : cases) {
        XMeshData m;
        m.positions.push_back(1.0f);  // must be cleared on failure
        EXPECT_EQ(c.want, XFileParseMesh(c.bytes.data(), c.bytes.size(), &m)) << c.what;
        EXPECT_TRUE(m.positions.empty() && m.indices.empty()) << c.what;
    }
}

// ---- binary and compressed files written by hand ----------------------------------------

// Binary token ids of the format.
enum : uint16_t {
    // The type is 16 bits wide because a token id takes two bytes in the file.
    T_NAME = 1, T_STRING = 2, T_GUID = 5, T_INT_LIST = 6, T_FLOAT_LIST = 7, T_OBRACE = 10, T_CBRACE = 11,
    T_OBRACKET = 14, T_CBRACKET = 15, T_COMMA = 19, T_SEMICOLON = 20, T_TEMPLATE = 31, T_DWORD = 41,
    T_FLOAT = 42, T_ARRAY = 52
};

// How a string token ends: the 2-byte ';' token exporters write, or the DWORD the
// format's description gives.
enum class Term { Short, Long };

// A binary body, little-endian, token by token.
struct Tokens {
    // Decides both the width of the numbers in floats() and the float size in file()'s header, so
    // it is set before the first floats() call and left alone; term likewise before the first
    // str().
    bool doubles = false;
    Term term = Term::Short;
    std::string s;

    // The writers return the object itself so that calls chain in file order. Low byte first: 20
    // becomes 14 00 in hex.
    Tokens& u16(uint16_t v) {
        s.push_back(char(v & 0xFF));
        s.push_back(char(v >> 8));
        return *this;
    }
    Tokens& u32(uint32_t v) { return u16(uint16_t(v & 0xFFFF)).u16(uint16_t(v >> 16)); }
    Tokens& tok(uint16_t id) { return u16(id); }
    // The length is a DWORD and the characters follow without a closing NUL.
    Tokens& name(const std::string& n) {
        u16(T_NAME).u32(uint32_t(n.size()));
        s += n;
        return *this;
    }
    Tokens& str(const std::string& text) {
        u16(T_STRING).u32(uint32_t(text.size()));
        s += text;
        // The same id 20 ends the string either way: as 14 00 in the short form, as 14 00 00 00 in
        // the long one. A reader that guesses the wrong width loses its place in all the tokens
        // after it.
        return term == Term::Short ? u16(T_SEMICOLON) : u32(T_SEMICOLON);
    }
    Tokens& ints(const std::vector<uint32_t>& v) {
        // The DWORD after the list token counts numbers, not bytes; floats() does the same for
        // both widths.
        u16(T_INT_LIST).u32(uint32_t(v.size()));
        for (uint32_t x : v) u32(x);
        return *this;
    }
    Tokens& floats(const std::vector<double>& v) {
        u16(T_FLOAT_LIST).u32(uint32_t(v.size()));
        for (double x : v) {
            if (doubles) {
                uint64_t bits;
                std::memcpy(&bits, &x, 8);
                // The low half goes first, which together with u32 gives a little-endian 64-bit
                // number.
                u32(uint32_t(bits)).u32(uint32_t(bits >> 32));
            } else {
                // Narrowed to float before its bits are taken; the first four bytes of a double
                // would be a different number.
                const float f = float(x);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                u32(bits);
            }
        }
        return *this;
    }
    // An empty object name writes no second name token, which is how an unnamed object looks.
    // Every open() needs its own close().
    Tokens& open(const std::string& type, const std::string& objectName = "") {
        name(type);
        if (!objectName.empty()) name(objectName);
        return tok(T_OBRACE);
    }
    Tokens& close() { return tok(T_CBRACE); }
    // A reference is a name alone between braces, with no type in front of it.
    Tokens& ref(const std::string& objectName) { return tok(T_OBRACE).name(objectName).close(); }

    std::string file() const { return std::string("xof 0303bin ") + (doubles ? "0064" : "0032") + s; }
};

uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The eleven numbers of a Material in file order: four of diffuse colour, the power 5, then two
// colours of three.
const std::vector<double> kMaterialRed = {1, 0, 0, 1, 5, 0, 0, 0, 0, 0, 0};

// kCube in tokens, as an exporter lays them out: the numbers of each object in as few
// lists as their kinds allow, a template declaration and an object nobody reads.
std::string binaryCube(bool doubles, Term term) {
    Tokens t;
    t.doubles = doubles;
    t.term = term;
    // template Unused { <guid> DWORD a; array FLOAT b[a]; }
    t.tok(T_TEMPLATE).name("Unused").tok(T_OBRACE).tok(T_GUID).u32(0x11111111).u32(0x33332222).u32(0x55554444).u32(0x55555555);
    t.tok(T_DWORD).name("a").tok(T_SEMICOLON);
    t.tok(T_ARRAY).tok(T_FLOAT).name("b").tok(T_OBRACKET).name("a").tok(T_CBRACKET).tok(T_SEMICOLON).close();
    // The reader has to step over a nested object and a string inside an object it does not know,
    // so a wrongly sized string terminator would show up here.
    t.open("Unused", "stray").ints({2}).floats({1.5, 2.5}).open("Nested").str("skipped").close().close();
    t.open("Material", "Red").floats(kMaterialRed).open("TextureFilename").str("red.bmp").close().close();
    t.open("Mesh", "Cube").ints({8});
    t.floats({-1, -1, -1, -1, 1, -1, 1, 1, -1, 1, -1, -1, -1, -1, 1, -1, 1, 1, 1, 1, 1, 1, -1, 1});
    // The face count and the faces share one list: 6, then a corner count and four indices per
    // side, 1 + 6 * 5 = 31 numbers. List borders therefore do not line up with the fields of the
    // object.
    t.ints({6, 4, 0, 1, 2, 3, 4, 7, 6, 5, 4, 4, 4, 5, 1, 0, 4, 3, 2, 6, 7, 4, 1, 5, 6, 2, 4, 4, 0, 3, 7});
    t.open("MeshNormals").ints({6}).floats({0, 0, -1, 0, 0, 1, -1, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0});
    t.ints({6, 4, 0, 0, 0, 0, 4, 1, 1, 1, 1, 4, 2, 2, 2, 2, 4, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5}).close();
    t.open("MeshTextureCoords").ints({8}).floats({0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1}).close();
    // Two materials, six faces and their six indices in one list, then the materials themselves,
    // the first as a reference and the second inline.
    t.open("MeshMaterialList").ints({2, 6, 0, 0, 0, 1, 1, 1}).ref("Red");
    t.open("Material").floats({0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}).close().close();
    t.close();
    return t.file();
}

// MSZIP: after the header, the DWORD size of the whole inflated file (header
// included), then blocks of { WORD inflated size, WORD size from "CK" on, "CK", raw
// deflate data }, each block with the ones before it as its history.
std::string mszipBlock(const std::string& raw, const std::string& deflated) {
    std::string b;
    // Both sizes are written as 16-bit words. A stored chunk of 100 bytes makes 105 bytes of
    // deflate data, so the words are 100 and 107.
    for (uint32_t v : {uint32_t(raw.size()), uint32_t(deflated.size() + 2)}) {
        b.push_back(char(v & 0xFF));
        b.push_back(char(v >> 8));
    }
    return b + "CK" + deflated;
}

std::string le32(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
    return b;
}

// Deflate's stored blocks (BFINAL 1, BTYPE 00, LEN, NLEN, the bytes), one MSZIP block
// for each `chunk` bytes.
std::string mszipStored(const std::string& file, size_t chunk) {
    const std::string body = file.substr(16);
    // The form in the header must name what the body inflates to: text becomes "tzip", anything
    // else passed in is taken as binary. Version and float size are carried over.
    std::string out = file.substr(0, 8) + (file.compare(8, 4, "txt ") == 0 ? "tzip" : "bzip") + file.substr(12, 4);
    out += le32(uint32_t(file.size()));
    for (size_t at = 0; at < body.size(); at += chunk) {
        const std::string raw = body.substr(at, chunk);
        // The length field has 16 bits, so chunk must not exceed 65535. The last chunk may be
        // shorter than the others.
        const uint16_t len = uint16_t(raw.size());
        std::string stored(1, '\x01');
        // NLEN is the ones' complement of LEN: for 100 bytes the words are 0x0064 and 0xFF9B. The
        // cast is needed because ~ works on an int.
        for (uint16_t v : {len, uint16_t(~len)}) {
            stored.push_back(char(v & 0xFF));
            stored.push_back(char(v >> 8));
        }
        out += mszipBlock(raw, stored + raw);
    }
    return out;
}

// Two blocks compressed by zlib, the second against the first as its dictionary, so
// that its back-references reach across the block boundary.
std::string mszipTwoDeflated(const std::string& file) {
    const std::string body = file.substr(16);
    std::string out = file.substr(0, 8) + "bzip" + file.substr(12, 4) + le32(uint32_t(file.size()));
    const size_t half = body.size() / 2;
    for (const size_t at : {size_t(0), half}) {
        // The second part runs to the end of the body, so an odd byte lands there and nothing is
        // lost.
        const std::string raw = body.substr(at, at == 0 ? half : std::string::npos);
        z_stream zs{};
        EXPECT_EQ(Z_OK, deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
        // The dictionary has to be set before the first deflate call. It is exactly the first
        // block's bytes, the history a reader holds when it reaches the second block.
        if (at > 0) deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(body.data()), uInt(at));
        // Asked after deflateInit2, so the bound fits this stream's settings and a single Z_FINISH
        // call can reach Z_STREAM_END.
        std::string packed(deflateBound(&zs, raw.size()), '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
        zs.avail_in = uInt(raw.size());
        zs.next_out = reinterpret_cast<Bytef*>(&packed[0]);
        zs.avail_out = uInt(packed.size());
        EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
        packed.resize(packed.size() - zs.avail_out);
        deflateEnd(&zs);
        out += mszipBlock(raw, packed);
    }
    return out;
}

TEST(XFileParse, HandWrittenBinaryCubesReadAsTheText) {
    const XMeshData text = parse(kCube);
    // Two float widths, two string terminators and three containers make twelve files, all held
    // against the one text mesh. Chunks of 100 bytes cut the body without regard to tokens, so a
    // token may span two blocks.
    for (const bool doubles : {false, true})
        for (const Term term : {Term::Short, Term::Long}) {
            const std::string bin = binaryCube(doubles, term);
            const struct {
                const char* form;
                std::string bytes;
            } forms[] = {
                {"binary", bin},
                {"compressed, stored blocks", mszipStored(bin, 100)},
                {"compressed, two deflated blocks", mszipTwoDeflated(bin)},
            };
            for (const auto& f : forms) {
                SCOPED_TRACE(std::string(f.form) + (doubles ? ", 64-bit" : ", 32-bit") +
                             (term == Term::Short ? ", 2-byte terminators" : ", DWORD terminators"));
                HRESULT hr;
                const XMeshData m = parse(f.bytes, &hr);
                ASSERT_EQ(S_OK, hr);
                expectSameMesh(text, m);
                EXPECT_EQ("red.bmp", m.materials[0].textureFilename);
                // Colour and power are checked here because expectSameMesh does not compare them.
                EXPECT_EQ(1.0f, m.materials[0].diffuse[0]);
                EXPECT_EQ(5.0f, m.materials[0].power);
                EXPECT_EQ(std::vector<std::string>{"Unused: not read"}, m.notes);
            }
        }
}

TEST(XFileParse, CompressedTextWithAStringInStoredBlocks) {
    HRESULT hr;
    const XMeshData z = parse(mszipStored(kCube, 64), &hr);
    ASSERT_EQ(S_OK, hr);
    expectSameMesh(parse(kCube), z);
}

// A triangle with whatever `extra` adds inside its Mesh.
std::string binaryTriangle(const std::function<void(Tokens&)>& extra, Term term = Term::Short) {
    Tokens t;
    t.term = term;
    t.open("Mesh").ints({3}).floats({0, 0, 0, 0, 1, 0, 1, 0, 0}).ints({1, 3, 0, 1, 2});
    extra(t);
    t.close();
    return t.file();
}

// DeclData: NORMAL0 FLOAT3, TANGENT0 FLOAT3, TEXCOORD0 FLOAT2, COLOR0 D3DCOLOR, one
// vertex after the other; `tweak` may damage the DWORDs.
void declData(Tokens& t, const std::function<void(std::vector<uint32_t>&)>& tweak = {}) {
    // The layout matters to the callers that damage it by index. d[0] is the element count, then
    // four DWORDs per element: type, method, usage, usage index. So d[1] is the first type, d[3]
    // the first usage, d[17] the count of data DWORDs and d[18] the first of them. A vertex takes
    // 3 + 3 + 2 + 1 = 9 DWORDs.
    std::vector<uint32_t> d = {4, 2, 0, 3, 0, 2, 0, 6, 0, 1, 0, 5, 0, 4, 0, 10, 0, 3 * 9};
    for (int v = 0; v < 3; ++v) {
        for (float f : {0.0f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, 0.25f * v, 0.5f}) d.push_back(floatBits(f));
        // The texture u and the colour change from vertex to vertex, so a reader that steps by the
        // wrong number of DWORDs gives visibly wrong values.
        d.push_back(0xFF102030u + v);
    }
    if (tweak) tweak(d);
    t.open("DeclData").ints(d).close();
}

TEST(XFileParse, DeclDataFillsWhatTheFormatHolds) {
    HRESULT hr;
    const XMeshData m = parse(binaryTriangle([](Tokens& t) { declData(t); }), &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1), m.Fvf());
    EXPECT_EQ((std::vector<float>{0, 0, -1, 0, 0, -1, 0, 0, -1}), m.normals);
    EXPECT_EQ((std::vector<float>{0, 0.5f, 0.25f, 0.5f, 0.5f, 0.5f}), m.texcoords);
    EXPECT_EQ((std::vector<DWORD>{0xFF102030u, 0xFF102031u, 0xFF102032u}), m.colors);
    EXPECT_EQ(std::vector<std::string>{"DeclData TANGENT0 (FLOAT3): not read, the vertex format has no place for it"},
              m.notes);

    // The mesh's own normals win; the declaration's are named as left out. In text
    // the DWORDs are decimal numbers.
    const char* text = R"(xof 0303txt 0032
Mesh { 3; 0;0;0;, 0;1;0;, 1;0;0;; 1; 3;0,1,2;;
 MeshNormals { 1; 0;0;1;; 1; 3;0,0,0;; }
 DeclData { 1; 2;0;3;0;; 9; 0,0,3212836864, 0,0,3212836864, 0,0,3212836864;; }
})";
    const XMeshData t = parse(text, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ((std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1}), t.normals);
    EXPECT_EQ(std::vector<std::string>{"DeclData NORMAL0 (FLOAT3): not read, MeshNormals gives them"}, t.notes);
}

TEST(XFileParse, ExtrasAreCheckedAndNamed) {
    // The inner lambda captures by value because it runs after the outer call has returned. With
    // three vertices, index 2 is the last valid one and 3 the first beyond.
    const auto skin = [](uint32_t index, bool matrix) {
        return [=](Tokens& t) {
            t.open("XSkinMeshHeader").ints({1, 3, 1}).close();
            t.open("SkinWeights").str("Bone").ints({2, 0, index}).floats({1, 1});
            if (matrix) t.floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
            t.close();
        };
    };
    // The count the object claims and the number of DWORDs really written are separate, so that
    // fvf(6, 5) claims one more than it holds.
    const auto fvf = [](uint32_t dwords, size_t given) {
        return [=](Tokens& t) {
            std::vector<uint32_t> d = {0x102, dwords};
            d.resize(2 + given, floatBits(0.5f));
            t.open("FVFData").ints(d).close();
        };
    };
    const auto decl = [](std::function<void(std::vector<uint32_t>&)> tweak) {
        return [=](Tokens& t) { declData(t, tweak); };
    };
    const struct {
        const char* what;
        std::string bytes;
        HRESULT want;
        const char* note;  // the one note a readable file gives
    } cases[] = {
        {"string with a 2-byte terminator at the end of an object",
         binaryTriangle([](Tokens& t) { t.open("Unknown").str("x").close(); }), S_OK, "Unknown in a mesh: not read"},
        {"string with a DWORD terminator",
         binaryTriangle([](Tokens& t) { t.open("Unknown").str("x").close(); }, Term::Long), S_OK,
         "Unknown in a mesh: not read"},
        {"skin weights", binaryTriangle(skin(2, true)), S_OK, "SkinWeights: not read, the mesh has no blend weights"},
        {"skin weight index past the vertices", binaryTriangle(skin(3, true)), D3DXERR_INVALIDDATA, nullptr},
        {"skin weights without their matrix", binaryTriangle(skin(2, false)), D3DXERR_INVALIDDATA, nullptr},
        {"FVFData", binaryTriangle(fvf(6, 6)), S_OK, "FVFData (FVF 0x102, 6 DWORDs): not read"},
        {"FVFData shorter than its count", binaryTriangle(fvf(6, 5)), D3DXERR_INVALIDDATA, nullptr},
        {"DeclData DWORDs short of the vertices", binaryTriangle(decl([](auto& d) {
             // The count and the data shrink together and still agree with each other; what no
             // longer fits is 26 DWORDs against 3 vertices of 9.
             d[17] = 26;
             d.pop_back();
         })),
         D3DXERR_INVALIDDATA, nullptr},
        {"DeclData of an unknown type", binaryTriangle(decl([](auto& d) { d[1] = 17; })), D3DXERR_INVALIDDATA, nullptr},
        {"DeclData of an unknown usage", binaryTriangle(decl([](auto& d) { d[3] = 14; })), D3DXERR_INVALIDDATA,
         nullptr},
        {"DeclData normal not a number", binaryTriangle(decl([](auto& d) { d[18] = 0x7FC00000u; })),
         D3DXERR_INVALIDDATA, nullptr},
        {"texture file name without a string", binaryTriangle([](Tokens& t) {
             t.open("MeshMaterialList").ints({1, 1, 0}).open("Material").floats(kMaterialRed);
             // The three closes end the empty TextureFilename, the Material and the list;
             // binaryTriangle closes the Mesh.
             t.open("TextureFilename").close().close().close();
         }),
         D3DXERR_INVALIDDATA, nullptr},
        {"DWORD terminator of another token", binaryTriangle([](Tokens& t) {
             // The string token is built by hand because str() would add a valid terminator. The
             // DWORD after it is 10, an opening brace, where ';' is 20.
             t.open("Unknown").u16(T_STRING).u32(1).s += "y";
             t.u16(T_OBRACE).u16(0).close();
         }),
         D3DXFERR_PARSEERROR, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HRESULT hr;
        const XMeshData m = parse(c.bytes, &hr);
        EXPECT_EQ(c.want, hr);
        // Cases that fail have a null note, and their notes are left unchecked. For a readable
        // file the whole list is compared, so an extra note fails as well.
        if (c.note) {
            EXPECT_EQ(std::vector<std::string>{c.note}, m.notes);
        }
    }
}

}  // namespace
