#include "core/editing/remove_lines.h"

#include "core/editing/page_text_writer.h"
#include "core/fonts/fonts.h"
#include "core/fonts/sfnt.h"
#include "core/mupdf/content_text.h"
#include "core/mupdf/font_codes.h"
#include "core/mupdf/page_paths.h"
#include "core/pages/page_contents.h"
#include "core/redaction/ocg.h"
#include "core/base/error_log.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>

namespace vivuruzoriz::editing {
namespace {


using Key = std::tuple<char32_t, qint64, qint64>;

constexpr char32_t REPLACEMENT = 0xFFFD;
// How far a letter may stand from where it stood and still be the same letter.
constexpr double NEAR = 0.06;

struct Program {
    QByteArray bytes;
    std::shared_ptr<mupdf::TextFont> font;
};

// MuPDF gives a ligature's further letters (the second f of "ff") no width of their own,
// at the point where the ligature ends. A mark (an accent) can look the same but is a
// glyph of its own.
bool continues(const mupdf::StextLetter& letter, const Glyph& before, const QPointF& d)
{
    if (QChar::isSpace(letter.c) || QChar::category(letter.c) == QChar::Mark_NonSpacing ||
        QChar::category(letter.c) == QChar::Mark_SpacingCombining || QChar::category(letter.c) == QChar::Mark_Enclosing)
        return false;
    const double width = end_along(letter.bbox, d) + end_along(letter.bbox, -d);
    return width < 0.01 && std::abs(along(letter.origin, d) - end_along(before.box, d)) < 0.05 &&
           std::abs(across(letter.origin, d) - across(before.at, d)) < 0.05;
}

// The glyph's letters in writing order.
QString letters_of(const Glyph& g) { return QString::fromUcs4(&g.c, 1) + g.tail; }

// The presentation form (U+FB00-U+FB06) that stands for the glyph's letters, if any.
std::optional<char32_t> ligature(const Glyph& g)
{
    if (g.tail.isEmpty())
        return std::nullopt;
    const QString letters = letters_of(g);
    for (char32_t u = 0xFB00; u <= 0xFB06; ++u)
        if (QChar::decomposition(u) == letters)
            return u;
    return std::nullopt;
}

// What the font writes for the glyph as one character: the letter, or the ligature's
// presentation form when the program draws one. A standard font has none (WinAnsi).
char32_t drawn_as(const Glyph& g, const FontChoice& choice, const mupdf::TextFont& font)
{
    const std::optional<char32_t> form = ligature(g);
    if (form && choice.program && font.glyph(*form) != 0)
        return *form;
    return g.c;
}

// Where the line's letters are cut: its box without a fifth of its height above and below
// (the descenders and ascenders of the lines beside it), taken across the line's direction. A
// line at another angle than a quarter turn is cut letter by letter, since its box also holds
// much of what is drawn beside it.
QList<QRectF> cut_boxes(const TextLine& line, const QList<Glyph>& glyphs)
{
    const QPointF d = line.direction;
    if (std::abs(d.y()) < 1e-3) {
        const double inset = 0.2 * line.rect.height();
        return {line.rect.adjusted(0, inset, 0, -inset)};
    }
    if (std::abs(d.x()) < 1e-3) {
        const double inset = 0.2 * line.rect.width();
        return {line.rect.adjusted(inset, 0, -inset, 0)};
    }
    if (glyphs.isEmpty())
        return {line.rect};
    QList<QRectF> out;
    for (const Glyph& g : glyphs)
        out.append(g.box);
    return out;
}

}  // namespace

std::tuple<char32_t, qint64, qint64> Glyph::key() const
{
    return {c, qint64(std::nearbyint(at.x() * 10)), qint64(std::nearbyint(at.y() * 10))};
}

double glyph_end(const Glyph& g, const QPointF& d)
{
    const bool slanted = std::abs(d.x()) > 1e-6 && std::abs(d.y()) > 1e-6;
    return slanted && g.advance > 0 ? along(g.at, d) + g.advance : end_along(g.box, d);
}

QList<Glyph> page_glyphs(const mupdf::Document& doc, int page, const std::optional<QRectF>& clip)
{
    QList<Glyph> out;
    for (const mupdf::StextBlock& b : page_text(doc, page, TextKind::RawDict, clip)) {
        if (b.type != 0)
            continue;
        for (const mupdf::StextLine& l : b.lines)
            for (const mupdf::StextSpan& s : l.spans) {
                const std::array<double, 3> color{((s.color >> 16) & 0xff) / 255.0, ((s.color >> 8) & 0xff) / 255.0,
                                                  (s.color & 0xff) / 255.0};
                bool open = false;
                for (const mupdf::StextLetter& ch : s.chars) {
                    if (open && continues(ch, out.last(), l.dir)) {
                        out.last().tail += QString::fromUcs4(&ch.c, 1);
                        continue;
                    }
                    open = !QChar::isSpace(ch.c);
                    if (open)
                        out.append({ch.c, {}, ch.origin, s.size, color, s.font, s.flags, l.dir, s.alpha == 0, ch.bbox,
                                    ch.advance});
                }
            }
    }
    return out;
}

QList<Glyph> line_glyphs(const mupdf::Document& doc, int page, const TextLine& line)
{
    const QRectF box = line.rect.adjusted(-0.5, -0.5, 0.5, 0.5);
    const QPointF d = line.direction;
    const double base = across(line.origin, d);
    QList<Glyph> out;
    for (const Glyph& g : page_glyphs(doc, page, box))
        if (line.drawn_in(g.font) && std::abs(g.size - line.size) <= 0.2 && !g.invisible &&
            std::abs(across(g.at, d) - base) <= 0.5)
            out.append(g);
    std::stable_sort(out.begin(), out.end(),
                     [&](const Glyph& a, const Glyph& b) { return along(a.at, d) < along(b.at, d); });
    return out;
}

std::optional<std::pair<QList<Glyph>, GlyphFonts>> moving_glyphs(mupdf::Document& doc, const TextLine& line,
                                                                 QSet<int>* spaced)
{
    const QList<Glyph> letters = line_glyphs(doc, line.page, line);
    QString read;
    for (const Glyph& g : letters)
        read += letters_of(g);
    QString wanted = line.text;
    wanted.remove(QRegularExpression(QStringLiteral("\\s")));
    // Letters the document does not identify would be drawn back as U+FFFD.
    if (read != wanted || read.contains(QChar(0xFFFD)))
        return std::nullopt;
    if (spaced) {
        qsizetype at = 0;
        for (int i = 0; i < letters.size(); ++i) {
            while (at < line.text.size() && line.text[at].isSpace())
                ++at;
            at += letters_of(letters[i]).size();
            if (at < line.text.size() && line.text[at].isSpace())
                spaced->insert(i);
        }
    }
    return std::pair{letters, glyph_fonts(doc, line.page, letters)};
}

GlyphFonts glyph_fonts(mupdf::Document& doc, int page, const QList<Glyph>& letters)
{
    GlyphFonts out(letters.size());
    QMap<std::pair<QString, qint64>, QList<int>> groups;
    for (int i = 0; i < letters.size(); ++i)
        groups[{letters[i].font, qint64(std::nearbyint(letters[i].size * 10))}].append(i);
    std::optional<QByteArray> noto;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        const QList<int>& members = it.value();
        const double size = it.key().second / 10.0;
        QList<Program> programs;
        QSet<quint32> seen;
        for (const QByteArray& p : font_candidates(doc, page, it.key().first)) {
            const quint32 crc = sfnt::crc32(p);
            if (seen.contains(crc))
                continue;
            try {
                auto font = std::make_shared<mupdf::TextFont>(mupdf::TextFont::from_data(p));
                // One MuPDF cannot write back would fail after the redaction; a standard
                // font or Noto Sans draws such letters instead.
                if (mupdf::can_write_font(*font)) {
                    programs.append({p, font});
                    seen.insert(crc);
                }
            } catch (const PdfError&) {
                log_recovered(QStringLiteral("Reading a font program for rewriting text"), std::current_exception(),
                              QStringLiteral("That font is left out; the others are still used."));
            }
        }
        const bool several = programs.size() > 1;
        QList<double> scores(programs.size(), 0.0);
        if (several) {
            for (int k = 0; k < programs.size(); ++k) {
                const Program& p = programs[k];
                double sum = 0;
                int count = 0;
                for (int m = 0; m + 1 < members.size(); ++m) {
                    const Glyph& a = letters[members[m]];
                    const Glyph& b = letters[members[m + 1]];
                    if (std::abs(a.at.y() - b.at.y()) > 0.5 || !a.tail.isEmpty() || !inked(p.bytes, *p.font, a.c))
                        continue;
                    const double gap = along(b.at, a.direction) - along(a.at, a.direction);
                    if (gap > 0 && gap < 2 * size) {
                        sum += std::abs(p.font->advance(p.font->glyph(a.c)) * size - gap);
                        ++count;
                    }
                }
                scores[k] = count ? sum / count : std::numeric_limits<double>::infinity();
            }
        }
        for (const int i : members) {
            const Glyph& g = letters[i];
            const QList<uint> parts = letters_of(g).toUcs4();
            const std::optional<char32_t> form = ligature(g);
            int best = -1;
            for (int k = 0; k < programs.size(); ++k) {
                const Program& p = programs[k];
                auto draws = [&](char32_t u) {
                    return p.font->glyph(u) != 0 && (!several || inked(p.bytes, *p.font, u));
                };
                // A ligature is drawn whole, or else letter by letter.
                if (!(form && draws(*form)) && !std::all_of(parts.cbegin(), parts.cend(), draws))
                    continue;
                if (best < 0 || scores[k] < scores[best])
                    best = k;
            }
            if (best >= 0) {
                out[i] = {resource_name_for_crc(sfnt::crc32(programs[best].bytes)), programs[best].bytes};
            } else if (std::all_of(parts.cbegin(), parts.cend(), [](uint u) { return u < 0x100; })) {
                out[i] = {base14_for(g.font, g.flags), std::nullopt};
            } else {
                if (!noto)
                    noto = noto_program();
                out[i] = {NOTO_RESOURCE, *noto};
            }
        }
    }
    return out;
}

