/*
 * Draws text on a PDF page: the calls collect content operators in content_, and finish()
 * completes the fonts and appends the operators as a stream. A font is first opened under a
 * resource name by use_program or use_standard. Its kind decides the codes: one byte for standard
 * and Type 1 fonts, glyph numbers for composite ones. The show methods meet in write_pieces, which
 * sets text state and matrix. The glyphs noted on the way let finish() cut programs down and write
 * widths, encodings and ToUnicode maps, so a font may be incomplete on the page until then.
 */
#include "core/editing/page_text_writer.h"

#include "core/editing/text_fonts.h"
#include "core/fonts/descriptor_flags.h"
#include "core/fonts/fonts.h"
#include "core/fonts/sfnt.h"
#include "core/fonts/type1_program.h"
#include "core/mupdf/content_text.h"
#include "core/mupdf/font_codes.h"
#include "core/pages/page_contents.h"
#include "core/pages/pdf_content.h"
#include "core/redaction/tokenizer.h"

#include <QCryptographicHash>
#include <QMap>
#include <QRegularExpression>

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

// m is applied first, then n, as in the Matrix version of page_space.cpp. write_pieces relies on
// this order to go from glyph space through page coordinates to PDF user space.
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
    // U+0041 gives 0041; U+1F600 takes two units and gives d83dde00. Without the padding a reader
    // could not tell where one unit ends.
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
    // U+FB01 decomposes to f and i and gives 00660069, so one glyph code reads back as two
    // letters.
    for (const char32_t letter : QChar::decomposition(u).toUcs4())
        out += utf16_hex(letter);
    return out;
}

// The C0 range, DEL and the C1 range. The no-break space 0xa0 lies just outside and counts as
// text.
bool is_control(char32_t u) { return u < 0x20 || (u >= 0x7f && u < 0xa0); }

// The page's content leaves the graphics state as it found it only when every q is closed
// and nothing changes the CTM, clip or graphics state outside them.
bool content_is_balanced(const mupdf::Obj& page)
{
    // The depth runs on across the streams, since a q in one may be closed by a Q in the next.
    int depth = 0;
    for (const Obj& stream : content_streams(page)) {
        QByteArray data;
        try {
            data = stream.read_stream();
        } catch (const PdfError&) {
            // Content that cannot be read cannot be judged, so it counts as unbalanced and
            // append_page_content puts it between q and Q.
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
            // A Q with no q before it is caught at once; a later q would bring the sum back to 0
            // and hide it.
            if (depth < 0)
                return false;
        }
    }
    return depth == 0;
}

QByteArray hex2(int v) { return QByteArray::number(v, 16).rightJustified(2, '0'); }

// Code points reach this far when a font map is read back; planes 1 and 2 as well, so that a
// letter outside the Basic Multilingual Plane that an edit draws back still copies as itself.
constexpr char32_t UNICODE_LIMIT = 0x30000;

// The glyphs a composite font that an earlier writer cut down still carries: those its
// widths list. None for a font this writer did not cut (a whole program stays whole).
std::optional<QSet<int>> cut_glyphs(const Obj& ref)
{
    const Obj font = ref.resolve();
    // The plus sign of a subset tag marks a font as cut. With no tag the answer is none, and
    // use_program then keeps the font as a whole composite one.
    if (!font.get("Subtype").is_name("Type0") || !font.get("BaseFont").name().contains('+'))
        return std::nullopt;
    const Obj cid = font.get("DescendantFonts").resolve().at(0).resolve();
    const Obj widths = cid.get("W").resolve();
    if (!cid.get("Subtype").is_name("CIDFontType2") || !widths.is_array())
        return std::nullopt;
    QSet<int> out;
    for (int i = 0; i + 1 < widths.len();) {
        const int first = int(widths.at(i).to_int());
        const Obj next = widths.at(i + 1).resolve();
        // The W array mixes two forms. "3 [500 600 700]" lists glyphs 3, 4 and 5 and takes two
        // items; "10 12 500" gives one width to glyphs 10 to 12 and takes three.
        if (next.is_array()) {
            for (int k = 0; k < next.len(); ++k)
                out.insert(first + k);
            i += 2;
        } else {
            if (i + 2 >= widths.len())
                return std::nullopt;
            // The cap of 0x10000 glyphs keeps a damaged range from filling the set without end;
            // two-byte codes cannot reach further anyway.
            for (long long g = first; g <= next.to_int() && g - first < 0x10000; ++g)
                out.insert(int(g));
            i += 3;
        }
    }
    return out;
}

bool has_outlines_table(const QByteArray& program)
{
    // True only for programs with a glyf table. Others, and data that does not parse, are never
    // cut by use_program and go in whole.
    const auto font = sfnt::Font::try_parse(program);
    return font && font->has_glyf();
}

// A subset tag (six capitals) that changes with the glyphs kept.
QByteArray subset_tag(const QByteArray& program, const QList<int>& glyphs)
{
    // The tag depends on the order of the glyph list as well as on its content, so finish_cut
    // sorts the list first; the same program and glyphs then give the same tag.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(program);
    for (const int g : glyphs)
        hash.addData(QByteArray::number(g) + ',');
    const QByteArray digest = hash.result();
    QByteArray tag;
    for (int i = 0; i < 6; ++i)
        tag += char('A' + uchar(digest[i]) % 26);
    return tag;
}

QByteArray without_tag(const QByteArray& name)
{
    // A tag is exactly six characters before the plus: "ABCDEF+Serif" becomes "Serif", while "A+B"
    // stays as it is.
    const qsizetype plus = name.indexOf('+');
    return plus == 6 ? name.mid(7) : name;
}

