// fx_trial.cpp: the trial's request (GLSL and blocks of each pass), the helper run
// under a deadline, and the frame's estimate from the times it answers.
#include "platform/d3dx9/fx/fx_trial.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/d3d9/gl_trial.h"
#include "platform/d3dx9/fx/fx_bytes.h"
#include "platform/d3dx9/fx/fx_isolate.h"
#include "platform/d3dx9/fx/fx_watchdog.h"

namespace fx {
namespace {

// Estimates what a frame of an effect costs by having a helper process time draws of its shaders.
// TryEffect gathers the draws pass by pass, encodes them, runs the helper, writes the answered
// times back into the same list and adds them up against the frame bound. TrialResponseBytes is
// the other end: it reads that encoding, runs the draws and answers in the same order. Draw 0 is
// the baseline, and each PassDraws finds its times by index, so neither side may reorder or drop a
// draw.
constexpr char kNoPixels[] = "#version 450 core\nvoid main() {}\n";
// What a draw over the trial's target costs whatever its shaders: the baseline.
constexpr char kEmptyPixels[] =
    "#version 450 core\nlayout(location = 0) out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n";
// A draw slower than this shows its cost at once: it is not repeated.
constexpr double kEnoughSeconds = 0.25;

// One pass's draws in the request, and where they came from.
struct PassDraws {
    int technique = 0, pass = 0;
    uint64_t targetPixels = kUnseenTargetPixels;
    // Indexes, because the vector of draws still grows while passes are added and would invalidate
    // pointers into it.
    int pixelDraw = -1, vertexDraw = -1;  // indexes into the draws, -1: none
};

// False for a technique not in use; else the pixels it is taken to fill.
bool InUse(const TrialScope& scope, const std::string& technique, uint64_t& targetPixels) {
    targetPixels = kUnseenTargetPixels;
    if (scope.techniques.empty()) return true;
    for (const TrialScope::Technique& t : scope.techniques)
        if (t.name == technique) {
            // A recorded size of 0 means the technique has not drawn yet, so the unseen default
            // set above stays.
            if (t.targetPixels) targetPixels = t.targetPixels;
            return true;
        }
    return false;
}

void AddDraws(const CompiledEffect& ce, const CompiledPass& cp, PassDraws& pd, std::vector<d3d9gl::TrialDraw>& draws) {
    // Nothing is added here, not even the pass's vertex shader; pixelDraw stays -1 and TrialDraws
    // leaves the pass out.
    if (cp.pixelShader < 0) return;  // the device's fixed-function program
    const StageProgram& pixel = ce.stages[cp.pixelShader];
    const std::string pixelBlock = InitialBlockBytes(ce.effect, pixel);
    d3d9gl::TrialDraw d;
    d.vertexGlsl = CoverVertexGlsl(pixel);
    d.pixelGlsl = pixel.glsl;
    d.pixelBlock = pixelBlock;
    // Taken before the push, when the size is the index the new draw will get.
    pd.pixelDraw = static_cast<int>(draws.size());
    draws.push_back(std::move(d));
    if (cp.vertexShader < 0) return;  // fixed-function vertices
    const StageProgram& vertex = ce.stages[cp.vertexShader];
    d3d9gl::TrialDraw v;
    v.kind = d3d9gl::TrialDraw::Kind::kVertices;
    v.vertexGlsl = vertex.glsl;
    // The vertex draw is timed for its vertex shader, so the pixel stage paired with it does
    // nothing.
    v.pixelGlsl = kNoPixels;
    v.vertexBlock = InitialBlockBytes(ce.effect, vertex);
    pd.vertexDraw = static_cast<int>(draws.size());
    draws.push_back(std::move(v));
}

std::string EncodeTrial(const std::vector<d3d9gl::TrialDraw>& draws) {
    std::string out;
    Writer w(out);
    // The order of fields here is the wire format: TrialResponseBytes reads the count, then kind,
    // both GLSL texts and both blocks for each draw. Change the two together.
    w.U32(static_cast<uint32_t>(draws.size()));
    for (const d3d9gl::TrialDraw& d : draws) {
        w.U32(d.kind == d3d9gl::TrialDraw::Kind::kPixels ? 0 : 1);
        w.Str(d.vertexGlsl);
        w.Str(d.pixelGlsl);
        w.Str(d.vertexBlock);
        w.Str(d.pixelBlock);
    }
    return out;
}

// The helper's answer: every draw's time (microseconds) or that it did not link; or
// why nothing could be drawn (`unavailable`).
bool DecodeAnswer(const std::string& response, std::vector<d3d9gl::TrialDraw>& draws, std::string& unavailable) {
    Reader r(response);
    uint32_t ok = 0, count = 0;
    if (!r.U32(ok)) return false;
    // A first word of 0 carries a reason in place of times. An empty reason counts as damage,
    // because TryEffect tells this case from a timed answer by the string not being empty.
    if (!ok) return r.Str(unavailable) && r.AtEnd() && !unavailable.empty();
    // Each draw's answer is two 32-bit words, hence 8. The count must match the request since
    // times are matched to draws by position alone.
    if (!r.Count(count, 8) || count != draws.size()) return false;
    for (d3d9gl::TrialDraw& d : draws) {
        uint32_t linked = 0, micros = 0;
        if (!r.U32(linked) || linked > 1 || !r.U32(micros)) return false;
        d.linked = linked == 1;
        // 250000 microseconds become 0.25 s.
        d.seconds = micros / 1e6;
    }
    return r.AtEnd();
}

}  // namespace

std::string Rounded(double seconds) {
    char text[32];
    // The format is picked from the unrounded value, so 9.96 prints as "10.0" and 0.0996 as
    // "0.100".
    std::snprintf(text, sizeof text, seconds < 0.1 ? "%.3f" : seconds < 10 ? "%.1f" : "%.0f", seconds);
    return text;
}

int TrialTimeoutMs() {
    // Read from the environment once, on the first call; later changes to the variable have no
    // effect.
    static const int limit = LimitFromEnv("SOFTSHADOW_RELOAD_TRIAL_SECONDS", kTrialTimeoutMs);
    return limit;
}

std::string InitialBlockBytes(const Effect& effect, const StageProgram& stage) {
    // Zero-filled first, so a block member without a parameter or an initial value stays 0.
    std::string bytes(stage.blockSize, '\0');
    for (const BlockMember& m : stage.block) {
        const int pi = FindParameter(effect, m.name);
        if (pi < 0) continue;
        const Parameter& p = effect.parameters[pi];
        const std::vector<uint32_t> words = InitialWords(p);
        if (words.empty() || p.initialValue.empty()) continue;
        const uint32_t rows = static_cast<uint32_t>(p.rows), cols = static_cast<uint32_t>(p.cols);
        // An array's words follow one another: 32 words of a 4x4 matrix make 2 elements.
        const uint32_t elements = static_cast<uint32_t>(words.size() / (rows * cols));
        for (uint32_t e = 0; e < elements; ++e)
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c) {
                    // The words are stored row by row, while the block may pad or transpose them,
                    // so the byte offset is worked out for each word. In a 4x4 array, element 1,
                    // row 2, column 3 is word (1 * 4 + 2) * 4 + 3 = 27.
                    const uint64_t at =
                        WordByte(m.offset, m.arrayStride, p.isMatrix, m.matrixStride, m.spirvRowMajor, e, r, c);
                    // A word that would end past the block is dropped rather than written outside
                    // the string.
                    if (at + 4 <= bytes.size()) std::memcpy(&bytes[at], &words[(e * rows + r) * cols + c], 4);
                }
    }
    return bytes;
}

