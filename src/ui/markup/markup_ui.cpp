/*
 * Builds the Comment toolbar, its drop-down menus and the mode and signature actions, and keeps
 * them in step with the MarkupController. A click passes the chosen tool, width or opacity to the
 * controller; the controller's toolChanged signal comes back to _on_tool, which checks the
 * matching action and repaints the color button. Style choices and toolbar preferences are kept in
 * the shared user settings, which are read once at construction to set the initial checks. The
 * make_ methods rely on one another's results, so the constructor must run them in order, and the
 * first sync with the armed tool comes last. The stamp and signature menus are filled each time
 * they open.
 */
#include "ui/markup/markup_ui.h"

#include "core/markup/markup.h"
#include "core/signing/digital.h"
#include "core/signing/visual.h"
#include "core/base/error_log.h"
#include "core/storage/settings.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/signature_menu.h"
#include "ui/markup/stamp_ui.h"
#include "ui/markup/text_format.h"
#include "ui/services/arrow_keys.h"
#include "ui/services/icons.h"
#include "ui/viewer/qimage.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace vivuruzoriz {

// Row order is toolbar order. make_tool_actions_ also uses two rows as anchors: the text comment
// action follows CARET, and the stamp button and the attach action follow INK_ERASER, so moving or
// removing those rows moves or removes the extras as well. The row without a kind must stay,
// because its action is looked up with at() as the fallback when no tool is armed.
const std::array<CommentTool, 18> MarkupUi::TOOLS{{
    {std::nullopt, "Select", "Select, move and resize markup", "arrow-pointer"},
    {Kind::NOTE, "Sticky Note",
     "Add a note: drag over text to highlight it with a note, or click to place a sticky note", "message-lines"},
    {Kind::HIGHLIGHT, "Highlight", "Highlight text (drag across words)", "highlighter"},
    {Kind::UNDERLINE, "Underline", "Underline text", "underline"},
    {Kind::STRIKEOUT, "Strikethrough", "Strike through text", "strikethrough"},
    {Kind::REPLACE, "Replace text", "Drag across the words to replace, then type the new words", "text-slash"},
    {Kind::CARET, "Insert text at cursor", "Click between two characters, then type the words to insert",
     "i-cursor"},
    {Kind::TEXTBOX, "Text Box", "Add a text box", "input-text"},
    {Kind::INK, "Pencil", "Draw free form", "pen"},
    {Kind::INK_ERASER, "Erase free-form drawing", "Drag over pencil drawings to erase parts of them (+ / − size)",
     "eraser"},
    {Kind::LINE, "Line", "Draw a line", "minus"},
    {Kind::ARROW, "Arrow", "Draw an arrow", "arrow-right-long"},
    {Kind::RECT, "Rectangle", "Draw a rectangle", "square"},
    {Kind::ELLIPSE, "Oval", "Draw an oval", "circle"},
    {Kind::CALLOUT, "Text Callout", "Drag from the spot you are pointing at to where the text goes, then type",
     "message"},
    {Kind::POLYGON, "Polygon", "Click each corner; double-click, Enter or click the first corner to finish",
     "draw-polygon"},
    {Kind::CLOUD, "Cloud", "Click each corner of a cloud; double-click, Enter or click the first corner to finish",
     "cloud"},
    {Kind::POLYLINE, "Connected Lines", "Click each point; double-click or Enter to finish", "wave-pulse"},
}};

namespace {

// An empty optional means Select and gives false before the kind is dereferenced.
bool is_drawing(std::optional<Kind> kind)
{
    return kind && std::find(MarkupUi::DRAWING_TOOLS.begin(), MarkupUi::DRAWING_TOOLS.end(), *kind) !=
                       MarkupUi::DRAWING_TOOLS.end();
}

// fromRgbF expects components from 0 to 1, so a color of 1, 0, 0 becomes pure red.
QColor qcolor(const Color& c) { return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2])); }

// The 'g' format drops trailing zeros: 0.5 gives "0.5 pt" and 2.0 gives "2 pt", not "2.000000 pt".
QString width_label(double width) { return QString::number(width, 'g', 6) + QStringLiteral(" pt"); }

// Returns the same action, so that creating, naming and storing it fit in one expression.
QAction* named(QAction* action, const char* name)
{
    action->setObjectName(QLatin1String(name));
    return action;
}

}  // namespace

