#include "core/editing/line_edits.h"

#include "core/editing/bidi_order.h"
#include "core/editing/bidi_text.h"
#include "core/editing/carried_text.h"
#include "core/editing/font_runs.h"
#include "core/editing/kept_tags.h"
#include "core/editing/page_text_writer.h"
#include "core/editing/page_space.h"
#include "core/editing/remove_lines.h"
#include "core/editing/rest_of_line.h"
#include "core/editing/text_fonts.h"
#include "core/fonts/fonts.h"
#include "core/fonts/sfnt.h"
#include "core/mupdf/font_codes.h"
#include "core/base/error_log.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <tuple>

namespace vivuruzoriz::editing {
namespace {

const QString GONE = QStringLiteral("The page has changed since that object was picked; pick it again.");
const QString OUT_OF_RANGE = QStringLiteral("Page out of range.");

QString collapsed(const QString& text) { return text.simplified(); }

QString standard_short(const QString& family, bool bold, bool italic)
{
    static const QHash<QString, QStringList> table{
        {"sans", {"helv", "hebo", "heit", "hebi"}},
        {"serif", {"tiro", "tibo", "tiit", "tibi"}},
        {"mono", {"cour", "cobo", "coit", "cobi"}},
    };
    return table.value(table.contains(family) ? family : QStringLiteral("sans")).at((bold ? 1 : 0) + (italic ? 2 : 0));
}

bool latin(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

bool winansi(const QString& text)
{
    const QList<uint> codes = text.toUcs4();
    return std::all_of(codes.cbegin(), codes.cend(), [](uint u) { return winansi_code(u) >= 0; });
}

// The words of a line with their start points; none when they do not spell its text.
std::optional<QList<WordRun>> line_words(const mupdf::Document& doc, const TextLine& line, double dx, double dy)
{
    QList<WordRun> words;
    QString word;
    QPointF start;
    for (const LineChar& ch : line_chars(doc, line.page, line)) {
        if (QChar::isSpace(ch.c)) {
            if (!word.isEmpty())
                words.append({word, start + QPointF(dx, dy)});
            word.clear();
            continue;
        }
        if (word.isEmpty())
            start = ch.origin;
        word += QString::fromUcs4(&ch.c, 1);
    }
    if (!word.isEmpty())
        words.append({word, start + QPointF(dx, dy)});
    QStringList joined;
    for (const WordRun& w : words)
        joined.append(w.first);
    if (joined.join(' ') != collapsed(line.text))
        return std::nullopt;
    return words;
}

// The line's glyphs word by word (indices into glyphs, accents with their letters); none when
// they do not spell the line's text.
std::optional<QList<QList<int>>> glyph_words(const QList<Glyph>& glyphs, const TextLine& line)
{
    QList<DrawnLetter> drawn;
    for (const Glyph& g : glyphs)
        drawn.append({QString::fromUcs4(&g.c, 1) + g.tail, g.box});
    const QStringList words = collapsed(line.text).split(' ', Qt::SkipEmptyParts);
    QList<QList<int>> out;
    QString open;
    QList<int> members;
    for (const JoinedLetter& j : join_accents(drawn, line.direction)) {
        if (out.size() >= words.size())
            return std::nullopt;
        open += j.text;
        members += j.from;
        const QString& word = words[out.size()];
        if (open == word) {
            out.append(members);
            open.clear();
            members.clear();
        } else if (!word.startsWith(open)) {
            return std::nullopt;
        }
    }
    if (!open.isEmpty() || out.size() != words.size())
        return std::nullopt;
    return out;
}

// Where the line draws a space (its origin) after `from` and before `to` along its direction.
QList<QPointF> line_blanks(const mupdf::Document& doc, const TextLine& line, double from, double to)
{
    const QPointF d = line.direction;
    const double base = across(line.origin, d);
    QList<QPointF> out;
    for (const mupdf::StextBlock& b : page_text(doc, line.page, TextKind::RawDict, line.rect.adjusted(-1, -1, 1, 1)))
        for (const mupdf::StextLine& l : b.lines)
            for (const mupdf::StextSpan& s : l.spans)
                for (const mupdf::StextLetter& ch : s.chars)
                    if (ch.c == ' ' && std::abs(across(ch.origin, d) - base) <= 0.5 && along(ch.origin, d) > from &&
                        along(ch.origin, d) < to)
                        out.append(ch.origin);
    return out;
}

QList<Glyph> pick(const QList<Glyph>& glyphs, const QList<QList<int>>& words, qsizetype from, qsizetype to)
{
    QList<Glyph> out;
    for (qsizetype w = from; w < to; ++w)
        for (const int i : words[w])
            out.append(glyphs[i]);
    return out;
}

// Where the runs end along the baseline, from their start.
double runs_width(const QList<FontRun>& runs, double size)
{
    double x = 0;
    for (const FontRun& run : runs) {
        const mupdf::TextFont font = run.font.program ? mupdf::TextFont::from_data(*run.font.program)
                                                      : mupdf::TextFont::standard(standard_base_font(run.font.name).constData());
        x += text_advance(font, run.text, size);
    }
    return x;
}

// Typed text as codes of a font object the page already draws the line with: one byte a
// character in a simple font, two in an Identity-H composite one.
struct PageFontText {
    QByteArray resource;
    QByteArray codes;
    double width = 0;
    mupdf::Obj font;
    bool composite = false;  // two bytes a character
};

// None when no font object of the line's font encodes every character with a glyph: writing
// through it adds nothing to the file, where embedding the program again could add a whole font.
std::optional<PageFontText> page_font_text(mupdf::Document& doc, const TextLine& line, const QString& text)
{
    const mupdf::Obj resources = doc.page_object(line.page).get_inheritable("Resources").resolve();
    const mupdf::Obj fonts = resources.is_dict() ? resources.get("Font").resolve() : mupdf::Obj();
    if (!fonts.is_dict())
        return std::nullopt;
    for (int i = 0; i < fonts.dict_len(); ++i) {
        const mupdf::Obj font = fonts.value_at(i);
        if (!same_font_name(QString::fromLatin1(font.resolve().get("BaseFont").name()), line.font))
            continue;
        if (const std::optional<mupdf::CompositeText> composite =
                mupdf::identity_font_text(doc, resources, font, text))
            return PageFontText{fonts.key_at(i), composite->codes, composite->width / 1000 * line.size, font, true};
        const std::vector<mupdf::SimpleFontCode> codes = mupdf::simple_font_codes(doc, resources, font);
        if (codes.empty())
            continue;
        PageFontText out{fonts.key_at(i), {}, 0, font};
        for (const char32_t u : text.toUcs4()) {
            const auto at = std::find_if(codes.begin(), codes.end(),
                                         [u](const mupdf::SimpleFontCode& c) { return c.unicode == u && c.glyph; });
            if (at == codes.end()) {
                out.codes.clear();
                break;
            }
            out.codes += char(at - codes.begin());
            out.width += at->width / 1000 * line.size;
        }
        if (!out.codes.isEmpty())
            return out;
    }
    return std::nullopt;
}

// A retype that keeps the words before and after the change as they are drawn: only the
// changed words are written, and the words after them shift along the line by the change
// in width. False, with nothing changed, when the line's glyphs cannot be kept that way.
// rest_gaps: those before the lifted runs that carry the line on to its measure.
bool replace_changed_words(PdfSession& session, const TextLine& now, const QString& new_text, const QList<double>& rest_gaps)
{
    mupdf::Document& doc = session.doc();
    const QList<Glyph> glyphs = line_glyphs(doc, now.page, now);
    const std::optional<QList<QList<int>>> words = glyph_words(glyphs, now);
    if (!words)
        return false;
    const QStringList old_words = collapsed(now.text).split(' ', Qt::SkipEmptyParts);
    const QStringList new_words = collapsed(new_text).split(' ', Qt::SkipEmptyParts);
    qsizetype prefix = 0;
    while (prefix < old_words.size() && prefix < new_words.size() && old_words[prefix] == new_words[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < old_words.size() - prefix && suffix < new_words.size() - prefix &&
           old_words[old_words.size() - 1 - suffix] == new_words[new_words.size() - 1 - suffix])
        ++suffix;
    const qsizetype old_end = old_words.size() - suffix;
    // Words typed into a gap have no place of their own to take.
    if (old_end == prefix)
        return false;
    const QPointF d = now.direction;
    const QList<Glyph> middle = pick(glyphs, *words, prefix, old_end);
    const double start = along(middle.front().at, d);
    const double end = glyph_end(middle.back(), d);
    const QString typed = new_words.mid(prefix, new_words.size() - prefix - suffix).join(' ');
    QList<FontRun> fonts;
    std::optional<PageFontText> own;
    double shift = 0;
    // A letter-spaced line's new letters take its spacing: after each but the last one typed.
    const double spacing = now.letter_spacing * double(std::max<qsizetype>(typed.toUcs4().size() - 1, 0));
    if (!typed.isEmpty() && (own = page_font_text(doc, now, typed))) {
        shift = start + own->width + spacing - end;
    } else if (!typed.isEmpty()) {
        fonts = choose_fonts(doc, now.page, now, typed);
        // Latin words in a font of another style would read as a line of their own: the whole
        // line is written again instead. Another font of the same style carries the line on, as
        // do signs and other scripts in any style.
        for (const FontRun& f : fonts) {
            const QString name = f.font.program ? span_name(*f.font.program)
                                                : QString::fromLatin1(standard_base_font(f.font.name));
            const TextLine styled{.font = name};
            const bool latin_word = std::any_of(f.text.cbegin(), f.text.cend(), [](QChar c) {
                return c.isLetter() && c.script() == QChar::Script_Latin;
            });
            if (!same_font_name(name, now.font) && latin_word &&
                (styled.bold() != now.bold() || styled.italic() != now.italic()))
                return false;
        }
        shift = start + runs_width(fonts, now.size) + spacing - end;
    } else if (suffix > 0) {
        shift = start - along(glyphs[(*words)[old_end].front()].at, d);
    }
    // The spaces drawn between the words kept go with them: readers don't take every gap for a
    // space. The one before the words after the change stays only when something is typed there.
    constexpr double far = std::numeric_limits<double>::max();
    // Words deleted at the end leave nothing after them to move.
    const double after_from = typed.isEmpty() && old_end < old_words.size()
                                  ? along(glyphs[(*words)[old_end].front()].at, d)
                                  : along(middle.back().at, d);
    std::optional<CarriedLetters> before;
    if (prefix > 0 && !(before = carry_glyphs(doc, now.page, pick(glyphs, *words, 0, prefix),
                                              line_blanks(doc, now, -far, start))))
        return false;
    // A full line of a justified paragraph keeps its measure: each word after the change
    // moves by its own share, the runs lifted after it take theirs, and the last stays.
    const auto word_start = [&](qsizetype w) { return along(glyphs[(*words)[w].front()].at, d); };
    std::optional<QList<double>> shares;
    if (suffix > 0 && !typed.isEmpty() &&
        (!rest_gaps.isEmpty() || ends_at_measure(doc, now, end_along(now.rect, d)))) {
        QList<double> gaps{word_start(old_end) - end};
        for (qsizetype w = old_end + 1; w < old_words.size(); ++w)
            gaps.append(word_start(w) - glyph_end(glyphs[(*words)[w - 1].back()], d));
        shares = measure_shifts(gaps + rest_gaps, shift, now.size);
    }
    // A gap far wider than a word space after the change (a table's column, a tab) keeps the
    // words after it where they stand, as long as the new words leave a word space before them.
    if (!shares && suffix > 0 && !typed.isEmpty()) {
        const double gap = word_start(old_end) - end;
        const double room = gap - 0.3 * now.size;
        if (gap > 0.8 * now.size)
            shift = std::max(0.0, shift - room);
    }
    QList<std::pair<CarriedLetters, double>> after;
    for (qsizetype w = old_end; w < old_words.size(); w = shares ? w + 1 : old_words.size()) {
        const qsizetype to = shares ? w + 1 : old_words.size();
        const double to_at = to < old_words.size() ? word_start(to) : far;
        const double from_at = w == old_end ? after_from : word_start(w);
        const std::optional<CarriedLetters> carried =
            carry_glyphs(doc, now.page, pick(glyphs, *words, w, to), line_blanks(doc, now, from_at, to_at));
        if (!carried)
            return false;
        after.append({*carried, shares ? (*shares)[w - old_end] : shift});
    }
    remove_lines(session, now.page, {now});
    if (before)
        put_carried(doc, *before, now.page, 0, 0);
    const QPointF typed_at = now.origin + (start - along(now.origin, d)) * d;
    if (own) {
        PageTextWriter writer(doc, now.page);
        writer.keep_font_object(own->resource, own->font);
        writer.set_letter_spacing(now.letter_spacing);
        writer.show_codes(own->resource, own->codes, typed_at, now.size, now.color, rotation_of(d));
        writer.finish();
    } else if (!typed.isEmpty()) {
        insert_runs(doc, now.page, typed_at, fonts, now.size, now.color, rotation_of(d), d, now.letter_spacing);
    }
    // After the typed words, so that the line reads in order in its tags.
    for (const auto& [carried, by] : after)
        put_carried(doc, carried, now.page, by * d.x(), by * d.y());
    return true;
}

// Where the words of a line written in one new font go.
struct WordPlaces {
    QList<double> starts;  // along the line's direction
    double scale = 1;      // horizontal scaling of the letters
    bool wide_gap = false; // the line has a gap wider than a word space (after a bullet, a tab)
};

// Every word where it was when the new words fit there; else with the gaps the line had (a
// bullet's or a tab's gap included), the spaces between words made narrower where the line would
// run past the page's text measure, and the letters up to a tenth narrower where that is not
// enough. None when the line's words can't be told apart. Throws when nothing keeps it in the
// measure.
std::optional<WordPlaces> word_places(mupdf::Document& doc, const TextLine& line, const FontRun& run, double size)
{
    const QList<Glyph> glyphs = line_glyphs(doc, line.page, line);
    const std::optional<QList<QList<int>>> groups = glyph_words(glyphs, line);
    const QStringList words = collapsed(run.text).split(' ', Qt::SkipEmptyParts);
    if (!groups || groups->size() != words.size() || words.isEmpty())
        return std::nullopt;
    const QPointF d = line.direction;
    const qsizetype n = words.size();
    QList<double> starts;
    QList<double> ends;
    QList<double> widths;
    for (qsizetype i = 0; i < n; ++i) {
        starts.append(along(glyphs[(*groups)[i].front()].at, d));
        ends.append(glyph_end(glyphs[(*groups)[i].back()], d));
        widths.append(runs_width({{words[i], run.font}}, size));
    }
    // A line ending where the furthest lines of its column end is set to a measure (a
    // justified paragraph) and keeps it; any other line may grow. The lines of another column
    // lie wholly before or after it along the baseline.
    QList<double> reach;
    const double line_start = -end_along(line.rect, -d);
    const double line_end = end_along(line.rect, d);
    for (const TextLine& other : text_lines(doc, line.page))
        if (std::abs(other.direction.x() - d.x()) < 1e-3 && std::abs(other.direction.y() - d.y()) < 1e-3 &&
            end_along(other.rect, d) > line_start && -end_along(other.rect, -d) < line_end)
            reach.append(end_along(other.rect, d));
    double measure = std::max(ends.back(), reach.isEmpty() ? 0.0 : *std::max_element(reach.cbegin(), reach.cend()));
    const auto at_measure = [&](double end) { return end >= measure - 0.5 * line.size; };
    if (!at_measure(ends.back()) || std::count_if(reach.cbegin(), reach.cend(), at_measure) < 2)
        measure = std::numeric_limits<double>::max();
    const double slack = 0.01 * size;
    bool in_place = starts.back() + widths.back() <= measure + slack;
    for (qsizetype i = 0; i + 1 < n && in_place; ++i)
        in_place = starts[i] + widths[i] + 0.1 * size <= starts[i + 1];
    // A gap wider than the line's word spaces (after a bullet, a tab) is kept as it is. The
    // narrowest gap is a word space, unless the line has only one gap.
    double narrowest_gap = std::numeric_limits<double>::max();
    for (qsizetype i = 0; i + 1 < n; ++i)
        narrowest_gap = std::min(narrowest_gap, starts[i + 1] - ends[i]);
    const double word_gap = n > 2 ? std::max(narrowest_gap, 0.0) : 0.3 * line.size;
    const auto word_space = [&](double gap) { return gap <= std::max(1.6 * word_gap, 0.4 * line.size); };
    bool wide_gap = false;
    for (qsizetype i = 0; i + 1 < n; ++i)
        wide_gap = wide_gap || !word_space(starts[i + 1] - ends[i]);
    if (in_place)
        return WordPlaces{starts, 1, wide_gap};
    // Word spaces give way.
    QList<double> gaps;
    double text = 0;
    double fixed = 0;
    double spaces = 0;
    for (qsizetype i = 0; i < n; ++i) {
        text += widths[i];
        if (i + 1 == n)
            break;
        gaps.append(std::max(0.0, starts[i + 1] - ends[i]));
        (word_space(gaps.back()) ? spaces : fixed) += gaps.back();
    }
    const double room = measure - starts.front() - fixed;
    WordPlaces out{{starts.front()}, 1, wide_gap};
    double gap_scale = 1;
    if (room < text + spaces - slack) {
        const double narrowest = 0.16 * size;
        const qsizetype count = std::count_if(gaps.cbegin(), gaps.cend(), word_space);
        if (room - text >= count * narrowest) {
            gap_scale = spaces > 0 ? (room - text) / spaces : 1;
        } else {
            out.scale = (room - count * narrowest) / text;
            if (out.scale < 0.9)
                throw PdfError(QStringLiteral("The line would run past the page's margin in this style, so it "
                                              "was left as it was. Shorten it or choose a smaller size."));
            gap_scale = spaces > 0 ? count * narrowest / spaces : 1;
        }
    }
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const double end = out.starts.back() + widths[i] * out.scale;
        // After a bullet's or a tab's gap the word keeps its start (a tab stop), unless the
        // wider word before reaches it; never further than the gap itself would put it.
        out.starts.append(word_space(gaps[i]) ? end + gaps[i] * gap_scale
                                              : std::max(starts[i + 1], end + 0.3 * size));
    }
    return out;
}

// Writes the run's words where places puts them along the line.
void write_words(mupdf::Document& doc, const TextLine& line, const FontRun& run, const WordPlaces& places,
                 double size, const std::array<double, 3>& color)
{
    const QPointF d = line.direction;
    PageTextWriter writer(doc, line.page);
    if (run.font.program)
        writer.use_program(run.font.name, *run.font.program);
    else
        writer.use_standard(run.font.name);
    writer.set_scale(places.scale);
    // Each word but the last ends in a space of its own: readers do not take every gap for a
    // space (MuPDF takes none after an arrow or a letter beyond Arabic), and a later edit of
    // the line reads its words from the page.
    const bool spaces = writer.shows_spaces(run.font.name);
    const QStringList words = collapsed(run.text).split(' ', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i)
        writer.show(run.font.name, spaces && i + 1 < words.size() ? words[i] + ' ' : words[i],
                    line.origin + (places.starts[i] - along(line.origin, d)) * d, size, color, rotation_of(d));
    writer.finish();
}

// Where a line starts and ends on its baseline.
std::pair<QPointF, QPointF> baseline_ends(const TextLine& line)
{
    const QPointF d = line.direction;
    const double at = along(line.origin, d);
    return {line.origin + (-end_along(line.rect, -d) - at) * d, line.origin + (end_along(line.rect, d) - at) * d};
}

// Writes a line whose letters join no neighbours (Hebrew, Latin, digits) with the codes of
// the page's own font object for the line, in the order a reader sees them, the way a word
// retyped alone is written: no font is added. False, with nothing changed, when that font
// lacks a letter.
bool write_with_page_font(PdfSession& session, const TextLine& now, const QString& text)
{
    QList<char32_t> typed;
    for (const uint u : text.toUcs4()) {
        const QChar::Category kind = QChar::category(u);
        if (QChar::direction(u) == QChar::DirAL || kind == QChar::Mark_NonSpacing || kind == QChar::Mark_SpacingCombining ||
            kind == QChar::Mark_Enclosing)
            return false;
        typed.append(char32_t(u));
    }
    const QList<char32_t> shown = visual_order(typed);
    const QList<char32_t> plain = visual_order(typed, std::nullopt, false);
    mupdf::Document& doc = session.doc();
    const std::optional<PageFontText> own =
        page_font_text(doc, now, QString::fromUcs4(shown.constData(), shown.size()));
    if (!own || own->codes.size() % shown.size() != 0)
        return false;
    const qsizetype per = own->codes.size() / shown.size();
    QList<std::pair<QByteArray, QString>> pieces;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QByteArray code = own->codes.mid(i * per, per);
        // A mirrored sign reads as the one typed.
        const QString actual = shown[i] != plain[i] ? QString::fromUcs4(&plain[i], 1) : QString();
        if (pieces.isEmpty() || !actual.isEmpty() || !pieces.last().second.isEmpty())
            pieces.append({code, actual});
        else
            pieces.last().first += code;
    }
    remove_lines(session, now.page, {now});
    const auto [start, end] = baseline_ends(now);
    const QPointF d = now.direction;
    const QPointF at = bidi_levels(typed).right_to_left ? end - own->width * d : start;
    const std::optional<LineReading> reading = line_reading(doc, now.page, text);
    PageTextWriter writer(doc, now.page);
    writer.keep_font_object(own->resource, own->font);
    if (reading)
        writer.begin_line_text(reading->actual, reading->alt);
    writer.show_code_pieces(own->resource, pieces, at, now.size, now.color, rotation_of(d));
    if (reading)
        writer.end_line_text();
    writer.finish();
    return true;
}

// A line with right-to-left letters, before or after, is written whole in the order a reader
// sees it; a line that reads right to left keeps its right end.
void replace_bidi_line(PdfSession& session, const TextLine& now, const QString& new_text)
{
    mupdf::Document& doc = session.doc();
    if (!is_blank(new_text) && write_with_page_font(session, now, new_text.trimmed())) {
        session.mark_modified();
        return;
    }
    QList<FontRun> fonts = is_blank(new_text) ? QList<FontRun>{} : choose_fonts(doc, now.page, now, new_text);
    // Arabic letters join only in a program that still has its substitutions: a cut copy
    // without them would draw every letter alone.
    const bool joins = std::any_of(new_text.cbegin(), new_text.cend(),
                                   [](QChar c) { return c.direction() == QChar::DirAL; });
    if (joins && std::any_of(fonts.cbegin(), fonts.cend(), [](const FontRun& r) {
            const std::optional<sfnt::Font> f = r.font.program ? sfnt::Font::try_parse(*r.font.program) : std::nullopt;
            return r.font.program && (!f || !f->has("GSUB")) &&
                   std::any_of(r.text.cbegin(), r.text.cend(), [](QChar c) { return c.direction() == QChar::DirAL; });
        }))
        fonts = fallback_fonts(new_text, now.family(), now.bold(), now.italic());
    fonts = reuse_page_programs(doc, now.page, fonts);
    remove_lines(session, now.page, {now});
    const auto [start, end] = baseline_ends(now);
    if (!fonts.isEmpty())
        insert_bidi_runs(doc, now.page, start, end, fonts, now.size, now.color, rotation_of(now.direction),
                         now.direction);
    session.mark_modified();
}

// Everything needed to write a line again, taken before its page changes.
struct PreparedLine {
    TextLine line;
    std::optional<CarriedLetters> carried;
    FontChoice font;
    QList<FontRun> fonts;  // when more than one font draws the line
    std::optional<QList<WordRun>> words;
    std::optional<QList<LetterRun>> runs;
    std::optional<std::pair<QList<Glyph>, GlyphFonts>> glyphs;
    QSet<int> spaced;  // glyphs the line's text has a space after
    int target = 0;
    double dx = 0;
    double dy = 0;
};

PreparedLine prepare(mupdf::Document& doc, const TextLine& line, double dx, double dy, std::optional<int> target)
{
    PreparedLine p;
    p.line = line;
    p.dx = dx;
    p.dy = dy;
    p.target = target.value_or(line.page);
    if (p.target < 0 || p.target >= doc.page_count())
        throw PdfError(OUT_OF_RANGE);
    const QList<Glyph> glyphs = line_glyphs(doc, line.page, line);
    constexpr double far = std::numeric_limits<double>::max();
    // Right-to-left letters are drawn in another order than the line's text reads.
    if ((glyph_words(glyphs, line) || has_right_to_left(line.text)) &&
        (p.carried = carry_glyphs(doc, line.page, glyphs, line_blanks(doc, line, -far, far))))
        return p;
    p.font = choose_font(doc, line.page, line, line.text);
    if (p.font.name == NOTO_RESOURCE) {
        try {
            p.fonts = choose_fonts(doc, line.page, line, line.text);
        } catch (const MissingCharacters&) {
            log_recovered(QStringLiteral("Choosing fonts for a moved line"), std::current_exception(),
                          QStringLiteral("The line is already on the page: it moves as it is drawn now."));
        }
    }
    p.words = line_words(doc, line, dx, dy);
    p.runs = font_runs(doc, line.page, line);
    p.glyphs = moving_glyphs(doc, line, &p.spaced);
    return p;
}

void put_down(mupdf::Document& doc, const PreparedLine& p)
{
    const TextLine& line = p.line;
    const double rotate = rotation_of(line.direction);
    if (p.carried) {
        put_carried(doc, *p.carried, p.target, p.dx, p.dy);
    } else if (p.glyphs) {
        put_glyphs(doc, p.target, p.glyphs->first, p.glyphs->second, p.dx, p.dy, std::nullopt, p.spaced);
    } else if (has_right_to_left(line.text)) {
        const auto [start, end] = baseline_ends(line);
        const QList<FontRun> runs = p.fonts.isEmpty() ? QList<FontRun>{{line.text, p.font}} : p.fonts;
        insert_bidi_runs(doc, p.target, start + QPointF(p.dx, p.dy), end + QPointF(p.dx, p.dy), runs, line.size,
                         line.color, rotate, line.direction);
    } else if (p.runs && !p.runs->isEmpty()) {
        insert_font_runs(doc, p.target, *p.runs, p.dx, p.dy, line.size, line.color, rotate);
    } else if (p.fonts.size() > 1) {
        insert_runs(doc, p.target, line.origin + QPointF(p.dx, p.dy), p.fonts, line.size, line.color, rotate,
                    line.direction);
    } else {
        insert_text(doc, p.target, line.origin + QPointF(p.dx, p.dy), line.text, p.font.name, p.font.program,
                    line.size, line.color, rotate, line.direction, p.font.program ? p.words : std::nullopt);
    }
}

// Groups items by page in the order pages first occur.
template <class T, class PageOf>
QList<std::pair<int, QList<T>>> by_page(const QList<T>& items, PageOf page_of)
{
    QList<std::pair<int, QList<T>>> out;
    for (const T& item : items) {
        const int page = page_of(item);
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == page; });
        if (it == out.end())
            out.append({page, {item}});
        else
            it->second.append(item);
    }
    return out;
}

}  // namespace

