// The frame: fixed object names, construction state, saved window state, full screen,
// Read Mode, dropped files, the side panel's side and keeping the window in sight.
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "qtest_checks.h"
#include "ui/markup/comments_panel.h"
#include "ui/pages/side_panel.h"
#include "ui/protection/redaction_panel.h"
#include "ui/services/document.h"
#include "ui/shell/document_tabs.h"
#include "ui/shell/window_options.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"

#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QUndoView>
#include <QUrl>

namespace vivuruzoriz::test {
namespace {

// Creates main windows and checks their bars, docks and tools, the settings they save and the
// state they take back from a profile folder. Tests of saved state either write a Settings record
// before creating the window, or close one window and then create the next, so the order of these
// steps matters. Input reaches the window through triggered actions, direct method calls and
// events sent to it, and the results are read from its widgets or from the settings on disk.
class MainWindowFrameTest : public MainWindowTest {
protected:
    // The caller owns the result. Drag and drop events only point to their mime data, so the tests
    // hold it in a unique_ptr that outlives the events.
    static QMimeData* urls(const QStringList& paths)
    {
        auto* mime = new QMimeData;
        QList<QUrl> list;
        for (const QString& path : paths)
            list.append(QUrl::fromLocalFile(path));
        mime->setUrls(list);
        return mime;
    }

