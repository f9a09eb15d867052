/*
 * Draws check boxes and radio buttons with their label beside them, as two separate things: a
 * widget just big enough for the circle or box, and the text as a tagged mark on the page.
 * radio_layout holds the geometry; button_parts applies it to the whole label box and splits that
 * into the button's rectangle and the text's. redraw first removes a field's old text marks, then
 * draws each widget and places its text again. It also refreshes lists, unsigned signatures and
 * image buttons. Labelled buttons with no stored label box are the old style, which
 * upgrade_old_buttons finds and redraws.
 */
#include "core/forms/labelled_buttons.h"

#include "core/forms/buttons.h"
#include "core/forms/field_objects.h"
#include "core/forms/fields_internal.h"
#include "core/forms/labelled_buttons_internal.h"
#include "core/forms/widget_appearances.h"
#include "core/forms/widget_appearances_internal.h"
#include "core/markup/appearance.h"
#include "core/markup/placed_text.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/fonts_pages.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// Distance of a curve's control points as a share of the radius, for a quarter circle drawn as one
// Bézier curve: radius 10 gives 5.52.
constexpr double CIRCLE_K = 0.5523;

// Content streams need plain decimals with a dot: 'f' rules out exponents, and QString::number
// ignores the user's locale.
QString n2(double v) { return QString::number(v, 'f', 2); }

// Letters Helvetica lacks are drawn by render in fonts that have them, and measured so.
double text_width(const QString& text, double size)
{
    // The padding on both sides is taken off so that both branches give the bare width of the
    // text.
    if (needs_own_text(text))
        return layout_size(text, size).width() - 2 * PADDING;
    return mupdf::base14_text_width("helv", text, size);
}

// A size of 0 in a field's default appearance means automatic, so it gets a fixed size here.
double effective_size(double size) { return size > 0 ? size : RADIO_TEXT_SIZE; }

// Where the text begins beside a circle of full size: at size 10, 11.5 + 4 + 1 = 16.5. It must
// stay in step with text_x in radio_layout, or radio_fit_height would wrap lines at another width
// than the drawing does.
double text_start(double size) { return 1.15 * size + std::max(3.0, 0.4 * size) + 1; }

QString circle(double cx, double cy, double r)
{
    const double k = CIRCLE_K * r;
    // Four quarter arcs starting at the right end, with no painting operator, so the caller adds B
    // or f. Each arg call fills the lowest numbers still open, so the second one carries on at %9.
    return QStringLiteral("%1 %2 m %3 %4 %5 %6 %7 %8 c %9 %10 %11 %12 %13 %14 c ")
               .arg(n2(cx + r), n2(cy), n2(cx + r), n2(cy + k), n2(cx + k), n2(cy + r), n2(cx), n2(cy + r))
               .arg(n2(cx - k), n2(cy + r), n2(cx - r), n2(cy + k), n2(cx - r), n2(cy)) +
           QStringLiteral("%1 %2 %3 %4 %5 %6 c %7 %8 %9 %10 %11 %12 c h")
               .arg(n2(cx - r), n2(cy - k), n2(cx - k), n2(cy - r), n2(cx), n2(cy - r))
               .arg(n2(cx + k), n2(cy - r), n2(cx + r), n2(cy - k), n2(cx + r), n2(cy));
}

