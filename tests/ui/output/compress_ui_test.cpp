// Compress PDF (in place and as a smaller copy) and Space Usage on real windows.
#include "core/mupdf/rgba_pictures.h"
#include "core/output/optimize.h"
#include "core/output/page_marks.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "scan_builder.h"
#include "ui/output/compress_commands.h"
#include "ui/output/compress_dialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUndoStack>

#include <cmath>

namespace vivuruzoriz::test {
namespace {

// Checks the compress and space usage dialogs first on their own, then through a main window that
// works on generated PDFs. In the window tests open() has to come first, because it creates the
// window and fetches the commands object that later steps use. A run_dialog callback answers each
// dialog in code, and the fixture's dialogs object supplies the save path and records the message
// boxes. Results are then read from the undo stack, from the files on disk and, where they are
// installed, from outside PDF tools.
TEST(CompressDialogs, SizesChoicesAndOptions)
{
    struct SizeCase {
        qint64 bytes;
        QString text;
    };
    // The unit is chosen from the byte count, not from the rounded figure: 1048575 is one byte
    // short of 1 MB, so it prints as "1024 KB", while 1048576 prints as "1.00 MB". KB are rounded
    // to whole numbers (1536 / 1024 = 1.5 gives 2) and MB keep two decimals.
    for (const SizeCase& c : {SizeCase{0, "0 KB"}, SizeCase{1536, "2 KB"}, SizeCase{1048575, "1024 KB"},
                              SizeCase{1048576, "1.00 MB"}, SizeCase{3355443, "3.20 MB"}})
        EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;

    // The arguments after the parent are the page count and the number of scanned pages, as the
    // scans label below shows.
    ReduceSizeDialog d(3355443, nullptr, 10, 1);
    EXPECT_EQ(d.windowTitle(), "Compress PDF");
    EXPECT_EQ(d.size_label->text(), "3.20 MB");
    EXPECT_EQ(d.quality_box->currentText(), "Balanced (150 dpi pictures)");
    EXPECT_EQ(d.scans_label->text(), "1 of 10 pages is scanned (a picture of the whole page).");
    EXPECT_TRUE(d.in_place->isChecked());
    EXPECT_EQ(d.buttons->button(QDialogButtonBox::Ok)->text(), "Compress");
    optimize::ReduceOptions o = d.options();
    EXPECT_EQ(o.image_dpi, 150);
    EXPECT_EQ(o.jpeg_quality, 75);
    // The last quality choice used here leaves image_dpi empty instead of giving a large number,
    // so callers have to treat "no value" as "keep the resolution". Clearing the gray box must not
    // touch the separate black and white choice.
    d.quality_box->setCurrentIndex(3);
    d.gray_box->setChecked(false);
    o = d.options();
    EXPECT_FALSE(o.image_dpi);
    EXPECT_FALSE(o.scans_gray);
    EXPECT_TRUE(o.scans_black_white);
    d.quality_box->setCurrentIndex(0);
    EXPECT_EQ(d.options().image_dpi, 96);
    EXPECT_EQ(d.options().jpeg_quality, 60);

    // The last argument, false, moves the preselected target from "in place" to "copy". With no
    // scans the group is disabled but its boxes keep their ticks, so the options still read the
    // same.
    ReduceSizeDialog none(0, nullptr, 1, 0, false);
    EXPECT_EQ(none.scans_label->text(), "No scanned pages found in this document.");
    EXPECT_FALSE(none.scans_group->isEnabled());
    EXPECT_TRUE(none.black_white_box->isChecked());
    EXPECT_TRUE(none.copy->isChecked());
    // The verb follows the number of scans, not the number of pages: "1 of 10 pages is", but "3 of
    // 3 pages are".
    EXPECT_EQ(ReduceSizeDialog(0, nullptr, 3, 3).scans_label->text(),
              "3 of 3 pages are scanned (a picture of the whole page).");
}

// Holds the window under test and its compress commands. Both pointers are null until open() has
// run.
class CompressCommandTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;
    CompressCommands* commands = nullptr;

    // Each call makes a new window and points w and commands at it. A run_dialog set before the
    // call belongs to the earlier window and has to be set again.
    void open(const QString& path)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
        commands = w->compress_commands;
    }
    // Writes a PDF in which each page is a scan with the default settings, and returns its path.
    QString scans(const QString& name, int pages = 2)
    {
        return write_file(dir, name, scan_pdf(QList<ScanSpec>(pages, ScanSpec{})));
    }
};

