// Retyping page lines in the on-page editor, and adding and replacing pictures, driven
// through a real window in Edit PDF.
#include "core/editing/page_images.h"
#include "core/editing/text_lines.h"
#include "core/pages/page_coords.h"
#include "main_window_fixture.h"
#include "producers.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/picture_reading.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/markup_ui.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGraphicsProxyWidget>
#include <QIODevice>
#include <QImage>
#include <QImageReader>
#include <QStatusBar>
#include <QUndoStack>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtEndian>

#include <zlib.h>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Two lines of Helvetica and, below them, the 2 x 2 picture drawn 100 x 50 pt.
QByteArray two_lines_and_a_picture()
{
    // Heights count from the bottom of the page, so the line at 720 stands above the one at 690.
    // The tests address these objects as txt:0:0, txt:0:1 and img:0:0: kind, page, then index on
    // the page.
    return content_pdf({{612, 792, 0,
                         "BT /F1 12 Tf 72 720 Td (First line here) Tj ET\n"
                         "BT /F1 12 Tf 72 690 Td (Second line) Tj ET\n"
                         "q 100 0 0 50 72 500 cm /Im1 Do Q\n"}});
}

QByteArray png_bytes(const QImage& image)
{
    // The buffer has to be open for writing before save() can use it. Qt also stores the image's
    // resolution in the PNG, which without_resolution() can take out again.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// The PNG without its pHYs chunk: a picture that stores no resolution.
QByteArray without_resolution(const QByteArray& png)
{
    // A PNG is an 8 byte signature followed by chunks of 4 bytes length, 4 bytes type, the body
    // and a 4 byte checksum, so a chunk takes 12 + length bytes. A pHYs body has 9 bytes, so 21
    // bytes are left out. The other chunks are copied whole and their checksums stay valid.
    QByteArray out = png.left(8);
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        const QByteArray type = png.mid(at + 4, 4);
        if (type != "pHYs")
            out += png.mid(at, 12 + qsizetype(length));
        // The position moves on for a skipped chunk too; otherwise the loop would stay on pHYs for
        // good.
        at += 12 + qsizetype(length);
    }
    return out;
}

QByteArray chunk(const QByteArray& type, const QByteArray& body)
{
    // The length field counts the body alone, while the checksum covers type and body but not the
    // length. An IHDR with its 13 byte body thus becomes a chunk of 25 bytes. Both numbers are
    // stored big-endian, as PNG requires.
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), out.data());
    const QByteArray both = type + body;
    out += both;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef*>(both.constData()), uInt(both.size()))),
                          crc.data());
    return out + crc;
}

// A PNG whose header claims width x height: nothing has to be decoded to refuse it.
QByteArray claimed_png(quint32 width, quint32 height)
{
    // Width fills bytes 0 to 3 and height bytes 4 to 7. The last three bytes (compression, filter
    // and interlace) stay zero, the standard values.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8;  // bit depth
    header[9] = 2;  // RGB
    // The 16 zero bytes in IDAT are not a valid zlib stream, so the expected message about the
    // pixel count can come from the header alone, before any decoding.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(16, '\0')) +
           chunk("IEND", {});
}

QImage picture(int width, int height, QColor color, double dpi = 0)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    if (dpi > 0) {
        // Qt keeps resolution in dots per metre and an inch is 0.0254 m: 96 dpi becomes 3780 and
        // 300 dpi becomes 11811. With dpi 0 the image keeps Qt's own default, which is why the
        // cases without a resolution also go through without_resolution().
        image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
        image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    }
    return image;
}

class LineEditorTest : public MainWindowTest {
protected:
    // Both belong to the window made by the latest open(); a second call in the same test points
    // them at a new window.
    MainWindow* w = nullptr;
    EditController* edit = nullptr;