// Both looks of one labelled widget, in its own frame: clipped to it, the drawing of `inner`
// around the centred circle (centre x, centre y, radius).
void write_looks(mupdf::Document& doc, int xref, double size, const std::optional<QString>& on_name,
                 const std::function<QStringList(const RadioLayout&, bool)>& inner)
{
    const double s = effective_size(size);
    auto look = [&](bool on) {
        return _form_xobject(
            doc, xref,
            [&](double w, double h) {
                // The clip sits between q and Q so that it ends with this drawing.
                QStringList ops{QStringLiteral("q 0 0 %1 %2 re W n").arg(n2(w), n2(h))};
                // An empty label makes radio_layout centre the circle in the frame.
                ops << inner(radio_layout(w, h, QString(), s), on);
                ops << QStringLiteral("Q");
                return ops;
            },
            false);
    };
    const int off = look(false);
    const int on = look(true);
    // The key of the ticked look must be the state name the widget's AS takes, or no look is shown
    // when it is on.
    Obj states = doc.new_dict(2);
    states.put(_pdf_name_bytes(on_name.value_or(QStringLiteral("Yes"))).constData(), doc.object(on));
    states.put("Off", doc.object(off));
    // A new AP replaces the old one whole, so earlier looks for pressing or hovering go with it.
    Obj ap = doc.new_dict(1);
    ap.put("N", states);
    doc.object(xref).put("AP", ap);
}

}  // namespace

// Fills lines greedily and never splits a word: one wider than the width stands alone and runs
// over. Runs of spaces are kept, since splitting yields empty words that are joined again.
QStringList wrap_label(const QString& text, double width, double size)
{
    // "\r\n" comes first so that it counts as one break and not two.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
    QStringList lines;
    for (const QString& paragraph : text.split(breaks)) {
        QString line;
        // Tells "no word yet" from a first word that is empty, as in text that begins with a
        // space.
        bool started = false;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            if (!started) {
                line = word;
                started = true;
                continue;
            }
            const QString tried = line + QLatin1Char(' ') + word;
            if (!line.isEmpty() && text_width(tried, size) > width) {
                lines << line;
                line = word;
            } else {
                line = tried;
            }
        }
        // Runs for an empty paragraph too, so "a", a blank line and "b" give three lines, and
        // empty text gives one.
        lines << line;
    }
    return lines;
}

// Works in a frame with its origin at the bottom left and y up. Without a label the circle is
// centred; with one it stands at the left, level with the first line.
RadioLayout radio_layout(double width, double height, const QString& label, double size)
{
    const double s = effective_size(size);
    // The circle shrinks to fit a box narrower or lower than 1.15 times the text size.
    const double d = std::min({1.15 * s, width, height});
    RadioLayout out;
    out.r = d / 2;
    if (label.isEmpty()) {
        out.cx = width / 2;
        out.cy = height / 2;
        return out;
    }
    const double text_x = d + std::max(3.0, 0.4 * s) + 1;
    // Leaves 2 points free at the right, and wraps at no less than one text size however narrow
    // the box is.
    const QStringList lines = wrap_label(label, std::max(width - text_x - 2, s), s);
    const double leading = 1.2 * s;
    double first = height - 1 - 0.8 * s;
    // One line in a box lower than two lines is centred: size 10 in height 15 puts the baseline at
    // (15 - 7) / 2 = 4. Otherwise text hangs from the top.
    if (lines.size() == 1 && height < 2 * leading)
        first = (height - 0.7 * s) / 2;
    // The circle's middle is lifted a third of the size above the baseline, but held half a point
    // inside the top edge.
    out.cy = std::min(first + 0.33 * s, height - out.r - 0.5);
    out.cx = out.r + 0.5;
    for (int n = 0; n < lines.size(); ++n) {
        const double baseline = first - n * leading;
        // Lines that would fall below the box are dropped. At size 10 and height 40 the baselines
        // are 31, 19, 7 and -5; the last is under -2, so three lines stay.
        if (baseline < -0.2 * s)
            break;
        out.lines.append({text_x, baseline, lines[n]});
    }
    return out;
}

double radio_fit_height(double width, const QString& label, double size)
{
    const double s = effective_size(size);
    const double d = 1.15 * s;
    if (label.isEmpty())
        return d + 1;
    const QStringList lines = wrap_label(label, std::max(width - text_start(s) - 2, s), s);
    // Room for the circle or for all the lines, whichever is more: two lines at size 10 need 12 +
    // 10.5 + 2 = 24.5, which radio_layout fills without dropping one.
    return std::max(d + 1, (lines.size() - 1) * 1.2 * s + 1.05 * s + 2);
}

