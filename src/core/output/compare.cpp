#include "core/output/compare.h"

#include "core/mupdf/text_page.h"
#include "core/output/page_twins.h"
#include "core/output/sequence_matcher.h"
#include "core/pages/page_coords.h"
#include "core/text/reading_order.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <tuple>
#include <vector>

namespace vivuruzoriz::compare {

std::array<double, 3> color(Kind kind)
{
    switch (kind) {
    case Kind::Removed:
        return {0.9, 0.15, 0.15};
    case Kind::Added:
        return {0.1, 0.65, 0.2};
    case Kind::Changed:
        break;
    }
    return {0.95, 0.65, 0.0};
}

QString label(Kind kind)
{
    switch (kind) {
    case Kind::Removed:
        return QStringLiteral("Removed");
    case Kind::Added:
        return QStringLiteral("Added");
    case Kind::Changed:
        break;
    }
    return QStringLiteral("Changed");
}

QString key(Kind kind)
{
    return label(kind).toLower();
}

QString shorten(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    return text.left(std::max(0, limit - 1)) + QStringLiteral("\u2026");
}

std::optional<int> Change::old_page() const
{
    if (old_places.isEmpty())
        return std::nullopt;
    return old_places.front().page;
}

std::optional<int> Change::new_page() const
{
    if (new_places.isEmpty())
        return std::nullopt;
    return new_places.front().page;
}

QString Change::describe(int limit, const QString& arrow) const
{
    const QString o = shorten(old_text, limit);
    const QString n = shorten(new_text, limit);
    switch (kind) {
    case Kind::Added:
        return QStringLiteral("Added \u201c%1\u201d").arg(n);
    case Kind::Removed:
        return QStringLiteral("Removed \u201c%1\u201d").arg(o);
    case Kind::Changed:
        break;
    }
    return QStringLiteral("\u201c%1\u201d %2 \u201c%3\u201d").arg(o, arrow, n);
}

std::array<int, 3> Comparison::counts() const
{
    std::array<int, 3> c{0, 0, 0};
    for (const Change& ch : changes)
        ++c[ch.kind == Kind::Added ? 0 : ch.kind == Kind::Removed ? 1 : 2];
    return c;
}

QString Comparison::summary() const
{
    if (identical())
        return QStringLiteral("No differences in the text.");
    const auto [a, r, c] = counts();
    QString s = QStringLiteral("%1 changed, %2 added, %3 removed").arg(c).arg(a).arg(r);
    if (old_pages != new_pages)
        s += QStringLiteral("; %1 pages before, %2 after").arg(old_pages).arg(new_pages);
    return s;
}

namespace {

// A word as the comparison keeps it: its letters stay in its document's one buffer, so
// that reading a long document costs no string per word.
struct Entry {
    int page = 0;
    QRectF rect;  // displayed page coordinates
    qsizetype start = 0;
    qsizetype length = 0;
    std::tuple<int, int, int> line;  // page, MuPDF block, MuPDF line
};

struct Line {
    int first = 0;  // index of its first word
    int end = 0;
};

// One document's words in reading order, its lines and their numbers.
struct Side {
    QString letters;
    std::vector<Entry> words;
    std::vector<size_t> page_starts;  // where each page's words begin
    QList<Line> lines;
    QList<int> ids;
    std::vector<mupdf::PageWord> read;  // the page under way, kept to spare an allocation per page