TEST_F(CompressCommandTest, InPlaceIsOneUndoStepAndSaysWhatItDid)
{
    const QString path = scans("scans.pdf");
    open(path);
    // Measured before the command runs, because the "Before" figure in the message is compared
    // with the size on disk.
    const qint64 before = QFileInfo(path).size();
    ReduceSizeDialog* shown = nullptr;
    QString scans_text;
    // Called in place of showing the dialog, with Accepted meaning that Compress was pressed. The
    // label text is copied out here because the dialog need not exist any more once the command
    // returns. The callback stays set and also answers the second run below.
    commands->run_dialog = [&](QDialog& dialog) {
        shown = dynamic_cast<ReduceSizeDialog*>(&dialog);
        scans_text = shown ? shown->scans_label->text() : QString();
        return int(QDialog::Accepted);
    };
    w->act_reduce->trigger();
    EXPECT_EQ(scans_text, "2 of 2 pages are scanned (a picture of the whole page).");
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->text(0), "Compress PDF");
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, "Compress PDF");
    const QString text = dialogs->boxes[0].text;
    // The expected text is put together in MB, so the generated scans have to be large enough to
    // be reported in that unit. Only the start and the end of the message are compared, since the
    // size after compression is an estimate that can vary.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Before: %1 MB\nAfter (once saved): about ")
                                    .arg(QString::number(before / 1048576.0, 'f', 2))))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n\n2 scanned pages in black and white.\n\nSave to keep it; Undo puts the document "
                              "back as it was."))
        << text.toStdString();
    EXPECT_TRUE(w->is_dirty());
    EXPECT_EQ(optimize::scanned_page_count(w->session()->doc()), 0);  // now Group 4
    // Undo has to bring back the original pictures, so both pages count as scans again. The redo
    // that follows returns to the compressed state, which is the one that gets saved.
    w->undo_stack()->undo();
    EXPECT_EQ(optimize::scanned_page_count(w->session()->doc()), 2);
    w->undo_stack()->redo();

    // Saved, then once more: nothing to gain, nothing changes.
    ASSERT_TRUE(w->save());
    // The count stays at 1 because a run that gains nothing must not push an undo step. The user
    // still gets a message box, the second one in this test.
    w->act_reduce->trigger();
    EXPECT_EQ(w->undo_stack()->count(), 1);
    ASSERT_EQ(dialogs->boxes.size(), 2);
    EXPECT_EQ(dialogs->boxes[1].text, "This document is already compact: compressing it wouldn't make it smaller, "
                                      "so nothing was changed.");
}

