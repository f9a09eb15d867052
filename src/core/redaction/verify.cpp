#include "core/redaction/verify.h"

#include "core/base/errors.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/document.h"
#include "core/mupdf/page_text_reader.h"
#include "core/mupdf/redact_images.h"
#include "core/mupdf/tree_walk.h"
#include "core/pages/page_coords.h"
#include "core/redaction/described_texts.h"
#include "core/redaction/held_texts.h"
#include "core/redaction/picture_metadata.h"
#include "core/redaction/second_reader.h"
#include "core/redaction/tokenizer.h"
#include "core/base/error_log.h"
#include "core/text/case_fold.h"
#include "core/text/format_chars.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QSet>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace vivuruzoriz {
namespace {

// A copy of `list` (the form's /Fields or a field's /Kids) naming only fields not met
// before, their own kids treated the same; null when nothing was left out. The tree is
// walked with a list of levels of its own, never the C stack: a file decides its depth.
mupdf::Obj fields_once(const mupdf::Document& doc, const mupdf::Obj& top, QSet<int>& seen)
{
    struct Level {
        mupdf::Obj list;
        mupdf::Obj kept;
        bool left_out = false;
        int at = 0;
        mupdf::Obj waiting;  // the field whose kids the level below is walking
    };
    std::vector<Level> levels;
    const auto enter = [&](const mupdf::Obj& list_in) {
        const mupdf::Obj list = list_in.resolve();
        if (!list.is_array())
            return false;
        levels.push_back({list, doc.new_array(list.len())});
        return true;
    };
    if (!enter(top))
        return {};
    while (true) {
        Level& level = levels.back();
        if (level.at < level.list.len()) {
            const mupdf::Obj field = level.list.at(level.at++);
            if (field.is_indirect()) {
                if (seen.contains(field.num())) {
                    level.left_out = true;
                    continue;
                }
                seen.insert(field.num());
            }
            level.kept.push(field);
            const mupdf::Obj dict = field.resolve();
            if (dict.is_dict()) {
                level.waiting = dict;
                enter(dict.get("Kids"));
            }
            continue;
        }
        const mupdf::Obj result = level.left_out ? level.kept : mupdf::Obj();
        levels.pop_back();
        if (levels.empty())
            return result;
        mupdf::Obj above = levels.back().waiting;
        if (result)
            above.put("Kids", result);
    }
}

// The second parser builds the form's field tree by following every /Kids entry, so a
// damaged tree that names a field from two places on each of many levels never ends
// there. It then reads a copy whose tree names each field once: the pages show the same.
QByteArray with_each_field_once(const QByteArray& bytes)
{
    try {
        mupdf::Document doc = mupdf::Document::open_bytes(bytes);
        mupdf::Obj form = doc.catalog().get("AcroForm").resolve();
        if (!form.is_dict())
            return bytes;
        QSet<int> seen;
        const mupdf::Obj fields = fields_once(doc, form.get("Fields"), seen);
        bool changed = bool(fields);
        if (fields)
            form.put("Fields", fields);
        // A repeated kid deeper down changes the tree in place.
        changed = changed || doc.has_unsaved_changes();
        return changed ? doc.write({}) : bytes;
    } catch (const std::exception&) {
        return bytes;  // the second parser says what it makes of the file
    }
}


// A copy of the file in which everything a reader could be made to show is shown: without
// the layer settings, no group of optional content is off (whatever membership dictionary
// or expression selects it), and no annotation is hidden. The bytes unchanged when nothing
// there hides anything.
QByteArray with_everything_shown(const QByteArray& bytes)
{
    try {
        mupdf::Document doc = mupdf::Document::open_bytes(bytes);
        bool changed = false;
        mupdf::Obj catalog = doc.catalog();
        if (catalog.get("OCProperties")) {
            catalog.del("OCProperties");
            changed = true;
        }
        constexpr long long INVISIBLE = 1, HIDDEN = 2, NO_VIEW = 32;
        for (int p = 0; p < doc.page_count(); ++p) {
            const mupdf::Obj annots = doc.page_object(p).get("Annots").resolve();
            for (int i = 0; annots.is_array() && i < annots.len(); ++i) {
                mupdf::Obj annot = annots.at(i).resolve();
                const long long flags = annot.get("F").resolve().to_int();
                if (annot.is_dict() && (flags & (INVISIBLE | HIDDEN | NO_VIEW))) {
                    annot.put_int("F", flags & ~(INVISIBLE | HIDDEN | NO_VIEW));
                    changed = true;
                }
            }
        }
        return changed ? doc.write({}) : bytes;
    } catch (const std::exception&) {
        return bytes;  // the readers say what they make of the file
    }
}


constexpr int IMAGE_INSET = 2;        // pixels never compared at the edge of a covered part
constexpr int SAMPLES_PER_SPAN = 40;  // grid step: one fortieth of the span
constexpr int PIXEL_TOLERANCE = 3;
constexpr double INSIDE_SHARE = 0.5;
constexpr double AREA_INSET = 1.0;

// The text as compared: no white space, no format characters (which nobody sees), case folded.
QString _norm(const QString& s)
{
    const QString shown = text::without_format_chars(s);
    // Written in place: appending letter by letter costs more than the fold on whole pages.
    QString out(shown.size(), Qt::Uninitialized);
    QChar* end = out.data();
    for (QChar c : shown)
        if (!c.isSpace())
            *end++ = c;
    out.truncate(end - out.constData());
    return text::full_case_fold(out);
}

// Words broken with a hyphen at a line end, joined as text readers join them.
QString dehyphenated(const QString& text)
{
    static const QRegularExpression broken(QStringLiteral("(?<=\\p{L})[-\\x{00AD}\\x{2010}][ \\t]*\\n\\s*(?=\\p{L})"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(broken, QString());
    return out;
}

// The page's text without the overlay the program printed, each printed text taken out
// once. What takes its place matches no term, so no words join across it.
QString without_overlays(QString text, const QList<OverlayPlacement>& overlays)
{
    for (const OverlayPlacement& o : overlays) {
        const qsizetype at = o.text.isEmpty() ? -1 : text.indexOf(o.text);
        if (at >= 0)
            text.replace(at, o.text.size(), QChar(0xFFFC));
    }
    return text;
}

QString _mask(const QString& term)
{
    if (term.size() <= 4)
        return QString(term.size(), QLatin1Char('*'));
    return term.left(2) + QString(term.size() - 4, QLatin1Char('*')) + term.right(2);
}

QList<QByteArray> _byte_forms(const QString& term)
{
    QList<QByteArray> forms;
    const auto add = [&forms](const QByteArray& b) {
        const QByteArray low = b.toLower();
        if (!low.isEmpty() && !forms.contains(low))
            forms.append(low);
    };
    const bool latin1 = std::all_of(term.begin(), term.end(), [](QChar c) { return c.unicode() <= 0xff; });
    if (latin1) {
        const QByteArray bytes = term.toLatin1();
        QByteArray escaped = bytes;
        escaped.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)");
        add(bytes);
        add(escaped);
        add(bytes.toHex());
    }
    if (!latin1 || std::any_of(term.begin(), term.end(), [](QChar c) { return c.unicode() > 0x7f; })) {
        const QByteArray utf8 = term.toUtf8();
        add(utf8);
        add(utf8.toHex());
    }
    QByteArray utf16;
    for (QChar c : term) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xff));
    }
    add(utf16);
    add(utf16.toHex());
    return forms;
}

bool overlaps(const QRectF& a, const QRectF& b)
{
    const QRectF i = a.normalized().intersected(b.normalized());
    return i.width() > 0 && i.height() > 0;
}

bool _mostly_inside(const QRectF& word, const QRectF& area)
{
    const double whole = word.width() * word.height();
    if (!(whole > 0))
        return false;
    const QRectF i = word.intersected(area);
    return i.width() * i.height() >= INSIDE_SHARE * whole;
}

bool _differs(const char* a, const char* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (std::abs(int(uchar(a[i])) - int(uchar(b[i]))) > PIXEL_TOLERANCE)
            return true;
    return false;
}

