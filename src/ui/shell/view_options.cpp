/*
 * Runs the view commands: saved display options, page layouts, zoom and loupe tools, the reflow
 * view, button labels and the command finder. The constructor makes the option actions, takes over
 * the window's own layout and view-tool actions and sets the saved layout; apply_saved() then has
 * to be called to bring the other stored options to the view. From there a toggle writes its
 * setting first and applies it second. A view tool is switched on through the view, whose
 * viewToolChanged signal comes back here to set the check marks. The loupe, pan and zoom, reflow
 * and page control widgets are made on first use and kept.
 */
#include "ui/shell/view_options.h"

#include "core/pages/page_coords.h"
#include "core/pages/render.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/shell/tool_panes.h"
#include "ui/services/icons.h"
#include "ui/shell/window_actions.h"
#include "ui/shell/window_host.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/zoom_tools.h"

#include <QMainWindow>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

#include <cmath>

namespace vivuruzoriz {

// page counts from 0 and point is in points, 72 to the inch: page 0 at (36, 144) reads "Page 1
// X: 0.50 in   Y: 2.00 in".
QString coordinates_text(int page, const QPointF& point)
{
    return QStringLiteral("Page %1   X: %2 in   Y: %3 in")
        .arg(page + 1)
        .arg(point.x() / 72.0, 0, 'f', 2)
        .arg(point.y() / 72.0, 0, 'f', 2);
}

// page counts from 0: page 2 of 10 at zoom 1.25 reads "3 / 10   125%". Without pages the text is
// empty.
QString page_controls_text(int page, int count, double zoom)
{
    if (count <= 0)
        return {};
    // nearbyint() rounds halves to the even number in the default rounding mode, so a zoom of
    // 0.125 shows 12%, not 13%.
    const long percent = std::lrint(std::nearbyint(zoom * 100.0));
    return QStringLiteral("%1 / %2   %3%").arg(page + 1).arg(count).arg(percent);
}

// ---- Command finder ----

namespace {

// Turns an action's text into what the user sees: a shortcut after a tab is cut off, a single "&"
// is dropped and "&&" becomes "&". "Fill && Si&gn\tCtrl+G" gives "Fill & Sign".
QString plain_text(const QString& text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\t'))
            break;
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                // Steps over the second "&" of the pair, which would otherwise be read as a new
                // mark.
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// Goes through the menu depth first and adds its commands to out, with the menu titles on the way
// joined into the path, as in "View ▸ Marquee Zoom".
void walk(QMenu* menu, const QString& path, QList<CommandSearch::Entry>& out)
{
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->property("not_yet").toBool())
            continue;
        const QString text = plain_text(action->text());
        // A submenu's own entry isn't listed; it only lengthens the path of the commands inside
        // it.
        if (action->menu()) {
            walk(action->menu(), path + QStringLiteral(" ▸ ") + text, out);
            continue;
        }
        if (text.isEmpty())
            continue;
        // A command that sits in several menus is listed once, under the first path that reaches
        // it.
        const bool listed = std::any_of(out.begin(), out.end(), [&](const auto& e) { return e.action == action; });
        if (!listed)
            out.append({path + QStringLiteral(" ▸ ") + text, action});
    }
}

}  // namespace

// Returns the commands in menu order. A null menu bar gives an empty list, and top entries without
// a menu are passed over.
QList<CommandSearch::Entry> CommandSearch::collect(QMenuBar* menus)
{
    QList<Entry> out;
    if (!menus)
        return out;
    for (QAction* top : menus->actions()) {
        if (top->menu() && !top->property("not_yet").toBool())
            walk(top->menu(), plain_text(top->text()), out);
    }
    return out;
}

