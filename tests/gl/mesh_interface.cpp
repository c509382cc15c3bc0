// ID3DXMesh on a real device: loading keeps stored normals exactly, cloning adds a
// normal, computed normals, adjacency, in-place optimisation, index sizes, errors.
#include "platform/d3dx9/mesh.h"
#include "platform/d3dx9/mesh_ops.h"
#include "tests/support/headless_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// A cube: eight shared corners, two materials; with or without a normal per side.
std::string cube(bool withNormals) {
    // Each side lists its own four corners, and the material list alternates 1,0,1,0,1,0, so sides
    // using the same material are never consecutive. With two triangles per side that gives six
    // triangles per material, which the subset tests count on.
    std::string s = R"(xof 0303txt 0032
Mesh {
 8;
 -1;-1;-1;, -1;1;-1;, 1;1;-1;, 1;-1;-1;, -1;-1;1;, -1;1;1;, 1;1;1;, 1;-1;1;;
 6;
 4;0,1,2,3;, 4;7,6,5,4;, 4;4,5,1,0;, 4;3,2,6,7;, 4;1,5,6,2;, 4;4,0,3,7;;
 MeshTextureCoords { 8; 0;1;, 0;0;, 1;0;, 1;1;, 0;1;, 0;0;, 1;0;, 1;1;; }
 MeshMaterialList { 2; 6; 1,0,1,0,1,0;;
  Material { 1;1;1;1;; 0; 0;0;0;; 0;0;0;; TextureFilename { "a.bmp"; } }
  Material { 1;0;0;1;; 0; 0;0;0;; 0;0;0;; }
 }
)";
    // Six normals, one per side. A corner touches three sides and so needs three different
    // normals, which is why this variant loads as 8 * 3 = 24 vertices while the plain one keeps 8.
    if (withNormals)
        s += R"( MeshNormals {
  6; 0;0;-1;, 0;0;1;, -1;0;0;, 1;0;0;, 0;1;0;, 0;-1;0;;
  6; 4;0,0,0,0;, 4;1,1,1,1;, 4;2,2,2,2;, 4;3,3,3,3;, 4;4,4,4,4;, 4;5,5,5,5;;
 }
)";
    // The closing brace ends the Mesh block, so the optional normals have to be appended before
    // it.
    return s + "}\n";
}

// The result belongs to the caller, who releases it along with any buffers asked for. A failed
// load is only a non-fatal EXPECT here, so callers check the pointer with ASSERT_NE before using
// it.
ID3DXMesh* load(IDirect3DDevice9* dev, const std::string& text, DWORD options = D3DXMESH_MANAGED,
                ID3DXBuffer** adjacency = nullptr, ID3DXBuffer** materials = nullptr, DWORD* count = nullptr) {
    ID3DXMesh* m = nullptr;
    EXPECT_EQ(S_OK, D3DXLoadMeshFromXInMemory(text.data(), static_cast<DWORD>(text.size()), options, dev, adjacency,
                                              materials, nullptr, count, &m));
    return m;
}

// Returns a copy, so the lock is gone by the time the caller compares, and the bytes outlive a
// later change to the mesh.
std::vector<uint8_t> vertexBytes(ID3DXMesh* m) {
    void* p = nullptr;
    EXPECT_EQ(S_OK, m->LockVertexBuffer(D3DLOCK_READONLY, &p));
    std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + m->GetNumVertices() * m->GetNumBytesPerVertex());
    m->UnlockVertexBuffer();
    return out;
}

class MeshInterface : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override { ASSERT_TRUE(dev_.ok()) << dev_.error(); }
    void TearDown() override { EXPECT_EQ(0u, dev_.Release()); }  // every mesh let go of the device
    HeadlessDevice dev_;
};

