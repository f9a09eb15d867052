// The New Signature / New Initials dialog and the Signatures and Initials manager in a
// real window: what is drawn, typed or imported is saved in the chosen ink, and the
// saved entries are listed, made default, recoloured and deleted.
#include "core/editing/page_images.h"
#include "core/markup/markup.h"
#include "core/signing/visual.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/editing/clipboard_tools.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/signature_capture.h"
#include "ui/markup/signature_manager.h"
#include "ui/shell/document_tabs.h"
#include "ui/viewer/page_view.h"

#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QKeyEvent>

#include <QJsonDocument>
#include <QScrollBar>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// A dark scribble on white paper.
QByteArray scribble_png()
{
    // RGB32 has no alpha, so this arrives like a scan: opaque white paper with black ink. An
    // import has to tell ink from paper by brightness or colour, because transparency gives it no
    // help.
    QImage image(200, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 6));
    painter.drawLine(20, 60, 180, 20);
    // The painter must let go of the image before it is encoded on the next line.
    painter.end();
    return image_png(image);
}

// Every fully opaque pixel of the picture, as a set of colours.
QSet<QRgb> solid_colors(const QByteArray& png)
{
    // One pixel format makes the alpha test below uniform. Bytes that don't decode give a null
    // image of width and height 0, so the loops don't run and the set comes back empty.
    QImage image = QImage::fromData(png).convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> out;
    // Softened stroke edges have an alpha below 255 and are skipped, so a set with one member
    // means that the body of the ink has exactly one colour. The mask drops the alpha byte, which
    // is why callers mask their expected value too: qRgb(13, 38, 140) is 0xff0d268c and becomes
    // 0x0d268c.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                out.insert(image.pixel(x, y) & 0xffffff);
    return out;
}

// Tests that need a profile, a page or the library call open_window() first. Those that build a
// SignatureCaptureDialog directly leave w null and must not touch it.
class SignatureDialogsTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    // The user name goes straight into the live settings after the window exists, so it has to be
    // set before a capture dialog opens and takes its prefilled text from it. The default is an
    // empty name.
    void open_window(const QString& user = {})
    {
        w = make_window();
        w->settings->user_name = user;
    }
    // Press and release hit the same point with no move between them, so the pad gets a stroke
    // without any length.
    void tap(DrawPad* pad, QPoint at)
    {
        QTest::mousePress(pad, Qt::LeftButton, {}, at);
        QTest::mouseRelease(pad, Qt::LeftButton, {}, at);
    }
};

TEST(SignatureInitials, TakeTheFirstLetterOfEveryWordThatBeginsWithALetter)
{
    // "4th" starts with a digit and is skipped, which leaves A and T. The hyphen in "jean-luc"
    // doesn't start a new word, and the extra blanks add no empty ones. Lower case is raised,
    // accents included, and an empty name gives empty initials.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("Ada Lovelace"), QStringLiteral("AL")},
        {QStringLiteral("4th Avenue Team"), QStringLiteral("AT")},
        {QStringLiteral("  jean-luc   picard "), QStringLiteral("JP")},
        {QStringLiteral("émile zola"), QStringLiteral("ÉZ")},
        {QString(), QString()},
    };
    for (const auto& [name, initials] : cases)
        EXPECT_EQ(initials_of(name), initials) << name.toStdString();
}

