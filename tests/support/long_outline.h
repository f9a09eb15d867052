#pragma once
// A PDF whose outline is one long flat list: every bookmark a sibling of the one before
// (/Next after /Next), the shape that readers and writers which recurse along a chain fail on.
#include <QByteArray>
#include <QString>

namespace vivuruzoriz::test {

// `pages` pages, page i saying "Page i+1", and `items` top-level bookmarks: bookmark i is
// titled "B<i>" and leads to the top of page i % pages.
QByteArray flat_outline_pdf(int items, int pages);

// The number of bookmarks qpdf reads in path (at any level), and whether one is titled
// `title`; -1 when qpdf is missing or can't read the file.
qsizetype qpdf_outline_count(const QString& path, const QString& title, bool* title_found);

}  // namespace vivuruzoriz::test
