#pragma once
// Lines drawn from several partial copies of one font (subsets of different weights sharing
// a name, each with only some letters' outlines), described and written as letter runs,
// each in a copy that really draws its letters.
#include "core/editing/text_lines.h"
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>

namespace vivuruzoriz::editing {

struct LetterRun {
    QString text;    // no whitespace
    QPointF start;   // baseline origin of the first letter, unrotated
    QByteArray program;
    bool operator==(const LetterRun&) const = default;
};

// The runs of an existing line; none unless several programs stand behind its font and
// every letter is drawn by one of them.
std::optional<QList<LetterRun>> font_runs(mupdf::Document& doc, int page, const TextLine& line);
// Runs for new text typed into such a line, laid out from the line's origin; none when a
// letter is drawn by none of the copies.
std::optional<QList<LetterRun>> layout_font_runs(mupdf::Document& doc, int page, const TextLine& line,
                                                 const QString& text);
// Writes the runs, each moved by (dx, dy), in front of the page's content.
void insert_font_runs(mupdf::Document& doc, int page, const QList<LetterRun>& runs, double dx, double dy, double size,
                      const std::array<double, 3>& color, double rotate);

}  // namespace vivuruzoriz::editing
