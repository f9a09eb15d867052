/*
 * Owns an open MuPDF document and gives access to its pages, metadata and PDF objects. For a PDF,
 * doc_ and pdf_ are two views of one reference; for other formats pdf_ is null, and calls that go
 * through pdf() throw. Opening a PDF leads to a check of its page tree, which runs at once, waits
 * until something such as page_count() asks for it, or is skipped for a trusted tree. Raw object
 * pointers are set inside guarded() and wrapped as Obj afterwards: adopted when the reference is
 * new, borrowed when the document keeps it.
 */
#include "core/mupdf/document.h"

#include "core/mupdf/guard.h"

#include <QFile>

#include <optional>
#include <utility>
#include <vector>

namespace vivuruzoriz::mupdf {

Document::Document(Document&& other) noexcept
    : doc_(std::exchange(other.doc_, nullptr)), pdf_(std::exchange(other.pdf_, nullptr)),
      password_(std::exchange(other.password_, QString())),
      page_tree_mended_(std::exchange(other.page_tree_mended_, false)),
      tree_trusted_(std::exchange(other.tree_trusted_, false)), tree_later_(std::exchange(other.tree_later_, false)),
      tree_pending_(std::exchange(other.tree_pending_, false)),
      page_map_held_(std::exchange(other.page_map_held_, false)), locked_(std::exchange(other.locked_, false)),
      noted_marks_(std::exchange(other.noted_marks_, std::nullopt))
{
}

Document& Document::operator=(Document&& other) noexcept
{
    // A self-move would otherwise close the document and lose it.
    if (this != &other) {
        close();
        doc_ = std::exchange(other.doc_, nullptr);
        pdf_ = std::exchange(other.pdf_, nullptr);
        password_ = std::exchange(other.password_, QString());
        page_tree_mended_ = std::exchange(other.page_tree_mended_, false);
        tree_trusted_ = std::exchange(other.tree_trusted_, false);
        tree_later_ = std::exchange(other.tree_later_, false);
        tree_pending_ = std::exchange(other.tree_pending_, false);
        page_map_held_ = std::exchange(other.page_map_held_, false);
        locked_ = std::exchange(other.locked_, false);
        noted_marks_ = std::exchange(other.noted_marks_, std::nullopt);
    }
    return *this;
}

Document::~Document() { close(); }

void Document::close()
{
    // A worker given this document holds it itself (share()): whoever is last lets go of it.
    if (fz_document* d = doc_)
        let_go([d](fz_context* c) { fz_drop_document(c, d); });
    doc_ = nullptr;
    // Just cleared, not dropped: it points at the same document as doc_ and holds no reference of
    // its own.
    pdf_ = nullptr;
    tree_pending_ = false;
    page_map_held_ = false;
    noted_marks_.reset();
    password_.fill(QChar(0));
    password_.clear();
}

Document Document::share() const
{
    Document r;
    if (!doc_)
        return r;
    fz_document* d = doc_;
    // The extra reference is taken before `r` gets the pointer; if this throws, `r` is still empty
    // and its destructor drops nothing. The flags below are copied as they stand now, and each
    // holder then keeps its own.
    guarded([&](fz_context* c) { fz_keep_document(c, d); });
    r.doc_ = doc_;
    r.pdf_ = pdf_;
    r.password_ = password_;
    r.page_tree_mended_ = page_tree_mended_;
    r.tree_trusted_ = tree_trusted_;
    r.tree_later_ = tree_later_;
    r.tree_pending_ = tree_pending_;
    r.page_map_held_ = page_map_held_;
    r.locked_ = locked_;
    r.noted_marks_ = noted_marks_;
    return r;
}

void Document::give_up_loans() const { detail::give_up_loan_for(doc_); }

Document Document::open_file(const QString& path, PageTree tree)
{
    const QByteArray name = QFile::encodeName(path);
    fz_document* d = nullptr;
    guarded([&](fz_context* c) { d = fz_open_document(c, name.constData()); });
    return adopt(d, tree);
}

// Takes over the caller's reference to `d` without adding one. It is stored in `r` before the
// checks, so an error thrown by them still closes the document.
Document Document::adopt(fz_document* d, PageTree tree)
{
    Document r;
    r.doc_ = d;
    r.pdf_ = pdf_document_from_fz_document(ctx(), d);
    r.tree_trusted_ = tree == PageTree::Trusted;
    r.tree_later_ = tree == PageTree::Later;
    r.check_pages_when_readable();
    return r;
}

Document Document::open_bytes(const QByteArray& data, const char* magic)
{
    fz_document* d = nullptr;
    fz_buffer* buf = nullptr;
    fz_stream* stm = nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    guarded(
        [&](fz_context* c) {
            // The document keeps reading from the stream, so it gets its own copy.
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            stm = fz_open_buffer(c, buf);
            d = fz_open_document_with_stream(c, magic, stm);
        },
        [&](fz_context* c) {
            // The document holds its own reference to the stream, and the stream one to the
            // buffer, so these two can go once the document is open.
            fz_drop_stream(c, stm);
            fz_drop_buffer(c, buf);
        });
    Document r;
    r.doc_ = d;
    r.pdf_ = pdf_document_from_fz_document(ctx(), d);
    r.check_pages_when_readable();
    return r;
}

Document Document::create()
{
    pdf_document* p = nullptr;
    guarded([&](fz_context* c) { p = pdf_create_document(c); });
    Document r;
    // Both pointers stand for the single reference pdf_create_document gave. An empty document has
    // no pages to check, so no check is started here.
    r.pdf_ = p;
    r.doc_ = reinterpret_cast<fz_document*>(p);  // pdf_document begins with its fz_document
    return r;
}

bool Document::needs_password() const
{
    int r = 0;
    fz_document* d = doc_;
    guarded([&](fz_context* c) { r = fz_needs_password(c, d); });
    // Remembers the answer, even though the method is const; a successful authenticate() clears it
    // again.
    locked_ = r != 0;
    return r != 0;
}

// True when the file's own strings and streams are plain and just the embedded files are
// encrypted, so the pages can be read without a password. With V 4, an EFF of StdCF and no StmF or
// StrF the answer is true; with StmF also set to StdCF it is false.
bool Document::only_attachments_encrypted() const
{
    if (!pdf_)
        return false;
    const Obj encrypt = trailer().get("Encrypt").resolve();
    if (!encrypt.is_dict() || !encrypt.get("Filter").is_name("Standard") || encrypt.get("V").to_int() < 4)
        return false;
    const Obj eff = encrypt.get("EFF");
    if (!eff.is_name() || eff.is_name("Identity"))
        return false;
    // A missing entry counts as plain because the PDF standard gives StmF and StrF the default
    // Identity.
    const auto plain = [](const Obj& filter) { return filter.is_null() || filter.is_name("Identity"); };
    return plain(encrypt.get("StmF")) && plain(encrypt.get("StrF"));
}

bool Document::authenticate(const QString& password)
{
    const QByteArray pw = password.toUtf8();
    int r = 0;
    fz_document* d = doc_;
    guarded([&](fz_context* c) { r = fz_authenticate_password(c, d, pw.constData()); });
    // Zero means the password was refused, and then neither the stored password nor the lock state
    // changes. On success both are set before the page check, so they hold even if that check
    // throws.
    if (r != 0) {
        password_ = password;
        locked_ = false;
        if (!tree_trusted_)
            check_pages_now_or_later();
    }
    return r != 0;
}

// An encrypted file's objects can be read only after authentication, which then checks.
// Asking MuPDF whether a password is needed tries the empty one, as every open does first.
void Document::check_pages_when_readable()
{
    // The order matters: other formats and trusted trees are never asked for a password here, and
    // the encryption dictionary is looked at just for files that want one.
    if (pdf_ && !tree_trusted_ && (!needs_password() || only_attachments_encrypted()))
        check_pages_now_or_later();
}

void Document::check_pages_now_or_later()
{
    if (!pdf_)
        return;
    // Before anything reads a page: the tree may name an object MuPDF does not see.
    restore_objects_hidden_by_xref_streams();
    if (!tree_later_) {
        mend_page_tree();
        return;
    }
    tree_pending_ = true;
    // While the check waits, this switch keeps MuPDF from building its map of all pages, so
    // lookups walk the tree instead. page_map_held_ records that the switch was set here; a tree
    // MuPDF has already marked as broken keeps its mark.
    if (!pdf_->page_tree_broken) {
        pdf_->page_tree_broken = 1;
        page_map_held_ = true;
    }
}

bool Document::repair()
{
    // MuPDF refuses a second repair of the same document, so later calls return false and change
    // nothing.
    if (!pdf_ || pdf_->repair_attempted)
        return false;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) {
        // As MuPDF repairs at its own open: the index of sections starts over, the repair
        // leaves one section, and each entry is found in it.
        if (p->xref_index)
            memset(p->xref_index, 0, sizeof(int) * size_t(p->max_xref_len));
        pdf_repair_xref(c, p);
        // Runs from the oldest section to the newest, which is section 0, so the newest entry
        // wins: an object used in sections 2 and 0 ends up with index 0. The object number is
        // start + j, so a subsection starting at 10 holds object 12 at j = 2. Unused and free
        // entries are left out.
        for (int s = p->num_xref_sections - 1; s >= 0; --s)
            for (pdf_xref_subsec* sub = p->xref_sections[s].subsec; sub; sub = sub->next)
                for (int j = 0; j < sub->len; ++j)
                    if (sub->table[j].type != 0 && sub->table[j].type != 'f')
                        p->xref_index[sub->start + j] = s;
        // Comes after the index is rebuilt, because reading the object streams looks objects up
        // through it.
        pdf_repair_obj_stms(c, p);
        pdf_repair_trailer(c, p);
    });
    // The repair let go of MuPDF's page map and its "broken tree" switch with it.
    tree_pending_ = false;
    page_map_held_ = false;
    noted_marks_.reset();
    mend_page_tree();
    return true;
}

