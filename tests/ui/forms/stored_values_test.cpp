// A long form that leaves drawing its values to the reader (/NeedAppearances): the window
// draws the stored values as it opens, a slice at a time between its other events, and
// refreshes only the pages it drew on.
#include "core/forms/fields.h"
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"
#include "main_window_fixture.h"
#include "pdf_builder.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/forms/form_controller.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QMap>
#include <QSet>
#include <QTimer>

using namespace vivuruzoriz;

namespace {

constexpr int PAGES = 40;
constexpr int FIELDS = 4;  // on each page that has fields

// Even pages hold fields whose stored looks show nothing although they hold values ("Stored
// 3.2": page 3, field 2), pages 2, 6, 10... fields whose looks already show their values, the
// rest none. Each widget has a look of its own.
QByteArray stored_values_form()
{
    const auto n = [](qsizetype v) { return QByteArray::number(v); };
    QList<QByteArray> objs(4);  // catalog, page tree, form, font; then the pages
    QByteArray kids;
    QByteArray fields;
    for (int p = 0; p < PAGES; ++p) {
        const qsizetype page = objs.size() + 1;
        kids += n(page) + " 0 R ";
        objs.append(QByteArray());
        const bool blank = p % 2 == 0;
        const bool shown = p % 4 == 1;
        QByteArray annots;
        for (int f = 0; (blank || shown) && f < FIELDS; ++f) {
            const QByteArray value = blank ? "Stored " + n(p + 1) + "." + n(f + 1) : QByteArray("Shown");
            const QByteArray look = blank ? "/Tx BMC EMC" : "/Tx BMC BT /Helv 12 Tf 2 5 Td (" + value + ") Tj ET EMC";
            objs.append("<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv 4 0 R >> >> "
                        "/Length " + n(look.size()) + " >>\nstream\n" + look + "\nendstream");
            const int y = 700 - 40 * f;
            objs.append("<< /Type /Annot /Subtype /Widget /FT /Tx /P " + n(page) + " 0 R /T (f" + n(p) + "_" + n(f) +
                        ") /V (" + value + ") /DA (/Helv 12 Tf 0 g) /Rect [72 " + n(y) + " 272 " + n(y + 20) +
                        "] /AP << /N " + n(objs.size()) + " 0 R >> >>");
            annots += n(objs.size()) + " 0 R ";
            fields += n(objs.size()) + " 0 R ";
        }
        objs[page - 1] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]" +
                         (annots.isEmpty() ? QByteArray() : " /Annots [" + annots + "]") + " >>";
    }
    objs[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 3 0 R >>";
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + n(PAGES) + " >>";
    objs[2] = "<< /Fields [" + fields + "] /DR << /Font << /Helv 4 0 R >> >> /DA (/Helv 0 Tf 0 g) /NeedAppearances true >>";
    objs[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    return test::pdf_from_objects(objs);
}

class StoredValues : public test::MainWindowTest {
protected:
    MainWindow* w = nullptr;

    // What the widget's look draws now.
    QByteArray look_of(const char* name) const
    {
        const forms::FormField* f = w->forms->field(QString::fromUtf8(name));
        if (!f || f->widgets.isEmpty())
            return {};
        return w->session()->doc().object(f->widgets.first().xref).get("AP").get("N").read_stream();
    }
    // Whether the look draws the field's value: in the standard font, or as a drawing of the
    // program's own fonts.
    bool shows_value(const char* name) const
    {
        const QByteArray look = look_of(name);
        return look.contains(" Tj") || look.contains("/VAVIValue0 Do");
    }
};

TEST_F(StoredValues, ALongFormIsDrawnInSlicesOnlyOnThePagesThatNeedIt)
{
    const QString path = test::write_file(dir, QStringLiteral("long.pdf"), stored_values_form());
    const QByteArray as_made = test::read_file(path);
    w = make_window();
    // Counts the window's turns through its event loop while the values are drawn.
    int turns = 0;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&turns] { ++turns; });
    turn.start();
    QSet<int> redrawn;
    QSet<int> turns_seen;
    QObject::connect(w->forms, &FormController::pageRedrawn, &turn, [&](int page) {
        redrawn.insert(page);
        turns_seen.insert(turns);
    });
    ASSERT_TRUE(w->open_file(path));

    QSet<int> blank_pages;
    for (int p = 0; p < PAGES; p += 2)
        blank_pages.insert(p);
    QTRY_COMPARE_WITH_TIMEOUT(redrawn, blank_pages, 30000);
    EXPECT_GT(turns_seen.size(), 1) << "the whole form was drawn in one go";
    // A page's last fields may come in the slice after the one that first redrew the page.
    for (const char* name : {"f0_0", "f20_2", "f38_3"}) {
        SCOPED_TRACE(name);
        QTRY_VERIFY(shows_value(name));
    }
    EXPECT_TRUE(look_of("f1_0").contains("(Shown) Tj"));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_FALSE(w->session()->is_modified());
    EXPECT_EQ(test::read_file(path), as_made);
}

