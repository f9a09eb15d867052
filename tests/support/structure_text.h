#pragma once
// The text of a tagged PDF's structure elements as poppler's structure reader gives it.
#include "pdf_builder.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace vivuruzoriz::test {

// "Kind: text" for every element holding text, in tree order (pdfinfo -struct-text), the
// element's title after its kind ("H1 \"Overview\": Summary"); the pieces of one element's
// text are joined by spaces. Empty when pdfinfo fails.
inline QStringList structure_texts(const QString& pdf)
{
    QByteArray out;
    if (run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-struct-text"), pdf}, &out) != 0)
        return {};
    static const QRegularExpression element(QStringLiteral(R"(^\s*(\w+(?: "[^"]*")?)(\s*\([^)]*\))?:?\s*$)"));
    QStringList texts;
    QString kind;
    bool open = false;
    for (const QString& line : QString::fromUtf8(out).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith('"')) {
            const QString piece = trimmed.mid(1, trimmed.size() - 2).simplified();
            if (open)
                texts.last() = (texts.last() + ' ' + piece).simplified();
            else
                texts.append(kind + ": " + piece);
            open = true;
        } else if (const QRegularExpressionMatch m = element.match(line); m.hasMatch()) {
            kind = m.captured(1);
            open = false;
        }
    }
    return texts;
}

}  // namespace vivuruzoriz::test
