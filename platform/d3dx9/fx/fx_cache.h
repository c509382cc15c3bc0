// fx_cache.h: compiled shader stages kept on disk between runs.
//
// Role: spares the start-up the shader compiler's work for an effect compiled before.
// One file per key in $XDG_CACHE_HOME/softshadow/fx (or ~/.cache/softshadow/fx); each
// entry says what it was made from (a hash of the compiler's whole input) and by
// which compiler, and carries a checksum of its payload, so that an entry proves
// itself before it is used.
// Use: key = CacheKey(identity, sourceHash);
//      switch (CacheLoad(key, entry, why)) { Hit: check entry.compiler/source, decode
//      entry.payload; Damaged: CacheDiscard(key), compile; Miss: compile }
//      then CacheStore(key, entry). SOFTSHADOW_FX_CACHE=0 turns the cache off.
// The folder is created 0700 and used only when it belongs to the user; entries are
// written to O_EXCL|O_NOFOLLOW temporary files, flushed and renamed into place, so a
// reader sees a whole entry or none, and two programs writing at once leave one.
// The payload is the compiled stages (EncodeStages); fx_compiler.cpp checks every
// field of what it decodes against the effect before use.
// The folder holds at most CacheBoundBytes() of entries (64 MiB, or
// SOFTSHADOW_FX_CACHE_MAX bytes): each store drops the least recently used ones past
// it (a hit counts as a use). A writer holds a lock on its temporary file, and at the
// first use of the folder in a process, temporaries nobody holds (left by a killed
// run) are removed. A failed write (full disk, file-size limit, I/O error) leaves
// neither entry nor temporary, and says so once on standard error.
// Does NOT: fail loudly: a cache that cannot be read or written is no cache (one line
// on standard error when the folder is not the user's or a write fails).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dx9/fx/fx_bytes.h"
#include "platform/d3dx9/fx/fx_stage.h"

namespace fx {

struct Hash128 {
    uint64_t a = 0, b = 0;
    bool operator==(const Hash128& o) const { return a == o.a && b == o.b; }
    bool operator!=(const Hash128& o) const { return !(*this == o); }
};

// Two independent 64-bit FNV-1a hashes of the bytes.
Hash128 HashBytes(std::string_view bytes);

struct CacheEntry {
    std::string compiler;  // the compiler's identity (versions), as made
    Hash128 source;        // hash of the compiler's whole input
    std::string payload;   // the compiled stages
};

// The stored form: magic, format version, the identity, the source hash, the payload's
// length and CRC-32, the payload; little-endian.
std::string EncodeEntry(const CacheEntry& entry);
// False with `why` unless `bytes` is exactly one whole entry whose payload matches its
// checksum. Every length is checked against the bytes that remain, in 64 bits.
bool DecodeEntry(std::string_view bytes, CacheEntry& out, std::string& why);

bool CacheEnabled();
// 32 hex digits naming the entry for this input and compiler.
std::string CacheKey(const std::string& compiler, const Hash128& source);
// Where the entry of `key` lives (for messages).
std::string CachePath(const std::string& key);

enum class CacheRead { Miss, Hit, Damaged };
// Hit: `entry` decoded (not yet compared with what is wanted). Damaged: something is
// stored under the key that is not a whole entry (a cut or changed file, a folder, a
// symbolic link, ...), with `why`.
CacheRead CacheLoad(const std::string& key, CacheEntry& entry, std::string& why);
// Removes whatever is stored under the key (a file, a link itself, an empty folder).
void CacheDiscard(const std::string& key);
// False when the entry could not be written (it is then not there).
bool CacheStore(const std::string& key, const CacheEntry& entry);

// The bound on the entries' total size, in bytes.
uint64_t CacheBoundBytes();

struct CacheItem {
    std::string name;  // the file's name in the folder
    uint64_t bytes = 0;
    int64_t lastUsed = 0;  // seconds since 1970: made or last hit
};
struct CacheListing {
    std::string folder;
    uint64_t boundBytes = 0;
    std::vector<CacheItem> entries;      // most recently used first
    std::vector<CacheItem> temporaries;  // writes in progress, or left by killed runs
};
// What the folder holds; false with `why` when there is no folder to read.
bool CacheList(CacheListing& out, std::string& why);
// Removes every entry and temporary; how many, or -1 with `why`. No folder is 0.
int CacheClear(std::string& why);

// The payload: the stages with a message text before them (the helper's answer uses the
// same form; a cache payload's messages are empty).
void WriteStages(const std::vector<StageProgram>& stages, const std::string& messages, std::string& out);
bool ReadStages(Reader& r, std::vector<StageProgram>& stages, std::string& messages);
std::string EncodeStages(const std::vector<StageProgram>& stages);
// False unless the payload is whole stages with no messages.
bool DecodeStages(const std::string& payload, std::vector<StageProgram>& stages);

}  // namespace fx
