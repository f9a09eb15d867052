// Compare Files, Check Compliance and Save as PDF/A on real windows, checked on what the
// dialogs show and the files written.
#include "core/mupdf/document.h"
#include "core/output/compliance.h"
#include "core/output/ghostscript.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/output/compare_dialog.h"
#include "ui/output/compliance_dialog.h"
#include "ui/output/document_tools.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsRectItem>
#include <QIODevice>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cmath>

#include <sys/stat.h>

namespace vivuruzoriz::test {
namespace {

// Checks document comparison, compliance checks and PDF/A saving by driving the dialogs in a main
// window and reading back what they show and write. Small PDFs are built from lists of text lines,
// one inner list per page, and opened through open_text(), which also sets the tools pointer the
// tests call. The fixture's dialogs object supplies file names, passwords and answers and records
// the message boxes. Conversions run either the installed Ghostscript or a shell script that
// FakeGhostscript puts in its place, so failures, warnings and lost links can be produced at will.
QByteArray lines_pdf(const QList<QList<QByteArray>>& pages)
{
    QList<PageSpec> specs;
    for (const auto& lines : pages) {
        PageSpec spec;
        double y = 720;
        for (const QByteArray& line : lines) {
            // Lines start 72 points from the left edge in size 12 and step down by 20, so the
            // third line of a page sits at 680. A very long list would run off the bottom.
            spec.items.append({72, y, 12, line});
            y -= 20;
        }
        specs.append(spec);
    }
    return text_pdf(specs);
}

// A stand-in Ghostscript named through the environment for one test. It borrows the
// definition files of the installed one, which the conversion reads; without that,
// ready is false.
class FakeGhostscript {
public:
    // Builds a small installation: the script under bin, with links to the real lib and
    // iccprofiles folders beside it. Each early return leaves the environment untouched and ready
    // false, so a test has to check ready before it goes on.
    FakeGhostscript(const QTemporaryDir& dir, const QByteArray& body)
    {
        const std::optional<QString> real = output::ghostscript::find();
        if (!real)
            return;
        const QString real_home = output::ghostscript::home(*real);
        QDir(dir.path()).mkpath("fakegs/bin");
        for (const char* sub : {"lib", "iccprofiles"})
            QFile::link(QDir(real_home).filePath(sub), dir.filePath(QStringLiteral("fakegs/") + sub));
        const QString path = dir.filePath("fakegs/bin/gs");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return;
        f.write("#!/bin/sh\n" + body);
        // Closing writes the buffered script to disk. It has to be complete, and no longer open
        // for writing, before anything runs it.
        f.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Set as the last step, so the variable never points to a script that is only half
        // prepared.
        qputenv("VIVURUZORIZ_GHOSTSCRIPT", path.toUtf8());
        ready = true;
    }
    // Puts the earlier value back however the test ends, so the object has to live as long as the
    // conversions that should use the script.
    ~FakeGhostscript() { qputenv("VIVURUZORIZ_GHOSTSCRIPT", old_); }

    bool ready = false;

private:
    // Member initializers run before the constructor's body, so this reads the variable before the
    // body replaces it.
    QByteArray old_ = qgetenv("VIVURUZORIZ_GHOSTSCRIPT");
};

// Holds the window and its document tools. Tests that don't use open_text() have to set w, and
// tools if they need it, themselves.
class DocumentToolsTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    DocumentTools* tools = nullptr;

    void open_text(const QString& name, const QList<QList<QByteArray>>& pages)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, name, lines_pdf(pages))));
        tools = w->document_tools;
    }
};

