/*
 * Creates, reads, changes, moves and deletes form fields, with FieldSpec as the description that
 * goes in and comes out. create_field checks a spec, has add_widget make each widget and then
 * gathers several widgets under one field node, while a Made guard takes them away if a step
 * throws. field_spec reads a field back into a spec, which delete_field returns and replace_field
 * uses to restore the old field. update_field edits in place, except that a switch between image
 * and ordinary button goes through replace_field. The helpers keep /Fields, /Kids and /Parent in
 * step, since fields are found by walking them.
 */
#include "core/forms/design.h"

#include "core/forms/buttons.h"
#include "core/forms/design_internal.h"
#include "core/forms/field_objects.h"
#include "core/forms/fields_internal.h"
#include "core/forms/labelled_buttons.h"
#include "core/forms/widget_appearances.h"
#include "core/fonts/fallback.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/document.h"
#include "core/mupdf/widgets.h"
#include "core/pages/page_coords.h"
#include "core/base/error_log.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// Bits of /Ff. Push buttons share the type Btn with check boxes and radio buttons, and combo boxes
// share Ch with lists, so these bits alone tell them apart.
constexpr int FF_PUSHBUTTON = 65536;
constexpr int FF_COMBO = 131072;

[[noreturn]] void fail(const QString& text) { throw PdfError(text); }

// The corners may come in any order: x0 50 and x1 10 give left 10 and width 40.
QRectF qrect(const FieldRect& r) { return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)).normalized(); }
FieldRect frect(const QRectF& r) { return {r.left(), r.top(), r.right(), r.bottom()}; }

// Takes corners in either order, but a rectangle flattened to a line or a point fails.
bool has_area(const FieldRect& r) { return std::abs(r.x1 - r.x0) > 0 && std::abs(r.y1 - r.y0) > 0; }

// The format goes into the date scripts that other readers run, inside a double-quoted
// string: nothing typed may end that string or the line, so quotes, backslashes, line breaks
// and anything outside printable ASCII are refused.
bool safe_date_format(const QString& format)
{
    // An empty format passes here; check_spec refuses a blank one before it asks.
    return std::all_of(format.begin(), format.end(), [](QChar c) {
        const ushort u = c.unicode();
        return u >= 0x20 && u <= 0x7E && c != QLatin1Char('"') && c != QLatin1Char('\'') && c != QLatin1Char('\\');
    });
}

Obj parent_node(const mupdf::Document& doc, const QString& name);

// For "a.b.c" each part must be a valid name and the form must have a node "a.b". Without a
// document, or with no dot or only a leading one, the answer is no.
bool dotted_name_of_node(const mupdf::Document* doc, const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (!doc || dot <= 0)
        return false;
    const QStringList parts = name.split(QLatin1Char('.'));
    return std::all_of(parts.begin(), parts.end(), valid_field_name) && !parent_node(*doc, name.left(dot)).is_null();
}

// With doc, a dotted name is taken when its parent is a field node of the document.
// check_format: the date format will be written into the field's scripts.
void check_spec(const FieldSpec& spec, bool check_name, const mupdf::Document* doc = nullptr,
                bool check_format = true)
{
    // The document is asked only when the plain name fails. Callers that pass no document, such as
    // validate and update_field, therefore refuse every dotted name they check.
    if (check_name && !valid_field_name(spec.name) && !dotted_name_of_node(doc, spec.name))
        fail(QStringLiteral("A field needs a name without dots, brackets or backslashes."));
    if ((spec.kind == FieldKind::COMBO || spec.kind == FieldKind::LIST) && spec.options.isEmpty())
        fail(QStringLiteral("Add at least one choice."));
    // Choices and button texts are drawn on the page; one no installed font draws is refused
    // before the field changes.
    const bool choice = spec.kind == FieldKind::COMBO || spec.kind == FieldKind::LIST;
    // A combo box or list without labels is drawn from its options. A radio group's options are
    // hidden values, so only its labels are tested.
    QStringList drawn = spec.labels.isEmpty() && choice ? spec.options : spec.labels;
    if (spec.kind == FieldKind::BUTTON)
        drawn.append(spec.caption);
    if (const QString missing = undrawable(drawn.join(QString()), face(DEFAULT_FAMILY)); !missing.isEmpty())
        throw MissingCharacters(missing);
    if (spec.kind == FieldKind::RADIO) {
        // The options, rectangles and pages are parallel lists, and create_radio indexes them
        // together. An empty option_pages means that all the buttons are on spec.page.
        if (spec.options.size() < 2 || spec.option_rects.size() != spec.options.size() ||
            (!spec.option_pages.isEmpty() && spec.option_pages.size() != spec.options.size()))
            fail(QStringLiteral("A radio group needs at least two buttons."));
        // Each value becomes the on state of its button, and create_radio finds the chosen button
        // by comparing values, so two equal ones would both be switched on.
        const QSet<QString> distinct(spec.options.begin(), spec.options.end());
        const bool blank = std::any_of(spec.options.begin(), spec.options.end(),
                                       [](const QString& o) { return o.trimmed().isEmpty(); });
        if (distinct.size() != spec.options.size() || blank)
            fail(QStringLiteral("Each radio button needs its own value."));
        if (!spec.labels.isEmpty() && spec.labels.size() != spec.options.size())
            fail(QStringLiteral("Each radio button needs its own text (it may be empty)."));
    }
    if (spec.kind == FieldKind::DATE) {
        if (spec.date_format.trimmed().isEmpty())
            fail(QStringLiteral("Choose a date format."));
        // update_field turns this test off when the format stays the same, because nothing is then
        // written into the scripts.
        if (check_format && !safe_date_format(spec.date_format))
            fail(QStringLiteral("A date format can hold only date letters, digits, spaces and separators, "
                                "without quotes or backslashes."));
    }
    // set_button_action refuses an empty address too, but in add_widget it runs only after the
    // widget is on the page. Testing here stops the change before it begins.
    if (spec.kind == FieldKind::BUTTON && spec.action.startsWith(QLatin1String("url:")) &&
        spec.action.mid(4).trimmed().isEmpty())
        fail(QStringLiteral("Type the web address the button opens."));
    // A widget of no size can be neither seen nor clicked again.
    bool sized = spec.kind == FieldKind::RADIO
                     ? std::all_of(spec.option_rects.begin(), spec.option_rects.end(), has_area)
                     : has_area(spec.rect);
    // One flat rectangle among the extra places is enough to refuse the whole spec.
    for (const WidgetPlace& extra : spec.extra_widgets)
        sized = sized && has_area(extra.rect);
    if (!sized)
        fail(QStringLiteral("A field needs a width and a height."));
}