    // Makes a new window on each call, so a test that calls it in a loop starts each round with an
    // unedited document and an empty undo stack. The page is fitted so that mouse positions on it
    // fall inside the viewport.
    void open(const QByteArray& bytes = two_lines_and_a_picture())
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(write_file(dir, QStringLiteral("doc.pdf"), bytes)));
        w->view->fit_page();
        edit = w->edit;
        w->markup_ui->set_mode(Mode::EDIT);
        flush();
        ASSERT_EQ(edit->mode(), Mode::EDIT);
    }
    // Chromium's print of `paragraphs` in DejaVu Sans at 12 pt, for lines read back with
    // pdftotext; empty, with the reason in `why`, when either program is missing.
    QString chromium_lines(const char* name, const QByteArray& paragraphs, QString& why)
    {
        // pdftotext is checked before Chromium is run, so a caller has a single test to make: an
        // empty result means skip, with the reason in why.
        if (!tool_available("pdftotext")) {
            why = QStringLiteral("pdftotext is not installed");
            return {};
        }
        return chromium_pdf(dir, name,
                            "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"font-family: "
                            "'DejaVu Sans'; font-size: 12pt\">" +
                                paragraphs + "</body></html>",
                            &why);
    }
    QStringList lines(int page = 0)
    {
        // Reads the document itself and not the editor, so text still being typed doesn't show
        // here until it has been committed.
        QStringList out;
        for (const editing::TextLine& line : editing::text_lines(*w->session(), page))
            out.append(line.text);
        return out;
    }
    QString top_text() const
    {
        // Names the step last applied. At index 0 there is none, and text(-1) is avoided by
        // returning an empty string. After an undo the index drops, so the undone step is no
        // longer reported.
        QUndoStack* stack = w->undo_stack();
        return stack->index() ? stack->text(stack->index() - 1) : QString();
    }
    void type_over(const QString& text)
    {
        // Selects the whole text first, so that typing replaces it. An empty text needs the Delete
        // key, because keyClicks() with nothing to type would send no event and leave the old
        // words in place.
        ASSERT_TRUE(edit->editor);
        QTest::keyClick(edit->editor, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(edit->editor, Qt::Key_Delete);
        else
            QTest::keyClicks(edit->editor, text);
    }
    void enter()
    {
        // Return ends the editor and commits its text; the flush lets the work that follows finish
        // before the page is read.
        ASSERT_TRUE(edit->editor);
        QTest::keyClick(edit->editor, Qt::Key_Return);
        flush();
    }
    QString file(const QString& name, const QByteArray& bytes) { return write_file(dir, name, bytes); }
};

TEST_F(LineEditorTest, EditorSitsOverTheLineInItsSizeWithTheTextSelected)
{
    open();
    // Opened by id and not by a double-click, so the test doesn't depend on hit testing.
    edit->edit_line(QStringLiteral("txt:0:0"));
    ASSERT_TRUE(edit->editor);
    EXPECT_EQ(edit->editor->toPlainText(), QStringLiteral("First line here"));
    // The whole line has to start out selected, so that the first key typed replaces it.
    EXPECT_EQ(edit->editor->textCursor().selectedText(), QStringLiteral("First line here"));
    EXPECT_TRUE(edit->editor->single_line());
    const editing::TextLine line = editing::text_lines(*w->session(), 0).first();
    // text_lines() gives the rectangle in page coordinates; to_display() turns it into those of
    // the shown page, in which the editor is placed.
    const QRectF shown = to_display(page_geometry(*w->session(), 0), line.rect);
    // It covers the line; where its text lies is checked on a real document.
    const QRectF held = w->view->editor()->geometry();
    EXPECT_LE(held.left(), shown.left());
    EXPECT_LE(held.top(), shown.top());
    EXPECT_GE(held.bottom(), shown.bottom());
    // The font size is the line's own 12 pt, whatever zoom fit_page() chose: the editor sits in
    // the scene and is scaled along with the page.
    EXPECT_EQ(edit->editor->font().pixelSize(), 12);

    // A longer text widens the editor to the right; it stays one line high.
    QTest::keyClick(edit->editor, Qt::Key_End);
    // End has dropped the selection, so these words are added after the line and don't replace it.
    QTest::keyClicks(edit->editor, QStringLiteral(" and a good deal more text after it"));
    const QRectF grown = w->view->editor()->geometry();
    EXPECT_GT(grown.width(), held.width() + 50);
    EXPECT_DOUBLE_EQ(grown.left(), held.left());
    EXPECT_DOUBLE_EQ(grown.height(), held.height());
}

