// The program's own look of a text field or dropdown: its value laid out as the field's
// entries ask (font, size, colour, alignment, lines, comb cells), in the standard font its
// /DA names when that has every letter, else in the nearest installed faces, embedded,
// shaped and in reading order. MuPDF's own look knows only the standard Latin fonts and
// names fonts it doesn't embed for the rest.
#include "core/forms/widget_appearances.h"

#include "core/forms/field_objects.h"
#include "core/forms/fields.h"
#include "core/forms/fields_internal.h"
#include "core/forms/widget_appearances_internal.h"

#include "core/editing/bidi_text.h"
#include "core/editing/page_text_writer.h"
#include "core/editing/shaped_text.h"
#include "core/editing/text_fonts.h"
#include "core/fonts/fallback.h"
#include "core/fonts/type1_program.h"
#include "core/markup/appearance.h"
#include "core/markup/placed_text.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/fonts_pages.h"
#include "core/mupdf/ocr_engine.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

QString n3(double v) { return QString::number(v, 'f', 3); }

// One of the standard fonts, as a field's /DA names it.
struct StandardFont {
    QString short_name = QStringLiteral("helv");  // as MuPDF names it
    QByteArray resource = "Helv";                 // its name in the look's resources
    QString family_key = QStringLiteral("sans");  // the installed faces nearest to it
    bool bold = false;
    bool italic = false;
};

// The standard font nearest to the /DA's font resource: by the base font the form's
// resources give it, else by the resource name itself (Acrobat's Cour, TiBo, HeOb, ...).
StandardFont da_font(const mupdf::Document& doc, const Obj& widget, const QString& da)
{
    StandardFont font;
    static const QRegularExpression tf(QStringLiteral(R"(/([^\s/\[\]()<>]+)\s+[-+0-9.]+\s+Tf\b)"));
    const QRegularExpressionMatch m = tf.match(da);
    if (!m.hasMatch())
        return font;
    const QByteArray resource = m.captured(1).toLatin1();
    Obj entry = widget.get("DR").get("Font").get(resource.constData()).resolve();
    if (!entry.is_dict())
        entry = doc.catalog().get("AcroForm").get("DR").get("Font").get(resource.constData()).resolve();
    QString base = entry.is_dict() && entry.get("BaseFont").is_name()
                       ? QString::fromLatin1(entry.get("BaseFont").name())
                       : QString();
    base = base.mid(base.indexOf(QLatin1Char('+')) + 1);
    const QString name = base.isEmpty() ? QString::fromLatin1(resource) : base;
    const QString lower = name.toLower();
    QString family = QStringLiteral("he");
    font.family_key = QStringLiteral("sans");
    if (lower.startsWith(QLatin1String("co")) || lower.contains(QLatin1String("mono"))) {
        family = QStringLiteral("co");
        font.family_key = QStringLiteral("mono");
    } else if (lower.startsWith(QLatin1String("ti")) || lower.contains(QLatin1String("times")) ||
               (lower.contains(QLatin1String("serif")) && !lower.contains(QLatin1String("sans")))) {
        family = QStringLiteral("ti");
        font.family_key = QStringLiteral("serif");
    }
    if (base.isEmpty()) {
        // Two-letter style marks after the family's: Bo, Ob, It, BO, BI.
        const QString style = name.mid(2);
        font.bold = style == QLatin1String("Bo") || style == QLatin1String("BO") || style == QLatin1String("BI");
        font.italic = style == QLatin1String("Ob") || style == QLatin1String("It") || style == QLatin1String("BO") ||
                      style == QLatin1String("BI");
    } else {
        font.bold = lower.contains(QLatin1String("bold"));
        font.italic = lower.contains(QLatin1String("italic")) || lower.contains(QLatin1String("oblique"));
    }
    static const QMap<QString, QStringList> shorts{
        {QStringLiteral("he"), {"helv", "hebo", "heit", "hebi"}},
        {QStringLiteral("co"), {"cour", "cobo", "coit", "cobi"}},
        {QStringLiteral("ti"), {"tiro", "tibo", "tiit", "tibi"}},
    };
    static const QMap<QString, QList<QByteArray>> resources{
        {QStringLiteral("he"), {"Helv", "HeBo", "HeOb", "HeBO"}},
        {QStringLiteral("co"), {"Cour", "CoBo", "CoOb", "CoBO"}},
        {QStringLiteral("ti"), {"TiRo", "TiBo", "TiIt", "TiBI"}},
    };
    const int style = (font.bold ? 1 : 0) + (font.italic ? 2 : 0);
    font.short_name = shorts[family][style];
    font.resource = resources[family][style];
    return font;
}

