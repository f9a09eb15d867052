// The stamp editor, the Stamps and Seals manager, the Stamp menu, the palette and the
// clipboard picture as a stamp, in a real window with a private profile.
#include "core/editing/page_images.h"
#include "core/markup/markup.h"
#include "core/markup/stamps.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "ui/editing/clipboard_tools.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/stamp_dialogs.h"
#include "ui/markup/stamp_ui.h"
#include "ui/viewer/page_view.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QWidgetAction>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Opaque white paper with a red disc set 2 pixels in from the edges. The size is the caller's
// choice, since the clipboard test depends on exact pixel counts.
QImage seal_image(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setBrush(Qt::red);
    painter.drawEllipse(QRect(2, 2, width - 4, height - 4));
    return image;
}

// Tests build on open_window(), then reach the stamp library, the menu and the palette through w.
// Answers for file, text, colour and message boxes are queued on dialogs before the action that
// asks for them.
class StampUiTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    // Placing a stamp needs an open page; the editor and picture tests pass false and do without.
    // A failed ASSERT in here leaves only this helper, not the test that called it.
    void open_window(bool with_document = true)
    {
        w = make_window();
        if (with_document) {
            ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"), 1)));
        }
        flush();
    }
    // The texts of the menu's entries; a picture row reads "[id]", a separator "-".
    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* action : menu->actions()) {
            // The separator test comes first, then the cast: a picture row is a QWidgetAction and
            // is identified by the stamp id in its data, so the expected lists don't depend on its
            // text.
            if (action->isSeparator())
                out.append(QStringLiteral("-"));
            else if (qobject_cast<QWidgetAction*>(action))
                out.append(QStringLiteral("[%1]").arg(action->data().toString()));
            else
                out.append(action->text());
        }
        return out;
    }
    // Looks at the top level only and returns the first exact match, or null. Callers that
    // dereference the result directly rely on the entry being there.
    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    // Takes a point in page item coordinates and turns it into a viewport position, so the same
    // numbers hit the same spot of the page at whatever zoom or scroll position the window has.
    void click_page(QPointF shown)
    {
        const QPoint at = w->view->mapFromScene(w->view->page_item(0)->mapToScene(shown));
        QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {}, at);
        flush();
    }
};