    // Tests that read the settings back from disk, or build the next window from them, rely on
    // both steps having run.
    void close_and_save(MainWindow* w)
    {
        w->close();
        flush();
    }
};

TEST_F(MainWindowFrameTest, BarsAndDocksHaveTheirFixedNamesAndStartHidden)
{
    MainWindow* w = make_window();
    for (const char* name : {"mainToolbar", "textFormatBar", "findToolbar", "toolStrip", "navRail"})
        EXPECT_NE(w->findChild<QToolBar*>(QLatin1String(name)), nullptr) << name;
    const std::pair<const char*, const char*> docks[] = {
        {"redactionDock", "Redaction"},     {"commentsDock", "Comments"},     {"formsDock", "Fill Form"},
        {"signaturesDock", "Signatures"},   {"editPdfDock", "Edit PDF"},      {"prepareFormDock", "Prepare Form"},
        {"historyDock", "Undo History"},    {"attachmentsDock", "Attachments"},
    };
    for (const auto& [name, title] : docks) {
        auto* dock = w->findChild<QDockWidget*>(QLatin1String(name));
        ASSERT_NE(dock, nullptr) << name;
        EXPECT_EQ(dock->windowTitle(), QLatin1String(title));
        // isHidden reads the dock's own hidden state, so the check does not depend on whether the
        // window itself is showing.
        EXPECT_TRUE(dock->isHidden()) << name;
        EXPECT_EQ(w->dockWidgetArea(dock), Qt::RightDockWidgetArea);
    }
    // List equality also compares order, so this fixes the sequence of the tool docks. The history
    // and attachments docks are not among them.
    EXPECT_EQ(w->tool_panel_docks(),
              (QList<QDockWidget*>{w->_redact_dock, w->_comments_dock, w->_forms_dock, w->_signatures_dock,
                                   w->_edit_dock, w->_form_design_dock}));
    EXPECT_EQ(w->findChild<QSplitter*>(QStringLiteral("centralSplitter")), w->central_splitter);
    EXPECT_EQ(w->findChild<QTabBar*>(QStringLiteral("documentTabs")), w->tabs);
    EXPECT_EQ(w->undo_view->emptyLabel(), QStringLiteral("(as opened or last saved)"));
    EXPECT_EQ(w->zoom_combo->count(), 10);
    EXPECT_EQ(w->zoom_combo->itemText(0), QStringLiteral("Fit width"));
    EXPECT_EQ(w->zoom_combo->itemText(9), QStringLiteral("400%"));
    EXPECT_FALSE(w->page_spin->isEnabled());
    // A window from make_window() has no autosave here, while the one built directly with a
    // recovery folder in OddSavedValuesFallBackAndThePageAreaKeepsItsRoom does.
    EXPECT_EQ(w->autosave, nullptr);
    // 1200x850, or nine tenths of a smaller screen each way.
    const QRect area = w->screen()->availableGeometry();
    // An available area of 1920x1080 gives 1200x850, since nine tenths would be 1728x972. An area
    // of 1024x768 gives 921x691 after integer division.
    EXPECT_EQ(w->size(), QSize(std::min(1200, area.width() * 9 / 10), std::min(850, area.height() * 9 / 10)));
    // The newest window stands last in the shared window list.
    EXPECT_EQ(MainWindow::_windows.last().data(), w);
}

// Search fields in bars and panels that start hidden get their clear button once shown,
// and it empties the field.
TEST_F(MainWindowFrameTest, SearchFieldsOfHiddenPanelsClearOnceShown)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    // Each entry holds a name for the failure trace, the step that brings the field into view, and
    // the field itself.
    const std::tuple<const char*, std::function<void()>, QLineEdit*> fields[] = {
        {"find bar", [w] { w->act_find->trigger(); }, w->find_bar->field},
        {"redaction", [w] { w->command_actions().act_redact_find->trigger(); }, w->redaction_panel->search_edit},
        {"comments", [w] { w->show_comments_panel(); }, w->comments_panel->search},
    };
    for (const auto& [name, open, field] : fields) {
        SCOPED_TRACE(name);
        open();
        // Waits for the field, because a panel may become visible only after further events have
        // been handled.
        QTRY_VERIFY(field->isVisible());
        EXPECT_TRUE(field->isClearButtonEnabled());
        // Qt shows the clear button only while the field holds text, so the text has to go in
        // before the click.
        field->setText(QStringLiteral("needle"));
        // The clear button is a QToolButton that QLineEdit creates as its own child, which is why
        // it is looked up through the field.
        auto* clear = field->findChild<QToolButton*>();
        ASSERT_NE(clear, nullptr);
        QTest::mouseClick(clear, Qt::LeftButton);
        EXPECT_TRUE(field->text().isEmpty());
    }
}

TEST_F(MainWindowFrameTest, OddSavedValuesFallBackAndThePageAreaKeepsItsRoom)
{
    storage::Settings settings;
    // The theme and the panel name are values the window does not accept and replaces with
    // "system" and "pages". The side "right" is valid and is kept.
    settings.theme = QStringLiteral("neon");
    settings.side_panel = QStringLiteral("outline");
    settings.side_panel_width = 1150;
    settings.side_panel_side = QStringLiteral("right");
    QDir().mkpath(profile_dir);
    // The record has to be on disk before the constructor runs, because the window takes its
    // settings from the profile folder.
    storage::save_settings(settings, profile_dir);
    auto* w = new MainWindow(profile_dir, dir.filePath(QStringLiteral("recovery")));
    w->show();
    EXPECT_TRUE(w->theme_actions[QStringLiteral("system")]->isChecked());
    EXPECT_EQ(w->settings->theme, QStringLiteral("system"));
    EXPECT_EQ(w->side_panel->current, QStringLiteral("pages"));
    EXPECT_NE(w->autosave, nullptr);
    // Index 1 puts the panel after the page area in the splitter, which is the right side.
    EXPECT_EQ(w->central_splitter->indexOf(w->side_panel), 1);
    w->open_file(pdf(QStringLiteral("a.pdf")));
    QCoreApplication::processEvents();
    // The saved width of 1150 must give way so that 300 pixels stay free for the rest: in a window
    // 1200 wide the panel may take at most 900.
    EXPECT_LE(w->side_panel->width(), w->width() - 300);
    EXPECT_TRUE(w->side_panel->actions[QStringLiteral("pages")]->isEnabled());
    w->close_document();
    // Without a document there are no pages to list, so the button is disabled and the panel
    // shuts.
    EXPECT_FALSE(w->side_panel->actions[QStringLiteral("pages")]->isEnabled());
    EXPECT_FALSE(w->side_panel->is_open());
}

TEST_F(MainWindowFrameTest, ClosingSavesStateVersionSevenAndItComesBack)
{
    MainWindow* w = make_window();
    w->act_history_panel->trigger();
    w->_redact_dock->show();  // a tool panel: never restored, since no tool is open
    w->main_toolbar->hide();
    w->resize(700, 600);
    close_and_save(w);
    const storage::Settings saved = storage::load_settings(profile_dir);
    // Both values must have been written, or the second window would have nothing to restore and
    // the checks below would say little.
    ASSERT_FALSE(saved.window_state.isEmpty());
    ASSERT_FALSE(saved.window_geometry.isEmpty());

    MainWindow* again = make_window();
    // isVisibleTo asks whether the dock would show once its window does, so the result does not
    // hang on the window being on screen.
    EXPECT_TRUE(again->_history_dock->isVisibleTo(again));
    EXPECT_TRUE(again->main_toolbar->isHidden());
    // The menu entry must follow the restored toolbar, or its next use would toggle from the wrong
    // state.
    EXPECT_FALSE(again->act_toggle_toolbars->isChecked());
    EXPECT_TRUE(again->_redact_dock->isHidden());
    EXPECT_EQ(again->size(), QSize(700, 600));

    // Without the saved layout only the geometry comes back.
    WindowOptions plain;
    plain.restore_layout = false;
    MainWindow* fresh = make_window(plain);
    EXPECT_TRUE(fresh->_history_dock->isHidden());
    EXPECT_FALSE(fresh->main_toolbar->isHidden());
    EXPECT_EQ(fresh->size(), QSize(700, 600));
}

TEST_F(MainWindowFrameTest, UnreadableSavedStateIsSkipped)
{
    // The first case is not base64 at all. The other two decode, but to bytes that Qt did not
    // write as window state or as geometry, so decoding alone is not enough to accept a value.
    const struct {
        QString geometry;
        QString state;
    } cases[] = {
        {QStringLiteral("not base64 !!"), QStringLiteral("@@@")},
        {QString(), QString::fromLatin1(QByteArray("garbage state bytes").toBase64())},
        {QString::fromLatin1(QByteArray("garbage geometry").toBase64()), QString()},
    };
    for (const auto& c : cases) {
        storage::Settings settings;
        settings.window_geometry = c.geometry;
        settings.window_state = c.state;
        QDir().mkpath(profile_dir);
        storage::save_settings(settings, profile_dir);
        MainWindow* w = make_window();
        EXPECT_FALSE(w->main_toolbar->isHidden());
        EXPECT_TRUE(w->_history_dock->isHidden());
        // Closing saves settings to the same folder, so it has to finish before the next pass
        // writes its own case there.
        w->close();
        flush();
    }
}

TEST_F(MainWindowFrameTest, FullScreenAndReadModeRestoreWhatShowed)
{
    MainWindow* w = make_window();
    // The history dock starts hidden; showing it first gives both modes a dock to hide and bring
    // back.
    w->act_history_panel->trigger();
    ASSERT_TRUE(w->_history_dock->isVisible());
    w->toggle_full_screen();
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_TRUE(w->act_full_screen->isChecked());
    EXPECT_TRUE(w->menuBar()->isHidden());
    EXPECT_TRUE(w->main_toolbar->isHidden());
    EXPECT_TRUE(w->_history_dock->isHidden());
    EXPECT_TRUE(w->statusBar()->isHidden());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent straight to the window, Escape leaves full screen and must also uncheck the action, as
    // toggling it would.
    QCoreApplication::sendEvent(w, &escape);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_FALSE(w->isMaximized());
    EXPECT_FALSE(w->act_full_screen->isChecked());
    EXPECT_FALSE(w->menuBar()->isHidden());
    EXPECT_FALSE(w->main_toolbar->isHidden());
    EXPECT_FALSE(w->_history_dock->isHidden());
    EXPECT_FALSE(w->statusBar()->isHidden());

    w->open_file(pdf(QStringLiteral("a.pdf")));
    ASSERT_TRUE(w->side_panel->is_open());
    // Read Mode hides less than full screen: the toolbar and docks go, but the menu bar and the
    // side panel stay.
    w->act_read_mode->trigger();
    EXPECT_TRUE(w->act_read_mode->isChecked());
    EXPECT_TRUE(w->main_toolbar->isHidden());
    EXPECT_TRUE(w->_history_dock->isHidden());
    EXPECT_FALSE(w->menuBar()->isHidden());
    EXPECT_TRUE(w->side_panel->is_open());
    w->act_read_mode->trigger();
    EXPECT_FALSE(w->act_read_mode->isChecked());
    EXPECT_FALSE(w->main_toolbar->isHidden());
    EXPECT_FALSE(w->_history_dock->isHidden());
    // The find bar was not open before Read Mode, so leaving the mode must not show it. Only what
    // was showing comes back.
    EXPECT_TRUE(w->find_bar->isHidden());
}

TEST_F(MainWindowFrameTest, DroppedPdfsOpenAndPicturesAreRefused)
{
    MainWindow* w = make_window();
    const QString picture = write_file(dir, QStringLiteral("photo.png"), QByteArray("png"));
    const QString upper = pdf(QStringLiteral("LOUD.PDF"));
    {
        // The refused drag carries nothing but a picture. Its data and event live in this block
        // and are gone before the second drag begins.
        std::unique_ptr<QMimeData> mime(urls({picture}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &enter);
        EXPECT_FALSE(enter.isAccepted());
    }
    // One PDF among the files is enough for the drag to be accepted; the picture in front of it
    // must not spoil that.
    std::unique_ptr<QMimeData> mime(urls({picture, pdf(QStringLiteral("a.pdf")), upper}));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    // Three files are dropped and two open, in the order of the list. The picture is passed over
    // without a message box, and the upper-case extension counts as PDF.
    ASSERT_EQ(w->documents.size(), 2);
    EXPECT_EQ(w->documents[0]->name(), QStringLiteral("a.pdf"));
    EXPECT_EQ(w->documents[1]->name(), QStringLiteral("LOUD.PDF"));
    EXPECT_TRUE(dialogs->boxes.isEmpty());
}

TEST_F(MainWindowFrameTest, ClosingOneOfTwoWindowsLeavesTheOthersDocumentsAsLastSession)
{
    MainWindow* a = make_window();
    MainWindow* b = make_window();
    const QString pa = pdf(QStringLiteral("a.pdf"));
    const QString pb = pdf(QStringLiteral("b.pdf"));
    a->open_file(pa);
    b->open_file(pb);
    // The session is compared with canonical paths, which can differ from the given ones where a
    // folder is reached through a symbolic link.
    const QString ca = QFileInfo(pa).canonicalFilePath();
    const QString cb = QFileInfo(pb).canonicalFilePath();
    // Both documents are recorded as soon as they are open, before either window closes, and the
    // list covers all open windows.
    EXPECT_EQ(storage::load_settings(profile_dir).last_session, (QStringList{ca, cb}));
    close_and_save(a);
    // While b is still open, closing a takes its document out of the session.
    EXPECT_EQ(storage::load_settings(profile_dir).last_session, QStringList{cb});
    close_and_save(b);
    // Closing the last window must not empty the list in the same way, or the next start would
    // have nothing to reopen.
    EXPECT_EQ(storage::load_settings(profile_dir).last_session, QStringList{cb});

    MainWindow* c = make_window();
    EXPECT_TRUE(c->reopen_last_session());
    ASSERT_EQ(c->documents.size(), 1);
    EXPECT_EQ(c->documents[0]->session->path(), cb);
}

TEST_F(MainWindowFrameTest, CancelledCloseKeepsEverythingAndWritesNothing)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    int runs = 0;
    // The pushed command gives the document an unsaved change, so closing the window has to ask
    // first.
    w->push_command(new CountingCommand(&runs));
    // Opening wrote the recent files; the cancelled close adds nothing to that.
    QFile settings(QDir(w->_config_dir).filePath(storage::SETTINGS_FILENAME));
    const QByteArray written = settings.open(QIODevice::ReadOnly) ? settings.readAll() : QByteArray();
    // The same QFile is opened again after the cancelled close, and a QFile that is still open
    // cannot be opened a second time.
    settings.close();
    // The answer has to be in place before close(), which asks its question while it runs.
    dialogs->answers = {QMessageBox::Cancel};
    // QWidget::close() returns false when the window refuses the close event.
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->documents.size(), 1);
    QByteArray after;
    if (settings.open(QIODevice::ReadOnly))
        after = settings.readAll();
    EXPECT_EQ(after, written);
}

