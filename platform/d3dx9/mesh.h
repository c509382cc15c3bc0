// mesh.h: D3DX meshes: ID3DXMesh, loading from .X files, normals, adjacency and
// vertex-cache ordering.
//
// Role: a triangle list in a device vertex buffer and index buffer, with one
// attribute (subset id) per face, drawn one subset at a time.
// Use: D3DXLoadMeshFromX(path, D3DXMESH_MANAGED, device, ..., &mesh); optionally
// CloneMeshFVF to add a normal, D3DXComputeNormals, ConvertPointRepsToAdjacency and
// OptimizeInplace(D3DXMESHOPT_VERTEXCACHE, ...); then DrawSubset(id) inside
// BeginScene/EndScene with an effect pass or shaders bound. DrawSubset sets stream 0,
// the indices and the mesh's vertex declaration on the device.
// The mesh keeps its vertices and faces in the device buffers (managed pool with
// D3DXMESH_MANAGED; 32-bit indices with D3DXMESH_32BIT) and its attributes on the CPU.
// Does NOT: support progressive, skinned or patch meshes, D3DXMESH_VB_SHARE, or
// vertices beyond stream 0. OptimizeInplace keeps the vertex count (vertices that no
// face uses move to the end instead of being dropped).
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/buffer.h"
#include "platform/d3dx9/math.h"
#include "platform/d3dx9/xfile.h"

// ---- options ----------------------------------------------------------------------
#define D3DXMESH_32BIT 0x001
#define D3DXMESH_DONOTCLIP 0x002
#define D3DXMESH_POINTS 0x004
#define D3DXMESH_RTPATCHES 0x008
#define D3DXMESH_NPATCHES 0x4000
#define D3DXMESH_VB_SYSTEMMEM 0x010
#define D3DXMESH_VB_MANAGED 0x020
#define D3DXMESH_VB_WRITEONLY 0x040
#define D3DXMESH_VB_DYNAMIC 0x080
#define D3DXMESH_VB_SOFTWAREPROCESSING 0x8000
#define D3DXMESH_IB_SYSTEMMEM 0x100
#define D3DXMESH_IB_MANAGED 0x200
#define D3DXMESH_IB_WRITEONLY 0x400
#define D3DXMESH_IB_DYNAMIC 0x800
#define D3DXMESH_IB_SOFTWAREPROCESSING 0x10000
#define D3DXMESH_VB_SHARE 0x1000
#define D3DXMESH_USEHWONLY 0x2000
#define D3DXMESH_SYSTEMMEM 0x110
#define D3DXMESH_MANAGED 0x220
#define D3DXMESH_WRITEONLY 0x440
#define D3DXMESH_DYNAMIC 0x880
#define D3DXMESH_SOFTWAREPROCESSING 0x18000

#define D3DXMESHOPT_COMPACT 0x01000000
#define D3DXMESHOPT_ATTRSORT 0x02000000
#define D3DXMESHOPT_VERTEXCACHE 0x04000000
#define D3DXMESHOPT_STRIPREORDER 0x08000000
#define D3DXMESHOPT_IGNOREVERTS 0x10000000
#define D3DXMESHOPT_DONOTSPLIT 0x20000000
#define D3DXMESHOPT_DEVICEINDEPENDENT 0x00400000

#define MAX_FVF_DECL_SIZE (MAXD3DDECLLENGTH + 1)

struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;
    DWORD VertexCount;
};

struct D3DXMATERIAL {
    struct {
        D3DXCOLOR Diffuse, Ambient, Specular, Emissive;
        float Power;
    } MatD3D;
    char* pTextureFilename;  // points into the same buffer; null when none
};

struct D3DXEFFECTINSTANCE {
    char* pEffectFilename;
    DWORD NumDefaults;
    void* pDefaults;
};

