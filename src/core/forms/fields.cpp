#include "core/forms/fields.h"

#include "core/fonts/fallback.h"

#include "core/forms/field_objects.h"
#include "core/forms/fields_internal.h"
#include "core/forms/stored_values.h"
#include "core/forms/widget_appearances.h"
#include "core/forms/widget_appearances_internal.h"
#include "core/mupdf/annotated_pages.h"
#include "core/mupdf/document.h"
#include "core/mupdf/widgets.h"
#include "core/pages/page_coords.h"
#include "core/base/error_log.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz::forms {

using mupdf::Obj;

namespace {

// One widget as read from its page.
struct Widget {
    Obj obj;
    int page = 0;
    int xref = 0;
    FieldKind kind = FieldKind::TEXT;
    QString name;
    FieldRect rect;
    std::optional<QString> on_state;
    std::optional<QString> label;
};

bool is_on(const Obj& widget)
{
    const Obj as = widget.get("AS");
    return as.is_name() && as.name() != "Off";
}

std::optional<FieldKind> kind_of(const Obj& widget)
{
    const Obj ft = inherited(widget, "FT");
    if (!ft.is_name())
        return std::nullopt;
    const long long flags = field_flags(widget);
    const QByteArray type = ft.name();
    if (type == "Tx")
        return FieldKind::TEXT;
    if (type == "Sig")
        return FieldKind::SIGNATURE;
    if (type == "Ch")
        return (flags & (1 << 17)) ? FieldKind::COMBO : FieldKind::LIST;
    if (type == "Btn") {
        if (flags & (1 << 16))
            return FieldKind::BUTTON;
        return (flags & (1 << 15)) ? FieldKind::RADIO : FieldKind::CHECKBOX;
    }
    return std::nullopt;
}

// The first state of the normal appearance other than Off, else of the down appearance.
std::optional<QString> on_state_of(const Obj& widget)
{
    for (const char* which : {"N", "D"}) {
        const Obj states = widget.get("AP").get(which);
        if (!states.is_dict())
            continue;
        for (int i = 0; i < states.dict_len(); ++i) {
            const QByteArray key = states.key_at(i);
            if (key != "Off")
                return _name_text(key);
        }
    }
    return std::nullopt;
}

bool draws_nothing_of_value(const Obj& normal);

// Text of a value object as a reader shows it.
QString value_text(const Obj& value)
{
    if (value.is_stream())
        return QString::fromLatin1(value.read_stream());
    const Obj v = value.resolve();
    if (v.is_string())
        return v.text();
    if (v.is_name())
        return _name_text(v.name());
    return {};
}

std::optional<FieldRect> rect_array(const Obj& array, const mupdf::PageBoxes& boxes)
{
    const std::optional<QRectF> r = number_rect(array);
    if (!r)
        return std::nullopt;
    const QRectF shown = unrotated_from_pdf(boxes, *r);
    return FieldRect{shown.left(), shown.top(), shown.right(), shown.bottom()};
}

double round_even(double v) { return std::nearbyint(v); }

// The page's widgets in its tab order.
QList<Widget> page_widgets(const mupdf::Document& doc, int page)
{
    QList<Widget> found;
    const Obj annots = doc.page_object(page).get("Annots");
    if (!annots.is_array())
        return found;
    // Read only once the page holds a widget: a manual's pages hold only links.
    std::optional<mupdf::PageBoxes> boxes;
    for (int i = 0; i < annots.len(); ++i) {
        const Obj entry = annots.at(i);
        if (!entry.is_indirect())
            continue;
        const Obj w = entry.resolve();
        if (!w.is_dict() || !w.get("Subtype").is_name("Widget"))
            continue;
        const std::optional<FieldKind> kind = kind_of(w);
        if (!kind)
            continue;
        Widget item;
        item.obj = entry;
        item.page = page;
        item.xref = entry.num();
        item.kind = *kind;
        item.name = full_name(w);
        if (item.name.isEmpty())
            item.name = QStringLiteral("(unnamed %1)").arg(item.xref);
        if (item.kind == FieldKind::CHECKBOX || item.kind == FieldKind::RADIO) {
            item.on_state = on_state_of(w);
            item.label = radio_label(doc, item.xref);
        }
        if (!boxes)
            boxes = mupdf::page_boxes(doc, page);
        item.rect = rect_array(w.get("Rect"), *boxes).value_or(FieldRect{});
        if (item.label) {
            if (const std::optional<FieldRect> box = label_box(doc, item.xref))
                item.rect = *box;
        }
        found.append(item);
    }

    const Obj tabs = doc.page_object(page).get("Tabs");
    const bool rows = tabs.is_name("R");
    if (!rows && !tabs.is_name("C"))
        return found;
    const PageGeometry g = page_geometry(doc, page);
    QList<QPair<QRectF, Widget>> keyed;
    for (const Widget& w : found)
        keyed.append({to_display(g, QRectF(QPointF(w.rect.x0, w.rect.y0), QPointF(w.rect.x1, w.rect.y1))), w});
    std::stable_sort(keyed.begin(), keyed.end(), [rows](const auto& a, const auto& b) {
        const QRectF& ra = a.first;
        const QRectF& rb = b.first;
        if (rows) {
            const double ta = round_even(ra.top());
            const double tb = round_even(rb.top());
            return ta != tb ? ta < tb : ra.left() < rb.left();
        }
        const double la = round_even(ra.left());
        const double lb = round_even(rb.left());
        return la != lb ? la < lb : ra.top() < rb.top();
    });
    found.clear();
    for (const auto& k : keyed)
        found.append(k.second);
    return found;
}

QList<Widget> all_widgets(const mupdf::Document& doc)
{
    QList<Widget> all;
    for (int p : mupdf::annotated_pages(doc, false))
        all.append(page_widgets(doc, p));
    return all;
}

// Choices as (export values, display texts); entries of another shape are left out.
void read_choices(const Obj& widget, QStringList& options, QStringList& labels)
{
    const Obj opt = inherited(widget, "Opt").resolve();
    if (!opt.is_array())
        return;
    for (int i = 0; i < opt.len(); ++i) {
        const Obj item = opt.at(i).resolve();
        if (item.is_array() && item.len() >= 1) {
            const QString exported = value_text(item.at(0));
            options.append(exported);
            labels.append(item.len() >= 2 ? value_text(item.at(1)) : exported);
        } else if (item.is_string()) {
            options.append(item.text());
            labels.append(item.text());
        }
    }
}

QString decode_pdf_text(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder utf16(QStringDecoder::Utf16BE);
        return utf16(bytes.mid(2));
    }
    return QString::fromLatin1(bytes);
}