void put_glyphs(mupdf::Document& doc, int page, const QList<Glyph>& letters, const GlyphFonts& fonts, double dx,
                double dy, const std::optional<QList<int>>& indices, const QSet<int>& spaced)
{
    QList<int> order;
    if (indices) {
        order = *indices;
    } else {
        for (int i = 0; i < letters.size(); ++i)
            order.append(i);
    }
    PageTextWriter writer(doc, page);
    auto font_of = [&](int i) -> const mupdf::TextFont& {
        const FontChoice& f = fonts[i];
        return f.program ? writer.use_program(f.name, *f.program) : writer.use_standard(f.name);
    };
    QString text;
    int first = -1;
    int prev = -1;
    auto write = [&] {
        if (first < 0)
            return;
        const Glyph& g = letters[first];
        writer.show(fonts[first].name, text, g.at + QPointF(dx, dy), g.size, g.color, rotation_of(g.direction),
                    g.invisible);
        text.clear();
        first = -1;
    };
    for (const int i : order) {
        const Glyph& g = letters[i];
        const char32_t code = drawn_as(g, fonts[i], font_of(i));
        if (!g.tail.isEmpty() && code == g.c) {
            // A font without the ligature: its letters share the ligature's width, so none
            // runs over the letter after it.
            write();
            const QList<uint> parts = letters_of(g).toUcs4();
            const double width = end_along(g.box, g.direction) + end_along(g.box, -g.direction);
            for (int k = 0; k < parts.size(); ++k) {
                const char32_t part = parts[k];
                const QPointF start = g.at + QPointF(dx, dy) + width * k / parts.size() * g.direction;
                writer.show(fonts[i].name, QString::fromUcs4(&part, 1), start, g.size, g.color,
                            rotation_of(g.direction), g.invisible);
            }
            prev = -1;
            continue;
        }
        bool joins = false;
        if (prev >= 0 && first >= 0) {
            const Glyph& p = letters[prev];
            const mupdf::TextFont& pf = font_of(prev);
            const QPointF next = p.at + pf.advance(pf.glyph(drawn_as(p, fonts[prev], pf))) * p.size * p.direction;
            joins = fonts[i].name == fonts[prev].name && std::abs(g.size - p.size) <= 0.01 && g.color == p.color &&
                    g.direction == p.direction && g.invisible == p.invisible &&
                    std::abs(g.at.x() - next.x()) <= 0.4 && std::abs(g.at.y() - next.y()) <= 0.4;
        }

        if (!joins) {
            write();
            first = i;
        }
        text += QString::fromUcs4(&code, 1);
        prev = i;
        // Readers don't take every gap for a space (MuPDF none after an arrow): the space is
        // written, and ends the run so that the next letter keeps its own place.
        if (spaced.contains(i) && writer.shows_spaces(fonts[i].name)) {
            text += ' ';
            write();
            prev = -1;
        }
    }
    write();
    writer.finish();
}