TEST_F(MainWindowFrameTest, SidePanelMovesSidesKeepingItsWidth)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    ASSERT_TRUE(w->side_panel->is_open());
    EXPECT_EQ(w->central_splitter->indexOf(w->side_panel), 0);
    QCoreApplication::processEvents();
    // The splitter hands out real sizes during layout, so events are processed before its first
    // size is compared with the saved width.
    EXPECT_EQ(w->central_splitter->sizes()[0], w->settings->side_panel_width);
    const int width = w->central_splitter->sizes()[0];
    w->side_actions[QStringLiteral("right")]->trigger();
    EXPECT_EQ(w->settings->side_panel_side, QStringLiteral("right"));
    EXPECT_EQ(w->central_splitter->indexOf(w->side_panel), 1);
    EXPECT_TRUE(w->nav_rail->isHidden());
    QCoreApplication::processEvents();
    // Moving the panel makes the splitter share out its space again, so a difference of up to 2
    // pixels is allowed.
    EXPECT_NEAR(w->central_splitter->sizes()[1], width, 2)
        << w->central_splitter->sizes()[0] << " " << w->central_splitter->sizes()[1] << " was " << width;
    // An unknown side falls back to "left", and the setting, the splitter order, the checked
    // action and the navigation rail must all agree on it.
    w->set_side_panel_side(QStringLiteral("middle"));
    EXPECT_EQ(w->settings->side_panel_side, QStringLiteral("left"));
    EXPECT_EQ(w->central_splitter->indexOf(w->side_panel), 0);
    EXPECT_TRUE(w->side_actions[QStringLiteral("left")]->isChecked());
    EXPECT_FALSE(w->nav_rail->isHidden());
}