QByteArray encode_pdf_text(const QString& text)
{
    bool latin = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 256; });
    if (latin)
        return text.toLatin1();
    QByteArray out("\xFE\xFF", 2);
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

QStringList read_multi_list(const Obj& widget)
{
    const Obj v = _field_holder(widget).get("V").resolve();
    if (v.is_string()) {
        const QString one = decode_pdf_text(v.string_bytes());
        return one.isEmpty() ? QStringList() : QStringList{one};
    }
    QStringList items;
    if (v.is_array()) {
        for (int i = 0; i < v.len(); ++i) {
            const Obj item = v.at(i).resolve();
            if (item.is_string())
                items.append(decode_pdf_text(item.string_bytes()));
        }
    }
    return items;
}

FieldValue read_value(const Widget& w)
{
    switch (w.kind) {
    case FieldKind::TEXT:
    case FieldKind::DATE:
    case FieldKind::COMBO:
        return value_text(inherited(w.obj, "V"));
    case FieldKind::CHECKBOX:
        return is_on(w.obj);
    case FieldKind::RADIO:
        if (is_on(w.obj) && w.on_state)
            return *w.on_state;
        return std::monostate{};
    case FieldKind::LIST: {
        const Obj v = inherited(w.obj, "V").resolve();
        QStringList items;
        if (v.is_array()) {
            for (int i = 0; i < v.len(); ++i)
                items.append(value_text(v.at(i)));
        } else if (!v.is_null()) {
            const QString one = value_text(v);
            if (!one.isEmpty())
                items.append(one);
        }
        return items;
    }
    default:
        return std::monostate{};
    }
}

// Whether a password field holds something: a stored value, or a look that shows one.
bool holds_password(const Obj& widget)
{
    // Read as text: an empty value may still hold a byte order mark ("<FEFF>").
    const Obj v = _field_holder(widget).get("V").resolve();
    if ((v.is_string() && !v.text().isEmpty()) || v.is_stream())
        return true;
    const Obj normal = widget.get("AP").get("N");
    return normal.is_stream() && !draws_nothing_of_value(normal);
}

FormField make_field(const mupdf::Document& doc, const Widget& w)
{
    FormField f;
    f.name = w.name;
    f.kind = w.kind;
    const long long flags = field_flags(w.obj);
    f.read_only = flags & FF_READ_ONLY;
    f.required = flags & FF_REQUIRED;
    f.password = f.kind == FieldKind::TEXT && (flags & FF_PASSWORD);
    if (f.kind == FieldKind::TEXT && !f.password) {
        const QString date = date_format_of(w.obj);
        if (!date.isEmpty()) {
            f.kind = FieldKind::DATE;
            f.date_format = date;
        }
    }
    f.multiline = f.kind == FieldKind::TEXT && (flags & FF_MULTILINE);
    f.multiselect = f.kind == FieldKind::LIST && (flags & FF_MULTISELECT);
    f.editable_combo = f.kind == FieldKind::COMBO && (flags & FF_COMBO_EDIT);
    if (f.kind == FieldKind::COMBO || f.kind == FieldKind::LIST)
        read_choices(w.obj, f.options, f.labels);
    f.value = f.multiselect ? FieldValue(read_multi_list(w.obj)) : read_value(w);
    if (f.password)
        f.value = holds_password(w.obj) ? PASSWORD_MASK : QString();
    const Obj max_len = inherited(w.obj, "MaxLen").resolve();
    f.max_length = max_len.is_number() ? int(std::max(0LL, max_len.to_int())) : 0;
    return f;
}

