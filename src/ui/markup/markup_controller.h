#pragma once
// The one place where input on the pages becomes markup: it holds Comment mode and the
// armed markup tool, turns each drawn shape into a description in unrotated page
// coordinates and hands it to the window as an undo step, arms one-shot placements of
// stamps, signatures and symbols, and lends other features a "drag a box" pick.
#include "core/markup/markup.h"
#include "ui/markup/eraser_and_status.h"
#include "ui/services/tool_key.h"
#include "ui/viewer/draw_kind.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QUndoCommand;

namespace vivuruzoriz {

class InlineTextEditor;
class CommentsPanel;
class WindowServices;

inline constexpr double SIGNATURE_WIDTH = 144.0;
inline constexpr double INITIALS_WIDTH = 54.0;
// A drawn rectangle narrower or lower than this is a click.
inline constexpr double CLICK = 3.0;
inline constexpr double TEXTBOX_DEFAULT_WIDTH = 200.0;
inline constexpr QSizeF NOTE_PAD{200.0, 90.0};
// Pixels per point of the pictures that follow the mouse.
inline constexpr double GHOST_ZOOM = 3.0;
inline constexpr double NOTE_TEXT_SIZE = 9.0;
// Pictures larger than this many pixels are refused before they are decoded.
inline constexpr qint64 MAX_PICTURE_PIXELS = 40'000'000;
// Throws PdfError for a picture over MAX_PICTURE_PIXELS, read from its header alone.
void check_picture_size(const QByteArray& picture);
// The sentence for the user that a failure carries.
QString message_of(std::exception_ptr error);

// The draw tool of the page view for a markup tool; none for image.
std::optional<DrawKind> draw_kind(Kind kind);
bool is_text_tool(Kind kind);
// A kind's colour when the user has chosen none for it; empty for the rest.
QString default_color(Kind kind);

// A colour name to red, green and blue from 0 to 1; an invalid name is red (0.85, 0.1, 0.1).
Color _rgb(const QString& name);
// The displayed rectangle moved, not resized, so that it lies on the displayed page.
QRectF _inside_page(const QRectF& rect, const QSizeF& page);
// "D:20240307091500..." as "3/7/2024 9:15 AM"; empty for anything else.
QString _pdf_date(const QString& value);
// The rectangle made taller, never shorter, so that the text wrapped at its width fits.
QRectF _fit_text(const QRectF& rect, const QString& text, double font_size, const std::optional<Style>& style = {},
                 const mupdf::Document* doc = nullptr);

class MarkupController : public QObject {
    Q_OBJECT
public:
    using BoxCallback = std::function<void(int page, const QRectF& box)>;

    // The Comments panel lists the items and follows the selection.
    MarkupController(WindowServices* window, CommentsPanel* comments);

    WindowServices* window() const { return window_; }
    PdfSession* session() const;

    bool markup_mode = false;
    bool textbox_borderless = false;
    bool suspended = false;
    QString symbol_name = QStringLiteral("check");
    QList<MarkupItem> items;
    QPointer<InlineTextEditor> editor;
    // From the last editor's top-left corner to its first line's baseline start, when it
    // was committed.
    std::optional<QPointF> editor_baseline;
    std::optional<QVariantMap> typing_format;
    Kind typing_kind = Kind::TEXT;

    // Services of features that may not exist in this window: asks the user to make a saved
    // signature of the kind (false when none was made), and asks for a file to attach.
    std::function<bool(const QString& kind)> create_signature;
    std::function<QString()> choose_attachment;
    // The tool the window shows (none: the plain view): under Stamp, stamps are selectable.
    std::function<std::optional<ToolKey>()> open_tool;
    // Edit PDF's eraser size, which both erasers share; unset, the controller keeps its own.
    std::function<double()> shared_eraser_size;
    std::function<void(double)> set_shared_eraser_size;

    // Modes and tools.
    void set_markup_mode(bool on);
    void apply_mode();
    void set_tool(std::nullptr_t) { set_tool(std::optional<Kind>()); }
    void set_tool(std::optional<Kind> tool, std::optional<bool> borderless = std::nullopt);
    std::optional<Kind> tool() const { return tool_; }
    void update_draw_style();
    Style style_for(Kind kind) const;
    void set_color(std::optional<Kind> kind, const QColor& color);

