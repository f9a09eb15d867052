/*
 * Finds the structure elements and property lists that describe content under given rectangles,
 * and removes their texts. placed_elements walks the structure tree, and take_tag_texts uses its
 * result while it edits dictionaries in the document; it returns the numbers of the BDC operators
 * whose lists stand inline in the content. without_span_texts cuts the texts out of those lists,
 * and with_span_actual_texts rewrites them through a callback. Both count BDC operators from 0, so
 * the numbers must belong to the very content passed in.
 */
#include "core/redaction/tag_texts.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/structure_chains.h"
#include "core/navigation/destinations.h"
#include "core/redaction/tokenizer.h"

#include <QSet>

#include <algorithm>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

const char* const DESCRIPTIONS[] = {"Alt", "ActualText", "E"};

bool describes(const Obj& element)
{
    // The presence of a key is enough here; its value is not looked at.
    return std::any_of(std::begin(DESCRIPTIONS), std::end(DESCRIPTIONS),
                       [&](const char* key) { return bool(element.get(key).raw()); });
}

// The element whose texts describe a piece inside `chain` (outermost first): the nearest one
// carrying a description, else the innermost.
Obj describing(const QList<Obj>& chain)
{
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (it->raw() && describes(*it))
            return *it;
    // The innermost element is returned even without a description, because take_tag_texts also
    // removes its title, /T.
    return chain.isEmpty() ? Obj() : chain.back();
}

void note(QStringList& texts, const QString& text)
{
    // Trimming comes before the comparison, so texts that differ only in outer white space are
    // listed once, in the order first met.
    const QString t = text.trimmed();
    if (!t.isEmpty() && !texts.contains(t))
        texts.append(t);
}

// Deletes the entries of `holder` under `keys` and notes those that are strings. A value of
// another type goes too, but leaves no text. A second call on the same dictionary finds nothing,
// so a holder listed twice does no harm.
void take(Obj& holder, const QList<const char*>& keys, QStringList& texts)
{
    for (const char* key : keys) {
        const Obj value = holder.get(key).resolve();
        if (!value)
            continue;
        if (value.is_string())
            note(texts, value.text());
        holder.del(key);
    }
}

bool same(const Obj& a, const Obj& b)
{
    return a.raw() == b.raw() || (a.is_indirect() && b.is_indirect() && a.num() == b.num());
}

// The layout box an element's attributes give it, in PDF space; empty when none.
QRectF layout_box(const Obj& element)
{
    const Obj attributes = element.get("A").resolve();
    // /A may be one attribute dictionary or an array of them; a single one is handled as a list of
    // length 1.
    for (int i = 0; i < (attributes.is_array() ? attributes.len() : 1); ++i) {
        const Obj a = attributes.is_array() ? attributes.at(i).resolve() : attributes;
        const Obj box = a.is_dict() ? a.get("BBox").resolve() : Obj();
        if (box.is_array() && box.len() == 4)
            return QRectF(QPointF(box.at(0).to_real(), box.at(1).to_real()), QPointF(box.at(2).to_real(), box.at(3).to_real()))
                .normalized();
    }
    return {};
}

// The tokenizer marks every bare word that is no number as "op". Without this test, the `true` in
// `/Span <</X true /ActualText (a)>> BDC` would pass for an operator, and the operands of BDC
// would seem to start after it, past the dictionary's opening.
bool is_operand_keyword(const QByteArray& op) { return op == "true" || op == "false" || op == "null"; }

// The token one past the value starting at `i` (a single token, or an array or dictionary
// with all it holds).
qsizetype value_end(const QList<Token>& tokens, qsizetype i, qsizetype limit)
{
    int depth = 0;
    for (; i < limit; ++i) {
        const QByteArray& kind = tokens[i].kind;
        if (kind == "dict_start" || kind == "arr_start")
            ++depth;
        else if (kind == "dict_end" || kind == "arr_end")
            --depth;
        // A single token leaves the depth at 0 and ends at once. For `[ (a) (b) ]` starting at
        // token 5, the depth stays 1 until the bracket at token 8 closes it, and 9 is returned.
        if (depth <= 0)
            return i + 1;
    }
    return limit;
}