// Lets const readers such as page_count() start the waiting check. It can change the document
// underneath, hence the cast.
void Document::check_page_tree() const { const_cast<Document*>(this)->run_waiting_check(false); }

void Document::check_page_tree_lean() { run_waiting_check(true); }

void Document::walk_pages_lean()
{
    if (!pdf_)
        return;
    // Marks a check as waiting even if one has already run, so this walks the tree every time it
    // is called.
    tree_pending_ = true;
    run_waiting_check(true);
}

void Document::run_waiting_check(bool lean)
{
    if (!tree_pending_)
        return;
    // Cleared before the mending, so a call back into check_page_tree() from there returns at once
    // instead of starting over. It also means that a check that throws is not tried again by the
    // next reader.
    tree_pending_ = false;
    // Releases the switch just when this class set it, so that MuPDF may build its page map again.
    if (std::exchange(page_map_held_, false))
        pdf_->page_tree_broken = 0;
    mend_page_tree(lean);
}

// Gives a count without starting the waiting check. A file claiming 1000000 pages with 500 entries
// in its xref table gives 500, and a negative claim gives 0.
int Document::claimed_page_count() const
{
    if (!tree_pending_)
        return page_count();
    int r = 0;
    fz_document* d = doc_;
    guarded([&](fz_context* c) { r = fz_count_pages(c, d); });
    // Every page is an object of its own: a larger claim is damage, found by the check.
    return std::clamp(r, 0, xref_len());
}

