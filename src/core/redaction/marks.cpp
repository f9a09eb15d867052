/*
 * Stores each rectangle of a mark as a /Redact annotation of its own and puts the mark together
 * again from /NM, which carries the mark's id and the rectangle's position. make_spec and
 * make_found_spec settle the sizes, add_mark writes, list_marks groups and sorts what it reads,
 * and remove_marks returns specs that add_marks can write again. The annotations are the only
 * record, so every listing and removal searches the document afresh. A /Redact annotation whose
 * name has another form is a foreign mark, known by its object number.
 */
#include "core/redaction/marks.h"

#include "core/markup/markup_pdf.h"
#include "core/mupdf/annotated_pages.h"
#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/annots_markup.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/context.h"
#include "core/mupdf/page_text_reader.h"
#include "core/navigation/destinations.h"
#include "core/base/error_log.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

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

// The two parts of a name in our form: the mark's id and the rectangle's place within the mark.
struct OwnName {
    QString id;
    quint64 k = 0;
};

// Splits "vavi-redact-12ab-3" into "12ab" and 3. Upper-case digits or text before or after make
// the name foreign.
std::optional<OwnName> own_name(const QString& name)
{
    // The prefix is spelled out here, so it must change together with NM_PREFIX; otherwise marks
    // written by add_mark would be read back as foreign.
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

// Gives nothing for annotations that are no redaction or have no rectangle. Reading a damaged one
// may throw, which list_page catches for each annotation.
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
    // Missing numbers stay 0 and extra ones are ignored: [10 20 30] has the corners (10, 20) and
    // (30, 0).
    for (int j = 0; j < 4 && j < box.len(); ++j)
        v[j] = box.at(j).to_real();
    Entry e;
    e.rect = to_page_space(boxes, QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3])).normalized());
    if (const auto own = own_name(_annot_name(annot))) {
        e.id = own->id;
        e.k = own->k;
        e.ours = true;
        // An empty label does not survive the round trip: a mark written with one is listed as
        // "Redaction", and its spec then carries that text.
        const Obj title = annot.get("T").resolve();
        e.label = title.is_string() ? title.text() : QString();
        if (e.label.isEmpty())
            e.label = QStringLiteral("Redaction");
    } else {
        // Object 12 gives "x12". As x is no hexadecimal digit, this can never equal an own id. It
        // holds only as long as the object keeps its number.
        e.id = QStringLiteral("x%1").arg(ref.num());
        e.label = FOREIGN_LABEL;
    }
    return e;
}

// A mark being put together. Its rectangles wait in parts with their positions until list_marks
// has sorted them.
struct Found {
    Mark mark;
    QList<std::pair<quint64, RectTuple>> parts;
};

// Adds one page's marks to found, in the order in which their first annotation appears. The groups
// are local to the call, so an id met on a second page starts a new mark.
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
            log_recovered(QStringLiteral("Reading a redaction mark"), std::current_exception(),
                          QStringLiteral("A damaged annotation is skipped; the page's other marks are still listed."));
        }
        if (!entry)
            continue;
        auto at = by_id.find(entry->id);
        if (at == by_id.end()) {
            // Keeps an index, not a pointer, because appending to found may move its elements.
            at = by_id.insert(entry->id, found.size());
            found.append({Mark{entry->id, page, {}, entry->label, entry->ours}, {}});
        }
        found[*at].parts.append({entry->k, entry->rect});
    }
}