TextLine current_line(const PdfSession& session, const TextLine& line)
{
    if (line.page < 0 || line.page >= session.doc().page_count())
        throw PdfError(GONE);
    // Found by where it stands, not by what it reads: the same baseline over mostly the same
    // stretch. A neighbour's edit can take a blank at the line's edge or draw some letters
    // again under another font name, so neither the exact box nor the font identify it; its
    // text only decides between lines drawn over each other.
    const double base = across(line.origin, line.direction);
    const bool flat = std::abs(line.direction.x()) >= std::abs(line.direction.y());
    auto extent = [&](const QRectF& r) { return flat ? r.width() : r.height(); };
    const TextLine* best = nullptr;
    std::tuple<bool, bool, double> best_rank{false, false, 0};
    const QList<TextLine> lines = text_lines(session, line.page);
    for (const TextLine& l : lines) {
        if (l.direction != line.direction || std::abs(across(l.origin, l.direction) - base) > 0.5)
            continue;
        const QRectF common = l.rect.intersected(line.rect);
        const double overlap = extent(common);
        if (common.isEmpty() || overlap < 0.5 * std::min(extent(l.rect), extent(line.rect)))
            continue;
        const std::tuple<bool, bool, double> rank{l.text == line.text,
                                                  same_font_name(l.font, line.font) && std::abs(l.size - line.size) <= 0.2,
                                                  overlap};
        if (!best || rank > best_rank) {
            best = &l;
            best_rank = rank;
        }
    }
    if (!best)
        throw PdfError(GONE);
    return *best;
}