QString page_list(const std::set<int>& pages)
{
    QStringList parts;
    for (int p : pages)
        parts.append(QString::number(p + 1));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString grouped(long long n)
{
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return digits;
}

struct Blob {
    QString name;
    QByteArray data;  // lower-cased in the ASCII range
    // The pages that draw this stream in sight: what they show is said by the page checks,
    // not again as file data.
    QList<int> pages = {};
};

bool is_pdf_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// A literal string from its opening parenthesis: the bytes between the parentheses as stored
// and as meant. `at` ends after the closing parenthesis.
std::pair<QByteArray, QByteArray> literal_string(const QByteArray& b, qsizetype& at)
{
    const qsizetype start = ++at;
    QByteArray meant;
    int depth = 1;
    while (at < b.size()) {
        const char c = b[at++];
        if (c == '\\' && at < b.size()) {
            const char e = b[at++];
            switch (e) {
            case 'n': meant += '\n'; break;
            case 'r': meant += '\r'; break;
            case 't': meant += '\t'; break;
            case 'b': meant += '\b'; break;
            case 'f': meant += '\f'; break;
            case '\r': if (at < b.size() && b[at] == '\n') ++at; break;
            case '\n': break;
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int k = 0; k < 2 && at < b.size() && b[at] >= '0' && b[at] <= '7'; ++k)
                        v = v * 8 + (b[at++] - '0');
                    meant += char(v & 0xff);
                } else {
                    meant += e;
                }
            }
            continue;
        }
        if (c == '(')
            ++depth;
        if (c == ')' && --depth == 0)
            return {b.mid(start, at - 1 - start), meant};
        meant += c;
    }
    return {b.mid(start), meant};
}

// What in PDF syntax can carry a document's words: strings (as stored and as meant),
// names, and with `streams` the data of unencoded streams. Object numbers, references,
// other numbers, keywords and the cross-reference table are the file's structure and are
// left out; so are the strings and names listed in `apart`. Pieces are kept apart by a
// zero byte, so no match runs from one into the next.
QByteArray content_view(const QByteArray& b, const QSet<QByteArray>& apart, bool streams)
{
    QByteArray out;
    const auto keep = [&](const QByteArray& stored, const QByteArray& meant) {
        if (apart.contains(meant))
            return;
        out += stored;
        out += '\0';
        if (meant != stored) {
            out += meant;
            out += '\0';
        }
    };
    qsizetype at = 0;
    while (at < b.size()) {
        const char c = b[at];
        if (c == '%') {
            while (at < b.size() && b[at] != '\n' && b[at] != '\r')
                ++at;
        } else if (c == '(') {
            const auto [stored, meant] = literal_string(b, at);
            keep(stored, meant);
        } else if (c == '<' && at + 1 < b.size() && b[at + 1] == '<') {
            at += 2;
        } else if (c == '<') {
            const qsizetype end = b.indexOf('>', at);
            const qsizetype stop = end < 0 ? b.size() : end;
            const QByteArray hex = b.mid(at + 1, stop - at - 1);
            QByteArray digits;
            for (char h : hex)
                if (!is_pdf_space(h))
                    digits += h;
            if (digits.size() % 2)
                digits += '0';
            keep(hex, QByteArray::fromHex(digits));
            at = stop + 1;
        } else if (c == '/') {
            const qsizetype start = ++at;
            while (at < b.size() && !is_pdf_space(b[at]) && !is_pdf_delimiter(b[at]))
                ++at;
            const QByteArray stored = b.mid(start, at - start);
            QByteArray meant;
            for (qsizetype i = 0; i < stored.size(); ++i) {
                const QByteArray code = stored[i] == '#' ? QByteArray::fromHex(stored.mid(i + 1, 2)) : QByteArray();
                if (code.size() == 1 && i + 2 < stored.size()) {
                    meant += code;
                    i += 2;
                } else {
                    meant += stored[i];
                }
            }
            keep(stored, meant);
        } else if (b.mid(at, 6) == "stream" && (at == 0 || !std::isalpha(uchar(b[at - 1])))) {
            qsizetype start = at + 6;
            if (start < b.size() && b[start] == '\r')
                ++start;
            if (start < b.size() && b[start] == '\n')
                ++start;
            const qsizetype end = b.indexOf("endstream", start);
            const qsizetype stop = end < 0 ? b.size() : end;
            if (streams) {
                out += b.mid(start, stop - start);
                out += '\0';
            }
            at = end < 0 ? b.size() : stop + 9;
        } else {
            ++at;
        }
    }
    return out;
}

// The dictionary written before the stream keyword at `keyword`, from its "obj" on.
QByteArray stream_dictionary(const QByteArray& bytes, qsizetype keyword)
{
    const qsizetype from = bytes.lastIndexOf(" obj", keyword);
    return bytes.mid(from < 0 ? 0 : from, keyword - (from < 0 ? 0 : from));
}

bool names_type(const QByteArray& dict, const char* type)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString flat = QString::fromLatin1(dict);
    flat.remove(space);
    return flat.contains(QStringLiteral("/Type/") + QLatin1String(type));
}

// zlib data as far as it goes; none when not even a start of it decodes.
std::optional<QByteArray> inflate_stretch(const char* data, qsizetype size)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    QByteArray out;
    char chunk[65536];
    int rc = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, qsizetype(sizeof chunk - z.avail_out));
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    inflateEnd(&z);
    // Data that breaks off still gives what it held, since a leftover can sit in it.
    if (rc != Z_STREAM_END && out.isEmpty())
        return std::nullopt;
    return out;
}

// The object number written before the stream keyword at `keyword` ("12 0 obj"); -1 when
// there is none.
int stream_object_number(const QByteArray& bytes, qsizetype keyword)
{
    qsizetype at = bytes.lastIndexOf(" obj", keyword);
    if (at < 0)
        return -1;
    const auto digits_before = [&] {
        const qsizetype end = at;
        while (at > 0 && std::isdigit(uchar(bytes[at - 1])))
            --at;
        return end - at;
    };
    if (digits_before() == 0)  // the generation
        return -1;
    while (at > 0 && is_pdf_space(bytes[at - 1]))
        --at;
    const qsizetype end = at;
    if (digits_before() == 0)
        return -1;
    bool ok = false;
    const int num = bytes.mid(at, end - at).toInt(&ok);
    return ok ? num : -1;
}

// What each stream of the file is for, by object number.
struct StreamRoles {
    QSet<int> content;  // drawing instructions: only their strings and names can carry words
    QSet<int> opaque;   // pictures and font programs: no words of the document
    // The overlay texts the program drew into a content stream, once each.
    QHash<int, QList<QByteArray>> overlays;
    QHash<int, QList<int>> drawn_on;  // a stream a page draws in sight -> those pages
};

QSet<int> refs_in(const mupdf::Obj& value)
{
    QSet<int> out;
    if (value.is_indirect())
        out.insert(value.num());
    const mupdf::Obj v = value.resolve();
    for (int i = 0; v.is_array() && i < v.len(); ++i)
        if (v.at(i).is_indirect())
            out.insert(v.at(i).num());
    return out;
}

QByteArray overlay_bytes(const QString& text)
{
    QByteArray out;
    for (QChar c : text)
        out += c.unicode() <= 0xff ? char(c.unicode()) : '?';
    return out;
}

StreamRoles stream_roles(const mupdf::Document& doc, const QList<OverlayPlacement>& overlays)
{
    StreamRoles roles;
    const int count = doc.xref_len();
    for (int n = 1; n < count; ++n) {
        try {
            const mupdf::Obj obj = doc.object(n).resolve();
            if (!obj.is_dict())
                continue;
            const mupdf::Obj subtype = obj.get("Subtype").resolve();
            if (subtype.is_name("Form") || obj.get("PatternType").resolve().to_int() == 1)
                roles.content.insert(n);
            else if (subtype.is_name("Image"))
                roles.opaque.insert(n);
            if (obj.get("Type").resolve().is_name("Page"))
                roles.content += refs_in(obj.get("Contents"));
            if (obj.get("Type").resolve().is_name("FontDescriptor"))
                for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
                    roles.opaque += refs_in(obj.get(key));
            // Maps from codes to letters hold no words of the document ("bfchar" is none).
            if (obj.get("Type").resolve().is_name("CMap"))
                roles.opaque.insert(n);
            if (obj.get("Type").resolve().is_name("Font")) {
                roles.opaque += refs_in(obj.get("ToUnicode"));
                if (obj.get("Encoding").is_stream())
                    roles.opaque += refs_in(obj.get("Encoding"));
            }
            const mupdf::Obj procs = subtype.is_name("Type3") ? obj.get("CharProcs").resolve() : mupdf::Obj();
            for (int i = 0; procs.is_dict() && i < procs.dict_len(); ++i)
                roles.content += refs_in(procs.value_at(i));
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Sorting the streams for the redaction check"), std::current_exception(),
                          QStringLiteral("A stream the library cannot place is searched whole."));
        }
    }
    roles.drawn_on = drawn_on_pages(doc);
    std::map<int, QList<QByteArray>> per_page;
    for (const OverlayPlacement& o : overlays)
        if (!o.text.trimmed().isEmpty())
            per_page[o.page].append(overlay_bytes(o.text.trimmed()));
    for (const auto& [page, texts] : per_page) {
        try {
            if (page < 0 || page >= doc.page_count())
                continue;
            // A stream shared by pages holds one page's overlay, not their sum.
            for (int n : refs_in(doc.page_object(page).get("Contents")))
                if (roles.overlays.value(n).size() < texts.size())
                    roles.overlays.insert(n, texts);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Finding the overlay text for the redaction check"), std::current_exception(),
                          QStringLiteral("The overlay is then searched like any other text."));
        }
    }
    return roles;
}

