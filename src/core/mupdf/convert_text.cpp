/*
 * Loads fonts through MuPDF and answers the questions text layout puts to them. A TextFont owns
 * one fz_font reference: a factory fills it, a move hands it on, and the destructor or a move
 * assignment lets go of it. Layout code can turn a character into a glyph id with glyph(), add up
 * advance() widths and embed the same font with add_composite(), so that the ids agree with the
 * embedded font. After a move the source holds null and has no font to ask.
 */
#include "core/mupdf/convert_text.h"

#include "core/mupdf/guard.h"

#include <utility>

namespace vivuruzoriz::mupdf {

TextFont TextFont::standard(const char* name)
{
    TextFont f;
    fz_font* font = nullptr;
    guarded([&](fz_context* c) { font = fz_new_base14_font(c, name); });
    f.font_ = font;
    return f;
}

TextFont TextFont::from_data(const QByteArray& data)
{
    TextFont f;
    fz_font* font = nullptr;
    fz_buffer* buf = nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            // The font takes its own reference to the buffer, so ours can be dropped in the
            // cleanup while the font lives on.
            font = fz_new_font_from_buffer(c, nullptr, buf, 0, 0);
        },
        [&](fz_context* c) { fz_drop_buffer(c, buf); });
    f.font_ = font;
    return f;
}

TextFont TextFont::cjk()
{
    TextFont f;
    fz_font* font = nullptr;
    guarded([&](fz_context* c) { font = fz_new_cjk_font(c, FZ_ADOBE_JAPAN); });
    f.font_ = font;
    return f;
}

TextFont::TextFont(TextFont&& other) noexcept
    : font_(std::exchange(other.font_, nullptr))
{
}

TextFont& TextFont::operator=(TextFont&& other) noexcept
{
    // Without this test a self-move would drop the font and then store the pointer to it again.
    if (this != &other) {
        if (fz_font* f = font_)
            let_go([f](fz_context* c) { fz_drop_font(c, f); });
        font_ = std::exchange(other.font_, nullptr);
    }
    return *this;
}

TextFont::~TextFont()
{
    if (fz_font* f = font_)
        let_go([f](fz_context* c) { fz_drop_font(c, f); });
}

int TextFont::glyph(char32_t ch) const
{
    int g = 0;
    fz_font* f = font_;
    const int u = int(ch);
    guarded([&](fz_context* c) { g = fz_encode_character(c, f, u); });
    return g;
}

double TextFont::advance(int glyph) const
{
    float a = 0;
    fz_font* f = font_;
    // The last argument 0 asks for the horizontal advance: a result of 0.5 means 6 points at size
    // 12.
    guarded([&](fz_context* c) { a = fz_advance_glyph(c, f, glyph, 0); });
    return a;
}

Obj TextFont::add_composite(const Document& doc) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = doc.pdf();
    fz_font* f = font_;
    guarded([&](fz_context* c) { r = pdf_add_cid_font(c, p, f); });
    return Obj::adopt(r);
}

QByteArray TextFont::glyph_name(int glyph) const
{
    char buf[256] = {};
    fz_font* f = font_;
    // Names longer than 255 bytes are cut to fit.
    guarded([&](fz_context* c) { fz_get_glyph_name(c, f, glyph, buf, int(sizeof buf)); });
    return QByteArray(buf);
}

TextFont::Metrics TextFont::metrics() const
{
    // Plain values only: the block may be left by a MuPDF error half way.
    Metrics m;
    fz_font* f = font_;
    guarded([&](fz_context* c) {
        const fz_rect box = fz_font_bbox(c, f);
        m.x0 = box.x0;
        m.y0 = box.y0;
        m.x1 = box.x1;
        m.y1 = box.y1;
        m.ascender = fz_font_ascender(c, f);
        m.descender = fz_font_descender(c, f);
        m.bold = fz_font_is_bold(c, f) != 0;
        m.italic = fz_font_is_italic(c, f) != 0;
        m.serif = fz_font_is_serif(c, f) != 0;
        m.monospaced = fz_font_is_monospaced(c, f) != 0;
    });
    return m;
}

}  // namespace vivuruzoriz::mupdf
