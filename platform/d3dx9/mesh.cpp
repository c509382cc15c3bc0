// mesh.cpp: ID3DXMesh over device vertex and index buffers, and the mesh functions.
#include "platform/d3dx9/mesh.h"
#include "platform/win/com_object.h"

#include "platform/d3dx9/file_read.h"
#include "platform/d3dx9/mesh_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <map>
#include <string>
#include <new>
#include <vector>

namespace {

using meshops::FvfLayout;

// Maps a pair of option bits to a pool. The caller passes the vertex or the index pair, so the two
// buffers can live in different pools. The managed bit wins if both are set, and neither means the
// default pool.
D3DPOOL PoolOf(DWORD options, DWORD managed, DWORD systemmem) {
    if (options & managed) return D3DPOOL_MANAGED;
    if (options & systemmem) return D3DPOOL_SYSTEMMEM;
    return D3DPOOL_DEFAULT;
}

// Joins two device buffers and a vertex declaration with two arrays in ordinary memory: an
// attribute id per face and a table of face ranges. The table describes the current face order, so
// whatever reorders faces must replace indices, attributes and table together. Objects are made
// through CreateMesh, which checks the sizes that the methods rely on, and end through Release, as
// the destructor is private.
class Mesh final : public ComObject<ID3DXMesh> {
public:
    // Cannot report an error, so it only stores values and takes the device reference; Create does
    // the work that may fail. Every face starts with attribute 0, making the new mesh a single
    // subset.
    Mesh(IDirect3DDevice9* device, DWORD options, DWORD fvf, DWORD faces, DWORD vertices)
        : device_(device), options_(options), fvf_(fvf), faces_(faces), vertices_(vertices),
          layout_(meshops::LayoutOf(fvf)), attributes_(faces, 0) {
        device_->AddRef();
    }

    // Makes the vertex buffer, index buffer and declaration in turn. On failure it returns at once
    // and leaves what exists to the destructor. Call it once per object, since a second call would
    // overwrite the pointers without releasing them.
    HRESULT Create() {
        const DWORD indexBytes = (options_ & D3DXMESH_32BIT) ? 4 : 2;
        DWORD vbUsage = 0, ibUsage = 0;
        if (options_ & D3DXMESH_VB_DYNAMIC) vbUsage |= D3DUSAGE_DYNAMIC;
        if (options_ & D3DXMESH_IB_DYNAMIC) ibUsage |= D3DUSAGE_DYNAMIC;
        if (options_ & D3DXMESH_POINTS) vbUsage |= ibUsage |= D3DUSAGE_POINTS;
        // This product and the index size below cannot overflow, because CreateMesh has already
        // limited both to 0x7FFFFFFF bytes.
        HRESULT hr = device_->CreateVertexBuffer(vertices_ * layout_.stride, vbUsage, fvf_,
                                                 PoolOf(options_, D3DXMESH_VB_MANAGED, D3DXMESH_VB_SYSTEMMEM),
                                                 &vb_, nullptr);
        if (FAILED(hr)) return hr;
        // Three indices per face: 100 faces take 600 bytes with 16-bit indices and 1200 with
        // 32-bit ones.
        hr = device_->CreateIndexBuffer(faces_ * 3 * indexBytes, ibUsage,
                                        indexBytes == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                        PoolOf(options_, D3DXMESH_IB_MANAGED, D3DXMESH_IB_SYSTEMMEM), &ib_,
                                        nullptr);
        if (FAILED(hr)) return hr;
        D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE];
        hr = D3DXDeclaratorFromFVF(fvf_, decl);
        if (FAILED(hr)) return hr;
        return device_->CreateVertexDeclaration(decl, &decl_);
    }