TEST_F(DocumentToolsTest, CompareListsHighlightsAndClosesWithTheOtherFile)
{
    open_text("new.pdf", {{"alpha beta gamma", "delta epsilon"}, {"second page"}});
    const QString other = write_file(dir, "old.pdf", lines_pdf({{"alpha BETA gamma", "delta epsilon"}, {"second page", "gone line"}}));
    // Answers the file chooser that the Compare action opens.
    dialogs->files_to_open = {other};
    w->act_compare->trigger();
    CompareDialog* d = tools->compare_dialog;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Compare with old.pdf");
    // The window has to stay usable beside the comparison, since choosing a row acts on the open
    // document's view.
    EXPECT_FALSE(d->isModal());
    EXPECT_TRUE(d->heading->text().contains("<b>Old:</b> old.pdf<br><b>New:</b> new.pdf"));
    EXPECT_TRUE(d->heading->text().contains("1 changed, 0 added, 1 removed"));
    ASSERT_EQ(d->list->count(), 2);
    EXPECT_EQ(d->list->item(0)->text(), "Changed  (p.1)  \u201cBETA\u201d \u2192 \u201cbeta\u201d");
    EXPECT_EQ(d->list->item(1)->text(), "Removed  (other file p.2)  Removed \u201cgone line\u201d");
    EXPECT_EQ(d->list->item(1)->toolTip(), "Old: gone line\nNew: \u2014");
    EXPECT_EQ(d->list->item(0)->foreground().color(), change_text_color(compare::Kind::Changed, false));
    // Two differences but one highlight: the removed line exists only in the other file, so there
    // is nothing to mark in this one.
    EXPECT_EQ(w->view->highlight_items(CompareDialog::HIGHLIGHT).size(), 1);
    const QString as_new = "Amber marks text added or changed in this document, the new version. In the list: green "
                           "is added, amber changed, red removed (only in the other file).";
    EXPECT_EQ(d->legend->text(), as_new);

    // A row without a place in the open document gives a message in the status bar instead of a
    // jump.
    d->list->setCurrentRow(1);
    EXPECT_EQ(w->statusBar()->currentMessage(), "That text is only in the other file.");

    // Swapping twice gives the first list again; in between the open file is the old version,
    // and the legend says so.
    d->swap_button->click();
    // With the roles swapped, the line found only in the other file counts as added. The changed
    // line exists in both files, so its highlight remains.
    EXPECT_EQ(d->list->item(1)->text(), "Added  (other file p.2)  Added \u201cgone line\u201d");
    EXPECT_TRUE(d->heading->text().contains("<b>Old:</b> new.pdf"));
    EXPECT_EQ(d->legend->text(), "Amber marks text removed or changed in this document, the old version. In the list: "
                                 "red is removed, amber changed, green added (only in the other file).");
    EXPECT_EQ(w->view->highlight_items(CompareDialog::HIGHLIGHT).size(), 1);
    d->swap_button->click();
    EXPECT_EQ(d->list->item(0)->text(), "Changed  (p.1)  \u201cBETA\u201d \u2192 \u201cbeta\u201d");
    EXPECT_EQ(d->legend->text(), as_new);

    d->close_button->click();
    // Lets pending events run, so that the closed dialog is gone before the pointer is checked.
    flush();
    EXPECT_TRUE(w->view->highlight_items(CompareDialog::HIGHLIGHT).isEmpty());
    EXPECT_EQ(tools->compare_dialog, nullptr);
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. Each sRGB channel is
// first made linear (0.5 becomes about 0.21) and then weighted, green the most.
double luminance(const QColor& c)
{
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

// The WCAG contrast ratio, the same for either order of the colours. The added 0.05 avoids a
// division by zero for black: white on black gives 1.05 / 0.05 = 21.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(CompareColors, ListTextStaysReadableOnLightAndDarkLists)
{
    // The list backgrounds of the program's light and dark themes.
    const QColor light_base("#ffffff"), dark_base("#1f1f1f");
    for (compare::Kind kind : {compare::Kind::Added, compare::Kind::Removed, compare::Kind::Changed}) {
        // Names the kind in a failure message, as the loop runs the same two checks for each.
        SCOPED_TRACE(compare::label(kind).toStdString());
        EXPECT_GE(contrast(change_text_color(kind, false), light_base), 3.0);
        EXPECT_GE(contrast(change_text_color(kind, true), dark_base), 3.0);
    }
    // On light lists the kind's colour is darkened by a quarter.
    EXPECT_EQ(change_text_color(compare::Kind::Removed, false).name(), "#ac1d1d");
}

TEST_F(DocumentToolsTest, ReportIsWrittenBesideButNeverOverACompared)
{
    open_text("new.pdf", {{"one two"}, {"three"}});
    const QString other = write_file(dir, "old.pdf", lines_pdf({{"one too"}}));
    CompareDialog* d = tools->compare_documents(other);
    ASSERT_NE(d, nullptr);
    const QByteArray before = read_file(other);
    // The target is the file being compared with, so the call has to return nothing, leave the
    // file byte for byte as it was and explain why in a box.
    EXPECT_FALSE(d->save_report(other, false).has_value());
    EXPECT_EQ(read_file(other), before);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Comparison Report");
    EXPECT_EQ(dialogs->boxes.last().text, "Choose a different file name; that's one of the documents being compared.");

    QStringList opened;
    // Takes the place of opening the finished report in an outside program and notes the path it
    // would have opened.
    d->open_externally = [&](const QString& p) { opened << p; };
    dialogs->save_target = dir.filePath("new - comparison.pdf");
    d->report_button->click();
    EXPECT_EQ(opened, QStringList{dir.filePath("new - comparison.pdf")});
    const auto report = mupdf::Document::open_file(dir.filePath("new - comparison.pdf"));
    // new.pdf has two pages and the report has one page more than that. old.pdf has only one.
    EXPECT_EQ(report.page_count(), 1 + 2);
    d->close();
}

TEST_F(DocumentToolsTest, SwitchingDocumentsClosesTheComparison)
{
    open_text("a.pdf", {{"x y"}});
    ASSERT_TRUE(w->open_file(write_file(dir, "b.pdf", lines_pdf({{"x z"}}))));
    const QString other = write_file(dir, "c.pdf", lines_pdf({{"x w"}}));
    // QPointer turns null when the dialog is deleted, so the check after the tab switch is valid
    // whether the dialog was closed or destroyed.
    QPointer<CompareDialog> d = tools->compare_documents(other);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->isVisible());
    w->next_tab();
    flush();
    EXPECT_TRUE(d.isNull() || !d->isVisible());
}

TEST_F(DocumentToolsTest, ClosingTheWindowWithTheComparisonOpenIsSafe)
{
    open_text("a.pdf", {{"x y"}});
    QPointer<CompareDialog> d = tools->compare_documents(write_file(dir, "b.pdf", lines_pdf({{"x z"}})));
    ASSERT_NE(d, nullptr);
    // The comparison is still open here. Deleting the window has to take the dialog with it, which
    // the null QPointer at the end shows, and w is cleared because it would otherwise point to a
    // deleted window.
    w->close();
    delete w;
    w = nullptr;
    flush();
    EXPECT_TRUE(d.isNull());
}

TEST_F(DocumentToolsTest, ComplianceDialogShowsChecksAndFollowsTheProfile)
{
    QList<QList<QByteArray>> pages;
    // Enough pages to tell a count over the whole document from a list of single pages in the
    // checks below.
    for (int i = 0; i < 45; ++i)
        pages.append({"page text"});
    open_text("report.pdf", pages);
    ComplianceDialog d(*w, *w->document_tools);
    EXPECT_EQ(d.windowTitle(), "Check Compliance");
    // Creating the dialog analyses nothing. Until run() there is no result, so no report can be
    // saved either.
    EXPECT_EQ(d.summary_label->text(), "Click Analyze to check this document.");
    EXPECT_EQ(d.convert_button->text(), "Fix and Save as PDF/A\u2026");
    EXPECT_FALSE(d.save_report_button->isEnabled());
    const auto result = d.run();
    ASSERT_TRUE(result.has_value());
    // Helvetica is not embedded: one failure.
    EXPECT_EQ(d.summary_label->text(), "1 problem to fix for PDF/A-2b (archiving). Click Fix and Save as PDF/A\u2026 to make "
                                       "a copy that meets it.");
    EXPECT_TRUE(d.convert_button->isDefault());
    EXPECT_EQ(d.claimed_label->text(), "The file says it meets: no standard");
    ASSERT_EQ(d.tree->topLevelItemCount(), 8);
    // Rows are addressed by position, so a check added before this one shifts the index. A failed
    // check starts expanded to show its details, while the first row stays closed.
    QTreeWidgetItem* fonts = d.tree->topLevelItem(4);
    EXPECT_EQ(fonts->text(0), "All fonts are embedded");
    EXPECT_EQ(fonts->text(1), "Fail");
    EXPECT_TRUE(fonts->isExpanded());
    EXPECT_FALSE(d.tree->topLevelItem(0)->isExpanded());
    // The page row comes last, with the advice on how to fix the problem just before it.
    QTreeWidgetItem* pages_row = fonts->child(fonts->childCount() - 1);
    EXPECT_EQ(pages_row->text(0), "Pages: 1");
    // The text counts pages from 1, but the role stores the index from 0.
    EXPECT_EQ(pages_row->data(0, ComplianceDialog::PAGE_ROLE).toInt(), 0);
    EXPECT_TRUE(fonts->child(fonts->childCount() - 2)->text(0).startsWith("How to fix: Fix and Save embeds them"));

    // PDF/X has eleven checks; the trim box one is added for all 45 pages.
    d.profile_box->setCurrentIndex(1);
    EXPECT_EQ(d.key(), "pdfx");
    ASSERT_EQ(d.tree->topLevelItemCount(), 11);
    // Index 10 is the last of the eleven rows. Its text names the number of pages affected, here
    // all 45.
    EXPECT_EQ(d.tree->topLevelItem(10)->child(0)->text(0), "Saving as PDF/X sets it to the visible area on 45 page(s).");

    // The chosen name decides where the report goes, and its first line names both the document
    // and the profile.
    dialogs->save_target = dir.filePath("out.txt");
    d.save_report_button->click();
    const QString text = QString::fromUtf8(read_file(dir.filePath("out.txt")));
    EXPECT_TRUE(text.startsWith("Compliance check of report.pdf: PDF/X-3 (printing press)\n"));
}

TEST_F(DocumentToolsTest, PasswordProtectedFileFailsArchivesButNotEngineering)
{
    w = make_window();
    const QString plain = write_file(dir, "plain.pdf", lines_pdf({{"secret"}}));
    // Encrypts a copy directly through the PDF library, so the locked file exists before the
    // window has to ask for a password.
    mupdf::Document doc = mupdf::Document::open_file(plain);
    mupdf::WriteOptions options;
    options.encryption = mupdf::WriteOptions::Encryption::Aes256;
    options.user_password = "pw";
    options.owner_password = "owner";
    doc.save(dir.filePath("locked.pdf"), options);
    // Queued before opening, because open_file() asks for the password while it runs.
    dialogs->passwords.push_back(QStringLiteral("pw"));
    ASSERT_TRUE(w->open_file(dir.filePath("locked.pdf")));
    ComplianceDialog d(*w, *w->document_tools);
    const auto a = d.run();
    ASSERT_TRUE(a.has_value());
    const compliance::Check* c = a->find("Not password protected");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->status, compliance::Status::Fail);
    EXPECT_TRUE(c->details.contains("The file is password protected."));
    // For this profile the check is left out of the list altogether rather than shown as passed,
    // so the lookup by name gives null.
    d.profile_box->setCurrentIndex(2);
    EXPECT_EQ(d.result()->find("Not password protected"), nullptr);
}