// The byte ranges of the describing entries of the first dictionary among tokens [from, to).
void describing_entries(const mupdf::Document& doc, const QList<Token>& tokens, qsizetype from, qsizetype to,
                        QList<std::pair<qsizetype, qsizetype>>& cuts, QStringList* removed)
{
    // A BDC that names its property list has no dictionary among its operands, so nothing is cut
    // for it.
    while (from < to && tokens[from].kind != "dict_start")
        ++from;
    if (from >= to)
        return;
    const qsizetype end = value_end(tokens, from, to) - 1;  // the closing ">>"
    for (qsizetype i = from + 1; i < end;) {
        if (tokens[i].kind != "name") {
            ++i;
            continue;
        }
        const QByteArray key = tokens[i].value.mid(1);
        const qsizetype after = value_end(tokens, i + 1, end);
        if (key == "ActualText" || key == "Alt" || key == "E") {
            // The cut runs from the key to the end of its value. A key with no value before the
            // end gives after == i + 1, so the key alone is cut and there is no text to note.
            cuts.append({tokens[i].start, tokens[after - 1].end});
            if (removed && after - 1 > i) {
                QByteArray written;
                for (qsizetype k = i + 1; k < after; ++k)
                    written += tokens[k].value + ' ';
                // The value's tokens are joined and parsed as an object, so literal and hex
                // strings both come out as decoded text.
                const Obj value = mupdf::parse_object(doc, written);
                if (value.is_string())
                    note(*removed, value.text());
            }
        }
        // Jumping past the value keeps the keys of a nested dictionary from being taken for the
        // list's own.
        i = after;
    }
}

// A text string as a content stream writes it: UTF-16BE with its byte order mark, in hex.
QByteArray hex_text_string(const QString& text)
{
    QByteArray out = "<FEFF";
    // The added 0x10000 keeps the leading zeros: "A" is 0x0041, becomes 10041, and loses its first
    // digit to give 0041. Characters beyond 16 bits are written as their two surrogates.
    for (QChar c : text)
        out += QByteArray::number(c.unicode() | 0x10000, 16).mid(1).toUpper();
    return out + '>';
}

}  // namespace

QList<PlacedElement> placed_elements(const mupdf::Document& doc)
{
    QList<PlacedElement> found;
    if (!doc.is_pdf())
        return found;
    const Obj root = doc.catalog().get("StructTreeRoot").resolve();
    if (!root.is_dict())
        return found;
    // Damaged trees loop: each element is taken once, however it is reached.
    QList<Obj> stack{root};
    QSet<int> seen;
    while (!stack.isEmpty()) {
        const Obj ref = stack.takeLast();
        if (ref.is_indirect()) {
            if (seen.contains(ref.num()))
                continue;
            seen.insert(ref.num());
        }
        const Obj element = ref.resolve();
        if (!element.is_dict())
            continue;
        const Obj kids = element.get("K");
        const Obj list = kids.resolve();
        // Kids are pushed last to first, so that the stack gives them back in document order.
        // Marked-content numbers among them are dropped later, as they are no dictionaries.
        for (int i = list.is_array() ? list.len() - 1 : -1; i >= 0; --i)
            stack.append(list.at(i));
        // A lone kid is pushed as the unresolved reference, because the check for repeats needs
        // its object number.
        if (list.is_dict())
            stack.append(kids);
        // A single number in /K is a piece of content, so only a missing /K or an empty array
        // counts as owning nothing.
        const bool empty = !kids || (list.is_array() && list.len() == 0);
        if (!empty || !describes(element))
            continue;
        const QRectF box = layout_box(element);
        if (!box.isEmpty())
            found.append({ref, element.get("Pg").resolve(), box});
    }
    return found;
}

TakenTagTexts take_tag_texts(mupdf::Document& doc, int index, const QList<QRectF>& rects,
                             const QList<PlacedElement>& placed)
{
    if (!doc.is_pdf() || rects.isEmpty())
        return {};
    const mupdf::DescribedContent described = mupdf::described_content(doc, index, rects);
    QList<Obj> elements;
    for (const QList<Obj>& chain : described.chains) {
        const Obj chosen = describing(chain);
        // Many pieces of content share one element, which is listed once: by the same object or by
        // the same object number.
        if (chosen.raw() && std::none_of(elements.begin(), elements.end(), [&](const Obj& o) {
                return o.raw() == chosen.raw() || (o.is_indirect() && chosen.is_indirect() && o.num() == chosen.num());
            }))
            elements.append(chosen);
    }
    if (!placed.isEmpty()) {
        const Obj page = doc.page_object(index).resolve();
        const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, index);
        for (const PlacedElement& p : placed) {
            // Both pages are resolved, so the same pointer means the same page. The layout box is
            // in PDF space and must be brought into the space of `rects` before the two are
            // compared.
            if (p.page.raw() != page.raw() || !std::any_of(rects.begin(), rects.end(), [&](const QRectF& r) {
                    return r.intersects(to_page_space(boxes, p.box));
                }))
                continue;
            if (std::none_of(elements.begin(), elements.end(), [&](const Obj& o) { return same(o, p.element); }))
                elements.append(p.element.resolve());
        }
    }
    TakenTagTexts taken;
    for (Obj& element : elements)
        take(element, {"Alt", "ActualText", "E", "T"}, taken.texts);
    // Property lists lose only the describing keys; /T is taken from structure elements alone.
    for (Obj list : described.named)
        take(list, {"Alt", "ActualText", "E"}, taken.texts);
    taken.inline_spans = described.inline_spans;
    return taken;
}