QString as_text(const FieldValue& value)
{
    if (const QString* s = std::get_if<QString>(&value))
        return *s;
    if (const bool* b = std::get_if<bool>(&value))
        return *b ? QStringLiteral("True") : QStringLiteral("False");
    if (const QStringList* l = std::get_if<QStringList>(&value))
        return l->join(QStringLiteral(", "));
    return {};
}

bool truth(const FieldValue& value)
{
    if (const bool* b = std::get_if<bool>(&value))
        return *b;
    if (const QString* s = std::get_if<QString>(&value))
        return !s->isEmpty();
    if (const QStringList* l = std::get_if<QStringList>(&value))
        return !l->isEmpty();
    return false;
}

QString cut(const QString& text, int max_length)
{
    if (max_length <= 0)
        return text;
    const QList<uint> points = text.toUcs4();
    if (points.size() <= max_length)
        return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), max_length);
}

[[noreturn]] void not_an_option(const QString& value, const FormField& field)
{
    throw PdfError(QStringLiteral("%1 isn't an option of %2.").arg(quoted(value), field.name));
}

FieldValue normalize(const FormField& field, const FieldValue& value)
{
    switch (field.kind) {
    case FieldKind::TEXT:
    case FieldKind::DATE:
        return cut(as_text(value), field.max_length);
    case FieldKind::CHECKBOX:
        return truth(value);
    case FieldKind::RADIO: {
        if (std::holds_alternative<std::monostate>(value))
            return std::monostate{};
        if (const bool* b = std::get_if<bool>(&value); b && !*b)
            return std::monostate{};
        const QString text = as_text(value);
        if (text.isEmpty() || text == QLatin1String("Off"))
            return std::monostate{};
        for (const WidgetRef& w : field.widgets)
            if (w.on_state == text)
                return text;
        not_an_option(text, field);
    }
    case FieldKind::COMBO: {
        const QString text = as_text(value);
        if (text.isEmpty() || field.options.contains(text))
            return text;
        // A choice typed as the list shows it is stored as the value picking it stores.
        if (const qsizetype at = field.labels.indexOf(text); at >= 0 && at < field.options.size())
            return field.options[at];
        if (!field.editable_combo)
            not_an_option(text, field);
        return text;
    }
    case FieldKind::LIST: {
        QStringList items;
        if (const QStringList* l = std::get_if<QStringList>(&value))
            items = *l;
        else if (!std::holds_alternative<std::monostate>(value) && !as_text(value).isEmpty())
            items = QStringList{as_text(value)};
        for (const QString& item : items)
            if (!field.options.contains(item))
                not_an_option(item, field);
        if (!field.multiselect && items.size() > 1)
            items = items.mid(0, 1);
        return items;
    }
    default:
        return value;
    }
}

Obj name_obj(const QString& text) { return mupdf::Document::new_name(_pdf_name_bytes(text).constData()); }

void write_multi_list(mupdf::Document& doc, Obj widget, const FormField& field,
                      const QStringList& values)
{
    Obj holder = _field_holder(widget);
    if (values.isEmpty()) {
        holder.del("V");
        holder.del("I");
    } else {
        Obj v = doc.new_array(int(values.size()));
        QList<int> indices;
        for (const QString& value : values) {
            v.push(mupdf::Document::new_string(encode_pdf_text(value)));
            const int at = int(field.options.indexOf(value));
            if (at >= 0 && !indices.contains(at))
                indices.append(at);
        }
        std::sort(indices.begin(), indices.end());
        Obj idx = doc.new_array(int(indices.size()));
        for (int i : indices)
            idx.push(mupdf::Document::new_int(i));
        holder.put("V", v);
        holder.put("I", idx);
    }
    QList<int> chosen;
    for (const QString& value : values)
        if (field.options.contains(value))
            chosen.append(int(field.options.indexOf(value)));
    const QStringList texts = field.labels.isEmpty() ? field.options : field.labels;
    _draw_list_appearance(doc, widget.num(), texts, chosen, true);
}

}  // namespace

QString kind_value(FieldKind kind)
{
    switch (kind) {
    case FieldKind::TEXT: return QStringLiteral("text");
    case FieldKind::DATE: return QStringLiteral("date");
    case FieldKind::CHECKBOX: return QStringLiteral("checkbox");
    case FieldKind::RADIO: return QStringLiteral("radio");
    case FieldKind::COMBO: return QStringLiteral("combo");
    case FieldKind::LIST: return QStringLiteral("list");
    case FieldKind::SIGNATURE: return QStringLiteral("signature");
    case FieldKind::BUTTON: return QStringLiteral("button");
    }
    return {};
}

bool fillable(FieldKind kind) { return kind != FieldKind::SIGNATURE && kind != FieldKind::BUTTON; }

