/*
 * Picks the font that draws new text on a page line, and writes that text to the page. choose_font
 * tries the programs embedded on the page, then an installed or standard face, then Noto Sans.
 * choose_fonts starts from that answer and cuts the text into runs when one font is not enough.
 * insert_runs and insert_text then write the result through a PageTextWriter, whose finish() has
 * to come after the last show(). Resource names are derived from a program's CRC, so equal bytes
 * get equal names. One locked cache, shared by all callers, keeps the results of inked and
 * span_name.
 */
#include "core/editing/text_fonts.h"

#include "core/editing/page_text_writer.h"
#include "core/fonts/fonts.h"
#include "core/fonts/sfnt.h"
#include "core/mupdf/content_text.h"
#include "core/mupdf/font_codes.h"
#include "core/mupdf/fonts_pages.h"
#include "core/base/error_log.h"
#include "core/storage/resources.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace vivuruzoriz::editing {
namespace {

using mupdf::Obj;

bool is_space(char32_t c) { return QChar::isSpace(c); }

// "n/a" is let through as well, so for such a font the attempt to extract it decides, not the
// extension.
const QStringList& program_exts()
{
    static const QStringList exts{"ttf", "otf", "cff", "pfa", "pfb", "n/a"};
    return exts;
}

// An empty program and a PdfError both come back as nullopt, so callers have one failure case to
// handle and simply move on to another font. Other exceptions pass through.
std::optional<QByteArray> extract(mupdf::Document& doc, int num)
{
    try {
        const QByteArray program = mupdf::font_program(doc, num);
        if (!program.isEmpty())
            return program;
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading a document font's program"), std::current_exception(),
                      QStringLiteral("The text is written with another font."));
    }
    return std::nullopt;
}

// A program that MuPDF can read but not write back (a Type 1 font, for one) counts as
// unreadable: choosing it would fail only after the page was changed.
std::optional<mupdf::TextFont> parse(const QByteArray& program)
{
    try {
        mupdf::TextFont font = mupdf::TextFont::from_data(program);
        if (mupdf::can_write_font(font))
            return font;
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Loading a font program for new text"), std::current_exception(),
                      QStringLiteral("The text is written with another font."));
    }
    return std::nullopt;
}

