/*
 * Carries markup items, page text and pictures between the window and the system clipboard. A
 * copied item stays in this object as a full description, while the clipboard gets only its id and
 * any text, so a paste compares ids before it uses the stored description. Failing that, a paste
 * tries a picture and then plain text, and whichever succeeds ends as a new item handed to the
 * markup controller. Pictures and snapshots are sized in displayed page coordinates and converted
 * from or to unrotated ones. Failures caught on the way become status messages.
 */
#include "ui/editing/clipboard_tools.h"

#include "core/base/errors.h"
#include "core/document/new_pdfs.h"
#include "core/editing/page_images.h"
#include "core/markup/appearance.h"
#include "core/markup/markup.h"
#include "core/markup/placed_text.h"
#include "core/pages/page_coords.h"
#include "core/pages/render.h"
#include "core/text/words.h"
#include "ui/editing/edit_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/arrow_keys.h"
#include "ui/text/text_tools.h"
#include "ui/viewer/page_view.h"

#include <QMainWindow>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace vivuruzoriz {

QByteArray image_png(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QString pasteable_text(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A carriage return counts as a line end, together with a line feed right after it, so
        // "a\r\nb\rc" becomes "a\nb\nc" without an extra blank line.
        if (c == QLatin1Char('\r')) {
            out += QLatin1Char('\n');
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\t') || c.category() != QChar::Other_Control) {
            out += c;
        }
    }
    // Only line feeds are taken off the ends; spaces and tabs stay, so the indent of a first line
    // survives: "\n\n  a\n" gives "  a".
    qsizetype begin = 0, end = out.size();
    while (begin < end && out.at(begin) == QLatin1Char('\n'))
        ++begin;
    while (end > begin && out.at(end - 1) == QLatin1Char('\n'))
        --end;
    return out.mid(begin, end - begin);
}

QImage clipboard_picture(const QMimeData* mime)
{
    if (!mime)
        return {};
    // Another program's picture arrives encoded; its header tells the size before Qt
    // decodes the whole of it. One encoding is enough (PNG when offered): each one read
    // is a transfer from the other program.
    const QStringList formats = mime->formats();
    QString encoding = formats.contains(QStringLiteral("image/png")) ? QStringLiteral("image/png") : QString();
    for (qsizetype i = 0; encoding.isEmpty() && i < formats.size(); ++i)
        if (formats[i].startsWith(QLatin1String("image/")))
            encoding = formats[i];
    QByteArray encoded;
    if (!encoding.isEmpty()) {
        encoded = mime->data(encoding);
        check_picture_size(encoded);
    }
    QImage image;
    if (mime->hasImage())
        image = qvariant_cast<QImage>(mime->imageData());
    else if (!encoded.isEmpty())
        image = QImage::fromData(encoded);
    // A null image is an error only if encoded bytes were offered. With no image format at all it
    // falls through and is returned as "no picture", which lets paste() go on to text.
    if (image.isNull() && !encoded.isEmpty())
        throw PdfError(QStringLiteral("That picture couldn't be read: it isn't a picture format this program knows."));
    // Also covers a picture that came without an encoded form and so skipped the check above. The
    // product is taken in 64 bits because 50,000 x 50,000 is already more than a 32-bit int holds.
    if (qint64(image.width()) * image.height() > MAX_PICTURE_PIXELS)
        throw PdfError(
            QStringLiteral("The picture is too large (%1 x %2 pixels).").arg(image.width()).arg(image.height()));
    return image;
}

ClipboardTools::ClipboardTools(ClipboardToolsRoles window, MarkupController* markup, EditController* edit,
                               TextTools* text_tools)
    : window_(window), markup_(markup), edit_(edit), text_tools_(text_tools)
{
}

QClipboard* ClipboardTools::clipboard() const { return QGuiApplication::clipboard(); }

void ClipboardTools::status_(const QString& text) const
{
    window_.messages().show_status(text, CLIPBOARD_MESSAGE_MS);
}

