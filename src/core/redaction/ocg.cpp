#include "core/redaction/ocg.h"

#include "core/base/errors.h"
#include "core/mupdf/annots_appearance.h"
#include "core/pages/page_contents.h"
#include "core/redaction/tokenizer.h"

#include <algorithm>
#include <functional>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;


QSet<int> refs_of(const Obj& value)
{
    QSet<int> out;
    const Obj v = value.resolve();
    if (value.is_indirect() && !v.is_array()) {
        out.insert(value.num());
    } else if (v.is_array()) {
        for (int i = 0; i < v.len(); ++i)
            if (v.at(i).is_indirect())
                out.insert(v.at(i).num());
    }
    return out;
}

// Whether a visibility expression ([/And|/Or|/Not operand ...], each operand a group or a
// nested expression) shows its content with the groups in `hidden` off. Evaluated with a
// list of its own; an expression reached again through references, an unknown operator
// or a malformed one shows, as readers take it.
bool expression_shows(const Obj& expression, const QSet<int>& hidden)
{
    struct Frame {
        Obj list;
        QByteArray op;
        int next = 1;
        bool value = false;
    };
    QSet<int> entered;
    QList<Frame> stack;
    // Starts evaluating one expression; false when it cannot be read (it then shows).
    const auto enter = [&](const Obj& ref) {
        if (ref.is_indirect()) {
            if (entered.contains(ref.num()))
                return false;
            entered.insert(ref.num());
        }
        const Obj list = ref.resolve();
        if (!list.is_array() || list.len() < 2 || !list.at(0).resolve().is_name())
            return false;
        const QByteArray op = list.at(0).resolve().name();
        if (op != "And" && op != "Or" && op != "Not")
            return false;
        stack.append({list, op, 1, op == "And"});
        return true;
    };
    if (!enter(expression))
        return true;
    bool result = true;
    while (!stack.isEmpty()) {
        Frame& top = stack.last();
        if (top.next >= top.list.len()) {
            const bool shows = top.op == "Not" ? !top.value : top.value;
            stack.removeLast();
            if (stack.isEmpty()) {
                result = shows;
                break;
            }
            Frame& parent = stack.last();
            parent.value = parent.op == "And" ? parent.value && shows : (parent.op == "Or" ? parent.value || shows : shows);
            continue;
        }
        const Obj operand = top.list.at(top.next++);
        const Obj resolved = operand.resolve();
        bool shows = true;
        if (resolved.is_array()) {
            if (enter(operand))
                continue;
        } else if (operand.is_indirect() && resolved.get("Type").resolve().is_name("OCG")) {
            shows = !hidden.contains(operand.num());
        }
        top.value = top.op == "And" ? top.value && shows : (top.op == "Or" ? top.value || shows : shows);
    }
    return result;
}

// Whether the OCG or OCMD numbered num hides its content when the groups in `hidden` are off.
bool hides(const mupdf::Document& doc, int num, const QSet<int>& hidden)
{
    if (num <= 0)
        return false;
    const Obj o = doc.object(num).resolve();
    if (!o.is_dict())
        return false;
    const Obj type = o.get("Type").resolve();
    if (type.is_name("OCG"))
        return hidden.contains(num);
    if (!type.is_name("OCMD"))
        return false;
    // An expression, where there is one, decides in place of the members and policy.
    if (o.get("VE").resolve().is_array())
        return !expression_shows(o.get("VE"), hidden);
    const QSet<int> members = refs_of(o.get("OCGs"));
    if (members.isEmpty())
        return false;
    int visible = 0;
    for (int m : members)
        if (!hidden.contains(m))
            ++visible;
    const Obj policy = o.get("P").resolve();
    bool shows = visible > 0;  // AnyOn, and any unknown policy
    if (policy.is_name("AllOn"))
        shows = visible == int(members.size());
    else if (policy.is_name("AnyOff"))
        shows = visible < int(members.size());
    else if (policy.is_name("AllOff"))
        shows = visible == 0;
    return !shows;
}

