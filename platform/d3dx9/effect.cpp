// effect.cpp: ID3DXEffect over the compiled description of fx_compiler.h.
//
// Parameter values are kept twice on the CPU: in the order the application writes them
// (row by row, element by element: what Get* returns) and as the bytes of each
// distinct parameter block, laid out as the shaders read them. A setter writes both and
// widens the block's dirty range; BeginPass and CommitChanges upload the dirty range.
// Nothing on the per-frame path allocates.
#include "platform/d3dx9/effect.h"
#include "platform/win/com_object.h"


#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/gl_bridge.h"
#include "platform/d3d9/gl_effect_bridge.h"
#include "platform/d3dx9/fx/fx_cache.h"
#include "platform/d3dx9/fx/fx_compiler.h"
#include "platform/d3dx9/fx/fx_isolate.h"
#include "platform/d3dx9/file_read.h"
#include "platform/d3dx9/fx/fx_reload.h"
#include "platform/d3dx9/fx/fx_trial.h"
#include "platform/d3dx9/fx/fx_watchdog.h"
#include "platform/win/entry.h"

namespace {

constexpr DWORD kMaxUnits = 16;

// FNV-1a over a NUL-terminated name; no allocation per lookup.
uint32_t HashName(const char* s) {
    uint32_t h = 2166136261u;
    for (; *s; ++s) h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

// Open-addressing table from names to indices, built once.
class NameTable {
public:
    void Build(const std::vector<const char*>& names) {
        size_t capacity = 8;
        while (capacity < names.size() * 2) capacity *= 2;
        slots_.assign(capacity, -1);
        names_ = names;
        for (size_t i = 0; i < names.size(); ++i) {
            size_t at = HashName(names[i]) & (capacity - 1);
            while (slots_[at] >= 0) at = (at + 1) & (capacity - 1);
            slots_[at] = static_cast<int>(i);
        }
    }
    int Find(const char* name) const {
        if (!name || slots_.empty()) return -1;
        const size_t mask = slots_.size() - 1;
        for (size_t at = HashName(name) & mask;; at = (at + 1) & mask) {
            const int i = slots_[at];
            if (i < 0) return -1;
            if (names_[i] == name || std::strcmp(names_[i], name) == 0) return i;
        }
    }

private:
    std::vector<int> slots_;
    std::vector<const char*> names_;
};

// Where one parameter sits in one parameter block.
struct Placement {
    int block = -1;
    uint32_t offset = 0;
    uint32_t arrayStride = 0;
    uint32_t matrixStride = 0;
    bool hlslColumnMajor = false;
};

struct ParamState {
    const fx::Parameter* desc = nullptr;
    std::vector<uint32_t> words;  // elements x rows x cols, in the application's order
    uint32_t elements = 1;        // at least 1
    Placement placements[2];
    int placementCount = 0;
    IDirect3DBaseTexture9* texture = nullptr;
    bool used = false;  // named by the application: a reload must keep it
};

struct Block {
    std::vector<uint8_t> bytes;
    std::vector<fx::BlockMember> layout;
    unsigned buffer = 0;
    uint32_t dirtyBegin = 0;
    uint32_t dirtyEnd = 0;
};

struct PassState {
    unsigned program = 0;
    int vsBlock = -1;
    int psBlock = -1;
    std::vector<fx::StateValue> states;
    bool readsParameters = false;  // some state is read again at CommitChanges
    bool fixedVertex = false;      // no vertex shader: fixed-function vertices
    std::vector<fx::SamplerBinding> samplers;
};

// A device state that Begin saves and End restores.
struct SavedState {
    d3d9state::Space space;
    DWORD index;  // stage or sampler
    DWORD code;
    DWORD value;
};

struct TechniqueState {
    std::vector<PassState> passes;
    // What Begin saves and End restores; the values are filled at Begin.
    std::vector<SavedState> savedStates;
    uint32_t unitMask = 0;
    bool used = false;  // named by the application: a reload must keep it
    uint64_t largestTarget = 0;  // pixels of the largest viewport Begin has seen it draw into
};

bool IsDefaultPool(IDirect3DBaseTexture9* t) {
    if (!t || t->GetType() != D3DRTYPE_TEXTURE) return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(0, &desc))) return false;
    return desc.Pool == D3DPOOL_DEFAULT;
}

uint32_t FromFloat(fx::BaseType type, float f) { return fx::WordOf(type, f); }

uint32_t FromInt(fx::BaseType type, int32_t i) {
    if (type == fx::BaseType::Float) return FromFloat(type, static_cast<float>(i));
    if (type == fx::BaseType::Bool) return i != 0 ? 1u : 0u;
    uint32_t w;
    std::memcpy(&w, &i, 4);
    return w;
}

