#include "core/redaction/leftovers.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/redaction/direct_values.h"
#include "core/redaction/ocg.h"
#include "core/redaction/picture_metadata.h"

#include <QRegularExpression>
#include <QSet>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Calls visit(object number, dict) for every dictionary of every object.
template <class F>
void each_dict(const mupdf::Document& doc, F&& visit)
{
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            each_direct_dict(doc.object(n), [&](Obj& d) { visit(n, d); });
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Looking for hidden information in a written file"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
}

bool non_empty_text(const Obj& v)
{
    return v.is_string() && !v.string_bytes().trimmed().isEmpty();
}

int document_information(const mupdf::Document& doc)
{
    const Obj info = doc.trailer().get("Info").resolve();
    int count = 0;
    for (int i = 0; info.is_dict() && i < info.dict_len(); ++i) {
        const Obj v = info.value_at(i).resolve();
        if (v.is_string() ? !v.string_bytes().isEmpty() : !v.is_null())
            ++count;
    }
    return count;
}

int metadata_streams(const mupdf::Document& doc)
{
    QSet<int> streams;
    each_dict(doc, [&](int n, const Obj& d) {
        const Obj m = d.get("Metadata");
        if (m.is_indirect())
            streams.insert(m.num());
        if (d.get("Type").resolve().is_name("Metadata") || d.get("Subtype").resolve().is_name("XML"))
            streams.insert(n);
    });
    return int(streams.size());
}

int outline_items(const mupdf::Document& doc)
{
    const Obj outlines = doc.catalog().get("Outlines").resolve();
    if (!outlines.is_dict())
        return 0;
    int count = 0;
    QSet<int> seen;
    QList<Obj> levels{outlines.get("First")};
    while (!levels.isEmpty()) {
        for (Obj item = levels.takeLast(); item && !(item.is_indirect() && seen.contains(item.num()));) {
            if (item.is_indirect())
                seen.insert(item.num());
            const Obj o = item.resolve();
            if (!o.is_dict())
                break;
            ++count;
            levels.append(o.get("First"));
            item = o.get("Next");
        }
    }
    return count;
}

bool holds_script(const Obj& js)
{
    const Obj resolved = js.resolve();
    return non_empty_text(resolved) || (js.is_indirect() && js.is_stream() && !js.read_stream().trimmed().isEmpty());
}

int xfa_scripts(const mupdf::Document& doc)
{
    const Obj xfa = doc.catalog().get_path("AcroForm/XFA");
    QList<Obj> packets;
    if (xfa.is_indirect() && xfa.is_stream())
        packets.append(xfa);
    const Obj list = xfa.resolve();
    for (int i = 0; list.is_array() && i < list.len(); ++i)
        if (list.at(i).is_indirect() && list.at(i).is_stream())
            packets.append(list.at(i));
    static const QRegularExpression script(QStringLiteral("<(?:[\\w.-]+:)?script\\b"), QRegularExpression::CaseInsensitiveOption);
    int count = 0;
    for (const Obj& packet : packets)
        for (auto it = script.globalMatch(QString::fromUtf8(packet.read_stream())); it.hasNext(); it.next())
            ++count;
    return count;
}

// Every script, wherever it is written: the document's script tree, trigger actions of
// anything, script and rendition actions that hold code, and the XFA form's scripts.
int scripts(const mupdf::Document& doc)
{
    int count = doc.catalog().get_path("Names/JavaScript") ? 1 : 0;
    each_dict(doc, [&](int, const Obj& d) {
        const Obj aa = d.get("AA").resolve();
        if (aa.is_dict() && aa.dict_len() > 0)
            ++count;
        if (d.get("JS") && holds_script(d.get("JS")))
            ++count;
    });
    return count + xfa_scripts(doc);
}

int hidden_layer_groups(const mupdf::Document& doc) { return int(hidden_ocgs(doc).size()); }

// Annotations of the comment kinds, however the file reaches them.
int comments(const mupdf::Document& doc)
{
    static const QSet<QByteArray> types = {"Text",      "FreeText", "Line",     "Square",    "Circle", "Polygon",
                                           "PolyLine",  "Highlight", "Underline", "Squiggly", "StrikeOut", "Stamp",
                                           "Caret",     "Ink",      "Popup",    "FileAttachment", "Sound"};
    int count = 0;
    each_dict(doc, [&](int, const Obj& d) {
        const Obj subtype = d.get("Subtype").resolve();
        if (d.get("Rect") && subtype.is_name() && types.contains(subtype.name()))
            ++count;
    });
    return count;
}

// Fields that still hold a value (text, choices, buttons not off), rich-text values, and
// the XFA form's data.
int form_values(const mupdf::Document& doc)
{
    int count = 0;
    each_dict(doc, [&](int, const Obj& d) {
        const bool field = d.get("FT") || d.get("Parent") || d.get("T") || d.get("Subtype").resolve().is_name("Widget");
        if (!field || d.get_inheritable("FT").resolve().is_name("Sig"))
            return;
        const Obj v = d.get("V").resolve();
        if (v.is_string() ? !v.string_bytes().isEmpty() : (v.is_name() ? !v.is_name("Off") : v.is_array() && v.len() > 0))
            ++count;
        const Obj rv = d.get("RV");
        if (non_empty_text(rv.resolve()) || (rv.is_indirect() && rv.is_stream() && !rv.read_stream().trimmed().isEmpty()))
            ++count;
    });
    if (doc.catalog().get_path("AcroForm/XFA"))
        ++count;
    return count;
}

}  // namespace

int kind_left(const mupdf::Document& doc, const QString& kind)
{
    if (kind == QLatin1String("metadata"))
        return document_information(doc);
    if (kind == QLatin1String("xmp_metadata"))
        return metadata_streams(doc) + pictures_with_metadata(doc);
    if (kind == QLatin1String("bookmarks"))
        return outline_items(doc);
    if (kind == QLatin1String("javascript"))
        return scripts(doc);
    if (kind == QLatin1String("hidden_layers"))
        return hidden_layer_groups(doc);
    if (kind == QLatin1String("comments"))
        return comments(doc);
    if (kind == QLatin1String("form_values"))
        return form_values(doc);
    return 0;
}

}  // namespace vivuruzoriz
