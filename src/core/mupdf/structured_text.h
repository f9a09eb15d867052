#pragma once
// A page's structured text copied out of MuPDF: text, picture and drawing blocks with their
// lines and spans, in unrotated page coordinates (the page as if its /Rotate were 0) and in
// MuPDF's extraction order, or in the structure tree's order on a page the tree can be
// trusted to order. Also MuPDF's XHTML rendition of a page.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace vivuruzoriz::mupdf {

// Span flags as the export writers read them.
inline constexpr int SPAN_ITALIC = 2;
inline constexpr int SPAN_SERIF = 4;
inline constexpr int SPAN_MONOSPACED = 8;
inline constexpr int SPAN_BOLD = 16;

struct PageSpan {
    QString text;
    QString font;  // as MuPDF names it (a subset tag included)
    double size = 0;
    int flags = 0;
    quint32 srgb = 0;  // 0xRRGGBB
    QRectF box;
    QList<QRectF> chars;  // per UTF-16 unit of text, the box of the character it is part of
};

struct PageLine {
    QRectF box;
    QList<PageSpan> spans;
};

enum class PageBlockKind { Text, Image, Vector };

struct PageBlock {
    PageBlockKind kind = PageBlockKind::Text;
    QRectF box;
    QList<PageLine> lines;  // text blocks
    // Picture blocks when asked for their bytes: JPEG data as stored ("jpeg") unless CMYK or
    // masked, anything else as PNG ("png") with its soft mask as alpha; empty when the
    // picture couldn't be encoded.
    QByteArray image;
    QString image_type;
    bool stroked = false;  // drawing blocks: a stroke rather than a fill
    // The structure element it lies in, numbered through the page; -1 untagged.
    int element = -1;
    // In a tagged table's cell: the table (numbered through the page), the row in the table
    // and the cell in the row; -1 elsewhere.
    int table = -1;
    int row = -1;
    int cell = -1;
    // Pictures: the alternate text the document gives them, empty when none.
    QString alt;
};

// x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    QPointF map(const QPointF& p) const { return {a * p.x() + c * p.y() + e, b * p.x() + d * p.y() + f}; }
    QRectF map_rect(const QRectF& r) const;
};

struct StructuredText {
    QSizeF size;         // the page as displayed, in points
    Affine to_display;   // unrotated -> displayed page coordinates
    QList<PageBlock> blocks;
};

struct StructuredTextOptions {
    bool images = false;       // picture blocks
    bool image_bytes = false;  // ... with their data
    bool vectors = false;      // drawing blocks (lines and filled boxes)
};

StructuredText structured_text(const Document& doc, int index, const StructuredTextOptions& options = {});

// MuPDF's XHTML of the page (headings, paragraphs, bold, italics, pictures as data URIs),
// wrapped in its own div.
QString page_xhtml(const Document& doc, int index);

}  // namespace vivuruzoriz::mupdf