// ---- interfaces -------------------------------------------------------------------------
struct ID3DXBaseMesh : public IUnknown {
    virtual HRESULT DrawSubset(DWORD AttribId) = 0;
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetFVF() = 0;
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9 Declaration[MAX_FVF_DECL_SIZE]) = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT CloneMeshFVF(DWORD Options, DWORD FVF, IDirect3DDevice9* pD3DDevice,
                                 struct ID3DXMesh** ppCloneMesh) = 0;
    virtual HRESULT GetVertexBuffer(IDirect3DVertexBuffer9** ppVB) = 0;
    virtual HRESULT GetIndexBuffer(IDirect3DIndexBuffer9** ppIB) = 0;
    virtual HRESULT LockVertexBuffer(DWORD Flags, void** ppData) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD Flags, void** ppData) = 0;
    virtual HRESULT UnlockIndexBuffer() = 0;
    // With a null table, *pAttribTableSize receives the number of entries.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* pAttribTable, DWORD* pAttribTableSize) = 0;
    // Null reps: vertices are their own representatives. Three entries per face, for the
    // edges (v0,v1), (v1,v2), (v2,v0); 0xFFFFFFFF where no other face shares the edge.
    virtual HRESULT ConvertPointRepsToAdjacency(const DWORD* pPRep, DWORD* pAdjacency) = 0;
    // Adjacency from vertex positions equal within epsilon.
    virtual HRESULT GenerateAdjacency(float Epsilon, DWORD* pAdjacency) = 0;
};

struct ID3DXMesh : public ID3DXBaseMesh {
    // One DWORD per face. The attribute table is not rebuilt on unlock (OptimizeInplace
    // or SetAttributeTable do that); without a table DrawSubset draws by the buffer.
    virtual HRESULT LockAttributeBuffer(DWORD Flags, DWORD** ppData) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;
    // Flags D3DXMESHOPT_*: ATTRSORT sorts faces by attribute and builds the attribute
    // table; VERTEXCACHE and STRIPREORDER also reorder faces within each subset for the
    // vertex cache and vertices for fetch (unless IGNOREVERTS). Remaps map new to old.
    virtual HRESULT OptimizeInplace(DWORD Flags, const DWORD* pAdjacencyIn, DWORD* pAdjacencyOut,
                                    DWORD* pFaceRemap, ID3DXBuffer** ppVertexRemap) = 0;
    virtual HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* pAttribTable, DWORD cAttribTableSize) = 0;
};
typedef ID3DXMesh* LPD3DXMESH;
typedef ID3DXBaseMesh* LPD3DXBASEMESH;

// ---- functions -------------------------------------------------------------------------
HRESULT D3DXCreateMeshFVF(DWORD NumFaces, DWORD NumVertices, DWORD Options, DWORD FVF,
                          IDirect3DDevice9* pD3DDevice, ID3DXMesh** ppMesh);

// Loads every mesh of a .X file (merged into one, frames applied). Out buffers:
// adjacency (3 DWORDs per face), materials (D3DXMATERIAL array followed by the texture
// names), effect instances (one empty D3DXEFFECTINSTANCE per material). Each may be null.
HRESULT D3DXLoadMeshFromXW(const WCHAR* pFilename, DWORD Options, IDirect3DDevice9* pD3DDevice,
                           ID3DXBuffer** ppAdjacency, ID3DXBuffer** ppMaterials,
                           ID3DXBuffer** ppEffectInstances, DWORD* pNumMaterials, ID3DXMesh** ppMesh);
HRESULT D3DXLoadMeshFromXInMemory(const void* Memory, DWORD SizeOfMemory, DWORD Options,
                                  IDirect3DDevice9* pD3DDevice, ID3DXBuffer** ppAdjacency,
                                  ID3DXBuffer** ppMaterials, ID3DXBuffer** ppEffectInstances,
                                  DWORD* pNumMaterials, ID3DXMesh** ppMesh);
#define D3DXLoadMeshFromX D3DXLoadMeshFromXW

// Smooth normals over shared vertices (vertices that the adjacency joins, when given),
// each face weighted by its angle at the vertex. The mesh needs D3DFVF_NORMAL.
HRESULT D3DXComputeNormals(ID3DXBaseMesh* pMesh, const DWORD* pAdjacency);

UINT D3DXGetFVFVertexSize(DWORD FVF);
HRESULT D3DXDeclaratorFromFVF(DWORD FVF, D3DVERTEXELEMENT9 pDeclarator[MAX_FVF_DECL_SIZE]);
