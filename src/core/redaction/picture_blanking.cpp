#include "core/redaction/picture_blanking.h"

#include "core/base/errors.h"
#include "core/mupdf/redact_images.h"
#include "core/pages/page_contents.h"
#include "core/redaction/ocg.h"
#include "core/redaction/tokenizer.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// How one picture's samples are laid out, and the sample value of each component that
// shows as paper (no ink, full light).
struct Layout {
    int width = 0;
    int height = 0;
    int bpc = 0;
    QList<quint32> blank;  // per component
    qsizetype stride() const { return (qsizetype(width) * blank.size() * bpc + 7) / 8; }
};

quint32 max_sample(int bpc) { return (quint32(1) << bpc) - 1; }

// Components of a colour space and whether full light is the highest sample (else zero);
// none for kinds left to the engine.
std::optional<std::pair<int, bool>> light(const Obj& cs_in)
{
    const Obj cs = cs_in.resolve();
    QByteArray family;
    if (cs.is_name())
        family = cs.name();
    else if (cs.is_array() && cs.len() > 0)
        family = cs.at(0).resolve().name();
    if (family == "DeviceGray" || family == "G" || family == "CalGray")
        return std::pair{1, true};
    if (family == "DeviceRGB" || family == "RGB" || family == "CalRGB")
        return std::pair{3, true};
    if (family == "DeviceCMYK" || family == "CMYK")
        return std::pair{4, false};
    if (family == "ICCBased") {
        const int n = int(cs.at(1).resolve().get("N").resolve().to_int());
        if (n == 1 || n == 3)
            return std::pair{n, true};
        if (n == 4)
            return std::pair{4, false};
        return std::nullopt;
    }
    if (family == "Separation")
        return std::pair{1, false};
    if (family == "DeviceN") {
        const Obj names = cs.at(1).resolve();
        if (names.is_array() && names.len() > 0)
            return std::pair{names.len(), false};
    }
    return std::nullopt;
}

// The palette entry of an /Indexed colour space that is lightest.
std::optional<quint32> lightest_index(const Obj& cs, int bpc)
{
    const std::optional<std::pair<int, bool>> base = light(cs.at(1));
    if (!base)
        return std::nullopt;
    const int hival = int(cs.at(2).resolve().to_int());
    // Streams are read through their reference.
    const Obj table = cs.at(3);
    const QByteArray bytes = table.is_stream() ? table.read_stream() : table.resolve().string_bytes();
    const int n = base->first;
    if (hival < 0 || quint32(hival) > max_sample(bpc) || bytes.size() < qsizetype(hival + 1) * n)
        return std::nullopt;
    quint32 best = 0;
    int best_light = -1;
    for (int i = 0; i <= hival; ++i) {
        int sum = 0;
        for (int k = 0; k < n; ++k)
            sum += uchar(bytes[qsizetype(i) * n + k]);
        const int l = base->second ? sum : n * 255 - sum;
        if (l > best_light) {
            best_light = l;
            best = quint32(i);
        }
    }
    return best;
}

bool filters_allowed(const Obj& dict, int components)
{
    const Obj f = dict.get("Filter").resolve();
    QList<QByteArray> names;
    if (f.is_name())
        names.append(f.name());
    for (int i = 0; f.is_array() && i < f.len(); ++i)
        names.append(f.at(i).resolve().name());
    for (const QByteArray& n : names) {
        if (n == "JPXDecode")
            return false;
        // Four-colour JPEG is often stored inverted, which only its markers tell.
        if ((n == "DCTDecode" || n == "DCT") && components == 4)
            return false;
    }
    return true;
}