// Names a composite font, its descendant and its descriptor as a subset: the tag, then the
// program's PostScript name.
void put_subset_tag(const Obj& ref, const QByteArray& tag)
{
    Obj font = ref.resolve();
    Obj cid = font.get("DescendantFonts").resolve().at(0).resolve();
    // An older tag is dropped before the new one goes on, so tags do not pile up when a font is
    // cut again. The font, its descendant and its descriptor must all carry the same name.
    const QByteArray base = tag + "+" + without_tag(cid.get("BaseFont").name()).replace(' ', "");
    cid.put_name("BaseFont", base.constData());
    font.put_name("BaseFont", base.constData());
    Obj fd = cid.get("FontDescriptor").resolve();
    if (fd.is_dict())
        fd.put_name("FontName", base.constData());
}

// A ToUnicode map of (code, UTF-16 hex) entries; codes have `digits` hexadecimal digits.
QByteArray to_unicode_map(const QList<std::pair<int, QByteArray>>& entries, int digits)
{
    auto hex = [digits](int v) { return QByteArray::number(v, 16).rightJustified(digits, '0'); };
    QByteArray blocks;
    // A bfchar block may hold at most 100 entries, so 250 entries are written as blocks of 100,
    // 100 and 50.
    for (qsizetype i = 0; i < entries.size(); i += 100) {
        const qsizetype n = std::min<qsizetype>(100, entries.size() - i);
        blocks += QByteArray::number(n) + " beginbfchar\n";
        for (qsizetype k = i; k < i + n; ++k)
            blocks += "<" + hex(entries[k].first) + "> <" + entries[k].second + ">\n";
        blocks += "endbfchar\n";
    }
    return "/CIDInit /ProcSet findresource begin\n"
           "12 dict begin\n"
           "begincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n"
           "/CMapType 2 def\n"
           "1 begincodespacerange\n"
           "<" + hex(0) + "> <" + QByteArray(digits, 'f') + ">\n"
           "endcodespacerange\n" +
           blocks +
           "endcmap\n"
           "CMapName currentdict /CMap defineresource pop\n"
           "end\n"
           "end\n";
}

// A ToUnicode map for one-byte codes.
QByteArray simple_to_unicode(const std::array<QString, 256>& text)
{
    // Codes without text are left out. A text of several characters becomes one run of hexadecimal
    // digits, which is how a ligature keeps all its letters.
    QList<std::pair<int, QByteArray>> entries;
    for (int c = 0; c < 256; ++c) {
        if (text[c].isEmpty())
            continue;
        QByteArray hex;
        for (const uint u : text[c].toUcs4())
            hex += unicode_hex(char32_t(u));
        entries.append({c, hex});
    }
    return to_unicode_map(entries, 2);
}

// The one-byte entries of a ToUnicode map this writer wrote.
void read_simple_to_unicode(const Obj& map, std::array<QString, 256>& text)
{
    if (!map.is_stream())
        return;
    static const QRegularExpression entry(QStringLiteral("<([0-9a-fA-F]{2})>\\s*<([0-9a-fA-F]+)>"));
    const QString data = QString::fromLatin1(map.read_stream());
    for (auto it = entry.globalMatch(data); it.hasNext();) {
        const auto m = it.next();
        const int code = m.captured(1).toInt(nullptr, 16);
        const QString hex = m.captured(2);
        QString out;
        // The codespace line "<00> <ff>" matches the pattern too. Its two digits are less than one
        // UTF-16 unit, so the loop does not run and code 0 gets an empty text; simple_pieces does
        // not give out code 0.
        for (qsizetype i = 0; i + 4 <= hex.size(); i += 4)
            out += QChar(char16_t(hex.mid(i, 4).toUInt(nullptr, 16)));
        text[code] = out;
    }
}

// Reads a simple font this writer wrote before; false when the resource is something else.
bool read_simple(const Obj& ref, std::array<QByteArray, 256>& glyphs, std::array<int, 256>& widths,
                 std::array<QString, 256>& text)
{
    const Obj font = ref.resolve();
    // The font is recognised by its build alone: Type1, an embedded FontFile and a Differences
    // array. Both refusals come before the caller's arrays are touched.
    if (!font.get("Subtype").is_name("Type1") || !font.get_path("FontDescriptor/FontFile").is_stream())
        return false;
    const Obj diff = font.get_path("Encoding/Differences");
    if (!diff.is_array())
        return false;
    // In [65 /A /B 97 /a] a number sets the code and each name takes it and moves on, giving A at
    // 65, B at 66 and a at 97. Names before the first number are ignored because the code is still
    // -1.
    int code = -1;
    for (int i = 0; i < diff.len(); ++i) {
        const Obj item = diff.at(i).resolve();
        if (item.is_int()) {
            code = int(item.to_int());
        } else if (item.is_name() && code >= 0 && code < 256) {
            glyphs[code++] = item.name();
        }
    }
    const int first = int(font.get("FirstChar").to_int());
    const Obj w = font.get("Widths").resolve();
    for (int i = 0; w.is_array() && i < w.len(); ++i)
        if (first + i >= 0 && first + i < 256)
            widths[first + i] = int(std::lround(w.at(i).resolve().to_real()));
    read_simple_to_unicode(font.get("ToUnicode"), text);
    return true;
}

}  // namespace

// Knows three families in four styles each; any other short name gives an empty array.
QByteArray standard_base_font(const QString& short_name) { return standard_names().value(short_name); }

namespace {

QByteArray text_string(const QString& text)
{
    // The byte order mark tells readers the string is UTF-16, high byte first: "A" becomes
    // <feff0041>.
    QByteArray utf16 = "\xfe\xff";
    for (const QChar c : text) {
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xff);
    }
    return "<" + utf16.toHex() + ">";
}

}  // namespace

QByteArray actual_text_start(const QString& text, const QString& alt)
{
    // Opens a marked-content sequence that the caller must close with EMC. What is drawn in
    // between is copied and searched as the given text, whatever the glyphs say.
    return "/Span <</ActualText " + text_string(text) + (alt.isEmpty() ? QByteArray() : " /Alt " + text_string(alt)) +
           ">> BDC";
}

