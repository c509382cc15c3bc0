// buffer.h: ID3DXBuffer, a reference-counted block of bytes.
//
// Role: how D3DX hands variable-sized results to the caller (adjacency, materials,
// compiler messages, remap tables).
// Use: D3DXCreateBuffer(size, &buf); write through GetBufferPointer(); the receiver
// reads GetBufferPointer()/GetBufferSize() and calls Release() when done.
// Does NOT: grow, shrink or interpret its content. The memory is zero-filled and
// aligned for any scalar type.
#pragma once

#include "platform/win/win_types.h"

struct ID3DXBuffer : public IUnknown {
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

// E_OUTOFMEMORY when the bytes cannot be had, D3DERR_INVALIDCALL for a null out.
HRESULT D3DXCreateBuffer(DWORD NumBytes, ID3DXBuffer** ppBuffer);