CommandSearch::CommandSearch(QMenuBar* menus, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Search Tools"));
    resize(520, 420);
    search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Search for a command, e.g. watermark, rotate, OCR"));
    list = new QListWidget;
    auto* hint = new QLabel(QStringLiteral("Enter runs the selected command."));
    hint->setStyleSheet(QStringLiteral("color: grey;"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(search);
    layout->addWidget(list, 1);
    layout->addWidget(hint);
    // Collected once per dialog. The list items refer to entries by index, so entries has to stay
    // unchanged while the dialog is open.
    entries = collect(menus);
    // The field keeps the keyboard focus, so the filter passes its arrow and Enter keys on to the
    // list.
    search->installEventFilter(this);
    connect(search, &QLineEdit::textChanged, this, &CommandSearch::filter);
    // run_current() reads the list's current item, so the activated one is made current first.
    connect(list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        list->setCurrentItem(item);
        run_current();
    });
    // An empty filter fills the list with all commands and selects the first enabled one.
    filter(QString());
}

// Each word has to occur somewhere in the path, in any order and case: "zoom view" finds "View ▸
// Marquee Zoom". Blank text has no words, so everything matches.
void CommandSearch::filter(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = text.toLower().split(blanks, Qt::SkipEmptyParts);
    list->clear();
    QListWidgetItem* first = nullptr;
    for (int i = 0; i < entries.size(); ++i) {
        const QString path = entries[i].path.toLower();
        if (!std::all_of(words.begin(), words.end(), [&](const QString& w) { return path.contains(w); }))
            continue;
        auto* item = new QListWidgetItem(entries[i].path, list);
        // The row in the filtered list differs from the place in entries, so the item carries its
        // index.
        item->setData(Qt::UserRole, i);
        // Disabled commands stay visible but can't be picked, and first skips them.
        if (!entries[i].action->isEnabled())
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        else if (!first)
            first = item;
    }
    // With no enabled match first is null, and Enter then does nothing.
    list->setCurrentItem(first);
}

QAction* CommandSearch::current_action() const
{
    QListWidgetItem* item = list->currentItem();
    // The item's flag dates from the last filtering; the action is asked again below in case it
    // has been disabled since.
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return nullptr;
    QAction* action = entries[item->data(Qt::UserRole).toInt()].action;
    return action->isEnabled() ? action : nullptr;
}

void CommandSearch::run_current()
{
    QAction* action = current_action();
    if (!action)
        return;
    // The command is only noted here. search_tools() triggers it after the dialog has closed, so
    // it doesn't run beneath a modal dialog.
    chosen_ = action;
    accept();
}

// Moves to the next enabled row without wrapping; at the end of the list the selection stays put.
// With no current row, which counts as -1, Down starts at row 0 and Up finds nothing.
void CommandSearch::step_(int direction)
{
    for (int row = list->currentRow() + direction; row >= 0 && row < list->count(); row += direction) {
        if (list->item(row)->flags() & Qt::ItemIsEnabled) {
            list->setCurrentRow(row);
            return;
        }
    }
}

bool CommandSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step_(key == Qt::Key_Up ? -1 : 1);
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            run_current();
            // Consuming Enter keeps it from reaching the dialog as well; ordinary typing falls
            // through to the field.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- View options ----

QAction* ViewOptions::option_(const char* name, const QString& text, const QString& tip, bool checked,
                              bool storage::Settings::*key, std::function<void(bool)> apply)
{
    // Owned here rather than by the window: the window's own command table stays its own.
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    // Adding the action to the frame lets its shortcut work there, whether or not a menu shows it.
    window->frame()->addAction(action);
    if (!tip.isEmpty())
        action->setToolTip(tip);
    // A null key marks a one-shot command: it isn't checkable, stores nothing, and its apply
    // receives false.
    if (key) {
        action->setCheckable(true);
        // Checked before toggled is connected, so creating the action neither writes the setting
        // nor calls apply.
        action->setChecked(checked);
        // toggled fires for clicks and for setChecked() alike, so the setting and the view follow
        // a change made from code too.
        connect(action, &QAction::toggled, this, [this, key, apply = std::move(apply)](bool on) {
            (*window->settings).*key = on;
            apply(on);
        });
    } else {
        connect(action, &QAction::triggered, this, [apply = std::move(apply)] { apply(false); });
    }
    return action;
}

ViewOptions::ViewOptions(WindowHost* window_) : window(window_)
{
    PageView* view = window->view;
    storage::Settings& s = *window->settings;

    act_gaps = option_("act_gaps", QStringLiteral("Show &Gaps Between Pages"), {}, s.show_page_gaps,
                       &storage::Settings::show_page_gaps, [view](bool on) { view->set_show_gaps(on); });
    act_rulers = option_("act_rulers", QStringLiteral("&Rulers"),
                         QStringLiteral("Inch rulers along the top and left; drag from one onto a page for a guide"),
                         s.show_rulers, &storage::Settings::show_rulers, [view](bool on) { view->set_rulers(on); });
    act_grid = option_("act_grid", QStringLiteral("&Grid"), QStringLiteral("Lines every inch (with quarter-inch lines)"),
                       s.show_grid, &storage::Settings::show_grid, [view](bool on) { view->set_grid(on); });
    // Snapping is a static setting of PageView rather than of one view, so the lambda captures
    // nothing.
    act_snap = option_("act_snap", QStringLiteral("&Snap to Grid"),
                       QStringLiteral("Drawing, moving and guides land on the nearest quarter inch"), s.snap_to_grid,
                       &storage::Settings::snap_to_grid, [](bool on) { PageView::set_snap(on); });
    act_guides = option_("act_guides", QStringLiteral("G&uides"),
                         QStringLiteral("Show the guides (drag from a ruler onto a page to add one)"), s.show_guides,
                         &storage::Settings::show_guides, [view](bool on) { view->set_guides_shown(on); });
    act_clear_guides = option_("act_clear_guides", QStringLiteral("&Clear Guides"), {}, false, nullptr,
                               [view](bool) { view->clear_guides(); });
    act_cursor = option_("act_cursor", QStringLiteral("C&ursor Coordinates"),
                         QStringLiteral("Where the mouse is on the page, in inches from its top-left corner"),
                         s.cursor_coordinates, &storage::Settings::cursor_coordinates,
                         [this](bool on) { set_cursor_coordinates_(on); });
    act_page_controls = option_("act_page_controls", QStringLiteral("Show &Page Controls"),
                                QStringLiteral("A small page and zoom bar at the bottom of the page view"),
                                s.page_controls, &storage::Settings::page_controls,
                                [this](bool on) { set_page_controls_(on); });
    act_tools_pane = option_("act_tools_pane", QStringLiteral("&Tools Pane"), QStringLiteral("The tool strip on the right"),
                             s.tools_pane, &storage::Settings::tools_pane, [this](bool on) {
                                 // Tested at toggle time, because the tool panes may not exist
                                 // when the action is used.
                                 if (window->tool_panes && window->tool_panes->strip)
                                     window->tool_panes->strip->setVisible(on);
                             });
    act_search_tools = option_("act_search_tools", QStringLiteral("Searc&h More Tools…"),
                               QStringLiteral("Find any command by name"), false, nullptr,
                               [this](bool) { search_tools(); });
    act_marquee_zoom = option_("act_marquee_zoom", QStringLiteral("&Marquee Zoom"), {}, false, nullptr,
                               [this](bool) { marquee_zoom(); });
    act_marquee_zoom->setEnabled(false);
    window->_doc_actions.append(act_marquee_zoom);
    const std::pair<QAction*, const char*> keys[] = {
        {act_rulers, "Ctrl+R"}, {act_grid, "Ctrl+U"},       {act_snap, "Shift+Ctrl+U"},    {act_guides, "Ctrl+;"},
        {act_tools_pane, "Shift+F4"},
    };
    for (const auto& [action, key] : keys)
        action->setShortcut(QKeySequence(QLatin1String(key)));

    auto* labels = new QActionGroup(this);
    labels->setExclusive(true);
    for (const auto& [mode, text] : LABEL_MODES) {
        auto* action = new QAction(text, this);
        action->setObjectName(QStringLiteral("labels_") + mode);
        action->setCheckable(true);
        // A saved value outside LABEL_MODES leaves all of these unchecked.
        action->setChecked(mode == s.button_labels);
        labels->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode = mode] { set_button_labels(mode); });
        label_actions.insert(mode, action);
    }

    // Made hidden and without a place; set_cursor_coordinates_() puts it in the status bar the
    // first time it is switched on.
    coordinates = new QLabel(window->frame());
    coordinates->setObjectName(QStringLiteral("cursorCoordinates"));
    coordinates->setMinimumWidth(170);
    coordinates->hide();
    // A negative page blanks the text, and before the label is placed or visible the signal is
    // ignored.
    connect(view, &PageView::cursorMoved, this, [this](int page, const QPointF& point) {
        if (coordinates->isVisible() || coordinates_placed_)
            coordinates->setText(page < 0 ? QString() : coordinates_text(page, point));
    });

    // The window's own layout, zoom and view-tool commands work through here.
    const auto take_over = [this](QAction* action, auto slot) {
        if (!action)
            return;
        // Drops the frame's own handlers for this action, or both they and the slot below would
        // run. That works only for connections made before this constructor, and connections to
        // other receivers stay.
        QObject::disconnect(action, &QAction::triggered, window->frame(), nullptr);
        connect(action, &QAction::triggered, this, slot);
    };
    // The mode is copied into the slot, since the iterator moves on before the slot runs.
    for (auto it = window->command_actions().layout_actions.constBegin(); it != window->command_actions().layout_actions.constEnd(); ++it)
        take_over(it.value(), [this, mode = it.key()] { set_layout(mode); });
    take_over(window->command_actions().act_cover, [this](bool on) { _toggle_cover(on); });
    take_over(window->command_actions().act_zoom_to, [this] { zoom_to_box(); });
    take_over(window->command_actions().act_dynamic_zoom, [this](bool on) { _view_tool(QStringLiteral("dynamic_zoom"), on); });
    take_over(window->command_actions().act_loupe, [this](bool on) { _view_tool(QStringLiteral("loupe"), on); });
    take_over(window->command_actions().act_pan_zoom, [this] { _show_pan_zoom(); });
    take_over(window->command_actions().act_reflow, [this](bool on) { _toggle_reflow(on); });

    // The view keeps a callback into this object, so this object has to live as long as the view
    // may call it.
    view->content_bounds = [this](int page) { return _content_bounds(page); };
    connect(view, &PageView::viewToolChanged, this, &ViewOptions::_view_tool_changed);
    connect(view, &PageView::currentPageChanged, this, [this] {
        update_page_controls_();
        if (reflow_ && reflow_->isVisible())
            reflow_->refresh();
    });
    connect(view, &PageView::zoomChanged, this, [this] { update_page_controls_(); });
    // An edit, undo or redo can change the page, so an open loupe or reflow view is redrawn;
    // hidden ones are left alone.
    connect(window->undo_group, &QUndoGroup::indexChanged, this, [this] {
        if (loupe_ && loupe_->isVisible())
            loupe_->refresh();
        if (reflow_ && reflow_->isVisible())
            reflow_->refresh();
    });
    // Both are watched because the viewport can change size while the view doesn't, as when a
    // scroll bar appears, and the page controls are placed by the viewport.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    _apply_saved_layout();
}