// Saving before the drawing has gone through the form writes every value drawn.
TEST_F(StoredValues, ASaveBeforeTheDrawingEndsWritesEveryValue)
{
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext is needed to read the saved form back";
    const QString path = test::write_file(dir, QStringLiteral("long.pdf"), stored_values_form());
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    w->activateWindow();
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    QByteArray out;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &out), 0);
    for (int p = 0; p < PAGES; p += 2)
        for (int f = 0; f < FIELDS; ++f) {
            const QByteArray value = QStringLiteral("Stored %1.%2").arg(p + 1).arg(f + 1).toUtf8();
            EXPECT_TRUE(out.contains(value)) << value.constData();
        }
}

// Pages extracted before the drawing ends carry every value in their own looks, for readers
// that draw only what the file holds.
TEST_F(StoredValues, PagesExtractedBeforeTheDrawingEndsCarryEveryValue)
{
    if (!test::tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the extracted pages' looks";
    const QString path = test::write_file(dir, QStringLiteral("long.pdf"), stored_values_form());
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    w->output_commands->run_dialog = [](QDialog& dialog) {
        auto& d = dynamic_cast<ExportDialog&>(dialog);
        d.format_box->setCurrentIndex(d.format_box->findData(int(output::ExportFormat::PDF)));
        return int(QDialog::Accepted);
    };
    const QString target = dir.filePath(QStringLiteral("part.pdf"));
    dialogs->save_target = target;
    ASSERT_FALSE(shows_value("f38_3")) << "drawn before the extract: nothing left to show";
    w->act_export_pages->trigger();

    // Uncompressed, every look's text shows as it is drawn.
    const QString plain = dir.filePath(QStringLiteral("plain.pdf"));
    ASSERT_EQ(test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"),
                                                       target, plain}),
              0);
    const QByteArray out = test::read_file(plain);
    for (int p = 0; p < PAGES; p += 2)
        for (int f = 0; f < FIELDS; ++f) {
            const QByteArray value = QStringLiteral("(Stored %1.%2) Tj").arg(p + 1).arg(f + 1).toUtf8();
            EXPECT_TRUE(out.contains(value)) << value.constData();
        }
}

// A copy made on a worker (an export) finishes the drawing before the document is lent to it.
TEST_F(StoredValues, ACopyForAWorkerFinishesTheDrawingFirst)
{
    const QString path = test::write_file(dir, QStringLiteral("long.pdf"), stored_values_form());
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    w->output_commands->run_dialog = [](QDialog& dialog) {
        auto& d = dynamic_cast<ExportDialog&>(dialog);
        d.format_box->setCurrentIndex(d.format_box->findData(int(output::ExportFormat::TXT)));
        return int(QDialog::Accepted);
    };
    dialogs->save_target = dir.filePath(QStringLiteral("all.txt"));
    ASSERT_FALSE(shows_value("f38_3")) << "drawn before the export: nothing left to show";
    w->act_export->trigger();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("all.txt"))));
    EXPECT_TRUE(shows_value("f38_3"));
}

// A pdflatex form that stores its values in several scripts and asks the reader to draw them:
// the user ticks its box and saves; poppler reads every value whole from what was saved, and
// no font in the file is left unembedded.
TEST_F(StoredValues, AHyperrefFormTickedAndSavedKeepsItsValuesInEveryScript)
{
    for (const char* tool : {"pdftotext", "pdffonts"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " is needed to read the saved form back";
    const QByteArray tex = R"(\documentclass{article}
\usepackage[utf8]{inputenc}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\noindent\TextField[name=name,width=9cm,value={Zażółć gęślą jaźń}]{Name}\par\vspace{8mm}
\noindent\TextField[name=notes,multiline=true,width=9cm,height=2.4cm,value={Иван Петров}]{Notes}\par\vspace{8mm}
\noindent\TextField[name=greek,width=9cm,value={Αθήνα}]{Greek}\par\vspace{8mm}
\noindent\TextField[name=chinese,width=9cm,value={你好世界}]{Chinese}\par\vspace{8mm}
\noindent\CheckBox[name=agree,width=1.2em,height=1.2em]{Agree}\par
\end{Form}
\end{document}
)";
    QTemporaryDir made_here;
    QString why;
    const QString made = test::latex_pdf(made_here, QStringLiteral("stored_scripts"), tex, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString path = dir.filePath(QStringLiteral("stored_scripts.pdf"));
    ASSERT_TRUE(QFile::copy(made, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    w = make_window();
    ASSERT_TRUE(w->open_file(path));
    const forms::FormField* agree = w->forms->field(QStringLiteral("agree"));
    ASSERT_TRUE(agree && !agree->widgets.isEmpty());
    auto* item = w->view->field_items().value(forms::field_key(agree->name, agree->widgets.first().xref));
    ASSERT_NE(item, nullptr);
    w->view->ensureVisible(item->sceneBoundingRect(), 10, 10);
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, w->view->mapFromScene(item->sceneBoundingRect().center()));
    flush();
    QTRY_VERIFY(w->forms->field(QStringLiteral("agree")) &&
                w->forms->field(QStringLiteral("agree"))->value == forms::FieldValue(true));
    w->activateWindow();
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    flush();
    EXPECT_TRUE(w->undo_stack()->isClean());

    QByteArray out;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}, &out), 0);
    for (const QString& value : {QStringLiteral("Zażółć gęślą jaźń"), QStringLiteral("Иван Петров"),
                                 QStringLiteral("Αθήνα"), QStringLiteral("你好世界")})
        EXPECT_TRUE(QString::fromUtf8(out).contains(value)) << value.toStdString() << " in:\n" << out.constData();
    ASSERT_EQ(test::run_tool(QStringLiteral("pdffonts"), {path}, &out), 0);
    for (const QByteArray& line : out.split('\n').mid(2)) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 6) {
            EXPECT_EQ(parts[parts.size() - 5], "yes") << "not embedded: " << line.constData();
        }
    }
}

}  // namespace