std::optional<Layout> layout_of(const Obj& image, bool soft_mask)
{
    if (!image.is_stream() || !filters_allowed(image, 1))
        return std::nullopt;
    Layout l;
    l.width = int(image.get("Width").resolve().to_int());
    l.height = int(image.get("Height").resolve().to_int());
    if (l.width <= 0 || l.height <= 0 || l.width > 100000 || l.height > 100000)
        return std::nullopt;
    const Obj decode = image.get("Decode").resolve();
    if (image.get("ImageMask").resolve().to_bool()) {
        l.bpc = 1;
        // Sample 1 paints nothing unless the decode array turns it round.
        const bool turned = decode.is_array() && decode.len() >= 2 && decode.at(0).resolve().to_real() > decode.at(1).resolve().to_real();
        l.blank = {turned ? 0u : 1u};
        return l;
    }
    l.bpc = int(image.get("BitsPerComponent").resolve().to_int());
    if (l.bpc != 1 && l.bpc != 2 && l.bpc != 4 && l.bpc != 8 && l.bpc != 16)
        return std::nullopt;
    if (soft_mask) {
        if (image.get("Matte"))
            return std::nullopt;
        l.blank = {max_sample(l.bpc)};  // fully opaque, so the paper shows
        return l;
    }
    if (image.get("Mask") || image.get("SMaskInData").resolve().to_int() != 0)
        return std::nullopt;
    const Obj cs = image.get("ColorSpace").resolve();
    if (cs.is_array() && cs.len() == 4 && (cs.at(0).resolve().is_name("Indexed") || cs.at(0).resolve().is_name("I"))) {
        if (decode)
            return std::nullopt;
        const std::optional<quint32> index = lightest_index(cs, l.bpc);
        if (!index)
            return std::nullopt;
        l.blank = {*index};
        return l;
    }
    const std::optional<std::pair<int, bool>> kind = light(cs);
    if (!kind || !filters_allowed(image, kind->first))
        return std::nullopt;
    for (int k = 0; k < kind->first; ++k) {
        bool high = kind->second;
        if (decode.is_array() && decode.len() >= 2 * (k + 1) &&
            decode.at(2 * k).resolve().to_real() > decode.at(2 * k + 1).resolve().to_real())
            high = !high;
        l.blank.append(high ? max_sample(l.bpc) : 0);
    }
    return l;
}

void put_sample(uchar* row, qsizetype index, int bpc, quint32 value)
{
    if (bpc == 8) {
        row[index] = uchar(value);
    } else if (bpc == 16) {
        row[2 * index] = uchar(value >> 8);
        row[2 * index + 1] = uchar(value);
    } else {
        const qsizetype bit = index * bpc;
        const int shift = 8 - bpc - int(bit % 8);
        const uchar mask = uchar(max_sample(bpc) << shift);
        uchar& b = row[bit / 8];
        b = uchar((b & ~mask) | ((value << shift) & mask));
    }
}

// The samples of `image` with the pixel boxes set to paper; none when they can't be read.
std::optional<QByteArray> blanked(const Obj& image, const Layout& l, const QList<QRect>& boxes)
{
    QByteArray data;
    try {
        data = image.read_stream();
    } catch (const PdfError&) {
        return std::nullopt;
    }
    const qsizetype stride = l.stride();
    if (data.size() < stride * l.height)
        return std::nullopt;
    data.truncate(stride * l.height);
    const int n = int(l.blank.size());
    uchar* bytes = reinterpret_cast<uchar*>(data.data());
    for (const QRect& box : boxes) {
        const QRect b = box.intersected(QRect(0, 0, l.width, l.height));
        for (int y = b.top(); y <= b.bottom(); ++y)
            for (int x = b.left(); x <= b.right(); ++x)
                for (int k = 0; k < n; ++k)
                    put_sample(bytes + qsizetype(y) * stride, qsizetype(x) * n + k, l.bpc, l.blank[k]);
    }
    return data;
}

// A copy of the picture's dictionary for new, unencoded samples.
Obj plain_copy(mupdf::Document& doc, const Obj& image)
{
    Obj dict = doc.new_dict(image.dict_len());
    for (int i = 0; i < image.dict_len(); ++i) {
        const QByteArray key = image.key_at(i);
        if (key != "Filter" && key != "DecodeParms" && key != "Length" && key != "DL")
            dict.put(key.constData(), image.value_at(i));
    }
    return dict;
}

