/*
 * Lists the vector shapes and link annotations of a page and removes, redraws, turns, recolours,
 * moves or erases them. Callers keep a shape or link as it was listed, and each removal or move
 * finds it again by geometry in the page as it now stands, throwing PdfError before anything
 * changes if it is gone. Shapes are edited by cutting the old paths out by the area they paint and
 * appending new operators built from the path description, so a new look is worked out first, the
 * cut comes next and the redraw last. Links are edited in the /Annots arrays instead, followed by
 * mupdf::sync_links. Geometry is held in unrotated page coordinates and converted to PDF space
 * when it is written.
 */
#include "core/editing/drawings.h"

#include "core/editing/page_space.h"
#include "core/editing/page_text_writer.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/content_text.h"
#include "core/mupdf/links_annots.h"
#include "core/pages/page_contents.h"
#include "core/pages/pdf_content.h"
#include "core/redaction/ocg.h"

#include <QLineF>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vivuruzoriz::editing {
namespace {

using mupdf::Obj;
using mupdf::PagePath;
using mupdf::PathItem;
using pdf_content::num;

// Thrown for links as well as shapes, whenever the geometry search finds no match.
const QString GONE = QStringLiteral("The page has changed since that object was picked; pick it again.");
// Must stay in step with the branches of transformed_path; transform_drawings checks this list
// first, so a bad name throws even when there are no shapes.
const QStringList OPERATIONS{"rotate_cw", "rotate_ccw", "flip_h", "flip_v"};

// Whole tenths can be compared exactly where raw doubles would differ by rounding noise: 12.34 and
// 12.3401 both give 123.
qint64 tenth(double v) { return qint64(std::nearbyint(v * 10)); }

// The box of a rectangle, or the bounds of a quad's corners.
QRectF item_box(const PathItem& item)
{
    if (item.kind != "qu")
        return item.rect;
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const QPointF& p : item.points) {
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// An item as a comparable key: kind and its coordinates to 0.1 pt.
QList<qint64> item_key(const PathItem& item)
{
    // The leading number keeps kinds apart, so a line and a curve never match. A quad is keyed by
    // its bounds, which makes the order of its corners irrelevant; lines and curves keep their
    // point order.
    QList<qint64> key{item.kind == "l" ? 1 : item.kind == "re" ? 2 : item.kind == "qu" ? 3 : 4};
    if (item.kind == "re" || item.kind == "qu") {
        const QRectF r = item_box(item);
        key << tenth(r.left()) << tenth(r.top()) << tenth(r.right()) << tenth(r.bottom());
    } else {
        for (const QPointF& p : item.points)
            key << tenth(p.x()) << tenth(p.y());
    }
    return key;
}

bool near(const QRectF& a, const QRectF& b, double tolerance)
{
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance &&
           std::abs(a.right() - b.right()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

bool same_shape(const PageDrawing& a, const PageDrawing& b)
{
    // The cheap tests come first, and the equal item count also makes the shared index in the loop
    // valid. Colour, width and opacity take no part, so a shape recoloured since it was listed
    // still matches.
    if (!near(a.rect, b.rect, 0.05) || a.path.items.size() != b.path.items.size())
        return false;
    for (int i = 0; i < a.path.items.size(); ++i)
        if (item_key(a.path.items[i]) != item_key(b.path.items[i]))
            return false;
    return true;
}

// The shapes as they stand now, found by their geometry rather than their position.
QList<PageDrawing> current(const QList<PageDrawing>& now, const QList<PageDrawing>& wanted)
{
    // The result follows the order of wanted, but its entries are taken from now, so they carry
    // present indexes and painted areas. Each present shape can be used once: asking twice for a
    // shape that has no twin throws on the second request.
    QList<PageDrawing> out;
    QSet<int> taken;
    for (const PageDrawing& w : wanted) {
        int found = -1;
        // The same place in the content first: two shapes may have one geometry.
        for (int i = 0; i < now.size() && found < 0; ++i)
            if (!taken.contains(i) && now[i].index == w.index && same_shape(now[i], w))
                found = i;
        // Second pass, for when the index has shifted because paths were added or removed before
        // this one: any unused shape of the same geometry will do.
        for (int i = 0; i < now.size() && found < 0; ++i)
            if (!taken.contains(i) && same_shape(now[i], w))
                found = i;
        if (found < 0)
            throw PdfError(GONE);
        taken.insert(found);
        out.append(now[found]);
    }
    return out;
}

// Normalising first matters: on a rectangle with negative width the same adjustment would shrink
// it.
QRectF grown(const QRectF& r, double by) { return r.normalized().adjusted(-by, -by, by, by); }

bool contains_closed(const QRectF& box, const QPointF& p)
{
    return p.x() >= box.left() && p.x() <= box.right() && p.y() >= box.top() && p.y() <= box.bottom();
}

// Touching edges count, and so do rectangles of no height or width, such as the box of a
// horizontal rule, which QRectF::intersects would reject.
bool meets(const QRectF& a, const QRectF& b)
{
    return a.left() <= b.right() && a.right() >= b.left() && a.top() <= b.bottom() && a.bottom() >= b.top();
}

// The page's ExtGState name for the opacities, added once.
QByteArray opacity_state(mupdf::Document& doc, int page, double stroke, double fill)
{
    // The name is built from both opacities at three decimals, so later shapes with the same pair
    // reuse the entry. CA applies to strokes and ca to fills.
    Obj states = own_resource_dict(doc, page, "ExtGState");
    const QByteArray name = "VAVIGs" + num(stroke, 3).replace('.', '_') + "x" + num(fill, 3).replace('.', '_');
    if (states.get(name.constData()).is_null()) {
        Obj gs = doc.new_dict();
        gs.put_name("Type", "ExtGState");
        gs.put_real("CA", stroke);
        gs.put_real("ca", fill);
        states.put(name.constData(), doc.add_object(gs));
    }
    return name;
}

QByteArray path_operators(mupdf::Document& doc, int page, const PagePath& path, double dx, double dy)
{
    // The offset is added before the matrix, so dx and dy count in unrotated page points whatever
    // the page's rotation.
    const Matrix m = mupdf::unrotated_to_pdf(doc, page);
    auto pt = [&](const QPointF& p) {
        const QPointF q = apply(m, p + QPointF(dx, dy));
        return num(q.x()) + ' ' + num(q.y());
    };
    // The q here and the Q at the end confine colour, width, dash and opacity to this path;
    // without them these would carry over to whatever is drawn next.
    QByteArray ops = "q\n";
    // A part that is not painted counts as opaque, so its stored opacity cannot call for a
    // graphics state on its own.
    const double stroke_alpha = path.color ? path.stroke_opacity : 1;
    const double fill_alpha = path.fill ? path.fill_opacity : 1;
    if (stroke_alpha < 1 || fill_alpha < 1)
        ops += '/' + opacity_state(doc, page, stroke_alpha, fill_alpha) + " gs\n";
    if (path.color)
        ops += pdf_content::color_ops(*path.color, "RG") + '\n';
    if (path.fill)
        ops += pdf_content::color_ops(*path.fill, "rg") + '\n';
    // A stroke of zero width is written as 1, because PDF takes 0 to mean the thinnest line the
    // device can draw.
    const double width = path.color ? (path.width > 0 ? path.width : 1.0) : 0;
    ops += num(width) + " w ";
    ops += QByteArray::number(std::clamp(path.line_join, 0, 2)) + " j ";
    // The path holds several caps but the J operator takes one, so the largest wins. Joins and
    // caps are clamped to 0 to 2, the values PDF defines.
    const int cap = *std::max_element(path.line_cap.begin(), path.line_cap.end());
    ops += QByteArray::number(std::clamp(cap, 0, 2)) + " J ";
    ops += '[';
    for (const double d : path.dashes)
        ops += num(d) + ' ';
    ops += "] 0 d\n";
    // The current point, in unrotated coordinates before the offset; empty when the next line or
    // curve has to open its own subpath.
    std::optional<QPointF> at;
    for (const PathItem& item : path.items) {
        if (item.kind == "l" && item.points.size() == 2) {
            // A move is written only where the segment does not start at the end of the last one.
            // Connected segments thus stay one subpath, which keeps their corners joined and lets
            // the final h close the whole run. Lines from (0,0) to (10,0) and on to (10,5) give
            // one m and two l.
            if (!at || QLineF(*at, item.points[0]).length() > 1e-3)
                ops += pt(item.points[0]) + " m ";
            ops += pt(item.points[1]) + " l\n";
            at = item.points[1];
        } else if (item.kind == "c" && item.points.size() == 4) {
            if (!at || QLineF(*at, item.points[0]).length() > 1e-3)
                ops += pt(item.points[0]) + " m ";
            ops += pt(item.points[1]) + ' ' + pt(item.points[2]) + ' ' + pt(item.points[3]) + " c\n";
            at = item.points[3];
        } else if (item.kind == "re") {
            const QRectF r = apply(m, item.rect.translated(dx, dy));
            ops += num(r.left()) + ' ' + num(r.top()) + ' ' + num(r.width()) + ' ' + num(r.height()) + " re\n";
            // A rectangle closes itself, so a line after it must begin with its own m, even if it
            // starts at a corner of the rectangle.
            at.reset();
        } else if (item.kind == "qu" && item.points.size() == 4) {
            ops += pt(item.points[0]) + " m " + pt(item.points[1]) + " l " + pt(item.points[2]) + " l " +
                   pt(item.points[3]) + " l h\n";
            at.reset();
        }
    }
    // The point is still set only when the last item written was a line or curve; rectangles and
    // quads are already closed.
    if (path.close_path && at)
        ops += "h ";
    // A path must end in a painting operator; n ends it without painting when there is neither
    // stroke nor fill. The star forms fill by the even-odd rule, the others by nonzero winding.
    if (path.color && path.fill)
        ops += path.even_odd ? "B*" : "B";
    else if (path.fill)
        ops += path.even_odd ? "f*" : "f";
    else if (path.color)
        ops += "S";
    else
        ops += "n";
    ops += "\nQ\n";
    return ops;
}

QRectF unrotated_rect_of(const Matrix& to_unrotated, const Obj& rect)
{
    // A missing or short array gives an empty box. links_over passes over such a link because its
    // area is zero.
    if (!rect.is_array() || rect.len() < 4)
        return {};
    // PDF allows any two opposite corners in any order, hence the normalising.
    const QRectF pdf(QPointF(rect.at(0).to_real(), rect.at(1).to_real()),
                     QPointF(rect.at(2).to_real(), rect.at(3).to_real()));
    return apply(to_unrotated, pdf.normalized());
}

Obj rect_array(mupdf::Document& doc, const QRectF& r)
{
    Obj a = doc.new_array();
    for (const double v : {r.left(), r.top(), r.right(), r.bottom()})
        a.push(mupdf::Document::new_real(v));
    return a;
}

// The position of the link in the page's /Annots: by its object, else by its area.
int link_position(mupdf::Document& doc, const PageLink& link)
{
    // The position holds only until /Annots next changes, so callers take the object out of the
    // array at once instead of keeping the number.
    const Obj annots = doc.page_annots(link.page).resolve();
    const Matrix to_unrotated = invert(mupdf::unrotated_to_pdf(doc, link.page));
    int by_area = -1;
    for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
        const Obj a = annots.at(i);
        const Obj d = a.resolve();
        if (!d.get("Subtype").is_name("Link"))
            continue;
        const bool area = near(unrotated_rect_of(to_unrotated, d.get("Rect").resolve()), link.from, 0.5);
        // The object number alone is not enough: the area must agree too, so a link that has been
        // moved since it was listed is not taken. A direct link has number 0 and is found by area
        // alone.
        if (link.xref && a.num() == link.xref && area)
            return i;
        // Remembers the first link with the right area, while the loop goes on looking for one
        // whose number matches as well.
        if (area && by_area < 0)
            by_area = i;
    }
    if (by_area < 0)
        throw PdfError(GONE);
    return by_area;
}

}  // namespace

QList<PageDrawing> page_drawings(const PdfSession& session, int index)
{
    const mupdf::Document& doc = session.doc();
    const PageGeometry geometry = page_geometry(doc, index);
    // The floor of 1 keeps the limit above zero for a page of no size.
    const double area = std::max(1.0, geometry.width * geometry.height);
    const QList<PagePath> paths = mupdf::page_paths(doc, index);
    QList<PageDrawing> out;
    for (int i = 0; i < paths.size(); ++i) {
        const PagePath& p = paths[i];
        // A path with neither stroke nor fill, such as one used only for clipping, shows nothing
        // to pick.
        if (!p.color && !p.fill)
            continue;
        // On a page of 600 by 800 the limit is 384000: a box of 600 by 700 is left out as
        // background, one of 500 by 700 is listed.
        if (p.rect.width() * p.rect.height() > BACKGROUND_SHARE * area)
            continue;
        // The index is the position i among all paths, not the place in this list, so it can be
        // compared between two readings of the page.
        out.append({index, i, p.rect, p});
    }
    return out;
}

QList<PageDrawing> current_drawings(const PdfSession& session, int index, const QList<PageDrawing>& drawings)
{
    if (drawings.isEmpty())
        return {};
    if (index < 0 || index >= session.doc().page_count())
        throw PdfError(GONE);
    return current(page_drawings(session, index), drawings);
}

PageLink current_link(const PdfSession& session, const PageLink& link)
{
    if (link.page < 0 || link.page >= session.doc().page_count())
        throw PdfError(GONE);
    // Called for its exception only; the position is dropped and the link returned as it was
    // given.
    link_position(const_cast<mupdf::Document&>(session.doc()), link);
    return link;
}

void redraw(mupdf::Document& doc, int page, const QList<PagePath>& paths, double dx, double dy)
{
    // All paths are gathered into one string, so the page content is extended once however many
    // shapes there are.
    QByteArray ops;
    for (const PagePath& p : paths)
        ops += path_operators(doc, page, p, dx, dy);
    if (!ops.isEmpty())
        append_page_content(doc, page, ops);
}

void redraw(mupdf::Document& doc, int page, const PagePath& path, double dx, double dy)
{
    redraw(doc, page, QList<PagePath>{path}, dx, dy);
}

EditResult remove_drawings(PdfSession& session, int index, const QList<PageDrawing>& drawings)
{
    EditResult result;
    if (drawings.isEmpty())
        return result;
    mupdf::Document& doc = session.doc();
    // The chosen shapes are picked out of this same reading, so their indexes can be compared with
    // those of the others below. A missing shape throws here, before the content is touched.
    const QList<PageDrawing> listed = page_drawings(session, index);
    const QList<PageDrawing> chosen = current(listed, drawings);
    // The filter knows a path only by the area it paints, so another shape painting exactly
    // the same area goes too; it is drawn again.
    QList<QRectF> painted;
    QSet<int> taken;
    for (const PageDrawing& d : chosen) {
        painted.append(d.path.painted);
        // A fill and an outline drawn by separate operators (f, then S) are cut one by one.
        if (!d.path.fill_painted.isNull() && !near(d.path.fill_painted, d.path.painted, 0.05))
            painted.append(d.path.fill_painted);
        taken.insert(d.index);
    }
    // Unchosen shapes whose painted or fill area equals one about to be cut. They must be
    // collected now, since after the cut the page no longer holds them.
    QList<PagePath> bystanders;
    for (const PageDrawing& d : listed) {
        if (!taken.contains(d.index) && std::any_of(painted.begin(), painted.end(), [&](const QRectF& r) {
                return near(r, d.path.painted, 0.05) ||
                       (!d.path.fill_painted.isNull() && near(r, d.path.fill_painted, 0.05));
            }))
            bystanders.append(d.path);
    }
    // A fresh stream first: another page may share the old one.
    replace_contents(doc, index, page_content(doc, index));
    mupdf::ContentCuts cuts;
    cuts.paths_painted = painted;
    mupdf::cut_page_content(doc, index, cuts);
    redraw(doc, index, bystanders);
    session.mark_modified();
    result.touch(index);
    return result;
}

PagePath transformed_path(const mupdf::Document& doc, int page, const PagePath& path, const QString& operation)
{
    // Points are row vectors here, so (x, y) becomes (-y, x) under the first matrix. With y
    // running down, a point to the right of the centre goes below it, which is a clockwise quarter
    // turn.
    Matrix op;
    if (operation == QLatin1String("rotate_cw"))
        op = Matrix{0, 1, -1, 0, 0, 0};
    else if (operation == QLatin1String("rotate_ccw"))
        op = Matrix{0, -1, 1, 0, 0, 0};
    else if (operation == QLatin1String("flip_h"))
        op = Matrix{-1, 0, 0, 1, 0, 0};
    else if (operation == QLatin1String("flip_v"))
        op = Matrix{1, 0, 0, -1, 0, 0};
    else
        throw std::invalid_argument(("Unknown shape operation: " + operation).toStdString());
    // The turn is made in display space, so that clockwise and horizontal mean what the reader
    // sees on a rotated page too.
    const Matrix to_display = display_matrix(page_geometry(doc, page));
    const QPointF centre = apply(to_display, path.rect).center();
    // Applied from the inside out: to display space, centre to the origin, the operation, back to
    // the centre, back to unrotated coordinates. For rotate_cw about (100, 50), the display point
    // (110, 50) becomes (10, 0), then (0, 10), then (100, 60).
    const Matrix m = concat(concat(concat(concat(to_display, Matrix{1, 0, 0, 1, -centre.x(), -centre.y()}), op),
                                   Matrix{1, 0, 0, 1, centre.x(), centre.y()}),
                            invert(to_display));
    // Style is copied unchanged, and so are the painted areas, which still describe the shape
    // before the operation; drawing the path again reads only its items and style.
    PagePath out = path;
    for (PathItem& item : out.items) {
        if (item.kind == "re")
            item.rect = apply(m, item.rect);
        else
            for (QPointF& p : item.points)
                p = apply(m, p);
    }
    // Two opposite corners are enough because quarter turns and flips keep the box upright; they
    // may swap sides, hence the normalising.
    out.rect = QRectF(apply(m, path.rect.topLeft()), apply(m, path.rect.bottomRight())).normalized();
    return out;
}

EditResult transform_drawings(PdfSession& session, int index, const QList<PageDrawing>& drawings,
                              const QString& operation)
{
    if (!OPERATIONS.contains(operation))
        throw std::invalid_argument(("Unknown shape operation: " + operation).toStdString());
    // The new paths are worked out before the removal. If a shape is gone, remove_drawings throws
    // and nothing has been drawn.
    QList<PagePath> turned;
    for (const PageDrawing& d : drawings)
        turned.append(transformed_path(session.doc(), index, d.path, operation));
    EditResult result = remove_drawings(session, index, drawings);
    redraw(session.doc(), index, turned);
    if (!turned.isEmpty()) {
        session.mark_modified();
        result.touch(index);
    }
    return result;
}

EditResult recolor_drawings(PdfSession& session, int index, const QList<PageDrawing>& drawings,
                            const std::array<double, 3>& color)
{
    QList<PagePath> recoloured;
    for (const PageDrawing& d : drawings) {
        PagePath p = d.path;
        if (p.color) {
            // A fill equal to the outline follows it, while a different fill stays: a black frame
            // filled with white turns into a red frame filled with white. The comparison has to
            // come before the outline colour is overwritten.
            if (p.fill && *p.fill == *p.color)
                p.fill = color;
            p.color = color;
        } else {
            // With no outline the fill is the only thing seen, so it takes the colour.
            p.fill = color;
        }
        recoloured.append(p);
    }
    EditResult result = remove_drawings(session, index, drawings);
    redraw(session.doc(), index, recoloured);
    return result;
}

EditResult add_underline(PdfSession& session, int index, const QRectF& rect, const QPointF& origin, double size,
                         const std::array<double, 3>& color)
{
    // Size 12 gives a bar 0.72 thick that starts 1.32 below the baseline; at size 8 the floor of
    // 0.5 replaces 0.48. Of rect only the left and right edges are used.
    const double thickness = std::max(0.5, 0.06 * size);
    const double top = origin.y() + 0.11 * size;
    PagePath bar;
    bar.items.append({"re", {}, QRectF(QPointF(rect.left(), top), QPointF(rect.right(), top + thickness))});
    bar.rect = bar.items[0].rect;
    bar.fill = color;
    redraw(session.doc(), index, bar);
    session.mark_modified();
    EditResult result;
    result.touch(index);
    return result;
}

QList<PageDrawing> decorations(const QList<PageDrawing>& drawings, const QRectF& rect, double size)
{
    QList<PageDrawing> out;
    for (const PageDrawing& d : drawings) {
        const QRectF r = d.rect.normalized();
        // For size 12 a rule may be up to 3 high; the 2.5 floor takes over below size 10. A narrow
        // upright stroke counts as thin too.
        const bool thin = r.height() <= std::max(2.5, 0.25 * size) || r.width() <= 2.5;
        bool belongs = false;
        if (thin) {
            // The middle of the rule must lie between 2 above the box and 0.35 of the size below
            // it, which takes in strike-throughs as well as underlines.
            const double middle = (r.top() + r.bottom()) / 2;
            // The line is widened by 1 on each side, and the overlap must reach half of the
            // shorter of rule and line. For text from 100 to 200, a rule from 150 to 400 overlaps
            // by 51 where 50 is needed and belongs; one starting at 160 overlaps by 41 and does
            // not. A rule of no width overlaps by 0 against a floor of 0.05 and stays out.
            const double overlap = std::min(r.right(), rect.right() + 1) - std::max(r.left(), rect.left() - 1);
            belongs = middle >= rect.top() - 2 && middle <= rect.bottom() + 0.35 * size &&
                      overlap >= std::min(std::max(r.width(), 0.1), rect.width()) / 2;
        } else {
            // Anything thicker belongs only as a frame or background whose four sides all lie
            // within 2.5 of the line's box.
            belongs = near(r, rect, 2.5);
        }
        if (belongs)
            out.append(d);
    }
    return out;
}

QList<PageLink> page_links(const PdfSession& session, int index)
{
    mupdf::Document& doc = const_cast<mupdf::Document&>(session.doc());
    const Obj annots = doc.page_annots(index).resolve();
    const Matrix to_unrotated = invert(mupdf::unrotated_to_pdf(doc, index));
    QList<PageLink> out;
    for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
        const Obj a = annots.at(i);
        const Obj d = a.resolve();
        if (!d.get("Subtype").is_name("Link"))
            continue;
        // A link that leads elsewhere than to a web address is still listed, with an empty uri.
        const Obj action = d.get("A").resolve();
        const QString uri = action.get("S").is_name("URI") ? QString::fromLatin1(action.get("URI").string_bytes())
                                                           : QString();
        out.append({index, unrotated_rect_of(to_unrotated, d.get("Rect").resolve()), a.is_indirect() ? a.num() : 0,
                    uri});
    }
    return out;
}

QList<PageLink> links_over(const PdfSession& session, int page, const QRectF& rect)
{
    const QRectF box = grown(rect, 1);
    QList<PageLink> out;
    for (const PageLink& l : page_links(session, page)) {
        const QRectF from = l.from.normalized();
        // A box without area must be skipped: its overlap of 0 would pass the test of half its
        // area.
        const double area = from.width() * from.height();
        if (area <= 0)
            continue;
        const QRectF part = from.intersected(box);
        if (part.width() * part.height() >= area / 2)
            out.append(l);
    }
    return out;
}

EditResult move_links(PdfSession& session, const QList<LinkMove>& moves)
{
    mupdf::Document& doc = session.doc();
    EditResult result;
    // Every link is found before any moves, so one move cannot shift another's position.
    QList<Obj> found;
    for (const LinkMove& m : moves) {
        // All targets and links are checked in this first loop, so a bad entry throws while the
        // document is still unchanged.
        if (m.target < 0 || m.target >= doc.page_count())
            throw PdfError(QStringLiteral("Page out of range."));
        found.append(doc.page_annots(m.link.page).resolve().at(link_position(doc, m.link)));
    }
    for (int k = 0; k < moves.size(); ++k) {
        const LinkMove& m = moves[k];
        const Obj old = found[k];
        // The copy is made by writing the annotation out and parsing it back, so its remaining
        // entries go along while Rect, QuadPoints and P are replaced.
        Obj copy = mupdf::parse_object(doc, mupdf::object_text(old.resolve()));
        const QRectF moved = m.link.from.translated(m.dx, m.dy);
        const Matrix to_pdf = mupdf::unrotated_to_pdf(doc, m.target);
        copy.put("Rect", rect_array(doc, apply(to_pdf, moved)));
        const Obj quads = copy.get("QuadPoints").resolve();
        if (quads.is_array()) {
            // The quad points are in the source page's PDF space. They go to unrotated
            // coordinates, take the offset, and enter the target's PDF space, because the two
            // pages may differ in rotation or box.
            const Matrix from_pdf = invert(mupdf::unrotated_to_pdf(doc, m.link.page));
            Obj shifted = doc.new_array();
            for (int i = 0; i + 1 < quads.len(); i += 2) {
                const QPointF p =
                    apply(to_pdf, apply(from_pdf, QPointF(quads.at(i).to_real(), quads.at(i + 1).to_real())) +
                                      QPointF(m.dx, m.dy));
                shifted.push(mupdf::Document::new_real(p.x()));
                shifted.push(mupdf::Document::new_real(p.y()));
            }
            copy.put("QuadPoints", shifted);
        }
        copy.put("P", doc.page_object(m.target));
        // Read again for each move, and searched by object rather than position, since earlier
        // moves may have removed entries or added them to this very page.
        Obj annots = doc.page_annots(m.link.page).resolve();
        for (int i = 0; i < annots.len(); ++i)
            if (annots.at(i).raw() == old.raw() || (old.is_indirect() && annots.at(i).num() == old.num())) {
                // An indirect annotation is recognised by its number, a direct one by being the
                // same underlying object.
                annots.remove(i);
                break;
            }
        doc.page_annots(m.target, true).push(doc.add_object(copy));
        result.touch(m.link.page);
        result.touch(m.target);
    }
    // Done once all moves are finished, so each page's links are brought up to date from its final
    // annotations.
    for (const int p : result.pages)
        mupdf::sync_links(doc, p);
    result.whole_document = result.changed();
    return result;
}

EditResult delete_links(PdfSession& session, int page, const QList<PageLink>& links)
{
    mupdf::Document& doc = session.doc();
    EditResult result;
    QList<Obj> found;
    for (const PageLink& l : links) {
        // The page argument overrides the page stored in the link.
        PageLink on_page = l;
        on_page.page = page;
        found.append(doc.page_annots(page).resolve().at(link_position(doc, on_page)));
    }
    Obj annots = doc.page_annots(page).resolve();
    // Every link was found above before the first removal, so a missing one throws with the array
    // still whole, and removals cannot shift the others' positions.
    for (const Obj& old : found)
        for (int i = 0; i < annots.len(); ++i)
            if (annots.at(i).raw() == old.raw() || (old.is_indirect() && annots.at(i).num() == old.num())) {
                annots.remove(i);
                break;
            }
    if (!found.isEmpty()) {
        mupdf::sync_links(doc, page);
        result.touch(page);
        result.whole_document = true;
    }
    return result;
}

QList<QRectF> eraser_boxes(const QList<QPointF>& points, double brush)
{
    QList<QRectF> out;
    if (points.isEmpty())
        return out;
    const double half = brush / 2;
    // Squares stand about a third of the brush apart, so they overlap and leave no gap in the
    // stroke; the floor of 0.5 limits their number for a very small brush.
    const double step = std::max(brush / 3, 0.5);
    auto square = [&](const QPointF& c) { return QRectF(c.x() - half, c.y() - half, brush, brush); };
    out.append(square(points[0]));
    for (int i = 0; i + 1 < points.size(); ++i) {
        const QPointF a = points[i];
        const QPointF b = points[i + 1];
        // For a brush of 9 the step is 3, so points 10 apart give 3 squares, at 3.33, 6.67 and 10.
        // Counting from k = 1 avoids repeating the square at a, and the minimum of 1 keeps the end
        // point of a very short segment.
        const int n = std::max(1, int(QLineF(a, b).length() / step));
        for (int k = 1; k <= n; ++k)
            out.append(square(a + (b - a) * (double(k) / n)));
    }
    return out;
}

namespace {

bool segment_hits(const QPointF& a, const QPointF& b, const QRectF& box)
{
    // The segment is tested at sample points about half the box's shorter side apart. For a box of
    // 8 by 8 the unit is 4, and a segment of 10 is tested at 0, 5 and 10. The lower limit of 0.25
    // keeps the count finite for a box of no width.
    const double unit = std::max(std::min(box.width(), box.height()) / 2, 0.25);
    const int n = std::max(1, int(QLineF(a, b).length() / unit));
    for (int k = 0; k <= n; ++k)
        if (contains_closed(box, a + (b - a) * (double(k) / n)))
            return true;
    return false;
}

bool rect_touches(const QRectF& r, bool filled, const QRectF& square, const QRectF& padded)
{
    // The inside counts only when it is filled: a brush in the middle of an empty frame leaves the
    // frame alone. The edges are tested for filled shapes too, as their outline reaches beyond the
    // rectangle.
    if (filled && meets(r, square))
        return true;
    const QPointF c[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    for (int i = 0; i < 4; ++i)
        if (segment_hits(c[i], c[(i + 1) % 4], padded))
            return true;
    return false;
}

}  // namespace

bool touches(const PagePath& path, const QRectF& box)
{
    // A stroke paints half its width on either side of the path, so the box is widened instead of
    // the path: with width 4, a box from 10 to 20 is tested as 8 to 22.
    const double pad = path.width / 2;
    const QRectF padded = box.adjusted(-pad, -pad, pad, pad);
    const bool filled = path.fill.has_value();
    for (const PathItem& item : path.items) {
        if (item.kind == "l" && item.points.size() == 2) {
            if (segment_hits(item.points[0], item.points[1], padded))
                return true;
        } else if (item.kind == "re" || item.kind == "qu") {
            const QRectF r = item_box(item);
            if (rect_touches(r.normalized(), filled, box, padded))
                return true;
        } else if (item.kind == "c" && item.points.size() == 4) {
            // For a filled curve the bounds of the whole path stand in for its inside.
            if (filled && meets(path.rect, box))
                return true;
            const QPointF& p0 = item.points[0];
            const QPointF& p1 = item.points[1];
            const QPointF& p2 = item.points[2];
            const QPointF& p3 = item.points[3];
            // The cubic Bézier at t, from 0 at the first point to 1 at the last; the curve is then
            // tested as 12 straight chords.
            auto at = [&](double t) {
                const double u = 1 - t;
                return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
            };
            for (int k = 0; k < 12; ++k)
                if (segment_hits(at(k / 12.0), at((k + 1) / 12.0), padded))
                    return true;
        }
    }
    return false;
}

EditResult erase(PdfSession& session, int index, const QList<QPointF>& points, double brush)
{
    EditResult result;
    const QList<QRectF> squares = eraser_boxes(points, brush);
    if (squares.isEmpty())
        return result;
    QList<PageDrawing> touched;
    for (const PageDrawing& d : page_drawings(session, index)) {
        // A quick test on the bounds spares most shapes the closer look in touches.
        const QRectF reach = grown(d.rect, 1);
        if (std::any_of(squares.begin(), squares.end(),
                        [&](const QRectF& s) { return meets(s, reach) && touches(d.path, s); }))
            touched.append(d);
    }
    // Shapes go whole: a vector shape is never cut in two.
    result.merge(remove_drawings(session, index, touched));
    mupdf::Document& doc = session.doc();
    // Needed here as well, because remove_drawings returns without replacing the content when no
    // shape was touched.
    replace_contents(doc, index, page_content(doc, index));
    mupdf::ContentCuts cuts;
    cuts.letters_centred = squares;
    cuts.pixels = squares;
    mupdf::cut_page_content(doc, index, cuts);
    // Reached for every stroke with at least one point, whether or not anything lay under the
    // brush.
    session.mark_modified();
    result.touch(index);
    return result;
}

}  // namespace vivuruzoriz::editing