TEST_F(DocumentToolsTest, SaveAsStandardRefusesTheOpenDocumentsOwnPath)
{
    open_text("doc.pdf", {{"text"}});
    if (!output::ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    // The path comes from the session, so this is exactly the name the open document is known by.
    // The call has to refuse it, and the bytes are compared to show that nothing was written on
    // the way.
    const QString own = w->session()->path();
    const QByteArray before = read_file(own);
    EXPECT_FALSE(tools->save_as_standard("pdfa", own).has_value());
    EXPECT_EQ(read_file(own), before);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Archivable PDF (PDF/A-2b)");
    EXPECT_EQ(dialogs->boxes.last().text, "Choose a new file name: the converted copy can't replace the open document.");
}

TEST_F(DocumentToolsTest, FailingGhostscriptIsToldAndLeavesNoFile)
{
    open_text("doc.pdf", {{"text"}});
    // Writes one error line and ends with status 1, which has to be taken as a failed conversion.
    // The same line is expected word for word in the message box.
    const FakeGhostscript gs(dir, "echo 'Error: /undefined in --nostringval--' >&2\nexit 1\n");
    if (!gs.ready)
        GTEST_SKIP() << "Ghostscript is not installed (its definition files are needed)";
    const QString target = dir.filePath("doc_pdfa.pdf");
    ComplianceDialog d(*w, *w->document_tools);
    d.run();
    EXPECT_FALSE(d.fix(target).has_value());
    EXPECT_FALSE(QFile::exists(target));
    // The tests don't show this dialog, so isVisible() would be false for its labels in any case.
    // isHidden() tells whether the label itself was hidden.
    EXPECT_TRUE(d.fixed_label->isHidden());
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs->boxes.last().title, "Archivable PDF (PDF/A-2b)");
    EXPECT_EQ(dialogs->boxes.last().text,
              "Ghostscript couldn't convert the document:\nError: /undefined in --nostringval--");
    // A failed run must not leave a conversion behind that later code could take for a finished
    // one.
    EXPECT_FALSE(tools->last_conversion.has_value());
}