// The button is a child of the toolbar, which must therefore exist already; the caller still has
// to add it with addWidget. InstantPopup opens the menu on a press, with no action of its own.
// With an empty icon name the caller supplies the icon or text later.
QToolButton* MarkupUi::menu_button_(QMenu* menu, const QString& tooltip, const QString& icon)
{
    auto* button = new QToolButton(toolbar);
    button->setMenu(menu);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolTip(tooltip);
    if (!icon.isEmpty())
        button->setIcon(fa::icon(icon));
    return button;
}

// The make_ calls also fix the left-to-right order of the toolbar, since each one appends to it.
// make_drawing_menu_ needs the actions and the empty menu from make_tool_actions_. Slots that run
// later use the window member, because the parameter w is gone once construction ends.
MarkupUi::MarkupUi(MarkupUiRoles w, MarkupController* controller, TextFormatter* text_format)
    : QObject(nullptr), window(w), markup(controller)
{
    storage::Settings& settings = *w.libraries().user_settings();
    make_mode_actions_(w);
    make_tool_actions_(w);
    make_drawing_menu_();
    make_keep_tool_(w, settings);
    make_color_menu_(w, settings);
    make_width_menu_(w, settings);
    make_text_menu_(w, text_format);
    make_signature_actions_(w);
    // Connected only after every button exists, because _on_tool touches the drawing button, the
    // color button and the fill actions.
    connect(markup, &MarkupController::toolChanged, this, &MarkupUi::_on_tool);
    set_drawing_collapsed(settings.collapse_drawing_tools);
    // The signal reports later changes only, so the tool armed right now is applied by hand. This
    // call also gives the color button its first icon and tooltip.
    _on_tool(markup->tool());
}

// User clicks arrive through triggered, which setChecked does not emit. The modeChanged handler
// can therefore move the check mark without calling set_mode again and starting a loop.
void MarkupUi::make_mode_actions_(const MarkupUiRoles& w)
{
    mode_group = new QActionGroup(w.messages().frame());
    mode_group->setExclusive(true);
    // The doubled ampersand shows as a single one; a lone ampersand would mark a keyboard shortcut
    // letter.
    act_mode_form = named(new QAction(QStringLiteral("Fill && Sign"), w.messages().frame()), "act_mode_form");
    act_mode_form->setToolTip(QStringLiteral("Fill in form fields and place your signature"));
    act_mode_markup = named(new QAction(QStringLiteral("Comment"), w.messages().frame()), "act_mode_markup");
    act_mode_markup->setToolTip(QStringLiteral("Draw boxes, lines, arrows, notes and text; place stamps"));
    for (QAction* action : {act_mode_form, act_mode_markup}) {
        action->setCheckable(true);
        mode_group->addAction(action);
    }
    act_mode_form->setChecked(true);
    connect(act_mode_form, &QAction::triggered, this, [this] { set_mode(Mode::FORM); });
    // Edit PDF joins its two mode actions to the group where it is built.
    connect(act_mode_markup, &QAction::triggered, this, [this] { set_mode(Mode::MARKUP); });
    // The group is exclusive, so checking either action here would uncheck any other mode action
    // in it. The test on mode() leaves the check mark alone while a mode other than these two is
    // active.
    connect(markup, &MarkupController::modeChanged, this, [this](bool on) {
        if (mode() == Mode::MARKUP || mode() == Mode::FORM)
            (on ? act_mode_markup : act_mode_form)->setChecked(true);
    });
}

