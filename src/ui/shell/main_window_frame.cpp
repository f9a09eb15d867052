// The window's frame: toolbars, docks, full screen, Read Mode, theme, drops, closing.
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/markup/text_format.h"
#include "ui/shell/main_toolbar.h"
#include "core/base/error_log.h"
#include "ui/shell/tool_panes.h"
#include "ui/pages/side_panel.h"
#include "ui/protection/redaction_panel.h"
#include "ui/recognition/extras_ui.h"
#include "ui/services/arrow_keys.h"
#include "ui/services/document.h"
#include "ui/services/icons.h"
#include "ui/shell/main_window.h"

#include "ui/shell/shortcuts.h"
#include "ui/shell/about_dialog.h"
#include "ui/shell/theme.h"
#include "ui/shell/window_fit.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QModelIndex>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

namespace vivuruzoriz {
namespace {

// Runs `escaped` for Esc pressed in the watched widgets, and keeps the key from them.
class EscapeFilter : public QObject {
public:
    EscapeFilter(QObject* parent, std::function<void()> escaped) : QObject(parent), escaped_(std::move(escaped)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Esc reaches a focused widget twice: first as ShortcutOverride, which asks whether the
        // widget wants the key before shortcuts are tried, then as KeyPress. Accepting the first
        // stops an Esc shortcut from firing and makes the KeyPress follow; the callback runs on
        // the KeyPress alone, so one press acts once.
        if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (event->type() == QEvent::KeyPress)
                escaped_();
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> escaped_;
};

}  // namespace

namespace {

// Keeps a bar along the top edge of a view's page area, above the pages.
class TopEdgePlacer : public QObject {
public:
    // The placer is a child of the bar, so it is destroyed with it and needs no other owner.
    TopEdgePlacer(QWidget* bar, QAbstractScrollArea* view) : QObject(bar), bar_(bar), view_(view)
    {
        view->installEventFilter(this);
        bar->installEventFilter(this);
    }

