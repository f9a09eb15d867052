#pragma once
// One open PDF of a main window: its session, its own undo history and what the window
// remembers about it while another tab is shown.
#include "core/document/session.h"
#include "core/forms/fields.h"
#include "core/markup/markup.h"
#include "core/navigation/bookmarks.h"
#include "core/navigation/links.h"
#include "core/redaction/marks.h"
#include "core/signing/digital.h"
#include "ui/viewer/page_view.h"

#include <QMetaObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QUndoStack;

namespace vivuruzoriz {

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
    // What the navigation panels last read, so a tab switch reads nothing again. Links are
    // read page by page as the page view comes near a page; a page whose links may have
    // changed is forgotten, and the outline is reset wherever it may have changed.
    struct LinkCache {
        QMap<int, Link> links;          // by the number the page view's link areas carry
        QMap<int, QList<int>> pages;    // the numbers on each page read
        int next = 0;
    };
    LinkCache link_cache;
    std::optional<QList<Bookmark>> bookmark_cache;

    // Moves on whenever the document may have changed: each step done or undone, and each
    // change the window announces. It never repeats, in any document.
    quint64 state() const { return state_; }
    void note_change();
    // What the panels last listed of every page. A tab switch shows it again without reading
    // each page, when the document is still in the state it was read in.
    template <class T>
    struct Kept {
        quint64 state = 0;
        quint64 session = 0;
        int numbering = 0;
        T value;
    };
    struct FieldListing {
        QList<forms::FormField> fields;
        QList<QPair<QString, int>> stops;
    };
    std::optional<Kept<QList<Mark>>> kept_marks;
    std::optional<Kept<QList<MarkupItem>>> kept_markup;
    std::optional<Kept<FieldListing>> kept_fields;
    // The Redaction panel's advice: hidden layers, pages that look scanned.
    struct RedactionNotes {
        bool hidden_layers = false;
        int scanned = 0;
        QStringList first_scanned;
    };
    std::optional<Kept<RedactionNotes>> kept_redaction_notes;
    // True while the window shows this document again after another tab.
    bool showing_again = false;
    // True while a long document's first page is shown before its pages are read: the
    // listings, which read every page, come empty (and so do links) and are read once the
    // pages are.
    bool pages_unread = false;
    // True while those pages (or the outline after them) are read after the first paint,
    // when nothing borrowed from the document is in use.
    bool reading_pages = false;
    // The kept listing while showing the document again unchanged, otherwise read() afresh
    // (and kept).
    template <class T, class Read>
    T listing(std::optional<Kept<T>>& kept, Read&& read)
    {
        if (pages_unread)
            return T{};
        if (showing_again && kept && kept->state == state_ && kept->session == session->id() &&
            kept->numbering == session->object_numbering())
            return kept->value;
        T value = read();
        kept = Kept<T>{state_, session->id(), session->object_numbering(), value};
        return value;
    }

    // The file name with its extension.
    QString name() const;
    bool is_dirty() const;

private:
    quint64 state_ = 0;
    QMetaObject::Connection steps_;
};

}  // namespace vivuruzoriz
