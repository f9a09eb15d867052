#include "core/redaction/held_texts.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/redaction/ocg.h"
#include "core/redaction/tokenizer.h"
#include "core/text/case_fold.h"
#include "core/text/format_chars.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <utility>
#include <vector>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

QString utf16be(const QByteArray& b)
{
    QString out;
    for (qsizetype i = 0; i + 1 < b.size(); i += 2)
        out.append(QChar(char16_t((uchar(b[i]) << 8) | uchar(b[i + 1]))));
    return out;
}

std::optional<QString> strict_utf8(const QByteArray& b)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decoder(b);
    if (decoder.hasError())
        return std::nullopt;
    return s;
}

// The ways a file's bytes can spell text: a byte-order mark says which; without one, a
// string is PDFDocEncoding (read as Latin-1, which it matches for letters) or, in files
// that ignore the rule, UTF-8.
QStringList decodings(const QByteArray& b)
{
    if (b.startsWith("\xfe\xff"))
        return {utf16be(b.mid(2))};
    if (b.startsWith("\xff\xfe")) {
        QByteArray swapped = b.mid(2);
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        return {utf16be(swapped)};
    }
    if (b.startsWith("\xef\xbb\xbf"))
        return {QString::fromUtf8(b.mid(3))};
    QStringList out{QString::fromLatin1(b)};
    if (const std::optional<QString> utf8 = strict_utf8(b); utf8 && *utf8 != out.first())
        out.append(*utf8);
    return out;
}

// Markup (rich text, XMP, XFA) read as its words: tags out, character references in.
QString without_markup(const QString& text)
{
    static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
    static const QRegularExpression reference(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    QString out = text;
    out.replace(tag, QStringLiteral(" "));
    QString decoded;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = reference.globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        decoded += out.mid(from, m.capturedStart() - from);
        const QString code = m.captured(1);
        uint value = 0;
        if (code.startsWith(QLatin1String("#x")))
            value = code.mid(2).toUInt(nullptr, 16);
        else if (code.startsWith(QLatin1Char('#')))
            value = code.mid(1).toUInt();
        else if (code == QLatin1String("amp"))
            value = '&';
        else if (code == QLatin1String("lt"))
            value = '<';
        else if (code == QLatin1String("gt"))
            value = '>';
        else if (code == QLatin1String("quot"))
            value = '"';
        else if (code == QLatin1String("apos"))
            value = '\'';
        else if (code == QLatin1String("nbsp"))
            value = ' ';
        if (value > 0 && value <= 0x10FFFF)
            decoded += QString::fromUcs4(reinterpret_cast<const char32_t*>(&value), 1);
        else
            decoded += m.captured(0);
        from = m.capturedEnd();
    }
    decoded += out.mid(from);
    return decoded;
}

// A text with every spelling of it a reader may turn it into: markup read and
// percent-escapes (link addresses) undone.
QStringList readings(const QString& text)
{
    QStringList out{text};
    if (text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('&')))
        out.append(without_markup(text));
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        if (!out[i].contains(QLatin1Char('%')))
            continue;
        const QByteArray unescaped = QByteArray::fromPercentEncoding(out[i].toUtf8());
        out.append(strict_utf8(unescaped).value_or(QString::fromLatin1(unescaped)));
    }
    return out;
}

QByteArray string_token_bytes(const Token& t)
{
    if (t.kind == "hex") {
        QByteArray digits;
        for (char c : t.value.mid(1, t.value.size() - 2))
            if (!is_pdf_whitespace(c))
                digits += c;
        if (digits.size() % 2)
            digits += '0';
        return QByteArray::fromHex(digits);
    }
    // A literal string: escapes undone, the outer parentheses dropped.
    const QByteArray& b = t.value;
    QByteArray out;
    for (qsizetype at = 1; at + 1 < b.size(); ++at) {
        const char c = b[at];
        if (c != '\\' || at + 2 >= b.size()) {
            out += c;
            continue;
        }
        const char e = b[++at];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case '\r':
            if (at + 2 < b.size() && b[at + 1] == '\n')
                ++at;
            break;
        case '\n': break;
        default:
            if (e >= '0' && e <= '7') {
                int v = e - '0';
                for (int k = 0; k < 2 && at + 2 < b.size() && b[at + 1] >= '0' && b[at + 1] <= '7'; ++k)
                    v = v * 8 + (b[++at] - '0');
                out += char(v & 0xff);
            } else {
                out += e;
            }
        }
    }
    return out;
}

