/*
 * Changes the pages of an open session (move, delete, insert, rotate, crop) and writes selected
 * pages out as separate PDFs. The editing functions check their arguments, change the MuPDF
 * document, mark the session modified and mostly return a PageMap that tells callers which old
 * page each new one was. delete_pages and restore_pages form a pair: the first packs the pages,
 * their labels and notes on the references into PDF bytes, and the second reads them back.
 * Cropping works in media-box space with y down, and only page_boxes and set_crop_box convert from
 * and to PDF coordinates. Failures are reported as PdfError.
 */
#include "core/pages/page_structure.h"

#include "core/fonts/font_embedding.h"
#include "core/mupdf/pages_copy.h"
#include "core/mupdf/pages_edit.h"
#include "core/pages/page_references.h"
#include "core/pages/page_coords.h"
#include "core/pages/part_structure.h"
#include "core/base/files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {
namespace {

const QString NO_PAGES = QStringLiteral("No pages selected.");
const QString OUT_OF_RANGE = QStringLiteral("Page number out of range.");
// The least width and height in points that a crop may leave, half an inch.
constexpr double MIN_CROP = 36;
// Catalog keys of a deleted-pages PDF: the page labels before the deletion...
constexpr const char* LABELS_BEFORE = "VivuruzorizPageLabels";
// ... and each copied object with the number of its original.
constexpr const char* ORIGINAL_OBJECTS = "VivuruzorizOriginalObjects";

// Sorted and without repeats, the list needs only its first and last entries checked against the
// range. Callers also rely on the order when they walk it alongside the page indices.
QList<int> checked_pages(const QList<int>& pages, int page_count)
{
    QList<int> list = pages;
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    if (list.isEmpty())
        throw PdfError(NO_PAGES);
    if (list.front() < 0 || list.back() >= page_count)
        throw PdfError(OUT_OF_RANGE);
    return list;
}

PageMap identity_map(int count)
{
    PageMap map;
    map.reserve(count);
    for (int i = 0; i < count; ++i)
        map.append(i);
    return map;
}

QList<int> range_list(int first, int count)
{
    QList<int> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(first + i);
    return list;
}

// [0..index-1], none x inserted, [index..old_count-1]
PageMap insertion_map(int index, int inserted, int old_count)
{
    PageMap map;
    for (int i = 0; i < index; ++i)
        map.append(i);
    for (int i = 0; i < inserted; ++i)
        map.append(std::nullopt);
    for (int i = index; i < old_count; ++i)
        map.append(i);
    return map;
}

// An index equal to page_count is allowed and means after the last page.
void check_insert_position(int index, int page_count)
{
    if (index < 0 || index > page_count)
        throw PdfError(QStringLiteral("Insert position out of range."));
}

// The two corners may come in any order in the file. An empty rectangle stands for a missing or
// short array, so callers test isEmpty() to choose a fallback. As y points up in PDF, top() of the
// result is the box's lower edge on the page.
QRectF normalised_box(const mupdf::Obj& array)
{
    if (!array.is_array() || array.len() < 4)
        return {};
    const double a = array.at(0).to_real(), b = array.at(1).to_real();
    const double c = array.at(2).to_real(), d = array.at(3).to_real();
    return QRectF(QPointF(std::min(a, c), std::min(b, d)), QPointF(std::max(a, c), std::max(b, d)));
}

// The media box (PDF space, y up) and the crop box in crop-box space (y down from the
// media box's top-left corner), as MuPDF shows the page: crop box clipped to the media box.
struct PageBoxes {
    QRectF media;
    QRectF crop;
};

// Never yields an empty crop: one that is missing or lies wholly outside the media box gives way
// to the media box, and a missing media box to 612 by 792.
PageBoxes page_boxes(const mupdf::Document& doc, int index)
{
    const mupdf::Obj page = doc.page_object(index);
    PageBoxes boxes;
    boxes.media = normalised_box(page.get_inheritable("MediaBox"));
    if (boxes.media.isEmpty())
        boxes.media = QRectF(0, 0, 612, 792);
    QRectF crop = normalised_box(page.get_inheritable("CropBox"));
    crop = crop.isEmpty() ? boxes.media : crop.intersected(boxes.media);
    if (crop.isEmpty())
        crop = boxes.media;
    // Flips y: with a media box from 0 to 792 and a crop from y 92 to 692, the crop's top becomes
    // 792 - 692 = 100 and its bottom 792 - 92 = 700.
    boxes.crop = QRectF(QPointF(crop.left() - boxes.media.left(), boxes.media.bottom() - crop.bottom()),
                        QPointF(crop.right() - boxes.media.left(), boxes.media.bottom() - crop.top()));
    return boxes;
}

// Undoes the conversion in page_boxes, so box must be in the same space as PageBoxes::crop. The
// entry is put on the page itself and so takes precedence over one inherited from the page tree.
void set_crop_box(const mupdf::Document& doc, int index, const QRectF& box)
{
    mupdf::Obj page = doc.page_object(index);
    const QRectF media = page_boxes(doc, index).media;
    mupdf::Obj array = doc.new_array(4);
    array.push(mupdf::Document::new_real(box.left() + media.left()));
    array.push(mupdf::Document::new_real(media.bottom() - box.bottom()));
    array.push(mupdf::Document::new_real(box.right() + media.left()));
    array.push(mupdf::Document::new_real(media.bottom() - box.top()));
    page.put("CropBox", array);
}

bool too_small(const QRectF& r) { return r.isEmpty() || r.width() < MIN_CROP || r.height() < MIN_CROP; }

// Makes two spellings of one file compare equal, with links and relative parts resolved.
// canonicalFilePath() is empty for a file that doesn't exist, hence the steps below.
QString resolved_path(const QString& path)
{
    const QFileInfo info(QDir::current().absoluteFilePath(path));
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A file that does not exist yet: resolve its folder.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? info.absoluteFilePath() : QDir(folder).filePath(info.fileName());
}

}  // namespace