// Results that are costly to find again, keyed by the CRC-32 of the program's bytes. Equal
// programs therefore share entries, whichever document they came from. lock guards both tables and
// has to be held for each lookup and insert; nothing here removes entries.
struct Caches {
    QMutex lock;
    QHash<quint32, QString> span_names;
    QHash<std::pair<quint32, char32_t>, bool> inked;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
Caches& caches()
{
    static Caches c;
    return c;
}

// Code -> character of a ToUnicode CMap: its bfchar and bfrange entries that map to one
// character each.
QMap<quint32, char32_t> to_unicode_codes(const QByteArray& cmap)
{
    QMap<quint32, char32_t> out;
    // Reads a hex string as UTF-16BE and accepts it only if it makes exactly one character. <0041>
    // gives U+0041, and the surrogate pair <D83DDE00> gives U+1F600, while <00660069> ("fi") gives
    // nullopt. A byte left over at the end is ignored.
    const auto character = [](const QByteArray& hex) -> std::optional<char32_t> {
        const QByteArray bytes = QByteArray::fromHex(hex);
        QList<char16_t> units;
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
            units.append(char16_t((quint8(bytes[i]) << 8) | quint8(bytes[i + 1])));
        const QList<uint> chars = QString(reinterpret_cast<const QChar*>(units.constData()), units.size()).toUcs4();
        // The map built from these entries leads from one character to one glyph, so a code that
        // stands for several characters, or for none, has no place in it.
        if (chars.size() != 1)
            return std::nullopt;
        return char32_t(chars.first());
    };
    const QString text = QString::fromLatin1(cmap);
    static const QRegularExpression chars(QStringLiteral("beginbfchar(.*?)endbfchar"),
                                          QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression pair(QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
    // bfchar blocks are read before bfrange blocks and insert() overwrites, so for a code listed
    // in both the range's character stays.
    for (auto block = chars.globalMatch(text); block.hasNext();) {
        const QString body = block.next().captured(1);
        for (auto m = pair.globalMatch(body); m.hasNext();) {
            const auto hit = m.next();
            if (const auto c = character(hit.captured(2).toLatin1()))
                out.insert(hit.captured(1).toUInt(nullptr, 16), *c);
        }
    }
    static const QRegularExpression ranges(QStringLiteral("beginbfrange(.*?)endbfrange"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression range(
        QStringLiteral("<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>\\s*<([0-9A-Fa-f]+)>"));
    for (auto block = ranges.globalMatch(text); block.hasNext();) {
        const QString body = block.next().captured(1);
        for (auto m = range.globalMatch(body); m.hasNext();) {
            const auto hit = m.next();
            // A range gives its first code, its last code and the character of the first; the
            // others count up from there. <0003> <0005> <0041> maps 3 to A, 4 to B and 5 to C.
            const quint32 first = hit.captured(1).toUInt(nullptr, 16);
            const quint32 last = hit.captured(2).toUInt(nullptr, 16);
            const std::optional<char32_t> start = character(hit.captured(3).toLatin1());
            // The order test comes before the subtraction because the values are unsigned and a
            // reversed range would wrap to a huge difference. The limit keeps one entry from
            // adding more than 65,536 codes.
            if (!start || last < first || last - first > 0xFFFF)
                continue;
            for (quint32 code = first; code <= last; ++code)
                out.insert(code, *start + (code - first));
        }
    }
    return out;
}

// Office programs write subsets that reach their glyphs only through the PDF's character
// codes, with a ToUnicode table beside them. Such a program gets a Unicode map built from
// the two, so the glyphs it does have can draw new text.
std::optional<QByteArray> with_unicode_map(mupdf::Document& doc, int num, const QByteArray& program)
{
    // Returns nullopt whenever there is nothing to add or the tables can't be read, and the caller
    // then keeps the program as it was extracted.
    std::optional<sfnt::Font> font = sfnt::Font::try_parse(program);
    if (!font || num <= 0)
        return std::nullopt;
    std::optional<sfnt::CharMap> by_code;
    try {
        if (font->best_cmap())
            return std::nullopt;  // it has a Unicode map: what it lacks, it lacks
        // Only a symbol (3, 0) or Macintosh Roman (1, 0) subtable is taken as a map from codes to
        // glyphs, and the first decoded one in the list wins.
        for (const sfnt::CmapSubtable& sub : font->cmap_subtables())
            if (sub.decoded && ((sub.platform == 3 && sub.encoding == 0) || (sub.platform == 1 && sub.encoding == 0))) {
                by_code = sub.map;
                break;
            }
    } catch (const sfnt::ParseError&) {
        return std::nullopt;
    }
    if (!by_code)
        return std::nullopt;
    // The reference, not the resolved dictionary: only the former knows it has a stream.
    const mupdf::Obj to_unicode = doc.object(num).resolve().get("ToUnicode");
    if (!to_unicode.is_stream())
        return std::nullopt;
    sfnt::CharMap unicode;
    const QMap<quint32, char32_t> codes = to_unicode_codes(to_unicode.read_stream());
    // Code 0x41 is looked up as 0x41 first and as 0xF041 only if that is absent; 0 means neither
    // gave a glyph.
    for (auto it = codes.cbegin(); it != codes.cend(); ++it) {
        // A symbol map may place the codes at U+F000 and up.
        const quint32 glyph = by_code->value(char32_t(it.key()), by_code->value(char32_t(0xF000 + it.key()), 0));
        // QMap runs through the codes in rising order, so when two codes stand for the same
        // character, the lowest one that has a glyph supplies it.
        if (glyph && !unicode.contains(it.value()))
            unicode.insert(it.value(), glyph);
    }
    // An empty map would gain nothing, so the program is left alone.
    if (unicode.isEmpty())
        return std::nullopt;
    try {
        font->add_unicode_cmap(unicode);
        return font->save();
    } catch (const sfnt::ParseError&) {
        return std::nullopt;
    }
}

}  // namespace

// "ABCDEF+Arial-BoldMT" becomes "arialboldmt". Without a plus sign lastIndexOf gives -1, so the
// cut starts at 0 and the whole name is kept. Only ASCII letters and digits survive, which lets
// names that differ in spaces, hyphens or case compare equal.
QString norm_font_name(const QString& name)
{
    const QString tail = name.mid(name.lastIndexOf('+') + 1).toLower();
    QString out;
    for (const QChar ch : tail)
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
            out.append(ch);
    return out;
}

// Reads the file anew on each call, and throws instead of returning an empty program that would
// fail later in the writer.
QByteArray noto_program()
{
    const QString path = font_path(QStringLiteral("sans"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FontError(QStringLiteral("The font file %1 cannot be read.").arg(path));
    return f.readAll();
}

namespace {

// Tests only for a plus sign after six characters with something behind it, as in "ABCDEF+Arial";
// the six characters themselves are not checked.
bool has_tag(const QString& base_font) { return base_font.size() > 7 && base_font[6] == '+'; }

}  // namespace

// Collects in two passes: first the fonts whose base font name matches, then those that earlier
// edits added. The order matters to embedded_font, which falls back to the first candidate and
// favours earlier ones in a tie.
QList<QByteArray> font_candidates(mupdf::Document& doc, int page, const QString& name)
{
    const QString wanted = norm_font_name(name);
    // A span name may leave out the word for the plain style: "Noto Sans" also accepts a base font
    // that normalises to "notosansregular". These looser names count only when no font matches
    // exactly.
    const QStringList accepted{wanted, wanted + "regular", wanted + "roman", wanted + "book"};
    const QList<mupdf::PageFont> fonts = mupdf::page_fonts(doc, page);
    // Points into fonts, which therefore has to outlive this list and stay unchanged.
    QList<const mupdf::PageFont*> matches;
    for (const mupdf::PageFont& f : fonts)
        if (norm_font_name(f.base_font) == wanted)
            matches.append(&f);
    if (matches.isEmpty())
        for (const mupdf::PageFont& f : fonts)
            if (accepted.contains(norm_font_name(f.base_font)))
                matches.append(&f);
    QList<QByteArray> out;
    for (const mupdf::PageFont* f : matches) {
        // Object number 0 means there is no font object to extract a program from.
        if (!program_exts().contains(QString::fromLatin1(f->ext)) || f->num == 0)
            continue;
        std::optional<QByteArray> program = extract(doc, f->num);
        // The program with the added Unicode map replaces the extracted one from here on, so
        // noting it as cut, removing duplicates and the CRC names all work on the bytes that
        // callers receive.
        if (program)
            if (std::optional<QByteArray> mapped = with_unicode_map(doc, f->num, *program))
                program = std::move(mapped);
        if (!program)
            continue;
        // A producer's subset stays one when an edit writes it again.
        if (has_tag(f->base_font))
            note_cut_program(*program);
        // Compared by content, because several font objects on a page can carry the same program.
        if (!out.contains(*program))
            out.append(*program);
    }
    // Text an earlier edit wrote reads back under the program's own name, not its base font.
    for (const mupdf::PageFont& f : fonts) {
        if (!f.resource.startsWith(QLatin1String("VAVI")) || f.num == 0)
            continue;
        const auto program = extract(doc, f.num);
        // span_name comes last in the test because, on a cache miss, it has to build and read a
        // whole scratch document.
        if (program && !out.contains(*program) && accepted.contains(norm_font_name(span_name(*program)))) {
            if (has_tag(f.base_font))
                note_cut_program(*program);
            out.append(*program);
        }
    }
    return out;
}

// Finds the characters by place and style: they have to lie in the line's box and share its font
// and size.
QList<LineChar> line_chars(const mupdf::Document& doc, int page, const TextLine& line)
{
    // The box is widened by half a unit on each side so that rounding doesn't lose characters at
    // its edge. The centre test below still keeps out neighbours that merely reach into it.
    const QRectF box = line.rect.adjusted(-0.5, -0.5, 0.5, 0.5);
    QList<LineChar> out;
    for (const mupdf::StextBlock& b : page_text(doc, page, TextKind::RawDict, box))
        for (const mupdf::StextLine& l : b.lines)
            for (const mupdf::StextSpan& s : l.spans) {
                // Sizes are floating-point values, so a difference of up to 0.2 still counts as
                // the same size.
                if (s.font != line.font || std::abs(s.size - line.size) > 0.2)
                    continue;
                for (const mupdf::StextLetter& c : s.chars)
                    if (box.contains(c.bbox.center()))
                        out.append({c.c, c.origin});
            }
    // Spans may come in another order than they stand on the line. The stable sort keeps the
    // reading order of characters that share a position.
    std::stable_sort(out.begin(), out.end(), [&](const LineChar& a, const LineChar& b) {
        return along(a.origin, line.direction) < along(b.origin, line.direction);
    });
    return out;
}

// When several programs go by the same name, each is scored by how far its advances stray from the
// distances measured on the page, and the lowest sum wins. Without a line to measure, the first
// candidate is taken.
std::optional<QByteArray> embedded_font(mupdf::Document& doc, int page, const QString& name, const TextLine* line)
{
    const QList<QByteArray> candidates = font_candidates(doc, page, name);
    if (candidates.size() <= 1 || !line)
        return candidates.isEmpty() ? std::nullopt : std::optional(candidates.first());
    const QList<LineChar> chars = line_chars(doc, page, *line);
    // A distance needs two characters; with fewer there is nothing to compare.
    if (chars.size() < 2)
        return candidates.first();
    const double inf = std::numeric_limits<double>::infinity();
    double best_score = inf;
    int best = 0;
    for (int i = 0; i < candidates.size(); ++i) {
        double score = 0;
        const auto font = parse(candidates[i]);
        // An infinite score rules a candidate out, here because the program can't be used and
        // below because it lacks a letter the line already shows.
        if (!font)
            score = inf;
        for (int k = 0; font && k < chars.size() && score < inf; ++k)
            if (!is_space(chars[k].c) && font->glyph(chars[k].c) == 0)
                score = inf;
        // Advances are in em, so they are multiplied by the size. At size 10 an advance of 0.5
        // predicts 5; a measured distance of 5.2 adds 0.2 to the score. Distances that start at a
        // space are left out.
        for (int k = 0; score < inf && k + 1 < chars.size(); ++k) {
            if (is_space(chars[k].c))
                continue;
            const double gap = along(chars[k + 1].origin, line->direction) - along(chars[k].origin, line->direction);
            score += std::abs(font->advance(font->glyph(chars[k].c)) * line->size - gap);
        }
        // The strict comparison keeps the earlier candidate in a tie. If all scores are infinite,
        // best stays 0 and the first candidate is returned, so callers still have to check that it
        // parses and has the glyphs.
        if (score < best_score) {
            best_score = score;
            best = i;
        }
    }
    return candidates[best];
}

// The lock is released while the glyph is examined, so slow work doesn't block other threads. Two
// threads may then work out the same entry, which does no harm as both store the same answer.
bool inked(const QByteArray& program, const mupdf::TextFont& font, char32_t c)
{
    const std::pair<quint32, char32_t> key{sfnt::crc32(program), c};
    {
        QMutexLocker hold(&caches().lock);
        if (const auto it = caches().inked.constFind(key); it != caches().inked.cend())
            return *it;
    }
    bool ink = false;
    try {
        const int g = font.glyph(c);
        ink = g != 0 && mupdf::glyph_inks(font, g);
    } catch (const PdfError&) {
        // A glyph that can't be examined counts as not drawn, and that answer is cached too.
        ink = false;
    }
    QMutexLocker hold(&caches().lock);
    caches().inked.insert(key, ink);
    return ink;
}

// Finds the name by experiment: one letter is written with the program on a small scratch page,
// and the page is read back. The lock is not held meanwhile, as in inked.
QString span_name(const QByteArray& program)
{
    const quint32 crc = sfnt::crc32(program);
    {
        QMutexLocker hold(&caches().lock);
        if (const auto it = caches().span_names.constFind(crc); it != caches().span_names.cend())
            return *it;
    }
    QString name;
    try {
        mupdf::Document scratch = mupdf::Document::create();
        scratch.insert_page(0, QRectF(0, 0, 60, 40), 0, scratch.new_dict(), QByteArray());
        // Written the way the page writer writes it, so the name is the one edits read back.
        PageTextWriter writer(scratch, 0);
        const mupdf::TextFont& font = writer.use_program(QStringLiteral("F"), program);
        // The letter has to be one the program has. The list is tried in order, and 'a' stays when
        // none of them has a glyph.
        char32_t probe = U'a';
        for (const QChar ch : QStringLiteral("aeoAEOnst1"))
            if (font.glyph(ch.unicode())) {
                probe = ch.unicode();
                break;
            }
        writer.show(QStringLiteral("F"), QString::fromUcs4(&probe, 1), QPointF(5, 30), 20, {0, 0, 0}, 0);
        writer.finish();
        for (const mupdf::StextBlock& b : mupdf::page_content_text(scratch, 0, false))
            for (const mupdf::StextLine& l : b.lines)
                for (const mupdf::StextSpan& s : l.spans)
                    if (name.isEmpty())
                        name = s.font;
    } catch (const PdfError&) {
        // The empty name is cached like any other, so a program that fails here is not tried
        // again.
        name.clear();
    }
    QMutexLocker hold(&caches().lock);
    caches().span_names.insert(crc, name);
    return name;
}

// Gives each word its own start so that the text can be written without space characters. Blanks
// only move the position on, and several in a row add up.
QList<WordRun> word_runs(const mupdf::TextFont& font, const QString& text, double size, const QPointF& point,
                         const QPointF& direction)
{
    const int nbsp = font.glyph(0xa0);
    // With a size of 12 and no no-break space the gap is 3. If "a" advances 0.5 em, "a b" then
    // puts "a" at 0 and "b" at 6 + 3 = 9.
    const double space = nbsp ? font.advance(nbsp) * size : size / 4;
    QList<WordRun> out;
    double position = 0;
    QString word;
    double word_start = 0;
    for (const char32_t u : text.toUcs4()) {
        if (is_space(u)) {
            if (!word.isEmpty()) {
                out.append({word, point + word_start * direction});
                word.clear();
            }
            position += space;
            continue;
        }
        // Set before the letter's advance is added, so it marks where the word begins.
        if (word.isEmpty())
            word_start = position;
        word += QString::fromUcs4(&u, 1);
        position += font.advance(font.glyph(u)) * size;
    }
    // The last word has no blank after it to trigger the append in the loop.
    if (!word.isEmpty())
        out.append({word, point + word_start * direction});
    return out;
}

// Text goes out whole or word by word. The caller's runs are used at the positions given, and only
// together with a program; with a standard font the text is written in one piece from point.
void insert_text(mupdf::Document& doc, int page, const QPointF& point, const QString& text, const QString& name,
                 const std::optional<QByteArray>& program, double size, const std::array<double, 3>& color,
                 double rotate, const QPointF& direction, const std::optional<QList<WordRun>>& runs,
                 double letter_spacing)
{
    PageTextWriter writer(doc, page);
    writer.set_letter_spacing(letter_spacing);
    if (program) {
        const mupdf::TextFont& font = writer.use_program(name, *program);
        std::optional<QList<WordRun>> pieces = runs;
        // Splitting is needed only when the writer can't write real spaces in this font and the
        // font's own space glyph won't do.
        if (!pieces && text.contains(' ') && !writer.writes_spaces(name)) {
            const int space = font.glyph(0x20);
            // Such a space would read back as a no-break space, and search would miss it.
            if (space == 0 || space == font.glyph(0xa0)) {
                pieces = word_runs(font, text, size, point, direction);
                // Each character before a word, blanks included, carried the spacing.
                qsizetype before = 0;
                // word_runs knows nothing of letter spacing, so it is added here. The search goes
                // on from the end of the previous word, so in "to be to" the second "to" is found
                // at 6 and not again at 0.
                for (WordRun& w : *pieces) {
                    before = text.indexOf(w.first, before);
                    // Spacing counts characters, not UTF-16 units, hence toUcs4. In "to be" three
                    // characters precede "be", so a spacing of 0.5 moves it by 1.5 along the
                    // direction.
                    w.second += letter_spacing * double(text.left(before).toUcs4().size()) * direction;
                    before += w.first.size();
                }
            }
        }
        if (pieces) {
            for (const WordRun& w : *pieces)
                writer.show(name, w.first, w.second, size, color, rotate);
            writer.finish();
            return;
        }
    } else {
        writer.use_standard(name);
    }
    writer.show(name, text, point, size, color, rotate);
    writer.finish();
}

// y points down on the page, so it is negated to make angles grow counter-clockwise: the direction
// (0, -1) gives 90.
double rotation_of(const QPointF& direction)
{
    double degrees = std::atan2(-direction.y(), direction.x()) * 180.0 / M_PI;
    // Directions come as floats: a quarter turn a hair off is a quarter turn.
    const double quarter = std::nearbyint(degrees / 90.0) * 90.0;
    // 89.995 becomes 90, while 89.9 is a real slant and stays.
    if (std::abs(degrees - quarter) < 0.01)
        degrees = quarter;
    // atan2 gives values from -180 to 180; a negative one is moved up a full turn, so -90 becomes
    // 270.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which has to read as 0. Adding 0.0
    // turns a negative zero into a plain one.
    return degrees == 360.0 ? 0.0 : degrees + 0.0;
}

// A TextLine that carries only the font and flags is enough to reuse its family, bold and italic
// tests, so this function and the lines themselves agree on the style.
QString base14_for(const QString& font, int flags)
{
    TextLine probe;
    probe.font = font;
    probe.flags = flags;
    static const QHash<QString, QStringList> table{
        {"sans", {"helv", "hebo", "heit", "hebi"}},
        {"serif", {"tiro", "tibo", "tiit", "tibi"}},
        {"mono", {"cour", "cobo", "coit", "cobi"}},
    };
    // Each list is ordered regular, bold, italic, bold italic, which is what 1 for bold plus 2 for
    // italic selects: bold italic serif is index 3, "tibi". family() has to return one of the
    // three keys, since at() on the empty list of an unknown one is out of range.
    return table.value(probe.family()).at((probe.bold() ? 1 : 0) + (probe.italic() ? 2 : 0));
}

namespace {

// The installed face of the family the line's font names, in its style.
std::optional<Face> installed_face_of(const TextLine& line)
{
    // Gives up when the font name belongs to no known family, when the family is a standard one,
    // or when it isn't installed.
    const std::optional<QString> family = known_family(line.font);
    if (!family || is_standard(*family) || !installed().contains(*family))
        return std::nullopt;
    try {
        Face f = face(*family, line.bold(), line.italic());
        // A style the family has no file for would be drawn regular.
        if (f.buffer && !f.fake_bold && !f.fake_italic)
            return f;
    } catch (const FontError&) {
        log_recovered(QStringLiteral("Loading the installed face of a line's font"), std::current_exception(),
                      QStringLiteral("The line's standard font draws the letters its own font lacks."));
    }
    return std::nullopt;
}

}  // namespace

// Answers with a single font for the whole text. The steps run from closest to the line's look to
// widest coverage, and the first that fits ends the search.
FontChoice choose_font(mupdf::Document& doc, int page, const TextLine& line, const QString& text)
{
    if (const auto program = embedded_font(doc, page, line.font, &line)) {
        if (const auto font = parse(*program)) {
            bool covers = true;
            // Blanks don't count against the program, because they can be written as gaps between
            // words.
            for (const char32_t u : text.toUcs4())
                if (!is_space(u) && font->glyph(u) == 0) {
                    covers = false;
                    break;
                }
            if (covers)
                return {resource_name_for_crc(sfnt::crc32(*program)), *program};
        }
    }
    const QList<uint> codes = text.toUcs4();
    // Below U+0100 a face in the line's own style is tried: the installed family first, if it has
    // all the letters, then the standard font.
    if (std::all_of(codes.cbegin(), codes.cend(), [](uint u) { return u < 0x100; })) {
        if (const std::optional<Face> same = installed_face_of(line); same && same->has_glyphs(text)) {
            // Only the glyphs this text needs go into the file. The resource name comes from the
            // cut program, so it can differ from one text to the next.
            const QByteArray program = subset(*same->buffer, text);
            return {resource_name_for_crc(sfnt::crc32(program)), program};
        }
        return {base14_for(line.font, line.flags), std::nullopt};
    }
    // Coverage is not checked here; choose_fonts takes this name as its sign to look for the
    // missing letters elsewhere.
    return {NOTO_RESOURCE, noto_program()};
}

namespace {

// A page line in several fonts reads back as several lines: one face for the whole text
// wherever one face has it all.
QList<FaceRun> line_runs(const QString& given, const Face& start, bool bold, bool italic)
{
    // Tries the solutions from fewest fonts to most: the starting face, the starting face with
    // ligatures spelled out, one fallback face for everything, one face per word, and last a split
    // inside a word.
    if (start.has_glyphs(given))
        return {{given, start}};
    // A ligature the face lacks is written as its letters.
    QString text;
    for (const char32_t u : given.toUcs4()) {
        const QString c = QString::fromUcs4(&u, 1);
        // U+FB00 to U+FB06 are the Latin ligatures. Compatibility normalisation turns U+FB01 into
        // "fi"; a ligature the face does have is kept.
        text += u >= 0xFB00 && u <= 0xFB06 && !start.has_glyphs(c) ? c.normalized(QString::NormalizationForm_KC) : c;
    }
    if (start.has_glyphs(text))
        return {{text, start}};
    const QList<Face> faces = fallback_faces(start, bold, italic);
    for (const Face& f : faces)
        if (f.buffer && f.has_glyphs(text))
            return {{text, f}};
    // Letters no face draws are all named at once.
    if (!undrawable(text, start, bold, italic).isEmpty())
        return face_runs(text, start, bold, italic);
    // A word goes whole into one face where one draws all of it: a word's letters in two
    // fonts read back as two words ("offi cial").
    QList<FaceRun> out;
    // Neighbouring stretches in the same face grow into one run, so the line changes font no more
    // often than it must.
    const auto add = [&out](const QString& stretch, const Face& f) {
        if (!out.isEmpty() && out.last().face == f)
            out.last().text += stretch;
        else
            out.append({stretch, f});
    };
    // Each turn takes a stretch of only blanks or only other characters. Halves of a surrogate
    // pair are not blanks, so a pair is never cut apart.
    for (qsizetype i = 0; i < text.size();) {
        const bool space = text[i].isSpace();
        qsizetype end = i;
        while (end < text.size() && text[end].isSpace() == space)
            ++end;
        const QString stretch = text.mid(i, end - i);
        i = end;
        if (start.has_glyphs(stretch)) {
            add(stretch, start);
            continue;
        }
        // Blanks the starting face lacks stay with the word before them when its face has them,
        // which avoids a change of font just for a gap.
        if (space && !out.isEmpty() && out.last().face.has_glyphs(stretch)) {
            add(stretch, out.last().face);
            continue;
        }
        const auto whole = std::find_if(faces.cbegin(), faces.cend(), [&](const Face& f) { return f.has_glyphs(stretch); });
        if (whole != faces.cend()) {
            add(stretch, *whole);
            continue;
        }
        // No single face draws the whole word, so it is divided by letters after all.
        for (const FaceRun& r : face_runs(stretch, start, bold, italic))
            add(r.text, r.face);
    }
    return out;
}

// Turns faces into resources that can be written. The line's own program goes in unchanged,
// standard faces carry no program, and other installed faces are cut to the run's letters.
QList<FontRun> as_font_runs(const QList<FaceRun>& runs, const std::optional<QByteArray>& own)
{
    const QString noto_path = font_path(QStringLiteral("sans"));
    QList<FontRun> out;
    for (const FaceRun& r : runs) {
        FontChoice choice;
        if (!r.face.buffer)
            choice = {r.face.fontname, std::nullopt};  // the standard faces' names are short names
        else if (own && *r.face.buffer == *own)
            choice = {resource_name_for_crc(sfnt::crc32(*own)), *own};
        else if (r.face.path == noto_path)
            // Whole: the page writer cuts the program's own Noto to what the page shows.
            choice = {NOTO_RESOURCE, *r.face.buffer};
        else {
            // Two runs in the same face but with different letters give different programs, and so
            // different names.
            const QByteArray program = subset(*r.face.buffer, r.text);
            choice = {resource_name_for_crc(sfnt::crc32(program)), program};
        }
        // Runs join only when both the name and the program are equal.
        if (!out.isEmpty() && out.last().font == choice)
            out.last().text += r.text;
        else
            out.append({r.text, choice});
    }
    return out;
}

}  // namespace

QList<FontRun> fallback_fonts(const QString& text, const QString& family_key, bool bold, bool italic,
                              const std::optional<Face>& first)
{
    // A given face takes the place of the family key, but bold and italic still steer the choice
    // of fallback faces. An unknown key falls back to the default family.
    const Face start = first ? *first : face(FAMILY_OF_KEY.value(family_key, DEFAULT_FAMILY), bold, italic);
    return as_font_runs(line_runs(text, start, bold, italic), std::nullopt);
}

namespace {

// The installed face of the line's own family, for right-to-left text that the page's copy of
// the font can't draw as it should: the copy, cut down to the page's letters, lacks some of
// the new ones or the rules that join Arabic letters. None where the family isn't installed
// or lacks a letter.
std::optional<Face> installed_own_face(const TextLine& line, const FontChoice& whole, const QString& text)
{
    // Looks for strong right-to-left characters, Hebrew among R and Arabic among AL. Text without
    // them never leaves the usual choice.
    const QList<uint> codes = text.toUcs4();
    const auto has = [&](QChar::Direction d) {
        return std::any_of(codes.cbegin(), codes.cend(), [&](uint c) { return QChar::direction(char32_t(c)) == d; });
    };
    if (!has(QChar::DirR) && !has(QChar::DirAL))
        return std::nullopt;
    // Such text lies beyond Latin-1, so whole is either the page's own program, which has a glyph
    // for each letter, or Noto. The page's program is enough unless Arabic letters are present and
    // it has no GSUB table to join them.
    if (whole.name != NOTO_RESOURCE && whole.program) {
        const std::optional<sfnt::Font> tables = sfnt::Font::try_parse(*whole.program);
        if (!has(QChar::DirAL) || (tables && tables->has("GSUB")))
            return std::nullopt;  // the page's copy draws it all
    }
    const std::optional<QString> family = known_family(line.font);
    if (!family || is_standard(*family))
        return std::nullopt;
    try {
        const Face f = face(*family, line.bold(), line.italic());
        // The face has to cover the whole text, since the caller writes it as one run.
        if (f.buffer && f.has_glyphs(text))
            return f;
    } catch (const FontError&) {
        return std::nullopt;  // unreadable: the usual choice stands
    }
    return std::nullopt;
}

}  // namespace

// Asks first for one font for the whole text. Only when that answer is Noto is the text cut into
// runs, with the line's own program still drawing what it can.
QList<FontRun> choose_fonts(mupdf::Document& doc, int page, const TextLine& line, const QString& text)
{
    const FontChoice whole = choose_font(doc, page, line, text);
    if (const std::optional<Face> own_family = installed_own_face(line, whole, text))
        return as_font_runs({{text, *own_family}}, std::nullopt);
    // A cut copy of an installed face that an earlier edit put on the page is used again when
    // it draws the text: each retype would otherwise add a font.
    if (whole.name != NOTO_RESOURCE)
        return reuse_page_programs(doc, page, {{text, whole}});
    std::optional<Face> own;
    if (const auto program = embedded_font(doc, page, line.font, &line); program && parse(*program)) {
        // Wraps the page's program as a Face so that line_runs can treat it like an installed one.
        Face f;
        f.family = line.font;
        f.fontname = resource_name_for_crc(sfnt::crc32(*program));
        f.buffer = *program;
        // Its Latin-1 gaps go to the line's standard face before the fallback fonts.
        f.fallback = FAMILY_OF_KEY.value(line.family(), DEFAULT_FAMILY);
        own = f;
    }
    const bool bold = line.bold(), italic = line.italic();
    const Face start = own ? *own : face(FAMILY_OF_KEY.value(line.family(), DEFAULT_FAMILY), bold, italic);
    // The program is passed along so that as_font_runs recognises it by its bytes and doesn't cut
    // it again.
    return as_font_runs(line_runs(text, start, bold, italic), own ? own->buffer : std::nullopt);
}

QList<FontRun> reuse_page_programs(mupdf::Document& doc, int page, const QList<FontRun>& runs)
{
    QList<std::pair<QString, QByteArray>> added;  // resource, program
    bool listed = false;
    QList<FontRun> out;
    for (const FontRun& run : runs) {
        FontRun r = run;
        // Runs in standard fonts or Noto pass through unchanged.
        if (r.font.program && r.font.name != NOTO_RESOURCE && r.font.name.startsWith(QLatin1String("VAVI"))) {
            // The page's fonts are read once, and only when a run needs them, because each program
            // has to be extracted.
            if (!listed) {
                for (const mupdf::PageFont& f : mupdf::page_fonts(doc, page))
                    if (f.resource.startsWith(QLatin1String("VAVI")) && f.resource != NOTO_RESOURCE && f.num != 0)
                        if (const auto program = extract(doc, f.num))
                            added.append({f.resource, *program});
                listed = true;
            }
            const QString family = norm_font_name(span_name(*r.font.program));
            // Arabic letters change form with their neighbours, so a program without GSUB is
            // passed over for them even if it has the glyphs.
            const bool joins = std::any_of(r.text.cbegin(), r.text.cend(),
                                           [](QChar c) { return c.direction() == QChar::DirAL; });
            for (const auto& [resource, program] : added) {
                // The same resource name means the run already has this font; another family would
                // change the look.
                if (resource == r.font.name || norm_font_name(span_name(program)) != family)
                    continue;
                const auto font = parse(program);
                const std::optional<sfnt::Font> tables = sfnt::Font::try_parse(program);
                if (!font || (joins && (!tables || !tables->has("GSUB"))))
                    continue;
                const QList<uint> codes = r.text.toUcs4();
                // A glyph number alone is not enough: a cut program can keep an empty slot for a
                // letter it no longer draws, so inked is asked too.
                if (std::all_of(codes.cbegin(), codes.cend(), [&](uint u) {
                        return is_space(u) || (font->glyph(u) != 0 && inked(program, *font, u));
                    })) {
                    // Name and program change together, as the writer is given both. The first
                    // match ends the search, and a run without one keeps its font.
                    r.font = {resource, program};
                    break;
                }
            }
        }
        out.append(r);
    }
    return out;
}

// Letter spacing is not included; insert_runs adds it on top.
double text_advance(const mupdf::TextFont& font, const QString& text, double size)
{
    const int nbsp = font.glyph(0xa0);
    double x = 0;
    for (const uint u : text.toUcs4()) {
        const int g = font.glyph(char32_t(u));
        // Only a blank without a glyph gets a substitute width. At size 12 without a no-break
        // space it takes 3; other missing characters take the advance of glyph 0.
        if (g == 0 && QChar::isSpace(u))
            x += nbsp ? font.advance(nbsp) * size : size / 4;
        else
            x += font.advance(g) * size;
    }
    return x;
}

void insert_runs(mupdf::Document& doc, int page, const QPointF& point, const QList<FontRun>& runs, double size,
                 const std::array<double, 3>& color, double rotate, const QPointF& direction, double letter_spacing)
{
    // One run needs no running position, so insert_text does the whole job with a writer of its
    // own.
    if (runs.size() == 1) {
        insert_text(doc, page, point, runs.first().text, runs.first().font.name, runs.first().font.program, size,
                    color, rotate, direction, std::nullopt, letter_spacing);
        return;
    }
    PageTextWriter writer(doc, page);
    writer.set_letter_spacing(letter_spacing);
    // Distance already covered along the direction; each run starts where the one before it ended.
    double x = 0;
    for (const FontRun& run : runs) {
        const mupdf::TextFont& font = run.font.program ? writer.use_program(run.font.name, *run.font.program)
                                                       : writer.use_standard(run.font.name);
        const QPointF at = point + x * direction;
        const int space = font.glyph(0x20);
        if (run.text.contains(' ') && run.font.program && !writer.writes_spaces(run.font.name)
            && (space == 0 || space == font.glyph(0xa0))) {
            for (const WordRun& w : word_runs(font, run.text, size, at, direction))
                writer.show(run.font.name, w.first, w.second, size, color, rotate);
        } else if (!run.text.trimmed().isEmpty()) {
            writer.show(run.font.name, run.text, at, size, color, rotate);
        }
        // A run "ab" that advances 10 with a letter spacing of 0.5 moves the next run by 10 + 2 *
        // 0.5 = 11. The spacing after the last character counts too, as the next run follows
        // directly.
        x += text_advance(font, run.text, size) + letter_spacing * double(run.text.toUcs4().size());
    }
    writer.finish();
}

std::optional<QString> font_change(mupdf::Document& doc, const TextLine& line, const QString& text)
{
    // Runs the same choice as writing does, so it reads the page but changes nothing on it.
    const FontChoice choice = choose_font(doc, line.page, line, text);
    // Has to come before the prefix test below, since Noto's resource name begins with "VAVI" too.
    if (choice.name == NOTO_RESOURCE)
        return QStringLiteral("Noto Sans");
    // This prefix marks a choice that carries a program, either the page's own or the installed
    // face of the same family, so there is no change to report.
    if (choice.name.startsWith(QLatin1String("VAVI")))
        return std::nullopt;
    static const QHash<QString, QString> words{{"sans", "Helvetica"}, {"serif", "Times"}, {"mono", "Courier"}};
    // What remains is a standard font, named by family and style: a bold italic serif line gives
    // "Times Bold Italic".
    QString name = words.value(line.family());
    if (line.bold())
        name += QStringLiteral(" Bold");
    if (line.italic())
        name += QStringLiteral(" Italic");
    return name;
}

}  // namespace vivuruzoriz::editing