    // ---- ID3DXBaseMesh
    HRESULT DrawSubset(DWORD attribId) override {
        // The bindings are set on every call and stay on the device afterwards, so code that draws
        // something else next must bind its own.
        device_->SetStreamSource(0, vb_, 0, layout_.stride);
        device_->SetIndices(ib_);
        device_->SetVertexDeclaration(decl_);
        // With a table, only the first non-empty range with this id is drawn, so a table must keep
        // all faces of a subset in one range. The range's vertex bounds are passed on, and
        // FaceStart * 3 turns a face number into an index position.
        if (!table_.empty()) {
            for (const D3DXATTRIBUTERANGE& r : table_)
                if (r.AttribId == attribId && r.FaceCount > 0)
                    return device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, r.VertexStart, r.VertexCount,
                                                         r.FaceStart * 3, r.FaceCount);
            // An id that has no faces is not an error; nothing is drawn.
            return D3D_OK;
        }
        // No table: draw each run of faces with this attribute.
        HRESULT result = D3D_OK;
        // With attributes 0, 0, 1, 0 and attribId 0 this draws faces 0 to 1, skips face 2 and
        // draws face 3, in two calls. The vertices a run uses are not known here, so each call
        // names the full vertex range.
        for (DWORD f = 0; f < faces_;) {
            if (attributes_[f] != attribId) {
                ++f;
                continue;
            }
            DWORD e = f;
            while (e < faces_ && attributes_[e] == attribId) ++e;
            const HRESULT hr =
                device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertices_, f * 3, e - f);
            // A failed run does not stop the later ones; the last failure is what the caller gets.
            if (FAILED(hr)) result = hr;
            f = e;
        }
        return result;
    }
    DWORD GetNumFaces() override { return faces_; }
    DWORD GetNumVertices() override { return vertices_; }
    DWORD GetFVF() override { return fvf_; }
    HRESULT GetDeclaration(D3DVERTEXELEMENT9 decl[MAX_FVF_DECL_SIZE]) override {
        return D3DXDeclaratorFromFVF(fvf_, decl);
    }
    DWORD GetNumBytesPerVertex() override { return layout_.stride; }
    DWORD GetOptions() override { return options_; }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        // The caller receives its own reference and must release it. The two buffer getters below
        // follow the same rule.
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }
    HRESULT CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** out) override;
    HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        vb_->AddRef();
        *pp = vb_;
        return D3D_OK;
    }
    HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** pp) override {
        if (!pp) return D3DERR_INVALIDCALL;
        ib_->AddRef();
        *pp = ib_;
        return D3D_OK;
    }
    // Offset and size 0 lock the whole buffer. Each successful lock needs its unlock before the
    // mesh is drawn.
    HRESULT LockVertexBuffer(DWORD flags, void** pp) override { return vb_->Lock(0, 0, pp, flags); }
    HRESULT UnlockVertexBuffer() override { return vb_->Unlock(); }
    HRESULT LockIndexBuffer(DWORD flags, void** pp) override { return ib_->Lock(0, 0, pp, flags); }
    HRESULT UnlockIndexBuffer() override { return ib_->Unlock(); }
    // Call it with a null table to learn the count, then again with an array. The incoming *size
    // is not read, so the array must have room for every range.
    HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) override {
        if (!size) return D3DERR_INVALIDCALL;
        if (table) std::copy(table_.begin(), table_.end(), table);
        *size = static_cast<DWORD>(table_.size());
        return D3D_OK;
    }
    // reps names, for each vertex, the vertex it counts as, so that duplicated corners can join
    // faces. adjacency needs room for three entries per face.
    HRESULT ConvertPointRepsToAdjacency(const DWORD* reps, DWORD* adjacency) override {
        if (!adjacency) return D3DERR_INVALIDCALL;
        std::vector<uint32_t> indices;
        HRESULT hr = ReadIndices(&indices);
        if (FAILED(hr)) return hr;
        return meshops::AdjacencyFromReps(indices, vertices_, reps, adjacency);
    }
    HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) override;

    // ---- ID3DXMesh
    HRESULT LockAttributeBuffer(DWORD, DWORD** pp) override {
        // Hands out the live array, so edits count at once and unlocking has nothing to do. They
        // do not change table_: while a table exists DrawSubset keeps using its ranges, until
        // SetAttributeTable or OptimizeInplace replaces them. Do not keep the pointer across
        // OptimizeInplace, which assigns the array.
        if (!pp) return D3DERR_INVALIDCALL;
        *pp = attributes_.data();
        return D3D_OK;
    }
    HRESULT UnlockAttributeBuffer() override { return D3D_OK; }
    HRESULT OptimizeInplace(DWORD flags, const DWORD* adjIn, DWORD* adjOut, DWORD* faceRemap,
                            ID3DXBuffer** vertexRemap) override;
    HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD count) override {
        if (count && !table) return D3DERR_INVALIDCALL;
        // The ranges are copied but not checked against the mesh. A count of 0 empties the table,
        // which sends DrawSubset back to scanning the attributes.
        table_.assign(table, table + count);
        return D3D_OK;
    }

    // ---- for the loader and clones
    HRESULT ReadIndices(std::vector<uint32_t>* out) {
        void* p = nullptr;
        HRESULT hr = ib_->Lock(0, 0, &p, D3DLOCK_READONLY);
        if (FAILED(hr)) return hr;
        out->resize(size_t(faces_) * 3);
        if (options_ & D3DXMESH_32BIT) {
            std::memcpy(out->data(), p, out->size() * 4);
        } else {
            const uint16_t* s = static_cast<const uint16_t*>(p);
            for (size_t i = 0; i < out->size(); ++i) (*out)[i] = s[i];
        }
        return ib_->Unlock();
    }
    // The vector must hold exactly three entries per face, as its size alone decides how much is
    // written. Narrowing to 16 bits loses nothing for indices below the vertex count, since
    // CreateMesh limits such meshes to 65535 vertices.
    HRESULT WriteIndices(const std::vector<uint32_t>& in) {
        void* p = nullptr;
        HRESULT hr = ib_->Lock(0, 0, &p, 0);
        if (FAILED(hr)) return hr;
        if (options_ & D3DXMESH_32BIT) {
            std::memcpy(p, in.data(), in.size() * 4);
        } else {
            uint16_t* d = static_cast<uint16_t*>(p);
            for (size_t i = 0; i < in.size(); ++i) d[i] = static_cast<uint16_t>(in[i]);
        }
        return ib_->Unlock();
    }
    HRESULT ReadVertices(std::vector<uint8_t>* out) {
        void* p = nullptr;
        HRESULT hr = vb_->Lock(0, 0, &p, D3DLOCK_READONLY);
        if (FAILED(hr)) return hr;
        out->assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size_t(vertices_) * layout_.stride);
        return vb_->Unlock();
    }
    // The data must already be in this mesh's layout and no longer than vertices_ * stride,
    // because the copy length comes from the vector.
    HRESULT WriteVertices(const std::vector<uint8_t>& in) {
        void* p = nullptr;
        HRESULT hr = vb_->Lock(0, 0, &p, 0);
        if (FAILED(hr)) return hr;
        std::memcpy(p, in.data(), in.size());
        return vb_->Unlock();
    }
    // Gives the loader and clones direct access. The array must keep one entry per face, as
    // DrawSubset reads it up to faces_.
    std::vector<DWORD>& Attributes() { return attributes_; }
    std::vector<D3DXATTRIBUTERANGE>& Table() { return table_; }
    const FvfLayout& Layout() const { return layout_; }

