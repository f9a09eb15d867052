// A window showing one document fitted to its width, in the edit mode: the start of tests that
// pick and retype lines on the page with the mouse and keys.
#pragma once

#include "main_window_fixture.h"
#include "ui/editing/edit_ui.h"
#include "ui/viewer/page_view.h"

namespace vivuruzoriz::test {

class EditingWindowTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    void open_editing(const QString& path)
    {
        w = make_window();
        w->resize(1100, 900);
        ASSERT_TRUE(w->open_file(path));
        w->view->fit_width();
        flush();
        w->edit_ui->act_mode_edit->trigger();
        flush();
    }
};

}  // namespace vivuruzoriz::test