TEST_F(StampUiTest, ACustomStampIsSavedInStampsJsonAndPlacedFromTheMenu)
{
    open_window();
    // Installed before the action is triggered, because the editor is modal and trigger() returns
    // only after it has closed.
    when_modal<StampEditorDialog>([](StampEditorDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Text Stamp"));
        EXPECT_EQ(d->main_text->text(), QStringLiteral("CHECKED"));
        EXPECT_EQ(d->second_line->text(), QStringLiteral("{date}"));
        d->main_text->setText(QStringLiteral("  paid in full "));
        // The default {date} has to go first, otherwise the token button would add {user} to it
        // and the saved line would hold both.
        d->second_line->clear();
        d->token_buttons[2]->click();  // {user}
        d->save_button->click();
    });
    w->stamp_ui->act_create_text->trigger();

    ASSERT_EQ(w->stamp_library->custom.size(), 1);
    const StampSpec made = w->stamp_library->custom.first();
    // The name is made from the main text: "  paid in full " is trimmed and each word capitalised.
    // The stamp's own line is trimmed too but keeps its lower case, and {user} is stored as a
    // token, not replaced by a name.
    EXPECT_EQ(made.name, QStringLiteral("Paid In Full"));
    EXPECT_EQ(made.lines, (QStringList{QStringLiteral("paid in full"), QStringLiteral("{user}")}));
    EXPECT_EQ(made.style, QStringLiteral("tile"));

    // The library file in the profile's stamps folder.
    QFile file(QDir(w->profile.stamps_dir()).filePath(QStringLiteral("stamps.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(root.value(QStringLiteral("version")).toInt(), 1);
    // The size is asserted before first() is called below, which is not allowed on an empty array.
    ASSERT_EQ(root.value(QStringLiteral("stamps")).toArray().size(), 1);
    const QJsonObject stored = root.value(QStringLiteral("stamps")).toArray().first().toObject();
    EXPECT_EQ(stored.value(QStringLiteral("name")).toString(), QStringLiteral("Paid In Full"));
    // The id on disk must equal the one in memory, since the settings and the menu refer to a
    // stamp by its id.
    EXPECT_EQ(stored.value(QStringLiteral("stamp_id")).toString(), made.stamp_id);

    // The Stamp menu's Custom submenu holds it; choosing it arms the placement.
    QMenu menu;
    w->stamp_ui->fill_menu(&menu);
    QAction* custom = entry(&menu, QStringLiteral("Custom"));
    ASSERT_TRUE(custom && custom->menu());
    // The fresh profile holds just the stamp made above, so first() below can only be that one.
    ASSERT_EQ(custom->menu()->actions().size(), 1);
    QAction* row = custom->menu()->actions().first();
    EXPECT_TRUE(row->isEnabled());
    // Triggering the row puts nothing on the page yet. It leaves a pending source, and the click
    // that follows turns this into a markup item.
    row->trigger();
    EXPECT_TRUE(w->markup->has_pending_source());
    click_page(QPointF(200, 300));
    const QList<MarkupItem> items = list_markup(*w->session());
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].kind, Kind::STAMP);
    // Placing from the menu also records the stamp as the current one, which the menu shows in its
    // first row.
    EXPECT_EQ(w->settings->last_stamp, made.stamp_id);

    // Saved, the file holds a stamp annotation that another reader accepts.
    const QString saved = dir.filePath(QStringLiteral("stamped.pdf"));
    ASSERT_TRUE(w->save_as(saved));
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is not installed";
    EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), saved}), 0);
    QByteArray json;
    // The JSON form writes the file's dictionaries as text, so the annotation's subtype can be
    // found with a plain search. The search depends on qpdf's spacing around the colon.
    ASSERT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), saved}, &json), 0);
    EXPECT_TRUE(json.contains("\"/Subtype\": \"/Stamp\""));
}

TEST_F(StampUiTest, TheEditorRefusesABlankMainTextAndDescribesItsRecord)
{
    open_window(false);
    // The editor gets a copy of the built-in record, so nothing typed here reaches the library
    // unless it is saved.
    StampSpec base = w->stamp_library->get(QStringLiteral("builtin-approved"));
    StampEditorDialog editor(w, base);
    editor.show();
    // Three blanks count as no text. The editor still describes a drawable stamp from the second
    // line, as the next checks show, but saving insists on a main text.
    editor.main_text->setText(QStringLiteral("   "));
    editor.second_line->setText(QStringLiteral("second"));
    // The second line alone is the stamp's only (large) line.
    EXPECT_EQ(editor.spec().lines, QStringList{QStringLiteral("second")});
    // big is the index of the large line. With the blank main line dropped, "second" has moved up
    // to index 0.
    EXPECT_EQ(editor.spec().big, 0);
    EXPECT_FALSE(editor.preview->pixmap().isNull());
    // The preview was fine a moment ago, so this refusal comes from the save rule and not from a
    // drawing error.
    editor.save_button->click();
    EXPECT_EQ(editor.error_line->text(), QStringLiteral("Enter the stamp's main text."));
    EXPECT_TRUE(editor.isVisible());

    // Nothing typed at all: the drawing error shows and the preview clears.
    editor.second_line->clear();
    // No button was pressed: editing the field alone redraws the preview and replaces the earlier
    // save error.
    EXPECT_EQ(editor.error_line->text(), QStringLiteral("The stamp has no text."));
    EXPECT_TRUE(editor.preview->pixmap().isNull());
    // With no text to make a name from, the record keeps the name it was opened with.
    EXPECT_EQ(editor.spec().name, base.name);

    // Font, Bold and Border only matter to the classic look.
    editor.style->setCurrentIndex(editor.style->findData(QStringLiteral("tile")));
    EXPECT_FALSE(editor.font->isEnabled());
    // While the tile look is chosen, the disabled font box has no say and the record carries the
    // font "stamp".
    EXPECT_EQ(editor.spec().font, QStringLiteral("stamp"));
    editor.style->setCurrentIndex(editor.style->findData(QStringLiteral("classic")));
    EXPECT_TRUE(editor.border->isEnabled());
    editor.rotation->setValue(-15);
    editor.opacity->setValue(40);
    EXPECT_EQ(editor.spec().rotation, -15.0);
    // The box works in percent and the record in fractions: 40 becomes 0.4.
    EXPECT_DOUBLE_EQ(editor.spec().opacity, 0.4);
}

