/*
 * Builds the looks PDF form widgets are shown with: check boxes, radio buttons, list boxes and
 * empty signature fields are drawn from scratch, and a drawn text value can be set again in fonts
 * that have its letters. The drawing functions hand over a callback that gives content operators
 * for a width and height; _form_xobject turns these into a form object in the document, with box,
 * matrix and resources. List boxes and signatures then go through _write_widget_appearance, which
 * hangs that object into the widget's /AP, while check boxes and radio buttons hang in an on and
 * an off look themselves. draw_field_text works the other way round: it edits an existing look, so
 * MuPDF must have drawn the value before it is called.
 */
#include "core/forms/widget_appearances.h"

#include "core/forms/field_objects.h"
#include "core/forms/fields.h"
#include "core/forms/fields_internal.h"
#include "core/forms/widget_appearances_internal.h"

#include "core/fonts/fallback.h"
#include "core/markup/appearance.h"
#include "core/markup/placed_text.h"
#include "core/base/error_log.h"

#include <QMap>
#include <QPointF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// Fixed notation matters here: PDF content has no exponent form, so a tiny value must come out as
// 0.00 and not as 1e-05.
QString n2(double v) { return QString::number(v, 'f', 2); }

// An /MK colour as "r g b": three numbers as they are, one grey repeated; CMYK or anything
// else is no colour.
std::optional<QString> mk_color(const Obj& value)
{
    const Obj a = value.resolve();
    if (!a.is_array())
        return std::nullopt;
    // An empty array passes the loop and ends as no colour at the size check below, the same as a
    // missing entry.
    QList<double> v;
    for (int i = 0; i < a.len(); ++i) {
        const Obj n = a.at(i).resolve();
        if (!n.is_number())
            return std::nullopt;
        v.append(n.to_real());
    }
    if (v.size() == 1)
        v = {v[0], v[0], v[0]};
    if (v.size() != 3)
        return std::nullopt;
    return QStringLiteral("%1 %2 %3").arg(n2(v[0]), n2(v[1]), n2(v[2]));
}

// The matrices turn without shifting: at 90 degrees the corner (w, h) lands on (-h, w), outside
// the positive quarter. That is fine because a reader fits the transformed /BBox onto the widget's
// /Rect. Angles other than these three count as unrotated.
const char* rotation_matrix(int rotation)
{
    switch (rotation) {
    case 90: return "0 1 -1 0 0 0";
    case 180: return "-1 0 0 -1 0 0";
    case 270: return "0 -1 1 0 0 0";
    default: return "1 0 0 1 0 0";
    }
}

// The tick polyline in a square box of side s at (x, y), lower-left corner.
QString tick_path(double x, double y, double s)
{
    // For s = 10 at the origin the stroke runs (2, 5), (4.2, 2.2), (8.2, 8). The path strokes
    // itself with S, so the caller sets colour and line width before it.
    return QStringLiteral("%1 %2 m %3 %4 l %5 %6 l S")
        .arg(n2(x + 0.2 * s), n2(y + 0.5 * s), n2(x + 0.42 * s), n2(y + 0.22 * s), n2(x + 0.82 * s),
             n2(y + 0.8 * s));
}

}  // namespace

// Gives one byte for each UTF-16 unit, so a character outside the basic plane becomes two question
// marks.
QByteArray latin1_or_question(const QString& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out.append(c.unicode() < 256 ? char(c.unicode()) : '?');
    return out;
}

// Where the drawing of text made by render goes so that its first baseline starts at
// baseline_start: its box has PADDING around the text, and its first line the ascent of the
// face the whole text is laid out in.
QPointF _own_text_origin(const QString& text, double size, const EmbeddedForm& form, const QPointF& baseline_start)
{
    // The form's origin is its lower left corner with y upwards, so the baseline has to be counted
    // from the top. With a padding of 2, a drawn size of 10, an ascent of 0.9 and a form 16 high,
    // it lies 16 - 2 - 9 = 5 above the lower edge, and the form goes 5 below the wanted baseline.
    const double drawn = clamp_size(size);
    const double ascent = face_for(text, DEFAULT_FAMILY).ascent;
    return {baseline_start.x() - PADDING, baseline_start.y() - (form.height - PADDING - drawn * ascent)};
}

