/*
 * Turns the first page of a source PDF into a form XObject and puts it on a page of another
 * document, either as a stamp annotation or as part of the page content. Both ways go through
 * embed_form, which leaves the form upright; the turn is then applied through the form's /Matrix
 * for an annotation and through the drawing matrix for page content. An annotation also stores the
 * source bytes, so that they and the turn can be read back by object number, while flattened
 * content keeps no such copy. Rotating a source embeds it in a new one-page document in the same
 * way.
 */
#include "core/markup/appearance.h"

#include "core/navigation/destinations.h"
#include "core/pages/pdf_content.h"
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/base/error_log.h"

#include <QByteArrayList>
#include <QList>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

using mupdf::Matrix;
using mupdf::Obj;

namespace {

// m1 then m2.
Matrix concat(const Matrix& m1, const Matrix& m2)
{
    // Points are row vectors, x' = a*x + c*y + e and y' = b*x + d*y + f, so the matrix applied
    // first stands on the left. Swapping the arguments changes the result.
    return Matrix{m1.a * m2.a + m1.b * m2.c,        m1.a * m2.b + m1.b * m2.d,
                  m1.c * m2.a + m1.d * m2.c,        m1.c * m2.b + m1.d * m2.d,
                  m1.e * m2.a + m1.f * m2.c + m2.e, m1.e * m2.b + m1.f * m2.d + m2.f};
}

// Placement matrices keep six places.
QByteArray num(double v) { return pdf_content::num(v, 6); }

QByteArray cm(const Matrix& m)
{
    return num(m.a) + ' ' + num(m.b) + ' ' + num(m.c) + ' ' + num(m.d) + ' ' + num(m.e) + ' ' + num(m.f) + " cm";
}

// Same precision as the /BBox text in embed_form, so the size kept in EmbeddedForm agrees with the
// box in the file.
double three_decimals(double v) { return std::round(v * 1000.0) / 1000.0; }

// Stores the data deflated when that makes it smaller and plain otherwise. Short pieces such as
// "q\n" stay plain, as the zlib header and checksum alone are longer. /Filter is set just for
// packed data, because a reader decodes by it.
Obj add_stream(mupdf::Document& doc, const QByteArray& data, Obj dict)
{
    // qCompress puts a 4-byte length before the zlib data.
    const QByteArray packed = qCompress(data).mid(4);
    if (packed.size() < data.size()) {
        dict.put_name("Filter", "FlateDecode");
        return doc.add_stream(packed, dict, true);
    }
    return doc.add_stream(data, dict, false);
}

QByteArray page_content(const mupdf::Document& doc, int index)
{
    // Both forms are needed: the resolved object shows whether this is an array, and the reference
    // is what a single stream is read through. A page without contents gives empty bytes.
    const Obj contents = doc.page_object(index).get("Contents");
    const Obj resolved = contents.resolve();
    if (!resolved.is_array())
        return contents.is_stream() ? contents.read_stream() : QByteArray();
    QByteArrayList parts;
    for (int i = 0; i < resolved.len(); ++i) {
        if (resolved.at(i).is_stream())
            parts.append(resolved.at(i).read_stream());
    }
    // The separator keeps the last token of one stream from running into the first of the next: Q
    // and q would otherwise become Qq.
    return parts.join('\n');
}

Obj rect_array(const mupdf::Document& doc, const QRectF& r)
{
    Obj array = doc.new_array(4);
    // In PDF space y points up, so top() is the smaller y and the order is lower left corner, then
    // upper right.
    for (double v : {r.left(), r.top(), r.right(), r.bottom()})
        array.push(mupdf::Document::new_real(v));
    return array;
}

// The page's own resources dictionary, made its own when it inherited one.
Obj own_resources(mupdf::Document& doc, Obj page)
{
    Obj res = page.get("Resources").resolve();
    if (res.is_dict())
        return res;
    const Obj inherited = page.get_inheritable("Resources").resolve();
    // Goes through text to get a separate dictionary. Entries added for this page then do not show
    // up on other pages that inherit the same resources; indirect objects named in it are still
    // shared.
    res = inherited.is_dict() ? mupdf::parse_object(doc, mupdf::object_text(inherited)) : doc.new_dict(1);
    page.put("Resources", res);
    return page.get("Resources").resolve();
}

// 0, 90, 180 or 270.
int quarter_turn(double degrees)
{
    // Takes the nearest quarter, then brings it into 0 to 3 even for negative angles, where %
    // gives a negative remainder: -90 gives -1, then 3, so 270; 450 gives 5, then 1, so 90.
    const long long quarters = std::llround(degrees / 90.0);
    return int(((quarters % 4) + 4) % 4) * 90;
}

// A turn given by the caller wins; without one the page's own rotation is used, which makes the
// picture look upright to the reader.
int turn_or_page(std::optional<int> turn, const mupdf::PageBoxes& boxes)
{
    return quarter_turn(turn.value_or(boxes.rotate));
}

// Counter-clockwise by turn in PDF space (y up): drawn on the unrotated page, the picture
// then stands upright on a page shown with that rotation.
Matrix turning(int turn)
{
    switch (turn) {
    case 90:
        return Matrix{0, 1, -1, 0, 0, 0};
    case 180:
        return Matrix{-1, 0, 0, -1, 0, 0};
    case 270:
        return Matrix{0, -1, 1, 0, 0, 0};
    default:
        return Matrix{1, 0, 0, 1, 0, 0};
    }
}

// The form's box turned, then stretched onto r without keeping proportions: what a viewer
// does with an appearance's /BBox and /Matrix.
Matrix placing_on(const EmbeddedForm& form, int turn, const QRectF& r)
{
    // Example: a 100 x 50 form with turn 90 covers x from -50 to 0 and y from 0 to 100, so w is
    // 50, h is 100, x0 is -50 and y0 is 0. On a 50 x 100 rectangle at (10, 20) the scale is 1 and
    // the shift is (60, 20), which takes the corner (-50, 0) to (10, 20).
    const Matrix t = turning(turn);
    const bool sideways = turn == 90 || turn == 270;
    const double w = sideways ? form.height : form.width;
    const double h = sideways ? form.width : form.height;
    // Corner of the turned box nearest the origin.
    const double x0 = std::min({0.0, t.a * form.width, t.c * form.height, t.a * form.width + t.c * form.height});
    const double y0 = std::min({0.0, t.b * form.width, t.d * form.height, t.b * form.width + t.d * form.height});
    // The lower limit of 1e-6 avoids dividing by zero for a form without width or height.
    const Matrix fit{r.width() / std::max(w, 1e-6), 0, 0, r.height() / std::max(h, 1e-6),
                     r.left() - x0 * r.width() / std::max(w, 1e-6), r.top() - y0 * r.height() / std::max(h, 1e-6)};
    return concat(t, fit);
}

// The turn of a picture an earlier version drew already turned into its form: the angle of
// the matrices set before the first thing is drawn.
std::optional<int> drawn_turn(const QByteArray& content)
{
    QList<double> numbers;
    Matrix ctm{1, 0, 0, 1, 0, 0};
    bool any = false;
    // A small scan, not a full parser: numbers pile up until an operator comes, which uses them or
    // drops them. Looking at the first 4096 bytes keeps it short for large pictures.
    for (const QByteArray& token : content.left(4096).simplified().split(' ')) {
        bool ok = false;
        const double v = token.toDouble(&ok);
        if (ok) {
            numbers.append(v);
            continue;
        }
        if (token == "cm" && numbers.size() >= 6) {
            const qsizetype n = numbers.size();
            const Matrix m{numbers[n - 6], numbers[n - 5], numbers[n - 4], numbers[n - 3], numbers[n - 2], numbers[n - 1]};
            // A new cm acts before the ones already set, so it goes on the left.
            ctm = concat(m, ctm);
            any = true;
        } else if (token == "Do" || token == "BT" || token == "BI" || token == "sh") {
            break;
        }
        numbers.clear();
    }
    // Without any matrix the picture was drawn upright. Otherwise the direction of the turned x
    // axis gives the angle: 0 1 -1 0 0 0 cm has a = 0 and b = 1, so 90.
    if (!any)
        return 0;
    return quarter_turn(std::atan2(ctm.b, ctm.a) * 180.0 / M_PI);
}

}  // namespace