    // Placing.
    void place_source(Kind kind, const QByteArray& source, const QString& label,
                      const std::optional<QSizeF>& size = std::nullopt);
    void place_stamp(const QString& stamp_id);
    bool place_signature(const QString& kind = QStringLiteral("signature"),
                         const std::optional<QString>& sig_id = std::nullopt);
    void place_symbol(const QString& name);
    bool has_pending_source() const { return pending_source_.has_value(); }
    QSizeF pending_size() const { return pending_size_; }
    void pick_box(BoxCallback callback, const QString& message);
    bool box_pending() const { return static_cast<bool>(box_callback_); }
    void step_ink_eraser(int direction);
    double eraser_size() const;

    // Typing.
    void finish_editing();
    void new_placed_text(int page, const QPointF& point);
    // Bold, italic, underline and strikeout of the words selected in the open editor.
    std::optional<QVariantMap> selected_words_format() const;
    bool set_typing_format(const QVariantMap& changes);
    void edit_text(const QString& item_id);

    // Note boxes and replies.
    void move_popup(const QString& item_id, const QRectF& rect);
    void open_popup(const QString& item_id, bool open);
    std::optional<MarkupItem> reply_parent(const QString& reply_id) const;
    void reply_to(const QString& item_id);
    void post_reply(const QString& item_id, const QString& text);
    std::optional<QString> hidden_item() const { return hidden_id_; }
    std::optional<QString> editing_note() const { return editing_note_; }

    // Items.
    void add(const MarkupSpec& spec);
    void changed(const QSet<int>& pages, const std::optional<QString>& select = std::nullopt);
    void refresh(const std::optional<QString>& select = std::nullopt);
    // After a change to these pages' content. In Edit PDF and Prepare Form only their items
    // are read again; otherwise the same as refresh.
    void refresh_pages(const QSet<int>& pages);
    std::optional<MarkupItem> _item(const QString& item_id) const;
    void select(const QString& item_id);
    void show_item_bar(const std::optional<QString>& overlay_id, const std::optional<QString>& item_id);
    bool delete_item(const std::optional<QString>& item_id = std::nullopt);
    bool change_text_size(const std::optional<QString>& item_id, int step);
    bool change_text_color(const QString& item_id, const QColor& color);
    void pick_text_color(const std::optional<QString>& item_id = std::nullopt);
    bool nudge(const QString& item_id, const QRectF& shown, double dx, double dy);
    bool _on_moved(const QString& item_id, const QRectF& rect, const QString& verb = QStringLiteral("Move"));
    bool move_to_page(const QString& item_id, int page, const QRectF& rect);
    void _lift(const QString& item_id);
    void _drop_back(const QString& item_id);
    void set_text(const QString& item_id, const QString& text);
    bool restyle_selected(const StyleChanges& changes);
    void restyle(const QString& item_id, const Style& style);
    void flatten(const std::optional<QString>& item_id = std::nullopt);
    void flatten_page(const QList<int>& pages);
    bool selectable(const MarkupItem& item) const;
    void jump_to(const QString& item_id);
    // Comments shown in the Comments panel rather than in boxes on the page.
    void set_comments_in_panel(bool on);
    // The format bar on selected texts: "font", "font_size", "bold", "italic", "underline",
    // "strikeout", "color" (a QColor).
    bool restyle_texts(const QStringList& item_ids, const QVariantMap& changes);
    void remember_text_format(Kind kind, const QVariantMap& changes);
    void _context_menu(const QString& item_id, const QPoint& pos);

    // Shapes from the page view.
    void _on_shape(DrawKind draw, int page, const QVariant& data);
    std::optional<MarkupSpec> _spec_from_shape(Kind tool, int page, const QVariant& data);
    MarkupSpec _new(Kind tool, int page, const std::optional<Style>& style = std::nullopt) const;

