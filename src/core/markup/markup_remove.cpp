/*
 * Takes markup off the page, puts it back, swaps it for a new form, and draws stamps and the like
 * into the page content. Each removal returns what its reversal needs: a spec for the program's
 * own items, or the object's text with a packed copy of its appearance for others. Since deleting
 * an annotation also takes its answers on the page with it, replace_markup detaches them first and
 * links them again afterwards. Flattening records the page's content list before drawing, so
 * several flattenings must be undone newest first.
 */
#include "core/markup/markup.h"

#include "core/base/errors.h"
#include "core/markup/appearance.h"
#include "core/document/session.h"
#include "core/markup/markup_pdf.h"
#include "core/mupdf/annots_markup.h"
#include "core/mupdf/content_objects.h"

#include <QRegularExpression>

namespace vivuruzoriz {

using namespace markup;

using mupdf::Obj;

namespace {

// Annotations of the page whose /IRT (not grouped) refers to num.
QList<int> direct_replies(mupdf::Document& doc, int num)
{
    QList<int> out;
    // All pages are searched, since an answer need not lie on the same page as its item.
    for (int p = 0; p < doc.page_count(); ++p) {
        const Obj annots = doc.page_annots(p, false);
        if (!annots.is_array())
            continue;
        for (int i = 0; i < annots.len(); ++i) {
            const Obj annot = annots.at(i).resolve();
            if (!annots.at(i).is_indirect() || !annot.is_dict())
                continue;
            const Obj irt = annot.get("IRT");
            const Obj rt = annot.get("RT").resolve();
            if (irt.is_indirect() && irt.num() == num && !(rt.is_name() && rt.name() == "Group"))
                out.append(annots.at(i).num());
        }
    }
    return out;
}

// Lists the page's content streams in drawing order, for put_contents to set again. A page without
// content gives an empty list.
QList<int> content_numbers(mupdf::Document& doc, int page)
{
    QList<int> out;
    const Obj contents = doc.page_object(page).get("Contents");
    const Obj resolved = contents.resolve();
    // The array test comes first because /Contents may be a reference to an array, whose own
    // number is not that of a stream.
    if (resolved.is_array()) {
        for (int i = 0; i < resolved.len(); ++i)
            if (resolved.at(i).is_indirect())
                out.append(resolved.at(i).num());
    } else if (contents.is_indirect()) {
        out.append(contents.num());
    }
    return out;
}

// Counterpart of content_numbers. It sets references to existing objects, so the streams named
// must still be in the document; an empty list removes the key.
void put_contents(mupdf::Document& doc, int page, const QList<int>& contents)
{
    Obj page_obj = doc.page_object(page);
    if (contents.isEmpty()) {
        page_obj.del("Contents");
    } else if (contents.size() == 1) {
        page_obj.put("Contents", doc.object(contents.first()));
    } else {
        Obj array = doc.new_array(int(contents.size()));
        for (int num : contents)
            array.push(doc.object(num));
        page_obj.put("Contents", array);
    }
}

constexpr const char* KEPT_KEY = "VAVIKeptAppearance";

// Packs the appearance with the objects it refers to into a small PDF of its own. The annotation's
// text alone would hold just references, which mean nothing once their targets are gone. Without
// an appearance the result is empty.
QByteArray keep_appearance(const Obj& annot)
{
    const Obj ap = annot.get("AP").resolve();
    if (!ap.is_dict())
        return {};
    mupdf::Document keep = mupdf::Document::create();
    keep.insert_page(-1, QRectF(0, 0, 1, 1), 0, keep.new_dict(1), QByteArray());
    mupdf::GraftMap map(keep);
    keep.catalog().put(KEPT_KEY, map.graft(ap));
    return keep.write({});
}

// The kept appearance copied into doc, or a null object.
Obj restore_appearance(mupdf::Document& doc, const QByteArray& kept)
{
    if (kept.isEmpty())
        return {};
    const mupdf::Document keep = mupdf::Document::open_bytes(kept);
    const Obj ap = keep.catalog().get(KEPT_KEY);
    if (!ap.resolve().is_dict())
        return {};
    // Grafting copies the appearance and what it refers to into doc under new object numbers.
    mupdf::GraftMap map(doc);
    return map.graft(ap.resolve());
}

// Replaces a reference in an object's text: with key P, "/P 12 0 R" becomes the replacement.
// Digits must follow the key, so "/Popup 5 0 R" is left alone. An empty replacement drops the
// entry. Latin-1 maps each byte to one character, so the other bytes come through unchanged.
QByteArray with_reference(QByteArray text, const char* key, const QByteArray& replacement)
{
    const QRegularExpression re(QStringLiteral("/%1\\s*\\d+\\s+\\d+\\s+R").arg(QLatin1String(key)));
    return QString::fromLatin1(text).replace(re, QString::fromLatin1(replacement)).toLatin1();
}

}  // namespace

// Everything needed for restoring is collected before the deletion, while the annotation and its
// pop-up can still be read.
Removed remove_markup(PdfSession& session, const QString& item_id)
{
    const MarkupItem item = find_item(session, item_id);
    mupdf::Document& doc = session.doc();
    Removed result;
    if (item.spec) {
        result = *item.spec;
    } else {
        Obj annot = doc.object(item.xref).resolve();
        RemovedForeign foreign{item.page, mupdf::object_text(annot), std::nullopt};
        const Obj popup = annot.get("Popup");
        if (popup.is_indirect() && popup.resolve().is_dict())
            foreign.popup = mupdf::object_text(popup.resolve());
        foreign.appearance = keep_appearance(annot);
        result = foreign;
    }
    markup_pdf::delete_annotation(doc, item.page, item.xref);
    if (item.spec) {
        Obj annots = doc.page_annots(item.page, false);
        const QString companion = COMPANION_PREFIX + item.spec->mark_id;
        // The numbers are gathered first because each deletion changes the array being walked. A
        // caret that answers the strikeout has already gone with it; this finds one that is tied
        // to it by name alone.
        QList<int> companions;
        for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
            const Obj nm = annots.at(i).resolve().get("NM").resolve();
            if (annots.at(i).is_indirect() && nm.is_string() && nm.text() == companion)
                companions.append(annots.at(i).num());
        }
        for (int num : companions)
            markup_pdf::delete_annotation(doc, item.page, num);
    }
    session.mark_modified();
    return result;
}

