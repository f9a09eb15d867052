#pragma once
// One page's structured text held once and read several ways: its plain text, searches,
// the letters inside a box, the words under a box. A check that reads a page all these
// ways builds the text once per page, which keeps it affordable on long documents.
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <memory>

namespace vivuruzoriz::mupdf {

struct BoxedWord {
    QString text;
    QRectF box;  // unrotated page coordinates; the union of the letters kept
    // Each letter kept, with its own box.
    QStringList letters;
    QList<QRectF> letter_boxes;
};

// Which letters a reading gives: as readers take them (a span's /ActualText in place of the
// letters it covers), or as the page draws them.
enum class Letters { AsRead, AsDrawn };

class PageTextReader {
public:
    // Reads page `index`, unrotated, annotations included unless `contents_only`.
    PageTextReader(const Document& doc, int index, bool contents_only = false, Letters letters = Letters::AsRead);
    PageTextReader(PageTextReader&&) noexcept;
    PageTextReader& operator=(PageTextReader&&) noexcept;
    ~PageTextReader();

    // Lines joined by line breaks, blocks by a blank line.
    QString plain_text() const;
    // MuPDF's own search: one box per hit (the first quad of each), every hit of the page;
    // `expected` only sizes the first try.
    QList<QRectF> search(const QString& needle, int expected = 500) const;
    // The letters whose centre lies inside rect, lines joined by line breaks.
    QString text_in(const QRectF& rect) const;
    // Words (runs between white space on one line) made of the letters that touch clip.
    QList<BoxedWord> words_in(const QRectF& clip) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vivuruzoriz::mupdf
