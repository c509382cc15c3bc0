// fx_cache.h: compiled shader stages kept on disk between runs.
//
// Role: spares the start-up the shader compiler's work for an effect compiled before:
// the stages of an effect (GLSL and reflection) are stored under a key made from the
// effect's text, its defines and the compiler's version, in
// $XDG_CACHE_HOME/softshadow/fx (or ~/.cache/softshadow/fx).
// Use: key = CacheKey(...); if (CacheLoad(key, bytes)) use bytes; else compile and
//      CacheStore(key, bytes). Set SOFTSHADOW_FX_CACHE=0 to turn it off.
// Does NOT: interpret the bytes (fx_compiler.cpp does, and checks them), evict old
// entries, or fail loudly: a cache that cannot be read or written is no cache.
#pragma once

#include <string>

namespace fx {

bool CacheEnabled();
// 32 hex digits from everything the stored stages depend on.
std::string CacheKey(const std::string& parts);
bool CacheLoad(const std::string& key, std::string& bytes);
void CacheStore(const std::string& key, const std::string& bytes);

}  // namespace fx