TEST_F(MainWindowFrameTest, WindowOffEveryScreenIsBroughtBack)
{
    MainWindow* w = make_window();
    QScreen* primary = QGuiApplication::primaryScreen();
    ASSERT_NE(primary, nullptr);
    const QRect area = primary->availableGeometry();
    w->resize(300, 200);
    w->move(area.topLeft() + QPoint(20, 20));
    // An empty result means the window was left where it is; otherwise the call returns the name
    // of the screen it was moved to.
    EXPECT_FALSE(w->ensure_on_screen().has_value()) << "a large part shows and the title bar is reachable";

    // 5000 pixels beyond the right and bottom edges leaves no part of the window on the primary
    // screen.
    w->move(area.right() + 5000, area.bottom() + 5000);
    const auto moved = w->ensure_on_screen();
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, primary->name());
    EXPECT_TRUE(area.intersects(w->frameGeometry()));
    // The width may be at most 40 less than the area, but that limit never drops below 600: an
    // area 1920 wide allows 1880, one 620 wide allows 600.
    EXPECT_LE(w->width(), std::max(area.width() - 40, 600));
    // The window was resized to 300x200 above, so coming back also enlarges it to at least
    // 600x400.
    EXPECT_GE(w->width(), 600);
    EXPECT_GE(w->height(), 400);
}