// The strings and names of a content stream, without the program's own overlay texts:
// numbers there are kerning, coordinates and colours, never text.
QByteArray content_stream_view(const QByteArray& data, const QSet<QByteArray>& apart, QList<QByteArray> printed)
{
    QByteArray out;
    Tokenizer tokens(data);
    while (const std::optional<Token> t = tokens.next()) {
        if (t->kind != "str" && t->kind != "hex" && t->kind != "name")
            continue;
        if (t->kind != "name" && !printed.isEmpty()) {
            QByteArray meant;
            if (t->kind == "str") {
                qsizetype at = 0;
                meant = literal_string(t->value, at).second;
            } else {
                QByteArray digits;
                for (char h : t->value.mid(1, t->value.size() - 2))
                    if (!is_pdf_space(h))
                        digits += h;
                meant = QByteArray::fromHex(digits);
            }
            const qsizetype i = printed.indexOf(meant);
            if (i >= 0) {
                printed.removeAt(i);
                continue;
            }
        }
        out += content_view(t->value, apart, false);
    }
    return out;
}

// What of stream `num`'s data can carry a document's words; none when nothing can.
std::optional<QByteArray> searched_part(const StreamRoles& roles, int num, const QByteArray& data,
                                        const QSet<QByteArray>& apart)
{
    if (roles.opaque.contains(num))
        return std::nullopt;
    if (roles.content.contains(num))
        return content_stream_view(data, apart, roles.overlays.value(num));
    return data;
}

// Every stream found in the bytes, also those no cross-reference reaches: unencoded ones as
// they stand, Flate ones decoded as far as they go; others hold pictures.
// What searched_part made of a content stream's data, by object number.
using ContentViews = QHash<int, std::pair<QByteArray, std::optional<QByteArray>>>;

void stream_stretches(const QByteArray& bytes, const QSet<QByteArray>& apart, const StreamRoles& roles,
                      const std::function<void(Blob&&)>& each, ContentViews& views)
{
    int number = 0;
    qsizetype at = 0;
    while ((at = bytes.indexOf("stream", at)) >= 0) {
        const qsizetype keyword = at;
        at += 6;
        if (keyword >= 3 && bytes.mid(keyword - 3, 3) == "end")
            continue;
        qsizetype start = at;
        if (start < bytes.size() && bytes[start] == '\r')
            ++start;
        if (start >= bytes.size() || bytes[start] != '\n')
            continue;
        ++start;
        const qsizetype end = bytes.indexOf("endstream", start);
        const qsizetype stop = end < 0 ? bytes.size() : end;
        const QByteArray dict = stream_dictionary(bytes, keyword);
        const bool encoded = dict.contains("/Filter");
        const int num = stream_object_number(bytes, keyword);
        std::optional<QByteArray> data =
            encoded ? inflate_stretch(bytes.constData() + start, stop - start) : bytes.mid(start, stop - start);
        // Cross-reference streams hold only structure; object streams hold objects, whose
        // numbers are structure too.
        if (data && names_type(dict, "XRef"))
            data.reset();
        else if (data && names_type(dict, "ObjStm"))
            data = content_view(*data, apart, false);
        else if (data) {
            const QByteArray whole = *data;
            data = searched_part(roles, num, whole, apart);
            if (roles.content.contains(num))
                views.insert(num, {whole, data});
        }
        if (data) {
            each({encoded ? QStringLiteral("stream #%1 (Flate)").arg(number) : QStringLiteral("stream #%1").arg(number),
                  std::move(*data).toLower(), roles.drawn_on.value(num)});
        }
        ++number;
        at = stop;
    }
}

// The file data that holds a document's content: strings, names and streams, each handed
// to `each` and let go of: a file's streams are never all held at once. `apart` are strings
// and names looked at on their own (destination names).
void _decoded_blobs(const QByteArray& bytes, const mupdf::Document& doc, const QSet<QByteArray>& apart,
                    const QList<OverlayPlacement>& overlays, const std::function<void(Blob&&)>& each)
{
    const StreamRoles roles = stream_roles(doc, overlays);
    each({QStringLiteral("raw file bytes"), content_view(bytes, apart, false).toLower()});
    // Content streams are met twice, as stretches of the file and as objects: each is cut
    // up into its strings and names once when both give the same data.
    ContentViews views;
    stream_stretches(bytes, apart, roles, each, views);
    const int count = doc.xref_len();
    for (int n = 1; n < count; ++n) {
        try {
            const mupdf::Obj obj = doc.object(n).resolve();
            each({QStringLiteral("object %1").arg(n), content_view(mupdf::object_text(obj), apart, false).toLower()});
            const mupdf::Obj type = obj.is_dict() ? obj.get("Type").resolve() : mupdf::Obj();
            if (doc.object(n).is_stream() && !type.is_name("XRef") && !type.is_name("ObjStm") && !roles.opaque.contains(n)) {
                QByteArray data = doc.object(n).read_stream();
                const auto seen = views.constFind(n);
                std::optional<QByteArray> content =
                    seen != views.constEnd() && seen->first == data ? seen->second : searched_part(roles, n, data, apart);
                data.clear();
                if (content && !content->isEmpty())
                    each({QStringLiteral("object %1 stream").arg(n), std::move(*content).toLower(), roles.drawn_on.value(n)});
            }
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading an object for the redaction check"), std::current_exception(),
                          QStringLiteral("An object the library cannot read is passed over."));
        }
    }
}

void dests_in_tree(const mupdf::Obj& tree, QSet<QByteArray>& names)
{
    mupdf::walk_tree(tree, [&](const mupdf::Obj& node) {
        const mupdf::Obj pairs = node.get("Names").resolve();
        for (int i = 0; pairs.is_array() && i + 1 < pairs.len(); i += 2)
            if (pairs.at(i).resolve().is_string())
                names.insert(pairs.at(i).resolve().string_bytes());
        return true;
    });
}

// The names that links and bookmarks use to reach a place in the document: nobody reads
// them on a page, yet tools list them, and TeX makes them from the document's words.
QSet<QByteArray> destination_names(const mupdf::Document& doc)
{
    QSet<QByteArray> names;
    dests_in_tree(doc.catalog().get_path("Names/Dests"), names);
    const mupdf::Obj old_style = doc.catalog().get("Dests").resolve();
    for (int i = 0; old_style.is_dict() && i < old_style.dict_len(); ++i)
        names.insert(old_style.key_at(i));
    return names;
}

// What one page gave while it was read once.
struct PageFindings {
    QString norm_text;                      // MuPDF's text, normalised
    QString norm_joined;                    // the same with words broken at line ends joined
    QHash<int, QList<QRectF>> hits;         // term index -> search hits
    QList<std::optional<QString>> leftover;  // per area of the page: words left, or none when skipped
    QStringList missing, appeared;           // words away from the areas gone or new (moved: both)
};

constexpr double NEAR_AREA = 1.0;   // a letter this close to an area may be cut by it
constexpr double MOVE_TOLERANCE = 1.0;
constexpr double MOVE_SHARE = 0.4;  // up or down, of the letter's height: an accent read with its letter or apart

// What a reader sees of a letter: compatibility forms decomposed (a ligature's code point
// gives its letters), and accents, enclosing circles and other marks that readers draw from
// glyphs of their own left out, as are format characters, which nobody sees. Empty for a
// mark or a format character alone.
QString seen_form(const QString& letter)
{
    QString out;
    for (QChar c : text::without_format_chars(letter.normalized(QString::NormalizationForm_KD))) {
        switch (c.category()) {
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Symbol_Modifier:
            continue;
        default:
            if (!c.isSpace())
                out += c;
        }
    }
    return out;
}

constexpr double LIGATURE_SLACK = 0.1;  // points

