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

    // Strips one stream against its resources, then every form it draws, once per run.
    StrippedContent strip(const QByteArray& data, const Obj& resources, int depth)
    {
        const QSet<QByteArray> hidden_x = resources.is_dict() ? hidden_xobjects(resources) : QSet<QByteArray>{};
        const StrippedContent out = strip_hidden_content(
            data, resources.is_dict() ? ref_map(resources.get("Properties")) : QHash<QByteArray, int>{}, hidden_x,
            [this](int n) { return judge(n); });
        if (!resources.is_dict() || depth > 32)
            return out;
        const auto xobjects = ref_map(resources.get("XObject"));
        for (auto it = xobjects.begin(); it != xobjects.end(); ++it) {
            if (hidden_x.contains(it.key()) || visited.contains(it.value()))
                continue;
            visited.insert(it.value());
            const Obj ref = doc.object(it.value());
            const Obj x = ref.resolve();
            if (!x.get("Subtype").resolve().is_name("Form") || !ref.is_stream())
                continue;
            const StrippedContent inner = strip(ref.read_stream(), x.get("Resources").resolve(), depth + 1);
            if (inner.cuts > 0) {
                // A form is rewritten in place: the hidden content must go from every page that draws it.
                doc.update_stream(ref, inner.data);
                count += inner.cuts;
            }
        }
        return out;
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
    if (!hidden.isEmpty()) {
        for (int p = 0; p < doc.page_count(); ++p) {
            const StrippedContent stripped = run.strip(page_content(doc, p), page_resources(doc, p), 0);
            if (stripped.cuts > 0) {
                replace_contents(doc, p, stripped.data);
                run.count += stripped.cuts;
            }
            // Walking /Annots itself also finds entries MuPDF's own list leaves out.
            Obj annots = doc.page_object(p).get("Annots").resolve();
            bool changed = false;
            for (int i = annots.is_array() ? annots.len() - 1 : -1; i >= 0; --i) {
                const Obj oc = annots.at(i).resolve().get("OC");
                if (oc.is_indirect() && run.judge(oc.num())) {
                    annots.remove(i);
                    ++run.count;
                    changed = true;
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
