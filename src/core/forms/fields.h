#pragma once
// The form field model: a document's AcroForm fields in tab order as plain records, their
// values in one typed form per kind, and writing values into every widget of a field.
// Nothing is cached: every call reads the document afresh. Document scripts never run.
#include "core/document/session.h"
#include "core/mupdf/object.h"

#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

namespace vivuruzoriz::forms {

enum class FieldKind { TEXT, DATE, CHECKBOX, RADIO, COMBO, LIST, SIGNATURE, BUTTON };

// "text", "date", "checkbox", ...
QString kind_value(FieldKind kind);
// Every kind but signatures and buttons takes a value.
bool fillable(FieldKind kind);

inline constexpr int FF_READ_ONLY = 1;
inline constexpr int FF_REQUIRED = 2;
inline constexpr int FF_MULTILINE = 4096;
inline constexpr int FF_PASSWORD = 8192;
inline constexpr int FF_COMBO_EDIT = 262144;
inline constexpr int FF_MULTISELECT = 2097152;
inline constexpr const char* LABEL_KEY = "VAVILabel";
inline constexpr const char* BOX_KEY = "VAVIBox";

// x0 y0 x1 y1 in unrotated page coordinates (origin at the crop box's top-left, y down).
struct FieldRect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    bool operator==(const FieldRect&) const = default;
};

struct WidgetRef {
    int page = 0;
    int xref = 0;
    FieldRect rect;                   // for a labelled button the whole box of button and text
    std::optional<QString> on_state;  // check boxes and radio buttons
    std::optional<QString> label;     // the program's own label of a radio button or checkbox
    bool operator==(const WidgetRef&) const = default;
};

// No value (monostate), a truth value, a text or a list of texts.
using FieldValue = std::variant<std::monostate, bool, QString, QStringList>;

struct FormField {
    QString name;
    FieldKind kind = FieldKind::TEXT;
    QList<WidgetRef> widgets;
    FieldValue value;
    QStringList options;  // export values of the choices
    QStringList labels;   // their display texts, index for index
    bool read_only = false;
    bool required = false;
    bool multiline = false;
    bool multiselect = false;
    bool editable_combo = false;
    // A password's characters never reach the file: it stores no value, its look shows
    // PASSWORD_MASK, and that mask is the value it reads back as while it holds one.
    bool password = false;
    int max_length = 0;
    QString date_format;
};

QList<FormField> list_fields(const PdfSession& session);
FormField get_field(const PdfSession& session, const QString& name);
// Writes the value into every widget of the field; gives the value it had before.
FieldValue set_field_value(PdfSession& session, const QString& name, const FieldValue& value);
// (full name, widget object number) of every widget of a fillable, writable field, in tab order.
QList<QPair<QString, int>> tab_stops(const PdfSession& session,
                                     const std::optional<QList<FormField>>& fields = std::nullopt);
FieldValue empty_value(const FormField& field);
// What a password field that holds something reads back as, and what its look shows: as
// many dots whatever the length, so that neither the characters nor their number show.
inline const QString PASSWORD_MASK = QString(8, QChar(0x2022));
// On opening: password fields that carry a value another program stored, or a look that
// shows one, keep only the mask, so a save writes no password. Marks nothing modified; a
// signed document is left as signed. Gives how many widgets were changed.
int hide_stored_passwords(PdfSession& session);
// Draws again every text, date and choice widget whose stored look shows nothing although
// the field has something to show (LibreOffice stores empty looks and leaves the drawing to
// the reader); gives how many were drawn.
int redraw_blank_looks(PdfSession& session);
// On opening a form whose stored looks leave the drawing to the reader (/NeedAppearances):
// draws the looks that show nothing although their fields hold values, so the values show at
// once, and then no longer asks readers to draw the fields. Marks nothing modified; a signed
// document is left as signed. Gives how many were drawn.
int show_stored_values(PdfSession& session);

// The text size of the widget's own /DA, 0 meaning automatic.
double da_size(const mupdf::Document& doc, int xref);
std::optional<QString> radio_label(const mupdf::Document& doc, int xref);
std::optional<FieldRect> label_box(const mupdf::Document& doc, int xref);
void set_label_box(const mupdf::Document& doc, int xref, const FieldRect& rect);

// The date format the widget's format or keystroke script names, or "".
QString date_format_of(const mupdf::Obj& widget);
QString format_date(const QDate& date, const QString& format);
std::optional<QDate> parse_date(const QString& text, const QString& format);

// The quoting of names and values in messages.
QString quoted(const QString& text);

// Names one widget: the field's full name, a NUL and the widget's object number.
QString field_key(const QString& name, int xref);
// Cuts at the last NUL, so a name holding a NUL itself still splits right.
std::pair<QString, int> split_key(const QString& key);

}  // namespace vivuruzoriz::forms
