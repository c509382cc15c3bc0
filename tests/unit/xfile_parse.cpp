// The .X reader on small fixtures: the three encodings agree, normals split vertices,
// frames transform, and damaged files fail with a code.
#include "platform/d3dx9/xfile.h"

#include "platform/d3d9/d3d9.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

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

XMeshData parse(const std::string& bytes, HRESULT* hr = nullptr) {
    XMeshData m;
    const HRESULT r = XFileParseMesh(bytes.data(), bytes.size(), &m);
    if (hr) *hr = r;
    return m;
}

void expectSameMesh(const XMeshData& a, const XMeshData& b) {
    EXPECT_EQ(a.positions, b.positions);
    EXPECT_EQ(a.normals, b.normals);
    EXPECT_EQ(a.texcoords, b.texcoords);
    EXPECT_EQ(a.colors, b.colors);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.attributes, b.attributes);
    ASSERT_EQ(a.materials.size(), b.materials.size());
    for (size_t i = 0; i < a.materials.size(); ++i)
        EXPECT_EQ(a.materials[i].textureFilename, b.materials[i].textureFilename);
}

TEST(XFileParse, CubeSplitsCornersByNormal) {
    HRESULT hr;
    const XMeshData m = parse(kCube, &hr);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(24u, m.vertexCount());  // each corner meets three sides with three normals
    EXPECT_EQ(12u, m.faceCount());
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), m.fvf());
    // The first eight vertices are the file's positions in order, with the first normal met.
    EXPECT_EQ(-1.0f, m.positions[0]);
    EXPECT_EQ(1.0f, m.positions[7 * 3 + 0]);
    EXPECT_EQ(-1.0f, m.normals[0 * 3 + 2]);  // position 0, front side first
    // The quad 0,1,2,3 fans into (0,1,2), (0,2,3).
    const std::vector<uint32_t> first(m.indices.begin(), m.indices.begin() + 6);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 0, 2, 3}), first);
    // Every corner of a side carries that side's normal; split copies keep position and uv.
    for (size_t t = 0; t < m.faceCount(); ++t) {
        const uint32_t* tri = &m.indices[t * 3];
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(m.normals[tri[0] * 3 + 0], m.normals[tri[k] * 3 + 0]) << "triangle " << t;
    }
    EXPECT_EQ(m.positions[8 * 3 + 0], -1.0f);
    EXPECT_EQ((std::vector<DWORD>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}), m.attributes);
    ASSERT_EQ(2u, m.materials.size());
    EXPECT_EQ("red.bmp", m.materials[0].textureFilename);
    EXPECT_EQ(1.0f, m.materials[1].diffuse[2]);
}

TEST(XFileParse, TextBinaryAndCompressedGiveTheSameMesh) {
    const XMeshData text = parse(kCube);
    std::string bin, zip;
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, false, &bin));
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, true, &zip));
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
    const std::string body = text.substr(16);
    std::string packed(compressBound(body.size()) + 64, '\0');
    z_stream zs{};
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
    put(static_cast<uint32_t>(text.size()), 4);
    put(static_cast<uint32_t>(body.size()), 2);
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
    expectSameMesh(m, parse(bin64));
    ASSERT_EQ(3u, m.vertexCount());
    // Inner first (scale 2, up 2), then Outer (right 1): (0,1,0) -> (0,4,0) -> (1,4,0).
    EXPECT_FLOAT_EQ(1.0f, m.positions[3]);
    EXPECT_FLOAT_EQ(4.0f, m.positions[4]);
    EXPECT_FLOAT_EQ(-1.0f, m.normals[2]);  // still unit length after the scale
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE), m.fvf());
    EXPECT_EQ(0xFFFFFFFFu, m.colors[0]);
    EXPECT_EQ(0xFFFF8000u, m.colors[2]);
}

std::string cubeWith(const std::string& from, const std::string& to) {
    std::string s = kCube;
    const size_t at = s.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST(XFileParse, DamagedFilesFailWithACode) {
    std::string bin, zip;
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, false, &bin));
    ASSERT_EQ(S_OK, XFileTextToBinary(kCube, sizeof(kCube) - 1, true, &zip));
    std::string zipCorrupt = zip;
    zipCorrupt[zipCorrupt.size() / 2] ^= 0x55;
    zipCorrupt[zipCorrupt.size() / 2 + 1] ^= 0x55;
    std::string zipHuge = zip;
    zipHuge[16] = zipHuge[17] = zipHuge[18] = zipHuge[19] = '\xff';
    std::string deep = "xof 0303txt 0032\n";
    for (int i = 0; i < 200; ++i) deep += "Frame {\n";
    for (int i = 0; i < 200; ++i) deep += "}\n";

    // Tiny objects cost more memory than their bytes: their number is capped.
    std::string flood = "xof 0303txt 0032\n";
    for (int i = 0; i < 100000; ++i) flood += "a{}";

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

}  // namespace