Obj shallow_copy(mupdf::Document& doc, const Obj& dict)
{
    Obj copy = doc.new_dict(dict.dict_len());
    for (int i = 0; i < dict.dict_len(); ++i)
        copy.put(dict.key_at(i).constData(), dict.value_at(i));
    return copy;
}

// The pixels of a picture of w x h that `rect` covers where the picture is placed by `m`,
// rounded outward as the engine rounds them.
QRect pixel_box(const mupdf::Matrix& m, int w, int h, const QRectF& rect)
{
    const double det = m.a * m.d - m.b * m.c;
    if (std::abs(det) < 1e-12)
        return {};
    const auto unit = [&](const QPointF& p) {
        const double x = p.x() - m.e, y = p.y() - m.f;
        return QPointF((m.d * x - m.c * y) / det, (-m.b * x + m.a * y) / det);
    };
    double u0 = 1e300, v0 = 1e300, u1 = -1e300, v1 = -1e300;
    for (const QPointF& c : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        const QPointF u = unit(c);
        u0 = std::min(u0, u.x());
        v0 = std::min(v0, u.y());
        u1 = std::max(u1, u.x());
        v1 = std::max(v1, u.y());
    }
    const int x0 = std::clamp(int(std::floor(u0 * w)), 0, w), x1 = std::clamp(int(std::ceil(u1 * w)), 0, w);
    const int y0 = std::clamp(int(std::floor(v0 * h)), 0, h), y1 = std::clamp(int(std::ceil(v1 * h)), 0, h);
    if (x1 <= x0 || y1 <= y0)
        return {};
    return QRect(x0, y0, x1 - x0, y1 - y0);
}

struct Planned {
    Obj image;
    Layout layout;
    QList<QByteArray> names;  // the page's names for it
};

// A page-level Do of a planned picture: where its name stands in the content, and the
// matrix that places the picture's unit square in the content's own space.
struct Use {
    int xref = 0;
    QByteArray name;
    qsizetype start = 0;
    qsizetype end = 0;
    mupdf::Matrix ctm;
};

// a then b, as PDF concatenates matrices (row vectors).
mupdf::Matrix concat(const mupdf::Matrix& a, const mupdf::Matrix& b)
{
    return {a.a * b.a + a.b * b.c,       a.a * b.b + a.b * b.d,       a.c * b.a + a.d * b.c,
            a.c * b.b + a.d * b.d,       a.e * b.a + a.f * b.c + b.e, a.e * b.b + a.f * b.d + b.f};
}

std::optional<mupdf::Matrix> inverted(const mupdf::Matrix& m)
{
    const double det = m.a * m.d - m.b * m.c;
    if (std::abs(det) < 1e-12)
        return std::nullopt;
    return mupdf::Matrix{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                         (m.b * m.e - m.a * m.f) / det};
}

bool close_to(const mupdf::Matrix& x, const mupdf::Matrix& y)
{
    const double v[6][2] = {{x.a, y.a}, {x.b, y.b}, {x.c, y.c}, {x.d, y.d}, {x.e, y.e}, {x.f, y.f}};
    for (const auto& [p, q] : v)
        if (std::abs(p - q) > 1e-3 * std::max({1.0, std::abs(p), std::abs(q)}))
            return false;
    return true;
}