void remove_lines(PdfSession& session, int index, const QList<TextLine>& lines)
{
    if (lines.isEmpty())
        return;
    mupdf::Document& doc = session.doc();
    QList<QRectF> boxes;
    std::set<Key> own;
    double largest = 0;
    for (const TextLine& line : lines) {
        const QList<Glyph> glyphs = line_glyphs(doc, index, line);
        for (const Glyph& g : glyphs)
            own.insert(g.key());
        boxes += cut_boxes(line, glyphs);
        largest = std::max(largest, line.size);
    }
    QRectF area;
    for (const QRectF& b : boxes)
        area = area.isNull() ? b : area.united(b);
    area.adjust(-1.5 * largest, -1.5 * largest, 1.5 * largest, 1.5 * largest);
    const QList<Glyph> before = page_glyphs(doc, index, area);
    // A letter of a font without a character map reads as U+FFFD and would come back as the
    // replacement character, so other text with such letters near the cut is left untouched.
    for (const Glyph& g : before) {
        if (g.c != REPLACEMENT || own.count(g.key()))
            continue;
        for (const QRectF& b : boxes)
            if (g.box.adjusted(-1, -1, 1, 1).intersects(b))
                throw PdfError(QStringLiteral("The line cannot be removed without damaging nearby text whose "
                                              "letters the document does not identify."));
    }
    const GlyphFonts fonts = glyph_fonts(doc, index, before);

    // Our own filter rather than the redaction engine: that one would also take links and
    // comments over the boxes, and would apply the user's pending redaction marks.
    // The page gets a stream of its own first, so that a stream shared with other pages
    // is never changed.
    replace_contents(doc, index, page_content(doc, index));
    mupdf::ContentCuts cuts;
    cuts.letters_centred = boxes;
    mupdf::cut_page_content(doc, index, cuts);

    // Matched by nearness, not by rounded keys: the filter writes the text it keeps again, and
    // a letter it moved by a hair can round to another key without having gone anywhere.
    // The area is listed a little wider so that such a hair never takes a letter out of it.
    const QList<Glyph> after = page_glyphs(doc, index, area.adjusted(-1, -1, 1, 1));
    QList<bool> taken(after.size(), false);
    const auto still_there = [&](const Glyph& g) {
        for (qsizetype j = 0; j < after.size(); ++j)
            if (!taken[j] && after[j].c == g.c && std::abs(after[j].at.x() - g.at.x()) <= NEAR &&
                std::abs(after[j].at.y() - g.at.y()) <= NEAR) {
                taken[j] = true;
                return true;
            }
        return false;
    };
    QList<int> lost;
    for (int i = 0; i < before.size(); ++i)
        if (!own.count(before[i].key()) && before[i].c != REPLACEMENT && !still_there(before[i]))
            lost.append(i);
    if (!lost.isEmpty())
        put_glyphs(doc, index, before, fonts, 0, 0, lost);
}

}  // namespace vivuruzoriz::editing