TEST_F(StampUiTest, ACopyOfABuiltInBecomesClassicAndLosesItsTintWithANewColor)
{
    open_window(false);
    const StampSpec sign_here = w->stamp_library->get(QStringLiteral("builtin-sign-here"));
    ASSERT_EQ(sign_here.style, QStringLiteral("flag"));
    StampEditorDialog flag(w, sign_here);
    // The flag look isn't kept in the editor: it opens on classic instead, and the record it
    // describes has to agree with the box.
    EXPECT_EQ(flag.style->currentData().toString(), QStringLiteral("classic"));
    EXPECT_EQ(flag.spec().style, QStringLiteral("classic"));

    const StampSpec tiled = w->stamp_library->get(QStringLiteral("builtin-approved"));
    // A precondition: if this stamp had no tint, the last check of the test would pass without
    // proving anything.
    ASSERT_FALSE(tiled.tint.isEmpty());
    StampEditorDialog editor(w, tiled);
    // Just opening the editor must not lose the tint; only a new colour does that.
    EXPECT_EQ(editor.spec().tint, tiled.tint);
    EXPECT_EQ(editor.color_button->text(), stamp_qcolor(tiled.color).name().toUpper());
    dialogs->colors = {QColor(QStringLiteral("#336699"))};
    editor.color_button->click();
    EXPECT_EQ(editor.color_button->text(), QStringLiteral("#336699"));
    // The tint belonged to the old colour, so choosing another one empties it.
    EXPECT_TRUE(editor.spec().tint.isEmpty());
}

