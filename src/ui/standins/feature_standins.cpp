#include "ui/standins/feature_standins.h"

#include "ui/shell/main_window.h"


namespace vivuruzoriz {

void MarkupUi::set_mode(const QString& mode)
{
    if (mode == QLatin1String("markup"))
        window->markup->set_markup_mode(true);
    else if (mode == QLatin1String("form"))
        window->markup->set_markup_mode(false);
}


EditController::EditController(MainWindow* window) : QObject(window) {}
FormController::FormController(MainWindow* window) : QObject(window) {}

FormsPanel::FormsPanel(MainWindow* window)
    : QWidget(window), highlight(new QCheckBox(QStringLiteral("Highlight fields"), this))
{
}

CommentsPanel::CommentsPanel(MainWindow* window) : QWidget(window) {}
FormPanel::FormPanel(MainWindow* window) : QWidget(window) {}
EditPanel::EditPanel(MainWindow* window) : QWidget(window) {}
TextFormatBar::TextFormatBar(QWidget* parent, int) : QWidget(parent) {}

ToolPanes::ToolPanes(MainWindow* window) : strip(new QToolBar(QStringLiteral("Tools"), window))
{
    strip->setObjectName(QStringLiteral("toolStrip"));
    strip->setMovable(false);
    strip->setOrientation(Qt::Vertical);
    strip->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

}  // namespace vivuruzoriz