// The Do operators of the page's own content that draw a planned picture, in order.
QList<Use> uses_in(const QByteArray& content, const QHash<QByteArray, int>& picture_names)
{
    QList<Use> uses;
    QList<mupdf::Matrix> saved;
    mupdf::Matrix ctm;
    QList<Token> operands;
    Tokenizer tokens(content);
    while (const std::optional<Token> t = tokens.next()) {
        if (t->kind != "op") {
            operands.append(*t);
            continue;
        }
        if (t->value == "q") {
            saved.append(ctm);
        } else if (t->value == "Q") {
            if (!saved.isEmpty())
                ctm = saved.takeLast();
        } else if (t->value == "cm" && operands.size() >= 6) {
            double m[6];
            for (int i = 0; i < 6; ++i)
                m[i] = operands[operands.size() - 6 + i].value.toDouble();
            ctm = concat(mupdf::Matrix{m[0], m[1], m[2], m[3], m[4], m[5]}, ctm);
        } else if (t->value == "Do" && !operands.isEmpty() && operands.last().kind == "name") {
            const Token& name = operands.last();
            const QByteArray key = name.value.mid(1);
            if (picture_names.contains(key))
                uses.append({picture_names.value(key), key, name.start, name.end, ctm});
        }
        operands.clear();
    }
    return uses;
}

QByteArray unused_name(const Obj& xobjects, const QSet<QByteArray>& taken)
{
    for (int i = 1;; ++i) {
        const QByteArray name = "RdPic" + QByteArray::number(i);
        if (!xobjects.get(name.constData()) && !taken.contains(name))
            return name;
    }
}

}  // namespace

