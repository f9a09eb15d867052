#include "ui/standins/feature_standins.h"

#include "core/pages/page_coords.h"
#include "core/markup/placed_text.h"
#include "ui/commands/markup_commands.h"
#include "ui/shell/main_window.h"
#include "ui/text/word_boxes.h"

#include <QColor>
#include <QJsonObject>
#include <QMenuBar>
#include <QStatusBar>

#include <utility>

namespace vivuruzoriz {

namespace {
// A picked box smaller than this is a click, and stands for a box of a useful size around it.
constexpr double PICK_MIN_WIDTH = 20;
constexpr double PICK_MIN_HEIGHT = 10;
constexpr QSizeF PICK_DEFAULT_BOX{180, 50};
constexpr int PICK_MESSAGE_MS = 10000;

// A kind's colour when the user has chosen none for it.
QString default_color(Kind kind)
{
    switch (kind) {
    case Kind::HIGHLIGHT:
        return QStringLiteral("#ffe600");
    case Kind::UNDERLINE:
    case Kind::CARET:
    case Kind::REPLACE:
        return QStringLiteral("#1f5fd6");
    case Kind::STRIKEOUT:
        return QStringLiteral("#d11a1a");
    case Kind::NOTE:
        return QStringLiteral("#f2c200");
    case Kind::TEXTBOX:
    case Kind::CALLOUT:
        return QStringLiteral("#1a1a1a");
    case Kind::TEXT:
        return QStringLiteral("#000000");
    default:
        return {};
    }
}

Color rgb(const QString& name)
{
    const QColor color(name);
    if (!color.isValid())
        return {0.85, 0.1, 0.1};
    return {color.redF(), color.greenF(), color.blueF()};
}

bool filled_kind(Kind kind)
{
    switch (kind) {
    case Kind::RECT:
    case Kind::ELLIPSE:
    case Kind::TEXTBOX:
    case Kind::POLYGON:
    case Kind::CLOUD:
    case Kind::CALLOUT:
        return true;
    default:
        return false;
    }
}

// Only the typing format is remembered; size and colour have keys of their own.
void apply_text_format(Style& style, const QJsonObject& format)
{
    if (format.contains(QLatin1String("font")))
        style.font = format.value(QLatin1String("font")).toString(style.font);
    if (format.contains(QLatin1String("bold")))
        style.bold = format.value(QLatin1String("bold")).toBool(style.bold);
    if (format.contains(QLatin1String("italic")))
        style.italic = format.value(QLatin1String("italic")).toBool(style.italic);
    if (format.contains(QLatin1String("underline")))
        style.underline = format.value(QLatin1String("underline")).toBool(style.underline);
    if (format.contains(QLatin1String("strikeout")))
        style.strikeout = format.value(QLatin1String("strikeout")).toBool(style.strikeout);
}
}  // namespace

MarkupController::MarkupController(MainWindow* window) : QObject(window), window_(window)
{
    PageView* view = window->view;
    view->set_word_provider(word_provider([window] { return window->session(); }));
    connect(view, &PageView::shapeDrawn, this, &MarkupController::on_shape_);
    connect(view, &PageView::drawToolCanceled, this, &MarkupController::on_draw_canceled_);
}

void MarkupController::pick_box(BoxCallback callback, const QString& message)
{
    set_tool(nullptr);
    box_callback_ = std::move(callback);
    window_->view->set_draw_tool(QStringLiteral("box"));
    window_->statusBar()->showMessage(message, PICK_MESSAGE_MS);
    // Esc only reaches the view while it has the focus.
    window_->view->setFocus();
}

Style MarkupController::style_for(Kind kind) const
{
    Style style;
    const auto& settings = window_->settings;
    if (!settings)
        return style;
    QString color = settings->markup_colors.value(kind_value(kind)).toString();
    if (color.isEmpty())
        color = default_color(kind);
    if (color.isEmpty())
        color = settings->markup_color;
    style.color = rgb(color);
    if (settings->markup_fill_enabled && filled_kind(kind))
        style.fill = rgb(settings->markup_fill);
    style.width = settings->markup_width;
    style.opacity = settings->markup_opacity;
    style.font_size = settings->markup_font_size;
    if (kind == Kind::TEXT)
        apply_text_format(style, settings->text_format);
    else if (kind == Kind::TEXTBOX || kind == Kind::CALLOUT)
        apply_text_format(style, settings->textbox_format);
    return style;
}

void MarkupController::add(const MarkupSpec& spec) { window_->push_command(new AddMarkupCommand(window_, spec)); }

void MarkupController::changed(const QSet<int>& pages, const std::optional<QString>& select)
{
    const int count = window_->session() ? window_->session()->page_count() : 0;
    for (int page : pages) {
        if (page < 0 || page >= count)
            continue;
        window_->view->refresh_page(page);
        window_->thumbnails->refresh_page(page);
        if (window_->organizer)
            window_->organizer->refresh_page(page);
    }
    refresh(select);
}

std::optional<MarkupItem> MarkupController::movable_item_(const QString& item_id) const
{
    PdfSession* session = window_->session();
    if (!session)
        return std::nullopt;
    try {
        MarkupItem item = find_item(*session, item_id);
        if (item.ours() && movable(item.spec->kind))
            return item;
    } catch (const PdfError&) {
    }
    return std::nullopt;
}

bool MarkupController::nudge(const QString& item_id, const QRectF& shown, double dx, double dy)
{
    const std::optional<MarkupItem> item = movable_item_(item_id);
    return item && move_item_(*item, shown.translated(dx, dy), QStringLiteral("Nudge"));
}

bool MarkupController::_on_moved(const QString& item_id, const QRectF& rect, const QString& verb)
{
    const std::optional<MarkupItem> item = movable_item_(item_id);
    if (item && move_item_(*item, rect, verb))
        return true;
    // The frame goes back to where the item is.
    refresh();
    return false;
}

bool MarkupController::move_item_(const MarkupItem& item, const QRectF& rect, const QString& verb)
{
    PdfSession& session = *window_->session();
    const MarkupSpec& old_spec = *item.spec;
    const Rect target = Rect::from_qrect(from_display(page_geometry(session, item.page), rect));
    MarkupSpec new_spec;
    try {
        new_spec = old_spec.kind == Kind::TEXT ? fitted_text(session, old_spec, target) : transformed(old_spec, target);
    } catch (const PdfError&) {
        window_->report_error(verb, std::current_exception());
        return false;
    }
    window_->push_command(new ReplaceMarkupCommand(window_, old_spec, new_spec, verb + QLatin1Char(' ') + label(old_spec.kind)));
    return true;
}

void MarkupController::refresh(const std::optional<QString>& select)
{
    PageView* view = window_->view;
    PdfSession* session = window_->session();
    MarkupMap frames;
    if (session) {
        QList<MarkupItem> items;
        try {
            items = list_markup(*session);
        } catch (const std::exception&) {
            // A damaged annotation list shows no frames rather than stopping the window.
        }
        QMap<int, PageGeometry> geometries;
        for (const MarkupItem& item : std::as_const(items)) {
            if (!geometries.contains(item.page))
                geometries.insert(item.page, page_geometry(*session, item.page));
            MarkupEntry entry;
            entry.id = item.item_id;
            // Our items are framed by their description's box, the one moves and nudges
            // refit; the annotation's own box may be wider by its border.
            const Rect box = item.spec ? item.spec->rect : item.rect;
            entry.rect = to_display(geometries.value(item.page), box.to_qrect());
            entry.movable = item.kind && movable(*item.kind);
            entry.keep_aspect = item.kind && keeps_aspect(*item.kind);
            entry.resizable = true;
            entry.stretchable = item.kind && stretchable(*item.kind);
            frames[item.page].append(entry);
        }
    }
    view->set_markup_overlays(frames);
    if (select && session)
        view->set_selected_markup(select);
}

void MarkupController::on_shape_(const QString& kind, int page, const QVariant& data)
{
    if (kind != QLatin1String("box") || !box_callback_)
        return;
    // Taken first, so the callback may ask for another box.
    const BoxCallback callback = std::exchange(box_callback_, {});
    window_->view->set_draw_tool(std::nullopt);
    PdfSession* session = window_->session();
    if (!session || page < 0 || page >= session->page_count())
        return;
    QRectF box = data.toRectF().normalized();
    if (box.width() < PICK_MIN_WIDTH || box.height() < PICK_MIN_HEIGHT) {
        const QPointF centre = box.center();
        box = QRectF(centre - QPointF(PICK_DEFAULT_BOX.width() / 2, PICK_DEFAULT_BOX.height() / 2), PICK_DEFAULT_BOX);
    }
    const QRectF unrotated = from_display(page_geometry(*session, page), box);
    callback(page, unrotated);
}

void MarkupController::on_draw_canceled_()
{
    if (!box_callback_)
        return;
    box_callback_ = {};
    window_->view->set_draw_tool(std::nullopt);
    window_->statusBar()->clearMessage();
}

void MarkupController::drop_box_pick_()
{
    if (!box_callback_)
        return;
    box_callback_ = {};
    if (window_->view->draw_tool() == QStringLiteral("box"))
        window_->view->set_draw_tool(std::nullopt);
}

EditController::EditController(MainWindow* window) : QObject(window) {}
FormController::FormController(MainWindow* window) : QObject(window) {}

FormsPanel::FormsPanel(MainWindow* window)
    : QWidget(window), highlight(new QCheckBox(QStringLiteral("Highlight fields"), this))
{
}

CommentsPanel::CommentsPanel(MainWindow* window) : QWidget(window) {}
FormPanel::FormPanel(MainWindow* window) : QWidget(window) {}
EditPanel::EditPanel(MainWindow* window) : QWidget(window) {}
AttachmentsPanel::AttachmentsPanel(MainWindow* window) : QWidget(window) {}
TextFormatBar::TextFormatBar(QWidget* parent, int) : QWidget(parent) {}

ToolPanes::ToolPanes(MainWindow* window) : strip(new QToolBar(QStringLiteral("Tools"), window))
{
    strip->setObjectName(QStringLiteral("toolStrip"));
    strip->setMovable(false);
    strip->setOrientation(Qt::Vertical);
    strip->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void build_menus(MainWindow* w)
{
    QMenuBar* bar = w->menuBar();
    const auto add = [](QMenu* menu, const QList<QAction*>& actions) {
        for (QAction* action : actions) {
            if (action)
                menu->addAction(action);
            else
                menu->addSeparator();
        }
    };
    add(bar->addMenu(QStringLiteral("&File")),
        {w->act_open, w->act_reopen_session, nullptr, w->act_save, w->act_save_as, w->act_close, nullptr,
         w->act_quit});
    add(bar->addMenu(QStringLiteral("&Edit")), {w->act_undo, w->act_redo, nullptr, w->act_find});
    add(bar->addMenu(QStringLiteral("&View")),
        {w->act_zoom_in, w->act_zoom_out, w->act_actual, w->act_fit_width, w->act_fit_page, w->act_fit_height,
         nullptr, w->act_rotate_view_cw, w->act_rotate_view_ccw, nullptr, w->act_first, w->act_prev, w->act_next,
         w->act_last, w->act_go_to_page, w->act_back, w->act_forward, nullptr, w->act_thumbs, w->act_bookmarks_panel,
         w->act_toggle_nav, w->act_history_panel, w->act_attachments_panel, nullptr, w->act_show_tabs,
         w->act_toggle_toolbars, w->act_toggle_menubar, w->act_full_screen, w->act_read_mode, nullptr,
         w->side_actions.value(QStringLiteral("left")), w->side_actions.value(QStringLiteral("right")), nullptr,
         w->theme_actions.value(QStringLiteral("system")), w->theme_actions.value(QStringLiteral("light")),
         w->theme_actions.value(QStringLiteral("dark"))});
    add(bar->addMenu(QStringLiteral("&Window")),
        {w->act_next_tab, w->act_previous_tab, w->act_move_to_new_window});
    add(bar->addMenu(QStringLiteral("&Help")),
        {w->act_help_shortcuts, w->act_profile_folder, w->act_check_updates, w->act_about});
}

void build_main_toolbar(MainWindow* w, QToolBar* toolbar)
{
    toolbar->addAction(w->act_open);
    toolbar->addAction(w->act_save);
    toolbar->addSeparator();
    // Toolbar buttons leave out the menus' key hints.
    w->act_prev->setIconText(QStringLiteral("Previous Page"));
    w->act_next->setIconText(QStringLiteral("Next Page"));
    toolbar->addAction(w->act_prev);
    toolbar->addAction(w->act_next);
    toolbar->addWidget(w->page_spin);
    toolbar->addWidget(w->page_count_label);
    toolbar->addSeparator();
    toolbar->addAction(w->act_zoom_out);
    toolbar->addAction(w->act_zoom_in);
    toolbar->addWidget(w->zoom_combo);
    toolbar->addAction(w->act_fit_page);
    toolbar->addAction(w->act_fit_width);
    auto* tools = new QActionGroup(w);
    tools->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    w->act_select_tool = tools->addAction(QStringLiteral("Select"));
    w->act_select_tool->setObjectName(QStringLiteral("act_select_tool"));
    w->act_select_tool->setCheckable(true);
    QObject::connect(w->act_select_tool, &QAction::triggered, w, [w] { w->select_tool(); });
    w->act_hand_tool = tools->addAction(QStringLiteral("Hand"));
    w->act_hand_tool->setObjectName(QStringLiteral("act_hand_tool"));
    w->act_hand_tool->setCheckable(true);
    QObject::connect(w->act_hand_tool, &QAction::toggled, w, [w](bool on) { w->hand_tool(on); });
    // A drawing or view tool that takes over from the Hand tool unchecks it.
    QObject::connect(w->view, &PageView::handToolChanged, w->act_hand_tool, &QAction::setChecked);
    w->act_select_tool->setChecked(true);
    toolbar->addSeparator();
    toolbar->addAction(w->act_select_tool);
    toolbar->addAction(w->act_hand_tool);
}

UpdateManager& update::manager(QWidget*)
{
    static UpdateManager manager;
    return manager;
}

}  // namespace vivuruzoriz
