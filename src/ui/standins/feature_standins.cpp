/*
 * Constructors of three placeholder objects tied to the main window, which owns and deletes them
 * as their Qt parent.
 */
#include "ui/standins/feature_standins.h"

#include "ui/shell/main_window.h"

namespace vivuruzoriz {

FormController::FormController(MainWindow* window) : QObject(window) {}

FormsPanel::FormsPanel(MainWindow* window)
    : QWidget(window), highlight(new QCheckBox(QStringLiteral("Highlight fields"), this))
{
}

EditPanel::EditPanel(MainWindow* window) : QWidget(window) {}

}  // namespace vivuruzoriz