TEST_F(StampUiTest, TheManagerGuardsBuiltInsDuplicatesDeletesAndImportsSeals)
{
    open_window();
    StampManagerDialog manager(w, w->markup);
    // The private profile starts without custom stamps, so the list is exactly the built-in table,
    // in the same order.
    EXPECT_EQ(manager.list->count(), BUILTIN_STAMPS.size());
    EXPECT_EQ(manager.list->item(0)->text(), BUILTIN_STAMPS.first().name + QStringLiteral("  (built-in)"));
    EXPECT_FALSE(manager.place_button->isEnabled());

    // populate() fills the list again and selects the given id, and the buttons follow that
    // selection.
    manager.populate(QStringLiteral("builtin-approved"));
    // Built-ins can be placed and copied but not edited or deleted, so duplicating is the way to a
    // version that can be changed.
    EXPECT_FALSE(manager.edit_button->isEnabled());
    EXPECT_FALSE(manager.delete_button->isEnabled());
    EXPECT_TRUE(manager.duplicate_button->isEnabled());
    EXPECT_TRUE(manager.place_button->isEnabled());
    manager.duplicate_button->click();
    ASSERT_EQ(w->stamp_library->custom.size(), 1);
    const StampSpec copy = w->stamp_library->custom.first();
    EXPECT_EQ(copy.name, QStringLiteral("Approved (copy)"));
    // The copy moves to the Custom category, whatever group the original belonged to.
    EXPECT_EQ(copy.category, QStringLiteral("Custom"));
    // The selection goes to the copy, so Edit and Delete below act on it and not on the built-in.
    EXPECT_EQ(manager.list->currentItem()->text(), QStringLiteral("Approved (copy)"));
    EXPECT_TRUE(manager.edit_button->isEnabled());
    EXPECT_TRUE(manager.delete_button->isEnabled());

    // No answer is queued, so the box counts as declined and the stamp stays. With Yes queued, the
    // same click deletes it.
    manager.delete_button->click();
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Delete Stamp"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Delete “Approved (copy)” from your stamps?"));
    EXPECT_EQ(w->stamp_library->custom.size(), 1);
    dialogs->answers = {QMessageBox::Yes};
    manager.delete_button->click();
    EXPECT_TRUE(w->stamp_library->custom.isEmpty());

    // A seal named after its file when the name is left blank.
    dialogs->files_to_open = {write_file(dir, QStringLiteral("Company Seal.png"), image_png(seal_image(300, 200)))};
    // A name of blanks only is treated like an empty one and falls back to the file name without
    // its extension, the same text the prompt offered.
    dialogs->texts = {QStringLiteral("  ")};
    const std::optional<StampSpec> seal = manager.import_seal();
    ASSERT_TRUE(seal);
    EXPECT_EQ(dialogs->prompts.last(), QStringLiteral("Seal Name|Company Seal"));
    EXPECT_EQ(seal->name, QStringLiteral("Company Seal"));
    EXPECT_EQ(seal->kind, QStringLiteral("image"));
    // The record stores just a file name, which is resolved against the seals folder, so the
    // picture itself must have been copied there.
    EXPECT_TRUE(QFile::exists(QDir(w->stamp_library->seals_path()).filePath(seal->image)));
    // The imported seal is now selected, and a picture stamp can't be duplicated, unlike the
    // built-in text stamp above.
    EXPECT_FALSE(manager.duplicate_button->isEnabled());

    // Pictures that can't be used are reported under "Import Seal" and nothing is saved.
    const QByteArray huge("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x27"
                          "\x10\x00\x00\x27\x10\x08\x06\x00\x00\x00\xba\x4e\x62\x27\x00\x00\x00\x00\x49"
                          "\x45\x4e\x44\xae\x42\x60\x82",
                          45);
    const QList<std::pair<QByteArray, QString>> bad{
        {huge, QStringLiteral("The picture is too large (10000 x 10000 pixels).")},
        {QByteArray("no picture here"), QStringLiteral("That image couldn't be read: ")},
    };
    // The count has to stay at 1, the seal imported above, so a rejected picture leaves no record
    // behind.
    for (const auto& [bytes, message] : bad) {
        dialogs->files_to_open = {write_file(dir, QStringLiteral("bad.png"), bytes)};
        dialogs->texts = {QStringLiteral("Bad")};
        EXPECT_FALSE(manager.import_seal());
        EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Import Seal"));
        EXPECT_TRUE(dialogs->boxes.last().text.startsWith(message)) << dialogs->boxes.last().text.toStdString();
        EXPECT_EQ(w->stamp_library->custom.size(), 1);
    }
    // Cancelling the name prompt imports nothing.
    dialogs->files_to_open = {write_file(dir, QStringLiteral("other.png"), image_png(seal_image(50, 50)))};
    EXPECT_FALSE(manager.import_seal());
    EXPECT_EQ(w->stamp_library->custom.size(), 1);
}

