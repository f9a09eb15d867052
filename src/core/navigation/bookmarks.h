#pragma once
// The outline (bookmarks) as a flat list with levels, read and written whole.
#include "core/document/session.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace vivuruzoriz {

struct Bookmark {
    int level = 1;  // 1 for a top item
    QString title;
    int page = -1;  // target page index; -1 without a target
    double y = 0;   // target position on that page, unrotated page space
    // The item's own /A, /Dest, /C and /F entries in PDF syntax, as (key, text); not
    // part of equality.
    QList<std::pair<QByteArray, QByteArray>> original;

    bool operator==(const Bookmark& o) const
    {
        return level == o.level && title == o.title && page == o.page && y == o.y;
    }
};

inline const QList<QByteArray> DEST_KEYS = {"A", "Dest"};
inline const QList<QByteArray> LOOK_KEYS = {"C", "F"};

// `drop_as_read`: lets go of what finding the items' pages parsed every so many items (a
// long outline names pages all over the document), for a reading while nothing borrowed
// from the document is in use.
QList<Bookmark> get_bookmarks(PdfSession& session, bool drop_as_read = false);
// Whether the outline names a first entry: known without reading the entries.
bool has_outline(PdfSession& session);
void set_bookmarks(PdfSession& session, const QList<Bookmark>& bookmarks);

}  // namespace vivuruzoriz
