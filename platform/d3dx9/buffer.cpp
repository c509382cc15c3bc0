// buffer.cpp: the heap-backed ID3DXBuffer.
#include "platform/d3dx9/buffer.h"
#include "platform/win/com_object.h"

#include "platform/d3d9/d3d9.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Wraps a zero-filled heap block in a reference-counted object that owns it from construction and
// frees it on destruction.
class Buffer final : public ComObject<ID3DXBuffer> {
public:
    Buffer(void* bytes, DWORD size) : bytes_(bytes), size_(size) {}

    void* GetBufferPointer() override { return bytes_; }
    // The size asked for: 0 for an empty buffer, although one byte is allocated behind it.
    DWORD GetBufferSize() override { return size_; }

private:
    // Must stay paired with the calloc in D3DXCreateBuffer.
    ~Buffer() override { std::free(bytes_); }
    void* bytes_;
    DWORD size_;
};

}  // namespace

HRESULT D3DXCreateBuffer(DWORD NumBytes, ID3DXBuffer** ppBuffer) {
    if (!ppBuffer) return D3DERR_INVALIDCALL;
    *ppBuffer = nullptr;
    // calloc(0) may return null; keep a valid pointer for empty buffers.
    void* bytes = std::calloc(NumBytes ? NumBytes : 1, 1);
    if (!bytes) return E_OUTOFMEMORY;
    Buffer* b = new (std::nothrow) Buffer(bytes, NumBytes);
    if (!b) {
        // No Buffer exists to own the block yet, so it is freed by hand.
        std::free(bytes);
        return E_OUTOFMEMORY;
    }
    *ppBuffer = b;
    return S_OK;
}