// For 5 pages, moving 1 and 3 to dest 4 leaves 0, 2, 4 in rest. Two of those lie before 4, so the
// order is 0, 2, 1, 3, 4. The moved pages keep their document order, whatever order they were
// passed in.
QList<int> plan_move(int page_count, const QList<int>& pages, int dest)
{
    if (dest < 0 || dest > page_count)
        throw PdfError(QStringLiteral("Drop position out of range."));
    QList<int> moving = pages;
    std::sort(moving.begin(), moving.end());
    moving.erase(std::unique(moving.begin(), moving.end()), moving.end());
    if (!moving.isEmpty() && (moving.front() < 0 || moving.back() >= page_count))
        throw PdfError(OUT_OF_RANGE);
    QList<int> rest;
    int before = 0;
    for (int i = 0, j = 0; i < page_count; ++i) {
        if (j < moving.size() && moving[j] == i) {
            ++j;
            continue;
        }
        rest.append(i);
        // dest counts old pages, including those that move, so the split point in rest is the
        // number of staying pages before it.
        if (i < dest)
            ++before;
    }
    QList<int> order = rest.mid(0, before);
    order += moving;
    order += rest.mid(before);
    return order;
}

PageMap reorder_pages(PdfSession& session, const QList<int>& order)
{
    const int n = session.page_count();
    QList<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    bool identity = true;
    for (int i = 0; i < order.size(); ++i)
        identity = identity && order[i] == i;
    // Comes before the identity shortcut, since an order of 0, 1 for three pages also passes as
    // identity. The comparison catches missing, repeated and out-of-range entries at once.
    if (sorted != range_list(0, n))
        throw PdfError(QStringLiteral("Page order must list every page exactly once."));
    PageMap map(order.begin(), order.end());
    // An unchanged order leaves the session unmarked.
    if (identity)
        return map;
    mupdf::rearrange_pages(session.doc(), order);
    session.mark_modified();
    return map;
}

// Applying the result after order brings the pages back: 2, 0, 1 gives 1, 2, 0. The values serve
// as indices, so order must be a permutation of 0 to size - 1.
QList<int> inverse_order(const QList<int>& order)
{
    QList<int> inverse(order.size(), 0);
    for (int k = 0; k < order.size(); ++k)
        inverse[order[k]] = k;
    return inverse;
}

