#include "core/text/text_search.h"

#include "core/mupdf/text_page.h"
#include "core/text/bidi_line.h"
#include "core/text/format_chars.h"
#include "core/text/reading_order.h"

#include <QMap>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace vivuruzoriz {
namespace {

constexpr qsizetype CONTEXT_LENGTH = 120;

// One block flattened into a string; every UTF-16 unit knows its character.
struct FlatBlock {
    QString text;
    struct Unit {
        int line = 0;
        bool has_box = false;
        QRectF box;
        bool space = false;
        bool format = false;  // an invisible format character
        bool hidden = false;  // left out of every reading: a format character inside the text
    };
    QList<Unit> units;
    QList<qsizetype> line_start;
    QList<qsizetype> line_end;
    bool any_hidden = false;
};

bool is_line_end_hyphen(QChar c) { return c == QLatin1Char('-') || c == QChar(0x00AD) || c == QChar(0x2010); }

QRectF line_box(const mupdf::TextLine& line)
{
    QRectF box;
    for (const mupdf::TextChar& ch : line.chars)
        box = box.isNull() ? ch.box : box.united(ch.box);
    return box;
}

// A line holding right-to-left letters is read in the order its letters were written, as
// Copy and the exports read it, so a term matches what they give.
mupdf::TextLine as_read(const mupdf::TextBlock& block, int l, const QRectF& page)
{
    mupdf::TextLine line = block.lines[l];
    QString letters;
    for (const mupdf::TextChar& ch : line.chars)
        letters += QString::fromUcs4(&ch.c, 1);
    if (!has_right_to_left(letters))
        return line;
    QRectF frame = page;
    if (block.lines.size() > 1) {
        frame = QRectF();
        for (const mupdf::TextLine& other : block.lines)
            frame = frame.isNull() ? line_box(other) : frame.united(line_box(other));
    }
    to_reading_order(line, aligned_side(line_box(line), frame));
    return line;
}

// Pieces of one printed line that touch or stand a blank apart, where the line holds
// right-to-left letters, become one line (the first piece's): a producer that writes such a
// line word by word, its numbers and signs apart, leaves a number or a bracketed phrase in
// pieces that only the whole line puts in order. Pieces further apart (a table's cells) stay.
void join_right_to_left_pieces(mupdf::PageText& text)
{
    QList<ReadingPiece> pieces;
    QList<std::pair<int, int>> where;
    for (int b = 0; b < text.blocks.size(); ++b)
        for (int l = 0; l < text.blocks[b].lines.size(); ++l) {
            const QRectF box = line_box(text.blocks[b].lines[l]);
            if (box.isNull())
                continue;
            pieces.append({box, false, -1});
            where.append({b, l});
        }
    const auto line_at = [&](int piece) -> mupdf::TextLine& {
        return text.blocks[where[piece].first].lines[where[piece].second];
    };
    for (const ReadingLine& printed : reading_order(pieces)) {
        if (printed.pieces.size() < 2)
            continue;
        QString letters;
        for (const int piece : printed.pieces)
            for (const mupdf::TextChar& ch : line_at(piece).chars)
                letters += QString::fromUcs4(&ch.c, 1);
        if (!has_right_to_left(letters))
            continue;
        QList<int> parts = printed.pieces;
        std::sort(parts.begin(), parts.end(), [&](int a, int b) { return pieces[a].box.left() < pieces[b].box.left(); });
        int host = parts.front();
        QRectF host_box = pieces[host].box;
        for (qsizetype k = 1; k < parts.size(); ++k) {
            const QRectF& box = pieces[parts[k]].box;
            if (box.left() - host_box.right() > 0.6 * std::max(host_box.height(), box.height())) {
                host = parts[k];
                host_box = box;
                continue;
            }
            line_at(host).chars += line_at(parts[k]).chars;
            line_at(parts[k]).chars.clear();
            host_box = host_box.united(box);
        }
    }
}

FlatBlock flatten(const mupdf::TextBlock& block, const QRectF& page)
{
    FlatBlock f;
    for (int l = 0; l < block.lines.size(); ++l) {
        if (l > 0) {
            f.text += QLatin1Char('\n');
            f.units.append({l, false, {}, true});
        }
        f.line_start.append(f.text.size());
        for (const mupdf::TextChar& ch : as_read(block, l, page).chars) {
            const QString s = QString::fromUcs4(&ch.c, 1);
            const bool format = text::is_format_char(ch.c);
            for (qsizetype k = 0; k < s.size(); ++k)
                f.units.append({l, true, ch.box, QChar::isSpace(ch.c), format});
            f.text += s;
        }
        f.line_end.append(f.text.size());
    }
    // Format characters are read as absent wherever they stand, except a soft hyphen that
    // ends a line: there it is the hyphen of a broken word.
    bool line_end = false;  // only white space between here and the next line
    for (qsizetype i = f.text.size() - 1; i >= 0; --i) {
        FlatBlock::Unit& u = f.units[i];
        if (!u.has_box && f.text[i] == QLatin1Char('\n')) {
            line_end = true;
            continue;
        }
        u.hidden = u.format && !(line_end && is_line_end_hyphen(f.text[i]));
        f.any_hidden = f.any_hidden || u.hidden;
        if (!u.space && !u.hidden)
            line_end = false;
    }
    return f;
}

bool empty_box(const QRectF& r) { return !(r.left() < r.right() && r.top() < r.bottom()); }

// How a line end inside a block may be read besides as white space.
enum class LineJoin {
    None,          // every line end read as white space
    Dehyphenated,  // "descrip-" / "tion": a word broken by hyphenation, the hyphen dropped
    Hyphen,        // "(555) 867-" / "5309": the hyphen belongs to the text and stays
    Glued,         // "jane.doe@" / "example.com": broken where addresses break, no hyphen
};

bool glued_break(QChar before, QChar after)
{
    const auto breaks = [](QChar c, const char* set) { return c.unicode() < 128 && std::strchr(set, char(c.unicode())); };
    return breaks(before, "@./_") || breaks(after, "@.");
}

// The block's text without its hidden format characters and with the line ends that `how`
// reads joined as text readers join them; `origin` gives each kept unit's place in the
// block's own text.
QString joined_text(const FlatBlock& f, LineJoin how, QList<qsizetype>& origin)
{
    QString out;
    for (qsizetype i = 0; i < f.text.size(); ++i) {
        if (f.units[i].hidden)
            continue;
        if (how != LineJoin::None && f.text[i] == QLatin1Char('\n') && !f.units[i].has_box) {
            qsizetype h = out.size() - 1;
            while (h >= 0 && out[h].isSpace())
                --h;
            qsizetype n = i + 1;
            while (n < f.text.size() && f.units[n].hidden)
                ++n;
            const bool next = n < f.text.size() && !f.text[n].isSpace();
            bool joined = false;
            qsizetype keep = h + 1;
            switch (how) {
            case LineJoin::None:
                break;
            case LineJoin::Dehyphenated:
                joined = h >= 1 && is_line_end_hyphen(out[h]) && out[h - 1].isLetter() && next && f.text[n].isLetter();
                keep = h;
                break;
            case LineJoin::Hyphen:
                joined = h >= 1 && is_line_end_hyphen(out[h]) && !out[h - 1].isSpace() && next;
                break;
            case LineJoin::Glued:
                joined = h >= 0 && next && glued_break(out[h], f.text[n]);
                break;
            }
            if (joined) {
                out.truncate(keep);
                origin.resize(keep);
                continue;
            }
        }
        out += f.text[i];
        origin.append(i);
    }
    return out;
}

// The hit of block text [start, end): its letters as found, hidden format characters left
// out, and its boxes from the visible letters alone.
void add_hit(const FlatBlock& f, qsizetype start, qsizetype end, int page, QList<SearchHit>& hits)
{
    if (end <= start)
        return;
    QMap<int, QRectF> by_line;
    QString text;
    for (qsizetype i = start; i < end; ++i) {
        const FlatBlock::Unit& u = f.units[i];
        if (!u.hidden)
            text += f.text[i];
        if (!u.has_box || u.space || u.format || empty_box(u.box))
            continue;
        auto found = by_line.find(u.line);
        if (found == by_line.end())
            by_line.insert(u.line, u.box);
        else
            *found = found->united(u.box);
    }
    if (by_line.isEmpty())
        return;
    SearchHit hit;
    hit.page = page;
    hit.text = text;
    hit.rects = by_line.values();
    const int first_line = f.units[start].line;
    const int last_line = f.units[end - 1].line;
    const qsizetype from = f.line_start[first_line];
    hit.context = text::without_format_chars(f.text.mid(from, f.line_end[last_line] - from)).simplified().left(CONTEXT_LENGTH);
    hits.append(hit);
}

// Whether a match of `length` letters that spans block text [start, end) left a line end out.
bool across_join(const FlatBlock& f, qsizetype start, qsizetype end, qsizetype length)
{
    qsizetype shown = 0;
    for (qsizetype i = start; i < end; ++i)
        shown += f.units[i].hidden ? 0 : 1;
    return shown != length;
}

void search_block(const FlatBlock& f, const QRegularExpression& pattern, int page, QList<SearchHit>& hits)
{
    // Where each hit lies in the block's own text: a match found in two readings is one hit.
    QSet<std::pair<qsizetype, qsizetype>> found;
    // A reading that joins lines adds only the matches that run over a joined line end.
    const auto search = [&](const QString& reading, const QList<qsizetype>* origin, bool joins) {
        QRegularExpressionMatchIterator it = pattern.globalMatch(reading);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedEnd() <= m.capturedStart())
                continue;
            const qsizetype start = origin ? (*origin)[m.capturedStart()] : m.capturedStart();
            const qsizetype end = origin ? (*origin)[m.capturedEnd() - 1] + 1 : m.capturedEnd();
            if (found.contains({start, end}) || (joins && !across_join(f, start, end, m.capturedLength())))
                continue;
            found.insert({start, end});
            add_hit(f, start, end, page, hits);
        }
    };
    QList<qsizetype> origin;
    const QString plain = f.any_hidden ? joined_text(f, LineJoin::None, origin) : f.text;
    search(plain, f.any_hidden ? &origin : nullptr, false);
    for (const LineJoin how : {LineJoin::Dehyphenated, LineJoin::Hyphen, LineJoin::Glued}) {
        QList<qsizetype> joined_origin;
        const QString joined = joined_text(f, how, joined_origin);
        if (joined.size() != plain.size())
            search(joined, &joined_origin, true);
    }
}

}  // namespace