int ClipboardTools::target_page_() const { return std::max(window_.pages().page_view()->current_page(), 0); }

std::optional<MarkupItem> ClipboardTools::selected_item_() const
{
    const std::optional<QString> id =
        selected_markup_id(window_.pages().page_view()->selected_markup(), edit_ && edit_->mode().has_value());
    if (!id || !markup_)
        return std::nullopt;
    return markup_->_item(*id);
}

// A selected markup item goes before selected text, but only if it is one of ours, since the copy
// is made from its spec. Anything else is left to the text tools.
bool ClipboardTools::copy()
{
    const std::optional<MarkupItem> item = selected_item_();
    if (item && item->ours()) {
        copied_ = {*item->spec};
        auto* mime = new QMimeData;
        mime->setData(ITEMS_MIME, item->item_id.toLatin1());
        // The item's text goes along as plain text, so programs that don't know the item format
        // still have something to paste.
        if (!item->spec->text.isEmpty())
            mime->setText(item->spec->text);
        clipboard()->setMimeData(mime);
        status_(QStringLiteral("Copied the %1.").arg(item->type_name.toLower()));
        return true;
    }
    return text_tools_->copy();
}

// The item is deleted only after copy() has succeeded, so a cut can't lose it. Page text is merely
// copied, and the result is false because nothing was removed.
bool ClipboardTools::cut()
{
    const std::optional<MarkupItem> item = selected_item_();
    if (item && item->ours() && copy())
        return markup_->delete_item(item->item_id);
    if (!text_tools_->selected_text().isEmpty()) {
        text_tools_->copy();
        status_(QStringLiteral("Page text can't be cut; it was copied. (Use Edit PDF to change it.)"));
    }
    return false;
}

bool ClipboardTools::paste()
{
    if (!window_.steps().session())
        return false;
    const int page = target_page_();
    // The stored item has to be tried before text: copy() may have put the item's text on the
    // clipboard too, and the text branch would turn the item into a plain placed text.
    const QMimeData* mime = clipboard()->mimeData();
    // Another window may have put its own item there since: only this window's id counts.
    if (!copied_.isEmpty() && mime && mime->hasFormat(ITEMS_MIME) &&
        mime->data(ITEMS_MIME) == copied_.first().mark_id.toLatin1())
        return paste_copies_(page);
    QImage picture;
    try {
        picture = clipboard_picture(mime);
    } catch (const PdfError& e) {
        status_(e.message());
        return false;
    }
    if (!picture.isNull())
        return paste_picture(page, image_png(picture));
    if (mime && mime->hasText()) {
        const QString text = mime->text();
        if (!text.trimmed().isEmpty())
            return paste_text_(page, text);
    }
    status_(QStringLiteral("Nothing on the clipboard that can be pasted here."));
    return false;
}

// Works from the stored descriptions, which stay unchanged, so repeated pastes onto one page land
// on the same spot. On a page 612 wide, an item from x 100 to 150 moves to 112 to 162; one from
// 560 to 610 would reach 622 and goes to the fallback corner instead.
bool ClipboardTools::paste_copies_(int page)
{
    const PageGeometry geometry = page_geometry(*window_.steps().session(), page);
    const QRectF crop(0, 0, geometry.width, geometry.height);
    for (const MarkupSpec& spec : std::as_const(copied_)) {
        QRectF rect = spec.rect.to_qrect();
        if (spec.page == page)
            rect.translate(PASTE_OFFSET, PASTE_OFFSET);
        if (!crop.contains(rect))
            rect.moveTopLeft(QPointF(PASTE_FALLBACK, PASTE_FALLBACK));
        MarkupSpec copy = transformed(spec, Rect::from_qrect(rect));
        // A fresh id keeps the copy apart from its original, which may still be in the document.
        copy.mark_id = new_id();
        copy.page = page;
        markup_->add(copy);
    }
    return true;
}