// A letter that stands for part of the glyph in `glyph`: a ligature drawn as one glyph ("fi")
// is read as its first letter with the glyph's box and the others without an extent, at the
// glyph's end. They are compared together, with the glyph's box.
bool part_of_glyph(const QRectF& letter, const QRectF& glyph)
{
    return letter.width() < LIGATURE_SLACK / 10 && letter.left() >= glyph.left() - LIGATURE_SLACK &&
           letter.left() <= glyph.right() + LIGATURE_SLACK;
}

// The words of the page away from every box in `boxes` that are gone from where they were
// in `before`, and those that stand where no word stood: removing something marked must
// leave the rest where it was. Letters are compared, not words: readers split and join
// words differently near a box, and compose letters from several glyphs differently.
std::pair<QStringList, QStringList> changed_words(const QList<PlacedWord>& before, const QList<PlacedWord>& after,
                                                  const QList<QRectF>& boxes)
{
    // Edges included: a letter without an extent inside a box is near it too.
    const auto away = [&boxes](const QRectF& letter) {
        return std::none_of(boxes.begin(), boxes.end(), [&letter](const QRectF& b) {
            const QRectF near = b.normalized().adjusted(-NEAR_AREA, -NEAR_AREA, NEAR_AREA, NEAR_AREA);
            return letter.left() <= near.right() && letter.right() >= near.left() && letter.top() <= near.bottom() &&
                   letter.bottom() >= near.top();
        });
    };
    struct Seen {
        QRectF box;
        qsizetype word;
    };
    // The word's glyphs: each with the letters it stands for and its box.
    const auto letters_of = [&](const PlacedWord& w, const auto& each) {
        // Words read before letters were kept with them stand as one letter.
        if (w.letters.isEmpty() || w.letters.size() != w.letter_boxes.size()) {
            const QString form = seen_form(w.text);
            if (!form.isEmpty() && away(w.box))
                each(form, w.box);
            return;
        }
        QString glyph;
        QRectF glyph_box;
        const auto flush = [&] {
            if (!glyph.isEmpty() && away(glyph_box))
                each(glyph, glyph_box);
            glyph.clear();
        };
        for (qsizetype k = 0; k < w.letters.size(); ++k) {
            const QString form = seen_form(w.letters[k]);
            if (form.isEmpty())
                continue;
            if (!glyph.isEmpty() && part_of_glyph(w.letter_boxes[k], glyph_box)) {
                glyph += form;
                continue;
            }
            flush();
            glyph = form;
            glyph_box = w.letter_boxes[k];
        }
        flush();
    };
    QHash<QString, QList<Seen>> unmatched;  // letter -> where it stands after
    for (qsizetype i = 0; i < after.size(); ++i)
        letters_of(after[i], [&](const QString& form, const QRectF& box) { unmatched[form].append({box, i}); });
    QStringList missing;
    for (const PlacedWord& w : before) {
        bool gone = false;
        letters_of(w, [&](const QString& form, const QRectF& box) {
            QList<Seen>& places = unmatched[form];
            const QPointF c = box.center();
            const auto it = std::find_if(places.begin(), places.end(), [&](const Seen& s) {
                const QPointF a = s.box.center();
                const double up_down = std::max(MOVE_TOLERANCE, MOVE_SHARE * std::min(box.height(), s.box.height()));
                return std::abs(a.x() - c.x()) <= MOVE_TOLERANCE && std::abs(a.y() - c.y()) <= up_down;
            });
            if (it == places.end())
                gone = true;
            else
                places.erase(it);
        });
        if (gone)
            missing.append(w.text);
    }
    QSet<qsizetype> left;
    for (const QList<Seen>& places : std::as_const(unmatched))
        for (const Seen& s : places)
            left.insert(s.word);
    QList<qsizetype> order(left.begin(), left.end());
    std::sort(order.begin(), order.end());
    QStringList appeared;
    for (qsizetype i : order)
        appeared.append(after[i].text);
    return {missing, appeared};
}

struct PreparedTerm {
    QString term;  // as seen: no format characters
    QString norm;
    bool searched = false;
    QStringList written;  // the term with its format characters, as the marks held it
};

struct Matrix2D {
    double a, b, c, d, e, f;
    QPointF map(const QPointF& p) const { return {a * p.x() + c * p.y() + e, b * p.x() + d * p.y() + f}; }
    std::optional<Matrix2D> inverted() const
    {
        const double det = a * d - b * c;
        if (std::abs(det) < 1e-12)
            return std::nullopt;
        return Matrix2D{d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det};
    }
};

QStringList _image_problems(const mupdf::Document& doc, int page, const QList<QRectF>& rects, bool* any_overlap)
{
    QStringList records;
    QHash<int, std::optional<mupdf::ImageSamples>> decoded;
    for (const mupdf::ImagePlacement& placement : mupdf::image_placements(doc, page)) {
        for (const QRectF& rect : rects) {
            if (!overlaps(rect, placement.box))
                continue;
            *any_overlap = true;
            if (placement.xref == 0)
                continue;  // an inline image has no object to read
            if (!decoded.contains(placement.xref))
                decoded.insert(placement.xref, mupdf::image_samples(doc, placement.xref));
            const std::optional<mupdf::ImageSamples>& pic = decoded[placement.xref];
            if (!pic || pic->width <= 0 || pic->height <= 0)
                continue;
            const mupdf::Matrix& m = placement.matrix;
            const std::optional<Matrix2D> inv = Matrix2D{m.a, m.b, m.c, m.d, m.e, m.f}.inverted();
            if (!inv)
                continue;
            const QRectF part = rect.normalized().intersected(placement.box.normalized());
            double u0 = 1e300, v0 = 1e300, u1 = -1e300, v1 = -1e300;
            for (const QPointF& corner : {part.topLeft(), part.topRight(), part.bottomLeft(), part.bottomRight()}) {
                const QPointF u = inv->map(corner);
                u0 = std::min(u0, u.x());
                v0 = std::min(v0, u.y());
                u1 = std::max(u1, u.x());
                v1 = std::max(v1, u.y());
            }
            const int w = pic->width;
            const int h = pic->height;
            const int x0 = std::max(0, int(u0 * w) + IMAGE_INSET);
            const int x1 = std::min(w, int(u1 * w) - IMAGE_INSET);
            const int y0 = std::max(0, int(v0 * h) + IMAGE_INSET);
            const int y1 = std::min(h, int(v1 * h) - IMAGE_INSET);
            if (x1 <= x0 || y1 <= y0)
                continue;
            const int xstep = std::max(1, (x1 - x0) / SAMPLES_PER_SPAN);
            const int ystep = std::max(1, (y1 - y0) / SAMPLES_PER_SPAN);
            const int n = pic->components;
            const char* base = pic->samples.constData();
            const char* ref = base + qsizetype(y0) * pic->stride + qsizetype(x0) * n;
            bool differs = false;
            for (int y = y0; y < y1 && !differs; y += ystep)
                for (int x = x0; x < x1 && !differs; x += xstep)
                    differs = _differs(base + qsizetype(y) * pic->stride + qsizetype(x) * n, ref, n);
            if (differs)
                records.append(QStringLiteral("image %1").arg(placement.xref));
        }
    }
    return records;
}

}  // namespace

QString status_value(Status status)
{
    switch (status) {
    case Status::Pass: return QStringLiteral("pass");
    case Status::Warn: return QStringLiteral("warning");
    case Status::Fail: return QStringLiteral("fail");
    }
    return {};
}

bool VerificationReport::passed() const { return failures().isEmpty(); }

QList<Check> VerificationReport::warnings() const
{
    QList<Check> out;
    for (const Check& c : checks)
        if (c.status == Status::Warn)
            out.append(c);
    return out;
}

QList<Check> VerificationReport::failures() const
{
    QList<Check> out;
    for (const Check& c : checks)
        if (c.status == Status::Fail)
            out.append(c);
    return out;
}

QString VerificationReport::summary() const
{
    const qsizetype failed = failures().size();
    if (failed > 0)
        return QStringLiteral("FAILED: %1 problem(s) found. Do not share this file.").arg(failed);
    const qsizetype warned = warnings().size();
    if (warned > 0)
        return QStringLiteral("Passed with %1 warning(s).").arg(warned);
    return QStringLiteral("Passed: no redacted content could be found in the output.");
}

QString VerificationReport::as_text() const
{
    QStringList lines{QStringLiteral("Redaction verification: ") + output, summary(), QString()};
    for (const Check& c : checks) {
        lines.append(QLatin1Char('[') + status_value(c.status).toUpper() + QStringLiteral("] ") + c.title);
        if (!c.detail.isEmpty())
            lines.append(QStringLiteral("    ") + c.detail);
    }
    return lines.join(QLatin1Char('\n'));
}