TEST_F(SignatureDialogsTest, ATypedSignatureIsSavedInTheProfileAndPlacedOnThePage)
{
    // The name set here must come back as the prefilled text and in the font samples below.
    open_window(QStringLiteral("Ada Lovelace"));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 1)));
    QString tab, typed, save_as;
    QStringList samples;
    // The handler has to be installed before place_signature(), which runs the modal dialog and
    // doesn't return until it closes. It copies what it sees into locals, so the checks can run
    // once the dialog has closed.
    when_modal<SignatureCaptureDialog>([&](SignatureCaptureDialog* d) {
        tab = d->tabs->tabText(d->tabs->currentIndex());
        typed = d->typed->text();
        save_as = d->save_as->text();
        for (QRadioButton* button : d->font_buttons)
            samples.append(button->text());
        d->save_button->click();
    });
    // Placing a signature with none saved asks for one first.
    ASSERT_TRUE(w->markup->place_signature());
    // With a user name known, the dialog opens on Type and not on its first tab.
    EXPECT_EQ(tab, QStringLiteral("Type"));
    EXPECT_EQ(typed, QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(save_as, QStringLiteral("My signature"));
    // Each of the three font choices shows the typed name itself as its sample.
    EXPECT_EQ(samples, QStringList(3, QStringLiteral("Ada Lovelace")));

    // Nothing marked this entry as default: the signature just saved becomes the default of its
    // kind by itself. The ASSERT guards the dereferences that follow.
    const auto saved = w->signature_library->default_entry(QStringLiteral("signature"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name, QStringLiteral("My signature"));
    // The index and the picture are on disk, the picture in the blue ink.
    const QDir folder(w->profile.signatures_dir());
    // Reading the file directly shows that the save reached the disk and not just the library in
    // memory.
    QFile index(folder.filePath(QStringLiteral("signatures.json")));
    ASSERT_TRUE(index.open(QIODevice::ReadOnly));
    EXPECT_TRUE(index.readAll().contains("My signature"));
    // No ink was picked in the dialog, so this also pins blue as the starting ink.
    EXPECT_EQ(solid_colors(w->signature_library->png(*saved)), QSet<QRgb>{qRgb(13, 38, 140) & 0xffffff});

    // A click on the page places it.
    QWidget* port = w->view->viewport();
    // The point goes from page item to scene to viewport coordinates. The click is then sent to
    // the viewport, because that is the widget in which a graphics view receives its mouse events.
    const QPoint at = w->view->mapFromScene(w->view->page_item(0)->mapToScene(QPointF(200, 300)));
    QTest::mouseClick(port, Qt::LeftButton, {}, at);
    flush();
    const QList<MarkupItem> items = list_markup(*w->session());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].kind, Kind::SIGNATURE);
    const QString target = dir.filePath(QStringLiteral("signed.pdf"));
    ASSERT_TRUE(w->save_as(target));
    // The skip comes after the checks that don't need the tool, so a machine without qpdf still
    // runs those.
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    // qpdf --check exits with 0 only when it finds neither errors nor warnings, so a damaged file
    // that it could repair would fail too.
    EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}), 0);
}

TEST_F(SignatureDialogsTest, NewInitialsOpenOnTypeWithTheInitialsOrOnDrawWithSamples)
{
    // The first user gives initials to type; the empty one gives the dialog nothing to prefill.
    // Both kinds of dialog are built for each user, so the starting tab is checked with and
    // without a name.
    for (const QString& user : {QStringLiteral("4th Avenue Team"), QString()}) {
        SCOPED_TRACE(user.toStdString());
        SignatureCaptureDialog initials(QStringLiteral("initials"), user);
        EXPECT_EQ(initials.windowTitle(), QStringLiteral("New Initials"));
        EXPECT_EQ(initials.save_as->text(), QStringLiteral("Initials"));
        EXPECT_EQ(initials.typed->placeholderText(), QStringLiteral("Your initials"));
        SignatureCaptureDialog signature(QStringLiteral("signature"), user);
        // Without a name both dialogs start on tab 0, the drawing pad. The text field stays empty,
        // while the font buttons still need something to show: "Your Name" for a signature and a
        // two-character sample for initials.
        if (user.isEmpty()) {
            EXPECT_EQ(initials.tabs->currentIndex(), 0);
            EXPECT_EQ(signature.tabs->currentIndex(), 0);
            EXPECT_TRUE(initials.typed->text().isEmpty());
            EXPECT_EQ(signature.font_buttons[0]->text(), QStringLiteral("Your Name"));
            EXPECT_EQ(initials.font_buttons[0]->text().size(), 2);
        } else {
            EXPECT_EQ(initials.tabs->tabText(initials.tabs->currentIndex()), QStringLiteral("Type"));
            EXPECT_EQ(initials.typed->text(), QStringLiteral("AT"));
            // The third font button is checked, so the sample text must have reached the last of
            // them.
            EXPECT_EQ(initials.font_buttons[2]->text(), QStringLiteral("AT"));
        }
        // An empty "Save as" falls back to the kind.
        initials.save_as->clear();
        EXPECT_EQ(initials.label(), QStringLiteral("Initials"));
        // Blanks around the label are trimmed, so "  Work  " is saved as "Work".
        signature.save_as->setText(QStringLiteral("  Work  "));
        EXPECT_EQ(signature.label(), QStringLiteral("Work"));
    }
}

