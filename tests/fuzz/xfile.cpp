// Fuzz target: the .X reader, then what loading a mesh does with its result
// (adjacency, normals, vertex-cache order) on plain arrays. Whatever the bytes, the
// reader either fails or hands out a mesh whose every index and array is in range.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3dx9/mesh_ops.h"
#include "platform/d3dx9/xfile.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

void CheckMesh(const XMeshData& m) {
    const size_t vertices = m.VertexCount();
    Check(m.positions.size() == vertices * 3);
    Check(m.normals.empty() || m.normals.size() == vertices * 3);
    Check(m.texcoords.empty() || m.texcoords.size() == vertices * 2);
    Check(m.colors.empty() || m.colors.size() == vertices);
    Check(m.indices.size() % 3 == 0);
    Check(m.attributes.size() == m.FaceCount());
    Check(!m.materials.empty());
    for (uint32_t i : m.indices) Check(i < vertices);
    for (DWORD a : m.attributes) Check(a < m.materials.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    XMeshData mesh;
    if (FAILED(XFileParseMesh(data, size, &mesh))) {
        Check(mesh.positions.empty() && mesh.indices.empty());
        return 0;
    }
    CheckMesh(mesh);

    // The load path: adjacency without point representatives, smooth normals in a
    // position+normal vertex, then faces ordered for the vertex cache.
    const size_t vertices = mesh.VertexCount(), faces = mesh.FaceCount();
    if (vertices > (1u << 20) || faces > (1u << 20)) return 0;
    std::vector<DWORD> adjacency(faces * 3);
    Check(SUCCEEDED(meshops::AdjacencyFromReps(mesh.indices, vertices, nullptr, adjacency.data())));
    for (DWORD a : adjacency) Check(a == 0xFFFFFFFFu || a < faces);

    const UINT stride = 24;
    std::vector<uint8_t> vbytes(vertices * stride);
    for (size_t v = 0; v < vertices; ++v)
        __builtin_memcpy(&vbytes[v * stride], &mesh.positions[v * 3], 12);
    meshops::ComputeNormals(mesh.indices, vbytes.data(), stride, 12, vertices, {});

    const meshops::Reorder r = meshops::ReorderFaces(mesh.indices, mesh.attributes, vertices, true, false);
    Check(r.indices.size() == mesh.indices.size());
    Check(r.faceRemap.size() == faces);
    for (uint32_t i : r.indices) Check(i < vertices);
    for (uint32_t f : r.faceRemap) Check(f < faces);
    return 0;
}