int Document::page_count() const
{
    // Must come first: mending the tree can change the count that is read below.
    check_page_tree();
    int r = 0;
    fz_document* d = doc_;
    guarded([&](fz_context* c) { r = fz_count_pages(c, d); });
    return r;
}

QRectF Document::page_bounds(int index) const
{
    fz_rect r{};
    if (pdf_) {
        // From the page's dictionary alone: loading the page would also read its
        // annotations and links, which a long document's layout cannot afford per page.
        pdf_document* p = pdf();
        guarded([&](fz_context* c) {
            fz_rect box{};
            fz_matrix ctm{};
            // The matrix carries the page's rotation, so the result is the page as displayed: 595
            // x 842 turned by 90 degrees comes out as 842 x 595.
            pdf_page_obj_transform(c, pdf_lookup_page_obj(c, p, index), &box, &ctm);
            r = fz_transform_rect(box, ctm);
        });
        return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1));
    }
    fz_document* d = doc_;
    fz_page* page = nullptr;
    guarded(
        [&](fz_context* c) {
            page = fz_load_page(c, d, index);
            r = fz_bound_page(c, page);
        },
        [&](fz_context* c) { fz_drop_page(c, page); });
    return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1));
}

// One entry for each page in page order, empty where the page could not be read. A document that
// isn't a PDF gives an empty list, so callers can't take its length for the page count.
QList<std::optional<QRectF>> Document::all_page_bounds() const
{
    if (!pdf_)
        return {};
    const int count = page_count();
    QList<std::optional<QRectF>> out(count);
    // All memory is set aside before the guarded call. MuPDF leaves a failing block by a long
    // jump, which runs no C++ destructors, so the loop writes through plain pointers alone.
    std::vector<fz_rect> boxes(static_cast<size_t>(count));
    std::vector<char> read(static_cast<size_t>(count), 0);
    pdf_document* p = pdf();
    fz_rect* box_at = boxes.data();
    char* read_at = read.data();
    // One guarded call for all of them; a page that fails is skipped, not the rest.
    guarded([&](fz_context* c) {
        for (int i = 0; i < count; ++i) {
            fz_try(c) {
                fz_rect box{};
                fz_matrix ctm{};
                pdf_page_obj_transform(c, pdf_lookup_page_obj(c, p, i), &box, &ctm);
                box_at[i] = fz_transform_rect(box, ctm);
                read_at[i] = 1;
            }
            fz_catch(c) {
                // System errors, such as running out of memory, are not the fault of one page and
                // end the whole call; other errors leave read_at[i] at 0.
                fz_rethrow_if(c, FZ_ERROR_SYSTEM);
                fz_ignore_error(c);
            }
        }
    });
    for (int i = 0; i < count; ++i)
        if (read[i])
            out[i] = QRectF(QPointF(boxes[i].x0, boxes[i].y0), QPointF(boxes[i].x1, boxes[i].y1));
    return out;
}