    void place()
    {
        // The viewport's geometry is in the view's coordinates, and float_over_view makes the bar
        // a child of the view, so the rectangle can be used without mapping. The viewport leaves
        // out the scroll bars, so the bar does not cover them.
        const QRect area = view_->viewport()->geometry();
        bar_->setGeometry(area.left(), area.top(), area.width(), bar_->sizeHint().height());
        bar_->raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The bar is placed again when the view changes size, when the bar appears, and when its
        // contents change its size hint. Returning false lets both widgets still handle these
        // events themselves.
        const QEvent::Type type = event->type();
        if ((watched == view_ && type == QEvent::Resize) ||
            (watched == bar_ && (type == QEvent::Show || type == QEvent::LayoutRequest)))
            place();
        return false;
    }

private:
    QWidget* bar_;
    QAbstractScrollArea* view_;
};

// The Text Format bar comes and goes with the selection and the tool. In a toolbar row of
// its own it would push the pages down and pull them back up under the pointer (a
// double-click would then land on the line above), so it lies over the page area's top edge.
void float_over_view(QToolBar* bar, PageView* view)
{
    bar->hide();
    // With the view as parent the bar is no longer a direct child of the window, so _toolbars()
    // skips it and full screen and Read Mode do not hide it themselves.
    bar->setParent(view);
    bar->setAutoFillBackground(true);
    (new TopEdgePlacer(bar, view))->place();
}

}  // namespace

// Builds the bars and puts them in their rows. The page and zoom boxes are made before
// build_main_toolbar runs, and the side panel's side is set last because that also shows or hides
// the navigation rail made here.
void MainWindow::_create_toolbar()
{
    main_toolbar = new QToolBar(QStringLiteral("Main"), this);
    main_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    main_toolbar->setMovable(false);
    addToolBar(Qt::TopToolBarArea, main_toolbar);

    page_spin = new PageBox(this);
    page_spin->setRange(1, 1);
    page_spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    page_spin->setAlignment(Qt::AlignCenter);
    page_spin->setFixedWidth(56);
    // Without keyboard tracking valueChanged waits until typing is finished, so entering 120 does
    // not visit pages 1 and 12 on the way.
    page_spin->setKeyboardTracking(false);
    // The box counts pages from 1 and the view from 0, so 5 in the box goes to page index 4.
    connect(page_spin, &QSpinBox::valueChanged, this, [this](int value) { view->go_to_page(value - 1); });

    page_count_label = new QLabel(QStringLiteral(" / 0 "), this);

    zoom_combo = new QComboBox(this);
    zoom_combo->setEditable(true);
    // Typed text such as 137% is handed to _on_zoom_text but is not added to the list of presets.
    zoom_combo->setInsertPolicy(QComboBox::NoInsert);
    zoom_combo->addItem(FIT_WIDTH_TEXT);
    zoom_combo->addItem(FIT_PAGE_TEXT);
    for (double zoom : ZOOM_PRESETS)
        zoom_combo->addItem(QString::number(qRound(zoom * 100)) + QLatin1Char('%'));
    zoom_combo->setMinimumContentsLength(8);
    connect(zoom_combo, &QComboBox::textActivated, this, &MainWindow::_on_zoom_text);

    // Esc in the page or zoom box puts back what it showed and gives the keys to the page,
    // so Page Down or Ctrl+Z act on the document again.
    const auto escape_to_page = [this](QWidget* box, std::function<void()> put_back) {
        // The filter belongs to the box and dies with it. It is also installed on the box's child
        // widgets, since the inner line edit can be the one that receives the keys.
        auto* filter = new EscapeFilter(box, [this, put_back] {
            put_back();
            view->setFocus(Qt::OtherFocusReason);
        });
        box->installEventFilter(filter);
        for (QWidget* child : box->findChildren<QWidget*>())
            child->installEventFilter(filter);
    };
    escape_to_page(page_spin, [this] {
        // Signals are blocked so that putting the number back does not count as a request to go to
        // a page. The max turns a negative current page into 0, so the box then shows 1.
        const QSignalBlocker block(page_spin);
        page_spin->setValue(std::max(0, view->current_page()) + 1);
        page_spin->show_value();
    });
    escape_to_page(zoom_combo, [this] { _on_zoom_changed(view->zoom()); });

    build_main_toolbar(this, main_toolbar);
    connect(markup, &MarkupController::textColorChanged, this, &MainWindow::_update_text_color_swatch);
    _update_text_color_swatch();
    _doc_widgets = {page_spin, zoom_combo};

    tool_panes = std::make_unique<ToolPanes>(this);
    addToolBarBreak(Qt::TopToolBarArea);
    // The tool bars share one row and start hidden; tool_panes->show_current() is what brings one
    // up later.
    for (QToolBar* bar : tool_panes->bars) {
        addToolBar(Qt::TopToolBarArea, bar);
        bar->hide();
    }
    addToolBar(Qt::RightToolBarArea, tool_panes->strip);
    float_over_view(text_format_bar, view);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, find_bar);
    find_bar->hide();

    nav_rail = new QToolBar(QStringLiteral("Navigation"), this);
    nav_rail->setObjectName(QStringLiteral("navRail"));
    nav_rail->setMovable(false);
    nav_rail->setOrientation(Qt::Vertical);
    nav_rail->setToolButtonStyle(Qt::ToolButtonIconOnly);
    nav_rail->setStyleSheet(fa::checked_style(theme::is_dark()));
    nav_rail->addAction(side_panel->actions.value(QStringLiteral("pages")));
    nav_rail->addAction(side_panel->actions.value(QStringLiteral("bookmarks")));
    addToolBar(Qt::LeftToolBarArea, nav_rail);

