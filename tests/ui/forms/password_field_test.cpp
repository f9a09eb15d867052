// A password typed into a hyperref form in the window: the editor hides what is typed, the
// field shows only dots, undo and redo work, and the saved file holds no trace of it.
#include "core/forms/fields.h"
#include "main_window_fixture.h"
#include "pdf_builder.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/forms/fill_form_panel.h"
#include "ui/forms/form_controller.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QFile>
#include <QLineEdit>
#include <QTreeWidget>
#include <QUndoStack>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;

namespace {

// The user field is there to be clicked between two visits to the password, so that the second
// visit opens a new editor.
const QByteArray PASSWORD_FORM = R"(\documentclass{article}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\noindent\TextField[name=user,width=6cm]{User}\par\vspace{8mm}
\noindent\TextField[name=pw,password=true,width=6cm]{Password}\par
\end{Form}
\end{document}
)";

// A LibreOffice form with one empty password field: it stores an empty text with a byte order
// mark ("<FEFF>") and an empty look.
const QByteArray EMPTY_PASSWORD_FODT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:ooo="http://openoffice.org/2004/office" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:form="urn:oasis:names:tc:opendocument:xmlns:form:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="gr1" style:family="graphic"><style:graphic-properties style:vertical-pos="top" style:vertical-rel="baseline"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <office:forms form:automatic-focus="false" form:apply-design-mode="false">
   <form:form form:name="Standard" form:control-implementation="ooo:com.sun.star.form.component.Form">
    <form:password form:name="Secret" form:echo-char="*" form:id="c1" xml:id="c1" form:control-implementation="ooo:com.sun.star.form.component.TextField"/>
   </form:form>
  </office:forms>
  <text:p>Secret: <draw:control text:anchor-type="as-char" draw:z-index="0" draw:name="Shape1" draw:style-name="gr1" svg:width="6cm" svg:height="0.7cm" draw:control="c1"/></text:p>
 </office:text></office:body>
</office:document>
)";

// The tests make their own PDFs, as one needs hyperref's password field and the other
// LibreOffice's. `w` must be set and a file opened before either helper is used.
class PasswordField : public test::MainWindowTest {
protected:
    MainWindow* w = nullptr;

    // An unknown name gives an empty key, which callers can check before clicking. Only the first
    // widget is used, which is enough for fields shown in one place.
    QString key_of(const QString& name) const
    {
        const FormField* f = w->forms->field(name);
        return f ? field_key(name, f->widgets.first().xref) : QString();
    }
    void click_field(const QString& key)
    {
        auto* item = w->view->field_items().value(key);
        ASSERT_NE(item, nullptr);
        // The scrolling has to come first, because the point worked out next is only right for the
        // view's present position.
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
    // Reading the field gives the mask and not the typed text, so code that shows or lists field
    // values gets only dots.
    EXPECT_EQ(get_field(*w->session(), QStringLiteral("pw")).value, FieldValue(PASSWORD_MASK));

    // Undo empties the field, redo puts the password back (held by the step in memory).
    w->undo_stack()->undo();
    EXPECT_EQ(get_field(*w->session(), QStringLiteral("pw")).value, FieldValue(QString()));
    w->undo_stack()->redo();
    // The mask shows that the field has a password again, but not which one.
    EXPECT_EQ(get_field(*w->session(), QStringLiteral("pw")).value, FieldValue(PASSWORD_MASK));

    // Clicking it again offers the dots, all chosen, to be typed over.
    click_field(key_of(QStringLiteral("user")));
    click_field(pw);
    edit = qobject_cast<QLineEdit*>(w->forms->editor_input());
    ASSERT_NE(edit, nullptr);
    // With the dots selected, the first key replaces them. Were they not, new letters would be
    // added to the mask and become part of the password.
    EXPECT_EQ(edit->selectedText(), PASSWORD_MASK);
    // Escape and not Return, so that the dots aren't entered as if they had been typed.
    QTest::keyClick(edit, Qt::Key_Escape);

    const QString target = dir.filePath(QStringLiteral("filled.pdf"));
    ASSERT_TRUE(w->save_as(target));
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    // The saved file may hold compressed streams in which a search for bytes finds nothing. qpdf
    // writes them out unpacked, with no objects tucked into object streams.
    ASSERT_LE(test::run_tool("qpdf", {"--qdf", "--object-streams=disable", target, plain}), 2);
    const QByteArray bytes = test::read_file(plain);
    // An empty file would pass both searches below without having been searched.
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_FALSE(bytes.contains("Hunter2"));
    // PDF strings can also be written as hex digits, in either case: "n" is 6e or 6E. The file is
    // put in lower case because toHex() gives lower-case digits.
    EXPECT_FALSE(bytes.toLower().contains(QByteArray("Hunter2").toHex()));
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {target, "-"}, &text), 0);
    EXPECT_FALSE(text.contains("Hunter")) << text.constData();
    // The dots must be drawn on the page, so the field shows that it is filled in without showing
    // with what.
    EXPECT_TRUE(QString::fromUtf8(text).contains(PASSWORD_MASK)) << text.constData();
}

TEST_F(PasswordField, AnEmptyLibreOfficePasswordFieldShowsAndSavesEmpty)
{
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is needed to read the saved form back";
    QString why;
    const QString source = test::libreoffice_pdf(dir, QStringLiteral("secret.fodt"), EMPTY_PASSWORD_FODT, &why);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString path = dir.filePath(QStringLiteral("secret-copy.pdf"));
    ASSERT_TRUE(QFile::copy(source, path));
    // The copy has its source's permissions, so the right to write is added to them.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    ASSERT_EQ(w->forms->fields().size(), 1);
    // The panel's list may be filled a little after the file opens, so this waits for its row.
    QTRY_COMPARE(w->forms_panel->list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = w->forms_panel->list->topLevelItem(0);
    // Two columns in one comparison: the name, and nothing after the bar. Dots here would mean
    // that the stored byte order mark had been taken for a password.
    EXPECT_EQ(row->text(0) + "|" + row->text(2), QStringLiteral("Secret|"));
    // The mark only tells the encoding of the text, so a string holding nothing else must read as
    // empty.
    EXPECT_EQ(get_field(*w->session(), QStringLiteral("Secret")).value, FieldValue(QString()));

    // Opened in its editor it offers nothing to type over.
    click_field(key_of(QStringLiteral("Secret")));
    auto* edit = qobject_cast<QLineEdit*>(w->forms->editor_input());
    ASSERT_NE(edit, nullptr);
    // text() gives what the editor really holds. Its displayText() would give only masking
    // characters, which don't show what is there.
    EXPECT_EQ(edit->text(), QString());
    QTest::keyClick(edit, Qt::Key_Escape);

    const QString target = dir.filePath(QStringLiteral("saved.pdf"));
    ASSERT_TRUE(w->save_as(target));
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {target, "-"}, &text), 0);
    // U+2022 is the bullet. The page's only text of its own is the label, so a bullet would have
    // been drawn for an empty password.
    EXPECT_FALSE(QString::fromUtf8(text).contains(QChar(0x2022))) << text.constData();
}