bool is_show_operator(const QByteArray& op) { return op == "Tj" || op == "TJ" || op == "'" || op == "\""; }

QString of_page(const char* what, int page) { return QStringLiteral("%1 on page %2").arg(QLatin1String(what)).arg(page + 1); }

class Reader {
public:
    Reader(const mupdf::Document& doc, const QSet<QByteArray>& apart, const QHash<int, QList<QByteArray>>& printed)
        : doc_(doc), apart_(apart), printed_(printed)
    {
    }

    QList<HeldText> run()
    {
        find_places();
        for (int p = 0; p < doc_.page_count(); ++p)
            guarded(QStringLiteral("Reading a page's drawing for the redaction check"), [&] { read_page_content(p); });
        const int count = doc_.xref_len();
        for (int n = 1; n < count; ++n)
            guarded(QStringLiteral("Reading an object for the redaction check"), [&] { read_object(n); });
        const Obj info = doc_.trailer().get("Info");
        if (info && !info.is_indirect())
            read_values(info, 0, QStringLiteral("document properties"));
        return std::move(out_);
    }

private:
    template <class F>
    static void guarded(const QString& what, F&& f)
    {
        try {
            f();
        } catch (const PdfError&) {
            log_recovered(what, std::current_exception(), QStringLiteral("The byte search still covers what is passed over."));
        }
    }

    void add(const QString& holder, const QString& text, std::optional<int> shown_on = std::nullopt, bool plain = false)
    {
        for (const QString& reading : readings(text)) {
            const QString compact = compact_text(reading);
            if (!compact.isEmpty())
                out_.append({holder, compact, shown_on, plain});
        }
    }

    void add_bytes(const QString& holder, const QByteArray& bytes, bool plain = false)
    {
        if (apart_.contains(bytes))
            return;
        for (const QString& text : decodings(bytes))
            add(holder, text, std::nullopt, plain);
    }

    // Who points at each object first, pages and their annotations, the catalog and the
    // document properties: what the holders are named after.
    void find_places()
    {
        catalog_ = doc_.trailer().get("Root").num();
        info_ = doc_.trailer().get("Info").num();
        for (int p = 0; p < doc_.page_count(); ++p) {
            guarded(QStringLiteral("Placing a page's annotations for the redaction check"), [&] {
                const Obj page = doc_.page_object(p);
                if (page.is_indirect())
                    page_of_.insert(page.num(), p);
                const Obj contents = page.get("Contents");
                const Obj list = contents.resolve();
                if (contents.is_indirect() && !list.is_array())
                    page_contents_.insert(contents.num());
                for (int i = 0; list.is_array() && i < list.len(); ++i)
                    if (list.at(i).is_indirect())
                        page_contents_.insert(list.at(i).num());
                const Obj annots = page.get("Annots").resolve();
                for (int i = 0; annots.is_array() && i < annots.len(); ++i)
                    if (annots.at(i).is_indirect() && !annot_page_.contains(annots.at(i).num()))
                        annot_page_.insert(annots.at(i).num(), p);
            });
        }
        const int count = doc_.xref_len();
        for (int n = 1; n < count; ++n) {
            guarded(QStringLiteral("Reading an object's links for the redaction check"), [&] {
                walk(doc_.object(n).resolve(), [&](const Obj& value, const QByteArray& key, const Obj&) {
                    if (value.is_indirect() && value.num() != n && !owner_.contains(value.num()))
                        owner_.insert(value.num(), {n, key});
                });
            });
        }
    }

    // Calls visit(value, key, innermost dictionary) for every value written inside `top`,
    // top included, without following references. Nesting in one object is finite, yet
    // a file decides how deep: the walk keeps its own list.
    template <class F>
    static void walk(const Obj& top, F&& visit)
    {
        struct Item {
            Obj value;
            QByteArray key;
            Obj dict;
        };
        std::vector<Item> stack{{top, QByteArray(), Obj()}};
        while (!stack.empty()) {
            Item item = std::move(stack.back());
            stack.pop_back();
            visit(item.value, item.key, item.dict);
            if (item.value.is_indirect() && item.value.raw() != top.raw())
                continue;
            if (item.value.is_dict()) {
                for (int i = item.value.dict_len() - 1; i >= 0; --i)
                    stack.push_back({item.value.value_at(i), item.value.key_at(i), item.value});
            } else if (item.value.is_array()) {
                for (int i = item.value.len() - 1; i >= 0; --i)
                    stack.push_back({item.value.at(i), item.key, item.dict});
            }
        }
    }