// Makes the form when the catalog has none, so this is for callers about to write. acro_fields and
// parent_node read through the catalog instead and leave a document without a form as it is.
Obj acroform(const mupdf::Document& doc)
{
    Obj catalog = doc.catalog();
    Obj form = catalog.get("AcroForm");
    if (!form.resolve().is_dict()) {
        form = doc.new_dict(3);
        catalog.put("AcroForm", form);
    }
    return form;
}

// The form's /Fields as references, in order, direct array or not.
QList<Obj> acro_fields(const mupdf::Document& doc)
{
    QList<Obj> refs;
    const Obj fields = doc.catalog().get("AcroForm").get("Fields").resolve();
    if (!fields.is_array())
        return refs;
    for (int i = 0; i < fields.len(); ++i)
        refs.append(fields.at(i));
    return refs;
}

// Puts a new array in place of the old /Fields, whether that was direct or a reference, and makes
// the form if need be.
void set_acro_fields(const mupdf::Document& doc, const QList<Obj>& refs)
{
    Obj array = doc.new_array(int(refs.size()));
    for (const Obj& ref : refs)
        array.push(ref);
    acroform(doc).put("Fields", array);
}

// Only the top list is changed; kids of other nodes stay. An entry that is no reference has no
// object number to compare and is kept.
void take_out_of_fields(const mupdf::Document& doc, const QSet<int>& nums)
{
    QList<Obj> refs = acro_fields(doc);
    refs.erase(std::remove_if(refs.begin(), refs.end(),
                              [&](const Obj& r) { return r.is_indirect() && nums.contains(r.num()); }),
               refs.end());
    set_acro_fields(doc, refs);
}

// Doesn't look for an entry already there, so a reference must be added only once or be taken out
// first.
void append_to_fields(const mupdf::Document& doc, const Obj& ref)
{
    QList<Obj> refs = acro_fields(doc);
    refs.append(ref);
    set_acro_fields(doc, refs);
}

// The field node of the form whose full name is `name` and that holds further fields; null
// when there is none.
Obj parent_node(const mupdf::Document& doc, const QString& name)
{
    // Damaged files can have /Kids that lead back to an ancestor. The set of visited nodes ends
    // such a loop, and the depth limit bounds the recursion.
    QSet<int> seen;
    std::function<Obj(const Obj&, int)> search = [&](const Obj& kids, int depth) -> Obj {
        if (!kids.is_array() || depth > 32)
            return Obj();
        for (int i = 0; i < kids.len(); ++i) {
            const Obj node = kids.at(i);
            if (!node.is_indirect() || seen.contains(node.num()))
                continue;
            seen.insert(node.num());
            // A node without /Kids is a single field and can't take another one beneath it, so it
            // is passed over even when its name fits.
            if (!node.get("Kids").resolve().is_array())
                continue;
            if (full_name(node) == name)
                return node;
            if (const Obj found = search(node.get("Kids").resolve(), depth + 1); !found.is_null())
                return found;
        }
        return Obj();
    };
    return search(doc.catalog().get("AcroForm").get("Fields").resolve(), 0);
}

// A field's place in the form: a dotted name (one that another program made and that a
// deletion is now undoing) goes back under its parent, anything else to the top.
void file_field(const mupdf::Document& doc, Obj field, const QString& name)
{
    // "a.b" goes under the node "a" with /T "b". When the form has no node "a", the field goes to
    // the top and its /T is the whole "a.b".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const Obj parent = dot > 0 ? parent_node(doc, name.left(dot)) : Obj();
    if (parent.is_null()) {
        field.put_text("T", name);
        append_to_fields(doc, field);
        return;
    }
    field.put_text("T", name.mid(dot + 1));
    // Both directions are needed: parent_node walks down through /Kids, while name_holder climbs
    // through /Parent.
    field.put("Parent", parent);
    parent.get("Kids").resolve().push(field);
}

// New fields name the form's Helvetica, so the form needs one in its resources.
void ensure_form_font(mupdf::Document& doc)
{
    Obj form = acroform(doc);
    // A Helv that the form already has is left alone, since existing fields may be drawn with it.
    if (form.get("DR").get("Font").get("Helv").resolve().is_dict())
        return;
    const int helv = _helv_font_xref(doc);
    Obj dr = form.get("DR").resolve();
    if (!dr.is_dict()) {
        dr = doc.new_dict(1);
        form.put("DR", dr);
    }
    Obj fonts = dr.get("Font").resolve();
    if (!fonts.is_dict()) {
        fonts = doc.new_dict(1);
        dr.put("Font", fonts);
    }
    fonts.put("Helv", doc.object(helv));
    // The form's own default is kept if it has one. Size 0 in a PDF text setting leaves the size
    // to the reader.
    if (!form.get("DA").is_string())
        form.put_string("DA", "/Helv 0 Tf 0 g");
}

// Deletes the keys outright: a button of a group must not carry them even as null.
void drop_keys(Obj dict, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        dict.del(key);
}

// Three components from 0 to 1, which PDF takes as red, green and blue.
Obj color(const mupdf::Document& doc, double r, double g, double b)
{
    Obj array = doc.new_array(3);
    for (double v : {r, g, b})
        array.push(mupdf::Document::new_real(v));
    return array;
}

// Writes no needless zeros: 12 stays 12 and 10.5 stays 10.5.
QByteArray size_text(double size) { return QByteArray::number(size, 'g', 6); }