// A font object for the look's resources, whose letters are written in WinAnsiEncoding: the
// form's own Helvetica when it has that encoding (hyperref's has PDFDocEncoding, where a
// bullet would read as an L with a stroke), else one of the form's fonts that is the same
// standard font in that encoding, else a new one.
int standard_font_xref(mupdf::Document& doc, const StandardFont& font)
{
    if (font.short_name == QLatin1String("helv")) {
        const int helv = _helv_font_xref(doc);
        if (doc.object(helv).resolve().get("Encoding").is_name("WinAnsiEncoding"))
            return helv;
    }
    const QByteArray base = editing::standard_base_font(font.short_name);
    const Obj fonts = doc.catalog().get("AcroForm").get("DR").get("Font").resolve();
    if (fonts.is_dict())
        for (int i = 0; i < fonts.dict_len(); ++i) {
            const Obj f = fonts.value_at(i);
            const Obj d = f.resolve();
            if (f.is_indirect() && d.is_dict() && d.get("Subtype").is_name("Type1") &&
                d.get("BaseFont").is_name(base.constData()) && d.get("Encoding").is_name("WinAnsiEncoding") &&
                !d.get("FontDescriptor"))
                return f.num();
        }
    Obj dict = doc.new_dict(4);
    dict.put_name("Type", "Font");
    dict.put_name("Subtype", "Type1");
    dict.put_name("BaseFont", base.constData());
    dict.put_name("Encoding", "WinAnsiEncoding");
    return doc.add_object(dict).num();
}

