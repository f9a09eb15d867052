/*
 * Builds a document's section list, each entry with a level, title, page and vertical position.
 * Both routes start from read_rows, which rebuilds printed lines from text spans. from_toc looks
 * for contents pages near the front and resolves each entry to a page by link, text search or page
 * arithmetic. find_sections turns to from_headings only when that gives nothing; it then reads the
 * whole document and picks headings out by size, weight and numbering. Both routes finish in
 * consistent, so no level is skipped on the way down. Nothing is kept between calls.
 */
#include "core/text/sections.h"

#include "core/navigation/links.h"
#include "core/mupdf/text_spans.h"

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>

namespace vivuruzoriz {
namespace {

const QString TOC = QStringLiteral("toc");
const QString HEADING = QStringLiteral("heading");

// Leaders: . middle dot, ellipsis, _ and -.
const QRegularExpression LEADER(QStringLiteral(
                                    R"(^(.*?\S)\s*(?:[.\x{00B7}\x{2026}_\-]\s*){3,}\s*(\d{1,4}|[ivxlc]{1,7})$)"),
                                QRegularExpression::CaseInsensitiveOption);
// Tried only after LEADER fails: a title and a number parted by nothing but blanks, as in "Scope
// 12".
const QRegularExpression GAP_NUM(QStringLiteral(R"(^(.*?\S)\s+(\d{1,4})$)"));
// Captures the number without a closing dot: "2.1 Scope" gives "2.1" and "2. Scope" gives "2".
const QRegularExpression NUMBERED(QStringLiteral(R"(^(\d+(?:\.\d+)*)\.?\s+\S)"));
const QRegularExpression CHAPTER(QStringLiteral(
                                     R"(^(?:chapter|section|part|appendix|article)\s+(?:[0-9ivxlc]+|[a-z])\b)"),
                                 QRegularExpression::CaseInsensitiveOption);
const QRegularExpression CONTENTS_HEADING(QStringLiteral(R"(\b(?:table\s+of\s+)?contents\b)"),
                                          QRegularExpression::CaseInsensitiveOption);
const QRegularExpression TWO_LETTERS(QStringLiteral("[A-Za-z]{2}"));

// Sizes are multiples of a tenth held in binary, so the size thresholds need this slack to accept
// a row lying exactly on them.
constexpr double EPS = 1e-6;

// Halves go to the even neighbour.
double round_even(double v) { return std::nearbyint(v); }
// Brings nearly equal sizes together, 11.96 and 12.04 both becoming 12.0, so that later code can
// group and compare styles with plain equality.
double round_tenth(double v) { return std::nearbyint(v * 10) / 10; }

// One printed line put together from spans, possibly of several blocks. Size and bold are those of
// the style with the most characters; the block fields come from the leftmost piece.
struct Row {
    int page = 0;
    QString text;
    QRectF rect;
    double size = 0;
    bool bold = false;
    // Counts only the block's horizontal left-to-right lines, since the others are dropped before
    // counting.
    int block_lines = 0;
    bool first_in_block = false;
};

struct Piece {
    QString text;
    QRectF box;
    double x = 0;
    double baseline = 0;
    double size = 0;
    bool bold = false;
    int block_lines = 0;
    bool first_in_block = false;
};

// Spans are sorted by baseline, cut into groups of nearly equal baseline, and each group is joined
// from left to right. This brings a contents title and its page number into one row even when
// extraction puts them in different blocks.
QList<Row> read_rows(const mupdf::Document& doc, int page)
{
    QList<Piece> pieces;
    for (const mupdf::SpanBlock& block : mupdf::extract_spans(doc, page)) {
        QList<const mupdf::SpanLine*> kept;
        for (const mupdf::SpanLine& line : block.lines)
            if (std::abs(line.dir.y()) < 0.01 && line.dir.x() > 0)
                kept.append(&line);
        for (int n = 0; n < kept.size(); ++n) {
            for (const mupdf::TextSpan& span : kept[n]->spans) {
                // Blank spans are dropped here; the blanks between words are made again from the
                // gaps when the row is joined.
                if (span.invisible || span.text.trimmed().isEmpty())
                    continue;
                Piece p;
                p.text = span.text;
                p.box = span.box;
                p.x = span.origin.x();
                p.baseline = round_even(span.origin.y());
                p.size = span.size;
                p.bold = span.font_bold || span.font.contains(QLatin1String("bold"), Qt::CaseInsensitive);
                p.block_lines = int(kept.size());
                p.first_in_block = n == 0;
                pieces.append(p);
            }
        }
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.baseline != b.baseline ? a.baseline < b.baseline : a.x < b.x;
    });
    QList<QList<Piece>> groups;
    for (const Piece& p : pieces) {
        // Compares with the piece just before, not with the group's first, so a run at 100, 102
        // and 104 stays one row while a jump from 100 to 103 starts another.
        if (groups.isEmpty() || std::abs(p.baseline - groups.last().last().baseline) > 2)
            groups.append(QList<Piece>{});
        groups.last().append(p);
    }
    QList<Row> rows;
    for (QList<Piece>& group : groups) {
        // The first sort put slightly different baselines one after the other, so a raised piece
        // may precede text to its left; the group needs its own sort by left edge.
        std::stable_sort(group.begin(), group.end(),
                         [](const Piece& a, const Piece& b) { return a.box.left() < b.box.left(); });
        Row row;
        row.page = page;
        QString text;
        QList<std::pair<std::pair<double, bool>, qsizetype>> styles;  // first met first
        for (int i = 0; i < group.size(); ++i) {
            const Piece& p = group[i];
            // At size 10 a gap over 1.5 gets a blank; a smaller one is taken as the same word
            // continuing in another span.
            if (i > 0 && p.box.left() > group[i - 1].box.right() + 0.15 * p.size && !text.endsWith(QLatin1Char(' ')))
                text += QLatin1Char(' ');
            text += p.text;
            row.rect = i == 0 ? p.box : row.rect.united(p.box);
            const std::pair<double, bool> key{round_tenth(p.size), p.bold};
            auto it = std::find_if(styles.begin(), styles.end(), [&](const auto& s) { return s.first == key; });
            if (it == styles.end())
                styles.append({key, p.text.trimmed().size()});
            else
                it->second += p.text.trimmed().size();
        }
        row.text = text.simplified();
        if (row.text.isEmpty())
            continue;
        // Starting below zero makes the first style win at once, and the strict comparison leaves
        // a tie with the style met first.
        qsizetype best = -1;
        for (const auto& [key, total] : styles) {
            if (total > best) {
                best = total;
                row.size = key.first;
                row.bold = key.second;
            }
        }
        row.block_lines = group.first().block_lines;
        row.first_in_block = group.first().first_in_block;
        rows.append(row);
    }
    return rows;
}

int number_depth(const QString& number) { return int(number.count(QLatin1Char('.'))) + 1; }

// 0 when text is not numbered.
int numbered_depth(const QString& text)
{
    const QRegularExpressionMatch m = NUMBERED.match(text);
    return m.hasMatch() ? number_depth(m.captured(1)) : 0;
}

// Lets a level go at most one deeper than the entry before, while it may rise by any amount.
// Levels 3, 3, 1, 3 become 1, 2, 1, 2.
QList<Section> consistent(QList<Section> sections)
{
    int previous = 0;
    for (Section& s : sections) {
        s.level = std::clamp(s.level, 1, previous + 1);
        previous = s.level;
    }
    return sections;
}

QString strip_title(const QString& title)
{
    static const QString strip = QStringLiteral(" .\x00B7\x2026_-\t");
    qsizetype from = 0;
    qsizetype to = title.size();
    while (from < to && strip.contains(title[from]))
        ++from;
    while (to > from && strip.contains(title[to - 1]))
        --to;
    return title.mid(from, to - from);
}

bool has_ascii_letter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    });
}