    QStringView text(const Entry& w) const { return QStringView(letters).mid(w.start, w.length); }
};

// Growing a large vector of words again and again costs more than reading them: room for
// page p's `more` words is made for the whole document of `count` pages at once, sized
// from the pages read so far.
void make_room(std::vector<Entry>& out, size_t more, int p, int count)
{
    if (out.size() + more > out.capacity())
        out.reserve(size_t(double(out.size() + more) / (p + 1) * count * 1.1) + more);
}

mupdf::TextOptions word_options()
{
    mupdf::TextOptions options;
    options.preserve_ligatures = false;
    return options;
}

// Page p's words appended to side in reading order; count is the document's page count.
void read_page(Side& side, const mupdf::Document& doc, int p, int count, const mupdf::TextOptions& options)
{
    const PageGeometry geometry = page_geometry(doc, p);
    side.read.clear();
    mupdf::extract_words(doc, p, options, side.letters, side.read);
    side.page_starts.push_back(side.words.size());
    make_room(side.words, side.read.size(), p, count);
    const size_t first = side.words.size();
    for (const mupdf::PageWord& w : side.read)
        side.words.push_back(Entry{p, to_display(geometry, w.box), w.start, w.length, {p, w.block, w.line}});
    // Each line of the extraction is a piece of the page's reading order: the words are put
    // in that order, columns one after the other, and keyed by the printed line they are on.
    QList<ReadingPiece> pieces;
    std::vector<size_t> starts;
    for (size_t i = first; i < side.words.size(); ++i) {
        if (i == first || side.words[i].line != side.words[i - 1].line) {
            pieces.append({side.words[i].rect, false, side.read[i - first].element});
            starts.push_back(i);
        } else {
            pieces.last().box = pieces.last().box.united(side.words[i].rect);
        }
    }
    starts.push_back(side.words.size());
    const QList<ReadingLine> lines = reading_order(pieces);
    std::vector<Entry> ordered;
    ordered.reserve(side.words.size() - first);
    for (int l = 0; l < lines.size(); ++l) {
        const size_t from = ordered.size();
        for (int piece : lines[l].pieces)
            for (size_t i = starts[size_t(piece)]; i < starts[size_t(piece) + 1]; ++i) {
                ordered.push_back(side.words[i]);
                ordered.back().line = {p, lines[l].paragraph, l};
            }
        if (lines[l].pieces.size() > 1)
            std::stable_sort(ordered.begin() + std::ptrdiff_t(from), ordered.end(),
                             [](const Entry& x, const Entry& y) { return x.rect.left() < y.rect.left(); });
    }
    std::copy(ordered.begin(), ordered.end(), side.words.begin() + std::ptrdiff_t(first));
}

// Bounds on the matcher's steps (about a second for the lines, less per passage): beyond
// them what is left unmatched counts as changed, so two long unrelated documents full of
// repeated lines still finish.
constexpr qsizetype LINE_WORK = 400'000'000;
constexpr qsizetype WORD_WORK = 50'000'000;

// One number per distinct line text. Words hold no white space, so two lines read the same
// exactly when their words do, and the lines need not be joined into texts to be told apart.
class LineIds {
public:
    // A line is kept as places in its side's words, which may grow (and move) after it.
    int id(const Side& side, const Line& line)
    {
        size_t h = size_t(line.end - line.first);
        for (int w = line.first; w < line.end; ++w)
            h = h * 1000003u ^ qHash(side.text(side.words[size_t(w)]));
        const Key key{&side, line.first, line.end - line.first, h};
        // Qt's table keeps its entries in blocks: no allocation per line.
        const auto it = ids_.constFind(key);
        if (it != ids_.constEnd())
            return *it;
        const int n = int(ids_.size());
        ids_.insert(key, n);
        return n;
    }

private:
    struct Key {
        const Side* side;
        int first;
        int count;
        size_t hash;
        bool operator==(const Key& o) const
        {
            if (hash != o.hash || count != o.count)
                return false;
            for (int i = 0; i < count; ++i)
                if (side->text(side->words[size_t(first + i)]) != o.side->text(o.side->words[size_t(o.first + i)]))
                    return false;
            return true;
        }
        friend size_t qHash(const Key& k, size_t seed) { return k.hash ^ seed; }
    };
    QHash<Key, int> ids_;
};

// Both documents' words, gathered page by page. Each page's lines are numbered as soon as
// it is in, while its words are still in the cache.
class Gathered {
public:
    Side old_side, new_side;

    void add_page(Side& side, const mupdf::Document& doc, int p, int count, const mupdf::TextOptions& options)
    {
        const size_t first = side.words.size();
        read_page(side, doc, p, count, options);
        number_lines(side, first);
    }

    // Page p of the new document is drawn from objects equal to old page `twin`'s: the same
    // boxes and rotation give the same places, only the page number is this one's.
    void add_twin(int p, int count, int twin)
    {
        const size_t first = new_side.words.size();
        new_side.page_starts.push_back(first);
        const size_t from = old_side.page_starts[size_t(twin)];
        const size_t to = size_t(twin) + 1 < old_side.page_starts.size() ? old_side.page_starts[size_t(twin) + 1]
                                                                          : old_side.words.size();
        make_room(new_side.words, to - from, p, count);
        for (size_t i = from; i < to; ++i) {
            const Entry& w = old_side.words[i];
            const qsizetype start = new_side.letters.size();
            new_side.letters.append(old_side.text(w));
            new_side.words.push_back(Entry{p, w.rect, start, w.length, {p, std::get<1>(w.line), std::get<2>(w.line)}});
        }
        number_lines(new_side, first);
    }

private:
    // Lines never run from one page onto the next: a word's line names its page.
    void number_lines(Side& side, size_t first)
    {
        const std::vector<Entry>& words = side.words;
        const int n = int(words.size());
        for (int i = int(first); i < n;) {
            int end = i + 1;
            while (end < n && words[size_t(end)].line == words[size_t(i)].line)
                ++end;
            side.lines.append({i, end});
            side.ids.append(ids_.id(side, side.lines.back()));
            i = end;
        }
    }