QString quoted(const QString& text)
{
    if (text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"')))
        return QLatin1Char('"') + text + QLatin1Char('"');
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

QList<FormField> list_fields(const PdfSession& session)
{
    const mupdf::Document& doc = session.doc();
    QList<FormField> fields;
    QHash<QString, qsizetype> at;
    for (const Widget& w : all_widgets(doc)) {
        const WidgetRef ref{w.page, w.xref, w.rect, w.on_state, w.label};
        const auto known = at.constFind(w.name);
        if (known != at.constEnd()) {
            FormField& f = fields[*known];
            f.widgets.append(ref);
            if (w.kind == FieldKind::RADIO && f.kind == FieldKind::RADIO && is_on(w.obj) && w.on_state)
                f.value = *w.on_state;
            continue;
        }
        FormField f = make_field(doc, w);
        f.widgets.append(ref);
        at.insert(w.name, fields.size());
        fields.append(f);
    }
    return fields;
}

FormField get_field(const PdfSession& session, const QString& name)
{
    for (const FormField& f : list_fields(session))
        if (f.name == name)
            return f;
    throw PdfError(QStringLiteral("No form field named %1.").arg(quoted(name)));
}

namespace {

// Whether a check box's or radio button's states are drawn: producers that rely on
// /NeedAppearances leave an empty dictionary as the on state's look (pdflatex), and readers
// then draw a checked box empty. With `need_off` the off state must be drawn too, since a
// reader that stops drawing the field itself would lose its frame.
bool button_looks_drawn(const Obj& widget, bool need_off)
{
    const Obj states = widget.get("AP").get("N");
    if (states.is_stream() || !states.is_dict())
        return false;
    bool on = false;
    bool off = false;
    for (int i = 0; i < states.dict_len(); ++i) {
        if (!states.value_at(i).is_stream())
            return false;
        (states.key_at(i) == "Off" ? off : on) = true;
    }
    if (is_on(widget) && !states.get(widget.get("AS").name().constData()).is_stream())
        return false;
    return on && (off || !need_off);
}

bool is_toggle(FieldKind kind) { return kind == FieldKind::CHECKBOX || kind == FieldKind::RADIO; }

// Looks for a check box or radio button of another program that has none drawn. A check box
// gets the program's tick: MuPDF's is a ZapfDingbats letter under an encoding that has no
// check mark, so other readers draw the box empty.
void draw_button_looks(mupdf::Document& doc, const WidgetRef& ref, FieldKind kind)
{
    if (kind == FieldKind::CHECKBOX)
        _draw_plain_checkbox(doc, ref.xref, _pdf_name_bytes(ref.on_state.value_or(QStringLiteral("Yes"))));
    else
        _draw_plain_radio(doc, ref.xref, _pdf_name_bytes(ref.on_state.value_or(QStringLiteral("Yes"))));
}

// What a text field or dropdown shows for its value: a dropdown the display text of the
// chosen option, a password only the mask.
QString shown_text(const FormField& field, const QString& value)
{
    if (field.password)
        return value.isEmpty() ? QString() : PASSWORD_MASK;
    if (field.kind == FieldKind::COMBO) {
        const qsizetype at = field.options.indexOf(value);
        if (at >= 0 && at < field.labels.size() && !field.labels[at].isEmpty())
            return field.labels[at];
    }
    return value;
}

// The look of the value the field already holds, drawn by the program itself.
void draw_stored_look(mupdf::Document& doc, const FormField& field, const WidgetRef& ref)
{
    switch (field.kind) {
    case FieldKind::TEXT:
    case FieldKind::DATE:
    case FieldKind::COMBO:
        write_field_text(doc, ref.xref, shown_text(field, as_text(field.value)));
        break;
    case FieldKind::LIST: {
        QList<int> chosen;
        if (const QStringList* items = std::get_if<QStringList>(&field.value))
            for (const QString& item : *items)
                if (field.options.contains(item))
                    chosen.append(int(field.options.indexOf(item)));
        if (!field.multiselect && chosen.size() > 1)
            chosen = chosen.mid(0, 1);
        _draw_list_appearance(doc, ref.xref, field.labels.isEmpty() ? field.options : field.labels, chosen,
                              field.multiselect);
        break;
    }
    case FieldKind::CHECKBOX:
    case FieldKind::RADIO:
        draw_button_looks(doc, ref, field.kind);
        break;
    case FieldKind::SIGNATURE:
        if (inherited(doc.object(ref.xref), "V").is_null())
            draw_empty_signature(doc, ref.xref);
        break;
    case FieldKind::BUTTON:
        break;
    }
}

bool need_appearances(const mupdf::Document& doc)
{
    return doc.catalog().get("AcroForm").get("NeedAppearances").to_bool();
}

// Writes the value into one widget of the field and draws it again.
void write_widget_value(mupdf::Document& doc, const FormField& field, const WidgetRef& ref, Obj widget,
                        const FieldValue& now)
{
    switch (field.kind) {
    case FieldKind::RADIO: {
        const QString* chosen = std::get_if<QString>(&now);
        const bool on = chosen && ref.on_state == *chosen;
        if (!ref.label)
            mupdf::write_widget(doc, ref.page, ref.xref, mupdf::WidgetWrite::Toggle, {}, on);
        widget.put("AS", on && ref.on_state ? name_obj(*ref.on_state) : mupdf::Document::new_name("Off"));
        if (!ref.label && !button_looks_drawn(widget, false))
            draw_button_looks(doc, ref, field.kind);
        break;
    }
    case FieldKind::CHECKBOX:
        if (ref.label)
            set_checkbox_state(doc, ref.xref, ref.on_state, std::get<bool>(now));
        else {
            const bool on = std::get<bool>(now);
            mupdf::write_widget(doc, ref.page, ref.xref, mupdf::WidgetWrite::Toggle, {}, on);
            // MuPDF cannot switch a box that names no on state; "Yes" then stands in.
            widget.put("AS", on ? name_obj(ref.on_state.value_or(QStringLiteral("Yes")))
                                 : mupdf::Document::new_name("Off"));
            if (!button_looks_drawn(widget, false))
                draw_button_looks(doc, ref, field.kind);
        }
        break;
    case FieldKind::LIST: {
        const QStringList items = std::get<QStringList>(now);
        if (field.multiselect) {
            write_multi_list(doc, widget, field, items);
            break;
        }
        const QString first = items.isEmpty() ? QStringLiteral(" ") : items.first();
        mupdf::write_widget(doc, ref.page, ref.xref, mupdf::WidgetWrite::Value, first);
        if (items.isEmpty())
            _field_holder(widget).del("V");
        std::optional<int> index;
        if (!items.isEmpty())
            index = int(field.options.indexOf(items.first()));
        const QStringList texts = field.labels.isEmpty() ? field.options : field.labels;
        _draw_list_appearance(doc, ref.xref, texts, index ? QList<int>{*index} : QList<int>{}, false);
        break;
    }
    default: {
        const QString text = std::get<QString>(now);
        // The look first: it refuses characters no font draws before anything changes.
        write_field_text(doc, ref.xref, shown_text(field, text));
        if (field.password)
            _field_holder(widget).del("V");
        else
            _field_holder(widget).put_text("V", text);
        break;
    }
    }
}

// True when the appearance stream draws no text and no picture or form: LibreOffice stores
// such empty looks for its text and choice fields and leaves the drawing to the reader.
// Takes the reference: a resolved stream no longer reaches its data.
bool draws_nothing_of_value(const Obj& normal)
{
    if (!normal.is_stream())
        return false;
    static const QRegularExpression shows(QStringLiteral(R"((?:^|[\s)\]>])(?:Tj|TJ|'|"|Do)(?=\s|$))"));
    return !shows.match(QString::fromLatin1(normal.read_stream())).hasMatch();
}

// The bytes of the strings a content stream writes (literal and hexadecimal, escapes read).
QByteArray written_strings(const QByteArray& content)
{
    QByteArray out;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '%') {
            while (i < content.size() && content[i] != '\n' && content[i] != '\r')
                ++i;
        } else if (c == '(') {
            int depth = 1;
            for (++i; i < content.size() && depth > 0; ++i) {
                char d = content[i];
                if (d == '\\' && i + 1 < content.size()) {
                    d = content[++i];
                    static const QByteArray from("nrtbf"), to("\n\r\t\b\f");
                    if (const qsizetype at = from.indexOf(d); at >= 0) {
                        out += to[at];
                    } else if (d >= '0' && d <= '7') {
                        int v = d - '0';
                        for (int k = 0; k < 2 && i + 1 < content.size() && content[i + 1] >= '0' && content[i + 1] <= '7'; ++k)
                            v = v * 8 + (content[++i] - '0');
                        out += char(v);
                    } else if (d != '\n' && d != '\r') {
                        out += d;
                    }
                    continue;
                }
                if (d == '(')
                    ++depth;
                if (d == ')' && --depth == 0)
                    break;
                out += d;
            }
        } else if (c == '<' && i + 1 < content.size() && content[i + 1] != '<') {
            const qsizetype end = content.indexOf('>', i);
            if (end < 0)
                break;
            out += QByteArray::fromHex(content.mid(i + 1, end - i - 1));
            i = end;
        } else if (c == '<') {
            ++i;  // a dictionary's "<<"
        }
    }
    return out;
}

// Whether a look another program stored already shows this text: its strings, read as
// Latin-1, are the text, white space aside. A look that draws forms or composite-font codes
// is not read here, and counts as not showing it.
bool look_shows(const Obj& normal, const QString& text)
{
    if (!normal.is_stream())
        return false;
    const QByteArray content = normal.read_stream();
    static const QRegularExpression draws_form(QStringLiteral(R"(\sDo\b)"));
    if (draws_form.match(QString::fromLatin1(content)).hasMatch())
        return false;
    const auto bare = [](QString t) { return t.remove(QRegularExpression(QStringLiteral("\\s"))); };
    return bare(QString::fromLatin1(written_strings(content))) == bare(text);
}

bool has_something_to_show(const FormField& field)
{
    switch (field.kind) {
    case FieldKind::TEXT:
    case FieldKind::DATE:
    case FieldKind::COMBO: {
        const QString* text = std::get_if<QString>(&field.value);
        return text && !text->trimmed().isEmpty();
    }
    case FieldKind::LIST: return !field.options.isEmpty();  // a list shows its choices
    default: return false;
    }
}

bool text_or_choice(FieldKind kind)
{
    return kind == FieldKind::TEXT || kind == FieldKind::DATE || kind == FieldKind::COMBO || kind == FieldKind::LIST;
}

// Draws one widget's look when it has none that shows the field (see redraw_blank_looks);
// true when it did. With `need_off`, a check box or radio button whose off state has no look
// is drawn anew too. With `fresh`, a text or choice widget is drawn from its value whatever
// its look shows: a form that asks readers to draw its fields may store looks of old values.
bool redraw_look(mupdf::Document& doc, const FormField& field, const WidgetRef& ref, bool need_off,
                 bool fresh = false)
{
    if (is_toggle(field.kind)) {
        // The program's own buttons always carry drawn states.
        std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref);
        if (ref.label || !widget || button_looks_drawn(*widget, need_off))
            return false;
        try {
            if (button_looks_drawn(*widget, false)) {
                // Only the off look is missing: the producer's looks stay as they were drawn,
                // and ours for the off state joins them.
                const Obj looks = widget->get("AP");
                draw_button_looks(doc, ref, field.kind);
                const Obj off = doc.object(ref.xref).get("AP").get("N").get("Off");
                doc.object(ref.xref).put("AP", looks);
                looks.get("N").put("Off", off);
                return true;
            }
            draw_button_looks(doc, ref, field.kind);
            return true;
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Drawing a check box or radio button that had no look"),
                          std::current_exception(), QStringLiteral("Other viewers may show it empty."));
            return false;
        }
    }
    fresh = fresh && text_or_choice(field.kind);
    if (!fresh && !has_something_to_show(field))
        return false;
    std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref);
    if (!widget)
        return false;
    // A widget without a look would be drawn by MuPDF on the fly, in fonts it doesn't embed.
    const Obj normal = widget->get("AP").get("N");
    if (!fresh && normal && !draws_nothing_of_value(normal))
        return false;
    // A look that already shows the value stays as its producer drew it.
    if (fresh && field.kind != FieldKind::LIST && look_shows(normal, shown_text(field, as_text(field.value))))
        return false;
    try {
        draw_stored_look(doc, field, ref);
        return true;
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Drawing a form field whose look was empty"), std::current_exception(),
                      QStringLiteral("Other viewers may show the field empty."));
        return false;
    }
}