float ToFloat(fx::BaseType type, uint32_t w) {
    if (type == fx::BaseType::Float) {
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    if (type == fx::BaseType::Int) return static_cast<float>(static_cast<int32_t>(w));
    return w ? 1.0f : 0.0f;
}

int32_t ToInt(fx::BaseType type, uint32_t w) {
    if (type == fx::BaseType::Float) return static_cast<int32_t>(ToFloat(type, w));
    if (type == fx::BaseType::Bool) return w ? 1 : 0;
    return static_cast<int32_t>(w);
}

// `where` (file:line) names the shader should the driver never return.
// Compiling is watched: a GL driver may take unbounded time over a shader.
unsigned CompileShader(IDirect3DDevice9* device, d3d9gl::ShaderStage stage, const std::string& source,
                     const std::string& where, std::string& log) {
    const fx::GlWatch watch(where, stage == d3d9gl::ShaderStage::kVertex ? "compiling the vertex shader"
                                                                        : "compiling the pixel shader");
    return d3d9gl::CompileShader(device, stage, source, log);
}

// The device's first draw with a pass's program, watched as its compile is: llvmpipe
// compiles there. Never destroyed: a draw may come while statics go at exit.
void WatchFirstDraw(const char* label, bool begin) {
    struct Watches {
        std::mutex lock;
        std::vector<std::pair<std::string, std::unique_ptr<fx::GlWatch>>> armed;
    };
    static Watches* const w = new Watches;
    std::lock_guard<std::mutex> hold(w->lock);
    if (begin) {
        w->armed.emplace_back(label, std::make_unique<fx::GlWatch>(label, "drawing with the shaders of this pass "
                                                                          "for the first time"));
        return;
    }
    for (auto it = w->armed.begin(); it != w->armed.end(); ++it)
        if (it->first == label) {
            w->armed.erase(it);
            return;
        }
}

enum class ReadResult { Ok, Unreadable, Invalid };

// The whole effect file; on failure a "file:1: error: ..." line in `error`.
ReadResult ReadEffectFile(const std::string& path, std::string& source, std::string& error) {
    std::string reason;
    switch (d3dxfile::ReadRegularFile(path, fx::kMaxSourceBytes, &source, &reason)) {
        case d3dxfile::ReadStatus::Ok: break;
        case d3dxfile::ReadStatus::TooLarge:
            error = path + ":1: error: the effect file is too large\n";
            return ReadResult::Invalid;
        case d3dxfile::ReadStatus::NotRegular:
            // Never waited on: a FIFO or a device in the effect's place is an error.
            error = path + ":1: error: cannot read the effect file: " + reason + "\n";
            return ReadResult::Invalid;
        default: error = path + ":1: error: cannot open the effect file: " + reason + "\n"; return ReadResult::Unreadable;
    }
    // An empty file is a damaged or unfinished copy, not an effect: say so rather than
    // hand out an effect with nothing to draw with.
    if (source.empty()) {
        error = path + ":1: error: the effect file is empty\n";
        return ReadResult::Invalid;
    }
    return ReadResult::Ok;
}

// A recompile's result, handed from the worker to the frame thread.
struct ReloadOutcome {
    bool ok = false;
    fx::CompiledEffect compiled;
    std::string errors;  // "file:line: error: ..." lines when not ok
    fx::TrialFigures trial;  // what drawing it off-screen found
};

// The worker of one effect's live reload: watches the effect file and its includes,
// and after a change has settled compiles the effect again (helper and cache, as at
// creation). GL objects are never made here; the outcome waits for Take.
class Reloader {
public:
    Reloader(std::string path, std::vector<fx::Define> defines, const fx::Preprocessed& first)
        : path_(std::move(path)), defines_(std::move(defines)), last_(Fingerprint(true, first.text)) {
        files_ = FilesOf(first);
        watch_.SetFiles(files_);
        thread_ = std::thread([this] { Run(); });
    }
    // Ends a compile in the helper at once: closing the window never waits for one.
    ~Reloader() {
        stop_ = true;
        cancel_.Cancel();
        watch_.Wake();
        thread_.join();
    }
    Reloader(const Reloader&) = delete;
    Reloader& operator=(const Reloader&) = delete;

    bool Pending() const { return pending_.load(std::memory_order_acquire); }
    // What the frame thread draws with the effect, for the trial of the next compile.
    void SetScope(fx::TrialScope scope) {
        std::lock_guard<std::mutex> hold(lock_);
        scope_ = std::move(scope);
    }
    std::unique_ptr<ReloadOutcome> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        pending_ = false;
        return std::move(outcome_);
    }

private:
    static std::string Fingerprint(bool preprocessed, const std::string& text) {
        const fx::Hash128 h = fx::HashBytes(text);
        return (preprocessed ? "T" : "E") + std::to_string(h.a) + ":" + std::to_string(h.b);
    }

    std::vector<std::string> FilesOf(const fx::Preprocessed& pp) const {
        std::vector<std::string> files{path_};
        for (const fx::IncludedFile& f : pp.includes) files.push_back(f.name);
        return files;
    }

    void Run() {
        // A change between the creation's read and the watch's start counts too.
        Compile();
        while (!stop_) {
            if (!watch_.Wait(1000)) continue;
            // Editors write in steps (truncate, write, rename): wait for quiet on the
            // effect's own files, so one compile follows a burst of changes.
            if (watch_.WaitForQuiet(fx::kReloadSettle, stop_)) Compile();
        }
    }

    void Compile() {
        auto outcome = std::make_unique<ReloadOutcome>();
        std::string source, fingerprint;
        fx::Preprocessed pp;
        if (ReadEffectFile(path_, source, outcome->errors) != ReadResult::Ok) {
            fingerprint = Fingerprint(false, outcome->errors);
        } else if (!fx::Preprocess(source, path_, defines_, fx::FileIncluder({}), pp, outcome->errors)) {
            outcome->errors = pp.warnings + outcome->errors;
            fingerprint = Fingerprint(false, outcome->errors);
            // Keep watching what the last good text included, and what this one reached.
            std::vector<std::string> files = files_;
            for (const std::string& f : FilesOf(pp)) files.push_back(f);
            watch_.SetFiles(files);
        } else {
            fingerprint = Fingerprint(true, pp.text);
            files_ = FilesOf(pp);
            watch_.SetFiles(files_);
        }
        if (fingerprint == last_) return;  // saved unchanged, or only touched
        last_ = fingerprint;
        if (fingerprint[0] == 'T') {
            outcome->ok = fx::CompileEffect(pp, outcome->compiled, outcome->errors, true, &cancel_);
            if (!outcome->ok) outcome->errors = outcome->compiled.warnings + outcome->errors;
            // Drawn once off-screen before the frame thread sees it: a costly effect
            // would hold every frame.
            if (outcome->ok &&
                !fx::TryEffect(outcome->compiled, Scope(), &cancel_, outcome->errors, &outcome->trial))
                outcome->ok = false;
        }
        if (stop_) return;  // cancelled: nobody takes it
        std::lock_guard<std::mutex> hold(lock_);
        outcome_ = std::move(outcome);
        pending_.store(true, std::memory_order_release);
    }

    fx::TrialScope Scope() {
        std::lock_guard<std::mutex> hold(lock_);
        return scope_;
    }

    const std::string path_;
    const std::vector<fx::Define> defines_;
    std::string last_;                // fingerprint of the text last compiled (or its error)
    std::vector<std::string> files_;  // the effect file and what its last good text included
    fx::FileWatch watch_;
    fx::HelperCancel cancel_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pending_{false};
    std::mutex lock_;  // over outcome_ and scope_
    std::unique_ptr<ReloadOutcome> outcome_;
    fx::TrialScope scope_;
    std::thread thread_;  // last: starts once everything above is made
};

class Effect final : public ComObject<ID3DXEffect>, public fx::Reloadable {
public:
    Effect(IDirect3DDevice9* device, fx::CompiledEffect compiled, std::string fileName)
        : device_(device), ce_(std::move(compiled)), fileName_(std::move(fileName)) {
        device_->AddRef();
    }

    // Builds the GL objects and the tables. False with a message on a GL failure.
    bool Initialize(std::string& errors) {
        if (!d3d9gl::MakeCurrent(device_)) {
            errors = fileName_ + ":1: error: the device has no GL context\n";
            return false;
        }
        d3d9gl::SetFirstDrawWatch(WatchFirstDraw);
        BuildParameters();
        BuildBlocks();
        for (size_t t = 0; t < ce_.passes.size(); ++t) {
            TechniqueState ts;
            for (size_t p = 0; p < ce_.passes[t].size(); ++p) {
                PassState ps;
                if (!BuildPass(ce_.passes[t][p], ce_.effect.techniques[t].passes[p].line, ps, errors)) return false;
                ts.passes.push_back(std::move(ps));
            }
            BuildSaveLists(ts);
            techniques_.push_back(std::move(ts));
        }
        std::vector<const char*> names;
        for (const auto& p : params_) names.push_back(p.desc->name.c_str());
        paramNames_.Build(names);
        names.clear();
        for (const auto& t : ce_.effect.techniques) names.push_back(t.name.c_str());
        techniqueNames_.Build(names);
        current_ = techniques_.empty() ? -1 : 0;
        return true;
    }