QString describe_area(const mupdf::Document& doc, int page, const RectTuple& rect)
{
    const QRectF r = to_display(page_geometry(doc, page), rect);
    const auto in = [](double points) { return QString::number(points / 72.0, 'f', 1); };
    return QStringLiteral("box %1–%2 in from the left, %3–%4 in from the top")
        .arg(in(r.left()), in(r.right()), in(r.top()), in(r.bottom()));
}

VerificationReport verify_redaction(const QString& output, const QStringList& terms,
                                    const QList<RedactionArea>& areas, const QString& overlay_text,
                                    const Progress& progress)
{
    QList<OverlayPlacement> overlays;
    if (!overlay_text.trimmed().isEmpty())
        for (const RedactionArea& a : areas)
            overlays.append({a.first, a.second, overlay_text.trimmed()});
    return verify_redaction(output, terms, areas, overlays, progress);
}

VerificationReport verify_redaction(const QString& output, const QStringList& terms,
                                    const QList<RedactionArea>& areas, const QList<OverlayPlacement>& overlays,
                                    const Progress& progress)
{
    VerificationInputs inputs;
    inputs.terms = terms;
    inputs.areas = areas;
    inputs.overlays = overlays;
    return verify_inputs(output, inputs, progress);
}

std::optional<QList<PlacedWord>> page_words(const mupdf::Document& doc, int page)
{
    try {
        // What was visible is compared: a span's actual text taken out changes no letter drawn.
        const mupdf::PageTextReader reader(doc, page, /*contents_only=*/true, mupdf::Letters::AsDrawn);
        QList<PlacedWord> words;
        constexpr double EVERYWHERE = 1e7;
        for (const mupdf::BoxedWord& w : reader.words_in(QRectF(-EVERYWHERE, -EVERYWHERE, 2 * EVERYWHERE, 2 * EVERYWHERE)))
            words.append({w.text, w.box, w.letters, w.letter_boxes});
        return words;
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading a page's words before redacting"), std::current_exception(),
                      QStringLiteral("The page's words are then not compared."));
        return std::nullopt;
    }
}

namespace {

// The whole file as written; raises PdfError when it cannot be read.
QByteArray read_output(const QString& output)
{
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("%1 could not be read: %2").arg(output, file.errorString()));
    return file.readAll();
}

// One verification of a written file. Each step adds its checks to the report; they run in
// the order of run(), each reading what the steps before it found.
class Verification {
public:
    Verification(const QString& output, const QByteArray& bytes, const VerificationInputs& inputs,
                 const Progress& progress)
        : bytes_(bytes), inputs_(inputs), progress_(progress), doc_(mupdf::Document::open_bytes(bytes))
    {
        result_.output = output;
        result_.inputs = inputs;
    }

    VerificationReport run()
    {
        check_revisions();
        check_encryption();
        check_unapplied_marks();
        prepare_terms();
        group_by_page();
        read_pages();
        read_pages_again();
        unpack_file_data();
        check_terms();
        check_areas();
        check_text_outside_areas();
        check_anything_given();
        session_.reset();
        doc_.close();
        return std::move(result_);
    }

private:
    void add(Status status, const QString& title, const QString& detail) { result_.checks.append({status, title, detail}); }

    // Earlier versions kept after an incremental save still hold what was removed.
    void check_revisions()
    {
        const int revisions = int(bytes_.count("%%EOF"));
        if (revisions == 1)
            add(Status::Pass, QStringLiteral("Single revision"), QStringLiteral("No earlier versions are kept in the file."));
        else
            add(Status::Fail, QStringLiteral("Earlier revisions present"), QStringLiteral("The file has %1 revisions.").arg(revisions));
    }

    // A locked file shows no pages, so nothing of them is checked.
    void check_encryption()
    {
        const bool locked = doc_.needs_password();
        const QString encryption = doc_.metadata("encryption");
        if (locked || (!encryption.isEmpty() && encryption != QLatin1String("None")))
            add(Status::Warn, QStringLiteral("Output is encrypted"), QStringLiteral("Verification may be incomplete."));
        page_count_ = locked ? 0 : doc_.page_count();
    }

    void check_unapplied_marks()
    {
        int unapplied = 0;
        for (int p = 0; p < page_count_; ++p) {
            try {
                const mupdf::Obj annots = doc_.page_object(p).get("Annots").resolve();
                for (int i = 0; annots.is_array() && i < annots.len(); ++i)
                    if (annots.at(i).resolve().get("Subtype").resolve().is_name("Redact"))
                        ++unapplied;
            } catch (const PdfError&) {
                log_recovered(QStringLiteral("Counting unapplied redactions"), std::current_exception(),
                              QStringLiteral("A damaged page is reported where its text is read."));
            }
        }
        if (unapplied > 0)
            add(Status::Fail, QStringLiteral("Unapplied redaction marks remain"),
                QStringLiteral("%1 mark(s) were not applied.").arg(unapplied));
    }

    // Terms: stripped, without empty ones or repeats, in first-seen order, as they are seen:
    // format characters (a soft hyphen inside a word) left out, yet sought in the file data
    // as written too. Text read from two lines of a word broken at the line end
    // ("de- scription") is also sought joined.
    void prepare_terms()
    {
        QHash<QString, qsizetype> seen_terms;
        const auto add_term = [&](const QString& written) {
            const QString t = text::without_format_chars(written).trimmed();
            if (t.isEmpty())
                return;
            qsizetype at = seen_terms.value(t, -1);
            if (at < 0) {
                at = terms_.size();
                seen_terms.insert(t, at);
                terms_.append({t, _norm(t), t.size() >= MIN_TERM_LENGTH, {}});
            }
            if (written != t && !terms_[at].written.contains(written))
                terms_[at].written.append(written);
        };
        static const QRegularExpression broken(QStringLiteral("(?<=\\p{L}[-\\x{00AD}\\x{2010}])\\s+(?=\\p{L})"),
                                               QRegularExpression::UseUnicodePropertiesOption);
        for (const QString& raw : inputs_.terms) {
            const QString t = raw.trimmed();
            add_term(t);
            add_term(dehyphenated(QString(t).replace(broken, QStringLiteral("\n"))));
        }
    }

    // Areas and printed overlays per page, in the order given.
    void group_by_page()
    {
        for (const RedactionArea& a : inputs_.areas)
            by_page_[a.first].append(a.second.normalized());
        for (const OverlayPlacement& o : inputs_.overlays)
            if (!o.text.trimmed().isEmpty())
                overlays_by_page_[o.page].append({o.page, o.box.normalized(), o.text.trimmed()});
    }

    // One reading of every page serves the text, the term search and the words under boxes.
    void read_pages()
    {
        pages_ = QList<PageFindings>(page_count_);
        for (int p = 0; p < page_count_; ++p) {
            vivuruzoriz::report(progress_, p, page_count_, QStringLiteral("Verifying: reading page"));
            try {
                read_page(p);
            } catch (const PdfError& e) {
                add(Status::Warn, QStringLiteral("Page %1 couldn't be read by MuPDF").arg(p + 1), e.message());
            }
        }
    }

    void read_page(int p)
    {
        const mupdf::PageTextReader reader(doc_, p);
        PageFindings& found = pages_[p];
        const QList<OverlayPlacement> printed = overlays_by_page_.count(p) ? overlays_by_page_[p] : QList<OverlayPlacement>();
        const QString text = without_overlays(reader.plain_text(), printed);
        found.norm_text = _norm(text);
        found.norm_joined = _norm(dehyphenated(text));
        find_terms(reader, printed, found);
        const auto it = by_page_.find(p);
        if (p < inputs_.words_before.size() && inputs_.words_before[p]) {
            QList<QRectF> boxes = it == by_page_.end() ? QList<QRectF>() : it->second;
            for (const OverlayPlacement& o : printed)
                boxes.append(o.box);
            const std::optional<QList<PlacedWord>> now = page_words(doc_, p);
            if (now)
                std::tie(found.missing, found.appeared) = changed_words(*inputs_.words_before[p], *now, boxes);
        }
        if (it != by_page_.end())
            find_leftovers(reader, printed, it->second, found);
    }

