#pragma once
// Every misspelled word of an open document: in comments, in text form fields, in the
// page's own text lines and in invisible (recognized) text, page by page.
#include "core/document/session.h"
#include "core/editing/text_lines.h"
#include "core/spelling/speller.h"

#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace vivuruzoriz::spelling {

struct Issue {
    QString where;   // "comment", "field", "page" or "ocr"
    int page = 0;
    QString target;  // the markup item id of a comment, the full name of a field
    QString word;
    int start = 0;   // offset of the word in text
    QString text;    // the comment's text, the field's value or the line's text
    std::optional<QRectF> rect;               // "page" and "ocr": the word's box, unrotated
    std::optional<editing::TextLine> line;    // "page": the line that holds it

    bool operator==(const Issue&) const = default;
    // Up to 30 characters either side of the word, line breaks as blanks, "…" where cut.
    QString context() const;
};

QList<Issue> find_issues(PdfSession& session, const Speller& speller, bool page_text = false);

// The text with the issue's word replaced: at its offset when it is still there, else its
// first occurrence; unchanged when the word is gone.
QString replace_word(const QString& text, const Issue& issue, const QString& new_word);

// Whether the issue's word is still where the check found it: the same text in the same
// comment, field value, line (text and box) or invisible line. An undo, an edit or anything
// else since the check makes it stale, and a stale issue must not be rewritten.
bool issue_is_current(PdfSession& session, const Issue& issue);

}  // namespace vivuruzoriz::spelling