TEST_F(DocumentToolsTest, SaveAsListsChangesAndNotesButNotPageLines)
{
    w = make_window();
    // One page with a single sound annotation. The objects are numbered in list order, so the
    // annotation is object 4.
    ASSERT_TRUE(w->open_file(write_file(dir, "media.pdf", pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>",
        "<< /Type /Annot /Subtype /Sound /Rect [0 0 10 10] /F 4 >>",
    }))));
    tools = w->document_tools;
    // Copies its input (the last argument) to the output file and talks like Ghostscript.
    const FakeGhostscript gs(dir, "for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; last=\"$a\"; "
                                  "done\ncp \"$last\" \"$out\"\necho 'Page 1'\necho '   **** Warning: a font was "
                                  "substituted'\nexit 0\n");
    if (!gs.ready)
        GTEST_SKIP() << "Ghostscript is not installed (its definition files are needed)";
    const QString target = dir.filePath("media_pdfa.pdf");
    ASSERT_EQ(tools->save_as_standard("pdfa", target), target);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, "Archivable PDF (PDF/A-2b)");
    // Two sources come together in this list: the change made for the standard and the warning
    // printed by the script, which loses its leading spaces.
    EXPECT_EQ(dialogs->boxes.last().text,
              "Saved media_pdfa.pdf as Archivable PDF (PDF/A-2b). It can't be password protected (the standard "
              "doesn't allow it).\n\nChanged to meet the standard:\n\u2022 Removed 1 sound, video, 3D or file "
              "attachment comment(s).\n\u2022 **** Warning: a font was substituted");
    EXPECT_EQ(w->settings->last_directory, dir.path());
    // The copy lost the sound; the open document kept it.
    const auto copy = mupdf::Document::open_file(target);
    // The script only copies its input, so the sound was taken out by the program itself. It did
    // that without touching the open document, whose page still has the annotation.
    EXPECT_EQ(copy.page_object(0).get("Annots").resolve().len(), 0);
    EXPECT_EQ(w->session()->doc().page_object(0).get("Annots").resolve().len(), 1);
}

