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
    if (this != &other) {
        if (font_)
            fz_drop_font(ctx(), font_);
        font_ = std::exchange(other.font_, nullptr);
    }
    return *this;
}

TextFont::~TextFont()
{
    if (font_)
        fz_drop_font(ctx(), font_);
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


}  // namespace vivuruzoriz::mupdf
