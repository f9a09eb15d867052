/*
 * Turns the annotations of a PDF's pages into MarkupItems and edits the parts of them that need no
 * redrawing: replies, pop-ups and the hidden flag. Listing runs in two stages: list_page reads one
 * page into flat records, then list_markup follows their /IRT links and folds answers into the
 * item at the root of the thread. The lookups list the document afresh on each call, so an item is
 * a snapshot, and the editing functions go back to the live object through its xref. An item's id
 * comes from its /NM or, failing that, its object number.
 */
#include "core/markup/markup.h"

#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/document/session.h"
#include "core/markup/markup_internal.h"
#include "core/markup/markup_pdf.h"
#include "core/mupdf/annotated_pages.h"
#include "core/mupdf/annots_markup.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace vivuruzoriz {

using namespace markup;

using mupdf::Obj;
using markup_pdf::PageSpace;

namespace {

// One listed annotation before threads are folded.
struct Listed {
    MarkupItem item;
    int parent = 0;  // object number of /IRT (not grouped), else 0
};

// A missing key and a value that is not a string both give an empty string, so callers need no
// separate check.
QString text_of(const Obj& dict, const char* key)
{
    const Obj v = dict.get(key).resolve();
    return v.is_string() ? v.text() : QString();
}

// Reads one page in /Annots order. An annotation that carries this program's name prefix and a
// readable stored spec gets that spec; others are listed from their plain PDF entries, with no
// spec.
QList<Listed> list_page(mupdf::Document& doc, int page)
{
    QList<Listed> out;
    const Obj annots = doc.page_annots(page, false);
    if (!annots.is_array())
        return out;
    // Read only once the page holds something listed: a manual's pages hold only links.
    std::optional<PageSpace> page_space;
    for (int i = 0; i < annots.len(); ++i) {
        const Obj ref = annots.at(i);
        Obj annot = ref.resolve();
        // Items are addressed later by object number, so an entry written directly into the array,
        // which has none, cannot be listed.
        if (!ref.is_indirect() || !annot.is_dict())
            continue;
        const Obj subtype = annot.get("Subtype").resolve();
        const QByteArray type = subtype.is_name() ? subtype.name() : QByteArray();
        // A pop-up is read through the annotation that owns it, further down, and not as an item
        // of its own.
        if (type == "Widget" || type == "Redact" || type == "Popup" || type == "Link")
            continue;
        // The caret that accompanies a replacement bears the companion prefix. Skipping it keeps
        // the strikeout and its caret one item in the list.
        const QString name = text_of(annot, "NM");
        if (name.startsWith(COMPANION_PREFIX))
            continue;

        const int num = ref.num();
        std::optional<MarkupSpec> spec;
        const Obj stored = annot.get(SPEC_KEY).resolve();
        if (name.startsWith(NM_PREFIX) && stored.is_string()) {
            try {
                spec = from_json(stored.text().toUtf8(), read_source(doc, num));
                // The page where the annotation was found wins over the one in the stored text,
                // which goes stale when pages are moved.
                spec->page = page;
                if (spec->kind == Kind::ATTACH) {
                    const Obj fs = annot.get("FS").resolve();
                    spec->source = fs.is_dict() && !doc.locked() ? std::optional(mupdf::embedded_file(doc, fs))
                                                                   : std::nullopt;
                }
            } catch (const SpecError&) {
                // A spec that cannot be read does not hide the annotation: it is still listed
                // below, but under an id made from its object number.
                spec.reset();
            } catch (const PdfError&) {
                spec.reset();
            }
        }

        if (!page_space)
            page_space.emplace(doc, page);
        const PageSpace& space = *page_space;
        if (spec && uses_appearance(spec->kind)) {
            const std::optional<int> turn = appearance_turn(doc, num);
            // A turn is kept only where it differs from the page's rotation. On a page with
            // rotation 90, a turn of 90 becomes none, while a turn of 0 is kept.
            spec->turn = turn && *turn != space.boxes.rotate ? turn : std::nullopt;
        }
        MarkupItem item;
        item.page = page;
        item.xref = num;
        item.rect = space.from_pdf_array(annot.get("Rect")).value_or(Rect{});
        if (spec)
            item.kind = spec->kind;
        item.type_name = spec ? label(spec->kind) : QString::fromLatin1(type);
        item.author = text_of(annot, "T");
        item.text = text_of(annot, "Contents");
        item.spec = spec;
        // Own marks and replies have names that survive a rewrite. Other annotations get an id
        // such as x12 for object 12, which changes when they are restored as a new object.
        if (spec)
            item.item_id = spec->mark_id;
        else if (name.startsWith(REPLY_PREFIX))
            item.item_id = name;
        else
            item.item_id = QStringLiteral("x%1").arg(num);
        const Obj popup = annot.get("Popup").resolve();
        if (popup.is_dict()) {
            // A box of 1 unit or less in either direction counts as no pop-up, though its open
            // flag is still read.
            const std::optional<Rect> box = space.from_pdf_array(popup.get("Rect"));
            if (box && box->width() > 1 && box->height() > 1)
                item.popup = box;
            const Obj open = popup.get("Open").resolve();
            item.popup_open = open.is_bool() && open.to_bool();
        }
        const Obj flags = annot.get("F").resolve();
        item.upright = flags.is_int() && (flags.to_int() & 16) != 0;  // NoRotate
        item.modified = text_of(annot, "M");
        if (item.modified.isEmpty())
            item.modified = text_of(annot, "CreationDate");

        Listed listed{item, 0};
        // The entry is left unresolved because the link is followed by object number. An
        // annotation of a group is not an answer, so its parent stays 0.
        const Obj irt = annot.get("IRT");
        const Obj rt = annot.get("RT").resolve();
        if (irt.is_indirect() && !(rt.is_name() && rt.name() == "Group"))
            listed.parent = irt.num();
        out.append(listed);
    }
    return out;
}

Reply as_reply(const MarkupItem& item) { return Reply{item.item_id, item.xref, item.author, item.text, item.modified}; }

// The page whose /Annots holds object num, or -1.
int page_holding(mupdf::Document& doc, int num)
{
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_annots(p, false);
        if (!annots.is_array())
            continue;
        for (int i = 0; i < annots.len(); ++i)
            if (annots.at(i).is_indirect() && annots.at(i).num() == num)
                return p;
    }
    return -1;
}

}  // namespace