namespace {

EditResult retype_line(PdfSession& session, const TextLine& line, const QString& new_text, const QList<double>& rest_gaps = {})
{
    if (new_text.contains('\n'))
        throw PdfError(QStringLiteral("Replace one line at a time (use Add Text for more lines)."));
    EditResult result;
    if (collapsed(new_text) == collapsed(line.text))
        return result;
    mupdf::Document& doc = session.doc();
    const TextLine now = current_line(session, line);
    if (has_right_to_left(now.text) || has_right_to_left(new_text)) {
        replace_bidi_line(session, now, new_text);
        result.touch(now.page);
        return result;
    }
    if (!is_blank(new_text) && replace_changed_words(session, now, new_text, rest_gaps)) {
        session.mark_modified();
        result.touch(now.page);
        return result;
    }
    const std::optional<QList<LetterRun>> runs = layout_font_runs(doc, now.page, now, new_text);
    // Fonts are settled before the page changes: a character no font draws stops the edit here.
    const QList<FontRun> fonts =
        runs && !runs->isEmpty() ? QList<FontRun>{} : choose_fonts(doc, now.page, now, new_text);
    // A line with a bullet's or a tab's gap is written word for word in the old words' places,
    // so that the gap stays; one that would then leave its measure is written as one piece.
    std::optional<WordPlaces> places;
    if (fonts.size() == 1) {
        try {
            places = word_places(doc, now, fonts.front(), now.size);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Placing a retyped line's words"), std::current_exception(),
                          QStringLiteral("the line is written as one piece"));
        }
        // A letter-spaced line's gaps are its spacing, written as such.
        if (places && (!places->wide_gap || now.letter_spacing > 0))
            places.reset();
    }
    // A composite font of the page that has every letter draws the line as it did the words
    // before: embedding its program again would add a font.
    std::optional<PageFontText> own;
    if (!places && !is_blank(new_text))
        if (own = page_font_text(doc, now, new_text.trimmed()); own && !own->composite)
            own.reset();
    remove_lines(session, now.page, {now});
    const double rotate = rotation_of(now.direction);
    if (places) {
        write_words(doc, now, fonts.front(), *places, now.size, now.color);
    } else if (own) {
        PageTextWriter writer(doc, now.page);
        writer.keep_font_object(own->resource, own->font);
        writer.set_letter_spacing(now.letter_spacing);
        writer.show_codes(own->resource, own->codes, now.origin, now.size, now.color, rotate);
        writer.finish();
    } else if (runs && !runs->isEmpty()) {
        insert_font_runs(doc, now.page, *runs, 0, 0, now.size, now.color, rotate);
    } else if (!is_blank(new_text)) {
        insert_runs(doc, now.page, now.origin, fonts, now.size, now.color, rotate, now.direction, now.letter_spacing);
    }
    session.mark_modified();
    result.touch(now.page);
    return result;
}

}  // namespace

