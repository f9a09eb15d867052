/*
 * Places headers, footers, watermarks and backgrounds on PDF pages, and finds, reads back and
 * removes them. Each add function draws its mark as a small one-page PDF, and place() embeds that
 * as a form, tags it with its kind and settings, and adds a stream drawing it before or after the
 * page's own content. The tag is what later calls rely on: tagged() looks for forms that carry it
 * and that the page still draws, and pages_with, saved_spec and remove_marks build on that. The
 * settings travel as JSON written by spec_json and read by parse_spec, so the two must agree on
 * names and shapes. Page indices are 0-based, and rectangles are worked out on the page as
 * displayed before they are turned into page space.
 */
#include "core/output/page_marks.h"

#include "core/markup/appearance.h"
#include "core/markup/placed_text.h"
#include "core/markup/stamp_drawing.h"
#include "core/markup/stamps.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/fonts_pages.h"
#include "core/mupdf/ocr_engine.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/navigation/destinations.h"
#include "core/output/page_marks_internal.h"
#include "core/pages/page_contents.h"
#include "core/pages/page_coords.h"
#include "core/pages/pdf_content.h"
#include "core/redaction/tokenizer.h"
#include "core/storage/json_text.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vivuruzoriz::page_marks {

using mupdf::Obj;

namespace {

// Settings text read from a file is untrusted: above these it is not ours.
constexpr qsizetype MAX_SPEC_BYTES = 64 * 1024 * 1024;
constexpr qsizetype MAX_FIELD_CHARS = 10000;
// Bounds every number read, so a rounded value still fits a 32-bit integer.
constexpr double MAX_NUMBER = 1e9;
// Longest padded Bates number: a saved spec asking for more is refused, while expand() clamps to
// it.
constexpr int MAX_DIGITS = 64;
// Limits both the date pattern accepted from a file and the text format_mark_date gives back.
constexpr qsizetype MAX_DATE_CHARS = 256;

// ---- settings text --------------------------------------------------------------------

// Shortest text that reads back as the same double, always with a decimal point or an
// exponent so readers see a real.
QByteArray json_real(double v)
{
    // JSON has no way to write infinity or NaN, so they are stored as 0.
    if (!std::isfinite(v))
        v = 0;
    QByteArray s = QByteArray::number(v, 'g', QLocale::FloatingPointShortest);
    if (s == "-0")
        s = "0";
    // 12 becomes "12.0" and 0 becomes "0.0", while 0.5 and 1e+20 already show that they are reals
    // and stay as they are.
    if (!s.contains('.') && !s.contains('e'))
        s += ".0";
    return s;
}

QByteArray json_color(const MarkColor& c)
{
    return '[' + json_real(c[0]) + ',' + json_real(c[1]) + ',' + json_real(c[2]) + ']';
}

// Binary data goes in as an object with one base64 string, and no data as null. Reader::bytes
// expects exactly these two shapes.
QByteArray json_bytes(const std::optional<QByteArray>& b)
{
    return b ? "{\"b64\":\"" + b->toBase64() + "\"}" : QByteArray("null");
}

QByteArray json_bool(bool b) { return b ? "true" : "false"; }

// Joins the pairs into an object in the order given. The values must already be JSON, and the keys
// go in unescaped, so they have to be plain literals.
QByteArray fields(const QList<std::pair<const char*, QByteArray>>& items)
{
    QByteArrayList parts;
    for (const auto& [key, value] : items)
        parts.append('"' + QByteArray(key) + "\":" + value);
    return '{' + parts.join(',') + '}';
}

// The spec_body overloads write one settings type each, and spec_json picks among them by type.
// The keys are the ones the read_ functions ask for: a key renamed on one side only would be
// skipped in reading and its field left at the default.
QByteArray spec_body(const HeaderFooterSpec& s)
{
    QByteArrayList texts;
    for (const auto& [position, text] : s.texts)
        texts.append(storage::ascii_json_string(position) + ':' + storage::ascii_json_string(text));
    return fields({{"texts", '{' + texts.join(',') + '}'},
                   {"font", storage::ascii_json_string(s.font)},
                   {"bold", json_bool(s.bold)},
                   {"size", json_real(s.size)},
                   {"color", json_color(s.color)},
                   {"margin", json_real(s.margin)},
                   {"first_number", QByteArray::number(s.first_number)},
                   {"bates_prefix", storage::ascii_json_string(s.bates_prefix)},
                   {"bates_suffix", storage::ascii_json_string(s.bates_suffix)},
                   {"bates_start", QByteArray::number(s.bates_start)},
                   {"bates_digits", QByteArray::number(s.bates_digits)},
                   {"date_format", storage::ascii_json_string(s.date_format)}});
}

QByteArray spec_body(const WatermarkSpec& s)
{
    return fields({{"text", storage::ascii_json_string(s.text)},
                   {"image", json_bytes(s.image)},
                   {"font", storage::ascii_json_string(s.font)},
                   {"color", json_color(s.color)},
                   {"opacity", json_real(s.opacity)},
                   {"rotation", json_real(s.rotation)},
                   {"scale", json_real(s.scale)},
                   {"behind", json_bool(s.behind)}});
}

QByteArray spec_body(const BackgroundSpec& s)
{
    return fields({{"color", s.color ? json_color(*s.color) : QByteArray("null")},
                   {"image", json_bytes(s.image)},
                   {"opacity", json_real(s.opacity)},
                   {"scale", json_real(s.scale)}});
}

// These names are stored in documents and compared in parse_spec. Changing one here alone makes
// marks already saved with it unreadable.
const char* type_name(const HeaderFooterSpec&) { return "HeaderFooterSpec"; }
const char* type_name(const WatermarkSpec&) { return "WatermarkSpec"; }
const char* type_name(const BackgroundSpec&) { return "BackgroundSpec"; }

// Reading: each helper answers false when the value has the wrong type or range, which
// makes the whole text unreadable.
struct Reader {
    // Held by reference, so the object must outlive the reader. `ok` only ever goes from true to
    // false: the callers read every field first and check it once at the end.
    const QJsonObject& spec;
    bool ok = true;