TEST_F(LineEditorTest, FinishingTheEditorMakesOneStepOnlyForAChange)
{
    struct Case {
        const char* name;
        QString typed;
        bool escape;
        QString step;  // empty: nothing pushed
        QStringList after;
    };
    // The "unchanged" row types the same words over the line: an edit is judged by the resulting
    // text, not by whether keys were pressed. Clearing the line removes it and has a step name of
    // its own, Delete Text.
    const QList<Case> cases{
        {"unchanged", QStringLiteral("First line here"), false, {}, {"First line here", "Second line"}},
        {"escape", QStringLiteral("Thrown away"), true, {}, {"First line here", "Second line"}},
        {"retyped", QStringLiteral("Other words"), false, QStringLiteral("Edit Text"), {"Other words", "Second line"}},
        {"cleared", QString(), false, QStringLiteral("Delete Text"), {"Second line"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        edit->edit_line(QStringLiteral("txt:0:0"));
        type_over(c.typed);
        if (c.escape) {
            QTest::keyClick(edit->editor, Qt::Key_Escape);
            flush();
        } else {
            enter();
        }
        EXPECT_FALSE(edit->editor);
        EXPECT_EQ(lines(), c.after);
        // Count, saved state and step name are checked together: a row without a step must leave
        // the undo stack as it was, so that the document doesn't ask to be saved for nothing.
        EXPECT_EQ(w->undo_stack()->count(), c.step.isEmpty() ? 0 : 1);
        EXPECT_EQ(w->undo_stack()->isClean(), c.step.isEmpty());
        EXPECT_EQ(top_text(), c.step);
        if (!c.step.isEmpty()) {
            // One undo has to bring back both lines, also after a deletion.
            w->undo_stack()->undo();
            flush();
            EXPECT_EQ(lines(), (QStringList{"First line here", "Second line"}));
        }
    }
}

TEST_F(LineEditorTest, OpeningASecondEditorCommitsTheFirstAsItsOwnStep)
{
    open();
    edit->edit_line(QStringLiteral("txt:0:1"));
    type_over(QStringLiteral("Changed second"));
    // The first editor is still open with changed text when the second is asked for. Its commit
    // rewrites the page before the new editor opens, so an index taken beforehand may no longer
    // fit.
    edit->edit_line(QStringLiteral("txt:0:0"));
    flush();
    // Opening the second editor adds no step of its own; the one step is the first editor's
    // commit.
    EXPECT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(top_text(), QStringLiteral("Edit Text"));
    // The changed line is looked for anywhere on the page, since rewriting a line may alter its
    // place in the list.
    EXPECT_TRUE(lines().contains(QStringLiteral("Changed second")));
    // The first line's editor opened on the first line again, found by what it shows.
    ASSERT_TRUE(edit->editor);
    EXPECT_EQ(edit->editor->toPlainText(), QStringLiteral("First line here"));
}

TEST_F(LineEditorTest, FinishingFromOutsideCommitsTheTypedText)
{
    open();
    edit->edit_line(QStringLiteral("txt:0:0"));
    type_over(QStringLiteral("Typed then saved"));
    // No key ends the editor here: finish_editing() alone has to close it and commit the text, as
    // a single undo step.
    w->edit->finish_editing();
    flush();
    EXPECT_FALSE(edit->editor);
    EXPECT_EQ(lines().first(), QStringLiteral("Typed then saved"));
    EXPECT_EQ(w->undo_stack()->count(), 1);
}

TEST_F(LineEditorTest, PastedLineBreakIsRefusedAndThePageStays)
{
    open();
    edit->edit_line(QStringLiteral("txt:0:0"));
    ASSERT_TRUE(edit->editor);
    // Setting the text directly brings the line break in without going through the keys, where
    // Return would end the editor.
    edit->editor->setPlainText(QStringLiteral("one\ntwo"));
    enter();
    // The refusal is checked from both sides: the page still reads as before, with no undo step,
    // and the user is told why in a message titled like the command.
    EXPECT_EQ(lines(), (QStringList{"First line here", "Second line"}));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Edit Text"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Replace one line at a time (use Add Text for more lines)."));
}