namespace {

// A text field whose look already shows "Ada", and two radio buttons that store a look for
// their on state only (as many producers do); the first is chosen.
QByteArray shown_form(bool need_appearances)
{
    const QByteArray text_look = "/Tx BMC BT /Helv 12 Tf 2 5 Td (Ada) Tj ET EMC";
    const QByteArray dot = "q 0 g 10 10 m 14 10 l 14 14 l 10 14 l h f Q";
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 6 0 R] /DR << /Font << /Helv 5 0 R >> >> "
        "/DA (/Helv 0 Tf 0 g)" +
            QByteArray(need_appearances ? " /NeedAppearances true" : "") + " >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 7 0 R 8 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /P 3 0 R /T (name) /V (Ada) /DA (/Helv 12 Tf 0 g) "
        "/Rect [72 700 272 720] /AP << /N 9 0 R >> >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /FT /Btn /Ff 49152 /T (pick) /V /A /Kids [7 0 R 8 0 R] >>",
        "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /P 3 0 R /Rect [72 650 96 674] /AS /A "
        "/AP << /N << /A 10 0 R >> >> >>",
        "<< /Type /Annot /Subtype /Widget /Parent 6 0 R /P 3 0 R /Rect [72 600 96 624] /AS /Off "
        "/AP << /N << /B 11 0 R >> >> >>",
        test::raw_stream_object("/Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv 5 0 R >> >>",
                                text_look),
        test::raw_stream_object("/Type /XObject /Subtype /Form /BBox [0 0 24 24]", dot),
        test::raw_stream_object("/Type /XObject /Subtype /Form /BBox [0 0 24 24]", dot),
    });
}

// The normal looks of every widget on page 1, by field name and state.
QMap<QString, QByteArray> normal_looks(const QString& path)
{
    QMap<QString, QByteArray> out;
    const mupdf::Document doc = mupdf::Document::open_file(path);
    const mupdf::Obj annots = doc.page_object(0).get("Annots");
    for (int i = 0; i < annots.len(); ++i) {
        const mupdf::Obj widget = annots.at(i).resolve();
        const mupdf::Obj t = widget.get("T").is_null() ? widget.get("Parent").get("T") : widget.get("T");
        const mupdf::Obj n = widget.get("AP").get("N");
        if (n.is_stream()) {
            out.insert(t.text(), n.read_stream());
            continue;
        }
        for (int k = 0; k < n.dict_len(); ++k)
            out.insert(t.text() + QLatin1Char('/') + QString::fromLatin1(n.key_at(k)), n.value_at(k).read_stream());
    }
    return out;
}

}  // namespace

// Saving after an edit elsewhere keeps the looks other programs drew for values nobody
// changed, whether or not the form asks readers to draw its fields; a missing off look may
// be added, the drawn ones stay byte for byte.
TEST_F(StoredValues, LooksThatShowTheirValuesAreNotDrawnAgainOnSave)
{
    for (const bool need : {false, true}) {
        SCOPED_TRACE(need ? "NeedAppearances" : "looks stored");
        const QString path = test::write_file(dir, QStringLiteral("form%1.pdf").arg(int(need)), shown_form(need));
        const QMap<QString, QByteArray> before = normal_looks(path);
        ASSERT_EQ(before.keys(), (QStringList{"name", "pick/A", "pick/B"}));
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->activateWindow();
        w->act_rotate_cw->trigger();
        QTRY_COMPARE(w->session()->doc().page_object(0).get("Rotate").to_int(), 90);
        w->act_save->trigger();
        QTRY_COMPARE(mupdf::Document::open_file(path).page_object(0).get("Rotate").to_int(), 90);
        const QMap<QString, QByteArray> after = normal_looks(path);
        for (auto it = before.begin(); it != before.end(); ++it)
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
        if (test::tool_available(QStringLiteral("qpdf"))) {
            EXPECT_EQ(test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}), 0);
        }
    }
}
