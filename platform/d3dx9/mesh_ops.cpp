// mesh_ops.cpp: device-free mesh algorithms (see mesh_ops.h).
#include "platform/d3dx9/mesh_ops.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

namespace meshops {

// Walks the format in the fixed order in which Direct3D 9 lays out a vertex: position, normal,
// point size, diffuse, specular, texture coordinates. XYZ with a normal and one 2-float texture
// set gives normal at 12, tex[0] at 24 and stride 32.
FvfLayout LayoutOf(DWORD fvf) {
    FvfLayout l;
    switch (fvf & D3DFVF_POSITION_MASK) {
        case D3DFVF_XYZ: l.positionBytes = 12; break;
        case D3DFVF_XYZRHW:
        case D3DFVF_XYZW: l.positionBytes = 16; break;
        case D3DFVF_XYZB1: l.positionBytes = 16; break;
        case 0x008: l.positionBytes = 20; break;  // XYZB2
        case 0x00a: l.positionBytes = 24; break;  // XYZB3
        case 0x00c: l.positionBytes = 28; break;  // XYZB4
        case 0x00e: l.positionBytes = 32; break;  // XYZB5
        // An unknown position type leaves valid false and stride 0, so callers have to test valid
        // before they use an offset.
        default: return l;
    }
    UINT at = l.positionBytes;
    // Stores the running offset and then advances it, so the order of the calls below is the order
    // in memory.
    auto place = [&at](int* slot, UINT bytes) {
        *slot = static_cast<int>(at);
        at += bytes;
    };
    if (fvf & D3DFVF_NORMAL) place(&l.normal, 12);
    if (fvf & D3DFVF_PSIZE) place(&l.psize, 4);
    if (fvf & D3DFVF_DIFFUSE) place(&l.diffuse, 4);
    if (fvf & D3DFVF_SPECULAR) place(&l.specular, 4);
    l.texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field has four bits and can say up to 15, while tex and texFloats hold eight. A
    // fresh layout is returned so that no offset placed so far leaks out.
    if (l.texCount > 8) return FvfLayout();
    // The 2-bit size code is not the number of floats: 0 means 2, 1 means 3, 2 means 4 and 3 means
    // 1. Set i keeps its code at bit 16 + 2i, so a format without size bits has 2 floats in each
    // set.
    static const UINT floatsOfFormat[4] = {2, 3, 4, 1};
    for (UINT i = 0; i < l.texCount; ++i) {
        l.texFloats[i] = floatsOfFormat[(fvf >> (16 + 2 * i)) & 3];
        place(&l.tex[i], 4 * l.texFloats[i]);
    }
    l.stride = at;
    l.valid = true;
    return l;
}

// Collects the edges, sorts them so that equal ones lie together, and picks a neighbour within
// each group. Faces (0,1,2) and (2,1,3) share edge 1-2 at slots 1 and 3, so adjacency[1] = 1,
// adjacency[3] = 0 and the other four stay 0xFFFFFFFF. The output needs three entries per face and
// is untouched on failure.
HRESULT AdjacencyFromReps(const std::vector<uint32_t>& indices, size_t vertexCount, const DWORD* reps,
                          DWORD* adjacency) {
    const size_t faces = indices.size() / 3;
    // Has to come first, because the indices are used below to look up reps.
    for (uint32_t i : indices)
        if (i >= vertexCount) return D3DERR_INVALIDCALL;
    if (reps)
        for (size_t v = 0; v < vertexCount; ++v)
            if (reps[v] >= vertexCount) return D3DERR_INVALIDCALL;
    auto rep = [&](uint32_t v) { return reps ? reps[v] : v; };

    // Each edge once, keyed by its unordered end points; `forward` says a < b.
    struct Edge {
        uint64_t key;
        uint32_t slot;  // face * 3 + corner
        bool forward;
    };
    std::vector<Edge> edges;
    edges.reserve(indices.size());
    for (size_t s = 0; s < faces * 3; ++s) {
        const uint32_t a = rep(indices[s]);
        // The next corner of the same face, wrapping at the third: slot 5 is paired with slot 3,
        // not with slot 6 of the next face.
        const uint32_t b = rep(indices[s - s % 3 + (s % 3 + 1) % 3]);
        adjacency[s] = 0xFFFFFFFFu;
        if (a == b) continue;  // a degenerate edge joins nothing
        // Widened to 64 bits before the shift, so both end points fit in one key.
        const uint64_t lo = std::min(a, b), hi = std::max(a, b);
        edges.push_back({(lo << 32) | hi, static_cast<uint32_t>(s), a < b});
    }
    // Stable, so equal edges stay in slot order and the lowest-numbered suitable face wins when
    // more than two share an edge.
    std::stable_sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.key < y.key; });

    for (size_t g = 0; g < edges.size();) {
        size_t end = g;
        while (end < edges.size() && edges[end].key == edges[g].key) ++end;
        // Prefer a face that runs the edge the other way (consistent winding). A face
        // gives at most one entry per direction, so among the first two entries of a
        // direction (other than the edge itself) there is one of another face if any.
        size_t firstOf[2][3];
        int have[2] = {0, 0};
        for (size_t j = g; j < end; ++j) {
            const int d = edges[j].forward ? 1 : 0;
            // Keeping three candidates per direction bounds the search for each edge, however many
            // faces meet there.
            if (have[d] < 3) firstOf[d][have[d]++] = j;
        }
        for (size_t i = g; i < end; ++i) {
            const uint32_t face = edges[i].slot / 3;
            const int same = edges[i].forward ? 1 : 0;
            uint32_t found = 0xFFFFFFFFu;
            // The first pass tries the opposite direction; the second accepts the same direction,
            // so a neighbour with flipped winding is still found.
            for (int pass = 0; pass < 2 && found == 0xFFFFFFFFu; ++pass) {
                const int d = pass == 0 ? 1 - same : same;
                for (int k = 0; k < have[d] && found == 0xFFFFFFFFu; ++k) {
                    const size_t j = firstOf[d][k];
                    // Comparing faces as well as entries matters when two corners of a face share
                    // a representative: corners 5,7,5 give 5-7 in both directions, and the face
                    // would become its own neighbour.
                    if (j != i && edges[j].slot / 3 != face) found = edges[j].slot / 3;
                }
            }
            adjacency[edges[i].slot] = found;
        }
        g = end;
    }
    return S_OK;
}

