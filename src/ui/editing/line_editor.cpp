// Retyping a line on the page and adding or replacing pictures. Not in this build yet:
// each command says so instead of doing nothing.
#include "ui/editing/edit_controller.h"

#include "ui/markup/inline_editor.h"
#include "ui/shell/main_window.h"
#include "ui/viewer/page_view.h"

#include <QStatusBar>

namespace vivuruzoriz {
namespace {

const QString NOT_YET = QStringLiteral("This command isn't available in this version yet.");

}  // namespace

void EditController::edit_line(const QString&) { status_(NOT_YET, 6000); }

void EditController::finish_editing()
{
    // No editor is ever opened here, so there is nothing to commit.
}

void EditController::add_image(const std::optional<QString>&) { window_->show_message(QStringLiteral("Add Image"), NOT_YET); }

void EditController::replace_image(const QString&, const std::optional<QString>&)
{
    window_->show_message(QStringLiteral("Replace Image"), NOT_YET);
}

void EditController::_place_image(int, const QRectF&)
{
    _place_png.reset();
    set_tool(nullptr);
    status_(NOT_YET, 6000);
}

void EditController::_open_editor(int, const QRectF&, const QString&,
                                  const std::function<void(const QString&, const QRectF&)>&, double, const QColor&,
                                  const EditorOptions&)
{
    status_(NOT_YET, 6000);
}

void EditController::_close_editor()
{
    editor = nullptr;
    if (PageView* view = view_())
        view->remove_editor();
}

}  // namespace vivuruzoriz