QByteArray without_span_texts(const mupdf::Document& doc, const QByteArray& content, const QList<int>& spans,
                              QStringList* removed)
{
    if (spans.isEmpty())
        return content;
    const QList<Token> tokens = tokenize(content);
    QList<std::pair<qsizetype, qsizetype>> cuts;
    int ordinal = -1;
    qsizetype operands = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != "op" || is_operand_keyword(tokens[i].value))
            continue;
        // The ordinal must rise at every BDC, listed or not, and only there, so the comparison
        // with "BDC" has to come first. With spans {1} and three BDC operators, the second one is
        // edited.
        if (tokens[i].value == "BDC" && spans.contains(++ordinal))
            describing_entries(doc, tokens, operands, i, cuts, removed);
        // Whatever follows this operator is an operand of the next one.
        operands = i + 1;
    }
    if (cuts.isEmpty())
        return content;
    QByteArray out;
    qsizetype at = 0;
    // The cuts come in rising order and never overlap, since the tokens are read forwards and
    // values are skipped whole. Cuts 4–9 and 15–20 copy bytes 0–4, 9–15 and 20 to the end.
    for (const auto& [start, end] : cuts) {
        out += content.mid(at, start - at);
        at = end;
    }
    out += content.mid(at);
    return out;
}

QByteArray with_span_actual_texts(const mupdf::Document& doc, const QByteArray& content, const QList<int>& spans,
                                  const std::function<QString(const QString&)>& edit)
{
    if (spans.isEmpty())
        return content;
    const QList<Token> tokens = tokenize(content);
    // The bytes [start, end) are replaced by `with`; an empty `with` removes them.
    struct Change {
        qsizetype start, end;
        QByteArray with;
    };
    QList<Change> changes;
    int ordinal = -1;
    qsizetype operands = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind != "op" || is_operand_keyword(tokens[i].value))
            continue;
        if (tokens[i].value == "BDC" && spans.contains(++ordinal)) {
            qsizetype from = operands;
            while (from < i && tokens[from].kind != "dict_start")
                ++from;
            // Without a dictionary, `from` has reached the operator and `end` equals it, so the
            // loop below does not run.
            const qsizetype end = from < i ? value_end(tokens, from, i) - 1 : from;
            for (qsizetype k = from + 1; k < end;) {
                const qsizetype after = value_end(tokens, k + 1, end);
                if (tokens[k].kind == "name" && tokens[k].value == "/ActualText" && after - 1 > k) {
                    QByteArray written;
                    for (qsizetype v = k + 1; v < after; ++v)
                        written += tokens[v].value + ' ';
                    const mupdf::Obj value = mupdf::parse_object(doc, written);
                    if (value.is_string()) {
                        const QString old_text = value.text();
                        const QString new_text = edit(old_text);
                        // Removal starts at the key, but a replacement starts at the value and
                        // keeps the key: `/ActualText (abc)` edited to "A" becomes `/ActualText
                        // <FEFF0041>`.
                        if (new_text.isEmpty())
                            changes.append({tokens[k].start, tokens[after - 1].end, {}});
                        else if (new_text != old_text)
                            changes.append({tokens[k + 1].start, tokens[after - 1].end, hex_text_string(new_text)});
                    }
                }
                k = tokens[k].kind == "name" ? after : k + 1;
            }
        }
        operands = i + 1;
    }
    if (changes.isEmpty())
        return content;
    QByteArray out;
    qsizetype at = 0;
    for (const Change& c : std::as_const(changes)) {
        out += content.mid(at, c.start - at) + c.with;
        at = c.end;
    }
    out += content.mid(at);
    return out;
}

}  // namespace vivuruzoriz
