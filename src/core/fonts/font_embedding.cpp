/*
 * Embeds installed TrueType files for the simple fonts a PDF names but doesn't carry. embed_fonts
 * first gathers candidates, passing over form fonts and built-in names and reporting those with no
 * usable file, then collects the letters the pages draw with each, and last lets embed_one cut
 * each file to those letters and write it into the font's dictionary. Candidates are matched to
 * page text by name without the subset tag, and to the document by object number. A font that
 * fails goes into the report's missing list and the rest continue, but errors such as running out
 * of memory pass through to the caller.
 */
#include "core/fonts/font_embedding.h"

#include "core/fonts/descriptor_flags.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/fonts_pages.h"
#include "core/fonts/sfnt.h"
#include "core/base/error_log.h"

#include <QFileInfo>
#include <QSet>

#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <zlib.h>

namespace vivuruzoriz {

// Plain family names only: is_built_in removes the subset tag and the style before looking here,
// so an entry with a hyphen or comma would never match.
const QStringList BUILT_IN = {"Helvetica", "Times", "Courier", "Symbol", "ZapfDingbats",
                              "Helv",      "TiRo",  "Cour",    "ZaDb",   "Symb"};

// Repeated names are merged and sorted first, then at most six are shown; the missing list itself
// keeps them all.
QString FontReport::message() const
{
    if (missing.isEmpty())
        return {};
    QStringList names = missing;
    names.removeDuplicates();
    names.sort();
    return QStringLiteral("Fonts not on this computer stay as they were (other computers may show "
                          "them differently): %1.")
        .arg(names.mid(0, 6).join(QStringLiteral(", ")));
}

// "ABCDEF+Helvetica-Bold" is cut to "Helvetica" and matches. "TimesNewRoman,Bold" is cut to
// "TimesNewRoman", which isn't in the list. Without a plus sign lastIndexOf gives -1, so the whole
// name is kept.
bool is_built_in(const QString& font_name)
{
    QString name = font_name.mid(font_name.lastIndexOf('+') + 1);
    for (const QChar sep : {QChar('-'), QChar(',')}) {
        const qsizetype at = name.indexOf(sep);
        if (at >= 0)
            name.truncate(at);
    }
    return BUILT_IN.contains(name);
}

namespace {

using Encoding = QMap<int, char32_t>;

// Maps character codes to Unicode. Any name other than the two tested gets Windows-1252, and codes
// with no known character are left out of the map instead of being stored as zero.
Encoding named_encoding(const QByteArray& name)
{
    Encoding e;
    if (name == "MacRomanEncoding") {
        for (int c = 32; c < 256; ++c)
            if (const char* g = mupdf::mac_roman_glyph(c))
                if (const char32_t u = mupdf::unicode_from_glyph_name(g))
                    e.insert(c, u);
    } else if (name == "StandardEncoding") {
        for (int c = 0; c < 256; ++c) {
            const char* g = mupdf::standard_encoding_glyph(c);
            if (!g || qstrcmp(g, ".notdef") == 0)
                continue;
            if (const char32_t u = mupdf::unicode_from_glyph_name(g))
                e.insert(c, u);
        }
    } else {
        for (int c = 32; c < 256; ++c)
            if (const char32_t u = mupdf::windows_1252_unicode(c))
                e.insert(c, u);
    }
    return e;
}

// An encoding can be a name, a dictionary of changes to a base, or absent. With no usable name or
// base, a Type1 font falls back to StandardEncoding and the others to WinAnsiEncoding.
Encoding font_encoding(const mupdf::Obj& font)
{
    const QByteArray fallback =
        font.get("Subtype").is_name("Type1") ? "StandardEncoding" : "WinAnsiEncoding";
    const mupdf::Obj enc = font.get("Encoding").resolve();
    if (enc.is_name())
        return named_encoding(enc.name());
    if (!enc.is_dict())
        return named_encoding(fallback);
    const mupdf::Obj base = enc.get("BaseEncoding").resolve();
    Encoding e = named_encoding(base.is_name() ? base.name() : fallback);
    const mupdf::Obj diffs = enc.get("Differences").resolve();
    // In Differences a number sets the code and each name after it takes the next one: [65 /B /C]
    // makes 65 "B" and 66 "C". Codes outside 0 to 255 are ignored.
    int code = 0;
    for (int i = 0, n = diffs.len(); i < n; ++i) {
        const mupdf::Obj item = diffs.at(i).resolve();
        if (item.is_number()) {
            code = int(item.to_int());
        } else if (item.is_name()) {
            // The code advances whether or not the glyph name is known.
            if (const char32_t u = mupdf::unicode_from_glyph_name(item.name()); u && code >= 0 && code < 256)
                e.insert(code, u);
            ++code;
        }
    }
    return e;
}

// Builds the six capitals of a subset tag from the checksum, so the same cut font gets the same
// tag each time. A checksum of 33 gives "HBAAAA": 33 % 26 is 7, 33 >> 5 is 1, and the later shifts
// give 0.
QString tag_for(quint32 crc)
{
    QString tag;
    for (int i = 0; i < 6; ++i)
        tag.append(QChar('A' + int((crc >> (5 * i)) % 26)));
    return tag;
}

QByteArray deflate(const QByteArray& data)
{
    // compressBound gives the largest size the result can need, so the buffer can't be too small.
    // compress2 then stores the real length in size, and the buffer is cut to it.
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    const int result = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                                 reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), 9);
    // Kept apart from the FontError below because is_font_problem doesn't accept bad_alloc: lack
    // of memory stops the whole job instead of counting as one font's failure.
    if (result == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (result != Z_OK)
        throw FontError(QStringLiteral("The font program couldn't be compressed."));
    out.truncate(qsizetype(size));
    return out;
}

// Reads a signed big-endian 16-bit value, as font tables store them: the bytes FF 38 give -200. A
// value that would run past the table's end reads as 0, so short or absent tables need no check by
// the caller.
qint16 s16(const QByteArray& t, int off)
{
    if (off + 2 > t.size())
        return 0;
    return qint16((quint8(t[off]) << 8) | quint8(t[off + 1]));
}

// Rounds halves to the even neighbour in the default rounding mode: 2.5 becomes 2 and 3.5 becomes
// 4.
long long rounded(double v) { return static_cast<long long>(std::nearbyint(v)); }

// A problem of the document's or the computer's fonts, after which the work goes on
// without the font. Anything else, running out of memory among them, is not one.
bool is_font_problem(std::exception_ptr error)
{
    // An exception_ptr doesn't reveal its type, so the error is thrown again here and sorted by
    // the catch clauses.
    try {
        std::rethrow_exception(error);
    } catch (const PdfError&) {
        return true;
    } catch (const FontError&) {
        return true;
    } catch (const sfnt::ParseError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A font that passed every check, with the installed file chosen for it. base_name is the
// document's name, subset tag included; num is the font's object number, and program holds the
// whole file until embed_one cuts it.
struct Candidate {
    int num = 0;
    QString base_name;
    QString family;
    QString path;
    QByteArray program;
};

// Cutting, parsing and compressing all come before the first change to the font's dictionary, so a
// failure in any of them leaves that dictionary as it was.
void embed_one(mupdf::Document& doc, const Candidate& c, const QSet<char32_t>& chars)
{
    mupdf::Obj font = doc.object(c.num).resolve();
    const auto cut = subset_for_embedding(c.program, chars);
    if (!cut)
        throw FontError(QStringLiteral("The font couldn't be cut down to the letters the document uses."));
    const sfnt::Font sub = sfnt::Font::parse(*cut);
    // PDF glyph metrics are in thousandths of the font size. With 2048 units per em, an advance of
    // 1229 becomes 600.
    const double s = 1000.0 / sub.units_per_em();
    const sfnt::CharMap cmap = sub.best_cmap().value_or(sfnt::CharMap{});

    // The name comes from the font's PostScript name entry, or the file name if that is empty.
    // Only ASCII letters, digits and hyphens are kept, so a file called "DejaVu Sans.ttf" would
    // give "DejaVuSans".
    QString ps = sub.name(6);
    if (ps.isEmpty())
        ps = QFileInfo(c.path).completeBaseName();
    QString clean;
    for (const QChar ch : ps)
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')
            clean.append(ch);
    if (clean.isEmpty())
        clean = QStringLiteral("Font");
    const QString base_name = tag_for(sfnt::crc32(*cut)) + "+" + clean;

    mupdf::Obj stream_dict = doc.new_dict(3);
    stream_dict.put_name("Filter", "FlateDecode");
    // Length1 is the size of the font program before compression, so it is taken from the cut and
    // not from the deflated bytes.
    stream_dict.put_int("Length1", cut->size());
    const mupdf::Obj stream = doc.add_stream(deflate(*cut), stream_dict, true);

    // A descriptor stored as its own object only gains the font program; its name, flags and
    // measures stay, and so does BaseFont. One written directly inside the font, or none at all,
    // leads to a new descriptor built from the cut font.
    const mupdf::Obj old_desc = font.get("FontDescriptor");
    mupdf::Obj old_desc_dict = old_desc.is_indirect() ? old_desc.resolve() : mupdf::Obj();
    if (old_desc_dict.is_dict()) {
        old_desc_dict.put("FontFile2", stream);
    } else {
        const QByteArray head = sub.table("head"), hhea = sub.table("hhea"), os2 = sub.table("OS/2");
        const double italic_angle = sub.italic_angle();
        int flags = font_flags::NONSYMBOLIC;
        if (sub.has("post") && sub.fixed_pitch())
            flags |= font_flags::FIXED_PITCH;
        if (!os2.isEmpty()) {
            // Values 2 to 10 count as serif. A missing value is taken as 0 and so leaves the flag
            // off.
            const int serif = sub.panose(1).value_or(0);
            if (serif >= 2 && serif <= 10)
                flags |= font_flags::SERIF;
        }
        if (italic_angle != 0)
            flags |= font_flags::ITALIC;
        long long ascent = 0, descent = 0;
        // Bytes 68 to 71 of OS/2 hold the typographic ascender and descender. A table too short
        // for them, or absent, sends the lookup to the same measures in hhea.
        if (os2.size() >= 72) {
            ascent = rounded(s16(os2, 68) * s);
            descent = rounded(s16(os2, 70) * s);
        } else {
            ascent = rounded(s16(hhea, 4) * s);
            descent = rounded(s16(hhea, 6) * s);
        }
        // The capital height exists only in longer OS/2 tables. If it is absent or zero, 70
        // percent of the ascent stands for it: an ascent of 900 gives 630.
        long long cap = os2.size() >= 90 ? rounded(s16(os2, 88) * s) : 0;
        if (cap == 0)
            cap = rounded(0.7 * double(ascent));

        mupdf::Obj desc = doc.new_dict(12);
        desc.put_name("Type", "FontDescriptor");
        desc.put_name("FontName", base_name.toUtf8().constData());
        desc.put_int("Flags", flags);
        mupdf::Obj bbox = doc.new_array(4);
        // These offsets in head are the box's xMin, yMin, xMax and yMax, the order FontBBox needs.
        for (const int off : {36, 38, 40, 42})
            bbox.push(mupdf::Document::new_int(rounded(s16(head, off) * s)));
        desc.put("FontBBox", bbox);
        // At most 6 significant digits, no trailing zeros.
        const double angle = QString::number(italic_angle, 'g', 6).toDouble();
        // A whole angle such as -12 is written as an integer, and one such as -9.5 as a real
        // number.
        if (angle == std::floor(angle))
            desc.put_int("ItalicAngle", static_cast<long long>(angle));
        else
            desc.put_real("ItalicAngle", angle);
        desc.put_int("Ascent", ascent);
        desc.put_int("Descent", descent);
        desc.put_int("CapHeight", cap);
        // The stem width is an estimate made from the name alone: 120 if it contains "bold" in any
        // case, otherwise 80.
        desc.put_int("StemV", clean.contains("bold", Qt::CaseInsensitive) ? 120 : 80);
        desc.put("FontFile2", stream);
        // BaseFont must agree with the new descriptor's FontName, tag included, so both are
        // written from base_name.
        font.put_name("BaseFont", base_name.toUtf8().constData());
        font.put("FontDescriptor", doc.add_object(desc));
    }
    // FontFile2 holds a TrueType program, so a font that was declared Type1 has to change its
    // subtype to match.
    font.put_name("Subtype", "TrueType");

    // Widths the document already has are kept, so the spacing of its text doesn't move. Only a
    // font without them gets widths from the cut font.
    if (font.get("Widths").is_null()) {
        const Encoding enc = font_encoding(font);
        // One entry for each code from 32 to 255, 224 in all, matching FirstChar and LastChar
        // below. A code with no character, or whose character has no glyph in the cut font, still
        // gets a 0 so that later entries keep their place.
        mupdf::Obj widths = doc.new_array(224);
        for (int code = 32; code <= 255; ++code) {
            long long w = 0;
            const auto ch = enc.constFind(code);
            if (ch != enc.constEnd()) {
                const quint32 gid = cmap.value(*ch, 0);
                if (gid)
                    w = rounded(sub.advance(gid) * s);
            }
            widths.push(mupdf::Document::new_int(w));
        }
        font.put_int("FirstChar", 32);
        font.put_int("LastChar", 255);
        font.put("Widths", widths);
    }
}

}  // namespace

// Changes the document in place and reports which fonts were embedded and which were not. Nothing
// is written until all candidates and their letters are known; a document that isn't a PDF gives
// an empty report.
FontReport embed_fonts(mupdf::Document& doc)
{
    FontReport report;
    if (!doc.is_pdf())
        return report;

    // 1. The form fields' default fonts stay as they are.
    QSet<int> form_fonts;
    try {
        const mupdf::Obj dr_fonts = doc.catalog().get_path("AcroForm/DR/Font").resolve();
        for (int i = 0, n = dr_fonts.dict_len(); i < n; ++i) {
            const mupdf::Obj v = dr_fonts.value_at(i);
            // Only object numbers are kept, because the unembedded fonts found below are compared
            // by number.
            if (v.is_indirect() && v.gen() == 0)
                form_fonts.insert(v.num());
        }
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading the form's fonts"), std::current_exception(),
                      QStringLiteral("The fonts are handled as if the form named none."));
    }

    // 2.-6. Unembedded simple fonts that an installed TrueType file can stand for. The
    // installed fonts are looked up only for a document that has such a font.
    std::optional<InstalledFonts> fonts;
    QList<Candidate> candidates;
    for (const mupdf::UnembeddedFont& found : mupdf::unembedded_simple_fonts(doc)) {
        const int num = found.num;
        if (form_fonts.contains(num))
            continue;
        const int flags = found.flags;
        QString base = QString::fromUtf8(found.base_font);
        // Bytes that aren't valid UTF-8 decode to replacement characters. The name is then read
        // again as Latin-1, which has a character for every byte.
        if (base.contains(QChar::ReplacementCharacter))
            base = QString::fromLatin1(found.base_font);
        if (base.isEmpty() || is_built_in(base))
            continue;

        const QString untagged = base.mid(base.lastIndexOf('+') + 1);
        const auto family = known_family(untagged);
        const QString lower = untagged.toLower();
        // Either the name or the descriptor's flags can mark the style, since a font may carry
        // just one of the two signs.
        const bool bold = lower.contains("bold") || lower.contains("black") || lower.contains("heavy")
                          || (flags & font_flags::FORCE_BOLD);
        const bool italic = lower.contains("italic") || lower.contains("oblique") || (flags & font_flags::ITALIC);
        const FontFile* file = nullptr;
        if (family) {
            // Filled at most once and kept until the function returns, because file points into
            // it.
            if (!fonts)
                fonts = installed();
            if (const auto at = fonts->constFind(*family); at != fonts->cend())
                file = file_for(*at, bold, italic);
        }
        // Only .ttf files are taken, as the program is stored in FontFile2 as TrueType. A font
        // with an unknown family, no installed file or another file type is reported as missing.
        if (!file || !file->path.endsWith(".ttf", Qt::CaseInsensitive)) {
            report.missing.append(base);
            continue;
        }
        QByteArray program;
        try {
            program = font_file_bytes(file->path);
        } catch (const FontError&) {
            log_recovered(QStringLiteral("Reading an installed font to embed"), std::current_exception(),
                          QStringLiteral("%1 stays unembedded.").arg(base));
            report.missing.append(base);
            continue;
        }
        const auto parsed = sfnt::Font::try_parse(program);
        // Stays empty when the font states no embedding rights, and that doesn't block it. Rights
        // that can't be read do, through readable.
        std::optional<quint16> fs_type;
        bool readable = parsed.has_value();
        if (parsed) {
            try {
                fs_type = parsed->fs_type();
            } catch (const sfnt::ParseError&) {
                log_recovered(QStringLiteral("Reading an installed font's embedding rights"), std::current_exception(),
                              QStringLiteral("%1 stays unembedded.").arg(base));
                readable = false;
            }
        }
        if (!readable || (fs_type && !fs_type_allows_embedding(*fs_type))) {
            report.missing.append(base);
            continue;
        }
        // family is set here: file can only be non-null if the family was known.
        candidates.append({num, base, *family, file->path, program});
    }
    if (candidates.isEmpty())
        return report;

    // Letters each font draws on the pages.
    QSet<QString> names;
    for (const Candidate& c : candidates)
        names.insert(c.base_name.mid(c.base_name.lastIndexOf('+') + 1));
    // Keyed by name without the tag, so candidates that differ only in their tag share one set
    // holding the letters of both.
    QMap<QString, QSet<char32_t>> used;
    for (int p = 0, n = doc.page_count(); p < n; ++p) {
        try {
            bool wanted = false;
            for (const mupdf::PageFont& f : mupdf::page_fonts(doc, p))
                if (names.contains(f.base_font.mid(f.base_font.lastIndexOf('+') + 1)))
                    wanted = true;
            // Pages that list none of the candidate fonts are skipped before their text is traced.
            if (!wanted)
                continue;
            const auto traced = mupdf::page_text_by_font(doc, p);
            for (auto it = traced.begin(); it != traced.end(); ++it)
                if (names.contains(it.key()))
                    used[it.key()].unite(it.value());
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading a page's text by font"), std::current_exception(),
                          QStringLiteral("The page's use of the font is not counted."));
        }
    }

