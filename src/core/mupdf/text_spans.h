#pragma once
// A page's text as runs of one font (spans) with their style, and MuPDF's own page text
// search. Coordinates are unrotated page coordinates (the page as if its /Rotate were 0).
#include "core/mupdf/document.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

namespace vivuruzoriz::mupdf {

struct TextSpan {
    QString text;
    QRectF box;      // union of the character boxes
    QPointF origin;  // the first character's origin on the baseline
    double size = 0;
    QString font;
    bool font_bold = false;   // the font says it is bold
    bool invisible = false;   // drawn with alpha 0 (an invisible text layer, for one)

    bool operator==(const TextSpan&) const = default;
};

struct SpanLine {
    QPointF dir;  // the baseline's direction
    QList<TextSpan> spans;

    bool operator==(const SpanLine&) const = default;
};

struct SpanBlock {
    QList<SpanLine> lines;

    bool operator==(const SpanBlock&) const = default;
};

// The text blocks of the page with MuPDF's default text options, images left out.
QList<SpanBlock> extract_spans(const Document& doc, int index);

// MuPDF's page search (case-insensitive): the boxes of the first characters' quads of at
// most max_hits matches, in unrotated coordinates.
QList<QRectF> search_page(const Document& doc, int index, const QString& needle, int max_hits = 16);

}  // namespace vivuruzoriz::mupdf
