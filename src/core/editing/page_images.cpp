/*
 * Lists the images a page draws and removes, moves, replaces, turns or adds them by rewriting the
 * page content. A picked image is first matched against the page's present placements, as its
 * object, name and box may be out of date. Removal then cuts the drawing operators from the
 * content and draws back placements that went along unasked; putting down appends a new drawing at
 * the end. An image's matrix or pixels must be read before the cut, since both are looked up
 * through its placement. Edits report the pages they touched and mark the session modified.
 */
#include "core/editing/page_images.h"

#include "core/editing/page_space.h"
#include "core/editing/page_text_writer.h"
#include "core/mupdf/convert_image.h"
#include "core/mupdf/content_text.h"
#include "core/mupdf/image_objects.h"
#include "core/mupdf/redact_images.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/pages/page_contents.h"
#include "core/redaction/ocg.h"
#include "core/redaction/tokenizer.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vivuruzoriz::editing {
namespace {

using mupdf::Obj;

// Thrown when the page's own content holds no drawing of the name, for instance when the image is
// drawn inside a form, or when the page uses that name for another object.
const QString CANNOT_CUT = QStringLiteral("That image is drawn in a way that can't be edited here.");
const QString GONE = QStringLiteral("The page has changed since that object was picked; pick it again.");

// The images the resources name, forms followed 8 levels deep with a list of their own.
void collect_names(const Obj& top, QHash<int, QString>& names, QSet<int>& seen)
{
    // A work list instead of recursion. The page's own resources are read completely before those
    // of a form, so an image named by both keeps the page's name, which is the one a cut can find.
    QList<std::pair<Obj, int>> left{{top, 0}};  // resources and the level they are on
    while (!left.isEmpty()) {
        const auto [resources, depth] = left.takeLast();
        // The page is level 0, so resources on levels 1 to 8 are still read and level 9 is
        // dropped.
        if (depth > 8 || !resources.is_dict())
            continue;
        const Obj xobjects = resources.get("XObject").resolve();
        for (int i = 0; xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
            const Obj ref = xobjects.value_at(i);
            // Each object is taken once, which ends forms that refer back to themselves and lets
            // the first name found win. Direct objects have no number to match with a placement.
            if (!ref.is_indirect() || seen.contains(ref.num()))
                continue;
            seen.insert(ref.num());
            const Obj x = ref.resolve();
            if (x.get("Subtype").is_name("Image"))
                names.insert(ref.num(), QString::fromLatin1(xobjects.key_at(i)));
            else if (x.get("Subtype").is_name("Form"))
                left.append({x.get("Resources").resolve(), depth + 1});
        }
    }
}

// Compares the four edges one by one. Callers use 0.5 to find a picked image again and 0.01 to
// pair placements around a cut.
bool near(const QRectF& a, const QRectF& b, double tolerance)
{
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance &&
           std::abs(a.right() - b.right()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

// Draws the image resource `name` through the PDF matrix m, in front of the page content.
QByteArray draw_operators(const Matrix& m, const QString& name)
{
    // The q and Q pair keeps the matrix from reaching whatever is appended after this drawing.
    return "q " + cm_operator(m) + " /" + name.toLatin1() + " Do Q\n";
}

// A placement's unit square (row 0 at the top, as MuPDF reports it) -> PDF image space.
Matrix pdf_image_matrix(const mupdf::Document& doc, int index, const Matrix& device)
{
    // PDF puts an image's top row at y = 1, MuPDF's square at y = 0. The flip maps y to 1 - y, so
    // the PDF corner (0, 1) becomes (0, 0) before the placement's own matrix is applied.
    const Matrix flip{1, 0, 0, -1, 0, 1};
    return concat(concat(flip, device), mupdf::unrotated_to_pdf(doc, index));
}

void check_png(const QByteArray& png, int* width = nullptr, int* height = nullptr)
{
    const mupdf::RgbaPicture picture = mupdf::decode_picture(png);
    if (width)
        *width = picture.width;
    if (height)
        *height = picture.height;
}

}  // namespace

// Joins two sources: the placements tell where an object is drawn, the resources under which name.
// An object drawn twice gives two entries that differ in their box.
QList<PageImage> page_images(const PdfSession& session, int index)
{
    const mupdf::Document& doc = session.doc();
    QHash<int, QString> names;
    QSet<int> seen;
    collect_names(doc.page_object(index).get_inheritable("Resources").resolve(), names, seen);
    QList<PageImage> out;
    // Placements with number 0 have no object to look up, and those without a known name could not
    // be cut, so both are left out.
    for (const mupdf::ImagePlacement& p : mupdf::image_placements(doc, index))
        if (p.xref != 0 && names.contains(p.xref))
            out.append({index, p.xref, names.value(p.xref), p.box});
    return out;
}

PageImage current_image(const PdfSession& session, const PageImage& image)
{
    if (image.page < 0 || image.page >= session.doc().page_count())
        throw PdfError(GONE);
    for (const PageImage& p : page_images(session, image.page))
        if (p.xref == image.xref && p.name == image.name && near(p.rect, image.rect, 0.5))
            return p;
    throw PdfError(GONE);
}

QByteArray image_png(const PdfSession& session, const PageImage& image)
{
    // A stencil mask has no colour of its own: it takes the one it was painted with.
    std::optional<std::array<double, 3>> ink;
    // Without a matching placement the colour stays unset and the object is still converted, so
    // this does not throw GONE as the edits do.
    if (image.page >= 0 && image.page < session.doc().page_count())
        for (const mupdf::ImagePlacement& p : mupdf::image_placements(session.doc(), image.page))
            if (p.xref == image.xref && p.stencil_color && near(p.box, image.rect, 0.5))
                ink = p.stencil_color;
    return mupdf::image_object_png(session.doc(), image.xref, ink).png;
}

namespace {

// Byte ranges from the start of the name to just past its Do. In "q /Im0 Do Q" the name starts at
// 2 and the operator ends at 9, which gives (2, 9).
QList<std::pair<qsizetype, qsizetype>> invocations(const QByteArray& content, const QString& image_name)
{
    const QList<Token> tokens = tokenize(content);
    const QByteArray name = "/" + image_name.toLatin1();
    QList<std::pair<qsizetype, qsizetype>> cuts;
    for (int i = 1; i < tokens.size(); ++i)
        if (tokens[i].kind == "op" && tokens[i].value == "Do" && tokens[i - 1].value == name)
            cuts.append({tokens[i - 1].start, tokens[i].end});
    return cuts;
}

// Cuts the invocations of one resource name of one page; of the placements that took with
// it, those not among targets come back.
void cut_name(PdfSession& session, int index, const QString& image_name, const QList<PageImage>& targets)
{
    mupdf::Document& doc = session.doc();
    const QByteArray content = page_content(doc, index);
    const QList<std::pair<qsizetype, qsizetype>> cuts = invocations(content, image_name);
    // Thrown before the content is replaced, so the page is left as it was.
    if (cuts.isEmpty())
        throw PdfError(CANNOT_CUT);

    // Must be read before the content is replaced: it is the record of what the cut takes away and
    // of the matrices needed to draw it back.
    const QList<mupdf::ImagePlacement> before = mupdf::image_placements(doc, index);
    QByteArray cut;
    qsizetype at = 0;
    for (const auto& [start, end] : cuts) {
        cut += content.mid(at, start - at);
        // The blank keeps the tokens on both sides of the cut from running together.
        cut += ' ';
        at = end;
    }
    cut += content.mid(at);
    // A fresh stream: another page may share the old one.
    replace_contents(doc, index, cut);

    // The cut takes every drawing of that name; the ones that were not asked for come back
    // at their exact transforms (soft masks and all, as the object is the same).
    QList<mupdf::ImagePlacement> after = mupdf::image_placements(doc, index);
    // Targets are used up one by one, so of two drawings on the same spot with one target, one
    // goes and the other is drawn back.
    QList<PageImage> pending = targets;
    QByteArray redraw;
    for (const mupdf::ImagePlacement& p : before) {
        const auto still = std::find_if(after.begin(), after.end(), [&](const mupdf::ImagePlacement& a) {
            return a.xref == p.xref && near(a.box, p.box, 0.01);
        });
        if (still != after.end()) {
            // Erased from the list so that one surviving drawing accounts for one earlier drawing,
            // even where two share a box.
            after.erase(still);  // drawn by a form or under another name: untouched
            continue;
        }
        const auto asked = std::find_if(pending.begin(), pending.end(), [&](const PageImage& t) {
            return t.xref == p.xref && near(p.box, t.rect, 0.01);
        });
        if (asked != pending.end()) {
            pending.erase(asked);
            continue;
        }
        // With a name drawn three times and one target, the cut takes all three, one is matched as
        // asked and two are drawn again here. They keep their order among themselves but now
        // follow the rest of the content.
        redraw += draw_operators(pdf_image_matrix(doc, index, p.matrix), image_name);
    }
    if (!redraw.isEmpty())
        append_page_content(doc, index, redraw);
}

// The page's resource name for the image object: one it already has, else a new one on the
// page's own resources (a shared resources dictionary is copied first).
QString image_name_on(mupdf::Document& doc, int page, int xref, const QString& preferred)
{
    const Obj resources = doc.page_object(page).get_inheritable("Resources").resolve();
    const Obj xobjects = resources.is_dict() ? resources.get("XObject").resolve() : Obj();
    if (xobjects.is_dict()) {
        // The old name is tried first, so a move within the page goes on using the entry it
        // already has.
        if (xobjects.get(preferred.toLatin1().constData()).num() == xref)
            return preferred;
        for (int i = 0; i < xobjects.dict_len(); ++i)
            if (xobjects.value_at(i).is_indirect() && xobjects.value_at(i).num() == xref)
                return QString::fromLatin1(xobjects.key_at(i));
    }
    Obj own = own_resource_dict(doc, page, "XObject");
    QString name = preferred;
    // The preferred name is kept if it is free. If Im0 and VAVIImg1 both stand for other objects,
    // the loop ends at VAVIImg2. Overwriting a taken name would change what existing content
    // draws.
    for (int n = 1; name.isEmpty() || !own.get(name.toLatin1().constData()).is_null(); ++n)
        name = QStringLiteral("VAVIImg%1").arg(n);
    own.put(name.toLatin1().constData(), doc.object(xref));
    return name;
}

// Takes the names the page content no longer draws out of the page's own resources, so that
// a deleted picture's object leaves the file when nothing else draws it. A form without
// resources of its own draws with the page's, so then every name stays.
}  // namespace

void drop_unused_image_names(mupdf::Document& doc, int page, const QSet<QString>& names)
{
    const Obj resources = doc.page_object(page).get_inheritable("Resources").resolve();
    const Obj xobjects = resources.is_dict() ? resources.get("XObject").resolve() : Obj();
    if (!xobjects.is_dict())
        return;
    // The whole dictionary is searched before anything is deleted, as one such form is enough to
    // keep every name.
    for (int i = 0; i < xobjects.dict_len(); ++i) {
        const Obj x = xobjects.value_at(i).resolve();
        if (x.get("Subtype").is_name("Form") && !x.get("Resources").is_dict() && !x.get("Resources").resolve().is_dict())
            return;
    }
    // Read after the cuts, so a name that cut_name drew back for another placement still counts as
    // used.
    const QByteArray content = page_content(doc, page);
    QSet<QString> unused;
    for (const QString& name : names)
        if (!xobjects.get(name.toLatin1().constData()).is_null() && invocations(content, name).isEmpty())
            unused.insert(name);
    if (unused.isEmpty())
        return;
    // Asked for only once there is something to drop, because it may copy a shared dictionary. The
    // names go from the page's own one, and pages sharing the old one keep theirs.
    Obj own = own_resource_dict(doc, page, "XObject");
    for (const QString& name : unused)
        own.del(name.toLatin1().constData());
}

namespace {

}  // namespace

// Works in three passes: find all images again, check that all can be cut, then cut. A failure in
// the first two leaves every page unchanged, also when the images lie on several pages.
EditResult remove_image_placements(PdfSession& session, const QList<PageImage>& images)
{
    QList<PageImage> targets;
    for (const PageImage& image : images)
        targets.append(current_image(session, image));
    // Every cut is checked before the first one changes a page. The page content's name must
    // stand for this very image: a form may give the name to another one.
    for (const PageImage& t : targets) {
        const Obj own = session.doc().page_object(t.page).get_inheritable("Resources").resolve();
        const Obj named = own.get("XObject").resolve().get(t.name.toLatin1().constData());
        if (named.num() != t.xref || invocations(page_content(session.doc(), t.page), t.name).isEmpty())
            throw PdfError(CANNOT_CUT);
    }
    EditResult result;
    QList<std::pair<int, QString>> done;
    for (const PageImage& t : targets) {
        const std::pair<int, QString> key{t.page, t.name};
        // One call of cut_name handles all targets of a page and name. Calling it again for the
        // next of them would throw once no drawing of that name is left.
        if (done.contains(key))
            continue;
        done.append(key);
        QList<PageImage> same;
        for (const PageImage& u : targets)
            if (u.page == t.page && u.name == t.name)
                same.append(u);
        cut_name(session, t.page, t.name, same);
        result.touch(t.page);
    }
    if (result.changed())
        session.mark_modified();
    return result;
}

EditResult remove_image_invocations(PdfSession& session, const PageImage& image)
{
    return remove_image_placements(session, {image});
}

EditResult delete_image(PdfSession& session, const PageImage& image)
{
    return delete_image_placements(session, {image});
}

EditResult delete_image_placements(PdfSession& session, const QList<PageImage>& images)
{
    // Kept for after the cut, when the placements can no longer be looked up but their pages and
    // names are still needed.
    QList<PageImage> found;
    for (const PageImage& image : images)
        found.append(current_image(session, image));
    EditResult result = remove_image_placements(session, found);
    QHash<int, QSet<QString>> names;
    for (const PageImage& image : found)
        names[image.page].insert(image.name);
    // Runs after all cuts. If a picture is drawn twice and one drawing is deleted, the other still
    // uses the name, so the name stays.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        drop_unused_image_names(session.doc(), it.key(), it.value());
    return result;
}

EditResult place_image(PdfSession& session, int index, const QRectF& rect, const QByteArray& png)
{
    mupdf::Document& doc = session.doc();
    // Checked before the picture is added, so a wrong page number leaves no stray object in the
    // document.
    if (index < 0 || index >= doc.page_count())
        throw PdfError(QStringLiteral("Page out of range."));
    const mupdf::AddedImage added = mupdf::add_image(doc, png);
    Obj xobjects = own_resource_dict(doc, index, "XObject");
    QString name;
    // Takes the first free number, as an existing entry must not be overwritten.
    for (int n = 1; name.isEmpty(); ++n) {
        const QString candidate = QStringLiteral("VAVIImg%1").arg(n);
        if (xobjects.get(candidate.toLatin1().constData()).is_null())
            name = candidate;
    }
    xobjects.put(name.toLatin1().constData(), added.ref);

    // Upright to the reader: the unit square fills the displayed box, top row on top.
    const PageGeometry geometry = page_geometry(doc, index);
    const Matrix to_display = display_matrix(geometry);
    const QRectF shown = apply(to_display, rect.normalized());
    // PDF image space has y upwards, the display downwards, hence the negative height. For a box
    // at left 10, top 20, 100 wide and 50 high, the top left corner (0, 1) goes to (10, 70 - 50) =
    // (10, 20).
    const Matrix in_display{shown.width(), 0, 0, -shown.height(), shown.left(), shown.bottom()};
    // Goes back from the display through the unrotated page to PDF space, which turns the picture
    // against the page's rotation.
    const Matrix m = concat(concat(in_display, invert(to_display)), mupdf::unrotated_to_pdf(doc, index));
    append_page_content(doc, index, draw_operators(m, name));
    session.mark_modified();
    EditResult result;
    result.touch(index);
    return result;
}

// Call it before the image is cut; afterwards the placement is gone and this throws.
Matrix placement_matrix(const PdfSession& session, const PageImage& image)
{
    for (const mupdf::ImagePlacement& p : mupdf::image_placements(session.doc(), image.page))
        if (p.xref == image.xref && near(p.box, image.rect, 0.5))
            return p.matrix;
    throw PdfError(GONE);
}

// Draws the existing object again, without adding picture data. The given matrix is the old
// placement's, so a slant or turn in it is carried over and then stretched from the old box to
// rect.
EditResult redraw_image(PdfSession& session, const PageImage& image, const Matrix& matrix, int target,
                        const QRectF& rect)
{
    mupdf::Document& doc = session.doc();
    if (target < 0 || target >= doc.page_count())
        throw PdfError(QStringLiteral("Page out of range."));
    const QString name = image_name_on(doc, target, image.xref, image.name);
    const QRectF old = image.rect;
    // A box with practically no width or height cannot give a ratio, so that direction keeps its
    // scale.
    const double sx = old.width() > 1e-6 ? rect.width() / old.width() : 1;
    const double sy = old.height() > 1e-6 ? rect.height() / old.height() : 1;
    // Maps the old box onto the new one. From left 10, width 20 to left 100, width 40, sx is 2 and
    // the shift 100 - 20 = 80, so 10 goes to 100 and 30 to 140.
    const Matrix fit{sx, 0, 0, sy, rect.left() - old.left() * sx, rect.top() - old.top() * sy};
    append_page_content(doc, target, draw_operators(pdf_image_matrix(doc, target, concat(matrix, fit)), name));
    session.mark_modified();
    EditResult result;
    result.touch(target);
    return result;
}

EditResult move_image(PdfSession& session, const PageImage& image, const QRectF& new_rect)
{
    return move_image_to(session, image, image.page, new_rect);
}

EditResult move_image_to(PdfSession& session, const PageImage& image, int target, const QRectF& new_rect)
{
    const PageImage now = current_image(session, image);
    // Tested before the cut: redraw_image makes the same check, but by then the image would
    // already be off its page.
    if (target < 0 || target >= session.doc().page_count())
        throw PdfError(QStringLiteral("Page out of range."));
    const Matrix matrix = placement_matrix(session, now);
    EditResult result = remove_image_invocations(session, now);
    result.merge(redraw_image(session, now, matrix, target, new_rect));
    // On the same page the name has just been drawn again, so only a move to another page can
    // leave it unused.
    if (target != now.page)
        drop_unused_image_names(session.doc(), now.page, {now.name});
    return result;
}

EditResult replace_image(PdfSession& session, const PageImage& image, const QByteArray& png)
{
    const PageImage target = current_image(session, image);
    int w = 0;
    int h = 0;
    // The new picture is decoded and its size tested before the old one is cut, so an empty one
    // leaves the page alone.
    check_png(png, &w, &h);
    if (w <= 0 || h <= 0)
        throw PdfError(QStringLiteral("The picture is empty."));
    const QRectF box = target.rect;
    // The smaller scale keeps both sides within the box. A 400 by 400 picture in a 200 by 100 box
    // gets min(0.5, 0.25) = 0.25 and becomes 100 by 100, centred.
    const double scale = std::min(box.width() / w, box.height() / h);
    QRectF fitted(0, 0, w * scale, h * scale);
    fitted.moveCenter(box.center());
    EditResult result = remove_image_invocations(session, target);
    result.merge(place_image(session, target.page, fitted, png));
    return result;
}

EditResult transform_image(PdfSession& session, const PageImage& image, const QString& operation)
{
    static const QStringList OPS{"rotate_cw", "rotate_ccw", "flip_h", "flip_v"};
    // An unknown name is a mistake in the calling code and not in the document, hence a different
    // exception from PdfError.
    if (!OPS.contains(operation))
        throw std::invalid_argument(("Unknown image operation: " + operation).toStdString());
    const PageImage target = current_image(session, image);
    QString op = operation;
    const int rotation = page_geometry(session.doc(), target.page).rotation;
    // The picture's own rows run across a sideways page, so the mirrors trade places there.
    if (rotation == 90 || rotation == 270) {
        if (op == QLatin1String("flip_h"))
            op = QStringLiteral("flip_v");
        else if (op == QLatin1String("flip_v"))
            op = QStringLiteral("flip_h");
    }
    static const QHash<QString, mupdf::PictureTurn> TURNS{{"rotate_cw", mupdf::PictureTurn::rotate_cw},
                                                          {"rotate_ccw", mupdf::PictureTurn::rotate_ccw},
                                                          {"flip_h", mupdf::PictureTurn::flip_h},
                                                          {"flip_v", mupdf::PictureTurn::flip_v}};
    // Taken while the image is still placed, because image_png finds a stencil's colour through
    // its placement.
    const QByteArray png = mupdf::turned_png(image_png(session, target), TURNS.value(op));
    QRectF box = target.rect;
    // A quarter turn swaps the sides about the same centre, so a 200 by 100 box becomes 100 by
    // 200. Mirrors keep the box.
    if (op.startsWith(QLatin1String("rotate"))) {
        const QPointF centre = box.center();
        box = QRectF(0, 0, box.height(), box.width());
        box.moveCenter(centre);
    }
    EditResult result = remove_image_invocations(session, target);
    // The turned pixels become a new image object under a new name, unlike a move, which draws the
    // old object again.
    result.merge(place_image(session, target.page, box, png));
    return result;
}

}  // namespace vivuruzoriz::editing
