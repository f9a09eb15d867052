#pragma once
// Steps the markup files share (geometry, writing, reply lookup), also reached by their tests.
#include "core/markup/markup.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QString>

#include <array>
#include <utility>

namespace vivuruzoriz {

// Points four at a time: upper-left, upper-right, lower-left, lower-right.
QList<std::array<Point, 4>> _quads(const QList<Point>& points);
QList<QList<Point>> _ink_strokes(const MarkupSpec& spec);

QString _rich_text(const QString& text, const Style& style, const Color& color);
QString _default_style(const Style& style);
// Swaps a FreeText's library-drawn text for the program's own layout of the styled text.
void _draw_textbox_text(mupdf::Document& doc, int page_index, int xref, const Rect& box, const QString& text,
                        const Style& style);

// The reply and the item it answers; PdfError when it no longer exists.
std::pair<MarkupItem, Reply> _find_reply(PdfSession& session, const QString& reply_id);

}  // namespace vivuruzoriz