// The same text goes through the parser alone and through the full loader, and the two sets of
// normals must agree bit for bit.
TEST_F(MeshInterface, StoredNormalsReachTheVertexBufferUnchanged) {
    const std::string text = cube(true);
    XMeshData parsed;
    ASSERT_EQ(S_OK, XFileParseMesh(text.data(), text.size(), &parsed));
    ID3DXBuffer* mats = nullptr;
    DWORD count = 0;
    ID3DXMesh* m = load(dev_.get(), text, D3DXMESH_MANAGED, nullptr, &mats, &count);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), m->GetFVF());
    EXPECT_EQ(DWORD(D3DXMESH_MANAGED), m->GetOptions());
    EXPECT_EQ(24u, m->GetNumVertices());
    EXPECT_EQ(12u, m->GetNumFaces());
    const std::vector<uint8_t> vb = vertexBytes(m);
    // A vertex is 32 bytes: position at 0, normal at 12, texture coordinates at 24. memcmp allows
    // no tolerance, so renormalising or reordering vertices on the way to the buffer would fail
    // here.
    for (DWORD v = 0; v < 24; ++v) EXPECT_EQ(0, std::memcmp(&vb[v * 32 + 12], &parsed.normals[v * 3], 12)) << v;

    ASSERT_EQ(2u, count);
    ASSERT_NE(nullptr, mats);
    // mat points into the buffer, so the materials are checked before mats is released.
    const D3DXMATERIAL* mat = static_cast<const D3DXMATERIAL*>(mats->GetBufferPointer());
    EXPECT_STREQ("a.bmp", mat[0].pTextureFilename);
    EXPECT_EQ(nullptr, mat[1].pTextureFilename);
    EXPECT_EQ(0.0f, mat[1].MatD3D.Diffuse.g);
    mats->Release();
    // Attributes interleave, so there is no table until the faces are sorted.
    DWORD entries = 99;
    // entries starts at 99 so that a zero can only come from the call.
    EXPECT_EQ(S_OK, m->GetAttributeTable(nullptr, &entries));
    EXPECT_EQ(0u, entries);
    m->Release();
}

TEST_F(MeshInterface, CloneAddsANormalAndComputeNormalsFillsIt) {
    ID3DXMesh* m = load(dev_.get(), cube(false), D3DXMESH_MANAGED | D3DXMESH_32BIT);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_TEX1), m->GetFVF());
    // The vertex format has no normal field, so the call must refuse rather than write over other
    // data. Cloning with D3DFVF_NORMAL is the way to make room.
    EXPECT_EQ(D3DERR_INVALIDCALL, D3DXComputeNormals(m, nullptr));  // no place for normals
    ID3DXMesh* c = nullptr;
    ASSERT_EQ(S_OK, m->CloneMeshFVF(m->GetOptions(), m->GetFVF() | D3DFVF_NORMAL, dev_.get(), &c));
    EXPECT_EQ(DWORD(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), c->GetFVF());
    EXPECT_EQ(m->GetOptions(), c->GetOptions());
    EXPECT_EQ(32u, c->GetNumBytesPerVertex());
    const std::vector<uint8_t> before = vertexBytes(m), after = vertexBytes(c);
    for (DWORD v = 0; v < 8; ++v) {
        // The source stride is 20 (position 12, uv 8) and the clone's is 32. The inserted normal
        // moves the uv from offset 12 to 24: vertex 1's uv is at byte 32 in the source and at 56
        // in the clone.
        EXPECT_EQ(0, std::memcmp(&before[v * 20], &after[v * 32], 12)) << "position " << v;
        EXPECT_EQ(0, std::memcmp(&before[v * 20 + 12], &after[v * 32 + 24], 8)) << "uv " << v;
    }
    void* ib = nullptr;
    ASSERT_EQ(S_OK, c->LockIndexBuffer(D3DLOCK_READONLY, &ib));
    // The first side's two triangles take indices 0 to 5, so index 6 is the first corner of the
    // second side.
    EXPECT_EQ(7u, static_cast<const uint32_t*>(ib)[6]);  // 32-bit indices kept; side 2 starts at 7
    c->UnlockIndexBuffer();

    // Shared corners: each normal points out along the corner's diagonal.
    ASSERT_EQ(S_OK, D3DXComputeNormals(c, nullptr));
    const std::vector<uint8_t> vb = vertexBytes(c);
    for (DWORD v = 0; v < 8; ++v) {
        float p[3], n[3];
        std::memcpy(p, &vb[v * 32], 12);
        std::memcpy(n, &vb[v * 32 + 12], 12);
        // Corners are at +-1, so each component must be +-0.577. Where sides are split from their
        // first listed corner, corner 0 lies in two triangles of one side but only one of each
        // other side; counting triangles equally would tilt its normal, so the sides must weigh
        // the same.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k] / std::sqrt(3.0f), n[k], 1e-5f) << "vertex " << v;
    }
    c->Release();
    m->Release();
}

