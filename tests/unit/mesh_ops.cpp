// Device-free mesh algorithms: vertex layouts, adjacency, normals, reordering.
#include "platform/d3dx9/mesh_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <set>

namespace {

TEST(MeshOps, VertexSizes) {
    struct Case {
        DWORD fvf;
        UINT size;
    } cases[] = {
        {D3DFVF_XYZ, 12},
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 28},
        {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 32},
        {D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), 16},
        {D3DFVF_XYZB1 | D3DFVF_NORMAL | D3DFVF_SPECULAR, 32},
        {D3DFVF_XYZ | 0x900, 0},  // nine texture sets: no such format
    };
    for (const Case& c : cases) EXPECT_EQ(c.size, D3DXGetFVFVertexSize(c.fvf)) << std::hex << c.fvf;
}

TEST(MeshOps, DeclaratorFollowsTheVertexLayout) {
    D3DVERTEXELEMENT9 d[MAX_FVF_DECL_SIZE];
    ASSERT_EQ(S_OK, D3DXDeclaratorFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, d));
    const struct {
        WORD offset;
        BYTE type, usage;
    } want[] = {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION},
                {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL},
                {24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR},
                {28, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(want[i].offset, d[i].Offset);
        EXPECT_EQ(want[i].type, d[i].Type);
        EXPECT_EQ(want[i].usage, d[i].Usage);
    }
    EXPECT_EQ(0xFF, d[4].Stream);
}

// A quad of two triangles, and the same quad with the second triangle's corners
// duplicated (4 -> 0, 5 -> 2) as a normal seam would leave them.
const std::vector<uint32_t> kQuad = {0, 1, 2, 0, 2, 3};
const std::vector<uint32_t> kSplitQuad = {0, 1, 2, 4, 5, 3};

TEST(MeshOps, AdjacencyFromSharedIndicesOrPointReps) {
    const DWORD none = 0xFFFFFFFFu;
    DWORD adj[6];
    ASSERT_EQ(S_OK, meshops::AdjacencyFromReps(kQuad, 4, nullptr, adj));
    EXPECT_EQ((std::vector<DWORD>{none, none, 1, 0, none, none}), std::vector<DWORD>(adj, adj + 6));

    ASSERT_EQ(S_OK, meshops::AdjacencyFromReps(kSplitQuad, 6, nullptr, adj));
    EXPECT_EQ(std::vector<DWORD>(6, none), std::vector<DWORD>(adj, adj + 6));
    const DWORD reps[6] = {0, 1, 2, 3, 0, 2};
    ASSERT_EQ(S_OK, meshops::AdjacencyFromReps(kSplitQuad, 6, reps, adj));
    EXPECT_EQ((std::vector<DWORD>{none, none, 1, 0, none, none}), std::vector<DWORD>(adj, adj + 6));

    const DWORD badReps[6] = {0, 1, 2, 3, 9, 2};
    EXPECT_EQ(D3DERR_INVALIDCALL, meshops::AdjacencyFromReps(kSplitQuad, 6, badReps, adj));
    EXPECT_EQ(D3DERR_INVALIDCALL, meshops::AdjacencyFromReps(kQuad, 3, nullptr, adj));
}

TEST(MeshOps, AdjacencyOnAFanOfManyFacesStaysLinear) {
    // Thousands of faces on one edge must neither hang nor pair a face with itself.
    std::vector<uint32_t> idx;
    for (uint32_t i = 0; i < 20000; ++i) idx.insert(idx.end(), {0, 1, 2 + i});
    std::vector<DWORD> adj(idx.size());
    ASSERT_EQ(S_OK, meshops::AdjacencyFromReps(idx, 20002, nullptr, adj.data()));
    for (size_t f = 0; f < idx.size() / 3; ++f) EXPECT_NE(f, adj[f * 3]);
}

struct V {
    float p[3], n[3];
};