double radio_min_width(double size) { return text_start(size) + 3 * size; }

ButtonParts button_parts(const PageGeometry& page, const FieldRect& box, const QString& label, double size)
{
    const double s = effective_size(size);
    // The split is made on the page as displayed and mapped back afterwards, so the circle stands
    // left of the text as read on a turned page too.
    const QRectF shown = to_display(page, QRectF(QPointF(box.x0, box.y0), QPointF(box.x1, box.y1)).normalized());
    const RadioLayout l = radio_layout(shown.width(), shown.height(), label, s);
    // The layout counts y up from the bottom and the display counts down, hence bottom minus cy:
    // bottom 100, cy 7.3 and r 5.75 give 86.95 to 98.45.
    const QRectF circle_shown(QPointF(shown.left() + l.cx - l.r, shown.bottom() - l.cy - l.r),
                              QPointF(shown.left() + l.cx + l.r, shown.bottom() - l.cy + l.r));
    const QRectF button = from_display(page, circle_shown);
    ButtonParts parts;
    parts.button = {button.left(), button.top(), button.right(), button.bottom()};
    // Without a label text_rect stays unset, which tells draw_labelled to place no text.
    if (l.lines.isEmpty())
        return parts;
    const double text_x = l.lines.first().x;
    // Width and height are those of the text as displayed, since label_source lays it out upright.
    // The floor of 1 keeps its page from having no width.
    parts.text_width = std::max(shown.width() - text_x, 1.0);
    parts.text_height = shown.height();
    const QRectF text_shown(shown.left() + text_x, shown.top(), parts.text_width, parts.text_height);
    const QRectF text = from_display(page, text_shown);
    parts.text_rect = FieldRect{text.left(), text.top(), text.right(), text.bottom()};
    // Lines are moved into the text's own frame, with y now down from its top: a baseline of 4 in
    // height 15 becomes 11.
    for (const PlacedLine& line : l.lines)
        parts.lines.append({line.x - text_x, shown.height() - line.y, line.text});
    return parts;
}

void draw_radio_button(mupdf::Document& doc, int xref, const QString& label, double size,
                       const std::optional<QString>& on_name)
{
    // The text is drawn as a page mark, so the widget shows only the circle.
    Q_UNUSED(label);
    write_looks(doc, xref, size, on_name, [](const RadioLayout& l, bool on) {
        // Half a point off the radius keeps the 1-point outline inside the clip.
        QStringList ops{QStringLiteral("q 1 g 0.35 G 1 w %1 B Q").arg(circle(l.cx, l.cy, std::max(l.r - 0.5, 0.5)))};
        if (on)
            ops << QStringLiteral("q 0.15 g %1 f Q").arg(circle(l.cx, l.cy, 0.45 * l.r));
        return ops;
    });
}

void draw_checkbox(mupdf::Document& doc, int xref, const QString& label, double size,
                   const std::optional<QString>& on_name)
{
    Q_UNUSED(label);
    write_looks(doc, xref, size, on_name, [](const RadioLayout& l, bool on) {
        // The square is 1 point smaller than the circle's diameter, leaving room for its outline.
        const double side = std::max(2 * l.r - 1, 1.0);
        const double x = l.cx - side / 2;
        const double y = l.cy - side / 2;
        QStringList ops{QStringLiteral("q 1 g 0.35 G 1 w %1 %2 %3 %3 re B Q").arg(n2(x), n2(y), n2(side))};
        if (on)
            ops << QStringLiteral("q 0.15 G %1 w 1 J 1 j %2 %3 m %4 %5 l %6 %7 l S Q")
                       .arg(n2(std::max(0.12 * side, 0.8)), n2(x + 0.2 * side), n2(y + 0.5 * side),
                            n2(x + 0.42 * side), n2(y + 0.22 * side), n2(x + 0.82 * side), n2(y + 0.8 * side));
        return ops;
    });
    Obj widget = doc.object(xref);
    Obj mk = widget.get("MK").resolve();
    if (!mk.is_dict()) {
        mk = doc.new_dict(1);
        widget.put("MK", mk);
    }
    // "4" is the check mark in ZapfDingbats, so software that builds its own look draws a tick
    // too. An MK already there keeps its other entries.
    mk.put_string("CA", "4");
}