namespace {

// Draw 0 is the baseline; then each pass's draws. `passes` lists the passes drawn.
std::vector<d3d9gl::TrialDraw> TrialDraws(const CompiledEffect& ce, const TrialScope& scope,
                                          std::vector<PassDraws>& passes) {
    std::vector<d3d9gl::TrialDraw> draws(1);
    // An empty stage has no varyings to feed, so the baseline measures little beyond filling the
    // target.
    draws[0].vertexGlsl = CoverVertexGlsl(StageProgram{});
    draws[0].pixelGlsl = kEmptyPixels;
    for (size_t t = 0; t < ce.passes.size() && t < ce.effect.techniques.size(); ++t) {
        uint64_t targetPixels = 0;
        if (!InUse(scope, ce.effect.techniques[t].name, targetPixels)) continue;
        for (size_t p = 0; p < ce.passes[t].size(); ++p) {
            PassDraws pd;
            pd.technique = static_cast<int>(t);
            pd.pass = static_cast<int>(p);
            pd.targetPixels = targetPixels;
            AddDraws(ce, ce.passes[t][p], pd, draws);
            // FrameSeconds indexes by pixelDraw unchecked, so a pass without one must not get into
            // the list.
            if (pd.pixelDraw >= 0) passes.push_back(pd);
        }
    }
    return draws;
}

// A frame's seconds from the times drawn; *pCostliest the pass that costs most.
double FrameSeconds(const std::vector<d3d9gl::TrialDraw>& draws, const std::vector<PassDraws>& passes,
                    const PassDraws** pCostliest, double* pWorst) {
    const double trialPixels = static_cast<double>(d3d9gl::kTrialTargetSize) * d3d9gl::kTrialTargetSize;
    const double vertexScale = static_cast<double>(kFrameVertices) / d3d9gl::kTrialVertices;
    double frame = 0.0;
    *pWorst = -1.0;
    for (const PassDraws& pd : passes) {
        // Timing noise can make a cheap shader faster than the baseline; the clamp keeps it from
        // lowering the frame's total.
        const double pixels = std::max(0.0, draws[pd.pixelDraw].seconds - draws[0].seconds);
        // Cost is taken to grow in step with pixels: 0.01 s over the baseline becomes 0.04 s on a
        // target with four times the trial's pixels.
        double cost = pixels * (static_cast<double>(pd.targetPixels) / trialPixels);
        if (pd.vertexDraw >= 0) cost += draws[pd.vertexDraw].seconds * vertexScale;
        frame += cost;
        // The worst cost starts at -1, so the first pass is taken even at cost 0; on a tie the
        // earlier pass stays.
        if (cost > *pWorst) {
            *pWorst = cost;
            *pCostliest = &pd;
        }
    }
    return frame;
}

}  // namespace

