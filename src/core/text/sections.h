#pragma once
// Finding a document's sections (chapters and their subsections) for bookmarks: from a
// printed table of contents in the first pages, or else from the headings. Reads a bare
// document only, so it can run on a worker thread over a private copy.
#include "core/base/progress.h"
#include "core/mupdf/document.h"

#include <QList>
#include <QString>

namespace vivuruzoriz {

inline constexpr int MIN_TOC_LINES = 4;
inline constexpr int TOC_SCAN_PAGES = 12;
inline constexpr int MAX_LEVELS = 3;
inline constexpr double HEADING_RATIO = 1.15;

struct Section {
    int level = 1;
    QString title;
    int page = 0;
    double y = 0;  // 4 points above the target's top, never below 0; unrotated page space
    QString found = QStringLiteral("heading");  // "toc" or "heading"

    bool operator==(const Section&) const = default;
};

// The sections of from_toc when it finds any, else those of from_headings.
QList<Section> find_sections(const mupdf::Document& doc, const Progress& progress = {});
// Sections from a table of contents; empty when there is none.
QList<Section> from_toc(const mupdf::Document& doc);
// Sections from headings; empty when fewer than two headings are found.
QList<Section> from_headings(const mupdf::Document& doc, const Progress& progress = {});

}  // namespace vivuruzoriz