private:
    // The null checks cover a mesh whose Create stopped halfway. The device goes last because the
    // other objects were created from it.
    ~Mesh() override {
        if (decl_) decl_->Release();
        if (ib_) ib_->Release();
        if (vb_) vb_->Release();
        device_->Release();
    }

    IDirect3DDevice9* device_;
    DWORD options_, fvf_, faces_, vertices_;
    FvfLayout layout_;
    IDirect3DVertexBuffer9* vb_ = nullptr;
    IDirect3DIndexBuffer9* ib_ = nullptr;
    IDirect3DVertexDeclaration9* decl_ = nullptr;
    std::vector<DWORD> attributes_;
    // Empty means that no ranges are known, and DrawSubset then works from attributes_.
    std::vector<D3DXATTRIBUTERANGE> table_;
};

// The one place where a Mesh is constructed, so its checks hold for all of them. The output is set
// only on success and is null after a later failure.
HRESULT CreateMesh(DWORD faces, DWORD vertices, DWORD options, DWORD fvf, IDirect3DDevice9* device, Mesh** out) {
    if (!device || !out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    const FvfLayout layout = meshops::LayoutOf(fvf);
    // Rejecting empty meshes here lets the methods take the address of a first vertex or index
    // without checking for emptiness.
    if (faces == 0 || vertices == 0 || !layout.valid || layout.positionBytes == 0) return D3DERR_INVALIDCALL;
    // 16-bit indices reach vertex 65534; 0xFFFF stays free as GL's restart index.
    if (!(options & D3DXMESH_32BIT) && vertices > 0xFFFF) return D3DERR_INVALIDCALL;
    const DWORD indexBytes = (options & D3DXMESH_32BIT) ? 4 : 2;
    // The products are computed in 64 bits because 32 could wrap into the allowed range:
    // 200,000,000 vertices of 32 bytes are 6,400,000,000 bytes, which would wrap to 2,105,032,704
    // and pass the test.
    if (uint64_t(vertices) * layout.stride > 0x7FFFFFFF || uint64_t(faces) * 3 * indexBytes > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    Mesh* m = new (std::nothrow) Mesh(device, options, fvf, faces, vertices);
    if (!m) return E_OUTOFMEMORY;
    const HRESULT hr = m->Create();
    if (FAILED(hr)) {
        // Runs the destructor, which frees whatever Create had made and the device reference.
        m->Release();
        return hr;
    }
    *out = m;
    return S_OK;
}

// Copies the parts two vertex formats share; parts only the target has are zero.
void ConvertVertex(const uint8_t* src, const FvfLayout& s, uint8_t* dst, const FvfLayout& d) {
    // Clearing first is what leaves target-only parts at zero; it must come before the copies.
    std::memset(dst, 0, d.stride);
    // The position block includes any blend weights. The shorter length wins: a 12-byte position
    // copied into a 16-byte one leaves the fourth float 0.
    std::memcpy(dst, src, std::min(s.positionBytes, d.positionBytes));
    // A negative offset marks a part that the format lacks, so a copy happens only if both formats
    // have it.
    auto copy = [&](int from, int to, UINT bytes) {
        if (from >= 0 && to >= 0) std::memcpy(dst + to, src + from, bytes);
    };
    copy(s.normal, d.normal, 12);
    copy(s.psize, d.psize, 4);
    copy(s.diffuse, d.diffuse, 4);
    copy(s.specular, d.specular, 4);
    // Sets are matched by number, and the smaller float count wins: from two floats to three, 8
    // bytes are copied and the third float stays 0.
    for (UINT i = 0; i < std::min(s.texCount, d.texCount); ++i)
        copy(s.tex[i], d.tex[i], 4 * std::min(s.texFloats[i], d.texFloats[i]));
}

HRESULT Mesh::CloneMeshFVF(DWORD options, DWORD fvf, IDirect3DDevice9* device, ID3DXMesh** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = nullptr;
    Mesh* clone = nullptr;
    // A null device means this mesh's own. The options may change the index width, but asking for
    // 16-bit indices fails here if the mesh has more than 65535 vertices.
    HRESULT hr = CreateMesh(faces_, vertices_, options, fvf, device ? device : device_, &clone);
    if (FAILED(hr)) return hr;
    std::vector<uint8_t> src, dst(size_t(vertices_) * clone->Layout().stride);
    std::vector<uint32_t> indices;
    hr = ReadVertices(&src);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (SUCCEEDED(hr)) {
        for (DWORD v = 0; v < vertices_; ++v)
            ConvertVertex(&src[size_t(v) * layout_.stride], layout_, &dst[size_t(v) * clone->Layout().stride],
                          clone->Layout());
        hr = clone->WriteVertices(dst);
    }
    if (SUCCEEDED(hr)) hr = clone->WriteIndices(indices);
    if (FAILED(hr)) {
        clone->Release();
        return hr;
    }
    // Faces and vertices keep their order in a clone, so the attributes and ranges remain valid as
    // they are.
    clone->Attributes() = attributes_;
    clone->Table() = table_;
    *out = clone;
    return S_OK;
}

// Gives each vertex a representative and leaves the face matching to AdjacencyFromReps. Closeness
// is measured to representatives only and does not chain: with epsilon 1 and x = 0, 0.9, 1.8, the
// second vertex joins the first, but the third is 1.8 away from it and stands for itself.
HRESULT Mesh::GenerateAdjacency(float epsilon, DWORD* adjacency) {
    if (!adjacency) return D3DERR_INVALIDCALL;
    std::vector<uint8_t> verts;
    std::vector<uint32_t> indices;
    HRESULT hr = ReadVertices(&verts);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    // Representatives: the first vertex within epsilon on every axis. A grid of cells
    // epsilon wide holds the representatives; points in one cell are all within epsilon
    // of each other, so a cell holds at most one and each vertex looks at 27 cells.
    std::vector<D3DXVECTOR3> pos(vertices_);
    // Copied out bytewise because vertices lie in a byte array at multiples of the stride; the
    // position is at offset 0.
    for (DWORD v = 0; v < vertices_; ++v) std::memcpy(&pos[v].x, &verts[size_t(v) * layout_.stride], 12);
    std::vector<DWORD> reps(vertices_);
    // A zero, negative or NaN epsilon ends up as 0, which selects exact matching and avoids a
    // division by zero below.
    const double cell = epsilon > 0 ? epsilon : 0;
    std::map<std::array<int64_t, 3>, DWORD> grid;
    std::map<std::array<float, 3>, DWORD> exact;
    for (DWORD v = 0; v < vertices_; ++v) {
        const D3DXVECTOR3& p = pos[v];
        reps[v] = v;
        // Such a vertex keeps itself as representative. A NaN would upset the ordering of the map
        // keys, and neither it nor an infinity can be converted to a cell number.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
        if (cell == 0) {
            // emplace keeps an existing entry, so the first vertex at a position represents all
            // later ones there. 0 and -0 count as the same key.
            reps[v] = exact.emplace(std::array<float, 3>{p.x, p.y, p.z}, v).first->second;
            continue;
        }
        // Kept well below the int64_t maximum of about 9.22e18, so the casts and the steps to
        // neighbouring cells cannot overflow. Vertices beyond it represent themselves.
        const double limit = 4.0e18;
        const std::array<double, 3> q = {p.x / cell, p.y / cell, p.z / cell};
        if (std::fabs(q[0]) > limit || std::fabs(q[1]) > limit || std::fabs(q[2]) > limit) continue;
        const std::array<int64_t, 3> key = {static_cast<int64_t>(std::floor(q[0])),
                                            static_cast<int64_t>(std::floor(q[1])),
                                            static_cast<int64_t>(std::floor(q[2]))};
        bool found = false;
        // Close points can fall on either side of a cell border: with epsilon 0.2, x = 0.95 is in
        // cell 4 and x = 1.05 in cell 5. The scan stops at its first match, so the order of the
        // cells decides between several representatives in reach.
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dz = -1; dz <= 1 && !found; ++dz) {
                    auto it = grid.find({key[0] + dx, key[1] + dy, key[2] + dz});
                    if (it == grid.end()) continue;
                    const D3DXVECTOR3& r = pos[it->second];
                    if (std::fabs(r.x - p.x) <= epsilon && std::fabs(r.y - p.y) <= epsilon &&
                        std::fabs(r.z - p.z) <= epsilon) {
                        reps[v] = it->second;
                        found = true;
                    }
                }
        // Only vertices without a match enter the grid, which is why every entry in it is a
        // representative.
        if (!found) grid.emplace(key, v);
    }
    return meshops::AdjacencyFromReps(indices, vertices_, reps.data(), adjacency);
}

// Computes the whole new order first, then writes the buffers, then updates attributes and table,
// and last fills the optional outputs. In both remap arrays the position is the new number and the
// value the old one.
HRESULT Mesh::OptimizeInplace(DWORD flags, const DWORD* adjIn, DWORD* adjOut, DWORD* faceRemap,
                              ID3DXBuffer** vertexRemap) {
    if (vertexRemap) *vertexRemap = nullptr;
    std::vector<uint8_t> verts;
    std::vector<uint32_t> indices;
    HRESULT hr = ReadVertices(&verts);
    if (SUCCEEDED(hr)) hr = ReadIndices(&indices);
    if (FAILED(hr)) return hr;
    // Checked before anything is written, so a bad index leaves the mesh as it was.
    for (uint32_t i : indices)
        if (i >= vertices_) return D3DERR_INVALIDCALL;

    // Either flag asks for cache ordering. Vertices are renumbered only along with it, and only if
    // the caller has not asked to leave them alone. With neither flag ReorderFaces still runs and
    // supplies the table.
    const bool cache = (flags & (D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_STRIPREORDER)) != 0;
    const bool fetch = cache && !(flags & D3DXMESHOPT_IGNOREVERTS);
    const meshops::Reorder r = meshops::ReorderFaces(indices, attributes_, vertices_, cache, fetch);

    ID3DXBuffer* remapBuffer = nullptr;
    if (vertexRemap) {
        // Allocated before the buffers are written, so running out of memory here does not leave
        // the mesh changed.
        hr = D3DXCreateBuffer(vertices_ * sizeof(DWORD), &remapBuffer);
        if (FAILED(hr)) return hr;
        std::memcpy(remapBuffer->GetBufferPointer(), r.vertexRemap.data(), vertices_ * sizeof(DWORD));
    }
    // The move needs a second array, since writing a vertex in place could destroy one that is
    // still to be copied.
    std::vector<uint8_t> moved(verts.size());
    const UINT stride = layout_.stride;
    for (DWORD v = 0; v < vertices_; ++v)
        std::memcpy(&moved[size_t(v) * stride], &verts[size_t(r.vertexRemap[v]) * stride], stride);
    hr = WriteVertices(moved);
    if (SUCCEEDED(hr)) hr = WriteIndices(r.indices);
    if (FAILED(hr)) {
        if (remapBuffer) remapBuffer->Release();
        return hr;
    }
    // Updated only once both buffers hold the new order, so that they describe the same faces.
    attributes_ = r.attributes;
    table_ = r.table;

    if (adjOut) {
        if (adjIn) {
            // Neighbours are stored as old face numbers, so the remap is inverted first. With
            // faceRemap 2, 0, 1, new face 0 was old face 2; oldToNew is then 1, 2, 0, and a
            // neighbour listed as old face 0 becomes 1.
            std::vector<DWORD> oldToNew(faces_);
            for (DWORD f = 0; f < faces_; ++f) oldToNew[r.faceRemap[f]] = f;
            const std::vector<DWORD> in(adjIn, adjIn + size_t(faces_) * 3);  // adjOut may be adjIn
            for (DWORD f = 0; f < faces_; ++f)
                for (int k = 0; k < 3; ++k) {
                    // An entry outside the mesh, such as the 0xFFFFFFFF of an open edge, stays a
                    // missing neighbour and is never used as an index.
                    const DWORD old = in[size_t(r.faceRemap[f]) * 3 + k];
                    adjOut[size_t(f) * 3 + k] = old < faces_ ? oldToNew[old] : 0xFFFFFFFFu;
                }
        } else {
            // Without input adjacency it is derived afresh from the reordered indices, with no
            // representatives given.
            meshops::AdjacencyFromReps(r.indices, vertices_, nullptr, adjOut);
        }
    }
    if (faceRemap) std::copy(r.faceRemap.begin(), r.faceRemap.end(), faceRemap);
    // From here the caller owns the buffer.
    if (vertexRemap) *vertexRemap = remapBuffer;
    return S_OK;
}

// Interleaves the loaded arrays into the mesh's vertex format.
std::vector<uint8_t> PackVertices(const XMeshData& x, const FvfLayout& l) {
    const size_t n = x.VertexCount();
    std::vector<uint8_t> out(n * l.stride, 0);
    for (size_t v = 0; v < n; ++v) {
        uint8_t* d = &out[v * l.stride];
        // The layout comes from x.Fvf() by way of the mesh. Each array read in this loop must have
        // an entry for every vertex: three floats for positions and normals, one packed colour,
        // two floats for texture coordinates.
        std::memcpy(d, &x.positions[v * 3], 12);
        if (l.normal >= 0) std::memcpy(d + l.normal, &x.normals[v * 3], 12);
        if (l.diffuse >= 0) std::memcpy(d + l.diffuse, &x.colors[v], 4);
        if (l.texCount > 0) std::memcpy(d + l.tex[0], &x.texcoords[v * 2], 8);
    }
    return out;
}

// Puts the material array and all texture names into one buffer, names last, with pointers from
// the first part into the second. Releasing the buffer therefore ends the names too. Two
// materials, one of them with the name a.bmp, take two structures plus 6 bytes.
HRESULT MaterialsBuffer(const std::vector<XMaterial>& mats, ID3DXBuffer** out) {
    size_t bytes = mats.size() * sizeof(D3DXMATERIAL);
    for (const XMaterial& m : mats)
        if (!m.textureFilename.empty()) bytes += m.textureFilename.size() + 1;
    if (bytes > 0x7FFFFFFF) return E_OUTOFMEMORY;
    HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(bytes), out);
    if (FAILED(hr)) return hr;
    uint8_t* base = static_cast<uint8_t*>((*out)->GetBufferPointer());
    D3DXMATERIAL* d = reinterpret_cast<D3DXMATERIAL*>(base);
    char* names = reinterpret_cast<char*>(base + mats.size() * sizeof(D3DXMATERIAL));
    for (size_t i = 0; i < mats.size(); ++i) {
        const XMaterial& m = mats[i];
        // The buffer is raw memory, so the structure is constructed in place before its fields are
        // set.
        new (&d[i]) D3DXMATERIAL();
        d[i].MatD3D.Diffuse = D3DXCOLOR(m.diffuse[0], m.diffuse[1], m.diffuse[2], m.diffuse[3]);
        // Ambient is always opaque black, and specular and emissive get alpha 1, as only diffuse
        // brings an alpha of its own.
        d[i].MatD3D.Ambient = D3DXCOLOR(0, 0, 0, 1);
        d[i].MatD3D.Specular = D3DXCOLOR(m.specular[0], m.specular[1], m.specular[2], 1);
        d[i].MatD3D.Emissive = D3DXCOLOR(m.emissive[0], m.emissive[1], m.emissive[2], 1);
        d[i].MatD3D.Power = m.power;
        d[i].pTextureFilename = nullptr;
        // A material without a texture keeps a null pointer rather than an empty string, and took
        // no space in the size count above.
        if (!m.textureFilename.empty()) {
            std::memcpy(names, m.textureFilename.c_str(), m.textureFilename.size() + 1);
            d[i].pTextureFilename = names;
            names += m.textureFilename.size() + 1;
        }
    }
    return S_OK;
}