// A pdflatex document with links and an outline, through the Compress PDF dialog: a smaller
// copy, then the document itself, read back by poppler and qpdf.
TEST_F(CompressCommandTest, PdflatexDocumentThroughTheDialog)
{
    if (!tool_available("qpdf") || !tool_available("pdftotext"))
        GTEST_SKIP() << "qpdf and pdftotext are needed to read the results back";
    QByteArray tex = "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n\\tableofcontents\n";
    // Makes 30 sections of four paragraphs, each paragraph with one internal reference and one web
    // link. The reference goes to section s % 30 + 1, so section 29 points to 30 and section 30
    // wraps round to 1, and no label is left undefined.
    for (int s = 1; s <= 30; ++s) {
        tex += "\\section{Part " + QByteArray::number(s) + "}\\label{s" + QByteArray::number(s) + "}\n";
        for (int p = 0; p < 4; ++p)
            tex += "Reading " + QByteArray::number(s * 10 + p) + " agrees with section~\\ref{s" +
                   QByteArray::number(s % 30 + 1) + "} and \\url{https://example.org/" + QByteArray::number(s) +
                   "}; the committee reviews the report before the quick brown fox jumps.\n\n";
    }
    tex += "\\end{document}\n";
    QString why;
    // An empty path means that the document couldn't be built, with the reason in why. That skips
    // the test instead of failing it.
    const QString path = latex_pdf(dir, "manual.pdf", tex, &why);
    if (path.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // Uses EXPECT rather than ASSERT because the lambda returns a value, and a fatal assertion can
    // only be used where the function returns void.
    const auto text_of = [](const QString& file) {
        QByteArray out;
        EXPECT_EQ(run_tool("pdftotext", {"-layout", file, "-"}, &out), 0) << file.toStdString();
        return out;
    };
    // Text and size are taken from the untouched file, since saving further down overwrites the
    // same path.
    const QByteArray text = text_of(path);
    const qint64 before = QFileInfo(path).size();
    open(path);

    // The work shows its steps in a progress dialog while the window keeps running.
    QStringList stages;
    // An interval of 0 fires whenever the event loop is free, so labels are collected while the
    // command runs, provided it keeps processing events. The timer is declared after stages and so
    // is destroyed before the list its lambda writes to.
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (const auto* progress : w->findChildren<QProgressDialog*>())
            if (!stages.contains(progress->labelText()))
                stages.append(progress->labelText());
    });
    poll.start();
    // Looks for a label by its beginning, because the text goes on with details after it. The list
    // is not cleared between runs, so the first line of the label ("Making a smaller copy" or
    // "Compressing") is what tells the runs apart.
    const auto shown = [&stages](const QString& start) {
        for (const QString& s : stages)
            if (s.startsWith(start))
                return true;
        ADD_FAILURE() << "no progress text starting with " << start.toStdString() << " among "
                      << stages.join(" | ").toStdString();
        return false;
    };

    // Picks a quality and where the result goes, as the user would, and presses Compress.
    const auto answer = [this](const QString& quality, bool in_place) {
        // The quality and target are captured by value: the callback is stored and runs only after
        // answer() has returned, when its parameters no longer exist.
        commands->run_dialog = [quality, in_place](QDialog& dialog) {
            auto* d = dynamic_cast<ReduceSizeDialog*>(&dialog);
            // The text has to match an entry of the box exactly, as findText gives -1 when nothing
            // matches and no entry would then be selected.
            d->quality_box->setCurrentIndex(d->quality_box->findText(quality));
            (in_place ? d->in_place : d->copy)->setChecked(true);
            return int(QDialog::Accepted);
        };
    };
    const QString copy = dir.filePath("manual_smaller.pdf");
    dialogs->save_target = copy;
    answer("Balanced (150 dpi pictures)", false);
    w->act_reduce->trigger();
    ASSERT_TRUE(QFileInfo::exists(copy));
    EXPECT_LT(QFileInfo(copy).size(), before);
    // qpdf ends with 0 only when it finds neither errors nor warnings, so this is stricter than
    // merely being able to open the file.
    EXPECT_EQ(run_tool("qpdf", {"--check", copy}), 0);
    EXPECT_EQ(text_of(copy), text);
    // Writing a copy leaves the open document as it was, so there is nothing to undo.
    EXPECT_EQ(w->undo_stack()->count(), 0);
    EXPECT_TRUE(shown("Making a smaller copy: manual_smaller.pdf\nStep 3 of 4: subsetting "));
    EXPECT_TRUE(shown("Making a smaller copy: manual_smaller.pdf\nStep 4 of 4: writing the smaller file ("));

    // This run starts from the full document again, since the copy did not change it, and its
    // result replaces the original file on save.
    answer("Smallest (for email and screens, 96 dpi pictures)", true);
    w->act_reduce->trigger();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_TRUE(shown("Compressing manual.pdf\nStep 4 of 4: writing the smaller file ("));
    ASSERT_TRUE(w->save());
    EXPECT_LT(QFileInfo(path).size(), before);
    EXPECT_EQ(run_tool("qpdf", {"--check", path}), 0);
    EXPECT_EQ(text_of(path), text);

    // Compact now, also after the program's own save.
    w->act_reduce->trigger();
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(dialogs->boxes.last().text, "This document is already compact: compressing it wouldn't make it smaller, "
                                          "so nothing was changed.");
}