EditResult replace_line(PdfSession& session, const TextLine& line, const QString& new_text)
{
    // The rest of the line is lifted first and put down where the new text ends, so that it
    // closes up or makes room as the line's own layout would, and nothing the retype writes
    // stands in its old place when it is lifted.
    mupdf::Document& doc = session.doc();
    std::optional<TextLine> now;
    QList<PreparedLine> rest;
    std::set<GlyphKey> others;
    QList<double> gaps;  // before each run of the rest, when the line keeps its measure
    // On a tagged page each line goes back into its own marked content; noted before anything
    // lifts a letter.
    std::optional<KeptTags> tags;
    if (!new_text.contains('\n') && collapsed(new_text) != collapsed(line.text) && is_blank(new_text)) {
        now = current_line(session, line);
        if (KeptTags::tagged(doc, now->page))
            tags.emplace(doc, now->page, QList<TextLine>{*now});
    } else if (!new_text.contains('\n') && collapsed(new_text) != collapsed(line.text)) {
        now = current_line(session, line);
        QList<TextLine> lifted;
        try {
            const QList<TextLine> followers = line_followers(session, *now);
            if (KeptTags::tagged(doc, now->page))
                tags.emplace(doc, now->page, QList<TextLine>{*now} + followers);
            gaps = measure_gaps(doc, *now, followers);
            for (const TextLine& f : followers) {
                rest.append(prepare(doc, f, 0, 0, std::nullopt));
                lifted.append(f);
            }
            if (!lifted.isEmpty())
                remove_lines(session, now->page, lifted);
        } catch (const PdfError&) {
            // Nothing was changed: the line is retyped with the rest of it left where it is.
            log_recovered(QStringLiteral("Lifting the rest of a retyped line"), std::current_exception(),
                          QStringLiteral("The words after it stay where they are."));
            rest.clear();
            lifted.clear();
            gaps.clear();
        }
        if (!lifted.isEmpty()) {
            std::set<GlyphKey> own;
            for (const Glyph& g : line_glyphs(doc, now->page, *now))
                own.insert(g.key());
            for (const Glyph& g : baseline_glyphs(doc, *now))
                if (!own.count(g.key()))
                    others.insert(g.key());
        }
    }
    EditResult result;
    try {
        result = retype_line(session, line, new_text, gaps);
    } catch (...) {
        for (const PreparedLine& p : rest)
            put_down(doc, p);
        throw;
    }
    if (result.changed() && tags) {
        tags->text_changed(0, new_text);
        if (!is_blank(new_text))
            tags->keep(0);
    }
    if (!rest.isEmpty()) {
        const std::optional<double> end = result.changed() ? retyped_end(doc, *now, others) : std::nullopt;
        const double shift = end ? *end - end_along(now->rect, now->direction) : 0;
        const std::optional<QList<double>> shares = measure_shifts(gaps, shift, now->size);
        for (int i = 0; i < rest.size(); ++i) {
            PreparedLine& p = rest[i];
            p.dx = (shares ? (*shares)[i] : shift) * now->direction.x();
            p.dy = (shares ? (*shares)[i] : shift) * now->direction.y();
            if (p.words)
                for (WordRun& w : *p.words)
                    w.second += QPointF(p.dx, p.dy);
            const QSet<int> streams_before = KeptTags::content_streams(doc, now->page);
            put_down(doc, p);
            if (tags)
                tags->keep(i + 1, streams_before);
        }
        result.touch(now->page);
    }
    // Without tags to say where the line belongs, it goes back where it was in the content.
    if (result.changed() && now && !tags && !is_blank(new_text) && !KeptTags::tagged(doc, now->page) &&
        !has_right_to_left(now->text) && !has_right_to_left(new_text))
        keep_content_place(doc, now->page, *now);
    // A retype can change which way the page reads as a whole.
    if (result.changed()) {
        settle_line_readings(doc, line.page);
        session.mark_modified();
    }
    return result;
}

