#pragma once
// Private to the MuPDF layer: a finished text page read into the layer's plain records.
#include "core/mupdf/content_text.h"
#include "core/mupdf/guard.h"
#include "core/mupdf/text_spans.h"

#include <QString>

namespace vivuruzoriz::mupdf::detail {

// Appends one letter as QString::fromUcs4 gives it, without a string per letter for the
// common ones below the surrogates.
inline void append_letter(QString& text, char32_t c)
{
    if (c < 0xD800)
        text += QChar(char16_t(c));
    else
        text += QString::fromUcs4(&c, 1);
}

// What page_content_text gives for the text page.
QList<StextBlock> content_blocks(fz_stext_page* text, bool letters);
// What extract_spans gives for the text page.
QList<SpanBlock> span_blocks(fz_stext_page* text);

}  // namespace vivuruzoriz::mupdf::detail