QByteArray da_with_size(const QByteArray& da, double size)
{
    // Only the number before Tf is exchanged, so the font and colour stay: with size 9, "/Helv 12
    // Tf 1 0 0 rg" becomes "/Helv 9 Tf 1 0 0 rg". Text without such a number, the empty one
    // included, gives way to the Helvetica default.
    static const QRegularExpression tf(QStringLiteral("[0-9.]+(\\s+Tf)"));
    QString text = QString::fromLatin1(da);
    if (text.contains(tf))
        return text.replace(tf, QString::fromLatin1(size_text(size)) + QStringLiteral("\\1")).toLatin1();
    return "/Helv " + size_text(size) + " Tf 0 g";
}

void write_date_actions(const mupdf::Document& doc, Obj holder, const QString& format)
{
    // An existing /AA is extended, so actions for other events stay; only F and K are replaced.
    Obj aa = holder.get("AA").resolve();
    if (!aa.is_dict()) {
        aa = doc.new_dict(2);
        holder.put("AA", aa);
    }
    // The format is put between double quotes as it is, so it must have passed safe_date_format.
    // The script reads AFDate_FormatEx("mm/dd/yyyy"); and date_format_of finds the format in it
    // again.
    const QByteArray quoted_format = format.toLatin1();
    for (const auto& [key, call] : {std::pair{"F", "AFDate_FormatEx"}, std::pair{"K", "AFDate_KeystrokeEx"}}) {
        Obj action = doc.new_dict(2);
        action.put_name("S", "JavaScript");
        action.put_string("JS", QByteArray(call) + "(\"" + quoted_format + "\");");
        aa.put(key, action);
    }
}

// Each choice is a single string, which PDF uses both as the stored value and as the text shown.
Obj text_array(const mupdf::Document& doc, const QStringList& items)
{
    Obj array = doc.new_array(int(items.size()));
    for (const QString& item : items)
        array.push(mupdf::Document::new_text(item));
    return array;
}

// Gives the widget's own dictionary, not a copy, so whatever a caller puts into it is at once part
// of the widget.
Obj ensure_mk(const mupdf::Document& doc, Obj widget)
{
    Obj mk = widget.get("MK").resolve();
    if (!mk.is_dict()) {
        mk = doc.new_dict(3);
        widget.put("MK", mk);
    }
    return mk;
}

// MuPDF's check mark names ZapfDingbats with WinAnsiEncoding, which maps the mark's code to a
// glyph the font lacks: other readers then show a ticked box empty. The font's own encoding
// is the right one.
void mend_dingbats(const mupdf::Document& doc, int xref)
{
    for (const char* which : {"N", "D"}) {
        Obj states = doc.object(xref).get("AP").get(which).resolve();
        if (!states.is_dict())
            continue;
        // Each state, such as Yes or Off, is an appearance with resources of its own, so every one
        // of them is visited.
        for (int i = 0; i < states.dict_len(); ++i) {
            const Obj fonts = states.value_at(i).get("Resources").get("Font").resolve();
            for (int k = 0; fonts.is_dict() && k < fonts.dict_len(); ++k) {
                Obj font = fonts.value_at(k).resolve();
                if (font.get("BaseFont").is_name("ZapfDingbats"))
                    font.del("Encoding");
            }
        }
    }
}

// MuPDF draws the widget again from its entries. Its button caption knows only the standard
// Latin letters; a caption with others is drawn again in fonts that have them.
void refresh(mupdf::Document& doc, int page, int xref)
{
    // The order matters: both later steps work on the appearance that MuPDF has just written, and
    // the next refresh writes it anew.
    mupdf::refresh_widget(doc, page, xref);
    mend_dingbats(doc, xref);
    const Obj widget = doc.object(xref).resolve();
    const Obj caption = widget.get("MK").get("CA").resolve();
    // The push button test is needed because /CA isn't always a caption: on radio buttons
    // create_radio stores the letter for the mark there.
    if ((field_flags(widget) & FF_PUSHBUTTON) && caption.is_string() && needs_own_text(caption.text()))
        draw_field_text(doc, xref, caption.text());
}