    LineIds ids_;
};

class Interner {
public:
    int id(QStringView text)
    {
        const auto it = ids_.constFind(text);
        if (it != ids_.constEnd())
            return *it;
        const int n = int(ids_.size());
        ids_.insert(text, n);
        return n;
    }

private:
    QHash<QStringView, int> ids_;  // views into the documents' letters, which outlive it
};

// The words of one side of a passage.
struct Run {
    const Side* side = nullptr;
    QList<const Entry*> words;

    Run slice(qsizetype from, qsizetype to) const { return {side, words.mid(from, to - from)}; }
};

// One rectangle per run of consecutive words on one line.
QList<Place> places_of(const Run& run)
{
    QList<Place> places;
    const Entry* last = nullptr;
    for (const Entry* w : run.words) {
        if (last && last->line == w->line)
            places.back().rect = places.back().rect.united(w->rect);
        else
            places.append({w->page, w->rect});
        last = w;
    }
    return places;
}

QString joined(const Run& run)
{
    QString s;
    for (const Entry* w : run.words) {
        if (!s.isEmpty())
            s += QLatin1Char(' ');
        s += run.side->text(*w);
    }
    return s;
}

void add_change(QList<Change>& out, const Run& olds, const Run& news)
{
    if (olds.words.isEmpty() && news.words.isEmpty())
        return;
    Change c;
    c.kind = olds.words.isEmpty() ? Kind::Added : news.words.isEmpty() ? Kind::Removed : Kind::Changed;
    c.old_text = joined(olds);
    c.new_text = joined(news);
    c.old_places = places_of(olds);
    c.new_places = places_of(news);
    out.append(std::move(c));
}

QString with_commas(qsizetype n)
{
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

// One document after the other: reading both at once on two threads is slower, as MuPDF
// takes the same process-wide locks for every character it extracts. A page of the new
// document drawn from objects equal to an old page's has that page's words and is not read
// again: between versions of a file most pages are such twins. False when cancelled.
bool read_both(const mupdf::Document& old_doc, const mupdf::Document& new_doc, Gathered& gathered,
               const Progress& watch)
{
    const mupdf::TextOptions options = word_options();
    const int old_count = old_doc.page_count();
    const QString old_stage = QStringLiteral("Reading the old document: page");
    for (int p = 0; p < old_count; ++p) {
        if (!watch(p, old_count, old_stage))
            return false;
        gathered.add_page(gathered.old_side, old_doc, p, old_count, options);
    }
    if (old_count > 0 && !watch(old_count, old_count, old_stage))
        return false;
    PageTwins twins(old_doc, new_doc);
    const int new_count = new_doc.page_count();
    const QString new_stage = QStringLiteral("Reading the new document: page");
    for (int p = 0; p < new_count; ++p) {
        if (!watch(p, new_count, new_stage))
            return false;
        if (const std::optional<int> twin = twins.twin_of(p))
            gathered.add_twin(p, new_count, *twin);
        else
            gathered.add_page(gathered.new_side, new_doc, p, new_count, options);
    }
    if (new_count > 0)
        watch(new_count, new_count, new_stage);
    return true;
}

// Text that only moved over a page break (a paragraph pushed onto the next page, past the
// footnotes) is the same text. A removal and an addition of the same words (three or more)
// on the same or neighbouring pages cancel out when a page break lies in the move: the
// words changed pages, or the matched lines they were moved past did.
void drop_moved(QList<Change>& changes, const QList<int>& change_op, const QList<Opcode>& ops, const Side& olds,
                const Side& news)
{
    const auto pages = [](const QList<Place>& places) {
        QSet<int> out;
        for (const Place& p : places)
            out.insert(p.page);
        return out;
    };
    const auto page_of = [](const Side& side, const Line& line) { return side.words[size_t(line.first)].page; };
    // Whether a matched line between the two operations sits on another page in each document.
    const auto crossed_between = [&](int k0, int k1) {
        if (k0 > k1)
            std::swap(k0, k1);
        for (int m = k0; m < k1; ++m)
            for (int i = ops[m].a1, j = ops[m].b1; i < ops[m + 1].a0 && j < ops[m + 1].b0; ++i, ++j)
                if (page_of(olds, olds.lines[i]) != page_of(news, news.lines[j]))
                    return true;
        return false;
    };
    QMultiHash<QString, qsizetype> added;
    for (qsizetype i = 0; i < changes.size(); ++i)
        if (changes[i].kind == Kind::Added)
            added.insert(changes[i].new_text, i);
    QList<bool> gone(changes.size(), false);
    for (qsizetype r = 0; r < changes.size(); ++r) {
        const Change& removed = changes[r];
        if (removed.kind != Kind::Removed || removed.old_text.count(QLatin1Char(' ')) < 2)
            continue;
        const QSet<int> before = pages(removed.old_places);
        for (auto it = added.find(removed.old_text); it != added.end() && it.key() == removed.old_text; ++it) {
            const qsizetype a = it.value();
            if (gone[a])
                continue;
            const QSet<int> after = pages(changes[a].new_places);
            const bool near = std::all_of(before.begin(), before.end(), [&](int b) {
                return std::all_of(after.begin(), after.end(), [&](int n) { return std::abs(n - b) <= 1; });
            });
            if (!near || (after == before && !crossed_between(change_op[r], change_op[a])))
                continue;
            gone[r] = gone[a] = true;
            break;
        }
    }
    QList<Change> kept;
    for (qsizetype i = 0; i < changes.size(); ++i)
        if (!gone[i])
            kept.append(std::move(changes[i]));
    changes = std::move(kept);
}

}  // namespace

Comparison compare(const mupdf::Document& old_doc, const mupdf::Document& new_doc, const Progress& progress)
{
    Comparison result;
    result.old_pages = old_doc.page_count();
    result.new_pages = new_doc.page_count();
    bool canceled = false;
    const auto watch = [&](int done, int total, const QString& stage) {
        const bool go = report(progress, done, total, stage);
        canceled = canceled || !go;
        return go;
    };
    Gathered gathered;
    if (!read_both(old_doc, new_doc, gathered, watch) || canceled)
        return result;
    const Side& old_side = gathered.old_side;
    const Side& new_side = gathered.new_side;
    const QList<Line>& old_lines = old_side.lines;
    const QList<Line>& new_lines = new_side.lines;
    if (!watch(0, 0, QStringLiteral("Matching %1 lines against %2\u2026")
                         .arg(with_commas(old_lines.size()), with_commas(new_lines.size()))))
        return result;
    Interner interner;
    // Cancel is asked inside the matcher too, so two long unrelated documents stay stoppable.
    const auto keep_going = [&] { return watch(0, 0, QStringLiteral("Matching %1 lines against %2\u2026")
                                                         .arg(with_commas(old_lines.size()), with_commas(new_lines.size()))); };
    const QList<Opcode> ops = diff_opcodes(old_side.ids, new_side.ids, keep_going, LINE_WORK);
    if (canceled)
        return result;

    QList<int> change_op;  // the operation each change came from
    for (int k = 0; k < ops.size(); ++k) {
        if (!watch(k, int(ops.size()), QStringLiteral("Comparing changed passage")))
            break;
        const Opcode& op = ops[k];
        Run olds{&old_side, {}}, news{&new_side, {}};
        for (int i = op.a0; i < op.a1; ++i)
            for (int w = old_lines[i].first; w < old_lines[i].end; ++w)
                olds.words.append(&old_side.words[size_t(w)]);
        for (int j = op.b0; j < op.b1; ++j)
            for (int w = new_lines[j].first; w < new_lines[j].end; ++w)
                news.words.append(&new_side.words[size_t(w)]);
        if (op.tag != Opcode::Tag::Replace) {
            add_change(result.changes, olds, news);
            change_op.resize(result.changes.size(), k);
            continue;
        }
        QList<int> wa, wb;
        for (const Entry* w : olds.words)
            wa.append(interner.id(old_side.text(*w)));
        for (const Entry* w : news.words)
            wb.append(interner.id(new_side.text(*w)));
        const auto passage_going = [&] { return watch(k, int(ops.size()), QStringLiteral("Comparing changed passage")); };
        for (const Opcode& wop : diff_opcodes(wa, wb, passage_going, WORD_WORK))
            add_change(result.changes, olds.slice(wop.a0, wop.a1), news.slice(wop.b0, wop.b1));
        change_op.resize(result.changes.size(), k);
    }
    if (!canceled && !ops.isEmpty())
        watch(int(ops.size()), int(ops.size()), QStringLiteral("Comparing changed passage"));
    drop_moved(result.changes, change_op, ops, old_side, new_side);
    return result;
}

}  // namespace vivuruzoriz::compare
