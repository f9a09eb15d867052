#pragma once
// The window's controller for the two modes that change the page itself: "edit" (Edit PDF:
// the page's own text lines, images and shapes, plus our placed markup items) and "design"
// (Prepare Form: form fields). It lists each page's objects, shows them to the page view as
// overlays whose ids say what they are, and turns the view's input into operations.
//
// Overlay ids (overlay_id.h) are mostly positions in lists that every change recomputes.
// An operation resolves its ids when it runs and checks the object still stands where the
// user saw it; afterwards it finds the objects again by geometry and selects them anew.
#include "core/document/session.h"
#include "core/editing/drawings.h"
#include "core/editing/line_edits.h"
#include "core/editing/page_images.h"
#include "core/editing/text_lines.h"
#include "ui/editing/edit_tool.h"
#include "ui/markup/eraser_and_status.h"
#include "ui/services/overlay_id.h"
#include "ui/services/modes.h"
#include "ui/services/roles.h"
#include "ui/viewer/draw_kind.h"
#include "ui/viewer/overlay_items.h"

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

namespace vivuruzoriz {

class FieldDesign;
class InlineTextEditor;
class MarkupController;
using EditControllerRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;
class PageView;

// A shape's click area is at least this wide and high, so a hairline can be hit.
inline constexpr double MIN_SHAPE_TARGET = 5.0;
// The picture files Add Image and Replace Image offer.
inline const QString IMAGE_FILTER = QStringLiteral("Images (*.png *.jpg *.jpeg *.bmp *.gif *.tif *.tiff)");
// Screen fonts for the line editor by the line's family; the first installed one wins.
inline const QStringList SERIF_FAMILIES{QStringLiteral("Times New Roman"), QStringLiteral("Times"),
                                        QStringLiteral("Liberation Serif"), QStringLiteral("Nimbus Roman"),
                                        QStringLiteral("Noto Serif")};
inline const QStringList MONO_FAMILIES{QStringLiteral("Courier New"), QStringLiteral("Courier"),
                                       QStringLiteral("Liberation Mono"), QStringLiteral("Nimbus Mono PS")};

// An overlay going to a displayed rectangle on a page.
struct Placement {
    QString id;
    int page = 0;
    QRectF rect;
    bool operator==(const Placement&) const = default;
};

// What the formatting steps work on: the selection resolved, in selection order.
struct SelectedObjects {
    QList<editing::TextLine> lines;
    QList<editing::PageImage> images;
    QList<editing::PageDrawing> shapes;
    bool empty() const { return lines.isEmpty() && images.isEmpty() && shapes.isEmpty(); }
};

// The on-page editor's look and behaviour beyond its text.
struct EditorOptions {
    QStringList families;
    bool bold = false;
    bool italic = false;
    bool single_line = true;
    bool opaque = false;
    // Where the text's baseline starts, displayed: the box moves so the typed text lies
    // over the page's own, and grows to hold its descenders.
    std::optional<QPointF> baseline;
    // A line that reads right to left: its text stands at the box's right edge, and the box
    // grows to the left.
    bool right_to_left = false;
};

class EditController : public QObject {
    Q_OBJECT
public:
    // Pixels per point of the picture that follows a dragged line or image.
    static constexpr double GHOST_ZOOM = 2.0;

    // Our placed items are `markup`'s: this controller frames them in Edit PDF and hands
    // their changes back to it.
    EditController(EditControllerRoles window, MarkupController* markup);
    ~EditController() override;

    EditControllerRoles window() const { return window_; }
    PdfSession* session() const;

    // Prepare Form's field operations; without them design mode cannot be entered.
    void set_field_design(FieldDesign* design);
    FieldDesign* field_design() const { return design_; }

    // --- Modes, tools, overlays ---------------------------------------------------------
    std::optional<Mode> mode() const { return mode_; }
    // None, Edit or Design; false when the mode cannot be entered (Design without fields, or
    // a mode of the other controller).
    bool set_mode(const std::optional<Mode>& mode);
    // None is the select tool.
    std::optional<EditTool> tool() const { return tool_; }
    void set_tool(const std::optional<EditTool>& tool);
    void set_tool(std::nullptr_t) { set_tool(std::optional<EditTool>()); }
    void refresh();
    // Arrow keys on one selected overlay shown at `shown`; false when not ours to handle.
    bool nudge(const QString& id, const QRectF& shown, double dx, double dy);

