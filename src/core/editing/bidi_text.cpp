/*
 * Draws a line with right-to-left letters in the order it is seen and records what readers should
 * take it for. insert_bidi_runs cuts the typed runs into stretches of one font and one level, puts
 * these in visual order, measures them, and only then draws them from the line's fixed end.
 * line_reading decides whether the drawn line needs a marked reading, which depends on the
 * direction of the page as a whole. Since later edits can tip that direction, settle_line_readings
 * works the readings out again from the typed text stored beside them.
 */
#include "core/editing/bidi_text.h"

#include "core/editing/bidi_order.h"
#include "core/editing/page_text_writer.h"
#include "core/editing/shaped_text.h"
#include "core/editing/text_lines.h"
#include "core/fonts/type1_program.h"
#include "core/pages/page_contents.h"
#include "core/redaction/ocg.h"

#include <QRegularExpression>

#include <algorithm>

namespace vivuruzoriz::editing {
namespace {

// Both classes are needed: Hebrew letters are DirR, Arabic ones DirAL.
bool rtl_letter(char32_t c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL;
}

// A stretch of one level in one font, in the order typed.
struct Stretch {
    // Index into the caller's runs, which gives the font.
    int run = 0;
    int level = 0;
    QList<char32_t> text;
};

// Letters of a standard font or Type 1 program; a sign mirrored for right-to-left text reads
// as the one typed.
void show_letters(PageTextWriter& writer, const QString& name, const QString& letters, const QString& typed,
                  const QPointF& at, const QPointF& direction, double size, const std::array<double, 3>& color,
                  double rotate)
{
    // The two strings are compared index by index below, so they must have the same length. With
    // letters "a(b" and typed "a)b", "a" is written plainly, "(" is written marked as ")", and "b"
    // follows plainly.
    if (letters == typed) {
        writer.show(name, letters, at, size, color, rotate);
        return;
    }
    const mupdf::TextFont* font = writer.font(name);
    double x = 0;
    qsizetype from = 0;
    const auto flush = [&](qsizetype to) {
        const QString part = letters.mid(from, to - from);
        if (!part.isEmpty()) {
            writer.show(name, part, at + x * direction, size, color, rotate);
            x += text_advance(*font, part, size);
        }
        from = to;
    };
    for (qsizetype i = 0; i < letters.size(); ++i) {
        if (letters[i] == typed[i])
            continue;
        // Letters before the sign go out first, so that the marked text covers the sign alone.
        flush(i);
        writer.begin_actual_text(typed.mid(i, 1));
        flush(i + 1);
        writer.end_actual_text();
    }
    flush(letters.size());
}

// Only these fonts go through the shaper; the others are reversed and mirrored by hand in
// insert_bidi_runs.
bool shapeable(const FontChoice& font) { return font.program && !type1_program(*font.program); }

}  // namespace

bool has_right_to_left(const QString& text)
{
    const QList<uint> codes = text.toUcs4();
    return std::any_of(codes.cbegin(), codes.cend(), [](uint c) { return rtl_letter(char32_t(c)); });
}

bool reads_right_to_left(const QString& text)
{
    QList<char32_t> codes;
    for (const uint c : text.toUcs4())
        codes.append(char32_t(c));
    // Having such a letter isn't enough: a Latin word followed by a Hebrew one starts with a
    // left-to-right letter and gives false.
    return has_right_to_left(text) && bidi_levels(codes).right_to_left;
}

namespace {

// Which way a page reads as a whole: the side with more letters, those of `more` counted in.
bool page_reads_right_to_left(const mupdf::Document& doc, int page, const QList<char32_t>& more = {})
{
    // Left-to-right letters add one, right-to-left ones take one away, digits and signs count
    // nothing. Two Latin letters against three Hebrew ones give -1, right to left; a tie gives 0
    // and counts as left to right.
    int balance = 0;
    const auto count = [&](char32_t c) {
        const QChar::Direction d = QChar::direction(c);
        balance += d == QChar::DirL ? 1 : d == QChar::DirR || d == QChar::DirAL ? -1 : 0;
    };
    for (const mupdf::StextBlock& b : page_text(doc, page))
        for (const mupdf::StextLine& l : b.lines)
            for (const mupdf::StextSpan& s : l.spans)
                for (const uint c : s.text.toUcs4())
                    count(char32_t(c));
    for (const char32_t c : more)
        count(c);
    return balance < 0;
}

QString from_hex_text(QByteArray hex)
{
    // Blanks between the digits are allowed. Without the UTF-16 big-endian mark, or with half a
    // character at the end, the result is empty, and settle_line_readings passes over that line.
    hex = QByteArray::fromHex(hex.simplified().replace(' ', QByteArray()));
    if (!hex.startsWith("\xfe\xff") || hex.size() % 2)
        return {};
    QString out;
    for (qsizetype i = 2; i + 1 < hex.size(); i += 2)
        out += QChar(char16_t((uchar(hex[i]) << 8) | uchar(hex[i + 1])));
    return out;
}

QByteArray hex_text(const QString& text)
{
    // The byte order mark tells PDF readers that the string is UTF-16 big-endian, and
    // from_hex_text insists on it.
    QByteArray utf16 = "\xfe\xff";
    for (const QChar c : text) {
        utf16 += char(c.unicode() >> 8);
        utf16 += char(c.unicode() & 0xff);
    }
    return utf16.toHex().toUpper();
}

}  // namespace

void settle_line_readings(mupdf::Document& doc, int page)
{
    const QByteArray content = page_content(doc, page);
    if (!content.contains("/Alt"))
        return;
    // Matches only hex strings with /Alt straight after /ActualText; marks written in another form
    // stay as they are.
    static const QRegularExpression marked(QStringLiteral(R"(/ActualText\s*<([0-9A-Fa-f\s]*)>\s*/Alt\s*<([0-9A-Fa-f\s]*)>)"));
    // Latin-1 makes one character of each byte, so the match positions are also byte offsets into
    // content.
    const QString text = QString::fromLatin1(content);
    std::optional<bool> rtl_page;
    QByteArray settled;
    qsizetype done = 0;
    for (auto it = marked.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString alt = from_hex_text(m.captured(2).toLatin1());
        if (alt.isEmpty() || !has_right_to_left(alt))
            continue;
        // Found once, at the first line that needs it, and used for all later ones.
        if (!rtl_page)
            rtl_page = page_reads_right_to_left(doc, page);
        QList<char32_t> typed;
        for (const uint c : alt.toUcs4())
            typed.append(char32_t(c));
        // Laid out from the typed text, not from the old reading, so settling a page repeatedly
        // doesn't pile up changes.
        const QList<char32_t> laid = stretch_layout(typed, *rtl_page);
        const QByteArray now = hex_text(QString::fromUcs4(laid.constData(), laid.size()));
        // Compared as bytes, so blanks or lower-case digits in the old string don't count as a
        // change.
        if (QByteArray::fromHex(m.captured(1).toLatin1()) == QByteArray::fromHex(now))
            continue;
        settled += content.mid(done, m.capturedStart(1) - done) + now;
        done = m.capturedEnd(1);
    }
    // A replaced reading ends well past offset 0, so 0 means that nothing changed and the page
    // needn't be rewritten.
    if (done == 0)
        return;
    settled += content.mid(done);
    replace_contents(doc, page, settled);
}

std::optional<LineReading> line_reading(const mupdf::Document& doc, int page, const QString& typed, bool joined_glyphs)
{
    if (!has_right_to_left(typed))
        return std::nullopt;
    QList<char32_t> text;
    for (const uint c : typed.toUcs4())
        text.append(char32_t(c));
    // The line isn't on the page at this point, so its own letters are counted in.
    const bool rtl_page = page_reads_right_to_left(doc, page, text);
    // Signs drawn mirrored read as typed already. A glyph that stands for several letters
    // (lam-alef) doesn't: readers turn its letters round with the stretch it stands in.
    const QList<char32_t> shown = visual_order(text, std::nullopt, false);
    // No marks are needed only if both kinds of reader, those using the full algorithm and the
    // simple ones, get the typed text back.
    if (!joined_glyphs && logical_order(shown) == text && read_by_stretches(shown, rtl_page) == text)
        return std::nullopt;
    const QList<char32_t> laid = stretch_layout(text, rtl_page);
    return LineReading{QString::fromUcs4(laid.constData(), laid.size()), typed};
}

void insert_bidi_runs(mupdf::Document& doc, int page, const QPointF& start, const QPointF& end,
                      const QList<FontRun>& runs, double size, const std::array<double, 3>& color, double rotate,
                      const QPointF& direction)
{
    QList<char32_t> text;
    QList<int> run_of;
    for (int r = 0; r < runs.size(); ++r)
        for (const uint c : runs[r].text.toUcs4()) {
            text.append(char32_t(c));
            run_of.append(r);
        }
    if (text.isEmpty())
        return;
    const BidiLevels bidi = bidi_levels(text);
    QList<Stretch> stretches;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (stretches.isEmpty() || stretches.last().run != run_of[i] || stretches.last().level != bidi.levels[i])
            stretches.append({run_of[i], bidi.levels[i], {}});
        stretches.last().text.append(text[i]);
    }
    // The stretches as a reader sees them: from the highest level down to the lowest odd
    // one, every sequence at that level or above turns round.
    int highest = 0;
    // Higher than any level, so the loop below doesn't run for a line without right-to-left
    // stretches.
    int lowest_odd = 1 << 20;
    for (const Stretch& s : stretches) {
        highest = std::max(highest, s.level);
        if (s.level % 2)
            lowest_odd = std::min(lowest_odd, s.level);
    }
    // With stretches A, B, C, D at levels 0, 1, 2, 1, level 2 turns C alone and level 1 turns B C
    // D, giving A D C B. The letters inside a stretch stay as typed here and are turned when its
    // piece is made.
    for (int level = highest; level >= lowest_odd; --level)
        for (qsizetype i = 0; i < stretches.size();) {
            if (stretches[i].level < level) {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < stretches.size() && stretches[j].level >= level)
                ++j;
            std::reverse(stretches.begin() + i, stretches.begin() + j);
            i = j;
        }

