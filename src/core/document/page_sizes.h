#pragma once
// Every page's size of an open document, read once and kept with its session: showing a
// document again reads no page. The sizes go when the session is destroyed, so a session
// made later, even at the same address, never finds another one's.
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace vivuruzoriz {

class PdfSession;

// Each page's displayed size in points (its /Rotate applied), read on first use and again
// whenever the page count no longer matches. A page that cannot be read counts as a
// letter-size sheet, so it still takes its slot; it is logged and counted. While the page
// tree waits for its check, every page the root claims has the first page's size instead:
// the first screen is laid out without reading every page, and nothing of it is kept.
QList<QSizeF> page_sizes(const PdfSession& session);
// page_sizes() stands in the first page's size for every page (see above).
bool page_sizes_provisional(const PdfSession& session);
// After a change to the page structure (mapping[new index] = old index, or none for a new
// or changed page): surviving pages keep their sizes, the others are read.
void remap_page_sizes(const PdfSession& session, const QList<std::optional<int>>& mapping);
// After a change to one page's content, which may also have moved its boxes.
void reread_page_size(const PdfSession& session, int index);
// How many of the kept sizes stand for pages that could not be read, and the sentence
// that tells the user so (empty when there are none).
int unread_page_sizes(const PdfSession& session);
QString unread_page_sizes_note(const PdfSession& session);
// The document may be another one now (replaced or reloaded): read everything on next use.
void drop_page_sizes(const PdfSession& session);

}  // namespace vivuruzoriz
