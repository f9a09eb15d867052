// A window showing one document fitted to its width, in the edit mode: the start of tests that
// pick and retype lines on the page with the mouse and keys.
#pragma once

#include "core/editing/text_lines.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/markup/inline_editor.h"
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
    QPoint at(int page, QPointF shown) const
    {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    // Double-click on the first page's line that reads `from`, type `to` over it, then Return,
    // or with `click_off` a click on the page's empty lower part.
    void retype_on_page(const QString& from, const QString& to, bool click_off = false)
    {
        int n = 0;
        const QList<editing::TextLine> lines = editing::text_lines(*w->session(), 0);
        while (n < lines.size() && lines[n].text != from)
            ++n;
        ASSERT_LT(n, lines.size()) << from.toStdString();
        const QRectF box = w->view->markup_item(QStringLiteral("txt:0:%1").arg(n))->rect();
        QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at(0, box.center()));
        flush();
        ASSERT_TRUE(w->edit->editor);
        w->edit->editor->selectAll();
        QTest::keyClicks(w->edit->editor, to);
        if (click_off) {
            const QRectF page = w->view->page_item(0)->boundingRect();
            QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {},
                              at(0, QPointF(page.center().x(), page.height() * 0.6)));
        } else {
            QTest::keyClick(w->edit->editor, Qt::Key_Return);
        }
        flush();
        QTRY_VERIFY(!w->edit->editor);
    }
    // "undo", "redo" or "save" with its keys.
    void key(const QString& which)
    {
        if (which == "undo")
            QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier);
        else if (which == "redo")
            QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        else
            QTest::keyClick(w->view, Qt::Key_S, Qt::ControlModifier);
        flush();
        if (which == "save")
            QTRY_VERIFY(!w->is_dirty());
    }
};

}  // namespace vivuruzoriz::test
