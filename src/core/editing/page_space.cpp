/*
 * Composes, inverts and applies affine maps that act on row vectors, so a point goes through a's
 * numbers before b's in concat(a, b). own_resource_dict is separate from the maps: it settles
 * first the page's resources, then the sub-dictionary in them, because the second is stored in the
 * first.
 */
#include "core/editing/page_space.h"

#include "core/pages/pdf_content.h"

#include <algorithm>

namespace vivuruzoriz::editing {

Matrix concat(const Matrix& a, const Matrix& b)
{
    return Matrix{a.a * b.a + a.b * b.c,       a.a * b.b + a.b * b.d,       a.c * b.a + a.d * b.c,
                  a.c * b.b + a.d * b.d,       a.e * b.a + a.f * b.c + b.e, a.e * b.b + a.f * b.d + b.f};
}

Matrix invert(const Matrix& m)
{
    const double det = m.a * m.d - m.b * m.c;
    // A map that flattens the plane has no inverse. The default Matrix comes back then, so a
    // caller that must know has to test the determinant itself.
    if (det == 0)
        return Matrix{};
    const double a = m.d / det, b = -m.b / det, c = -m.c / det, d = m.a / det;
    return Matrix{a, b, c, d, -(m.e * a + m.f * c), -(m.e * b + m.f * d)};
}

QPointF apply(const Matrix& m, const QPointF& p)
{
    return {p.x() * m.a + p.y() * m.c + m.e, p.x() * m.b + p.y() * m.d + m.f};
}

QRectF apply(const Matrix& m, const QRectF& r)
{
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const QPointF& corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
        const QPointF p = apply(m, corner);
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

Matrix display_matrix(const PageGeometry& page)
{
    const double w = page.width;
    const double h = page.height;
    switch (page.rotation) {
    // At 90 the unrotated corner (0, 0) lands on (h, 0), the top right of a displayed page that is
    // h wide.
    case 90: return Matrix{0, 1, -1, 0, h, 0};
    case 180: return Matrix{-1, 0, 0, -1, w, h};
    case 270: return Matrix{0, -1, 1, 0, 0, w};
    default: return Matrix{};
    }
}

QByteArray cm_operator(const Matrix& m)
{
    using pdf_content::num;
    return num(m.a) + ' ' + num(m.b) + ' ' + num(m.c) + ' ' + num(m.d) + ' ' + num(m.e) + ' ' + num(m.f) + " cm";
}

namespace {

mupdf::Obj copy_of(mupdf::Document& doc, const mupdf::Obj& dict)
{
    mupdf::Obj out = doc.new_dict();
    for (int i = 0; dict.is_dict() && i < dict.dict_len(); ++i)
        out.put(dict.key_at(i).constData(), dict.value_at(i));
    return out;
}

}  // namespace

mupdf::Obj own_resource_dict(mupdf::Document& doc, int page, const char* key)
{
    mupdf::Obj page_obj = doc.page_object(page);
    const mupdf::Obj entry = page_obj.get("Resources");
    mupdf::Obj resources = entry.resolve();
    // A reference may lead to an object other pages use, so its entries go into a new dictionary.
    // That copy is one level deep, hence the same test for the sub-dictionary below.
    if (!resources.is_dict() || entry.is_indirect()) {
        resources = copy_of(doc, page_obj.get_inheritable("Resources").resolve());
        page_obj.put("Resources", resources);
    }
    const mupdf::Obj sub_entry = resources.get(key);
    mupdf::Obj sub = sub_entry.resolve();
    if (!sub.is_dict() || sub_entry.is_indirect()) {
        sub = copy_of(doc, sub);
        resources.put(key, sub);
    }
    return sub;
}

}  // namespace vivuruzoriz::editing