TEST_F(SignatureDialogsTest, SavingRefusesAnEmptyTabAndKeepsTheDialogOpen)
{
    // No user name is passed, so the Type field starts empty. A prefilled name would make the
    // second case below succeed.
    SignatureCaptureDialog dialog(QStringLiteral("signature"));
    // The dialog must be on screen for the isVisible() checks to mean anything: one that was not
    // shown would report false whether or not saving had closed it.
    dialog.show();
    const QList<std::pair<int, QString>> cases{
        {0, QStringLiteral("Draw your signature first.")},
        {1, QStringLiteral("Type your name first.")},
        {2, QStringLiteral("Choose an image first.")},
    };
    // Each tab has its own message. A refused save must leave the dialog open and png() empty, so
    // a caller can't mistake the attempt for a result.
    for (const auto& [tab, message] : cases) {
        dialog.tabs->setCurrentIndex(tab);
        dialog.save_button->click();
        EXPECT_EQ(dialog.error_line->text(), message);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.png());
    }
    // The error goes with its tab.
    dialog.tabs->setCurrentIndex(1);
    // The loop ended on the image tab with its error showing; moving to another tab has to clear
    // it.
    EXPECT_TRUE(dialog.error_line->text().isEmpty());
    // A single tap counts as ink.
    dialog.tabs->setCurrentIndex(0);
    tap(dialog.pad, QPoint(100, 80));
    EXPECT_FALSE(dialog.pad->is_empty());
    dialog.save_button->click();
    // The same button that was refused above now closes the dialog as accepted, and png() holds a
    // value from here on.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_TRUE(dialog.png());
    EXPECT_FALSE(QImage::fromData(*dialog.png()).isNull());
}

TEST_F(SignatureDialogsTest, ATypedNameInAnyScriptIsDrawnWholeAndALetterNoFontHasIsNamed)
{
    // Types the name key by key, saves, and returns the picture, or nothing if the dialog refused.
    // Each call uses a fresh dialog, so no text or error carries over from the name before.
    const auto typed_picture = [](const QString& name) -> std::optional<QByteArray> {
        SignatureCaptureDialog dialog(QStringLiteral("signature"));
        dialog.show();
        dialog.tabs->setCurrentIndex(1);
        dialog.typed->clear();
        // Going through UCS-4 keeps a character beyond U+FFFF in one key event. U+F0001 takes two
        // QChars in a QString, and a loop over QChars would send each half alone.
        for (const char32_t c : name.toUcs4()) {
            const QString letter = QString::fromUcs4(&c, 1);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, letter);
            QApplication::sendEvent(dialog.typed, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, letter);
            QApplication::sendEvent(dialog.typed, &release);
        }
        // Checks that the field accepted each character, so a later difference comes from the
        // drawing and not from lost input.
        EXPECT_EQ(dialog.typed->text(), name);
        dialog.save_button->click();
        // The only refusal expected is for U+F0001. If one of the drawable names were refused, its
        // message would lack that code and the test would fail here too.
        if (!dialog.png()) {
            EXPECT_TRUE(dialog.isVisible());
            const QString error = dialog.error_line->text();
            EXPECT_TRUE(error.contains(QStringLiteral("U+F0001"))) << error.toStdString();
        }
        return dialog.png();
    };
    // Letters the script font lacks would all be one empty box: swapped, the picture stays.
    const std::optional<QByteArray> name = typed_picture(QStringLiteral("Łukasz Żółć Ωmega 日本"));
    // Only the last two characters change places, so the two pictures can differ only if these
    // were drawn as distinct shapes.
    const std::optional<QByteArray> swapped = typed_picture(QStringLiteral("Łukasz Żółć Ωmega 本日"));
    ASSERT_TRUE(name && swapped);
    EXPECT_TRUE(*name != *swapped);
    // U+F0001 lies in a private use plane, where Unicode assigns no character, so ordinary fonts
    // have no glyph for it.
    EXPECT_FALSE(typed_picture(QStringLiteral("Ada \U000F0001")));
}

TEST_F(SignatureDialogsTest, ACustomInkRenamesTheThirdEntryAndCancellingKeepsTheInk)
{
    SignatureCaptureDialog dialog(QStringLiteral("signature"));
    const QColor light(QStringLiteral("#f0c8a0"));
    // Answers for the colour picker in the order they are used: the first visit picks the light
    // colour, the second is cancelled.
    dialogs->colors = {light, std::nullopt};
    // A combo box emits activated() when the user chooses an entry, not on setCurrentIndex(), so
    // the signal is emitted by hand. The index was not moved beforehand, so the next line shows
    // that the handler selects the custom entry itself.
    dialog.ink_list->activated(2);
    EXPECT_EQ(dialog.ink_list->currentIndex(), 2);
    EXPECT_EQ(dialog.ink_list->itemText(2), QStringLiteral("Custom (#f0c8a0)"));
    EXPECT_EQ(to_qcolor(dialog.ink()).name(), QStringLiteral("#f0c8a0"));

    // Blue keeps the custom entry's text; the entry opens at the custom ink again.
    dialog.ink_list->setCurrentIndex(0);
    dialog.ink_list->activated(0);
    EXPECT_EQ(dialog.ink(), signing::INK_BLUE);
    EXPECT_EQ(dialog.ink_list->itemText(2), QStringLiteral("Custom (#f0c8a0)"));
    // The list already stands on Custom when the picker opens, so after the cancel the handler has
    // to move it back to 0 to match the unchanged ink.
    dialog.ink_list->setCurrentIndex(2);
    dialog.ink_list->activated(2);
    // The recorded prompt is the title, a bar and the colour the picker opened with. That is the
    // remembered custom colour, although the ink in use is blue.
    EXPECT_EQ(dialogs->prompts.last(), QStringLiteral("Ink Color|#f0c8a0"));
    // Cancelled: the ink and the list stay on Blue.
    EXPECT_EQ(dialog.ink(), signing::INK_BLUE);
    EXPECT_EQ(dialog.ink_list->currentIndex(), 0);
}

