/*
 * Collects misspelled words page by page from comments, form fields and, on request, the page's
 * visible and invisible text, and later tells whether such a finding still holds. find_issues
 * records with each word where it came from, the full text and the offset. issue_is_current reads
 * the same source again through the same helpers and compares, so a change to how a text is
 * gathered has to reach both. PageLetters narrows a line's box down to that of the word.
 */
#include "core/spelling/issues.h"

#include "core/forms/fields.h"
#include "core/markup/markup.h"
#include "core/mupdf/page_texts.h"
#include "core/mupdf/text_spans.h"

#include <optional>

#include <QHash>

#include <algorithm>
#include <utility>

namespace vivuruzoriz::spelling {

namespace {

bool is_blank_text(const QString& t) { return t.trimmed().isEmpty(); }

// The page's letters, gathered into lines only when a word needs its box.
class PageLetters {
public:
    // `blocks` is the page's text as page_text(doc, page, TextKind::RawDict) gives it.
    explicit PageLetters(const QList<mupdf::StextBlock>& blocks) : blocks_(blocks) {}

    // The first place the word (without regard to case) stands inside the box.
    QRectF word_box(const QString& word, const QRectF& box)
    {
        // Built by the first call and reused for the page's other words; a page without
        // misspellings never pays for it.
        if (!lines_) {
            lines_.emplace();
            for (const auto& block : blocks_)
                for (const auto& line : block.lines) {
                    Line out;
                    for (const auto& span : line.spans)
                        for (const auto& letter : span.chars) {
                            const qsizetype before = out.text.size();
                            // Below the surrogate range a letter is one UTF-16 unit. Others go
                            // through fromUcs4, which may give two units, so the box is appended
                            // once per unit added and boxes[i] always belongs to text[i].
                            if (letter.c < 0xD800)
                                out.text += QChar(char16_t(letter.c));
                            else
                                out.text += QString::fromUcs4(&letter.c, 1);
                            for (qsizetype i = before; i < out.text.size(); ++i)
                                out.boxes.append(letter.bbox);
                            const QRectF b = letter.bbox.normalized();
                            out.left = std::min(out.left, b.left());
                            out.right = std::max(out.right, b.right());
                            out.top = std::min(out.top, b.top());
                            out.bottom = std::max(out.bottom, b.bottom());
                        }
                    lines_->append(out);
                }
        }
        // A word counts as inside when its centre lies in the box grown by 1 on each side. The
        // quick test on whole lines uses a slightly larger box still, so rounding at the edge
        // can't drop a line that the exact test would accept.
        const QRectF grown = box.adjusted(-1, -1, 1, 1);
        const QRectF near = grown.normalized().adjusted(-0.01, -0.01, 0.01, 0.01);
        for (const Line& line : *lines_) {
            if (line.left > near.right() || near.left() > line.right || line.top > near.bottom() ||
                near.top() > line.bottom)
                continue;
            // The search moves on by one unit and not by the word's length, so overlapping places
            // are tried as well: "anana" in "bananana" is found at 1 and at 3.
            for (qsizetype at = line.text.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
                 at = line.text.indexOf(word, at + 1, Qt::CaseInsensitive)) {
                QRectF hit;
                for (qsizetype i = at; i < at + word.size(); ++i)
                    hit = hit.isNull() ? line.boxes[i] : hit.united(line.boxes[i]);
                // The same word may stand elsewhere at this height, in another column for
                // instance; the centre tells the places apart.
                if (grown.contains(hit.center()))
                    return hit;
            }
        }
        // When no place fits, the caller's box, which is the whole line's, stands in for the
        // word's.
        return box;
    }

private:
    struct Line {
        QString text;
        QList<QRectF> boxes;  // one per UTF-16 unit of text
        // Where the boxes' corners lie, empty boxes' too: a word's centre lies inside, so a
        // line that stays clear of the box can't hold the word there.
        double left = qInf(), right = -qInf(), top = qInf(), bottom = -qInf();
    };
    // Only a reference: the blocks must outlive this object. find_issues keeps them in a local of
    // the same loop pass.
    const QList<mupdf::StextBlock>& blocks_;
    std::optional<QList<Line>> lines_;
};

struct InvisibleLine {
    QString text;
    QRectF box;
};

// Lines whose non-blank spans are all drawn invisibly, in extraction order. `blocks` is the
// page's text as extract_spans gives it.
QList<InvisibleLine> invisible_lines(const QList<mupdf::SpanBlock>& blocks)
{
    QList<InvisibleLine> lines;
    for (const auto& block : blocks)
        for (const auto& line : block.lines) {
            // One visible span with text rules the line out, and a line of blanks alone doesn't
            // count either. Blank spans still add to the text, so offsets into it include them,
            // but they don't widen the box.
            InvisibleLine out;
            bool any = false, visible = false;
            for (const auto& span : line.spans) {
                out.text += span.text;
                if (is_blank_text(span.text))
                    continue;
                any = true;
                visible = visible || !span.invisible;
                out.box = out.box.isNull() ? span.box : out.box.united(span.box);
            }
            if (any && !visible)
                lines.append(out);
        }
    return lines;
}

struct FieldText {
    QString name;
    QString value;
};

// Text and date fields holding text, by widget object number.
QHash<int, FieldText> text_field_widgets(const PdfSession& session)
{
    QHash<int, FieldText> widgets;
    for (const forms::FormField& field : forms::list_fields(session)) {
        if (field.kind != forms::FieldKind::TEXT && field.kind != forms::FieldKind::DATE)
            continue;
        const QString* value = std::get_if<QString>(&field.value);
        if (!value)
            continue;
        // A field may have several widgets; each gets an entry, so that a page's annotations can
        // be matched to fields by object number. A misspelled value is therefore reported once for
        // each of its widgets found on the pages.
        for (const forms::WidgetRef& w : field.widgets)
            widgets.insert(w.xref, {field.name, *value});
    }
    return widgets;
}

QString comment_text(const MarkupItem& item)
{
    // The spec's text wins wherever the item has a spec. Finding and re-checking both go through
    // here, so they compare the same text.
    return item.spec ? item.spec->text : item.text;
}

}  // namespace

QString Issue::context() const
{
    // With a five-letter word at 50 in a text of 200 characters, this cuts 20 to 85 and marks both
    // ends with "…".
    const int from = std::max(0, start - 30);
    const int to = std::min(int(text.size()), start + int(word.size()) + 30);
    QString out = text.mid(from, to - from);
    // The pair goes first; otherwise "\r\n" would turn into two blanks.
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    out.replace(u'\n', u' ');
    out.replace(u'\r', u' ');
    if (from > 0)
        out.prepend(QStringLiteral("…"));
    if (to < text.size())
        out.append(QStringLiteral("…"));
    return out;
}

QList<Issue> find_issues(PdfSession& session, const Speller& speller, bool page_text)
{
    QList<Issue> issues;
    const int pages = session.page_count();
    // Markup is listed once and grouped, so the page loop doesn't list it again for each page.
    QHash<int, QList<MarkupItem>> markup_by_page;
    for (const MarkupItem& item : list_markup(session))
        markup_by_page[item.page].append(item);
    const QHash<int, FieldText> fields = text_field_widgets(session);
    const mupdf::Document& doc = session.doc();
    // A word's verdict holds for the whole check: the speller doesn't change meanwhile.
    Speller::Verdicts verdicts;

    for (int page = 0; page < pages; ++page) {
        for (const MarkupItem& item : markup_by_page.value(page)) {
            // Kinds drawn from an appearance are left out; an item without a kind is still
            // checked.
            if (item.kind && uses_appearance(*item.kind))
                continue;
            const QString text = comment_text(item);
            if (text.isEmpty())
                continue;
            // The id stored as target is what issue_is_current looks the comment up by; for a
            // field it is the name.
            for (const Misspelling& m : speller.misspelled(text, &verdicts))
                issues.append({QStringLiteral("comment"), page, item.item_id, m.word, m.start, text, {}, {}});
        }

        if (!fields.isEmpty()) {
            // Fields are reached through the page's annotations, which gives each finding its page
            // number.
            const mupdf::Obj annots = doc.page_object(page).get("Annots");
            if (annots.is_array())
                for (int i = 0; i < annots.len(); ++i) {
                    const auto field = fields.constFind(annots.at(i).num());
                    if (field == fields.constEnd())
                        continue;
                    for (const Misspelling& m : speller.misspelled(field->value, &verdicts))
                        issues.append({QStringLiteral("field"), page, field->name, m.word, m.start, field->value, {}, {}});
                }
        }

        if (!page_text)
            continue;
        // One run of the page serves its lines, the boxes of their words and its invisible text.
        const mupdf::PageTexts text = mupdf::page_texts(doc, page);
        PageLetters letters(text.letters);
        // These findings carry the line itself, which issue_is_current later searches for among
        // the page's current lines.
        for (const editing::TextLine& line :
             editing::text_lines(text.letters, page, {}, editing::cell_rules(mupdf::page_paths(doc, page))))
            for (const Misspelling& m : speller.misspelled(line.text, &verdicts))
                issues.append({QStringLiteral("page"), page, {}, m.word, m.start, line.text,
                               letters.word_box(m.word, line.rect), line});
        // Invisible findings carry no line; their text and box have to identify them later.
        for (const InvisibleLine& line : invisible_lines(text.spans))
            for (const Misspelling& m : speller.misspelled(line.text, &verdicts))
                issues.append({QStringLiteral("ocr"), page, {}, m.word, m.start, line.text,
                               letters.word_box(m.word, line.box), {}});
    }
    return issues;
}

QString replace_word(const QString& text, const Issue& issue, const QString& new_word)
{
    QString out = text;
    // The offset decides between repeated words: in "teh cat teh" with start 8, the second "teh"
    // is replaced and not the first.
    if (QStringView(text).mid(issue.start, issue.word.size()) == issue.word)
        return out.replace(issue.start, issue.word.size(), new_word);
    const qsizetype at = text.indexOf(issue.word);
    if (at < 0)
        return out;
    return out.replace(at, issue.word.size(), new_word);
}

bool issue_is_current(PdfSession& session, const Issue& issue)
{
    if (issue.page < 0 || issue.page >= session.page_count())
        return false;
    // The whole text must match, not only the word: an edit elsewhere in it makes the issue stale
    // as well.
    const auto word_at_start = [&](const QString& text) {
        return text == issue.text && QStringView(text).mid(issue.start, issue.word.size()) == issue.word;
    };
    if (issue.where == u"comment") {
        for (const MarkupItem& item : list_markup(session, QList<int>{issue.page}))
            if (item.item_id == issue.target)
                return word_at_start(comment_text(item));
        return false;
    }
    if (issue.where == u"field") {
        for (const forms::FormField& field : forms::list_fields(session))
            if (field.name == issue.target) {
                const QString* value = std::get_if<QString>(&field.value);
                return value && word_at_start(*value);
            }
        return false;
    }
    if (issue.where == u"page") {
        if (!issue.line)
            return false;
        const QList<editing::TextLine> lines = editing::text_lines(session, issue.page);
        // The stored line must equal one of the page's present lines, so a line that has moved
        // counts as stale even with its text unchanged.
        return std::find(lines.begin(), lines.end(), *issue.line) != lines.end() && word_at_start(issue.line->text);
    }
    if (issue.where == u"ocr") {
        if (!issue.rect)
            return false;
        // Several invisible lines may have the same text, so the place is compared too. Growing
        // the box by 1 allows for a word box reaching slightly over the line's edge.
        for (const InvisibleLine& line : invisible_lines(mupdf::extract_spans(session.doc(), issue.page)))
            if (word_at_start(line.text) && line.box.adjusted(-1, -1, 1, 1).intersects(*issue.rect))
                return true;
        return false;
    }
    // An unknown source counts as stale, so nothing gets rewritten on its account.
    return false;
}

}  // namespace vivuruzoriz::spelling