// (page, object number) of every annotation of one mark, on every page.
QList<std::pair<int, int>> _annots_for(const PdfSession& session, const QString& mark_id)
{
    const mupdf::Document& doc = session.doc();
    QList<std::pair<int, int>> out;
    // The first letter tells the two kinds of id apart, as own ids are purely hexadecimal.
    const bool foreign = mark_id.startsWith(QLatin1Char('x'));
    for (int page = 0; page < doc.page_count(); ++page) {
        const Obj annots = doc.page_object(page).get("Annots").resolve();
        if (!annots.is_array())
            continue;
        for (int i = 0; i < annots.len(); ++i) {
            const Obj ref = annots.at(i);
            try {
                Obj annot = ref.resolve();
                // Deleting goes by object number, so an annotation written directly in the array
                // is passed over.
                if (!ref.is_indirect() || !annot.is_dict() || !annot.get("Subtype").resolve().is_name("Redact"))
                    continue;
                const auto own = own_name(_annot_name(annot));
                // An own annotation with object number 12 must not answer to "x12", hence the
                // check that it has no own name.
                const bool hit = foreign ? (!own && QStringLiteral("x%1").arg(ref.num()) == mark_id)
                                         : (own && own->id == mark_id);
                if (hit)
                    out.append({page, ref.num()});
            } catch (const mupdf::MupdfError&) {
                log_recovered(QStringLiteral("Matching a redaction mark"), std::current_exception(),
                              QStringLiteral("A damaged annotation belongs to no mark."));
            }
        }
    }
    return out;
}

// The parts follow the order of the rectangles. A page outside the document gives empty text,
// where list_marks would throw.
QString joined_text(const PdfSession& session, int page, const QList<RectTuple>& rects)
{
    const mupdf::Document& doc = session.doc();
    if (page < 0 || page >= doc.page_count())
        return {};
    const mupdf::PageTextReader text(doc, page);
    QStringList parts;
    for (const RectTuple& r : rects) {
        const QString part = text.text_in(r).trimmed();
        if (!part.isEmpty())
            parts.append(part);
    }
    return parts.join(QLatin1Char(' '));
}

}  // namespace

QString new_mark_id()
{
    // Id128 gives 32 digits without braces or hyphens, of which the first half is kept. Lower case
    // matters, as own_name accepts no other.
    return QUuid::createUuid().toString(QUuid::Id128).left(16).toLower();
}

MarkSpec make_spec(int page, const QList<RectTuple>& rects, const QString& label)
{
    QList<RectTuple> kept;
    for (const RectTuple& r : rects) {
        const QRectF n = r.normalized();
        // Both sides must reach the minimum: 0.5 by 20 is left out. That is silent as long as
        // another rectangle remains.
        if (n.width() >= MARK_MIN_SIZE && n.height() >= MARK_MIN_SIZE)
            kept.append(n);
    }
    if (kept.isEmpty())
        throw PdfError(QStringLiteral("The area is too small to redact."));
    return MarkSpec{new_mark_id(), page, kept, label};
}

MarkSpec make_found_spec(int page, const QList<RectTuple>& rects, const QString& label)
{
    QList<RectTuple> grown;
    for (const RectTuple& r : rects) {
        QRectF n = r.normalized();
        const QPointF centre = n.center();
        // Setting a size keeps the left and top edges, so the centre is restored afterwards: 10 to
        // 10.4 becomes 10 to 11, then 9.7 to 10.7.
        n.setWidth(std::max(n.width(), MARK_MIN_SIZE));
        n.setHeight(std::max(n.height(), MARK_MIN_SIZE));
        n.moveCenter(centre);
        grown.append(n);
    }
    // QRectF stores the width and height themselves, so the move leaves them at the minimum and
    // make_spec drops none of the grown rectangles.
    return make_spec(page, grown, label);
}

// Does not look for annotations already using the id: a second call with the same spec on the same
// page gives one mark with each rectangle twice.
void add_mark(PdfSession& session, const MarkSpec& spec)
{
    mupdf::Document& doc = session.doc();
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, spec.page);
    const mupdf::Matrix m = mupdf::page_transform(doc, spec.page);
    // The recipe's rectangle is in MuPDF's page space, so each corner goes from page to PDF space
    // and then through this matrix. With a = 1, d = -1, f = 842 and the rest 0, (10, 800) becomes
    // (10, 42).
    const auto to_mupdf = [&m](const QPointF& p) {
        return QPointF(m.a * p.x() + m.c * p.y() + m.e, m.b * p.x() + m.d * p.y() + m.f);
    };
    for (qsizetype k = 0; k < spec.rects.size(); ++k) {
        const QRectF pdf = to_pdf_space(boxes, spec.rects[k]).normalized();
        mupdf::AnnotRecipe recipe;
        recipe.subtype = "Redact";
        // The matrix may flip or turn the page, which swaps corners, so the rectangle is
        // normalised again.
        recipe.rect = QRectF(to_mupdf(pdf.topLeft()), to_mupdf(pdf.bottomRight())).normalized();
        recipe.color = std::array<float, 3>{0.85f, 0.1f, 0.1f};
        const int num = mupdf::create_annot(doc, spec.page, recipe);
        Obj annot = doc.object(num).resolve();
        // The name goes on after the appearance is made; the label replaces the empty author.
        annot.put_text("NM", NM_PREFIX + spec.mark_id + QLatin1Char('-') + QString::number(k));
        annot.put_text("T", spec.label);
    }
    session.mark_modified();
}

