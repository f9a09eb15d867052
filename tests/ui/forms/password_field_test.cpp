// A password typed into a hyperref form in the window: the editor hides what is typed, the
// field shows only dots, undo and redo work, and the saved file holds no trace of it.
#include "core/forms/fields.h"
#include "main_window_fixture.h"
#include "pdf_builder.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/forms/form_controller.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QLineEdit>
#include <QUndoStack>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;

namespace {

const QByteArray PASSWORD_FORM = R"(\documentclass{article}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\noindent\TextField[name=user,width=6cm]{User}\par\vspace{8mm}
\noindent\TextField[name=pw,password=true,width=6cm]{Password}\par
\end{Form}
\end{document}
)";

class PasswordField : public test::MainWindowTest {
protected:
    MainWindow* w = nullptr;

    QString key_of(const QString& name) const
    {
        const FormField* f = w->forms->field(name);
        return f ? field_key(name, f->widgets.first().xref) : QString();
    }
    void click_field(const QString& key)
    {
        auto* item = w->view->field_items().value(key);
        ASSERT_NE(item, nullptr);
        w->view->ensureVisible(item->sceneBoundingRect(), 10, 10);
        const QPoint pos = w->view->mapFromScene(item->mapToScene(item->rect().center()));
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, pos);
    }
};

}  // namespace

TEST_F(PasswordField, ATypedPasswordShowsDotsAndNeverReachesTheFile)
{
    if (const QString tool = test::missing_tool({"qpdf", "pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the saved form back";
    QString why;
    const QString path = test::latex_pdf(dir, QStringLiteral("password_form"), PASSWORD_FORM, &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    const QString pw = key_of(QStringLiteral("pw"));
    ASSERT_FALSE(pw.isEmpty());

    click_field(pw);
    auto* edit = qobject_cast<QLineEdit*>(w->forms->editor_input());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(edit, QStringLiteral("Hunter2Secret"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(get_field(*w->session(), QStringLiteral("pw")).value, FieldValue(PASSWORD_MASK));

    // Undo empties the field, redo puts the password back (held by the step in memory).
    w->undo_stack()->undo();
    EXPECT_EQ(get_field(*w->session(), QStringLiteral("pw")).value, FieldValue(QString()));
    w->undo_stack()->redo();
    EXPECT_EQ(get_field(*w->session(), QStringLiteral("pw")).value, FieldValue(PASSWORD_MASK));

    // Clicking it again offers the dots, all chosen, to be typed over.
    click_field(key_of(QStringLiteral("user")));
    click_field(pw);
    edit = qobject_cast<QLineEdit*>(w->forms->editor_input());
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->selectedText(), PASSWORD_MASK);
    QTest::keyClick(edit, Qt::Key_Escape);

    const QString target = dir.filePath(QStringLiteral("filled.pdf"));
    ASSERT_TRUE(w->save_as(target));
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_LE(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", target, plain}), 2);
    const QByteArray bytes = test::read_file(plain);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("Hunter2"));
    EXPECT_FALSE(bytes.toLower().contains(QByteArray("Hunter2").toHex()));
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {target, "-"}, &text), 0);
    EXPECT_FALSE(text.contains("Hunter")) << text.constData();
    EXPECT_TRUE(QString::fromUtf8(text).contains(PASSWORD_MASK)) << text.constData();
}