    // Called after nav_rail exists, because the rail's visibility depends on the side and is
    // skipped while the pointer is null.
    set_side_panel_side(settings->side_panel_side);
}

// Puts the toolbars back into their fixed rows by removing them all and adding them again in
// order: main, then tool bars, then find bar, with the strip at the right. _restore_window_state
// starts from this layout before applying a saved one.
void MainWindow::_layout_toolbars()
{
    // Read before anything is removed. isHidden() tells whether a bar was hidden on purpose,
    // whereas isVisible() would also be false for each bar while the window itself is not yet
    // shown.
    const bool main_shown = !main_toolbar->isHidden();
    const bool find_shown = !find_bar->isHidden();
    QList<QToolBar*> tops{main_toolbar};
    for (QToolBar* bar : tool_panes->bars)
        tops.append(bar);
    tops.append(find_bar);
    for (QToolBar* bar : tops)
        removeToolBar(bar);
    removeToolBar(tool_panes->strip);

    addToolBar(Qt::TopToolBarArea, main_toolbar);
    addToolBarBreak(Qt::TopToolBarArea);
    for (QToolBar* bar : tool_panes->bars)
        addToolBar(Qt::TopToolBarArea, bar);
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, find_bar);
    addToolBar(Qt::RightToolBarArea, tool_panes->strip);

    // removeToolBar hides a bar; each gets back what it showed.
    main_toolbar->setVisible(main_shown);
    find_bar->setVisible(find_shown);
    act_toggle_toolbars->setChecked(main_shown);
    tool_panes->strip->setVisible(true);
    tool_panes->show_current();
    text_format->update();
}

void MainWindow::_restore_window_state()
{
    _layout_toolbars();
    // Decodes strictly: one invalid character gives no value instead of partly decoded bytes.
    // Empty text gives no value either.
    const auto decode = [](const QString& text) -> std::optional<QByteArray> {
        const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!result || text.isEmpty())
            return std::nullopt;
        return *result;
    };
    // A lambda called on the spot, so that unreadable saved text leaves just the restoring and the
    // steps below still run. Unreadable geometry also skips the saved toolbar and dock state.
    [&] {
        if (!settings->window_geometry.isEmpty()) {
            const auto saved = decode(settings->window_geometry);
            if (!saved)
                return;
            restoreGeometry(*saved);
            // Saved on a bigger screen, or at a smaller scale: cut to this one.
            if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
                // The window's center picks the screen. If it lies on none, for example because a
                // monitor has been unplugged, the window's own screen is used, then the primary
                // one.
                const QScreen* on = QGuiApplication::screenAt(geometry().center());
                if (!on)
                    on = screen() ? screen() : QGuiApplication::primaryScreen();
                if (on)
                    setGeometry(fitted_geometry(geometry(), {}, on->availableGeometry(), minimum_window_size()));
            }
        }
        if (!settings->window_state.isEmpty() && _restore_layout) {
            const auto state = decode(settings->window_state);
            if (!state)
                return;
            // The version must equal the one given to saveState in closeEvent; Qt refuses a state
            // saved under another version and leaves the layout as it was.
            restoreState(*state, WINDOW_STATE_VERSION);
        }
    }();
    tool_panes->strip->setVisible(true);
    tool_panes->show_current();
    // The restored layout may have hidden the main toolbar; its switch follows.
    act_toggle_toolbars->setChecked(!main_toolbar->isHidden());
    // No tool is open yet, so no tool panel shows whatever the saved state said.
    for (QToolBar* bar : tool_panes->bars)
        bar->hide();
    for (QDockWidget* dock : tool_panel_docks())
        dock->hide();
}

// The window's own toolbars. findChildren searches the whole widget tree, so bars that sit inside
// other widgets are filtered out by their parent.
QList<QToolBar*> MainWindow::_toolbars() const
{
    QList<QToolBar*> out;
    for (QToolBar* bar : findChildren<QToolBar*>()) {
        if (bar->parentWidget() == this)
            out.append(bar);
    }
    return out;
}

void MainWindow::toggle_toolbars()
{
    main_toolbar->setVisible(main_toolbar->isHidden());
    act_toggle_toolbars->setChecked(!main_toolbar->isHidden());
}

void MainWindow::toggle_full_screen()
{
    if (isFullScreen()) {
        _leave_full_screen();
        return;
    }
    // The layout has to be saved before the hiding starts, or leaving full screen would restore an
    // empty window. saveState covers toolbars and docks but not the menu bar, whose visibility is
    // remembered separately.
    _full_screen_state = saveState();
    _full_screen_menubar = !menuBar()->isHidden();
    menuBar()->hide();
    for (QToolBar* bar : _toolbars())
        bar->hide();
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        dock->hide();
    statusBar()->hide();
    act_full_screen->setChecked(true);
    showFullScreen();
}