    // Live reload from now on: `pp` is what this effect was compiled from.
    void WatchForChanges(const std::string& path, std::vector<fx::Define> defines, const fx::Preprocessed& pp) {
        try {
            reloader_.reset(new Reloader(path, std::move(defines), pp));
        } catch (const std::exception& e) {  // no thread to be had: the effect still works
            std::fprintf(stderr, "%s: live reload is off (%s)\n", fileName_.c_str(), e.what());
            return;
        }
        fx::Register(this);
        NoteScope();
    }

    // A finished recompile: on success its programs replace these (the values set so
    // far carried over by name); on failure these stay and the messages are shown.
    void ApplyPendingReload() override {
        if (!reloader_ || !reloader_->Pending() || inBegin_) return;
        const std::unique_ptr<ReloadOutcome> outcome = reloader_->Take();
        if (!outcome) return;
        std::string errors = outcome->errors;
        if (outcome->ok) {
            errors = LostNames(outcome->compiled.effect);
            if (errors.empty() && Replace(std::move(outcome->compiled), errors)) {
                NoteScope();
                if (outcome->trial.frameSeconds >= 0)
                    std::fprintf(stderr, "%s: drawn once off-screen in %s s: about %s s a frame\n", fileName_.c_str(),
                                 fx::Rounded(outcome->trial.trialSeconds).c_str(),
                                 fx::Rounded(outcome->trial.frameSeconds).c_str());
                std::fprintf(stderr, "%s reloaded\n", fileName_.c_str());
                std::fflush(stderr);
                fx::SetProblems(this, "");
                return;
            }
        }
        std::fputs(errors.c_str(), stderr);
        std::fprintf(stderr, "%s: the effect did not reload; the last good one stays\n", fileName_.c_str());
        std::fflush(stderr);
        fx::SetProblems(this, fileName_ + ": did not reload; the last good effect stays until the next good compile\n" +
                                  errors);
    }


    // ---- device life -------------------------------------------------------------------
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *ppDevice = device_;
        return D3D_OK;
    }

    HRESULT OnLostDevice() override {
        for (auto& p : params_)
            if (IsDefaultPool(p.texture)) {
                p.texture->Release();
                p.texture = nullptr;
            }
        return D3D_OK;
    }

    HRESULT OnResetDevice() override { return D3D_OK; }

    // ---- lookup ------------------------------------------------------------------------
    D3DXHANDLE GetParameterByName(D3DXHANDLE hParent, LPCSTR pName) override {
        if (hParent) return nullptr;  // struct members are not addressed separately
        const int i = paramNames_.Find(pName);
        if (i < 0) return nullptr;
        params_[i].used = true;
        return Handle(params_[i].desc->name);
    }

    D3DXHANDLE GetTechniqueByName(LPCSTR pName) override {
        const int i = techniqueNames_.Find(pName);
        if (i < 0) return nullptr;
        MarkUsed(i);
        return Handle(ce_.effect.techniques[i].name);
    }

    D3DXHANDLE GetTechnique(UINT index) override {
        return index < ce_.effect.techniques.size() ? Handle(ce_.effect.techniques[index].name) : nullptr;
    }

    D3DXHANDLE GetCurrentTechnique() override {
        return current_ < 0 ? nullptr : Handle(ce_.effect.techniques[current_].name);
    }

    HRESULT SetTechnique(D3DXHANDLE h) override {
        const int i = techniqueNames_.Find(h);
        if (i < 0 || inBegin_) return D3DERR_INVALIDCALL;
        current_ = i;
        MarkUsed(i);
        return D3D_OK;
    }

    // ---- values ------------------------------------------------------------------------
    HRESULT SetValue(D3DXHANDLE h, LPCVOID pData, UINT bytes) override {
        ParamState* p = Numeric(h);
        if (!p) {
            ParamState* t = Find(h);
            if (t && t->desc->type == fx::BaseType::Texture && pData && bytes == sizeof(IDirect3DBaseTexture9*)) {
                IDirect3DBaseTexture9* tex;
                std::memcpy(&tex, pData, sizeof tex);
                return SetTexture(h, tex);
            }
            return D3DERR_INVALIDCALL;
        }
        if (!pData) return D3DERR_INVALIDCALL;
        const size_t count = std::min<size_t>(bytes / 4, p->words.size());
        const uint32_t* src = static_cast<const uint32_t*>(pData);
        for (size_t i = 0; i < count; ++i) {
            uint32_t w;
            std::memcpy(&w, src + i, 4);
            p->words[i] = p->desc->type == fx::BaseType::Bool ? (w != 0) : w;
        }
        Scatter(*p, 0, p->elements);
        return D3D_OK;
    }

    HRESULT GetValue(D3DXHANDLE h, LPVOID pData, UINT bytes) override {
        ParamState* p = Numeric(h);
        if (!p || !pData) return D3DERR_INVALIDCALL;
        std::memcpy(pData, p->words.data(), std::min<size_t>(bytes, p->words.size() * 4));
        return D3D_OK;
    }

    HRESULT SetBool(D3DXHANDLE h, BOOL b) override { return SetInt(h, b ? 1 : 0); }
    HRESULT GetBool(D3DXHANDLE h, BOOL* pb) override {
        INT n;
        const HRESULT hr = GetInt(h, &n);
        if (SUCCEEDED(hr)) *pb = n != 0;
        return hr;
    }

    HRESULT SetInt(D3DXHANDLE h, INT n) override {
        ParamState* p = Numeric(h);
        if (!p) return D3DERR_INVALIDCALL;
        p->words[0] = FromInt(p->desc->type, n);
        Scatter(*p, 0, 1);
        return D3D_OK;
    }
    HRESULT GetInt(D3DXHANDLE h, INT* pn) override {
        ParamState* p = Numeric(h);
        if (!p || !pn) return D3DERR_INVALIDCALL;
        *pn = ToInt(p->desc->type, p->words[0]);
        return D3D_OK;
    }

    HRESULT SetFloat(D3DXHANDLE h, FLOAT f) override { return SetFloatArray(h, &f, 1); }
    HRESULT GetFloat(D3DXHANDLE h, FLOAT* pf) override { return GetFloatArray(h, pf, 1); }

    HRESULT SetFloatArray(D3DXHANDLE h, const FLOAT* pf, UINT count) override {
        ParamState* p = Numeric(h);
        if (!p || !pf) return D3DERR_INVALIDCALL;
        const size_t n = std::min<size_t>(count, p->words.size());
        for (size_t i = 0; i < n; ++i) p->words[i] = FromFloat(p->desc->type, pf[i]);
        const uint32_t perElement = static_cast<uint32_t>(p->words.size() / p->elements);
        Scatter(*p, 0, static_cast<uint32_t>((n + perElement - 1) / perElement));
        return D3D_OK;
    }
    HRESULT GetFloatArray(D3DXHANDLE h, FLOAT* pf, UINT count) override {
        ParamState* p = Numeric(h);
        if (!p || !pf) return D3DERR_INVALIDCALL;
        const size_t n = std::min<size_t>(count, p->words.size());
        for (size_t i = 0; i < n; ++i) pf[i] = ToFloat(p->desc->type, p->words[i]);
        return D3D_OK;
    }

    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
        ParamState* p = Numeric(h);
        if (!p || !v || p->desc->isMatrix) return D3DERR_INVALIDCALL;
        return WriteVectors(*p, v, 1);
    }
    HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override { return GetVectorArray(h, v, 1); }

    HRESULT SetVectorArray(D3DXHANDLE h, const D3DXVECTOR4* v, UINT count) override {
        ParamState* p = Numeric(h);
        if (!p || !v || p->desc->isMatrix) return D3DERR_INVALIDCALL;
        return WriteVectors(*p, v, count);
    }
    HRESULT GetVectorArray(D3DXHANDLE h, D3DXVECTOR4* v, UINT count) override {
        ParamState* p = Numeric(h);
        if (!p || !v || p->desc->isMatrix) return D3DERR_INVALIDCALL;
        const uint32_t cols = static_cast<uint32_t>(p->desc->cols);
        for (uint32_t e = 0; e < count; ++e) {
            float out[4] = {0, 0, 0, 0};
            if (e < p->elements)
                for (uint32_t c = 0; c < cols && c < 4; ++c) out[c] = ToFloat(p->desc->type, p->words[e * cols + c]);
            v[e] = D3DXVECTOR4(out[0], out[1], out[2], out[3]);
        }
        return D3D_OK;
    }

    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override { return WriteMatrices(h, m, 1, false); }
    HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override { return ReadMatrices(h, m, 1, false); }
    HRESULT SetMatrixArray(D3DXHANDLE h, const D3DXMATRIX* m, UINT count) override {
        return WriteMatrices(h, m, count, false);
    }
    HRESULT GetMatrixArray(D3DXHANDLE h, D3DXMATRIX* m, UINT count) override {
        return ReadMatrices(h, m, count, false);
    }
    HRESULT SetMatrixTranspose(D3DXHANDLE h, const D3DXMATRIX* m) override { return WriteMatrices(h, m, 1, true); }
    HRESULT GetMatrixTranspose(D3DXHANDLE h, D3DXMATRIX* m) override { return ReadMatrices(h, m, 1, true); }

    HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* texture) override {
        ParamState* p = Find(h);
        if (!p || p->desc->type != fx::BaseType::Texture) return D3DERR_INVALIDCALL;
        if (texture == p->texture) return D3D_OK;
        if (texture) texture->AddRef();
        if (p->texture) p->texture->Release();
        p->texture = texture;
        return D3D_OK;
    }
    HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** ppTexture) override {
        ParamState* p = Find(h);
        if (!p || !ppTexture || p->desc->type != fx::BaseType::Texture) return D3DERR_INVALIDCALL;
        *ppTexture = p->texture;
        if (p->texture) p->texture->AddRef();
        return D3D_OK;
    }

    // ---- drawing -----------------------------------------------------------------------
    HRESULT Begin(UINT* pPasses, DWORD flags) override {
        if (inBegin_ || current_ < 0) return D3DERR_INVALIDCALL;
        TechniqueState& t = techniques_[current_];
        if (pPasses) *pPasses = static_cast<UINT>(t.passes.size());
        saving_ = !(flags & D3DXFX_DONOTSAVESTATE);
        if (saving_) Save(t);
        if (reloader_) NoteTarget();
        inBegin_ = true;
        activePass_ = -1;
        return D3D_OK;
    }

    HRESULT BeginPass(UINT pass) override {
        if (!inBegin_ || activePass_ >= 0 || pass >= techniques_[current_].passes.size())
            return D3DERR_INVALIDCALL;
        if (!d3d9gl::MakeCurrent(device_)) return D3DERR_DEVICELOST;
        const PassState& p = techniques_[current_].passes[pass];
        activePass_ = static_cast<int>(pass);
        // A state the device refuses (fog, flat shading, ...) fails the pass, after
        // the rest is set: drawing on as if it held would hide it.
        const HRESULT refused = ApplyStates(p, false);
        ApplySamplers(p);
        Upload(p);
        d3d9gl::SetProgram(device_, p.program, p.fixedVertex);
        return refused;
    }

    HRESULT CommitChanges() override {
        if (activePass_ < 0) return D3DERR_INVALIDCALL;
        if (!d3d9gl::MakeCurrent(device_)) return D3DERR_DEVICELOST;
        const PassState& p = techniques_[current_].passes[activePass_];
        const HRESULT refused = p.readsParameters ? ApplyStates(p, true) : D3D_OK;
        ApplySamplers(p);
        Upload(p);
        return refused;
    }

    HRESULT EndPass() override {
        if (activePass_ < 0) return D3DERR_INVALIDCALL;
        activePass_ = -1;
        return D3D_OK;
    }

    HRESULT End() override {
        if (!inBegin_) return D3DERR_INVALIDCALL;
        if (saving_) Restore(techniques_[current_]);
        d3d9gl::SetProgram(device_, 0);
        inBegin_ = false;
        activePass_ = -1;
        return D3D_OK;
    }

