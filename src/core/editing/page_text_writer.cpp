#include "core/editing/page_text_writer.h"

#include "core/mupdf/edit_text.h"
#include "core/pages/page_contents.h"
#include "core/pages/pdf_content.h"
#include "core/redaction/tokenizer.h"

#include <QMap>

#include <cmath>

namespace vivuruzoriz::editing {
namespace {

using mupdf::Obj;

const QHash<QString, QByteArray>& standard_names()
{
    static const QHash<QString, QByteArray> names{
        {"helv", "Helvetica"},      {"hebo", "Helvetica-Bold"},        {"heit", "Helvetica-Oblique"},
        {"hebi", "Helvetica-BoldOblique"}, {"tiro", "Times-Roman"},   {"tibo", "Times-Bold"},
        {"tiit", "Times-Italic"},   {"tibi", "Times-BoldItalic"},      {"cour", "Courier"},
        {"cobo", "Courier-Bold"},   {"coit", "Courier-Oblique"},       {"cobi", "Courier-BoldOblique"},
    };
    return names;
}

std::array<double, 6> concat(const std::array<double, 6>& m, const std::array<double, 6>& n)
{
    return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
            m[2] * n[1] + m[3] * n[3],        m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// The code point in UTF-16 as hexadecimal digits: 4, or 8 for a surrogate pair.
QByteArray utf16_hex(char32_t u)
{
    const QString s = QString::fromUcs4(&u, 1);
    QByteArray out;
    for (const QChar ch : s)
        out += QByteArray::number(ch.unicode(), 16).rightJustified(4, '0');
    return out;
}

// What a glyph reached through u reads back as: a Latin ligature (U+FB00-U+FB06) as its
// letters, so that copied and searched words keep their spelling.
QByteArray unicode_hex(char32_t u)
{
    if (u < 0xFB00 || u > 0xFB06)
        return utf16_hex(u);
    QByteArray out;
    for (const char32_t letter : QChar::decomposition(u).toUcs4())
        out += utf16_hex(letter);
    return out;
}

bool is_control(char32_t u) { return u < 0x20 || (u >= 0x7f && u < 0xa0); }

// The page's content leaves the graphics state as it found it only when every q is closed
// and nothing changes the CTM, clip or graphics state outside them.
bool content_is_balanced(const mupdf::Obj& page)
{
    int depth = 0;
    for (const Obj& stream : content_streams(page)) {
        QByteArray data;
        try {
            data = stream.read_stream();
        } catch (const PdfError&) {
            return false;
        }
        for (const Token& t : tokenize(data)) {
            if (t.kind != "op")
                continue;
            if (t.value == "q")
                ++depth;
            else if (t.value == "Q")
                --depth;
            else if (depth == 0 && (t.value == "cm" || t.value == "W" || t.value == "W*" || t.value == "gs"))
                return false;
            if (depth < 0)
                return false;
        }
    }
    return depth == 0;
}

}  // namespace

QByteArray standard_base_font(const QString& short_name) { return standard_names().value(short_name); }

void append_page_content(mupdf::Document& doc, int page, const QByteArray& data)
{
    Obj page_obj = doc.page_object(page);
    const Obj old = page_obj.get("Contents");
    const Obj resolved = old.resolve();
    Obj list = doc.new_array();
    if (resolved.is_array()) {
        for (int i = 0; i < resolved.len(); ++i)
            list.push(resolved.at(i));
    } else if (old.is_indirect()) {
        list.push(old);
    }
    if (list.len() > 0 && !content_is_balanced(page_obj)) {
        list.insert(doc.add_stream("q\n", doc.new_dict()), 0);
        list.push(doc.add_stream("\nQ\n", doc.new_dict()));
    }
    list.push(doc.add_stream(data, doc.new_dict()));
    page_obj.put("Contents", list);
}

void prefer_plain_unicode(mupdf::Document& doc, const Obj& font_object, const QByteArray& program)
{
    const Obj font = font_object.resolve();
    const Obj map = font.get("ToUnicode");
    if (!map.is_indirect() || !map.is_stream())
        return;
    // Planes 1 and 2 as well: a letter outside the Basic Multilingual Plane that an edit
    // draws back must still copy as itself.
    constexpr char32_t LIMIT = 0x30000;
    std::vector<int> glyphs;
    try {
        glyphs = mupdf::unicode_glyphs(mupdf::TextFont::from_data(program), LIMIT);
    } catch (const PdfError&) {
        return;
    }
    // The lowest code point of a glyph wins, so ASCII beats the rest; control characters
    // only name a glyph that nothing else names (a CR sharing the space glyph would
    // otherwise turn every copied space into a line break).
    QMap<int, char32_t> best;
    for (char32_t u = 0; u < LIMIT; ++u) {
        const int g = glyphs[u];
        if (g <= 0 || g > 0xffff)
            continue;
        const auto it = best.find(g);
        if (it == best.end())
            best.insert(g, u);
        else if (is_control(*it) && !is_control(u))
            *it = u;
    }
    if (best.isEmpty())
        return;
    QByteArray blocks;
    auto hex4 = [](int v) { return QByteArray::number(v, 16).rightJustified(4, '0'); };
    QList<std::pair<int, char32_t>> entries;
    for (auto it = best.cbegin(); it != best.cend(); ++it)
        entries.append({it.key(), it.value()});
    for (qsizetype i = 0; i < entries.size(); i += 100) {
        const qsizetype n = std::min<qsizetype>(100, entries.size() - i);
        blocks += QByteArray::number(n) + " beginbfchar\n";
        for (qsizetype k = i; k < i + n; ++k)
            blocks += "<" + hex4(entries[k].first) + "> <" + unicode_hex(entries[k].second) + ">\n";
        blocks += "endbfchar\n";
    }
    const QByteArray cmap = "/CIDInit /ProcSet findresource begin\n"
                            "12 dict begin\n"
                            "begincmap\n"
                            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                            "/CMapName /Adobe-Identity-UCS def\n"
                            "/CMapType 2 def\n"
                            "1 begincodespacerange\n"
                            "<0000> <FFFF>\n"
                            "endcodespacerange\n" +
                            blocks +
                            "endcmap\n"
                            "CMapName currentdict /CMap defineresource pop\n"
                            "end\n"
                            "end\n";
    doc.update_stream(map, cmap);
}

PageTextWriter::PageTextWriter(mupdf::Document& doc, int page)
    : doc_(doc), page_(page)
{
    const mupdf::Matrix m = mupdf::unrotated_to_pdf(doc, page);
    to_pdf_ = {m.a, m.b, m.c, m.d, m.e, m.f};
}

Obj PageTextWriter::font_dict()
{
    Obj page = doc_.page_object(page_);
    Obj resources = page.get("Resources").resolve();
    if (!resources.is_dict()) {
        // Inherited resources are copied onto the page rather than changed for every page.
        const Obj inherited = page.get_inheritable("Resources").resolve();
        resources = doc_.new_dict();
        if (inherited.is_dict())
            for (int i = 0; i < inherited.dict_len(); ++i)
                resources.put(inherited.key_at(i).constData(), inherited.value_at(i));
        page.put("Resources", resources);
    }
    Obj fonts = resources.get("Font").resolve();
    if (!fonts.is_dict()) {
        fonts = doc_.new_dict();
        resources.put("Font", fonts);
    }
    return fonts;
}

const mupdf::TextFont& PageTextWriter::use_program(const QString& name, const QByteArray& program)
{
    if (const auto it = fonts_.constFind(name); it != fonts_.cend())
        return *it->font;
    auto font = std::make_shared<mupdf::TextFont>(mupdf::TextFont::from_data(program));
    Obj fonts = font_dict();
    const QByteArray key = name.toLatin1();
    Obj ref = fonts.get(key.constData());
    if (ref.is_null()) {
        ref = font->add_composite(doc_);
        fonts.put(key.constData(), ref);
    }
    prefer_plain_unicode(doc_, ref, program);
    fonts_.insert(name, {font, true});
    return *font;
}

const mupdf::TextFont& PageTextWriter::use_standard(const QString& short_name)
{
    if (const auto it = fonts_.constFind(short_name); it != fonts_.cend())
        return *it->font;
    const QByteArray base = standard_base_font(short_name);
    auto font = std::make_shared<mupdf::TextFont>(mupdf::TextFont::standard(base.constData()));
    Obj fonts = font_dict();
    const QByteArray key = short_name.toLatin1();
    if (fonts.get(key.constData()).is_null()) {
        Obj dict = doc_.new_dict();
        dict.put_name("Type", "Font");
        dict.put_name("Subtype", "Type1");
        dict.put_name("BaseFont", base.constData());
        dict.put_name("Encoding", "WinAnsiEncoding");
        fonts.put(key.constData(), doc_.add_object(dict));
    }
    fonts_.insert(short_name, {font, false});
    return *font;
}

const mupdf::TextFont* PageTextWriter::font(const QString& name) const
{
    const auto it = fonts_.constFind(name);
    return it == fonts_.cend() ? nullptr : it->font.get();
}

void PageTextWriter::show(const QString& name, const QString& text, const QPointF& at, double size,
                          const std::array<double, 3>& color, int rotate, bool invisible)
{
    const Entry entry = fonts_.value(name);
    QByteArray codes;
    for (const char32_t u : text.toUcs4()) {
        if (entry.composite) {
            const int g = entry.font->glyph(u);
            codes += QByteArray::number(std::clamp(g, 0, 0xffff), 16).rightJustified(4, '0');
        } else {
            // WinAnsi agrees with Latin-1 except in 0x80-0x9F, which are controls there.
            const int b = u < 0x100 && !(u >= 0x80 && u < 0xa0) ? int(u) : '?';
            codes += QByteArray::number(b, 16).rightJustified(2, '0');
        }
    }
    const double rad = rotate * M_PI / 180.0;
    const double dx = std::round(std::cos(rad) * 1e9) / 1e9;
    const double dy = -std::round(std::sin(rad) * 1e9) / 1e9;
    // Glyph space in unrotated page coordinates (y down): x along the baseline, up across it.
    const std::array<double, 6> tm = concat({dx, dy, dy, -dx, at.x(), at.y()}, to_pdf_);
    using pdf_content::num;
    content_ += "BT\n/" + name.toLatin1() + " " + num(size) + " Tf\n0 Tc 0 Tw 100 Tz 0 Ts " +
                (invisible ? "3" : "0") + " Tr\n" + pdf_content::color_ops(color, "rg") + "\n";
    content_ += num(tm[0], 6) + " " + num(tm[1], 6) + " " + num(tm[2], 6) + " " + num(tm[3], 6) + " " +
                num(tm[4]) + " " + num(tm[5]) + " Tm\n<" + codes + "> Tj\nET\n";
}

void PageTextWriter::finish()
{
    if (content_.isEmpty())
        return;
    append_page_content(doc_, page_, "q\n" + content_ + "Q\n");
    content_.clear();
}

}  // namespace vivuruzoriz::editing