// The toolbar and its tools.
void MarkupUi::make_tool_actions_(const MarkupUiRoles& w)
{
    toolbar = new QToolBar(QStringLiteral("Comment"), w.messages().frame());
    toolbar->setObjectName(QStringLiteral("markupToolbar"));
    toolbar->setMovable(false);
    toolbar->hide();
    tool_group = new QActionGroup(w.messages().frame());
    tool_group->setExclusive(true);
    // Registers the action in both the exclusive group and tool_actions, the map _on_tool uses to
    // find what to check. Connecting the action is left to the caller.
    const auto tool_action = [&](std::optional<Kind> kind, const QString& text, const QString& tip) {
        auto* action = new QAction(text, w.messages().frame());
        action->setToolTip(tip);
        action->setCheckable(true);
        tool_group->addAction(action);
        tool_actions[kind] = action;
        return action;
    };
    // Arms Kind::TEXTBOX just as the Text Box tool does, but with true as the second argument. The
    // map holds one action per kind, so this one stays out of tool_actions and _on_tool picks it
    // through textbox_borderless.
    act_text_comment = new QAction(QStringLiteral("Add text comment"), w.messages().frame());
    act_text_comment->setObjectName(QStringLiteral("act_text_comment"));
    act_text_comment->setToolTip(QStringLiteral("Click and type: text on the page without a box around it"));
    act_text_comment->setCheckable(true);
    tool_group->addAction(act_text_comment);
    connect(act_text_comment, &QAction::triggered, this, [this] { markup->set_tool(Kind::TEXTBOX, true); });

    stamp_menu = new QMenu(QStringLiteral("Stamp"), w.messages().frame());
    stamp_menu->setToolTipsVisible(true);
    connect(stamp_menu, &QMenu::aboutToShow, this, &MarkupUi::_fill_stamp_menu);

    // Created empty here; make_drawing_menu_ fills it once the tool actions it mirrors exist. The
    // collapse action likewise joins the toolbar only there, which puts it after the tools.
    drawing_menu = new QMenu(QStringLiteral("Drawing Tools"), w.messages().frame());
    act_collapse_drawing =
        named(new QAction(QStringLiteral("Collapse Drawing Tools"), w.messages().frame()), "act_collapse_drawing");
    act_collapse_drawing->setToolTip(
        QStringLiteral("Collapse Drawing Tools: one button for all the drawing tools"));
    connect(act_collapse_drawing, &QAction::triggered, this, [this] { set_drawing_collapsed(true); });

    for (const CommentTool& row : TOOLS) {
        QAction* action =
            tool_action(row.kind, QString::fromUtf8(row.label), QString::fromUtf8(row.tooltip));
        const std::optional<Kind> kind = row.kind;
        // Three cases: the Select row disarms with nullptr, Text Box passes false explicitly to
        // tell it apart from the text comment action, and the other kinds go through as they are.
        connect(action, &QAction::triggered, this, [this, kind] {
            if (!kind)
                markup->set_tool(nullptr);
            else if (*kind == Kind::TEXTBOX)
                markup->set_tool(kind, false);
            else
                markup->set_tool(kind);
        });
        // Select gets no toolbar button here, but its action is already in the group and the map,
        // so checking it unchecks whichever tool was active.
        if (!kind)
            continue;
        toolbar->addAction(action);
        if (*kind == Kind::CARET) {
            toolbar->addAction(act_text_comment);
        } else if (*kind == Kind::INK_ERASER) {
            // A menu button rather than a checkable tool action, so it takes no part in the
            // exclusive tool group.
            stamp_button = menu_button_(stamp_menu, QStringLiteral("Add a stamp"));
            stamp_button->setText(QStringLiteral("Stamp"));
            stamp_button->setObjectName(QStringLiteral("stampButton"));
            toolbar->addWidget(stamp_button);
            // ATTACH has no row in TOOLS, yet it goes through tool_action so that _on_tool and the
            // color menu find it in the map like the other tools.
            QAction* attach = tool_action(Kind::ATTACH, QStringLiteral("Attach file"),
                                          QStringLiteral("Attach a file: click where its paperclip goes, then "
                                                         "choose the file"));
            connect(attach, &QAction::triggered, this, [this] { markup->set_tool(Kind::ATTACH); });
            toolbar->addAction(attach);
        }
    }
    tool_actions.at(std::nullopt)->setChecked(true);
}

