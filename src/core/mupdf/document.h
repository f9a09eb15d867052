#pragma once
// An open MuPDF document (usually a PDF) owned by one thread at a time.
#include "core/mupdf/context.h"
#include "core/mupdf/object.h"
#include "core/mupdf/page_tree_check.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

struct fz_document;
struct pdf_document;

namespace vivuruzoriz::mupdf {

struct WriteOptions {
    enum class Encryption { Keep, None, Aes256 };
    int garbage = 0;  // 0 none, 1 drop unused, 2 renumber, 3 merge duplicates
    bool compress = false;
    bool incremental = false;
    bool pretty = false;
    bool decompress = false;
    bool clean = false;
    bool sanitize = false;
    bool use_objstms = false;
    Encryption encryption = Encryption::Keep;
    QString owner_password;
    QString user_password;
    int permissions = -1;
    // The password that opened an encrypted document: a save with object streams reads a
    // copy of it back, still encrypted.
    QString open_password;
};

class Document {
public:
    Document() = default;
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    // How an opened PDF's page tree is taken (see page_tree_check.h).
    using PageTree = PageTreeCheck;
    // Opens any format MuPDF reads; check is_pdf() where only a PDF will do.
    static Document open_file(const QString& path, PageTree tree = PageTree::Check);
    static Document open_bytes(const QByteArray& data, const char* magic = "application/pdf");
    // Reads `data` itself, shared rather than copied, for as long as the document lives: a
    // file's bytes read once, so that what another program later writes into the file never
    // mixes into the document. `name` (the file's) tells MuPDF the format as a path would.
    static Document open_held(const QByteArray& data, const QString& name, PageTree tree = PageTree::Check);
    // A new, empty PDF.
    static Document create();

    bool is_open() const { return doc_ != nullptr; }
    void close();
    // Another handle on the same document, for a worker it is lent to (DocumentLoan): closing
    // either leaves the document to the other, and the last lets go of it. Only one thread
    // at a time uses them, as the loan says.
    Document share() const;
    // The owner is done with the document (its tab closes): a loan made for it is withdrawn or
    // no longer waited for (DocumentLoan, giving up), so closing never waits for its worker.
    void give_up_loans() const;
    bool is_pdf() const { return pdf_ != nullptr; }

    // Call needs_password before authenticate, never after (it re-authenticates).
    bool needs_password() const;
    bool authenticate(const QString& password);
    // Encrypted, and no password has opened it yet (needs_password said so last).
    bool locked() const { return locked_; }
    // Only the attached files are encrypted (an /EFF crypt filter of their own, the
    // document's strings and streams left plain): the pages open without a password, the
    // attached files only after authenticate.
    bool only_attachments_encrypted() const;
    // Checks a tree opened with PageTree::Later first.
    int page_count() const;
    // What the root's /Count claims while the check waits, bounded by the objects the file
    // holds; page_count() once checked. Only for laying out the first screen.
    int claimed_page_count() const;
    bool page_tree_pending() const { return tree_pending_; }
    // Runs the check a PageTree::Later open left waiting; nothing once done. Const as
    // page_count() is: mending gives readers the tree they should have seen all along.
    void check_page_tree() const;
    // check_page_tree() for the reading after a long document's first paint, while nothing
    // borrowed from the document is in use: the walk lets go of what it parsed as it goes
    // (the pages stay) and notes the pages holding annotations other than links, which
    // annotated_pages() answers from until forget_noted_marks(), so the listings that follow
    // need not parse the whole file again.
    void check_page_tree_lean();
    // The same walk for a document whose tree was trusted (read back after a save) or was
    // checked already, for the listings that follow it.
    void walk_pages_lean();
    const std::optional<QList<int>>& noted_marks() const { return noted_marks_; }
    void forget_noted_marks() { noted_marks_.reset(); }
    // The page's box after its own rotation, in points.
    QRectF page_bounds(int index) const;
    // Every page's bounds in one pass (a long document's layout reads them all); a page
    // whose box can't be read has none. Empty for a document other than a PDF.
    QList<std::optional<QRectF>> all_page_bounds() const;
    QString metadata(const char* key) const;  // "format", "encryption", "info:Title", ...
    int permissions() const;                  // /P bits of the security handler
    bool has_unsaved_changes() const;
    bool can_save_incrementally() const;

    Obj trailer() const;
    Obj catalog() const;
    Obj page_object(int index) const;
    // The page's /Annots array, made empty first when `create` and the page has none.
    Obj page_annots(int index, bool create = false);
    int xref_len() const;
    Obj object(int num) const;  // an indirect reference to num 0 R

