#include "core/markup/appearance.h"

#include "core/navigation/destinations.h"
#include "core/pages/pdf_content.h"
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/content_objects.h"
#include "core/base/error_log.h"

#include <QByteArrayList>
#include <QList>

#include <cmath>

namespace vivuruzoriz {

using mupdf::Matrix;
using mupdf::Obj;

namespace {

// m1 then m2.
Matrix concat(const Matrix& m1, const Matrix& m2)
{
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

double three_decimals(double v) { return std::round(v * 1000.0) / 1000.0; }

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
    const Obj contents = doc.page_object(index).get("Contents");
    const Obj resolved = contents.resolve();
    if (!resolved.is_array())
        return contents.is_stream() ? contents.read_stream() : QByteArray();
    QByteArrayList parts;
    for (int i = 0; i < resolved.len(); ++i) {
        if (resolved.at(i).is_stream())
            parts.append(resolved.at(i).read_stream());
    }
    return parts.join('\n');
}

Obj rect_array(const mupdf::Document& doc, const QRectF& r)
{
    Obj array = doc.new_array(4);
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
    res = inherited.is_dict() ? mupdf::parse_object(doc, mupdf::object_text(inherited)) : doc.new_dict(1);
    page.put("Resources", res);
    return page.get("Resources").resolve();
}

}  // namespace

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

EmbeddedForm embed_form(mupdf::Document& doc, const QByteArray& source)
{
    const mupdf::Document src = mupdf::Document::open_bytes(source);
    const Matrix to_page = mupdf::page_transform(src, 0);
    const QRectF bounds = src.page_bounds(0);
    // MuPDF's page space has y down; the form's has y up with the page's corner at 0 0.
    const Matrix flip{1, 0, 0, -1, -bounds.left(), bounds.bottom()};
    const Matrix placing = concat(to_page, flip);

    const Obj src_page = src.page_object(0);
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
    const QByteArray content = "q " + cm(placing) + '\n' + page_content(src, 0) + "\nQ\n";
    const Obj form = add_stream(doc, content, dict);
    return EmbeddedForm{form.num(), w, h};
}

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
    const double new_w = std::abs(w * cs) + std::abs(h * sn);
    const double new_h = std::abs(w * sn) + std::abs(h * cs);

    mupdf::Document doc = mupdf::Document::create();
    const EmbeddedForm form = embed_form(doc, source);
    // Turn about the form's centre and put that centre in the middle of the new page.
    const double cx = form.width / 2;
    const double cy = form.height / 2;
    const Matrix turn{cs, sn, -sn, cs, new_w / 2 - (cs * cx - sn * cy), new_h / 2 - (sn * cx + cs * cy)};
    Obj xobjects = doc.new_dict(1);
    xobjects.put("Fm0", doc.object(form.num));
    Obj resources = doc.new_dict(1);
    resources.put("XObject", xobjects);
    doc.insert_page(-1, QRectF(0, 0, new_w, new_h), 0, resources, "q " + cm(turn) + " /Fm0 Do Q\n");
    return finish_pdf(doc);
}

std::optional<QByteArray> read_source(const mupdf::Document& doc, int annot_num)
{
    if (!mupdf::object_exists(doc, annot_num))
        return std::nullopt;
    const Obj value = doc.object(annot_num).resolve().get(SOURCE_KEY);
    if (!value.is_indirect() || !value.is_stream())
        return std::nullopt;
    return value.read_stream();
}

int add_appearance_annot(mupdf::Document& doc, int page, const QRectF& rect, const QByteArray& source,
                         const QString& name, const QString& title, const QString& contents)
{
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    // Drawn in unrotated page space, the turned source shows upright on the displayed page.
    const EmbeddedForm form = embed_form(doc, rotate_pdf(source, boxes.rotate));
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
    annot.put(SOURCE_KEY, stored);
    const Obj ref = doc.add_object(annot);

    Obj annots = doc.page_annots(page, true);
    annots.push(ref);
    mupdf::sync_annots(doc, page);
    return ref.num();
}

void flatten_source(mupdf::Document& doc, int page, const QRectF& rect, const QByteArray& source, bool overlay)
{
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    const EmbeddedForm form = embed_form(doc, rotate_pdf(source, boxes.rotate));
    Obj page_obj = doc.page_object(page);
    Obj resources = own_resources(doc, page_obj);
    Obj xobjects = resources.get("XObject").resolve();
    if (!xobjects.is_dict()) {
        resources.put("XObject", doc.new_dict(1));
        xobjects = resources.get("XObject").resolve();
    }
    QByteArray key;
    for (int i = 0;; ++i) {
        key = "VAVIItem" + QByteArray::number(i);
        if (!xobjects.get(key.constData()))
            break;
    }
    xobjects.put(key.constData(), doc.object(form.num));

    // The form's box stretched onto the rectangle, without keeping proportions.
    const QRectF r = to_pdf_space(boxes, rect);
    const Matrix place{r.width() / form.width, 0, 0, r.height() / form.height, r.left(), r.top()};
    const Obj item = add_stream(doc, "q " + cm(place) + " /" + key + " Do Q\n", doc.new_dict(1));

    const Obj old = page_obj.get("Contents");
    QList<Obj> streams;
    const Obj resolved = old.resolve();
    if (resolved.is_array()) {
        for (int i = 0; i < resolved.len(); ++i)
            streams.append(resolved.at(i));
    } else if (old) {
        streams.append(old);
    }
    Obj array = doc.new_array(int(streams.size()) + 3);
    if (overlay) {
        // The old content may leave its graphics state changed: enclose it.
        array.push(add_stream(doc, "q\n", doc.new_dict(1)));
        for (const Obj& s : streams)
            array.push(s);
        array.push(add_stream(doc, "\nQ\n", doc.new_dict(1)));
        array.push(item);
    } else {
        array.push(item);
        for (const Obj& s : streams)
            array.push(s);
    }
    page_obj.put("Contents", array);
}

}  // namespace vivuruzoriz