// Writes a PDF literal string, brackets included. Unescaped parentheses could end the string
// early, and a raw carriage return would be read back as a line feed, so both line break
// characters are written as escapes.
QByteArray pdf_string(const QByteArray& latin1)
{
    QByteArray out("(");
    for (const char c : latin1) {
        if (c == '(' || c == ')' || c == '\\')
            out.append('\\');
        if (c == '\r')
            out.append("\\r");
        else if (c == '\n')
            out.append("\\n");
        else
            out.append(c);
    }
    out.append(')');
    return out;
}

// Gives the number of a new form object and leaves the widget as it is; the caller has to put the
// object into /AP. `inner` is called once, with the size as seen upright. `box` asks for the
// rectangular background and border from /MK.
int _form_xobject(mupdf::Document& doc, int xref, const AppearanceOps& inner, bool box,
                  const QMap<QByteArray, int>* xobjects, const QMap<QByteArray, int>* fonts)
{
    const Obj widget = doc.object(xref);
    const QRectF rect = number_rect(widget.get("Rect")).value_or(QRectF());
    double w = std::abs(rect.width());
    double h = std::abs(rect.height());
    const Obj mk = widget.get("MK");
    const Obj r = mk.get("R").resolve();
    int rotation = 0;
    // Brings negative and oversized angles into 0 to 359: -90 becomes 270 and 450 becomes 90.
    if (r.is_number())
        rotation = ((int(r.to_int()) % 360) + 360) % 360;
    // The callback draws in the upright frame and /Matrix turns the result: a widget 20 wide and
    // 100 high with /R 90 is drawn as 100 by 20.
    if (rotation == 90 || rotation == 270)
        std::swap(w, h);

    QStringList ops;
    if (box) {
        if (const std::optional<QString> bg = mk_color(mk.get("BG")))
            ops << QStringLiteral("q %1 rg 0 0 %2 %3 re f Q").arg(*bg, n2(w), n2(h));
        // The path runs half a line width inside the edge, since /BBox clips: with w = 20 it goes
        // from 0.5 to 19.5 and the stroke covers exactly 0 to 20.
        if (const std::optional<QString> bc = mk_color(mk.get("BC")))
            ops << QStringLiteral("q 1 w %1 RG 0.5 0.5 %2 %3 re s Q").arg(*bc, n2(w - 1), n2(h - 1));
    }
    ops << inner(w, h);

    Obj dict = doc.new_dict(6);
    dict.put_name("Type", "XObject");
    dict.put_name("Subtype", "Form");
    Obj bbox = doc.new_array(4);
    // Rounded like the operators, so the box and what is drawn up to its edge agree.
    for (double v : {0.0, 0.0, w, h})
        bbox.push(mupdf::Document::new_real(n2(v).toDouble()));
    dict.put("BBox", bbox);
    Obj matrix = doc.new_array(6);
    for (const QByteArray& part : QByteArray(rotation_matrix(rotation)).split(' '))
        matrix.push(mupdf::Document::new_int(part.toInt()));
    dict.put("Matrix", matrix);
    const QString content = ops.join(QLatin1Char('\n'));
    Obj resources = doc.new_dict(2);
    // Only a look that writes text names the font: a tick or a box with it would keep an
    // unused font in the file after flattening.
    if (fonts && !fonts->isEmpty()) {
        Obj dict = doc.new_dict(int(fonts->size()));
        for (auto it = fonts->cbegin(); it != fonts->cend(); ++it)
            dict.put(it.key().constData(), doc.object(it.value()));
        resources.put("Font", dict);
    } else if (content.contains(QLatin1String(" Tf"))) {
        // The key has to be the /Helv that the operators name. A caller that passes its own fonts
        // does not get this entry and must list every font its operators use.
        Obj dict = doc.new_dict(1);
        dict.put("Helv", doc.object(_helv_font_xref(doc)));
        resources.put("Font", dict);
    }
    // Looked at only now, after `inner` has run: _draw_list_appearance fills its map while it
    // draws, so an earlier look would find it empty and the labels' forms would be missing from
    // the resources.
    if (xobjects && !xobjects->isEmpty()) {
        Obj forms = doc.new_dict(int(xobjects->size()));
        for (auto it = xobjects->cbegin(); it != xobjects->cend(); ++it)
            forms.put(it.key().constData(), doc.object(it.value()));
        resources.put("XObject", forms);
    }
    dict.put("Resources", resources);
    return doc.add_stream(latin1_or_question(content), dict).num();
}