// A contents row before its page is known. The number stays text because it may be a roman
// numeral.
struct Entry {
    Row row;
    QString title;
    QString number;
};

struct Target {
    int page = 0;
    double y = 0;
};

}  // namespace

// Returns sections in contents order, or an empty list when no contents page is found. An entry
// whose page can't be settled is left out.
QList<Section> from_toc(const mupdf::Document& doc)
{
    const int count = doc.page_count();
    QList<Entry> entries;
    int last_toc_page = -1;
    for (int p = 0; p < std::min(TOC_SCAN_PAGES, count); ++p) {
        const QList<Row> rows = read_rows(doc, p);
        QList<Entry> found;
        int leaders = 0;
        for (const Row& row : rows) {
            QRegularExpressionMatch m = LEADER.match(row.text);
            const bool leader = m.hasMatch();
            if (!leader)
                m = GAP_NUM.match(row.text);
            if (!m.hasMatch())
                continue;
            const QString title = strip_title(m.captured(1));
            if (title.size() < 2 || !has_ascii_letter(title))
                continue;
            found.append({row, title, m.captured(2)});
            leaders += leader ? 1 : 0;
        }
        bool heading = false;
        for (int i = 0; i < std::min<qsizetype>(5, rows.size()); ++i)
            heading = heading || CONTENTS_HEADING.match(rows[i].text).hasMatch();
        // Enough entries alone don't make a contents page: it also takes four leader rows, a
        // contents heading among the first five rows, or eight entries.
        const bool contents = found.size() >= MIN_TOC_LINES && (leaders >= 4 || heading || found.size() >= 8);
        if (contents) {
            entries += found;
            last_toc_page = p;
        } else if (last_toc_page >= 0) {
            // Contents pages must follow one another. Pages before the first are passed over, but
            // the first other page after it ends the scan.
            break;
        }
    }
    if (entries.isEmpty())
        return {};

    // Indentation gives the level. Left edges are gathered into steps, a new one starting more
    // than 6 beyond the last step: 72, 75 and 90 give steps 72 and 90, so an entry at 75 has level
    // 1 and one at 90 level 2.
    QList<int> lefts;
    for (const Entry& e : entries)
        lefts.append(int(round_even(e.row.rect.left())));
    std::sort(lefts.begin(), lefts.end());
    lefts.erase(std::unique(lefts.begin(), lefts.end()), lefts.end());
    QList<int> steps;
    for (int left : lefts)
        if (steps.isEmpty() || left > steps.last() + 6)
            steps.append(left);

    QHash<int, QList<RawLink>> links;
    // Page index minus printed number, taken from the latest entry resolved. If printed 5 was
    // found at index 12, the shift is 7 and printed 20 is expected at index 27.
    std::optional<int> shift;
    // Starting after the contents keeps a title from matching its own entry there. It only moves
    // forward, as later entries are expected on the same page or further on.
    int search_start = last_toc_page + 1;
    QList<Section> out;
    for (const Entry& e : entries) {
        const int left = int(round_even(e.row.rect.left()));
        int level = int(std::count_if(steps.begin(), steps.end(), [&](int s) { return s <= left; }));
        level = std::clamp(level, 1, MAX_LEVELS);
        // A number in the title overrules the indentation, whether that makes the level deeper or
        // shallower.
        if (const int depth = numbered_depth(e.title))
            level = std::min(depth, MAX_LEVELS);

        std::optional<Target> target;
        if (!links.contains(e.row.page))
            links.insert(e.row.page, raw_links(doc, e.row.page));
        for (const RawLink& link : links[e.row.page]) {
            if (link.kind == RawLink::Kind::GOTO && link.page >= 0 && link.page < count &&
                link.from.intersects(e.row.rect)) {
                target = Target{link.page, link.to ? link.to->y() : 0.0};
                break;
            }
        }

        // Roman numerals leave printed unset, so those entries neither use the shift nor change
        // it.
        bool digits = !e.number.isEmpty();
        for (QChar c : e.number)
            digits = digits && c.isDigit();
        const std::optional<int> printed = digits ? std::optional<int>(e.number.toInt()) : std::nullopt;
        const bool has_expected = printed && shift;
        const int expected = has_expected ? *printed + *shift : 0;

        if (!target) {
            const QStringList words = e.title.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 6);
            const QString probe = words.join(QLatin1Char(' '));
            if (probe.size() >= 3) {
                // A match past expected + 3 would be rejected anyway: stop looking there.
                const int last = has_expected ? std::min(count - 1, expected + 3) : count - 1;
                for (int p = search_start; p <= last; ++p) {
                    const QList<QRectF> hits = mupdf::search_page(doc, p, probe, 1);
                    if (hits.isEmpty())
                        continue;
                    // The first page with a hit ends the search even if it is too far from the
                    // expected one; the entry then falls back on the expected page.
                    if (!has_expected || std::abs(p - expected) <= 3)
                        target = Target{p, hits.first().top()};
                    break;
                }
            }
        }
        if (!target && has_expected)
            target = Target{std::clamp(expected, 0, count - 1), 0.0};
        if (!target)
            continue;
        if (printed)
            shift = target->page - *printed;
        search_start = std::max(search_start, target->page);
        out.append({level, e.title, target->page, std::max(0.0, target->y - 4), TOC});
    }
    return consistent(out);
}