// Writes the tag that remove_labels parses to find a field's marks, so the "field" key and the
// escaping must stay valid JSON.
QString label_spec(const QString& field, const QString& button)
{
    auto json_string = [](const QString& text) {
        QString out = QStringLiteral("\"");
        for (const QChar c : text) {
            const ushort u = c.unicode();
            if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
                out += QLatin1Char('\\') + c;
            else if (u < 0x20 || u > 0x7E)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
        return out + QLatin1Char('"');
    };
    // Both values go into one arg call, so a "%2" inside a field name is left as it is.
    return QStringLiteral("{\"field\":%1,\"button\":%2}").arg(json_string(field), json_string(button));
}

// Makes a one-page PDF of the label's text at the size of its rectangle. Lines come with y down
// from the top and are turned to y up as they are written.
QByteArray label_source(double width, double height, const QList<PlacedLine>& lines, double size)
{
    const double s = effective_size(size);
    mupdf::Document doc = mupdf::Document::create();
    Obj font = doc.new_dict(4);
    font.put_name("Type", "Font");
    font.put_name("Subtype", "Type1");
    font.put_name("BaseFont", "Helvetica");
    font.put_name("Encoding", "WinAnsiEncoding");
    Obj fonts = doc.new_dict(1);
    fonts.put("Helv", doc.add_object(font));
    Obj resources = doc.new_dict(2);
    resources.put("Font", fonts);
    Obj forms = doc.new_dict(1);
    QByteArray ops;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const PlacedLine& line = lines[i];
        // Skipping a blank line moves nothing, since each line carries its own baseline.
        if (line.text.isEmpty())
            continue;
        if (needs_own_text(line.text)) {
            const EmbeddedForm form = embed_form(doc, render(line.text, s));
            // The line's index makes the name unique among the page's resources.
            const QByteArray name = "L" + QByteArray::number(i);
            forms.put(name.constData(), doc.object(form.num));
            const QPointF at = _own_text_origin(line.text, s, form, QPointF(line.x, height - line.y));
            ops += "q 1 0 0 1 " + n2(at.x()).toLatin1() + ' ' + n2(at.y()).toLatin1() + " cm /" + name + " Do Q\n";
            continue;
        }
        ops += "BT 0 g /Helv " + n2(s).toLatin1() + " Tf " + n2(line.x).toLatin1() + ' ' +
               n2(height - line.y).toLatin1() + " Td " + pdf_string(latin1_or_question(line.text)) + " Tj ET\n";
    }
    resources.put("XObject", forms);
    doc.insert_page(-1, QRectF(0, 0, width, height), 0, resources, ops);
    return finish_pdf(doc);
}

