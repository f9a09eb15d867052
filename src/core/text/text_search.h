#pragma once
// Text search over pages: one rectangle per text line a match touches.
#include "core/document/session.h"

#include <QList>
#include <QRectF>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace vivuruzoriz {

// (x0, y0, x1, y1) in unrotated page coordinates.
using RectTuple = QRectF;

struct SearchHit {
    int page = 0;
    QString text;            // as found, line breaks included
    QList<RectTuple> rects;  // one per text line of the match, top line first
    QString context;         // the line(s) holding the match, blanks collapsed, at most 120 characters
    bool outside = false;    // some of it lies outside the page's visible box

    bool operator==(const SearchHit&) const = default;
};

struct PatternOptions {
    bool regex = false;
    bool case_sensitive = false;
    bool whole_word = false;
};

// What a search reads: the text the page shows, or also the letters drawn outside its
// visible box (or clipped away), which text readers still take from the file.
enum class SearchReach { Shown, Everything };

// Raises PdfError for an empty term or an expression that does not compile.
QRegularExpression build_pattern(const QString& term, const PatternOptions& options = {});

// Every page in order when `pages` is none.
QList<SearchHit> search_pages(PdfSession& session, const QRegularExpression& pattern,
                              const std::optional<QList<int>>& pages = std::nullopt,
                              SearchReach reach = SearchReach::Shown);

// One page's matches in reading order; `has_text` is set when the page has any text at all.
QList<SearchHit> search_page(const mupdf::Document& doc, int page, const QRegularExpression& pattern,
                            bool* has_text = nullptr, SearchReach reach = SearchReach::Shown);

// A page that lists images but has no text: search can't find anything on it.
bool page_has_images_but_no_text(PdfSession& session, int index);

}  // namespace vivuruzoriz