// The order of steps matters: pages and labels are copied while the document is still whole, then
// the references are detached, and only then do the pages go. Both the page list and the
// successors use the numbering from before the deletion.
std::pair<RemovedPages, PageMap> delete_pages(PdfSession& session, const QList<int>& pages,
                                              const QMap<int, int>& successors)
{
    const int n = session.page_count();
    const QList<int> list = checked_pages(pages, n);
    // The list has no repeats by now, so equal sizes mean that every page was chosen.
    if (list.size() == n)
        throw PdfError(QStringLiteral("A PDF must keep at least one page."));

    RemovedPages removed;
    removed.indices = list;
    {
        mupdf::Document copy = mupdf::Document::create();
        QList<mupdf::ObjectOrigin> origins;
        mupdf::copy_pages(copy, session.doc(), list, range_list(0, int(list.size())),
                          mupdf::OutsideTargets::PageNumbers, {.record = &origins});
        // Which object each copied one was, so that putting the pages back can use the
        // originals still in the document (fonts, pictures other pages share) instead of
        // adding a second copy of each.
        mupdf::Obj from = copy.new_array(int(origins.size()) * 2);
        for (const mupdf::ObjectOrigin& o : origins) {
            from.push(copy.object(o.copy));
            from.push(mupdf::Document::new_int(o.original));
        }
        copy.catalog().put(ORIGINAL_OBJECTS, from);
        // MuPDF shifts page labels on deleting and inserting, which does not always undo
        // (a label range that began on a deleted page); the labels as they were go along.
        mupdf::copy_catalog_entry(copy, session.doc(), "PageLabels", LABELS_BEFORE);
        // Links, bookmarks and names that lead to the pages go with them (or to their
        // successors), noted in the copy for putting back.
        detach_page_references(session.doc(), list, successors, copy);
        // Written only after detach_page_references, whose notes go into the copy's catalog and
        // would otherwise be missing from the bytes.
        removed.pdf = copy.write({});
    }
    // Deleting 1 and 3 of five pages gives 0, 2, 4: each page left, with its old index.
    PageMap map;
    for (int i = 0, j = 0; i < n; ++i) {
        if (j < list.size() && list[j] == i)
            ++j;
        else
            map.append(i);
    }
    mupdf::delete_pages(session.doc(), list);
    session.mark_modified();
    return {removed, map};
}

// Expects the document to have the page arrangement that delete_pages left, because the indices
// and the noted references refer to it. All checks run before the first change, so a refused
// restore leaves the session as it was.
PageMap restore_pages(PdfSession& session, const RemovedPages& removed)
{
    mupdf::Document saved = open_pdf_bytes(removed.pdf, QStringLiteral("deleted pages"));
    const int count = int(removed.indices.size());
    const int old_count = session.page_count();
    if (saved.page_count() != count)
        throw PdfError(QStringLiteral("The deleted pages can't be put back."));
    // By the time page k goes in, k others are already back, so its index may be as high as
    // old_count + k. With 3 pages left, the indices 1 and 4 are fine: 4 is the end once the first
    // page is back.
    for (int k = 0; k < count; ++k) {
        if (removed.indices[k] < 0 || removed.indices[k] > old_count + k ||
            (k > 0 && removed.indices[k] <= removed.indices[k - 1]))
            throw PdfError(QStringLiteral("Insert position out of range."));
    }
    mupdf::CopyMemory memory;
    // The array holds pairs, a copied object followed by its original's number, as delete_pages
    // pushed them. With them copy_pages can point to originals instead of adding duplicates.
    const mupdf::Obj from = saved.catalog().get(ORIGINAL_OBJECTS);
    for (int i = 0; i + 1 < from.len(); i += 2)
        memory.originals.append({from.at(i).num(), int(from.at(i + 1).to_int())});
    mupdf::copy_pages(session.doc(), saved, range_list(0, count), removed.indices, mupdf::OutsideTargets::Dropped,
                      memory);
    mupdf::relink_page_numbers(session.doc(), removed.indices);
    // Has to follow copy_pages, because inserting pages shifts the labels; this replaces the
    // shifted ones with those saved before the deletion.
    mupdf::copy_catalog_entry(session.doc(), saved, LABELS_BEFORE, "PageLabels");
    put_back_page_references(session.doc(), saved);
    session.mark_modified();

    // With 3 pages left and 1 and 3 put back, the map is 0, none, 1, none, 2.
    PageMap map;
    int survivor = 0;
    for (int i = 0, k = 0; i < old_count + count; ++i) {
        if (k < count && removed.indices[k] == i) {
            map.append(std::nullopt);
            ++k;
        } else {
            map.append(survivor++);
        }
    }
    return map;
}