TEST(PictureReadingTest, SizesForPlacing)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        QSizeF size;
    };
    // The size in points is pixels x 72 / dpi: 200 px at 96 dpi give 150 pt and 600 px at 300 dpi
    // give 144 pt. Without a resolution 96 dpi is assumed, so 48 x 96 px become 36 x 72 pt. By
    // that rule 1200 x 600 px would be 900 x 450 pt; the expected 300 x 150 shows the width being
    // limited, with the proportions kept.
    const QList<Case> cases{
        {"no resolution, wide", without_resolution(png_bytes(picture(1200, 600, Qt::red))), {300, 150}},
        {"96 dpi", png_bytes(picture(200, 100, Qt::red, 96)), {150, 75}},
        {"300 dpi", png_bytes(picture(600, 300, Qt::red, 300)), {144, 72}},
        {"no resolution, small", without_resolution(png_bytes(picture(48, 96, Qt::red))), {36, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureFile read = read_picture(write_file(dir, QStringLiteral("p.png"), c.bytes));
        const QSizeF size = placing_size(read);
        EXPECT_NEAR(size.width(), c.size.width(), 0.5);
        EXPECT_NEAR(size.height(), c.size.height(), 0.5);
        // The width and height reported must be those of the PNG handed on, as the placing size is
        // worked out for that picture.
        EXPECT_EQ(QImage::fromData(read.png, "PNG").size(), QSize(int(read.width), int(read.height)));
    }
}

TEST(PictureReadingTest, CmykPicturesBecomeRgbKeepingAlpha)
{
    // The CMYK samples are made at run time, so the test is skipped and doesn't fail where the
    // tool is absent.
    if (!tool_available(QStringLiteral("convert")))
        GTEST_SKIP() << "ImageMagick's convert is not installed; it makes the CMYK pictures";
    QTemporaryDir dir;
    const QString jpeg = dir.filePath(QStringLiteral("cmyk.jpg"));
    const QString tiff = dir.filePath(QStringLiteral("cmyka.tif"));
    ASSERT_EQ(run_tool(QStringLiteral("convert"),
                       {QStringLiteral("-size"), QStringLiteral("40x20"), QStringLiteral("xc:#ff0000"),
                        QStringLiteral("-colorspace"), QStringLiteral("CMYK"), jpeg}),
              0);
    // The last two digits, 80 in hexadecimal, give an alpha of 128 out of 255. This sample is a
    // TIFF because JPEG can't hold an alpha channel.
    ASSERT_EQ(run_tool(QStringLiteral("convert"),
                       {QStringLiteral("-size"), QStringLiteral("40x20"), QStringLiteral("xc:#ff000080"),
                        QStringLiteral("-colorspace"), QStringLiteral("CMYK"), tiff}),
              0);
    for (const auto& [path, alpha] : {std::pair{jpeg, false}, std::pair{tiff, true}}) {
        SCOPED_TRACE(path.toStdString());
        const PictureFile read = read_picture(path);
        // Offset 25 is the colour type in the PNG header: 8 bytes of signature, 4 of length, 4 of
        // type, 8 of width and height and 1 of bit depth come before it. The value 2 is RGB and 6
        // is RGB with alpha.
        EXPECT_EQ(QByteArray(read.png.constData() + 25, 1).at(0), alpha ? 6 : 2);  // PNG colour type: RGB(A)
        const QImage image = QImage::fromData(read.png, "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(40, 20));
        const QColor middle = image.pixelColor(20, 10);
        // The limits are wide because red doesn't come back exactly after going through CMYK; an
        // inverted or misread picture would still miss them.
        EXPECT_GT(middle.red(), 200);
        EXPECT_LT(middle.green(), 60);
        EXPECT_LT(middle.blue(), 60);
        EXPECT_EQ(image.hasAlphaChannel(), alpha);
        if (alpha) {
            EXPECT_NEAR(middle.alpha(), 128, 3);
        }
    }
}

TEST_F(LineEditorTest, UnusablePicturesAreRefusedWithAMessage)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString says;
    };
    // The WebP row expects the format's name where Qt has no reader for it; what Qt can read is
    // asked at run time, as that depends on the installed plugins. The last row claims 48 million
    // pixels in a file of a few dozen bytes.
    const QList<Case> cases{
        {"not a picture", QByteArray("just some words"), {}},
        {"empty", QByteArray(), QStringLiteral("the file is empty")},
        {"webp", QByteArray("RIFF\x1a\0\0\0WEBPVP8 \x0e\0\0\0", 20) + QByteArray(14, '\0'),
         QImageReader::supportedImageFormats().contains("webp") ? QString() : QStringLiteral("WebP")},
        {"huge", claimed_png(8000, 6000), QStringLiteral("too many pixels (8000 x 6000)")},
    };
    // One window serves all the rows, since a refused picture must change nothing. The undo count
    // after the loop checks that over the whole run.
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->boxes.clear();
        // The file is named bad.png in each row, so the name gives no hint of what is really
        // inside.
        edit->add_image(file(QStringLiteral("bad.png"), c.bytes));
        ASSERT_EQ(dialogs->boxes.size(), 1);
        EXPECT_EQ(dialogs->boxes.first().title, QStringLiteral("Add Image"));
        EXPECT_TRUE(dialogs->boxes.first().text.startsWith(QStringLiteral("That image couldn't be read: ")))
            << dialogs->boxes.first().text.toStdString();
        EXPECT_TRUE(dialogs->boxes.first().text.contains(c.says)) << dialogs->boxes.first().text.toStdString();
        // A refusal must leave nothing armed: with a tool or a stored picture left over, the next
        // click on the page would place something.
        EXPECT_EQ(edit->tool(), std::nullopt);
        EXPECT_FALSE(edit->_place_png.has_value());

        dialogs->boxes.clear();
        // The same file goes through the second way in, which has to refuse it under its own
        // title.
        edit->replace_image(QStringLiteral("img:0:0"), file(QStringLiteral("bad.png"), c.bytes));
        ASSERT_EQ(dialogs->boxes.size(), 1);
        EXPECT_EQ(dialogs->boxes.first().title, QStringLiteral("Replace Image"));
    }
    EXPECT_EQ(w->undo_stack()->count(), 0);
}