    double eraser_size() const { return eraser_size_; }
    void set_eraser_size(double size);
    void step_eraser(int direction);

    // One page-content undo step over `pages`: runs apply at once and pushes the step only
    // when it worked; failures are shown and the overlays rebuilt. With annots, the step keeps
    // the pages' links and comments too (a change that moves or removes them).
    bool _content(int page, const std::function<void(PdfSession&)>& apply, const QString& label);
    bool _content(const QList<int>& pages, const std::function<void(PdfSession&)>& apply, const QString& label,
                  bool annots = false);
    // One field-design step: do runs now; a PdfError is shown under the label.
    bool _design(const QString& label, const std::function<void(PdfSession&)>& redo,
                 const std::function<void(PdfSession&)>& undo, const QSet<int>& pages);

    // Resolving ids: none when the id is not of that kind or its position is past the list.
    std::optional<editing::TextLine> _line(const QString& id);
    std::optional<editing::PageImage> _image(const QString& id);
    std::optional<editing::PageDrawing> _drawing(const QString& id);
    // The same, checked against what the overlay showed under this id (its box, and a
    // line's text): a stale id shows a message, rebuilds the overlays and gives none, so
    // nothing ever acts on whatever now stands at that position.
    std::optional<editing::TextLine> _live_line(const QString& id);
    std::optional<editing::PageImage> _live_image(const QString& id);
    std::optional<editing::PageDrawing> _live_drawing(const QString& id);
    QList<editing::TextLine> _page_lines(int page);
    QList<editing::PageImage> _page_images(int page);
    QList<editing::PageDrawing> _page_drawings(int page);
    // Finding objects again by geometry (unrotated coordinates).
    std::optional<std::pair<QString, editing::TextLine>> _line_at(int page, const QPointF& origin);
    std::optional<QString> _find_image_id(int page, const QRectF& box);
    // Shapes in taken are passed over, so that two shapes with one box are both found.
    std::optional<QString> _find_drawing_id(int page, const QRectF& box, const QStringList& taken = {});
    // The shape's click area, displayed.
    QRectF _shape_overlay(const editing::PageDrawing& shape);
    // Where an object is now: its page and displayed box (a shape's click area).
    std::optional<std::pair<int, QRectF>> _model_place(const QString& id);
    // Where a "fld:" overlay is shown; none for other ids.
    std::optional<std::pair<int, QRectF>> field_place(const QString& id) const;
    // Radio groups in design mode: overlay id -> (field name, page).
    QHash<QString, std::pair<QString, int>> _radio_groups;

    // --- Object operations ---------------------------------------------------------------
    bool move_group(const QStringList& ids, double dx, double dy);
    bool move_group_to_page(const QStringList& ids, int page, const QList<QRectF>& rects);
    bool move_objects(const QList<Placement>& placements, const std::optional<int>& to_page = std::nullopt);
    // The given overlay, else the selection (a group of several when no id is given).
    bool delete_object(const std::optional<QString>& id = std::nullopt);
    bool _delete_group(const QStringList& ids);
    // One eraser stroke over the displayed points of a page.
    bool erase(int page, const QList<QPointF>& points);
    SelectedObjects selected_objects();
    bool restyle_selected(const editing::Restyle& style);
    // Red, green and blue from 0 to 1.
    bool recolor_selected(const std::array<double, 3>& color);
    QList<editing::PageDrawing> underlined(const editing::TextLine& line);
    bool toggle_underline();
    // "rotate_cw", "rotate_ccw", "flip_h" or "flip_v".
    bool transform_selected(const QString& operation);