void add_marks(PdfSession& session, const QList<MarkSpec>& specs)
{
    for (const MarkSpec& spec : specs)
        add_mark(session, spec);
}

// The specs are gathered before anything is deleted, since afterwards there is nothing left to
// read them from. An own mark on two pages gives two specs with the same id.
QList<MarkSpec> remove_marks(PdfSession& session, const QStringList& mark_ids)
{
    const QSet<QString> wanted(mark_ids.begin(), mark_ids.end());
    QList<MarkSpec> specs;
    for (const Mark& mark : list_marks(session)) {
        if (!wanted.contains(mark.mark_id))
            continue;
        // An own mark keeps its id, so it can be found under it once written again. An "x" id
        // would not fit the pattern in own_name, so a foreign mark needs a fresh one.
        if (mark.ours)
            specs.append(mark.spec());
        else
            specs.append(MarkSpec{new_mark_id(), mark.page, mark.rects, FOREIGN_LABEL});
    }
    mupdf::Document& doc = session.doc();
    for (const QString& id : wanted) {
        // _annots_for returns a complete list before the first deletion, so deleting cannot
        // disturb its walk through /Annots.
        for (const auto& [page, num] : _annots_for(session, id))
            markup_pdf::delete_annotation(doc, page, num);
    }
    if (!specs.isEmpty())
        session.mark_modified();
    return specs;
}

QString mark_text(const PdfSession& session, const MarkSpec& mark)
{
    return joined_text(session, mark.page, mark.rects);
}

QString mark_text(const PdfSession& session, const Mark& mark)
{
    return joined_text(session, mark.page, mark.rects);
}

// The marks go back by page index, so `work` must not move or remove pages. A foreign mark returns
// under a name that own_name rejects, so it is still listed as foreign, with the object number of
// its new annotation.
void with_marks_set_aside(PdfSession& session, const QList<int>& pages, const std::function<void()>& work)
{
    // Throws for a page outside the document while all marks are still in place.
    const QList<Mark> aside = list_marks(session, pages);
    const QSet<int> wanted(pages.begin(), pages.end());
    mupdf::Document& doc = session.doc();
    // _annots_for searches every page, but a mark belongs to one; the page test spares annotations
    // with the same id elsewhere.
    for (const Mark& mark : aside)
        for (const auto& [page, num] : _annots_for(session, mark.mark_id))
            if (page == mark.page && wanted.contains(page))
                markup_pdf::delete_annotation(doc, page, num);
    const auto put_back = [&] {
        for (const Mark& mark : aside)
            add_mark(session, mark.spec());
    };
    try {
        work();
    } catch (...) {
        put_back();
        throw;
    }
    put_back();
}

QList<Mark> list_marks(const PdfSession& session, const std::optional<QList<int>>& pages)
{
    const mupdf::Document& doc = session.doc();
    QList<int> order;
    if (pages) {
        order = *pages;
    } else {
        order = mupdf::annotated_pages(doc, false);
    }
    QList<Found> found;
    QSet<int> seen;
    for (int page : order) {
        // One bad index fails the whole call; no partial list is returned.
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
        // Positions compare as numbers, so 10 comes after 2. Equal positions, as in foreign or
        // copied annotations, are ordered by coordinates, which keeps the result independent of
        // the order in /Annots.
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