namespace {

// Union-find lookup. It shortens the path as it walks, which is why parent is not const.
uint32_t FindRoot(std::vector<uint32_t>& parent, uint32_t v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

void Unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = FindRoot(parent, a);
    b = FindRoot(parent, b);
    if (a == b) return;
    // The smaller root always wins, so a set's root is its smallest vertex index.
    if (a < b) parent[b] = a;
    else parent[a] = b;
}

// Copies the bytes, so the stride need not suit float alignment. It relies on the position being
// the first 12 bytes of the vertex.
D3DXVECTOR3 PositionAt(const uint8_t* vertices, UINT stride, uint32_t v) {
    D3DXVECTOR3 p;
    std::memcpy(&p.x, vertices + size_t(v) * stride, 12);
    return p;
}

}  // namespace

// Tests both ends of each shared edge against all three corners of the neighbour and unites those
// at the same position. Unions chain, so a fan of neighbouring faces ends up with one
// representative for its centre. The indices are not range-checked here.
std::vector<uint32_t> RepsFromAdjacency(const std::vector<uint32_t>& indices, const uint8_t* vertices,
                                        UINT stride, size_t vertexCount, const DWORD* adjacency) {
    std::vector<uint32_t> parent(vertexCount);
    std::iota(parent.begin(), parent.end(), 0u);
    const size_t faces = indices.size() / 3;
    for (size_t f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            const DWORD g = adjacency[f * 3 + k];
            // Skips the 0xFFFFFFFF marker and any other face number out of range.
            if (g >= faces) continue;
            for (int e = 0; e < 2; ++e) {
                const uint32_t a = indices[f * 3 + (k + e) % 3];
                const uint8_t* pa = vertices + size_t(a) * stride;
                for (int c = 0; c < 3; ++c) {
                    const uint32_t b = indices[size_t(g) * 3 + c];
                    // Equality is bitwise: positions that differ by rounding, or 0.0 and -0.0,
                    // stay apart.
                    if (std::memcmp(pa, vertices + size_t(b) * stride, 12) == 0) Unite(parent, a, b);
                }
            }
        }
    }
    // Flattens the trees so that a single lookup in the result gives the representative.
    for (size_t v = 0; v < vertexCount; ++v) parent[v] = FindRoot(parent, static_cast<uint32_t>(v));
    return parent;
}

