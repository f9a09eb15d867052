/*
 * Keeps the tool strip, the tools' bars, the open tool and the window's mode in step. A click on
 * the strip goes through open() or close(), which set current, switch the mode and end up in
 * show(); a mode change made elsewhere arrives in mode_changed_(), which picks the matching tool
 * and calls show() as well. Bars are registered empty and hidden in the constructor, and ensure()
 * fills one on a timer, on reading it or on showing it. current has to be set before the mode is
 * switched, because the mode signal leads back to code that reads it.
 */
#include "ui/shell/tool_panes.h"

#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/editing/edit_ui.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/strip_reorder.h"
#include "ui/shell/tool_bars.h"
#include "ui/shell/tools.h"
#include "ui/pages/side_panel.h"
#include "ui/services/icons.h"
#include "ui/shell/window_actions.h"
#include "ui/shell/window_host.h"
#include "ui/text/bookmark_tool.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

namespace vivuruzoriz {

// order_ and values_ are parallel lists that keep insertion order, while bars_ serves lookup. A
// key inserted again keeps its old place and has its bar replaced in both stores.
void LazyBars::insert(ToolKey key, QToolBar* bar)
{
    if (!bars_.contains(key)) {
        order_.append(key);
        values_.append(bar);
    } else {
        values_[order_.indexOf(key)] = bar;
    }
    bars_.insert(key, bar);
}

// build_ runs on every read of a known key, so the callback itself has to return early for a bar
// that is already filled. An unknown key gives null without calling it.
QToolBar* LazyBars::at(ToolKey key)
{
    if (!bars_.contains(key))
        return nullptr;
    build_(key);
    return bars_.value(key);
}

QToolBar* LazyBars::get(ToolKey key, QToolBar* fallback)
{
    return bars_.contains(key) ? at(key) : fallback;
}

QList<QToolBar*> LazyBars::values() const { return values_; }

QList<std::pair<ToolKey, QToolBar*>> LazyBars::items() const
{
    QList<std::pair<ToolKey, QToolBar*>> out;
    for (qsizetype i = 0; i < order_.size(); ++i)
        out.append({order_[i], values_[i]});
    return out;
}

// With {"redact", "edit", "redact"} saved, the result is redact, edit, then create, export and the
// rest in table order. A tool missing from an old saved list therefore still gets its icon.
QList<ToolKey> strip_order(const QStringList& saved)
{
    QList<ToolKey> out;
    for (ToolKey key : parse_tool_keys(saved)) {
        if (!out.contains(key))
            out.append(key);
    }
    for (const Tool& tool : TOOLS) {
        if (!out.contains(tool.key))
            out.append(tool.key);
    }
    return out;
}

// The limit counts accepted keys, so skipped entries take up no place: {"compare", "edit", "edit",
// "ocr"} gives edit and ocr.
QList<ToolKey> recent_bar_tools(const QStringList& saved)
{
    QList<ToolKey> out;
    for (ToolKey key : parse_tool_keys(saved)) {
        if (out.size() == RECENT_TOOLS)
            break;
        if (key != ToolKey::COMPARE && !out.contains(key))
            out.append(key);
    }
    return out;
}

ToolPanes::ToolPanes(WindowHost* window)
    : w(window), strip(new QToolBar(QStringLiteral("Tools"), window->frame())), bars([this](ToolKey key) { ensure(key); }),
      strip_group_(new QActionGroup(strip))
{
    strip->setObjectName(QStringLiteral("toolStrip"));
    strip->setOrientation(Qt::Vertical);
    strip->setMovable(false);
    strip->setToolButtonStyle(Qt::ToolButtonIconOnly);
    strip->setStyleSheet(fa::CHECKED_STYLE);
    // ExclusiveOptional lets a click on the checked icon uncheck it, and that is how a tool is
    // closed from the strip.
    strip_group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);

    add_side_items_();
    for (ToolKey key : strip_order(w->settings->tool_order))
        add_tool_action_(key);
    reorder = new StripReorder(this);

    // While this is set, show() records no recent tool and refreshes no markup, and
    // mode_changed_() does nothing, so registering the bars can't alter the saved recent list.
    building_ = true;
    register_bars_();
    building_ = false;

    QObject::connect(w->markup, &MarkupController::modeChanged, strip, [this] { mode_changed_(); });
    QObject::connect(w->edit, &EditController::modeChanged, strip, [this] { mode_changed_(); });
}

ToolPanes::~ToolPanes() = default;

void ToolPanes::add_side_items_()
{
    for (const char* name : {"pages", "bookmarks"}) {
        QAction* action = w->side_panel->actions.value(QLatin1String(name));
        if (!action)
            continue;
        auto* button = new QToolButton(strip);
        button->setAutoRaise(true);
        button->setDefaultAction(action);
        // addWidget() returns the action that stands for the button in the strip; that one is kept
        // here, not the side panel's own action.
        strip_side_items.append(strip->addWidget(button));
    }
    strip_side_items.append(strip->addSeparator());
}