    PageTextWriter writer(doc, page);
    struct Piece {
        QString name;
        QList<ShapedGlyph> glyphs;         // shaped
        QString letters;                   // written letter for letter
        QString typed;                     // the letters as typed, in the same order
        double width = 0;
    };
    QList<Piece> pieces;
    double width = 0;
    bool joined_glyphs = false;  // a right-to-left glyph drawing several letters
    for (const Stretch& s : stretches) {
        const FontChoice& font = runs[s.run].font;
        Piece piece;
        piece.name = font.name;
        const mupdf::TextFont& f = font.program ? writer.use_program(font.name, *font.program)
                                                : writer.use_standard(font.name);
        if (shapeable(font)) {
            piece.glyphs = shape(*font.program, s.text, s.level % 2 == 1);
            const int nbsp = f.glyph(0xa0);
            for (ShapedGlyph& g : piece.glyphs) {
                // Glyph 0 is the font's missing-glyph sign, which mustn't show for a blank. The
                // blank takes the no-break space's width or, lacking that, a quarter of the size:
                // 3 at size 12.
                if (g.glyph == 0 && !g.text.isEmpty() && g.text.trimmed().isEmpty()) {
                    g.glyph = -1;
                    g.advance = nbsp ? f.advance(nbsp) : 0.25;
                }
                piece.width += g.advance * size;
                if (s.level % 2 && g.text.toUcs4().size() > 1)
                    joined_glyphs = true;
            }
        } else {
            // Right to left, the letters come reversed and signs such as brackets mirrored,
            // as a shaper gives them.
            QList<char32_t> letters = s.text;
            if (s.level % 2)
                std::reverse(letters.begin(), letters.end());
            for (const char32_t c : letters) {
                // A typed "(" is drawn as ")" here, while typed keeps "(", so show_letters can
                // mark the difference.
                const char32_t drawn = s.level % 2 ? char32_t(QChar::mirroredChar(c)) : c;
                piece.letters += QString::fromUcs4(&drawn, 1);
                piece.typed += QString::fromUcs4(&c, 1);
            }
            piece.width = text_advance(f, piece.letters, size);
        }
        width += piece.width;
        pieces.append(piece);
    }
    // A right-to-left line keeps its right end fixed, so the whole width must be known before
    // drawing: 80 wide and ending at x 500 along a level line, it starts at 420.
    const QPointF from = bidi.right_to_left ? end - width * direction : start;
    const std::optional<LineReading> reading =
        line_reading(doc, page, QString::fromUcs4(text.constData(), text.size()), joined_glyphs);
    if (reading)
        writer.begin_line_text(reading->actual, reading->alt);
    double x = 0;
    for (const Piece& piece : pieces) {
        const QPointF at = from + x * direction;
        if (!piece.glyphs.isEmpty())
            writer.show_glyphs(piece.name, piece.glyphs, at, size, color, rotate);
        else if (!piece.letters.trimmed().isEmpty())
            show_letters(writer, piece.name, piece.letters, piece.typed, at, direction, size, color, rotate);
        // Blank pieces that weren't written still move the position, which keeps their gap in the
        // line.
        x += piece.width;
    }
    if (reading)
        writer.end_line_text();
    writer.finish();
}

}  // namespace vivuruzoriz::editing
