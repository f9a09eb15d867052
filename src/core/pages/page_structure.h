#pragma once
// Changing the open document's page structure, each change with an exact inverse, and
// writing pages out (split, extract, copy).
#include "core/base/progress.h"
#include "core/document/session.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vivuruzoriz {

// One entry per page after an operation: the index the page had before, or none for a
// page that is new or must be drawn again.
using PageMap = QList<std::optional<int>>;

// Deleted pages and a PDF holding copies of exactly them, enough to put them back.
struct RemovedPages {
    QList<int> indices;  // ascending, old indices
    QByteArray pdf;

    bool operator==(const RemovedPages&) const = default;
};

// Page index -> previous crop box (x0, y0, x1, y1) in points, x right and y down from the
// media box's top-left corner.
using CropRecord = QMap<int, QRectF>;

// Left, top, right, bottom in points, measured on the page as displayed.
struct Margins {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

struct CropOptions {
    std::optional<Margins> margins;
    // A box drawn on the page: unrotated page coordinates, origin at the crop box's corner.
    std::optional<QRectF> rect;
};

struct InsertOptions {
    QString name = QStringLiteral("PDF");
    std::optional<QString> password;
    // The pages join the page-label range that starts at the insertion point (they stand
    // in for the pages there), instead of pushing it back.
    bool join_label_range = false;
};

struct SplitGroup {
    QString label;
    QList<int> pages;

    bool operator==(const SplitGroup&) const = default;
};

// The order that puts `pages` just before old page `dest` (page_count: at the end).
QList<int> plan_move(int page_count, const QList<int>& pages, int dest);
// New page k becomes old page order[k]; the order is also the PageMap.
PageMap reorder_pages(PdfSession& session, const QList<int>& order);
QList<int> inverse_order(const QList<int>& order);

// Links, bookmarks and named destinations that lead to a deleted page are removed, or lead
// to successors[page] (an index counted before the deletion) when it has one.
std::pair<RemovedPages, PageMap> delete_pages(PdfSession& session, const QList<int>& pages,
                                              const QMap<int, int>& successors = {});
PageMap restore_pages(PdfSession& session, const RemovedPages& removed);

// Without a size the page takes the displayed size of the page before it (or the first).
PageMap insert_blank_page(PdfSession& session, int index, std::optional<QSizeF> size = std::nullopt);
std::pair<int, PageMap> insert_pdf_pages(PdfSession& session, const QByteArray& pdf, int index,
                                         const InsertOptions& options = {});
PageMap remove_inserted(PdfSession& session, int index, int count);

PageMap rotate_pages(PdfSession& session, const QList<int>& pages, int degrees);

CropRecord crop_pages(PdfSession& session, const QList<int>& pages, const CropOptions& options = {});
void restore_crop(PdfSession& session, const CropRecord& boxes);

QList<SplitGroup> split_groups_every(int page_count, int n);
QList<SplitGroup> split_groups_by_bookmarks(PdfSession& session);
// Writes one file per non-empty group; a cancelled run returns the files written so far.
QStringList split_document(PdfSession& session, const QList<SplitGroup>& groups, const QString& folder,
                           const QString& base_name, const Progress& progress = {});
// A name made safe for a file name ("part" when nothing is left).
QString safe_file_name(const QString& name);

// Copies of the pages (sorted, without repeats) as PDF bytes.
QByteArray pages_as_pdf(PdfSession& session, const QList<int>& pages);
// Writes copies of the pages in the order given to target; the open document is unchanged.
void export_pages(PdfSession& session, const QList<int>& pages, const QString& target);

}  // namespace vivuruzoriz