// name -> object number for the references of a /Properties or /XObject map.
QHash<QByteArray, int> ref_map(const Obj& map)
{
    QHash<QByteArray, int> out;
    const Obj m = map.resolve();
    for (int i = 0; m.is_dict() && i < m.dict_len(); ++i) {
        const Obj v = m.value_at(i);
        if (v.is_indirect())
            out.insert(m.key_at(i), v.num());
    }
    return out;
}

// The page's resources, looked up its /Parent chain; the page's own (empty) entry otherwise.
Obj page_resources(const mupdf::Document& doc, int page)
{
    Obj node = doc.page_object(page);
    for (int level = 0; level <= 64 && node.is_dict(); ++level) {
        const Obj res = node.get("Resources").resolve();
        if (res.is_dict())
            return res;
        node = node.get("Parent").resolve();
    }
    return {};
}

struct Run {
    mupdf::Document& doc;
    const QSet<int>& hidden;
    QSet<int> visited;  // XObjects already handled in this run
    int count = 0;

    bool judge(int num) const { return hides(doc, num, hidden); }

    QSet<QByteArray> hidden_xobjects(const Obj& resources) const
    {
        QSet<QByteArray> out;
        const auto map = ref_map(resources.get("XObject"));
        for (auto it = map.begin(); it != map.end(); ++it) {
            const Obj oc = doc.object(it.value()).resolve().get("OC");
            if (oc.is_indirect() && judge(oc.num()))
                out.insert(it.key());
        }
        return out;
    }

    StrippedContent strip_one(const QByteArray& data, const Obj& resources, QSet<QByteArray>& hidden_x) const
    {
        hidden_x = resources.is_dict() ? hidden_xobjects(resources) : QSet<QByteArray>{};
        return strip_hidden_content(data,
                                    resources.is_dict() ? ref_map(resources.get("Properties")) : QHash<QByteArray, int>{},
                                    hidden_x, [this](int n) { return judge(n); });
    }

    // Strips one stream against its resources, then every form it reaches however deep,
    // each once per run: a list of forms still to do, never the C stack.
    StrippedContent strip(const QByteArray& data, const Obj& resources)
    {
        QSet<QByteArray> hidden_x;
        const StrippedContent out = strip_one(data, resources, hidden_x);
        struct Pending {
            Obj resources;
            QSet<QByteArray> hidden;
        };
        QList<Pending> todo{{resources, hidden_x}};
        while (!todo.isEmpty()) {
            const Pending next = todo.takeLast();
            if (!next.resources.is_dict())
                continue;
            const auto xobjects = ref_map(next.resources.get("XObject"));
            for (auto it = xobjects.begin(); it != xobjects.end(); ++it) {
                if (next.hidden.contains(it.key()) || visited.contains(it.value()))
                    continue;
                visited.insert(it.value());
                const Obj ref = doc.object(it.value());
                const Obj x = ref.resolve();
                if (!x.get("Subtype").resolve().is_name("Form") || !ref.is_stream())
                    continue;
                const Obj inner_resources = x.get("Resources").resolve();
                const StrippedContent inner = strip_one(ref.read_stream(), inner_resources, hidden_x);
                if (inner.cuts > 0) {
                    // A form is rewritten in place: the hidden content must go from every page that draws it.
                    doc.update_stream(ref, inner.data);
                    count += inner.cuts;
                }
                todo.append({inner_resources, hidden_x});
            }
        }
        return out;
    }

