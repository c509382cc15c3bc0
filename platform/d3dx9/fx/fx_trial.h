// fx_trial.h: a reloaded effect drawn off-screen, and its frame's cost, before it is taken.
//
// Role: live reload hands a new effect to the frame thread only once its passes have
// been drawn in the helper process (fx_isolate.h, a request of kind kFrameTrial) and
// a frame of them would cost less than kFrameBoundSeconds. The old effect draws on
// while this runs. An effect that costs more, or whose draws do not finish by the
// trial's deadline, is refused with file:line and the reason.
// The estimate, for each pass of the techniques in use (all, before any is used):
//   - its pixel shader, drawn over a whole small target by a vertex shader of the
//     trial's own that covers it and writes every varying the pixel shader reads
//     (the pass's own vertex shader might put every vertex at one point), less the
//     time of an empty draw of the same size, scaled to the largest target its
//     technique has drawn into;
//   - its vertex shader on a run of points with the rasteriser off, scaled to
//     kFrameVertices;
// with the parameters at their initial values (the rest 0) and a small texture on
// every unit. Each is timed after one untimed draw (where llvmpipe compiles), the
// fastest of five, so load only makes an estimate higher.
// Use (reload worker): if (!fx::TryEffect(compiled, scope, &cancel, errors)) refuse;
// Use (helper): TrialResponseBytes(requestBody, valid).
// Does NOT: set pass states (blending, depth test), know the scene (the vertex count
// is a fixed, generous one), or watch the start-up effect (the first draw is watched
// there instead, fx_watchdog.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx9/fx/fx_compiler.h"

namespace fx {

class HelperCancel;

constexpr double kFrameBoundSeconds = 1.0;
// As long as the start-up's first draw may take (fx_watchdog.h): what start-up
// accepts, a reload does not refuse for its compile alone.
constexpr int kTrialTimeoutMs = 60000;
// kTrialTimeoutMs, or the whole seconds in SOFTSHADOW_RELOAD_TRIAL_SECONDS (for tests).
int TrialTimeoutMs();
// Vertices a pass is taken to draw in a frame: over twice the demonstration's
// indexed vertices (teapot and ground, about 26,000).
constexpr uint64_t kFrameVertices = 65536;

// Pixels a technique is taken to fill before it has been seen drawing.
constexpr uint64_t kUnseenTargetPixels = 1024 * 1024;

// What the frame thread has drawn with the effect so far.
struct TrialScope {
    struct Technique {
        std::string name;
        uint64_t targetPixels = 0;  // of the largest viewport it drew into; 0: none yet
    };
    std::vector<Technique> techniques;  // those in use; empty: every technique, unseen
};

// What a trial found, for the line that reports a reload.
struct TrialFigures {
    double frameSeconds = -1;  // the estimate; -1: nothing was drawn
    double trialSeconds = 0;   // how long the helper took
};

// True when `ce` may be taken. False with "file:line: error: ..." lines appended to
// `errors` when it costs too much, did not finish, failed drawing, or was cancelled
// (then nothing is appended). An effect the helper could not try at all (no GL
// context there) is taken, with one line on standard error.
bool TryEffect(const CompiledEffect& ce, const TrialScope& scope, HelperCancel* cancel, std::string& errors,
               TrialFigures* pFigures = nullptr);

// Seconds for a message: "0.034", "2.5", "104".
std::string Rounded(double seconds);

// The helper's side: a trial request's body in, the response's body out; `valid`
// false for a request that cannot be read.
std::string TrialResponseBytes(const std::string& request, bool& valid);

// A stage's parameter block as it is before anything is set: the initial values.
std::string InitialBlockBytes(const Effect& effect, const StageProgram& stage);

}  // namespace fx
