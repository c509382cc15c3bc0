// com_object.h: the reference counting every platform object shares.
//
// Role: one implementation of IUnknown's counting for the layer's interfaces, so an
// object's class holds only its own work.
// Use: class Font final : public ComObject<ID3DXFont> { ... }; a new object starts
// with one reference, and the last Release deletes it (its destructor may be private).
// Does NOT: answer QueryInterface (no interface is ever asked for by GUID here), or
// count device references; device resources keep their own counts (d3d9).
#pragma once

#include <atomic>

#include "platform/win/win_types.h"

template <class Interface>
class ComObject : public Interface {
public:
    HRESULT QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

protected:
    ComObject() = default;
    ~ComObject() override = default;

private:
    std::atomic<ULONG> refs_{1};
};
