#pragma once
// A page's structured text copied out of MuPDF: text blocks, their lines and characters
// with boxes in unrotated page coordinates (the page as if its /Rotate were 0).
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <vector>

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
    int element = -1;  // the structure element it lies in, numbered through the page; -1 untagged
};

// On a page whose structure tree can be trusted to order it, the blocks come in the tree's
// order and carry their elements; elsewhere they come in MuPDF's order, untagged.
struct PageText {
    QList<TextBlock> blocks;  // text blocks only
    QRectF bounds;            // the page's visible box, in the letters' coordinates
};

struct TextOptions {
    bool preserve_ligatures = true;
    bool preserve_whitespace = true;
    bool clip = true;  // drop characters outside the page
};

PageText extract_text(const Document& doc, int index, const TextOptions& options = {});

// A run of letters between white space on one line, with the box around its letters and the
// numbers of its text block (counting text blocks only) and line. Its letters are
// [start, start + length) of the buffer the page was read into.
struct PageWord {
    qsizetype start = 0;
    qsizetype length = 0;
    QRectF box;  // unrotated page coordinates
    int block = 0;
    int line = 0;
    int element = -1;  // as TextBlock::element
};

// Appends the page's words, straight from MuPDF's text, to words and their letters to
// letters: one buffer for the letters of many pages, not a string per word.
void extract_words(const Document& doc, int index, const TextOptions& options, QString& letters,
                   std::vector<PageWord>& words);

}  // namespace vivuruzoriz::mupdf