    // MuPDF's hits of each searched term, leaving out the program's own overlay text.
    void find_terms(const mupdf::PageTextReader& reader, const QList<OverlayPlacement>& printed, PageFindings& found) const
    {
        for (qsizetype t = 0; t < terms_.size(); ++t) {
            if (!terms_[t].searched)
                continue;
            QList<QRectF> hits;
            for (const QRectF& hit : reader.search(terms_[t].term)) {
                const bool ours = std::any_of(printed.begin(), printed.end(), [&](const OverlayPlacement& o) {
                    return _mostly_inside(hit, o.box) && o.text.contains(terms_[t].term, Qt::CaseInsensitive);
                });
                if (!ours)
                    hits.append(hit);
            }
            found.hits.insert(int(t), hits);
        }
    }

    // The words left inside each area of the page, other than the printed overlay text.
    static void find_leftovers(const mupdf::PageTextReader& reader, const QList<OverlayPlacement>& printed,
                               const QList<QRectF>& rects, PageFindings& found)
    {
        // Each printed word may be found once in its own box; a word seen again through an
        // overlapping area is the same word.
        QList<QHash<QString, int>> unclaimed;
        for (const OverlayPlacement& o : printed) {
            QHash<QString, int> words;
            for (const QString& w : o.text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                ++words[w];
            unclaimed.append(words);
        }
        QList<mupdf::BoxedWord> claimed;
        const auto is_ours = [&](const mupdf::BoxedWord& w) {
            for (const mupdf::BoxedWord& c : claimed)
                if (c.text == w.text && c.box.intersected(w.box).width() * c.box.intersected(w.box).height() >=
                                             INSIDE_SHARE * w.box.width() * w.box.height())
                    return true;
            for (qsizetype i = 0; i < printed.size(); ++i) {
                if (unclaimed[i].value(w.text) > 0 && _mostly_inside(w.box, printed[i].box)) {
                    --unclaimed[i][w.text];
                    claimed.append(w);
                    return true;
                }
            }
            return false;
        };
        for (const QRectF& rect : rects) {
            const QRectF inner = rect.adjusted(AREA_INSET, AREA_INSET, -AREA_INSET, -AREA_INSET);
            if (inner.width() <= 0 || inner.height() <= 0) {
                found.leftover.append(std::nullopt);
                continue;
            }
            QStringList left;
            for (const mupdf::BoxedWord& w : reader.words_in(inner))
                if (_mostly_inside(w.box, inner) && !is_ours(w))
                    left.append(w.text);
            found.leftover.append(left.join(QLatin1Char(' ')));
        }
    }

    // The second parser's text of every page, overlays left out and normalised.
    void read_pages_again()
    {
        vivuruzoriz::report(progress_, 0, 0, QStringLiteral("Verifying: reading the %1 pages again with a second parser…").arg(page_count_));
        // Read with every layer on and every note shown: what a reader shows once a layer is
        // switched on is in the file as much as what it shows now.
        const SecondReading second = read_with_second_parser(with_each_field_once(with_everything_shown(bytes_)));
        if (!second.pages) {
            add(Status::Warn, QStringLiteral("Second parser (%1) couldn't read the file").arg(SECOND_PARSER_NAME), second.error);
            return;
        }
        for (qsizetype p = 0; p < second.pages->size(); ++p) {
            const auto printed = overlays_by_page_.find(int(p));
            const QString text = printed == overlays_by_page_.end() ? second.pages->at(p)
                                                                      : without_overlays(second.pages->at(p), printed->second);
            second_norm_.append(_norm(text) + QChar(0xFFFC) + _norm(dehyphenated(text)));
        }
    }

    // Every stream and object of the file decoded, and the destination names apart.
    void unpack_file_data()
    {
        vivuruzoriz::report(progress_, 0, 0, QStringLiteral("Verifying: unpacking the file's %1 objects…").arg(grouped(std::max(0, doc_.xref_len() - 1))));
        QSet<QByteArray> dest_names;
        try {
            dest_names = destination_names(doc_);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Listing destination names for the redaction check"), std::current_exception(),
                          QStringLiteral("Destination names are then searched with the rest of the file data."));
        }
        QList<QList<QByteArray>> forms;
        for (const PreparedTerm& term : terms_)
            forms.append(term.searched ? byte_forms_of(term) : QList<QByteArray>());
        // Each piece of file data is searched for every term as it comes and let go of.
        _decoded_blobs(bytes_, doc_, dest_names, inputs_.overlays, [&](Blob&& blob) {
            QList<int> found;
            for (qsizetype t = 0; t < forms.size(); ++t)
                if (std::any_of(forms[t].begin(), forms[t].end(), [&](const QByteArray& f) { return blob.data.contains(f); }))
                    found.append(int(t));
            if (!found.isEmpty())
                blobs_.append({std::move(blob.name), std::move(blob.pages), found});
        });
        QStringList sought;
        for (const PreparedTerm& term : terms_)
            if (term.searched)
                sought.append(term.term);
        held_ = held_texts(doc_, dest_names, stream_roles(doc_, inputs_.overlays).overlays, sought);
        held_ += picture_metadata_texts(doc_);
        for (const QByteArray& name : dest_names)
            dest_list_.append({QString::fromLatin1(name), name.toLower()});
        std::sort(dest_list_.begin(), dest_list_.end());
    }

    void check_terms()
    {
        for (qsizetype t = 0; t < terms_.size(); ++t) {
            vivuruzoriz::report(progress_, int(t), int(terms_.size()), QStringLiteral("Verifying: searching for removed text"));
            check_term(t);
        }
    }

    // A term fails when it is readable under an area, or anywhere in the file once no page
    // shows it where it wasn't marked.
    void check_term(qsizetype t)
    {
        const PreparedTerm& term = terms_[t];
        const QString label = QStringLiteral("Term \"%1\"").arg(_mask(term.term));
        if (!term.searched) {
            add(Status::Pass, label + QStringLiteral(" (short)"), QStringLiteral("Too short to search reliably; covered by the area checks."));
            return;
        }
        std::set<int> under, outside;
        const auto place = [&](int p, const QRectF& hit) {
            bool marked = false;
            if (const auto rects = by_page_.find(p); rects != by_page_.end())
                for (const QRectF& r : rects->second)
                    marked = marked || overlaps(hit, r);
            (marked ? under : outside).insert(p);
        };
        for (int p = 0; p < page_count_; ++p)
            for (const QRectF& hit : pages_[p].hits.value(int(t)))
                place(p, hit);
        std::set<int> mupdf_pages, second_pages;
        if (!term.norm.isEmpty()) {
            for (int p = 0; p < page_count_; ++p)
                if (pages_[p].norm_text.contains(term.norm) || pages_[p].norm_joined.contains(term.norm))
                    mupdf_pages.insert(p);
            for (qsizetype p = 0; p < second_norm_.size(); ++p)
                if (second_norm_[p].contains(term.norm))
                    second_pages.insert(int(p));
        }
        // Text the plain search misses, broken over a line end or holding a format character,
        // is placed by the program's own search: the report then says where it is, marked or not.
        std::set<int> unplaced;
        for (int p : mupdf_pages)
            if (pages_[p].hits.value(int(t)).isEmpty())
                unplaced.insert(p);
        if (!unplaced.empty())
            for (const SearchHit& hit : line_joined_hits(term.term, unplaced))
                for (const QRectF& r : hit.rects)
                    place(hit.page, r);
        if (!under.empty()) {
            QStringList where{QStringLiteral("Pages ") + page_list(under)};
            where += holders_of(term);
            add(Status::Fail, label + QStringLiteral(" is still readable under a redaction"), where.join(QStringLiteral("; ")));
        }
        if (!outside.empty())
            add(Status::Warn, label + QStringLiteral(" still appears where it wasn't marked"),
                QStringLiteral("Unmarked occurrence(s) on page(s) %1. Mark them if they should go.").arg(page_list(outside)));
        // Whatever the pages show, the rest of the file is searched too: a tooltip, a list's
        // choices or an action's target shows on no page.
        std::set<int> said = under;
        said.insert(outside.begin(), outside.end());
        check_term_in_file(term, label, mupdf_pages, second_pages, said);
    }