// One widget of the field on the page; gives its object number.
int add_widget(PdfSession& session, const FieldSpec& spec, int page, const FieldRect& rect, FieldKind kind,
               const QString& name)
{
    mupdf::Document& doc = session.doc();
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page);
    // Has to come first, as the /DA written below names Helv.
    ensure_form_font(doc);
    const int xref = mupdf::create_widget(doc, page, pdf_from_unrotated(boxes, qrect(rect)));
    Obj w = doc.object(xref);
    const bool image = kind == FieldKind::BUTTON && spec.action == QLatin1String("image");

    // _flags knows only the choices in the spec; the bits that belong to the kind are added in the
    // switch.
    int flags = _flags(spec);
    switch (kind) {
    case FieldKind::TEXT:
    case FieldKind::DATE: w.put_name("FT", "Tx"); break;
    case FieldKind::CHECKBOX:
    case FieldKind::RADIO: w.put_name("FT", "Btn"); break;
    case FieldKind::COMBO: w.put_name("FT", "Ch"); flags |= FF_COMBO; break;
    case FieldKind::LIST: w.put_name("FT", "Ch"); break;
    case FieldKind::SIGNATURE: w.put_name("FT", "Sig"); break;
    case FieldKind::BUTTON: w.put_name("FT", "Btn"); flags |= FF_PUSHBUTTON; break;
    }
    // Without a dot lastIndexOf gives -1, so mid(0) keeps the whole name. file_field writes /T
    // again once it knows whether the parent exists.
    w.put_text("T", name.mid(name.lastIndexOf(QLatin1Char('.')) + 1));
    w.put_int("Ff", flags);
    w.put_string("DA", "/Helv " + size_text(spec.font_size) + " Tf 0 g");
    Obj mk = ensure_mk(doc, w);
    mk.put("BC", color(doc, 0.35, 0.35, 0.35));
    if (kind == FieldKind::BUTTON && !image)
        mk.put("BG", color(doc, 0.86, 0.86, 0.86));
    else
        mk.put("BG", color(doc, 1, 1, 1));
    Obj bs = doc.new_dict(2);
    bs.put_int("W", 1);
    bs.put_name("S", "S");
    w.put("BS", bs);
    if (kind == FieldKind::BUTTON && !image)
        mk.put_text("CA", spec.caption.isEmpty() ? QStringLiteral("Button") : spec.caption);
    if (!spec.tooltip.isEmpty())
        w.put_text("TU", spec.tooltip);
    if ((kind == FieldKind::TEXT || kind == FieldKind::DATE) && spec.max_length > 0)
        w.put_int("MaxLen", spec.max_length);
    if (kind == FieldKind::DATE)
        write_date_actions(doc, w, spec.date_format);
    if (kind == FieldKind::COMBO || kind == FieldKind::LIST)
        w.put("Opt", text_array(doc, spec.options));
    // A value that is no bool counts as not ticked. "Yes" is also the state name that create_radio
    // later exchanges for the option's value.
    if (kind == FieldKind::CHECKBOX) {
        const bool* on = std::get_if<bool>(&spec.value);
        w.put_name("AS", on && *on ? "Yes" : "Off");
        w.put_name("V", on && *on ? "Yes" : "Off");
    }
    // A list's selection isn't written here; create_field sets it by name once the field is
    // complete.
    if (kind == FieldKind::TEXT || kind == FieldKind::DATE || kind == FieldKind::COMBO) {
        if (const QString* text = std::get_if<QString>(&spec.value); text && !text->isEmpty())
            w.put_text("V", *text);
    }
    // Several widgets of one field are each filed under the same name for the moment, until
    // join_widgets gathers them.
    file_field(doc, w, name);

    // An image button leaves by this branch without a refresh, so its appearance is the one
    // set_image writes. It starts with the prompt, not with a picture.
    if (image) {
        set_button_action(doc, xref, QStringLiteral("image"));
        if (boxes.rotate)
            mk.put_int("R", boxes.rotate);
        set_image(session, page, xref, std::nullopt);
        return xref;
    }
    // Tells whoever draws the widget how far the page is turned. It must be set before the refresh
    // that draws from it.
    if (boxes.rotate)
        mk.put_int("R", boxes.rotate);
    refresh(doc, page, xref);
    // Written after the refresh, which may leave a widget without /A; move_widget and update_field
    // put the entry back for the same reason.
    if (kind == FieldKind::BUTTON)
        set_button_action(doc, xref, spec.action);
    if (kind == FieldKind::CHECKBOX && !spec.labels.isEmpty()) {
        // The text and its box are only noted here; the redraw at the end of create_field works
        // from them.
        w.put_text(LABEL_KEY, spec.labels.first());
        set_label_box(doc, xref, rect);
    }
    return xref;
}

// Widgets made so far, taken away again when making the field fails half-way.
struct Made {
    // Works by scope: the destructor undoes what is recorded here unless done was set. Widgets are
    // recorded once add_widget has returned, and parents holds the numbers of group or joined
    // field nodes.
    PdfSession& session;
    QList<QPair<int, int>> widgets;  // page, xref
    QList<int> parents;
    bool done = false;
    ~Made()
    {
        if (done)
            return;
        // The destructor may run while another exception is on its way, and one leaving it would
        // end the program, so everything is caught and logged.
        try {
            mupdf::Document& doc = session.doc();
            QSet<int> nums(parents.begin(), parents.end());
            for (const auto& [page, xref] : widgets) {
                mupdf::delete_widget(doc, page, xref);
                nums.insert(xref);
            }
            take_out_of_fields(doc, nums);
        } catch (...) {
            log_recovered(QStringLiteral("Removing the widgets of a failed change"), std::current_exception(),
                          QStringLiteral("Already failing; the first error is the one to report."));
        }
    }
};

void create_radio(PdfSession& session, const FieldSpec& spec, Made& made)
{
    // Each button is first made as a check box, which gives it drawn on and off states. The boxes
    // then lose their field entries and become kids of one group node that holds the type, flags
    // and value.
    mupdf::Document& doc = session.doc();
    FieldSpec plain = spec;
    // The value belongs to the group, so each box starts switched off.
    plain.value = std::monostate{};
    const QString* chosen = std::get_if<QString>(&spec.value);
    const bool has_value = chosen && spec.options.contains(*chosen);

    QList<int> xrefs;
    for (int n = 0; n < spec.options.size(); ++n) {
        const int page = spec.option_pages.isEmpty() ? spec.page : spec.option_pages[n];
        // For "form.colour" the temporary names are colour__0, colour__1 and so on. Having no dot,
        // they are filed at the top of the form, which is where take_out_of_fields can remove
        // them.
        const QString own = spec.name.mid(spec.name.lastIndexOf(QLatin1Char('.')) + 1);
        const int xref = add_widget(session, plain, page, spec.option_rects[n], FieldKind::CHECKBOX,
                                    own + QStringLiteral("__") + QString::number(n));
        made.widgets.append({page, xref});
        xrefs.append(xref);
    }

    Obj group = doc.new_dict(6);
    group.put_name("FT", "Btn");
    group.put_int("Ff", RADIO_FLAGS | _flags(spec));
    // A value that is none of the options counts as no choice, and the group starts as Off.
    group.put_name("V", has_value ? _pdf_name_bytes(*chosen).constData() : "Off");
    if (!spec.tooltip.isEmpty())
        group.put_text("TU", spec.tooltip);
    Obj kids = doc.new_array(int(xrefs.size()));
    for (int xref : xrefs)
        kids.push(doc.object(xref));
    group.put("Kids", kids);
    const Obj group_ref = doc.add_object(group);
    made.parents.append(group_ref.num());

    for (int n = 0; n < xrefs.size(); ++n) {
        Obj w = doc.object(xrefs[n]);
        const QByteArray on = _pdf_name_bytes(spec.options[n]);
        // The drawn state is renamed to the option's value: {Yes, Off} becomes {Red, Off} for the
        // option Red. The reference is taken before the key is deleted, and both the normal and
        // the pressed look need the same name.
        for (const char* which : {"N", "D"}) {
            Obj states = w.get("AP").get(which).resolve();
            if (!states.is_dict())
                continue;
            const Obj yes = states.get("Yes");
            if (yes.is_null())
                continue;
            states.del("Yes");
            states.put(on.constData(), yes);
        }
        w.put_name("AS", has_value && *chosen == spec.options[n] ? on.constData() : "Off");
        // These entries now come from the group. A /T left behind would make each button a field
        // of its own beneath it.
        drop_keys(w, {"T", "FT", "Ff", "V", "TU"});
        w.put("Parent", group_ref);
    }
    QSet<int> widget_nums(xrefs.begin(), xrefs.end());
    // The boxes leave the top list before the group enters, so that a reader doesn't meet the
    // buttons both as fields and as kids.
    take_out_of_fields(doc, widget_nums);
    file_field(doc, group_ref, spec.name);

    for (int n = 0; n < xrefs.size(); ++n) {
        Obj w = doc.object(xrefs[n]);
        // Written for every button even when empty, so that the group counts as labelled.
        w.put_text(LABEL_KEY, spec.labels.isEmpty() ? QString() : spec.labels[n]);
        set_label_box(doc, xrefs[n], spec.option_rects[n]);
        ensure_mk(doc, w).put_string("CA", "l");
    }
    // Finds the field by its full name, so the group must already be filed.
    set_field_value(session, spec.name, has_value ? FieldValue(*chosen) : FieldValue(std::monostate{}));
}