// Welds vertices at identical positions, for the loader's adjacency.
std::vector<DWORD> PositionReps(const XMeshData& x) {
    // Exact matching only, with no tolerance. If vertices 0 and 2 share a position and 1 does not,
    // the result is 0, 1, 0.
    std::map<std::array<float, 3>, DWORD> first;
    std::vector<DWORD> reps(x.VertexCount());
    for (size_t v = 0; v < reps.size(); ++v) {
        const std::array<float, 3> key = {x.positions[v * 3], x.positions[v * 3 + 1], x.positions[v * 3 + 2]};
        reps[v] = first.emplace(key, static_cast<DWORD>(v)).first->second;
    }
    return reps;
}

}  // namespace

HRESULT D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF,
                          IDirect3DDevice9* pD3DDevice, ID3DXMesh** ppMesh) {
    if (!ppMesh) return D3DERR_INVALIDCALL;
    Mesh* m = nullptr;
    // m stays null unless creation succeeds, so the caller's pointer is also cleared on failure.
    const HRESULT hr = CreateMesh(NumFaces, NumVertices, Options, FVF, pD3DDevice, &m);
    *ppMesh = m;
    return hr;
}

// Parses the data, builds and fills the mesh, then makes each side buffer that was asked for.
// Results stay in local variables until everything has succeeded, so a failure leaves the output
// pointers null.
HRESULT D3DXLoadMeshFromXInMemory(const void* Memory, DWORD SizeOfMemory, DWORD Options,
                                  IDirect3DDevice9* pD3DDevice, ID3DXBuffer** ppAdjacency,
                                  ID3DXBuffer** ppMaterials, ID3DXBuffer** ppEffectInstances,
                                  DWORD* pNumMaterials, ID3DXMesh** ppMesh) {
    if (ppAdjacency) *ppAdjacency = nullptr;
    if (ppMaterials) *ppMaterials = nullptr;
    if (ppEffectInstances) *ppEffectInstances = nullptr;
    if (!ppMesh || !pD3DDevice) return D3DERR_INVALIDCALL;
    *ppMesh = nullptr;
    XMeshData x;
    HRESULT hr = XFileParseMesh(Memory, SizeOfMemory, &x);
    if (FAILED(hr)) return hr;
    // Notes from the parser are only printed; they do not make the load fail.
    for (const std::string& note : x.notes) std::fprintf(stderr, "D3DXLoadMeshFromX: note: %s\n", note.c_str());
    // Matches the limit in CreateMesh: 65535 vertices still fit 16-bit indices, while 65536 force
    // the 32-bit option whatever the caller chose.
    if (x.VertexCount() > 0xFFFF) Options |= D3DXMESH_32BIT;  // the index size follows the data

    Mesh* mesh = nullptr;
    hr = CreateMesh(static_cast<DWORD>(x.FaceCount()), static_cast<DWORD>(x.VertexCount()), Options, x.Fvf(),
                    pD3DDevice, &mesh);
    if (FAILED(hr)) return hr;
    hr = mesh->WriteVertices(PackVertices(x, mesh->Layout()));
    if (SUCCEEDED(hr)) hr = mesh->WriteIndices(x.indices);
    if (FAILED(hr)) {
        mesh->Release();
        return hr;
    }
    mesh->Attributes() = x.attributes;
    mesh->Table() = meshops::TableFromRuns(x.indices, x.attributes);

    ID3DXBuffer *adj = nullptr, *mats = nullptr, *effects = nullptr;
    if (ppAdjacency) {
        hr = D3DXCreateBuffer(static_cast<DWORD>(x.FaceCount() * 3 * sizeof(DWORD)), &adj);
        if (SUCCEEDED(hr)) {
            // Files often repeat a position to give it another normal or texture coordinate.
            // Welding by position lets faces on both sides of such a seam count as neighbours.
            const std::vector<DWORD> reps = PositionReps(x);
            hr = meshops::AdjacencyFromReps(x.indices, x.VertexCount(), reps.data(),
                                            static_cast<DWORD*>(adj->GetBufferPointer()));
        }
    }
    // Each step runs only if the previous ones succeeded, so hr holds the first failure for the
    // common cleanup below.
    if (SUCCEEDED(hr) && ppMaterials) hr = MaterialsBuffer(x.materials, &mats);
    if (SUCCEEDED(hr) && ppEffectInstances)
        hr = D3DXCreateBuffer(static_cast<DWORD>(x.materials.size() * sizeof(D3DXEFFECTINSTANCE)), &effects);
    if (FAILED(hr)) {
        if (adj) adj->Release();
        if (mats) mats->Release();
        if (effects) effects->Release();
        mesh->Release();
        return hr;
    }
    // Nothing can fail from here on; the references pass to the caller.
    if (ppAdjacency) *ppAdjacency = adj;
    if (ppMaterials) *ppMaterials = mats;
    if (ppEffectInstances) *ppEffectInstances = effects;
    if (pNumMaterials) *pNumMaterials = static_cast<DWORD>(x.materials.size());
    *ppMesh = mesh;
    return S_OK;
}