QString Document::metadata(const char* key) const
{
    char buf[1024];
    buf[0] = 0;
    int n = -1;
    fz_document* d = doc_;
    guarded([&](fz_context* c) { n = fz_lookup_metadata(c, d, key, buf, int(sizeof(buf))); });
    // Negative means the key is unknown. A key that is present but empty goes on and gives an
    // empty string as well.
    if (n < 0)
        return {};
    return QString::fromUtf8(buf);
}

int Document::permissions() const
{
    // All bits of -1 are set, so a test for any single permission succeeds on formats without PDF
    // permissions.
    if (!pdf_)
        return -1;
    int r = 0;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) { r = pdf_document_permissions(c, p); });
    return r;
}

bool Document::has_unsaved_changes() const
{
    return pdf_ && pdf_has_unsaved_changes(ctx(), pdf_);
}

bool Document::can_save_incrementally() const
{
    if (!pdf_)
        return false;
    int r = 0;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) { r = pdf_can_be_saved_incrementally(c, p); });
    return r != 0;
}

// The gate for code that needs a PDF: it turns a null pdf_ into an error before MuPDF sees it.
// trailer() and xref_len() don't use it and answer with an empty Obj and 0 instead.
pdf_document* Document::pdf() const
{
    if (!pdf_)
        throw MupdfError(FZ_ERROR_FORMAT, QStringLiteral("The file isn't a PDF."),
                         QStringLiteral("a PDF object was asked of a document in another format"));
    return pdf_;
}

Obj Document::trailer() const { return pdf_ ? Obj::borrow(pdf_trailer(ctx(), pdf_)) : Obj(); }

Obj Document::catalog() const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) { r = pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(Root)); });
    return Obj::borrow(r);
}

Obj Document::page_object(int index) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) { r = pdf_lookup_page_obj(c, p, index); });
    return Obj::borrow(r);
}

// With `create`, a missing Annots entry or one that isn't an array is replaced by a new array.
// Without it the caller gets whatever is there and must test it with is_array().
Obj Document::page_annots(int index, bool create)
{
    Obj page = page_object(index);
    Obj annots = page.get("Annots").resolve();
    if (!annots.is_array() && create) {
        page.put("Annots", new_array(1));
        // Read back from the page, so that what the caller adds goes into the array the page
        // holds.
        annots = page.get("Annots").resolve();
    }
    return annots;
}

int Document::xref_len() const { return pdf_ ? pdf_xref_len(ctx(), pdf_) : 0; }

// Makes a reference to object `num` without reading it or testing that it exists; that shows when
// the reference is resolved.
Obj Document::object(int num) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) { r = pdf_new_indirect(c, p, num, 0); });
    return Obj::adopt(r);
}