// Widgets of one name become kids of one field, so that every reader takes them as one field
// shown in several places and fills them together. Gives the field's object number.
int join_widgets(mupdf::Document& doc, const QList<QPair<int, int>>& widgets, const QString& name)
{
    static const std::initializer_list<const char*> FIELD_KEYS{"FT", "Ff", "V", "TU", "MaxLen", "Opt"};
    // The first widget supplies the entries of the new field. That is enough because create_field
    // makes all of them from one spec.
    const Obj first = doc.object(widgets.first().second);
    Obj field = doc.new_dict(8);
    for (const char* key : FIELD_KEYS)
        if (const Obj value = first.get(key); !value.is_null())
            field.put(key, value);
    Obj kids = doc.new_array(int(widgets.size()));
    for (const auto& widget : widgets)
        kids.push(doc.object(widget.second));
    field.put("Kids", kids);
    const Obj ref = doc.add_object(field);
    QSet<int> nums;
    for (const auto& widget : widgets)
        nums.insert(widget.second);
    // A widget filed under a dotted parent leaves that parent's kids.
    const Obj old_parent = first.get("Parent");
    // Goes backwards, because removing an entry shifts those after it.
    if (Obj old_kids = old_parent.get("Kids").resolve(); old_kids.is_array())
        for (int i = old_kids.len() - 1; i >= 0; --i)
            if (nums.contains(old_kids.at(i).num()))
                old_kids.remove(i);
    for (const auto& widget : widgets) {
        Obj w = doc.object(widget.second);
        drop_keys(w, FIELD_KEYS);
        w.del("T");
        w.put("Parent", ref);
    }
    take_out_of_fields(doc, nums);
    // Only now, with the widgets off the lists, does the joined field take their name and place.
    file_field(doc, ref, name);
    return ref.num();
}

const WidgetRef* find_ref(const FormField& field, int xref)
{
    for (const WidgetRef& w : field.widgets)
        if (w.xref == xref)
            return &w;
    return nullptr;
}

// The node that carries the field's own partial name: the widget when it has /T, else the
// nearest parent with one.
Obj name_holder(const Obj& widget)
{
    // A radio button has no /T, so the climb ends at its group. The limit of 64 steps stops a
    // chain of parents that loops, and without any name the widget itself is given.
    Obj node = widget;
    for (int depth = 0; depth < 64 && node.resolve().is_dict(); ++depth) {
        if (node.get("T").is_string())
            return node;
        node = node.get("Parent");
    }
    return widget;
}

// Renames the field; a field under a parent of a dotted name leaves it to stand on its own,
// so that its full name is exactly the new one.
void rename_node(const mupdf::Document& doc, Obj holder, const QString& name)
{
    // Renaming "a.b" to "c" under the parent would make it "a.c", so the field is taken out of a's
    // kids and filed at the top. A parent without a name adds nothing to the full name, and then
    // only /T changes.
    const Obj parent = holder.get("Parent");
    if (parent.resolve().is_dict() && !full_name(parent).isEmpty()) {
        Obj kids = parent.get("Kids").resolve();
        if (kids.is_array()) {
            for (int i = kids.len() - 1; i >= 0; --i)
                if (kids.at(i).is_indirect() && kids.at(i).num() == holder.num())
                    kids.remove(i);
        }
        // Entries the field inherited stay with it.
        for (const char* key : {"FT", "Ff", "V", "DA", "Opt", "MaxLen", "TU"})
            if (holder.get(key).is_null() && !inherited(parent, key).is_null())
                holder.put(key, inherited(parent, key));
        // Without the parent the field hangs on nothing, so it has to be listed in /Fields to be
        // found.
        holder.del("Parent");
        append_to_fields(doc, holder);
    }
    holder.put_text("T", name);
}

}  // namespace

// The dot is refused because it separates the levels of a full name. A name of spaces alone counts
// as empty.
bool valid_field_name(const QString& name)
{
    if (name.trimmed().isEmpty())
        return false;
    return !std::any_of(name.begin(), name.end(), [](QChar c) {
        return c == QLatin1Char('.') || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('\\');
    });
}

// Has no document to look in, so a dotted name fails here even where create_field would accept it.
void FieldSpec::validate() const { check_spec(*this, true); }

// A choice that doesn't suit the kind is ignored, such as multiline on a list. The bits for radio,
// push button and combo box aren't included; callers add or keep those.
int _flags(const FieldSpec& spec)
{
    int flags = 0;
    if (spec.read_only)
        flags |= FF_READ_ONLY;
    if (spec.required)
        flags |= FF_REQUIRED;
    if (spec.multiline && spec.kind == FieldKind::TEXT)
        flags |= FF_MULTILINE;
    if (spec.multiselect && spec.kind == FieldKind::LIST)
        flags |= FF_MULTISELECT;
    if (spec.editable_combo && spec.kind == FieldKind::COMBO)
        flags |= FF_COMBO_EDIT;
    return flags;
}