// Undoes toggle_full_screen, both for the command and for Esc, and does nothing outside full
// screen. The status bar is shown whatever its state was before.
void MainWindow::_leave_full_screen()
{
    if (!isFullScreen())
        return;
    showNormal();
    // Saved and restored with the default version, unlike the state kept in the settings, because
    // it lives only in memory while full screen lasts.
    restoreState(_full_screen_state);
    _full_screen_state.clear();
    menuBar()->setVisible(_full_screen_menubar);
    _full_screen_menubar = true;
    statusBar()->show();
    act_full_screen->setChecked(false);
}

// Esc arrives here when the focused widget has not used it. The page and zoom boxes keep it
// through their EscapeFilter, so Esc there does not leave full screen.
void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        _leave_full_screen();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// The saved state is also the flag: while it holds a value, Read Mode is on. Leaving restores that
// state, so toolbar and dock changes made during Read Mode are dropped. The menu bar and status
// bar stay as they are.
void MainWindow::toggle_read_mode()
{
    if (_read_mode_state) {
        restoreState(*_read_mode_state);
        _read_mode_state.reset();
        act_read_mode->setChecked(false);
        return;
    }
    _read_mode_state = saveState();
    for (QToolBar* bar : _toolbars())
        bar->hide();
    for (QDockWidget* dock : findChildren<QDockWidget*>())
        dock->hide();
    act_read_mode->setChecked(true);
}

void MainWindow::set_theme(const QString& theme)
{
    theme::apply_theme(theme);
    settings->theme = theme;
    if (QAction* action = theme_actions.value(theme))
        action->setChecked(true);
}

void MainWindow::set_side_panel_side(const QString& side_text)
{
    // Anything other than "right" counts as left, so an empty or unknown setting is replaced by a
    // valid one.
    const QString side = side_text == QStringLiteral("right") ? QStringLiteral("right") : QStringLiteral("left");
    settings->side_panel_side = side;
    const QList<int> sizes = central_splitter->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    // The sizes add up to 0 while the splitter has not been laid out, so the window's width stands
    // in for them.
    if (total == 0)
        total = width();
    // A closed panel has no useful width of its own, so the remembered one is used.
    const int wanted = side_panel->is_open() ? side_panel->width() : settings->side_panel_width;
    // The pages get at least 300 pixels and the panel what is left. With a total of 1200 and 250
    // wanted, the split is 950 and 250; with 500 and 300 wanted, the pages get 300 and the panel
    // 200.
    const int page_area = std::max(total - wanted, 300);
    const int panel = std::min(wanted, std::max(total - page_area, 0));
    // Inserting a widget the splitter already holds moves it. Both indexes are looked up
    // afterwards because the move can change them, and sizes and stretch factors go by index.
    central_splitter->insertWidget(side == QStringLiteral("left") ? 0 : 1, side_panel);
    const int page_index = central_splitter->indexOf(central);
    const int panel_index = central_splitter->indexOf(side_panel);
    // Extra width from resizing the window goes to the pages, while the panel keeps its width.
    central_splitter->setStretchFactor(page_index, 1);
    central_splitter->setStretchFactor(panel_index, 0);
    QList<int> fresh(2);
    fresh[page_index] = page_area;
    fresh[panel_index] = panel;
    central_splitter->setSizes(fresh);
    if (nav_rail)
        nav_rail->setVisible(side == QStringLiteral("left"));
    side_panel->collapse_button->setIcon(
        fa::icon(side == QStringLiteral("left") ? QStringLiteral("angles-left") : QStringLiteral("angles-right")));
    if (QAction* action = side_actions.value(side))
        action->setChecked(true);
}

// Returns to plain selecting by switching off the tools of each controller in turn, since the
// view, markup and editing hold their tools separately. The editing tool is cleared only when an
// editing mode is on.
void MainWindow::select_tool()
{
    view->set_hand_tool(false);
    view->set_view_tool(QString());
    markup->set_tool(nullptr);
    if (edit->mode())
        edit->set_tool(nullptr);
    act_redact_area->setChecked(false);
    text_tools->act_select->setChecked(false);
    if (act_select_tool)
        act_select_tool->setChecked(true);
}