HRESULT D3DXLoadMeshFromXW(const WCHAR* pFilename, DWORD Options, IDirect3DDevice9* pD3DDevice,
                           ID3DXBuffer** ppAdjacency, ID3DXBuffer** ppMaterials,
                           ID3DXBuffer** ppEffectInstances, DWORD* pNumMaterials, ID3DXMesh** ppMesh) {
    // Cleared here as well, because a bad argument or an unreadable file returns before the
    // in-memory loader is reached.
    if (ppMesh) *ppMesh = nullptr;
    if (ppAdjacency) *ppAdjacency = nullptr;
    if (ppMaterials) *ppMaterials = nullptr;
    if (ppEffectInstances) *ppEffectInstances = nullptr;
    if (!pFilename || !ppMesh || !pD3DDevice) return D3DERR_INVALIDCALL;
    std::string bytes;
    const HRESULT hr = d3dxfile::ReadWholeFile(pFilename, &bytes);
    if (FAILED(hr)) return hr;
    return D3DXLoadMeshFromXInMemory(bytes.data(), static_cast<DWORD>(bytes.size()), Options, pD3DDevice,
                                     ppAdjacency, ppMaterials, ppEffectInstances, pNumMaterials, ppMesh);
}

// Uses only the public interface, so it accepts any ID3DXBaseMesh, not just the class above. It
// copies and checks the indices, then rewrites the normals inside the locked vertex buffer.
HRESULT D3DXComputeNormals(ID3DXBaseMesh* pMesh, const DWORD* pAdjacency) {
    if (!pMesh) return D3DERR_INVALIDCALL;
    const FvfLayout l = meshops::LayoutOf(pMesh->GetFVF());
    // The format must already have room for a normal, and its position must be three plain floats
    // without w or blend weights.
    if (!l.valid || l.normal < 0 || l.positionBytes != 12) return D3DERR_INVALIDCALL;
    const DWORD faces = pMesh->GetNumFaces(), vertices = pMesh->GetNumVertices();
    std::vector<uint32_t> indices(size_t(faces) * 3);
    void* p = nullptr;
    HRESULT hr = pMesh->LockIndexBuffer(D3DLOCK_READONLY, &p);
    if (FAILED(hr)) return hr;
    if (pMesh->GetOptions() & D3DXMESH_32BIT) {
        std::memcpy(indices.data(), p, indices.size() * 4);
    } else {
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<const uint16_t*>(p)[i];
    }
    // Unlocked before the range check, so that the early return below leaves nothing locked.
    pMesh->UnlockIndexBuffer();
    for (uint32_t i : indices)
        if (i >= vertices) return D3DERR_INVALIDCALL;
    // Locked for reading and writing, since positions are read and normals stored in the same
    // buffer.
    hr = pMesh->LockVertexBuffer(0, &p);
    if (FAILED(hr)) return hr;
    uint8_t* verts = static_cast<uint8_t*>(p);
    // Stays empty when no adjacency is given. Otherwise the adjacency supplies a representative
    // for each vertex.
    std::vector<uint32_t> reps;
    if (pAdjacency) reps = meshops::RepsFromAdjacency(indices, verts, l.stride, vertices, pAdjacency);
    meshops::ComputeNormals(indices, verts, l.stride, l.normal, vertices, reps);
    return pMesh->UnlockVertexBuffer();
}