// The drawing drop-down.
void MarkupUi::make_drawing_menu_()
{
    // Each kind in DRAWING_TOOLS needs a row in TOOLS; otherwise at() throws while the toolbar is
    // being built.
    for (Kind kind : DRAWING_TOOLS) {
        QAction* tool = tool_actions.at(kind);
        QAction* entry = drawing_menu->addAction(tool->text());
        // The entry forwards to the tool's own action, so arming a tool from the menu and from the
        // toolbar runs the same code.
        connect(entry, &QAction::triggered, tool, &QAction::trigger);
        // The tool panes give the tools their icons later; the entries follow.
        connect(tool, &QAction::changed, entry, [tool, entry] { entry->setIcon(tool->icon()); });
        drawing_menu_actions.insert(kind, entry);
    }
    drawing_menu->addSeparator();
    act_expand_drawing = drawing_menu->addAction(QStringLiteral("Expand Drawing Tools"));
    act_expand_drawing->setObjectName(QStringLiteral("act_expand_drawing"));
    connect(act_expand_drawing, &QAction::triggered, this, [this] { set_drawing_collapsed(false); });
    toolbar->addAction(act_collapse_drawing);
    // With MenuButtonPopup the button has two parts: the body re-arms the last drawing tool, and
    // the arrow opens the menu with the others.
    drawing_button = new QToolButton(toolbar);
    drawing_button->setObjectName(QStringLiteral("drawingButton"));
    drawing_button->setCheckable(true);
    drawing_button->setMenu(drawing_menu);
    drawing_button->setPopupMode(QToolButton::MenuButtonPopup);
    // A click flips a checkable button's state by itself, so clicking while its tool is already
    // armed would show it unchecked. The update afterwards sets the check from the tool really
    // armed.
    connect(drawing_button, &QToolButton::clicked, this, [this] {
        tool_actions.at(last_drawing_tool)->trigger();
        update_drawing_button();
    });
    // A toolbar hides and shows an embedded widget through the action addWidget returns, not
    // through the widget, so set_drawing_collapsed needs this pointer.
    drawing_button_action_ = toolbar->addWidget(drawing_button);
}

// Keep Tool Selected.
void MarkupUi::make_keep_tool_(const MarkupUiRoles& w, storage::Settings& settings)
{
    toolbar->addSeparator();
    act_keep_tool = named(new QAction(QStringLiteral("Keep Tool Selected"), w.messages().frame()), "act_keep_tool");
    act_keep_tool->setToolTip(
        QStringLiteral("Keep tool selected: draw several shapes in a row (off: back to Select after each one)"));
    act_keep_tool->setCheckable(true);
    // Set before the connect below, so loading the preference does not write it back.
    act_keep_tool->setChecked(settings.keep_comment_tool);
    connect(act_keep_tool, &QAction::toggled, this, [this](bool on) { window.libraries().user_settings()->keep_comment_tool = on; });
    toolbar->addAction(act_keep_tool);
    toolbar->addSeparator();
}

// The constructor's final _on_tool call needs the fill actions and the button made here.
void MarkupUi::make_color_menu_(const MarkupUiRoles& w, storage::Settings& settings)
{
    color_menu = new QMenu(QStringLiteral("Color"), w.messages().frame());
    act_line_color = named(color_menu->addAction(QStringLiteral("Line Color…")), "act_line_color");
    connect(act_line_color, &QAction::triggered, this, &MarkupUi::_pick_color);
    color_menu->addSeparator();
    act_fill = named(color_menu->addAction(QStringLiteral("Fill Shapes")), "act_fill");
    act_fill->setCheckable(true);
    // Must come before the connect: _fill_toggled ends up using act_fill_color and color_button,
    // which do not exist yet at this point.
    act_fill->setChecked(settings.markup_fill_enabled);
    connect(act_fill, &QAction::toggled, this, &MarkupUi::_fill_toggled);
    act_fill_color = named(color_menu->addAction(QStringLiteral("Fill Color…")), "act_fill_color");
    connect(act_fill_color, &QAction::triggered, this, &MarkupUi::_pick_fill);
    color_menu->addSeparator();
    QMenu* opacity_menu = color_menu->addMenu(QStringLiteral("Opacity"));
    auto* opacity_group = new QActionGroup(w.messages().frame());
    // Rounds instead of truncating, because 0.29 * 100 comes out slightly below 29 in floating
    // point and a plain cast would give 28. A saved value that matches no entry leaves them all
    // unchecked.
    const int saved_opacity = int(std::lround(settings.markup_opacity * 100));
    for (int percent : OPACITIES) {
        QAction* entry = opacity_menu->addAction(QString::number(percent) + QLatin1Char('%'));
        entry->setCheckable(true);
        opacity_group->addAction(entry);
        entry->setChecked(percent == saved_opacity);
        // Dividing by 100.0 keeps the fraction, so 50 becomes 0.5; integer division would give 0
        // for every value below 100.
        connect(entry, &QAction::triggered, this, [this, percent] { set_opacity(percent / 100.0); });
        opacity_actions.insert(percent, entry);
    }
    // No icon or tooltip is given, since _update_swatches sets both from the current style.
    color_button = menu_button_(color_menu, {});
    color_button->setObjectName(QStringLiteral("colorButton"));
    toolbar->addWidget(color_button);
}

