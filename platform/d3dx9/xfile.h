// xfile.h: the reader of DirectX .X mesh files (text, binary and MSZIP-compressed).
//
// Role: turns the bytes of a .X file into one triangle mesh in memory, exactly as the
// file has it: its vertex and face order, its left-handed coordinates, its attribute
// subsets in file order. D3DXLoadMeshFromX (mesh.h) builds device buffers from it.
// Use: XMeshData m; HRESULT hr = XFileParseMesh(bytes, size, &m);
// What it does: reads the header ("xof 0302"/"0303", "txt "/"bin "/"tzip"/"bzip",
// "0032"/"0064"); skips template declarations and objects of templates it does not
// use; walks Frame hierarchies applying FrameTransformMatrix; merges every Mesh with
// its MeshNormals (a position with several normals becomes several vertices),
// MeshTextureCoords, MeshVertexColors and MeshMaterialList; fans polygons into
// triangles. Bad input fails with D3DXFERR_BADFILE (not an .X file) or
// D3DXERR_INVALIDDATA / D3DXFERR_PARSEERROR (damaged), never crashes; memory is
// bounded by a small multiple of the input size and nesting by XFILE_MAX_DEPTH.
// Vertex elements of DeclData fill normals, texture coordinates (set 0) and colours
// the mesh's own templates leave out. A binary string's terminator may be the 2-byte
// token exporters write or the DWORD the format describes.
// Objects of templates it does not use are skipped whole by their nesting; those
// that carry indices into the mesh (SkinWeights) are checked all the same. Whatever
// is left out is listed in XMeshData::notes.
// Does NOT: read animations, skin weights, FVFData, progressive meshes or patch
// meshes, touch any device, or write text files.
#pragma once

#include "platform/win/win_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define D3DXFERR_BADOBJECT ((HRESULT)0x88760384)
#define D3DXFERR_PARSEERROR ((HRESULT)0x88760385)
#define D3DXFERR_FILENOTFOUND ((HRESULT)0x88760386)
#define D3DXFERR_BADFILETYPE ((HRESULT)0x88760387)
#define D3DXFERR_BADFILEVERSION ((HRESULT)0x88760388)
#define D3DXFERR_BADFILEFLOATSIZE ((HRESULT)0x88760389)
#define D3DXFERR_BADFILE ((HRESULT)0x8876038B)
#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B59)

#define XFILE_MAX_DEPTH 64
// Decompressed size limit of a compressed file: far beyond any scene mesh, small
// enough that a decompression bomb cannot take the machine.
#define XFILE_MAX_INFLATED (64u << 20)

struct XMaterial {
    float diffuse[4] = {1, 1, 1, 1};  // r, g, b, a
    float power = 0;
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    std::string textureFilename;  // empty when none
};

// One mesh; every per-vertex array is empty or holds one entry per vertex.
struct XMeshData {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // x, y, z per vertex, when the file stores normals
    std::vector<float> texcoords;  // u, v per vertex, when the file stores them
    std::vector<DWORD> colors;     // D3DCOLOR per vertex, when the file stores them
    std::vector<uint32_t> indices;  // three per triangle
    std::vector<DWORD> attributes;  // one per triangle: index into materials
    std::vector<XMaterial> materials;  // at least one
    // What the file holds that the mesh leaves out (skin weights, animations, vertex
    // elements the format has no place for), one line each, for the user to see.
    std::vector<std::string> notes;

    size_t VertexCount() const { return positions.size() / 3; }
    size_t FaceCount() const { return indices.size() / 3; }
    // The vertex format the data carries: D3DFVF_XYZ plus NORMAL, DIFFUSE, TEX1.
    DWORD Fvf() const;
};

// Parses a whole .X file held in memory. On failure `out` is left empty.
HRESULT XFileParseMesh(const void* data, size_t size, XMeshData* out);

// Writers, for tools and tests: re-encode a text .X file as the binary form
// ("bin "), optionally MSZIP-compressed ("bzip"). Floats are written in the header's
// size ("0032" or "0064"). Fails on text the lexer rejects.
HRESULT XFileTextToBinary(const void* text, size_t size, bool compress, std::string* out);