    // The term's places on the pages, read with the program's own search, which also finds
    // it broken over a line end; nothing when the output can't be searched that way.
    QList<SearchHit> line_joined_hits(const QString& term, const std::set<int>& pages)
    {
        try {
            if (!session_)
                session_ = std::make_unique<PdfSession>(result_.output, mupdf::Document::open_bytes(bytes_), std::nullopt);
            QList<SearchHit> hits = search_pages(*session_, build_pattern(term), QList<int>(pages.begin(), pages.end()),
                                                 SearchReach::Everything);
            // The program's own overlay text is no leftover.
            hits.removeIf([&](const SearchHit& h) {
                const auto printed = overlays_by_page_.find(h.page);
                return printed != overlays_by_page_.end() &&
                       std::all_of(h.rects.begin(), h.rects.end(), [&](const QRectF& r) {
                           return std::any_of(printed->second.begin(), printed->second.end(),
                                              [&](const OverlayPlacement& o) { return _mostly_inside(r, o.box); });
                       });
            });
            return hits;
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Searching a redacted file for a term across line ends"), std::current_exception(),
                          QStringLiteral("The term is then judged by the page texts and the file data."));
            return {};
        }
    }

    // What of the file's descriptions holds the term, first and each once: the file data
    // alone says only where the bytes are.
    QStringList holders_of(const PreparedTerm& term)
    {
        if (!described_) {
            described_.emplace();
            try {
                *described_ = described_texts(doc_);
            } catch (const PdfError&) {
                log_recovered(QStringLiteral("Reading the file's alternate and actual texts"), std::current_exception(),
                              QStringLiteral("The term is then named only by where its bytes are."));
            }
        }
        const QString wanted = _norm(term.term);
        QStringList out;
        for (const DescribedText& d : *described_)
            if (!wanted.isEmpty() && _norm(d.text).contains(wanted) && !out.contains(d.holder))
                out.append(d.holder);
        return out;
    }

    // The term's traces in the file data and the destination names, with what the page
    // readers found, make the verdict.
    // The term's spellings in file data, as sought and as the marks wrote it.
    static QList<QByteArray> byte_forms_of(const PreparedTerm& term)
    {
        QList<QByteArray> forms = _byte_forms(term.term);
        for (const QString& written : term.written)
            for (const QByteArray& form : _byte_forms(written))
                if (!forms.contains(form))
                    forms.append(form);
        return forms;
    }

    // `said`: pages whose readers already placed the term (under a box or where it wasn't
    // marked); their own drawing is not counted again.
    void check_term_in_file(const PreparedTerm& term, const QString& label, std::set<int> mupdf_pages,
                            std::set<int> second_pages, const std::set<int>& said)
    {
        for (int p : said) {
            mupdf_pages.erase(p);
            second_pages.erase(p);
        }
        QStringList names;
        const QList<QByteArray> forms = byte_forms_of(term);
        const int index = int(&term - terms_.constData());
        for (const FoundBlob& blob : blobs_) {
            if (!blob.terms.contains(index) ||
                std::any_of(blob.pages.begin(), blob.pages.end(), [&](int p) { return said.count(p) > 0; }))
                continue;
            names.append(blob.name);
        }
        QStringList in_dests;
        for (const auto& [shown, data] : dest_list_)
            for (const QByteArray& form : forms)
                if (data.contains(form)) {
                    in_dests.append(shown);
                    break;
                }
        const auto listed = [](const QStringList& items) {
            return items.mid(0, 3).join(QStringLiteral(", ")) + (items.size() > 3 ? QStringLiteral("…") : QString());
        };
        for (const QString& name : in_dests)
            if (!result_.hidden_names.contains(name))
                result_.hidden_names.append(name);
        // Read from the file's objects as a reader reads them: words joined over kerning,
        // markup, escapes and line breaks, hidden layers included.
        QStringList held;
        for (const HeldText* h : holders_of_term(held_, term.term)) {
            const bool read_on_page = std::any_of(h->shown_on.begin(), h->shown_on.end(), [&](int p) {
                return mupdf_pages.count(p) || second_pages.count(p) || said.count(p);
            });
            if (!read_on_page && !(h->plain && names.contains(h->holder)) && !held.contains(h->holder))
                held.append(h->holder);
        }
        if (mupdf_pages.empty() && second_pages.empty() && names.isEmpty() && held.isEmpty() && !in_dests.isEmpty()) {
            add(Status::Fail, label + QStringLiteral(" is left in named destinations"),
                QStringLiteral("Only in names that links use to reach a place, which pages don't show but "
                               "tools list: %1.")
                    .arg(listed(in_dests)));
            return;
        }
        QStringList problems;
        if (!names.isEmpty() || !held.isEmpty())
            for (const QString& holder : holders_of(term))
                problems.append(holder);
        for (const QString& holder : held)
            if (!problems.contains(holder))
                problems.append(holder);
        if (!mupdf_pages.empty())
            problems.append(QStringLiteral("MuPDF text on page(s) %1").arg(page_list(mupdf_pages)));
        if (!second_pages.empty())
            problems.append(QStringLiteral("%1 text on page(s) %2").arg(SECOND_PARSER_NAME, page_list(second_pages)));
        if (!names.isEmpty())
            problems.append(QStringLiteral("file data (%1)").arg(listed(names)));
        if (!in_dests.isEmpty())
            problems.append(QStringLiteral("named destinations (%1)").arg(listed(in_dests)));
        if (!problems.isEmpty())
            add(Status::Fail, label + QStringLiteral(" can still be extracted"), problems.join(QStringLiteral("; ")));
        else if (said.empty())
            add(Status::Pass, label + QStringLiteral(" removed"),
                QStringLiteral("Not found by MuPDF, %1, or in the file data.").arg(SECOND_PARSER_NAME));
    }

    void check_areas()
    {
        int position = 0;
        const int marked_pages = int(by_page_.size());
        for (const auto& [page, rects] : by_page_) {
            vivuruzoriz::report(progress_, position++, marked_pages, QStringLiteral("Verifying: checking the redacted areas, marked page"));
            check_page_areas(page, rects);
        }
    }

    // No words and no picture content left inside the page's areas.
    void check_page_areas(int page, const QList<QRectF>& rects)
    {
        const int p = page + 1;
        if (page < 0 || page >= page_count_) {
            add(Status::Fail, QStringLiteral("Page %1 missing from output").arg(p), QString());
            return;
        }
        const PageFindings& found = pages_[page];
        if (found.leftover.size() != rects.size())
            return;  // the page could not be read; said above
        const int n = int(rects.size());
        bool any_failed = false;
        for (int i = 0; i < n; ++i) {
            const std::optional<QString>& left = found.leftover[i];
            if (!left || left->isEmpty())
                continue;
            any_failed = true;
            const QString shown = left->size() > MAX_LEFTOVER_CHARS ? left->left(MAX_LEFTOVER_CHARS - 1) + QStringLiteral("…") : *left;
            add(Status::Fail, QStringLiteral("Page %1, redaction %2 of %3: text remains under the box").arg(p).arg(i + 1).arg(n),
                QStringLiteral("Found \"%1\" (%2).").arg(shown, describe_area(doc_, page, rects[i])));
        }
        if (!any_failed)
            add(Status::Pass, QStringLiteral("Page %1: no text under %2 redaction(s)").arg(p).arg(n), QString());
        bool any_image = false;
        QStringList records;
        try {
            records = _image_problems(doc_, page, rects, &any_image);
        } catch (const PdfError& e) {
            add(Status::Warn, QStringLiteral("Page %1: pictures couldn't be checked").arg(p), e.message());
            return;
        }
        if (!records.isEmpty())
            add(Status::Fail, QStringLiteral("Page %1: image content remains under a redaction").arg(p), records.join(QStringLiteral("; ")));
        else if (any_image)
            add(Status::Pass, QStringLiteral("Page %1: image areas under redactions are blank").arg(p), QString());
        check_printed_ink(page, n);
    }

    // The printed letters of recognized text under each box: a box made from text laid
    // roughly over a scan can leave a letter of the word in sight beside it.
    void check_printed_ink(int page, int n)
    {
        QList<PrintedInk> records;
        for (const PrintedInk& r : inputs_.printed_ink)
            if (r.page == page)
                records.append(r);
        if (records.isEmpty())
            return;
        const int p = page + 1;
        QList<InkLeft> left;
        try {
            left = ink_left(doc_, records, inputs_.areas);
        } catch (const PdfError& e) {
            add(Status::Warn, QStringLiteral("Page %1: printed text beside the redactions couldn't be checked").arg(p), e.message());
            return;
        }
        bool any = false;
        for (qsizetype k = 0; k < records.size(); ++k) {
            if (left[k].pixels == 0)
                continue;
            any = true;
            // The box's number among the page's boxes, as the other checks count them.
            int i = 0;
            for (int a = 0; a <= records[k].area && a < inputs_.areas.size(); ++a)
                if (inputs_.areas[a].first == page)
                    ++i;
            add(Status::Fail, QStringLiteral("Page %1, redaction %2 of %3: printed text still shows beside the box").arg(p).arg(i).arg(n),
                QStringLiteral("Ink of \"%1\" remains in the page's picture (%2).")
                    .arg(_mask(records[k].text), describe_area(doc_, page, left[k].where)));
        }
        if (!any)
            add(Status::Pass, QStringLiteral("Page %1: printed text under redactions is covered").arg(p),
                QStringLiteral("No ink of the recognized words shows beside the boxes."));
    }

    // Text that moved or went away outside the boxes is damage, however clean the rest.
    void check_text_outside_areas()
    {
        const auto quoted = [](const QStringList& words) {
            QStringList shown;
            for (const QString& w : words.mid(0, 5))
                shown.append(QLatin1Char('"') + w + QLatin1Char('"'));
            return shown.join(QStringLiteral(", ")) + (words.size() > 5 ? QStringLiteral("…") : QString());
        };
        for (int p = 0; p < page_count_; ++p) {
            const PageFindings& found = pages_[p];
            if (found.missing.isEmpty() && found.appeared.isEmpty())
                continue;
            QStringList parts;
            if (!found.missing.isEmpty())
                parts.append(QStringLiteral("%1 word(s) gone from where they were: %2.").arg(found.missing.size()).arg(quoted(found.missing)));
            if (!found.appeared.isEmpty())
                parts.append(QStringLiteral("%1 word(s) where none were: %2.").arg(found.appeared.size()).arg(quoted(found.appeared)));
            const bool expected = inputs_.pattern_text_pages.contains(p);
            if (expected)
                parts.append(QStringLiteral("Text inside patterns and soft masks goes from a redacted page as a whole."));
            add(expected ? Status::Warn : Status::Fail, QStringLiteral("Page %1: visible text changed outside the redactions").arg(p + 1),
                parts.join(QLatin1Char(' ')));
        }
    }

    void check_anything_given()
    {
        if (terms_.isEmpty() && inputs_.areas.isEmpty())
            add(Status::Warn, QStringLiteral("Nothing to verify"), QStringLiteral("No redaction marks were given."));
    }

    const QByteArray& bytes_;
    const VerificationInputs& inputs_;
    const Progress& progress_;
    mupdf::Document doc_;
    std::unique_ptr<PdfSession> session_;  // a second opening, for the program's own search
    VerificationReport result_;
    int page_count_ = 0;
    QList<PreparedTerm> terms_;
    std::map<int, QList<QRectF>> by_page_;
    std::map<int, QList<OverlayPlacement>> overlays_by_page_;
    QList<PageFindings> pages_;
    QList<QString> second_norm_;  // per page: the text, a separator, the text with broken words joined
    // The pieces of file data that hold a term, with the indices of the terms they hold.
    struct FoundBlob {
        QString name;
        QList<int> pages;
        QList<int> terms;
    };
    QList<FoundBlob> blobs_;
    QList<HeldText> held_;
    QList<std::pair<QString, QByteArray>> dest_list_;  // as shown, lower-cased
    std::optional<QList<DescribedText>> described_;  // read when a term is left in the file data
};

}  // namespace