    bool has(const char* key) const { return spec.contains(QLatin1String(key)); }
    QJsonValue value(const char* key) const { return spec.value(QLatin1String(key)); }

    // Like the other field readers, leaves `out` at its default when the key is absent, so
    // settings lacking a field can still be read. A key that is present with the wrong type or too
    // long a text fails the whole reading.
    void text(const char* key, QString& out)
    {
        if (!has(key))
            return;
        const QJsonValue v = value(key);
        if (!v.isString() || v.toString().size() > MAX_FIELD_CHARS) {
            ok = false;
            return;
        }
        out = v.toString();
    }
    void flag(const char* key, bool& out)
    {
        if (!has(key))
            return;
        if (!value(key).isBool()) {
            ok = false;
            return;
        }
        out = value(key).toBool();
    }
    // Refuses rather than clamps a number beyond the bound. Opacity, scale and color ranges are
    // not checked here.
    std::optional<double> number(const QJsonValue& v)
    {
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || std::abs(v.toDouble()) > MAX_NUMBER) {
            ok = false;
            return std::nullopt;
        }
        return v.toDouble();
    }
    void real(const char* key, double& out)
    {
        if (has(key))
            if (const auto v = number(value(key)))
                out = *v;
    }
    // Takes any JSON number and rounds it to the nearest whole one, halves away from zero: 2.5
    // gives 3 and -2.5 gives -3. The bound in number() is what keeps the conversion in range.
    template <class Int>
    void integer(const char* key, Int& out)
    {
        if (has(key))
            if (const auto v = number(value(key)))
                out = Int(std::llround(*v));
    }
    // Needs exactly three numbers. They may lie outside 0 to 1, as the code that draws text and
    // plain backgrounds clamps them.
    std::optional<MarkColor> color_of(const QJsonValue& v)
    {
        const QJsonArray a = v.toArray();
        if (!v.isArray() || a.size() != 3) {
            ok = false;
            return std::nullopt;
        }
        MarkColor c{};
        for (int i = 0; i < 3; ++i) {
            const auto x = number(a.at(i));
            if (!x)
                return std::nullopt;
            c[size_t(i)] = *x;
        }
        return c;
    }
    void color(const char* key, MarkColor& out)
    {
        if (has(key))
            if (const auto c = color_of(value(key)))
                out = *c;
    }
    // Null and an absent key differ: null clears the color, while an absent key leaves what `out`
    // held.
    void optional_color(const char* key, std::optional<MarkColor>& out)
    {
        if (!has(key))
            return;
        if (value(key).isNull())
            out.reset();
        else if (const auto c = color_of(value(key)))
            out = *c;
    }
    // Null clears the value and an absent key leaves it alone, as with optional_color. A single
    // character that is not base64 fails the reading, so half a picture is never taken for a whole
    // one.
    void bytes(const char* key, std::optional<QByteArray>& out)
    {
        if (!has(key))
            return;
        const QJsonValue v = value(key);
        if (v.isNull()) {
            out.reset();
            return;
        }
        const QJsonValue b64 = v.toObject().value(QLatin1String("b64"));
        if (!v.isObject() || !b64.isString()) {
            ok = false;
            return;
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(b64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            ok = false;
            return;
        }
        out = *decoded;
    }
};

// Keys under "texts" that are not known positions are ignored, but a known one with a wrong or
// overlong value makes the settings unreadable.
std::optional<MarkSpec> read_header(const QJsonObject& o)
{
    HeaderFooterSpec s;
    Reader r{o};
    if (r.has("texts")) {
        const QJsonValue v = r.value("texts");
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject texts = v.toObject();
        // Object keys come back sorted: the drawing order is the positions' own.
        for (const QString& position : POSITIONS) {
            const QJsonValue t = texts.value(position);
            if (t.isUndefined())
                continue;
            if (!t.isString() || t.toString().size() > MAX_FIELD_CHARS)
                return std::nullopt;
            s.texts.append({position, t.toString()});
        }
    }
    r.text("font", s.font);
    r.flag("bold", s.bold);
    r.real("size", s.size);
    r.color("color", s.color);
    r.real("margin", s.margin);
    r.integer("first_number", s.first_number);
    r.text("bates_prefix", s.bates_prefix);
    r.text("bates_suffix", s.bates_suffix);
    r.integer("bates_start", s.bates_start);
    r.integer("bates_digits", s.bates_digits);
    r.text("date_format", s.date_format);
    // Only the upper limit of the digits is checked here. Zero or a negative count passes and is
    // raised to 1 in expand().
    if (!r.ok || s.bates_digits > MAX_DIGITS || s.date_format.size() > MAX_DATE_CHARS)
        return std::nullopt;
    return s;
}

std::optional<MarkSpec> read_watermark(const QJsonObject& o)
{
    WatermarkSpec s;
    Reader r{o};
    r.text("text", s.text);
    r.bytes("image", s.image);
    r.text("font", s.font);
    r.color("color", s.color);
    r.real("opacity", s.opacity);
    r.real("rotation", s.rotation);
    r.real("scale", s.scale);
    r.flag("behind", s.behind);
    if (!r.ok)
        return std::nullopt;
    return s;
}

std::optional<MarkSpec> read_background(const QJsonObject& o)
{
    BackgroundSpec s;
    Reader r{o};
    r.optional_color("color", s.color);
    r.bytes("image", s.image);
    r.real("opacity", s.opacity);
    r.real("scale", s.scale);
    if (!r.ok)
        return std::nullopt;
    return s;
}

// ---- placing --------------------------------------------------------------------------

QByteArray num(double v) { return pdf_content::num(v, 6); }

// Stores the data deflated only when that makes it shorter. Very short streams such as "q\n" would
// grow, so they go in as they are, without a Filter entry.
Obj add_stream(mupdf::Document& doc, const QByteArray& data)
{
    Obj dict = doc.new_dict(1);
    // qCompress puts a 4-byte length before the zlib data.
    const QByteArray packed = qCompress(data).mid(4);
    if (packed.size() < data.size()) {
        dict.put_name("Filter", "FlateDecode");
        return doc.add_stream(packed, dict, true);
    }
    return doc.add_stream(data, dict, false);
}

// The page's resource dictionary (its own or the inherited one), made when it has none.
Obj page_resources(mupdf::Document& doc, Obj page)
{
    // An inherited dictionary is handed out as it is, not copied, so a name added to it can be
    // seen from other pages sharing it. For this reason a form listed in a page's resources does
    // not yet prove that the page shows it, and tagged() also looks at the content.
    Obj res = page.get_inheritable("Resources").resolve();
    if (res.is_dict())
        return res;
    page.put("Resources", doc.new_dict(2));
    return page.get("Resources").resolve();
}

// Gives the named dictionary inside the resources, putting an empty one there when the entry is
// missing or is no dictionary. It is read back after being put in, so the caller adds to the one
// the resources hold.
Obj sub_dict(mupdf::Document& doc, Obj resources, const char* key)
{
    Obj d = resources.get(key).resolve();
    if (!d.is_dict()) {
        resources.put(key, doc.new_dict(1));
        d = resources.get(key).resolve();
    }
    return d;
}

// Indices are 0-based but the message counts from 1: index 3 in a document of three pages reports
// page 4.
void check_page(const PdfSession& session, int index)
{
    const int count = session.page_count();
    if (index < 0 || index >= count)
        throw PdfError(QStringLiteral("Page %1 is not in this document, which has %2 page%3.")
                           .arg(index + 1)
                           .arg(count)
                           .arg(count == 1 ? "" : "s"));
}

// Run by the add functions before their first page is changed, so one bad index in the list does
// not leave marks on the pages before it.
void check_pages(const PdfSession& session, const QList<int>& pages)
{
    if (pages.isEmpty())
        throw PdfError(QStringLiteral("Choose at least one page."));
    for (const int p : pages)
        check_page(session, p);
}

// Marked-content properties of the artifacts page marks are: what the mark is to a reader
// that skips artifacts (search, copy, reading aloud, tagged-PDF checks).
const QByteArray HEADER_ARTIFACT = "<</Type /Pagination /Subtype /Header>>";
const QByteArray FOOTER_ARTIFACT = "<</Type /Pagination /Subtype /Footer>>";
const QByteArray WATERMARK_ARTIFACT = "<</Type /Pagination /Subtype /Watermark>>";
const QByteArray BACKGROUND_ARTIFACT = "<</Type /Background>>";

// `artifact`, when given, marks the invocation as an artifact with those properties. poppler
// and MuPDF read an artifact's letters all the same; inside an empty replacement text they
// read none, so the mark's words never join the page's text.
void place(PdfSession& session, int index, const QRectF& rect, const QByteArray& source, bool on_top,
           const QString& kind, const QByteArray& json, const std::optional<QString>& text,
           const QByteArray& artifact = {})
{
    check_page(session, index);
    mupdf::Document& doc = session.doc();
    const mupdf::PageBoxes boxes = mupdf::page_boxes(doc, index);
    // Turned back against the page's own rotation, the mark reads upright as displayed.
    const EmbeddedForm form = embed_form(doc, rotate_pdf(source, boxes.rotate));
    // The tag goes on the form itself, not on the page: the kind as a name, and the settings
    // either as a text string or as raw JSON bytes. This is what tagged() recognizes and what
    // saved_spec and remove_marks read.
    Obj form_obj = doc.object(form.num).resolve();
    form_obj.put_name(MARK_KEY, kind.toUtf8().constData());
    if (text)
        form_obj.put_text(MARK_SPEC_KEY, *text);
    else
        form_obj.put_string(MARK_SPEC_KEY, json);

    Obj page = doc.page_object(index);
    const Obj resources = page_resources(doc, page);
    Obj xobjects = sub_dict(doc, resources, "XObject");
    const Obj fonts = resources.get("Font").resolve();
    // Takes the first free name, VAVIMk0, then VAVIMk1 and so on, skipping those already used by
    // an XObject or a font. Reusing a taken name would replace what the page, or another page with
    // the same resources, draws under it.
    QByteArray key;
    for (int i = 0;; ++i) {
        key = "VAVIMk" + QByteArray::number(i);
        if (!xobjects.get(key.constData()) && !(fonts.is_dict() && fonts.get(key.constData())))
            break;
    }
    xobjects.put(key.constData(), doc.object(form.num));

    // The form's box stretched onto the rectangle, proportions not kept.
    const QRectF r = to_pdf_space(boxes, rect);
    // A form 200 by 50 put on a rectangle 100 by 50 at (30, 40) gets the matrix 0.5 0 0 1 30 40.
    // In page space y grows upwards, so top(), the smallest y, is the lower edge. The q and Q keep
    // the matrix from reaching what follows.
    QByteArray invoke = "q " + num(r.width() / form.width) + " 0 0 " + num(r.height() / form.height) + ' ' +
                        num(r.left()) + ' ' + num(r.top()) + " cm /" + key + " Do Q\n";
    // Two marked-content sections are opened, the artifact and the span with the empty replacement
    // text, hence the two EMC.
    if (!artifact.isEmpty())
        invoke = "/Artifact " + artifact + " BDC /Span <</ActualText ()>> BDC\n" + invoke + "EMC EMC\n";
    const Obj item = add_stream(doc, invoke);

    // The page's own streams stay separate and unchanged, and the new ones are set around them in
    // the array. The three extra places are for the opening q, the closing Q and the mark.
    QList<Obj> streams = content_streams(page);
    Obj array = doc.new_array(int(streams.size()) + 3);
    if (on_top) {
        // The page's content may leave its graphics state changed: the mark starts clean.
        array.push(add_stream(doc, "q\n"));
        for (const Obj& s : streams)
            array.push(s);
        // The line break before Q keeps it apart from the last token of the page's content.
        array.push(add_stream(doc, "\nQ\n"));
        array.push(item);
    } else {
        // Drawn first, the mark lies under everything else. It needs no wrapping of the page's
        // streams, since it restores the graphics state itself.
        array.push(item);
        for (const Obj& s : streams)
            array.push(s);
    }
    page.put("Contents", array);
}

// Joined with line breaks, so that the last token of one stream does not run into the first of the
// next.
QByteArray page_content(const Obj& page)
{
    QByteArrayList parts;
    for (const Obj& s : content_streams(page))
        parts.append(s.read_stream());
    return parts.join('\n');
}

// The operand of Do is the token just before it, so the search starts at the second token. The
// names keep their leading slash, which callers must add to a resource name before comparing.
QSet<QByteArray> drawn_names(const QList<Token>& tokens)
{
    QSet<QByteArray> out;
    for (qsizetype i = 1; i < tokens.size(); ++i)
        if (tokens[i].kind == "op" && tokens[i].value == "Do")
            out.insert(tokens[i - 1].value);
    return out;
}

// A mark's form and its name in the resources, without the slash.
struct TaggedMark {
    Obj form;
    QByteArray name;
};

// The present marks of the kind (any kind when empty) on the page, in resource order.
QList<TaggedMark> tagged(PdfSession& session, int index, const QString& kind)
{
    const Obj page = session.doc().page_object(index);
    const Obj xobjects = page.get_inheritable("Resources").resolve().get("XObject").resolve();
    if (!xobjects.is_dict())
        return {};
    // An empty kind matches any tagged form.
    const QByteArray wanted = kind.toUtf8();
    QList<TaggedMark> found;
    for (int i = 0; i < xobjects.dict_len(); ++i) {
        const Obj form = xobjects.value_at(i).resolve();
        const Obj tag = form.get(MARK_KEY);
        if (!tag.is_name() || (!wanted.isEmpty() && tag.name() != wanted))
            continue;
        found.append({form, xobjects.key_at(i)});
    }
    if (found.isEmpty())
        return {};
    // The content is read and tokenized only once a tagged form has turned up, which spares that
    // work on pages without marks. The check itself is needed because remove_marks leaves the form
    // in the resources, and because shared resources also list the marks of other pages.
    const QSet<QByteArray> drawn = drawn_names(tokenize(page_content(page)));
    QList<TaggedMark> present;
    for (const TaggedMark& m : found)
        if (drawn.contains('/' + m.name))
            present.append(m);
    return present;
}

// ---- sources --------------------------------------------------------------------------

struct Source {
    // A one-page PDF with its page's width and height in points.
    QByteArray pdf;
    double width = 0;
    double height = 0;
};

// Draws one line of text on a page just large enough for it. Text that fits WinAnsi uses a
// standard font by name, and other text is rendered through TextOptions and embedded as a form.
// Both ways set the opacity through a graphics state, with color and opacity clamped to 0 to 1.
Source text_source(const QString& text, const QString& family, bool bold, double size, const MarkColor& color,
                   double opacity = 1.0)
{
    const bool serif = family == QLatin1String("serif");
    const char* base = serif ? (bold ? "Times-Bold" : "Times-Roman") : (bold ? "Helvetica-Bold" : "Helvetica");
    const QByteArray short_name = serif ? (bold ? "tibo" : "tiro") : (bold ? "hebo" : "helv");
    const std::array<double, 3> rgb{std::clamp(color[0], 0.0, 1.0), std::clamp(color[1], 0.0, 1.0),
                                    std::clamp(color[2], 0.0, 1.0)};
    const double alpha = std::clamp(opacity, 0.0, 1.0);
    const std::optional<QByteArray> latin = mupdf::winansi_bytes(text);
    if (!latin) {
        // Beyond the standard fonts' characters: the program's own fonts draw the text, so
        // covered scripts never show empty boxes.
        TextOptions options;
        options.color = rgb;
        options.font = serif ? QStringLiteral("Times Roman") : QStringLiteral("Helvetica");
        options.bold = bold;
        const QByteArray drawn = render(text, size, options);
        mupdf::Document doc = mupdf::Document::create();
        const EmbeddedForm form = embed_form(doc, drawn);
        Obj gs = doc.new_dict(1);
        gs.put_real("ca", alpha);
        Obj states = doc.new_dict(1);
        states.put("GS0", gs);
        Obj xobjects = doc.new_dict(1);
        xobjects.put("Fm0", doc.object(form.num));
        Obj resources = doc.new_dict(2);
        resources.put("ExtGState", states);
        resources.put("XObject", xobjects);
        doc.insert_page(-1, QRectF(0, 0, form.width, form.height), 0, resources, "q /GS0 gs /Fm0 Do Q\n");
        return {finish_pdf(doc), form.width, form.height};
    }
    // The 2 extra points leave one free on each side, as the text starts at x = 1.
    const double w = mupdf::base14_text_width(short_name, text, size) + 2;
    // The baseline lies 1.02 sizes below the top edge. At size 10 the page is 13 high and the
    // baseline sits 2.8 above its bottom, which leaves room for descenders.
    const double h = size * 1.3;
    mupdf::Document doc = mupdf::Document::create();
    Obj font = doc.new_dict(4);
    font.put_name("Type", "Font");
    font.put_name("Subtype", "Type1");
    font.put_name("BaseFont", base);
    font.put_name("Encoding", "WinAnsiEncoding");
    Obj fonts = doc.new_dict(1);
    fonts.put("F1", doc.add_object(font));
    Obj gs = doc.new_dict(1);
    gs.put_real("ca", alpha);
    Obj states = doc.new_dict(1);
    states.put("GS0", gs);
    Obj resources = doc.new_dict(2);
    resources.put("Font", fonts);
    resources.put("ExtGState", states);
    // The text is written as a hex string, so parentheses and backslashes in it need no escaping.
    const QByteArray content = "q /GS0 gs BT /F1 " + num(size) + " Tf " + pdf_content::color_ops(rgb, "rg") +
                               " 1 " + num(h - size * 1.02) + " Td <" + latin->toHex() + "> Tj ET Q\n";
    doc.insert_page(-1, QRectF(0, 0, w, h), 0, resources, content);
    return {finish_pdf(doc), w, h};
}

// A page as many points wide and high as the picture has pixels, the picture filling it.
QByteArray picture_page(const QByteArray& png, double opacity)
{
    const QByteArray checked = with_opacity(png, opacity);  // rejects an unreadable picture
    const mupdf::RgbaPicture picture = mupdf::decode_picture(checked);
    // Draws from `png`, not from `checked`, which serves only to test and measure the picture: the
    // opacity is passed here, and a picture already faded would be faded twice.
    return render_image_seal(png, opacity, 0, std::max(picture.width, picture.height));
}

QString file_name_of(const PdfSession& session) { return QFileInfo(session.path()).fileName(); }

QString two_digits(int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); }

}  // namespace