void MainWindow::hand_tool(bool on)
{
    // Turning the hand on first clears the competing tools; turning it off just tells the view and
    // picks no other tool.
    if (on) {
        markup->set_tool(nullptr);
        if (edit->mode())
            edit->set_tool(nullptr);
        act_redact_area->setChecked(false);
        text_tools->act_select->setChecked(false);
    }
    view->set_hand_tool(on);
}

QDockWidget* MainWindow::_dock(const QString& title, const QString& object_name, QWidget* widget)
{
    auto* dock = new QDockWidget(title, this);
    // saveState and restoreState recognize a dock by its object name, so the name must be unique
    // and stay the same between runs.
    dock->setObjectName(object_name);
    dock->setWidget(widget);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    dock->hide();
    return dock;
}

QList<QDockWidget*> MainWindow::tool_panel_docks() const
{
    return {_redact_dock, _comments_dock, _forms_dock, _signatures_dock, _edit_dock, _form_design_dock};
}

// Shows one tool panel and hides the others; a null dock hides them all. With unless_tool_has_one
// set, nothing changes while the current tool has a panel of its own, so that panel is not pushed
// aside.
void MainWindow::show_tool_panel(QDockWidget* dock, bool unless_tool_has_one)
{
    if (unless_tool_has_one && tool_panes && tool_panes->current && tool_panes->panel_for(*tool_panes->current))
        return;
    for (QDockWidget* other : tool_panel_docks()) {
        if (other != dock)
            other->hide();
    }
    if (dock) {
        dock->show();
        dock->raise();
    }
}

void MainWindow::show_comments_panel() { show_tool_panel(_comments_dock); }

void MainWindow::_update_history_actions()
{
    act_back->setEnabled(document && view->can_go_back());
    act_forward->setEnabled(document && view->can_go_forward());
}