// Returns the id of the restored item. The program's own items keep theirs, while others become a
// new object and so get a new id.
QString restore_markup(PdfSession& session, const Removed& removed)
{
    if (const auto* spec = std::get_if<MarkupSpec>(&removed)) {
        add_markup(session, *spec);
        return spec->mark_id;
    }
    const RemovedForeign& foreign = std::get<RemovedForeign>(removed);
    mupdf::Document& doc = session.doc();
    if (foreign.page < 0 || foreign.page >= session.page_count())
        throw PdfError(QStringLiteral("Page out of range."));
    const Obj page_obj = doc.page_object(foreign.page);
    const QByteArray page_ref = "/P " + QByteArray::number(page_obj.num()) + " 0 R";
    QByteArray text = with_reference(foreign.source, "P", page_ref);
    // The old pop-up number is stale, so the entry is removed here and set again once the new
    // pop-up exists.
    text = with_reference(text, "Popup", QByteArray());
    const Obj annot_ref = doc.add_object(mupdf::parse_object(doc, text));
    // The kept copy replaces the /AP from the text, whose references may point at objects that no
    // longer exist.
    if (const Obj ap = restore_appearance(doc, foreign.appearance))
        annot_ref.resolve().put("AP", ap);
    Obj popup_ref;
    // Annotation and pop-up refer to each other. The annotation is added first so that its number
    // is known for /Parent, then it receives /Popup.
    if (foreign.popup) {
        QByteArray popup = with_reference(*foreign.popup, "Parent",
                                          "/Parent " + QByteArray::number(annot_ref.num()) + " 0 R");
        popup = with_reference(popup, "P", page_ref);
        popup_ref = doc.add_object(mupdf::parse_object(doc, popup));
        annot_ref.resolve().put("Popup", popup_ref);
    }
    Obj annots = doc.page_annots(foreign.page, true);
    annots.push(annot_ref);
    if (popup_ref)
        annots.push(popup_ref);
    mupdf::sync_annots(doc, foreign.page);
    session.mark_modified();
    return QStringLiteral("x%1").arg(annot_ref.num());
}

