/*
 * Produces the same text in two forms, as plain paragraphs and as LaTeX source. Each paragraph
 * takes sentences from one shared table, starting at a different row, and fruit_columns_tex wraps
 * the result of fruit_paragraphs, so the two can't drift apart. The words hold no character that
 * LaTeX treats specially, so they go in unescaped.
 */
#include "fruit_columns.h"

namespace vivuruzoriz::test {
namespace {

const char* const SENTENCES[] = {
    "pickers sort the crop by size and colour before it goes to market",
    "the best keep for months in a cold cellar under the old house",
    "growers along the river sell them from small stalls in the summer",
    "children learn early which ones are ripe and which are still sour",
    "a good harvest needs rain in spring and long warm days in autumn",
    "traders carry the fruit by boat and cart to the towns of the coast",
    "cooks bake them into pies and boil them into jam for the winter",
};

QString paragraph(const QString& name, int first, int count)
{
    QStringList out;
    // Steps of 3 through 7 rows repeat none within seven sentences: from 0 the rows are 0, 3, 6,
    // 2, 5, 1, 4.
    for (int i = 0, k = first; i < count; ++i, k += 3) {
        QString s = QString::fromLatin1(SENTENCES[k % 7]);
        if (i == 0)
            s = name + QStringLiteral(" grow well where ") + s;
        else
            s[0] = s[0].toUpper();
        out << s;
    }
    // The join puts stops only between sentences, so the last one is added here.
    return out.join(QStringLiteral(". ")) + QLatin1Char('.');
}

}  // namespace

QStringList fruit_paragraphs()
{
    return {paragraph(QStringLiteral("Apples"), 0, 7), paragraph(QStringLiteral("Bananas"), 1, 5),
            paragraph(QStringLiteral("Cherries"), 2, 6), paragraph(QStringLiteral("Dates"), 3, 6),
            paragraph(QStringLiteral("Elderberries"), 4, 4)};
}

QByteArray fruit_columns_tex()
{
    const QStringList p = fruit_paragraphs();
    // Each \newpage ends a column: Cherries opens the right column, Elderberries page 2.
    const QString body = p[0] + "\n\n" + p[1] + "\n\\newpage\n" + p[2] + "\n\n" + p[3] + "\n\\newpage\n" + p[4] + "\n";
    const QString head = "\\documentclass[twocolumn]{article}\n\\pagestyle{empty}\n\\begin{document}\n";
    return (head + body + "\\end{document}\n").toUtf8();
}

}  // namespace vivuruzoriz::test