int redraw_looks(PdfSession& session, bool need_off, bool fresh)
{
    mupdf::Document& doc = session.doc();
    int drawn = 0;
    for (const FormField& field : list_fields(session))
        for (const WidgetRef& ref : field.widgets)
            drawn += redraw_look(doc, field, ref, need_off, fresh) ? 1 : 0;
    return drawn;
}

void settle_need_appearances(PdfSession& session, bool values_drawn);

}  // namespace

// While the form asks readers to draw its fields, what they show is the value, whatever the
// stored looks say.
int redraw_blank_looks(PdfSession& session) { return redraw_looks(session, false, need_appearances(session.doc())); }

StoredValueLooks::StoredValueLooks(const PdfSession& session, const QList<FormField>& fields) : fields_(fields)
{
    const mupdf::Document& doc = session.doc();
    if (!need_appearances(doc))
        return;
    for (qsizetype f = 0; f < fields_.size(); ++f)
        for (qsizetype w = 0; w < fields_[f].widgets.size(); ++w) {
            const Obj widget = doc.object(fields_[f].widgets[w].xref);
            if (kind_of(widget.resolve()) == FieldKind::SIGNATURE && !inherited(widget, "V").is_null()) {
                widgets_.clear();
                return;
            }
            widgets_.append({f, w});
        }
    // Page by page, so each step finishes the pages it draws on.
    std::stable_sort(widgets_.begin(), widgets_.end(), [this](const auto& a, const auto& b) {
        return fields_[a.first].widgets[a.second].page < fields_[b.first].widgets[b.second].page;
    });
}