ViewOptions::~ViewOptions() = default;

// Passes the stored values straight to the view instead of through the actions, which already
// carry their check marks and so wouldn't emit toggled.
void ViewOptions::apply_saved()
{
    const storage::Settings& s = *window->settings;
    PageView* view = window->view;
    view->set_show_gaps(s.show_page_gaps);
    view->set_grid(s.show_grid);
    PageView::set_snap(s.snap_to_grid);
    view->set_guides_shown(s.show_guides);
    // Rulers and cursor coordinates are only switched on here; with the setting off, they are left
    // as they are.
    if (s.show_rulers)
        view->set_rulers(true);
    if (s.cursor_coordinates)
        set_cursor_coordinates_(true);
    set_page_controls_(s.page_controls);
    if (window->tool_panes && window->tool_panes->strip)
        window->tool_panes->strip->setVisible(s.tools_pane);
    // Only the three written values mean anything; another one leaves the buttons alone.
    if (s.button_labels == QStringLiteral("none") || s.button_labels == QStringLiteral("all"))
        set_button_labels(s.button_labels);
}

void ViewOptions::set_cursor_coordinates_(bool on)
{
    // The flag keeps the label from being added to the status bar a second time.
    if (on && !coordinates_placed_) {
        window->frame()->statusBar()->addPermanentWidget(coordinates);
        coordinates_placed_ = true;
    }
    window->view->track_cursor = on;
    coordinates->setVisible(on);
    // Removes the last position, which would otherwise stay on display until the mouse moves
    // again.
    coordinates->clear();
}