// ---- public ---------------------------------------------------------------------------

QString HeaderFooterSpec::text(const QString& position) const
{
    for (const auto& [p, t] : texts)
        if (p == position)
            return t;
    return {};
}

// Gives {"type":"WatermarkSpec","spec":{...}} for a watermark, and likewise for the others. The
// type name is what lets parse_spec choose the reader.
QByteArray spec_json(const MarkSpec& spec)
{
    return std::visit(
        [](const auto& s) {
            return "{\"type\":\"" + QByteArray(type_name(s)) + "\",\"spec\":" + spec_body(s) + '}';
        },
        spec);
}

// Gives nothing for text that is too long, is not JSON, or has an unknown type or a bad field;
// there is no partial result. The length is checked before any parsing is done.
std::optional<MarkSpec> parse_spec(const QByteArray& text)
{
    if (text.size() > MAX_SPEC_BYTES)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    const QJsonObject top = json.object();
    const QJsonValue type = top.value(QLatin1String("type"));
    const QJsonValue body = top.value(QLatin1String("spec"));
    if (!type.isString() || !body.isObject())
        return std::nullopt;
    const QString t = type.toString();
    if (t == QLatin1String("HeaderFooterSpec"))
        return read_header(body.toObject());
    if (t == QLatin1String("WatermarkSpec"))
        return read_watermark(body.toObject());
    if (t == QLatin1String("BackgroundSpec"))
        return read_background(body.toObject());
    return std::nullopt;
}