TEST_F(MeshInterface, AdjacencyFromIndicesAndFromTheLoader) {
    ID3DXBuffer* loaderAdj = nullptr;
    ID3DXMesh* m = load(dev_.get(), cube(true), D3DXMESH_MANAGED, &loaderAdj);
    ASSERT_NE(nullptr, m);
    // Split at every edge by its normals: by index only the two halves of a side meet.
    std::vector<DWORD> adj(36);
    // Three entries per triangle, one per edge; 0xFFFFFFFF marks an edge without a neighbour.
    ASSERT_EQ(S_OK, m->ConvertPointRepsToAdjacency(nullptr, adj.data()));
    for (DWORD f = 0; f < 12; ++f) {
        int neighbours = 0;
        for (int k = 0; k < 3; ++k)
            if (adj[f * 3 + k] != 0xFFFFFFFFu) {
                ++neighbours;
                // Side s becomes triangles 2s and 2s + 1, so flipping the lowest bit names the
                // other half: 6 pairs with 7.
                EXPECT_EQ(f ^ 1u, adj[f * 3 + k]);  // its side's other half
            }
        EXPECT_EQ(1, neighbours);
    }
    // The loader's adjacency joins by position: a closed cube, every edge shared.
    ASSERT_NE(nullptr, loaderAdj);
    ASSERT_EQ(36u * 4, loaderAdj->GetBufferSize());
    const DWORD* la = static_cast<const DWORD*>(loaderAdj->GetBufferPointer());
    // The comparison is unsigned, so it also rejects the 0xFFFFFFFF of an open edge.
    for (int i = 0; i < 36; ++i) EXPECT_LT(la[i], 12u);
    std::vector<DWORD> gen(36);
    // Corners are at least 2 apart, so even 0.5 joins only the coincident copies and the three
    // results must be identical.
    for (float epsilon : {0.0f, 1e-3f, 0.5f}) {
        ASSERT_EQ(S_OK, m->GenerateAdjacency(epsilon, gen.data()));
        EXPECT_EQ(std::vector<DWORD>(la, la + 36), gen) << epsilon;
    }
    loaderAdj->Release();
    m->Release();
}

TEST_F(MeshInterface, OptimizeInplaceSortsSubsetsAndRemaps) {
    ID3DXBuffer* loaderAdj = nullptr;
    ID3DXMesh* m = load(dev_.get(), cube(true), D3DXMESH_MANAGED, &loaderAdj);
    ASSERT_NE(nullptr, m);
    // The optimiser rewrites the mesh itself, so the old vertices have to be copied first for the
    // remap check below.
    const std::vector<uint8_t> oldVerts = vertexBytes(m);
    const std::vector<DWORD> adjIn(static_cast<DWORD*>(loaderAdj->GetBufferPointer()),
                                   static_cast<DWORD*>(loaderAdj->GetBufferPointer()) + 36);
    std::vector<DWORD> adjOut(36), faceRemap(12);
    ID3DXBuffer* vertexRemap = nullptr;
    ASSERT_EQ(S_OK, m->OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, adjIn.data(), adjOut.data(), faceRemap.data(),
                                       &vertexRemap));
    DWORD entries = 0;
    // The first call asks only for the count. Asserting that it is 2 also protects the fixed-size
    // table filled by the second call.
    ASSERT_EQ(S_OK, m->GetAttributeTable(nullptr, &entries));
    ASSERT_EQ(2u, entries);
    D3DXATTRIBUTERANGE table[2];
    ASSERT_EQ(S_OK, m->GetAttributeTable(table, &entries));
    EXPECT_EQ(0u, table[0].AttribId);
    EXPECT_EQ(0u, table[0].FaceStart);
    EXPECT_EQ(6u, table[0].FaceCount);
    EXPECT_EQ(1u, table[1].AttribId);
    EXPECT_EQ(6u, table[1].FaceStart);
    DWORD* attr = nullptr;
    ASSERT_EQ(S_OK, m->LockAttributeBuffer(D3DLOCK_READONLY, &attr));
    // Before sorting, the attributes ran 1,1,0,0,1,1 and so on. Now subset 0 owns faces 0 to 5 and
    // subset 1 faces 6 to 11.
    for (int f = 0; f < 12; ++f) EXPECT_EQ(f < 6 ? 0u : 1u, attr[f]);
    m->UnlockAttributeBuffer();

    // The remaps describe the new buffers: vertex v is old vertex remap[v] ...
    ASSERT_NE(nullptr, vertexRemap);
    ASSERT_EQ(24u * 4, vertexRemap->GetBufferSize());
    const DWORD* vr = static_cast<const DWORD*>(vertexRemap->GetBufferPointer());
    const std::vector<uint8_t> newVerts = vertexBytes(m);
    // Whole vertices are compared, so position, normal and uv must have moved together.
    for (DWORD v = 0; v < 24; ++v) EXPECT_EQ(0, std::memcmp(&newVerts[v * 32], &oldVerts[vr[v] * 32], 32));
    // ... and new face f is old face faceRemap[f]; adjacency follows the faces.
    for (DWORD f = 0; f < 12; ++f)
        for (int k = 0; k < 3; ++k) {
            // Both sides are expressed in old face numbers: adjOut holds new ones, and faceRemap
            // turns them back. If faceRemap[0] were 2, new face 0 would be checked against
            // adjIn[6..8]. The cube is closed, so no 0xFFFFFFFF entry gets used as an index. Using
            // the same k on both sides also requires each face to keep its edge order.
            const DWORD oldNeighbour = adjIn[faceRemap[f] * 3 + k];
            EXPECT_EQ(oldNeighbour, faceRemap[adjOut[f * 3 + k]]);
        }
    vertexRemap->Release();
    loaderAdj->Release();
    m->Release();
}