TEST_F(SignatureDialogsTest, AVeryLightInkIsSavedExactlyForDrawnTypedAndImportedSignatures)
{
    const QColor light(QStringLiteral("#f0e6b4"));
    // Tab 0 draws, 1 types and 2 imports. The three produce their ink in different ways, so each
    // must arrive at the same exact colour.
    for (int tab = 0; tab < 3; ++tab) {
        SCOPED_TRACE(tab);
        SignatureCaptureDialog dialog(QStringLiteral("signature"));
        dialog.show();
        // The ink is set before there is anything to draw, so what is added later has to pick it
        // up.
        dialog.set_ink(to_rgb(light));
        dialog.tabs->setCurrentIndex(tab);
        if (tab == 0) {
            // A press, a move and a release make a line from (40, 60) to (200, 100), long and
            // thick enough to leave fully opaque pixels in its middle.
            QTest::mousePress(dialog.pad, Qt::LeftButton, {}, QPoint(40, 60));
            QTest::mouseMove(dialog.pad, QPoint(200, 100));
            QTest::mouseRelease(dialog.pad, Qt::LeftButton, {}, QPoint(200, 100));
        } else if (tab == 1) {
            dialog.typed->setText(QStringLiteral("Ada"));
        } else {
            dialog.use_image(scribble_png());
        }
        const QByteArray png = dialog.build_png();
        // For the import this means that the scribble's black was replaced by the ink and that no
        // white paper stayed opaque. In the other two cases no darkened or blended shade may be
        // left at full opacity.
        EXPECT_EQ(solid_colors(png), QSet<QRgb>{light.rgb() & 0xffffff});
    }
}

TEST_F(SignatureDialogsTest, BadPicturesAreRefusedAndThePictureChosenBeforeStays)
{
    SignatureCaptureDialog dialog(QStringLiteral("signature"));
    dialog.tabs->setCurrentIndex(2);
    // A good picture goes in first: the cases below must leave something in place, not just fail
    // on an empty tab.
    dialog.use_image(scribble_png());
    EXPECT_TRUE(dialog.error_line->text().isEmpty());
    const QByteArray before = dialog.build_png();

    QImage blank(120, 60, QImage::Format_RGB32);
    blank.fill(Qt::white);
    // A header promising 10000 x 10000 pixels.
    const QByteArray huge("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x27"
                          "\x10\x00\x00\x27\x10\x08\x06\x00\x00\x00\xba\x4e\x62\x27\x00\x00\x00\x00\x49"
                          "\x45\x4e\x44\xae\x42\x60\x82",
                          45);
    // The length 45 is passed with the bytes above because they contain zeros, and a plain C
    // string would end at the first one. The last message stops after its colon, since the reason
    // that follows can vary; hence the startsWith() below.
    const QList<std::pair<QByteArray, QString>> cases{
        {image_png(blank), QStringLiteral("The image looks empty (no ink found).")},
        {huge, QStringLiteral("The picture is too large (10000 x 10000 pixels).")},
        {QByteArray("not a picture"), QStringLiteral("That image couldn't be read: ")},
    };
    for (const auto& [bytes, message] : cases) {
        dialog.use_image(bytes);
        EXPECT_TRUE(dialog.error_line->text().startsWith(message)) << dialog.error_line->text().toStdString();
        // Comparing the built bytes, not just the error text, catches a refused picture that
        // replaced the earlier one.
        EXPECT_EQ(dialog.build_png(), before);
    }

    // The file picker's choice goes the same way; a file that can't be opened says so.
    dialogs->files_to_open = {dir.filePath(QStringLiteral("missing.png"))};
    dialog.choose_image();
    EXPECT_TRUE(dialog.error_line->text().startsWith(QStringLiteral("That image couldn't be read: ")));
    EXPECT_EQ(dialog.build_png(), before);
}