private:
    ~Effect() override {
        // The worker first: it is joined before anything it could hand over goes.
        if (reloader_) {
            reloader_.reset();
            fx::Unregister(this);
        }
        if (inBegin_ && saving_) ReleaseSaved();
        for (auto& p : params_)
            if (p.texture) p.texture->Release();
        if (d3d9gl::MakeCurrent(device_)) {
            for (unsigned program : programs_) d3d9gl::DeleteProgram(device_, program);
            // The state cache must not think a deleted (and later reused) buffer name
            // is still bound.
            d3d9gl::BindUniformBuffer(device_, 0, 0, 0, 0);
            d3d9gl::BindUniformBuffer(device_, 1, 0, 0, 0);
            for (unsigned shader : shaders_) d3d9gl::DeleteShader(device_, shader);
            for (auto& b : blocks_) d3d9gl::DeleteBuffer(device_, b.buffer);
        }
        device_->Release();
    }

    // ---- set-up ------------------------------------------------------------------------
    void BuildParameters() {
        params_.resize(ce_.effect.parameters.size());
        for (size_t i = 0; i < params_.size(); ++i) {
            ParamState& p = params_[i];
            p.desc = &ce_.effect.parameters[i];
            p.elements = p.desc->elements ? static_cast<uint32_t>(p.desc->elements) : 1u;
            p.words = fx::InitialWords(*p.desc);
        }
    }

    // One block per distinct layout: the two stages of every pass normally share one.
    int BlockFor(const fx::StageProgram& s) {
        if (s.block.empty()) return -1;
        for (size_t b = 0; b < blocks_.size(); ++b) {
            const auto& l = blocks_[b].layout;
            if (blocks_[b].bytes.size() != s.blockSize || l.size() != s.block.size()) continue;
            bool same = true;
            for (size_t m = 0; m < l.size() && same; ++m)
                same = l[m].name == s.block[m].name && l[m].offset == s.block[m].offset &&
                       l[m].arrayStride == s.block[m].arrayStride && l[m].matrixStride == s.block[m].matrixStride &&
                       l[m].spirvRowMajor == s.block[m].spirvRowMajor;
            if (same) return static_cast<int>(b);
        }
        Block b;
        b.bytes.assign(s.blockSize, 0);
        b.layout = s.block;
        b.buffer = d3d9gl::CreateUniformBuffer(device_, s.blockSize);
        blocks_.push_back(std::move(b));
        const int index = static_cast<int>(blocks_.size() - 1);
        for (const fx::BlockMember& m : s.block) {
            const int pi = fx::FindParameter(ce_.effect, m.name);
            if (pi < 0) continue;
            ParamState& p = params_[pi];
            if (p.words.empty() || p.placementCount == 2) continue;
            Placement& pl = p.placements[p.placementCount++];
            pl.block = index;
            pl.offset = m.offset;
            pl.arrayStride = m.arrayStride;
            pl.matrixStride = m.matrixStride;
            // glslang turns HLSL rows into GLSL columns, so the HLSL default
            // (column_major) arrives as a RowMajor member: each HLSL column is contiguous.
            pl.hlslColumnMajor = m.spirvRowMajor;
            blocks_[index].dirtyBegin = 0;
            blocks_[index].dirtyEnd = s.blockSize;
        }
        for (auto& p : params_)
            if (p.placementCount && p.placements[p.placementCount - 1].block == index) Scatter(p, 0, p.elements);
        return index;
    }

    void BuildBlocks() {
        stageBlocks_.resize(ce_.stages.size());
        for (size_t s = 0; s < ce_.stages.size(); ++s) stageBlocks_[s] = BlockFor(ce_.stages[s]);
        shaders_.assign(ce_.stages.size(), 0);
    }

    unsigned ShaderFor(int stage, const std::string& where, std::string& log) {
        if (!shaders_[stage]) {
            const fx::StageProgram& s = ce_.stages[stage];
            shaders_[stage] = CompileShader(
                device_, s.stage == fx::Stage::Vertex ? d3d9gl::ShaderStage::kVertex : d3d9gl::ShaderStage::kPixel,
                s.glsl, where, log);
        }
        return shaders_[stage];
    }

    bool BuildPass(const fx::CompiledPass& cp, int line, PassState& ps, std::string& errors) {
        ps.states = cp.states;
        for (const fx::StateValue& v : ps.states) ps.readsParameters |= v.parameter >= 0;
        if (cp.pixelShader < 0) return true;  // both NULL: the device's fixed-function program
        auto fail = [&](const std::string& what, const std::string& log) {
            errors += ce_.source.Location(line) + ": error: " + what + ": " + log + "\n";
            return false;
        };
        std::string log;
        const std::string where = fileName_ + ":" + std::to_string(line);
        // A pixel shader may read varyings the vertex shader leaves out: then this
        // pass links a vertex shader of its own that writes them. With no vertex
        // shader, one that does the fixed-function vertex work for this pixel shader.
        const bool fixedVertex = cp.vertexShader < 0;
        const fx::StageProgram& pixel = ce_.stages[cp.pixelShader];
        const std::string vertexGlsl = fixedVertex ? fx::FixedFunctionVertexGlsl(pixel)
                                                   : fx::VertexGlslFor(ce_.stages[cp.vertexShader], pixel);
        const bool ownVertex = fixedVertex || vertexGlsl != ce_.stages[cp.vertexShader].glsl;
        const unsigned vs = ownVertex ? CompileShader(device_, d3d9gl::ShaderStage::kVertex, vertexGlsl, where, log)
                                    : ShaderFor(cp.vertexShader, where, log);
        if (!vs) return fail("the GL driver rejected the vertex shader", log);
        const unsigned fs = ShaderFor(cp.pixelShader, where, log);
        if (!fs) {
            if (ownVertex) d3d9gl::DeleteShader(device_, vs);
            return fail("the GL driver rejected the pixel shader", log);
        }
        unsigned program = 0;
        {
            const fx::GlWatch watch(where, "linking the shaders of this pass");
            program = d3d9gl::LinkProgram(device_, vs, fs, log);
        }
        if (ownVertex) d3d9gl::DeleteShader(device_, vs);
        if (!program) return fail("the shaders of this pass do not link", log);
        programs_.push_back(program);
        ps.program = program;
        // A reloaded effect's first draws are not watched: ending the run there would
        // lose the program that the old effect kept drawing.
        if (!reloaded_) d3d9gl::LabelProgram(device_, program, where);
        ps.vsBlock = fixedVertex ? -1 : stageBlocks_[cp.vertexShader];
        ps.fixedVertex = fixedVertex;
        ps.psBlock = stageBlocks_[cp.pixelShader];
        ps.samplers = ce_.stages[cp.pixelShader].samplers;
        return true;
    }

    static void AddSaved(TechniqueState& t, d3d9state::Space space, DWORD index, DWORD code) {
        for (const SavedState& s : t.savedStates)
            if (s.space == space && s.index == index && s.code == code) return;
        t.savedStates.push_back(SavedState{space, index, code, 0});
    }

    void AddSavedSampler(TechniqueState& t, DWORD unit, int parameter) {
        t.unitMask |= 1u << unit;
        for (const fx::StateValue& st : SamplerOf(parameter).states)
            AddSaved(t, d3d9state::Space::kSampler, unit, st.row->code);
    }

    void BuildSaveLists(TechniqueState& t) {
        for (const PassState& p : t.passes) {
            for (const fx::StateValue& v : p.states) {
                if (v.kind == fx::StateKind::kTexture) t.unitMask |= 1u << v.index;
                if (v.kind == fx::StateKind::kSampler) AddSavedSampler(t, v.index, v.parameter);
                if (v.kind == fx::StateKind::kState && v.row->space != d3d9state::Space::kLight)
                    AddSaved(t, v.row->space, v.index, v.row->code);
            }
            for (const fx::SamplerBinding& b : p.samplers) AddSavedSampler(t, static_cast<DWORD>(b.unit), b.parameter);
        }
    }

    const fx::CompiledSampler& SamplerOf(int parameter) const {
        for (const auto& s : ce_.samplers)
            if (s.parameter == parameter) return s;
        static const fx::CompiledSampler none;
        return none;
    }

    // ---- per-frame work --------------------------------------------------------------
    void Save(TechniqueState& t) {
        for (SavedState& s : t.savedStates) GetState(s.space, s.index, s.code, s.value);
        for (DWORD u = 0; u < kMaxUnits; ++u) {
            savedTextures_[u] = nullptr;
            if (t.unitMask & (1u << u)) device_->GetTexture(u, &savedTextures_[u]);
        }
    }

    void Restore(TechniqueState& t) {
        for (const SavedState& s : t.savedStates) SetState(s.space, s.index, s.code, s.value);
        for (DWORD u = 0; u < kMaxUnits; ++u)
            if (t.unitMask & (1u << u)) device_->SetTexture(u, savedTextures_[u]);
        ReleaseSaved();
    }

    void ReleaseSaved() {
        for (auto& tex : savedTextures_)
            if (tex) {
                tex->Release();
                tex = nullptr;
            }
    }

    HRESULT SetState(d3d9state::Space space, DWORD index, DWORD code, DWORD value) {
        switch (space) {
        case d3d9state::Space::kRender: return device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(code), value);
        case d3d9state::Space::kStage:
            return device_->SetTextureStageState(index, static_cast<D3DTEXTURESTAGESTATETYPE>(code), value);
        case d3d9state::Space::kSampler:
            return device_->SetSamplerState(index, static_cast<D3DSAMPLERSTATETYPE>(code), value);
        case d3d9state::Space::kLight: break;
        }
        return D3D_OK;  // LightEnable[n] = FALSE: there are no lights to switch off
    }

    void GetState(d3d9state::Space space, DWORD index, DWORD code, DWORD& value) {
        switch (space) {
        case d3d9state::Space::kRender: device_->GetRenderState(static_cast<D3DRENDERSTATETYPE>(code), &value); break;
        case d3d9state::Space::kStage:
            device_->GetTextureStageState(index, static_cast<D3DTEXTURESTAGESTATETYPE>(code), &value);
            break;
        case d3d9state::Space::kSampler:
            device_->GetSamplerState(index, static_cast<D3DSAMPLERSTATETYPE>(code), &value);
            break;
        case d3d9state::Space::kLight: break;
        }
    }

    // The state's value now: its constant, or the parameter it reads.
    DWORD ValueOf(const fx::StateValue& v) const {
        if (v.parameter < 0) return v.value;
        const ParamState& p = params_[v.parameter];
        return fx::StateWordFromParameter(*v.row, p.desc->type, p.words.empty() ? 0u : p.words[0]);
    }

    // A value read from a parameter may be one the device refuses: said once per state.
    HRESULT ApplyValue(const fx::StateValue& v, DWORD index) {
        const DWORD value = ValueOf(v);
        const HRESULT hr = SetState(v.row->space, index, v.row->code, value);
        if (FAILED(hr) && v.parameter >= 0 && reportedRefusals_.insert(&v).second)
            std::fprintf(stderr, "%s: %s (read from '%s')\n", fileName_.c_str(),
                         d3d9state::RefusalOf(*v.row, value).c_str(), params_[v.parameter].desc->name.c_str());
        return hr;
    }

    void ApplySamplerObject(DWORD unit, int parameter, HRESULT& refused) {
        const fx::CompiledSampler& s = SamplerOf(parameter);
        device_->SetTexture(unit, s.texture >= 0 ? params_[s.texture].texture : nullptr);
        for (const fx::StateValue& st : s.states)
            if (FAILED(ApplyValue(st, unit)) && refused == D3D_OK) refused = D3DERR_INVALIDCALL;
    }

    // A state the device refuses (fog, flat shading, ...) fails the pass, after the
    // rest is set: drawing on as if it held would hide it. `onlyParameters`: what
    // CommitChanges reads again.
    HRESULT ApplyStates(const PassState& p, bool onlyParameters) {
        HRESULT refused = D3D_OK;
        for (const fx::StateValue& v : p.states) {
            switch (v.kind) {
            case fx::StateKind::kState:
                if ((!onlyParameters || v.parameter >= 0) && FAILED(ApplyValue(v, v.index)) && refused == D3D_OK)
                    refused = D3DERR_INVALIDCALL;
                break;
            case fx::StateKind::kTexture:
                device_->SetTexture(v.index, v.parameter >= 0 ? params_[v.parameter].texture : nullptr);
                break;
            case fx::StateKind::kSampler: ApplySamplerObject(v.index, v.parameter, refused); break;
            }
        }
        return refused;
    }

    void ApplySamplers(const PassState& p) {
        HRESULT ignored = D3D_OK;
        for (const fx::SamplerBinding& b : p.samplers) ApplySamplerObject(static_cast<DWORD>(b.unit), b.parameter, ignored);
    }

    void UploadBlock(int index) {
        Block& b = blocks_[index];
        if (b.dirtyEnd > b.dirtyBegin) {
            d3d9gl::UpdateBuffer(device_, b.buffer, b.dirtyBegin, b.dirtyEnd - b.dirtyBegin, b.bytes.data() + b.dirtyBegin);
            b.dirtyBegin = b.dirtyEnd = 0;
        }
    }

    void Upload(const PassState& p) {
        if (p.vsBlock >= 0) {
            UploadBlock(p.vsBlock);
            d3d9gl::BindUniformBuffer(device_, 0, blocks_[p.vsBlock].buffer, 0, blocks_[p.vsBlock].bytes.size());
        }
        if (p.psBlock >= 0) {
            UploadBlock(p.psBlock);
            d3d9gl::BindUniformBuffer(device_, 1, blocks_[p.psBlock].buffer, 0, blocks_[p.psBlock].bytes.size());
        }
    }

    // Copies elements [first, first + count) of a parameter into its blocks.
    void Scatter(ParamState& p, uint32_t first, uint32_t count) {
        const uint32_t rows = static_cast<uint32_t>(p.desc->rows), cols = static_cast<uint32_t>(p.desc->cols);
        const bool matrix = p.desc->isMatrix;
        count = std::min(count, p.elements - std::min(first, p.elements));
        for (int i = 0; i < p.placementCount; ++i) {
            const Placement& pl = p.placements[i];
            Block& b = blocks_[pl.block];
            uint64_t lo = UINT64_MAX, hi = 0;
            for (uint32_t e = first; e < first + count; ++e)
                for (uint32_t r = 0; r < rows; ++r)
                    for (uint32_t c = 0; c < cols; ++c) {
                        // 64 bits: a stride near 2^32 must not wrap back into the block.
                        const uint64_t at = fx::WordByte(pl.offset, pl.arrayStride, matrix, pl.matrixStride,
                                                         pl.hlslColumnMajor, e, r, c);
                        if (at + 4 > b.bytes.size()) continue;
                        const uint32_t w = p.words[(e * rows + r) * cols + c];
                        if (std::memcmp(&b.bytes[at], &w, 4) == 0) continue;
                        std::memcpy(&b.bytes[at], &w, 4);
                        lo = std::min(lo, at);
                        hi = std::max(hi, at + 4);
                    }
            if (hi > lo) {  // both within the block, which is at most 64 KiB
                if (b.dirtyEnd == b.dirtyBegin) {
                    b.dirtyBegin = static_cast<uint32_t>(lo);
                    b.dirtyEnd = static_cast<uint32_t>(hi);
                } else {
                    b.dirtyBegin = std::min(b.dirtyBegin, static_cast<uint32_t>(lo));
                    b.dirtyEnd = std::max(b.dirtyEnd, static_cast<uint32_t>(hi));
                }
            }
        }
    }

    HRESULT WriteVectors(ParamState& p, const D3DXVECTOR4* v, UINT count) {
        const uint32_t cols = static_cast<uint32_t>(p.desc->cols);
        const uint32_t n = std::min<uint32_t>(count, p.elements);
        for (uint32_t e = 0; e < n; ++e) {
            const float f[4] = {v[e].x, v[e].y, v[e].z, v[e].w};
            for (uint32_t c = 0; c < cols && c < 4; ++c) p.words[e * cols + c] = FromFloat(p.desc->type, f[c]);
        }
        Scatter(p, 0, n);
        return D3D_OK;
    }

    HRESULT WriteMatrices(D3DXHANDLE h, const D3DXMATRIX* m, UINT count, bool transpose) {
        ParamState* p = Numeric(h);
        if (!p || !m || !p->desc->isMatrix) return D3DERR_INVALIDCALL;
        const uint32_t rows = static_cast<uint32_t>(p->desc->rows), cols = static_cast<uint32_t>(p->desc->cols);
        const uint32_t n = std::min<uint32_t>(count, p->elements);
        for (uint32_t e = 0; e < n; ++e)
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c)
                    p->words[(e * rows + r) * cols + c] =
                        FromFloat(p->desc->type, transpose ? m[e].m[c][r] : m[e].m[r][c]);
        Scatter(*p, 0, n);
        return D3D_OK;
    }

    HRESULT ReadMatrices(D3DXHANDLE h, D3DXMATRIX* m, UINT count, bool transpose) {
        ParamState* p = Numeric(h);
        if (!p || !m || !p->desc->isMatrix) return D3DERR_INVALIDCALL;
        const uint32_t rows = static_cast<uint32_t>(p->desc->rows), cols = static_cast<uint32_t>(p->desc->cols);
        for (uint32_t e = 0; e < count; ++e) {
            m[e] = D3DXMATRIX();
            if (e >= p->elements) continue;
            for (uint32_t r = 0; r < rows; ++r)
                for (uint32_t c = 0; c < cols; ++c) {
                    const float f = ToFloat(p->desc->type, p->words[(e * rows + r) * cols + c]);
                    (transpose ? m[e].m[c][r] : m[e].m[r][c]) = f;
                }
        }
        return D3D_OK;
    }

    ParamState* Find(D3DXHANDLE h) {
        const int i = paramNames_.Find(h);
        if (i < 0) return nullptr;
        params_[i].used = true;
        return &params_[i];
    }

    // Handles outlive reloads: they point at names kept for the effect's life.
    D3DXHANDLE Handle(const std::string& name) {
        auto at = handles_.find(name);
        if (at == handles_.end()) at = handles_.insert(name).first;
        return at->c_str();
    }

    // The techniques and parameters the application has named that `next` lacks.
    std::string LostNames(const fx::Effect& next) const {
        std::string lost;
        for (size_t t = 0; t < techniques_.size(); ++t) {
            const std::string& name = ce_.effect.techniques[t].name;
            bool kept = false;
            for (const auto& n : next.techniques) kept |= n.name == name;
            if (techniques_[t].used && !kept)
                lost += fileName_ + ": error: the technique \"" + name + "\" that the program uses is gone\n";
        }
        for (const ParamState& p : params_)
            if (p.used && fx::FindParameter(next, p.desc->name) < 0)
                lost += fileName_ + ": error: the parameter \"" + p.desc->name + "\" that the program sets is gone\n";
        return lost;
    }

    // Builds `compiled` as a whole new effect and takes over its programs, tables and
    // blocks; what this one had goes with the other's release.
    bool Replace(fx::CompiledEffect compiled, std::string& errors) {
        const bool fromCache = compiled.fromCache;
        const std::string cacheKey = compiled.cacheKey;
        const std::string warnings = compiled.warnings;
        Effect* next = new (std::nothrow) Effect(device_, std::move(compiled), fileName_);
        if (!next) {
            errors = fileName_ + ":1: error: out of memory\n";
            return false;
        }
        next->reloaded_ = true;
        if (!next->Initialize(errors)) {
            next->Release();
            if (fromCache)
                fx::DiscardCacheEntry(cacheKey, fileName_, "the GL driver rejected them");
            else if (!cacheKey.empty())
                fx::CacheDiscard(cacheKey);
            return false;
        }
        if (!warnings.empty()) std::fputs(warnings.c_str(), stderr);
        next->CarryOver(*this);
        const std::string current = current_ >= 0 ? ce_.effect.techniques[current_].name : std::string();
        std::swap(ce_, next->ce_);
        std::swap(params_, next->params_);
        std::swap(blocks_, next->blocks_);
        std::swap(stageBlocks_, next->stageBlocks_);
        std::swap(shaders_, next->shaders_);
        std::swap(programs_, next->programs_);
        std::swap(techniques_, next->techniques_);
        std::swap(paramNames_, next->paramNames_);
        std::swap(techniqueNames_, next->techniqueNames_);
        const int same = techniqueNames_.Find(current.c_str());
        current_ = same >= 0 ? same : techniques_.empty() ? -1 : 0;
        next->Release();
        return true;
    }

    // ---- what a reload's trial measures (fx_trial.h) ---------------------------------
    void MarkUsed(int technique) {
        if (techniques_[technique].used) return;
        techniques_[technique].used = true;
        NoteScope();
    }

    // The largest viewport the current technique draws into: a render target's whole,
    // as setting one resets the viewport.
    void NoteTarget() {
        D3DVIEWPORT9 vp{};
        if (FAILED(device_->GetViewport(&vp))) return;
        const uint64_t pixels = uint64_t(vp.Width) * vp.Height;
        if (pixels <= techniques_[current_].largestTarget) return;
        techniques_[current_].largestTarget = pixels;
        NoteScope();
    }

    void NoteScope() {
        if (!reloader_) return;
        fx::TrialScope scope;
        for (size_t t = 0; t < techniques_.size(); ++t)
            if (techniques_[t].used)
                scope.techniques.push_back({ce_.effect.techniques[t].name, techniques_[t].largestTarget});
        reloader_->SetScope(std::move(scope));
    }

    // Values, textures and the marks of use of `old`, by name, into this new effect.
    void CarryOver(const Effect& old) {
        for (ParamState& p : params_) {
            const int i = old.paramNames_.Find(p.desc->name.c_str());
            if (i < 0) continue;
            const ParamState& o = old.params_[i];
            p.used = o.used;
            if (o.desc->type != p.desc->type) continue;
            if (p.desc->type == fx::BaseType::Texture && o.texture) {
                o.texture->AddRef();
                if (p.texture) p.texture->Release();
                p.texture = o.texture;
            }
            if (!p.words.empty() && o.desc->rows == p.desc->rows && o.desc->cols == p.desc->cols) {
                std::copy_n(o.words.begin(), std::min(o.words.size(), p.words.size()), p.words.begin());
                Scatter(p, 0, p.elements);
            }
        }
        for (size_t t = 0; t < techniques_.size(); ++t) {
            const int i = old.techniqueNames_.Find(ce_.effect.techniques[t].name.c_str());
            if (i < 0) continue;
            techniques_[t].used = old.techniques_[i].used;
            techniques_[t].largestTarget = old.techniques_[i].largestTarget;
        }
    }

    ParamState* Numeric(D3DXHANDLE h) {
        ParamState* p = Find(h);
        return p && !p->words.empty() ? p : nullptr;
    }

    IDirect3DDevice9* device_;
    fx::CompiledEffect ce_;
    std::string fileName_;
    std::vector<ParamState> params_;
    std::vector<Block> blocks_;
    std::vector<int> stageBlocks_;
    std::vector<unsigned> shaders_;
    std::vector<unsigned> programs_;
    std::vector<TechniqueState> techniques_;
    NameTable paramNames_;
    NameTable techniqueNames_;
    std::set<std::string, std::less<>> handles_;
    std::unique_ptr<Reloader> reloader_;
    bool reloaded_ = false;  // made by a live reload (its first draws go unwatched)
    IDirect3DBaseTexture9* savedTextures_[kMaxUnits] = {};
    std::set<const fx::StateValue*> reportedRefusals_;
    int current_ = -1;
    int activePass_ = -1;
    bool inBegin_ = false;
    bool saving_ = false;
};

