#include "core/editing/kept_tags.h"

#include "core/base/error_log.h"
#include "core/editing/page_space.h"
#include "core/editing/remove_lines.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/page_paths.h"
#include "core/pages/page_contents.h"
#include "core/redaction/tokenizer.h"

#include <algorithm>

namespace vivuruzoriz::editing {
namespace {

using mupdf::Obj;

// What a content filter takes off a structure element whose letters it removes.
constexpr const char* FILTERED_ENTRIES[] = {"T", "E", "Alt", "Lang", "ActualText"};

// One marked-content sequence with an MCID, as a walk over content streams met it.
struct Sequence {
    int mcid = -1;
    QByteArray tag;
    QByteArray properties;
    int stream = 0;            // where its BDC stands
    qsizetype bdc_start = 0;   // its operands' first byte
    qsizetype bdc_end = 0;
    int emc_stream = -1;       // where its EMC stands; -1 while open
    qsizetype emc_start = 0;
    qsizetype emc_end = 0;
    bool text = false;         // shows text
    bool in_text_object = false;  // its EMC stands between BT and ET
    Matrix ctm;                // the transform in force at its EMC
};

bool shows_text(const QByteArray& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

// Follows q, Q and cm: the transform in force as the content runs. False for other operators.
bool follows_transform(const QByteArray& op, const QList<Token>& operands, QList<Matrix>& saved, Matrix& ctm)
{
    if (op == "q") {
        saved.append(ctm);
    } else if (op == "Q") {
        if (!saved.isEmpty())
            ctm = saved.takeLast();
    } else if (op == "cm" && operands.size() >= 6) {
        const auto n = [&](qsizetype i) { return operands[operands.size() - 6 + i].value.toDouble(); };
        ctm = concat(Matrix{n(0), n(1), n(2), n(3), n(4), n(5)}, ctm);
    } else {
        return op == "cm";  // one without its six numbers changes nothing
    }
    return true;
}

// The MCID sequences of the streams, drawn one after the other, in the order they open.
// Named property lists are looked up in `properties`.
QList<Sequence> sequences(const mupdf::Document& doc, const QList<QByteArray>& streams, const Obj& properties)
{
    QList<Sequence> out;
    QList<int> open;  // indices into out; -1 for marked content without an MCID
    QList<Matrix> saved;
    Matrix ctm;
    bool in_text = false;
    for (int s = 0; s < streams.size(); ++s) {
        const QByteArray& data = streams[s];
        QList<Token> operands;
        for (const Token& t : tokenize(data)) {
            if (t.kind != "op") {
                operands.append(t);
                continue;
            }
            const QByteArray& op = t.value;
            if (follows_transform(op, operands, saved, ctm)) {
                // the transform is followed
            } else if (op == "BT") {
                in_text = true;
            } else if (op == "ET") {
                in_text = false;
            } else if (op == "BMC") {
                open.append(-1);
            } else if (op == "BDC") {
                std::optional<int> mcid;
                Sequence seq;
                if (operands.size() >= 2 && operands.front().kind == "name") {
                    seq.tag = operands.front().value;
                    const Token& second = operands[1];
                    Obj dict;
                    try {
                        if (second.kind == "dict_start") {
                            seq.properties = data.mid(second.start, operands.back().end - second.start);
                            dict = mupdf::parse_object(doc, seq.properties);
                        } else if (second.kind == "name" && properties.is_dict()) {
                            dict = properties.get(second.value.mid(1).constData()).resolve();
                            seq.properties = mupdf::object_text(dict);
                        }
                    } catch (const PdfError&) {
                        dict = Obj();
                    }
                    if (dict.is_dict() && dict.get("MCID").is_int())
                        mcid = int(dict.get("MCID").to_int());
                }
                if (mcid) {
                    seq.mcid = *mcid;
                    seq.stream = s;
                    seq.bdc_start = operands.front().start;
                    seq.bdc_end = t.end;
                    out.append(seq);
                    open.append(int(out.size() - 1));
                } else {
                    open.append(-1);
                }
            } else if (op == "EMC") {
                const int closed = open.isEmpty() ? -1 : open.takeLast();
                if (closed >= 0) {
                    Sequence& seq = out[closed];
                    seq.emc_stream = s;
                    seq.emc_start = t.start;
                    seq.emc_end = t.end;
                    seq.in_text_object = in_text;
                    seq.ctm = ctm;
                }
            } else if (shows_text(op)) {
                const auto inner = std::find_if(open.crbegin(), open.crend(), [](int i) { return i >= 0; });
                if (inner != open.crend())
                    out[*inner].text = true;
            }
            operands.clear();
        }
    }
    return out;
}

Obj page_properties(const mupdf::Document& doc, int page)
{
    const Obj resources = doc.page_object(page).get_inheritable("Resources").resolve();
    return resources.is_dict() ? resources.get("Properties").resolve() : Obj();
}

// The page's entry of the structure tree's parent tree: its structure elements by MCID.
Obj parent_tree_entry(const mupdf::Document& doc, int page)
{
    const Obj key = doc.page_object(page).get("StructParents");
    if (!key.is_int())
        return {};
    const long long wanted = key.to_int();
    QList<Obj> nodes{doc.catalog().get_path("StructTreeRoot/ParentTree")};
    QSet<int> visited;
    while (!nodes.isEmpty()) {
        const Obj node = nodes.takeLast().resolve();
        if (!node.is_dict())
            continue;
        const Obj nums = node.get("Nums").resolve();
        for (int i = 0; nums.is_array() && i + 1 < nums.len(); i += 2)
            if (nums.at(i).to_int() == wanted)
                return nums.at(i + 1).resolve();
        const Obj kids = node.get("Kids").resolve();
        for (int i = 0; kids.is_array() && i < kids.len(); ++i) {
            const Obj kid = kids.at(i);
            if (kid.is_indirect() && visited.contains(kid.num()))
                continue;
            if (kid.is_indirect())
                visited.insert(kid.num());
            const Obj limits = kid.resolve().get("Limits").resolve();
            if (limits.is_array() && limits.len() == 2 &&
                (wanted < limits.at(0).to_int() || wanted > limits.at(1).to_int()))
                continue;
            nodes.append(kid);
        }
    }
    return {};
}

bool is_wrapper(const QByteArray& data) { return data == "q\n" || data == "\nQ\n"; }

// An element's actual text after some of its lines changed: each old line's words, found in
// it, give way to the new ones. None when a line's words can't be found there, or when nothing
// is left of what stood for the untouched letters.
std::optional<QString> retold_text(const QString& actual, const QList<std::pair<QString, QString>>& changes)
{
    QString text = actual.simplified();
    QString untouched = text;
    for (const auto& [was, now] : changes) {
        const QString old = was.simplified();
        const qsizetype at = text.indexOf(old);
        if (old.isEmpty() || at < 0 || text.indexOf(old, at + 1) >= 0)
            return std::nullopt;
        text = (text.left(at) + now.simplified() + text.mid(at + old.size())).simplified();
        if (const qsizetype own = untouched.indexOf(old); own >= 0)
            untouched.remove(own, old.size());
    }
    if (untouched.simplified().isEmpty())
        return std::nullopt;
    return text;
}

}  // namespace

QByteArray without_mcids(const mupdf::Document& doc, const QByteArray& content, const Obj& resources)
{
    const Obj properties = resources.resolve().is_dict() ? resources.resolve().get("Properties").resolve() : Obj();
    QList<std::pair<qsizetype, qsizetype>> cuts;
    for (const Sequence& seq : sequences(doc, {content}, properties)) {
        cuts.append({seq.bdc_start, seq.bdc_end});
        if (seq.emc_stream == 0)
            cuts.append({seq.emc_start, seq.emc_end});
    }
    std::sort(cuts.begin(), cuts.end());
    QByteArray out = content;
    for (auto it = cuts.crbegin(); it != cuts.crend(); ++it)
        out.replace(it->first, it->second - it->first, " ");
    return out;
}

void keep_content_place(mupdf::Document& doc, int page, const TextLine& line, const std::optional<QSet<int>>& drawn)
{
    Obj page_obj = doc.page_object(page);
    const QList<Obj> refs = vivuruzoriz::content_streams(page_obj);
    QList<int> added;
    QByteArray written;
    bool base_seen = false;
    for (int i = 0; i < refs.size(); ++i) {
        const QByteArray data = refs[i].read_stream();
        if (is_wrapper(data))
            continue;
        if (drawn ? !drawn->contains(refs[i].num()) : base_seen) {
            added.append(i);
            written += data;
        }
        base_seen = true;
    }
    if (added.isEmpty())
        return;
    const Matrix to_unrotated = invert(mupdf::unrotated_to_pdf(doc, page));
    const QPointF d = line.direction;
    const double base = across(line.origin, d);
    // The walk keeps the transform and the text line matrix; the first place that moves the
    // text past the line's baseline, in the stretch of the page the line stood in (its column),
    // takes the edit.
    const double from = -end_along(line.rect, -d) - 2 * line.size;
    const double to = end_along(line.rect, d);
    // The streams are one content: the state carries from one into the next.
    QList<Matrix> saved;
    Matrix ctm;
    Matrix tlm;
    double leading = 0;
    bool in_text = false;
    // The clip in force, as the box around its paths on the page: a place inside a clip that
    // leaves out the line (a header's band, another cell) would hide what is written there.
    std::optional<QRectF> clip;
    QList<std::optional<QRectF>> saved_clips;
    std::optional<std::pair<QPointF, QPointF>> path;  // its corners, least and most
    const auto on_page = [&](double x, double y) { return apply(to_unrotated, apply(ctm, QPointF(x, y))); };
    const auto add_to_path = [&](const QPointF& p) {
        if (!path)
            path = {p, p};
        path = {{std::min(path->first.x(), p.x()), std::min(path->first.y(), p.y())},
                {std::max(path->second.x(), p.x()), std::max(path->second.y(), p.y())}};
    };
    const QRectF needed = line.rect.adjusted(1, 1, -1, -1);
    const auto past = [&](const Matrix& m) {
        const QPointF at = apply(to_unrotated, apply(concat(m, ctm), QPointF(0, 0)));
        return across(at, d) > base + 0.5 * line.size && along(at, d) >= from && along(at, d) <= to &&
               (!clip || clip->contains(needed));
    };
    for (int s = 0; s < refs.size(); ++s) {
        if (added.contains(s))
            continue;
        const QByteArray data = refs[s].read_stream();
        QList<Token> operands;
        std::optional<std::pair<qsizetype, QByteArray>> place;
        for (const Token& t : tokenize(data)) {
            if (t.kind != "op") {
                operands.append(t);
                continue;
            }
            const QByteArray& op = t.value;
            const auto n = [&](qsizetype i) { return operands[operands.size() - 6 + i].value.toDouble(); };
            const qsizetype op_start = operands.isEmpty() ? t.start : operands.front().start;
            const auto number = [&](qsizetype i) { return operands[i].value.toDouble(); };
            if (op == "q") {
                saved_clips.append(clip);
            } else if (op == "Q" && !saved_clips.isEmpty()) {
                clip = saved_clips.takeLast();
            }
            if (follows_transform(op, operands, saved, ctm)) {
                // the transform is followed
            } else if ((op == "m" || op == "l") && operands.size() >= 2) {
                add_to_path(on_page(number(operands.size() - 2), number(operands.size() - 1)));
            } else if ((op == "c" || op == "v" || op == "y") && operands.size() >= 4) {
                for (qsizetype i = op == "c" && operands.size() >= 6 ? operands.size() - 6 : operands.size() - 4;
                     i + 1 < operands.size(); i += 2)
                    add_to_path(on_page(number(i), number(i + 1)));
            } else if (op == "re" && operands.size() >= 4) {
                const qsizetype i = operands.size() - 4;
                for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}})
                    add_to_path(on_page(number(i) + x * number(i + 2), number(i + 1) + y * number(i + 3)));
            } else if (op == "W" || op == "W*") {
                const QRectF box = path ? QRectF(path->first, path->second) : QRectF();
                clip = clip ? clip->intersected(box) : box;
            } else if (op == "n" || op == "f" || op == "F" || op == "f*" || op == "S" || op == "s" || op == "B" ||
                       op == "B*" || op == "b" || op == "b*") {
                path.reset();
            } else if (op == "BT") {
                in_text = true;
                tlm = Matrix{};
            } else if (op == "ET") {
                in_text = false;
            } else if (op == "TL" && !operands.isEmpty()) {
                leading = operands.back().value.toDouble();
            } else if (in_text && (op == "Td" || op == "TD" || op == "Tm" || op == "T*" || op == "'" || op == "\"")) {
                Matrix next = tlm;
                if ((op == "Td" || op == "TD") && operands.size() >= 2) {
                    const double tx = operands[operands.size() - 2].value.toDouble();
                    const double ty = operands.back().value.toDouble();
                    next = concat(Matrix{1, 0, 0, 1, tx, ty}, tlm);
                    if (op == "TD")
                        leading = -ty;
                } else if (op == "Tm" && operands.size() >= 6) {
                    next = Matrix{n(0), n(1), n(2), n(3), n(4), n(5)};
                } else if (op == "T*" || op == "'" || op == "\"") {
                    next = concat(Matrix{1, 0, 0, 1, 0, -leading}, tlm);
                }
                if (past(next)) {
                    // Inside the text object: closed for the edit, then opened again where it
                    // was, drawn in the page's own space with the default colours and text state.
                    place = {op_start, "ET q " + cm_operator(invert(ctm)) +
                                           " 0 g 0 G 0 Tc 0 Tw 100 Tz 0 TL 0 Ts 0 Tr\n" + written + "Q\nBT " +
                                           cm_operator(tlm).chopped(2) + "Tm\n"};
                    break;
                }
                tlm = next;
            }
            operands.clear();
        }
        if (!place)
            continue;
        QByteArray into = data;
        into.insert(place->first, place->second);
        QList<Obj> list = refs;
        list[s] = doc.add_stream(into, doc.new_dict());
        Obj contents = doc.new_array();
        for (int i = 0; i < list.size(); ++i)
            if (!added.contains(i))
                contents.push(list[i]);
        page_obj.put("Contents", contents);
        return;
    }
}