QSet<int> StoredValueLooks::step(PdfSession& session, const QDeadlineTimer& deadline)
{
    QSet<int> pages;
    do {
        if (done())
            break;
        const auto [f, w] = widgets_[next_++];
        const WidgetRef& ref = fields_[f].widgets[w];
        if (redraw_look(session.doc(), fields_[f], ref, false, true)) {
            ++drawn_;
            pages.insert(ref.page);
        }
    } while (!deadline.hasExpired());
    // Every value has the program's look now: a reader told to draw the fields itself would
    // draw them in whatever fonts it has, so the request goes once nothing is left to draw.
    if (done() && !widgets_.isEmpty() && !settled_) {
        settled_ = true;
        settle_need_appearances(session, true);
    }
    return pages;
}

int show_stored_values(PdfSession& session)
{
    if (!need_appearances(session.doc()))
        return 0;
    StoredValueLooks looks(session, list_fields(session));
    looks.step(session, QDeadlineTimer(QDeadlineTimer::Forever));
    return looks.drawn();
}

int hide_stored_passwords(PdfSession& session)
{
    mupdf::Document& doc = session.doc();
    const QList<FormField> fields = list_fields(session);
    const bool any = std::any_of(fields.begin(), fields.end(), [](const FormField& f) {
        return f.password && f.value == FieldValue(PASSWORD_MASK);
    });
    if (!any)
        return 0;
    // Changing a signed form's looks would break its signatures, and the signed bytes keep
    // the value anyway.
    for (const FormField& f : fields)
        for (const WidgetRef& ref : f.widgets)
            if (f.kind == FieldKind::SIGNATURE && !inherited(doc.object(ref.xref), "V").is_null())
                return 0;
    int changed = 0;
    for (const FormField& f : fields) {
        if (!f.password || f.value != FieldValue(PASSWORD_MASK))
            continue;
        for (const WidgetRef& ref : f.widgets) {
            std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref);
            if (!widget)
                continue;
            try {
                write_field_text(doc, ref.xref, PASSWORD_MASK);
            } catch (const std::exception&) {
                // A look that cannot be drawn must not keep showing the password.
                log_recovered(QStringLiteral("Drawing a password field"), std::current_exception(),
                              QStringLiteral("The field is shown empty."));
                widget->del("AP");
            }
            _field_holder(*widget).del("V");
            ++changed;
        }
    }
    return changed;
}

