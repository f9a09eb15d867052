/*
 * Turns gestures on the page view into markup of the open document, and keeps frames, popups, item
 * bar and comments panel in line with it. A tool is armed first; the shape the view reports is
 * converted from displayed to page coordinates, becomes a spec and is pushed as a command. Changes
 * to existing items look the item up by id, build a new spec beside the old one and push both.
 * Typing goes through one shared inline editor whose callbacks make the spec. While `suspended` is
 * set, items are still listed but get no frames here.
 */
#include "ui/markup/markup_controller.h"

#include "core/base/errors.h"
#include "core/document/page_set.h"
#include "core/forms/fields.h"
#include "core/markup/appearance.h"
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/markup/stamps.h"
#include "core/pages/page_coords.h"
#include "core/signing/visual.h"
#include "core/base/error_log.h"
#include "core/text/words.h"
#include "ui/commands/markup_commands.h"
#include "ui/markup/eraser_and_status.h"
#include "core/storage/settings.h"
#include "ui/markup/comments_panel.h"
#include "ui/markup/inline_editor.h"
#include "ui/markup/item_bar.h"
#include "ui/markup/text_format.h"
#include "ui/services/arrow_keys.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/text/word_boxes.h"
#include "ui/viewer/draw_style.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"
#include "ui/viewer/qimage.h"
#include "ui/viewer/thumbnail_list.h"

#include <QAction>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsProxyWidget>
#include <QIODevice>
#include <QImageReader>
#include <QJsonObject>
#include <QMainWindow>
#include <QMessageBox>
#include <QTextEdit>
#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <array>
#include <cmath>
#include <utility>