EditResult move_line(PdfSession& session, const TextLine& line, double dx, double dy, std::optional<int> target)
{
    return move_group(session, {LineMove{line, dx, dy, target}}, {});
}

EditResult move_group(PdfSession& session, const QList<LineMove>& lines, const QList<ImageMove>& images,
                      const QList<ShapeMove>& shapes, const QList<LinkMove>& links)
{
    mupdf::Document& doc = session.doc();
    const int pages = doc.page_count();
    auto check_target = [&](std::optional<int> target) {
        if (target && (*target < 0 || *target >= pages))
            throw PdfError(OUT_OF_RANGE);
    };
    // Everything is prepared, and every object found again, before the first change.
    QList<TextLine> found;
    for (const LineMove& m : lines) {
        check_target(m.target);
        found.append(current_line(session, m.line));
    }
    // Lines put down on their own page keep their tags; noted before anything lifts a letter.
    std::map<int, std::unique_ptr<KeptTags>> tags;
    for (const auto& [page, group] : by_page(found, [](const TextLine& l) { return l.page; }))
        tags[page] = std::make_unique<KeptTags>(doc, page, group);
    QList<PreparedLine> prepared;
    for (int i = 0; i < lines.size(); ++i)
        prepared.append(prepare(doc, found[i], lines[i].dx, lines[i].dy, lines[i].target));
    QList<Matrix> drawn;
    QList<PageImage> lifted_images;
    for (const ImageMove& m : images) {
        check_target(m.target);
        const PageImage now = current_image(session, m.image);
        lifted_images.append(now);
        drawn.append(placement_matrix(session, now));
    }
    for (const ShapeMove& m : shapes)
        check_target(m.target);
    for (const auto& [page, group] : by_page(shapes, [](const ShapeMove& m) { return m.shape.page; })) {
        QList<PageDrawing> drawings;
        for (const ShapeMove& m : group)
            drawings.append(m.shape);
        current_drawings(session, page, drawings);
    }
    for (const LinkMove& m : links) {
        check_target(m.target);
        current_link(session, m.link);
    }
    EditResult result;

    for (const auto& [page, group] : by_page(shapes, [](const ShapeMove& m) { return m.shape.page; })) {
        QList<PageDrawing> drawings;
        for (const ShapeMove& m : group)
            drawings.append(m.shape);
        result.merge(remove_drawings(session, page, drawings));
    }
    for (const auto& [page, group] : by_page(prepared, [](const PreparedLine& p) { return p.line.page; })) {
        QList<TextLine> removed;
        for (const PreparedLine& p : group)
            removed.append(p.line);
        remove_lines(session, page, removed);
        result.touch(page);
    }
    if (!lifted_images.isEmpty())
        result.merge(remove_image_placements(session, lifted_images));

    for (const ShapeMove& m : shapes) {
        const int target = m.target.value_or(m.shape.page);
        redraw(doc, target, m.shape.path, m.dx, m.dy);
        result.touch(target);
    }
    for (int i = 0; i < images.size(); ++i) {
        const ImageMove& m = images[i];
        const int target = m.target.value_or(m.image.page);
        result.merge(redraw_image(session, lifted_images[i], drawn[i], target,
                                  lifted_images[i].rect.translated(m.dx, m.dy)));
    }
    for (const PageImage& image : lifted_images)
        drop_unused_image_names(doc, image.page, {image.name});
    for (const PreparedLine& p : prepared) {
        const QSet<int> streams_before = KeptTags::content_streams(doc, p.target);
        put_down(doc, p);
        if (p.target == p.line.page) {
            qsizetype n = 0;
            for (const PreparedLine& q : prepared) {
                if (&q == &p)
                    break;
                n += q.line.page == p.line.page;
            }
            tags[p.line.page]->keep(int(n), streams_before);
        }
        result.touch(p.target);
    }
    if (!links.isEmpty())
        result.merge(move_links(session, links));
    if (result.changed()) {
        session.mark_modified();
        result.whole_document = result.whole_document || result.pages.size() > 1 || !links.isEmpty();
    }
    return result;
}

