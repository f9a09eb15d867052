/*
 * Searches a document for sought terms and names the place that holds each find. held_texts
 * compacts the terms and hands them to a Reader, which first maps who points at which object, then
 * reads the pages' drawings, the numbered objects and a document information dictionary written in
 * the trailer. Strings and plain streams are decoded in the ways a reader might take them,
 * drawings through their fonts; both are reduced by compact_text and compared in keep. The finds
 * hold the matched terms, not the text around them, and holders_of_term later picks the holders of
 * one term out of them.
 */
#include "core/redaction/held_texts.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/mupdf/drawn_text.h"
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

// Two bytes make one code unit, the high one first: 00 41 gives "A". An odd last byte is dropped,
// and surrogate pairs pass through as two units, as QString stores them.
QString utf16be(const QByteArray& b)
{
    QString out;
    for (qsizetype i = 0; i + 1 < b.size(); i += 2)
        out.append(QChar(char16_t((uchar(b[i]) << 8) | uchar(b[i + 1]))));
    return out;
}

// Gives no text at all for malformed input, where QString::fromUtf8 would put in replacement
// characters. Being stateless, the decoder also reports a sequence cut off at the end as an error.
std::optional<QString> strict_utf8(const QByteArray& b)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = decoder(b);
    if (decoder.hasError())
        return std::nullopt;
    return s;
}

// How a file's bytes spell text: a byte-order mark says which; without one, a string is
// PDFDocEncoding (read as Latin-1, which it matches for letters) or, in files that ignore
// the rule, UTF-8.
enum class Spelling { Bytes, Utf16BE, Utf16LE, Utf8 };

// Looks at the first bytes alone and sets *mark to the length of the mark, 0 when there is none,
// so that callers can skip it.
Spelling spelling_of(const QByteArray& b, qsizetype* mark)
{
    const auto with = [mark](Spelling s, qsizetype length) {
        *mark = length;
        return s;
    };
    if (b.startsWith("\xfe\xff"))
        return with(Spelling::Utf16BE, 2);
    if (b.startsWith("\xff\xfe"))
        return with(Spelling::Utf16LE, 2);
    if (b.startsWith("\xef\xbb\xbf"))
        return with(Spelling::Utf8, 3);
    return with(Spelling::Bytes, 0);
}

// The readings of bytes spelled `spelling`, the mark left off.
QStringList decoded(const QByteArray& b, Spelling spelling)
{
    switch (spelling) {
    case Spelling::Utf16BE: return {utf16be(b)};
    case Spelling::Utf16LE: {
        // Swapping the bytes of each pair lets the big-endian reader do the work: 41 00 becomes 00
        // 41.
        QByteArray swapped = b;
        for (qsizetype i = 0; i + 1 < swapped.size(); i += 2)
            std::swap(swapped[i], swapped[i + 1]);
        return {utf16be(swapped)};
    }
    case Spelling::Utf8: return {QString::fromUtf8(b)};
    case Spelling::Bytes: break;
    }
    QStringList out{QString::fromLatin1(b)};
    // Bytes C3 A9 are two letters in Latin-1 and one in UTF-8, so both readings are returned.
    // Plain ASCII reads the same both ways and is returned once.
    if (const std::optional<QString> utf8 = strict_utf8(b); utf8 && *utf8 != out.first())
        out.append(*utf8);
    return out;
}

QStringList decodings(const QByteArray& b)
{
    qsizetype mark = 0;
    const Spelling spelling = spelling_of(b, &mark);
    return decoded(mark ? b.mid(mark) : b, spelling);
}

// Long data (an attachment, a stream of hundreds of megabytes) is read in windows that
// overlap by far more than any word, never as several whole copies.
constexpr qsizetype WINDOW = qsizetype(4) << 20;
// A text that straddles the end of one window is whole in the next as long as it is shorter than
// this, 65536 bytes.
constexpr qsizetype OVERLAP = qsizetype(64) << 10;

