#pragma once
// Replacing a page's content, and snapshots of page content that can be put back.
#include "core/document/session.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QList>
#include <QRectF>

#include <memory>
#include <optional>
#include <utility>

namespace vivuruzoriz {

// Makes data the page's whole content in a new stream object and returns its number.
// Former streams are left alone: another page may share them.
int replace_contents(mupdf::Document& doc, int page, const QByteArray& data);

// The page's content streams in drawing order; entries that are not streams are left out.
QList<mupdf::Obj> content_streams(const mupdf::Obj& page);

enum class ResourcesKind { Indirect, Direct, Absent };

struct SnapshotAnchor;

struct PageSnapshot {
    int page = 0;
    QList<int> contents;                            // content stream object numbers, in order
    QList<QByteArray> streams;                      // their decoded data
    std::pair<ResourcesKind, QByteArray> resources;  // the page's own /Resources entry as text
    std::optional<QByteArray> resources_object;      // the referenced dictionary's text
    QRectF cropbox;  // unrotated page space: origin at the media box's top-left, y down

    // What the snapshot belongs to, independent of object numbers: a private copy of the
    // page's resources and the identity of the objects named above, so that a restore after
    // the document was rewritten (objects renumbered) never writes into the wrong objects.
    std::shared_ptr<const SnapshotAnchor> anchor;
};

QList<PageSnapshot> take(PdfSession& session, const QList<int>& pages);
void restore(PdfSession& session, const QList<PageSnapshot>& snapshots);

}  // namespace vivuruzoriz
