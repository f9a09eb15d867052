#pragma once
// Snapshots of a page's annotations (links and comments): the page's /Annots entry and every
// object the annotations reach, so an undo step over a few pages can put their annotations
// back without a copy of the whole document.
#include "core/document/session.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace vivuruzoriz {

struct AnnotsSnapshot {
    struct Object {
        int num = 0;
        QByteArray text;               // the object, or a stream's dictionary, in PDF syntax
        std::optional<QByteArray> raw;  // a stream's data as stored
    };
    int page = 0;
    std::optional<QByteArray> annots;  // the page's /Annots entry as text; none when it has none
    QList<Object> objects;
    int numbering = 0;  // the session's object numbering the numbers above belong to
};

QList<AnnotsSnapshot> take_annots(PdfSession& session, const QList<int>& pages);
// Throws PdfError when the document was replaced by another file's objects since the take.
void restore_annots(PdfSession& session, const QList<AnnotsSnapshot>& snapshots);

}  // namespace vivuruzoriz