bool ClipboardTools::paste_text_(int page, const QString& raw)
{
    if (raw.size() > MAX_PASTE_CHARS) {
        status_(QStringLiteral("The text on the clipboard is too long to paste (%L1 characters; at most %L2).")
                    .arg(raw.size())
                    .arg(MAX_PASTE_CHARS));
        return false;
    }
    const QString text = pasteable_text(raw);
    // Checked again after cleaning: text made only of control characters such as U+0001 isn't
    // blank to trimmed(), so it passes the test in paste() and becomes empty only here.
    if (text.trimmed().isEmpty()) {
        status_(QStringLiteral("Nothing on the clipboard that can be pasted here."));
        return false;
    }
    MarkupSpec spec;
    try {
        spec = placed_text(*window_.steps().session(), page, visible_point(page), text,
                           markup_->style_for(Kind::TEXT), std::nullopt, markup_->_author());
    } catch (const std::exception&) {
        status_(message_of(std::current_exception()));
        return false;
    }
    markup_->add(spec);
    return true;
}

bool ClipboardTools::paste_picture(int page, const QByteArray& png)
{
    PdfSession* session = window_.steps().session();
    if (!session)
        return false;
    QByteArray pdf;
    QSizeF size;
    try {
        pdf = pdf_from_image(png);
        size = source_size(pdf);
    } catch (const PdfError& e) {
        status_(e.message());
        return false;
    }
    // An empty size would also divide by zero in the scale below.
    if (size.isEmpty())
        return false;
    const PageGeometry geometry = page_geometry(*session, page);
    const QSizeF shown = geometry.displayed_size();
    // The 1.0 keeps small pictures from being enlarged. A 1000 x 500 picture on a 600 x 800 page
    // gets min(1, 0.48, 1.28) = 0.48 and becomes 480 x 240.
    const double scale = std::min({1.0, PICTURE_SHARE * shown.width() / size.width(),
                                   PICTURE_SHARE * shown.height() / size.height()});
    size *= scale;
    const QPointF centre = visible_point(page);
    // Centred on the visible point, then pushed back onto the page. With that 480 wide picture and
    // a centre at x 100, left would be -140 and becomes 0; the upper limit is 120. The limit can't
    // be negative, as the scale leaves at least a fifth of the page free.
    const double left = std::min(std::max(centre.x() - size.width() / 2, 0.0), shown.width() - size.width());
    const double top = std::min(std::max(centre.y() - size.height() / 2, 0.0), shown.height() - size.height());
    MarkupSpec spec = markup_->_new(Kind::IMAGE, page);
    spec.rect = Rect::from_qrect(from_display(geometry, QRectF(QPointF(left, top), size)));
    spec.source = pdf;
    spec.text = QStringLiteral("Image");
    markup_->add(spec);
    return true;
}

QPointF ClipboardTools::visible_point(int page) const
{
    PdfSession* session = window_.steps().session();
    if (!session)
        return {};
    const QSizeF shown = page_geometry(*session, page).displayed_size();
    // The page's own middle serves when the view has no item for the page. Otherwise the view's
    // centre is mapped into the page item, and it may lie outside the page until it is held below.
    QPointF point(shown.width() / 2, shown.height() / 2);
    PageView* view = window_.pages().page_view();
    if (PageItem* item = view->page_item(page))
        point = item->mapFromScene(view->mapToScene(view->viewport()->rect().center()));
    // A page smaller than two margins keeps its middle.
    const auto held = [](double v, double length) {
        // std::clamp needs its lower bound not to exceed the upper one, which fails on a length
        // under 40. So a length of 30 gives 15, while 5 on a length of 600 gives 20.
        return length < 2 * PASTE_MARGIN ? length / 2 : std::clamp(v, PASTE_MARGIN, length - PASTE_MARGIN);
    };
    return {held(point.x(), shown.width()), held(point.y(), shown.height())};
}

void ClipboardTools::delete_selection()
{
    // The callback is optional, and calling an empty std::function would throw.
    if (delete_selected)
        delete_selected();
}