bool KeptTags::tagged(const mupdf::Document& doc, int page)
{
    return doc.page_object(page).get("StructParents").is_int() && doc.catalog().get("StructTreeRoot").is_dict();
}

QSet<int> KeptTags::content_streams(const mupdf::Document& doc, int page)
{
    QSet<int> out;
    for (const Obj& ref : vivuruzoriz::content_streams(doc.page_object(page)))
        out.insert(ref.num());
    return out;
}

KeptTags::KeptTags(mupdf::Document& doc, int page, const QList<TextLine>& lines) : doc_(doc), page_(page)
{
    homes_.resize(lines.size());
    for (const TextLine& l : lines)
        texts_.append(l.text);
    const Obj elements = parent_tree_entry(doc, page);
    if (!elements.is_array())
        return;
    // Before anything lifts or cuts letters: both filter the page, and the filter edits the
    // elements of the letters it drops.
    QSet<int> seen;
    for (int i = 0; i < elements.len(); ++i) {
        const Obj ref = elements.at(i);
        const Obj element = ref.resolve();
        if (!element.is_dict())
            continue;
        if (ref.is_indirect() && seen.contains(ref.num())) {
            for (Element& known : elements_)
                if (known.element.raw() == element.raw())
                    known.mcids.append(i);
            continue;
        }
        if (ref.is_indirect())
            seen.insert(ref.num());
        Element kept{element, {}, {i}};
        for (const char* key : FILTERED_ENTRIES)
            kept.entries.append({key, element.get(key)});
        elements_.append(kept);
    }
    const Obj properties = page_properties(doc, page);
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QList<Glyph> glyphs = line_glyphs(doc, page, lines[n]);
        if (glyphs.isEmpty())
            continue;
        QRectF area;
        QList<QPointF> origins;
        QList<char32_t> characters;
        double largest = 0;
        for (const Glyph& g : glyphs) {
            area = area.isNull() ? g.box : area.united(g.box);
            origins.append(g.at);
            characters.append(g.c);
            largest = std::max(largest, g.size);
        }
        area.adjust(-largest, -largest, largest, largest);
        // The page's content cut down to the line's letters keeps only the marked content
        // around them.
        const mupdf::LiftedLetters lifted = mupdf::lift_letters(doc, page, {area}, origins, characters);
        for (const Sequence& seq : sequences(doc, {lifted.content}, properties))
            if (seq.text) {
                homes_[n] = Home{seq.mcid, seq.tag, seq.properties};
                break;
            }
    }
}

