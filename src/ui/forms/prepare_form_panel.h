#pragma once
// The Prepare Form panel: buttons that align, centre, size alike and spread the fields
// selected on the page (each press one undo step), and the list of every field, page by
// page, to select a field or open its properties.
#include "ui/editing/field_design.h"
#include "ui/services/roles.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>

class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vivuruzoriz {

class FormDesign;
class EditController;
using PrepareFormPanelRoles = Roles<DocumentSteps, UserMessages, PageSelection>;

struct LayoutButton {
    QString key;
    QString icon;
    QString text;
};

inline const QList<LayoutButton> ALIGN{
    {QStringLiteral("left"), QStringLiteral("objects-align-left"), QStringLiteral("Align Left")},
    {QStringLiteral("center"), QStringLiteral("objects-align-center-horizontal"), QStringLiteral("Align Center")},
    {QStringLiteral("right"), QStringLiteral("objects-align-right"), QStringLiteral("Align Right")},
    {QStringLiteral("top"), QStringLiteral("objects-align-top"), QStringLiteral("Align Top")},
    {QStringLiteral("middle"), QStringLiteral("objects-align-center-vertical"), QStringLiteral("Align Middle")},
    {QStringLiteral("bottom"), QStringLiteral("objects-align-bottom"), QStringLiteral("Align Bottom")},
};
inline const QList<LayoutButton> CENTER{
    {QStringLiteral("across"), QStringLiteral("arrows-left-right"), QStringLiteral("Center Across the Page")},
    {QStringLiteral("down"), QStringLiteral("arrows-up-down"), QStringLiteral("Center Down the Page")},
    {QStringLiteral("both"), QStringLiteral("arrows-to-dot"), QStringLiteral("Center on the Page")},
};
inline const QList<LayoutButton> MATCH{
    {QStringLiteral("width"), QStringLiteral("arrows-left-right-to-line"), QStringLiteral("Match Width")},
    {QStringLiteral("height"), QStringLiteral("arrows-up-to-line"), QStringLiteral("Match Height")},
    {QStringLiteral("both"), QStringLiteral("expand"), QStringLiteral("Match Width and Height")},
};
inline const QList<LayoutButton> DISTRIBUTE{
    {QStringLiteral("across"), QStringLiteral("distribute-spacing-horizontal"), QStringLiteral("Distribute Across")},
    {QStringLiteral("down"), QStringLiteral("distribute-spacing-vertical"), QStringLiteral("Distribute Down")},
};

// New boxes in the same order; the inputs stay as they are. All take at least one box.
// Relative to the first box, which keeps its place.
QList<QRectF> align(const QList<QRectF>& rects, const QString& how);
// Moved together so that their union is centred on the page across, down or both.
QList<QRectF> center_on_page(const QList<QRectF>& rects, const QRectF& page, const QString& how);
// The first box's width, height or both; each keeps its top-left corner.
QList<QRectF> match_size(const QList<QRectF>& rects, const QString& how);
// Even gaps between the outermost two ("across", else down); fewer than 3 stay.
QList<QRectF> distribute(const QList<QRectF>& rects, const QString& how);

struct SelectedField {
    QString id;
    int page = 0;
    QRectF rect;  // displayed
};

class FormPanel : public QWidget {
    Q_OBJECT
public:
    // Prepare Form's panel over `edit`'s design mode.
    FormPanel(PrepareFormPanelRoles window, EditController* edit);
    ~FormPanel() override;

    // Once, after the window's edit controller exists: gives it the field operations.
    void connect_window();
    void refresh();
    void update_buttons();
    // The fields selected on the page, in selection order.
    QList<SelectedField> selected() const;
    QRectF page_rect(int index) const;
    bool arrange(const QString& group, const QString& how, const QString& text);

    FormDesign* design() const { return design_.get(); }

    QMap<QString, QToolButton*> buttons;  // "align:left", "center:both", ...
    QTreeWidget* fields = nullptr;

    void _select(QTreeWidgetItem* item);
    void _properties(QTreeWidgetItem* item);
    void _mark_selected();

private:
    bool designing_() const;

    PrepareFormPanelRoles w_;
    QPointer<EditController> edit_;
    std::unique_ptr<FormDesign> design_;
    QMap<QString, int> minimum_;
    bool connected_ = false;
};

}  // namespace vivuruzoriz