void ToolPanes::add_tool_action_(ToolKey key)
{
    const Tool& tool = TOOL_BY_KEY[key];
    // Action texts read "&" as a mnemonic mark; "Fill & Sign" keeps its ampersand.
    QString text = tool.label;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    auto* action = new QAction(fa::icon(tool.icon, accent(key)), text, strip);
    action->setObjectName(QStringLiteral("tool_action_") + tool_key_text(key));
    action->setToolTip(tool.label);
    // Compare is a command rather than a state: it isn't checkable and stays out of the group, so
    // running it leaves the open tool's icon checked.
    const bool runs = key == ToolKey::COMPARE;
    action->setCheckable(!runs);
    if (!runs)
        strip_group_->addAction(action);
    if (UNAVAILABLE_TOOLS.contains(key)) {
        action->setEnabled(false);
        action->setToolTip(tool.label + QLatin1Char('\n') + UNAVAILABLE_TOOLS.value(key));
    }
    // triggered comes from a click or trigger() but not from setChecked(), so show() can set the
    // check marks without landing in strip_clicked_().
    QObject::connect(action, &QAction::triggered, strip, [this, key](bool checked) { strip_clicked_(key, checked); });
    strip->addAction(action);
    strip_actions.insert(key, action);
}

QToolBar* ToolPanes::feature_bar_(ToolKey key) const
{
    // Comment reuses the toolbar its feature made; Edit PDF's and Prepare Form's come with them.
    if (key == ToolKey::COMMENT)
        return w->markup_ui->toolbar;
    if (key == ToolKey::EDIT)
        return w->edit_ui->edit_toolbar;
    if (key == ToolKey::PREPARE_FORM)
        return w->edit_ui->design_toolbar;
    return nullptr;
}

void ToolPanes::register_bars_()
{
    make_shared_actions(*this);
    for (const Tool& tool : TOOLS) {
        if (tool.key == ToolKey::COMPARE)
            continue;
        // Null means that no feature supplies a bar, and a plain one is made. Both kinds then get
        // the same name scheme, style and hidden start.
        QToolBar* bar = feature_bar_(tool.key);
        if (!bar)
            bar = new QToolBar(tool.label, w->frame());
        bar->setObjectName(QStringLiteral("tool_") + tool_key_text(tool.key));
        bar->setMovable(false);
        bar->setStyleSheet(fa::CHECKED_STYLE);
        bar->hide();
        bars.insert(tool.key, bar);
    }
    fill_later_(recent_bar_tools(w->settings->recent_tools));
}

// Filling a bar takes a few milliseconds: the recent tools' bars are filled once the window
// is up, one a turn of the event loop, so the first page is drawn without waiting for them.
// A bar asked for before its turn is filled then and there.
void ToolPanes::fill_later_(QList<ToolKey> keys)
{
    if (keys.isEmpty())
        return;
    // Each turn fills one bar and queues the next with a list one shorter, until the list is
    // empty. With strip as context, a pending turn is dropped if the strip is destroyed.
    QTimer::singleShot(0, strip, [this, keys]() mutable {
        ensure(keys.takeFirst());
        fill_later_(keys);
    });
}

void ToolPanes::ensure(ToolKey key)
{
    // peek() is needed here: at() calls back into ensure() and would recurse without end.
    QToolBar* bar = bars.peek(key);
    if (!bar || built_.contains(key))
        return;
    // Marked before the filling starts, so reading this bar through bars during build_tool_bar()
    // doesn't start a second filling.
    built_.insert(key);
    build_tool_bar(*this, key, bar);
    w->_update_document_actions();
}

void ToolPanes::strip_clicked_(ToolKey key, bool checked)
{
    if (key == ToolKey::COMPARE) {
        w->command_actions().act_compare->trigger();
        return;
    }
    if (checked)
        open(key);
    else
        close();
}

void ToolPanes::open(ToolKey key)
{
    // Compare runs at once rather than opening.
    if (key == ToolKey::COMPARE) {
        qWarning("VivuruzoRIZ: there is no tool \"%s\" to open", qUtf8Printable(tool_key_text(key)));
        return;
    }
    if (UNAVAILABLE_TOOLS.contains(key)) {
        qWarning("VivuruzoRIZ: the tool \"%s\" isn't available in this version",
                 qUtf8Printable(tool_key_text(key)));
        // Showing the current tool again puts the strip's check marks back where they were.
        show(current);
        return;
    }
    end_preview_();
    // Set before set_mode(): going from Comment to Redact with current still on Comment,
    // mode_changed_() would see Form, find no tool for it and clear current.
    current = key;
    const Mode mode = TOOL_BY_KEY[key].mode;
    if (w->markup_ui->mode() != mode)
        w->markup_ui->set_mode(mode);
    // Needed even when the mode stays the same, as between Redact and Protect, which both work in
    // Form.
    show(key);
}

