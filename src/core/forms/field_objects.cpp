/*
 * Reads form field entries that may sit on an ancestor, and converts rectangles between PDF user
 * space and unrotated page coordinates. The inherited lookup, the full name and the loop test
 * share one bounded climb through /Parent and differ only in the visitor they pass; the flags
 * build on the inherited lookup. Writing a rectangle converts it to user space first, then rounds.
 */
#include "core/forms/field_objects.h"

#include <QSet>
#include <QStringList>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// Deep enough for any real form; a broken file never walks further.
constexpr int MAX_DEPTH = 64;

// Calls visit(node) from the field up through its parents until visit answers true, a
// parent repeats or the chain ends.
// Gives true when the chain loops or is deeper than any real form.
template <class F>
bool walk_up(const Obj& field, F&& visit)
{
    QSet<int> seen;
    Obj node = field;
    for (int depth = 0; depth < MAX_DEPTH; ++depth) {
        // Only indirect objects have a number to remember; a chain of direct dictionaries is
        // stopped by the depth limit alone.
        if (node.is_indirect()) {
            if (seen.contains(node.num()))
                return true;
            seen.insert(node.num());
        }
        // The root's missing parent is not a dictionary, so the climb ends here; a stop asked for
        // by visit also counts as no loop.
        if (!node.resolve().is_dict() || visit(node))
            return false;
        node = node.get("Parent");
    }
    return true;
}

}  // namespace

bool parents_loop(const Obj& field)
{
    return walk_up(field, [](const Obj&) { return false; });
}

Obj inherited(const Obj& field, const char* key)
{
    Obj found;
    walk_up(field, [&](const Obj& node) {
        const Obj value = node.get(key);
        if (value.is_null())
            return false;
        found = value;
        return true;
    });
    return found;
}

long long field_flags(const Obj& field)
{
    const Obj ff = inherited(field, "Ff").resolve();
    return ff.is_number() ? ff.to_int() : 0;
}

QString full_name(const Obj& field)
{
    QStringList parts;
    walk_up(field, [&](const Obj& node) {
        const Obj t = node.get("T").resolve();
        // A node without a /T string adds nothing; climbing from "b" to its parent "a" gives
        // "a.b".
        if (t.is_string())
            parts.prepend(t.text());
        return false;
    });
    return parts.join(QLatin1Char('.'));
}

std::optional<QRectF> number_rect(const Obj& array)
{
    const Obj a = array.resolve();
    if (!a.is_array() || a.len() != 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const Obj n = a.at(i).resolve();
        if (!n.is_number())
            return std::nullopt;
        v[i] = n.to_real();
    }
    return QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized();
}

QRectF unrotated_from_pdf(const mupdf::PageBoxes& boxes, const QRectF& r)
{
    const QRectF& crop = boxes.cropbox;
    const double u = boxes.user_unit;
    // PDF y grows upwards, so r.bottom() is the upper edge: with a crop box from 0 to 800 and a
    // unit of 2, y 700 to 750 becomes 100 to 200.
    return QRectF(QPointF((r.left() - crop.left()) * u, (crop.bottom() - r.bottom()) * u),
                  QPointF((r.right() - crop.left()) * u, (crop.bottom() - r.top()) * u));
}

QRectF pdf_from_unrotated(const mupdf::PageBoxes& boxes, const QRectF& r)
{
    const QRectF& crop = boxes.cropbox;
    const double u = boxes.user_unit;
    return QRectF(QPointF(r.left() / u + crop.left(), crop.bottom() - r.bottom() / u),
                  QPointF(r.right() / u + crop.left(), crop.bottom() - r.top() / u))
        .normalized();
}

void put_pdf_rect(const mupdf::Document& doc, Obj dict, const char* key, const mupdf::PageBoxes& boxes,
                  const QRectF& rect)
{
    const QRectF pdf = pdf_from_unrotated(boxes, rect);
    Obj array = doc.new_array(4);
    // In user space top() is the smaller y, so this writes the lower left corner, then the upper
    // right.
    for (double v : {pdf.left(), pdf.top(), pdf.right(), pdf.bottom()})
        array.push(mupdf::Document::new_real(QByteArray::number(v, 'f', 3).toDouble()));
    dict.put(key, array);
}

}  // namespace vivuruzoriz::forms
