// Retyping a line of the page's own text in an editor over it, and adding or replacing
// pictures.
#include "core/storage/settings.h"
#include "ui/editing/edit_controller.h"
#include "ui/services/window_dialogs.h"

#include "core/base/errors.h"
#include "core/editing/bidi_text.h"
#include "core/pages/page_coords.h"
#include "ui/editing/picture_reading.h"
#include "ui/markup/inline_editor.h"
#include "ui/viewer/page_view.h"

#include <QFontDatabase>
#include <QGraphicsProxyWidget>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QTextDocument>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vivuruzoriz {

namespace {

// Anything other than serif or mono gets the general text families, so the editor has a list to
// use for every line.
QStringList families_for(const editing::TextLine& line)
{
    const QString family = line.family();
    if (family == QLatin1String("serif"))
        return SERIF_FAMILIES;
    if (family == QLatin1String("mono"))
        return MONO_FAMILIES;
    return TEXT_FONT_FAMILIES;
}

// Each channel is held to 0..1 before the colour is made: 1.2 becomes 1.0 and -0.1 becomes 0.
QColor line_color(const editing::TextLine& line)
{
    const auto part = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(float(part(line.color[0])), float(part(line.color[1])), float(part(line.color[2])));
}

// The first picture file the user picks, or none when the dialog is cancelled.
std::optional<QString> choose_picture(EditControllerRoles w, const QString& title)
{
    // The dialog starts in the last directory kept in the user's settings; only the first of
    // several chosen files is used.
    const QStringList chosen = window_dialogs().open_files(w.messages().frame(), title, w.libraries().user_settings()->last_directory, IMAGE_FILTER);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen.first();
}

// The picture, or none after telling the user why it can't be used.
std::optional<PictureFile> load_picture(EditControllerRoles w, const QString& path, const QString& title)
{
    // Failures to read end here, so callers only test for none and need no message of their own.
    // For a PdfError its detail is preferred, and its message stands in when the detail is empty.
    try {
        return read_picture(path);
    } catch (const std::exception& e) {
        const auto* pdf = dynamic_cast<const PdfError*>(&e);
        // The decoder's own words say what is wrong with the picture.
        const QString why = !pdf ? QString::fromUtf8(e.what()) : pdf->detail().isEmpty() ? pdf->message() : pdf->detail();
        window_dialogs().box(w.messages().frame(), QMessageBox::Warning, title, QStringLiteral("That image couldn't be read: %1").arg(why),
                             QMessageBox::Ok, QMessageBox::Ok);
        return std::nullopt;
    }
}

// The ghost only needs to be seen: a picture of a few hundred pixels is enough.
QPixmap ghost_of(const QByteArray& png, const QSizeF& size)
{
    // Bytes that don't decode leave a null image, which skips the scaling and gives a null pixmap.
    QImage image = QImage::fromData(png, "PNG");
    // Rounded up and at least 1, so a very thin picture still has a pixel to show. If the zoom
    // were 2, a size of 100.2 x 0.1 would give 201 x 1.
    const QSize wanted(std::max(1, int(std::ceil(size.width() * EditController::GHOST_ZOOM))),
                       std::max(1, int(std::ceil(size.height() * EditController::GHOST_ZOOM))));
    // Scaled only when one side is larger than needed. The aspect ratio can be ignored because the
    // wanted size already has the proportions of the placed box.
    if (!image.isNull() && (image.width() > wanted.width() || image.height() > wanted.height()))
        image = image.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return QPixmap::fromImage(image);
}

}  // namespace

