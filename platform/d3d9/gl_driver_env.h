// gl_driver_env.h: what the process must settle before the GL driver loads.
//
// Role: the GL driver (Mesa here) reads its settings from the environment once, when
// its first screen is made, and some faults inside it end the process with no word:
// its own shader cache maps an index file into memory, so a nearly full file system
// under it kills the program with SIGBUS; and under a low address-space limit its
// threads' malloc arenas (64 MiB of address space each) leave no room for the context.
// PrepareGlDriver checks the driver's cache folder (free space, owner, writable) and
// turns the cache off with one line on standard error when it fails; keeps malloc's
// arenas few when the address space is limited; and says when the limit is still too
// low for a context, so that the caller can stop with a message instead of a crash.
// Use: const std::string& problem = d3d9gl::PrepareGlDriver();  // first thing, on the
//      main thread, before any GL library is loaded; the same answer on later calls
//      if (!problem.empty()) report it and do not make a context.
// Does NOT: load or talk to the driver, read its cache, or change a setting the user
// made (MESA_SHADER_CACHE_DISABLE set by the user stands, MESA_SHADER_CACHE_DIR is
// checked like the default folder).
#pragma once

#include <string>
#include <sys/types.h>

namespace d3d9gl {

// Less than this free on the cache's file system turns the driver's cache off.
constexpr unsigned long long kGlCacheMinFreeBytes = 64ull << 20;

// Empty when a context can be made as far as can be told; else one sentence naming
// the limit. Runs its checks once a process.
const std::string& PrepareGlDriver();

// The pieces, for tests: the folder the driver would keep its cache in (empty when it
// would have none), and why that folder may not be used (empty when it may).
std::string GlShaderCacheFolder();
std::string GlShaderCacheProblem(const std::string& folder);
// The least address space a context needs on this machine, in bytes.
unsigned long long GlContextAddressSpace();

}  // namespace d3d9gl