// Font subsetting changes the document and so comes before writing. If it fails with a MupdfError,
// that is logged and the file is written with the fonts as they are.
QByteArray finish_pdf(mupdf::Document& doc)
{
    try {
        mupdf::subset_fonts(doc);
    } catch (const mupdf::MupdfError&) {
        log_recovered(QStringLiteral("Subsetting the fonts of an appearance"), std::current_exception(),
                      QStringLiteral("Whole fonts are larger but still correct."));
    }
    return doc.write({.garbage = 4, .compress = true});
}

QSizeF source_size(const QByteArray& source)
{
    const mupdf::Document src = mupdf::Document::open_bytes(source);
    return src.page_bounds(0).size();
}

// Makes the first page of the source a form XObject in doc, with its lower left corner at 0 0. No
// /Matrix is set, so the form is upright, and callers add the turn in their own way. The returned
// number is an object number in doc and means nothing in another document.
EmbeddedForm embed_form(mupdf::Document& doc, const QByteArray& source)
{
    const mupdf::Document src = mupdf::Document::open_bytes(source);
    const Matrix to_page = mupdf::page_transform(src, 0);
    const QRectF bounds = src.page_bounds(0);
    // MuPDF's page space has y down; the form's has y up with the page's corner at 0 0.
    const Matrix flip{1, 0, 0, -1, -bounds.left(), bounds.bottom()};
    const Matrix placing = concat(to_page, flip);

    const Obj src_page = src.page_object(0);
    // Resources may sit on a parent in the page tree, so a plain get could miss them. Grafting
    // copies them into doc, since references from one document do not work in another.
    const Obj src_resources = src_page.get_inheritable("Resources");
    mupdf::GraftMap map(doc);
    const Obj resources = src_resources ? map.graft(src_resources) : doc.new_dict(1);

    const double w = three_decimals(bounds.width());
    const double h = three_decimals(bounds.height());
    Obj dict = doc.new_dict(5);
    dict.put_name("Type", "XObject");
    dict.put_name("Subtype", "Form");
    dict.put("BBox", mupdf::parse_object(doc, "[0 0 " + QByteArray::number(w, 'f', 3) + ' ' +
                                                  QByteArray::number(h, 'f', 3) + ']'));
    dict.put("Resources", resources);
    // The q and Q pair keeps the placing matrix to this content. The line break before Q matters,
    // because the content may end in a comment or in a token without a space after it.
    const QByteArray content = "q " + cm(placing) + '\n' + page_content(src, 0) + "\nQ\n";
    const Obj form = add_stream(doc, content, dict);
    return EmbeddedForm{form.num(), w, h};
}