void ViewOptions::set_page_controls_(bool on)
{
    if (!on) {
        if (page_controls)
            page_controls->hide();
        return;
    }
    if (!page_controls) {
        PageView* view = window->view;
        // A child of the view outside any layout, so it floats over the page and
        // place_page_controls_() has to position it.
        page_controls = new QFrame(view);
        page_controls->setObjectName(QStringLiteral("pageControls"));
        page_controls->setStyleSheet(QStringLiteral(
            "#pageControls { background: rgba(40, 40, 40, 210); border-radius: 8px; } "
            "#pageControls QLabel { color: white; }"));
        auto* row = new QHBoxLayout(page_controls);
        row->setContentsMargins(6, 3, 6, 3);
        const auto button = [&](QAction* action, const char* icon) {
            auto* b = new QToolButton(page_controls);
            b->setToolButtonStyle(Qt::ToolButtonIconOnly);
            b->setAutoRaise(true);
            b->setIcon(fa::icon(QLatin1String(icon), QStringLiteral("#ffffff")));
            b->setToolTip(plain_text(action->text()));
            // The click triggers the window's action, so a disabled action ignores it.
            connect(b, &QToolButton::clicked, action, &QAction::trigger);
            row->addWidget(b);
        };
        button(window->command_actions().act_prev, "circle-arrow-up");
        button(window->command_actions().act_next, "circle-arrow-down");
        page_controls_label = new QLabel(page_controls);
        row->addWidget(page_controls_label);
        button(window->command_actions().act_zoom_out, "circle-minus");
        button(window->command_actions().act_zoom_in, "circle-plus");
    }
    // Shown before the update, which returns early while the bar is hidden.
    page_controls->show();
    update_page_controls_();
}