TEST_F(DocumentToolsTest, FixAndSaveMakesACopyThatPassesAndIsReadBack)
{
    open_text("report.pdf", {{"Archive this text"}});
    if (!output::ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    ComplianceDialog d(*w, *w->document_tools);
    d.run();
    // Returns the check of the written copy, not of the open document, so complete() speaks for
    // the file on disk.
    const auto fixed = d.fix(dir.filePath("report_pdfa.pdf"));
    ASSERT_TRUE(fixed.has_value());
    EXPECT_TRUE(fixed->complete()) << fixed->as_text("x").toStdString();
    EXPECT_FALSE(d.fixed_label->isHidden());
    EXPECT_TRUE(d.fixed_label->text().startsWith("<b>Saved the fixed copy report_pdfa.pdf</b>: it meets the standard."));
    EXPECT_FALSE(d.open_fixed_button->isHidden());
    EXPECT_EQ(d.convert_button->text(), "Save as PDF/A\u2026");
    EXPECT_TRUE(d.claimed_label->text().startsWith("The fixed copy says it meets: PDF/A-2"));
    ASSERT_TRUE(tools->last_conversion.has_value());
    // Progress lines of a real run have to be filtered out as well, not just the one imitated in
    // the test above.
    for (const QString& note : tools->last_conversion->notes)
        EXPECT_FALSE(note.startsWith("Page ")) << note.toStdString();

    if (tool_available("qpdf")) {
        EXPECT_EQ(run_tool("qpdf", {"--check", dir.filePath("report_pdfa.pdf")}), 0);
    }
    if (tool_available("pdfinfo")) {
        // The pdfaid entry in the metadata is how a file declares itself PDF/A. PDF/A-2 builds on
        // PDF 1.7, hence the version expected below.
        QByteArray info;
        ASSERT_EQ(run_tool("pdfinfo", {"-meta", dir.filePath("report_pdfa.pdf")}, &info), 0);
        EXPECT_TRUE(info.contains("pdfaid:part"));
        ASSERT_EQ(run_tool("pdfinfo", {dir.filePath("report_pdfa.pdf")}, &info), 0);
        EXPECT_TRUE(info.contains("PDF version:     1.7")) << info.toStdString();
    }

    // Another profile checks the open document again and forgets the copy.
    d.profile_box->setCurrentIndex(2);
    EXPECT_TRUE(d.fixed_label->isHidden());
    EXPECT_TRUE(d.open_fixed_button->isHidden());
    EXPECT_FALSE(d.fixed_path().has_value());

    // Open Fixed Copy closes the dialog and shows the copy in a new tab.
    ASSERT_TRUE(d.fix(dir.filePath("again.pdf")).has_value());
    d.open_fixed_button->click();
    // The dialog has a result() of its own that returns the compliance result, so the base class
    // has to be named to get the dialog code.
    EXPECT_EQ(d.QDialog::result(), QDialog::Accepted);
    EXPECT_EQ(w->documents.size(), 2);
    EXPECT_EQ(QFileInfo(w->session()->path()).fileName(), "again.pdf");
}

// Save as PDF/A on a pdflatex manual whose links carry no /F, as most producers write them.
class LinkedManualTest : public DocumentToolsTest {
protected:
    static void SetUpTestSuite()
    {
        // Created on the heap so that the folder lasts until the suite ends. Deleting it in
        // TearDownTestSuite() also removes the manual.
        manual_dir_ = new QTemporaryDir;
        manual_ = latex_linked_manual(*manual_dir_, &why_);
    }
    static void TearDownTestSuite()
    {
        delete manual_dir_;
        manual_dir_ = nullptr;
    }
    // Opens a copy of the manual; false (with the reason in skip) when it can't be made.
    bool open_manual(QString* skip)
    {
        // An empty path means that the build failed. Its reason was kept in why_ and is handed to
        // each test that wants to skip.
        if (manual_.isEmpty()) {
            *skip = why_;
            return false;
        }
        w = make_window();
        const QString path = dir.filePath("manual.pdf");
        // The window gets this copy, which keeps manual_ as LaTeX wrote it for the tests that
        // follow.
        QFile::copy(manual_, path);
        tools = w->document_tools;
        return w->open_file(path);
    }

    static inline QTemporaryDir* manual_dir_ = nullptr;
    static inline QString manual_;
    static inline QString why_;
};

TEST_F(LinkedManualTest, SaveAsPdfaKeepsEveryLinkSetToPrint)
{
    QString skip;
    if (!output::ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    if (!open_manual(&skip))
        GTEST_SKIP() << skip.toStdString();
    const auto before = qpdf_link_flags(w->session()->path(), &skip);
    if (!before)
        GTEST_SKIP() << skip.toStdString();
    ASSERT_GE(before->size(), 5);
    // Each link has to start with flags of 0, that is, not set to print. Otherwise the check after
    // the conversion would prove nothing.
    ASSERT_EQ(before->count(0), before->size()) << "the manual's links already print";

    const QString target = dir.filePath("manual_pdfa.pdf");
    dialogs->save_target = target;
    tools->act_save_pdfa->trigger();
    const auto after = qpdf_link_flags(target, &skip);
    ASSERT_TRUE(after) << skip.toStdString();
    EXPECT_EQ(after->size(), before->size());
    // In PDF annotation flags 4 is Print, 2 is Hidden and 32 is NoView. Masking with all three and
    // expecting 4 demands Print and forbids the other two: 4 passes, 0 and 6 fail, and unrelated
    // bits such as 64 are ignored.
    for (const int flags : *after)
        EXPECT_EQ(flags & (4 | 2 | 32), 4) << "a link is hidden or doesn't print";
    // No note about annotations left out, and the copy is PDF/A by its own metadata.
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().icon, QMessageBox::Information);
    EXPECT_TRUE(dialogs->boxes.last().text.startsWith("Saved manual_pdfa.pdf as Archivable PDF (PDF/A-2b)."));
    EXPECT_FALSE(dialogs->boxes.last().text.contains("annotation")) << dialogs->boxes.last().text.toStdString();
    if (tool_available("pdfinfo")) {
        QByteArray info;
        ASSERT_EQ(run_tool("pdfinfo", {"-meta", target}, &info), 0);
        EXPECT_TRUE(info.contains("pdfaid:part"));
    }
    // The open document is not changed by the conversion.
    EXPECT_TRUE(w->undo_stack()->isClean());
}

TEST_F(LinkedManualTest, LinksLostOnTheWayAreToldBeforeAnythingIsWritten)
{
    QString skip;
    if (!open_manual(&skip))
        GTEST_SKIP() << skip.toStdString();
    // Writes a one-page PDF without links, whatever it is given.
    const QString plain = write_file(dir, "plain.pdf", numbered_pdf(1));
    // The path of the plain file is written into the script in single quotes, so that spaces in it
    // do no harm.
    const FakeGhostscript gs(dir, "for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; done\n"
                                  "cp '" + plain.toUtf8() + "' \"$out\"\nexit 0\n");
    if (!gs.ready)
        GTEST_SKIP() << "Ghostscript is not installed (its definition files are needed)";
    const int links = output::ghostscript::count_links(w->session()->doc());
    ASSERT_GE(links, 5);
    // Both places marked %1 get the same number, because the script's output has no links at all:
    // with 5 links it reads "5 of the document's 5 links".
    const QString target = dir.filePath("manual_pdfa.pdf");
    const QString question = QStringLiteral("The converted copy would lose %1 of the document's %1 links (Ghostscript "
                                            "left them out).\n\nSave the copy without them?")
                                 .arg(links);

    // Cancel (the default): nothing is written and nothing more is said.
    EXPECT_FALSE(tools->save_as_standard("pdfa", target).has_value());
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(dialogs->boxes[0].title, "Archivable PDF (PDF/A-2b)");
    EXPECT_EQ(dialogs->boxes[0].text, question);
    EXPECT_EQ(dialogs->boxes[0].default_button, QMessageBox::Cancel);
    EXPECT_FALSE(QFile::exists(target));
    // Looks for leftover temporary files. Their names begin with a dot, so they are only listed
    // with QDir::Hidden.
    EXPECT_EQ(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden), QStringList{});

    // Save: the user chose the copy without links.
    dialogs->boxes.clear();
    dialogs->answers.push_back(QMessageBox::Save);
    EXPECT_EQ(tools->save_as_standard("pdfa", target), target);
    EXPECT_TRUE(QFile::exists(target));
    ASSERT_EQ(dialogs->boxes.size(), 2);
    EXPECT_EQ(dialogs->boxes[1].icon, QMessageBox::Information);
}