QRegularExpression build_pattern(const QString& term, const PatternOptions& options)
{
    if (term.trimmed().isEmpty())
        throw PdfError(QStringLiteral("Enter something to search for."));
    QString expression;
    if (options.regex) {
        expression = term;
    } else {
        // Format characters (joiners, non-joiners, direction marks) count as absent, as in
        // the page's text; marks (vowel signs) the term doesn't have may follow any letter.
        QStringList pieces;
        for (const QString& piece :
             text::without_format_chars(term).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            QString letters;
            for (const uint c : piece.toUcs4())
                letters += QRegularExpression::escape(QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1)) +
                           QStringLiteral("\\p{Mn}*");
            pieces.append(letters);
        }
        if (pieces.isEmpty())
            throw PdfError(QStringLiteral("Enter something to search for."));
        expression = pieces.join(QStringLiteral("\\s+"));
    }
    if (options.whole_word)
        expression = QStringLiteral("(?<![\\p{L}\\p{N}_])(?:%1)(?![\\p{L}\\p{N}_])").arg(expression);
    QRegularExpression::PatternOptions flags = QRegularExpression::UseUnicodePropertiesOption;
    if (!options.case_sensitive)
        flags |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression pattern(expression, flags);
    if (!pattern.isValid())
        throw PdfError(QStringLiteral("Invalid regular expression: ") + pattern.errorString());
    pattern.optimize();
    return pattern;
}