void ViewOptions::update_page_controls_()
{
    // isHidden() reports an explicit hide, so the bar is also updated while its window isn't on
    // screen yet.
    if (!page_controls || page_controls->isHidden())
        return;
    PageView* view = window->view;
    page_controls_label->setText(page_controls_text(view->current_page(), view->page_count(), view->zoom()));
    // The text changes the bar's width, so it is resized before being centred.
    page_controls->adjustSize();
    place_page_controls_();
}

void ViewOptions::place_page_controls_()
{
    if (!page_controls)
        return;
    const QRect vp = window->view->viewport()->geometry();
    const QSize size = page_controls->size();
    // Centred across the viewport, 14 pixels above its bottom: in an 800 by 600 viewport at (0,
    // 0), a 200 by 30 bar goes to (300, 556).
    page_controls->move(vp.left() + (vp.width() - size.width()) / 2, vp.top() + vp.height() - 14 - size.height());
    page_controls->raise();
}

bool ViewOptions::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window->view->viewport() && event->type() == QEvent::Resize)
        place_page_controls_();
    if (watched == window->view) {
        if (event->type() == QEvent::Resize)
            place_page_controls_();
    }
    // The resize is only observed and still reaches the widget.
    return QObject::eventFilter(watched, event);
}

// Buttons without an icon are left out, since icon-only style would leave them blank. The tool
// strip is skipped and keeps its icons alone.
QList<QToolButton*> ViewOptions::label_buttons_() const
{
    QList<QToolButton*> out;
    QToolBar* strip = window->tool_panes ? window->tool_panes->strip : nullptr;
    for (QToolBar* bar : window->frame()->findChildren<QToolBar*>()) {
        if (bar == strip)
            continue;
        for (QToolButton* button : bar->findChildren<QToolButton*>()) {
            if (!button->icon().isNull())
                out.append(button);
        }
    }
    return out;
}

// "none" shows icons only and "all" puts text beside them; another mode gives the buttons back the
// style they started with.
void ViewOptions::set_button_labels(const QString& mode)
{
    window->settings->button_labels = mode;
    if (QAction* action = label_actions.value(mode))
        action->setChecked(true);
    for (QToolButton* button : label_buttons_()) {
        // The style is recorded the first time a button is met, before it is changed. Recording it
        // on later calls would store a style set here and lose the original.
        if (!styles_.contains(button))
            styles_.insert(button, button->toolButtonStyle());
        if (mode == QStringLiteral("none"))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        else if (mode == QStringLiteral("all"))
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        else
            button->setToolButtonStyle(styles_.value(button));
    }
}

void ViewOptions::search_tools()
{
    // A new dialog for each search, so the command list follows the menus as they are now.
    CommandSearch finder(window->frame()->menuBar(), window->frame());
    if (finder.exec() != QDialog::Accepted)
        return;
    if (QPointer<QAction> action = finder.chosen())
        action->trigger();
}

// ---- Layouts and zoom ----