void MarkupUi::make_width_menu_(const MarkupUiRoles& w, storage::Settings& settings)
{
    width_menu = new QMenu(QStringLiteral("Line Thickness"), w.messages().frame());
    auto* width_group = new QActionGroup(w.messages().frame());
    for (double width : WIDTHS) {
        QAction* entry = width_menu->addAction(width_label(width));
        entry->setCheckable(true);
        width_group->addAction(entry);
        // A small tolerance replaces exact comparison of doubles: a stored 1.995 still checks a 2
        // pt entry, while 1.98 does not. If no width is close enough, no entry is checked.
        entry->setChecked(std::abs(width - settings.markup_width) <= 0.01);
        connect(entry, &QAction::triggered, this, [this, width] { set_width(width); });
        width_actions.append(entry);
    }
    width_button = menu_button_(width_menu, QStringLiteral("Line thickness"), QStringLiteral("bars-staggered"));
    width_button->setObjectName(QStringLiteral("widthButton"));
    toolbar->addWidget(width_button);
}

// Without a formatter the button still appears, but its menu gets no format bar here.
void MarkupUi::make_text_menu_(const MarkupUiRoles& w, TextFormatter* text_format)
{
    text_menu = new QMenu(QStringLiteral("Text"), w.messages().frame());
    text_button = menu_button_(
        text_menu, QStringLiteral("Text: font, size, bold, italic, underline and color of text boxes and text comments"));
    text_button->setObjectName(QStringLiteral("textButton"));
    text_button->setText(QStringLiteral("Aa"));
    text_button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    toolbar->addWidget(text_button);
    if (text_format) {
        // The text menu's own format bar, until the tool panes place one there.
        auto* holder = new QWidgetAction(text_menu);
        // Created without a parent because setDefaultWidget hands its ownership to the holder
        // action.
        auto* bar = new TextFormatBar(nullptr, 2);
        bar->setObjectName(QStringLiteral("commentTextFormat"));
        holder->setDefaultWidget(bar);
        text_menu->addAction(holder);
        text_format->add_bar(bar);
    }
}

// Signatures: the saved ones to place, their dialogs, and digital signing.
void MarkupUi::make_signature_actions_(const MarkupUiRoles& w)
{
    choose_menu = new QMenu(QStringLiteral("Place Signature or &Initials"), w.messages().frame());
    choose_menu->setToolTipsVisible(true);
    // Refilled on every opening, so the list reflects the current library and whether a document
    // is open.
    connect(choose_menu, &QMenu::aboutToShow, this, [this] { fill_saved_signatures(choose_menu); });
    // The window binds these three to its signature commands.
    act_manage_signatures = named(
        w.actions().make_action(QStringLiteral("&Manage Signatures and Initials…"), [] {}),
        "act_manage_signatures");
    act_digital_sign = named(
        w.actions().make_action(QStringLiteral("&Digitally Sign Document…"), [] {}, {}, true),
        "act_digital_sign");
    act_check_signatures = named(
        w.actions().make_action(QStringLiteral("&Check Signatures"), [] {}, {}, true),
        "act_check_signatures");
}

// ---- Drawing drop-down ----

void MarkupUi::set_drawing_collapsed(bool collapsed)
{
    // The individual tools and the collapse action are visible exactly when the drop-down button
    // is not. The choice is saved at once, and the constructor passes the saved value through here
    // to apply it at startup.
    drawing_collapsed = collapsed;
    window.libraries().user_settings()->collapse_drawing_tools = collapsed;
    for (Kind kind : DRAWING_TOOLS)
        tool_actions.at(kind)->setVisible(!collapsed);
    act_collapse_drawing->setVisible(!collapsed);
    drawing_button_action_->setVisible(collapsed);
    update_drawing_button();
}

// Makes the button stand for last_drawing_tool, whether or not that tool is armed. It has to run
// after either the remembered tool or the armed tool changes.
void MarkupUi::update_drawing_button()
{
    QAction* tool = tool_actions.at(last_drawing_tool);
    drawing_button->setIcon(tool->icon());
    // With the default button style the text shows only when there is no icon, so it stands in
    // until the tool has one.
    if (tool->icon().isNull())
        drawing_button->setText(tool->text());
    drawing_button->setToolTip(QStringLiteral("%1 (▾ the other drawing tools)").arg(tool->text()));
    // With no tool armed the optional is empty and compares unequal, so the button is unchecked.
    drawing_button->setChecked(markup->tool() == last_drawing_tool);
}