    // --- Line editor and pictures (line_editor.cpp) --------------------------------------
    QPointer<InlineTextEditor> editor;
    // PNG bytes of a picture armed for placing.
    std::optional<QByteArray> _place_png;
    void edit_line(const QString& id);
    void finish_editing();
    void add_image(const std::optional<QString>& path = std::nullopt);
    void replace_image(const QString& id, const std::optional<QString>& path = std::nullopt);
    // The view's "place" gesture while a picture is armed.
    void _place_image(int page, const QRectF& box);
    void _open_editor(int page, const QRectF& box, const QString& text,
                      const std::function<void(const QString& text, const QRectF& box)>& on_commit,
                      double font_size, const QColor& color, const EditorOptions& options);
    void _close_editor();

    // The id whose editor opens when the current press is released without a drag.
    std::optional<QString> _edit_on_release;

signals:
    void modeChanged(const std::optional<vivuruzoriz::Mode>& mode);
    void toolChanged(const std::optional<vivuruzoriz::EditTool>& tool);
    // A tool that takes the page view started: other features' page tools stop.
    void pageToolStarted();
    void selectionChanged(const std::optional<QString>& id);
    void eraserSizeChanged(double size);
    // An edit mode is starting: form filling ends.
    void otherModeStarting();

private:
    // What a page's cached lists were made from: the session, the page object, its
    // rotation and a hash of its content bytes.
    using Signature = std::tuple<const PdfSession*, int, int, QByteArray>;
    std::optional<Signature> signature_(int page);
    template <class T>
    QList<T> cached_(QHash<int, std::pair<Signature, QList<T>>>& cache, int page,
                     const std::function<QList<T>(const PdfSession&, int)>& list);

    PageView* view_() const;
    void status_(const QString& text, int ms);
    void select_group_(const QStringList& ids, std::optional<int> page = std::nullopt);
    // Where a moved object should be found after the move: a line by its origin, an image or
    // a shape by its box, an item by its id.
    struct MovedObject {
        OverlayKind kind = OverlayKind::LINE;
        int page = 0;
        QPointF origin;
        QRectF box;
        QString item_id;
    };
    // The overlay ids of the moved objects found again, each once.
    QStringList find_moved_(const QList<MovedObject>& moved);
    // After a step that rewrote these lines (and shapes): find them again and select them.
    void reselect_lines_(const QList<editing::TextLine>& lines, const QList<editing::PageDrawing>& shapes = {});
    bool guarded_() const;
    bool stale_(const QString& id, const QRectF& box, const QString& text);
    bool matches_shown_(const QString& id, const QRectF& box, const QString& text) const;
    // One page's overlays in edit mode, with our placed items on it; fills shown_.
    QList<MarkupEntry> page_entries_(int page, const QList<MarkupEntry>& placed_items);
    void report_unreadable_();
    bool listing_ = false;  // within refresh, which reports unreadable pages once at its end
    // What each positional overlay showed at the last rebuild: displayed box and text.
    QHash<QString, std::pair<QRectF, QString>> shown_;

    // The view's signals.
    void on_clicked_(const QString& id);
    void on_double_clicked_(const QString& id);
    void on_moved_(const QString& id, const QRectF& rect);
    void on_moved_to_page_(const QString& id, int page, const QRectF& rect);
    void on_context_menu_(const QString& id, const QPoint& global_pos);
    void on_drag_started_(const QString& id);
    void on_drag_canceled_(const QString& id);
    void on_click_released_(const QString& id);
    void on_shape_drawn_(DrawKind kind, int page, const QVariant& data);
    void move_field_to_page_(const QString& id, int page, const QRectF& rect);
    void move_image_to_page_(const QString& id, int page, const QRectF& rect);

    EditControllerRoles window_;
    MarkupController* markup_;
    FieldDesign* design_ = nullptr;
    std::optional<Mode> mode_;
    std::optional<EditTool> tool_;
    double eraser_size_ = DEFAULT_ERASER_SIZE;
    QHash<int, std::pair<Signature, QList<editing::TextLine>>> _lines;
    QHash<int, std::pair<Signature, QList<editing::PageImage>>> _images;
    QHash<int, std::pair<Signature, QList<editing::PageDrawing>>> _drawings;
    // Pages whose content could not be listed at the last rebuild.
    QSet<int> unreadable_;
};

}  // namespace vivuruzoriz