EditResult delete_group(PdfSession& session, const QList<TextLine>& lines, const QList<PageImage>& images,
                        const QList<PageDrawing>& shapes, const QList<PageLink>& links)
{
    // Every object is found again before the first change.
    QList<TextLine> found;
    for (const TextLine& l : lines)
        found.append(current_line(session, l));
    for (const PageImage& i : images)
        current_image(session, i);
    for (const auto& [page, group] : by_page(shapes, [](const PageDrawing& d) { return d.page; }))
        current_drawings(session, page, group);
    for (const PageLink& l : links)
        current_link(session, l);
    // The elements of the lines keep their entries; their actual text loses what stood for
    // the deleted letters. Noted before anything lifts a letter.
    std::map<int, std::unique_ptr<KeptTags>> tags;
    for (const auto& [page, group] : by_page(found, [](const TextLine& l) { return l.page; }))
        if (KeptTags::tagged(session.doc(), page))
            tags[page] = std::make_unique<KeptTags>(session.doc(), page, group);
    EditResult result;
    for (const auto& [page, group] : by_page(shapes, [](const PageDrawing& d) { return d.page; }))
        result.merge(remove_drawings(session, page, group));
    for (const auto& [page, group] : by_page(found, [](const TextLine& l) { return l.page; })) {
        remove_lines(session, page, group);
        if (const auto kept = tags.find(page); kept != tags.end())
            for (int i = 0; i < group.size(); ++i)
                kept->second->text_changed(i);
        result.touch(page);
    }
    if (!images.isEmpty())
        result.merge(delete_image_placements(session, images));
    for (const auto& [page, group] : by_page(links, [](const PageLink& l) { return l.page; }))
        result.merge(delete_links(session, page, group));
    if (result.changed()) {
        session.mark_modified();
        result.whole_document = result.whole_document || result.pages.size() > 1;
    }
    return result;
}

