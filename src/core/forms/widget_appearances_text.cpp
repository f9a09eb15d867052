// The program's own look of a text field or dropdown: its value laid out as the field's
// entries ask (size, colour, alignment, lines, comb cells), in the standard Helvetica when
// that has every letter, else in the program's fonts, embedded. MuPDF's own look knows only
// the standard Latin fonts and names fonts it doesn't embed for the rest.
#include "core/forms/widget_appearances.h"

#include "core/forms/field_objects.h"
#include "core/forms/fields.h"
#include "core/forms/fields_internal.h"
#include "core/forms/widget_appearances_internal.h"

#include "core/fonts/fallback.h"
#include "core/markup/appearance.h"
#include "core/markup/placed_text.h"
#include "core/mupdf/fonts_pages.h"
#include "core/mupdf/ocr_engine.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// Drawn in the program's own sans, so that every value's font travels with the file.
const QString FIELD_FAMILY = QStringLiteral("Noto Sans");

QString n3(double v) { return QString::number(v, 'f', 3); }

struct TextLook {
    double size = 0;  // 0: automatic
    std::array<double, 3> color{0, 0, 0};
    int quadding = 0;
    double border = 1;
    bool multiline = false;
    int comb = 0;  // cells; 0 when not a comb field
};

// The default appearance: the widget's own /DA, inherited, else the form's.
void read_da(const mupdf::Document& doc, const Obj& widget, TextLook& look)
{
    Obj da = inherited(widget, "DA").resolve();
    if (!da.is_string())
        da = doc.catalog().get("AcroForm").get("DA").resolve();
    if (!da.is_string())
        return;
    const QString text = QString::fromLatin1(da.string_bytes());
    static const QRegularExpression tf(QStringLiteral(R"(([-+0-9.]+)\s+Tf\b)"));
    static const QRegularExpression grey(QStringLiteral(R"((?:^|\s)([-+0-9.]+)\s+g\b)"));
    static const QRegularExpression rgb(QStringLiteral(R"((?:^|\s)([-+0-9.]+)\s+([-+0-9.]+)\s+([-+0-9.]+)\s+rg\b)"));
    static const QRegularExpression cmyk(
        QStringLiteral(R"((?:^|\s)([-+0-9.]+)\s+([-+0-9.]+)\s+([-+0-9.]+)\s+([-+0-9.]+)\s+k\b)"));
    if (const auto m = tf.match(text); m.hasMatch())
        look.size = std::max(0.0, m.captured(1).toDouble());
    const auto unit = [](const QString& v) { return std::clamp(v.toDouble(), 0.0, 1.0); };
    if (const auto m = rgb.match(text); m.hasMatch())
        look.color = {unit(m.captured(1)), unit(m.captured(2)), unit(m.captured(3))};
    else if (const auto g = grey.match(text); g.hasMatch())
        look.color = {unit(g.captured(1)), unit(g.captured(1)), unit(g.captured(1))};
    else if (const auto k = cmyk.match(text); k.hasMatch()) {
        const double black = unit(k.captured(4));
        look.color = {(1 - unit(k.captured(1))) * (1 - black), (1 - unit(k.captured(2))) * (1 - black),
                      (1 - unit(k.captured(3))) * (1 - black)};
    }
}

TextLook read_look(const mupdf::Document& doc, const Obj& widget)
{
    TextLook look;
    read_da(doc, widget, look);
    Obj q = inherited(widget, "Q").resolve();
    if (!q.is_number())
        q = doc.catalog().get("AcroForm").get("Q").resolve();
    look.quadding = q.is_number() ? int(std::clamp(q.to_int(), 0LL, 2LL)) : 0;
    const Obj bs_w = widget.get("BS").get("W").resolve();
    const Obj border = widget.get("Border").resolve();
    if (bs_w.is_number())
        look.border = std::max(0.0, bs_w.to_real());
    else if (border.is_array() && border.len() >= 3 && border.at(2).resolve().is_number())
        look.border = std::max(0.0, border.at(2).resolve().to_real());
    const long long flags = field_flags(widget);
    const bool text_field = inherited(widget, "FT").resolve().is_name("Tx");
    look.multiline = text_field && (flags & FF_MULTILINE);
    const Obj max_len = inherited(widget, "MaxLen").resolve();
    if (text_field && !look.multiline && (flags & (1 << 24)) && max_len.is_number() && max_len.to_int() > 0)
        look.comb = int(std::min(max_len.to_int(), 10000LL));
    return look;
}

// One piece of text drawn at a baseline. A value the standard Helvetica draws is written in
// it, as every reader has it and the file stays small; any other is drawn in the program's
// fonts, embedded, scaled from the size it was rendered at.
class Placer {
public:
    Placer(mupdf::Document& doc, const TextLook& look, bool standard) : doc_(doc), standard_(standard)
    {
        options_.color = look.color;
        options_.font = FIELD_FAMILY;
    }