    std::optional<int> page_of_annotation(int num, const Obj& dict) const
    {
        if (const auto it = annot_page_.constFind(num); num > 0 && it != annot_page_.constEnd())
            return *it;
        const Obj p = dict.get("P");
        if (p.is_indirect() && page_of_.contains(p.num()))
            return page_of_.value(p.num());
        return std::nullopt;
    }

    static bool is_field(const Obj& d)
    {
        return d.get("FT") || (d.get("T") && (d.get("Kids") || d.get("Parent"))) ||
               d.get("Subtype").resolve().is_name("Widget");
    }

    // What a dictionary is, in the words of the report; empty when it says nothing itself.
    QString dict_label(const Obj& d, int num) const
    {
        if (!d.is_dict())
            return {};
        if (num > 0 && num == info_)
            return QStringLiteral("document properties");
        const Obj subtype = d.get("Subtype").resolve();
        if (subtype.is_name() && d.get("Rect")) {
            const std::optional<int> page = page_of_annotation(num, d);
            const char* what = subtype.is_name("Link")             ? "link"
                               : subtype.is_name("Widget")         ? "form field"
                               : subtype.is_name("FileAttachment") ? "file attachment note"
                                                                   : "note";
            return page ? of_page(what, *page) : QString::fromLatin1(what);
        }
        if (is_field(d))
            return QStringLiteral("form field");
        if (d.get("Title") && d.get("Parent") &&
            (d.get("First") || d.get("Next") || d.get("Prev") || d.get("Dest") || d.get("A") || d.get("Count")))
            return QStringLiteral("bookmark");
        const Obj type = d.get("Type").resolve();
        if (type.is_name("OCG"))
            return QStringLiteral("layer name");
        if (type.is_name("Filespec") || d.get("EF") || type.is_name("EmbeddedFile"))
            return QStringLiteral("attachment");
        if (d.get("S").resolve().is_name("JavaScript"))
            return QStringLiteral("script");
        if (d.get("S").resolve().is_name() && d.get("P") && !d.get("Rect"))
            return QStringLiteral("tags");
        if (num > 0 && num == catalog_)
            return QStringLiteral("document properties");
        if (subtype.is_name("Image"))
            return QStringLiteral("picture");
        return {};
    }

    // The holder of a value found under `key` of `dict`, inside something named `around`.
    static QString value_label(const QByteArray& key, const Obj& dict, const QString& around)
    {
        if (key == "URI")
            return QStringLiteral("link address");
        if (dict.is_dict() && is_field(dict)) {
            if (key == "T" || key == "TU" || key == "TM")
                return QStringLiteral("field name");
            if (key == "V" || key == "DV" || key == "RV")
                return QStringLiteral("field value");
        }
        if (key == "JS")
            return QStringLiteral("script");
        if (key == "Alt")
            return QStringLiteral("alternate text");
        if (key == "ActualText")
            return QStringLiteral("actual text");
        if (key == "XFA")
            return QStringLiteral("XFA form");
        return around;
    }

    // What holds object `num` as a whole: its own kind, else what points at it.
    QString object_label(int num)
    {
        if (const auto known = labels_.constFind(num); known != labels_.constEnd())
            return *known;
        QSet<int> seen;
        QString label;
        int at = num;
        while (label.isEmpty() && at > 0 && !seen.contains(at)) {
            seen.insert(at);
            const Obj d = doc_.object(at).resolve();
            label = dict_label(d, at);
            if (!label.isEmpty())
                break;
            const auto owner = owner_.constFind(at);
            if (owner == owner_.constEnd())
                break;
            const auto [by, key] = *owner;
            if (key == "Metadata") {
                label = metadata_label(by);
                break;
            }
            if (key == "FontFile" || key == "FontFile2" || key == "FontFile3")
                break;
            const Obj holder = doc_.object(by).resolve();
            // The catalog and the pages hold everything; what they hold is named by its key.
            const bool everything = by == catalog_ || page_of_.contains(by);
            label = value_label(key, holder, everything ? QString() : dict_label(holder, by));
            if (everything)
                break;
            at = by;
        }
        labels_.insert(num, label);
        return label;
    }

