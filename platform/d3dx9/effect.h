// effect.h: ID3DXEffect, effects compiled from Direct3D 9-style HLSL effect files.
//
// Role: loads an effect file (parameters, samplers, techniques and passes), compiles
// every pass into one GL program and draws with it on the device: the pass's render
// states, sampler states and textures go through the device's own setters, the
// program and the parameter blocks through d3d9/gl_bridge.h.
// Use: D3DXCreateEffectFromFile(dev, L"main.fx", nullptr, nullptr, 0, nullptr, &fx,
//      &errors); fx->SetTechnique("T"); fx->SetMatrix("m", &M);
//      fx->Begin(&passes, 0); for each pass: BeginPass(i), draw, EndPass(); End().
//      Names and the handles that GetParameterByName / GetTechniqueByName return are
//      both accepted wherever a D3DXHANDLE is asked for. A name that does not exist
//      fails with D3DERR_INVALIDCALL and changes nothing.
//      HLSL `mul(v, M)` sees the matrix given to SetMatrix, whatever its packing.
//      Begin with flags 0 saves the render states, sampler states and textures that
//      the technique's passes set and End restores them; D3DXFX_DONOTSAVESTATE skips
//      that. Parameter values live on the CPU and are uploaded when changed, at
//      BeginPass or CommitChanges.
//      Compile errors read "file:line: error: text", always also on standard error.
//      The shader compiler runs in a child process (a fault there is an error here)
//      and its output is cached on disk (fx_cache.h; SOFTSHADOW_FX_CACHE=0 turns it off).
//      The text is preprocessed once (fx_preprocess.h): D3DXMACRO defines, #include
//      relative to the including file or through an ID3DXInclude, conditionals;
//      parameters, techniques, states and shaders are all read from the result.
//      Warnings ("file:line: warning: ...", such as skipped technique10 blocks) go to
//      standard error and, with the errors, to *ppCompilationErrors.
// Does NOT: support effect pools, shader arrays, `asm` blocks, fixed-function passes,
// constant buffers, state blocks, vertex texture fetch, or Direct3D 10 techniques.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/buffer.h"
#include "platform/d3dx9/math.h"

typedef const char* D3DXHANDLE;

struct D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
};

typedef enum _D3DXINCLUDE_TYPE { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1 } D3DXINCLUDE_TYPE;

// #include handling for effect sources: when given, every #include is read through it.
// Open hands out the file's bytes (pParentData: the bytes of the including file, null
// for the effect itself); Close is called once for each successful Open, right after
// the bytes were copied.
struct ID3DXInclude {
    virtual HRESULT Open(D3DXINCLUDE_TYPE IncludeType, LPCSTR pFileName, LPCVOID pParentData, LPCVOID* ppData,
                         UINT* pBytes) = 0;
    virtual HRESULT Close(LPCVOID pData) = 0;

protected:
    ~ID3DXInclude() = default;
};
struct ID3DXEffectPool;

#define D3DXFX_DONOTSAVESTATE (1 << 0)
#define D3DXFX_DONOTSAVESHADERSTATE (1 << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1 << 2)

#ifndef D3DXERR_INVALIDDATA
#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B59)
#endif

struct ID3DXEffect : public IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice9** ppDevice) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;

    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE hParent, LPCSTR pName) = 0;
    virtual D3DXHANDLE GetTechniqueByName(LPCSTR pName) = 0;
    virtual D3DXHANDLE GetTechnique(UINT Index) = 0;
    virtual D3DXHANDLE GetCurrentTechnique() = 0;
    virtual HRESULT SetTechnique(D3DXHANDLE hTechnique) = 0;

    virtual HRESULT SetValue(D3DXHANDLE hParameter, LPCVOID pData, UINT Bytes) = 0;
    virtual HRESULT GetValue(D3DXHANDLE hParameter, LPVOID pData, UINT Bytes) = 0;
    virtual HRESULT SetBool(D3DXHANDLE hParameter, BOOL b) = 0;
    virtual HRESULT GetBool(D3DXHANDLE hParameter, BOOL* pb) = 0;
    virtual HRESULT SetInt(D3DXHANDLE hParameter, INT n) = 0;
    virtual HRESULT GetInt(D3DXHANDLE hParameter, INT* pn) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE hParameter, FLOAT f) = 0;
    virtual HRESULT GetFloat(D3DXHANDLE hParameter, FLOAT* pf) = 0;
    virtual HRESULT SetFloatArray(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) = 0;
    virtual HRESULT GetFloatArray(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) = 0;
    virtual HRESULT SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) = 0;
    virtual HRESULT GetVector(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) = 0;
    virtual HRESULT SetVectorArray(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector, UINT Count) = 0;
    virtual HRESULT GetVectorArray(D3DXHANDLE hParameter, D3DXVECTOR4* pVector, UINT Count) = 0;
    virtual HRESULT SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT GetMatrix(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT SetMatrixArray(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix, UINT Count) = 0;
    virtual HRESULT GetMatrixArray(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix, UINT Count) = 0;
    virtual HRESULT SetMatrixTranspose(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT GetMatrixTranspose(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) = 0;
    virtual HRESULT SetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT GetTexture(D3DXHANDLE hParameter, IDirect3DBaseTexture9** ppTexture) = 0;

    virtual HRESULT Begin(UINT* pPasses, DWORD Flags) = 0;
    virtual HRESULT BeginPass(UINT Pass) = 0;
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;
};
typedef ID3DXEffect* LPD3DXEFFECT;

// pSrcFile: the effect file; error lines name it as given. pDefines: NAME/Definition
// pairs ending with a null Name. pInclude: null reads includes from disk (the
// including file's folder). Flags and pPool are accepted and ignored (no pool sharing). Compile errors give D3DXERR_INVALIDDATA
// (a missing file E_FAIL, a null argument D3DERR_INVALIDCALL); the messages go to
// *ppCompilationErrors (a NUL-terminated text) when asked for, and to standard error.
HRESULT D3DXCreateEffectFromFileW(IDirect3DDevice9* pDevice, LPCWSTR pSrcFile, const D3DXMACRO* pDefines,
                                  ID3DXInclude* pInclude, DWORD Flags, ID3DXEffectPool* pPool,
                                  ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, const D3DXMACRO* pDefines,
                                  ID3DXInclude* pInclude, DWORD Flags, ID3DXEffectPool* pPool,
                                  ID3DXEffect** ppEffect, ID3DXBuffer** ppCompilationErrors);
#define D3DXCreateEffectFromFile D3DXCreateEffectFromFileW

// From memory; error lines name the effect "memory". Without pInclude an #include is an
// error.
HRESULT D3DXCreateEffect(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                         ID3DXInclude* pInclude, DWORD Flags, ID3DXEffectPool* pPool, ID3DXEffect** ppEffect,
                         ID3DXBuffer** ppCompilationErrors);