// Without a page list, the pages that carry annotations are read. The result keeps page order,
// with replies moved out of the main list into their thread's root.
QList<MarkupItem> list_markup(PdfSession& session, const std::optional<QList<int>>& pages)
{
    mupdf::Document& doc = session.doc();
    QList<int> indices;
    if (pages) {
        indices = *pages;
    } else {
        indices = mupdf::annotated_pages(doc, false);
    }
    QList<Listed> all;
    // Page numbers outside the document are skipped without an error.
    for (int p : indices)
        if (p >= 0 && p < session.page_count())
            all.append(list_page(doc, p));

    // The map spans all pages read, so a reply is joined to its item even when they sit on
    // different pages.
    QHash<int, qsizetype> by_num;
    for (qsizetype i = 0; i < all.size(); ++i)
        by_num.insert(all[i].item.xref, i);

    // Climbs to the top of a thread. If 12 answers 11 and 11 answers 10, starting at 12 gives 10,
    // so nested answers end up in one flat list. The seen set stops links that run in a circle
    // from looping forever.
    auto root_of = [&](qsizetype start) -> qsizetype {
        QSet<qsizetype> seen{start};
        qsizetype at = start;
        while (all[at].parent != 0 && by_num.contains(all[at].parent)) {
            const qsizetype next = by_num.value(all[at].parent);
            if (seen.contains(next))
                return -1;  // a circle of /IRT
            seen.insert(next);
            at = next;
        }
        // Stopped at a parent that is not listed: no root.
        return all[at].parent == 0 ? at : -1;
    };

    QList<qsizetype> roots(all.size(), -1);
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].parent != 0)
            roots[i] = root_of(i);

    QList<MarkupItem> out;
    QHash<qsizetype, qsizetype> out_index;
    // A record whose root is unknown, through a circle or a parent that was not listed, stays in
    // the list as an item of its own rather than disappearing.
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].parent != 0 && roots[i] >= 0 && roots[i] != i)
            continue;
        out_index.insert(i, out.size());
        out.append(all[i].item);
    }
    // This needs a second pass because a reply can come before its root in the array, when the
    // root has no place in out yet.
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i].parent != 0 && roots[i] >= 0 && roots[i] != i && out_index.contains(roots[i]))
            out[out_index.value(roots[i])].replies.append(as_reply(all[i].item));
    }
    // Dates are compared as text, so replies without one come first. The stable sort leaves equal
    // dates in page order.
    for (MarkupItem& item : out)
        std::stable_sort(item.replies.begin(), item.replies.end(),
                         [](const Reply& a, const Reply& b) { return a.modified < b.modified; });
    return out;
}