QList<SearchHit> search_page(const mupdf::Document& doc, int page, const QRegularExpression& pattern,
                            bool* has_text, SearchReach reach)
{
    mupdf::TextOptions options;
    options.preserve_ligatures = false;  // each letter of a ligature gets its own box
    options.clip = reach == SearchReach::Shown;
    mupdf::PageText text = mupdf::extract_text(doc, page, options);
    join_right_to_left_pieces(text);
    QList<SearchHit> hits;
    for (const mupdf::TextBlock& block : text.blocks) {
        if (block.lines.isEmpty())
            continue;
        const FlatBlock flat = flatten(block, text.bounds);
        if (flat.text.isEmpty())
            continue;
        if (has_text && !*has_text)
            *has_text = std::any_of(flat.text.cbegin(), flat.text.cend(), [](QChar c) { return !c.isSpace(); });
        search_block(flat, pattern, page, hits);
    }
    // A letter whose middle is off the page can't be seen there, however much of it shows.
    const QRectF visible = text.bounds.normalized();
    for (SearchHit& hit : hits)
        hit.outside = std::any_of(hit.rects.cbegin(), hit.rects.cend(),
                                  [&](const QRectF& r) { return !visible.contains(r.center()); });
    return hits;
}

QList<SearchHit> search_pages(PdfSession& session, const QRegularExpression& pattern,
                              const std::optional<QList<int>>& pages, SearchReach reach)
{
    QList<int> order;
    if (pages) {
        order = *pages;
    } else {
        const int n = session.page_count();
        for (int i = 0; i < n; ++i)
            order.append(i);
    }
    QList<SearchHit> hits;
    for (int page : order)
        hits += search_page(session.doc(), page, pattern, nullptr, reach);
    return hits;
}

bool page_has_images_but_no_text(PdfSession& session, int index)
{
    const mupdf::Obj xobjects = session.doc().page_object(index).get_inheritable("Resources").get("XObject");
    bool has_image = false;
    for (int i = 0; i < xobjects.dict_len() && !has_image; ++i)
        has_image = xobjects.value_at(i).get("Subtype").is_name("Image");
    if (!has_image)
        return false;
    const mupdf::PageText text = mupdf::extract_text(session.doc(), index);
    for (const mupdf::TextBlock& block : text.blocks)
        for (const mupdf::TextLine& line : block.lines)
            for (const mupdf::TextChar& ch : line.chars)
                if (!QChar::isSpace(ch.c))
                    return false;
    return true;
}

}  // namespace vivuruzoriz