// ---- Following the armed tool ----

void MarkupUi::_on_tool(std::optional<Kind> tool)
{
    // Only drawing tools are remembered. After an arrow is drawn and the tool returns to Select,
    // the button still offers Arrow, just unchecked.
    if (is_drawing(tool))
        last_drawing_tool = *tool;
    update_drawing_button();
    // Select is the fallback, both for no armed tool and for a kind that has no action in the map.
    // TEXTBOX needs its own test because two actions share that kind.
    QAction* checked = tool_actions.at(std::nullopt);
    if (tool == Kind::TEXTBOX && markup->textbox_borderless)
        checked = act_text_comment;
    else if (tool && tool_actions.count(tool))
        checked = tool_actions.at(tool);
    // The exclusive group unchecks the previous action. setChecked does not emit triggered, so the
    // tool is not armed a second time.
    checked->setChecked(true);
    _update_swatches();
}

// Redraws the color button from the style of the armed tool, or of RECT when there is none. Call
// it after any change of tool, line color or fill.
void MarkupUi::_update_swatches()
{
    const std::optional<Kind> armed = markup->tool();
    // Shapes' colours when the tool armed has no swatch of its own.
    const bool own = armed && tool_actions.count(armed);
    const Kind kind = own ? *armed : Kind::RECT;
    const Style style = markup->style_for(kind);
    QPixmap picture(22, 24);
    picture.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into a QIcon; a pixmap
        // should not be copied while it is still being painted on.
        QPainter painter(&picture);
        fa::icon(QStringLiteral("fill-drip")).paint(&painter, QRect(1, 0, 20, 20));
        // The icon takes rows 0 to 19 and the color bar rows 20 to 23, which together fill the
        // 24-pixel height.
        painter.fillRect(QRect(1, 20, 20, 4), qcolor(style.color));
    }
    color_button->setIcon(QIcon(picture));
    color_button->setIconSize(picture.size());
    color_button->setToolTip(QStringLiteral("Color for %1: line color, fill and opacity")
                                 .arg(own ? label(kind).toLower() : QStringLiteral("shapes")));
    act_fill_color->setEnabled(act_fill->isChecked());
}

// ---- Colour, fill, width and opacity ----

void MarkupUi::_pick_color()
{
    // The same test as in _update_swatches, so the dialog starts from the color shown on the
    // button.
    const std::optional<Kind> armed = markup->tool();
    const std::optional<Kind> kind = armed && tool_actions.count(armed) ? armed : std::nullopt;
    const QColor current = qcolor(markup->style_for(kind.value_or(Kind::RECT)).color);
    const std::optional<QColor> chosen = pick_color(window, current, QStringLiteral("Markup Color"));
    if (!chosen)
        return;
    // Passes the optional itself, not the RECT used for the starting color, so set_color can tell
    // "no particular tool" from the rectangle tool.
    markup->set_color(kind, *chosen);
    _update_swatches();
}

// The setting is stored first, so both refreshes run with the new value already in place.
void MarkupUi::_fill_toggled(bool on)
{
    window.libraries().user_settings()->markup_fill_enabled = on;
    _update_swatches();
    markup->update_draw_style();
}

// Cancelling the dialog leaves the setting and the button untouched.
void MarkupUi::_pick_fill()
{
    const std::optional<QColor> chosen =
        pick_color(window, QColor(window.libraries().user_settings()->markup_fill), QStringLiteral("Fill Color"));
    if (!chosen)
        return;
    // HexRgb stores the color as "#rrggbb", for example "#ff0000" for red, without alpha; opacity
    // has its own setting.
    window.libraries().user_settings()->markup_fill = chosen->name(QColor::HexRgb);
    _update_swatches();
    markup->update_draw_style();
}

// Acts on two things: the saved width with the draw style, and the markup selected now. Only width
// is filled in the StyleChanges, so no new opacity is requested along with it.
void MarkupUi::set_width(double width)
{
    window.libraries().user_settings()->markup_width = width;
    markup->update_draw_style();
    StyleChanges changes;
    changes.width = width;
    markup->restyle_selected(changes);
}

// Takes a fraction, not a percentage: the 50% entry passes 0.5. Otherwise it follows the same
// steps as set_width.
void MarkupUi::set_opacity(double opacity)
{
    window.libraries().user_settings()->markup_opacity = opacity;
    markup->update_draw_style();
    StyleChanges changes;
    changes.opacity = opacity;
    markup->restyle_selected(changes);
}

