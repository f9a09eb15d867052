#include "core/redaction/actual_texts.h"

#include "core/mupdf/marked_text.h"
#include "core/mupdf/page_text_reader.h"
#include "core/mupdf/structure_chains.h"
#include "core/pages/page_contents.h"
#include "core/redaction/ocg.h"
#include "core/redaction/patterns.h"
#include "core/redaction/tag_texts.h"
#include "core/text/case_fold.h"
#include "core/text/format_chars.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Stored rectangles lose precision: letters MuPDF stacks on a box's edge still count.
constexpr double EDGE = 0.05;

// Letters and digits alone, case folded: a hyphen at a line end or a ligature's glyph reads
// the same as the letters it stands for.
QString folded(const QString& text)
{
    QString out;
    for (QChar c : text::full_case_fold(text::without_format_chars(text)))
        if (c.isLetterOrNumber())
            out += c;
    return out;
}

// The found text wherever blanks may stand between its letters, in any case.
QRegularExpression loose_pattern(const QString& found)
{
    QStringList letters;
    for (QChar c : text::without_format_chars(found))
        if (!c.isSpace())
            letters.append(QRegularExpression::escape(QString(c)));
    return QRegularExpression(letters.join(QStringLiteral("\\s*")),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

bool in_word(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

// `actual` without every word holding the found text, blanks collapsed; the words taken go
// to `taken`. Nothing when the text isn't there.
std::optional<QString> without_words(const QString& actual, const QRegularExpression& found, QStringList& taken)
{
    QList<std::pair<qsizetype, qsizetype>> cuts;
    QRegularExpressionMatchIterator it = found.globalMatch(actual);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        qsizetype start = m.capturedStart(), end = m.capturedEnd();
        if (end <= start)
            continue;
        while (start > 0 && in_word(actual[start - 1]))
            --start;
        while (end < actual.size() && in_word(actual[end]))
            ++end;
        cuts.append({start, end});
    }
    if (cuts.isEmpty())
        return std::nullopt;
    QString out;
    qsizetype at = 0;
    for (const auto& [start, end] : std::as_const(cuts)) {
        if (end <= at)
            continue;
        const qsizetype from = std::max(start, at);
        out += actual.mid(at, from - at);
        const QString word = actual.mid(from, end - from).simplified();
        if (!word.isEmpty() && !taken.contains(word))
            taken.append(word);
        at = end;
    }
    out += actual.mid(at);
    return out.simplified();
}

// One marked page as it stood before anything of it was changed.
struct PageReading {
    mupdf::PageTextReader read;   // actual texts in place of their letters
    mupdf::PageTextReader drawn;  // the letters themselves
    QList<mupdf::MarkedText> spans;
};

// Takes the found text out of the actual text of whatever describes the content under `rect`;
// true when any actual text held it.
bool take_from_spans(mupdf::Document& doc, int page, const QRectF& rect, const QRegularExpression& found,
                     QStringList& taken)
{
    bool changed = false;
    const auto edit = [&](const QString& old_text) {
        const std::optional<QString> left = without_words(old_text, found, taken);
        if (!left)
            return old_text;
        changed = true;
        return *left;
    };
    const auto edit_entry = [&](Obj holder) {
        if (!holder.is_dict())
            return;
        const Obj value = holder.get("ActualText").resolve();
        if (!value.is_string())
            return;
        const QString old_text = value.text();
        const QString new_text = edit(old_text);
        if (new_text.isEmpty())
            holder.del("ActualText");
        else if (new_text != old_text)
            holder.put_text("ActualText", new_text);
    };
    const mupdf::DescribedContent described = mupdf::described_content(doc, page, {rect});
    for (const QList<Obj>& chain : described.chains)
        for (const Obj& element : chain)
            edit_entry(element);
    for (const Obj& list : described.named)
        edit_entry(list);
    if (!described.inline_spans.isEmpty()) {
        const QByteArray content = page_content(doc, page);
        const QByteArray edited = with_span_actual_texts(doc, content, described.inline_spans, edit);
        if (edited != content)
            replace_contents(doc, page, edited);
    }
    return changed;
}

}  // namespace

bool marks_found_text(const Mark& mark)
{
    if (!mark.ours)
        return false;
    if (mark.label == QStringLiteral("Search") || mark.label.startsWith(QStringLiteral("Search: \"")))
        return true;
    const QList<Preset>& all = presets();
    return std::any_of(all.begin(), all.end(), [&](const Preset& p) { return p.label == mark.label; });
}

ActualTextsTaken take_actual_text_only(PdfSession& session, const QList<Mark>& marks)
{
    ActualTextsTaken result;
    mupdf::Document& doc = session.doc();
    std::map<int, std::unique_ptr<PageReading>> readings;
    std::set<int> pages;
    std::set<int> without_spans;
    QSet<QString> changed_ids;
    QList<QList<RectTuple>> kept(marks.size());
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const Mark& mark = marks[i];
        kept[i] = mark.rects;
        if (!marks_found_text(mark) || without_spans.count(mark.page))
            continue;
        // Only pages whose content marks spans are read twice.
        auto& reading = readings[mark.page];
        if (!reading) {
            QList<mupdf::MarkedText> spans = mupdf::marked_texts(doc, mark.page);
            if (spans.isEmpty()) {
                without_spans.insert(mark.page);
                continue;
            }
            reading = std::make_unique<PageReading>(PageReading{mupdf::PageTextReader(doc, mark.page, true),
                                                                mupdf::PageTextReader(doc, mark.page, true, mupdf::Letters::AsDrawn),
                                                                std::move(spans)});
        }
        QList<RectTuple> left;
        for (const RectTuple& r : mark.rects) {
            const QRectF wide = r.normalized().adjusted(-EDGE, -EDGE, EDGE, EDGE);
            const QString read = reading->read.text_in(wide);
            // The letters read in place of glyphs under the box: those MuPDF adds after a span's
            // last glyph, without an advance, sit on the box's edge and are left out.
            const QString placed = folded(reading->read.text_in(r.normalized().adjusted(EDGE, EDGE, -EDGE, -EDGE)));
            bool handled = false;
            if (!placed.isEmpty() && !folded(reading->drawn.text_in(wide)).contains(placed)) {
                const QRegularExpression found = loose_pattern(read);
                QList<const mupdf::MarkedText*> holders;
                for (const mupdf::MarkedText& span : std::as_const(reading->spans))
                    if (span.box.intersects(wide) && found.match(span.actual).hasMatch())
                        holders.append(&span);
                // Letters that show the text themselves are what a reader sees: they go as any,
                // also when the span's actual text places them a letter off.
                const bool drawn_there = std::any_of(holders.begin(), holders.end(), [&](const mupdf::MarkedText* s) {
                    return folded(reading->drawn.text_in(s->box)).contains(placed);
                });
                if (!holders.isEmpty() && !drawn_there)
                    handled = take_from_spans(doc, mark.page, r.normalized(), found, result.words);
            }
            if (handled) {
                result.left_uncovered.append({mark.page, r});
                pages.insert(mark.page);
                changed_ids.insert(mark.mark_id);
            } else {
                left.append(r);
            }
        }
        kept[i] = left;
    }
    if (!changed_ids.isEmpty()) {
        remove_marks(session, QStringList(changed_ids.begin(), changed_ids.end()));
        for (qsizetype i = 0; i < marks.size(); ++i)
            if (changed_ids.contains(marks[i].mark_id) && !kept[i].isEmpty())
                add_mark(session, {marks[i].mark_id, marks[i].page, kept[i], marks[i].label});
    }
    result.pages = QList<int>(pages.begin(), pages.end());
    return result;
}

}  // namespace vivuruzoriz