// Opens an editor over the line with its look, and leaves the page alone until the commit callback
// runs. An id that no longer matches a line, or no open document, does nothing.
void EditController::edit_line(const QString& id)
{
    PdfSession* s = session();
    if (!s)
        return;
    const std::optional<editing::TextLine> found = _live_line(id);
    if (!found)
        return;
    // A copy, because the commit callback runs after this method has returned and still needs the
    // line as it was when editing began.
    const editing::TextLine line = *found;
    const QRectF shown = to_display(page_geometry(*s, line.page), line.rect);
    const QRectF box = shown.adjusted(-BOX_PADDING, -BOX_PADDING, BOX_PADDING, BOX_PADDING);
    EditorOptions options;
    options.families = families_for(line);
    options.bold = line.bold();
    options.italic = line.italic();
    options.single_line = true;
    options.opaque = true;
    const PageGeometry geometry = page_geometry(*s, line.page);
    const auto shown_point = [&](const QPointF& p) { return to_display(geometry, QRectF(p, p)).topLeft(); };
    const QPointF start = shown_point(line.origin);
    // A line that reads right to left gets no baseline: _open_editor then keeps the right edge of
    // its box and lets it grow to the left.
    options.right_to_left = editing::reads_right_to_left(line.text);
    // Only text running left to right on the screen can line up with the editor's.
    if (shown_point(line.origin + 10 * line.direction).x() - start.x() > 9.9 && !options.right_to_left)
        options.baseline = start;
    // The text decides the step: unchanged makes none, blank is labelled as a deletion, anything
    // else as an edit. The box handed to the callback is ignored, since the line keeps its own
    // place.
    _open_editor(
        line.page, box, line.text,
        [this, line](const QString& text, const QRectF&) {
            if (text == line.text)
                return;
            const QString label = text.trimmed().isEmpty() ? QStringLiteral("Delete Text") : QStringLiteral("Edit Text");
            // A pasted line break is refused by replace_line with its own message.
            if (!_content(line.page, [line, text](PdfSession& session) { editing::replace_line(session, line, text); },
                          label))
                return;
            // Found again where its words start: the line's place in the page's list changes
            // when its text is written anew, and another line (its bullet) may take that place.
            reselect_lines_({line});
        },
        line.size, line_color(line), options);
}

void EditController::finish_editing()
{
    // A view rebuild may have destroyed the editor behind our back: then there is nothing
    // to commit.
    if (editor)
        editor->finish();
    else
        editor = nullptr;
}

// The pointer is cleared before the view removes the widget, so code that runs during the removal
// finds no editor to finish.
void EditController::_close_editor()
{
    editor = nullptr;
    view_()->remove_editor();
}

// Shared by callers that need typed text over a page. The callbacks outlive this call, so what
// they change or read later (the placed box, the editor pointer) is held in shared objects, not in
// locals.
void EditController::_open_editor(int page, const QRectF& box, const QString& text,
                                  const std::function<void(const QString& text, const QRectF& box)>& on_commit,
                                  double font_size, const QColor& color, const EditorOptions& options)
{
    // An editor still open is finished first, while `editor` refers to it; further down the
    // pointer is overwritten with the new one.
    finish_editing();
    // Set once the editor knows its font, when it follows a baseline.
    auto placed = std::make_shared<QRectF>(box);
    const bool single = options.single_line;
    // The callbacks are made before the editor exists, so they reach it through this pointer,
    // filled in after construction. It is null until then, and again once the widget is destroyed;
    // the resize callback then does nothing.
    auto self = std::make_shared<QPointer<InlineTextEditor>>();
    InlineEditorOptions look;
    look.font_size = font_size;
    look.color = color;
    look.note = false;
    look.families = options.families.isEmpty() ? TEXT_FONT_FAMILIES : options.families;
    look.bold = options.bold;
    look.italic = options.italic;
    look.single_line = single;
    look.opaque = options.opaque;
    look.wrap = !single;
    const bool rtl = options.right_to_left;
    // A single line grows sideways with its text and never gets narrower than its placed box. Left
    // to right, the left edge stays; right to left, the right edge does: a box from 100 to 200
    // with text 150 wide gets its left edge at 50. Wrapped text grows by height instead.
    look.on_resize = [this, placed, single, self, rtl](double height) {
        InlineTextEditor* ed = *self;
        if (!ed)
            return;
        const QRectF box = *placed;
        QRectF r = box;
        if (single && rtl)
            r.setLeft(box.right() - std::max(box.width(), ed->natural_width()));
        else if (single)
            r.setWidth(std::max(box.width(), ed->natural_width()));
        else
            r = grown_rect(box, height, box.height());
        // The view may hold another editor by now, or none, so the box is applied only if its
        // proxy still carries this one.
        QGraphicsProxyWidget* proxy = view_()->editor();
        if (proxy && proxy->widget() == ed)
            proxy->setGeometry(r);
    };
    // The editor is closed before the caller's callback, which may change the page, so `editor` is
    // already null while that runs. The box passed on starts from the placed one, including any
    // shift onto a baseline.
    look.on_commit = [this, placed, on_commit](const QString& typed, double height) {
        _close_editor();
        if (on_commit)
            on_commit(typed, grown_rect(*placed, height, placed->height()));
    };
    look.on_cancel = [this] { _close_editor(); };
    auto* ed = new InlineTextEditor(text, std::move(look));
    *self = ed;
    editor = ed;
    QGraphicsProxyWidget* shown = view_()->show_editor_at(page, *placed, ed);
    // Measured where it stands: the editor's first line as drawn goes onto the line's baseline.
    if (options.baseline) {
        // With the baseline at y 120 and an inset of (3, 14), the top goes to 106 and the left
        // edge 3 before the line's start. The right and bottom edges stay where the box had them
        // unless the text needs more room. Writing to `placed` makes later resizes start from
        // here.
        const QPointF at = *options.baseline;
        const QPointF inset = ed->baseline_inset();
        const double top = at.y() - inset.y();
        const double bottom = std::max(box.bottom(), at.y() + ed->below_baseline());
        const double left = at.x() - inset.x();
        *placed = QRectF(left, top, std::max(box.right(), at.x()) - left, bottom - top);
        if (shown)
            shown->setGeometry(*placed);
    }
    if (rtl) {
        QTextOption right = ed->document()->defaultTextOption();
        right.setTextDirection(Qt::RightToLeft);
        // Without AlignAbsolute, Qt mirrors AlignRight in right-to-left text and would put it on
        // the left.
        right.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        ed->document()->setDefaultTextOption(right);
    }
    if (single)
        ed->selectAll();
    ed->setFocus();
}