// Markup (rich text, XMP, XFA) read as its words: tags out, character references in.
QString without_markup(const QString& text)
{
    static const QRegularExpression tag(QStringLiteral("<[^<>]*>"));
    static const QRegularExpression reference(QStringLiteral("&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);"));
    QString out = text;
    // Tags go before references are decoded, so an escaped "&lt;b&gt;" stays as text and is not
    // taken for a tag. The space left in place of a tag does not split a word for the search,
    // since compact_text drops it: "<b>Sm</b>ith" still matches "smith".
    out.replace(tag, QStringLiteral(" "));
    QString decoded;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = reference.globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        decoded += out.mid(from, m.capturedStart() - from);
        const QString code = m.captured(1);
        uint value = 0;
        // "#x41" and "#65" both give 65, the letter A. A number too large for the conversion gives
        // 0 and is treated like an unknown name.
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
        // A value of 0 or one beyond the last Unicode code point leaves the reference as it was
        // written, so nothing of the text is lost.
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
    // n is fixed before the loop, so the unescaped readings appended here are not unescaped a
    // second time. A text with both markup and percent signs ends up with as many as four
    // readings.
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        if (!out[i].contains(QLatin1Char('%')))
            continue;
        const QByteArray unescaped = QByteArray::fromPercentEncoding(out[i].toUtf8());
        out.append(strict_utf8(unescaped).value_or(QString::fromLatin1(unescaped)));
    }
    return out;
}

// Takes a string token as written in the content, delimiters included, and gives the bytes it
// stands for.
QByteArray string_token_bytes(const Token& t)
{
    if (t.kind == "hex") {
        QByteArray digits;
        for (char c : t.value.mid(1, t.value.size() - 2))
            if (!is_pdf_whitespace(c))
                digits += c;
        // A missing last digit counts as 0: <414> is read as 41 40.
        if (digits.size() % 2)
            digits += '0';
        return QByteArray::fromHex(digits);
    }
    // A literal string: escapes undone, the outer parentheses dropped.
    const QByteArray& b = t.value;
    QByteArray out;
    // The bounds leave out the closing parenthesis, the last byte of the token. A backslash
    // directly before it has nothing to escape and is kept as it is.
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
        // A backslash at the end of a line continues the string on the next one, so neither is
        // output. CR LF counts as one line end.
        case '\r':
            if (at + 2 < b.size() && b[at + 1] == '\n')
                ++at;
            break;
        case '\n': break;
        default:
            // Up to three octal digits make one byte: \101 gives 65, "A". Larger values lose their
            // high bits, so \501 is 321 and also ends up as 65.
            if (e >= '0' && e <= '7') {
                int v = e - '0';
                for (int k = 0; k < 2 && at + 2 < b.size() && b[at + 1] >= '0' && b[at + 1] <= '7'; ++k)
                    v = v * 8 + (b[++at] - '0');
                out += char(v & 0xff);
            } else {
                // For other characters just the backslash goes, which is also how escaped
                // parentheses and backslashes are read.
                out += e;
            }
        }
    }
    return out;
}

QString of_page(const char* what, int page) { return QStringLiteral("%1 on page %2").arg(QLatin1String(what)).arg(page + 1); }

// Good for one run: run() moves the result out. It keeps references to the document, the sets and
// the terms, which must outlive it, and expects the terms in compact form already.
class Reader {
public:
    Reader(const mupdf::Document& doc, const QSet<QByteArray>& apart, const QHash<int, QList<QByteArray>>& printed,
           const QStringList& wanted)
        : doc_(doc), apart_(apart), printed_(printed), wanted_(wanted)
    {
    }

    QList<HeldText> run()
    {
        // Must come first: the labels, and the choice of which streams read_object leaves alone,
        // depend on the maps filled here.
        find_places();
        for (int p = 0; p < doc_.page_count(); ++p)
            guarded(QStringLiteral("Reading a page's drawing for the redaction check"), [&] { read_page_content(p); });
        const int count = doc_.xref_len();
        for (int n = 1; n < count; ++n)
            guarded(QStringLiteral("Reading an object for the redaction check"), [&] { read_object(n); });
        // An information dictionary written directly in the trailer has no object number, so the
        // loop above does not meet it.
        const Obj info = doc_.trailer().get("Info");
        if (info && !info.is_indirect())
            read_values(info, 0, QStringLiteral("document properties"));
        return std::move(out_);
    }

private:
    // Confines a PdfError to one page or object. Finds made before the error stay in the result;
    // other exceptions pass through and end the run.
    template <class F>
    static void guarded(const QString& what, F&& f)
    {
        try {
            f();
        } catch (const PdfError&) {
            log_recovered(what, std::current_exception(), QStringLiteral("The byte search still covers what is passed over."));
        }
    }