HRESULT Report(const std::string& errors, ID3DXBuffer** ppErrors) {
    std::fputs(errors.c_str(), stderr);
    if (ppErrors && SUCCEEDED(D3DXCreateBuffer(static_cast<DWORD>(errors.size() + 1), ppErrors)))
        std::memcpy((*ppErrors)->GetBufferPointer(), errors.c_str(), errors.size() + 1);
    return D3DXERR_INVALIDDATA;
}

// Includes through the caller's ID3DXInclude: the bytes are copied and handed back
// at once. Each file's bytes are remembered by its name as the parent of its own
// includes.
fx::Includer ThroughInterface(ID3DXInclude* include) {
    auto parents = std::make_shared<std::map<std::string, LPCVOID>>();
    return [include, parents](const std::string& name, bool system, const std::string& includer,
                              std::string& resolved, std::string& content, std::string& error) {
        const auto parent = parents->find(includer);
        LPCVOID data = nullptr;
        UINT bytes = 0;
        const HRESULT hr = include->Open(system ? D3DXINC_SYSTEM : D3DXINC_LOCAL, name.c_str(),
                                         parent == parents->end() ? nullptr : parent->second, &data, &bytes);
        if (FAILED(hr) || (!data && bytes)) {
            char code[32];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            error = std::string("the include handler failed (") + code + ")";
            return false;
        }
        content.assign(static_cast<const char*>(data), bytes);
        include->Close(data);
        // Callers often count a C string's terminator.
        while (!content.empty() && content.back() == '\0') content.pop_back();
        resolved = name;
        (*parents)[name] = data;
        return true;
    };
}