PageMap insert_blank_page(PdfSession& session, int index, std::optional<QSizeF> size)
{
    const int n = session.page_count();
    check_insert_position(index, n);
    // At index 0 there is no page before, so the current first page gives the size.
    const QSizeF s = size ? *size : session.page_size(index > 0 ? index - 1 : 0);
    mupdf::insert_blank_page(session.doc(), index, s.width(), s.height());
    session.mark_modified();
    return insertion_map(index, 1, n);
}

std::pair<int, PageMap> insert_pdf_pages(PdfSession& session, const QByteArray& pdf, int index,
                                         const InsertOptions& options)
{
    const int n = session.page_count();
    check_insert_position(index, n);
    mupdf::Document source = open_pdf_bytes(pdf, options.name, options.password);
    const int count = source.page_count();
    const QList<int> pages = range_list(0, count);
    // The indices run upward from index, which keeps the source's page order. The returned copies
    // pair up with pages for settling the links between them.
    const QList<int> copies =
        mupdf::copy_pages(session.doc(), source, pages, range_list(index, count), mupdf::OutsideTargets::Dropped);
    mupdf::settle_copied_links(session.doc(), source, pages, copies);
    // The insertion has pushed a label range that began at index on to index + count. Moving its
    // start back makes the new pages part of that range.
    if (options.join_label_range)
        mupdf::move_label_start(session.doc(), index + count, index);
    session.mark_modified();
    return {count, insertion_map(index, count, n)};
}

// Uses the full deletion, so references made to the pages since they were inserted are cleaned up
// too. The saved copy is thrown away. Like any deletion, it throws for a count of 0 or when no
// page would remain.
PageMap remove_inserted(PdfSession& session, int index, int count)
{
    return delete_pages(session, range_list(index, count)).second;
}

PageMap rotate_pages(PdfSession& session, const QList<int>& pages, int degrees)
{
    if (degrees % 90 != 0)
        throw PdfError(QStringLiteral("Pages can only be rotated in steps of 90 degrees."));
    const int n = session.page_count();
    const QList<int> list = checked_pages(pages, n);
    PageMap map = identity_map(n);
    // Whole turns change nothing and don't mark the session, but the page list has been checked by
    // then, so a bad one still throws.
    if (degrees % 360 == 0)
        return map;
    for (int index : list) {
        // The remainder of a negative number is negative in C++, hence the added 360: a page at 90
        // turned by -180 gives -90, then 270.
        const int rotation = ((mupdf::page_rotation(session.doc(), index) + degrees) % 360 + 360) % 360;
        session.doc().page_object(index).put_int("Rotate", rotation);
        // No old index, because the page has to be drawn again although it stays in place.
        map[index] = std::nullopt;
    }
    session.mark_modified();
    return map;
}

