// The font: fontconfig finds the face, FreeType renders glyphs into atlas pages
// (managed textures with a CPU copy), strings become sprite quads.
#include "platform/d3dx9/font.h"
#include "platform/win/com_object.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win/entry.h"

namespace {

// The limit holds for both signs of Height. A negative height is an em size, so the resulting cell
// may still come out somewhat taller than 1024 pixels.
const INT kMaxCellHeight = 1024;
const size_t kMaxAtlasBytes = 16u << 20;  // all pages of one font together
// Counts the entries of glyphs_ only, that is codes from 256 up; lower codes live in the fixed
// latin_ table.
const size_t kMaxGlyphs = 8192;           // cached glyphs of one font
const int kPadding = 1;                   // empty texels around each glyph (linear filtering)

struct FaceFile {
    std::string path;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;  // of the face found
    int slant = FC_SLANT_ROMAN;
};

// Asks fontconfig for the best face of the family, weight and slant.
bool FindFaceFile(const std::string& family, int fcWeight, bool italic, FaceFile* out) {
    // fontconfig hands back its closest face even when the family is not installed, so success
    // doesn't mean that the family, weight or slant was met. The weight and slant found are
    // therefore reported too, for the caller to compare with what it asked for.
    if (!FcInit()) return false;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, fcWeight);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // Both substitutions must come before the match: they apply the configured aliases and fill in
    // the properties that the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* file = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
    if (ok) {
        // The string belongs to the match pattern, so it is copied before that pattern is
        // destroyed below.
        out->path = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &out->index) != FcResultMatch) out->index = 0;
        if (FcPatternGetInteger(match, FC_WEIGHT, 0, &out->weight) != FcResultMatch) out->weight = FC_WEIGHT_REGULAR;
        if (FcPatternGetInteger(match, FC_SLANT, 0, &out->slant) != FcResultMatch) out->slant = FC_SLANT_ROMAN;
    }
    FcPatternDestroy(match);
    return ok;
}

// One cached character: its rectangle in the atlas page in texels, and its placement in whole
// pixels. The advance counts even when page is -1, so a glyph that can't be drawn still takes up
// its space in the line.
struct Glyph {
    int page = -1;  // -1: nothing to draw (blank, or no room left)
    int x = 0, y = 0, w = 0, h = 0;
    int left = 0, top = 0;  // bitmap offset from the pen position and the baseline
    int advance = 0;
};

// A page is filled in shelves: the cursor is the next free spot on the current shelf, and
// shelfHeight is the tallest entry on it, hence the step down to the next one. The struct has no
// destructor, so copies and moves share the raw texture pointer; ~Font releases it.
struct AtlasPage {
    IDirect3DTexture9* texture = nullptr;
    std::vector<uint32_t> pixels;  // CPU copy, uploaded whole when dirty
    int cursorX = 0, cursorY = 0, shelfHeight = 0;
    bool dirty = false;
};

// Vertical metrics of a face at a Windows height.
struct CellMetrics {
    // Pixels per em, kept fractional so that a cell height is met closely; Init passes it on in
    // 64ths of a pixel.
    double ppem = 0;
    int ascent = 0, descent = 0;
};

// Positive heights fix the whole cell, negative ones the em square. With winAscent 1854,
// winDescent 434 and 2048 units per em, height 16 gives ppem 16 * 2048 / 2288 = 14.3, ascent 13
// and descent 3. Height -16 gives ppem 16, ascent 14 and descent 3, a cell of 17. The OS/2 table's
// Windows values win over the face's own when their sum isn't zero.
CellMetrics ComputeCellMetrics(FT_Face face, INT height) {
    double winAscent = face->ascender, winDescent = -face->descender;
    if (const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            winAscent = os2->usWinAscent;
            winDescent = os2->usWinDescent;
        }
    }
    const double upem = face->units_per_EM > 0 ? face->units_per_EM : 2048.0;
    // Guards the divisions below against a face without usable metrics, by splitting the em 80 to
    // 20.
    if (winAscent + winDescent <= 0) {
        winAscent = upem * 0.8;
        winDescent = upem * 0.2;
    }
    CellMetrics m;
    if (height > 0) {  // cell height: ascent + descent
        m.ppem = height * upem / (winAscent + winDescent);
        m.ascent = static_cast<int>(std::lround(height * winAscent / (winAscent + winDescent)));
        // Taken as the remainder, not rounded on its own, so that ascent and descent add up to
        // exactly the height asked for.
        m.descent = height - m.ascent;
    } else {  // em height
        m.ppem = -height;
        m.ascent = static_cast<int>(std::lround(winAscent * m.ppem / upem));
        m.descent = static_cast<int>(std::lround(winDescent * m.ppem / upem));
    }
    return m;
}