    for (const Candidate& c : candidates) {
        try {
            const QString untagged = c.base_name.mid(c.base_name.lastIndexOf('+') + 1);
            QSet<char32_t> chars;
            if (used.contains(untagged)) {
                chars = used.value(untagged);
            } else {
                // Only drawn outside page content (annotations): every character it can encode.
                const Encoding enc = font_encoding(doc.object(c.num).resolve());
                for (const char32_t u : enc)
                    chars.insert(u);
            }
            embed_one(doc, c, chars);
            // Recorded only after embed_one returns, so a font that throws ends up in missing and
            // not here.
            report.embedded.insert(c.base_name, c.family);
        } catch (...) {
            if (!is_font_problem(std::current_exception()))
                throw;
            log_recovered(QStringLiteral("Embedding a font"), std::current_exception(),
                          QStringLiteral("%1 stays unembedded; the other fonts still get their turn.").arg(c.base_name));
            report.missing.append(c.base_name);
        }
    }
    return report;
}

// Handles problems that embed_fonts doesn't deal with itself, such as a PdfError while listing the
// fonts: they are logged and give an empty report. Anything that isn't a font problem is thrown
// on.
FontReport embed_quietly(mupdf::Document& doc)
{
    try {
        return embed_fonts(doc);
    } catch (...) {
        if (!is_font_problem(std::current_exception()))
            throw;
        log_recovered(QStringLiteral("Embedding the document's fonts"), std::current_exception(),
                      QStringLiteral("The document keeps its fonts as they were."));
        return {};
    }
}

}  // namespace vivuruzoriz