// Returns 0 for a format that LayoutOf does not accept, so callers can use 0 as the error value.
UINT D3DXGetFVFVertexSize(DWORD FVF) {
    const FvfLayout l = meshops::LayoutOf(FVF);
    return l.valid ? l.stride : 0;
}

// Takes its offsets from the same LayoutOf that sizes the mesh's vertices, so declaration and data
// agree. For a position, a normal and one two-float texture set, the offsets are 0, 12 and 24,
// followed by the end marker.
HRESULT D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]) {
    if (!pDeclarator) return D3DERR_INVALIDCALL;
    const FvfLayout l = meshops::LayoutOf(FVF);
    if (!l.valid) return D3DERR_INVALIDCALL;
    int n = 0;
    auto add = [&](int offset, BYTE type, BYTE usage, BYTE index) {
        pDeclarator[n++] = {0, static_cast<WORD>(offset), type, D3DDECLMETHOD_DEFAULT, usage, index};
    };
    const DWORD pos = FVF & D3DFVF_POSITION_MASK;
    // POSITIONT marks vertices that are already in screen space, so the device does not transform
    // them again.
    if (pos == D3DFVF_XYZRHW) {
        add(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    } else if (pos == D3DFVF_XYZW) {
        add(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
    } else {
        add(0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // The bytes after x, y, z are blend weights: 20 position bytes give (20 - 12) / 4 = 2
        // weights, declared as FLOAT2 at offset 12. The cap is 4 because no wider float type
        // exists.
        const UINT weights = std::min<UINT>((l.positionBytes - 12) / 4, 4);
        if (weights > 0)
            add(12, static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
    }
    if (l.normal >= 0) add(l.normal, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (l.psize >= 0) add(l.psize, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    // Both colours share one usage, so the usage index tells them apart: 0 for diffuse, 1 for
    // specular.
    if (l.diffuse >= 0) add(l.diffuse, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (l.specular >= 0) add(l.specular, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    // The float types are consecutive values, so a set of two floats becomes FLOAT1 + 1, which is
    // FLOAT2. The set number becomes the usage index.
    for (UINT i = 0; i < l.texCount; ++i)
        add(l.tex[i], static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + l.texFloats[i] - 1), D3DDECLUSAGE_TEXCOORD,
            static_cast<BYTE>(i));
    // The end marker takes an entry too, so the caller's array needs its full declared size.
    pDeclarator[n] = D3DDECL_END();
    return D3D_OK;
}