QSet<QString> field_names(const PdfSession& session)
{
    QSet<QString> names;
    for (const FormField& f : list_fields(session))
        names.insert(f.name);
    return names;
}

// Always adds a number, even when the base itself is free: with Text1 and Text2 taken, "Text"
// gives Text3. Characters that valid_field_name refuses become underscores, so "a.b" gives a_b1.
QString unique_name(const PdfSession& session, const QString& base)
{
    QString clean = base;
    for (QChar& c : clean)
        if (c == QLatin1Char('.') || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('\\'))
            c = QLatin1Char('_');
    if (clean.isEmpty())
        clean = QStringLiteral("Field");
    const QSet<QString> taken = field_names(session);
    for (int n = 1;; ++n) {
        const QString name = clean + QString::number(n);
        if (!taken.contains(name))
            return name;
    }
}

void create_field(PdfSession& session, const FieldSpec& spec)
{
    // All checks on the spec, the name and the pages come before the first widget is made.
    check_spec(spec, true, &session.doc());
    if (field_names(session).contains(spec.name))
        fail(QStringLiteral("There is already a field named %1.").arg(quoted(spec.name)));
    const int pages = session.doc().page_count();
    // spec.page has to be in the document even for a radio group whose buttons name their own
    // pages.
    QList<int> used{spec.page};
    used.append(spec.option_pages);
    for (const WidgetPlace& extra : spec.extra_widgets)
        used.append(extra.page);
    if (std::any_of(used.begin(), used.end(), [pages](int p) { return p < 0 || p >= pages; }))
        fail(QStringLiteral("That page isn't in the document."));

    // From here on a throw takes the recorded widgets away again.
    Made made{session, {}, {}};
    if (spec.kind == FieldKind::RADIO) {
        create_radio(session, spec, made);
    } else {
        made.widgets.append({spec.page, add_widget(session, spec, spec.page, spec.rect, spec.kind, spec.name)});
        for (const WidgetPlace& extra : spec.extra_widgets)
            made.widgets.append({extra.page, add_widget(session, spec, extra.page, extra.rect, spec.kind, spec.name)});
        // The joined node is recorded as well, because from then on it is the node listed in
        // /Fields in place of its widgets.
        if (made.widgets.size() > 1)
            made.parents.append(join_widgets(session.doc(), made.widgets, spec.name));
        if (spec.kind == FieldKind::LIST) {
            if (const QStringList* items = std::get_if<QStringList>(&spec.value); items && !items->isEmpty())
                set_field_value(session, spec.name, *items);
        }
    }
    // The redraw still runs under the guard, so a failure there also removes the new field. Only
    // after it is the guard released.
    redraw(session, spec.name);
    made.done = true;
    session.mark_modified();
}

FieldSpec field_spec(const PdfSession& session, const QString& name)
{
    // The reverse of create_field: the spec given back is meant to make the field again, as
    // replace_field does when its change fails. The first widget gives the page and rectangle, the
    // others become extra places.
    const FormField f = get_field(session, name);
    const mupdf::Document& doc = session.doc();
    const WidgetRef& first = f.widgets.first();
    const Obj w = doc.object(first.xref);
    FieldSpec spec;
    spec.name = f.name;
    spec.kind = f.kind;
    spec.page = first.page;
    spec.rect = first.rect;
    const Obj tu = inherited(w, "TU").resolve();
    spec.tooltip = tu.is_string() ? tu.text() : QString();
    spec.read_only = f.read_only;
    spec.font_size = da_size(doc, first.xref);
    auto extras = [&] {
        QList<WidgetPlace> places;
        for (qsizetype i = 1; i < f.widgets.size(); ++i)
            places.append({f.widgets[i].page, f.widgets[i].rect});
        return places;
    };
    // Push buttons return early with a caption and action, leaving the value, length and choice
    // settings at their defaults.
    if (f.kind == FieldKind::BUTTON) {
        const Obj ca = w.get("MK").get("CA").resolve();
        spec.caption = ca.is_string() ? ca.text() : QString();
        spec.action = button_action(doc, first.xref);
        spec.extra_widgets = extras();
        return spec;
    }
    spec.value = f.value;
    spec.required = f.required;
    spec.multiline = f.multiline;
    spec.multiselect = f.multiselect;
    spec.editable_combo = f.editable_combo;
    spec.max_length = f.max_length;
    spec.date_format = f.date_format;
    if (f.kind == FieldKind::RADIO) {
        bool all_labelled = true;
        bool one_page = true;
        for (qsizetype i = 0; i < f.widgets.size(); ++i) {
            const WidgetRef& ref = f.widgets[i];
            // A button without a known on state gets a value from its place, Choice1 for the
            // first, because check_spec asks for one that isn't blank.
            spec.options.append(ref.on_state.value_or(QStringLiteral("Choice%1").arg(i + 1)));
            spec.option_rects.append(ref.rect);
            spec.labels.append(ref.label.value_or(QString()));
            spec.option_pages.append(ref.page);
            all_labelled = all_labelled && ref.label.has_value();
            one_page = one_page && ref.page == first.page;
        }
        // Labels are for all buttons or for none, so a group with only some of them is read as one
        // without.
        if (!all_labelled)
            spec.labels.clear();
        // An empty list stands for spec.page, which was set from the first button.
        if (one_page)
            spec.option_pages.clear();
        return spec;
    }
    spec.options = f.options;
    spec.extra_widgets = extras();
    if (f.kind == FieldKind::CHECKBOX && first.label)
        spec.labels = QStringList{*first.label};
    return spec;
}