// Searches top-level items; a reply folded into a thread is found through _find_reply instead.
MarkupItem find_item(PdfSession& session, const QString& item_id)
{
    for (const MarkupItem& item : list_markup(session))
        if (item.item_id == item_id)
            return item;
    throw PdfError(QStringLiteral("That markup no longer exists."));
}

// For an answer to an answer, the item returned is the root of the thread, not the reply directly
// above it.
std::pair<MarkupItem, Reply> _find_reply(PdfSession& session, const QString& reply_id)
{
    for (const MarkupItem& item : list_markup(session))
        for (const Reply& reply : item.replies)
            if (reply.item_id == reply_id)
                return {item, reply};
    throw PdfError(QStringLiteral("That reply no longer exists."));
}

QString reply_author(PdfSession& session, const QString& reply_id)
{
    return _find_reply(session, reply_id).second.author;
}

// Looks up the parent first, so an unknown id throws before anything is written. Returns the id
// under which the reply can be found again.
QString add_reply(PdfSession& session, const QString& parent_id, const QString& text, const QString& author,
                  const std::optional<QString>& reply_id)
{
    const MarkupItem parent = find_item(session, parent_id);
    mupdf::Document& doc = session.doc();
    const PageSpace space(doc, parent.page);
    const Rect box = parent.spec ? parent.spec->rect : parent.rect;
    mupdf::AnnotRecipe r;
    r.subtype = "Text";
    r.icon = "Comment";
    r.rect = space.to_mupdf(Rect{box.x0, box.y0, box.x0 + 20, box.y0 + 20});
    r.contents = text;
    r.author = author;
    const int num = mupdf::create_annot(doc, parent.page, r);
    // list_page uses a name as a reply's id when it starts with REPLY_PREFIX, so an id passed in
    // needs that prefix to be found later.
    const QString id = reply_id.value_or(REPLY_PREFIX + new_id());
    Obj annot = doc.object(num).resolve();
    annot.put_text("NM", id);
    annot.put("IRT", doc.object(parent.xref));
    annot.put_name("RT", "R");
    annot.put_text("M", pdf_date_now());
    // The thread shows the reply; on the page it draws nothing.
    Obj form = doc.new_dict(4);
    form.put_name("Type", "XObject");
    form.put_name("Subtype", "Form");
    form.put("BBox", mupdf::parse_object(doc, "[0 0 1 1]"));
    form.put("Resources", doc.new_dict(1));
    Obj ap = doc.new_dict(1);
    ap.put("N", doc.add_stream(QByteArray(), form));
    annot.put("AP", ap);
    session.mark_modified();
    return id;
}

// Returns the text as it was before. The author changes only when one is given and the text really
// differs, so saving the same words keeps the old name.
QString set_reply_text(PdfSession& session, const QString& reply_id, const QString& text,
                       const std::optional<QString>& author)
{
    const auto [item, reply] = _find_reply(session, reply_id);
    Obj annot = session.doc().object(reply.xref).resolve();
    annot.put_text("Contents", text);
    if (author && text != reply.text)
        annot.put_text("T", *author);
    annot.put_text("M", pdf_date_now());
    session.mark_modified();
    return reply.text;
}