    // The readings are searched one by one, so a term seen in several of them is recorded several
    // times under the same holder. holders_of_term reduces these to one.
    void add(const QString& holder, const QString& text, const QList<int>& shown_on = {}, bool plain = false)
    {
        for (const QString& reading : readings(text))
            keep(holder, compact_text(reading), shown_on, plain);
    }

    // Only the sought terms a text holds are kept, one a line: no text is kept whole.
    void keep(const QString& holder, const QString& compact, const QList<int>& shown_on, bool plain)
    {
        QStringList found;
        for (const QString& w : wanted_)
            if (!w.isEmpty() && compact.contains(w))
                found.append(w);
        // Compact text has no line breaks, so the newline between two terms keeps a later search
        // from matching across them. A text without a sought term leaves no entry.
        if (!found.isEmpty())
            out_.append({holder, found.join(QLatin1Char('\n')), shown_on, plain});
    }

    void add_bytes(const QString& holder, const QByteArray& bytes, bool plain = false)
    {
        // Compares the whole byte string, byte-order mark included; a longer string that merely
        // contains an excluded one is still searched.
        if (apart_.contains(bytes))
            return;
        if (bytes.size() <= WINDOW) {
            for (const QString& text : decodings(bytes))
                add(holder, text, {}, plain);
            return;
        }
        qsizetype mark = 0;
        // The spelling is settled once from the start of the data, since later windows have no
        // mark to show it.
        const Spelling spelling = spelling_of(bytes, &mark);
        const bool utf16 = spelling == Spelling::Utf16BE || spelling == Spelling::Utf16LE;
        // Windows start and end on a letter's first byte: a letter cut in two reads as none.
        const auto letter_start = [&](qsizetype at) {
            // Steps back to an even distance from the mark: with a mark of 2, position 7 becomes
            // 6. An odd start would pair the wrong bytes and garble the whole window.
            if (utf16)
                return at - (at - mark) % 2;
            // Bytes of the form 10xxxxxx continue a UTF-8 letter, so the position moves back to
            // the byte that begins it.
            while (at > mark && at < bytes.size() && (uchar(bytes[at]) & 0xC0) == 0x80)
                --at;
            return at;
        };
        // With no mark, the second window has from at 4194304 and starts at 4128768, 65536 bytes
        // earlier, then moves back further if that would split a letter. The first window has
        // nothing before it and starts right after the mark.
        for (qsizetype from = mark; from < bytes.size(); from += WINDOW) {
            const qsizetype start = letter_start(std::max(mark, from - OVERLAP));
            const qsizetype end = from + WINDOW >= bytes.size() ? bytes.size() : letter_start(from + WINDOW);
            for (const QString& text : decoded(bytes.mid(start, end - start), spelling))
                add(holder, text, {}, plain);
        }
    }