    // A page's words: unrotated box, (block, line), displayed box.
    struct PageWordEntry {
        QRectF rect;
        std::pair<int, int> line;
        QRectF shown;
    };
    QList<PageWordEntry> _page_words(int page);
    QString _author() const;
    static MarkupSpec _signed(const MarkupSpec& old_spec, MarkupSpec new_spec, const QString& author);

signals:
    void toolChanged(std::optional<vivuruzoriz::Kind> tool);
    // A tool that takes the page view started: other features' page tools stop.
    void pageToolStarted();
    void modeChanged(bool on);
    void textColorChanged();
    void editorChanged();
    // Comment or Fill & Sign is being chosen: Edit PDF and Prepare Form end.
    void leavingEditModes();
    // Another mode is starting: form filling ends.
    void otherModeStarting();
    // A page's items changed: the page lists draw it again.
    void pageRedrawn(int page);
    // The items were listed again while an edit mode holds the view, which frames them itself.
    void itemsRelisted();

private:
    void on_draw_canceled_();
    void take_box_(int page, const QVariant& data);
    void drop_pending_();
    void status_(const QString& text, int ms);
    void add_item_(const MarkupSpec& spec);
    void ask_replacement_(int page, const MarkupSpec& spec);
    void new_attachment_(int page, const QPointF& point);
    void erase_ink_(int page, const QList<QPointF>& points);
    void set_eraser_size_(double size);
    bool resize_symbol_(const MarkupItem& item, int step);
    bool move_item_(const MarkupItem& item, const QRectF& rect, const QString& verb);
    std::optional<MarkupItem> movable_item_(const QString& item_id) const;
    // Pushes a step; an item hidden for it shows again when the step did not reach the stack.
    bool push_(QUndoCommand* command);
    void _hide(const MarkupItem& item);
    void _show();
    void show_note_popups_();
    QString popup_title_(const MarkupItem& item) const;
    // Unrotated box of a note fitted to its text: a new one exactly, an old one only grows.
    Rect fit_popup_(int page, const Rect& box, const QString& text, bool shrink) const;
    QRectF note_pad_rect_(int page, const QPointF& anchor) const;
    MarkupSpec refit_box_(const MarkupSpec& spec, const Style& style, const std::optional<QString>& text,
                          const std::optional<QRectF>& shown) const;
    Style typed_style_(const Style& style) const;
    void note_missing_letters_(const Style& style, const QString& text);
    void new_textbox_(int page, const QRectF& drawn);
    void new_callout_(int page, const QPointF& tip, const QPointF& end);
    void new_caret_(int page, const QPointF& click);
    void new_note_(int page, const QPointF& click);
    void new_highlight_note_(int page, const QVariant& range);
    // The note pad of a new note or highlight note; the item is added with its words.
    void type_note_(const PageGeometry& geometry, const MarkupSpec& spec);
    void edit_placed_text_(const MarkupItem& item);
    void edit_box_text_(const MarkupItem& item);
    void edit_comment_(const MarkupItem& item);
    void edit_reply_(const MarkupItem& parent, const Reply& reply);
    void save_attachment_(const MarkupItem& item);
    std::optional<MarkupItem> find_reply_(const QString& reply_id, Reply* reply = nullptr) const;
    // Opens the one editor at a displayed rectangle; on_commit gets the text and final rectangle.
    // For the next editor: from its box's top to the baseline its first line must show on.
    std::optional<double> next_editor_baseline_;
    void open_editor_(int page, const QRectF& rect, const QString& text, bool note, double font_size,
                      const QColor& color, std::function<void(const QString&, const QRectF&)> on_commit,
                      std::function<void()> on_cancel, bool wrap, const std::optional<Style>& typing = std::nullopt,
                      std::optional<Kind> box = std::nullopt);
    void close_editor_();

    WindowServices* window_;
    CommentsPanel* comments_;
    std::optional<Kind> tool_;
    std::optional<QByteArray> pending_source_;
    QString pending_label_;
    QSizeF pending_size_;
    BoxCallback box_callback_;
    QHash<int, QList<PageWordEntry>> words_;
    double eraser_size_ = DEFAULT_ERASER_SIZE;
    std::optional<QString> hidden_id_;
    int hidden_page_ = 0;
    std::optional<QString> editing_note_;
    std::optional<QString> editing_reply_;
};

}  // namespace vivuruzoriz