struct TextLook {
    StandardFont font;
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
    look.font = da_font(doc, widget, text);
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

// The two-byte codes of the hexadecimal strings a content stream shows.
QSet<uint> shown_codes(const QByteArray& content)
{
    QSet<uint> codes;
    static const QRegularExpression hex(QStringLiteral("<([0-9A-Fa-f\\s]+)>"));
    auto it = hex.globalMatch(QString::fromLatin1(content));
    while (it.hasNext()) {
        const QByteArray bytes = QByteArray::fromHex(it.next().captured(1).toLatin1());
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            codes.insert((uint(uchar(bytes[i])) << 8) | uchar(bytes[i + 1]));
    }
    return codes;
}

// A ToUnicode map's entries as code -> UTF-16 units: single entries, and ranges whose last
// unit counts up from the first code's text, or that list each code's text.
QMap<uint, QList<ushort>> read_unicode_map(const QByteArray& cmap)
{
    QMap<uint, QList<ushort>> out;
    const auto units = [](const QString& hex) {
        const QByteArray b = QByteArray::fromHex(hex.toLatin1());
        QList<ushort> u;
        for (qsizetype i = 0; i + 1 < b.size(); i += 2)
            u.append(ushort((uchar(b[i]) << 8) | uchar(b[i + 1])));
        return u;
    };
    const QString text = QString::fromLatin1(cmap);
    static const QRegularExpression chars(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression pair(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]*)>"));
    for (auto block = chars.globalMatch(text); block.hasNext();)
        for (auto m = pair.globalMatch(block.next().captured(1)); m.hasNext();) {
            const auto e = m.next();
            out.insert(e.captured(1).toUInt(nullptr, 16), units(e.captured(2)));
        }
    static const QRegularExpression ranges(QStringLiteral("beginbfrange(.*?)endbfrange"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression range(
        QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*(?:<([0-9A-Fa-f]*)>|\\[([^\\]]*)\\])"));
    static const QRegularExpression item(QStringLiteral("<([0-9A-Fa-f]*)>"));
    for (auto block = ranges.globalMatch(text); block.hasNext();)
        for (auto m = range.globalMatch(block.next().captured(1)); m.hasNext();) {
            const auto e = m.next();
            const uint lo = e.captured(1).toUInt(nullptr, 16);
            const uint hi = std::min(e.captured(2).toUInt(nullptr, 16), lo + 0xffff);
            if (e.capturedStart(4) >= 0) {
                uint code = lo;
                for (auto i = item.globalMatch(e.captured(4)); i.hasNext() && code <= hi; ++code)
                    out.insert(code, units(i.next().captured(1)));
                continue;
            }
            const QList<ushort> first = units(e.captured(3));
            if (first.isEmpty())
                continue;
            for (uint code = lo; code <= hi; ++code) {
                QList<ushort> u = first;
                u.last() = ushort(u.last() + (code - lo));
                out.insert(code, u);
            }
        }
    return out;
}

// Gives every glyph the drawing shows a ToUnicode entry of its own. Ranges over a whole font
// are read differently by different readers once they cross a byte boundary (Ghostscript
// among them reads the wrong letters); one entry per glyph reads the same everywhere.
void per_glyph_unicode(mupdf::Document& scratch)
{
    const Obj page = scratch.page_object(0);
    QByteArray content;
    const Obj contents = page.get("Contents");
    if (contents.is_array()) {
        for (int i = 0; i < contents.len(); ++i)
            content += contents.at(i).read_stream() + '\n';
    } else if (contents.is_stream()) {
        content = contents.read_stream();
    }
    const QSet<uint> codes = shown_codes(content);
    const Obj fonts = page.get("Resources").get("Font").resolve();
    if (!fonts.is_dict())
        return;
    for (int i = 0; i < fonts.dict_len(); ++i) {
        const Obj font = fonts.value_at(i).resolve();
        const Obj map = font.get("ToUnicode");
        if (!font.get("Subtype").is_name("Type0") || !map.is_indirect() || !map.is_stream())
            continue;
        const QMap<uint, QList<ushort>> entries = read_unicode_map(map.read_stream());
        QList<QByteArray> lines;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (!codes.contains(it.key()) || it.value().isEmpty())
                continue;
            // A joined glyph of right-to-left letters (lam-alef) stands in the line as drawn,
            // and readers turn the line round letter by letter: its letters go in drawn order.
            QList<ushort> letters = it.value();
            if (letters.size() > 1 && std::all_of(letters.begin(), letters.end(), [](ushort u) {
                    const QChar::Direction d = QChar::direction(char32_t(u));
                    return d == QChar::DirR || d == QChar::DirAL;
                }))
                std::reverse(letters.begin(), letters.end());
            QByteArray units;
            for (const ushort u : letters)
                units += QByteArray::number(u, 16).rightJustified(4, '0').toUpper();
            lines.append('<' + QByteArray::number(it.key(), 16).rightJustified(4, '0').toUpper() + "> <" + units + '>');
        }
        QByteArray cmap = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                          "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                          "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                          "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
        for (qsizetype at = 0; at < lines.size(); at += 100) {
            const QList<QByteArray> part = lines.mid(at, 100);
            cmap += QByteArray::number(part.size()) + " beginbfchar\n";
            for (const QByteArray& line : part)
                cmap += line + '\n';
            cmap += "endbfchar\n";
        }
        cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
        scratch.update_stream(map, cmap);
    }
}

// The installed face nearest to a standard Courier or Times for letters the standard one
// lacks: the first that draws them all, else the first there is, so that the letters it has
// keep the field's kind of face.
std::optional<Face> nearest_face(const StandardFont& font, const QString& text)
{
    static const QMap<QString, QStringList> NEAR{
        {QStringLiteral("mono"), {"Nimbus Mono PS", "Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono"}},
        {QStringLiteral("serif"), {"Nimbus Roman", "Liberation Serif", "DejaVu Serif", "Noto Serif"}},
    };
    std::optional<Face> first;
    for (const QString& family : NEAR.value(font.family_key)) {
        try {
            const Face f = face(family, font.bold, font.italic);
            if (!f.buffer || f.family != family)
                continue;  // not installed
            if (f.has_glyphs(text))
                return f;
            if (!first)
                first = f;
        } catch (const FontError&) {
            continue;
        }
    }
    return first;
}

// Text in the installed faces nearest to the field's font, and its width at size 1.
QList<editing::FontRun> value_runs(const QString& text, const StandardFont& font)
{
    return editing::fallback_fonts(text, font.family_key, font.bold, font.italic, nearest_face(font, text));
}

double runs_width(const QList<editing::FontRun>& runs)
{
    double width = 0;
    for (const editing::FontRun& run : runs) {
        if (!run.font.program) {
            width += mupdf::base14_text_width(run.font.name.toLatin1(), run.text, 1);
        } else if (!type1_program(*run.font.program)) {
            QList<char32_t> codes;
            for (const uint c : run.text.toUcs4())
                codes.append(char32_t(c));
            for (const editing::ShapedGlyph& g :
                 editing::shape(*run.font.program, codes, editing::has_right_to_left(run.text)))
                width += g.advance;
        } else {
            width += editing::text_advance(mupdf::TextFont::from_data(*run.font.program), run.text, 1);
        }
    }
    return width;
}

// One piece of text drawn at a baseline. A value the field's standard font draws is written
// in it, as every reader has it and the file stays small; any other is drawn in the nearest
// installed faces, embedded in a form of its own: shaped, in the order a reader sees it, and
// each glyph reading back as its letters.
class Placer {
public:
    Placer(mupdf::Document& doc, const TextLook& look, bool standard)
        : doc_(doc), font_(look.font), color_(look.color), standard_(standard)
    {
    }

    // Width of the text at size 1.
    double width(const QString& text) const
    {
        if (text.isEmpty())
            return 0;
        if (standard_)
            return mupdf::base14_text_width(font_.short_name.toLatin1(), text, 1);
        return runs_width(value_runs(text, font_));
    }
    void place(const QString& text, double size, double x, double baseline, QStringList& ops)
    {
        if (text.trimmed().isEmpty() || size <= 0)
            return;
        if (standard_) {
            const QByteArray bytes = mupdf::winansi_bytes(text).value_or(QByteArray());
            ops << QStringLiteral("BT %1 %2 %3 rg /%4 %5 Tf %6 %7 Td %8 Tj ET")
                       .arg(n3(color_[0]), n3(color_[1]), n3(color_[2]), QString::fromLatin1(font_.resource),
                            n3(size), n3(x), n3(baseline), QString::fromLatin1(pdf_string(bytes)));
            fonts_.insert(font_.resource, 0);
            return;
        }
        const QList<editing::FontRun> runs = value_runs(text, font_);
        const double tw = runs_width(runs) * size;
        // Room for the letters' marks above and their tails below the baseline.
        const double w = std::max(1.0, tw + 2 * PADDING);
        const double h = 2.2 * size;
        const double below = 0.7 * size;
        mupdf::Document scratch = mupdf::Document::create();
        scratch.insert_page(-1, QRectF(0, 0, w, h), 0, scratch.new_dict(1), QByteArray());
        const double y = h - below;  // the baseline, from the top
        editing::insert_bidi_runs(scratch, 0, QPointF(PADDING, y), QPointF(PADDING + tw, y), runs, size, color_, 0,
                                  QPointF(1, 0));
        per_glyph_unicode(scratch);
        const EmbeddedForm form = embed_form(doc_, finish_pdf(scratch));
        const QByteArray name = "VAVIValue" + QByteArray::number(forms_.size());
        forms_.insert(name, form.num);
        ops << QStringLiteral("q 1 0 0 1 %1 %2 cm /%3 Do Q").arg(n3(x - PADDING), n3(baseline - below),
                                                                 QString::fromLatin1(name));
    }
    const QMap<QByteArray, int>& forms() const { return forms_; }
    // The standard font's resource and object, when the look writes with it.
    QMap<QByteArray, int> fonts() const
    {
        QMap<QByteArray, int> out;
        if (fonts_.contains(font_.resource))
            out.insert(font_.resource, standard_font_xref(doc_, font_));
        return out;
    }

private:
    mupdf::Document& doc_;
    StandardFont font_;
    std::array<double, 3> color_;
    bool standard_ = false;
    QMap<QByteArray, int> forms_;
    QMap<QByteArray, int> fonts_;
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
    const QString letters = QString(shown).remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
    const bool standard = mupdf::winansi_bytes(letters).has_value();
    // Refused before anything changes.
    if (!standard && !letters.trimmed().isEmpty())
        value_runs(letters, look.font);
    Placer placer(doc, look, standard);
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
    const QMap<QByteArray, int> fonts = placer.fonts();
    _write_widget_appearance(doc, xref, [&](double w, double h) {
        QStringList ops{QStringLiteral("/Tx BMC"), QStringLiteral("q %1 %1 %2 %3 re W n").arg(n3(b), n3(w - 2 * b), n3(h - 2 * b))};
        ops << drawn;
        ops << QStringLiteral("Q EMC");
        return ops;
    }, &placer.forms(), &fonts);
}

}  // namespace vivuruzoriz::forms