TEST_F(LineEditorTest, AddedPictureIsArmedThenPlacedAndSelected)
{
    open();
    // 200 x 100 px at 96 dpi come to 150 x 75 pt, the size of the rectangle used for placing
    // below.
    const QString path = file(QStringLiteral("wide.png"), png_bytes(picture(200, 100, Qt::blue, 96)));
    // Cancelling the file dialog arms nothing.
    edit->add_image();
    // No file has been queued for the dialog yet, so this first call ends as a cancelled one. The
    // next call finds the path that is queued after it.
    EXPECT_EQ(edit->tool(), std::nullopt);
    dialogs->files_to_open = {path};
    edit->add_image();
    // Adding is done in two stages: choosing the file only stores the PNG and arms the tool. The
    // page changes when the view reports where the picture goes.
    EXPECT_EQ(edit->tool(), EditTool::PLACE_IMAGE);
    ASSERT_TRUE(edit->_place_png.has_value());
    EXPECT_EQ(w->view->draw_tool(), DrawKind::PLACE);
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(QStringLiteral("Click on the page to place the image")));

    const qsizetype before = editing::page_images(*w->session(), 0).size();
    // Sends what the view reports once a place has been chosen, with the rectangle in coordinates
    // of the shown page. The placed image's rectangle is compared with the same numbers
    // afterwards.
    emit w->view->shapeDrawn(DrawKind::PLACE, 0, QVariant(QRectF(300, 100, 150, 75)));
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Add Image"));
    const QList<editing::PageImage> images = editing::page_images(*w->session(), 0);
    ASSERT_EQ(images.size(), before + 1);
    // Placing uses up the armed picture: tool and stored PNG are both gone, so a second click
    // doesn't add another copy.
    EXPECT_EQ(edit->tool(), std::nullopt);
    EXPECT_FALSE(edit->_place_png.has_value());
    const std::optional<QString> selected = w->view->selected_markup();
    ASSERT_TRUE(selected.has_value());
    // The selected id has to resolve to an image, which shows that the selection went to the new
    // picture.
    const std::optional<editing::PageImage> placed = edit->_image(*selected);
    ASSERT_TRUE(placed.has_value());
    EXPECT_NEAR(placed->rect.left(), 300, 0.5);
    EXPECT_NEAR(placed->rect.top(), 100, 0.5);
    EXPECT_NEAR(placed->rect.width(), 150, 0.5);
    EXPECT_NEAR(placed->rect.height(), 75, 0.5);
    EXPECT_TRUE(w->statusBar()->currentMessage().startsWith(QStringLiteral("Image added")));

    w->undo_stack()->undo();
    flush();
    EXPECT_EQ(editing::page_images(*w->session(), 0).size(), before);
}

TEST_F(LineEditorTest, ReplacedPictureFitsTheOldBoxAndIsOneStep)
{
    open();
    // Kept as a copy taken beforehand, to compare both the new placement and the undone page with
    // it.
    const editing::PageImage old = editing::page_images(*w->session(), 0).first();
    // A square picture in the 100 x 50 box: 50 x 50, centred.
    edit->replace_image(QStringLiteral("img:0:0"), file(QStringLiteral("square.png"), png_bytes(picture(64, 64, Qt::green))));
    flush();
    EXPECT_EQ(top_text(), QStringLiteral("Replace Image"));
    const QList<editing::PageImage> images = editing::page_images(*w->session(), 0);
    ASSERT_EQ(images.size(), 1);
    // The picture is scaled by the smaller of 100 / 64 and 50 / 64, that is 0.78125, so 64 px
    // become 50 pt both ways and nothing is stretched.
    EXPECT_NEAR(images.first().rect.width(), 50, 0.5);
    EXPECT_NEAR(images.first().rect.height(), 50, 0.5);
    EXPECT_NEAR(images.first().rect.center().x(), old.rect.center().x(), 0.5);
    // The pixels are read back out of the document, which shows that the content was exchanged and
    // not merely the box resized.
    const QImage now = QImage::fromData(editing::image_png(*w->session(), images.first()), "PNG");
    EXPECT_EQ(now.pixelColor(10, 10), QColor(Qt::green));
    w->undo_stack()->undo();
    flush();
    // Compared exactly, without a tolerance: undo has to restore the old placement itself, not
    // work it out again.
    EXPECT_EQ(editing::page_images(*w->session(), 0).first().rect, old.rect);
}