bool blank_pictures_under(mupdf::Document& doc, int page, const QList<QRectF>& rects)
{
    const QList<mupdf::ImagePlacement> placements = mupdf::image_placements(doc, page);
    QMap<int, Planned> plan;
    QList<QList<QRect>> boxes(placements.size());  // per placement, in the picture's pixels
    for (qsizetype i = 0; i < placements.size(); ++i) {
        const mupdf::ImagePlacement& p = placements[i];
        for (const QRectF& r : rects) {
            const QRectF both = r.normalized().intersected(p.box.normalized());
            if (!(both.width() > 0 && both.height() > 0))
                continue;
            if (p.xref == 0)
                return false;
            Planned& entry = plan[p.xref];
            if (!entry.image) {
                entry.image = doc.object(p.xref);  // a reference: streams are read through it
                const std::optional<Layout> l = layout_of(entry.image, false);
                if (!l)
                    return false;
                entry.layout = *l;
            }
            const QRect box = pixel_box(p.matrix, entry.layout.width, entry.layout.height, both);
            if (!box.isEmpty())
                boxes[i].append(box);
        }
    }
    if (plan.isEmpty())
        return true;
    Obj page_obj = doc.page_object(page);
    const Obj resources = page_obj.get_inheritable("Resources").resolve();
    const Obj xobjects = resources.is_dict() ? resources.get("XObject").resolve() : Obj();
    if (!xobjects.is_dict())
        return false;
    QHash<QByteArray, int> picture_names;
    for (int i = 0; i < xobjects.dict_len(); ++i) {
        const Obj v = xobjects.value_at(i);
        if (v.is_indirect() && plan.contains(v.num())) {
            plan[v.num()].names.append(xobjects.key_at(i));
            picture_names.insert(xobjects.key_at(i), v.num());
        }
    }
    // Each placement of a planned picture is one Do of the page's own content, in the same
    // order; a picture also drawn by a form or a pattern, or left undrawn by a hidden layer,
    // doesn't line up and is left to the engine. Every pair must relate the content's space
    // to the page's by one and the same matrix.
    const QByteArray content = page_content(doc, page);
    const QList<Use> uses = uses_in(content, picture_names);
    QList<qsizetype> placement_of(uses.size(), -1);
    std::optional<mupdf::Matrix> to_page;
    for (auto it = plan.constBegin(); it != plan.constEnd(); ++it) {
        if (it->names.isEmpty())
            return false;  // drawn by a form, or from resources this page doesn't name
        QList<qsizetype> of_picture;
        for (qsizetype i = 0; i < placements.size(); ++i)
            if (placements[i].xref == it.key())
                of_picture.append(i);
        qsizetype k = 0;
        for (qsizetype u = 0; u < uses.size(); ++u) {
            if (uses[u].xref != it.key())
                continue;
            if (k >= of_picture.size())
                return false;
            placement_of[u] = of_picture[k++];
            if (const std::optional<mupdf::Matrix> back = inverted(uses[u].ctm)) {
                const mupdf::Matrix t = concat(*back, placements[placement_of[u]].matrix);
                if (to_page && !close_to(*to_page, t))
                    return false;
                to_page = t;
            }
        }
        if (k != of_picture.size())
            return false;
    }
    // One blanked copy per picture and set of covered pixels; uses that no box meets keep
    // the picture as it is. Everything is read first: a picture that can't be done leaves
    // the whole page as it was.
    struct Copy {
        int xref = 0;
        QList<QRect> boxes;
        QByteArray name;
        QByteArray data;
        std::optional<QByteArray> mask;
    };
    QList<Copy> copies;
    QList<qsizetype> copy_of(uses.size(), -1);
    QSet<QByteArray> new_names;
    for (qsizetype u = 0; u < uses.size(); ++u) {
        const QList<QRect>& covered = boxes[placement_of[u]];
        if (covered.isEmpty())
            continue;
        for (qsizetype c = 0; c < copies.size() && copy_of[u] < 0; ++c)
            if (copies[c].xref == uses[u].xref && copies[c].boxes == covered)
                copy_of[u] = c;
        if (copy_of[u] >= 0)
            continue;
        const Planned& picture = plan[uses[u].xref];
        Copy copy{uses[u].xref, covered, unused_name(xobjects, new_names), {}, std::nullopt};
        new_names.insert(copy.name);
        const std::optional<QByteArray> data = blanked(picture.image, picture.layout, covered);
        if (!data)
            return false;
        copy.data = *data;
        const Obj smask = picture.image.get("SMask");
        if (smask) {
            const std::optional<Layout> ml = layout_of(smask, true);
            if (!ml)
                return false;
            // The same places in the mask's own pixels.
            QList<QRect> scaled;
            for (const QRect& b : covered) {
                const double sx = double(ml->width) / picture.layout.width, sy = double(ml->height) / picture.layout.height;
                scaled.append(QRect(QPoint(int(std::floor(b.left() * sx)), int(std::floor(b.top() * sy))),
                                    QPoint(int(std::ceil((b.right() + 1) * sx)) - 1, int(std::ceil((b.bottom() + 1) * sy)) - 1)));
            }
            copy.mask = blanked(smask, *ml, scaled);
            if (!copy.mask)
                return false;
        }
        copy_of[u] = copies.size();
        copies.append(copy);
    }
    Obj own_resources = shallow_copy(doc, resources);
    Obj own_xobjects = shallow_copy(doc, xobjects);
    for (const Copy& c : copies) {
        const Obj image = plan[c.xref].image;
        Obj dict = plain_copy(doc, image);
        if (c.mask)
            dict.put("SMask", doc.add_stream(*c.mask, plain_copy(doc, image.get("SMask"))));
        own_xobjects.put(c.name.constData(), doc.add_stream(c.data, dict));
    }
    // The covered uses draw their own copies; a name no use draws any more goes, so the
    // picture as it was stays only where something still shows it.
    QByteArray rewritten;
    qsizetype from = 0;
    QSet<QByteArray> still_drawn;
    for (qsizetype u = 0; u < uses.size(); ++u) {
        if (copy_of[u] < 0) {
            still_drawn.insert(uses[u].name);
            continue;
        }
        rewritten += content.mid(from, uses[u].start - from) + '/' + copies[copy_of[u]].name;
        from = uses[u].end;
    }
    rewritten += content.mid(from);
    for (const Planned& picture : plan)
        for (const QByteArray& name : picture.names)
            if (!still_drawn.contains(name))
                own_xobjects.del(name.constData());
    own_resources.put("XObject", own_xobjects);
    page_obj.put("Resources", own_resources);
    replace_contents(doc, page, rewritten);
    return true;
}

}  // namespace vivuruzoriz