// Sums the weighted face normals at each representative, then gives every vertex the normalised
// sum of its own representative. Indices and reps must be below vertexCount, and normalOffset must
// be a real offset, not -1.
void ComputeNormals(const std::vector<uint32_t>& indices, uint8_t* vertices, UINT stride, int normalOffset,
                    size_t vertexCount, const std::vector<uint32_t>& reps) {
    std::vector<D3DXVECTOR3> sum(vertexCount);
    auto slot = [&](uint32_t v) { return reps.empty() ? v : reps[v]; };
    for (size_t f = 0; f + 2 < indices.size(); f += 3) {
        const uint32_t v[3] = {indices[f], indices[f + 1], indices[f + 2]};
        const D3DXVECTOR3 p[3] = {PositionAt(vertices, stride, v[0]), PositionAt(vertices, stride, v[1]),
                                  PositionAt(vertices, stride, v[2])};
        D3DXVECTOR3 e1 = p[1] - p[0], e2 = p[2] - p[0], n;
        D3DXVec3Cross(&n, &e1, &e2);  // clockwise front faces, left-handed: the outward side
        // A face without area has no direction. Skipping it also keeps zero-length edges out of
        // the angle computation.
        if (D3DXVec3LengthSq(&n) == 0.0f) continue;
        D3DXVec3Normalize(&n, &n);
        for (int k = 0; k < 3; ++k) {
            D3DXVECTOR3 a = p[(k + 1) % 3] - p[k], b = p[(k + 2) % 3] - p[k];
            D3DXVec3Normalize(&a, &a);
            D3DXVec3Normalize(&b, &b);
            // Rounding can push the dot product just past 1, where acos gives NaN and would spoil
            // the whole sum. Weighting by angle makes the split of a quad irrelevant: a square's
            // corner counts 90 degrees, whole or as 45 + 45.
            const float angle = std::acos(std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&a, &b))));
            sum[slot(v[k])] += n * angle;
        }
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        D3DXVECTOR3 n = sum[slot(static_cast<uint32_t>(v))];
        D3DXVec3Normalize(&n, &n);
        std::memcpy(vertices + v * stride + normalOffset, &n.x, 12);
    }
}

// Attributes {0,0,1} with indices 0,1,2, 2,1,3, 4,5,6 give {0,0,2,0,4} and {1,2,1,4,3}. The vertex
// range spans the lowest to the highest index used, so it can include vertices that the subset
// does not use.
std::vector<D3DXATTRIBUTERANGE> TableFromRuns(const std::vector<uint32_t>& indices,
                                              const std::vector<DWORD>& attributes) {
    std::vector<D3DXATTRIBUTERANGE> table;
    std::vector<DWORD> seen;
    for (size_t f = 0; f < attributes.size();) {
        const DWORD id = attributes[f];
        // One entry cannot describe two separate runs, so an id that returns later voids the whole
        // table.
        if (std::find(seen.begin(), seen.end(), id) != seen.end()) return {};
        seen.push_back(id);
        size_t end = f;
        uint32_t lo = UINT32_MAX, hi = 0;
        while (end < attributes.size() && attributes[end] == id) {
            for (int k = 0; k < 3; ++k) {
                lo = std::min(lo, indices[end * 3 + k]);
                hi = std::max(hi, indices[end * 3 + k]);
            }
            ++end;
        }
        table.push_back({id, static_cast<DWORD>(f), static_cast<DWORD>(end - f), lo, hi - lo + 1});
        f = end;
    }
    return table;
}

namespace {

// meshoptimizer emits whole input triangles; find which input face each output one is.
// Corner order is matched first as is, then rotated, so a rotated copy is also found.
void MatchFaces(const std::vector<uint32_t>& in, const std::vector<uint32_t>& out, const uint32_t* faceIds,
                uint32_t* remap) {
    std::map<std::array<uint32_t, 3>, std::vector<uint32_t>> byCorners;
    const size_t n = in.size() / 3;
    // Filled from the last face to the first, so that pop_back hands out identical triangles in
    // input order.
    for (size_t t = n; t-- > 0;) byCorners[{in[t * 3], in[t * 3 + 1], in[t * 3 + 2]}].push_back(faceIds[t]);
    for (size_t t = 0; t < n; ++t) {
        const uint32_t a = out[t * 3], b = out[t * 3 + 1], c = out[t * 3 + 2];
        // Only rotations are tried, because they keep the winding; a mirrored triangle counts as a
        // different face.
        const std::array<uint32_t, 3> keys[3] = {{a, b, c}, {b, c, a}, {c, a, b}};
        remap[t] = faceIds[t];
        for (const auto& key : keys) {
            auto it = byCorners.find(key);
            if (it != byCorners.end() && !it->second.empty()) {
                remap[t] = it->second.back();
                // Takes the face out of the pool, so duplicates each get their own id.
                it->second.pop_back();
                break;
            }
        }
    }
}

}  // namespace