    // The appearance streams of an annotation that stays: each is a form like any other.
    void strip_appearances(const Obj& annot)
    {
        const Obj ap = annot.get("AP").resolve();
        for (int i = 0; ap.is_dict() && i < ap.dict_len(); ++i) {
            const Obj entry = ap.value_at(i);
            QList<Obj> streams;
            if (entry.is_indirect() && entry.is_stream()) {
                streams.append(entry);
            } else if (entry.resolve().is_dict()) {
                const Obj states = entry.resolve();
                for (int s = 0; s < states.dict_len(); ++s)
                    if (states.value_at(s).is_indirect() && states.value_at(s).is_stream())
                        streams.append(states.value_at(s));
            }
            for (const Obj& ref : streams) {
                if (visited.contains(ref.num()))
                    continue;
                visited.insert(ref.num());
                const StrippedContent stripped = strip(ref.read_stream(), ref.resolve().get("Resources").resolve());
                if (stripped.cuts > 0) {
                    doc.update_stream(ref, stripped.data);
                    count += stripped.cuts;
                }
            }
        }
    }
};

// What a cut block leaves of itself: the operators that change the graphics or text state
// (a pdfTeX literal moves the origin with a bare cm inside its block), so whatever is drawn
// after the block lands where it did. Painting becomes "n", so a clip the block set stays;
// text, pictures, shadings and marked-content tags go.
QByteArray state_of_block(const QList<Token>& tokens, qsizetype from, qsizetype to)
{
    static const QSet<QByteArray> keep = {
        "q",  "Q",  "cm", "w",  "J",  "j",  "M",  "d",  "ri", "i",  "gs", "CS", "cs", "SC", "SCN", "sc", "scn",
        "G",  "g",  "RG", "rg", "K",  "k",  "BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts", "Td", "TD",
        "Tm", "T*", "m",  "l",  "c",  "v",  "y",  "h",  "re", "W",  "W*", "BX", "EX", "d0", "d1"};
    static const QSet<QByteArray> paint = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"};
    QByteArray out;
    QList<QByteArray> operands;
    const auto put = [&out](const QByteArray& piece) {
        out += piece;
        out += ' ';
    };
    for (qsizetype i = from; i < to; ++i) {
        const Token& t = tokens[i];
        if (t.kind != "op") {
            operands.append(t.value);
            continue;
        }
        if (keep.contains(t.value)) {
            for (const QByteArray& o : operands)
                put(o);
            put(t.value);
        } else if (paint.contains(t.value)) {
            put("n");
        } else if (t.value == "'") {
            put("T*");
        } else if (t.value == "\"" && operands.size() >= 3) {
            put(operands[0] + " Tw " + operands[1] + " Tc T*");
        } else if (t.value == "\"") {
            put("T*");
        }
        operands.clear();
    }
    return out;
}

}  // namespace

QByteArray page_content(const mupdf::Document& doc, int page)
{
    const Obj contents = doc.page_object(page).get("Contents");
    const Obj resolved = contents.resolve();
    QByteArray out;
    if (resolved.is_array()) {
        for (int i = 0; i < resolved.len(); ++i) {
            const Obj el = resolved.at(i);
            if (el.is_indirect() && el.is_stream())
                out += el.read_stream() + '\n';
        }
    } else if (contents.is_indirect() && contents.is_stream()) {
        out = contents.read_stream();
    }
    return out;
}