// A TeX-made page (Type 1 Computer Modern, no space glyph): a double-click on the line and
// typing over it saves a line that poppler draws and reads with its word spaces.
TEST_F(LineEditorTest, RetypedTexLineIsWrittenInAFontOtherReadersDraw)
{
    // The test needs outside programs; a missing one skips it and says which.
    for (const char* tool : {"pdffonts", "pdftotext"})
        if (!tool_available(tool))
            GTEST_SKIP() << tool << " is not installed";
    QString why;
    const QString tex = latex_pdf(dir, "manual.pdf",
                                  "\\documentclass{article}\\pagestyle{empty}\\begin{document}\\noindent An effective "
                                  "data handling and storage plan.\\par\\noindent Second line.\\end{document}\n",
                                  &why);
    if (tex.isEmpty())
        GTEST_SKIP() << why.toStdString();
    open(read_file(tex));
    const editing::TextLine first = editing::text_lines(*w->session(), 0).first();
    // A precondition: the words must be read with their spaces although the font has no space
    // glyph, or the retyping below would start from a different text.
    ASSERT_EQ(first.text, "An effective data handling and storage plan.");
    const QRectF shown = to_display(page_geometry(*w->session(), 0), first.rect);
    const QPoint at = w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown.center()));
    QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at);
    flush();
    type_over(QStringLiteral("An efficient data handling and storage plan."));
    enter();
    const QStringList now = lines();
    // Still two lines: the retyped one must replace the old line, neither leaving it on the page
    // nor splitting into pieces.
    ASSERT_EQ(now.size(), 2);
    ASSERT_TRUE(now.contains("An efficient data handling and storage plan.")) << now.join('|').toStdString();

    const QString saved = dir.filePath("retyped.pdf");
    // The poppler tools read files, so the document as edited in memory is written out first, with
    // garbage collection and compression on.
    w->session()->doc().save(saved, {.garbage = 3, .compress = true});
    QByteArray fonts;
    // The shell is used to join the error output to the result, since warnings about a font are
    // printed there. The path is passed as $0, so spaces in it do no harm.
    run_tool("sh", {"-c", "pdffonts \"$0\" 2>&1", saved}, &fonts);
    EXPECT_FALSE(fonts.contains("Mismatch")) << fonts.toStdString();
    EXPECT_FALSE(fonts.contains("CID")) << fonts.toStdString();
    QByteArray text;
    run_tool("pdftotext", {saved, "-"}, &text);
    EXPECT_TRUE(text.contains("An efficient data handling and storage plan.")) << text.toStdString();
}