// The steps depend on their order: faces are grouped by attribute, ordered for the cache within
// each group, and only then are vertices numbered by first use in the final face order. The table
// comes last because it holds new vertex numbers.
Reorder ReorderFaces(const std::vector<uint32_t>& indices, const std::vector<DWORD>& attributes, size_t vertexCount,
                     bool cache, bool fetch) {
    const size_t faces = attributes.size();
    Reorder r;
    r.faceRemap.resize(faces);
    std::iota(r.faceRemap.begin(), r.faceRemap.end(), 0u);
    std::stable_sort(r.faceRemap.begin(), r.faceRemap.end(),
                     [&](uint32_t a, uint32_t b) { return attributes[a] < attributes[b]; });

    r.indices.resize(faces * 3);
    for (size_t f = 0; f < faces; ++f)
        for (int k = 0; k < 3; ++k) r.indices[f * 3 + k] = indices[size_t(r.faceRemap[f]) * 3 + k];

    if (cache) {
        // Works on one subset at a time, so attributes stay in single runs and the table can be
        // built.
        for (size_t s = 0; s < faces;) {
            size_t e = s;
            while (e < faces && attributes[r.faceRemap[e]] == attributes[r.faceRemap[s]]) ++e;
            std::vector<uint32_t> sub(r.indices.begin() + s * 3, r.indices.begin() + e * 3);
            std::vector<uint32_t> opt(sub.size());
            meshopt_optimizeVertexCache(opt.data(), sub.data(), sub.size(), vertexCount);
            // A copy, since MatchFaces writes to the same stretch of faceRemap that the ids come
            // from.
            const std::vector<uint32_t> ids(r.faceRemap.begin() + s, r.faceRemap.begin() + e);
            MatchFaces(sub, opt, ids.data(), &r.faceRemap[s]);
            // Rebuilt from the source faces instead of taken from opt, so each face keeps its
            // original corner order and agrees with faceRemap.
            for (size_t t = s; t < e; ++t)
                for (int k = 0; k < 3; ++k) r.indices[t * 3 + k] = indices[size_t(r.faceRemap[t]) * 3 + k];
            s = e;
        }
    }

    r.vertexRemap.resize(vertexCount);
    std::iota(r.vertexRemap.begin(), r.vertexRemap.end(), 0u);
    if (fetch && vertexCount > 0) {
        std::vector<uint32_t> oldToNew(vertexCount);
        // Returns how many vertices are in use and marks the rest ~0u. With indices 3,1,2 and five
        // vertices, 3, 1 and 2 become 0, 1 and 2, then unused 0 and 4 become 3 and 4, so
        // vertexRemap is {3,1,2,0,4}.
        size_t used = meshopt_optimizeVertexFetchRemap(oldToNew.data(), r.indices.data(), r.indices.size(),
                                                       vertexCount);
        // Vertices that no face uses keep their relative order after the used ones.
        for (size_t v = 0; v < vertexCount; ++v)
            if (oldToNew[v] == ~0u) oldToNew[v] = static_cast<uint32_t>(used++);
        // Inverts the map: the indices need old to new, while callers moving vertex data get new
        // to old.
        for (size_t v = 0; v < vertexCount; ++v) r.vertexRemap[oldToNew[v]] = static_cast<uint32_t>(v);
        for (uint32_t& i : r.indices) i = oldToNew[i];
    }

    r.attributes.resize(faces);
    for (size_t f = 0; f < faces; ++f) r.attributes[f] = attributes[r.faceRemap[f]];
    r.table = TableFromRuns(r.indices, r.attributes);
    return r;
}

float Acmr(const std::vector<uint32_t>& indices, size_t vertexCount) {
    if (indices.empty()) return 0.0f;
    // The result is vertex transforms per triangle, at worst 3. The two zeros set no warp or
    // primitive group limit.
    return meshopt_analyzeVertexCache(indices.data(), indices.size(), vertexCount, 16, 0, 0).acmr;
}

}  // namespace meshops