EditResult delete_line(PdfSession& session, const TextLine& line)
{
    return delete_group(session, {line});
}

EditResult restyle_line(PdfSession& session, const TextLine& line, const Restyle& style)
{
    mupdf::Document& doc = session.doc();
    const TextLine now = current_line(session, line);
    QString family = style.family.value_or(now.family());
    const bool bold = style.bold.value_or(now.bold());
    const bool italic = style.italic.value_or(now.italic());
    const double size = style.size && *style.size > 0 ? *style.size : now.size;
    const std::array<double, 3> color = style.color.value_or(now.color);

    // A new size or colour keeps the letters as the page draws them: the line's own font
    // objects, its ligatures and spacing, scaled about the line's origin. A full line of a
    // justified paragraph that grows is laid out again within its measure below.
    if (!style.font && family == now.family() && bold == now.bold() && italic == now.italic() &&
        !has_right_to_left(now.text) &&
        (size <= now.size || !ends_at_measure(doc, now, end_along(now.rect, now.direction)))) {
        constexpr double far = std::numeric_limits<double>::max();
        if (const std::optional<CarriedLetters> carried =
                carry_glyphs(doc, now.page, line_glyphs(doc, now.page, now), line_blanks(doc, now, -far, far))) {
            KeptTags tags(doc, now.page, {now});
            remove_lines(session, now.page, {now});
            put_restyled(doc, *carried, now.origin, size / now.size,
                         style.color && *style.color != now.color ? style.color : std::nullopt);
            tags.keep(0);
            session.mark_modified();
            EditResult result;
            result.touch(now.page);
            return result;
        }
    }

    const QString current = line_font(now);
    std::optional<QString> font = style.font;
    if (!font && (bold != now.bold() || italic != now.italic()) &&
        (installed().contains(current) || document_fonts(doc).contains(current)))
        font = current;

    std::optional<Face> chosen;
    if (font && !is_standard(*font)) {
        chosen = face(*font, bold, italic, &doc, now.text);
        if (!chosen->has_glyphs(now.text)) {
            Face other = chosen->in_document() ? face(*chosen->fallback, bold, italic, &doc, now.text)
                                               : face(QStringLiteral("Noto Sans"), bold, italic, &doc, now.text);
            if (!other.buffer && !other.has_glyphs(now.text))
                other = face(QStringLiteral("Noto Sans"), bold, italic, &doc, now.text);
            chosen = other;
        }
    } else if (font) {
        for (auto it = FAMILY_OF_KEY.cbegin(); it != FAMILY_OF_KEY.cend(); ++it)
            if (it.value() == *font)
                family = it.key();
    }

    // A family without a bold file would be drawn regular: real bold faces are taken instead.
    if (bold && chosen && chosen->fake_bold)
        chosen.reset();
    QList<FontRun> runs;
    if (chosen)
        runs = fallback_fonts(now.text, family, bold, italic, *chosen);
    else if (family == now.family() && bold == now.bold() && italic == now.italic())
        runs = choose_fonts(doc, now.page, now, now.text);
    else if (winansi(now.text))
        runs = {{now.text, {standard_short(family, bold, italic), std::nullopt}}};
    else
        runs = fallback_fonts(now.text, family, bold, italic);

    const QPointF d = now.direction;
    const bool bidi = has_right_to_left(now.text);
    const std::optional<WordPlaces> places =
        runs.size() == 1 && !bidi ? word_places(doc, now, runs.front(), size) : std::nullopt;
    KeptTags tags(doc, now.page, {now});
    remove_lines(session, now.page, {now});
    if (bidi) {
        const auto [start, end] = baseline_ends(now);
        insert_bidi_runs(doc, now.page, start, end, runs, size, color, rotation_of(d), d);
    } else if (places) {
        write_words(doc, now, runs.front(), *places, size, color);
    } else {
        insert_runs(doc, now.page, now.origin, runs, size, color, rotation_of(d), d);
    }
    tags.keep(0);
    session.mark_modified();
    EditResult result;
    result.touch(now.page);
    return result;
}