    QString metadata_label(int owner) const
    {
        if (owner == catalog_)
            return QStringLiteral("document metadata (XMP)");
        if (page_of_.contains(owner))
            return of_page("page metadata", page_of_.value(owner));
        const Obj d = doc_.object(owner).resolve();
        if (d.get("Subtype").resolve().is_name("Image"))
            return QStringLiteral("picture metadata");
        if (d.get("Subtype").resolve().is_name("Form"))
            return QStringLiteral("drawing metadata");
        return QStringLiteral("metadata");
    }

    // Strings and names of one object, each named by what holds it.
    void read_values(const Obj& top, int num, const QString& whole)
    {
        walk(top, [&](const Obj& value, const QByteArray& key, const Obj& dict) {
            if (value.is_indirect() && value.raw() != top.raw())
                return;
            if (!value.is_string() && !value.is_name())
                return;
            QString around = dict.raw() == top.raw() ? whole : dict_label(dict, 0);
            if (around.isEmpty())
                around = whole;
            const QString holder = value_label(key, dict, around);
            const bool plain = holder.isEmpty();
            const QString named = plain ? QStringLiteral("object %1").arg(num) : holder;
            if (value.is_name()) {
                add_bytes(named, value.name(), plain);
                return;
            }
            add_bytes(named, value.string_bytes(), plain);
            const QString text = value.text();
            if (!apart_.contains(value.string_bytes()))
                add(named, text, std::nullopt, plain);
        });
    }

    void read_object(int n)
    {
        const Obj ref = doc_.object(n);
        const Obj obj = ref.resolve();
        const QString whole = object_label(n);
        read_values(obj, n, whole);
        if (!ref.is_stream() || page_contents_.contains(n))
            return;
        const Obj type = obj.get("Type").resolve();
        const Obj subtype = obj.get("Subtype").resolve();
        if (type.is_name("XRef") || type.is_name("ObjStm") || subtype.is_name("Image"))
            return;
        const auto owner = owner_.constFind(n);
        const QByteArray key = owner == owner_.constEnd() ? QByteArray() : owner->second;
        if (key == "FontFile" || key == "FontFile2" || key == "FontFile3")
            return;
        const QString named = whole.isEmpty() ? QStringLiteral("object %1 stream").arg(n) : whole;
        const QByteArray data = ref.read_stream();
        const bool drawing = subtype.is_name("Form") || obj.get("PatternType").resolve().to_int() == 1 ||
                             (owner != owner_.constEnd() && is_glyph_procedure(owner->first, key));
        if (drawing) {
            const QString base = whole.isEmpty() ? named : whole;
            read_drawing(data, obj.get("Resources").resolve(), base, std::nullopt, printed_.value(n), whole.isEmpty());
            return;
        }
        add_bytes(named, data, whole.isEmpty());
    }

    bool is_glyph_procedure(int owner, const QByteArray& key) const
    {
        const Obj d = doc_.object(owner).resolve();
        const Obj procs = d.get("CharProcs");
        return procs && !key.isEmpty() && procs.resolve().get(key.constData());
    }

    void read_page_content(int p)
    {
        const Obj page = doc_.page_object(p);
        QList<QByteArray> printed;
        const Obj contents = page.get("Contents");
        const Obj list = contents.resolve();
        if (contents.is_indirect() && !list.is_array())
            printed = printed_.value(contents.num());
        for (int i = 0; list.is_array() && i < list.len(); ++i)
            if (list.at(i).is_indirect())
                printed += printed_.value(list.at(i).num());
        read_drawing(page_content(doc_, p), page.get_inheritable("Resources").resolve(),
                     QStringLiteral("content of page %1").arg(p + 1), p, printed, false);
    }

    // The name a marked-content block's layer goes by.
    static QString layer_name(const Obj& properties, const QByteArray& name)
    {
        Obj group = properties.get(name.constData()).resolve();
        if (group.get("Type").resolve().is_name("OCMD")) {
            const Obj members = group.get("OCGs").resolve();
            group = members.is_array() ? members.at(0).resolve() : members;
        }
        const Obj shown = group.get("Name").resolve();
        return shown.is_string() ? shown.text() : QString::fromLatin1(name);
    }