StrippedContent strip_hidden_content(const QByteArray& data, const QHash<QByteArray, int>& properties,
                                     const QSet<QByteArray>& hidden_xobjects, const std::function<bool(int)>& hides_fn)
{
    const QList<Token> tokens = tokenize(data);
    struct Open {
        bool hidden;
        qsizetype start;  // token
    };
    QList<Open> stack;
    int depth = 0;
    // (first token, one past the last token); a hidden Do has no state to keep.
    QList<std::pair<qsizetype, qsizetype>> cuts;
    qsizetype outer_token = -1;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind != "op")
            continue;
        if (t.value == "BDC" || t.value == "BMC") {
            bool hidden = false;
            qsizetype start = i;
            if (t.value == "BDC" && i >= 2 && tokens[i - 2].kind == "name" && tokens[i - 2].value == "/OC" &&
                tokens[i - 1].kind == "name") {
                const QByteArray name = tokens[i - 1].value.mid(1);
                const auto it = properties.find(name);
                if (it != properties.end() && hides_fn(it.value())) {
                    hidden = true;
                    start = i - 2;
                }
            }
            stack.append({hidden, start});
            if (hidden && depth++ == 0)
                outer_token = start;
        } else if (t.value == "EMC") {
            if (stack.isEmpty())
                continue;
            const Open top = stack.takeLast();
            if (top.hidden && --depth == 0)
                cuts.append({top.start, i + 1});
        } else if (t.value == "Do" && depth == 0 && i >= 1 && tokens[i - 1].kind == "name" &&
                   hidden_xobjects.contains(tokens[i - 1].value.mid(1))) {
            cuts.append({i - 1, i + 1});
        }
    }
    if (depth > 0)
        cuts.append({outer_token, tokens.size()});
    if (cuts.isEmpty())
        return {data, 0};
    std::sort(cuts.begin(), cuts.end());
    QByteArray out;
    qsizetype at = 0;
    qsizetype done_token = 0;
    for (const auto& [first, last] : cuts) {
        if (first < done_token)
            continue;
        const qsizetype start = tokens[first].start;
        out += data.mid(at, start - at) + ' ' + state_of_block(tokens, first, last);
        at = tokens[last - 1].end;
        done_token = last;
    }
    out += data.mid(at);
    return {out, int(cuts.size())};
}

QSet<int> hidden_ocgs(const mupdf::Document& doc)
{
    const Obj props = doc.catalog().get("OCProperties").resolve();
    if (!props.is_dict())
        return {};
    const QSet<int> all = refs_of(props.get("OCGs"));
    const Obj d = props.get("D").resolve();
    const QSet<int> on = refs_of(d.get("ON"));
    const QSet<int> off = refs_of(d.get("OFF"));
    if (d.get("BaseState").resolve().is_name("OFF"))
        return all - on;
    return off;
}

int remove_hidden_layers(mupdf::Document& doc)
{
    const QSet<int> hidden = hidden_ocgs(doc);
    const bool had = static_cast<bool>(doc.catalog().get("OCProperties"));
    Run run{doc, hidden, {}, 0};
    // With every group on, a membership dictionary (all off, an expression with /Not) can
    // still hide its content: only a file without layer settings shows everything.
    if (had) {
        for (int p = 0; p < doc.page_count(); ++p) {
            const StrippedContent stripped = run.strip(page_content(doc, p), page_resources(doc, p));
            if (stripped.cuts > 0) {
                replace_contents(doc, p, stripped.data);
                run.count += stripped.cuts;
            }
            // Walking /Annots itself also finds entries MuPDF's own list leaves out.
            Obj annots = doc.page_object(p).get("Annots").resolve();
            bool changed = false;
            for (int i = annots.is_array() ? annots.len() - 1 : -1; i >= 0; --i) {
                const Obj annot = annots.at(i).resolve();
                const Obj oc = annot.get("OC");
                if (oc.is_indirect() && run.judge(oc.num())) {
                    annots.remove(i);
                    ++run.count;
                    changed = true;
                } else if (annot.is_dict()) {
                    run.strip_appearances(annot);
                }
            }
            if (changed)
                mupdf::sync_annots(doc, p);
        }
    }
    if (had)
        doc.catalog().del("OCProperties");
    return run.count;
}

int remove_layer_content(mupdf::Document& doc, const QSet<int>& layers, const QList<int>& pages)
{
    int count = 0;
    for (int p : pages) {
        if (p < 0 || p >= doc.page_count())
            throw PdfError(QStringLiteral("Page out of range."));
        const Obj resources = page_resources(doc, p);
        const StrippedContent stripped = strip_hidden_content(
            page_content(doc, p), resources.is_dict() ? ref_map(resources.get("Properties")) : QHash<QByteArray, int>{}, {},
            [&](int n) { return hides(doc, n, layers); });
        if (stripped.cuts > 0) {
            replace_contents(doc, p, stripped.data);
            count += stripped.cuts;
        }
    }
    return count;
}

}  // namespace vivuruzoriz
