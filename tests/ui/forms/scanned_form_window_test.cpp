// A scanned paper form made fillable from the window: Straighten & Clean, Detect Fields, then
// Tab through the fields.
#include "core/forms/design.h"
#include "core/forms/fields.h"
#include "core/recognition/ocr.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "scanned_form.h"
#include "ui/forms/form_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QApplication>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>

using namespace vivuruzoriz;

namespace {

class ScannedFormWindowTest : public test::MainWindowTest {};

}  // namespace

// The form scanned askew, its second sheet upside down: after the Scans tool bar's Straighten
// & Clean and the Prepare Form tool bar's Detect Fields, Tab walks the blanks left empty on
// paper in the order they are read, page by page, each under its printed name.
TEST_F(ScannedFormWindowTest, TabWalksADetectedScannedFormInReadingOrder)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "No English recognition data: a scan's labels can't be read";
    QString why;
    const test::ScannedForm form = test::scanned_form(dir, &why);
    if (form.printed.isEmpty())
        GTEST_SKIP() << why.toStdString();
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(form.scanned));

    w->tool_panes->open(ToolKey::SCANS);
    QAction* clean = nullptr;
    for (QToolButton* button : w->tool_panes->bars.at(ToolKey::SCANS)->findChildren<QToolButton*>())
        if (button->defaultAction() && button->defaultAction()->text() == QStringLiteral("Straighten && Clean"))
            clean = button->defaultAction();
    ASSERT_NE(clean, nullptr);
    clean->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w->undo_stack()->count(), 1, 300000);

    auto* detect = w->findChild<QAction*>(QStringLiteral("act_detect_fields"));
    ASSERT_NE(detect, nullptr);
    detect->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(w->undo_stack()->count(), 2, 300000);

    // What Tab should meet: the printed form's fillable blanks not written in, in its order.
    QStringList expected;
    for (const forms::FieldSpec& f : form.fields)
        if (!form.written.contains(f.name) && f.name != QStringLiteral("Signature"))
            expected << f.name;
    const QSet<QString> made = forms::field_names(*w->session());
    QStringList reachable;
    for (const QString& name : std::as_const(expected))
        if (made.contains(name))
            reachable << name;
    EXPECT_GE(reachable.size(), 0.9 * expected.size()) << "made: " << QStringList(made.values()).join(", ").toStdString();

    w->forms->deactivate();
    // Round the form once: Tab from the last stop comes back to the first.
    QStringList walked;
    for (qsizetype i = 0; i <= made.size(); ++i) {
        w->activateWindow();
        QWidget* target = w->forms->editor_input() ? w->forms->editor_input() : w->view;
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Tab);
        const std::optional<QString> active = w->forms->active();
        ASSERT_TRUE(active.has_value());
        const QString name = active->left(active->indexOf(QChar(0)));
        if (walked.contains(name))
            break;
        walked << name;
    }
    QStringList printed_walk;
    for (const QString& name : std::as_const(walked))
        if (expected.contains(name))
            printed_walk << name;
    EXPECT_EQ(printed_walk, reachable);
}