// A Hebrew line as Chromium prints it: the editor shows it right to left against the line's
// right edge and grows to the left; what is typed is saved in the order typed, right-aligned.
TEST_F(LineEditorTest, RightToLeftLineIsEditedRightToLeftAndSavedAsTyped)
{
    QString why;
    const QString pdf = chromium_lines(
        "hebrew.pdf", "<p dir=\"rtl\">\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d.</p>", why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    open(read_file(pdf));
    const editing::TextLine line = editing::text_lines(*w->session(), 0).first();
    // The code points stand in the order they are read, not in the order they are seen from left
    // to right; the same order is expected of the typed text later.
    ASSERT_EQ(line.text, QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd."));
    const QRectF shown = to_display(page_geometry(*w->session(), 0), line.rect);
    const QPoint at = w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown.center()));
    QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {}, at);
    flush();
    ASSERT_TRUE(edit->editor);
    // The direction is set on the document's text option, so it also holds for what is typed
    // later.
    EXPECT_EQ(edit->editor->document()->defaultTextOption().textDirection(), Qt::RightToLeft);
    const QRectF held = w->view->editor()->geometry();
    EXPECT_GE(held.right(), shown.right());
    // End goes to the end of the text, which for this line is its left edge.
    QTest::keyClick(edit->editor, Qt::Key_End);
    const QString more = QStringLiteral(" \u05d5\u05e2\u05d5\u05d3 \u05de\u05d9\u05dc\u05d9\u05dd \u05e8\u05d1\u05d5\u05ea");
    // Letters of any script, as a keyboard layout gives them.
    for (const QChar c : more)
        QTest::sendKeyEvent(QTest::Click, edit->editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
    const QRectF grown = w->view->editor()->geometry();
    // The right edge stays fixed while the left one moves out, the mirror image of what a
    // left-to-right line does.
    EXPECT_LT(grown.left(), held.left() - 20) << "it grows to the left";
    EXPECT_DOUBLE_EQ(grown.right(), held.right());
    // Read before Return is pressed, because the editor is gone afterwards.
    const QString typed = edit->editor->toPlainText();
    enter();
    ASSERT_TRUE(lines().contains(typed)) << lines().join('|').toStdString();
    const editing::TextLine written = editing::text_lines(*w->session(), 0).first();
    // The longer line still ends at the old right edge, within one unit; aligning it on the left
    // would have pushed it out to the right.
    EXPECT_NEAR(written.rect.right(), line.rect.right(), 1.0);

    const QString saved = dir.filePath("hebrew-retyped.pdf");
    w->session()->doc().save(saved, {.garbage = 3, .compress = true});
    QByteArray text;
    run_tool("pdftotext", {saved, "-"}, &text);
    // pdftotext marks each stretch's direction and sets a space beside a full stop between
    // right-to-left words on its other side: the letters and signs are compared in order.
    static const QRegularExpression marks(QStringLiteral("[\u200e\u200f\u202a-\u202e\u2066-\u2069\\s]"));
    // White space is removed on both sides as well, so this comparison covers letters and signs
    // but not word spacing. A copy of typed is used because remove() alters the string it is
    // called on.
    EXPECT_TRUE(QString::fromUtf8(text).remove(marks).contains(QString(typed).remove(marks))) << text.toStdString();
}