void ToolPanes::close()
{
    end_preview_();
    current.reset();
    show(std::nullopt);
    if (w->markup_ui->mode() != Mode::FORM)
        w->markup_ui->set_mode(Mode::FORM);
    w->select_tool();
}

QDockWidget* ToolPanes::panel_for(const std::optional<ToolKey>& key) const
{
    if (!key)
        return nullptr;
    if (*key == ToolKey::REDACT)
        return w->_redact_dock;
    if (*key == ToolKey::COMMENT)
        return w->_comments_dock;
    if (*key == ToolKey::EDIT)
        return w->_edit_dock;
    // Fill & Sign has a panel only when the open document has form fields to list.
    if (*key == ToolKey::FILL_SIGN)
        return w->document && !w->forms->fields().isEmpty() ? w->_forms_dock : nullptr;
    if (*key == ToolKey::PREPARE_FORM)
        return w->document && w->center_for(ToolKey::PREPARE_FORM) == w->view ? w->_form_design_dock : nullptr;
    return nullptr;
}

void ToolPanes::show(const std::optional<ToolKey>& key)
{
    // shown_ still holds the previous tool here, so the refresh runs on entering or leaving Stamp
    // and not when the same tool is shown again.
    const ToolKey stamp = ToolKey::STAMP;
    // Stamps and seals can be picked only while the Stamp tool is open.
    if ((key == stamp || shown_ == stamp) && key != shown_ && !building_)
        w->markup->refresh();
    shown_ = key;
    w->show_center(key);
    w->show_tool_panel(panel_for(key));
    if (w->bookmark_tool)
        w->bookmark_tool->set_on(key == ToolKey::BOOKMARK);
    if (key && bars.contains(*key)) {
        ensure(*key);
        if (!building_)
            note_used_(*key);
    }
    // An empty key equals no bar's key, so showing no tool hides all the bars.
    for (const auto& [bar_key, bar] : bars.items())
        bar->setVisible(key == bar_key);
    for (auto it = strip_actions.cbegin(); it != strip_actions.cend(); ++it) {
        if (it.value()->isCheckable())
            it.value()->setChecked(key == it.key());
    }
}

void ToolPanes::mode_changed_()
{
    if (building_)
        return;
    const Mode mode = w->markup_ui->mode();
    // Many tools share Form, so a mode that already fits the open tool must not replace it.
    if (current && TOOL_BY_KEY.value(*current).mode == mode)
        return;
    // Prepare Form stays open while it previews in Form or edits the page in Edit.
    if (current == ToolKey::PREPARE_FORM && form_side_mode && *form_side_mode == mode)
        return;
    end_preview_();
    // Entering Markup with Redact open makes Comment current; falling back to Form with Comment
    // open leaves no tool.
    if (MODE_TOOL.contains(mode))
        current = MODE_TOOL.value(mode);
    else if (current && TOOL_BY_KEY.value(*current).mode != Mode::FORM)
        current.reset();
    show(current);
}

void ToolPanes::form_side(const std::optional<Mode>& wanted)
{
    std::optional<Mode> mode = wanted;
    if (mode == form_side_mode)
        return;
    const bool open = current == ToolKey::PREPARE_FORM;
    if (!open)
        mode.reset();
    // Stored before set_mode(), so mode_changed_() recognises the side mode and keeps Prepare Form
    // open.
    form_side_mode = mode;
    if (!open)
        return;
    w->markup_ui->set_mode(mode.value_or(Mode::DESIGN));
    w->show_tool_panel(mode == Mode::EDIT ? w->_edit_dock : panel_for(ToolKey::PREPARE_FORM));
    QString message;
    if (mode == Mode::FORM)
        message = QStringLiteral("Preview: fill in the form to try it. Click Edit to go on editing fields.");
    else if (mode == Mode::EDIT)
        message = QStringLiteral(
            "Edit text & images: change the page itself. Pick a field tool (or the arrow) to go on with fields.");
    w->show_status(message, 6000);
}

void ToolPanes::preview_form(bool on)
{
    // Switching off counts only while Form is the side mode; a late "off" from the preview can't
    // end page editing that has taken its place.
    if (on || form_side_mode == Mode::FORM)
        form_side(on ? std::optional<Mode>(Mode::FORM) : std::nullopt);
}

void ToolPanes::edit_form_content(bool on)
{
    if (on || form_side_mode == Mode::EDIT)
        form_side(on ? std::optional<Mode>(Mode::EDIT) : std::nullopt);
}

void ToolPanes::end_preview_() { form_side_mode.reset(); }

void ToolPanes::note_used_(ToolKey key)
{
    // The used tool moves to the front: edit, ocr, redact becomes redact, edit, ocr. With six
    // remembered, a new one pushes out the last.
    QList<ToolKey> recent{key};
    for (ToolKey other : recent_bar_tools(w->settings->recent_tools)) {
        if (other != key && recent.size() < RECENT_TOOLS)
            recent.append(other);
    }
    w->settings->recent_tools = tool_key_texts(recent);
}

}  // namespace vivuruzoriz