Obj Document::new_dict(int capacity) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) { r = pdf_new_dict(c, p, capacity); });
    return Obj::adopt(r);
}

Obj Document::new_array(int capacity) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf();
    guarded([&](fz_context* c) { r = pdf_new_array(c, p, capacity); });
    return Obj::adopt(r);
}

Obj Document::new_name(const char* name)
{
    pdf_obj* r = nullptr;
    guarded([&](fz_context* c) { r = pdf_new_name(c, name); });
    return Obj::adopt(r);
}

Obj Document::new_int(long long v)
{
    pdf_obj* r = nullptr;
    guarded([&](fz_context* c) { r = pdf_new_int(c, v); });
    return Obj::adopt(r);
}

// MuPDF keeps reals as float, so about seven significant digits survive.
Obj Document::new_real(double v)
{
    pdf_obj* r = nullptr;
    guarded([&](fz_context* c) { r = pdf_new_real(c, float(v)); });
    return Obj::adopt(r);
}

// The length is passed along, so zero bytes inside the data are kept; new_text() hands over a
// terminated string instead.
Obj Document::new_string(const QByteArray& bytes)
{
    pdf_obj* r = nullptr;
    const char* d = bytes.constData();
    const size_t n = size_t(bytes.size());
    guarded([&](fz_context* c) { r = pdf_new_string(c, d, n); });
    return Obj::adopt(r);
}

Obj Document::new_text(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    pdf_obj* r = nullptr;
    guarded([&](fz_context* c) { r = pdf_new_text_string(c, utf8.constData()); });
    return Obj::adopt(r);
}

// Gives the object a number in this document and returns the reference to it, ready to be put into
// other objects.
Obj Document::add_object(const Obj& obj)
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf();
    pdf_obj* o = obj.raw();
    guarded([&](fz_context* c) { r = pdf_add_object(c, p, o); });
    return Obj::adopt(r);
}

Obj Document::add_stream(const QByteArray& data, const Obj& dict, bool already_compressed)
{
    pdf_obj* r = nullptr;
    fz_buffer* buf = nullptr;
    pdf_document* p = pdf();
    pdf_obj* o = dict.raw();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    // A new stream is in no page tree yet.
    const PageTreeKept kept(p);
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            // With already_compressed the bytes are stored as they are, and `dict` must name the
            // filter that decodes them.
            r = pdf_add_stream(c, p, buf, o, already_compressed ? 1 : 0);
        },
        [&](fz_context* c) { fz_drop_buffer(c, buf); });
    return Obj::adopt(r);
}

// Replaces the data behind `ref` and keeps the object's number, so everything that refers to the
// stream sees the new data.
void Document::update_stream(const Obj& ref, const QByteArray& data, bool already_compressed)
{
    fz_buffer* buf = nullptr;
    pdf_document* p = pdf();
    pdf_obj* o = ref.raw();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    // Only the stream's own Length and filters change.
    const PageTreeKept kept(p);
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            pdf_update_stream(c, p, o, buf, already_compressed ? 1 : 0);
        },
        [&](fz_context* c) { fz_drop_buffer(c, buf); });
}

void Document::insert_page(int at, const QRectF& mediabox, int rotate, const Obj& resources,
                           const QByteArray& contents)
{
    check_page_tree();  // nothing is written or added to an unchecked tree
    fz_buffer* buf = nullptr;
    pdf_obj* page = nullptr;
    pdf_document* p = pdf();
    pdf_obj* res = resources.raw();
    // Qt calls the smaller y the top, which in PDF coordinates is the lower edge: a QRectF of 0,
    // 0, 595 x 842 becomes the box 0 0 595 842.
    const fz_rect box{float(mediabox.left()), float(mediabox.top()), float(mediabox.right()),
                      float(mediabox.bottom())};
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(contents.constData());
    const size_t n = size_t(contents.size());
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            page = pdf_add_page(c, p, box, rotate, res, buf);
            // pdf_add_page just makes the page object; this links it into the tree before page
            // `at`, and an `at` equal to the page count appends it.
            pdf_insert_page(c, p, at, page);
        },
        [&](fz_context* c) {
            // The tree refers to the page by now, so our own reference is given back.
            pdf_drop_obj(c, page);
            fz_drop_buffer(c, buf);
        });
}

}  // namespace vivuruzoriz::mupdf