// Lines in which a number stands between right-to-left words and a Latin word, retyped in
// the editor: the saved page reads in the order typed in poppler and in the reopened lines, a
// second retype opens with the typed text, and copying a dragged-over line gives it as typed.
TEST_F(LineEditorTest, MixedDirectionLinesAreSavedReadAndCopiedInTheOrderTyped)
{
    QString why;
    const QString pdf = chromium_lines("mixed.pdf",
                                       "<p dir=\"rtl\">\xd7\xa9\xd7\x95\xd7\xa7\xd7\x9c 5 MB</p>"
                                       "<p dir=\"rtl\">\xd7\x9e\xd7\x97\xd7\x99\xd7\xa8 20 USD \xd7\x9c\xd7\x99\xd7\x97\xd7\x99"
                                       "\xd7\x93\xd7\x94</p><p dir=\"rtl\" lang=\"ar\">\xd8\xa7\xd9\x84\xd8\xb3\xd8\xb9\xd8\xb1 "
                                       "5 MB</p><p>Plain line.</p>",
                                       why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The expected texts are in typing order, with the number before the Latin word in each of the
    // first three. They serve as what is typed in the first round and as what the editor must show
    // in the second.
    const QStringList first{QStringLiteral("\u05e9\u05d5\u05e7\u05dc 5 MB"),
                            QStringLiteral("\u05de\u05d7\u05d9\u05e8 20 USD \u05dc\u05d9\u05d7\u05d9\u05d3\u05d4"),
                            QStringLiteral("\u0627\u0644\u0633\u0639\u0631 5 MB"), QStringLiteral("Plain line.")};
    const QStringList second{QStringLiteral("\u05e9\u05d5\u05e7\u05dc 7 GB"),
                             QStringLiteral("\u05de\u05d7\u05d9\u05e8 25 EUR \u05dc\u05d9\u05d7\u05d9\u05d3\u05d4"),
                             QStringLiteral("\u0627\u0644\u0633\u0639\u0631 9 KB"), QStringLiteral("Plain line again.")};
    // Strips the invisible direction marks that pdftotext adds, but keeps spaces, so word spacing
    // counts in this test.
    static const QRegularExpression marks(QStringLiteral("[\u200e\u200f\u202a-\u202e\u2066-\u2069]"));
    // Double-clicks line `index` (in page order), checks what the editor opens with, types over it.
    const auto retype = [&](int index, const QString& shown, const QString& typed) {
        // The line is looked up again on each call, since the retype before it rewrote the page.
        // An ASSERT that fails in here leaves the lambda only, and the loop around it goes on.
        const editing::TextLine line = editing::text_lines(*w->session(), 0).at(index);
        const QRectF box = to_display(page_geometry(*w->session(), 0), line.rect);
        QTest::mouseDClick(w->view->viewport(), Qt::LeftButton, {},
                           w->view->mapFromScene(w->view->page_item(0)->mapToScene(box.center())));
        flush();
        ASSERT_TRUE(edit->editor);
        EXPECT_EQ(edit->editor->toPlainText(), shown);
        // Letters of any script, as a keyboard layout gives them.
        QTest::keyClick(edit->editor, Qt::Key_A, Qt::ControlModifier);
        // QTest::keyClicks() derives its key codes from Latin-1 characters, so Hebrew and Arabic
        // letters are sent one by one as events that carry their own text.
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, edit->editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
        enter();
    };
    open(read_file(pdf));
    // In this round the editor is compared with what the page reads as, for the three mixed lines:
    // the reading of Chromium's own output is not what is tested. Once these lines have been
    // retyped, the exact text is required.
    for (int i = 0; i < first.size(); ++i)
        retype(i, i < 3 ? editing::text_lines(*w->session(), 0).at(i).text : first[i], first[i]);
    QString saved = dir.filePath("mixed-retyped.pdf");
    w->session()->doc().save(saved, {.garbage = 3, .compress = true});

    // The saved file is opened in a new window, so the lines are read from what was written and
    // not from state left in memory.
    open(read_file(saved));
    QByteArray text;
    run_tool("pdftotext", {saved, "-"}, &text);
    // pdftotext ends a page with a form feed and may put blank lines between paragraphs; both are
    // dropped so that the list holds just the four lines.
    EXPECT_EQ(QString::fromUtf8(text).remove(marks).remove('\f').split('\n', Qt::SkipEmptyParts), first);
    EXPECT_EQ(lines(), first);
    // The longer Latin line, retyped last, leaves the page with more Latin letters than
    // right-to-left ones: the lines retyped before it must read as typed all the same.
    for (int i = 0; i < second.size(); ++i)
        retype(i, first[i], second[i]);
    // Goes to a second file, as the first one is the document open in the window. This output
    // shows that lines already rewritten once can be rewritten again without changing their order.
    saved = dir.filePath("mixed-again.pdf");
    w->session()->doc().save(saved, {.garbage = 3, .compress = true});
    run_tool("pdftotext", {saved, "-"}, &text);
    EXPECT_EQ(QString::fromUtf8(text).remove(marks).remove('\f').split('\n', Qt::SkipEmptyParts), second);

    // A drag over the first line from one end to the other, copied with the keys.
    w = make_window();
    // The file is opened without going through the fixture's open(), so the window isn't switched
    // to Edit PDF and a drag selects text. The edit member still belongs to the window before this
    // one, so the steps below use w alone.
    ASSERT_TRUE(w->open_file(saved));
    w->view->fit_page();
    flush();
    const editing::TextLine line = editing::text_lines(*w->session(), 0).first();
    ASSERT_EQ(line.text, second.first());
    const QRectF box = to_display(page_geometry(*w->session(), 0), line.rect);
    const auto at = [&](QPointF p) { return w->view->mapFromScene(w->view->page_item(0)->mapToScene(p)); };
    // Both points lie two units inside the line, so that they fall on its outermost characters.
    // The left end is where a right-to-left line finishes, so the drag runs against the reading
    // order and must still give the text as typed.
    const QPointF from(box.left() + 2, box.center().y());
    const QPointF to(box.right() - 2, box.center().y());
    QTest::mousePress(w->view->viewport(), Qt::LeftButton, {}, at(from));
    // The pointer moves in two stages, so the view sees a drag under way and not just a press and
    // a release far apart.
    QTest::mouseMove(w->view->viewport(), at((from + to) / 2));
    QTest::mouseMove(w->view->viewport(), at(to));
    QTest::mouseRelease(w->view->viewport(), Qt::LeftButton, {}, at(to));
    EXPECT_EQ(w->text_tools->selected_text(), second.first());
    // Emptied first, so that text left from earlier can't make the last check pass.
    QApplication::clipboard()->clear();
    w->activateWindow();
    // The copy keys need an active window and the focus on the view; without them the key press
    // could go nowhere and the clipboard would stay empty.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->view->setFocus();
    QTest::keyClick(w->view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), second.first());
}

}  // namespace
}  // namespace vivuruzoriz::test