TEST_F(DocumentToolsTest, GhostscriptNotesAfterFixAndSaveAreListedOnceWithACount)
{
    open_text("doc.pdf", {{"text"}});
    QByteArray body = "for a; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; last=\"$a\"; done\n"
                      "cp \"$last\" \"$out\"\n";
    // Each message is split over two echo lines and repeated eight times, with a product prefix in
    // front.
    for (int i = 0; i < 8; ++i)
        body += "echo 'GPL Ghostscript 10.00.0: Annotation set to non-printing,'\n"
                "echo ' not permitted in PDF/A, annotation will not be present in output file'\n";
    body += "echo '   **** Warning: a font was substituted'\nexit 0\n";
    const FakeGhostscript gs(dir, body);
    if (!gs.ready)
        GTEST_SKIP() << "Ghostscript is not installed (its definition files are needed)";
    ComplianceDialog d(*w, *w->document_tools);
    d.run();
    ASSERT_TRUE(d.fix(dir.filePath("doc_pdfa.pdf")).has_value());
    ASSERT_TRUE(tools->last_conversion.has_value());
    // The two halves are joined, the prefix is dropped and the repeats become one entry with "(8
    // times)". The warning came once and gets no count. The outer parentheses keep the macro from
    // splitting the list at its commas.
    EXPECT_EQ(tools->last_conversion->notes,
              (QStringList{"Annotation set to non-printing, not permitted in PDF/A, annotation will not be present in "
                           "output file (8 times)",
                           "**** Warning: a font was substituted"}));
    EXPECT_EQ(d.fixed_label->text().count("annotation will not be present"), 1);
}