// Places a finished source on top of the page, with its settings kept as a text string and without
// artifact marking, so its words are not hidden from text reading. Unlike the add functions, it
// does not mark the session as modified.
void place_mark(PdfSession& session, int index, const QRectF& rect, const QByteArray& source, const QString& kind,
                const QString& spec)
{
    place(session, index, rect, source, true, kind, {}, spec);
}

// Page indices in rising order. An empty kind finds pages with any mark.
QList<int> pages_with(PdfSession& session, const QString& kind)
{
    QList<int> out;
    for (int i = 0; i < session.page_count(); ++i)
        if (!tagged(session, i, kind).isEmpty())
            out.append(i);
    return out;
}

// The settings come from the first mark on the first page that has the kind, while the list names
// all such pages, even where their settings differ. Nothing comes back when that first mark's
// settings can't be read, though marks are present.
std::optional<std::pair<MarkSpec, QList<int>>> saved_spec(PdfSession& session, const QString& kind)
{
    const QList<int> pages = pages_with(session, kind);
    if (pages.isEmpty())
        return std::nullopt;
    const QList<TaggedMark> marks = tagged(session, pages.first(), kind);
    const Obj text = marks.first().form.get(MARK_SPEC_KEY);
    if (!text.is_string())
        return std::nullopt;
    const std::optional<MarkSpec> spec = parse_spec(text.string_bytes());
    if (!spec)
        return std::nullopt;
    return std::pair<MarkSpec, QList<int>>{*spec, pages};
}

