#pragma once
// Prepare Form's field operations for the edit controller: adding a field with a field tool,
// moving and resizing widgets and radio groups, placing several fields at once, deleting,
// and the properties dialog. Each runs at once, so that a failure is shown before anything
// is recorded, and is then pushed as one undo step.
#include "core/forms/design.h"
#include "ui/editing/field_design.h"
#include "ui/services/roles.h"

#include <QList>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace vivuruzoriz {

class EditController;
using FormDesignRoles = Roles<DocumentSteps, UserMessages, PageSelection>;
class PdfSession;

class FormDesign : public FieldDesign {
public:
    // Fields are shown and selected through `edit`'s overlays.
    FormDesign(FormDesignRoles window, EditController* edit);

    std::optional<QString> tool_label(EditTool tool) const override;
    bool move_field(const QString& name, int xref, const QRectF& rect) override;
    bool move_radio_group(const QString& name, int page, const QRectF& rect) override;
    bool place_fields(const QList<FieldPlacement>& placements, const QString& label) override;
    void edit_properties(const QString& name) override;
    bool delete_field(const QString& name) override;
    bool delete_fields(const QStringList& names) override;
    std::optional<QString> create_field(EditTool tool, int page, const QRectF& box) override;

    // Applies a new description to the field as one step "Field Properties".
    bool change_field(const QString& name, const forms::FieldSpec& next);
    // "fld:" and the key of the field's first widget; none when no such field exists.
    std::optional<QString> _overlay_id(const QString& name) const;
    // Page and displayed box of a field overlay as the page view holds it.
    std::optional<std::pair<int, QRectF>> field_place(const QString& id) const;
    // Runs apply once and pushes it with its inverse; false when refused or failed.
    using Step = std::function<void(PdfSession&)>;
    bool _design(const QString& text, const Step& apply, const Step& revert, const QSet<int>& pages);

    // The properties dialog; tests answer in its place. None: cancelled.
    std::function<std::optional<forms::FieldSpec>(const forms::FieldSpec&)> ask_properties;

private:
    FormDesignRoles w_;
    EditController* edit_;
};

}  // namespace vivuruzoriz
