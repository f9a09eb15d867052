#pragma once
// A page's structured text copied out of MuPDF: text blocks, their lines and characters
// with boxes in unrotated page coordinates (the page as if its /Rotate were 0).
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>

namespace vivuruzoriz::mupdf {

struct TextChar {
    char32_t c = 0;
    QRectF box;
    QPointF origin;  // on the baseline
};

struct TextLine {
    QList<TextChar> chars;
};

struct TextBlock {
    QList<TextLine> lines;
};

struct PageText {
    QList<TextBlock> blocks;  // text blocks only, in MuPDF's order
};

struct TextOptions {
    bool preserve_ligatures = true;
    bool preserve_whitespace = true;
    bool clip = true;  // drop characters outside the page
};

PageText extract_text(const Document& doc, int index, const TextOptions& options = {});

}  // namespace vivuruzoriz::mupdf
