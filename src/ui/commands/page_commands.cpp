/*
 * Changes the page structure: order, deletion, insertion, rotation and crop. Each redo or undo
 * calls a core function, then hands the resulting page map, a page to focus and the pages to
 * select to changed(), which only stores them. The notify shared by these commands later passes
 * them to the window, so an apply method has to call changed() last, with page numbers valid after
 * the change. What undo needs, such as removed pages, inserted counts, attachment names or old
 * boxes, is collected during redo.
 */
#include "ui/commands/page_commands.h"

#include "core/mupdf/content_objects.h"
#include "core/output/attachments.h"
#include "ui/viewer/page_view.h"

#include <algorithm>
#include <cstdlib>

namespace vivuruzoriz {
namespace {

// Ascending and without duplicates, so labels count a page once and first() is the lowest page.
// For example 4, 1, 4 becomes 1, 4.
QList<int> sorted(QList<int> pages)
{
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

// The crop box as the crop records keep it: y down from the media box's top-left corner.
QRectF crop_box(PdfSession& session, int index)
{
    const mupdf::PageBoxes boxes = mupdf::page_boxes(session.doc(), index);
    const QRectF media = boxes.mediabox.normalized();
    const QRectF crop = boxes.cropbox.normalized();
    // PDF boxes have y going up, so the normalized top() is the smaller y value. With a media box
    // from 0 to 792 and a crop from 36 to 720, the result runs from 792 - 720 = 72 down to 792 -
    // 36 = 756.
    return QRectF(QPointF(crop.left() - media.left(), media.bottom() - crop.bottom()),
                  QPointF(crop.right() - media.left(), media.bottom() - crop.top()));
}

}  // namespace

void PageStructureCommand::changed(const PageMap& map, int focus, const std::optional<QList<int>>& select)
{
    map_ = map;
    focus_ = focus;
    select_ = select;
}

void PageStructureCommand::notify() { _window.steps().pages_changed(map_, focus_, select_); }

MovePagesCommand::MovePagesCommand(WindowCommandRoles window, const QList<int>& order, const QList<int>& moved)
    : PageStructureCommand(window, QStringLiteral("Move ") + page_word(sorted(moved).size())),
      order_(order),
      moved_(sorted(moved))
{
}

// order_ lists the old page for each new position. With the order 1, 2, 0 and page 0 moved, page 0
// is found at position 2, which is then both selected and focused.
void MovePagesCommand::apply_redo()
{
    const PageMap map = reorder_pages(session(), order_);
    QList<int> select;
    for (int old : moved_) {
        const auto at = order_.indexOf(old);
        if (at >= 0)
            select.append(int(at));
    }
    // moved_ is sorted by old number, which need not match the order of the new positions.
    std::sort(select.begin(), select.end());
    const int focus = moved_.isEmpty() ? 0 : int(order_.indexOf(moved_.first()));
    // The search gives -1 for a page missing from the order; the focus then falls back to the
    // first page.
    changed(map, std::max(focus, 0), select);
}

// The inverse of 1, 2, 0 is 2, 0, 1, which puts each page back. The old numbers in moved_ are
// valid again and are used as they are.
void MovePagesCommand::apply_undo()
{
    const PageMap map = reorder_pages(session(), inverse_order(order_));
    changed(map, moved_.isEmpty() ? 0 : moved_.first(), moved_);
}

DeletePagesCommand::DeletePagesCommand(WindowCommandRoles window, const QList<int>& pages,
                                       const QMap<int, int>& successors)
    : PageStructureCommand(window, QStringLiteral("Delete ") + page_word(sorted(pages).size())),
      pages_(sorted(pages)),
      successors_(successors)
{
}

void DeletePagesCommand::apply_redo()
{
    auto [removed, map] = delete_pages(session(), pages_, successors_);
    // Taken anew on each redo, so undo restores the pages as they were just before this deletion.
    removed_ = std::move(removed);
    const int lowest = pages_.isEmpty() ? 0 : pages_.first();
    // The page count is read after the deletion. Removing pages 3 and 4 of five leaves three, so
    // the focus goes to page 2 rather than to 3, which no longer exists.
    changed(map, std::min(lowest, session().page_count() - 1));
}

void DeletePagesCommand::apply_undo()
{
    const PageMap map = restore_pages(session(), removed_);
    changed(map, pages_.isEmpty() ? 0 : pages_.first(), pages_);
}

InsertBlankPageCommand::InsertBlankPageCommand(WindowCommandRoles window, int index)
    : PageStructureCommand(window, QStringLiteral("Insert Blank Page")), index_(index)
{
}

void InsertBlankPageCommand::apply_redo()
{
    const PageMap map = insert_blank_page(session(), index_);
    changed(map, index_, QList<int>{index_});
}

// The page before the removed one gets the focus, or page 0 when the blank page was the first.
void InsertBlankPageCommand::apply_undo()
{
    const PageMap map = remove_inserted(session(), index_, 1);
    changed(map, std::max(index_ - 1, 0));
}

InsertPdfPagesCommand::InsertPdfPagesCommand(WindowCommandRoles window, const QByteArray& data, int index,
                                             const QString& name, const std::optional<QString>& password)
    : PageStructureCommand(window, QStringLiteral("Insert Pages from %1").arg(name)),
      data_(data),
      index_(index),
      name_(name),
      password_(password)
{
}

void InsertPdfPagesCommand::apply_redo()
{
    InsertOptions options;
    options.name = name_;
    options.password = password_;
    options.join_label_range = join_label_range_;
    auto [count, map] = insert_pdf_pages(session(), data_, index_, options);
    // Kept because undo has to remove exactly as many pages as came in.
    count_ = count;
    carry_attachments_();
    // Two pages inserted at 3 select 3 and 4.
    QList<int> select;
    for (int i = 0; i < count_; ++i)
        select.append(index_ + i);
    changed(map, index_, select);
}

// The file's attached files come along with its pages (a page's own attachment comments
// come with the page anyway).
void InsertPdfPagesCommand::carry_attachments_()
{
    // Opened a second time from the stored bytes, as the insertion returns only a count and a map.
    const mupdf::Document source = open_pdf_bytes(data_, name_, password_);
    if (attachments(source).isEmpty())
        return;
    attached_ = carry_attachments(session().doc(), source);
    // The source does have attachments at this point, so an empty result means they could not be
    // carried over, and the user is told.
    if (attached_.isEmpty()) {
        _window.messages().show_status(
            QStringLiteral("The files attached to %1 are password protected and weren't attached to this document.")
                .arg(name_),
            8000);
        return;
    }
    const auto n = attached_.size();
    _window.messages().show_status(
        (n == 1 ? QStringLiteral("Also attached %1 file from %2.") : QStringLiteral("Also attached %1 files from %2."))
            .arg(n)
            .arg(name_),
        8000);
}

// Takes off the attachments by the names recorded in redo, so others in the document stay. The
// list is emptied because the next redo carries the files over again.
void InsertPdfPagesCommand::apply_undo()
{
    for (const QString& name : std::as_const(attached_))
        remove_attachment(session().doc(), name);
    attached_.clear();
    const PageMap map = remove_inserted(session(), index_, count_);
    changed(map, std::max(index_ - 1, 0));
}

// The sign of the angle goes into the wording: -90 reads as 90° Counterclockwise.
RotatePagesCommand::RotatePagesCommand(WindowCommandRoles window, const QList<int>& pages, int degrees)
    : PageStructureCommand(window, QStringLiteral("Rotate %1 %2° %3")
                                .arg(page_word(sorted(pages).size()))
                                .arg(std::abs(degrees))
                                .arg(degrees > 0 ? QStringLiteral("Clockwise") : QStringLiteral("Counterclockwise"))),
      pages_(sorted(pages)),
      degrees_(degrees)
{
}

// Redo and undo both come through here with opposite angles. The focus stays on the page being
// viewed, while the rotated pages are selected.
void RotatePagesCommand::rotate_(int degrees)
{
    const PageMap map = rotate_pages(session(), pages_, degrees);
    changed(map, _window.pages().page_view()->current_page(), pages_);
}

void RotatePagesCommand::apply_redo() { rotate_(degrees_); }

void RotatePagesCommand::apply_undo() { rotate_(-degrees_); }

CropCommand::CropCommand(WindowCommandRoles window, const QList<int>& pages, const CropOptions& options,
                         const QString& label)
    : PageStructureCommand(window, label), pages_(pages), options_(options)
{
}

// Cropping moves no page, so the map is built by hand: untouched pages map to themselves and
// cropped ones to none. For four pages with page 1 cropped that is 0, none, 2, 3.
void CropCommand::changed_()
{
    const int count = session().page_count();
    PageMap map;
    for (int i = 0; i < count; ++i)
        map.append(pages_.contains(i) ? std::nullopt : std::optional<int>(i));
    changed(map, pages_.isEmpty() ? 0 : pages_.first(), pages_);
}

void CropCommand::apply_redo()
{
    // An empty old_boxes_ means no run has succeeded yet. Only then are the options applied; later
    // redos restore measured boxes.
    if (!old_boxes_) {
        // The boxes of the first run are kept: a later redo puts back exactly these.
        CropRecord before;
        // Measured before cropping, because after a failure crop_pages has returned no record to
        // restore from.
        for (int page : pages_)
            before.insert(page, crop_box(session(), page));
        CropRecord old;
        try {
            old = crop_pages(session(), pages_, options_);
        } catch (...) {
            // A page found too small after others were cropped: none stays cropped.
            restore_crop(session(), before);
            throw;
        }
        CropRecord fresh;
        for (int page : pages_)
            fresh.insert(page, crop_box(session(), page));
        // Set only after the crop and the measuring have succeeded, so a failed first run is tried
        // in full again.
        old_boxes_ = std::move(old);
        new_boxes_ = std::move(fresh);
    } else {
        restore_crop(session(), new_boxes_);
    }
    changed_();
}

void CropCommand::apply_undo()
{
    // With no finished redo there are no old boxes, and the crop is left as it is.
    if (old_boxes_)
        restore_crop(session(), *old_boxes_);
    changed_();
}

}  // namespace vivuruzoriz
