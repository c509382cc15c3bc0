// softshadow-fxc: the shader compiler's helper process (see platform/d3dx9/fx/fx_isolate.h).
//
// Started by the effect layer, never by hand: reads one request frame on standard
// input, compiles it (or, for a trial request, draws its shaders off-screen and times
// them: fx_trial.h), writes one response frame on standard output and exits.
// Exit codes: 0 answered, 2 bad command line, parent gone or unreadable request,
// 3 the answer could not be written, 4 out of memory.
#include <cstdio>
#include <new>
#include <string>

#include "platform/d3dx9/fx/fx_compiler.h"
#include "platform/d3dx9/fx/fx_isolate.h"
#include "platform/d3dx9/fx/fx_trial.h"

int main(int argc, char** argv) {
    std::string why;
    if (!fx::PrepareHelper(argc, argv, &why)) {
        std::fprintf(stderr, "softshadow-fxc: %s\n", why.c_str());
        return fx::kHelperBadUsage;
    }
    try {
        uint32_t kind = 0;
        std::string request;
        if (!fx::ReadFrame(0, kind, request) || (kind != fx::kFrameRequest && kind != fx::kFrameTrial))
            return fx::kHelperBadUsage;
        bool valid = false;
        const std::string response = kind == fx::kFrameTrial ? fx::TrialResponseBytes(request, valid)
                                                             : fx::CompileRequestBytes(request, valid);
        if (!valid) return fx::kHelperBadUsage;
        return fx::WriteFrame(1, fx::kFrameResponse, response) ? 0 : 3;
    } catch (const std::bad_alloc&) {
        return fx::kHelperNoMemory;  // the address space is limited
    }
}