EditResult add_text(PdfSession& session, int index, const QPointF& point, const QString& text, const NewText& style)
{
    mupdf::Document& doc = session.doc();
    if (index < 0 || index >= doc.page_count())
        throw PdfError(OUT_OF_RANGE);
    QList<QList<FontRun>> fonts;
    for (const QString& row : text.split('\n'))
        fonts.append(row.isEmpty() ? QList<FontRun>{}
                     : latin(row) || (style.bold && winansi(row))
                         ? QList<FontRun>{{row, {standard_short(style.family, style.bold, false), std::nullopt}}}
                         : fallback_fonts(row, style.family, style.bold, false));
    const Matrix from_display = invert(display_matrix(page_geometry(doc, index)));
    const QPointF direction = apply(from_display, QPointF(1, 0)) - apply(from_display, QPointF(0, 0));
    EditResult result;
    const QStringList rows = text.split('\n');
    for (int n = 0; n < rows.size(); ++n) {
        if (rows[n].isEmpty())
            continue;
        const QPointF baseline(point.x(), point.y() + style.size * (0.9 + 1.2 * n));
        insert_runs(doc, index, apply(from_display, baseline), fonts[n], style.size, style.color,
                    rotation_of(direction), direction);
        result.touch(index);
    }
    if (result.changed())
        session.mark_modified();
    return result;
}

}  // namespace vivuruzoriz::editing