// reloadable: the effect file `name` with includes from disk, which a live reload
// (fx_reload.h) may read again.
HRESULT CreateFromSource(IDirect3DDevice9* device, const std::string& source, const std::string& name,
                         const D3DXMACRO* defines, const fx::Includer& includer, bool reloadable,
                         ID3DXEffect** ppEffect, ID3DXBuffer** ppErrors) {
    std::vector<fx::Define> list;
    for (const D3DXMACRO* d = defines; d && d->Name; ++d) list.push_back({d->Name, d->Definition ? d->Definition : ""});
    fx::Preprocessed pp;
    std::string errors;
    if (!fx::Preprocess(source, name, list, includer, pp, errors)) return Report(pp.warnings + errors, ppErrors);
    // Stages from the cache that the GL driver rejects are deleted there and compiled
    // again from source, once.
    for (int attempt = 0;; ++attempt) {
        fx::CompiledEffect compiled;
        errors.clear();
        if (!fx::CompileEffect(pp, compiled, errors)) return Report(compiled.warnings + errors, ppErrors);
        const std::string warnings = compiled.warnings;
        const bool retry = compiled.fromCache && attempt == 0;
        const std::string cacheKey = compiled.cacheKey;
        Effect* effect = new (std::nothrow) Effect(device, std::move(compiled), name);
        if (!effect) return E_OUTOFMEMORY;
        if (effect->Initialize(errors)) {
            if (!warnings.empty()) Report(warnings, ppErrors);
            if (reloadable && fx::LiveReloadEnabled()) effect->WatchForChanges(name, list, pp);
            *ppEffect = effect;
            return D3D_OK;
        }
        effect->Release();
        if (retry) {
            fx::DiscardCacheEntry(cacheKey, name, "the GL driver rejected them");
            continue;
        }
        if (!cacheKey.empty()) fx::CacheDiscard(cacheKey);  // just stored: keep nothing the driver refuses
        Report(warnings + errors, ppErrors);
        return E_FAIL;
    }
}