// Needs the whole document before it can judge a row, as body size and running lines are found by
// counting over all pages. Fewer than two candidates give an empty list.
QList<Section> from_headings(const mupdf::Document& doc, const Progress& progress)
{
    const int count = doc.page_count();
    const QString stage = QStringLiteral("Reading page");
    QList<Row> rows;
    for (int p = 0; p < count; ++p) {
        report(progress, p, count, stage);
        rows += read_rows(doc, p);
    }
    report(progress, count, count, stage);
    if (rows.isEmpty())
        return {};

    QList<std::pair<double, qsizetype>> totals;  // first met first
    for (const Row& row : rows) {
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == row.size; });
        if (it == totals.end())
            totals.append({row.size, row.text.size()});
        else
            it->second += row.text.size();
    }
    // The size that carries the most characters is taken as body text, and headings are measured
    // against it.
    double body = 0;
    qsizetype best = -1;
    for (const auto& [size, total] : totals) {
        if (total > best) {
            best = total;
            body = size;
        }
    }

    // Text repeated in the same band of height, 20 units deep, on half the pages is a running
    // header or footer; ten pages need five. Once listed it is dropped at whatever height it
    // stands.
    QSet<QString> running;
    if (count > 2) {
        QHash<std::pair<QString, int>, QSet<int>> bands;
        for (const Row& row : rows)
            bands[{row.text.toLower(), int(round_even(row.rect.top() / 20))}].insert(row.page);
        const int threshold = std::max(2, count / 2);
        for (auto it = bands.cbegin(); it != bands.cend(); ++it)
            if (it.value().size() >= threshold)
                running.insert(it.key().first);
    }

    QList<Row> candidates;
    for (const Row& row : rows) {
        const QString& t = row.text;
        if (t.size() < 2 || t.size() > 120 || !TWO_LETTERS.match(t).hasMatch())
            continue;
        const bool chapter = CHAPTER.match(t).hasMatch();
        if ((t.endsWith(QLatin1Char('.')) || t.endsWith(QLatin1Char(',')) || t.endsWith(QLatin1Char(';'))) &&
            !chapter)
            continue;
        if (LEADER.match(t).hasMatch() || running.contains(t.toLower()))
            continue;
        // Only the opening row of a short block can be a heading, which keeps out large or bold
        // lines within paragraphs.
        if (row.block_lines > 3 || !row.first_in_block)
            continue;
        const bool larger = row.size >= HEADING_RATIO * body - EPS;
        // A bold row near body size also needs a number or a chapter word, since bold alone is
        // common in running text.
        const bool marked = row.bold && row.size >= body - 0.1 - EPS && (chapter || numbered_depth(t) > 0);
        if (larger || marked)
            candidates.append(row);
    }
    if (candidates.size() < 2)
        return {};

    // Ranks the candidates' styles, larger first and bold before regular at equal size; the rank
    // gives the level.
    QList<std::pair<double, bool>> styles;
    for (const Row& row : candidates)
        if (!styles.contains(std::pair<double, bool>{row.size, row.bold}))
            styles.append({row.size, row.bold});
    std::sort(styles.begin(), styles.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : (a.second && !b.second);
    });

    QList<Section> out;
    for (const Row& row : candidates) {
        bool repeated = false;
        // Drops a title seen on an earlier page among the last three sections, such as a heading
        // repeated where it continues. Repeats on the same page stay.
        for (qsizetype i = std::max<qsizetype>(0, out.size() - 3); i < out.size(); ++i)
            repeated = repeated || (out[i].title == row.text && out[i].page < row.page);
        if (repeated)
            continue;
        const int style = int(styles.indexOf(std::pair<double, bool>{row.size, row.bold}));
        int level = std::min(style + 1, MAX_LEVELS);
        // Numbering can only push a heading deeper than its style rank, and not at all from 1.6
        // times body size, where the style decides alone.
        if (const int depth = numbered_depth(row.text); depth > 0 && row.size < 1.6 * body)
            level = std::max(level, std::min(depth, MAX_LEVELS));
        if (!out.isEmpty()) {
            Section& last = out.last();
            // Joins a heading set over several rows. Adding 4 undoes the margin taken off when y
            // was stored; at size 20 the next row must start within 32 units. The joined section
            // keeps the first row's y, so a third row is measured from there too.
            if (last.page == row.page && last.level == level &&
                std::abs(last.y + 4 - row.rect.top()) < 1.6 * row.size) {
                last = Section{level, last.title + QLatin1Char(' ') + row.text, last.page, last.y, HEADING};
                continue;
            }
        }
        out.append({level, row.text, row.page, std::max(0.0, row.rect.top() - 4), HEADING});
    }
    return consistent(out);
}

// Progress is reported only when the headings route runs; a document with a usable contents list
// returns without any report.
QList<Section> find_sections(const mupdf::Document& doc, const Progress& progress)
{
    QList<Section> sections = from_toc(doc);
    if (sections.isEmpty())
        sections = from_headings(doc, progress);
    return sections;
}

}  // namespace vivuruzoriz