    Obj new_dict(int capacity = 4) const;
    Obj new_array(int capacity = 4) const;
    static Obj new_name(const char* name);
    static Obj new_int(long long v);
    static Obj new_real(double v);
    static Obj new_string(const QByteArray& bytes);
    static Obj new_text(const QString& text);
    Obj add_object(const Obj& obj);  // returns the indirect reference
    // already_compressed: data is encoded as dict's /Filter says; else it is stored plain.
    Obj add_stream(const QByteArray& data, const Obj& dict, bool already_compressed = false);
    void update_stream(const Obj& ref, const QByteArray& data, bool already_compressed = false);
    // Inserts a new page at `at` (-1 for the end).
    void insert_page(int at, const QRectF& mediabox, int rotate, const Obj& resources,
                     const QByteArray& contents);

    // Checks the page tree with work bounded by the file's size and, when a /Count
    // disagrees with the pages found, a node is listed twice or a /Kids or /Parent chain
    // loops, makes every page found a direct kid of the root. True when it mended the tree.
    // Runs on open (and after authentication), before anything sizes memory by the count.
    // `lean`: as check_page_tree_lean() walks.
    bool mend_page_tree(bool lean = false);
    // MuPDF's repair, asked for: the object table rebuilt from the objects the file holds, for
    // a file whose cross-references lead away from its pages (a section naming itself as the
    // one before it, a /Prev that is no offset) though other readers find them. Right after
    // the open only, as it throws away anything changed in memory; then the tree is checked
    // again. False when MuPDF had repaired the file already.
    bool repair();
    // The tree was mended since the open: the user is told the file was repaired.
    bool page_tree_mended() const { return page_tree_mended_; }
    // Lets go of the objects parsed from the file that only MuPDF's object cache holds, so
    // that a walk over every page does not keep the whole file in memory; they are read
    // again when needed. Objects changed or made since the open stay, and a repaired
    // file's all stay. Call only while no borrowed object of this document is in use.
    // KeepOutline keeps what reading the outline looks at (its items, the named
    // destinations), for an outline read later. Midway drops all in the middle of a reading
    // that parses more, leaving the freed memory with the allocator for it.
    enum class Dropping { All, KeepOutline, Midway };
    void drop_parsed_objects(Dropping what = Dropping::All);

    // Writing can renumber and compact the objects held in memory (garbage collection,
    // object streams), so neither is const. save flushes the file to the disk before it
    // returns.
    void save(const QString& path, const WriteOptions& options);
    QByteArray write(const WriteOptions& options);
    // The document's bytes as they stand, unsaved changes included, written plainly with
    // its own encryption so that the document in memory stays as it was: a full write
    // otherwise leaves the objects of object streams marked as objects of their own, and
    // an unencrypted one drops the encryption. For copies: open the result and write that
    // as wanted.
    QByteArray write_unchanged();

    fz_document* raw() const { return doc_; }
    // The PDF behind the document; a picture or another format opened here has none, and
    // asking for it throws rather than hand MuPDF's PDF calls a null document.
    pdf_document* pdf() const;

private:
    // A document just opened, taken over with the page tree's handling asked for.
    static Document adopt(fz_document* d, PageTree tree);
    void check_pages_when_readable();
    void restore_objects_hidden_by_xref_streams();
    void check_pages_now_or_later();
    void run_waiting_check(bool lean);
    WriteOptions attachment_safe(const WriteOptions& options) const;
    // `durable`: flushed to the disk before returning; a scratch copy read back at once and
    // removed needs not be.
    void save_file(const QString& path, const WriteOptions& options, bool durable);
    // `scratch`: a file to write the plain copy into and read it back from; none keeps it in
    // memory.
    std::optional<Document> clean_copy_for_object_streams(const WriteOptions& options, WriteOptions& second,
                                                          const QString& scratch = QString());

    fz_document* doc_ = nullptr;
    pdf_document* pdf_ = nullptr;  // borrowed view of doc_ when it is a PDF
    // The password that last opened it: a save with object streams reads its own copy
    // back with it.
    QString password_;
    bool page_tree_mended_ = false;
    bool tree_trusted_ = false;
    bool tree_later_ = false;
    mutable bool tree_pending_ = false;
    // MuPDF's page map is held off while the check waits (its own "broken tree" switch).
    mutable bool page_map_held_ = false;
    mutable bool locked_ = false;
    std::optional<QList<int>> noted_marks_;
};

// Points references to equal objects (same text and stored stream data, compared byte for
// byte) at one of them, so that a garbage-collecting write drops the others. Pages, page
// tree nodes, annotations, fields, outline items, structure elements, layers and
// signatures stay apart. Writes with garbage level 3 or more do this themselves.
void merge_duplicate_objects(Document& doc);

// Cuts every embedded font down to the glyphs the pages use; each font cut carries a subset
// tag (six capitals and "+") on its names.
void subset_fonts(Document& doc);

}  // namespace vivuruzoriz::mupdf