// Doubles from 256 until about eight cells fit down the page, up to 2048: a cell of 16 stays at
// 256, a cell of 40 needs 320 and gets 512, and a cell of 300 stops at 2048.
int PageSizeFor(int cellHeight) {
    int size = 256;
    while (size < 2048 && size < cellHeight * 8) size *= 2;
    return size;
}

// Glyphs move through three stages: FindGlyph renders a character once into a page's CPU pixels
// and marks the page dirty, UploadDirtyPages copies dirty pages to their textures, and DrawTextW
// queues quads that sample them. The upload must therefore come after the last new glyph and
// before the sprite draws. Metrics and page size are set once in Init, which has to succeed before
// the other methods are used.
class Font final : public ComObject<ID3DXFont> {
public:
    Font(IDirect3DDevice9* device, const D3DXFONT_DESCW& desc) : device_(device), desc_(desc) {
        device_->AddRef();
    }

    // May stop halfway or throw bad_alloc from the caches; the destructor copes with whichever
    // members are still null, so the caller only has to release the font.
    HRESULT Init(const FaceFile& file, bool syntheticBold, bool syntheticItalic) {
        if (FT_Init_FreeType(&library_) != 0) return D3DERR_NOTAVAILABLE;
        if (FT_New_Face(library_, file.path.c_str(), file.index, &face_) != 0) return D3DERR_NOTAVAILABLE;
        FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
        // Zero selects a default of 16, while GetDescW still reports the 0 that was passed in.
        INT height = desc_.Height == 0 ? 16 : desc_.Height;
        metrics_ = ComputeCellMetrics(face_, height);
        FT_Size_RequestRec request = {};
        request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
        // FreeType takes sizes in 64ths of a pixel, so a ppem of 14.32 becomes 916. The next line
        // keeps the request at one full pixel or more.
        request.height = static_cast<FT_Long>(std::lround(metrics_.ppem * 64.0));
        if (request.height < 64) request.height = 64;
        if (FT_Request_Size(face_, &request) != 0) return D3DERR_NOTAVAILABLE;
        syntheticBold_ = syntheticBold;
        if (syntheticItalic) {
            FT_Matrix shear = {0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
            // The face keeps this transform and applies it at each later FT_Load_Glyph, so
            // RenderGlyph needs no italic case.
            FT_Set_Transform(face_, &shear, nullptr);
        }
        pageSize_ = PageSizeFor(cellHeight());
        // Four bytes a texel: a 256 page takes 256 KiB, which allows 64 pages, while a 2048 page
        // uses the whole 16 MiB alone.
        maxPages_ = std::max<size_t>(1, kMaxAtlasBytes / (size_t(pageSize_) * pageSize_ * 4));
        if (FAILED(D3DXCreateSprite(device_, &ownSprite_))) return E_OUTOFMEMORY;
        // Renders printable ASCII up front, so that ordinary text needs no rendering or upload at
        // its first draw.
        for (WCHAR c = 0x20; c < 0x7F; ++c) FindGlyph(c);
        return UploadDirtyPages();
    }


    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override {
        if (!ppDevice) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *ppDevice = device_;
        return S_OK;
    }
    HRESULT GetDescW(D3DXFONT_DESCW* pDesc) override {
        if (!pDesc) return D3DERR_INVALIDCALL;
        *pDesc = desc_;
        return S_OK;
    }
    BOOL GetTextMetricsW(TEXTMETRICW* tm) override {
        if (!tm) return FALSE;
        *tm = TEXTMETRICW{};
        tm->tmHeight = cellHeight();
        tm->tmAscent = metrics_.ascent;
        tm->tmDescent = metrics_.descent;
        // The part of the cell beyond the em: a cell of 16 with a ppem of 14.3 gives 2.
        tm->tmInternalLeading = cellHeight() - static_cast<LONG>(std::lround(metrics_.ppem));
        // May render the glyph and leave its page dirty; a later draw or preload uploads it.
        tm->tmAveCharWidth = FindGlyph(L'x').advance;
        tm->tmMaxCharWidth = static_cast<LONG>(
            std::lround(face_->max_advance_width * metrics_.ppem / std::max<int>(1, face_->units_per_EM)));
        tm->tmWeight = desc_.Weight;
        tm->tmItalic = desc_.Italic ? 1 : 0;
        return TRUE;
    }

    HRESULT PreloadTextW(LPCWSTR text, INT count) override {
        if (!text) return D3DERR_INVALIDCALL;
        const size_t n = Length(text, count);
        for (size_t i = 0; i < n; ++i) FindGlyph(text[i]);
        return UploadDirtyPages();
    }

    INT DrawTextW(ID3DXSprite* sprite, LPCWSTR text, INT count, RECT* rect, DWORD format, D3DCOLOR color) override;

    // Only the sprite needs telling: the atlas textures are in the managed pool, which Direct3D
    // restores by itself after a reset.
    HRESULT OnLostDevice() override { return ownSprite_ ? ownSprite_->OnLostDevice() : S_OK; }
    HRESULT OnResetDevice() override { return ownSprite_ ? ownSprite_->OnResetDevice() : S_OK; }

private:
    ~Font() override {
        // Pages and sprite go before the device reference taken in the constructor, and the face
        // before the library that it belongs to.
        for (AtlasPage& p : pages_) SAFE_RELEASE(p.texture);
        SAFE_RELEASE(ownSprite_);
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
        device_->Release();
    }

    int cellHeight() const { return metrics_.ascent + metrics_.descent; }

    // Any negative count means up to the terminator. A count of zero or more is an upper bound:
    // the text still ends at an earlier NUL.
    static size_t Length(LPCWSTR text, INT count) {
        if (count < 0) return std::wcslen(text);
        return wcsnlen(text, static_cast<size_t>(count));
    }

    static bool IsLineBreak(WCHAR c) { return c == L'\n' || c == L'\r'; }

    // The cached glyph of a character, rendered into an atlas page on first use.
    const Glyph& FindGlyph(WCHAR c) {
        // Shared result for control characters: no page and no advance, so they neither draw nor
        // move the pen.
        static const Glyph kBlank;
        const uint32_t code = static_cast<uint32_t>(c);
        if (code < 0x20) return kBlank;
        if (code < 256 && latin_[code].valid) return latin_[code].glyph;
        if (code >= 256) {
            auto it = glyphs_.find(code);
            if (it != glyphs_.end()) return it->second;
            // With the cache full, a new character gets a blank of zero width and isn't stored;
            // those already cached keep working.
            if (glyphs_.size() >= kMaxGlyphs) return blankWide_;
        }
        const Glyph g = RenderGlyph(code);
        if (code < 256) {
            latin_[code].glyph = g;
            latin_[code].valid = true;
            return latin_[code].glyph;
        }
        // The returned reference stays valid as the map grows, since unordered_map doesn't move
        // its elements on a rehash.
        return glyphs_.emplace(code, g).first->second;
    }

    // Each early return hands back what is known so far with page still -1. After the advance is
    // set, a blank such as a space, or a glyph that finds no room, still spaces the text
    // correctly. FindGlyph caches that result too, so it isn't tried again.
    Glyph RenderGlyph(uint32_t code) {
        Glyph g;
        const FT_UInt index = FT_Get_Char_Index(face_, code);
        if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) != 0) return g;
        FT_GlyphSlot slot = face_->glyph;
        if (syntheticBold_) FT_GlyphSlot_Embolden(slot);
        // Rounds from 64ths to the nearest pixel: 458 becomes (458 + 32) >> 6 = 7. It is read
        // after emboldening, which may widen the advance.
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
        const FT_Bitmap& bm = slot->bitmap;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.w = static_cast<int>(bm.width);
        g.h = static_cast<int>(bm.rows);
        if (g.w == 0 || g.h == 0 || bm.pixel_mode != FT_PIXEL_MODE_GRAY) return g;
        int page = -1, x = 0, y = 0;
        // The padding is reserved to the right and below, so neighbouring glyphs are kept apart
        // while g.w and g.h stay the bare bitmap size.
        if (!Allocate(g.w + kPadding, g.h + kPadding, &page, &x, &y)) return g;
        AtlasPage& p = pages_[page];
        for (int row = 0; row < g.h; ++row) {
            const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(row) * bm.pitch;
            uint32_t* dst = &p.pixels[size_t(y + row) * pageSize_ + x];
            // Coverage goes into alpha over white, so the sprite's colour alone tints the text:
            // coverage 128 becomes 0x80FFFFFF.
            for (int col = 0; col < g.w; ++col) dst[col] = (uint32_t(src[col]) << 24) | 0x00FFFFFFu;
        }
        p.dirty = true;
        g.page = page;
        g.x = x;
        g.y = y;
        return g;
    }

    // Shelf packing over the pages; a new page when the last one is full.
    bool Allocate(int w, int h, int* page, int* x, int* y) {
        // Only the last page is tried; space left in earlier ones isn't revisited. On a 256 page
        // with cursorX at 250, a width of 10 doesn't fit, so the cursor returns to 0 and drops by
        // shelfHeight. If the height no longer fits below that, a new page is opened. The page is
        // returned as an index because growing pages_ may move its elements.
        if (w > pageSize_ || h > pageSize_) return false;
        if (!pages_.empty()) {
            AtlasPage& p = pages_.back();
            if (p.cursorX + w > pageSize_) {
                p.cursorX = 0;
                p.cursorY += p.shelfHeight;
                p.shelfHeight = 0;
            }
            if (p.cursorY + h <= pageSize_) {
                *page = static_cast<int>(pages_.size() - 1);
                *x = p.cursorX;
                *y = p.cursorY;
                p.cursorX += w;
                p.shelfHeight = std::max(p.shelfHeight, h);
                return true;
            }
        }
        if (pages_.size() >= maxPages_ || !AddPage()) return false;
        AtlasPage& p = pages_.back();
        *page = static_cast<int>(pages_.size() - 1);
        *x = 0;
        *y = 0;
        p.cursorX = w;
        p.shelfHeight = h;
        return true;
    }

    bool AddPage() {
        AtlasPage p;
        if (FAILED(device_->CreateTexture(pageSize_, pageSize_, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &p.texture,
                                          nullptr)))
            return false;
        try {
            // Empty texels are transparent white rather than black, so linear filtering at a
            // glyph's edge doesn't darken its colour.
            p.pixels.assign(size_t(pageSize_) * pageSize_, 0x00FFFFFFu);
            pages_.push_back(std::move(p));
        } catch (const std::bad_alloc&) {
            // A failed push_back leaves the vector as it was, and the pointer is still in p, so
            // the texture is released here and not by ~Font.
            SAFE_RELEASE(p.texture);
            return false;
        }
        return true;
    }

    // A page that fails doesn't stop the others, and the last failure is returned. A page that
    // can't be locked stays dirty and is tried again at the next call.
    HRESULT UploadDirtyPages() {
        HRESULT result = S_OK;
        for (AtlasPage& p : pages_) {
            if (!p.dirty) continue;
            D3DLOCKED_RECT lr = {};
            HRESULT hr = p.texture->LockRect(0, &lr, nullptr, 0);
            if (FAILED(hr)) {
                result = hr;
                continue;
            }
            // Copied row by row because the texture's Pitch may be larger than the page's own row
            // of pageSize_ * 4 bytes.
            for (int row = 0; row < pageSize_; ++row)
                std::memcpy(static_cast<char*>(lr.pBits) + static_cast<ptrdiff_t>(row) * lr.Pitch,
                            &p.pixels[size_t(row) * pageSize_], size_t(pageSize_) * 4);
            hr = p.texture->UnlockRect(0);
            if (FAILED(hr)) result = hr;
            p.dirty = false;
        }
        return result;
    }

    // Width in pixels of the line starting at text[i]; *next is where the next line
    // starts and the result tells whether a line break ended this one.
    bool MeasureLine(LPCWSTR text, size_t n, size_t i, bool singleLine, int* width, size_t* next) {
        *width = 0;
        // In "a\r\nb" the break at index 1 sets *next to 3, as CR LF counts as one break. With
        // singleLine a break is measured like any other control character, which adds nothing.
        // Starting at n gives width 0 and false, so text ending in a break has one more, empty
        // line.
        for (; i < n; ++i) {
            const WCHAR c = text[i];
            if (IsLineBreak(c) && !singleLine) {
                *next = i + 1 + ((c == L'\r' && i + 1 < n && text[i + 1] == L'\n') ? 1 : 0);
                return true;
            }
            *width += FindGlyph(c).advance;
        }
        *next = n;
        return false;
    }

    // The caller must have checked that g.page isn't -1, as it indexes pages_ here.
    HRESULT QueueGlyph(ID3DXSprite* sprite, const Glyph& g, int penX, int baseline, const RECT* clip,
                       D3DCOLOR color) {
        RECT src = {g.x, g.y, g.x + g.w, g.y + g.h};
        // g.top is measured upwards from the baseline while screen y grows downwards, hence the
        // subtraction.
        LONG dx = penX + g.left, dy = baseline - g.top;
        if (clip) {  // clip the quad by trimming its source rectangle (texels are pixels)
            // A 6 wide glyph at dx 8 with clip->left 10 has cutL 2: its source starts 2 texels
            // further in and it is drawn at 10. Cuts that leave nothing skip the quad.
            const LONG cutL = std::max<LONG>(0, clip->left - dx), cutT = std::max<LONG>(0, clip->top - dy);
            const LONG cutR = std::max<LONG>(0, dx + g.w - clip->right);
            const LONG cutB = std::max<LONG>(0, dy + g.h - clip->bottom);
            src.left += cutL;
            src.top += cutT;
            src.right -= cutR;
            src.bottom -= cutB;
            if (src.left >= src.right || src.top >= src.bottom) return S_OK;
            dx += cutL;
            dy += cutT;
        }
        const D3DXVECTOR3 pos(static_cast<float>(dx), static_cast<float>(dy), 0.f);
        return sprite->Draw(pages_[g.page].texture, &src, nullptr, &pos, color);
    }

    IDirect3DDevice9* device_;
    D3DXFONT_DESCW desc_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    CellMetrics metrics_;
    bool syntheticBold_ = false;
    int pageSize_ = 256;
    size_t maxPages_ = 1;
    std::vector<AtlasPage> pages_;
    struct LatinSlot {
        Glyph glyph;
        bool valid = false;
    } latin_[256];
    std::unordered_map<uint32_t, Glyph> glyphs_;
    Glyph blankWide_;
    ID3DXSprite* ownSprite_ = nullptr;
};