int winansi_code(char32_t c)
{
    // WinAnsi agrees with Latin-1 except in 0x80-0x9F, where it has quotes, dashes and more.
    static constexpr char16_t HIGH[32] = {0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,
                                          0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,
                                          0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
                                          0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178};
    // Code points in 0x80-0x9F are controls in Unicode and fall through to the table, where
    // nothing matches them. U+2019 is entry 18 and gives 0x92; a character with no code gives -1.
    if (c < 0x80 || (c >= 0xa0 && c < 0x100))
        return int(c);
    for (int i = 0; i < 32; ++i)
        if (HIGH[i] && HIGH[i] == c)
            return 0x80 + i;
    return -1;
}

void append_page_content(mupdf::Document& doc, int page, const QByteArray& data)
{
    Obj page_obj = doc.page_object(page);
    const Obj old = page_obj.get("Contents");
    const Obj resolved = old.resolve();
    // The list is built anew, so a Contents array that another page may refer to is not altered. A
    // page without content ends up with the new stream alone.
    Obj list = doc.new_array();
    if (resolved.is_array()) {
        for (int i = 0; i < resolved.len(); ++i)
            list.push(resolved.at(i));
    } else if (old.is_indirect()) {
        list.push(old);
    }
    // A top-level scaling "0.5 0 0 0.5 0 0 cm" in the old content would halve the text appended
    // after it; the q and Q around the old streams undo it. The check must come before Contents is
    // replaced, since it reads the page's own streams.
    if (list.len() > 0 && !content_is_balanced(page_obj)) {
        list.insert(doc.add_stream("q\n", doc.new_dict()), 0);
        list.push(doc.add_stream("\nQ\n", doc.new_dict()));
    }
    list.push(doc.add_stream(data, doc.new_dict()));
    page_obj.put("Contents", list);
}

