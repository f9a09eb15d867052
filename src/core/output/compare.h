#pragma once
// The text of two PDFs compared: lines first, then words inside the lines that differ,
// into additions, removals and changes with their places on the displayed pages.
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <array>
#include <optional>

namespace vivuruzoriz::compare {

enum class Kind { Added, Removed, Changed };

// Red, green and blue from 0 to 1, and the label, of each kind.
std::array<double, 3> color(Kind kind);
QString label(Kind kind);
QString key(Kind kind);  // "added", "removed", "changed"

struct Place {
    int page = 0;
    QRectF rect;

    bool operator==(const Place&) const = default;
};

struct Change {
    Kind kind = Kind::Changed;
    QString old_text;
    QString new_text;
    QList<Place> old_places;
    QList<Place> new_places;

    std::optional<int> old_page() const;
    std::optional<int> new_page() const;
    QString describe(int limit = 80, const QString& arrow = QStringLiteral("\u2192")) const;

    bool operator==(const Change&) const = default;
};

struct Comparison {
    int old_pages = 0;
    int new_pages = 0;
    QList<Change> changes;

    bool identical() const { return changes.isEmpty() && old_pages == new_pages; }
    // Added, removed, changed.
    std::array<int, 3> counts() const;
    QString summary() const;
};

// A text cut to limit characters: a longer one keeps limit - 1 and gets "…".
QString shorten(const QString& text, int limit);

// Stops early when progress cancels and returns what it found so far.
Comparison compare(const mupdf::Document& old_doc, const mupdf::Document& new_doc, const Progress& progress = {});

// The report was cancelled; nothing was written.
// Summary pages listing the changes, then one page per pair of pages with the changes
// marked. Returns out_path.
QString comparison_report(const mupdf::Document& old_doc, const mupdf::Document& new_doc, const Comparison& comparison,
                          const QString& out_path, const QString& old_label = QStringLiteral("Old"),
                          const QString& new_label = QStringLiteral("New"), const Progress& progress = {});

}  // namespace vivuruzoriz::compare