bool TryEffect(const CompiledEffect& ce, const TrialScope& scope, HelperCancel* cancel, std::string& errors,
               TrialFigures* pFigures) {
    TrialFigures figures;
    // Reset before any return, so the caller never reads figures from an earlier trial; they
    // change again only once there is an estimate.
    if (pFigures) *pFigures = figures;
    std::vector<PassDraws> passes;
    std::vector<d3d9gl::TrialDraw> draws = TrialDraws(ce, scope, passes);
    // With nothing to time, the effect is accepted without starting the helper.
    if (passes.empty()) return true;
    auto where = [&](const PassDraws& pd) {
        return ce.source.Location(ce.effect.techniques[pd.technique].passes[pd.pass].line);
    };

    // Every rasteriser thread's time counts against the helper's CPU limit.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int timeoutMs = TrialTimeoutMs();
    std::string response, failure, unavailable;
    const auto start = std::chrono::steady_clock::now();
    // With 8 cores and a 60 s deadline the CPU limit is 8 * 60 + 5 = 485 s, so even with all cores
    // busy the deadline comes first.
    const bool answered = RunHelper(CompilerHelperPath(), HelperArguments(cores * (timeoutMs / 1000) + 5),
                                    EncodeTrial(draws), timeoutMs, response, failure, cancel, kFrameTrial);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.trialSeconds = took;
    // Tested before the failures below, so a cancelled run does not add an error to the list.
    if (cancel && cancel->Cancelled()) return false;
    // Without times no pass can be blamed, so these errors point at the first pass drawn.
    const std::string at = where(passes.front());
    // A timeout is recognised by the elapsed time, and must be tested before the general failure,
    // which would otherwise report it.
    if (!answered && took * 1000 >= timeoutMs) {
        errors += at + ": error: too slow to draw: drawing it once off-screen did not finish within " +
                  std::to_string(timeoutMs / 1000) + " s\n";
        return false;
    }
    if (!answered) {
        errors += at + ": error: drawing it once off-screen failed: " + failure + "\n";
        return false;
    }
    if (!DecodeAnswer(response, draws, unavailable)) {
        errors += at + ": error: drawing it once off-screen gave a damaged answer\n";
        return false;
    }
    if (!unavailable.empty()) {
        std::fprintf(stderr, "%s: not drawn off-screen before it is taken (%s)\n",
                     ce.source.fileNames.empty() ? "" : ce.source.fileNames.front().c_str(), unavailable.c_str());
        return true;
    }
    // A pass that did not link counts nothing: the link on the frame thread names it.
    const PassDraws* costliest = &passes.front();
    double worst = 0;
    const double frame = FrameSeconds(draws, passes, &costliest, &worst);
    figures.frameSeconds = frame;
    if (pFigures) *pFigures = figures;
    // A frame of exactly the bound is accepted.
    if (frame <= kFrameBoundSeconds) return true;
    char bound[16];
    std::snprintf(bound, sizeof bound, "%g", kFrameBoundSeconds);
    errors += where(*costliest) + ": error: too slow to draw: about " + Rounded(frame) + " s a frame, more than " +
              bound + " s (this pass about " + Rounded(worst) + " s)\n";
    return false;
}

std::string TrialResponseBytes(const std::string& request, bool& valid) {
    Reader r(request);
    uint32_t count = 0;
    valid = false;
    if (!r.Count(count, 20)) return {};
    std::vector<d3d9gl::TrialDraw> draws(count);
    for (d3d9gl::TrialDraw& d : draws) {
        uint32_t kind = 0;
        if (!r.U32(kind) || kind > 1 || !r.Str(d.vertexGlsl) || !r.Str(d.pixelGlsl) || !r.Str(d.vertexBlock) ||
            !r.Str(d.pixelBlock))
            return {};
        d.kind = kind == 0 ? d3d9gl::TrialDraw::Kind::kPixels : d3d9gl::TrialDraw::Kind::kVertices;
    }
    if (!r.AtEnd()) return {};
    // Set before drawing: a request that reads well is valid even if its draws cannot run, and
    // that outcome is itself an answer.
    valid = true;
    std::string out, error;
    Writer w(out);
    if (!d3d9gl::RunTrialDraws(draws, kEnoughSeconds, error)) {
        w.U32(0);
        // The fallback text matters, as DecodeAnswer rejects an empty reason.
        w.Str(error.empty() ? "no GL context" : error);
        return out;
    }
    w.U32(1);
    w.U32(static_cast<uint32_t>(draws.size()));
    for (const d3d9gl::TrialDraw& d : draws) {
        w.U32(d.linked ? 1 : 0);
        // Capped at 4e9 because a larger double may not fit in 32 bits, and that conversion would
        // be undefined.
        w.U32(static_cast<uint32_t>(std::min(d.seconds * 1e6, 4e9)));
    }
    return out;
}

}  // namespace fx