// Crops page by page and returns the boxes that were in effect, for restore_crop. A rect takes
// precedence over margins; with neither, the margins are zero and the current crop is kept.
CropRecord crop_pages(PdfSession& session, const QList<int>& pages, const CropOptions& options)
{
    const QList<int> list = checked_pages(pages, session.page_count());
    CropRecord old_boxes;
    bool changed = false;
    for (int index : list) {
        const PageBoxes boxes = page_boxes(session.doc(), index);
        const QRectF media(0, 0, boxes.media.width(), boxes.media.height());
        QRectF box;
        if (options.rect) {
            // The rect is measured from the current crop's corner, so the shift turns it into
            // media-box space. It is cut to the media box and not to the old crop, so a crop can
            // also be widened again.
            box = options.rect->normalized().translated(boxes.crop.topLeft()).intersected(media);
        } else {
            // Margins apply to the page as displayed. The kept area is worked out on the rotated
            // size, and from_display then takes it back to unrotated coordinates.
            const Margins m = options.margins.value_or(Margins{});
            PageGeometry g;
            g.rotation = mupdf::page_rotation(session.doc(), index);
            g.width = boxes.crop.width();
            g.height = boxes.crop.height();
            const QSizeF shown = g.displayed_size();
            const QRectF kept(QPointF(m.left, m.top), QPointF(shown.width() - m.right, shown.height() - m.bottom));
            if (too_small(kept)) {
                // Pages earlier in the list may already be cropped, so the session has to be
                // marked modified before the error leaves.
                if (changed)
                    session.mark_modified();
                throw PdfError(QStringLiteral("Those margins leave almost nothing of the page."));
            }
            box = from_display(g, kept).translated(boxes.crop.topLeft()).intersected(media);
        }
        // Tested again because cutting to the media box can shrink an area that was large enough
        // before.
        if (too_small(box)) {
            if (changed)
                session.mark_modified();
            throw PdfError(QStringLiteral("The crop area is too small."));
        }
        // Has to be the box from before set_crop_box, in the same space that restore_crop hands
        // back to it.
        old_boxes.insert(index, boxes.crop);
        set_crop_box(session.doc(), index, box);
        changed = true;
    }
    session.mark_modified();
    return old_boxes;
}

// Writes an explicit crop box for every recorded page, so one that had none before ends up with
// one the size of its media box.
void restore_crop(PdfSession& session, const CropRecord& boxes)
{
    for (auto it = boxes.begin(); it != boxes.end(); ++it)
        set_crop_box(session.doc(), it.key(), it.value());
    session.mark_modified();
}

// The last group takes what is left: 10 pages by 4 gives 0-3, 4-7 and 8-9.
QList<SplitGroup> split_groups_every(int page_count, int n)
{
    if (n < 1)
        throw PdfError(QStringLiteral("Choose at least 1 page per file."));
    QList<SplitGroup> groups;
    for (int start = 0; start < page_count; start += n)
        groups.append({QString(), range_list(start, std::min(n, page_count - start))});
    return groups;
}

QList<SplitGroup> split_groups_by_bookmarks(PdfSession& session)
{
    const int n = session.page_count();
    // The map sorts the starts by page whatever the order of the bookmarks. Of several bookmarks
    // on one page, the last one gives the title.
    QMap<int, QString> starts;
    for (const mupdf::OutlineEntry& e : mupdf::top_level_outline(session.doc()))
        if (e.page >= 0 && e.page < n)
            starts.insert(e.page, e.title);
    if (starts.isEmpty())
        throw PdfError(QStringLiteral("This document has no top-level bookmarks to split at."));
    QList<SplitGroup> groups;
    const QList<int> pages = starts.keys();
    // Pages before the first bookmark get a group of their own so that none is lost. Bookmarks at
    // 2 and 5 in 8 pages give 0-1, 2-4 and 5-7.
    if (pages.front() > 0)
        groups.append({QStringLiteral("Start"), range_list(0, pages.front())});
    for (int i = 0; i < pages.size(); ++i) {
        const int end = i + 1 < pages.size() ? pages[i + 1] : n;
        groups.append({starts.value(pages[i]), range_list(pages[i], end - pages[i])});
    }
    return groups;
}

