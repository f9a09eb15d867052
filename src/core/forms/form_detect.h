#pragma once
// Finding the blanks of a page that a person would fill in (underscore runs and drawn lines
// after a label, empty boxes, small squares, box glyphs, empty brackets, a prompt with
// nothing after it) and turning them into field descriptions named after the words next to
// them. Scanned pages take their words from text recognition and their lines and boxes from
// the picture. Finding changes nothing; adding makes the fields.
#include "core/base/progress.h"
#include "core/document/session.h"
#include "core/forms/design.h"

#include <QList>
#include <QString>

#include <functional>

namespace vivuruzoriz::forms {

inline constexpr double MIN_LINE = 36.0;      // shortest blank line; narrowest text box
inline constexpr double MIN_STROKE = 1.0;     // shortest drawn stroke that may be part of a line
inline constexpr double FIELD_HEIGHT = 16.0;  // tallest field made on a line
inline constexpr double CHECK_MIN = 6.0;      // smallest side of a drawn or pictured box
inline constexpr double CHECK_MAX = 18.0;     // largest side of a checkbox

// Looks at the pages in the order given, reporting "Looking at page" before each and, while
// a scanned page is recognized, again every fifth of a second; a cancel gives the fields of
// the pages finished before it (a page cut short gives none). Each page's fields come in
// page order. `finished`, when given, is set to how many pages were looked at to the end.
QList<FieldSpec> detect_fields(const mupdf::Document& doc, const QList<int>& pages, bool signatures = false,
                               const Progress& progress = {}, int* finished = nullptr);
// One page's fields, named within the page only. keep_going is asked while text is
// recognized; once it says no, recognition stops and the page's fields are not complete.
QList<FieldSpec> detect_page(const mupdf::Document& doc, int index, bool signatures = false,
                             const std::function<bool()>& keep_going = {});
// Makes the fields in order, each under a name free in the whole document ("Name 2" after
// "Name"); gives how many were made. A failure propagates with the fields made so far left
// in place: the caller puts the document back.
int add_detected_fields(PdfSession& session, const QList<FieldSpec>& specs);

}  // namespace vivuruzoriz::forms