// Picks the local files whose names end in .pdf, in any letter case, without looking inside them.
// Two PDFs dropped with a picture give the two PDFs; no data or no URLs gives an empty list.
QStringList MainWindow::dropped_pdfs_(const QMimeData* mime)
{
    QStringList out;
    if (!mime || !mime->hasUrls())
        return out;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && url.toLocalFile().endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
            out.append(url.toLocalFile());
    }
    return out;
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends no drop to a widget that has not accepted the drag, so this check decides whether
    // dropEvent can follow.
    if (!dropped_pdfs_(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList files = dropped_pdfs_(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    open_paths(files);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Asked before anything is changed, so a refusal leaves the window and its documents as they
    // were.
    if (!maybe_save_all()) {
        event->ignore();
        return;
    }
    _closing = true;
    // Quitting keeps what every window held; a window closed while others stay leaves the
    // others' documents, and the last window its own.
    QStringList paths;
    // The paths have to be collected before the loop below empties the document list.
    if (_session_snapshot) {
        paths = *_session_snapshot;
    } else if (!profile_windows_().isEmpty()) {
        paths = open_document_paths_();
    } else {
        for (const auto& doc : documents)
            paths.append(doc->session->path());
    }
    // The other windows' settings get the same list, so the copies in memory agree on the last
    // session.
    for (MainWindow* window : profile_windows_())
        window->settings->last_session = paths;
    settings->last_session = paths;
    // The loop ends because removing a document takes it out of the list, so the first entry is a
    // new one each time round.
    while (!documents.isEmpty())
        _remove_document(documents.first().get());
    redaction_panel->save_options();
    settings->show_thumbnails = _side_wanted;
    settings->side_panel = side_panel->current;
    // The width is stored only for an open panel; otherwise the earlier value stays, and
    // set_side_panel_side falls back on it.
    if (side_panel->is_open())
        settings->side_panel_width = side_panel->width();
    settings->window_geometry = QString::fromLatin1(saveGeometry().toBase64());
    settings->window_state = QString::fromLatin1(saveState(WINDOW_STATE_VERSION).toBase64());
    // By now the documents are gone, so a failed save is logged and the close goes on. Qt does not
    // support exceptions leaving an event handler.
    try {
        storage::save_settings(*settings, _config_dir);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Saving the settings on closing a window"), std::current_exception(),
                      QStringLiteral("The window closes anyway; the settings stay in memory for the other windows."));
    }
    _windows.removeAll(QPointer<MainWindow>(this));
    event->accept();
}

// Takes the larger value for width and height separately: a set minimum of 600 by 300 and a layout
// hint of 500 by 400 give 600 by 400.
QSize MainWindow::minimum_window_size() const { return minimumSize().expandedTo(minimumSizeHint()); }

// Brings a window that is out of reach back to the primary screen and returns that screen's name.
// No value means it was not moved there: it was in reach, perhaps cut to size, or there was no
// screen to use.
std::optional<QString> MainWindow::ensure_on_screen()
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (screens.isEmpty() || !primary)
        return std::nullopt;
    const QRect frame = frameGeometry();
    QRect visible;
    bool title_reachable = false;
    // A point ten pixels below the middle of the frame's top edge, meant to fall in the title bar,
    // which the user needs for dragging the window.
    const QPoint title_point(frame.center().x(), frame.top() + 10);
    for (QScreen* screen : screens) {
        const QRect part = frame.intersected(screen->availableGeometry());
        // Keeps the largest piece of the window found on a single screen. Pieces on different
        // screens are not added up, and a window outside all of them leaves this empty.
        if (part.width() * part.height() > visible.width() * visible.height())
            visible = part;
        if (screen->availableGeometry().contains(title_point))
            title_reachable = true;
    }
    if (visible.width() >= 200 && visible.height() >= 100 && title_reachable) {
        // In sight, but bigger than its screen: cut to it, title bar and borders included.
        const QScreen* on = screen();
        if (on && !isMaximized() && !isFullScreen() &&
            (frame.width() > on->availableGeometry().width() || frame.height() > on->availableGeometry().height())) {
            const QRect inner = geometry();
            // The differences between frame and content are the borders and title bar. A frame at
            // 0, 0 with its content at 8, 31 has a left margin of 8 and a top margin of 31.
            const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                                   frame.right() - inner.right(), frame.bottom() - inner.bottom());
            setGeometry(fitted_geometry(inner, margins, on->availableGeometry(), minimum_window_size()));
        }
        return std::nullopt;
    }
    if (isMaximized() || isFullScreen())
        showNormal();
    const QRect area = primary->availableGeometry();
    // Leaves some room around the window but keeps it at least 600 by 400. On an area of 1920 by
    // 1040, a window of 2000 by 1200 becomes 1880 by 980.
    const int w = std::max(std::min(width(), area.width() - 40), 600);
    const int h = std::max(std::min(height(), area.height() - 60), 400);
    resize(w, h);
    // resize() sets the content size while move() places the frame, so the frame is measured after
    // resizing and centered as a whole.
    QRect placed = frameGeometry();
    placed.moveCenter(area.center());
    move(placed.topLeft());
    return primary->name();
}

// One arrow key press, offered in turn to automatic scrolling, a selected group, a selected item,
// and finally paging or scrolling. dx and dy give the direction, and the first taker ends it.
void MainWindow::_arrow(int dx, int dy)
{
    if (dy != 0 && view->auto_scrolling()) {
        view->set_auto_direction(dy);
        return;
    }
    const bool shift = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    const double step = shift ? NUDGE_BIG : NUDGE_SMALL;
    const std::optional<Mode> mode = edit->mode();
    if (mode == Mode::EDIT) {
        const QStringList group = view->selected_group();
        // A group moves together only in EDIT mode and with more than one member; a single item
        // goes through the nudge below.
        if (group.size() > 1) {
            edit->move_group(group, dx * step, dy * step);
            return;
        }
    }
    // The controller of the current mode moves the item as an undo step, or declines (an
    // item that cannot move) and the key pages or scrolls instead.
    if (const std::optional<QString> item = view->selected_markup()) {
        if (const auto placed = view->markup_rect(*item)) {
            const QRectF& shown = placed->second;
            const bool moved = mode ? edit->nudge(*item, shown, dx * step, dy * step)
                                    : markup->nudge(*item, shown, dx * step, dy * step);
            if (moved)
                return;
        }
    }
    // With nothing to move, left and right change the page, while up and down scroll by a line, or
    // by a screenful with Shift. The scroll bar itself stops at its ends.
    if (dx != 0) {
        view->step_page(dx);
        return;
    }
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->value() + dy * (shift ? bar->pageStep() : bar->singleStep()));
}