VerificationReport verify_inputs(const QString& output, const VerificationInputs& inputs, const Progress& progress)
{
    const QByteArray bytes = read_output(output);
    VerificationReport report = Verification(output, bytes, inputs, progress).run();
    if (inputs.attachments)
        report.checks += attachment_checks(bytes, *inputs.attachments);
    return report;
}

namespace {

// Shorter contents are too common to tell an attachment's leftover from the page's words;
// the embedded files themselves are counted instead.
constexpr int MIN_CONTENT_BYTES = 16;

// What in the file can still carry an attachment: file specifications with embedded
// streams, embedded file streams, /AF lists and the document's name tree of files.
QStringList attachment_traces(const mupdf::Document& doc)
{
    int files = 0, specs = 0, lists = 0;
    const int count = doc.xref_len();
    for (int n = 1; n < count; ++n) {
        try {
            const mupdf::Obj obj = doc.object(n).resolve();
            if (!obj.is_dict())
                continue;
            if (obj.get("Type").resolve().is_name("EmbeddedFile") && obj.is_stream() && !obj.read_stream().isEmpty())
                ++files;
            if (obj.get("EF").resolve().is_dict())
                ++specs;
            if (obj.get("AF"))
                ++lists;
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Looking for attachments in a written file"), std::current_exception(),
                          QStringLiteral("An object the library cannot read is searched with the file data."));
        }
    }
    QStringList found;
    if (files > 0)
        found.append(QStringLiteral("%1 embedded file stream(s)").arg(files));
    if (specs > 0)
        found.append(QStringLiteral("%1 file specification(s) with embedded files").arg(specs));
    if (lists > 0)
        found.append(QStringLiteral("%1 list(s) of associated files (/AF)").arg(lists));
    if (doc.catalog().get_path("Names/EmbeddedFiles"))
        found.append(QStringLiteral("the document's list of attachments"));
    for (int p = 0; p < doc.page_count(); ++p) {
        const mupdf::Obj annots = doc.page_object(p).get("Annots").resolve();
        int attached = 0;
        for (int i = 0; annots.is_array() && i < annots.len(); ++i)
            if (annots.at(i).resolve().get("Subtype").resolve().is_name("FileAttachment"))
                ++attached;
        if (attached > 0)
            found.append(QStringLiteral("%1 file-attachment annotation(s) on page %2").arg(attached).arg(p + 1));
    }
    return found;
}

}  // namespace

QList<Check> attachment_checks(const QByteArray& bytes, const QList<RemovedAttachment>& removed, QList<int>* left)
{
    QList<Check> checks;
    mupdf::Document doc = mupdf::Document::open_bytes(bytes);
    const QStringList traces = attachment_traces(doc);
    if (traces.isEmpty())
        checks.append({Status::Pass, QStringLiteral("No attachments left"),
                       QStringLiteral("The file embeds no file and names none.")});
    else
        checks.append({Status::Fail, QStringLiteral("Attachments remain"),
                       QStringLiteral("Still in the file: %1.").arg(traces.join(QStringLiteral(", ")))});
    if (removed.isEmpty())
        return checks;

    // Names and descriptions live in dictionaries: they are sought in the objects and the
    // file's bytes outside streams, so the page's own words don't count against them.
    QList<Blob> dictionaries{{QStringLiteral("the file's bytes"), content_view(bytes, {}, false).toLower()}};
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            dictionaries.append({QStringLiteral("object %1").arg(n),
                                 content_view(mupdf::object_text(doc.object(n).resolve()), {}, false).toLower()});
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading an object for the attachment check"), std::current_exception(),
                          QStringLiteral("An object the library cannot read is passed over."));
        }
    }
    // Contents may stand in any stream, decoded.
    QList<QByteArray> contents;
    for (const RemovedAttachment& a : removed)
        contents.append(a.content.size() >= MIN_CONTENT_BYTES ? a.content.toLower() : QByteArray());
    QStringList content_in(removed.size());
    _decoded_blobs(bytes, doc, {}, {}, [&](Blob&& blob) {
        for (qsizetype i = 0; i < contents.size(); ++i)
            if (content_in[i].isEmpty() && !contents[i].isEmpty() && blob.data.contains(contents[i]))
                content_in[i] = blob.name;
    });
    doc.close();

    for (qsizetype i = 0; i < removed.size(); ++i) {
        const RemovedAttachment& a = removed[i];
        QStringList where;
        for (const QString& text : a.texts) {
            if (text.trimmed().size() < MIN_TERM_LENGTH)
                continue;
            bool found = false;
            for (const QByteArray& form : _byte_forms(text.trimmed()))
                for (const Blob& blob : dictionaries)
                    if (!found && blob.data.contains(form)) {
                        where.append(QStringLiteral("\"%1\" in %2").arg(text.trimmed(), blob.name));
                        found = true;
                    }
        }
        if (!content_in[i].isEmpty())
            where.append(QStringLiteral("its content in %1").arg(content_in[i]));
        const QString title = QStringLiteral("Attachment \"%1\"").arg(a.name);
        if (where.isEmpty()) {
            checks.append({Status::Pass, title + QStringLiteral(" removed"),
                           QStringLiteral("Neither its name, its description nor its content is in the file.")});
        } else {
            checks.append({Status::Fail, title + QStringLiteral(" is still in the file"), where.join(QStringLiteral("; "))});
            if (left)
                left->append(int(i));
        }
    }
    return checks;
}

VerificationReport verify_sanitized(const QString& output, const QByteArray& bytes,
                                    const QList<RemovedAttachment>& removed, bool attachments, QList<int>* left)
{
    VerificationReport report;
    report.output = output;
    if (attachments)
        report.checks += attachment_checks(bytes, removed, left);
    return report;
}

}  // namespace vivuruzoriz