// Takes marks off the given pages, or off all pages when none are given, and returns how many
// drawings were cut. With `where`, only marks whose settings text it accepts go; it gets an empty
// string for a mark without such text. A page listed twice does no harm, since its marks are no
// longer found the second time.
int remove_marks(PdfSession& session, const QString& kind, const std::optional<QList<int>>& pages,
                 const SpecFilter& where)
{
    QList<int> indices;
    if (pages) {
        indices = *pages;
    } else {
        for (int i = 0; i < session.page_count(); ++i)
            indices.append(i);
    }
    // All indices are checked before the first page is changed.
    for (const int p : indices)
        check_page(session, p);
    int count = 0;
    for (const int p : indices) {
        QSet<QByteArray> names;
        for (const TaggedMark& m : tagged(session, p, kind)) {
            if (where) {
                const Obj text = m.form.get(MARK_SPEC_KEY);
                if (!where(text.is_string() ? text.text() : QString()))
                    continue;
            }
            names.insert('/' + m.name);
        }
        if (names.isEmpty())
            continue;
        const QByteArray data = page_content(session.doc().page_object(p));
        const QList<Token> tokens = tokenize(data);
        QByteArray out;
        qsizetype copied = 0;
        int cut = 0;
        // Cuts only the name and its Do: "q 1 0 0 1 0 0 cm /VAVIMk0 Do Q" keeps its q, cm and Q,
        // so saving and restoring stay balanced, as do the marked-content sections around them.
        // `copied` is where the text not yet taken over begins.
        for (qsizetype i = 1; i < tokens.size(); ++i) {
            if (tokens[i].kind != "op" || tokens[i].value != "Do" || !names.contains(tokens[i - 1].value))
                continue;
            // The blank keeps the tokens on either side of the cut apart.
            out += data.mid(copied, tokens[i - 1].start - copied) + ' ';
            copied = tokens[i].end;
            ++cut;
        }
        if (cut == 0)
            continue;
        out += data.mid(copied);
        replace_contents(session.doc(), p, out);
        count += cut;
    }
    if (count > 0)
        session.mark_modified();
    return count;
}