// For widgets with a single look; those with on and off states need a dictionary under /N and
// build it themselves.
void _write_widget_appearance(mupdf::Document& doc, int xref, const AppearanceOps& inner,
                              const QMap<QByteArray, int>* xobjects, const QMap<QByteArray, int>* fonts)
{
    const int form = _form_xobject(doc, xref, inner, true, xobjects, fonts);
    Obj widget = doc.object(xref);
    Obj ap = widget.get("AP").resolve();
    if (!ap.is_dict() || widget.get("AP").is_indirect()) {
        // A look dictionary shared with other widgets is not changed for them.
        Obj own = doc.new_dict(3);
        for (const char* which : {"D", "R"})
            if (ap.is_dict() && ap.get(which))
                own.put(which, ap.get(which));
        ap = own;
        widget.put("AP", ap);
    }
    ap.put("N", doc.object(form));
    // A pressed or rollover look that is a single stream would still show the old drawing, so it
    // is pointed at the new one. Dictionaries of states are left alone.
    for (const char* which : {"D", "R"})
        if (ap.get(which).is_stream())
            ap.put(which, doc.object(form));
}

void set_checkbox_state(const mupdf::Document& doc, int xref, const std::optional<QString>& on_name, bool on)
{
    const QByteArray name = on ? _pdf_name_bytes(on_name.value_or(QStringLiteral("Yes"))) : QByteArray("Off");
    Obj widget = doc.object(xref);
    // /AS picks the look out of the /N dictionary, so the name has to be the key the on look was
    // stored under. Only this widget's /AS changes; other widgets of the same field keep theirs.
    widget.put_name("AS", name.constData());
    const Obj parent = widget.get("Parent");
    Obj holder = parent.resolve().is_dict() && parent.get("T").is_string() ? parent : widget;
    holder.put_name("V", name.constData());
}

// `selected` holds indexes into `labels`. Each call draws the rows from the first label on and
// replaces the widget's normal look.
void _draw_list_appearance(mupdf::Document& doc, int xref, const QStringList& labels,
                           const QList<int>& selected, bool multiselect)
{
    const double da = da_size(doc, xref);
    // A size of 0 or less gives no usable row height, so 11 stands in, with rows 12.65 high.
    const double size = da > 0 ? da : 11;
    const double row = 1.15 * size;
    for (const QString& label : labels)
        if (needs_own_text(label))
            face_runs(label, face(DEFAULT_FAMILY));  // refuse before drawing
    // Labels the standard font can't draw, each in fonts that have its letters.
    QMap<QByteArray, int> own;
    _write_widget_appearance(doc, xref, [&](double w, double h) {
        QStringList ops{QStringLiteral("/Tx BMC"), QStringLiteral("q 1 1 %1 %2 re W n").arg(n2(w - 2), n2(h - 2))};
        const double side = 0.75 * size;
        for (int i = 0; i < labels.size(); ++i) {
            // Rows go down from one unit below the top edge. With h = 40 and size 11 the bottoms
            // are 26.35, 13.7 and 1.05; a fourth would be at -11.6.
            const double top = h - 1 - i * row;
            const double bottom = top - row;
            // A row that does not fit whole ends the list, so labels further down are not drawn
            // even when they are selected.
            if (bottom < 0)
                break;
            const bool chosen = selected.contains(i);
            if (chosen)
                ops << QStringLiteral("q %1 rg 1 %2 %3 %4 re f Q").arg(LIST_HIGHLIGHT, n2(bottom), n2(w - 2), n2(row));
            double x = 2;
            if (multiselect) {
                // Centres the small check box in its row; white fill keeps it visible on the
                // highlight.
                const double by = bottom + (row - side) / 2;
                ops << QStringLiteral("q 0.8 w 1 g %1 RG 3 %2 %3 %3 re B Q")
                           .arg(chosen ? QStringLiteral("1 1 1") : QStringLiteral("0.35 0.35 0.35"), n2(by), n2(side));
                if (chosen)
                    ops << QStringLiteral("q %1 RG 1.2 w 1 J 1 j %2 Q").arg(LIST_HIGHLIGHT, tick_path(3, by, side));
                // The small box spans 3 to 3 + side, which leaves 3 units before the text.
                x = 2 + side + 4;
            }
            if (needs_own_text(labels[i])) {
                TextOptions options;
                options.color = chosen ? std::array<double, 3>{1, 1, 1} : std::array<double, 3>{0, 0, 0};
                const EmbeddedForm form = embed_form(doc, render(labels[i], size, options));
                // The index makes the name unique within this look; the same name goes into the
                // map for the resources and into the Do operator.
                const QByteArray name = "VAVILabel" + QByteArray::number(i);
                own.insert(name, form.num);
                const QPointF at = _own_text_origin(labels[i], size, form, QPointF(x, top - size));
                ops << QStringLiteral("q 1 0 0 1 %1 %2 cm /%3 Do Q")
                           .arg(n2(at.x()), n2(at.y()), QString::fromLatin1(name));
                continue;
            }
            // The label is appended after arg() has filled its markers, so a label containing %1
            // stays as it is.
            ops << QStringLiteral("BT %1 rg /Helv %2 Tf %3 %4 Td ")
                           .arg(chosen ? QStringLiteral("1 1 1") : QStringLiteral("0 0 0"), n2(size), n2(x), n2(top - size)) +
                       QString::fromLatin1(pdf_string(latin1_or_question(labels[i]))) + QStringLiteral(" Tj ET");
        }
        ops << QStringLiteral("Q EMC");
        return ops;
    }, &own);
}