namespace {

bool labelled(const WidgetRef& w) { return w.label.has_value(); }

bool is_button_kind(FieldKind kind) { return kind == FieldKind::CHECKBOX || kind == FieldKind::RADIO; }

void draw_labelled(PdfSession& session, const FormField& field, const WidgetRef& ref)
{
    mupdf::Document& doc = session.doc();
    std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref);
    if (!widget)
        return;
    const double size = effective_size(da_size(doc, ref.xref));
    const PageGeometry geometry = page_geometry(doc, ref.page);
    const ButtonParts parts = button_parts(geometry, ref.rect, ref.label.value_or(QString()), size);
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, ref.page);
    // Keeps the whole label box on the widget before Rect shrinks to the button alone. Its
    // presence is also what old_style_buttons goes by.
    set_label_box(doc, ref.xref, ref.rect);
    // Must come before the drawing, whose circle or box is fitted to the widget's frame.
    put_pdf_rect(doc, *widget, "Rect", boxes,
                 QRectF(QPointF(parts.button.x0, parts.button.y0), QPointF(parts.button.x1, parts.button.y1)));
    QString button;
    if (field.kind == FieldKind::CHECKBOX) {
        draw_checkbox(doc, ref.xref, QString(), size, ref.on_state);
        // A value that isn't a bool leaves the box unticked.
        const bool* on = std::get_if<bool>(&field.value);
        set_checkbox_state(doc, ref.xref, ref.on_state, on && *on);
    } else {
        draw_radio_button(doc, ref.xref, QString(), size, ref.on_state);
        const QString* chosen = std::get_if<QString>(&field.value);
        // Comparing with an empty on_state gives false, so the name is only read below when there
        // is one.
        const bool on = chosen && ref.on_state == *chosen;
        widget->put_name("AS", on ? _pdf_name_bytes(*ref.on_state).constData() : "Off");
        button = ref.on_state.value_or(QString());
    }
    if (parts.text_rect) {
        const FieldRect& t = *parts.text_rect;
        // The tag carries the field's name and, for a radio button, its state; a check box leaves
        // the second part empty.
        _place_label(session, ref.page, QRectF(QPointF(t.x0, t.y0), QPointF(t.x1, t.y1)),
                     label_source(parts.text_width, parts.text_height, parts.lines, size),
                     label_spec(field.name, button));
    }
}

}  // namespace

void redraw(PdfSession& session, const QString& name)
{
    const FormField field = get_field(session, name);
    mupdf::Document& doc = session.doc();
    if (is_button_kind(field.kind) && std::any_of(field.widgets.begin(), field.widgets.end(), labelled)) {
        // Done once, before the loop: it removes the marks of the whole field, so inside the loop
        // it would wipe the text just placed for earlier widgets.
        remove_labels(session, field.name);
        for (const WidgetRef& ref : field.widgets)
            if (labelled(ref))
                draw_labelled(session, field, ref);
    }
    for (const WidgetRef& ref : field.widgets) {
        std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref);
        if (!widget)
            continue;
        if (field.kind == FieldKind::LIST) {
            QList<int> chosen;
            if (const QStringList* items = std::get_if<QStringList>(&field.value))
                for (const QString& item : *items)
                    if (field.options.contains(item))
                        chosen.append(int(field.options.indexOf(item)));
            // The list shows the labels where there are any; the chosen rows are positions in
            // options, so both lists must run in the same order.
            const QStringList texts = field.labels.isEmpty() ? field.options : field.labels;
            _draw_list_appearance(doc, ref.xref, texts, chosen, field.multiselect);
        } else if (field.kind == FieldKind::SIGNATURE) {
            // A signature with a value is left as it is; only an unsigned one gets the empty look.
            if (_field_holder(*widget).get("V").is_null())
                draw_empty_signature(doc, ref.xref);
        } else if (field.kind == FieldKind::BUTTON && button_action(doc, ref.xref) == QLatin1String("image")) {
            set_image(session, ref.page, ref.xref, stored_picture(doc, ref.xref));
        }
    }
}

QStringList old_style_buttons(const PdfSession& session, const std::optional<QList<FormField>>& fields)
{
    QStringList names;
    const mupdf::Document& doc = session.doc();
    for (const FormField& field : fields ? *fields : list_fields(session)) {
        if (!is_button_kind(field.kind))
            continue;
        for (const WidgetRef& ref : field.widgets) {
            if (ref.label && !label_box(doc, ref.xref)) {
                names.append(field.name);
                // One such widget is enough, and stopping here lists each field once.
                break;
            }
        }
    }
    return names;
}

int upgrade_old_buttons(PdfSession& session)
{
    // Names are gathered before any redraw, since redrawing stores the label box this search looks
    // for.
    const QStringList names = old_style_buttons(session);
    for (const QString& name : names)
        redraw(session, name);
    // A form with nothing to upgrade isn't marked as changed.
    if (!names.isEmpty())
        session.mark_modified();
    return int(names.size());
}

}  // namespace vivuruzoriz::forms