TEST_F(MainWindowFrameTest, HandToolClearsOtherToolsAndSelectChecksSelect)
{
    MainWindow* w = make_window();
    w->open_file(pdf(QStringLiteral("a.pdf")));
    // Turns on a redaction tool and a text tool first, so that the Hand tool has something to
    // clear in both groups.
    w->act_redact_area->setChecked(true);
    w->text_tools->act_select->setChecked(true);
    w->act_hand_tool->trigger();
    EXPECT_FALSE(w->act_redact_area->isChecked());
    EXPECT_FALSE(w->text_tools->act_select->isChecked());
    EXPECT_TRUE(w->view->hand_tool());
    w->act_select_tool->trigger();
    EXPECT_TRUE(w->act_select_tool->isChecked());
    EXPECT_FALSE(w->act_hand_tool->isChecked());
    EXPECT_FALSE(w->view->hand_tool());
    // A drawing tool taking over from the Hand tool unchecks it.
    w->act_hand_tool->trigger();
    // The tool is set on the view itself, not through a window action, so the view's change has to
    // reach the Hand action for it to uncheck.
    w->view->set_draw_tool(DrawKind::RECT);
    EXPECT_FALSE(w->act_hand_tool->isChecked());
    EXPECT_FALSE(w->view->hand_tool());
}

}  // namespace
}  // namespace vivuruzoriz::test