// Removes the old annotation and adds the new one, keeping the thread. The answers survive because
// they are separate objects whose /IRT is rewritten to the new object number.
void replace_markup(PdfSession& session, const MarkupSpec& old_spec, const MarkupSpec& new_spec)
{
    const MarkupItem item = find_item(session, old_spec.mark_id);
    mupdf::Document& doc = session.doc();
    const QList<int> replies = direct_replies(doc, item.xref);
    // With /IRT still in place, delete_annotation would remove the answers that share the item's
    // page.
    for (int num : replies)
        doc.object(num).resolve().del("IRT");
    const auto reattach = [&](int num) {
        for (int reply : replies)
            doc.object(reply).resolve().put("IRT", doc.object(num));
    };
    try {
        remove_markup(session, old_spec.mark_id);
    } catch (...) {
        reattach(item.xref);
        throw;
    }
    int num = 0;
    try {
        num = add_markup(session, new_spec);
    } catch (...) {
        // A new form that cannot be made leaves the item, its note box and its thread as they were.
        const int back = add_markup(session, item.spec ? *item.spec : old_spec);
        // The item put back is a new object, so the answers must point at its new number and not
        // at item.xref.
        reattach(back);
        if (item.popup)
            set_popup(session, old_spec.mark_id, item.popup, item.popup_open, false);
        throw;
    }
    for (int reply : replies)
        doc.object(reply).resolve().put("IRT", doc.object(num));
}

// Returns the former text. The author is replaced only when one is given and the text differs.
QString set_foreign_text(PdfSession& session, const QString& item_id, const QString& text,
                         const std::optional<QString>& author)
{
    const MarkupItem item = find_item(session, item_id);
    mupdf::Document& doc = session.doc();
    Obj annot = doc.object(item.xref).resolve();
    const Obj contents = annot.get("Contents").resolve();
    const QString old = contents.is_string() ? contents.text() : QString();
    annot.put_text("Contents", text);
    if (author && text != old)
        annot.put_text("T", *author);
    mupdf::update_annot(doc, item.page, item.xref);
    // Written after update_annot, so that this date is the one that stays.
    annot.put_text("M", pdf_date_now());
    session.mark_modified();
    return old;
}

// Draws the item's picture into the page content and removes the annotation. It needs an item with
// a spec, an appearance kind and a source that is not empty.
Flattened flatten_markup(PdfSession& session, const QString& item_id)
{
    const MarkupItem item = find_item(session, item_id);
    if (!item.spec || !uses_appearance(item.spec->kind) || !item.spec->source || item.spec->source->isEmpty())
        throw PdfError(QStringLiteral("Only stamps, seals and signatures can be flattened."));
    mupdf::Document& doc = session.doc();
    Flattened done{*item.spec, content_numbers(doc, item.page)};
    // The page is drawn first: when that fails the item is still there, untouched.
    try {
        flatten_source(doc, item.page, item.spec->rect.to_qrect(), *item.spec->source, true, item.spec->turn);
        remove_markup(session, item_id);
    } catch (...) {
        // Drawing may have changed the page's content list before the failure, so the earlier list
        // is set again.
        put_contents(doc, item.page, done.contents_before);
        throw;
    }
    session.mark_modified();
    return done;
}

// The content list goes back first, which takes the drawn picture off the page; then the
// annotation is created anew from its spec.
void unflatten_markup(PdfSession& session, const MarkupSpec& spec, const QList<int>& contents_before)
{
    mupdf::Document& doc = session.doc();
    if (spec.page < 0 || spec.page >= session.page_count())
        throw PdfError(QStringLiteral("Page out of range."));
    put_contents(doc, spec.page, contents_before);
    add_markup(session, spec);
}

// Items that cannot be flattened are passed over. Each entry records the content list as it stood
// just before that item was drawn, so later entries include the earlier drawings.
QList<Flattened> flatten_page(PdfSession& session, int index)
{
    QList<Flattened> done;
    for (const MarkupItem& item : list_markup(session, QList<int>{index})) {
        if (item.spec && uses_appearance(item.spec->kind) && item.spec->source && !item.spec->source->isEmpty())
            done.append(flatten_markup(session, item.item_id));
    }
    return done;
}

void unflatten_page(PdfSession& session, const QList<Flattened>& done)
{
    // Newest first: the last list set is then that of the first item, from before any of the
    // drawings. In the other order the page would end with some of them still in place.
    for (auto it = done.crbegin(); it != done.crend(); ++it)
        unflatten_markup(session, it->spec, it->contents_before);
}

}  // namespace vivuruzoriz