// Other characters than letters, digits, space, hyphen, underscore and dot become underscores,
// then spaces and dots are stripped from both ends: "a/b: c." becomes "a_b_ c".
QString safe_file_name(const QString& name)
{
    QString out;
    for (char32_t c : name.toUcs4()) {
        if (QChar::isLetterOrNumber(c) || c == U' ' || c == U'-' || c == U'_' || c == U'.')
            out += QString::fromUcs4(&c, 1);
        else
            out += QLatin1Char('_');
    }
    qsizetype a = 0, b = out.size();
    auto strip = [](QChar ch) { return ch == QLatin1Char(' ') || ch == QLatin1Char('.'); };
    while (a < b && strip(out[a]))
        ++a;
    while (b > a && strip(out[b - 1]))
        --b;
    // Cut to 80 code points, not UTF-16 units, so that a character stored as a surrogate pair
    // isn't split.
    const QList<uint> kept = out.mid(a, b - a).toUcs4().mid(0, 80);
    const QString result = QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size());
    return result.isEmpty() ? QStringLiteral("part") : result;
}

QStringList split_document(PdfSession& session, const QList<SplitGroup>& groups, const QString& folder,
                           const QString& base_name, const Progress& progress)
{
    if (!QDir().mkpath(folder))
        throw PdfError(QStringLiteral("Can't create the folder %1.").arg(QDir::toNativeSeparators(folder)));
    // Numbers are padded to the digits of the group count so that the files sort in order: with 12
    // groups the first is 01.
    const int width = int(QString::number(groups.size()).size());
    int total = 0;
    for (const SplitGroup& g : groups)
        total += g.pages.isEmpty() ? 0 : 1;
    const QString base = safe_file_name(base_name);
    QStringList written;
    for (int i = 0; i < groups.size(); ++i) {
        const SplitGroup& g = groups[i];
        if (g.pages.isEmpty())
            continue;
        if (!report(progress, int(written.size()), total, QStringLiteral("Writing file")))
            break;
        // Numbered by the group's position, so an empty group leaves a gap in the numbers although
        // it isn't counted in total.
        QString name = base + QLatin1Char('_') + QStringLiteral("%1").arg(i + 1, width, 10, QLatin1Char('0'));
        if (!g.label.isEmpty())
            name += QStringLiteral(" - ") + safe_file_name(g.label);
        const QString path = QDir(folder).filePath(name + QStringLiteral(".pdf"));
        export_pages(session, g.pages, path);
        written.append(path);
    }
    return written;
}

// Sorts the pages and drops repeats, unlike export_pages, which keeps the order and repeats it is
// given.
QByteArray pages_as_pdf(PdfSession& session, const QList<int>& pages)
{
    const QList<int> list = checked_pages(pages, session.page_count());
    mupdf::Document copy = mupdf::Document::create();
    mupdf::copy_pages(copy, session.doc(), list, range_list(0, int(list.size())), mupdf::OutsideTargets::Dropped);
    mupdf::WriteOptions options;
    options.garbage = 1;
    options.compress = true;
    return copy.write(options);
}

void export_pages(PdfSession& session, const QList<int>& pages, const QString& target)
{
    if (pages.isEmpty())
        throw PdfError(NO_PAGES);
    session.finish_looks();
    const int n = session.page_count();
    for (int p : pages)
        if (p < 0 || p >= n)
            throw PdfError(OUT_OF_RANGE);
    // Both paths are resolved first, so another spelling of the open document's path or a link to
    // it is refused too.
    if (resolved_path(target) == resolved_path(session.path()))
        throw PdfError(QStringLiteral("Choose a different file: exporting can't overwrite the open document."));

    mupdf::Document copy = mupdf::Document::create();
    mupdf::copy_pages(copy, session.doc(), pages, range_list(0, int(pages.size())), mupdf::OutsideTargets::Dropped);
    carry_part_structure(copy, session.doc(), pages);
    embed_quietly(copy);
    mupdf::WriteOptions options;
    options.garbage = 3;
    options.compress = true;
    options.encryption = mupdf::WriteOptions::Encryption::None;
    // The copy is saved under a temporary name beside the target and takes its place only when
    // complete, so a failed save doesn't touch an existing file there. The catch removes the
    // temporary before passing the error on.
    const QString temp = storage::temp_path_beside(target);
    try {
        copy.save(temp, options);
        storage::replace_with_retry(temp, target);
    } catch (...) {
        storage::remove_quietly(temp);
        throw;
    }
    storage::remove_quietly(temp);
}

}  // namespace vivuruzoriz