KeptTags::~KeptTags()
{
    try {
        for (Element& kept : elements_)
            for (const auto& [key, value] : kept.entries) {
                if (!kept.retold.isEmpty() && key == "ActualText") {
                    const std::optional<QString> rest =
                        value ? retold_text(value.resolve().text(), kept.retold) : std::nullopt;
                    if (rest)
                        kept.element.put("ActualText", mupdf::Document::new_text(*rest));
                    else if (kept.element.get("ActualText"))
                        kept.element.del("ActualText");
                    continue;
                }
                if (value)
                    kept.element.put(key.constData(), value);
                else if (kept.element.get(key.constData()))
                    kept.element.del(key.constData());
            }
    } catch (...) {
        log_recovered(QStringLiteral("Putting back structure element entries after an edit"), std::current_exception(),
                      QStringLiteral("The page is right; an element keeps its entries as the content filter left them."));
    }
}

void KeptTags::text_changed(int line, const QString& now)
{
    if (line < 0 || line >= homes_.size() || !homes_[line])
        return;
    for (Element& kept : elements_)
        if (kept.mcids.contains(homes_[line]->mcid))
            kept.retold.append({texts_[line], now});
}

void KeptTags::keep(int line, const std::optional<QSet<int>>& drawn)
{
    if (line < 0 || line >= homes_.size() || !homes_[line])
        return;
    const Home& home = *homes_[line];
    Obj page = doc_.page_object(page_);
    const QList<Obj> refs = vivuruzoriz::content_streams(page);
    QList<QByteArray> data;
    for (const Obj& ref : refs)
        data.append(ref.read_stream());
    // What the edit drew: the streams added since `drawn`, or after the one the cut left.
    QList<int> added;
    bool base_seen = false;
    for (int i = 0; i < refs.size(); ++i) {
        if (is_wrapper(data[i]))
            continue;
        if (drawn ? !drawn->contains(refs[i].num()) : base_seen)
            added.append(i);
        base_seen = true;
    }
    if (added.isEmpty())
        return;
    QByteArray written;
    QList<QByteArray> base;
    QList<int> base_index;
    for (int i = 0; i < refs.size(); ++i) {
        if (added.contains(i)) {
            written += data[i];
        } else {
            base.append(data[i]);
            base_index.append(i);
        }
    }
    const QList<Sequence> seqs = sequences(doc_, base, page_properties(doc_, page_));
    const auto at = std::find_if(seqs.cbegin(), seqs.cend(), [&](const Sequence& s) { return s.mcid == home.mcid; });
    QList<Obj> list = refs;
    if (at != seqs.cend() && at->emc_stream >= 0 && !at->in_text_object) {
        // In its place: drawn in the page's own space and with the default colours and text
        // state, as it was written to be drawn after the page's content.
        QByteArray& into = base[at->emc_stream];
        into.insert(at->emc_start, "q " + cm_operator(invert(at->ctm)) + " 0 g 0 G 0 Tc 0 Tw 100 Tz 0 TL 0 Ts 0 Tr\n" +
                                       written + "Q\n");
        list[base_index[at->emc_stream]] = doc_.add_stream(into, doc_.new_dict());
        written.clear();
    } else if (at != seqs.cend()) {
        // Inside a text object new text can't go in: an emptied marked content gives up its
        // MCID to the text written after the page's content.
        if (at->text || at->emc_stream != at->stream)
            return;
        QByteArray& from = base[at->stream];
        from.remove(at->emc_start, at->emc_end - at->emc_start);
        from.remove(at->bdc_start, at->bdc_end - at->bdc_start);
        list[base_index[at->stream]] = doc_.add_stream(from, doc_.new_dict());
    }
    if (!written.isEmpty())
        written = home.tag + " " + (home.properties.isEmpty() ? QByteArray("<</MCID ") + QByteArray::number(home.mcid) + ">>"
                                                              : home.properties) +
                  " BDC\n" + written + "EMC\n";
    Obj contents = doc_.new_array();
    for (int i = 0; i < list.size(); ++i) {
        if (!added.contains(i))
            contents.push(list[i]);
        else if (i == added.front() && !written.isEmpty())
            contents.push(doc_.add_stream(written, doc_.new_dict()));
    }
    page.put("Contents", contents);
}

}  // namespace vivuruzoriz::editing