namespace vivuruzoriz {
namespace {

// The markup last listed of every page, kept with each document for a tab switch.
struct KeptMarkup {
    std::optional<Document::Kept<QList<MarkupItem>>> listing;
};

// A picked box smaller than this is a click, and stands for a box of a useful size around it.
constexpr double PICK_MIN_WIDTH = 20;
constexpr double PICK_MIN_HEIGHT = 10;
constexpr QSizeF PICK_DEFAULT_BOX{180, 50};
constexpr int PICK_MESSAGE_MS = 10000;
constexpr int HINT_MS = 8000;
constexpr double MAX_GHOST_PIXELS = 2048;
constexpr double NOTE_PAD_TEXT_SIZE = 11.0;
const QString NO_WORDS = QStringLiteral("No text there. Drag across the words to mark.");
const QString FOREIGN_FIXED = QStringLiteral("This comment was made by another program and can't be moved here.");

// Kinds that take the fill colour of the settings. For the others style_for leaves the fill unset,
// so a line or a pencil stroke gets none.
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

// Kinds put down from a prepared source. set_tool keeps the pending source only for these, and
// _on_shape puts their tool away after one use, whatever the user's setting for keeping tools
// says.
bool placement_kind(Kind kind)
{
    return kind == Kind::STAMP || kind == Kind::SEAL || kind == Kind::SIGNATURE || kind == Kind::INITIALS;
}

// Only the typing format is remembered; size and colour have keys of their own.
void apply_text_format(Style& style, const QJsonObject& format)
{
    // A key that is absent leaves the style as it is, and the current value is also the fallback
    // for a stored value of the wrong type, so a partial format changes only what it really holds.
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

// A Color holds its components on the same 0 to 1 scale as QColor's float functions, so nothing is
// scaled by 255 in either direction.
QColor qcolor(const Color& c) { return QColor::fromRgbF(float(c[0]), float(c[1]), float(c[2])); }

Color color_of(const QColor& c) { return {c.redF(), c.greenF(), c.blueF()}; }

}  // namespace

// Throws the stored exception again so that the catch clauses can sort it by type. The pointer
// must hold an exception, since rethrowing a null one is undefined. PdfError is tried first so
// that its own message() is used and not what().
QString message_of(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PdfError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

namespace {

// Sends the point through from_display as a rectangle without size, so its top left corner is the
// converted point whichever way the page is turned.
QPointF unrotated(const PageGeometry& page, const QPointF& shown)
{
    return from_display(page, QRectF(shown, QSizeF(0, 0))).topLeft();
}

// Accepts a typed point list or a plain list of variants. Data that is no list gives an empty
// result, so callers have to check the number of points before they use them.
QList<QPointF> points_of(const QVariant& data)
{
    if (data.canConvert<QList<QPointF>>())
        return data.value<QList<QPointF>>();
    QList<QPointF> out;
    for (const QVariant& v : data.toList())
        out.append(v.toPointF());
    return out;
}

}  // namespace

// A PNG whose header promises more pixels than we are willing to decode is refused first.
void check_picture_size(const QByteArray& png)
{
    QSize size;
    // A PNG's size is in its first chunk, whatever the reader plug-ins can do.
    if (png.startsWith("\x89PNG\r\n\x1a\n") && png.size() >= 24 && png.mid(12, 4) == "IHDR") {
        // A PNG begins with an 8-byte signature and the chunk's length and type, so the width
        // stands at byte 16 and the height at byte 20, highest byte first. Each byte is widened to
        // 64 bits before the shift, or a first byte of 0x80 and above would make the number
        // negative.
        const auto be32 = [&](int at) {
            return qint64(quint8(png[at])) << 24 | qint64(quint8(png[at + 1])) << 16 | qint64(quint8(png[at + 2])) << 8 |
                   qint64(quint8(png[at + 3]));
        };
        // Cut off at INT_MAX because a larger value would turn negative as an int. The size would
        // then count as invalid and the pixel limit below would not be applied to it.
        size = QSize(int(std::min<qint64>(be32(16), INT_MAX)), int(std::min<qint64>(be32(20), INT_MAX)));
    } else {
        QBuffer buffer;
        buffer.setData(png);
        buffer.open(QIODevice::ReadOnly);
        size = QImageReader(&buffer).size();
    }
    // Multiplied in 64 bits: 70000 x 70000 is 4.9 billion, more than a 32-bit int can hold, and a
    // wrapped product could fall below the limit.
    if (size.isValid() && qint64(size.width()) * size.height() > MAX_PICTURE_PIXELS)
        throw PdfError(QStringLiteral("The picture is too large (%1 x %2 pixels).").arg(size.width()).arg(size.height()));
}

// ---- Module functions ----

std::optional<DrawKind> draw_kind(Kind kind)
{
    // Several kinds share one gesture, so the gesture alone doesn't say what to make: _on_shape
    // goes by the tool for that. Without a default case the compiler can warn when a new kind is
    // not handled here.
    switch (kind) {
    case Kind::RECT:
        return DrawKind::RECT;
    case Kind::ELLIPSE:
        return DrawKind::ELLIPSE;
    case Kind::TEXTBOX:
        return DrawKind::TEXTBOX;
    case Kind::HIGHLIGHT:
    case Kind::UNDERLINE:
    case Kind::STRIKEOUT:
    case Kind::REPLACE:
    case Kind::NOTE:
        return DrawKind::TEXT;
    case Kind::LINE:
        return DrawKind::LINE;
    case Kind::ARROW:
        return DrawKind::ARROW;
    case Kind::INK:
    case Kind::INK_ERASER:
        return DrawKind::INK;
    case Kind::STAMP:
    case Kind::SEAL:
    case Kind::SIGNATURE:
    case Kind::INITIALS:
        return DrawKind::PLACE;
    case Kind::TEXT:
    case Kind::SYMBOL:
    case Kind::CARET:
    case Kind::ATTACH:
        return DrawKind::POINT;
    case Kind::POLYGON:
    case Kind::CLOUD:
        return DrawKind::POLYGON;
    case Kind::POLYLINE:
        return DrawKind::POLYLINE;
    case Kind::CALLOUT:
        return DrawKind::CALLOUT;
    case Kind::IMAGE:
        // An image has no gesture of its own; set_tool then leaves the view without a drawing
        // tool.
        return std::nullopt;
    }
    return std::nullopt;
}

bool is_text_tool(Kind kind)
{
    return kind == Kind::TEXT || kind == Kind::TEXTBOX || kind == Kind::CARET || kind == Kind::NOTE;
}

// An empty result means that the kind has no colour of its own, which style_for takes as the sign
// to use the general markup colour.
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

// Takes whatever QColor can parse, such as "#1f5fd6". An empty or unreadable name gives a red, so
// a damaged setting still draws something visible.
Color _rgb(const QString& name)
{
    const QColor color(name);
    if (!color.isValid())
        return {0.85, 0.1, 0.1};
    return {color.redF(), color.greenF(), color.blueF()};
}

// Grows the box downward and doesn't shrink it. If a box 50 high holds text that needs 72, it
// becomes 72 high with the same top; if the text needs 30, it stays at 50.
QRectF _fit_text(const QRectF& rect, const QString& text, double font_size, const std::optional<Style>& style,
                 const mupdf::Document* doc)
{
    QRectF out = rect;
    out.setHeight(std::max(rect.height(), textbox_height(text, rect.width(), font_size, style, doc)));
    return out;
}

// Moves the box without resizing it, each direction by itself. On a page 600 wide, a box from 550
// to 650 moves to 500 to 600. A box wider than the page can't fit, so it starts at 0 and runs over
// the right edge.
QRectF _inside_page(const QRectF& rect, const QSizeF& page)
{
    QRectF out = rect;
    if (out.width() > page.width())
        out.moveLeft(0);
    else if (out.left() < 0)
        out.moveLeft(0);
    else if (out.right() > page.width())
        out.moveRight(page.width());
    if (out.height() > page.height())
        out.moveTop(0);
    else if (out.top() < 0)
        out.moveTop(0);
    else if (out.bottom() > page.height())
        out.moveBottom(page.height());
    return out;
}

QString _pdf_date(const QString& value)
{
    // Hour and minute are optional in the pattern, while year, month and day must be there or the
    // result is empty. What follows the minutes, such as seconds and a time zone, is ignored.
    static const QRegularExpression date(QStringLiteral("^D:(\\d{4})(\\d{2})(\\d{2})(\\d{2})?(\\d{2})?"));
    const QRegularExpressionMatch m = date.match(value);
    if (!m.hasMatch())
        return {};
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    // Twelve-hour clock: hour 0 shows as 12 AM, 12 as 12 PM and 13 as 1 PM. Without the test for
    // 0, midnight and noon would both show as hour 0.
    const int shown_hour = hour % 12 == 0 ? 12 : hour % 12;
    return QStringLiteral("%1/%2/%3 %4:%5 %6")
        .arg(m.captured(2).toInt())
        .arg(m.captured(3).toInt())
        .arg(m.captured(1))
        .arg(shown_hour)
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(hour < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

// ---- Construction, modes and tools ----

MarkupController::MarkupController(MarkupControllerRoles window, CommentsPanel* comments)
    : QObject(window.messages().frame()), window_(window), comments_(comments)
{
    // The panel is optional, so comments_ may be null and needs a check before it is used.
    if (comments_)
        comments_->markup = this;
    PageView* view = window.pages().page_view();
    // The order must stay that of _page_words: a text gesture comes back as two word indexes, and
    // _spec_from_shape looks them up in that list. The line key joins block and line number, as
    // line numbers alone could repeat from block to block.
    view->set_word_provider([this](int page) {
        QList<PageView::PageWord> out;
        for (const PageWordEntry& word : _page_words(page))
            out.append({word.shown, line_key(word.line.first, word.line.second)});
        return out;
    });
    // These two are connected without a test of `suspended`, because a box asked for by pick_box
    // has to work in that state too. Both handlers deal with the box first and test `suspended`
    // after it.
    connect(view, &PageView::shapeDrawn, this, &MarkupController::_on_shape);
    connect(view, &PageView::drawToolCanceled, this, &MarkupController::on_draw_canceled_);
    connect(view, &PageView::markupClicked, this, [this](const QString& id) {
        if (suspended)
            return;
        select(id);
        if (comments_)
            comments_->select_item(id);
    });
    connect(view, &PageView::markupMoved, this, [this](const QString& id, const QRectF& rect) {
        if (!suspended)
            _on_moved(id, rect);
    });
    connect(view, &PageView::markupMovedToPage, this, [this](const QString& id, int page, const QRectF& rect) {
        if (!suspended)
            move_to_page(id, page, rect);
    });
    connect(view, &PageView::markupDragStarted, this, [this](const QString& id) {
        if (!suspended)
            _lift(id);
    });
    connect(view, &PageView::markupDragCanceled, this, [this](const QString& id) {
        if (!suspended)
            _drop_back(id);
    });
    connect(view, &PageView::markupDoubleClicked, this, [this](const QString& id) {
        if (!suspended)
            edit_text(id);
    });
    connect(view, &PageView::markupContextMenu, this, [this](const QString& id, const QPoint& pos) {
        if (!suspended)
            _context_menu(id, pos);
    });
    connect(view, &PageView::popupMoved, this, &MarkupController::move_popup);
    connect(view, &PageView::popupToggled, this, &MarkupController::open_popup);
    connect(view, &PageView::popupEditRequested, this, &MarkupController::edit_text);
    connect(view, &PageView::popupReplyRequested, this, &MarkupController::reply_to);
    connect(view, &PageView::brushStep, this, &MarkupController::step_ink_eraser);
    apply_mode();
}

PdfSession* MarkupController::session() const { return window_.steps().session(); }

void MarkupController::status_(const QString& text, int ms) { show_status(window_, text, ms); }

void MarkupController::set_markup_mode(bool on)
{
    // Sent even when the mode stays the same, and before the flag or the tool changes, so
    // listeners still find the old state.
    emit leavingEditModes();
    // Asking for the mode that is already on changes nothing here but still signals it, so a
    // control that shows the mode can set itself right again.
    if (on == markup_mode) {
        emit modeChanged(on);
        return;
    }
    // Typing is finished while the old mode and tool still stand, since a commit may add an item
    // or change the tool.
    finish_editing();
    markup_mode = on;
    // Signatures, initials and placed text belong to Fill Form mode too.
    if (!on && tool_ && *tool_ != Kind::SIGNATURE && *tool_ != Kind::INITIALS && *tool_ != Kind::TEXT)
        set_tool(nullptr);
    emit otherModeStarting();
    apply_mode();
    refresh();
    emit modeChanged(on);
}

void MarkupController::apply_mode() { window_.pages().page_view()->set_interaction(!markup_mode, true); }

void MarkupController::set_tool(std::optional<Kind> tool, std::optional<bool> borderless)
{
    finish_editing();
    // Has to be read before both members are overwritten below; afterwards nothing would tell
    // whether the view's drawing tool was set from here.
    const bool had_view_tool = tool_.has_value() || box_callback_;
    tool_ = tool;
    if (borderless)
        textbox_borderless = *borderless;
    // A pending source outlives only a change to another placement tool. For all other tools it
    // goes together with its ghost, so a later click can't put down a picture chosen long before.
    if (!tool || !placement_kind(*tool))
        drop_pending_();
    box_callback_ = {};
    PageView* view = window_.pages().page_view();
    // Selection clears only a drawing tool of ours: Select Text owns the view's tool too.
    if (tool || had_view_tool)
        view->set_draw_tool(tool ? draw_kind(*tool) : std::nullopt, tool && is_text_tool(*tool));
    // Only the eraser has a brush on the page. With no tool the comparison is false, so the brush
    // is removed then as well.
    view->set_brush(tool == Kind::INK_ERASER ? std::optional<double>(eraser_size()) : std::nullopt);
    if (tool) {
        QString hint;
        switch (*tool) {
        case Kind::TEXT:
            hint = QStringLiteral("Click where the text should go, then type. Esc cancels.");
            break;
        case Kind::INK_ERASER:
            hint = QStringLiteral(
                "Eraser: drag over pencil drawings to erase parts of them. The + and - keys change its size. Esc stops.");
            break;
        case Kind::ATTACH:
            hint = QStringLiteral("Click where the attachment's paperclip goes. Esc cancels.");
            break;
        case Kind::REPLACE:
            hint = QStringLiteral("Drag across the words to replace, then type the new words.");
            break;
        case Kind::NOTE:
            hint = QStringLiteral("Note: drag over words to highlight them with a note, or click anywhere for a "
                                  "sticky note. Then type in its box.");
            break;
        default:
            break;
        }
        if (!hint.isEmpty())
            status_(hint, HINT_MS);
        // Sent only when a tool starts, while toolChanged below also tells when one has ended.
        emit pageToolStarted();
        update_draw_style();
        // The view needs the focus for keys such as Esc and the eraser's + and - to reach it after
        // a click on a button elsewhere.
        view->setFocus();
    }
    emit toolChanged(tool);
}

void MarkupController::update_draw_style()
{
    // With no tool chosen the style of a rectangle stands in, so the view still gets a complete
    // style.
    const Kind kind = tool_.value_or(Kind::RECT);
    const Style style = style_for(kind);
    DrawStyle draw;
    draw.color = qcolor(style.color);
    draw.width = style.width;
    if (style.fill)
        draw.fill = qcolor(*style.fill);
    draw.opacity = style.opacity;
    // This decides how a drag over words is previewed: the three plain marks under their own
    // names, a replacement as struck out words, and the rest, notes included, as a highlight.
    if (kind == Kind::HIGHLIGHT || kind == Kind::UNDERLINE || kind == Kind::STRIKEOUT)
        draw.text_markup = kind_value(kind);
    else if (kind == Kind::REPLACE)
        draw.text_markup = QStringLiteral("strikeout");
    else
        draw.text_markup = QStringLiteral("highlight");
    window_.pages().page_view()->set_draw_style(draw);
}

Style MarkupController::style_for(Kind kind) const
{
    Style style;
    // Without settings the plain defaults of Style apply, and the colours of default_color are not
    // used either.
    const auto& settings = window_.libraries().user_settings();
    if (!settings)
        return style;
    // The first of three that isn't empty wins: the user's colour for this kind, the kind's
    // default, the general markup colour. A highlight with nothing stored stops at its default
    // "#ffe600", while a rectangle has no default and takes the general colour.
    QString color = settings->markup_colors.value(kind_value(kind)).toString();
    if (color.isEmpty())
        color = default_color(kind);
    if (color.isEmpty())
        color = settings->markup_color;
    style.color = _rgb(color);
    if (settings->markup_fill_enabled && filled_kind(kind))
        style.fill = _rgb(settings->markup_fill);
    style.width = settings->markup_width;
    style.opacity = settings->markup_opacity;
    style.font_size = settings->markup_font_size;
    // Placed text has a typing format of its own, while text boxes and callouts share one, so a
    // font chosen for a callout also shows in the next text box.
    if (kind == Kind::TEXT)
        apply_text_format(style, settings->text_format);
    else if (kind == Kind::TEXTBOX || kind == Kind::CALLOUT)
        apply_text_format(style, settings->textbox_format);
    return style;
}

// Without a kind the general colour changes, which shows only on kinds with neither a stored
// colour nor a default. The name is kept as #rrggbb, so any transparency of the chosen colour is
// lost.
void MarkupController::set_color(std::optional<Kind> kind, const QColor& color)
{
    if (!window_.libraries().user_settings())
        return;
    const QString name = color.name(QColor::HexRgb).toLower();
    if (!kind) {
        window_.libraries().user_settings()->markup_color = name;
    } else {
        QJsonObject colors = window_.libraries().user_settings()->markup_colors;
        colors.insert(kind_value(*kind), name);
        window_.libraries().user_settings()->markup_colors = colors;
    }
    update_draw_style();
}

// ---- Page words and authorship ----

QList<MarkupController::PageWordEntry> MarkupController::_page_words(int page)
{
    // The words of a page are read on first need and kept until refresh() or refresh_pages()
    // clears them, so an index into this list must not be held across either.
    if (const auto it = words_.constFind(page); it != words_.constEnd())
        return *it;
    QList<PageWordEntry> out;
    PdfSession* s = session();
    // Returned without being stored: a page that doesn't exist now may exist later, and a stored
    // empty list would hide its words until the next refresh.
    if (!s || page < 0 || page >= s->page_count())
        return out;
    try {
        const PageGeometry geometry = page_geometry(*s, page);
        // Each word is kept in both coordinate systems: the page's own for the geometry of a mark,
        // and the displayed one for the view.
        for (const Word& word : page_words(*s, page))
            out.append({word.rect, {word.block, word.line}, to_display(geometry, word.rect)});
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Reading the words of page %1 for marking").arg(page + 1), std::current_exception(),
                      QStringLiteral("The page offers no words to mark."));
        // A page whose text cannot be read has no words to mark.
        out.clear();
    }
    // A page that failed is stored as empty too, so it is not read and logged again each time the
    // view asks for its words.
    words_.insert(page, out);
    return out;
}

QString MarkupController::_author() const { return window_.libraries().user_settings() ? window_.libraries().user_settings()->author() : QString(); }

// The author follows the text. Moving or restyling somebody else's comment leaves their name on
// it, and only a changed text takes the new author, whatever name the new spec came with.
MarkupSpec MarkupController::_signed(const MarkupSpec& old_spec, MarkupSpec new_spec, const QString& author)
{
    new_spec.author = new_spec.text != old_spec.text ? author : old_spec.author;
    return new_spec;
}

// ---- Placing ----

void MarkupController::drop_pending_()
{
    // Without a pending source no ghost was set from here, so the view is left alone.
    if (!pending_source_)
        return;
    pending_source_.reset();
    pending_label_.clear();
    pending_size_ = {};
    window_.pages().page_view()->set_placement_ghost(std::nullopt);
}

void MarkupController::place_source(Kind kind, const QByteArray& source, const QString& label,
                                    const std::optional<QSizeF>& size)
{
    // Read before anything is armed: a source that cannot be shown cannot be placed.
    QSizeF natural;
    QPixmap ghost;
    try {
        // The source is measured even when a size is given, because this shows that it can be read
        // before any state changes.
        natural = source_size(source);
        const QSizeF wanted = size.value_or(natural);
        if (wanted.width() <= 0 || wanted.height() <= 0)
            throw PdfError(QStringLiteral("The picture has no size."));
        // A huge page would make a picture too big to hold: the ghost only needs to be seen.
        const double zoom = std::min(GHOST_ZOOM, MAX_GHOST_PIXELS / std::max(wanted.width(), wanted.height()));
        // The zoom is lowered until the longer side fits into 2048 pixels: a source 4096 wide gets
        // a zoom of at most 0.5. The lower limit of one pixel keeps a very thin picture from being
        // asked for with no height or width.
        ghost = pdf_preview(source, std::max(1, int(std::ceil(zoom * wanted.width()))),
                            std::max(1, int(std::ceil(zoom * wanted.height()))));
    } catch (...) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, label,
                             QStringLiteral("The %1 couldn't be shown: %2").arg(label.toLower(), message_of(std::current_exception())),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Comes before the pending fields are filled. It finishes any open editor, and the commit of a
    // replacement may itself call set_tool and drop whatever is pending at that moment.
    set_tool(kind);
    pending_source_ = source;
    pending_label_ = label;
    pending_size_ = size.value_or(natural);
    window_.pages().page_view()->set_placement_ghost(ghost, pending_size_);
    status_(QStringLiteral("Click on the page to place the %1 (or drag to size it). Esc cancels.").arg(label.toLower()),
            HINT_MS);
}

void MarkupController::place_stamp(const QString& stamp_id)
{
    if (!window_.libraries().saved_stamps())
        return;
    QByteArray source;
    StampSpec stamp;
    try {
        stamp = window_.libraries().saved_stamps()->get(stamp_id);
        const auto& settings = window_.libraries().user_settings();
        // The stamp is rendered here, when it is picked up, so a time drawn on it is the time of
        // choosing and not of the click on the page.
        source = window_.libraries().saved_stamps()->render(stamp, settings->user_name, settings->company_name,
                                                QDateTime::currentDateTime(), settings->date_format,
                                                settings->time_format);
    } catch (...) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, QStringLiteral("Stamp"),
                             message_of(std::current_exception()), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Remembered only after rendering worked, so a stamp that fails doesn't become the last one
    // used.
    window_.libraries().user_settings()->last_stamp = stamp.stamp_id;
    place_source(stamp.kind == QLatin1String("image") ? Kind::SEAL : Kind::STAMP, source, stamp.name);
}

bool MarkupController::place_signature(const QString& kind, const std::optional<QString>& sig_id)
{
    if (!window_.libraries().saved_signatures())
        return false;
    signing::SignatureLibrary& library = *window_.libraries().saved_signatures();
    const QString title = QStringLiteral("Signature");
    const auto failed = [&](std::exception_ptr error) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, title,
                             QStringLiteral("The saved %1 couldn't be loaded: %2").arg(kind, message_of(error)),
                             QMessageBox::Ok, QMessageBox::Ok);
        return false;
    };
    std::optional<signing::SavedSignature> entry;
    if (sig_id) {
        try {
            // With an id, exactly that entry is wanted: a failure is reported and the default
            // entry is not taken in its place.
            entry = library.get(*sig_id);
        } catch (...) {
            // The entry was removed meanwhile (in another window, say).
            return failed(std::current_exception());
        }
    } else {
        entry = library.default_entry(kind);
    }
    // With no saved entry the create_signature hook gets a chance to make one. Its answer only
    // says whether to go on, so the default entry has to be looked up a second time.
    if (!entry) {
        if (!create_signature || !create_signature(kind))
            return false;
        entry = library.default_entry(kind);
        if (!entry)
            return false;
    }
    QByteArray source;
    QSizeF natural;
    try {
        // The pixel limit is checked on the raw bytes before the source is built from them;
        // checked later, a huge picture would already have been processed.
        const QByteArray png = library.png(*entry);
        check_picture_size(png);
        source = signing::signature_source_pdf(png);
        natural = source_size(source);
        if (natural.width() <= 0 || natural.height() <= 0)
            throw PdfError(QStringLiteral("The picture has no size."));
    } catch (...) {
        return failed(std::current_exception());
    }
    const bool signature = kind == QLatin1String("signature");
    const double width = signature ? SIGNATURE_WIDTH : INITIALS_WIDTH;
    // The width is fixed for each kind and the height keeps the picture's proportions: a picture
    // of 400 x 100 gets a height of a quarter of the width. The natural width is the divisor,
    // which is why sizes of zero were refused above.
    const QSizeF size(width, width * natural.height() / natural.width());
    place_source(signature ? Kind::SIGNATURE : Kind::INITIALS, source,
                 signature ? QStringLiteral("Signature") : QStringLiteral("Initials"), size);
    return pending_source_.has_value();
}

void MarkupController::place_symbol(const QString& name)
{
    // Only the name is kept now. _on_shape reads it at the click and makes the symbol there.
    symbol_name = name;
    set_tool(Kind::SYMBOL);
    status_(QStringLiteral("Click where the symbol should go. Esc cancels."), 6000);
}

void MarkupController::pick_box(BoxCallback callback, const QString& message)
{
    // Has to come before the callback is stored, because set_tool clears box_callback_.
    set_tool(nullptr);
    box_callback_ = std::move(callback);
    // Set directly on the view, since no Kind maps to this gesture in draw_kind and tool_ stays
    // empty while a box is picked.
    window_.pages().page_view()->set_draw_tool(DrawKind::BOX);
    status_(message, PICK_MESSAGE_MS);
    // Esc only reaches the view while it has the focus.
    window_.pages().page_view()->setFocus();
}

void MarkupController::take_box_(int page, const QVariant& data)
{
    // Taken first, so the callback may ask for another box.
    const BoxCallback callback = std::exchange(box_callback_, {});
    // Picking ends after one box. It also ends when the session or the page is gone, and then the
    // callback is dropped without being called.
    window_.pages().page_view()->set_draw_tool(std::nullopt);
    PdfSession* s = session();
    if (!s || page < 0 || page >= s->page_count())
        return;
    QRectF box = data.toRectF().normalized();
    // One side below its limit is enough, so a drag of 200 x 5 counts as a click too. A click at
    // (300, 400) gives the box from (210, 375) to (390, 425).
    if (box.width() < PICK_MIN_WIDTH || box.height() < PICK_MIN_HEIGHT) {
        const QPointF centre = box.center();
        box = QRectF(centre - QPointF(PICK_DEFAULT_BOX.width() / 2, PICK_DEFAULT_BOX.height() / 2), PICK_DEFAULT_BOX);
    }
    // The callback gets page coordinates and not displayed ones, so it need not know how the page
    // is turned.
    callback(page, from_display(page_geometry(*s, page), box));
}

void MarkupController::on_draw_canceled_()
{
    // Handled before the test of `suspended`, as a box may be picked in that state. The callback
    // is dropped without a call, so whoever asked for the box hears nothing of the cancel.
    if (box_callback_) {
        box_callback_ = {};
        window_.pages().page_view()->set_draw_tool(std::nullopt);
        status_({}, 0);
        return;
    }
    if (!suspended)
        set_tool(nullptr);
}

// The size lives with the edit controller when there is one, so both erasers share it.
double MarkupController::eraser_size() const { return shared_eraser_size ? shared_eraser_size() : eraser_size_; }

void MarkupController::set_eraser_size_(double size)
{
    // The counterpart of eraser_size(). The two hooks belong together: with only one of them set,
    // the size written here would not be the size read there.
    if (set_shared_eraser_size)
        set_shared_eraser_size(size);
    else
        eraser_size_ = size;
}

void MarkupController::step_ink_eraser(int direction)
{
    if (tool_ != Kind::INK_ERASER)
        return;
    const std::optional<double> next = stepped_eraser_size(eraser_size(), direction);
    // With no further size in this direction the size, the brush and the status line all stay as
    // they are.
    if (!next)
        return;
    set_eraser_size_(*next);
    window_.pages().page_view()->set_brush(*next);
    show_eraser_size(window_, *next);
}

// ---- Shapes ----

MarkupSpec MarkupController::_new(Kind tool, int page, const std::optional<Style>& style) const
{
    // Fills in what all new markup shares: a fresh id, the page, the kind, a style and the author.
    // Rectangle, points and source are left to the caller.
    MarkupSpec spec;
    spec.mark_id = new_id();
    spec.page = page;
    spec.kind = tool;
    spec.style = style.value_or(style_for(tool));
    spec.author = _author();
    return spec;
}

void MarkupController::add(const MarkupSpec& spec) { window_.steps().push_command(new AddMarkupCommand(window_, spec)); }

void MarkupController::add_item_(const MarkupSpec& spec) { add(spec); }

void MarkupController::_on_shape(DrawKind draw, int page, const QVariant& data)
{
    PdfSession* s = session();
    if (!s)
        return;
    // Tested before the tool, because pick_box has cleared tool_ and the next check would throw
    // the box away.
    if (draw == DrawKind::BOX && box_callback_) {
        take_box_(page, data);
        return;
    }
    if (suspended || !tool_ || page < 0 || page >= s->page_count())
        return;
    // Copied, because set_tool clears tool_ before the last uses of it below.
    const Kind tool = *tool_;
    const bool point = draw == DrawKind::POINT;
    // A click arrives as a rectangle whose top left corner is the point. For other gestures the
    // data has another form, so `click` stays at (0, 0) and must not be used.
    const QPointF click = point ? data.toRectF().topLeft() : QPointF();
    switch (tool) {
    case Kind::TEXT:
        if (!point)
            return;
        // The tool goes away before the editor opens. The other way round, set_tool would finish
        // the new editor at once.
        set_tool(nullptr);
        new_placed_text(page, click);
        return;
    case Kind::SYMBOL: {
        if (!point)
            return;
        set_tool(nullptr);
        try {
            // Symbols take the colour of placed text. change_text_color stores a symbol's colour
            // under that same kind, so the next symbol follows the last choice.
            add_item_(symbol(*s, page, click, symbol_name, style_for(Kind::TEXT).color, _author()));
        } catch (const PdfError& e) {
            status_(e.message(), 5000);
        }
        return;
    }
    case Kind::ATTACH:
        // The tool is not put away here: new_attachment_ does so once a file was read, so after a
        // cancelled choice the next click can try again.
        if (point)
            new_attachment_(page, click);
        return;
    case Kind::INK_ERASER:
        if (draw == DrawKind::INK)
            erase_ink_(page, points_of(data));
        return;
    case Kind::TEXTBOX:
        if (draw == DrawKind::TEXTBOX)
            new_textbox_(page, data.toRectF());
        return;
    case Kind::CALLOUT: {
        const QList<QPointF> ends = points_of(data);
        if (ends.size() == 2)
            new_callout_(page, ends[0], ends[1]);
        return;
    }
    case Kind::CARET:
        if (point)
            new_caret_(page, click);
        return;
    case Kind::NOTE:
        if (point)
            new_note_(page, click);
        else
            new_highlight_note_(page, data);
        return;
    case Kind::HIGHLIGHT:
    case Kind::UNDERLINE:
    case Kind::STRIKEOUT:
    case Kind::REPLACE:
        // Text marks need a range of words. A bare click carries none and is ignored with the tool
        // still armed, so it brings up no message.
        if (point)
            return;
        break;
    default:
        break;
    }
    std::optional<MarkupSpec> spec;
    try {
        spec = _spec_from_shape(tool, page, data);
    } catch (const PdfError& e) {
        status_(e.message(), 5000);
        return;
    }
    // The shape was too small or had too few points. The tool stays armed for another try.
    if (!spec)
        return;
    // Nothing is added yet: the marking waits in the spec until its new words have been typed, and
    // ask_replacement_ also sees to the tool afterwards.
    if (tool == Kind::REPLACE) {
        ask_replacement_(page, *spec);
        return;
    }
    const bool keep = window_.libraries().user_settings() && window_.libraries().user_settings()->keep_comment_tool;
    // Must come after the spec was made, because set_tool drops the pending source that the spec
    // copies. Stamps, signatures and the like go after one use even when the user keeps tools
    // armed.
    if (placement_kind(tool) || !keep)
        set_tool(nullptr);
    add_item_(*spec);
}

// Gives nothing for a shape too small to mean anything, and throws PdfError when the user should
// read why, as for a text mark where there are no words. The caller treats the two differently.
std::optional<MarkupSpec> MarkupController::_spec_from_shape(Kind tool, int page, const QVariant& data)
{
    PdfSession* s = session();
    if (!s)
        return std::nullopt;
    const PageGeometry geometry = page_geometry(*s, page);
    MarkupSpec spec = _new(tool, page);
    switch (tool) {
    case Kind::STAMP:
    case Kind::SEAL:
    case Kind::SIGNATURE:
    case Kind::INITIALS: {
        if (!pending_source_)
            return std::nullopt;
        QRectF box = data.toRectF().normalized();
        // A click stands for the source's own size around the point. A source of 100 x 40 clicked
        // at (30, 200) would reach from -20 to 80 across, and the next step moves it to 0 to 100.
        if (box.width() < CLICK || box.height() < CLICK) {
            const QPointF centre = box.center();
            box = QRectF(centre - QPointF(pending_size_.width() / 2, pending_size_.height() / 2), pending_size_);
        }
        // Done in displayed coordinates, before the conversion, so box and page size are measured
        // the same way on a turned page.
        box = _inside_page(box, geometry.displayed_size());
        spec.rect = Rect::from_qrect(from_display(geometry, box));
        spec.source = pending_source_;
        spec.text = pending_label_;
        return spec;
    }
    case Kind::RECT:
    case Kind::ELLIPSE: {
        const QRectF box = data.toRectF().normalized();
        if (box.width() < CLICK || box.height() < CLICK)
            return std::nullopt;
        spec.rect = Rect::from_qrect(from_display(geometry, box));
        return spec;
    }
    case Kind::LINE:
    case Kind::ARROW:
    case Kind::INK:
    case Kind::POLYGON:
    case Kind::POLYLINE:
    case Kind::CLOUD: {
        const QList<QPointF> shown = points_of(data);
        // Open shapes need two points and closed ones three, as two points enclose no area.
        const qsizetype least = tool == Kind::INK || tool == Kind::LINE || tool == Kind::ARROW || tool == Kind::POLYLINE
                                    ? 2
                                    : 3;
        if (shown.size() < least)
            return std::nullopt;
        for (const QPointF& p : shown)
            spec.points.append(unrotated(geometry, p));
        // A line is its two ends; points gathered along the way are dropped.
        if (tool == Kind::LINE || tool == Kind::ARROW)
            spec.points = {spec.points.first(), spec.points.last()};
        // One drag is one stroke, so the single count covers all its points.
        if (tool == Kind::INK)
            spec.strokes = {int(spec.points.size())};
        spec.rect = bounds(spec.points);
        return spec;
    }
    case Kind::HIGHLIGHT:
    case Kind::UNDERLINE:
    case Kind::STRIKEOUT:
    case Kind::REPLACE: {
        const QVariantList range = data.toList();
        const QList<PageWordEntry> words = _page_words(page);
        if (range.size() != 2 || words.isEmpty())
            throw PdfError(NO_WORDS);
        int first = range[0].toInt();
        int last = range[1].toInt();
        // A drag from right to left or upward gives the later word first.
        if (first > last)
            std::swap(first, last);
        // Held within the list: of 10 words, a range of 8 to 15 becomes 8 to 9. A range of 12 to
        // 15 becomes 12 to 9, which the next test refuses.
        first = std::max(first, 0);
        last = std::min(last, int(words.size()) - 1);
        if (first > last)
            throw PdfError(NO_WORDS);
        QList<std::pair<int, int>> order;
        QHash<qint64, QRectF> lines;
        for (int i = first; i <= last; ++i) {
            // The words of a line are joined into one rectangle, so the mark also runs across the
            // gaps between them. `order` keeps the lines in the order they were met, which a QHash
            // does not.
            const qint64 key = line_key(words[i].line.first, words[i].line.second);
            if (!lines.contains(key)) {
                order.append(words[i].line);
                lines.insert(key, words[i].rect);
            } else {
                lines[key] = lines[key].united(words[i].rect);
            }
        }
        for (const auto& line : std::as_const(order)) {
            const QRectF r = lines.value(line_key(line.first, line.second));
            // Four corners for each line, always in this order. ask_replacement_ relies on it: it
            // takes the first and the last of the final four as opposite corners.
            spec.points += {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()};
        }
        spec.rect = bounds(spec.points);
        return spec;
    }
    default:
        return std::nullopt;
    }
}

// ---- Replacement words, attachments and the ink eraser ----

void MarkupController::ask_replacement_(int page, const MarkupSpec& spec)
{
    PdfSession* s = session();
    if (!s || spec.points.size() < 4)
        return;
    const PageGeometry geometry = page_geometry(*s, page);
    const qsizetype n = spec.points.size();
    // The last four points are the last marked line, running from its top left to its bottom right
    // corner, so the pad opens at the end of the marked words.
    const QRectF last_line = to_display(geometry, QRectF(spec.points[n - 4], spec.points[n - 1]).normalized());
    const QPointF anchor = last_line.bottomRight();
    open_editor_(page, note_pad_rect_(page, anchor), {}, true, NOTE_PAD_TEXT_SIZE, Qt::black,
                 [this, spec](const QString& text, const QRectF&) {
                     // Leaving the pad empty gives up the replacement. Nothing was added before,
                     // so nothing has to be taken back.
                     if (text.trimmed().isEmpty())
                         return;
                     MarkupSpec replaced = spec;
                     replaced.text = text;
                     add_item_(replaced);
                     // _on_shape returned before its own handling of the tool, so the setting for
                     // keeping tools is applied here, after the commit.
                     if (window_.libraries().user_settings() && !window_.libraries().user_settings()->keep_comment_tool)
                         set_tool(nullptr);
                 },
                 {}, true);
}

void MarkupController::new_attachment_(int page, const QPointF& point)
{
    QString path;
    if (choose_attachment) {
        // The hook takes the place of the file dialog when it is set.
        path = choose_attachment();
    } else {
        const QString folder = window_.libraries().user_settings() ? window_.libraries().user_settings()->last_directory : QString();
        const QStringList chosen = window_dialogs().open_files(window_.messages().frame(), QStringLiteral("Attach File"), folder,
                                                               QStringLiteral("All files (*)"));
        path = chosen.value(0);
    }
    // Covers a cancelled dialog as well: the list is then empty and value(0) gives an empty
    // string.
    if (path.isEmpty())
        return;
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    QByteArray bytes;
    if (!file.open(QIODevice::ReadOnly)) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, QStringLiteral("Attach File"),
                             QStringLiteral("%1 could not be read:\n\n%2").arg(name, file.errorString()),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    bytes = file.readAll();
    // readAll returns whatever it got before a failure, so only this check keeps half a file from
    // being attached as if it were whole.
    if (file.error() != QFileDevice::NoError) {
        window_dialogs().box(window_.messages().frame(), QMessageBox::Information, QStringLiteral("Attach File"),
                             QStringLiteral("%1 could not be read:\n\n%2").arg(name, file.errorString()),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Asked for after the dialog, as the document may have been closed while it was open.
    PdfSession* s = session();
    if (!s)
        return;
    set_tool(nullptr);
    MarkupSpec spec = _new(Kind::ATTACH, page);
    // The icon goes right of and below the click as the page shows.
    spec.rect = Rect::from_qrect(from_display(page_geometry(*s, page), QRectF(point, QSizeF(20, 20))));
    // The spec carries the bytes themselves, so the attachment doesn't depend on the file staying
    // where it was.
    spec.source = bytes;
    spec.text = name;
    add_item_(spec);
}

void MarkupController::erase_ink_(int page, const QList<QPointF>& points)
{
    PdfSession* s = session();
    if (!s || points.isEmpty())
        return;
    const PageGeometry geometry = page_geometry(*s, page);
    QList<Point> path;
    // Ink points are kept in page coordinates, so the eraser's path has to be converted before the
    // two can be compared.
    for (const QPointF& p : points)
        path.append(unrotated(geometry, p));
    // The eraser's size is a diameter; the erasing works with a radius.
    const double radius = eraser_size() / 2;
    QList<std::pair<MarkupSpec, std::optional<MarkupSpec>>> changes;
    QList<MarkupItem> listed;
    try {
        // Read from the document and for this page only, so the drawings are compared in their
        // present state, whatever the last refresh had listed.
        listed = list_markup(*s, QList<int>{page});
    } catch (const PdfError& e) {
        status_(e.message(), 5000);
        return;
    }
    for (const MarkupItem& item : std::as_const(listed)) {
        // Ink without a spec can't be rewritten, so the eraser passes over it.
        if (!item.spec || item.spec->kind != Kind::INK)
            continue;
        const EraseResult result = erase_from_ink(*item.spec, path, radius);
        if (std::holds_alternative<InkUntouched>(result))
            continue;
        // An empty second half means that nothing of the drawing is left and it is to be removed;
        // otherwise it holds what remains.
        if (std::holds_alternative<InkErased>(result))
            changes.append({*item.spec, std::nullopt});
        else
            changes.append({*item.spec, std::get<MarkupSpec>(result)});
    }
    // One drag makes one command however many drawings it crossed, and a drag that touched none
    // makes no step at all.
    if (!changes.isEmpty())
        window_.steps().push_command(new EraseInkCommand(window_, changes));
}

// ---- The on-page editor ----

void MarkupController::finish_editing()
{
    // The pointer isn't cleared here while an editor is open: the editor's commit and cancel
    // callbacks do that through close_editor_.
    if (editor)
        editor->finish();
    else
        editor = nullptr;
}

void MarkupController::close_editor_()
{
    // Cleared before the view removes the widget, so nothing set off by the removal can finish the
    // same editor again.
    editor = nullptr;
    window_.pages().page_view()->remove_editor();
    emit editorChanged();
}

// The one way text is typed on a page. `typing` brings a font and format that can change while
// typing; a note pad goes without it. `wrap` keeps the width and lets only the height grow, and
// `box` makes the words stand where that kind of box draws them. On commit the callback gets the
// text and the rectangle the editor grew to.
void MarkupController::open_editor_(int page, const QRectF& rect, const QString& text, bool note, double font_size,
                                    const QColor& color, std::function<void(const QString&, const QRectF&)> on_commit,
                                    std::function<void()> on_cancel, bool wrap, const std::optional<Style>& typing,
                                    std::optional<Kind> box)
{
    // An editor still open is committed first. Its commit reads typing_format, which is replaced
    // just below.
    finish_editing();
    typing_kind = Kind::TEXT;
    typing_format.reset();
    // Size and colour are added to the format so that typing_format describes the whole look of
    // the text being typed.
    if (typing) {
        QVariantMap format = typing->text_format();
        format.insert(QStringLiteral("font_size"), font_size);
        format.insert(QStringLiteral("color"), QVariantList{typing->color[0], typing->color[1], typing->color[2]});
        typing_format = format;
    }
    const double min_height = rect.height();
    auto final_rect = std::make_shared<QRectF>(rect);
    // Where the editor stands: moved once it knows its font when it must show its first
    // line on a drawn baseline.
    auto placed = std::make_shared<QRectF>(rect);
    InlineEditorOptions options;
    options.font_size = font_size;
    options.color = color;
    options.note = note;
    options.wrap = wrap;
    if (typing) {
        // The families the screen knows the chosen font by: "Times Roman" is "Times" to Qt.
        PdfSession* s = session();
        options.families = typing_families(typing->font, typing->bold, typing->italic, s ? &s->doc() : nullptr, text);
        options.bold = typing->bold;
        options.italic = typing->italic;
    }
    if (typing && !wrap) {
        // Placed text: its lines are drawn the face's leading apart, and typed so.
        options.line_spacing = [this, base = *typing](const QString& text) {
            // Worked out anew at each call, since the font or size may have changed while typing.
            // If no face can be had, the general LEADING stands in.
            const Style style = typed_style_(base);
            const double size = clamp_size(style.font_size);
            try {
                PdfSession* s = session();
                return size * face_for(text, style.font, style.bold, style.italic, s ? &s->doc() : nullptr).leading;
            } catch (const FontError&) {
                return size * LEADING;
            }
        };
    }
    if (typing && box) {
        // A text box or callout: its words are typed where the box draws them, wrapped alike.
        options.text_place = [this, base = *typing, kind = *box](const QString& text,
                                                                 double width) -> std::optional<TextPlace> {
            try {
                PdfSession* s = session();
                // Uses the style as it is at this moment, so a changed font or size moves the
                // words in the editor as it will in the drawn box.
                const Style style = typed_style_(base);
                const BoxTextPlace p = box_text_place(kind, style, text, width, s ? &s->doc() : nullptr);
                QStringList families;
                if (!p.family.isEmpty())
                    families = typing_families(p.family, style.bold, style.italic, s ? &s->doc() : nullptr, text);
                return TextPlace{p.left, p.baseline, p.line_spacing, p.wrap_width, families};
            } catch (const FontError&) {
                return std::nullopt;
            }
        };
    }
    // The callbacks need the editor but are handed to its constructor, so they share a pointer
    // that is filled in right after it. Until then a resize does nothing, and QPointer turns null
    // by itself if the editor is destroyed.
    auto self = std::make_shared<QPointer<InlineTextEditor>>();
    options.on_resize = [this, placed, min_height, wrap, self, final_rect](double height) {
        InlineTextEditor* ed = *self;
        if (!ed)
            return;
        // Computed from the place where the editor first stood and not from its present geometry,
        // so repeated resizes don't add up.
        QRectF r = grown_rect(*placed, height, min_height);
        // Text that doesn't wrap widens the editor as it is typed, but not below the width it
        // started with.
        if (!wrap)
            r.setWidth(std::max(placed->width(), ed->natural_width()));
        *final_rect = r;
        QGraphicsProxyWidget* proxy = window_.pages().page_view()->editor();
        // Another editor may have taken this one's place in the view; a late resize must not
        // change that one's geometry.
        if (proxy && proxy->widget() == ed)
            proxy->setGeometry(r);
    };
    options.on_commit = [this, placed, min_height, wrap, self, typing, on_commit](const QString& typed, double height) {
        InlineTextEditor* ed = *self;
        QRectF r = grown_rect(*placed, height, min_height);
        if (!wrap && ed)
            r.setWidth(std::max(placed->width(), ed->natural_width()));
        // Formatting of single stretches exists only in the editor, so it is copied into
        // typing_format, where the commit callback can still find it.
        if (typing && ed && typing_format)
            typing_format->insert(QStringLiteral("runs"), QVariant::fromValue(ed->runs(typing->base_format())));
        // Measured while the editor still exists. new_placed_text uses it after closing to put the
        // drawn text on the same baseline.
        editor_baseline = ed ? std::optional<QPointF>(ed->baseline_inset()) : std::nullopt;
        // Closed before the callback runs, so the callback can add items, change tools or open
        // another editor without committing this one twice.
        close_editor_();
        if (on_commit)
            on_commit(typed, r);
    };
    options.on_cancel = [this, on_cancel] {
        close_editor_();
        if (on_cancel)
            on_cancel();
    };
    auto* ed = new InlineTextEditor(text, std::move(options));
    *self = ed;
    if (typing)
        ed->set_runs(typing->base_format(), typing->runs);
    connect(ed, &QTextEdit::selectionChanged, this, &MarkupController::editorChanged);
    editor = ed;
    QGraphicsProxyWidget* proxy = window_.pages().page_view()->show_editor_at(page, *placed, ed);
    // Measured where it stands: the editor's first line as drawn goes onto the given baseline.
    if (const std::optional<double> baseline = std::exchange(next_editor_baseline_, std::nullopt)) {
        // The wish for a baseline was taken out of its member above, so it serves this editor
        // alone and the next one isn't shifted by it.
        const QPointF inset = ed->baseline_inset();
        // With the first letter 6 in and 18 down from the editor's corner and a wanted baseline of
        // 15, the editor moves up by 3, and sideways by PADDING minus 6.
        placed->translate(PADDING - inset.x(), *baseline - inset.y());
        final_rect->moveTopLeft(placed->topLeft());
        if (proxy)
            proxy->setGeometry(QRectF(placed->topLeft(), proxy->geometry().size()));
    }
    ed->setFocus();
    emit editorChanged();
}

void MarkupController::new_placed_text(int page, const QPointF& point)
{
    PdfSession* s = session();
    if (!s || page < 0 || page >= s->page_count())
        return;
    const Style style = style_for(Kind::TEXT);
    const double size = clamp_size(style.font_size);
    const double line = LEADING * size;
    // The top lies PADDING and half a line above the click, so the click falls on the middle of
    // the first line. The width of four font sizes is only a start, since this editor grows with
    // its text.
    const QRectF rect(point.x() - PADDING, point.y() - PADDING - line / 2, 4 * size, line + 4);
    open_editor_(page, rect, {}, false, size, qcolor(style.color),
                 [this, page, style, size](const QString& text, const QRectF& final_rect) {
                     // Asked for again at commit: while the text was typed the document may have
                     // been closed or may have lost the page. Text of nothing but spaces adds no
                     // item.
                     PdfSession* now = session();
                     if (!now || text.trimmed().isEmpty() || page >= now->page_count())
                         return;
                     Style typed = style;
                     typed.font_size = size;
                     // Brings in the changes made to the format since the editor opened.
                     typed = typed_style_(typed);
                     try {
                         // The drawn text's first baseline goes where the editor showed it.
                         const TextOptions options = text_options(typed, &now->doc());
                         const Face main = face_for(text, options.font, options.bold, options.italic, options.doc);
                         // The drawn baseline lies PADDING plus size times ascent below the item's
                         // corner. Taking that from the editor's own inset gives the shift: with
                         // size 10, ascent 0.9 and an editor baseline 14 down, the corner moves by
                         // 14 - (PADDING + 9).
                         QPointF top_left = final_rect.topLeft();
                         if (editor_baseline)
                             top_left += *editor_baseline - QPointF(PADDING, PADDING + size * main.ascent);
                         add_item_(placed_text(*now, page, top_left, text, typed, std::nullopt, _author()));
                         note_missing_letters_(typed, text);
                     } catch (...) {
                         window_.messages().report_error(QStringLiteral("Add Text"), std::current_exception());
                     }
                 },
                 {}, false, style);
    typing_kind = Kind::TEXT;
}

// ---- Items: listing, selection and the item bar ----

void MarkupController::changed(const QSet<int>& pages, const std::optional<QString>& select)
{
    // The change may have removed pages, so numbers past the end are skipped. Without a session
    // the count is 0 and nothing is redrawn.
    const int count = session() ? session()->page_count() : 0;
    for (int page : pages) {
        if (page < 0 || page >= count)
            continue;
        window_.pages().page_view()->refresh_page(page);
        emit pageRedrawn(page);
    }
    // Done once after the loop, since it lists the items of the whole document.
    refresh(select);
}

void MarkupController::refresh_pages(const QSet<int>& pages)
{
    PdfSession* s = session();
    // The frames and the comments list of the other modes show every page's items.
    if (!suspended || !s) {
        refresh();
        return;
    }
    try {
        // Read before the old entries are taken out, so a failed read leaves the list untouched
        // until the full refresh takes over.
        const QList<MarkupItem> fresh = list_markup(*s, existing_pages(*s, pages));
        items.removeIf([&pages](const MarkupItem& item) { return pages.contains(item.page); });
        // The fresh entries go to the end, so after this the list is no longer sure to be in page
        // order.
        items.append(fresh);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Listing the changed pages' comments"), std::current_exception(),
                      QStringLiteral("Every page's comments are listed again instead."));
        refresh();
        return;
    }
    words_.clear();
    emit itemsRelisted();
}

void MarkupController::refresh(const std::optional<QString>& select)
{
    PageView* view = window_.pages().page_view();
    PdfSession* s = session();
    words_.clear();
    // Emptied before the read, so a failed listing leaves no items rather than ones that may no
    // longer exist.
    items.clear();
    MarkupMap frames;
    if (s) {
        try {
            Document* doc = window_.steps().shown_document();
            const auto read = [s] { return list_markup(*s); };
            // A shown document goes through its kept listing, which saves reading every page again
            // on a tab switch; without one the items are read directly.
            items = doc ? doc->listing(doc->slot<KeptMarkup>().listing, read) : read();
        } catch (const std::exception&) {
            log_recovered(QStringLiteral("Listing the markup for its frames"), std::current_exception(),
                          QStringLiteral("A damaged annotation list shows no frames rather than stopping the window."));
        }
        QMap<int, PageGeometry> geometries;
        for (const MarkupItem& item : std::as_const(items)) {
            // While suspended the items are still listed, as lookups by id need them, but no
            // frames are made.
            if (suspended || !selectable(item))
                continue;
            // The geometry is fetched once for each page and not for each item, as one page may
            // hold many.
            if (!geometries.contains(item.page))
                geometries.insert(item.page, page_geometry(*s, item.page));
            MarkupEntry entry;
            entry.id = item.item_id;
            // Our items are framed by their description's box, the one moves and nudges
            // refit; the annotation's own box may be wider by its border.
            const Rect box = item.spec ? item.spec->rect : item.rect;
            // An upright icon shows at its pin whatever the page's turn: framed where it is drawn.
            entry.rect = item.upright ? upright_box(geometries.value(item.page), item.rect)
                                      : to_display(geometries.value(item.page), box.to_qrect());
            // Markup of other programs gets a frame, so it can be selected, but it can't be moved
            // or stretched. ours() is tested before the spec is used, because such an item may
            // have none.
            entry.movable = item.ours() && movable(item.spec->kind);
            entry.keep_aspect = item.ours() && keeps_aspect(item.spec->kind);
            entry.resizable = true;
            entry.stretchable = item.ours() && stretchable(item.spec->kind);
            frames[item.page].append(entry);
        }
    }
    if (suspended) {
        view->set_note_popups({}, PageView::NoteAnchors{});
        // Edit PDF draws its own frames over our placed items.
        emit itemsRelisted();
        return;
    }
    // The frames come before the selection below, which names one of them by its id.
    view->set_markup_overlays(frames);
    show_note_popups_();
    if (select && s)
        view->set_selected_markup(select);
    if (comments_)
        comments_->populate(items, s ? select : std::nullopt);
    // Asked of the view and not taken from `select`: without a new choice the earlier selection
    // may still stand, and the bar has to follow what is really selected.
    const std::optional<QString> selected = view->selected_markup();
    show_item_bar(selected, selected);
}

// Searches the last listing and not the document. The result is a copy, so it stays usable when a
// refresh rebuilds the list.
std::optional<MarkupItem> MarkupController::_item(const QString& item_id) const
{
    for (const MarkupItem& item : items)
        if (item.item_id == item_id)
            return item;
    return std::nullopt;
}

void MarkupController::select(const QString& item_id)
{
    PageView* view = window_.pages().page_view();
    // An empty id clears the selection.
    view->set_selected_markup(item_id.isEmpty() ? std::nullopt : std::optional<QString>(item_id));
    const std::optional<QString> selected = view->selected_markup();
    show_item_bar(selected, selected);
    const std::optional<MarkupItem> item = item_id.isEmpty() ? std::nullopt : _item(item_id);
    // Selecting a note also opens its popup, unless it is open already or the user reads comments
    // in the panel. Without settings the popup opens.
    if (item && item->has_note() && (!item->popup || !item->popup_open) &&
        !(window_.libraries().user_settings() && window_.libraries().user_settings()->comments_in_panel))
        open_popup(item_id, true);
}

void MarkupController::show_item_bar(const std::optional<QString>& overlay_id, const std::optional<QString>& item_id)
{
    PageView* view = window_.pages().page_view();
    std::optional<MarkupItem> item;
    // item_id is tried first and overlay_id only when that finds nothing. The two may differ: the
    // overlay is the frame the bar belongs to, the item is what its buttons act on.
    if (item_id)
        item = _item(*item_id);
    if (!item && overlay_id)
        item = _item(*overlay_id);
    // Markup of other kinds, and items without a spec, get no bar; one left from an earlier
    // selection is taken away.
    if (!overlay_id || !item || !item->spec || !(placed(item->spec->kind) || item->spec->kind == Kind::TEXTBOX)) {
        view->set_item_bar(std::nullopt, nullptr);
        return;
    }
    const MarkupSpec& spec = *item->spec;
    // The buttons keep the id and not the item: by the time a click is acted on the list may have
    // been rebuilt, so the item is looked up again.
    const QString id = item->item_id;
    // The bar goes away with the refresh its own click causes: act after the click is over.
    const auto later = [this](std::function<void()> act) {
        // A timer of zero fires once control is back in the event loop. It is tied to this
        // controller, so it doesn't run after the controller is gone.
        return [this, act = std::move(act)] { QTimer::singleShot(0, this, act); };
    };
    ItemBarOptions options;
    options.on_delete = later([this, id] { delete_item(id); });
    const bool sized = spec.kind == Kind::TEXT || spec.kind == Kind::TEXTBOX || spec.kind == Kind::SYMBOL;
    // For the other kinds these callbacks stay empty, and ItemBar then leaves out the size and
    // colour buttons and shows only delete.
    if (sized) {
        options.on_smaller = later([this, id] { change_text_size(id, -1); });
        options.on_larger = later([this, id] { change_text_size(id, +1); });
        options.on_color = later([this, id] { pick_text_color(id); });
        options.color = qcolor(spec.style.color);
        options.symbol = spec.kind == Kind::SYMBOL;
    }
    view->set_item_bar(*overlay_id, new ItemBar(options));
}

bool MarkupController::delete_item(const std::optional<QString>& item_id)
{
    const std::optional<QString> id = item_id ? item_id : window_.pages().page_view()->selected_markup();
    if (!id || id->isEmpty())
        return false;
    // Replies are kept inside the item they answer and _item doesn't find them, so they are
    // searched here first. Their command needs the id of that item too.
    for (const MarkupItem& item : std::as_const(items)) {
        for (const Reply& reply : item.replies) {
            if (reply.item_id == *id) {
                window_.steps().push_command(new ReplyCommand(window_, QStringLiteral("Delete Reply"), item.item_id, *id));
                return true;
            }
        }
    }
    const std::optional<MarkupItem> item = _item(*id);
    if (!item)
        return false;
    // Markup without a kind of ours is named by its own type in the step's title.
    const QString name = item->kind ? label(*item->kind) : item->type_name;
    window_.steps().push_command(new RemoveMarkupCommand(window_, *id, QStringLiteral("Delete ") + name));
    return true;
}

bool MarkupController::resize_symbol_(const MarkupItem& item, int step)
{
    const MarkupSpec& spec = *item.spec;
    const double shorter = std::min(spec.rect.width(), spec.rect.height());
    if (shorter <= 0)
        return false;
    double factor = step > 0 ? 1.25 : 1 / 1.25;
    // Keeps the shorter side between 3 and 144. At 130, a step up would give 162.5, so the factor
    // is cut to about 1.108 and the side becomes 144. At 144 the factor is 1, and the next test
    // ends without a step.
    factor = std::clamp(factor, 3.0 / shorter, 144.0 / shorter);
    if (std::abs(factor - 1) < 0.001)
        return false;
    const QRectF r = spec.rect.to_qrect();
    const QSizeF size = r.size() * factor;
    // Scaled around its centre, so the symbol grows and shrinks in place.
    const QRectF scaled(r.center() - QPointF(size.width() / 2, size.height() / 2), size);
    window_.steps().push_command(
        new ReplaceMarkupCommand(window_, spec, transformed(spec, Rect::from_qrect(scaled)), QStringLiteral("Symbol Size")));
    return true;
}

bool MarkupController::change_text_size(const std::optional<QString>& item_id, int step)
{
    const std::optional<QString> id = item_id ? item_id : window_.pages().page_view()->selected_markup();
    PdfSession* s = session();
    if (!id || !s)
        return false;
    const std::optional<MarkupItem> item = _item(*id);
    if (!item || !item->spec)
        return false;
    const MarkupSpec& spec = *item->spec;
    if (spec.kind == Kind::SYMBOL)
        return resize_symbol_(*item, step);
    if (spec.kind != Kind::TEXT && spec.kind != Kind::TEXTBOX && spec.kind != Kind::CALLOUT)
        return false;
    const double size = clamp_size(size_steps(spec.style.font_size, step > 0 ? 1 : -1));
    // At the end of the size range the clamped size equals the old one, and no empty step is
    // pushed.
    if (std::abs(size - spec.style.font_size) < 1e-9)
        return false;
    MarkupSpec changed_spec = spec;
    try {
        if (spec.kind == Kind::TEXT) {
            TextChanges changes;
            changes.font_size = size;
            changed_spec = restyled_text(*s, spec, changes);
        } else {
            changed_spec.style.font_size = size;
            if (spec.kind == Kind::TEXTBOX) {
                const double height = textbox_height(spec.text, spec.rect.width(), size, changed_spec.style, &s->doc());
                // The height becomes exactly what the text needs, so unlike in _fit_text the box
                // may also get lower. Its width and its y0 stay.
                changed_spec.rect.y1 = changed_spec.rect.y0 + height;
            } else if (spec.points.size() >= 3) {
                // A callout's first two points are opposite corners of its text box and the third
                // is the tip. Only the box gets a new height; the tip stays where it points, and
                // the item's rectangle is worked out again from both.
                Rect box = Rect::from_qrect(QRectF(spec.points[0], spec.points[1]).normalized());
                box.y1 = box.y0 + textbox_height(spec.text, box.width(), size, changed_spec.style, &s->doc());
                const Point tip = spec.points[2];
                changed_spec.points = {QPointF(box.x0, box.y0), QPointF(box.x1, box.y1), tip};
                changed_spec.rect = callout_spec_rect(box, tip);
            }
        }
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Text Size"), std::current_exception());
        // Nothing has been pushed yet, so the item keeps its old size.
        return false;
    }
    window_.steps().push_command(new ReplaceMarkupCommand(window_, spec, changed_spec, QStringLiteral("Text Size")));
    return true;
}

bool MarkupController::change_text_color(const QString& item_id, const QColor& color)
{
    PdfSession* s = session();
    const std::optional<MarkupItem> item = _item(item_id);
    if (!s || !item || !item->spec)
        return false;
    const MarkupSpec& spec = *item->spec;
    if (spec.kind != Kind::TEXT && spec.kind != Kind::TEXTBOX && spec.kind != Kind::SYMBOL)
        return false;
    // The colour also becomes the one for new items of this kind, and this holds even if
    // recolouring the item fails below. Symbols count as text here because they are made in its
    // colour.
    set_color(spec.kind == Kind::SYMBOL ? Kind::TEXT : spec.kind, color);
    emit textColorChanged();
    MarkupSpec recolored = spec;
    try {
        if (spec.kind == Kind::TEXT) {
            TextChanges changes;
            changes.color = color_of(color);
            recolored = restyled_text(*s, spec, changes);
        } else if (spec.kind == Kind::SYMBOL) {
            recolored = recolored_symbol(spec, color_of(color));
        } else {
            recolored.style.color = color_of(color);
        }
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Text Color"), std::current_exception());
        // Still true, because the colour was taken over for new items even though this one could
        // not be changed.
        return true;
    }
    // Choosing the colour the item already has pushes no step.
    if (!(recolored == spec))
        window_.steps().push_command(new ReplaceMarkupCommand(window_, spec, recolored, QStringLiteral("Text Color")));
    return true;
}

void MarkupController::pick_text_color(const std::optional<QString>& item_id)
{
    const std::optional<QString> id = item_id ? item_id : window_.pages().page_view()->selected_markup();
    std::optional<MarkupItem> item = id ? _item(*id) : std::nullopt;
    const bool colourable = item && item->spec &&
                            (item->spec->kind == Kind::TEXT || item->spec->kind == Kind::TEXTBOX ||
                             item->spec->kind == Kind::SYMBOL);
    const QColor initial = qcolor(colourable ? item->spec->style.color : style_for(Kind::TEXT).color);
    const std::optional<QColor> chosen = pick_color(window_, initial, QStringLiteral("Text Color"));
    if (!chosen)
        return;
    if (colourable) {
        // Handed over by id, so the item is looked up again after the dialog and not changed from
        // the copy made before it.
        change_text_color(item->item_id, *chosen);
        return;
    }
    // With no fitting item selected, the colour is meant for the next text to be placed.
    set_color(Kind::TEXT, *chosen);
    emit textColorChanged();
}

// ---- Moving ----

std::optional<MarkupItem> MarkupController::movable_item_(const QString& item_id) const
{
    PdfSession* s = session();
    if (!s)
        return std::nullopt;
    try {
        // Read from the document and not from `items`, so a move starts from the spec as it stands
        // now.
        MarkupItem item = find_item(*s, item_id);
        if (item.ours() && movable(item.spec->kind))
            return item;
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Finding a movable markup item"), std::current_exception(),
                      QStringLiteral("An item that cannot be read is not movable."));
    }
    return std::nullopt;
}

bool MarkupController::nudge(const QString& item_id, const QRectF& shown, double dx, double dy)
{
    const std::optional<MarkupItem> item = movable_item_(item_id);
    // The step is added in displayed coordinates, so the right arrow moves the item to the right
    // as seen even on a turned page.
    return item && move_item_(*item, shown.translated(dx, dy), QStringLiteral("Nudge"));
}

bool MarkupController::_on_moved(const QString& item_id, const QRectF& rect, const QString& verb)
{
    const std::optional<MarkupItem> item = movable_item_(item_id);
    // True also when the item was let go where it was, so the putting back below is only for moves
    // that failed.
    if (item && move_item_(*item, rect, verb))
        return true;
    // The item shows again and its frame goes back to where it is.
    if (const std::optional<MarkupItem> listed = _item(item_id); listed && !listed->ours())
        status_(FOREIGN_FIXED, 5000);
    _show();
    refresh();
    return false;
}

// Needs an open session and an item with a spec, since both are used without a test here;
// movable_item_ gives back only items that meet this.
bool MarkupController::move_item_(const MarkupItem& item, const QRectF& rect, const QString& verb)
{
    PdfSession& s = *session();
    const MarkupSpec& old_spec = *item.spec;
    const Rect target = Rect::from_qrect(from_display(page_geometry(s, item.page), rect));
    // Converting to displayed coordinates and back leaves small rounding errors, so 100.004 counts
    // as 100 and a frame merely clicked makes no step.
    const auto same = [](double a, double b) { return std::abs(a - b) < 0.01; };
    if (same(target.x0, old_spec.rect.x0) && same(target.y0, old_spec.rect.y0) && same(target.x1, old_spec.rect.x1) &&
        same(target.y1, old_spec.rect.y1)) {
        // A frame let go where it was is no step.
        _show();
        refresh();
        return true;
    }
    MarkupSpec new_spec;
    try {
        new_spec = old_spec.kind == Kind::TEXT ? fitted_text(s, old_spec, target) : transformed(old_spec, target);
    } catch (const PdfError&) {
        window_.messages().report_error(verb, std::current_exception());
        // The error has been shown already. The false makes _on_moved show the item again in its
        // old place.
        return false;
    }
    // The verb and the kind's label together name the step, "Nudge" followed by the label for
    // example.
    push_(new ReplaceMarkupCommand(window_, old_spec, new_spec, verb + QLatin1Char(' ') + label(old_spec.kind)));
    return true;
}

}  // namespace vivuruzoriz