    // Who points at each object first, pages and their annotations, the catalog and the
    // document properties: what the holders are named after.
    void find_places()
    {
        // These numbers name the holders later on; the comparisons in dict_label also ask for a
        // number above 0, so a dictionary read without one is not mistaken for either.
        catalog_ = doc_.trailer().get("Root").num();
        info_ = doc_.trailer().get("Info").num();
        for (int p = 0; p < doc_.page_count(); ++p) {
            guarded(QStringLiteral("Placing a page's annotations for the redaction check"), [&] {
                const Obj page = doc_.page_object(p);
                if (page.is_indirect())
                    page_of_.insert(page.num(), p);
                const Obj contents = page.get("Contents");
                const Obj list = contents.resolve();
                // When Contents points at an array, the array is not a content stream itself; its
                // entries are noted below. Streams noted here are read as part of their page, and
                // read_object skips their data.
                if (contents.is_indirect() && !list.is_array())
                    page_contents_.insert(contents.num());
                for (int i = 0; list.is_array() && i < list.len(); ++i)
                    if (list.at(i).is_indirect())
                        page_contents_.insert(list.at(i).num());
                const Obj annots = page.get("Annots").resolve();
                // An annotation listed on several pages keeps the first one.
                for (int i = 0; annots.is_array() && i < annots.len(); ++i)
                    if (annots.at(i).is_indirect() && !annot_page_.contains(annots.at(i).num()))
                        annot_page_.insert(annots.at(i).num(), p);
            });
        }
        const int count = doc_.xref_len();
        for (int n = 1; n < count; ++n) {
            guarded(QStringLiteral("Reading an object's links for the redaction check"), [&] {
                walk(doc_.object(n).resolve(), [&](const Obj& value, const QByteArray& key, const Obj&) {
                    // Objects are visited in rising number, so the lowest-numbered one that points
                    // at a value becomes its owner. An object's reference to itself does not
                    // count, as it would say nothing about the holder.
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
            // References are visited but not entered, so that find_places can record them and
            // their targets are read under their own numbers. The top value is exempt, or nothing
            // would be walked when it is a reference itself.
            if (item.value.is_indirect() && item.value.raw() != top.raw())
                continue;
            if (item.value.is_dict()) {
                // Pushed in reverse so that entries come off the stack in the order they were
                // written.
                for (int i = item.value.dict_len() - 1; i >= 0; --i)
                    stack.push_back({item.value.value_at(i), item.value.key_at(i), item.value});
            } else if (item.value.is_array()) {
                // Array entries inherit the key and dictionary of the array: in "/Kids [5 0 R 6 0
                // R]" both references are visited under Kids.
                for (int i = item.value.len() - 1; i >= 0; --i)
                    stack.push_back({item.value.at(i), item.key, item.dict});
            }
        }
    }

    // The Annots arrays of the pages decide first; the annotation's own P entry is a fallback,
    // used when it points at a known page.
    std::optional<int> page_of_annotation(int num, const Obj& dict) const
    {
        if (const auto it = annot_page_.constFind(num); num > 0 && it != annot_page_.constEnd())
            return *it;
        const Obj p = dict.get("P");
        if (p.is_indirect() && page_of_.contains(p.num()))
            return page_of_.value(p.num());
        return std::nullopt;
    }

    // T alone is not enough, because notes use that key too, for their author; it needs Kids or
    // Parent beside it.
    static bool is_field(const Obj& d)
    {
        return d.get("FT") || (d.get("T") && (d.get("Kids") || d.get("Parent"))) ||
               d.get("Subtype").resolve().is_name("Widget");
    }

    // What a dictionary is, in the words of the report; empty when it says nothing itself.
    QString dict_label(const Obj& d, int num) const
    {
        // The first match wins, so the order matters. A widget with a Rect is named with its page
        // before the field test could give it the shorter name. Nested dictionaries are passed
        // with number 0, which rules out the tests for the catalog and the document properties.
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
        // Title and Parent alone do not make a bookmark; at least one of the outline's own links,
        // targets or counts must be there as well.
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
        // Comes after the script test, since a JavaScript action has a name under S too; P without
        // a Rect marks a structure element.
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
        // A telling key beats the surroundings: a URI inside a note on page 2 is reported as "link
        // address", not as the note.
        if (key == "URI")
            return QStringLiteral("link address");
        // T, V and their like mean other things elsewhere, so they count as field keys in a
        // field's dictionary alone.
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
        // Climbs from owner to owner until something has a name. Objects can point at each other
        // in a ring, so the numbers already seen end the climb.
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
            // Font programs get no label; read_object skips their data under these same keys.
            if (key == "FontFile" || key == "FontFile2" || key == "FontFile3")
                break;
            const Obj holder = doc_.object(by).resolve();
            // The catalog and the pages hold everything; what they hold is named by its key.
            const bool everything = by == catalog_ || page_of_.contains(by);
            // For stream 12 held under XFA by object 9, the stream has no kind of its own and the
            // key gives "XFA form". If neither key nor holder has a name, the climb goes on from
            // the holder.
            label = value_label(key, holder, everything ? QString() : dict_label(holder, by));
            if (everything)
                break;
            at = by;
        }
        // Empty labels are stored as well, so an object without a name is not climbed from again.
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
            // What a reference points at is read when its own number comes up.
            if (value.is_indirect() && value.raw() != top.raw())
                return;
            if (!value.is_string() && !value.is_name())
                return;
            // Strings written directly in the object take its label. A dictionary nested inside
            // may have a kind of its own, such as a script action within a bookmark, and falls
            // back to the object's label if not.
            QString around = dict.raw() == top.raw() ? whole : dict_label(dict, 0);
            if (around.isEmpty())
                around = whole;
            const QString holder = value_label(key, dict, around);
            // plain marks a find whose holder has no name in words and goes by its object number
            // instead.
            const bool plain = holder.isEmpty();
            const QString named = plain ? QStringLiteral("object %1").arg(num) : holder;
            if (value.is_name()) {
                add_bytes(named, value.name(), plain);
                return;
            }
            add_bytes(named, value.string_bytes(), plain);
            // MuPDF's own decoding is searched besides the raw bytes, because it follows
            // PDFDocEncoding where the Latin-1 reading differs from it.
            const QString text = value.text();
            if (!apart_.contains(value.string_bytes()))
                add(named, text, {}, plain);
        });
    }

    void read_object(int n)
    {
        const Obj ref = doc_.object(n);
        const Obj obj = ref.resolve();
        const QString whole = object_label(n);
        read_values(obj, n, whole);
        // The dictionary's strings are read before this point, so even a skipped stream has had
        // those searched.
        if (!ref.is_stream() || page_contents_.contains(n))
            return;
        const Obj type = obj.get("Type").resolve();
        const Obj subtype = obj.get("Subtype").resolve();
        // Objects packed into an object stream have numbers of their own and are read under those;
        // an image's data is samples, not text.
        if (type.is_name("XRef") || type.is_name("ObjStm") || subtype.is_name("Image"))
            return;
        const auto owner = owner_.constFind(n);
        const QByteArray key = owner == owner_.constEnd() ? QByteArray() : owner->second;
        if (key == "FontFile" || key == "FontFile2" || key == "FontFile3")
            return;
        // Maps from codes to letters and a font's code tables hold no words of the document.
        if (key == "ToUnicode" || type.is_name("CMap"))
            return;
        const QString named = whole.isEmpty() ? QStringLiteral("object %1 stream").arg(n) : whole;
        const Obj glyph_font = owner != owner_.constEnd() ? glyph_procedure_font(owner->first, key) : Obj();
        // Forms, tiling patterns and Type 3 glyphs are drawings: their strings are character codes
        // that need a font to become letters, so they go through read_drawing and not the byte
        // search.
        const bool drawing = subtype.is_name("Form") || obj.get("PatternType").resolve().to_int() == 1 || glyph_font;
        if (drawing) {
            const QString base = whole.isEmpty() ? named : appearance_label(n, whole);
            Obj resources = obj.get("Resources").resolve();
            // A glyph procedure without resources of its own uses those of its font.
            if (!resources && glyph_font)
                resources = glyph_font.get("Resources").resolve();
            read_marked_strings(ref.read_stream(), base, whole.isEmpty());
            read_drawing(ref, resources, base, std::nullopt, drawn_on_.value(n), printed_.value(n), whole.isEmpty());
            return;
        }
        add_bytes(named, ref.read_stream(), whole.isEmpty());
    }

    // The Type 3 font whose glyph procedure `key` of object `owner` is; null when none.
    Obj glyph_procedure_font(int owner, const QByteArray& key) const
    {
        // The owner map gives the font and the innermost key, which for a procedure listed in the
        // font's CharProcs is the glyph's name.
        const Obj d = doc_.object(owner).resolve();
        const Obj procs = d.get("CharProcs");
        if (procs && !key.isEmpty() && procs.resolve().get(key.constData()))
            return d;
        return {};
    }

    // A drawing that an annotation shows (one of its appearances) is named as such.
    QString appearance_label(int n, const QString& whole) const
    {
        int at = n;
        // With the AP dictionary written inside the annotation, the first step meets key N and the
        // annotation itself. With AP as an object of its own, the first holder has no Rect and the
        // second step arrives under key AP.
        for (int step = 0; step < 3; ++step) {
            const auto owner = owner_.constFind(at);
            if (owner == owner_.constEnd())
                break;
            const auto [by, key] = *owner;
            const Obj holder = doc_.object(by).resolve();
            if ((key == "N" || key == "R" || key == "D" || key == "AP") && holder.get("Rect") &&
                holder.get("Subtype").resolve().is_name())
                return QStringLiteral("appearance of the ") + whole;
            at = by;
        }
        return whole;
    }

    void read_page_content(int p)
    {
        const Obj page = doc_.page_object(p);
        QList<QByteArray> printed;
        QByteArray data;
        const Obj contents = page.get("Contents");
        const Obj list = contents.resolve();
        if (contents.is_indirect() && !list.is_array()) {
            printed = printed_.value(contents.num());
            data = contents.read_stream();
        }
        for (int i = 0; list.is_array() && i < list.len(); ++i) {
            if (list.at(i).is_indirect())
                printed += printed_.value(list.at(i).num());
            // The parts form one content, so they are joined before reading: a marked sequence or
            // text object may begin in one and end in another. The line break keeps the last token
            // of a part from merging with the first of the next.
            if (list.at(i).is_stream())
                data += list.at(i).read_stream() + '\n';
        }
        read_marked_strings(data, QStringLiteral("tags in the content of page %1").arg(p + 1), false);
        read_drawing(contents, page.get_inheritable("Resources").resolve(), QStringLiteral("content of page %1").arg(p + 1),
                     p, {p}, printed, false);
    }

    // Strings inside marked-content properties (actual and alternate texts) are texts of
    // their own.
    void read_marked_strings(const QByteArray& data, const QString& holder, bool plain)
    {
        QList<Token> operands;
        Tokenizer tokens(data);
        while (std::optional<Token> t = tokens.next()) {
            if (t->kind != "op") {
                operands.append(std::move(*t));
                continue;
            }
            // Strings given to the text-showing operators are left to read_drawing, which knows
            // their fonts.
            if (t->value == "BDC")
                for (const Token& o : operands)
                    if (o.kind == "str" || o.kind == "hex")
                        add_bytes(holder, string_token_bytes(o), plain);
            operands.clear();
        }
    }

    // The letters a drawing shows, as MuPDF decodes them through each font's encoding,
    // ToUnicode map or CMap, every layer on, each layer's text named by the layer. The
    // program's own overlay texts drawn there are taken out once each.
    void read_drawing(const Obj& contents, const Obj& resources, const QString& base, std::optional<int> page,
                      const QList<int>& in_sight, const QList<QByteArray>& printed, bool plain)
    {
        for (const mupdf::DrawnText& drawn : mupdf::drawn_text(doc_, contents, resources)) {
            QString compact = compact_text(drawn.text);
            if (drawn.layers.isEmpty()) {
                for (const QByteArray& ours : printed) {
                    const QString own = compact_text(QString::fromLatin1(ours));
                    // Removes one occurrence for each entry in printed. If an overlay text is
                    // listed twice and the page shows it three times, the third stays and can
                    // still be found.
                    if (const qsizetype at = own.isEmpty() ? -1 : compact.indexOf(own); at >= 0)
                        compact.remove(at, own.size());
                }
                keep(base, compact, in_sight, plain);
                continue;
            }
            // The last layer in the list gives the name. Text in layers is reported without pages
            // it is in sight on, as a layer may be switched off.
            const QString name = drawn.layers.last().isEmpty() ? QStringLiteral("unnamed") : drawn.layers.last();
            const QString label = page ? QStringLiteral("layer \"%1\" on page %2").arg(name).arg(*page + 1)
                                       : QStringLiteral("layer \"%1\" in the %2").arg(name, base);
            keep(label, compact, {}, false);
        }
    }

    const mupdf::Document& doc_;
    const QSet<QByteArray>& apart_;
    const QHash<int, QList<QByteArray>>& printed_;
    const QStringList& wanted_;
    int catalog_ = 0;
    int info_ = 0;
    QHash<int, int> page_of_;      // page object number -> index
    QHash<int, int> annot_page_;   // annotation object number -> page index
    QSet<int> page_contents_;
    QHash<int, std::pair<int, QByteArray>> owner_;  // object -> (first object pointing at it, under which key)
    QHash<int, QString> labels_;
    // Initialised from doc_, which therefore has to stay declared above it.
    QHash<int, QList<int>> drawn_on_ = drawn_on_pages(doc_);
    QList<HeldText> out_;
};

}  // namespace

