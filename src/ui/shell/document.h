#pragma once
// One open PDF of a main window: its session, its own undo history and what the window
// remembers about it while another tab is shown.
#include "core/navigation/bookmarks.h"
#include "core/navigation/links.h"
#include "core/signing/digital.h"
#include "ui/viewer/page_view.h"

#include <QString>

#include <memory>
#include <optional>

class QUndoStack;

namespace vivuruzoriz {

class PdfSession;

// Records are compared by identity only: two records are the same document only when
// they are the same object.
class Document {
public:
    Document(std::unique_ptr<PdfSession> session, QUndoStack* undo_stack);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    std::unique_ptr<PdfSession> session;
    // Owned by the window that holds the document.
    QUndoStack* undo_stack;
    bool signature_change_accepted = false;
    std::optional<ViewState> view_state;
    std::optional<QList<signing::SignatureStatus>> signature_statuses;
    std::optional<QString> autosave_entry;
    std::shared_ptr<void> autosave_lock;
    bool form_started = false;
    // What the navigation panels last read, so a tab switch reads nothing per page. Reset
    // wherever the document's outline or links may have changed.
    struct LinkCache {
        QMap<int, Link> links;
        QMap<int, QList<LinkOverlay>> overlays;
    };
    std::optional<LinkCache> link_cache;
    std::optional<QList<Bookmark>> bookmark_cache;

    // The file name with its extension.
    QString name() const;
    bool is_dirty() const;
};

}  // namespace vivuruzoriz