TEST_F(StampUiTest, TheStampMenuListsTheCurrentStampFavoritesAndGroups)
{
    open_window();
    // Both settings must be in place before fill_menu() reads them. The first favourite is an old
    // id that still leads to a stamp, and the second matches none.
    w->settings->stamp_favorites = {QStringLiteral("builtin-didavavu-confidential"), QStringLiteral("gone-for-good")};
    w->settings->last_stamp = QStringLiteral("builtin-company-confidential");
    QMenu menu;
    w->stamp_ui->fill_menu(&menu);
    // The first row is the current stamp. The row after the separator is the favourite, found
    // through its old id, while "gone-for-good" is left out without an empty row. No "Custom"
    // group appears because the library has no custom stamps.
    EXPECT_EQ(entries(&menu),
              (QStringList{QStringLiteral("[builtin-company-confidential]"), QStringLiteral("-"),
                           QStringLiteral("[builtin-company-confidential]"), QStringLiteral("-"),
                           QStringLiteral("Dynamic"), QStringLiteral("Sign Here"), QStringLiteral("Standard Business"),
                           QStringLiteral("-"), QStringLiteral("Add Current Stamp to Favorites"),
                           QStringLiteral("Remove Current Stamp from Favorites"), QStringLiteral("Show Stamp Names"),
                           QStringLiteral("-"), QStringLiteral("Paste Clipboard Image as Stamp Tool"),
                           QStringLiteral("Custom Stamps"), QStringLiteral("Stamps Palette")}));
    // The old id doesn't count as the current stamp's.
    EXPECT_TRUE(entry(&menu, QStringLiteral("Add Current Stamp to Favorites"))->isEnabled());
    EXPECT_FALSE(entry(&menu, QStringLiteral("Remove Current Stamp from Favorites"))->isEnabled());
    entry(&menu, QStringLiteral("Add Current Stamp to Favorites"))->trigger();
    // The new id is added at the end, after the two ids already stored.
    EXPECT_EQ(w->settings->stamp_favorites.last(), QStringLiteral("builtin-company-confidential"));
    // Written at once.
    EXPECT_EQ(storage::load_settings(w->profile.settings_dir()).stamp_favorites, w->settings->stamp_favorites);

    // Names off: picture rows without text, the name as tooltip.
    auto* row = qobject_cast<QWidgetAction*>(menu.actions().first());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->toolTip(), QStringLiteral("Company Confidential"));
    // One label is the picture alone. Once names are switched on below, the same row has two.
    EXPECT_EQ(row->defaultWidget()->findChildren<QLabel*>().size(), 1);

    // A deleted last stamp: no first row, both favourite commands disabled.
    w->settings->last_stamp = QStringLiteral("deleted-stamp");
    w->settings->show_stamp_names = true;
    // The same menu is filled a second time, so the old entries have to be replaced. entry()
    // returns the first match, and a leftover "Add" command would still be enabled.
    w->stamp_ui->fill_menu(&menu);
    // With no current stamp to show, the menu starts directly with the favourites.
    EXPECT_EQ(entries(&menu).first(), QStringLiteral("[builtin-company-confidential]"));
    EXPECT_FALSE(entry(&menu, QStringLiteral("Add Current Stamp to Favorites"))->isEnabled());
    EXPECT_FALSE(entry(&menu, QStringLiteral("Remove Current Stamp from Favorites"))->isEnabled());
    row = qobject_cast<QWidgetAction*>(menu.actions().first());
    EXPECT_EQ(row->defaultWidget()->findChildren<QLabel*>().size(), 2);

    // Rows are disabled without a document.
    w->close_document();
    w->stamp_ui->fill_menu(&menu);
    EXPECT_FALSE(menu.actions().first()->isEnabled());
}

TEST_F(StampUiTest, ClipboardPicturesBecomeSealsAtThreeQuarterPointPerPixelUpTo216)
{
    open_window();
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("just words"));
    EXPECT_FALSE(w->stamp_ui->paste_clipboard_stamp());
    // Checked first because last() must not be called on an empty list.
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Paste Clipboard Image as Stamp Tool"));
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("There's no picture on the clipboard. Copy an image first."));

    // Longer side in pixels -> longer side in points; big pictures are scaled down before
    // they are encoded, and keep the size their pixels give.
    const QList<std::tuple<int, int, double>> cases{{1000, 500, 216.0}, {100, 40, 75.0}, {5000, 2500, 216.0}};
    for (const auto& [width, height, points] : cases) {
        SCOPED_TRACE(width);
        clipboard->setImage(seal_image(width, height));
        ASSERT_TRUE(w->stamp_ui->paste_clipboard_stamp());
        const QSizeF size = w->markup->pending_size();
        EXPECT_NEAR(size.width(), points, 0.01);
        // The height follows the picture's proportions: 100 x 40 pixels gives 75 x 30 points. The
        // wider tolerance of half a point leaves room for rounding to whole pixels.
        EXPECT_NEAR(size.height(), points * height / width, 0.5);
        // Clears the tool, so the next case starts afresh and can't be measured against this one's
        // pending stamp.
        w->markup->set_tool(nullptr);
    }
    // A pasted picture is only armed for placing; it doesn't enter the saved library.
    EXPECT_TRUE(w->stamp_library->custom.isEmpty());
}