// The common form for comparing: format characters out, case folded, then letters, digits and
// marks kept. "A-1 b" becomes "a1b", so spacing, hyphens and line breaks cannot hide a term. Both
// sides of a comparison must pass through here.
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
                           const QHash<int, QList<QByteArray>>& printed, const QStringList& terms)
{
    // Terms that differ just in case or punctuation become one, and a term with no letters or
    // digits is dropped, since an empty one would match everything.
    QStringList wanted;
    for (const QString& term : terms)
        if (const QString w = compact_text(term); !w.isEmpty() && !wanted.contains(w))
            wanted.append(w);
    return Reader(doc, apart, printed, wanted).run();
}

// Maps object numbers to the pages that draw them, without repeats and in page order. It follows
// resources, not the drawing operators, so a form that is listed but not drawn counts too.
QHash<int, QList<int>> drawn_on_pages(const mupdf::Document& doc)
{
    QHash<int, QList<int>> out;
    const auto note = [&out](int num, int page) {
        QList<int>& pages = out[num];
        if (!pages.contains(page))
            pages.append(page);
    };
    for (int p = 0; p < doc.page_count(); ++p) {
        try {
            const Obj page = doc.page_object(p);
            const Obj contents = page.get("Contents");
            if (contents.is_indirect())
                note(contents.num(), p);
            const Obj list = contents.resolve();
            for (int i = 0; list.is_array() && i < list.len(); ++i)
                if (list.at(i).is_indirect())
                    note(list.at(i).num(), p);
            // The resources' forms and patterns, theirs in turn, each once per page.
            QSet<int> seen;
            std::vector<Obj> resources{page.get_inheritable("Resources").resolve()};
            while (!resources.empty()) {
                const Obj r = std::move(resources.back());
                resources.pop_back();
                for (const char* kind : {"XObject", "Pattern"}) {
                    const Obj named = r.get(kind).resolve();
                    for (int i = 0; named.is_dict() && i < named.dict_len(); ++i) {
                        const Obj ref = named.value_at(i);
                        const Obj d = ref.resolve();
                        // A drawing with an OC entry belongs to a layer and may be hidden, so it
                        // is not counted as in sight and its resources are not followed from here.
                        // The seen set also ends the walk when forms list each other.
                        if (!ref.is_indirect() || seen.contains(ref.num()) || d.get("OC"))
                            continue;
                        if (!d.get("Subtype").resolve().is_name("Form") && d.get("PatternType").resolve().to_int() != 1)
                            continue;
                        seen.insert(ref.num());
                        note(ref.num(), p);
                        resources.push_back(d.get("Resources").resolve());
                    }
                }
            }
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Placing a page's drawings for the redaction check"), std::current_exception(),
                          QStringLiteral("Its drawings are then named by what holds them."));
        }
    }
    return out;
}

// Meant for terms that were given to held_texts, since the stored texts contain nothing else. The
// pointers lead into texts, which must stay alive and unchanged while they are used.
QList<const HeldText*> holders_of_term(const QList<HeldText>& texts, const QString& term)
{
    const QString wanted = compact_text(term);
    QList<const HeldText*> out;
    // Below three compact characters a match says little, as it turns up inside ordinary words;
    // "A-1" counts as two and names no holder.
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