// Fills a strftime-like pattern with English names whatever the system's language. `when` must
// hold a valid date, because its month and weekday index the tables.
QString format_mark_date(const QString& pattern, const QDateTime& when)
{
    static const char* const days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    const QDate d = when.date();
    const QTime t = when.time();
    const QString month = QLatin1String(months[d.month() - 1]);
    const QString day = QLatin1String(days[d.dayOfWeek() - 1]);
    QString out;
    for (qsizetype i = 0; i < pattern.size() && out.size() < MAX_DATE_CHARS; ++i) {
        // A percent sign at the very end has no letter after it and is kept as text.
        if (pattern[i] != QLatin1Char('%') || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        const QChar c = pattern[++i];
        switch (c.unicode()) {
        case 'a': out += day.left(3); break;
        case 'A': out += day; break;
        case 'b': out += month.left(3); break;
        case 'B': out += month; break;
        case 'd': out += two_digits(d.day()); break;
        case 'm': out += two_digits(d.month()); break;
        case 'y': out += two_digits(d.year() % 100); break;
        case 'Y': out += QString::number(d.year()); break;
        case 'H': out += two_digits(t.hour()); break;
        // Hours on a 12-hour clock: 0 and 12 give 12, and 13 gives 01.
        case 'I': out += two_digits(t.hour() % 12 == 0 ? 12 : t.hour() % 12); break;
        case 'M': out += two_digits(t.minute()); break;
        case 'S': out += two_digits(t.second()); break;
        case 'p': out += t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"); break;
        case 'j': out += QString::number(d.dayOfYear()).rightJustified(3, QLatin1Char('0')); break;
        case '%': out += QLatin1Char('%'); break;
        // An unknown code stays in the text, percent sign included.
        default: out += QLatin1Char('%') + c;
        }
    }
    // The loop stops once the limit is reached, but the last field added may have gone past it.
    return out.left(MAX_DATE_CHARS);
}

// `n` is the page's 0-based place among the chosen pages, not its index in the document, and
// `total` is how many were chosen. With first_number 5 and three pages, {page} runs from 5 to 7
// and {pages} gives 7.
QString expand(const QString& text, const HeaderFooterSpec& spec, long long n, long long total,
               const QString& file_name, const QDateTime& now)
{
    const long long number = spec.bates_start + n;
    const int digits = std::clamp(spec.bates_digits, 1, MAX_DIGITS);
    const QString magnitude = QString::number(number < 0 ? -number : number);
    // The minus sign takes one of the digits: -12 with five digits gives -0012, and 9 with four
    // gives 0009. A number longer than the width is not cut.
    const QString padded = number < 0 ? QLatin1Char('-') + magnitude.rightJustified(digits - 1, QLatin1Char('0'))
                                      : magnitude.rightJustified(digits, QLatin1Char('0'));
    const QString bates = spec.bates_prefix + padded + spec.bates_suffix;
    QString out = text;
    // The order counts, as each replacement also sees the text put in before it: a {date} in the
    // Bates prefix is filled in. The file name comes last, so braces in it stay as they are.
    out.replace(QLatin1String("{page}"), QString::number(spec.first_number + n));
    out.replace(QLatin1String("{pages}"), QString::number(total + spec.first_number - 1));
    out.replace(QLatin1String("{bates}"), bates);
    out.replace(QLatin1String("{date}"), format_mark_date(spec.date_format, now));
    out.replace(QLatin1String("{file}"), file_name);
    return out;
}

void add_header_footer(PdfSession& session, const QList<int>& pages, const HeaderFooterSpec& spec)
{
    // Blank texts and unknown positions are dropped first, so settings holding nothing else are
    // refused before any page is touched.
    QList<std::pair<QString, QString>> kept;
    for (const auto& [position, text] : spec.texts)
        if (POSITIONS.contains(position) && !text.trimmed().isEmpty())
            kept.append({position, text});
    if (kept.isEmpty())
        throw PdfError(QStringLiteral("Enter some header or footer text."));
    check_pages(session, pages);
    // A single {bates} in any kept text makes all the lines placed by this call "bates" marks, so
    // they are found and removed together.
    const bool bates = std::any_of(kept.cbegin(), kept.cend(),
                                   [](const auto& t) { return t.second.contains(QLatin1String("{bates}")); });
    const QString kind = bates ? QStringLiteral("bates") : QStringLiteral("header");
    // Each mark carries the full settings, not just its own line, so saved_spec can restore
    // everything from whichever it meets first.
    const QByteArray json = spec_json(spec);
    // Taken once, so that all pages show the same time however long the run takes.
    const QDateTime now = QDateTime::currentDateTime();
    const QString file_name = file_name_of(session);
    for (qsizetype n = 0; n < pages.size(); ++n) {
        const PageGeometry g = page_geometry(session, pages[n]);
        const QSizeF page = g.displayed_size();
        for (const auto& [position, text] : kept) {
            const QString line = expand(text, spec, n, pages.size(), file_name, now);
            const Source source = text_source(line, spec.font, spec.bold, spec.size, spec.color);
            const double y = position.startsWith(QLatin1String("top")) ? spec.margin
                                                                        : page.height() - spec.margin - source.height;
            double x = spec.margin;
            if (position.endsWith(QLatin1String("center")))
                x = (page.width() - source.width) / 2;
            else if (position.endsWith(QLatin1String("right")))
                x = page.width() - spec.margin - source.width;
            const QRectF box = from_display(g, QRectF(x, y, source.width, source.height));
            place(session, pages[n], box, source.pdf, true, kind, json, std::nullopt,
                  position.startsWith(QLatin1String("top")) ? HEADER_ARTIFACT : FOOTER_ARTIFACT);
        }
    }
    session.mark_modified();
}

// A picture wins over text when both are set. The size of 72 has no effect on the final size,
// since add_watermark stretches the result to the page; only the proportions matter. Turning comes
// last, so the source's size already takes in the rotation.
QByteArray _watermark_source(const WatermarkSpec& spec)
{
    QByteArray source;
    if (spec.image) {
        source = picture_page(*spec.image, spec.opacity);
    } else {
        if (spec.text.trimmed().isEmpty())
            throw PdfError(QStringLiteral("Enter the watermark text."));
        source = text_source(spec.text, spec.font, true, 72, spec.color, spec.opacity).pdf;
    }
    return rotate_pdf(source, spec.rotation);
}

void add_watermark(PdfSession& session, const QList<int>& pages, const WatermarkSpec& spec)
{
    check_pages(session, pages);
    const QByteArray source = _watermark_source(spec);
    const QSizeF s = source_size(source);
    const QByteArray json = spec_json(spec);
    for (const int p : pages) {
        const PageGeometry g = page_geometry(session, p);
        const QSizeF page = g.displayed_size();
        // The width follows the page and the height follows the source, unless that exceeds nine
        // tenths of the page's height. On a page 600 by 800 with scale 0.5, a source of 100 by 300
        // would be 300 by 900, so it becomes 240 by 720.
        double width = page.width() * spec.scale;
        double height = width * s.height() / s.width();
        if (height > 0.9 * page.height()) {
            height = 0.9 * page.height();
            width = height * s.width() / s.height();
        }
        const QRectF box((page.width() - width) / 2, (page.height() - height) / 2, width, height);
        place(session, p, from_display(g, box), source, !spec.behind, QStringLiteral("watermark"), json,
              std::nullopt, WATERMARK_ARTIFACT);
    }
    session.mark_modified();
}

// Draws a page of the given size with the picture centered on it, or filled with the color when
// there is no picture. Having neither is an error.
QByteArray _background_source(const BackgroundSpec& spec, double width, double height)
{
    if (spec.image) {
        const QByteArray picture = picture_page(*spec.image, spec.opacity);
        mupdf::Document doc = mupdf::Document::create();
        const EmbeddedForm form = embed_form(doc, picture);
        // The largest factor at which the whole picture fits, then reduced by the scale. A picture
        // 300 by 200 on a page 600 by 800 at full scale gets factor 2 and lies 600 by 400, with
        // 200 free above and below.
        const double k = std::min(width / form.width, height / form.height) * std::clamp(spec.scale, 0.05, 1.0);
        const double w = form.width * k;
        const double h = form.height * k;
        Obj xobjects = doc.new_dict(1);
        xobjects.put("Fm0", doc.object(form.num));
        Obj resources = doc.new_dict(1);
        resources.put("XObject", xobjects);
        doc.insert_page(-1, QRectF(0, 0, width, height), 0, resources,
                        "q " + num(k) + " 0 0 " + num(k) + ' ' + num((width - w) / 2) + ' ' + num((height - h) / 2) +
                            " cm /Fm0 Do Q\n");
        return finish_pdf(doc);
    }
    if (spec.color) {
        stamp_drawing::Canvas canvas(width, height, std::clamp(spec.opacity, 0.0, 1.0));
        const MarkColor& c = *spec.color;
        canvas.fill_rect(0, 0, width, height,
                         {std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0), std::clamp(c[2], 0.0, 1.0)});
        return canvas.finish();
    }
    throw PdfError(QStringLiteral("Choose a color or a picture for the background."));
}

