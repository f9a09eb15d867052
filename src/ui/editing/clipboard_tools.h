#pragma once
// The Edit menu's clipboard commands: cutting, copying and pasting markup items and page
// text, pasting pictures and text from other programs as movable items, Select All,
// Deselect All, Delete, copying the file itself and snapshots of an area of a page.
#include "core/markup/markup.h"
#include "ui/services/roles.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

class QClipboard;
class QMimeData;

namespace vivuruzoriz {

class EditController;
class MarkupController;
class TextTools;
using ClipboardToolsRoles = Roles<DocumentSteps, UserMessages, PageSelection, FeatureActions>;

// Marks a clipboard whose content this program put there with a copied item; the bytes
// are the item's id, so a window pastes its copy only while the id is the one it copied.
inline const QString ITEMS_MIME = QStringLiteral("application/x-vivuruzoriz-items");
// How far a copy pasted onto its own page lands below and to the right of the original.
inline constexpr double PASTE_OFFSET = 12.0;
// Where a copy that would stick out of the target page goes, from the crop box's corner.
inline constexpr double PASTE_FALLBACK = 36.0;
inline constexpr double SNAPSHOT_DPI = 150.0;
// Pasted pictures take at most this share of the displayed page's width and height.
inline constexpr double PICTURE_SHARE = 0.8;
// The pasting point keeps this far inside the page's edges.
inline constexpr double PASTE_MARGIN = 20.0;
// Clipboard text longer than this is not pasted: one placed text that size is no use.
inline constexpr qsizetype MAX_PASTE_CHARS = 10'000;
inline constexpr int CLIPBOARD_MESSAGE_MS = 4000;

// A Qt image as PNG bytes.
QByteArray image_png(const QImage& image);
// Clipboard text as a placed text may hold it: line ends as line feeds, every other
// control character but the tab dropped, line feeds taken off both ends.
QString pasteable_text(const QString& text);
// The picture on the clipboard, or a null image when there is none. A picture over the
// pixel cap throws PdfError, before decoding when it comes encoded.
QImage clipboard_picture(const QMimeData* mime);

// One per window, owned by it; it has no signals of its own.
class ClipboardTools : public QObject {
public:
    // Items are copied and pasted through `markup`, text through `text_tools`; `edit` says
    // whether an edit mode holds the selection.
    ClipboardTools(ClipboardToolsRoles window, MarkupController* markup, EditController* edit, TextTools* text_tools);

    // Delete on the Edit menu: what the window deletes there (its selected redaction marks).
    std::function<void()> delete_selected;
    // Deselect All: the window's redaction marks are deselected too.
    std::function<void()> deselect_marks;

    bool cut();
    bool copy();
    bool paste();
    void delete_selection();
    bool select_all();
    void deselect_all();
    bool copy_file();
    void take_snapshot();

    bool paste_picture(int page, const QByteArray& png);
    // The box is in unrotated page coordinates; gives the picture as PNG (empty when the
    // box misses the page).
    QByteArray snapshot_area(int page, const QRectF& box);
    // The middle of what the view shows, in the page's displayed coordinates, held
    // PASTE_MARGIN inside its edges.
    QPointF visible_point(int page) const;
    QClipboard* clipboard() const;

    // The descriptions of the item this window copied last.
    const QList<MarkupSpec>& copied() const { return copied_; }

private:
    std::optional<MarkupItem> selected_item_() const;
    int target_page_() const;
    bool paste_copies_(int page);
    bool paste_text_(int page, const QString& text);
    void status_(const QString& text) const;

    ClipboardToolsRoles window_;
    MarkupController* markup_;
    EditController* edit_;
    TextTools* text_tools_;
    QList<MarkupSpec> copied_;
};

// Binds the Edit menu's clipboard actions to the window's clipboard tools.
void install_clipboard_tools(ClipboardToolsRoles window, ClipboardTools& tools);

}  // namespace vivuruzoriz