// A document of pictures made smaller in place through the menu: the inline pictures,
// one in indexed colours, become picture objects and every picture comes down to 150 dpi.
TEST_F(CompressCommandTest, PicturesInPlaceThroughTheMenu)
{
    for (const char* tool : {"qpdf", "pdfimages", "pdftotext"})
        if (!tool_available(tool))
            GTEST_SKIP() << tool << " is needed to read the result back";
    // Fills interleaved samples: i / channels is the pixel, its remainder by w the column and its
    // quotient the row. With w 1200 and 3 channels, i = 3601 is pixel 1200, so column 0 of row 1,
    // channel 1.
    const auto shades = [](int w, int h, int channels) {
        QByteArray px(qsizetype(w) * h * channels, '\0');
        for (qsizetype i = 0; i < px.size(); ++i)
            px[i] = char(128 + int(60 * std::sin(double(i / channels % w) * 0.021 + double(i % channels))) +
                         int(50 * std::cos(double(i / channels / w) * 0.017)) + int(i % 19));
        return px;
    };
    // qCompress puts a four-byte length in front of the zlib data. FlateDecode expects the bare
    // zlib stream, so those bytes are cut off.
    const QByteArray photo = qCompress(shades(1200, 900, 3)).mid(4);
    // One byte per pixel, each a number from 0 to 3 into the four-colour palette given in the
    // page: i = 1 gives 7919 % 4 = 3, which is white.
    QByteArray indices(300 * 200, '\0');
    for (qsizetype i = 0; i < indices.size(); ++i)
        indices[i] = char((i * 7919 + i / 300 * 31) % 4);
    // Each picture has 300 x 200 pixels drawn on 90 x 60 points, or 1.25 inches across, which is
    // 240 dpi. Hex data can't contain the closing EI by chance, and ">" marks its end.
    const QByteArray page2 = "BT /F1 12 Tf 72 720 Td (Pictures drawn inline) Tj ET\n"
                             "q 90 0 0 60 72 600 cm BI /W 300 /H 200 /CS [/I /RGB 3 <ff000000ff000000ffffffff>] "
                             "/BPC 8 /F /AHx ID\n" + indices.toHex() + ">\nEI Q\n"
                             "q 90 0 0 60 200 600 cm BI /W 300 /H 200 /CS /G /BPC 8 /F /AHx ID\n" +
                             shades(300, 200, 1).toHex() + ">\nEI Q\n";
    // The references rely on the objects being numbered from 1 in list order: 3 and 6 are the
    // pages, 4 and 7 their contents, 5 the photo and 8 the font. An object inserted in the middle
    // shifts all the later numbers. The photo's 1200 pixels over 288 points, or 4 inches, make 300
    // dpi.
    const QString path = write_file(
        dir, "pictures.pdf",
        pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R >> >> "
            "/Contents 4 0 R >>",
            "<< /Length 31 >>\nstream\nq 288 0 0 216 0 0 cm /Im1 Do Q\nendstream",
            "<< /Type /XObject /Subtype /Image /Width 1200 /Height 900 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
            "/Filter /FlateDecode /Length " + QByteArray::number(photo.size()) + " >>\nstream\n" + photo +
                "\nendstream",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 8 0 R >> >> "
            "/Contents 7 0 R >>",
            "<< /Length " + QByteArray::number(page2.size()) + " >>\nstream\n" + page2 + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        }));
    QByteArray text;
    ASSERT_EQ(run_tool("pdftotext", {path, "-"}, &text), 0);
    const qint64 before = QFileInfo(path).size();
    open(path);
    commands->run_dialog = [](QDialog& dialog) {
        auto* d = dynamic_cast<ReduceSizeDialog*>(&dialog);
        d->quality_box->setCurrentIndex(d->quality_box->findText("Balanced (150 dpi pictures)"));
        d->in_place->setChecked(true);
        return int(QDialog::Accepted);
    };
    w->act_reduce->trigger();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    ASSERT_TRUE(w->save());
    // Going from 300 to 150 dpi leaves a quarter of the photo's pixels, and the inline pictures
    // also lose their hex coding, which took two characters per byte.
    EXPECT_LT(QFileInfo(path).size(), before / 3);
    EXPECT_EQ(run_tool("qpdf", {"--check", path}), 0);
    QByteArray listing;
    ASSERT_EQ(run_tool("pdfimages", {"-list", path}, &listing), 0);
    QStringList rows;
    // The first two lines of the listing are the headings and a rule. simplified() reduces the
    // column padding to single spaces, so the split gives one field per column, and the size check
    // drops the empty last line.
    for (const QByteArray& line : listing.split('\n').mid(2)) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 12)
            rows.append(QString::fromLatin1(f[0] + ' ' + f[3] + 'x' + f[4] + ' ' + f[5] + ' ' + f[10] + ' ' + f[12]));
    }
    // page, size, colour, object (not "[inline]"), x-ppi
    ASSERT_EQ(rows.size(), 3) << rows.join(" | ").toStdString();
    // 4 inches at 150 dpi give 600 pixels across and 3 inches give 450 down. For the inline
    // pictures 1.25 inches give 187.5, rounded up to 188. The "index" below shows that the palette
    // picture was not turned into RGB.
    EXPECT_TRUE(rows[0].startsWith("1 600x450 rgb ") && rows[0].endsWith(" 150")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith("2 188x125 index ") && !rows[1].contains("[inline]")) << rows[1].toStdString();
    EXPECT_TRUE(rows[2].startsWith("2 188x125 gray ") && !rows[2].contains("[inline]")) << rows[2].toStdString();
    QByteArray after;
    ASSERT_EQ(run_tool("pdftotext", {path, "-"}, &after), 0);
    EXPECT_EQ(after, text);
}

