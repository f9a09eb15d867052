#pragma once
// A pdflatex article in two justified columns whose paragraphs each open with a fruit's
// name: page 1 holds "Apples…" and "Bananas…" in the left column and "Cherries…" and
// "Dates…" in the right one, page 2 "Elderberries…"; no page numbers. Justified lines end a
// fraction of a point apart, and the columns' lines share their baselines.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::test {

// The paragraphs in reading order, as plain sentences.
QStringList fruit_paragraphs();
// The LaTeX source of the article.
QByteArray fruit_columns_tex();

}  // namespace vivuruzoriz::test
