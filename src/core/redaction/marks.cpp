#include "core/redaction/marks.h"

#include "core/navigation/destinations.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/context.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>
#include <tuple>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// The annotation's /NM when it is a PDF string, else empty.
QString _annot_name(const Obj& annot)
{
    const Obj name = annot.get("NM").resolve();
    return name.is_string() ? name.text() : QString();
}

struct OwnName {
    QString id;
    quint64 k = 0;
};

std::optional<OwnName> own_name(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("\\Avavi-redact-([0-9a-f]+)-([0-9]+)\\z"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const quint64 k = m.captured(2).toULongLong(&ok);
    // A position too long to count still sorts after every countable one.
    return OwnName{m.captured(1), ok ? k : std::numeric_limits<quint64>::max()};
}

// One /Redact annotation as the listing sees it.
struct Entry {
    QString id;
    quint64 k = 0;
    bool ours = false;
    QString label;
    RectTuple rect;
};

std::optional<Entry> read_entry(const Obj& ref, const mupdf::PageBoxes& boxes)
{
    const Obj annot = ref.resolve();
    if (!annot.is_dict() || !annot.get("Subtype").resolve().is_name("Redact"))
        return std::nullopt;
    const Obj box = annot.get("Rect").resolve();
    // Without a rectangle there is nothing it could cover.
    if (!box.is_array())
        return std::nullopt;
    double v[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4 && j < box.len(); ++j)
        v[j] = box.at(j).to_real();
    Entry e;
    e.rect = to_page_space(boxes, QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized());
    if (const auto own = own_name(_annot_name(annot))) {
        e.id = own->id;
        e.k = own->k;
        e.ours = true;
        const Obj title = annot.get("T").resolve();
        e.label = title.is_string() ? title.text() : QString();
        if (e.label.isEmpty())
            e.label = QStringLiteral("Redaction");
    } else {
        e.id = QStringLiteral("x%1").arg(ref.num());
        e.label = FOREIGN_LABEL;
    }
    return e;
}

struct Found {
    Mark mark;
    QList<std::pair<quint64, RectTuple>> parts;
};

void list_page(const mupdf::Document& doc, int page, QList<Found>& found)
{
    const Obj annots = doc.page_object(page).get("Annots").resolve();
    if (!annots.is_array())
        return;
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    QHash<QString, qsizetype> by_id;  // this page's groups
    for (int i = 0; i < annots.len(); ++i) {
        std::optional<Entry> entry;
        try {
            entry = read_entry(annots.at(i), boxes);
        } catch (const mupdf::MupdfError&) {
            // A damaged annotation is skipped; the page's other marks are still listed.
        }
        if (!entry)
            continue;
        auto at = by_id.find(entry->id);
        if (at == by_id.end()) {
            at = by_id.insert(entry->id, found.size());
            found.append({Mark{entry->id, page, {}, entry->label, entry->ours}, {}});
        }
        found[*at].parts.append({entry->k, entry->rect});
    }
}

}  // namespace

QList<Mark> list_marks(const PdfSession& session, const std::optional<QList<int>>& pages)
{
    const mupdf::Document& doc = session.doc();
    QList<int> order;
    if (pages) {
        order = *pages;
    } else {
        for (int i = 0; i < doc.page_count(); ++i)
            order.append(i);
    }
    QList<Found> found;
    QSet<int> seen;
    for (int page : order) {
        if (page < 0 || page >= doc.page_count())
            throw PdfError(QStringLiteral("Page out of range."));
        // A page asked for twice gives its marks once, not each rectangle twice.
        if (seen.contains(page))
            continue;
        seen.insert(page);
        list_page(doc, page, found);
    }
    QList<Mark> out;
    out.reserve(found.size());
    for (Found& f : found) {
        std::sort(f.parts.begin(), f.parts.end(), [](const auto& a, const auto& b) {
            const QRectF& r = a.second;
            const QRectF& s = b.second;
            return std::make_tuple(a.first, r.left(), r.top(), r.right(), r.bottom()) <
                   std::make_tuple(b.first, s.left(), s.top(), s.right(), s.bottom());
        });
        for (const auto& part : f.parts)
            f.mark.rects.append(part.second);
        out.append(std::move(f.mark));
    }
    return out;
}

}  // namespace vivuruzoriz