FieldSpec delete_field(PdfSession& session, const QString& name)
{
    // Read before anything goes, since the spec returned at the end can't be gathered from a
    // deleted field.
    const FieldSpec spec = field_spec(session, name);
    const FormField field = get_field(session, name);
    mupdf::Document& doc = session.doc();
    QSet<int> noted;
    bool any_label = false;
    for (const WidgetRef& ref : field.widgets) {
        const Obj w = doc.object(ref.xref);
        noted.insert(ref.xref);
        // A widget without a name of its own belongs to a parent node, and that node is what
        // /Fields lists. Noting both covers either shape.
        if (!w.get("T").is_string() && w.get("Parent").is_indirect())
            noted.insert(w.get("Parent").num());
        any_label = any_label || ref.label.has_value();
    }
    // Labels are found through the field's name, so they go while the field still exists.
    if (any_label)
        remove_labels(session, field.name);
    for (const WidgetRef& ref : field.widgets)
        mupdf::delete_widget(doc, ref.page, ref.xref);
    take_out_of_fields(doc, noted);
    session.mark_modified();
    return spec;
}

FieldSpec replace_field(PdfSession& session, const QString& old_name, const FieldSpec& spec)
{
    // Checked first, so that a spec that can't be made leaves the old field untouched.
    check_spec(spec, true, &session.doc());
    get_field(session, old_name);
    // Keeping the old name is fine, because the old field is gone by the time create_field looks
    // for duplicates.
    if (spec.name != old_name && field_names(session).contains(spec.name))
        fail(QStringLiteral("There is already a field named %1.").arg(quoted(spec.name)));
    const FieldSpec old = delete_field(session, old_name);
    // By now the old field is deleted, so it is made anew from its spec before the first error
    // goes on to the caller.
    try {
        create_field(session, spec);
    } catch (...) {
        create_field(session, old);
        throw;
    }
    return old;
}

// Gives back the rectangle from before the move in the same coordinates it takes, so passing that
// in again moves the widget back.
FieldRect move_widget(PdfSession& session, int page_index, int xref, const FieldRect& rect)
{
    mupdf::Document& doc = session.doc();
    std::optional<Obj> widget = _load_widget(doc, page_index, xref);
    if (!widget)
        fail(QStringLiteral("That field is no longer on the page."));
    QString name;
    FieldKind kind = FieldKind::TEXT;
    for (const FormField& f : list_fields(session)) {
        if (find_ref(f, xref)) {
            name = f.name;
            kind = f.kind;
            break;
        }
    }
    if (name.isEmpty())
        fail(QStringLiteral("That field is no longer on the page."));
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, page_index);
    const FieldRect shown =
        frect(unrotated_from_pdf(boxes, number_rect(widget->get("Rect")).value_or(QRectF())));
    // For a button with a text, the rectangle is the box around mark and text together. That box
    // is stored and the redraw lays out from it; /Rect isn't set directly. Without a stored box
    // the previous place is the widget's own rectangle.
    if (radio_label(doc, xref)) {
        const FieldRect previous = label_box(doc, xref).value_or(shown);
        set_label_box(doc, xref, rect);
        redraw(session, name);
        session.mark_modified();
        return previous;
    }
    // Both entries are held from before the refresh, which may drop /A or change /AS. Without
    // putting them back, a moved button could lose its action and a ticked box its tick.
    const Obj as = widget->get("AS");
    const Obj action = widget->get("A");
    put_pdf_rect(doc, *widget, "Rect", boxes, qrect(rect));
    refresh(doc, page_index, xref);
    if (!action.is_null() && widget->get("A").is_null())
        widget->put("A", action);
    if ((kind == FieldKind::CHECKBOX || kind == FieldKind::RADIO) && as.is_name())
        widget->put("AS", as);
    redraw(session, name);
    session.mark_modified();
    return shown;
}

void update_field(PdfSession& session, const QString& name, const FieldSpec& spec)
{
    // A field another program named with dots keeps its name through other changes, and an
    // unchanged date format is not written again.
    QString old_format;
    // A loop instead of get_field, so that an unknown name leaves the format empty and the spec is
    // checked first.
    for (const FormField& f : list_fields(session))
        if (f.name == name)
            old_format = f.date_format;
    // No document is passed, so a new name may not hold dots, while an unchanged dotted one isn't
    // checked at all.
    check_spec(spec, spec.name != name, nullptr, spec.date_format != old_format);
    const FormField field = get_field(session, name);
    if (spec.kind != field.kind)
        fail(QStringLiteral("Changing the kind of field means recreating it."));
    const bool renamed = spec.name != name;
    if (renamed && field_names(session).contains(spec.name))
        fail(QStringLiteral("There is already a field named %1.").arg(quoted(spec.name)));
    mupdf::Document& doc = session.doc();
    const bool any_label = std::any_of(field.widgets.begin(), field.widgets.end(),
                                       [](const WidgetRef& w) { return w.label.has_value(); });
    // Labels are tied to the field's name, so they are removed under the old one and drawn again
    // after the renaming.
    if (renamed && any_label)
        remove_labels(session, name);

    const WidgetRef& first = field.widgets.first();
    if (field.kind == FieldKind::RADIO) {
        const Obj w = doc.object(first.xref);
        // Flags and tooltip belong to the group, which is the button's parent. Only these and the
        // name change in this branch; options, texts and places stay as they are.
        Obj group = w.get("Parent").resolve().is_dict() ? w.get("Parent") : w;
        if (renamed)
            rename_node(doc, name_holder(w), spec.name);
        group.put_int("Ff", RADIO_FLAGS | _flags(spec));
        if (spec.tooltip.isEmpty())
            group.del("TU");
        else
            group.put_text("TU", spec.tooltip);
        if (renamed && any_label)
            redraw(session, spec.name);
        session.mark_modified();
        return;
    }
    if (field.kind == FieldKind::BUTTON) {
        const bool was_image = button_action(doc, first.xref) == QLatin1String("image");
        // The two sorts of button are built differently, one with a drawn picture and no caption,
        // so a switch makes the field anew.
        if (was_image != (spec.action == QLatin1String("image"))) {
            replace_field(session, name, spec);
            return;
        }
    }

    // The bits a spec decides. All others are carried over from the old flags: a read-only push
    // button made writable loses FF_READ_ONLY but keeps FF_PUSHBUTTON.
    constexpr long long SPEC_BITS = FF_READ_ONLY | FF_REQUIRED | FF_MULTILINE | FF_MULTISELECT | FF_COMBO_EDIT;
    for (const WidgetRef& ref : field.widgets) {
        std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref);
        if (!widget)
            continue;
        Obj holder = name_holder(*widget);
        // Widgets of one field share a holder, so after the first is renamed the rest already have
        // the new full name and are passed over.
        if (renamed && full_name(*widget) != spec.name)
            rename_node(doc, holder, spec.name);
        holder.put_int("Ff", (field_flags(*widget) & ~SPEC_BITS) | _flags(spec));
        if (spec.tooltip.isEmpty())
            holder.del("TU");
        else
            holder.put_text("TU", spec.tooltip);
        const Obj da = widget->get("DA");
        widget->put_string("DA", da_with_size(da.is_string() ? da.string_bytes() : QByteArray(), spec.font_size));
        if (field.kind == FieldKind::TEXT || field.kind == FieldKind::DATE) {
            // Zero means no limit, which PDF expresses by leaving the entry out.
            if (spec.max_length > 0)
                holder.put_int("MaxLen", spec.max_length);
            else
                holder.del("MaxLen");
        }
        if (field.kind == FieldKind::DATE && spec.date_format != field.date_format) {
            // The scripts are rewritten where they are: on the widget if it has /AA of its own,
            // else on the field.
            const Obj scripts = widget->get("AA").resolve().is_dict() ? *widget : holder;
            write_date_actions(doc, scripts, spec.date_format);
        }
        // Unchanged choices keep the display texts another program gave them.
        if ((field.kind == FieldKind::COMBO || field.kind == FieldKind::LIST) && spec.options != field.options)
            holder.put("Opt", text_array(doc, spec.options));
        const bool push = field.kind == FieldKind::BUTTON && spec.action != QLatin1String("image");
        if (push)
            ensure_mk(doc, *widget).put_text("CA", spec.caption.isEmpty() ? QStringLiteral("Button") : spec.caption);
        // Kept across the refresh. For "other" set_button_action changes nothing, so putting this
        // entry back is what preserves an action from another program.
        const Obj action = widget->get("A");
        refresh(doc, ref.page, ref.xref);
        if (!action.is_null() && widget->get("A").is_null())
            widget->put("A", action);
        if (field.kind == FieldKind::BUTTON)
            set_button_action(doc, ref.xref, spec.action);
    }
    redraw(session, spec.name);
    session.mark_modified();
}