void MainWindow::add_text_tool()
{
    const std::optional<Mode> mode = edit->mode();
    if (mode == Mode::EDIT) {
        edit->set_tool(EditTool::ADD_TEXT);
        return;
    }
    // Markup's text tool is set after leaving DESIGN for FORM. In EDIT mode the editing
    // controller's own text tool has already been used above.
    if (mode == Mode::DESIGN)
        markup_ui->set_mode(Mode::FORM);
    markup->set_tool(Kind::TEXT);
}

void MainWindow::_update_text_color_swatch()
{
    // The color parts are fractions from 0 to 1, as fromRgbF expects: 1, 0, 0 is pure red.
    const auto [r, g, b] = markup->style_for(Kind::TEXT).color;
    update_text_color_swatch(act_text_color, QColor::fromRgbF(float(r), float(g), float(b)));
}

void MainWindow::go_to_page_box()
{
    page_spin->setFocus();
    // With the old number selected, typing replaces it instead of adding digits to it.
    page_spin->selectAll();
}

void MainWindow::toggle_navigation_panes() { side_panel->toggle(); }

// Finds the page thumbnail under a screen position during a drag, scrolls the list near its edges
// and marks the page current. Returns the row counted from 0, or no value when the page list is
// not open or the pointer is not over a thumbnail.
std::optional<int> MainWindow::thumbnail_page_at(const QPoint& global_pos)
{
    if (!side_panel->is_open() || side_panel->current != QStringLiteral("pages"))
        return std::nullopt;
    QWidget* port = thumbnails->viewport();
    const QPoint local = port->mapFromGlobal(global_pos);
    if (!port->rect().contains(local))
        return std::nullopt;
    QScrollBar* bar = thumbnails->verticalScrollBar();
    // Each call within 24 pixels of an edge scrolls by 12, so repeated calls keep the list moving.
    // In a list 600 high, y = 10 scrolls up and y = 590 scrolls down.
    if (local.y() < 24)
        bar->setValue(bar->value() - 12);
    else if (local.y() > port->height() - 24)
        bar->setValue(bar->value() + 12);
    // Looked up after the scrolling, so the row is the one now under the pointer.
    const QModelIndex item = thumbnails->indexAt(local);
    if (!item.isValid())
        return std::nullopt;
    // Marking it current must not scroll the list to show the whole picture: the list
    // would slide under the pointer while something is being dragged over it.
    const bool auto_scroll = thumbnails->hasAutoScroll();
    thumbnails->setAutoScroll(false);
    thumbnails->setCurrentIndex(item);
    thumbnails->setAutoScroll(auto_scroll);
    return item.row();
}

void MainWindow::_auto_scroll_changed(bool on)
{
    act_auto_scroll->setChecked(on);
    if (on) {
        // The page view takes the focus so that the keys named in the message reach it and not,
        // say, the zoom box.
        view->setFocus();
        statusBar()->showMessage(
            QStringLiteral("Automatically scrolling: + / - change the speed, Up / Down the direction; Esc stops."), 8000);
    } else {
        statusBar()->clearMessage();
    }
}

void MainWindow::_read_aloud_toggled(bool on)
{
    // The reading commands need both the switch and an open document. Turning the switch off stops
    // the reading whether or not a document is open.
    for (QAction* action : read_actions)
        action->setEnabled(on && document);
    if (!extras)
        return;
    if (on && document)
        extras->prepare_speaker();
    if (!on)
        extras->stop_reading();
}

void MainWindow::show_shortcuts()
{
    ShortcutsDialog dialog(this);
    dialog.exec();
}

void MainWindow::show_about() { AboutDialog(this).exec(); }

}  // namespace vivuruzoriz