namespace {

// With /NeedAppearances on, other viewers draw every field again from its value and lose
// what was drawn here (the chosen radio button, a dropdown's text). Once every widget has a
// look of its own that shows its value the flag can go: every text and choice widget is
// drawn from its value first (unless `values_drawn` says that was done), since its stored
// look may show an old one, a widget without one gets the program's, and the flag stays
// while any is left.
void settle_need_appearances(PdfSession& session, bool values_drawn)
{
    const mupdf::Document& doc = session.doc();
    Obj acroform = doc.catalog().get("AcroForm");
    if (!acroform.get("NeedAppearances").to_bool())
        return;
    if (!values_drawn)
        redraw_looks(session, false, true);
    const QList<Widget> widgets = all_widgets(doc);
    QSet<int> bare;
    for (const Widget& w : widgets)
        if (!w.obj.resolve().get("AP").get("N") && w.kind != FieldKind::BUTTON)
            bare.insert(w.xref);
    if (!bare.isEmpty()) {
        for (const FormField& field : list_fields(session))
            for (const WidgetRef& ref : field.widgets) {
                if (!bare.contains(ref.xref))
                    continue;
                try {
                    draw_stored_look(session.doc(), field, ref);
                } catch (const std::exception&) {
                    log_recovered(QStringLiteral("Drawing a form field that had no look"), std::current_exception(),
                                  QStringLiteral("Other viewers keep drawing the fields themselves."));
                }
            }
    }
    redraw_looks(session, true, false);
    bool every = true;
    for (const Widget& w : widgets) {
        const Obj widget = w.obj.resolve();
        if (is_toggle(w.kind) && !widget.get(LABEL_KEY).is_string())
            every = every && button_looks_drawn(widget, true);
        else
            every = every && widget.get("AP").get("N");
    }
    if (every)
        acroform.del("NeedAppearances");
}

}  // namespace

FieldValue set_field_value(PdfSession& session, const QString& name, const FieldValue& value)
{
    const FormField field = get_field(session, name);
    // MuPDF follows /Parent when it writes; a looping chain would stop it half-way.
    const bool loops = std::any_of(field.widgets.begin(), field.widgets.end(), [&](const WidgetRef& w) {
        return parents_loop(session.doc().object(w.xref));
    });
    if (!fillable(field.kind) || loops)
        throw PdfError(QStringLiteral("%1 can't be filled in.").arg(field.name));
    const FieldValue before = field.value;
    const FieldValue now = normalize(field, value);
    mupdf::Document& doc = session.doc();

    for (const WidgetRef& ref : field.widgets) {
        std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref);
        if (!widget)
            continue;
        write_widget_value(doc, field, ref, *widget, now);
    }

    if (field.kind == FieldKind::RADIO && !field.widgets.isEmpty()) {
        const WidgetRef& first = field.widgets.first();
        if (std::optional<Obj> widget = _load_widget(doc, first.page, first.xref)) {
            const QString* chosen = std::get_if<QString>(&now);
            _field_holder(*widget).put("V", chosen ? name_obj(*chosen) : mupdf::Document::new_name("Off"));
        }
    } else if (field.kind == FieldKind::CHECKBOX && !field.widgets.isEmpty()) {
        const QString on_name = field.widgets.first().on_state.value_or(QStringLiteral("Yes"));
        for (const WidgetRef& ref : field.widgets) {
            if (std::optional<Obj> widget = _load_widget(doc, ref.page, ref.xref))
                _field_holder(*widget).put("V", std::get<bool>(now) ? name_obj(on_name)
                                                                     : mupdf::Document::new_name("Off"));
        }
    }
    settle_need_appearances(session, false);
    session.mark_modified();
    return before;
}

QList<QPair<QString, int>> tab_stops(const PdfSession& session, const std::optional<QList<FormField>>& fields)
{
    const QList<FormField> listed = fields ? *fields : list_fields(session);
    QSet<QString> names;
    for (const FormField& f : listed)
        if (fillable(f.kind) && !f.read_only)
            names.insert(f.name);
    QList<QPair<QString, int>> stops;
    // Finding the widgets walks every page's annotations.
    if (names.isEmpty())
        return stops;
    for (const Widget& w : all_widgets(session.doc()))
        if (names.contains(w.name))
            stops.append({w.name, w.xref});
    return stops;
}