TEST_F(MeshInterface, IndexSizeFollowsTheVertexCount) {
    ID3DXMesh* m = nullptr;
    // 70000 vertices are more than a 16-bit index can address, so creation fails unless the caller
    // asks for 32-bit indices.
    EXPECT_EQ(D3DERR_INVALIDCALL, D3DXCreateMeshFVF(1, 70000, D3DXMESH_MANAGED, D3DFVF_XYZ, dev_.get(), &m));
    EXPECT_EQ(nullptr, m);
    ASSERT_EQ(S_OK, D3DXCreateMeshFVF(1, 70000, D3DXMESH_MANAGED | D3DXMESH_32BIT, D3DFVF_XYZ, dev_.get(), &m));
    m->Release();

    // A file with more vertices than 16-bit indices reach loads with 32-bit ones.
    std::string text = "xof 0303txt 0032\nMesh {\n 70002;\n";
    // Each vertex ends in a comma, the separator between array entries. The last comma is then
    // turned into the semicolon that closes the array.
    for (int i = 0; i < 70002; ++i) text += std::to_string(i) + ";0;" + std::to_string(i % 2) + ";,";
    text.back() = ';';
    text += "\n1; 3;0,1,70001;;\n}\n";
    m = load(dev_.get(), text);
    ASSERT_NE(nullptr, m);
    // load() passed only D3DXMESH_MANAGED, so the loader added the 32-bit flag itself.
    EXPECT_EQ(DWORD(D3DXMESH_MANAGED | D3DXMESH_32BIT), m->GetOptions());
    void* ib = nullptr;
    ASSERT_EQ(S_OK, m->LockIndexBuffer(D3DLOCK_READONLY, &ib));
    // Cut to 16 bits, 70001 would read 4465 (70001 - 65536). The value also shows that the
    // vertices no face uses were neither dropped nor renumbered.
    EXPECT_EQ(70001u, static_cast<const uint32_t*>(ib)[2]);
    m->UnlockIndexBuffer();
    m->Release();
}

TEST_F(MeshInterface, LoadFailuresHandOutNothing) {
    // The outputs start as non-null junk that is never dereferenced, so only a call that writes
    // null on failure can pass.
    ID3DXMesh* m = reinterpret_cast<ID3DXMesh*>(0x1);
    ID3DXBuffer* adj = reinterpret_cast<ID3DXBuffer*>(0x1);
    EXPECT_EQ(D3DXFERR_FILENOTFOUND,
              D3DXLoadMeshFromX(L"/no/such/file.x", D3DXMESH_MANAGED, dev_.get(), &adj, nullptr, nullptr, nullptr, &m));
    EXPECT_EQ(nullptr, m);
    EXPECT_EQ(nullptr, adj);
    // Three vertices, but the face refers to vertex 5.
    const std::string bad = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,5;; }\n";
    m = reinterpret_cast<ID3DXMesh*>(0x1);
    EXPECT_EQ(D3DXERR_INVALIDDATA, D3DXLoadMeshFromXInMemory(bad.data(), static_cast<DWORD>(bad.size()),
                                                             D3DXMESH_MANAGED, dev_.get(), nullptr, nullptr,
                                                             nullptr, nullptr, &m));
    EXPECT_EQ(nullptr, m);
}

}  // namespace
