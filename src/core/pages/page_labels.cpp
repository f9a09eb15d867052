#include "core/pages/page_labels.h"

#include "core/mupdf/content_objects.h"

#include <QSet>

#include <algorithm>
#include <map>

namespace vivuruzoriz {

using mupdf::Obj;

struct SavedPageLabels {
    bool present = false;
    int num = 0;         // the object /PageLabels referred to, 0 when it was direct
    QByteArray text;     // that object's text when saved
    mupdf::Document scratch = mupdf::Document::create();  // declared before the copy it holds
    Obj copy;            // a deep copy in scratch, for when num no longer means the same object
};

namespace {

const QStringList CODES = {"D", "r", "R", "a", "A", ""};

// Every /Nums pair of the number tree in key order; loops and bad entries are skipped.
// The walk keeps its own list of nodes: a file decides how deep the tree nests.
void collect_nums(const Obj& top, std::map<int, Obj>& out, QSet<int>& seen)
{
    QList<Obj> stack{top};
    while (!stack.isEmpty()) {
        const Obj node_in = stack.takeLast();
        if (node_in.is_indirect()) {
            if (seen.contains(node_in.num()))
                continue;
            seen.insert(node_in.num());
        }
        const Obj node = node_in.resolve();
        if (!node.is_dict())
            continue;
        const Obj nums = node.get("Nums").resolve();
        if (nums.is_array()) {
            for (int i = 0; i + 1 < nums.len(); i += 2) {
                const Obj key = nums.at(i).resolve();
                const Obj value = nums.at(i + 1).resolve();
                if (key.is_int() && value.is_dict())
                    out.emplace(int(key.to_int()), value);
            }
        }
        const Obj kids = node.get("Kids").resolve();
        if (kids.is_array()) {
            for (int i = kids.len() - 1; i >= 0; --i)
                stack.append(kids.at(i));
        }
    }
}

QString roman(int n)
{
    static const std::pair<int, const char*> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                        {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                        {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                        {1, "i"}};
    QString out;
    for (const auto& [value, text] : parts) {
        while (n >= value) {
            out += QLatin1String(text);
            n -= value;
        }
    }
    return out;
}

QString letters(int n)
{
    if (n < 1)
        return {};
    const QChar letter = QChar('a' + (n - 1) % 26);
    return QString((n - 1) / 26 + 1, letter);
}

// The object's text with every reference replaced by what it refers to, so that equal
// texts mean equal content however the objects are numbered.
QByteArray deep_text(const Obj& obj, int& budget, int depth = 0)
{
    // Loops in a damaged tree end at the depth or size bound.
    if (depth > 32 || --budget < 0)
        return "...";
    const Obj o = obj.resolve();
    if (o.is_dict()) {
        QByteArray out = "<<";
        for (int i = 0; i < o.dict_len(); ++i)
            out += '/' + o.key_at(i) + ' ' + deep_text(o.value_at(i), budget, depth + 1);
        return out + ">>";
    }
    if (o.is_array()) {
        QByteArray out = "[";
        for (int i = 0; i < o.len(); ++i)
            out += deep_text(o.at(i), budget, depth + 1) + ' ';
        return out + "]";
    }
    return mupdf::object_text(o);
}

QByteArray deep_text(const Obj& obj)
{
    int budget = 100000;
    return deep_text(obj, budget);
}

}  // namespace

QString format_number(const QString& style, int n)
{
    if (style == QLatin1String("D"))
        return QString::number(n);
    if (style == QLatin1String("r"))
        return roman(n);
    if (style == QLatin1String("R"))
        return roman(n).toUpper();
    if (style == QLatin1String("a"))
        return letters(n);
    if (style == QLatin1String("A"))
        return letters(n).toUpper();
    return {};  // prefix only, and styles this program does not know
}

QList<LabelRule> get_rules(PdfSession& session)
{
    std::map<int, Obj> nums;
    QSet<int> seen;
    collect_nums(session.doc().catalog().get("PageLabels"), nums, seen);
    QList<LabelRule> out;
    for (const auto& [start, dict] : nums) {
        LabelRule rule;
        rule.start = start;
        rule.style = QString::fromUtf8(dict.get("S").resolve().name());
        rule.prefix = dict.get("P").resolve().text();
        const Obj st = dict.get("St").resolve();
        rule.first = st.is_int() ? int(qMax<long long>(1, st.to_int())) : 1;
        out.append(rule);
    }
    return out;
}

QList<LabelRule> check_rules(const QList<LabelRule>& rules_in, int page_count)
{
    QList<LabelRule> rules = rules_in;
    std::sort(rules.begin(), rules.end(), [](const LabelRule& a, const LabelRule& b) { return a.start < b.start; });
    for (int i = 1; i < rules.size(); ++i) {
        if (rules[i].start == rules[i - 1].start)
            throw PdfError(QStringLiteral("Two label ranges start on the same page."));
    }
    for (const LabelRule& r : rules) {
        if (r.start < 0 || r.start >= page_count)
            throw PdfError(QStringLiteral("A label range starts on a page that doesn't exist."));
    }
    for (const LabelRule& r : rules) {
        if (!CODES.contains(r.style))
            throw PdfError(QStringLiteral("Unknown numbering style."));
    }
    return rules;
}

void set_rules(PdfSession& session, const QList<LabelRule>& rules_in)
{
    const QList<LabelRule> rules = check_rules(rules_in, session.page_count());

    mupdf::Document& doc = session.doc();
    Obj catalog = doc.catalog();
    if (rules.isEmpty()) {
        catalog.del("PageLabels");
        session.mark_modified();
        return;
    }
    Obj nums = doc.new_array(int(rules.size()) * 2);
    for (const LabelRule& r : rules) {
        Obj dict = doc.new_dict(3);
        if (!r.style.isEmpty())
            dict.put_name("S", r.style.toLatin1().constData());
        if (!r.prefix.isEmpty())
            dict.put_text("P", r.prefix);
        // The standard allows no number below 1.
        if (r.first != 1)
            dict.put_int("St", qMax(1, r.first));
        nums.push(mupdf::Document::new_int(r.start));
        nums.push(dict);
    }
    Obj tree = doc.new_dict(1);
    tree.put("Nums", nums);
    catalog.put("PageLabels", doc.add_object(tree));
    session.mark_modified();
}

QString label(PdfSession& session, int page) { return label(get_rules(session), page); }

QString label(const QList<LabelRule>& rules, int page)
{
    if (rules.isEmpty())
        return {};
    const LabelRule* rule = nullptr;
    for (const LabelRule& r : rules) {
        if (r.start <= page)
            rule = &r;
    }
    // Pages before every rule break the standard; they show their plain number.
    if (!rule)
        return QString::number(page + 1);
    return rule->prefix + format_number(rule->style, rule->first + (page - rule->start));
}

std::shared_ptr<const SavedPageLabels> save_page_labels(PdfSession& session)
{
    auto saved = std::make_shared<SavedPageLabels>();
    const Obj value = session.doc().catalog().get("PageLabels");
    if (!value)
        return saved;
    saved->present = true;
    if (value.is_indirect()) {
        saved->num = value.num();
        saved->text = deep_text(value);
    }
    mupdf::GraftMap map(saved->scratch);
    saved->copy = map.graft(value);
    return saved;
}

void restore_page_labels(PdfSession& session, const std::shared_ptr<const SavedPageLabels>& saved)
{
    mupdf::Document& doc = session.doc();
    Obj catalog = doc.catalog();
    if (!saved || !saved->present) {
        catalog.del("PageLabels");
    } else if (saved->num > 0 && mupdf::object_exists(doc, saved->num) &&
               deep_text(doc.object(saved->num)) == saved->text) {
        // The original object is still there unchanged: point at it again.
        catalog.put("PageLabels", doc.object(saved->num));
    } else {
        mupdf::GraftMap map(doc);
        catalog.put("PageLabels", map.graft(saved->copy));
    }
    session.mark_modified();
}

}  // namespace vivuruzoriz