// Stacks the buttons below each other, each as high as its text needs at the common width. Without
// labels, rectangles or the radio kind, the spec comes back unchanged.
FieldSpec fit_radio(const PdfSession& session, const FieldSpec& spec, const std::optional<QPointF>& top_left,
                    const std::optional<double>& width)
{
    if (spec.kind != FieldKind::RADIO || spec.labels.isEmpty() || spec.option_rects.isEmpty())
        return spec;
    const PageGeometry page = page_geometry(session, spec.page);
    // A size of zero or less means none was chosen, and the standard radio text size stands in for
    // measuring.
    const double size = spec.font_size > 0 ? spec.font_size : RADIO_TEXT_SIZE;
    // Works in displayed coordinates, so that the stack runs down the page as it is seen even when
    // the page is rotated.
    const QRectF first = to_display(page, qrect(spec.option_rects.first()));
    QPointF at = top_left.value_or(first.topLeft());
    const double w = std::max(width.value_or(first.width()), radio_min_width(size));
    const double gap = 0.6 * size;
    FieldSpec out = spec;
    out.option_rects.clear();
    for (const QString& label : spec.labels) {
        const double h = radio_fit_height(w, label, size);
        out.option_rects.append(frect(from_display(page, QRectF(at.x(), at.y(), w, h))));
        // With size 10 the gap is 6 points: a button at 100 that is 14 high puts the next at 120.
        at.ry() += h + gap;
    }
    out.rect = out.option_rects.first();
    return out;
}

FieldSpec fit_checkbox(const PdfSession& session, const FieldSpec& spec)
{
    // A check box without a label entry keeps its rectangle; one with an empty text is resized to
    // a bare square below.
    if (spec.kind != FieldKind::CHECKBOX || spec.labels.isEmpty())
        return spec;
    const PageGeometry page = page_geometry(session, spec.page);
    const QSizeF shown_page = page.displayed_size();
    const double size = spec.font_size > 0 ? spec.font_size : RADIO_TEXT_SIZE;
    const QString label = spec.labels.first();
    const QRectF box = to_display(page, qrect(spec.rect));
    double x0 = box.left();
    double y0 = box.top();
    double w = 0;
    double h = 0;
    if (!label.trimmed().isEmpty()) {
        // A box wider than three text sizes is taken as the width wanted, a smaller one only as a
        // place. At size 10, 120 is kept, while 20 gives CHECKBOX_TEXT_WIDTH.
        w = box.width() > 3 * size ? box.width() : CHECKBOX_TEXT_WIDTH;
        w = std::max(w, radio_min_width(size));
        const double room = shown_page.width() - x0 - 4;
        // Four points stay free at the page's right edge. On a page 600 wide, a width of 200 at
        // 450 has room 146 and shrinks to it, provided the minimum width fits. At 550 there is
        // only room 46, so the box keeps its width and moves left to 396.
        if (w > room) {
            if (room >= std::max(radio_min_width(size), 100.0))
                w = room;
            else
                x0 = std::max(4.0, shown_page.width() - w - 4);
        }
        h = radio_fit_height(w, label, size);
    } else {
        // Without text only the mark needs space: at size 10 a square of 12.5 points.
        w = h = 1.15 * size + 1;
    }
    // Keeps four points free at the bottom: on a page 800 high, a box 20 high starts at 776 at the
    // latest. The outer max wins for a box taller than the page, which then starts at 4.
    y0 = std::max(4.0, std::min(y0, shown_page.height() - h - 4));
    FieldSpec out = spec;
    out.rect = frect(from_display(page, QRectF(x0, y0, w, h)));
    return out;
}

}  // namespace vivuruzoriz::forms