TEST_F(StampUiTest, PicturesOfPastMinutesAreDropped)
{
    open_window(false);
    QDateTime clock(QDate(2026, 12, 15), QTime(9, 0, 10));
    // The lambda holds clock by reference, so the assignments below move the time that the stamp
    // code sees without any waiting.
    w->stamp_ui->now = [&] { return clock; };
    const StampSpec revised = w->stamp_library->get(QStringLiteral("builtin-revised"));
    const StampSpec approved = w->stamp_library->get(QStringLiteral("builtin-approved"));
    const QPixmap first = w->stamp_ui->picture(revised, 170, 46);
    EXPECT_FALSE(first.isNull());
    w->stamp_ui->picture(approved, 170, 46);
    w->stamp_ui->picture(approved, 150, 56);
    // Stamp and size both count: two stamps at 170 x 46 and one of them again at 150 x 56 make
    // three pictures.
    EXPECT_EQ(w->stamp_ui->cached_pictures(), 3);
    // Within the minute the same picture comes back.
    clock = clock.addSecs(40);
    // It is now 9:00:50. Equal cache keys mean the very same pixmap was handed out, not a new
    // drawing that looks alike.
    EXPECT_EQ(w->stamp_ui->picture(revised, 170, 46).cacheKey(), first.cacheKey());
    // 9:01:10 is a new minute although only 60 seconds have passed in total. The next request
    // drops the three older pictures and keeps just its own.
    clock = clock.addSecs(20);
    w->stamp_ui->picture(revised, 170, 46);
    EXPECT_EQ(w->stamp_ui->cached_pictures(), 1);
}

TEST_F(StampUiTest, ThePaletteShowsAGroupAndPlacesTheClickedStamp)
{
    open_window();
    // The palette isn't modal, so trigger() returns at once and the test can work with the open
    // palette directly, without a modal handler.
    w->stamp_ui->act_palette->trigger();
    StampsPalette* palette = w->stamp_ui->palette;
    ASSERT_TRUE(palette);
    EXPECT_EQ(palette->windowTitle(), QStringLiteral("Stamps"));
    EXPECT_FALSE(palette->isModal());
    EXPECT_EQ(palette->groups->currentText(), QStringLiteral("Standard Business"));
    int business = 0;
    // The expected number is counted from the built-in table, so adding a stamp to this group
    // doesn't break the test.
    for (const StampSpec& stamp : BUILTIN_STAMPS)
        business += stamp.category == QStringLiteral("Standard Business");
    ASSERT_EQ(palette->stamps->count(), business);
    QListWidgetItem* first = palette->stamps->item(0);
    // Stamp names are off by default, so an item shows just its picture and the name moves to the
    // tooltip.
    EXPECT_TRUE(first->text().isEmpty());
    EXPECT_FALSE(first->toolTip().isEmpty());

    palette->groups->setCurrentText(QStringLiteral("Favorites"));
    // A fresh profile has no favourites, so the group is offered but empty.
    EXPECT_EQ(palette->stamps->count(), 0);
    palette->groups->setCurrentText(QStringLiteral("Sign Here"));
    // The list has just been refilled; pending events are handled first so that the item's
    // rectangle is up to date.
    flush();
    QListWidgetItem* item = palette->stamps->item(0);
    // The rectangle is in viewport coordinates, so the click below goes to the viewport and not to
    // the list widget.
    const QRect box = palette->stamps->visualItemRect(item);
    QTest::mouseClick(palette->stamps->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(w->markup->has_pending_source());
    // The item carries the stamp's id in Qt::UserRole, and clicking it records the current stamp
    // just as the menu does.
    EXPECT_EQ(w->settings->last_stamp, item->data(Qt::UserRole).toString());
    // The palette stays open after a choice, so several stamps can be placed one after another.
    EXPECT_TRUE(palette->isVisible());
}

}  // namespace
}  // namespace vivuruzoriz::test