    // The words a content stream shows, joined per layer as a reader joins them: a word
    // kerned into pieces or split over several operators reads whole. Strings inside
    // marked-content properties (actual and alternate texts) are texts of their own.
    void read_drawing(const QByteArray& data, const Obj& resources, const QString& base, std::optional<int> page,
                      QList<QByteArray> printed, bool plain)
    {
        const Obj properties = resources.get("Properties").resolve();
        QList<QString> blocks;  // the layer label of every open block; empty: none of its own
        QHash<QString, QByteArray> runs;
        QList<QString> order;
        QList<Token> operands;
        const auto current = [&] {
            for (qsizetype i = blocks.size() - 1; i >= 0; --i)
                if (!blocks[i].isEmpty())
                    return blocks[i];
            return base;
        };
        Tokenizer tokens(data);
        while (std::optional<Token> t = tokens.next()) {
            if (t->kind != "op") {
                operands.append(std::move(*t));
                continue;
            }
            const QByteArray& op = t->value;
            if (op == "BDC" || op == "BMC") {
                QString label;
                if (op == "BDC" && operands.size() >= 2 && operands[0].kind == "name" && operands[0].value == "/OC" &&
                    operands[1].kind == "name") {
                    const QString name = layer_name(properties, operands[1].value.mid(1));
                    label = page ? QStringLiteral("layer \"%1\" on page %2").arg(name).arg(*page + 1)
                                 : QStringLiteral("layer \"%1\"").arg(name);
                }
                for (const Token& o : operands)
                    if (o.kind == "str" || o.kind == "hex")
                        add_bytes(page ? QStringLiteral("tags in the content of page %1").arg(*page + 1) : base,
                                  string_token_bytes(o), plain);
                blocks.append(label);
            } else if (op == "EMC") {
                if (!blocks.isEmpty())
                    blocks.removeLast();
            } else if (is_show_operator(op)) {
                const QString label = current();
                for (const Token& o : operands) {
                    if (o.kind != "str" && o.kind != "hex")
                        continue;
                    const QByteArray bytes = string_token_bytes(o);
                    if (const qsizetype ours = printed.indexOf(bytes); ours >= 0) {
                        printed.removeAt(ours);
                        continue;
                    }
                    if (!runs.contains(label))
                        order.append(label);
                    runs[label] += bytes;
                }
            }
            operands.clear();
        }
        for (const QString& label : order) {
            const bool own_page = label == base && page.has_value();
            for (const QString& text : decodings(runs.value(label)))
                add(label, text, own_page ? page : std::nullopt, plain && label == base);
        }
    }

    const mupdf::Document& doc_;
    const QSet<QByteArray>& apart_;
    const QHash<int, QList<QByteArray>>& printed_;
    int catalog_ = 0;
    int info_ = 0;
    QHash<int, int> page_of_;      // page object number -> index
    QHash<int, int> annot_page_;   // annotation object number -> page index
    QSet<int> page_contents_;
    QHash<int, std::pair<int, QByteArray>> owner_;  // object -> (first object pointing at it, under which key)
    QHash<int, QString> labels_;
    QList<HeldText> out_;
};

}  // namespace

QString compact_text(const QString& text)
{
    const QString folded = text::full_case_fold(text::without_format_chars(text));
    QString out;
    out.reserve(folded.size());
    for (QChar c : folded)
        if (c.isLetterOrNumber() || c.isMark())
            out.append(c);
    return out;
}

QList<HeldText> held_texts(const mupdf::Document& doc, const QSet<QByteArray>& apart,
                           const QHash<int, QList<QByteArray>>& printed)
{
    return Reader(doc, apart, printed).run();
}

QList<const HeldText*> holders_of_term(const QList<HeldText>& texts, const QString& term)
{
    const QString wanted = compact_text(term);
    QList<const HeldText*> out;
    if (wanted.size() < 3)
        return out;
    QSet<QString> named;
    for (const HeldText& t : texts) {
        if (!t.text.contains(wanted) || named.contains(t.holder))
            continue;
        named.insert(t.holder);
        out.append(&t);
    }
    return out;
}

}  // namespace vivuruzoriz
