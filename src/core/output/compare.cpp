#include "core/output/compare.h"

#include "core/mupdf/page_twins.h"
#include "core/mupdf/text_page.h"
#include "core/output/sequence_matcher.h"
#include "core/pages/page_coords.h"

#include <QHash>

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>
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

// The words of an earlier page that draws the same as page p, when the caller knows one.
struct Earlier {
    const Word* begin = nullptr;
    const Word* end = nullptr;
};
using EarlierPage = std::function<std::optional<Earlier>(int p)>;

// Gathered in a vector: Qt's list moves these records one by one as it grows.
std::vector<Word> words_of(const mupdf::Document& doc, const Progress& progress, const QString& stage,
                           const EarlierPage& earlier = {})
{
    std::vector<Word> out;
    const int count = doc.page_count();
    mupdf::TextOptions options;
    options.preserve_ligatures = false;
    for (int p = 0; p < count; ++p) {
        if (!report(progress, p, count, stage))
            return out;
        std::vector<Word> page;
        if (const std::optional<Earlier> same = earlier ? earlier(p) : std::nullopt) {
            // Same boxes and rotation, so the same places; only the page number is this one's.
            page.reserve(size_t(same->end - same->begin));
            for (const Word* w = same->begin; w != same->end; ++w)
                page.push_back(Word{p, w->rect, w->text, {p, std::get<1>(w->line), std::get<2>(w->line)}});
        } else {
            const PageGeometry geometry = page_geometry(doc, p);
            std::vector<mupdf::PageWord> words = mupdf::extract_words(doc, p, options);
            page.reserve(words.size());
            for (mupdf::PageWord& w : words)
                page.push_back(Word{p, to_display(geometry, w.box), std::move(w.text), {p, w.block, w.line}});
            const auto before = [](const Word& x, const Word& y) {
                if (x.rect.bottom() != y.rect.bottom())
                    return x.rect.bottom() < y.rect.bottom();
                return x.rect.left() < y.rect.left();
            };
            // Most pages come in that order already.
            if (!std::is_sorted(page.begin(), page.end(), before))
                std::stable_sort(page.begin(), page.end(), before);
        }
        // Growing a large vector of words again and again costs more than reading them:
        // size it from the pages read so far.
        if (out.size() + page.size() > out.capacity())
            out.reserve(size_t(double(out.size() + page.size()) / (p + 1) * count * 1.1) + page.size());
        out.insert(out.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    }
    if (count > 0)
        report(progress, count, count, stage);
    return out;
}

}  // namespace

QList<Word> document_words(const mupdf::Document& doc, const Progress& progress, const QString& stage)
{
    std::vector<Word> words = words_of(doc, progress, stage);
    return QList<Word>(std::make_move_iterator(words.begin()), std::make_move_iterator(words.end()));
}

namespace {

// Bounds on the matcher's steps (about a second for the lines, less per passage): beyond
// them what is left unmatched counts as changed, so two long unrelated documents full of
// repeated lines still finish.
constexpr qsizetype LINE_WORK = 400'000'000;
constexpr qsizetype WORD_WORK = 50'000'000;

struct Line {
    int first = 0;  // index of its first word
    int end = 0;
};

QList<Line> lines_of(const std::vector<Word>& words)
{
    QList<Line> lines;
    const int n = int(words.size());
    for (int i = 0; i < n;) {
        int end = i + 1;
        while (end < n && words[end].line == words[i].line)
            ++end;
        lines.append({i, end});
        i = end;
    }
    return lines;
}

// One number per distinct line text. Words hold no white space, so two lines read the same
// exactly when their words do, and the lines need not be joined into texts to be told apart.
class LineIds {
public:
    explicit LineIds(qsizetype expected) { ids_.reserve(size_t(expected)); }

