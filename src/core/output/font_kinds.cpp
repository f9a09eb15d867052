/*
 * Works out whether a font has serifs, is monospaced or bold, and what its family is called, and
 * corrects the flags on a page's text spans accordingly. The evidence is taken in turn from the
 * font's descriptor, its embedded program and the words in its names. The result is kept by the
 * font's object number, so a font used on many pages is examined once, and one instance must stay
 * with one document. Spans carry only a font name, so they are matched to the page's fonts by its
 * first 31 characters.
 */
#include "core/output/font_kinds.h"

#include "core/base/errors.h"
#include "core/fonts/descriptor_flags.h"
#include "core/fonts/sfnt.h"
#include "core/mupdf/fonts_pages.h"

#include <QRegularExpression>

namespace vivuruzoriz::output {
namespace {

// Font tables store numbers with the high byte first. A table too short for the field gives 0,
// which the callers read as nothing said.
quint16 u16(const QByteArray& table, int at)
{
    if (at + 2 > table.size())
        return 0;
    return quint16((quint8(table[at]) << 8) | quint8(table[at + 1]));
}

// By the words of a font's names: none when they tell nothing.
std::optional<bool> serif_by_name(const QString& name)
{
    // With only the letters left, "Open Sans" and "Open-Sans" both become "opensans" and the word
    // lists need one spelling each.
    QString n = name.toLower();
    n.remove(QRegularExpression(QStringLiteral("[^a-z]")));
    if (n.isEmpty())
        return std::nullopt;
    // Asked before the lists, because a name such as "MS Sans Serif" also contains "serif".
    if (n.contains(QLatin1String("sans")))
        return false;
    static const char* const SERIF[] = {"serif",    "times",     "roman",     "georgia",      "garamond", "cambria",
                                        "caladea",  "palatino",  "baskerville", "minion",     "century",  "bodoni",
                                        "didot",    "charter",   "tinos",     "gelasio",      "merriweather", "caslon",
                                        "antiqua",  "mincho",    "cmr",       "cmbx",         "cmti",     "cmsl",
                                        "lmroman",  "nimbusrom", "bookman",   "schoolbook",   "constantia"};
    static const char* const SANS[] = {"arial", "helvetica", "calibri", "carlito", "verdana", "tahoma", "segoe",
                                       "roboto", "gothic", "grotesk", "lato", "ubuntu", "cmss", "nimbussan", "futura",
                                       "frutiger", "univers", "myriad", "trebuchet", "franklin", "gill", "arimo",
                                       "candara", "corbel", "inter", "opensans", "sourcesans", "lmsans", "cousine"};
    for (const char* word : SERIF)
        if (n.contains(QLatin1String(word)))
            return true;
    for (const char* word : SANS)
        if (n.contains(QLatin1String(word)))
            return false;
    return std::nullopt;
}

bool mono_by_name(const QString& name)
{
    // Unlike serif_by_name this keeps digits and punctuation, and a name without a known word
    // simply counts as not monospaced.
    const QString n = name.toLower();
    for (const char* word : {"mono", "courier", "consol", "typewriter", "cmtt", "lmtt", "code", "cousine", "fixed"})
        if (n.contains(QLatin1String(word)))
            return true;
    return false;
}

bool bold_by_name(const QString& name)
{
    // Also used on the Weight entry of a Type 1 program, not only on names.
    const QString n = name.toLower();
    for (const char* word : {"bold", "black", "heavy", "semibold", "demi", "cmbx"})
        if (n.contains(QLatin1String(word)))
            return true;
    return false;
}

// What an OpenType or TrueType program's tables say.
void read_sfnt(const sfnt::Font& font, FontKind& kind, QString& names)
{
    // Bold and monospaced are only ever switched on here, so a descriptor that already said so
    // isn't overruled. The serif answer from PANOSE does replace the descriptor's.
    const QByteArray os2 = font.table("OS/2");
    if (!os2.isEmpty()) {
        const int family = font.panose(0).value_or(0);
        const int serif_style = font.panose(1).value_or(0);
        const int proportion = font.panose(3).value_or(0);
        // PANOSE family 2 is Latin text; other families give these digits other meanings. Serif
        // styles 14 and 15 match neither range and leave the question to the family class below.
        if (family == 2 && serif_style >= 2 && serif_style <= 10)
            kind.serif = true;
        else if (family == 2 && serif_style >= 11 && serif_style <= 13)
            kind.serif = false;
        if (family == 2 && proportion == 9)
            kind.mono = true;
        // The class is in the high byte: 0x0805 gives 8. It only fills a gap and never changes an
        // answer already there.
        const int font_class = u16(os2, 30) >> 8;  // sFamilyClass: 1..7 serifs, 8 sans serif
        if (!kind.serif && font_class >= 1 && font_class <= 7)
            kind.serif = true;
        else if (!kind.serif && font_class == 8)
            kind.serif = false;
        if (u16(os2, 4) >= 600)  // usWeightClass
            kind.bold = true;
    }
    if (font.has("post") && font.fixed_pitch())
        kind.mono = true;
    const QByteArray head = font.table("head");
    // The field is two bytes at offset 44, so the table needs at least 46.
    if (head.size() >= 46 && (u16(head, 44) & 1))  // macStyle bold
        kind.bold = true;
    kind.family = font.name(1).trimmed();
    // Name 1 is the family and name 4 the full name. Together they feed the word search in
    // font_kind.
    names = kind.family + QLatin1Char(' ') + font.name(4);
}

// What a Type 1 program's font information says.
void read_type1(const QByteArray& program, FontKind& kind, QString& names)
{
    // The readable header comes at the start of a Type 1 program, ahead of its encrypted part, so
    // the beginning is enough. Latin-1 turns each byte into one character and can't fail on binary
    // data.
    const QByteArray head = program.left(8192);
    static const QRegularExpression family(QStringLiteral("/(?:FamilyName|FullName)\\s*\\(([^)]*)\\)"));
    static const QRegularExpression weight(QStringLiteral("/Weight\\s*\\(([^)]*)\\)"));
    const QString text = QString::fromLatin1(head);
    for (auto it = family.globalMatch(text); it.hasNext();)
        names += it.next().captured(1) + QLatin1Char(' ');
    if (const auto m = weight.match(text); m.hasMatch() && bold_by_name(m.captured(1)))
        kind.bold = true;
    if (text.contains(QRegularExpression(QStringLiteral("/isFixedPitch\\s+true"))))
        kind.mono = true;
}

}  // namespace

FontKind font_kind(std::optional<int> descriptor_flags, int weight, const QByteArray& program, const QString& base_font)
{
    FontKind kind;
    const int flags = descriptor_flags.value_or(0);
    // A missing serif bit isn't taken as an answer yet. It counts only at the end, when the
    // program and the names have told nothing either.
    if (flags & font_flags::SERIF)
        kind.serif = true;
    kind.mono = (flags & font_flags::FIXED_PITCH) != 0;
    // A weight of 0 means that the descriptor gave none.
    kind.bold = weight >= 600 || (flags & font_flags::FORCE_BOLD);
    QString names;
    if (!program.isEmpty()) {
        if (const auto font = sfnt::Font::try_parse(program)) {
            try {
                read_sfnt(*font, kind, names);
            } catch (const sfnt::ParseError&) {
                names.clear();  // a damaged table tells nothing
            }
        } else if (program.startsWith("%!")) {
            read_type1(program, kind, names);
        }
    }
    // The names, the program's own first, then the PDF's.
    const QString all = names + QLatin1Char(' ') + base_font;
    // The PDF's name is asked only when the program's own names are silent, since the two can
    // differ.
    if (!kind.serif)
        kind.serif = serif_by_name(names).has_value() ? serif_by_name(names) : serif_by_name(base_font);
    kind.mono = kind.mono || mono_by_name(all);
    kind.bold = kind.bold || bold_by_name(all);
    // A descriptor that sets no serif bit, with nothing else telling: no serifs.
    if (!kind.serif && descriptor_flags)
        kind.serif = false;
    // Serif can still be unset here, when there is no descriptor and nothing else tells. The span
    // then keeps MuPDF's own flag.
    return kind;
}

void FontKinds::apply(int page, mupdf::StructuredText& text)
{
    // Name and kind for each of the page's fonts, in listing order. The first match below wins, so
    // fonts that share their first 31 characters all get the first one's kind.
    QList<std::pair<QString, FontKind>> fonts;
    QList<mupdf::PageFont> listed;
    try {
        listed = mupdf::page_fonts(doc_, page);
    } catch (const PdfError&) {
        return;  // fonts that can't be listed keep MuPDF's reading
    }
    for (const mupdf::PageFont& f : listed) {
        // A font without an object number can't be looked up or remembered, so its spans stay as
        // they are.
        if (f.num <= 0)
            continue;
        if (!by_object_.contains(f.num)) {
            std::optional<int> flags;
            int weight = 0;
            try {
                // A composite font has no descriptor of its own; it sits on the descendant. The
                // cache key and the program lookup still use the outer font's number.
                mupdf::Obj font = doc_.object(f.num).resolve();
                if (font.get("Subtype").is_name("Type0")) {
                    font = font.get("DescendantFonts").resolve().at(0).resolve();
                    // MuPDF names a composite font by its descendant.
                    if (const QString inner = QString::fromLatin1(font.get("BaseFont").name()); !inner.isEmpty())
                        descendant_names_.insert(f.num, inner);
                }
                const mupdf::Obj desc = font.get("FontDescriptor").resolve();
                if (desc.get("Flags").is_int())
                    flags = int(desc.get("Flags").to_int());
                if (desc.get("FontWeight").is_number())
                    weight = int(desc.get("FontWeight").to_real());
            } catch (const PdfError&) {
                flags.reset();  // an unreadable descriptor tells nothing
            }
            by_object_.insert(f.num, font_kind(flags, weight, mupdf::font_program(doc_, f.num), f.base_font));
        }
        fonts.append({f.base_font, by_object_.value(f.num)});
        if (descendant_names_.contains(f.num))
            fonts.append({descendant_names_.value(f.num), by_object_.value(f.num)});
    }
    // Collected over all the pages handled so far, under the shortened name that spans carry. Only
    // OpenType and TrueType programs supply a family.
    for (const auto& [base, kind] : fonts)
        if (!kind.family.isEmpty())
            families_.insert(base.left(31), kind.family);
    for (mupdf::PageBlock& block : text.blocks)
        for (mupdf::PageLine& line : block.lines)
            for (mupdf::PageSpan& span : line.spans) {
                // MuPDF keeps a font's name to 31 characters.
                const QString name = span.font.left(31);
                for (const auto& [base, kind] : fonts) {
                    if (name.isEmpty() || base.left(31) != name)
                        continue;
                    // Serif is corrected in both directions once it is known. Monospaced and bold
                    // are only added, so a flag MuPDF has set there stays.
                    if (kind.serif)
                        span.flags = *kind.serif ? span.flags | mupdf::SPAN_SERIF : span.flags & ~mupdf::SPAN_SERIF;
                    if (kind.mono)
                        span.flags |= mupdf::SPAN_MONOSPACED;
                    if (kind.bold)
                        span.flags |= mupdf::SPAN_BOLD;
                    break;
                }
            }
}

}  // namespace vivuruzoriz::output
