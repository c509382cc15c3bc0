// xinfo: describes a .X mesh file as the loader reads it.
//
//   xinfo FILE
//
// Prints the file's header, the vertex format (flags by name), vertex and face counts,
// the subsets (attribute table, or the faces per attribute when they interleave), the
// materials, the bounds and what the file holds that the mesh leaves out ("dropped"
// lines).
// Parses only; needs no window or device. A file the loader rejects gives its error
// code and a non-zero exit.
#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/file_read.h"
#include "platform/d3dx9/mesh_ops.h"
#include "platform/d3dx9/xfile.h"
#include "platform/win/entry.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

std::string fvfNames(DWORD fvf) {
    std::string s;
    auto add = [&s](const char* n) { s += s.empty() ? n : std::string(" | ") + n; };
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZ) add("XYZ");
    if (fvf & D3DFVF_NORMAL) add("NORMAL");
    if (fvf & D3DFVF_DIFFUSE) add("DIFFUSE");
    if (fvf & D3DFVF_TEX1) add("TEX1");
    char hex[16];
    std::snprintf(hex, sizeof hex, " (0x%x)", fvf);
    return s + hex;
}

const char* errorName(HRESULT hr) {
    switch (hr) {
        case D3DXFERR_FILENOTFOUND: return "D3DXFERR_FILENOTFOUND";
        case D3DXFERR_BADFILE: return "D3DXFERR_BADFILE (not an .X file)";
        case D3DXFERR_BADFILEVERSION: return "D3DXFERR_BADFILEVERSION";
        case D3DXFERR_BADFILETYPE: return "D3DXFERR_BADFILETYPE";
        case D3DXFERR_BADFILEFLOATSIZE: return "D3DXFERR_BADFILEFLOATSIZE";
        case D3DXFERR_PARSEERROR: return "D3DXFERR_PARSEERROR";
        case D3DXERR_INVALIDDATA: return "D3DXERR_INVALIDDATA";
        default: return "error";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: xinfo FILE\n");
        return 2;
    }
    std::string bytes;
    HRESULT hr = d3dxfile::ReadWholeFile(win::Widen(argv[1]).c_str(), &bytes);
    XMeshData x;
    if (SUCCEEDED(hr)) hr = XFileParseMesh(bytes.data(), bytes.size(), &x);
    if (FAILED(hr)) {
        std::fprintf(stderr, "xinfo: %s: %s 0x%08x\n", argv[1], errorName(hr), static_cast<unsigned>(hr));
        return 1;
    }
    std::printf("file      %s\n", argv[1]);
    // The header says which of the forms (text, binary, compressed) and float size.
    std::string header = bytes.substr(0, 16);
    for (char& c : header)
        if (c < ' ' || c > '~') c = '?';
    std::printf("header    %s\n", header.c_str());
    std::printf("format    %s, %u bytes per vertex\n", fvfNames(x.Fvf()).c_str(), D3DXGetFVFVertexSize(x.Fvf()));
    std::printf("vertices  %zu\nfaces     %zu\nindices   %s\n", x.VertexCount(), x.FaceCount(),
                x.VertexCount() > 0xFFFF ? "32-bit" : "16-bit");

    const std::vector<D3DXATTRIBUTERANGE> table = meshops::TableFromRuns(x.indices, x.attributes);
    if (!table.empty()) {
        std::printf("subsets   %zu (attribute table)\n", table.size());
        for (const D3DXATTRIBUTERANGE& r : table)
            std::printf("  id %u: faces %u..%u, vertices %u..%u\n", r.AttribId, r.FaceStart,
                        r.FaceStart + r.FaceCount - 1, r.VertexStart, r.VertexStart + r.VertexCount - 1);
    } else {
        std::map<DWORD, size_t> faces;
        for (DWORD a : x.attributes) ++faces[a];
        std::printf("subsets   %zu (interleaved; no table until sorted)\n", faces.size());
        for (const auto& f : faces) std::printf("  id %u: %zu faces\n", f.first, f.second);
    }
    for (size_t i = 0; i < x.materials.size(); ++i) {
        const XMaterial& m = x.materials[i];
        std::printf("material  %zu: diffuse %.3f %.3f %.3f %.3f%s%s\n", i, m.diffuse[0], m.diffuse[1], m.diffuse[2],
                    m.diffuse[3], m.textureFilename.empty() ? "" : ", texture ", m.textureFilename.c_str());
    }
    float lo[3] = {x.positions[0], x.positions[1], x.positions[2]}, hi[3] = {lo[0], lo[1], lo[2]};
    for (size_t v = 0; v < x.VertexCount(); ++v)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], x.positions[v * 3 + k]);
            hi[k] = std::max(hi[k], x.positions[v * 3 + k]);
        }
    std::printf("bounds    (%.4f, %.4f, %.4f) .. (%.4f, %.4f, %.4f)\n", lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
    std::printf("size      %.4f x %.4f x %.4f\n", hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
    for (const std::string& note : x.notes) std::printf("dropped   %s\n", note.c_str());
    return 0;
}