TEST(MeshOps, NormalsOfATent) {
    // Ridge along z at y = 1, slopes down to y = 0 at x = -1 and x = +1, clockwise
    // from above. The ridge vertices are shared, so their normal is straight up.
    std::vector<V> v = {{{-1, 0, 0}, {}}, {{0, 1, 0}, {}}, {{0, 1, 1}, {}}, {{-1, 0, 1}, {}},
                        {{1, 0, 0}, {}}, {{1, 0, 1}, {}}};
    const std::vector<uint32_t> idx = {0, 2, 1, 0, 3, 2, 1, 5, 4, 1, 2, 5};
    meshops::ComputeNormals(idx, reinterpret_cast<uint8_t*>(v.data()), sizeof(V), 12, v.size(), {});
    const float r = 0.70710677f;
    const float want[6][3] = {{-r, r, 0}, {0, 1, 0}, {0, 1, 0}, {-r, r, 0}, {r, r, 0}, {r, r, 0}};
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(want[i][k], v[i].n[k], 1e-5f) << "vertex " << i;
}

TEST(MeshOps, RepsFromAdjacencyJoinASeam) {
    // The split quad flat in y = 0; adjacency joins 4 to 0 and 5 to 2 by position.
    std::vector<V> v = {{{0, 0, 0}, {}}, {{0, 0, 1}, {}}, {{1, 0, 1}, {}}, {{1, 0, 0}, {}},
                        {{0, 0, 0}, {}}, {{1, 0, 1}, {}}};
    const DWORD adj[6] = {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const std::vector<uint32_t> reps =
        meshops::RepsFromAdjacency(kSplitQuad, reinterpret_cast<uint8_t*>(v.data()), sizeof(V), 6, adj);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 0, 2}), reps);
}

TEST(MeshOps, ReorderSortsSubsetsAndKeepsTheTriangles) {
    // Interleaved attributes 1, 0, 1, 0 over a strip of four triangles.
    const std::vector<uint32_t> idx = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
    const std::vector<DWORD> attr = {1, 0, 1, 0};
    EXPECT_TRUE(meshops::TableFromRuns(idx, attr).empty());  // not one run per subset
    const meshops::Reorder r = meshops::ReorderFaces(idx, attr, 7, true, true);
    EXPECT_EQ((std::vector<DWORD>{0, 0, 1, 1}), r.attributes);
    ASSERT_EQ(2u, r.table.size());
    EXPECT_EQ(0u, r.table[0].AttribId);
    EXPECT_EQ(0u, r.table[0].FaceStart);
    EXPECT_EQ(2u, r.table[0].FaceCount);
    EXPECT_EQ(2u, r.table[1].FaceStart);
    // Each new face is its old face in the new vertex numbering.
    for (size_t f = 0; f < 4; ++f)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(idx[r.faceRemap[f] * 3 + k], r.vertexRemap[r.indices[f * 3 + k]]);
    // Vertex 6 is used by no face and goes last.
    EXPECT_EQ(6u, r.vertexRemap[6]);
    std::set<uint32_t> perm(r.vertexRemap.begin(), r.vertexRemap.end());
    EXPECT_EQ(7u, perm.size());
}

TEST(MeshOps, VertexCacheOrderLowersTheMediaMissRatios) {
    for (const char* name : {"t-pot.x", "map.x"}) {
        std::ifstream in(std::string(SOFTSHADOW_SOURCE_DIR) + "/media/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        XMeshData x;
        ASSERT_EQ(S_OK, XFileParseMesh(bytes.data(), bytes.size(), &x)) << name;
        const float before = meshops::Acmr(x.indices, x.VertexCount());
        const meshops::Reorder r = meshops::ReorderFaces(x.indices, x.attributes, x.VertexCount(), true, true);
        const float after = meshops::Acmr(r.indices, x.VertexCount());
        std::printf("%s ACMR before %.3f, after %.3f\n", name, before, after);
        EXPECT_LT(after, before * 0.9f) << name;
        std::vector<uint32_t> faces(r.faceRemap);
        std::sort(faces.begin(), faces.end());
        std::vector<uint32_t> all(faces.size());
        std::iota(all.begin(), all.end(), 0u);
        EXPECT_EQ(all, faces) << name;
    }
}

}  // namespace
