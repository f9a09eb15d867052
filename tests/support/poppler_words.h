#pragma once
// The words poppler reads on a page, with their boxes (pdftotext -bbox), as a second reader
// of where text stands.
#include "pdf_builder.h"

#include <QList>
#include <QRectF>
#include <QRegularExpression>
#include <QString>

namespace vivuruzoriz::test {

struct PlacedWord {
    QString text;
    QRectF box;
};

// Page `page` (1-based); none when pdftotext fails.
inline QList<PlacedWord> poppler_words(const QString& pdf, int page = 1)
{
    QByteArray out;
    const QString n = QString::number(page);
    if (run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), n, QStringLiteral("-l"), n, pdf,
                                               QStringLiteral("-")},
                 &out) != 0)
        return {};
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<PlacedWord> words;
    for (auto it = word.globalMatch(QString::fromUtf8(out)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        words.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

}  // namespace vivuruzoriz::test
