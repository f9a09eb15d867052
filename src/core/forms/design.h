#pragma once
// Designing fields: made from a complete description, read back into one, deleted, replaced,
// moved and changed in place. Every change has an exact inverse made of descriptions, so the
// design tools can undo any of them. Moving and changing work in place, so fields made by
// other programs keep their scripts, actions and looks.
#include "core/document/session.h"
#include "core/forms/fields.h"

#include <QList>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::forms {

inline constexpr int RADIO_FLAGS = 49152;
inline constexpr double CHECKBOX_TEXT_WIDTH = 180;

struct WidgetPlace {
    int page = 0;
    FieldRect rect;
    bool operator==(const WidgetPlace&) const = default;
};

struct FieldSpec {
    QString name;
    FieldKind kind = FieldKind::TEXT;
    int page = 0;  // of the first widget; of every button of a group made by this program
    FieldRect rect;
    QStringList options;
    QList<FieldRect> option_rects;
    FieldValue value;
    QString tooltip;
    bool required = false;
    bool read_only = false;
    bool multiline = false;
    bool multiselect = false;
    bool editable_combo = false;
    int max_length = 0;
    QString date_format;
    double font_size = 0;
    QList<WidgetPlace> extra_widgets;
    QStringList labels;
    QString caption;
    QString action;
    // A radio group another program spread over several pages: each button's page, in
    // option order. Empty when every button is on `page`.
    QList<int> option_pages;

    // Raises the first problem as a PdfError; changes nothing.
    void validate() const;
    bool operator==(const FieldSpec&) const = default;
};

bool valid_field_name(const QString& name);

QSet<QString> field_names(const PdfSession& session);
QString unique_name(const PdfSession& session, const QString& base);

void create_field(PdfSession& session, const FieldSpec& spec);
FieldSpec field_spec(const PdfSession& session, const QString& name);
// Gives the field's spec as it was before deleting.
FieldSpec delete_field(PdfSession& session, const QString& name);
// Deletes old_name and makes spec; on failure the old field is made again. Gives the old spec.
FieldSpec replace_field(PdfSession& session, const QString& old_name, const FieldSpec& spec);
// Gives the previous rectangle (the whole area of a labelled button).
FieldRect move_widget(PdfSession& session, int page_index, int xref, const FieldRect& rect);
void update_field(PdfSession& session, const QString& name, const FieldSpec& spec);

// Size a labelled radio group or checkbox to its text; `top_left` and `width` are in displayed
// page coordinates. Change nothing in the document.
FieldSpec fit_radio(const PdfSession& session, const FieldSpec& spec, const std::optional<QPointF>& top_left = {},
                    const std::optional<double>& width = {});
FieldSpec fit_checkbox(const PdfSession& session, const FieldSpec& spec);

}  // namespace vivuruzoriz::forms