bool ClipboardTools::select_all()
{
    PdfSession* session = window_.steps().session();
    if (!session)
        return false;
    const int page = target_page_();
    const QList<Word> words = page_words(*session, page);
    if (words.isEmpty()) {
        status_(QStringLiteral("There's no text on this page (a scan? Use Scan & OCR first)."));
        return false;
    }
    text_tools_->set_selection(page, words);
    status_(QStringLiteral("Selected all text on page %1. Ctrl+C copies it.").arg(page + 1));
    return true;
}

void ClipboardTools::deselect_all()
{
    text_tools_->clear_selection();
    if (markup_)
        markup_->select(QString());
    if (deselect_marks)
        deselect_marks();
}

bool ClipboardTools::copy_file()
{
    PdfSession* session = window_.steps().session();
    if (!session)
        return false;
    auto* mime = new QMimeData;
    // The clipboard gets the file's location, not its content, so whoever pastes it reads what is
    // on disk. That is why unsaved changes are mentioned in the message.
    mime->setUrls({QUrl::fromLocalFile(session->path())});
    clipboard()->setMimeData(mime);
    const QString note = window_.steps().is_dirty()
                             ? QStringLiteral(" (the saved version; save first to include your changes)")
                             : QString();
    status_(QStringLiteral("Copied %1 to the clipboard%2.").arg(QFileInfo(session->path()).fileName(), note));
    return true;
}

void ClipboardTools::take_snapshot()
{
    if (!window_.steps().session() || !markup_)
        return;
    markup_->pick_box([this](int page, const QRectF& box) { snapshot_area(page, box); },
                              QStringLiteral("Drag a box around the area to copy as a picture. Esc cancels."));
}

QByteArray ClipboardTools::snapshot_area(int page, const QRectF& box)
{
    PdfSession* session = window_.steps().session();
    if (!session || page < 0 || page >= session->page_count())
        return {};
    const PageGeometry geometry = page_geometry(*session, page);
    // A box dragged up or to the left has negative sides, so it is normalized before it is cut to
    // the page.
    const QRectF area = box.normalized().intersected(QRectF(0, 0, geometry.width, geometry.height));
    if (area.isEmpty())
        return {};
    const QRectF shown = to_display(geometry, area);
    RenderedPage pixels;
    try {
        // Page units are 72 to the inch, so the scale is 150 / 72, and an area of 72 x 144 comes
        // out at about 150 x 300 pixels.
        pixels = render_area(*session, page, shown, SNAPSHOT_DPI / 72.0);
    } catch (const PdfError& e) {
        status_(e.message());
        return {};
    }
    // A QImage built over foreign memory doesn't own it. The deep copy lets the clipboard keep the
    // picture after the rendered samples are gone at the end of this method.
    const QImage image =
        QImage(reinterpret_cast<const uchar*>(pixels.samples.constData()), pixels.width, pixels.height,
               pixels.stride, QImage::Format_RGB888)
            .copy();
    clipboard()->setImage(image);
    status_(QStringLiteral("Copied a picture of the area (%1 × %2 in).")
                .arg(QString::number(shown.width() / 72.0, 'f', 1), QString::number(shown.height() / 72.0, 'f', 1)));
    return image_png(image);
}

void install_clipboard_tools(ClipboardToolsRoles w, ClipboardTools& clipboard)
{
    // The actions capture this bare pointer, so the tools must live as long as the actions can
    // fire. The bool results are dropped, as the methods report to the user themselves.
    ClipboardTools* tools = &clipboard;
    w.actions().bind_command("act_cut", [tools] { tools->cut(); });
    w.actions().bind_command("act_copy", [tools] { tools->copy(); });
    w.actions().bind_command("act_paste", [tools] { tools->paste(); });
    w.actions().bind_command("act_select_all", [tools] { tools->select_all(); });
    w.actions().bind_command("act_deselect_all", [tools] { tools->deselect_all(); });
}

}  // namespace vivuruzoriz