// Works in two passes: the first measures all lines and thereby renders missing glyphs, the second
// places them. Without a rect the text starts at (0, 0), unaligned and unclipped. Returns the text
// height, or 0 on failure; with DT_VCENTER or DT_BOTTOM it is the distance from the rect's top to
// the text's bottom. Two lines of 16 centred in a height of 100 start at 34 and return 66.
INT Font::DrawTextW(ID3DXSprite* sprite, LPCWSTR text, INT count, RECT* rect, DWORD format, D3DCOLOR color) {
    if (!text) return 0;
    const size_t n = Length(text, count);
    const bool singleLine = (format & DT_SINGLELINE) != 0;
    const int cell = cellHeight();

    if (n == 0) {
        if (rect && (format & DT_CALCRECT)) {
            // Empty text has no lines to measure, so the rect collapses to its top left corner.
            rect->right = rect->left;
            rect->bottom = rect->top;
        }
        return 0;
    }

    // Measure (this also renders glyphs not seen before).
    int lines = 0, maxWidth = 0;
    for (size_t i = 0, next = 0;; i = next) {
        int width = 0;
        const bool more = MeasureLine(text, n, i, singleLine, &width, &next);
        maxWidth = std::max(maxWidth, width);
        ++lines;
        if (!more) break;
    }
    const int totalHeight = lines * cell;
    const RECT area = rect ? *rect : RECT{0, 0, 0, 0};

    // Measuring ends here, before any upload or sprite call; the left and top of the rect stay as
    // given.
    if (format & DT_CALCRECT) {
        if (rect) {
            rect->right = rect->left + maxWidth;
            rect->bottom = rect->top + totalHeight;
        }
        return totalHeight;
    }

    // Has to follow the measuring pass, which has brought every glyph of this text into the cache,
    // so the textures are complete before the quads are queued.
    UploadDirtyPages();
    LONG top = area.top;
    // DT_BOTTOM wins when DT_VCENTER is given as well. Text taller than the rect gets a top above
    // it, and clipping trims the excess.
    if (rect && (format & DT_BOTTOM)) top = area.bottom - totalHeight;
    else if (rect && (format & DT_VCENTER)) top = area.top + (area.bottom - area.top - totalHeight) / 2;
    const RECT* clip = (rect && !(format & DT_NOCLIP)) ? rect : nullptr;

    ID3DXSprite* target = sprite ? sprite : ownSprite_;
    // Only the font's own sprite is begun and ended here. A sprite passed in stays under its
    // owner's control, who has to call Begin and End around the text.
    if (!sprite && FAILED(ownSprite_->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE))) return 0;
    HRESULT hr = S_OK;
    size_t i = 0;
    for (int line = 0; line < lines; ++line) {
        size_t next = n;
        int width = 0;
        // Measured again because the first pass kept only the widest line, and centring or right
        // alignment needs this line's own width.
        MeasureLine(text, n, i, singleLine, &width, &next);
        LONG penX = area.left;
        if (rect && (format & DT_CENTER)) penX = area.left + (area.right - area.left - width) / 2;
        else if (rect && (format & DT_RIGHT)) penX = area.right - width;
        const int baseline = top + line * cell + metrics_.ascent;
        for (size_t k = i; k < next; ++k) {
            // next lies beyond the line break, so the loop has to stop at the break itself.
            if (IsLineBreak(text[k]) && !singleLine) break;
            const Glyph& g = FindGlyph(text[k]);
            if (g.page >= 0) {
                const HRESULT qr = QueueGlyph(target, g, penX, baseline, clip, color);
                // A failed quad is remembered rather than returned at once, so that End is still
                // reached for the font's own sprite.
                if (FAILED(qr)) hr = qr;
            }
            penX += g.advance;
        }
        i = next;
    }
    if (!sprite) {
        const HRESULT er = ownSprite_->End();
        if (FAILED(er)) hr = er;
    }
    if (FAILED(hr)) return 0;
    return (rect && (format & (DT_VCENTER | DT_BOTTOM))) ? (top - area.top) + totalHeight : totalHeight;
}

}  // namespace