    // Width of the text at size 1.
    double width(const QString& text) const
    {
        if (text.isEmpty())
            return 0;
        if (standard_)
            return mupdf::base14_text_width("helv", text, 1);
        return std::max(0.0, layout_size(text, MAX_SIZE, options_).width() - 2 * PADDING) / MAX_SIZE;
    }
    void place(const QString& text, double size, double x, double baseline, QStringList& ops)
    {
        if (text.trimmed().isEmpty() || size <= 0)
            return;
        if (standard_) {
            const QByteArray bytes = mupdf::winansi_bytes(text).value_or(QByteArray());
            const auto& c = options_.color;
            ops << QStringLiteral("BT %1 %2 %3 rg /Helv %4 Tf %5 %6 Td %7 Tj ET")
                       .arg(n3(c[0]), n3(c[1]), n3(c[2]), n3(size), n3(x), n3(baseline),
                            QString::fromLatin1(pdf_string(bytes)));
            return;
        }
        const double drawn = clamp_size(size);
        const double k = size / drawn;
        const EmbeddedForm form = embed_form(doc_, render(text, drawn, options_));
        const double ascent = face_for(text, FIELD_FAMILY).ascent;
        const QByteArray name = "VAVIValue" + QByteArray::number(forms_.size());
        forms_.insert(name, form.num);
        // The form has PADDING round the text, its first baseline `ascent` below that.
        const double ox = x - k * PADDING;
        const double oy = baseline - k * (form.height - PADDING - drawn * ascent);
        ops << QStringLiteral("q %1 0 0 %1 %2 %3 cm /%4 Do Q").arg(n3(k), n3(ox), n3(oy), QString::fromLatin1(name));
    }
    const QMap<QByteArray, int>& forms() const { return forms_; }

private:
    mupdf::Document& doc_;
    bool standard_ = false;
    TextOptions options_;
    QMap<QByteArray, int> forms_;
};

QStringList comb_ops(Placer& placer, const QString& text, const TextLook& look, double w, double h)
{
    QStringList ops;
    const double size = look.size > 0 ? look.size : std::max(1.0, std::min(h, w / look.comb));
    const double cell = w / look.comb;
    const double baseline = h - 0.8 * size - (h - size) / 2;
    const QList<uint> points = text.toUcs4();
    for (int i = 0; i < points.size() && i < look.comb; ++i) {
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&points[i]), 1);
        placer.place(ch, size, i * cell + (cell - placer.width(ch) * size) / 2, baseline, ops);
    }
    return ops;
}

QStringList lines_ops(Placer& placer, const QString& text, const TextLook& look, double w, double h)
{
    QStringList ops;
    const double pad = 2 * look.border;
    const double inner_w = w - 2 * pad;
    const double inner_h = h - 2 * pad;
    const double size = look.size > 0 ? look.size : 12;
    const double leading = 1.116 * size;
    double baseline = 1.116 * size;
    if (baseline + 0.2 * size > inner_h)
        baseline = inner_h - 0.2 * size;
    // Paragraphs broken where they outgrow the box, at spaces where there are any.
    QStringList lines;
    for (const QString& paragraph : QString(text).replace(QLatin1String("\r\n"), QLatin1String("\n"))
                                        .replace(QLatin1Char('\r'), QLatin1Char('\n'))
                                        .split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            if (!line.isEmpty() && placer.width(longer) * size > inner_w) {
                lines << line;
                line = word;
            } else {
                line = longer;
            }
        }
        lines << line;
    }
    double y = pad + inner_h - baseline;
    for (const QString& line : std::as_const(lines)) {
        if (y < -size)
            break;
        const double tw = placer.width(line) * size;
        const double tx = look.quadding == 1 ? (inner_w - tw) / 2 : look.quadding == 2 ? inner_w - tw : 0;
        placer.place(line, size, pad + tx, y, ops);
        y -= leading;
    }
    return ops;
}

QStringList line_ops(Placer& placer, const QString& text, const TextLook& look, double w, double h)
{
    QStringList ops;
    const double pad = 2 * look.border;
    const double inner_w = w - 2 * pad;
    const double inner_h = h - 2 * pad;
    const double unit = placer.width(text);
    double size = look.size;
    if (size <= 0)
        size = unit > 0 ? std::min(inner_w / unit, inner_h) : inner_h;
    if (size <= 0)
        return ops;
    const double tw = unit * size;
    const double tx = look.quadding == 1 ? (inner_w - tw) / 2 : look.quadding == 2 ? inner_w - tw : 0;
    placer.place(text, size, pad + tx, pad + inner_h - 0.8 * size - (inner_h - size) / 2, ops);
    return ops;
}

}  // namespace

void write_field_text(mupdf::Document& doc, int xref, const QString& text)
{
    const Obj widget = doc.object(xref).resolve();
    const TextLook look = read_look(doc, widget);
    const QString shown =
        look.multiline ? text : QString(text).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    // Refused before anything changes.
    if (!shown.trimmed().isEmpty())
        face_runs(QString(shown).remove(QLatin1Char('\n')).remove(QLatin1Char('\r')), face(FIELD_FAMILY));
    Placer placer(doc, look, mupdf::winansi_bytes(QString(shown).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'))).has_value());
    QStringList drawn;
    double box_w = 0;
    double box_h = 0;
    // Measured first: the forms the text needs go into the look's resources.
    const std::optional<QRectF> rect = number_rect(widget.get("Rect"));
    if (rect) {
        box_w = std::abs(rect->width());
        box_h = std::abs(rect->height());
        const Obj r = widget.get("MK").get("R").resolve();
        const int turn = r.is_number() ? ((int(r.to_int()) % 360) + 360) % 360 : 0;
        if (turn == 90 || turn == 270)
            std::swap(box_w, box_h);
        if (look.comb > 0)
            drawn = comb_ops(placer, shown, look, box_w, box_h);
        else if (look.multiline)
            drawn = lines_ops(placer, shown, look, box_w, box_h);
        else
            drawn = line_ops(placer, shown, look, box_w, box_h);
    }
    const double b = look.border;
    _write_widget_appearance(doc, xref, [&](double w, double h) {
        QStringList ops{QStringLiteral("/Tx BMC"), QStringLiteral("q %1 %1 %2 %3 re W n").arg(n3(b), n3(w - 2 * b), n3(h - 2 * b))};
        ops << drawn;
        ops << QStringLiteral("Q EMC");
        return ops;
    }, &placer.forms());
}

}  // namespace vivuruzoriz::forms