// Turns the picture counter-clockwise by any angle on a new page just large enough for the turned
// rectangle. A multiple of 360 returns the source bytes unchanged.
QByteArray rotate_pdf(const QByteArray& source, double angle)
{
    if (std::fmod(angle, 360.0) == 0)
        return source;
    const QSizeF size = source_size(source);
    const double w = size.width();
    const double h = size.height();
    const double rad = angle * M_PI / 180.0;
    const double cs = std::cos(rad);
    const double sn = std::sin(rad);
    // Width and height of the box around the turned rectangle: 100 x 50 at 90 degrees gives 50 x
    // 100.
    const double new_w = std::abs(w * cs) + std::abs(h * sn);
    const double new_h = std::abs(w * sn) + std::abs(h * cs);

    mupdf::Document doc = mupdf::Document::create();
    const EmbeddedForm form = embed_form(doc, source);
    // Turn about the form's centre and put that centre in the middle of the new page.
    const double cx = form.width / 2;
    const double cy = form.height / 2;
    // The shift is the new centre minus the place where the turn alone takes the old one. For 100
    // x 50 at 90 degrees it is 25 + 25 = 50 and 50 - 50 = 0, so (0, 0) goes to (50, 0) and (100,
    // 50) to (0, 100).
    const Matrix turn{cs, sn, -sn, cs, new_w / 2 - (cs * cx - sn * cy), new_h / 2 - (sn * cx + cs * cy)};
    Obj xobjects = doc.new_dict(1);
    // The name has to agree with the one drawn in the page content below.
    xobjects.put("Fm0", doc.object(form.num));
    Obj resources = doc.new_dict(1);
    resources.put("XObject", xobjects);
    doc.insert_page(-1, QRectF(0, 0, new_w, new_h), 0, resources, "q " + cm(turn) + " /Fm0 Do Q\n");
    return finish_pdf(doc);
}

// Gives back the bytes that add_appearance_annot stored with the annotation; empty when the object
// does not exist or holds no such stream.
std::optional<QByteArray> read_source(const mupdf::Document& doc, int annot_num)
{
    if (!mupdf::object_exists(doc, annot_num))
        return std::nullopt;
    const Obj value = doc.object(annot_num).resolve().get(SOURCE_KEY);
    if (!value.is_indirect() || !value.is_stream())
        return std::nullopt;
    return value.read_stream();
}

std::optional<int> appearance_turn(const mupdf::Document& doc, int annot_num)
{
    if (!mupdf::object_exists(doc, annot_num))
        return std::nullopt;
    // A stream is known by its reference: keep N unresolved.
    const Obj form = doc.object(annot_num).resolve().get("AP").resolve().get("N");
    if (!form.is_stream())
        return std::nullopt;
    const Obj matrix = form.resolve().get("Matrix").resolve();
    // The first two entries are enough for the angle. A form without a usable /Matrix is judged by
    // its drawing operators instead.
    if (matrix.is_array() && matrix.len() == 6 && matrix.at(0).is_number() && matrix.at(1).is_number())
        return quarter_turn(std::atan2(matrix.at(1).to_real(), matrix.at(0).to_real()) * 180.0 / M_PI);
    try {
        return drawn_turn(form.read_stream());
    } catch (const mupdf::MupdfError&) {
        return std::nullopt;
    }
}