HRESULT CreateFromPath(IDirect3DDevice9* device, const std::string& path, const D3DXMACRO* defines,
                       ID3DXInclude* include, ID3DXEffect** ppEffect, ID3DXBuffer** ppErrors) {
    if (ppErrors) *ppErrors = nullptr;
    if (!device || !ppEffect) return D3DERR_INVALIDCALL;
    *ppEffect = nullptr;
    std::string source, error;
    switch (ReadEffectFile(path, source, error)) {
        case ReadResult::Ok: break;
        case ReadResult::Invalid: return Report(error, ppErrors);
        case ReadResult::Unreadable: Report(error, ppErrors); return E_FAIL;
    }
    // Includes through the application's handler are its business to watch.
    return CreateFromSource(device, source, path, defines, include ? ThroughInterface(include) : fx::FileIncluder({}),
                            !include, ppEffect, ppErrors);
}

}  // namespace

HRESULT D3DXCreateEffectFromFileW(IDirect3DDevice9* pDevice, LPCWSTR pSrcFile, const D3DXMACRO* pDefines,
                                  ID3DXInclude* pInclude, DWORD, ID3DXEffectPool*, ID3DXEffect** ppEffect,
                                  ID3DXBuffer** ppCompilationErrors) {
    if (!pSrcFile) return D3DERR_INVALIDCALL;
    std::string path;
    if (!win::NarrowExact(pSrcFile, &path)) {
        if (ppCompilationErrors) *ppCompilationErrors = nullptr;
        return Report(win::Narrow(pSrcFile) + ":1: error: the file name holds text no file name can have\n",
                      ppCompilationErrors);
    }
    return CreateFromPath(pDevice, path, pDefines, pInclude, ppEffect, ppCompilationErrors);
}

HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* pDevice, LPCSTR pSrcFile, const D3DXMACRO* pDefines,
                                  ID3DXInclude* pInclude, DWORD, ID3DXEffectPool*, ID3DXEffect** ppEffect,
                                  ID3DXBuffer** ppCompilationErrors) {
    if (!pSrcFile) return D3DERR_INVALIDCALL;
    return CreateFromPath(pDevice, pSrcFile, pDefines, pInclude, ppEffect, ppCompilationErrors);
}

HRESULT D3DXCreateEffect(IDirect3DDevice9* pDevice, LPCVOID pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines,
                         ID3DXInclude* pInclude, DWORD, ID3DXEffectPool*, ID3DXEffect** ppEffect,
                         ID3DXBuffer** ppCompilationErrors) {
    if (ppCompilationErrors) *ppCompilationErrors = nullptr;
    if (!pDevice || !pSrcData || !ppEffect) return D3DERR_INVALIDCALL;
    *ppEffect = nullptr;
    std::string source(static_cast<const char*>(pSrcData), SrcDataLen);
    // Callers often count the terminator of a C string.
    while (!source.empty() && source.back() == '\0') source.pop_back();
    return CreateFromSource(pDevice, source, "memory", pDefines, pInclude ? ThroughInterface(pInclude) : fx::Includer(),
                            false, ppEffect, ppCompilationErrors);
}