TEST_F(SignatureDialogsTest, TheManagerListsDefaultsAndChangesTheLibrary)
{
    open_window();
    signing::SignatureLibrary& library = *w->signature_library;
    const QByteArray png = signing::render_typed(QStringLiteral("Ada"));
    // The order of the three calls matters: the list shows the entry added last at the top, and a
    // new entry takes over as default of its kind.
    const auto older = library.add(png, QStringLiteral("signature"), QStringLiteral("Old"));
    library.add(png, QStringLiteral("initials"), QStringLiteral("AL"));
    const auto newer = library.add(png, QStringLiteral("signature"), QStringLiteral("New"));

    SignatureManagerDialog manager(w, w->markup);
    EXPECT_EQ(manager.windowTitle(), QStringLiteral("Signatures and Initials"));
    const auto rows = [&] {
        QStringList out;
        for (int row = 0; row < manager.list->count(); ++row)
            out.append(manager.list->item(row)->text());
        return out;
    };
    // "New" took the default from "Old", while "AL" keeps its own mark because signatures and
    // initials each have a default.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("New (signature)  ✓ default"), QStringLiteral("AL (initials)  ✓ default"),
                                   QStringLiteral("Old (signature)")}));
    EXPECT_FALSE(manager.use_default->isEnabled());
    EXPECT_FALSE(manager.list->item(0)->icon().isNull());

    // Row 2 is "Old", the one entry without the mark, so there is now a default to change.
    manager.list->setCurrentRow(2);
    EXPECT_TRUE(manager.use_default->isEnabled());
    manager.use_default->click();
    EXPECT_EQ(rows().first(), QStringLiteral("Old (signature)  ✓ default"));
    // "Old" went from row 2 to row 0. The selection has to follow the entry by its id, or the next
    // button would act on whichever entry took the old row.
    EXPECT_EQ(manager.list->currentItem()->data(Qt::UserRole).toString(), older.sig_id);

    // Change Color opens at the entry's ink and repaints it.
    dialogs->colors = {QColor(QStringLiteral("#800000"))};
    manager.change_color->click();
    EXPECT_TRUE(dialogs->prompts.last().startsWith(QStringLiteral("Signature Color|")));
    // The entry is fetched again by id, because the older variable was filled before the repaint.
    // The id itself survives the colour change.
    EXPECT_EQ(solid_colors(library.png(library.get(older.sig_id))), QSet<QRgb>{qRgb(128, 0, 0) & 0xffffff});
    EXPECT_EQ(manager.list->currentItem()->data(Qt::UserRole).toString(), older.sig_id);

    // Delete asks first; Cancel keeps the entry.
    const auto select = [&](const QString& sig_id) {
        for (int row = 0; row < manager.list->count(); ++row)
            if (manager.list->item(row)->data(Qt::UserRole).toString() == sig_id)
                manager.list->setCurrentRow(row);
    };
    select(newer.sig_id);
    // No answer has been queued for the message box, which counts as a refusal, so all three
    // entries remain.
    manager.remove->click();
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Delete Signature"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Delete this saved signature from your profile?"));
    EXPECT_EQ(library.items().size(), 3);
    dialogs->answers = {QMessageBox::Yes};
    select(newer.sig_id);
    manager.remove->click();
    EXPECT_EQ(library.items().size(), 2);
    // Looking up a deleted id throws; it doesn't return an empty entry, so code that holds on to
    // an id must expect this.
    EXPECT_THROW(library.get(newer.sig_id), PdfError);

    // A cancelled New Signature leaves the list as it was.
    const QStringList before = rows();
    when_modal<SignatureCaptureDialog>([](SignatureCaptureDialog* d) { d->reject(); });
    manager.new_signature->click();
    EXPECT_EQ(rows(), before);

    // A long name with its default mark shows whole, without scrolling sideways.
    library.add(png, QStringLiteral("signature"), QStringLiteral("Signature of Ada Lovelace"));
    // A second manager is built after the long name was added, so its width is worked out with
    // that entry in the list.
    SignatureManagerDialog wide(w, w->markup);
    wide.show();
    // Scroll bar ranges are only settled once the window has been laid out on screen. A maximum of
    // 0 then means that there is nothing to scroll to sideways.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&wide));
    EXPECT_TRUE(wide.list->item(0)->text().endsWith(QStringLiteral("\u2713 default")));
    EXPECT_EQ(wide.list->horizontalScrollBar()->maximum(), 0);
}

}  // namespace
}  // namespace vivuruzoriz::test