void _draw_plain_checkbox(mupdf::Document& doc, int xref, const QByteArray& on_name)
{
    const auto look = [&](bool on) {
        return _form_xobject(doc, xref, [on](double w, double h) {
            QStringList ops;
            // The off look has no operators of its own and shows just the background and border.
            if (on) {
                // The tick fills most of the square in the middle of the box.
                const double side = 0.8 * std::min(w, h);
                // The stroke grows with the tick but stays at least 0.8 wide: a 14 unit box has a
                // side of 11.2 and a stroke of 1.34, while a 6 unit box would get 0.58 and is
                // given 0.8.
                ops << QStringLiteral("q 0 G %1 w 1 J 1 j %2 Q")
                           .arg(n2(std::max(0.12 * side, 0.8)), tick_path((w - side) / 2, (h - side) / 2, side));
            }
            return ops;
        });
    };
    const int off = look(false);
    const int on = look(true);
    Obj states = doc.new_dict(2);
    states.put(on_name.constData(), doc.object(on));
    states.put("Off", doc.object(off));
    // A fresh dictionary replaces the whole /AP, so earlier pressed and rollover looks go too. The
    // widget's /AS is not touched here and has to name one of the two states for a look to show.
    Obj ap = doc.new_dict(1);
    ap.put("N", states);
    doc.object(xref).put("AP", ap);
}

namespace {

// A circle of radius r round (cx, cy) as four Bezier curves, counter-clockwise.
QString circle_path(double cx, double cy, double r)
{
    // The distance of the control points along the tangents that makes a Bezier curve follow a
    // quarter circle closely; for r = 10 it is about 5.52. The path ends with h and no painting
    // operator, so callers add f or s.
    const double k = 0.5523 * r;
    return QStringLiteral("%1 %2 m %1 %3 %4 %5 %6 %5 c %7 %5 %8 %3 %8 %2 c %8 %9 %7 %10 %6 %10 c %4 %10 %1 %9 %1 %2 c h")
        .arg(n2(cx + r), n2(cy), n2(cy + k), n2(cx + k), n2(cy + r), n2(cx), n2(cx - k), n2(cx - r), n2(cy - k),
             n2(cy - r));
}

}  // namespace

void _draw_plain_radio(mupdf::Document& doc, int xref, const QByteArray& on_name)
{
    // The colours are read here because the shared rectangle drawing is switched off below:
    // background and border have to follow the circle.
    const Obj mk = doc.object(xref).get("MK");
    const std::optional<QString> bg = mk_color(mk.get("BG"));
    const std::optional<QString> bc = mk_color(mk.get("BC"));
    const auto look = [&](bool on) {
        return _form_xobject(doc, xref, [&, on](double w, double h) {
            // Half a unit inside the shorter side, so the 1 unit border is not clipped: a 20 by 20
            // widget gets r = 9.5 and a dot of radius about 4.3. The lower limit keeps the radius
            // positive in a tiny widget.
            const double r = std::max(0.5, std::min(w, h) / 2 - 0.5);
            QStringList ops;
            if (bg)
                ops << QStringLiteral("q %1 rg %2 f Q").arg(*bg, circle_path(w / 2, h / 2, r));
            if (bc)
                ops << QStringLiteral("q 1 w %1 RG %2 s Q").arg(*bc, circle_path(w / 2, h / 2, r));
            if (on)
                ops << QStringLiteral("q 0 g %1 f Q").arg(circle_path(w / 2, h / 2, 0.45 * r));
            return ops;
        }, false);
    };
    const int off = look(false);
    const int on = look(true);
    Obj states = doc.new_dict(2);
    states.put(on_name.constData(), doc.object(on));
    states.put("Off", doc.object(off));
    Obj ap = doc.new_dict(1);
    ap.put("N", states);
    doc.object(xref).put("AP", ap);
}