void ViewOptions::set_layout(LayoutMode mode)
{
    // setChecked() doesn't emit triggered, so this can't call set_layout() again through the
    // taken-over action.
    if (QAction* action = window->command_actions().layout_actions.value(mode))
        action->setChecked(true);
    // A separate cover makes a difference only in the two-column layouts.
    window->command_actions().act_cover->setEnabled(layout_columns(mode) == 2);
    window->view->set_layout(mode);
    window->settings->view_layout = layout_mode_value(mode);
}

void ViewOptions::_toggle_cover(bool checked)
{
    window->settings->cover_page_separate = checked;
    // The layout is passed again unchanged so that the view lays the pages out with the new cover
    // choice.
    window->view->set_layout(window->view->layout_mode(), checked);
}

void ViewOptions::_apply_saved_layout()
{
    // A stored value that names no layout falls back to single page.
    const LayoutMode mode = layout_mode_from_value(window->settings->view_layout).value_or(LayoutMode::SINGLE);
    const bool cover = window->settings->cover_page_separate;
    window->command_actions().act_cover->setChecked(cover);
    window->view->set_layout(mode, cover);
    if (QAction* action = window->command_actions().layout_actions.value(mode))
        action->setChecked(true);
    window->command_actions().act_cover->setEnabled(layout_columns(mode) == 2);
}

void ViewOptions::zoom_to_box()
{
    QComboBox* box = window->zoom_combo;
    if (!box)
        return;
    box->setFocus(Qt::ShortcutFocusReason);
    // Only an editable box has a line edit; with its text selected, typing replaces the old zoom.
    if (box->lineEdit())
        box->lineEdit()->selectAll();
}

// Measures a page's content and remembers the result. No session gives nullopt, and so does a page
// that can't be read.
std::optional<QRectF> ViewOptions::_content_bounds(int page)
{
    PdfSession* session = window->session();
    if (!session)
        return std::nullopt;
    // The undo index and the session belong to the key, so another undo position or another
    // session looks up its own entry. The session pointer is only compared here.
    const auto key = std::make_tuple(page, window->undo_stack()->index(), static_cast<const void*>(session));
    if (auto it = bounds_.find(key); it != bounds_.end())
        return it->second;
    std::optional<QRectF> found;
    try {
        found = content_bounds(*session, page);
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Measuring a page's content for fitting"), std::current_exception(),
                      QStringLiteral("A page that cannot be read has nothing to fit."));
    }
    ++measured_;
    // The whole cache is emptied once it holds more than CONTENT_BOUNDS_KEEP entries, and the new
    // result is added afterwards.
    if (int(bounds_.size()) > CONTENT_BOUNDS_KEEP)
        bounds_.clear();
    // A failed measurement is stored as well, so an unreadable page isn't tried and logged again
    // on every request.
    bounds_.emplace(key, found);
    return found;
}

QString ViewOptions::view_tool() const { return window->view->view_tool(); }

void ViewOptions::_view_tool(const QString& name, bool on)
{
    if (!on) {
        // Switching off applies only to the tool that is still active, so a late "off" from the
        // loupe can't stop dynamic zoom.
        if (view_tool() == name)
            window->view->set_view_tool(QString());
        return;
    }
    // The markup, edit, redact and text selection tools are put away before the view tool is set,
    // leaving one tool to answer a drag on the page.
    window->markup->set_tool(nullptr);
    if (window->edit->mode())
        window->edit->set_tool(nullptr);
    window->command_actions().act_redact_area->setChecked(false);
    if (window->text_tools && window->text_tools->act_select)
        window->text_tools->act_select->setChecked(false);
    window->view->set_view_tool(name);
    // Keys go to the focused widget, and the view needs Esc to stop the tool.
    window->view->setFocus();
    if (name == QStringLiteral("loupe")) {
        loupe_window()->start();
        window->show_status(
            QStringLiteral("Loupe Tool: click or drag on the page to choose what the Loupe shows. Esc stops."), 8000);
    } else {
        window->show_status(
            QStringLiteral("Dynamic Zoom: drag up to zoom in, down to zoom out. Esc stops."), 8000);
    }
}