TEST_F(DocumentToolsTest, ReportsGetTheUsualModeForNewFiles)
{
    // Sets a known mask, so the expected mode doesn't depend on the shell that starts the tests:
    // 0666 without 022 gives 0644. The mask applies to the whole process, so the earlier one is
    // kept and put back below.
    const mode_t before = ::umask(022);
    open_text("new.pdf", {{"one two"}});
    const QString other = write_file(dir, "old.pdf", lines_pdf({{"one too"}}));
    CompareDialog* compare = tools->compare_documents(other);
    ASSERT_NE(compare, nullptr);
    // Does nothing, so that the finished report isn't opened in an outside program.
    compare->open_externally = [](const QString&) {};
    dialogs->save_target = dir.filePath("new - comparison.pdf");
    compare->report_button->click();
    compare->close();

    ComplianceDialog check(*w, *w->document_tools);
    check.run();
    dialogs->save_target = dir.filePath("new compliance.txt");
    check.save_report_button->click();
    ::umask(before);

    for (const char* name : {"new - comparison.pdf", "new compliance.txt"}) {
        const QFileInfo written(dir.filePath(name));
        ASSERT_TRUE(written.exists()) << name;
        // Compares only the bits for group and others, which have to be readable and not writable:
        // 0644 passes, while 0600, the private mode usual for temporary files, fails.
        EXPECT_EQ(written.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                  QFile::ReadGroup | QFile::ReadOther)
            << name;
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