// Rewrites the ToUnicode map of a composite font in place. Each glyph takes its text from the
// first source that has one: the characters the program maps to it, then the texts passed in
// shaped, then what the old map said. The codes are taken to be glyph numbers, as show and
// show_glyphs write them.
void prefer_plain_unicode(mupdf::Document& doc, const Obj& font_object, const QByteArray& program,
                          const QMap<int, QString>& shaped)
{
    const Obj font = font_object.resolve();
    const Obj map = font.get("ToUnicode");
    if (!map.is_indirect() || !map.is_stream())
        return;
    // Glyphs no character names (joined forms, ligatures a shaper chose) keep what an earlier
    // writer said they stand for.
    QMap<int, QByteArray> kept;
    static const QRegularExpression block(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression entry(QStringLiteral("<([0-9a-fA-F]{4})>\\s*<([0-9a-fA-F]+)>"));
    // Entries are looked for inside bfchar blocks only. The codespace line "<0000> <ffff>" has the
    // same shape and would otherwise be read as a text for glyph 0.
    for (auto b = block.globalMatch(QString::fromLatin1(map.read_stream())); b.hasNext();) {
        const QString pairs = b.next().captured(1);
        for (auto it = entry.globalMatch(pairs); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            kept.insert(m.captured(1).toInt(nullptr, 16), m.captured(2).toLatin1().toLower());
        }
    }
    // Planes 1 and 2 as well: a letter outside the Basic Multilingual Plane that an edit
    // draws back must still copy as itself.
    constexpr char32_t LIMIT = 0x30000;
    std::vector<int> glyphs;
    try {
        glyphs = mupdf::unicode_glyphs(mupdf::TextFont::from_data(program), LIMIT);
    } catch (const PdfError&) {
        // If the program cannot be opened, the map stays as it was.
        return;
    }
    // The lowest code point of a glyph wins, so ASCII beats the rest; control characters
    // only name a glyph that nothing else names (a CR sharing the space glyph would
    // otherwise turn every copied space into a line break).
    QMap<int, char32_t> best;
    for (char32_t u = 0; u < LIMIT; ++u) {
        const int g = glyphs[u];
        // Glyph 0 stands for characters the font lacks, so it must not be given a text. Numbers
        // above 0xffff do not fit the four-digit codes of the map.
        if (g <= 0 || g > 0xffff)
            continue;
        const auto it = best.find(g);
        // When CR, space and no-break space share a glyph, CR comes first, the space replaces it
        // as the first character that is no control, and the no-break space changes nothing.
        if (it == best.end())
            best.insert(g, u);
        else if (is_control(*it) && !is_control(u))
            *it = u;
    }
    QMap<int, QByteArray> text;
    for (auto it = best.cbegin(); it != best.cend(); ++it)
        text.insert(it.key(), unicode_hex(it.value()));
    for (auto it = shaped.cbegin(); it != shaped.cend(); ++it)
        if (!text.contains(it.key()) && !it.value().isEmpty() && it.key() > 0 && it.key() <= 0xffff) {
            QByteArray hex;
            for (const char32_t u : it.value().toUcs4())
                hex += unicode_hex(u);
            text.insert(it.key(), hex);
        }
    if (text.isEmpty())
        return;
    if (!best.isEmpty())
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            if (!text.contains(it.key()))
                text.insert(it.key(), it.value());
    QList<std::pair<int, QByteArray>> entries;
    for (auto it = text.cbegin(); it != text.cend(); ++it)
        entries.append({it.key(), it.value()});
    const QByteArray cmap = to_unicode_map(entries, 4);
    doc.update_stream(map, cmap);
}

PageTextWriter::PageTextWriter(mupdf::Document& doc, int page)
    : doc_(doc), page_(page)
{
    // The page's map is read once, here. A rotation or box changed during the writer's life would
    // not reach the text matrices.
    const mupdf::Matrix m = mupdf::unrotated_to_pdf(doc, page);
    to_pdf_ = {m.a, m.b, m.c, m.d, m.e, m.f};
}

// Looks the dictionary up anew on each call and creates what is missing, so callers always write
// into the one the page has now.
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

// Sorts the program into a kind that every later step depends on: Simple for Type 1, Cut for the
// fallback font when it can be cut, Composite for the rest. A name stands for one program per
// writer; a second call with the same name returns the first font and does not look at its program
// argument.
const mupdf::TextFont& PageTextWriter::use_program(const QString& name, const QByteArray& program)
{
    if (const auto it = fonts_.constFind(name); it != fonts_.cend())
        return *it->font;
    auto font = std::make_shared<mupdf::TextFont>(mupdf::TextFont::from_data(program));
    Entry entry;
    entry.font = font;
    entry.program = program;
    if (type1_program(program)) {
        // A Type 1 program may only stand behind a simple font; its resources are opened as
        // glyphs are shown.
        entry.kind = Kind::Simple;
        entry.simple = std::make_shared<QList<SimpleResource>>();
        fonts_.insert(name, entry);
        return *font;
    }
    Obj fonts = font_dict();
    const QByteArray key = name.toLatin1();
    Obj ref = fonts.get(key.constData());
    // The fallback is a whole font file: it goes in cut down to what the page shows. Programs
    // taken from the document are embedded as they came, so that later edits find them again.
    const bool cuttable = name == NOTO_RESOURCE && has_outlines_table(program);
    // Nothing goes on the page yet for a fresh Cut font: which glyphs it needs is known only after
    // the text is shown, so finish_cut embeds it.
    if (cuttable && ref.is_null()) {
        entry.kind = Kind::Cut;
    } else if (const auto kept = cuttable ? cut_glyphs(ref) : std::nullopt) {
        entry.kind = Kind::Cut;
        // The page already has a cut font under this name. Its glyphs must survive the next cut,
        // as text already on the page draws with them.
        entry.kept = kept;
    } else {
        if (ref.is_null()) {
            ref = font->add_composite(doc_);
            // A program that was already cut is named as a subset too, so that readers do not take
            // it for the complete font. The empty glyph list makes the tag depend on the program
            // alone.
            if (is_cut_program(program))
                put_subset_tag(ref, subset_tag(program, {}));
            fonts.put(key.constData(), ref);
        }
        prefer_plain_unicode(doc_, ref, program);
        entry.kind = Kind::Composite;
    }
    fonts_.insert(name, entry);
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
    // A resource already under this name is used as it is. A new one is complete at once, with no
    // program and no widths, since readers know the standard fonts.
    if (fonts.get(key.constData()).is_null()) {
        Obj dict = doc_.new_dict();
        dict.put_name("Type", "Font");
        dict.put_name("Subtype", "Type1");
        dict.put_name("BaseFont", base.constData());
        dict.put_name("Encoding", "WinAnsiEncoding");
        fonts.put(key.constData(), doc_.add_object(dict));
    }
    Entry entry;
    entry.font = font;
    fonts_.insert(short_name, entry);
    return *font;
}

const mupdf::TextFont* PageTextWriter::font(const QString& name) const
{
    // Gives null for a name that use_program or use_standard has not opened.
    const auto it = fonts_.constFind(name);
    return it == fonts_.cend() ? nullptr : it->font.get();
}

bool PageTextWriter::writes_spaces(const QString& name) const
{
    const auto it = fonts_.constFind(name);
    return it != fonts_.cend() && it->kind == Kind::Simple;
}

bool PageTextWriter::shows_spaces(const QString& name) const
{
    const auto it = fonts_.constFind(name);
    if (it == fonts_.cend())
        return false;
    if (it->kind == Kind::Standard || it->kind == Kind::Simple)
        return true;
    // Drawn with the no-break space's glyph it would read back as one.
    const int space = it->font->glyph(0x20);
    return space != 0 && space != it->font->glyph(0xa0);
}

// Finds or makes the next resource of a Type 1 program. One resource has only 256 codes, so a
// program may need several, named name, name_1, name_2 and so on. Names already in the list are
// passed over. With create false the search ends with null at the first free name; with create
// true that name is filled. The pointer leads into the list, so the next append may invalidate it.
PageTextWriter::SimpleResource* PageTextWriter::open_simple(const QString& name, Entry& entry, bool create)
{
    Obj fonts = font_dict();
    QList<SimpleResource>& list = *entry.simple;
    for (int k = 0;; ++k) {
        const QByteArray key = k == 0 ? name.toLatin1() : name.toLatin1() + "_" + QByteArray::number(k);
        if (std::any_of(list.cbegin(), list.cend(), [&](const SimpleResource& r) { return r.name == key; }))
            continue;
        const Obj ref = fonts.get(key.constData());
        SimpleResource res;
        res.name = key;
        if (ref.is_null() && !create)
            return nullptr;
        if (!ref.is_null()) {
            // A resource of another kind under this name (an older composite font) stays as
            // it is for the content that uses it.
            if (!read_simple(ref, res.glyphs, res.widths, res.text))
                continue;
            res.font = ref;
            // The first resource found lends its descriptor to the rest, so that all resources of
            // the program share one embedded file.
            if (entry.descriptor.is_null())
                entry.descriptor = ref.resolve().get("FontDescriptor");
            list.append(res);
            return &list.last();
        }
        if (entry.descriptor.is_null()) {
            // This has a value here: use_program makes an entry Simple only when type1_program
            // accepts the same bytes.
            const auto type1 = type1_program(entry.program);
            const mupdf::TextFont::Metrics m = entry.font->metrics();
            Obj file_dict = doc_.new_dict();
            file_dict.put_int("Length1", type1->clear_text);
            file_dict.put_int("Length2", type1->encrypted);
            file_dict.put_int("Length3", type1->trailer);
            Obj fd = doc_.new_dict();
            fd.put_name("Type", "FontDescriptor");
            fd.put_name("FontName", type1->font_name.isEmpty() ? "Embedded" : type1->font_name.constData());
            // Symbolic: the codes mean what the encoding's glyph names say, not a standard set.
            fd.put_int("Flags", font_flags::SYMBOLIC | (m.monospaced ? font_flags::FIXED_PITCH : 0) |
                                   (m.serif ? font_flags::SERIF : 0) | (m.italic ? font_flags::ITALIC : 0));
            Obj box = doc_.new_array();
            // The metrics are fractions of the em and the descriptor wants thousandths, so 0.75
            // becomes 750.
            for (const double v : {m.x0, m.y0, m.x1, m.y1})
                box.push(mupdf::Document::new_int(std::lround(v * 1000)));
            fd.put("FontBBox", box);
            fd.put_real("ItalicAngle", type1->italic_angle);
            fd.put_int("Ascent", std::lround(m.ascender * 1000));
            fd.put_int("Descent", std::lround(m.descender * 1000));
            fd.put_int("CapHeight", std::lround(m.ascender * 1000));
            fd.put_int("StemV", m.bold ? 140 : 80);
            // A program the page already embeds (a producer's whole font) is shared, not
            // embedded a second time.
            Obj file;
            const Obj fonts = font_dict();
            for (int i = 0; i < fonts.dict_len() && file.is_null(); ++i) {
                const Obj existing = fonts.value_at(i).resolve().get("FontDescriptor").resolve().get("FontFile");
                if (!existing.is_indirect() || !existing.is_stream())
                    continue;
                const QByteArray bytes = existing.read_stream();
                // Either form counts as the same program: the data type1_program gives back or the
                // bytes as they were handed in.
                if (bytes == type1->data || bytes == entry.program)
                    file = existing;
            }
            fd.put("FontFile", file.is_null() ? doc_.add_stream(type1->data, file_dict) : file);
            entry.descriptor = doc_.add_object(fd);
        }
        Obj dict = doc_.new_dict();
        dict.put_name("Type", "Font");
        dict.put_name("Subtype", "Type1");
        dict.put("BaseFont", entry.descriptor.resolve().get("FontName"));
        dict.put("FontDescriptor", entry.descriptor);
        res.font = doc_.add_object(dict);
        // The dictionary still lacks Encoding, Widths and the character range. The mark makes
        // finish_simple write them.
        res.changed = true;
        fonts.put(key.constData(), res.font);
        list.append(res);
        return &list.last();
    }
}

QList<std::pair<QByteArray, QByteArray>> PageTextWriter::simple_pieces(const QString& name, Entry& entry,
                                                                        const QString& text)
{
    QList<SimpleResource>& list = *entry.simple;
    // Every resource an earlier writer made for the program first, so that its codes are reused.
    if (list.isEmpty())
        while (open_simple(name, entry, false)) {
        }
    const mupdf::TextFont& font = *entry.font;
    const int nbsp = font.glyph(0xa0);
    // Blanks without a glyph of their own get the width of the no-break space, or a quarter of the
    // em, 250, when that is missing too.
    const int blank_width = int(std::lround((nbsp ? font.advance(nbsp) : 0.25) * 1000));
    QList<std::pair<QByteArray, QByteArray>> out;
    for (const char32_t u : text.toUcs4()) {
        const bool blank = QChar::isSpace(u);
        const int g = font.glyph(u);
        QByteArray glyph = g > 0 ? font.glyph_name(g) : QByteArray();
        if (glyph.isEmpty())
            glyph = blank ? QByteArray("space") : QByteArray(".notdef");
        const QString chars = blank ? QStringLiteral(" ") : QString::fromUcs4(&u, 1);
        SimpleResource* res = nullptr;
        int code = -1;
        // The search goes by glyph name, not by character, so characters that share a glyph share
        // a code. This also finds codes earlier text on the page uses.
        for (SimpleResource& r : list) {
            const auto it = std::find(r.glyphs.cbegin(), r.glyphs.cend(), glyph);
            if (it != r.glyphs.cend()) {
                res = &r;
                code = int(it - r.glyphs.cbegin());
                break;
            }
        }
        if (!res) {
            // Readable codes where they are free: the space at 32, ASCII at its own place.
            auto free_code = [&](const SimpleResource& r) {
                const int wanted = blank ? 32 : (u > 32 && u < 127 ? int(u) : -1);
                if (wanted >= 0 && r.glyphs[wanted].isEmpty())
                    return wanted;
                for (int c = 33; c < 256; ++c)
                    if (r.glyphs[c].isEmpty())
                        return c;
                // Low codes are the last choice. Code 0 is not given out and 32 is held for the
                // space, which leaves 223 + 31 = 254 codes for other glyphs before another
                // resource is opened.
                for (int c = 1; c < 32; ++c)
                    if (r.glyphs[c].isEmpty())
                        return c;
                return -1;
            };
            for (SimpleResource& r : list)
                if ((code = free_code(r)) >= 0) {
                    res = &r;
                    break;
                }
            if (!res) {
                res = open_simple(name, entry, true);
                code = free_code(*res);
                // A newly made resource has room. One found on the page behind a gap in the names,
                // name_2 after a missing name_1, may turn out to be full.
                if (code < 0)
                    throw PdfError(QStringLiteral("The font %1 cannot take more characters.").arg(name));
            }
            res->glyphs[code] = glyph;
            res->widths[code] = g > 0 ? int(std::lround(font.advance(g) * 1000))
                                      : blank ? blank_width : int(std::lround(font.advance(0) * 1000));
            res->changed = true;
        }
        // Of the characters that share one glyph, the plainest is what copying gives.
        QString& known = res->text[code];
        // If U+2126 was shown first and U+03A9 then uses the same glyph, the lower U+03A9 takes
        // over; in the other order nothing changes. A code that already reads as a space keeps
        // doing so.
        if (known.isEmpty() || (chars.front().unicode() < known.front().unicode() && !known.front().isSpace())) {
            if (known != chars) {
                known = chars;
                res->changed = true;
            }
        }
        if (out.isEmpty() || out.last().first != res->name)
            out.append({res->name, QByteArray()});
        out.last().second += hex2(code);
    }
    return out;
}

// Replaces the embedded Type 1 program with one that holds only the glyphs of this entry's
// resources. It starts from the whole program each time, not from the stream on the page, so
// glyphs added since the last cut are there to be kept. All resources count, changed or not,
// because they share the file.
void PageTextWriter::cut_simple_program(Entry& entry)
{
    const QList<SimpleResource>& list = *entry.simple;
    if (list.isEmpty() || entry.descriptor.is_null() ||
        std::none_of(list.cbegin(), list.cend(), [](const SimpleResource& r) { return r.changed; }))
        return;
    Obj fd = entry.descriptor.resolve();
    const Obj file = fd.get("FontFile");
    // The stream is rewritten under its own object number, so it has to be an indirect object.
    if (!file.is_indirect() || !file.is_stream())
        return;
    // A program some other font of the page draws with (a producer's) stays as it is.
    QSet<QByteArray> own;
    for (const SimpleResource& r : list)
        own.insert(r.name);
    const Obj fonts = font_dict();
    for (int i = 0; i < fonts.dict_len(); ++i) {
        if (own.contains(fonts.key_at(i)))
            continue;
        const Obj other = fonts.value_at(i).resolve().get("FontDescriptor").resolve().get("FontFile");
        // Object numbers are compared, since two descriptors can refer to the same file.
        if (other.is_indirect() && other.num() == file.num())
            return;
    }
    const auto whole = type1_program(entry.program);
    if (!whole)
        return;
    QSet<QByteArray> glyphs;
    for (const SimpleResource& r : list)
        for (const QByteArray& g : r.glyphs)
            if (!g.isEmpty())
                glyphs.insert(g);
    const auto cut = keep_type1_glyphs(*whole, glyphs);
    if (!cut)
        return;
    Obj dict = file.resolve();
    // The three lengths describe the parts of the new data and must change together with it.
    doc_.update_stream(file, cut->data);
    dict.put_int("Length1", cut->clear_text);
    dict.put_int("Length2", cut->encrypted);
    dict.put_int("Length3", cut->trailer);
    const QByteArray tag = QCryptographicHash::hash(cut->data, QCryptographicHash::Sha1).left(6);
    QByteArray base;
    for (const char c : tag)
        base += char('A' + uchar(c) % 26);
    base += "+" + without_tag(whole->font_name.isEmpty() ? QByteArray("Embedded") : whole->font_name);
    // The descriptor and every font that uses it must agree on the tagged name.
    fd.put_name("FontName", base.constData());
    for (const SimpleResource& r : list)
        r.font.resolve().put_name("BaseFont", base.constData());
}

// Writes what open_simple left out, for resources that gained a code or a text. Glyphs at 65, 66
// and 97 give [65 /A /B 97 /a], with 33 widths from 65 to 97 and zeros in the gaps.
void PageTextWriter::finish_simple(Entry& entry)
{
    cut_simple_program(entry);
    for (SimpleResource& res : *entry.simple) {
        if (!res.changed)
            continue;
        int first = -1;
        int last = -1;
        for (int c = 0; c < 256; ++c)
            if (!res.glyphs[c].isEmpty()) {
                if (first < 0)
                    first = c;
                last = c;
            }
        // A resource with no codes has no character range to write.
        if (first < 0)
            continue;
        Obj font = res.font.resolve();
        Obj widths = doc_.new_array();
        Obj differences = doc_.new_array();
        int expected = -1;
        for (int c = first; c <= last; ++c) {
            widths.push(mupdf::Document::new_int(res.glyphs[c].isEmpty() ? 0 : res.widths[c]));
            if (res.glyphs[c].isEmpty())
                continue;
            // A number is needed only where the run of codes breaks. Starting from -1 makes the
            // first code always write one.
            if (c != expected)
                differences.push(mupdf::Document::new_int(c));
            differences.push(mupdf::Document::new_name(res.glyphs[c].constData()));
            expected = c + 1;
        }
        Obj encoding = doc_.new_dict();
        encoding.put_name("Type", "Encoding");
        encoding.put("Differences", differences);
        font.put_int("FirstChar", first);
        font.put_int("LastChar", last);
        font.put("Widths", widths);
        font.put("Encoding", encoding);
        const QByteArray map = simple_to_unicode(res.text);
        const Obj old = font.get("ToUnicode");
        // An existing map keeps its object and gets new content, so no unused stream is left
        // behind.
        if (old.is_indirect() && old.is_stream())
            doc_.update_stream(old, map);
        else
            font.put("ToUnicode", doc_.add_stream(map, doc_.new_dict()));
    }
}

// Embeds the fallback font with the glyphs shown now and those the page's cut font already had. If
// nothing was added, the font on the page stays. If the program cannot be cut, it goes in whole
// and without a tag, and finish() then treats it as Composite.
void PageTextWriter::finish_cut(const QString& name, Entry& entry)
{
    QSet<int> glyphs = entry.glyphs;
    if (entry.kept) {
        glyphs.unite(*entry.kept);
        if (glyphs == *entry.kept)
            return;
    }
    // Glyph 0 is kept in every cut, since show writes it for characters the font lacks.
    glyphs.insert(0);
    QList<int> sorted(glyphs.cbegin(), glyphs.cend());
    std::sort(sorted.begin(), sorted.end());
    const std::vector<int> map = mupdf::unicode_glyphs(*entry.font, UNICODE_LIMIT);
    QSet<char32_t> chars;
    // The characters that lead to a kept glyph go to keep_glyphs along with the glyphs.
    for (char32_t u = 1; u < UNICODE_LIMIT; ++u)
        if (map[u] > 0 && glyphs.contains(map[u]))
            chars.insert(u);
    const std::optional<QByteArray> cut = keep_glyphs(entry.program, glyphs, chars);
    const QByteArray program = cut.value_or(entry.program);
    const mupdf::TextFont written = mupdf::TextFont::from_data(program);
    Obj ref = written.add_composite(doc_);
    prefer_plain_unicode(doc_, ref, program, entry.shaped);
    if (cut) {
        // Widths of the kept glyphs only: they also tell a later writer what the cut holds.
        Obj font = ref.resolve();
        Obj cid = font.get("DescendantFonts").resolve().at(0).resolve();
        Obj widths = doc_.new_array();
        for (qsizetype i = 0; i < sorted.size();) {
            qsizetype j = i;
            Obj run = doc_.new_array();
            // Neighbouring glyphs share one array: 0, 3, 4 and 5 are written as 0 [w] 3 [w w w].
            // cut_glyphs reads the same four back from it.
            while (j < sorted.size() && sorted[j] == sorted[i] + (j - i)) {
                run.push(mupdf::Document::new_int(std::lround(entry.font->advance(sorted[j]) * 1000)));
                ++j;
            }
            widths.push(mupdf::Document::new_int(sorted[i]));
            widths.push(run);
            i = j;
        }
        cid.put("W", widths);
        put_subset_tag(ref, subset_tag(entry.program, sorted));
    }
    font_dict().put(name.toLatin1().constData(), ref);
}

void PageTextWriter::show(const QString& name, const QString& text, const QPointF& at, double size,
                          const std::array<double, 3>& color, double rotate, bool invisible)
{
    // The font must have been opened under this name before. For an unknown name the lookup would
    // create an entry with no font behind it.
    Entry& entry = fonts_[name];
    QList<std::pair<QByteArray, QByteArray>> pieces;
    if (entry.kind == Kind::Simple) {
        pieces = simple_pieces(name, entry, text);
        if (pieces.isEmpty())
            return;
    } else {
        QByteArray codes;
        for (const char32_t u : text.toUcs4()) {
            if (entry.kind != Kind::Standard) {
                const int g = std::clamp(entry.font->glyph(u), 0, 0xffff);
                codes += QByteArray::number(g, 16).rightJustified(4, '0');
                // Noted for finish_cut: a glyph missing from this set would be cut from the
                // program although the content draws it.
                entry.glyphs.insert(g);
            } else {
                // A character WinAnsi has no code for is shown as a question mark.
                const int b = winansi_code(u);
                codes += hex2(b < 0 ? '?' : b);
            }
        }
        pieces.append({name.toLatin1(), codes});
    }
    write_pieces(pieces, at, size, color, rotate, invisible);
}

// Draws glyphs a shaper has placed. Advances and offsets are fractions of the em. Only composite
// fonts are coded by glyph number, so for Standard and Simple fonts the call draws nothing.
void PageTextWriter::show_glyphs(const QString& name, const QList<ShapedGlyph>& glyphs, const QPointF& at,
                                 double size, const std::array<double, 3>& color, double rotate)
{
    Entry& entry = fonts_[name];
    if (glyphs.isEmpty() || (entry.kind != Kind::Composite && entry.kind != Kind::Cut))
        return;
    using pdf_content::num;
    // Glyph numbers are the codes; the gaps between where the font's widths leave the pen
    // and where the shaper puts the next glyph go into the TJ array, and a raised or lowered
    // mark into the text rise.
    QByteArray shown = "[";
    // pen adds up the shaper's advances in ems. current is where the font's own widths leave the
    // viewer's pen, in text units after scaling. Their difference is the gap to correct.
    double pen = 0;
    double current = 0;
    double rise = 0;
    for (const ShapedGlyph& g : glyphs) {
        if (g.glyph < 0) {  // a blank the program has no glyph for
            pen += g.advance;
            continue;
        }
        const int glyph = std::clamp(g.glyph, 0, 0xffff);
        entry.glyphs.insert(glyph);
        const QList<uint> chars = g.text.toUcs4();
        // Only texts the program cannot tell by itself are noted: several characters on one glyph,
        // or a glyph other than the character's own. The first text seen for a glyph stays.
        if (!g.text.isEmpty() && (chars.size() > 1 || entry.font->glyph(char32_t(chars.front())) != glyph) &&
            !entry.shaped.contains(glyph))
            entry.shaped.insert(glyph, g.text);
        if (std::abs(g.dy - rise) > 1e-6) {
            // The rise cannot be set inside a TJ array, so the array is closed and opened again.
            // At size 12 a dy of 0.25 writes "3 Ts".
            shown += "] TJ " + num(g.dy * size) + " Ts [";
            rise = g.dy;
        }
        const double target = (pen + g.dx) * size;
        // TJ numbers are thousandths of the em and are subtracted, hence the sign: at size 12 and
        // scale 1, a glyph that must move 0.6 to the right gets -50. Dividing by scale_ cancels
        // the horizontal scaling, which applies to these numbers too.
        if (std::abs(target - current) > 1e-4)
            shown += num(-(target - current) * 1000 / size / scale_, 3) + " ";
        // A sign the shaper mirrored (a bracket in right-to-left text) reads as the one typed.
        const char32_t typed = chars.size() == 1 ? char32_t(chars.front()) : 0;
        const bool mirrored = !line_text_ && typed && QChar::mirroredChar(typed) != typed &&
                              entry.font->glyph(typed) != glyph && entry.font->glyph(QChar::mirroredChar(typed)) == glyph;
        if (mirrored)
            shown += "] TJ " + actual_text_start(g.text) + " [";
        shown += "<" + QByteArray::number(glyph, 16).rightJustified(4, '0') + "> ";
        if (mirrored)
            shown += "] TJ EMC [";
        current = target + entry.font->advance(glyph) * size * scale_;
        pen += g.advance;
    }
    shown += "] TJ";
    write_pieces({{name.toLatin1(), QByteArray()}}, at, size, color, rotate, false);
    // write_pieces shows an empty string first; the glyphs follow in the same text object.
    content_.chop(QByteArrayLiteral("<> Tj\nET\n").size());
    content_ += shown + "\n0 Ts\nET\n";
}

void PageTextWriter::begin_actual_text(const QString& text)
{
    // Inside a line opened by begin_line_text the line's text already covers the glyphs, so no
    // inner sequence is opened. end_actual_text makes the same test, so line_text_ must not change
    // between the two calls.
    if (!line_text_)
        content_ += actual_text_start(text) + "\n";
}

void PageTextWriter::end_actual_text()
{
    if (!line_text_)
        content_ += "EMC\n";
}

void PageTextWriter::begin_line_text(const QString& text, const QString& alt)
{
    content_ += actual_text_start(text, alt) + "\n";
    line_text_ = true;
}

void PageTextWriter::end_line_text()
{
    content_ += "EMC\n";
    line_text_ = false;
}

void PageTextWriter::show_codes(const QByteArray& resource, const QByteArray& codes, const QPointF& at, double size,
                                const std::array<double, 3>& color, double rotate)
{
    // The codes go out as they are, in a font the page must already have under this name, for
    // instance through keep_font_object. Nothing is noted in fonts_, so finish() leaves that font
    // alone.
    write_pieces({{resource, codes.toHex()}}, at, size, color, rotate, false);
}

void PageTextWriter::keep_font_object(const QByteArray& resource, const Obj& font)
{
    Obj fonts = font_dict();
    // A font already under this name wins, so content that draws with it does not change.
    if (fonts.get(resource.constData()).is_null())
        fonts.put(resource.constData(), font);
}

void PageTextWriter::show_code_pieces(const QByteArray& resource, const QList<std::pair<QByteArray, QString>>& pieces,
                                      const QPointF& at, double size, const std::array<double, 3>& color, double rotate)
{
    write_pieces({{resource, QByteArray()}}, at, size, color, rotate, false);
    // write_pieces shows an empty string first; the pieces follow in the same text object,
    // each from where the one before left the pen.
    content_.chop(QByteArrayLiteral("ET\n").size());
    for (const auto& [codes, text] : pieces) {
        // A piece gets its own ActualText only when it has a text and no line text surrounds it.
        const bool own = !text.isEmpty() && !line_text_;
        if (own)
            content_ += actual_text_start(text) + " ";
        content_ += "<" + codes.toHex() + "> Tj";
        content_ += own ? " EMC\n" : "\n";
    }
    content_ += "ET\n";
}

// Writes one complete text object. The list needs at least one piece, with hexadecimal codes as
// second member. The first piece sets font and matrix; the others change only the font and go on
// from where the pen stands.
void PageTextWriter::write_pieces(const QList<std::pair<QByteArray, QByteArray>>& pieces, const QPointF& at,
                                  double size, const std::array<double, 3>& color, double rotate, bool invisible)
{
    const double rad = rotate * M_PI / 180.0;
    // The rounding removes floating-point residue: at 90 degrees the cosine comes out near 6e-17
    // and becomes 0. The sine is negated because y points down, so positive angles turn
    // counterclockwise.
    const double dx = std::round(std::cos(rad) * 1e9) / 1e9;
    const double dy = -std::round(std::sin(rad) * 1e9) / 1e9;
    // Glyph space in unrotated page coordinates (y down): x along the baseline, up across it.
    const std::array<double, 6> tm = concat({dx, dy, dy, -dx, at.x(), at.y()}, to_pdf_);
    using pdf_content::num;
    // Every text parameter used is set, since old content may have left other values that q does
    // not reset. The horizontal scale also applies to Tc, so spacing_ is divided by it to come out
    // at its full size. Rendering mode 3 draws nothing but leaves the text selectable.
    content_ += "BT\n/" + pieces[0].first + " " + num(size) + " Tf\n" + num(spacing_ / scale_) + " Tc 0 Tw " +
                num(scale_ * 100) + " Tz 0 Ts " +
                (invisible ? "3" : "0") + " Tr\n" + pdf_content::color_ops(color, "rg") + "\n";
    content_ += num(tm[0], 6) + " " + num(tm[1], 6) + " " + num(tm[2], 6) + " " + num(tm[3], 6) + " " +
                num(tm[4]) + " " + num(tm[5]) + " Tm\n<" + pieces[0].second + "> Tj\n";
    for (qsizetype i = 1; i < pieces.size(); ++i)
        content_ += "/" + pieces[i].first + " " + num(size) + " Tf <" + pieces[i].second + "> Tj\n";
    content_ += "ET\n";
}

// Fonts are completed first, then the content is appended. The writer can be used again
// afterwards, and a further finish() adds another stream. With no content collected, fonts are not
// completed either.
void PageTextWriter::finish()
{
    if (content_.isEmpty())
        return;
    for (auto it = fonts_.begin(); it != fonts_.end(); ++it) {
        if (it->kind == Kind::Simple)
            finish_simple(*it);
        else if (it->kind == Kind::Cut)
            finish_cut(it.key(), *it);
        else if (it->kind == Kind::Composite && !it->shaped.isEmpty())
            prefer_plain_unicode(doc_, font_dict().get(it.key().toLatin1().constData()), it->program, it->shaped);
        it->shaped.clear();
        // Finished fonts are complete; a later show starts them again from the page.
        if (it->kind == Kind::Cut) {
            // The set is read back from the page, so the next cut starts from what was really
            // written. None means the font went in whole, and a whole font needs no further
            // cutting.
            it->kept = cut_glyphs(font_dict().get(it.key().toLatin1().constData()));
            it->glyphs.clear();
            if (!it->kept)
                it->kind = Kind::Composite;
        } else if (it->kind == Kind::Simple) {
            for (SimpleResource& r : *it->simple)
                r.changed = false;
        }
    }
    // The q and Q keep colour and text state set here away from whatever is appended later.
    append_page_content(doc_, page_, "q\n" + content_ + "Q\n");
    content_.clear();
}

}  // namespace vivuruzoriz::editing
