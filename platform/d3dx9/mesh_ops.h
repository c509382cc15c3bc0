// mesh_ops.h: the device-free mesh algorithms behind ID3DXMesh (mesh.h).
//
// Role: vertex-format layout, adjacency from point representatives, smooth normals,
// attribute tables and vertex-cache ordering, on plain arrays, so that they are
// tested and reused without a device.
// Use: internal to the D3DX layer and its tests; the mesh locks its buffers and
// hands the bytes here.
// Does NOT: allocate device objects or know about ID3DXMesh.
#pragma once

#include "platform/d3dx9/mesh.h"

#include <cstdint>
#include <vector>

namespace meshops {

// Byte offsets of the parts of one vertex of a vertex format; -1 where absent.
struct FvfLayout {
    bool valid = false;
    UINT stride = 0;
    UINT positionBytes = 0;  // 12 for XYZ, 16 for XYZRHW/XYZW, 12 + 4n for XYZBn
    int normal = -1, psize = -1, diffuse = -1, specular = -1;
    UINT texCount = 0;
    int tex[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    UINT texFloats[8] = {};
};
FvfLayout LayoutOf(DWORD fvf);

// Three entries per face; 0xFFFFFFFF where no other face has the edge. reps may be
// null (each vertex its own). Fails with D3DERR_INVALIDCALL on out-of-range indices.
HRESULT AdjacencyFromReps(const std::vector<uint32_t>& indices, size_t vertexCount, const DWORD* reps,
                          DWORD* adjacency);

// Point representatives from adjacency: vertices of neighbouring faces with the same
// position share the smallest index among them.
std::vector<uint32_t> RepsFromAdjacency(const std::vector<uint32_t>& indices, const uint8_t* vertices,
                                        UINT stride, size_t vertexCount, const DWORD* adjacency);

// Angle-weighted smooth normals into the normal slot of each vertex. reps (may be
// empty) joins vertices that share a normal.
void ComputeNormals(const std::vector<uint32_t>& indices, uint8_t* vertices, UINT stride, int normalOffset,
                    size_t vertexCount, const std::vector<uint32_t>& reps);

// One entry per run of equal attributes, when each attribute forms a single run;
// empty otherwise.
std::vector<D3DXATTRIBUTERANGE> TableFromRuns(const std::vector<uint32_t>& indices,
                                              const std::vector<DWORD>& attributes);

struct Reorder {
    std::vector<uint32_t> faceRemap;    // new face -> old face
    std::vector<uint32_t> vertexRemap;  // new vertex -> old vertex
    std::vector<uint32_t> indices;      // in new vertex numbering, new face order
    std::vector<DWORD> attributes;      // new face order
    std::vector<D3DXATTRIBUTERANGE> table;
};

// Sorts faces by attribute (stable); with cache set, orders each subset's faces for the
// vertex cache, and with fetch set, numbers the vertices in first-use order.
Reorder ReorderFaces(const std::vector<uint32_t>& indices, const std::vector<DWORD>& attributes,
                     size_t vertexCount, bool cache, bool fetch);

// Average cache miss ratio of a triangle list for a 16-entry FIFO cache.
float Acmr(const std::vector<uint32_t>& indices, size_t vertexCount);

}  // namespace meshops