// ---- Stamps ----

void MarkupUi::_fill_stamp_menu()
{
    // Without a stamps object the menu is left as it is.
    if (stamps)
        stamps->fill_menu(stamp_menu);
}

// ---- Saved signatures ----

void MarkupUi::fill_saved_signatures(QMenu* menu)
{
    // Starts from an empty menu, because this runs again at each opening and would otherwise
    // append a second copy of every row.
    menu->clear();
    // Without an open session the saved items are still listed, but disabled, since there is no
    // page to place them on.
    const bool with_doc = window.steps().session() != nullptr;
    const signing::SignatureLibrary& library = *window.libraries().saved_signatures();
    bool listed = false;
    for (const QString& kind : signing::KINDS) {
        const QList<signing::SavedSignature> saved = library.of_kind(kind);
        if (saved.isEmpty())
            continue;
        menu->addSection(kind == QLatin1String("signature") ? QStringLiteral("Signatures")
                                                            : QStringLiteral("Initials"));
        for (qsizetype i = 0; i < saved.size(); ++i) {
            const signing::SavedSignature& item = saved[i];
            std::optional<QPixmap> picture;
            // A picture that cannot be read must not cost the user the whole menu: the error is
            // logged, picture stays empty and the row is still added. A null preview ends the same
            // way, without a log entry.
            try {
                const QPixmap preview = png_preview(library.png(item), 150, 44);
                if (!preview.isNull())
                    picture = preview;
            } catch (const std::exception&) {
                log_recovered(QStringLiteral("Reading a signature picture for its preview"), std::current_exception(),
                              QStringLiteral("The box stays empty; the item can still be placed."));
            }
            // The first item of each kind is labelled as the default, so the order returned by
            // of_kind matters here.
            const QString text = i == 0 ? item.name + QStringLiteral("   (default)") : item.name;
            auto* row = new SignatureMenuAction(picture, text, menu);
            row->setToolTip(QStringLiteral("Place this %1").arg(kind));
            row->setEnabled(with_doc);
            // Copied because item refers into the local list, which is gone by the time the row is
            // clicked.
            const QString sig_id = item.sig_id;
            connect(row, &QAction::triggered, this, [this, sig_id, kind] { place_saved(sig_id, kind); });
            menu->addAction(row);
            listed = true;
        }
    }
    // Avoids a leading separator when nothing is saved.
    if (listed)
        menu->addSeparator();
    // create_signature is a callable that may be unset. In that case both New entries stay visible
    // but disabled, with a tooltip giving the reason; new_and_place checks it again before
    // calling.
    const bool can_capture = static_cast<bool>(markup->create_signature);
    const QString no_capture = QStringLiteral("Making signatures isn't available in this version yet.");
    QAction* new_signature = menu->addAction(QStringLiteral("&New Signature…"));
    QAction* new_initials = menu->addAction(QStringLiteral("New &Initials…"));
    for (QAction* entry : {new_signature, new_initials}) {
        entry->setEnabled(with_doc && can_capture);
        if (!can_capture)
            entry->setToolTip(no_capture);
    }
    connect(new_signature, &QAction::triggered, this, [this] { new_and_place(QStringLiteral("signature")); });
    connect(new_initials, &QAction::triggered, this, [this] { new_and_place(QStringLiteral("initials")); });
    menu->addSeparator();
    // The shared action is added again on each fill, since clear() took it out of the menu.
    menu->addAction(act_manage_signatures);
}

// Placing a saved item also makes it the default. That step comes first, and if it throws a
// PdfError the message is shown and nothing is placed. Otherwise the result is whatever
// place_signature returns.
bool MarkupUi::place_saved(const QString& sig_id, const QString& kind)
{
    try {
        window.libraries().saved_signatures()->make_default(sig_id);
    } catch (const PdfError& e) {
        window.messages().show_message(QStringLiteral("Signature"), e.message());
        return false;
    }
    return markup->place_signature(kind, sig_id);
}

// Stops with false when there is no way to create a signature or when creating one reports
// failure. No id is passed on, only the kind, so choosing the item is left to place_signature.
bool MarkupUi::new_and_place(const QString& kind)
{
    if (!markup->create_signature || !markup->create_signature(kind))
        return false;
    return markup->place_signature(kind);
}

}  // namespace vivuruzoriz
