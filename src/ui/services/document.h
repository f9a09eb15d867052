#pragma once
// One open PDF of a main window: its session, its own undo history and what the window
// remembers about it while another tab is shown.
#include "core/document/session.h"
#include "ui/viewer/page_view.h"

#include <QMetaObject>
#include <QString>

#include <map>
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
    // The version of its file that another program left, as the user was last told of it
    // (by the window's notice or the question before a save): each change is told once.
    std::optional<storage::FileStamp> told_disk_change;
    std::optional<ViewState> view_state;
    std::optional<QString> autosave_entry;
    std::shared_ptr<void> autosave_lock;
    // A recovery copy is being written on a worker: the next waits for it.
    bool autosaving = false;
    // The window is saving the document over its file: what the file does meanwhile (a
    // replacement refused for a moment, its rights let go) is the save's own business.
    bool saving = false;
    // Moves on whenever the document may have changed: each step done or undone, and each
    // change the window announces. It never repeats, in any document.
    quint64 state() const { return state_; }
    void note_change();
    // Counts over every document of the process, compared before and after a command to
    // tell what it changed: the last state any document took, and the undo steps done
    // (the stack moving forward, by a push or a redo).
    struct Changes {
        quint64 states = 0;
        quint64 steps_done = 0;
    };
    static Changes changes_so_far();
    // What the panels last listed of every page. A tab switch shows it again without reading
    // each page, when the document is still in the state it was read in.
    template <class T>
    struct Kept {
        quint64 state = 0;
        quint64 session = 0;
        int numbering = 0;
        T value;
    };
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

    // What each feature keeps of this document, one slot per type: made empty on first use,
    // gone with the document. The type is the feature's own, declared where only its code
    // can name it, so no feature reaches another's. A reference stays good until clear_slot().
    template <class T>
    T& slot()
    {
        std::unique_ptr<SlotBase>& held = slots_[slot_key<T>()];
        if (!held)
            held = std::make_unique<Slot<T>>();
        return static_cast<Slot<T>&>(*held).value;
    }
    // The slot when it was made, else nothing (and nothing is made).
    template <class T>
    T* find_slot()
    {
        const auto it = slots_.find(slot_key<T>());
        return it == slots_.end() ? nullptr : &static_cast<Slot<T>&>(*it->second).value;
    }
    template <class T>
    const T* find_slot() const
    {
        const auto it = slots_.find(slot_key<T>());
        return it == slots_.end() ? nullptr : &static_cast<const Slot<T>&>(*it->second).value;
    }
    template <class T>
    void clear_slot()
    {
        slots_.erase(slot_key<T>());
    }

    // The file name with its extension.
    QString name() const;
    bool is_dirty() const;

private:
    struct SlotBase {
        virtual ~SlotBase() = default;
    };
    template <class T>
    struct Slot final : SlotBase {
        T value{};
    };
    // One address per type names its slot: the program is one binary, so each type has one.
    template <class T>
    static const void* slot_key()
    {
        static const char key = 0;
        return &key;
    }

    quint64 state_ = 0;
    int index_ = 0;  // the undo stack's index when last seen
    std::map<const void*, std::unique_ptr<SlotBase>> slots_;
    QMetaObject::Connection steps_;
};

}  // namespace vivuruzoriz