// The result is the annotation's object number, which read_source and appearance_turn take. The
// rectangle is in page space and is converted to PDF space here.
int add_appearance_annot(mupdf::Document& doc, int page, const QRectF& rect, const QByteArray& source,
                         const QString& name, const QString& title, const QString& contents,
                         std::optional<int> turn)
{
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    // The upright source turned by its /Matrix: a viewer maps the turned box onto /Rect.
    const EmbeddedForm form = embed_form(doc, source);
    const Matrix t = turning(turn_or_page(turn, boxes));
    // Set on the form after embedding, because embed_form leaves it out. The turn is written in
    // PDF numbers without a shift: fitting the turned box to /Rect takes care of the position.
    doc.object(form.num).resolve().put(
        "Matrix", mupdf::parse_object(doc, '[' + num(t.a) + ' ' + num(t.b) + ' ' + num(t.c) + ' ' + num(t.d) + " 0 0]"));
    Obj source_dict = doc.new_dict(3);
    source_dict.put_name("Type", SOURCE_KEY);
    const Obj stored = add_stream(doc, source, source_dict);

    const Obj page_obj = doc.page_object(page);
    Obj annot = doc.new_dict(12);
    annot.put_name("Type", "Annot");
    annot.put_name("Subtype", "Stamp");
    annot.put("Rect", rect_array(doc, to_pdf_space(boxes, rect)));
    annot.put_int("F", 4);  // printed
    annot.put("P", page_obj);
    annot.put_text("T", title);
    annot.put_text("Contents", contents);
    Obj ap = doc.new_dict(1);
    ap.put("N", doc.object(form.num));
    annot.put("AP", ap);
    annot.put_text("NM", name);
    annot.put_name("Name", "VivuruzoRIZ");
    // Keeps the untouched source beside the drawn appearance, so the stamp can be made again from
    // it.
    annot.put(SOURCE_KEY, stored);
    // The annotation becomes an object of its own first, so that the page's array holds a
    // reference to it and the caller gets its number.
    const Obj ref = doc.add_object(annot);

    Obj annots = doc.page_annots(page, true);
    annots.push(ref);
    mupdf::sync_annots(doc, page);
    return ref.num();
}

// Draws the source into the page content for good: no annotation is made and the source bytes are
// not kept. With overlay it lies above the old content, otherwise beneath it.
void flatten_source(mupdf::Document& doc, int page, const QRectF& rect, const QByteArray& source, bool overlay,
                    std::optional<int> turn)
{
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    const EmbeddedForm form = embed_form(doc, source);
    Obj page_obj = doc.page_object(page);
    Obj resources = own_resources(doc, page_obj);
    Obj xobjects = resources.get("XObject").resolve();
    if (!xobjects.is_dict()) {
        resources.put("XObject", doc.new_dict(1));
        // Fetched again after the put, so that later entries go into the dictionary the page
        // really holds.
        xobjects = resources.get("XObject").resolve();
    }
    QByteArray key;
    for (int i = 0;; ++i) {
        key = "VAVIItem" + QByteArray::number(i);
        // Takes the first unused number: with VAVIItem0 present the next picture becomes
        // VAVIItem1, and content drawn earlier keeps its own form.
        if (!xobjects.get(key.constData()))
            break;
    }
    xobjects.put(key.constData(), doc.object(form.num));

    // The form has no /Matrix here, so turn, scale and position all go into this one matrix.
    const Matrix place = placing_on(form, turn_or_page(turn, boxes), to_pdf_space(boxes, rect));
    const Obj item = add_stream(doc, "q " + cm(place) + " /" + key + " Do Q\n", doc.new_dict(1));

    // Left unresolved, because a single stream has to enter the new array as a reference.
    const Obj old = page_obj.get("Contents");
    QList<Obj> streams;
    const Obj resolved = old.resolve();
    if (resolved.is_array()) {
        for (int i = 0; i < resolved.len(); ++i)
            streams.append(resolved.at(i));
    } else if (old) {
        streams.append(old);
    }
    // Room for the old streams and up to three new ones: the opening q, the closing Q and the
    // picture.
    Obj array = doc.new_array(int(streams.size()) + 3);
    if (overlay) {
        // The old content may leave its graphics state changed: enclose it.
        array.push(add_stream(doc, "q\n", doc.new_dict(1)));
        for (const Obj& s : streams)
            array.push(s);
        array.push(add_stream(doc, "\nQ\n", doc.new_dict(1)));
        array.push(item);
    } else {
        // Drawn first, so the old content paints over it. The item has its own q and Q, so the old
        // content starts with the graphics state it had before.
        array.push(item);
        for (const Obj& s : streams)
            array.push(s);
    }
    // The page gets a new array and the old streams themselves are not edited, so another page
    // using the same streams looks as before.
    page_obj.put("Contents", array);
}

}  // namespace vivuruzoriz