void draw_empty_signature(mupdf::Document& doc, int xref)
{
    _write_widget_appearance(doc, xref, [](double w, double h) {
        // The text size follows the height within 3 to 8, and the line lies above the text. For h
        // = 50 the size is 8, the line is at 14 and the baseline at 5. The factor 1.4 keeps the
        // baseline at least 0.2 above the lower edge, which is reached at size 3.
        const double s = std::clamp(0.22 * h, 3.0, 8.0);
        const double b = std::max(1.4 * s, 0.28 * h);
        return QStringList{
            QStringLiteral("q 0.55 G 0.6 w 4 %1 m %2 %1 l S Q").arg(n2(b), n2(w - 4)),
            QStringLiteral("BT 0.45 g /Helv %1 Tf 4 %2 Td (Sign here) Tj ET").arg(n2(s), n2(b - s - 1)),
        };
    });
}

bool needs_own_text(const QString& text)
{
    // Line breaks need no glyph, so they are taken out for this test; otherwise a value of several
    // lines could count as undrawable because of them.
    const QString drawn = QString(text).remove(QChar('\n')).remove(QChar('\r'));
    return !face(DEFAULT_FAMILY).has_glyphs(drawn);
}

// Replaces the first text block of the widget's normal look with a call to a form holding the text
// in the program's own fonts. Size, position and colour are taken from the block that goes. Text
// the default face can draw leaves the look unchanged, and so does a look in which one of the
// needed parts cannot be found.
void draw_field_text(mupdf::Document& doc, int xref, const QString& text)
{
    if (!needs_own_text(text))
        return;
    // MuPDF's drawing stays where its text cannot be found; said in the log, since the
    // value's letters outside the standard fonts are then not drawn.
    const auto kept = [xref](const char* why) {
        log_note(QStringLiteral("Drawing a form field's value"),
                 QStringLiteral("Widget %1: %2; MuPDF's own drawing of the value stays.").arg(xref).arg(
                     QString::fromLatin1(why)));
    };
    Obj widget = doc.object(xref).resolve();
    TextOptions options;
    options.font = DEFAULT_FAMILY;
    // Checked before the appearance changes.
    face_runs(QString(text).remove(QChar('\n')).remove(QChar('\r')), face(DEFAULT_FAMILY));
    const Obj ap = widget.get("AP").resolve().get("N");
    if (!ap.is_stream())
        return kept("it has no appearance stream");
    // Latin-1 maps each byte to one character and back, so the untouched parts of the stream
    // survive the toLatin1() further down byte for byte.
    const QString stream = QString::fromLatin1(ap.read_stream());
    // The lazy match stops at the first ET. The two groups catch the white space around the block,
    // which goes back in with the replacement so that neighbouring operators do not run together.
    static const QRegularExpression block(QStringLiteral("(^|\\s)BT\\s.*?\\sET(\\s|$)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch found = block.match(stream);
    if (!found.hasMatch())
        return kept("its appearance has no text block");
    const QString body = found.captured(0);
    static const QRegularExpression tf(QStringLiteral("([-+0-9.]+)\\s+Tf"));
    static const QRegularExpression td(QStringLiteral("([-+0-9.]+)\\s+([-+0-9.]+)\\s+Td"));
    static const QRegularExpression tm(QStringLiteral("(?:[-+0-9.]+\\s+){4}([-+0-9.]+)\\s+([-+0-9.]+)\\s+Tm"));
    static const QRegularExpression grey(QStringLiteral("([-+0-9.]+)\\s+g\\b"));
    static const QRegularExpression rgb(QStringLiteral("([-+0-9.]+)\\s+([-+0-9.]+)\\s+([-+0-9.]+)\\s+rg\\b"));
    const auto size_hit = tf.match(body);
    // The first Td gives the position; only without one are the last two numbers of a Tm taken.
    auto at = td.match(body);
    if (!at.hasMatch())
        at = tm.match(body);
    if (!size_hit.hasMatch() || !at.hasMatch())
        return kept("its text block sets no font size or position");
    const double size = size_hit.captured(1).toDouble();
    if (size <= 0)
        return kept("its text block's font size is not positive");
    // An rg in the block wins over a g; with neither, the default colour of TextOptions stays.
    if (const auto c = rgb.match(body); c.hasMatch())
        options.color = {c.captured(1).toDouble(), c.captured(2).toDouble(), c.captured(3).toDouble()};
    else if (const auto g = grey.match(body); g.hasMatch())
        options.color = {g.captured(1).toDouble(), g.captured(1).toDouble(), g.captured(1).toDouble()};
    const double x = at.captured(1).toDouble();
    double y = at.captured(2).toDouble();
    const Obj bbox = ap.resolve().get("BBox").resolve();
    const bool multiline = (field_flags(widget) & 4096) != 0;
    // MuPDF starts a multi-line value one line above the box and moves down by a line
    // before each line it writes; the first of those moves gives the first baseline.
    if (multiline) {
        // Searched from behind the position already used, so that one is not found twice. A start
        // of 2 100 Td followed by 0 -12 Td gives a baseline at 88.
        const auto next = td.match(body, at.capturedEnd());
        if (next.hasMatch())
            y += next.captured(2).toDouble();
    }
    // The text's left offset is kept free on the right as well: a box 200 wide with x = 2 wraps at
    // 196. The lower limit of 1 keeps the width positive in a very narrow box.
    if (multiline && bbox.is_array() && bbox.len() == 4)
        options.wrap_width = std::max(1.0, bbox.at(2).to_real() - bbox.at(0).to_real() - 2 * x);
    const QString shown = multiline ? text : QString(text).remove(QChar('\n')).remove(QChar('\r'));
    // The same clamped size goes to the drawing and to the origin, since the baseline would be off
    // if the two differed.
    const double drawn_size = clamp_size(size);
    const EmbeddedForm form = embed_form(doc, render(shown, drawn_size, options));
    const QPointF origin = _own_text_origin(shown, drawn_size, form, QPointF(x, y));
    // Only the BT to ET block is swapped, so clipping and marked content around it still apply to
    // the new drawing.
    const QString replacement = QStringLiteral("%1q 1 0 0 1 %2 %3 cm /VAVIValue Do Q%4")
                                    .arg(found.captured(1), QString::number(origin.x(), 'f', 3),
                                         QString::number(origin.y(), 'f', 3), found.captured(2));
    QString updated = stream;
    updated.replace(found.capturedStart(), found.capturedLength(), replacement);
    doc.update_stream(ap, updated.toLatin1());
    Obj ap_dict = ap.resolve();
    Obj resources = ap_dict.get("Resources");
    if (!resources.resolve().is_dict()) {
        ap_dict.put("Resources", doc.new_dict(1));
        resources = ap_dict.get("Resources");
    }
    resources = resources.resolve();
    if (!resources.get("XObject").resolve().is_dict())
        resources.put("XObject", doc.new_dict(1));
    // The key is the name the replacement calls with Do; drawing the field again overwrites the
    // entry instead of adding another.
    resources.get("XObject").resolve().put("VAVIValue", doc.object(form.num));
    // The fonts MuPDF chose for the value are no longer drawn with; left in, they would
    // stay in the file as unused (often unembedded) fonts, also after flattening. A new
    // dictionary, since the old one may be shared.
    const Obj fonts = resources.get("Font").resolve();
    if (fonts.is_dict()) {
        Obj kept = doc.new_dict(fonts.dict_len());
        for (int i = 0; i < fonts.dict_len(); ++i) {
            const QByteArray key = fonts.key_at(i);
            // Searches the new content, where the replaced block no longer counts as a use. The
            // lookahead demands the end of the name, so /F10 does not keep a font called F1.
            const QRegularExpression use(QStringLiteral("/%1(?=[\\s/\\[<(]|$)")
                                             .arg(QRegularExpression::escape(QString::fromLatin1(key))));
            if (use.match(updated).hasMatch())
                kept.put(key.constData(), fonts.value_at(i));
        }
        if (kept.dict_len() > 0)
            resources.put("Font", kept);
        else
            resources.del("Font");
    }
}

}  // namespace vivuruzoriz::forms