TEST_F(CompressCommandTest, SmallerCopyRefusesTheOpenFileAndReportsSizes)
{
    const QString path = scans("scans.pdf", 1);
    open(path);
    optimize::ReduceOptions options;
    // Called directly, without the dialogs, to show that the command itself guards the open file's
    // path.
    EXPECT_FALSE(commands->reduce_size_to(path, options));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].text, "Choose a new file name; the smaller copy can't replace the open document.");

    commands->run_dialog = [](QDialog& dialog) {
        if (auto* d = dynamic_cast<ReduceSizeDialog*>(&dialog))
            d->copy->setChecked(true);
        return int(QDialog::Accepted);
    };
    const QString target = dir.filePath("scans_smaller.pdf");
    dialogs->save_target = target;
    w->act_reduce->trigger();
    ASSERT_TRUE(QFileInfo::exists(target));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    // The boxes add up over the whole test, so index 0 is still the refusal from above.
    ASSERT_EQ(dialogs->boxes.size(), 2);
    EXPECT_EQ(dialogs->boxes[1].title, "Reduce File Size");
    EXPECT_TRUE(dialogs->boxes[1].text.startsWith("Saved scans_smaller.pdf\n\nBefore: "));
    EXPECT_TRUE(dialogs->boxes[1].text.contains("% smaller)"));
    if (tool_available("qpdf")) {
        EXPECT_EQ(run_tool("qpdf", {"--check", target}), 0);
    }

    // A copy larger than the file on disk (a big unsaved picture) stays, and says so.
    open(pdf("plain.pdf", 1));
    page_marks::BackgroundSpec picture;
    // Four bytes per pixel, RGBA. The picture exists only in the open document, which is how the
    // written copy can outgrow the file on disk.
    QByteArray noise(300 * 300 * 4, '\0');
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 7919 % 251) ^ (i % 3 == 0 ? 0xff : 0));
    picture.image = mupdf::encode_png({300, 300, noise});
    page_marks::add_background(*w->session(), {0}, picture);
    const QString copy = dir.filePath("plain_copy.pdf");
    optimize::ReduceOptions keep;
    // Without a target resolution the added picture isn't scaled down, which would shrink the copy
    // again.
    keep.image_dpi.reset();
    EXPECT_TRUE(commands->reduce_size_to(copy, keep));
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(dialogs->boxes.last().text.endsWith("  (this file was already compact)")) << dialogs->boxes.last().text.toStdString();
}

TEST_F(CompressCommandTest, SignedDocumentPreselectsTheCopyAndAsksBeforeWork)
{
    open(signed_pdf("signed.pdf"));
    bool copy_first = false;
    commands->run_dialog = [&](QDialog& dialog) {
        auto* d = dynamic_cast<ReduceSizeDialog*>(&dialog);
        copy_first = d && d->copy->isChecked();
        // Overrides the preselected copy, since the warning concerns changing the signed document
        // itself.
        d->in_place->setChecked(true);
        return int(QDialog::Accepted);
    };
    w->act_reduce->trigger();
    EXPECT_TRUE(copy_first);
    // The warning is the only box. No answer was queued for it, and the command stops there
    // without an undo step or a report of sizes.
    EXPECT_EQ(box_titles(), QList<QString>({"Signed Document"}));
    EXPECT_EQ(w->undo_stack()->count(), 0);
}

TEST_F(CompressCommandTest, SpaceUsageShowsTheBucketsAndScans)
{
    open(scans("scans.pdf", 1));
    QString note;
    QStringList labels;
    // Collects what the dialog shows and then closes it with Rejected. note is replaced on each
    // call, while labels keeps growing.
    const auto read = [&](QDialog& dialog) {
        auto* d = dynamic_cast<SpaceUsageDialog*>(&dialog);
        note = d ? d->note->text() : QString();
        for (const QLabel* l : dialog.findChildren<QLabel*>())
            labels.append(l->text());
        return int(QDialog::Rejected);
    };
    commands->run_dialog = read;
    QAction* action = w->findChild<QAction*>("act_space_usage");
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->isEnabled());
    action->trigger();
    EXPECT_TRUE(note.startsWith("File size: "));
    EXPECT_TRUE(note.endsWith(". 1 page is scanned: Compress… stores text-only scans in black and white."))
        << note.toStdString();
    EXPECT_TRUE(labels.contains("Pictures"));

    open(pdf("plain.pdf", 1));
    // open() has made a new commands object, so the callback has to be set once more.
    commands->run_dialog = read;
    commands->space_usage_dialog();
    // note still holds the scan text of the first document until the callback runs, so this also
    // fails if the second dialog never appears.
    EXPECT_FALSE(note.contains("scanned"));
}

}  // namespace
}  // namespace vivuruzoriz::test