// Builds the source and drops it, so that settings which can't be drawn raise their error without
// a document being changed.
void check_watermark_source(const WatermarkSpec& spec)
{
    _watermark_source(spec);
}

void check_background_source(const BackgroundSpec& spec)
{
    // Whether a source builds does not depend on the page's size.
    _background_source(spec, 100, 100);
}

void add_background(PdfSession& session, const QList<int>& pages, const BackgroundSpec& spec)
{
    check_pages(session, pages);
    const QByteArray json = spec_json(spec);
    for (const int p : pages) {
        const PageGeometry g = page_geometry(session, p);
        const QSizeF page = g.displayed_size();
        // Built anew for each page, since the background has the page's exact size; a watermark
        // can share one source because it is only scaled.
        const QByteArray source = _background_source(spec, page.width(), page.height());
        place(session, p, from_display(g, QRectF(QPointF(0, 0), page)), source, false, QStringLiteral("background"),
              json, std::nullopt, BACKGROUND_ARTIFACT);
    }
    session.mark_modified();
}

// Reads a picture file and encodes it again as PNG, whatever format it came in, so the settings
// hold a single format.
QByteArray image_bytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Can't read %1: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    return mupdf::encode_png(mupdf::decode_picture(file.readAll()));
}

}  // namespace vivuruzoriz::page_marks
