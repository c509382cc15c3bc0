// fx_isolate.h: running a piece of work in a child process, with a time limit.
//
// Role: keeps faults of the shader compiler (a crash, a hang, runaway memory on
// hostile effect source) out of the program: the effect compiler hands its work to a
// forked child, which sends its result back as bytes.
// Use: std::string bytes, failure;
//      if (!RunIsolated([&](std::string& out) { ...; return true; }, 20000, bytes, failure))
//          report failure;   // "crashed", "did not finish in time", ...
// The child may use anything the parent had (copy-on-write) but must not touch GL,
// windows or files it shares with the parent; it ends with _exit.
// Does NOT: sandbox for security, or isolate anything when fork is unavailable (the
// work then runs in this process).
#pragma once

#include <functional>
#include <string>

namespace fx {

// `work` fills its argument and returns true on success. Returns true with the
// child's bytes when the child finished and reported success; false with `failure`
// set when the work failed, crashed, ran out of memory or took longer than timeoutMs.
// A work that fails may still leave bytes (for example error messages).
bool RunIsolated(const std::function<bool(std::string&)>& work, int timeoutMs, std::string& bytes,
                 std::string& failure);

}  // namespace fx