HRESULT D3DXCreateFontW(IDirect3DDevice9* pDevice, INT Height, UINT Width, UINT Weight, UINT MipLevels,
                        BOOL Italic, DWORD CharSet, DWORD OutputPrecision, DWORD Quality, DWORD PitchAndFamily,
                        LPCWSTR pFaceName, ID3DXFont** ppFont) {
    if (!pDevice || !ppFont) return D3DERR_INVALIDCALL;
    *ppFont = nullptr;
    if (Height > kMaxCellHeight || Height < -kMaxCellHeight) return E_INVALIDARG;

    D3DXFONT_DESCW desc = {};
    desc.Height = Height;
    desc.Width = Width;
    desc.Weight = Weight == FW_DONTCARE ? FW_NORMAL : Weight;
    desc.MipLevels = MipLevels;
    desc.Italic = Italic;
    desc.CharSet = static_cast<BYTE>(CharSet);
    desc.OutputPrecision = static_cast<BYTE>(OutputPrecision);
    desc.Quality = static_cast<BYTE>(Quality);
    desc.PitchAndFamily = static_cast<BYTE>(PitchAndFamily);
    // Cut to 31 characters, what FaceName holds beside its terminator; the same shortened name is
    // used for the lookup. The zeroed desc supplies the terminator after wcsncpy.
    const std::wstring face = pFaceName && *pFaceName ? std::wstring(pFaceName).substr(0, 31) : L"Arial";
    std::wcsncpy(desc.FaceName, face.c_str(), 31);

    // Capped while still unsigned, so a huge weight can't turn negative in the cast. The result is
    // on fontconfig's own scale, where 400 becomes 80 and 700 becomes 200.
    const int fcWeight = FcWeightFromOpenType(static_cast<int>(std::min<UINT>(desc.Weight, 1000)));
    FaceFile file;
    if (!FindFaceFile(win::Narrow(face), fcWeight, Italic != FALSE, &file)) return D3DERR_NOTAVAILABLE;
    // The matched face may lack the weight or slant asked for: synthesise them.
    const bool syntheticBold = desc.Weight >= FW_SEMIBOLD && file.weight < FC_WEIGHT_DEMIBOLD;
    // An oblique face already slants, so only an upright one is sheared.
    const bool syntheticItalic = Italic && file.slant == FC_SLANT_ROMAN;

    Font* font = new (std::nothrow) Font(pDevice, desc);
    if (!font) return E_OUTOFMEMORY;
    HRESULT hr = E_OUTOFMEMORY;
    try {
        hr = font->Init(file, syntheticBold, syntheticItalic);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // Drops the reference through Release since the destructor is private; that also frees
        // whatever Init had already created.
        font->Release();
        return hr;
    }
    *ppFont = font;
    return S_OK;
}