std::pair<QString, Reply> remove_reply(PdfSession& session, const QString& reply_id)
{
    const auto [item, reply] = _find_reply(session, reply_id);
    mupdf::Document& doc = session.doc();
    // The reply may lie on another page than its item, so its page is searched for by object
    // number.
    const int page = page_holding(doc, reply.xref);
    if (page >= 0)
        markup_pdf::delete_annotation(doc, page, reply.xref);
    session.mark_modified();
    return {item.item_id, reply};
}

// Moves, creates, opens or closes an item's note box and returns its former box and open state.
// With neither a box given nor one present, a default is placed; with no box given and one
// present, the position stays.
std::pair<std::optional<Rect>, bool> set_popup(PdfSession& session, const QString& item_id,
                                               const std::optional<Rect>& rect, std::optional<bool> open,
                                               bool modified)
{
    const MarkupItem item = find_item(session, item_id);
    mupdf::Document& doc = session.doc();
    Obj annot = doc.object(item.xref).resolve();
    if (!annot.is_dict())
        throw PdfError(QStringLiteral("That markup no longer exists."));
    const std::pair<std::optional<Rect>, bool> old{item.popup, item.popup_open};
    std::optional<Rect> box = rect;
    if (!box && !item.popup)
        box = default_popup(page_geometry(session, item.page), item.spec ? item.spec->rect : item.rect);
    const PageSpace space(doc, item.page);
    if (box) {
        Obj popup = annot.get("Popup").resolve();
        if (popup.is_dict()) {
            // A raw /Rect is written in PDF space, whereas set_annot_popup below takes MuPDF's
            // page space.
            const QRectF pdf = space.to_pdf(*box);
            Obj array = doc.new_array(4);
            for (double v : {pdf.left(), pdf.top(), pdf.right(), pdf.bottom()})
                array.push(mupdf::Document::new_real(v));
            popup.put("Rect", array);
        } else {
            mupdf::set_annot_popup(doc, item.page, item.xref, space.to_mupdf(*box));
        }
    }
    if (open) {
        // The pop-up is fetched again because it may have been created just above.
        Obj popup = annot.get("Popup").resolve();
        if (popup.is_dict())
            popup.put_bool("Open", *open);
    }
    if (item.spec) {
        MarkupSpec spec = *item.spec;
        // list_page reads the source separately from the annotation, so it is cleared before the
        // spec is stored as text.
        spec.source.reset();
        spec.popup = box ? box : item.popup;
        spec.popup_open = open.value_or(item.popup_open);
        annot.put_text(SPEC_KEY, QString::fromLatin1(to_json(spec)));
    }
    if (modified)
        session.mark_modified();
    return old;
}

// A missing item and an annotation that cannot be drawn both give an empty result instead of an
// error.
std::optional<ItemImage> render_item(PdfSession& session, const QString& item_id, double scale)
{
    std::optional<MarkupItem> item;
    try {
        item = find_item(session, item_id);
    } catch (const PdfError&) {
        return std::nullopt;
    }
    const std::optional<mupdf::RgbaPixels> px = mupdf::render_annot(session.doc(), item->page, item->xref, scale);
    if (!px)
        return std::nullopt;
    return ItemImage{px->width, px->height, px->stride, px->samples};
}

void set_hidden(PdfSession& session, const QString& item_id, bool hidden)
{
    std::optional<MarkupItem> item;
    try {
        item = find_item(session, item_id);
    } catch (const PdfError&) {
        return;
    }
    Obj annot = session.doc().object(item->xref).resolve();
    if (!annot.is_dict())
        return;
    const Obj f = annot.get("F").resolve();
    long long flags = f.is_int() ? f.to_int() : 0;
    // Bit 2 is the PDF flag Hidden and the other flags are preserved: 4 becomes 6 when hidden and
    // 4 again when shown. The session is not marked as modified here.
    flags = hidden ? (flags | 2) : (flags & ~2LL);
    annot.put_int("F", flags);
}

}  // namespace vivuruzoriz