FieldValue empty_value(const FormField& field)
{
    switch (field.kind) {
    case FieldKind::CHECKBOX: return false;
    case FieldKind::RADIO: return std::monostate{};
    case FieldKind::LIST: return QStringList{};
    default: return QString();
    }
}

double da_size(const mupdf::Document& doc, int xref)
{
    const Obj da = doc.object(xref).get("DA");
    if (!da.is_string())
        return 0;
    const QString text = QString::fromLatin1(da.string_bytes());
    static const QRegularExpression size(QStringLiteral("([0-9.]+)\\s+Tf"));
    const QRegularExpressionMatch m = size.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0;
}

std::optional<QString> radio_label(const mupdf::Document& doc, int xref)
{
    const Obj label = doc.object(xref).get(LABEL_KEY);
    if (!label.is_string())
        return std::nullopt;
    return label.text();
}

std::optional<FieldRect> label_box(const mupdf::Document& doc, int xref)
{
    const std::optional<QRectF> r = number_rect(doc.object(xref).get(BOX_KEY));
    if (!r)
        return std::nullopt;
    return FieldRect{r->left(), r->top(), r->right(), r->bottom()};
}

void set_label_box(const mupdf::Document& doc, int xref, const FieldRect& rect)
{
    auto n = [](double v) { return QByteArray::number(v, 'f', 3); };
    Obj array = doc.new_array(4);
    for (double v : {rect.x0, rect.y0, rect.x1, rect.y1})
        array.push(mupdf::Document::new_real(n(v).toDouble()));
    doc.object(xref).put(BOX_KEY, array);
}

std::optional<int> _parent_xref(const mupdf::Document& doc, int xref)
{
    const Obj parent = doc.object(xref).get("Parent");
    if (!parent.is_indirect())
        return std::nullopt;
    return parent.num();
}

std::optional<Obj> _load_widget(const mupdf::Document& doc, int page, int xref)
{
    if (page < 0 || page >= doc.page_count())
        return std::nullopt;
    const Obj annots = doc.page_object(page).get("Annots");
    if (!annots.is_array())
        return std::nullopt;
    for (int i = 0; i < annots.len(); ++i) {
        const Obj entry = annots.at(i);
        if (entry.is_indirect() && entry.num() == xref && entry.resolve().get("Subtype").is_name("Widget"))
            return entry;
    }
    return std::nullopt;
}

Obj _field_holder(const Obj& widget)
{
    if (widget.get("T").is_string())
        return widget;
    const Obj parent = widget.get("Parent");
    if (parent.resolve().is_dict())
        return parent;
    return widget;
}

namespace {

// A character's bytes in a name: its own code below 256, else UTF-8. A text that needs UTF-8
// anywhere is written in UTF-8 throughout, so that reading it back as UTF-8 gives it whole.
QByteArray name_char_bytes(uint cp, bool all_utf8)
{
    if (cp < 256 && (!all_utf8 || cp < 128))
        return QByteArray(1, char(cp));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1).toUtf8();
}

bool needs_utf8(const QList<uint>& points)
{
    return std::any_of(points.begin(), points.end(), [](uint cp) { return cp >= 256; });
}

}  // namespace

QString _pdf_name(const QString& text)
{
    QString out = QStringLiteral("/");
    const QList<uint> points = text.toUcs4();
    const bool all_utf8 = needs_utf8(points);
    for (const uint cp : points) {
        const QString ch = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
        if (ch.at(0).isLetterOrNumber() || ch == QLatin1String("-") || ch == QLatin1String("_") ||
            ch == QLatin1String(".")) {
            out += ch;
            continue;
        }
        for (const char b : name_char_bytes(cp, all_utf8))
            out += QStringLiteral("#%1").arg(uint(uchar(b)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QByteArray _pdf_name_bytes(const QString& text)
{
    QByteArray out;
    const QList<uint> points = text.toUcs4();
    const bool all_utf8 = needs_utf8(points);
    for (const uint cp : points)
        out.append(name_char_bytes(cp, all_utf8));
    return out;
}

QString _name_text(const QByteArray& name)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(name);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(name);
}

int _helv_font_xref(mupdf::Document& doc)
{
    const Obj helv = doc.catalog().get("AcroForm").get("DR").get("Font").get("Helv");
    if (helv.is_indirect() && helv.resolve().is_dict())
        return helv.num();
    Obj font = doc.new_dict(4);
    font.put_name("Type", "Font");
    font.put_name("Subtype", "Type1");
    font.put_name("BaseFont", "Helvetica");
    font.put_name("Encoding", "WinAnsiEncoding");
    return doc.add_object(font).num();
}

QString field_key(const QString& name, int xref) { return name + QChar(0) + QString::number(xref); }

std::pair<QString, int> split_key(const QString& key)
{
    const qsizetype at = key.lastIndexOf(QChar(0));
    if (at < 0)
        return {key, 0};
    return {key.left(at), key.mid(at + 1).toInt()};
}

}  // namespace vivuruzoriz::forms
