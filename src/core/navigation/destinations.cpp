/*
 * Turns PDF destinations into a page index with an optional point, and a page point back into an
 * /XYZ array. Reading first follows names to an explicit array, then finds the page, and last
 * converts the coordinates that the fit type carries. Both directions share the conversions
 * between PDF space and page space, which other code uses for rectangles too.
 */
#include "core/navigation/destinations.h"

#include "core/mupdf/links_annots.h"
#include "core/base/error_log.h"

namespace vivuruzoriz {

using mupdf::Obj;

// In PDF space y grows upwards, so the box's bottom(), its larger y, is the page's upper edge.
// With a crop box from y 0 to 792 and a user unit of 1, y 700 becomes 92; with a unit of 2 it
// becomes 184.
QPointF to_page_space(const mupdf::PageBoxes& boxes, const QPointF& p)
{
    const double u = boxes.user_unit;
    return QPointF((p.x() - boxes.cropbox.left()) * u, (boxes.cropbox.bottom() - p.y()) * u);
}

QPointF to_pdf_space(const mupdf::PageBoxes& boxes, const QPointF& p)
{
    const double u = boxes.user_unit;
    return QPointF(p.x() / u + boxes.cropbox.left(), boxes.cropbox.bottom() - p.y() / u);
}

// The flip of y swaps the upper and lower corners, so without normalized() the height would be
// negative.
QRectF to_page_space(const mupdf::PageBoxes& boxes, const QRectF& r)
{
    return QRectF(to_page_space(boxes, r.topLeft()), to_page_space(boxes, r.bottomRight())).normalized();
}

QRectF to_pdf_space(const mupdf::PageBoxes& boxes, const QRectF& r)
{
    return QRectF(to_pdf_space(boxes, r.topLeft()), to_pdf_space(boxes, r.bottomRight())).normalized();
}

namespace {

std::optional<double> number_at(const Obj& array, int i)
{
    const Obj v = array.at(i);
    if (v.is_number())
        return v.to_real();
    return std::nullopt;
}

}  // namespace

Destination read_destination(const mupdf::Document& doc, const Obj& dest_in, bool remote)
{
    Destination out;
    Obj dest = dest_in.resolve();
    // A named destination stands for an explicit one (or a dictionary holding it in /D).
    for (int hops = 0; hops < 4 && (dest.is_name() || dest.is_string()); ++hops) {
        // A remote name belongs to the other file's name table, so it is handed back unresolved.
        if (remote) {
            out.named = dest.is_name() ? dest.name() : dest.string_bytes();
            return out;
        }
        const Obj found = mupdf::lookup_named_dest(doc, dest).resolve();
        if (!found) {
            out.named = dest.is_name() ? dest.name() : dest.string_bytes();
            return out;
        }
        // Names may lead to further names; after four hops a value that is still a name fails the
        // array test below and gives page -1.
        dest = found.is_dict() ? found.get("D").resolve() : found;
    }
    if (dest.is_dict())
        dest = dest.get("D").resolve();
    if (!dest.is_array() || dest.len() < 1)
        return out;
    const Obj target = dest.at(0);
    if (target.is_int()) {
        // Remote destinations name the page by number; some writers do so locally too.
        out.page = int(target.to_int());
        if (!remote && (out.page < 0 || out.page >= doc.page_count()))
            out.page = -1;
    } else if (!remote) {
        out.page = mupdf::lookup_page_number(doc, target);
    }
    if (out.page < 0)
        return out;
    const QByteArray fit = dest.at(1).name();
    std::optional<double> left;
    std::optional<double> top;
    if (fit == "XYZ") {
        left = number_at(dest, 2);
        top = number_at(dest, 3);
    } else if (fit == "FitH" || fit == "FitBH") {
        top = number_at(dest, 2);
    } else if (fit == "FitV" || fit == "FitBV") {
        left = number_at(dest, 2);
    } else if (fit == "FitR") {
        // /FitR lists left, bottom, right, top after its name, so the top is at index 5.
        left = number_at(dest, 2);
        top = number_at(dest, 5);
    }
    if (remote || (!left && !top))
        return out;
    try {
        const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, out.page);
        // A missing coordinate is filled from the crop box just to make a whole point; below, only
        // the coordinates that were given are stored.
        const QPointF p = to_page_space(boxes, QPointF(left.value_or(boxes.cropbox.left()),
                                                      top.value_or(boxes.cropbox.bottom())));
        if (left)
            out.x = p.x();
        if (top)
            out.y = p.y();
    } catch (const mupdf::MupdfError&) {
        log_recovered(QStringLiteral("Reading a destination's position"), std::current_exception(),
                      QStringLiteral("The link goes to the page without a position."));
    }
    return out;
}

Obj make_destination(const mupdf::Document& doc, int page, double x, double y)
{
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    const QPointF p = to_pdf_space(boxes, QPointF(x, y));
    Obj array = doc.new_array(5);
    array.push(doc.page_object(page));
    array.push(mupdf::Document::new_name("XYZ"));
    array.push(mupdf::Document::new_real(p.x()));
    array.push(mupdf::Document::new_real(p.y()));
    array.push(Obj());  // null zoom: keep the viewer's
    return array;
}

}  // namespace vivuruzoriz