    int id(const std::vector<Word>& words, const Line& line)
    {
        size_t h = size_t(line.end - line.first);
        for (int w = line.first; w < line.end; ++w)
            h = h * 1000003u ^ qHash(words[size_t(w)].text);
        const Key key{&words[size_t(line.first)], line.end - line.first, h};
        return ids_.try_emplace(key, int(ids_.size())).first->second;
    }

private:
    struct Key {
        const Word* first;
        int count;
        size_t hash;
        bool operator==(const Key& o) const
        {
            if (hash != o.hash || count != o.count)
                return false;
            for (int i = 0; i < count; ++i)
                if (first[i].text != o.first[i].text)
                    return false;
            return true;
        }
    };
    struct Hash {
        size_t operator()(const Key& k) const { return k.hash; }
    };
    std::unordered_map<Key, int, Hash> ids_;
};

class Interner {
public:
    int id(const QString& text)
    {
        const auto it = ids_.constFind(text);
        if (it != ids_.constEnd())
            return *it;
        const int n = int(ids_.size());
        ids_.insert(text, n);
        return n;
    }

private:
    QHash<QString, int> ids_;
};

// One rectangle per run of consecutive words on one line.
QList<Place> places_of(const QList<const Word*>& words)
{
    QList<Place> places;
    const Word* last = nullptr;
    for (const Word* w : words) {
        if (last && last->line == w->line)
            places.back().rect = places.back().rect.united(w->rect);
        else
            places.append({w->page, w->rect});
        last = w;
    }
    return places;
}

QString joined(const QList<const Word*>& words)
{
    QString s;
    for (const Word* w : words) {
        if (!s.isEmpty())
            s += QLatin1Char(' ');
        s += w->text;
    }
    return s;
}

void add_change(QList<Change>& out, const QList<const Word*>& olds, const QList<const Word*>& news)
{
    if (olds.isEmpty() && news.isEmpty())
        return;
    Change c;
    c.kind = olds.isEmpty() ? Kind::Added : news.isEmpty() ? Kind::Removed : Kind::Changed;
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

// One document after the other: reading both at once on two threads is slower, as
// MuPDF takes the same process-wide locks for every character it extracts. A page of the
// new document drawn from objects equal to an old page's has that page's words and is not
// read again: between versions of a file most pages are such twins.
void read_both(const mupdf::Document& old_doc, const mupdf::Document& new_doc, std::vector<Word>& old_words,
               std::vector<Word>& new_words, const Progress& watch)
{
    bool go = true;
    const Progress counted = [&](int done, int total, const QString& stage) { return go = watch(done, total, stage); };
    old_words = words_of(old_doc, counted, QStringLiteral("Reading the old document: page"));
    if (!go)
        return;
    // Where each old page's words start: a page's words follow each other.
    std::vector<size_t> starts(size_t(old_doc.page_count()) + 1, old_words.size());
    for (size_t i = old_words.size(); i-- > 0;)
        starts[size_t(old_words[i].page)] = i;
    for (size_t p = starts.size() - 1; p-- > 0;)
        starts[p] = std::min(starts[p], starts[p + 1]);
    mupdf::PageTwins twins(old_doc, new_doc);
    const EarlierPage earlier = [&](int p) -> std::optional<Earlier> {
        const std::optional<int> twin = twins.twin_of(p);
        if (!twin)
            return std::nullopt;
        return Earlier{old_words.data() + starts[size_t(*twin)], old_words.data() + starts[size_t(*twin) + 1]};
    };
    new_words = words_of(new_doc, watch, QStringLiteral("Reading the new document: page"), earlier);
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
    std::vector<Word> old_words, new_words;
    read_both(old_doc, new_doc, old_words, new_words, watch);
    if (canceled)
        return result;
    const QList<Line> old_lines = lines_of(old_words);
    const QList<Line> new_lines = lines_of(new_words);
    if (!watch(0, 0, QStringLiteral("Matching %1 lines against %2\u2026")
                         .arg(with_commas(old_lines.size()), with_commas(new_lines.size()))))
        return result;

    QList<int> a, b;
    a.reserve(old_lines.size());
    b.reserve(new_lines.size());
    {
        LineIds ids(old_lines.size() + new_lines.size());
        for (const Line& l : old_lines)
            a.append(ids.id(old_words, l));
        for (const Line& l : new_lines)
            b.append(ids.id(new_words, l));
    }
    Interner interner;
    // Cancel is asked inside the matcher too, so two long unrelated documents stay stoppable.
    const auto keep_going = [&] { return watch(0, 0, QStringLiteral("Matching %1 lines against %2\u2026")
                                                         .arg(with_commas(old_lines.size()), with_commas(new_lines.size()))); };
    const QList<Opcode> ops = diff_opcodes(a, b, keep_going, LINE_WORK);
    if (canceled)
        return result;

    for (int k = 0; k < ops.size(); ++k) {
        if (!watch(k, int(ops.size()), QStringLiteral("Comparing changed passage")))
            break;
        const Opcode& op = ops[k];
        QList<const Word*> olds, news;
        for (int i = op.a0; i < op.a1; ++i)
            for (int w = old_lines[i].first; w < old_lines[i].end; ++w)
                olds.append(&old_words[w]);
        for (int j = op.b0; j < op.b1; ++j)
            for (int w = new_lines[j].first; w < new_lines[j].end; ++w)
                news.append(&new_words[w]);
        if (op.tag != Opcode::Tag::Replace) {
            add_change(result.changes, olds, news);
            continue;
        }
        QList<int> wa, wb;
        for (const Word* w : olds)
            wa.append(interner.id(w->text));
        for (const Word* w : news)
            wb.append(interner.id(w->text));
        const auto passage_going = [&] { return watch(k, int(ops.size()), QStringLiteral("Comparing changed passage")); };
        for (const Opcode& wop : diff_opcodes(wa, wb, passage_going, WORD_WORK))
            add_change(result.changes, olds.mid(wop.a0, wop.a1 - wop.a0), news.mid(wop.b0, wop.b1 - wop.b0));
    }
    if (!canceled && !ops.isEmpty())
        watch(int(ops.size()), int(ops.size()), QStringLiteral("Comparing changed passage"));
    return result;
}

}  // namespace vivuruzoriz::compare
