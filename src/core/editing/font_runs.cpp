/*
 * Splits a line of text into runs, each tied to the font program that draws its letters, and
 * writes such runs to a page. For a line already on the page, the program is picked by how well
 * its advances match the spacing found there. For new text there is no spacing to measure, so the
 * old line's runs rank the programs and the text is laid out from the line's origin with their
 * advances. Both ways give up on the whole line, returning nothing, when a letter has no program
 * that draws it.
 */
#include "core/editing/font_runs.h"

#include "core/editing/page_text_writer.h"
#include "core/editing/text_fonts.h"
#include "core/fonts/fonts.h"
#include "core/fonts/sfnt.h"
#include "core/mupdf/font_codes.h"

#include <QHash>

#include <cmath>
#include <limits>
#include <memory>

namespace vivuruzoriz::editing {
namespace {

bool is_space(char32_t c) { return QChar::isSpace(c); }

// The bytes stay beside the parsed font because the ink test reads them and the finished runs
// carry them.
struct Parsed {
    QByteArray program;
    std::shared_ptr<mupdf::TextFont> font;

    // A mapped glyph isn't enough: a subset can map a letter and still have no outline for it.
    bool draws(char32_t c) const { return font->glyph(c) != 0 && inked(program, *font, c); }
    double advance(char32_t c) const { return font->advance(font->glyph(c)); }
};

// One program that can't be parsed or written fails the whole set, so on success the indices match
// those of the candidates.
std::optional<QList<Parsed>> parse_all(const QList<QByteArray>& programs)
{
    QList<Parsed> out;
    try {
        for (const QByteArray& p : programs) {
            auto font = std::make_shared<mupdf::TextFont>(mupdf::TextFont::from_data(p));
            if (!mupdf::can_write_font(*font))
                return std::nullopt;
            out.append({p, font});
        }
    } catch (const PdfError&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::optional<QList<LetterRun>> font_runs(mupdf::Document& doc, int page, const TextLine& line)
{
    const QList<QByteArray> candidates = font_candidates(doc, page, line.font);
    if (candidates.size() <= 1)
        return std::nullopt;
    const QList<LineChar> chars = line_chars(doc, page, line);
    if (chars.isEmpty())
        return std::nullopt;
    const auto parsed = parse_all(candidates);
    if (!parsed)
        return std::nullopt;
    const QPointF d = line.direction;
    const double inf = std::numeric_limits<double>::infinity();
    QList<double> misfit;
    for (const Parsed& p : *parsed) {
        double sum = 0;
        int pairs = 0;
        // Misfit is the mean gap between a letter's advance and the real distance to the next
        // letter. At size 10, an advance of 0.5 against a distance of 5.6 adds |5 - 5.6| = 0.6.
        // Pairs touching a space are left out.
        for (int k = 0; k + 1 < chars.size(); ++k) {
            if (is_space(chars[k].c) || is_space(chars[k + 1].c) || !p.draws(chars[k].c))
                continue;
            sum += std::abs(p.advance(chars[k].c) * line.size -
                            (along(chars[k + 1].origin, d) - along(chars[k].origin, d)));
            ++pairs;
        }
        // With nothing to measure, a program loses to any measured one but can still be chosen
        // when no other draws the letter.
        misfit.append(pairs ? sum / pairs : inf);
    }
    QList<LetterRun> runs;
    LetterRun open;
    // The font of the run being built and where its next letter should start; none after a
    // space or at the start, where any letter begins a run.
    const Parsed* program = nullptr;
    QPointF expected;
    auto close = [&] {
        if (!open.text.isEmpty())
            runs.append(open);
        open = LetterRun{};
    };
    for (const LineChar& ch : chars) {
        if (is_space(ch.c)) {
            close();
            program = nullptr;
            continue;
        }
        int best = -1;
        // The strict comparison leaves ties with the earlier candidate.
        for (int i = 0; i < parsed->size(); ++i)
            if ((*parsed)[i].draws(ch.c) && (best < 0 || misfit[i] < misfit[best]))
                best = i;
        if (best < 0)
            return std::nullopt;
        const Parsed* chosen = &(*parsed)[best];
        // A letter more than 0.4 off in x or y starts a new run, so kerning or moved letters keep
        // their place when a run is later drawn from its start alone.
        const bool out_of_place = !program || std::abs(ch.origin.x() - expected.x()) > 0.4 ||
                                  std::abs(ch.origin.y() - expected.y()) > 0.4;
        if (!open.text.isEmpty() && (chosen != program || out_of_place))
            close();
        if (open.text.isEmpty())
            open.start = ch.origin;
        open.text += QString::fromUcs4(&ch.c, 1);
        open.program = chosen->program;
        program = chosen;
        expected = ch.origin + chosen->advance(ch.c) * line.size * d;
    }
    // The last run has no following letter or space to close it.
    close();
    return runs;
}

std::optional<QList<LetterRun>> layout_font_runs(mupdf::Document& doc, int page, const TextLine& line,
                                                 const QString& text)
{
    const QList<QByteArray> candidates = font_candidates(doc, page, line.font);
    if (candidates.size() <= 1)
        return std::nullopt;
    const auto old = font_runs(doc, page, line);
    if (!old || old->isEmpty())
        return std::nullopt;
    const auto parsed = parse_all(candidates);
    if (!parsed)
        return std::nullopt;
    // Programs that drew more of the old runs come first; the rest keep candidate order.
    QHash<quint32, int> drawn;
    // Counts runs, not letters: a run of ten letters weighs as much as a run of one.
    for (const LetterRun& r : *old)
        ++drawn[sfnt::crc32(r.program)];
    QList<int> order;
    for (int i = 0; i < parsed->size(); ++i)
        order.append(i);
    // Counts of 1, 3 and 0 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return drawn.value(sfnt::crc32((*parsed)[a].program)) > drawn.value(sfnt::crc32((*parsed)[b].program));
    });
    const Parsed& base = (*parsed)[order.first()];
    const double space_advance = base.font->glyph(U' ') ? base.advance(U' ') : 0;
    // Without a usable space glyph in the top-ranked program, a space is a quarter of the size: 3
    // at size 12.
    const double space = space_advance > 0 ? space_advance * line.size : line.size / 4;
    QList<LetterRun> runs;
    LetterRun open;
    const Parsed* program = nullptr;
    double position = 0;
    auto close = [&] {
        if (!open.text.isEmpty())
            runs.append(open);
        open = LetterRun{};
    };
    for (const char32_t u : text.toUcs4()) {
        if (is_space(u)) {
            close();
            program = nullptr;
            position += space;
            continue;
        }
        const Parsed* chosen = nullptr;
        for (const int i : order)
            if ((*parsed)[i].draws(u)) {
                chosen = &(*parsed)[i];
                break;
            }
        if (!chosen)
            return std::nullopt;
        if (!open.text.isEmpty() && chosen != program)
            close();
        // `position` is the distance covered along the baseline, spaces included, so a run after a
        // space starts beyond it.
        if (open.text.isEmpty())
            open.start = line.origin + position * line.direction;
        open.text += QString::fromUcs4(&u, 1);
        open.program = chosen->program;
        program = chosen;
        position += chosen->advance(u) * line.size;
    }
    close();
    return runs;
}

void insert_font_runs(mupdf::Document& doc, int page, const QList<LetterRun>& runs, double dx, double dy, double size,
                      const std::array<double, 3>& color, double rotate)
{
    PageTextWriter writer(doc, page);
    for (const LetterRun& r : runs) {
        // The name comes from the program's checksum, so runs sharing a program also share its
        // resource name.
        const QString name = resource_name_for_crc(sfnt::crc32(r.program));
        writer.use_program(name, r.program);
        writer.show(name, r.text, r.start + QPointF(dx, dy), size, color, rotate);
    }
    writer.finish();
}

}  // namespace vivuruzoriz::editing