void ViewOptions::_view_tool_changed(const QString& name)
{
    // An empty name means no view tool and clears both marks. setChecked() doesn't emit triggered,
    // so _view_tool() isn't entered again.
    window->command_actions().act_dynamic_zoom->setChecked(name == QStringLiteral("dynamic_zoom"));
    window->command_actions().act_loupe->setChecked(name == QStringLiteral("loupe"));
    // The loupe window lives only as long as its tool, also when another tool follows.
    if (name != QStringLiteral("loupe") && loupe_ && loupe_->isVisible())
        loupe_->close();
    // Select and Hand give up their marks while a view tool is on.
    if (!name.isEmpty()) {
        if (window->command_actions().act_select_tool)
            window->command_actions().act_select_tool->setChecked(false);
        if (window->command_actions().act_hand_tool)
            window->command_actions().act_hand_tool->setChecked(false);
        return;
    }
    // With the view tool gone, Select is marked again unless Hand has been checked in the
    // meantime.
    if (window->command_actions().act_select_tool)
        window->command_actions().act_select_tool->setChecked(!(window->command_actions().act_hand_tool && window->command_actions().act_hand_tool->isChecked()));
    window->show_status(QString());
}

LoupeWindow* ViewOptions::loupe_window()
{
    if (!loupe_) {
        loupe_ = new LoupeWindow(window->view, window->frame());
        // Clears the view tool only while it is still the loupe, so a tool that has already
        // replaced it stays on.
        loupe_->put_tool_away = [this] {
            if (view_tool() == QStringLiteral("loupe"))
                window->view->set_view_tool(QString());
        };
    }
    return loupe_;
}

// Made on the first request with the window's own page and zoom actions; later calls return the
// same window.
PanZoomWindow* ViewOptions::pan_zoom_window()
{
    if (!pan_zoom_)
        pan_zoom_ = new PanZoomWindow(window->view, window->frame(),
                                      {{window->command_actions().act_prev, fa::icon(QStringLiteral("circle-arrow-up"))},
                                       {window->command_actions().act_next, fa::icon(QStringLiteral("circle-arrow-down"))},
                                       {window->command_actions().act_zoom_out, fa::icon(QStringLiteral("circle-minus"))},
                                       {window->command_actions().act_zoom_in, fa::icon(QStringLiteral("circle-plus"))}});
    return pan_zoom_;
}

void ViewOptions::_show_pan_zoom() { pan_zoom_window()->start(); }

ReflowView* ViewOptions::reflow_view()
{
    if (!reflow_) {
        reflow_ = new ReflowView(window->view, window->frame());
        // Added to the centre stack once, when it is made; _toggle_reflow() afterwards only
        // switches pages in the stack.
        window->central->addWidget(reflow_);
        connect(reflow_, &ReflowView::pageStep, window->view, &PageView::step_page);
    }
    return reflow_;
}

// Reflow replaces the page view alone: switching on works only while that view is in the centre,
// and switching off only while reflow is.
void ViewOptions::_toggle_reflow(bool on)
{
    QWidget* centre = window->central->currentWidget();
    if (on && centre == window->view) {
        ReflowView* reflow = reflow_view();
        // Page changes and edits are skipped while reflow is hidden, so it has to catch up before
        // being shown.
        reflow->refresh();
        window->central->setCurrentWidget(reflow);
        reflow->setFocus();
    } else if (!on && reflow_ && centre == reflow_) {
        window->central->setCurrentWidget(window->view);
        window->view->setFocus();
    } else if (on) {
        // Something other than the page view holds the centre, so the mark is taken back and
        // nothing switches.
        window->command_actions().act_reflow->setChecked(false);
    }
}

void ViewOptions::marquee_zoom()
{
    // Returns at once; the zoom happens in the callback when a box has been drawn.
    window->markup->pick_box([this](int page, const QRectF& rect) { _zoom_to_area(page, rect); },
                             QStringLiteral("Drag a box around the area to zoom in on. Esc cancels."));
}

void ViewOptions::_zoom_to_area(int page, const QRectF& rect)
{
    PdfSession* session = window->session();
    // The callback runs later, so the session and the page range, 0 to page_count() - 1, are
    // checked again here.
    if (!session || page < 0 || page >= session->page_count())
        return;
    // The box is converted with the page's geometry before the view zooms to it.
    window->view->zoom_to_rect(page, to_display(page_geometry(*session, page), rect));
}

}  // namespace vivuruzoriz
