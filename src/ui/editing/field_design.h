#pragma once
// The form-field half of Prepare Form as the edit controller sees it. The controller shows
// the fields as overlays and routes clicks, drags and keys on them here; every operation is
// one field-design undo step made by the implementation, which shows its own failures.
// Until a window is given one, Prepare Form cannot be entered.
#include "core/forms/fields.h"
#include "ui/editing/edit_tool.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vivuruzoriz {

// "fld:" ids carry a field key: the field's full name, a NUL and the widget's object number.
using forms::field_key;
using forms::split_key;

// A field overlay going to a new displayed box on a page.
struct FieldPlacement {
    QString id;  // "fld:" + field key
    int page = 0;
    QRectF rect;
    bool operator==(const FieldPlacement&) const = default;
};

class FieldDesign {
public:
    virtual ~FieldDesign() = default;

    // The label of a field tool ("Text Field"); none for any other tool.
    virtual std::optional<QString> tool_label(EditTool tool) const = 0;

    // Each is one undo step; false when nothing changed.
    // A widget to a displayed rectangle on its page ("Move Field").
    virtual bool move_field(const QString& name, int xref, const QRectF& rect) = 0;
    // The group's buttons on that page follow the group's box, scaled when resized
    // ("Move Radio Buttons").
    virtual bool move_radio_group(const QString& name, int page, const QRectF& rect) = 0;
    // Several fields at once under one label; radio group boxes move their buttons.
    virtual bool place_fields(const QList<FieldPlacement>& placements, const QString& label) = 0;
    // The properties dialog; OK makes one step "Field Properties".
    virtual void edit_properties(const QString& name) = 0;
    virtual bool delete_field(const QString& name) = 0;
    // "Delete {n} Fields" ("Delete Field" for one); false for no names.
    virtual bool delete_fields(const QStringList& names) = 0;
    // A field of the tool at the displayed box ("Add {label}"), selected; its name, or none.
    virtual std::optional<QString> create_field(EditTool tool, int page, const QRectF& box) = 0;
};

}  // namespace vivuruzoriz