// Only prepares the placing: the picture is loaded and kept, and _place_image puts it on the page
// when a box is given. A path passed in skips the file dialog.
void EditController::add_image(const std::optional<QString>& path)
{
    if (!session())
        return;
    const QString title = QStringLiteral("Add Image");
    const std::optional<QString> file = path ? path : choose_picture(window_, title);
    if (!file)
        return;
    const std::optional<PictureFile> picture = load_picture(window_, *file, title);
    if (!picture)
        return;
    // The tool changes only after the picture has loaded, so a cancelled dialog or an unreadable
    // file leaves the current tool in use.
    set_tool(EditTool::PLACE_IMAGE);
    _place_png = picture->png;
    const QSizeF size = placing_size(*picture);
    PageView* view = view_();
    view->set_draw_tool(DrawKind::PLACE);
    view->set_placement_ghost(ghost_of(picture->png, size), size);
    status_(QStringLiteral("Click on the page to place the image (or drag to size it). Esc cancels."), 8000);
}

// Ends the placing whether or not the picture gets onto the page, so each placing needs its own
// add_image.
void EditController::_place_image(int page, const QRectF& box)
{
    PdfSession* s = session();
    if (!s || !_place_png)
        return;
    // Copied before the tool is left, so the bytes stay usable whatever set_tool does with the
    // stored picture.
    const QByteArray png = *_place_png;
    set_tool(std::nullopt);
    view_()->set_placement_ghost(std::nullopt);
    if (page < 0 || page >= s->page_count()) {
        refresh();
        return;
    }
    // The box arrives as displayed, while the page stores it unrotated. Both this and the count
    // are taken before the change, and a failure in either is reported with the page untouched.
    QRectF unrotated;
    qsizetype before = 0;
    try {
        unrotated = from_display(page_geometry(*s, page), box);
        before = _page_images(page).size();
    } catch (...) {
        window_.messages().report_error(QStringLiteral("Add Image"), std::current_exception());
        refresh();
        return;
    }
    const bool made = _content(
        page, [page, unrotated, png](PdfSession& session) { editing::place_image(session, page, unrotated, png); },
        QStringLiteral("Add Image"));
    // The new picture is looked for only when the page lists more pictures than before; otherwise
    // an older one at the same place could be selected instead.
    if (!made || _page_images(page).size() <= before)
        return;
    if (const std::optional<QString> id = _find_image_id(page, unrotated)) {
        select_group_({*id});
        status_(QStringLiteral("Image added: drag it to move it (even to another page), or its corners to resize it."),
                6000);
    }
}

// Unlike add_image this needs no placing tool: the change is made at once, as one step, on the
// picture found under the id. The id is looked up before the file dialog, so a stale one asks for
// nothing.
void EditController::replace_image(const QString& id, const std::optional<QString>& path)
{
    if (!session())
        return;
    const std::optional<editing::PageImage> found = _live_image(id);
    if (!found)
        return;
    const editing::PageImage image = *found;
    const QString title = QStringLiteral("Replace Image");
    const std::optional<QString> file = path ? path : choose_picture(window_, title);
    if (!file)
        return;
    const std::optional<PictureFile> picture = load_picture(window_, *file, title);
    if (!picture)
        return;
    const QByteArray png = picture->png;
    _content(image.page, [image, png](PdfSession& session) { editing::replace_image(session, image, png); }, title);
}

}  // namespace vivuruzoriz
