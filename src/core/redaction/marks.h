#pragma once
// Redaction marks: the user's standing requests to remove what lies under rectangles of one
// page. They live in the PDF as /Redact annotations, so they outlast saving and reopening;
// nothing is removed until the redactions are applied to a new file.
#include "core/document/session.h"
#include "core/text/text_search.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vivuruzoriz {

// The /NM of our own annotations: NM_PREFIX, the mark id, "-" and the rectangle's position.
inline const QString NM_PREFIX = QStringLiteral("vavi-redact-");
// Every mark another program made is listed under this label, whatever its /T says.
inline const QString FOREIGN_LABEL = QStringLiteral("Redaction (from file)");

// What creates or re-creates one mark. Rectangles are unrotated page coordinates.
struct MarkSpec {
    QString mark_id;
    int page = 0;
    QList<RectTuple> rects;
    QString label;

    bool operator==(const MarkSpec&) const = default;
};

// A mark as found in the document. Our own marks have a 16-digit hexadecimal id; another
// program's /Redact annotation is a mark of its own with the id "x" + its object number.
struct Mark {
    QString mark_id;
    int page = 0;
    QList<RectTuple> rects;
    QString label;
    bool ours = false;

    bool operator==(const Mark&) const = default;
    MarkSpec spec() const { return {mark_id, page, rects, label}; }
};

// The smallest width and height, in points, that a rectangle of a new mark keeps.
inline constexpr double MARK_MIN_SIZE = 1.0;

// A fresh own id: 16 lower-case hexadecimal digits of a random UUID.
QString new_mark_id();
// Normalises the rectangles, keeps those at least MARK_MIN_SIZE wide and high and gives them a
// fresh id. Raises PdfError when none is left. Does not touch the document.
MarkSpec make_spec(int page, const QList<RectTuple>& rects, const QString& label);
// The same for found text: a rectangle under MARK_MIN_SIZE grows around its centre to it
// instead of being left out, since readers extract text of any size. Raises PdfError only
// without rectangles.
MarkSpec make_found_spec(int page, const QList<RectTuple>& rects, const QString& label);
// Writes one /Redact annotation per rectangle under the mark's own id, unchecked.
void add_mark(PdfSession& session, const MarkSpec& spec);
void add_marks(PdfSession& session, const QList<MarkSpec>& specs);
// Deletes every annotation of the given marks and returns what re-creates them; a foreign
// mark comes back as an own mark with a fresh id. Ids that match nothing are ignored.
QList<MarkSpec> remove_marks(PdfSession& session, const QStringList& mark_ids);
// The text now under the mark's rectangles, each part stripped, joined by blanks.
QString mark_text(const PdfSession& session, const MarkSpec& mark);
QString mark_text(const PdfSession& session, const Mark& mark);

// Runs `work` (an internal use of the redaction engine, which applies every /Redact
// annotation of a page) with the user's marks on `pages` set aside; they are put back from
// their specs afterwards, also when `work` throws.
void with_marks_set_aside(PdfSession& session, const QList<int>& pages, const std::function<void()>& work);

// The marks of every page in order, or of the given pages in the given order; an id met on
// two pages gives one mark per page. A page index outside the document raises PdfError.
QList<Mark> list_marks(const PdfSession& session, const std::optional<QList<int>>& pages = std::nullopt);

}  // namespace vivuruzoriz
