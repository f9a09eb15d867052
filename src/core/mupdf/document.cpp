#include "core/mupdf/document.h"

#include "core/mupdf/guard.h"
#include "core/mupdf/object_places.h"
#include "core/base/error_log.h"
#include "core/base/files.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <optional>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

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
    fz_context* c = doc_ ? drop_ctx() : nullptr;
    if (c)
        fz_drop_document(c, doc_);
    doc_ = nullptr;
    pdf_ = nullptr;
    tree_pending_ = false;
    page_map_held_ = false;
    noted_marks_.reset();
    password_.fill(QChar(0));
    password_.clear();
}

Document Document::open_file(const QString& path, PageTree tree)
{
    const QByteArray name = QFile::encodeName(path);
    fz_document* d = nullptr;
    guarded([&](fz_context* c) { d = fz_open_document(c, name.constData()); });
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
    r.pdf_ = p;
    r.doc_ = reinterpret_cast<fz_document*>(p);  // pdf_document begins with its fz_document
    return r;
}

bool Document::needs_password() const
{
    int r = 0;
    fz_document* d = doc_;
    guarded([&](fz_context* c) { r = fz_needs_password(c, d); });
    locked_ = r != 0;
    return r != 0;
}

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
    const auto plain = [](const Obj& filter) { return filter.is_null() || filter.is_name("Identity"); };
    return plain(encrypt.get("StmF")) && plain(encrypt.get("StrF"));
}

bool Document::authenticate(const QString& password)
{
    const QByteArray pw = password.toUtf8();
    int r = 0;
    fz_document* d = doc_;
    guarded([&](fz_context* c) { r = fz_authenticate_password(c, d, pw.constData()); });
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
    if (!pdf_->page_tree_broken) {
        pdf_->page_tree_broken = 1;
        page_map_held_ = true;
    }
}

bool Document::repair()
{
    if (!pdf_ || pdf_->repair_attempted)
        return false;
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) {
        // As MuPDF repairs at its own open: the index of sections starts over, the repair
        // leaves one section, and each entry is found in it.
        if (p->xref_index)
            memset(p->xref_index, 0, sizeof(int) * size_t(p->max_xref_len));
        pdf_repair_xref(c, p);
        for (int s = p->num_xref_sections - 1; s >= 0; --s)
            for (pdf_xref_subsec* sub = p->xref_sections[s].subsec; sub; sub = sub->next)
                for (int j = 0; j < sub->len; ++j)
                    if (sub->table[j].type != 0 && sub->table[j].type != 'f')
                        p->xref_index[sub->start + j] = s;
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

void Document::check_page_tree() const { const_cast<Document*>(this)->run_waiting_check(false); }

void Document::check_page_tree_lean() { run_waiting_check(true); }

void Document::walk_pages_lean()
{
    if (!pdf_)
        return;
    tree_pending_ = true;
    run_waiting_check(true);
}

void Document::run_waiting_check(bool lean)
{
    if (!tree_pending_)
        return;
    tree_pending_ = false;
    if (std::exchange(page_map_held_, false))
        pdf_->page_tree_broken = 0;
    mend_page_tree(lean);
}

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
        pdf_document* p = pdf_;
        guarded([&](fz_context* c) {
            fz_rect box{};
            fz_matrix ctm{};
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

QList<std::optional<QRectF>> Document::all_page_bounds() const
{
    if (!pdf_)
        return {};
    const int count = page_count();
    QList<std::optional<QRectF>> out(count);
    std::vector<fz_rect> boxes(static_cast<size_t>(count));
    std::vector<char> read(static_cast<size_t>(count), 0);
    pdf_document* p = pdf_;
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
    if (n < 0)
        return {};
    return QString::fromUtf8(buf);
}

int Document::permissions() const
{
    if (!pdf_)
        return -1;
    int r = 0;
    pdf_document* p = pdf_;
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
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) { r = pdf_can_be_saved_incrementally(c, p); });
    return r != 0;
}

Obj Document::trailer() const { return pdf_ ? Obj::borrow(pdf_trailer(ctx(), pdf_)) : Obj(); }

Obj Document::catalog() const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) { r = pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(Root)); });
    return Obj::borrow(r);
}

Obj Document::page_object(int index) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) { r = pdf_lookup_page_obj(c, p, index); });
    return Obj::borrow(r);
}

Obj Document::page_annots(int index, bool create)
{
    Obj page = page_object(index);
    Obj annots = page.get("Annots").resolve();
    if (!annots.is_array() && create) {
        page.put("Annots", new_array(1));
        annots = page.get("Annots").resolve();
    }
    return annots;
}

int Document::xref_len() const { return pdf_ ? pdf_xref_len(ctx(), pdf_) : 0; }

Obj Document::object(int num) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) { r = pdf_new_indirect(c, p, num, 0); });
    return Obj::adopt(r);
}

Obj Document::new_dict(int capacity) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf_;
    guarded([&](fz_context* c) { r = pdf_new_dict(c, p, capacity); });
    return Obj::adopt(r);
}

Obj Document::new_array(int capacity) const
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf_;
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

Obj Document::new_real(double v)
{
    pdf_obj* r = nullptr;
    guarded([&](fz_context* c) { r = pdf_new_real(c, float(v)); });
    return Obj::adopt(r);
}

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

Obj Document::add_object(const Obj& obj)
{
    pdf_obj* r = nullptr;
    pdf_document* p = pdf_;
    pdf_obj* o = obj.raw();
    guarded([&](fz_context* c) { r = pdf_add_object(c, p, o); });
    return Obj::adopt(r);
}

Obj Document::add_stream(const QByteArray& data, const Obj& dict, bool already_compressed)
{
    pdf_obj* r = nullptr;
    fz_buffer* buf = nullptr;
    pdf_document* p = pdf_;
    pdf_obj* o = dict.raw();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    const size_t n = size_t(data.size());
    // A new stream is in no page tree yet.
    const PageTreeKept kept(p);
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            r = pdf_add_stream(c, p, buf, o, already_compressed ? 1 : 0);
        },
        [&](fz_context* c) { fz_drop_buffer(c, buf); });
    return Obj::adopt(r);
}

void Document::update_stream(const Obj& ref, const QByteArray& data, bool already_compressed)
{
    fz_buffer* buf = nullptr;
    pdf_document* p = pdf_;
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
    pdf_document* p = pdf_;
    pdf_obj* res = resources.raw();
    const fz_rect box{float(mediabox.left()), float(mediabox.top()), float(mediabox.right()),
                      float(mediabox.bottom())};
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(contents.constData());
    const size_t n = size_t(contents.size());
    guarded(
        [&](fz_context* c) {
            buf = fz_new_buffer_from_copied_data(c, bytes, n);
            page = pdf_add_page(c, p, box, rotate, res, buf);
            pdf_insert_page(c, p, at, page);
        },
        [&](fz_context* c) {
            pdf_drop_obj(c, page);
            fz_drop_buffer(c, buf);
        });
}

namespace {

// Objects still to look at, for walks that must not take a C stack frame per object.
// Inside a guarded block; its cleanup frees the items.
struct ObjStack {
    pdf_obj** items = nullptr;
    int len = 0;
    int cap = 0;
};

void push_obj(fz_context* c, ObjStack* st, pdf_obj* obj)
{
    if (st->len == st->cap) {
        const int cap = st->cap ? st->cap * 2 : 64;
        st->items = static_cast<pdf_obj**>(fz_realloc(c, st->items, size_t(cap) * sizeof(pdf_obj*)));
        st->cap = cap;
    }
    st->items[st->len++] = obj;
}

void free_stack(fz_context* c, ObjStack* st)
{
    fz_free(c, st->items);
    *st = ObjStack{};
}

// Inside a guarded block: points every reference in obj (and in the dictionaries and
// arrays written inside it) that map moves elsewhere at its new object.
void move_references(fz_context* c, pdf_document* p, pdf_obj* obj, const int* map, int count, ObjStack* st)
{
    st->len = 0;
    push_obj(c, st, obj);
    while (st->len > 0) {
        obj = st->items[--st->len];
        const bool dict = pdf_is_dict(c, obj);
        if (!dict && !pdf_is_array(c, obj))
            continue;
        const int n = dict ? pdf_dict_len(c, obj) : pdf_array_len(c, obj);
        for (int i = 0; i < n; ++i) {
            pdf_obj* v = dict ? pdf_dict_get_val(c, obj, i) : pdf_array_get(c, obj, i);
            if (pdf_is_indirect(c, v)) {
                const int num = pdf_to_num(c, v);
                if (num > 0 && num < count && map[num] > 0) {
                    if (dict)
                        pdf_dict_put_drop(c, obj, pdf_dict_get_key(c, obj, i), pdf_new_indirect(c, p, map[num], 0));
                    else
                        pdf_array_put_drop(c, obj, i, pdf_new_indirect(c, p, map[num], 0));
                }
            } else if (pdf_is_dict(c, v) || pdf_is_array(c, v)) {
                push_obj(c, st, v);
            }
        }
    }
}

// Inside a guarded block: marks in keep the objects of the document's trees whose members
// are places rather than values (page tree nodes, annotations, form fields and their
// signatures, outline items, structure elements, layers, signatures named in /Perms),
// following only the keys that build those trees. The walk keeps its own list, and
// siblings (/Next) are walked in a loop: page trees nest and outlines run thousands long.
void mark_places(fz_context* c, pdf_obj* root, char* keep, int count, ObjStack* st)
{
    static const char* const FOLLOW[] = {"Pages", "Kids", "Annots", "Popup", "AcroForm", "Fields", "V", "Outlines",
                                         "First", "K", "StructTreeRoot", "Perms", "DocMDP", "UR3", "OCProperties", "OCGs"};
    st->len = 0;
    push_obj(c, st, root);
    while (st->len > 0) {
        for (pdf_obj* obj = st->items[--st->len]; obj; obj = pdf_dict_get(c, obj, PDF_NAME(Next))) {
            if (pdf_is_indirect(c, obj)) {
                const int num = pdf_to_num(c, obj);
                if (num <= 0 || num >= count || keep[num])
                    break;
                keep[num] = 1;
            }
            if (pdf_is_array(c, obj)) {
                const int n = pdf_array_len(c, obj);
                for (int i = 0; i < n; ++i)
                    push_obj(c, st, pdf_array_get(c, obj, i));
                break;
            }
            if (!pdf_is_dict(c, obj))
                break;
            for (const char* key : FOLLOW) {
                pdf_obj* v = pdf_dict_gets(c, obj, key);
                if (v)
                    push_obj(c, st, v);
            }
        }
    }
}

// Objects that stay apart even when equal, also outside the trees mark_places walks: two
// equal pages, annotations, fields, signatures or layers are still two of them.
bool keeps_identity(fz_context* c, pdf_obj* obj)
{
    if (!pdf_is_dict(c, obj))
        return false;
    static const char* const TYPES[] = {"Page", "Pages", "Catalog", "Annot", "ObjStm", "XRef", "Sig", "DocTimeStamp",
                                        "OCG", "Outlines", "StructElem", "StructTreeRoot"};
    const char* type = pdf_to_name(c, pdf_dict_get(c, obj, PDF_NAME(Type)));
    for (const char* t : TYPES)
        if (std::strcmp(type, t) == 0)
            return true;
    static pdf_obj* const KEYS[] = {PDF_NAME(Parent), PDF_NAME(P), PDF_NAME(FT), PDF_NAME(Kids), PDF_NAME(ByteRange)};
    for (pdf_obj* key : KEYS)
        if (pdf_dict_get(c, obj, key))
            return true;
    // An annotation without /Type.
    return pdf_dict_get(c, obj, PDF_NAME(Subtype)) && pdf_dict_get(c, obj, PDF_NAME(Rect));
}

// What merging compares of one object: its text (references as numbers) and, for a stream,
// the stored data as it is in the file.
struct MergeKey {
    QByteArray text;
    QByteArray raw;
    bool stream = false;
    bool skip = false;  // null, unreadable, or an object that keeps its identity
    bool unreadable = false;
};

MergeKey merge_key(pdf_document* p, int num, bool with_raw)
{
    MergeKey key;
    char* text = nullptr;
    size_t len = 0;
    fz_buffer* raw = nullptr;
    bool stream = false;
    bool skip = false;
    try {
        guarded([&](fz_context* c) {
            pdf_obj* obj = pdf_load_object(c, p, num);
            skip = pdf_is_null(c, obj) || keeps_identity(c, obj);
            if (!skip) {
                text = pdf_sprint_obj(c, nullptr, 0, &len, obj, 1, 0);
                stream = pdf_obj_num_is_stream(c, p, num);
                if (stream && with_raw)
                    raw = pdf_load_raw_stream_number(c, p, num);
            }
            pdf_drop_obj(c, obj);
        });
    } catch (const MupdfError&) {
        // An object that can't be read is merged with nothing; the writer meets it as it
        // would have.
        fz_free(ctx(), text);
        fz_drop_buffer(ctx(), raw);
        key.skip = true;
        key.unreadable = true;
        return key;
    }
    key.skip = skip;
    key.stream = stream;
    key.text = QByteArray(text, qsizetype(len));
    fz_free(ctx(), text);
    key.raw = take_buffer(raw);
    return key;
}

}  // namespace

// MuPDF merges duplicates (garbage level 3 and up) by comparing objects pair by pair,
// which takes minutes on a few thousand pages. Here candidates are found through a digest
// of each object's text and stored stream data, and every candidate is compared byte for
// byte with the object it would become before references move to it; the garbage
// collection then drops the others. Objects that point at merged ones become equal only
// after their references move, so the search runs again until nothing more merges (equal
// fonts: first their font files, then their descriptors, then the fonts).
void merge_duplicate_objects(Document& doc)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return;
    int count = 0;
    guarded([&](fz_context* c) { count = pdf_xref_len(c, p); });
    if (count <= 1)
        return;
    std::vector<char> keep(size_t(count), 0);
    char* places = keep.data();
    ObjStack stack;
    ObjStack* st = &stack;
    auto free_it = [st](fz_context* c) { free_stack(c, st); };
    guarded([&](fz_context* c) {
        pdf_obj* trailer = pdf_trailer(c, p);
        mark_places(c, pdf_dict_get(c, trailer, PDF_NAME(Root)), places, count, st);
        pdf_obj* encrypt = pdf_dict_get(c, trailer, PDF_NAME(Encrypt));
        if (pdf_is_indirect(c, encrypt) && pdf_to_num(c, encrypt) > 0 && pdf_to_num(c, encrypt) < count)
            places[pdf_to_num(c, encrypt)] = 1;
    }, free_it);
    constexpr char UNREADABLE = 2;
    // Stored stream data of two objects, byte for byte.
    const auto same_data = [&doc](int num, const QByteArray* known, int other) {
        try {
            return (known ? *known : doc.object(num).read_raw_stream()) == doc.object(other).read_raw_stream();
        } catch (const PdfError&) {
            return false;
        }
    };
    std::vector<int> merged_into(size_t(count), 0);
    std::vector<QByteArray> data_digest{size_t(count)};  // of each stream's stored data, read once
    for (int pass = 0; pass < 16; ++pass) {
        std::vector<int> moves(size_t(count), 0);
        QHash<QByteArray, QList<int>> seen;  // digest -> objects kept with it
        bool merged = false;
        for (int num = 1; num < count; ++num) {
            if (keep[size_t(num)] || merged_into[size_t(num)] != 0)
                continue;
            const bool first_pass = pass == 0;
            const MergeKey key = merge_key(p, num, first_pass);
            if (key.skip) {
                keep[size_t(num)] = key.unreadable ? UNREADABLE : 1;
                continue;
            }
            if (first_pass && key.stream)
                data_digest[size_t(num)] = QCryptographicHash::hash(key.raw, QCryptographicHash::Sha256);
            QCryptographicHash digest(QCryptographicHash::Sha256);
            digest.addData(key.text);
            digest.addData(QByteArrayView(key.stream ? "\0stream\0" : "\0plain\0", 8));
            digest.addData(data_digest[size_t(num)]);
            QList<int>& same_digest = seen[digest.result()];
            int into = 0;
            for (const int other : same_digest) {
                // Never trust the digest alone.
                const MergeKey theirs = merge_key(p, other, false);
                if (theirs.skip || theirs.stream != key.stream || theirs.text != key.text)
                    continue;
                if (key.stream && !same_data(num, first_pass ? &key.raw : nullptr, other))
                    continue;
                into = other;
                break;
            }
            if (into > 0) {
                moves[size_t(num)] = into;
                merged_into[size_t(num)] = into;
                merged = true;
            } else {
                same_digest.append(num);
            }
        }
        if (!merged)
            return;
        const int* m = moves.data();
        for (int num = 1; num < count; ++num) {
            if (merged_into[size_t(num)] != 0 || keep[size_t(num)] == UNREADABLE)
                continue;
            pdf_obj* obj = nullptr;
            guarded(
                [&](fz_context* c) {
                    obj = pdf_load_object(c, p, num);
                    move_references(c, p, obj, m, count, st);
                },
                [&](fz_context* c) {
                    pdf_drop_obj(c, obj);
                    free_stack(c, st);
                });
        }
        guarded([&](fz_context* c) { move_references(c, p, pdf_trailer(c, p), m, count, st); }, free_it);
    }
}

namespace {

// What collecting a plain copy at level 2 would do beyond dropping its free numbers at the
// end: nothing where some free number sits among those in use (it would renumber), and
// otherwise reset the generations of objects in use (so that they can go in object
// streams) and of the head of the free list.
struct Renumbering {
    bool only_at_end = false;     // free numbers all after the last in use, and some
    bool old_generations = false; // an object in use has a generation other than 0
};

Renumbering renumbering_of(const Document& doc)
{
    Renumbering r;
    pdf_document* p = doc.pdf();
    if (!p)
        return r;
    Renumbering* out = &r;
    guarded([&](fz_context* c) {
        const int len = pdf_xref_len(c, p);
        int last_used = 0;
        int free_before = 0;
        for (int num = 1; num < len; ++num) {
            const pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, num);
            if (x->type == 'n' || x->type == 'o') {
                free_before += num - last_used - 1;
                last_used = num;
                if (x->type == 'n' && x->gen != 0)
                    out->old_generations = true;
            }
        }
        out->only_at_end = free_before == 0 && last_used < len - 1;
    });
    return r;
}

// The head of the free list as a collection at level 2 leaves it: a plain write adds one to
// its generation, which would otherwise climb with every save.
void reset_free_head(const Document& doc)
{
    pdf_document* p = doc.pdf();
    if (p)
        guarded([&](fz_context* c) { pdf_get_xref_entry_no_null(c, p, 0)->gen = 0; });
}

// Drops the free object numbers after the last object in use from a document just read, so
// that objects added to it (a save's object streams) are numbered right after it. Numbers in
// use keep their objects; free ones among them stay free.
void drop_unused_numbers_at_end(const Document& doc)
{
    pdf_document* p = doc.pdf();
    if (!p)
        return;
    pdf_xref_entry* entries = nullptr;
    guarded(
        [&](fz_context* c) {
            const int len = pdf_xref_len(c, p);
            int last_used = 0;
            for (int num = 1; num < len; ++num) {
                const char type = pdf_get_xref_entry_no_null(c, p, num)->type;
                if (type == 'n' || type == 'o')
                    last_used = num;
            }
            if (last_used < len - 1) {
                entries = fz_malloc_array(c, last_used + 1, pdf_xref_entry);
                for (int num = 0; num < len; ++num) {
                    pdf_xref_entry* e = pdf_get_xref_entry_no_null(c, p, num);
                    if (num <= last_used) {
                        entries[num] = *e;
                    } else {
                        pdf_drop_obj(c, e->obj);
                        fz_drop_buffer(c, e->stm_buf);
                    }
                    e->obj = nullptr;
                    e->stm_buf = nullptr;
                }
                pdf_replace_xref(c, p, entries, last_used + 1);
                entries = nullptr;
            }
        },
        [&](fz_context* c) { fz_free(c, entries); });
}

}  // namespace

namespace {

// An object the file keeps in an object stream: its number, the stream's, and its place there.
struct PackedEntry {
    int num;
    int64_t stream;
    int index;
};

std::vector<PackedEntry> packed_entries(pdf_document* p)
{
    int length = 0;
    if (p)
        guarded([&](fz_context* c) { length = pdf_xref_len(c, p); });
    std::vector<PackedEntry> packed(size_t(std::max(length, 0)));
    PackedEntry* entries = packed.data();
    size_t count = 0;
    if (length > 0) {
        guarded([&](fz_context* c) {
            for (int num = 1; num < length; ++num) {
                const pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, num);
                if (x->type == 'o')
                    entries[count++] = PackedEntry{num, x->ofs, x->gen};
            }
        });
    }
    packed.resize(count);
    return packed;
}

// Whether a section of changes (not the file's own) holds object `num`.
bool changed_in_memory(pdf_document* p, int num)
{
    for (int i = 0; i < p->num_incremental_sections; ++i)
        for (pdf_xref_subsec* sub = p->xref_sections[i].subsec; sub; sub = sub->next)
            if (num >= sub->start && num < sub->start + sub->len && sub->table[num - sub->start].type)
                return true;
    return false;
}

// After a full write, which loads every object and marks those of object streams as objects
// of their own (while their place still names the stream): lets go of the objects the file
// holds unchanged and nothing else holds, marked back where they are packed, so that they
// are read again when asked for. Changes live in the newer sections MuPDF adds for them.
void release_unchanged_objects(pdf_document* p, const std::vector<PackedEntry>& packed)
{
    if (!p || p->num_incremental_sections < 1 || p->xref_base != 0 || p->local_xref)
        return;
    const PackedEntry* entries = packed.data();
    const size_t count = packed.size();
    guarded([&](fz_context* c) {
        // Only entries of the file's own sections: a changed object's entry in a section of
        // changes names the stream it came from too, but is no longer read from there.
        for (size_t k = 0; k < count; ++k) {
            pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, entries[k].num);
            if (x->type == 'n' && x->obj && x->ofs == entries[k].stream && !x->stm_buf &&
                !changed_in_memory(p, entries[k].num)) {
                x->type = 'o';
                x->gen = entries[k].index;
            }
        }
        let_go_of_parsed_objects(c, p, nullptr, nullptr);
    });
}

// Marks what a collection keeps: every object reached from `obj`, the way MuPDF's own
// marking walks (a reference that reads as nothing is left unmarked, and MuPDF nulls it).
// Objects still to be walked. A plain growing array, freed by the caller's cleanup: a
// chain of objects (an outline's /Next, a page tree) can be far deeper than the stack.
struct Pending {
    pdf_obj** items = nullptr;
    int count = 0;
    int capacity = 0;
};

void push_pending(fz_context* c, Pending& pending, pdf_obj* obj)
{
    if (pending.count == pending.capacity) {
        const int grown = pending.capacity ? pending.capacity * 2 : 256;
        pending.items = fz_realloc_array(c, pending.items, grown, pdf_obj*);
        pending.capacity = grown;
    }
    pending.items[pending.count++] = obj;
}

void mark_reachable(fz_context* c, pdf_obj* root, char* seen, int len, Pending& pending)
{
    pending.count = 0;
    push_pending(c, pending, root);
    while (pending.count > 0) {
        pdf_obj* obj = pending.items[--pending.count];
        bool skip = false;
        while (pdf_is_indirect(c, obj)) {
            const int num = pdf_to_num(c, obj);
            if (num <= 0 || num >= len || seen[num]) {
                skip = true;
                break;
            }
            seen[num] = 1;
            obj = pdf_resolve_indirect(c, obj);
            if (!obj || pdf_is_null(c, obj)) {
                seen[num] = 0;
                skip = true;
                break;
            }
        }
        if (skip)
            continue;
        if (pdf_is_dict(c, obj)) {
            const int n = pdf_dict_len(c, obj);
            for (int i = n - 1; i >= 0; --i)
                push_pending(c, pending, pdf_dict_get_val(c, obj, i));
        } else if (pdf_is_array(c, obj)) {
            const int n = pdf_array_len(c, obj);
            for (int i = n - 1; i >= 0; --i)
                push_pending(c, pending, pdf_array_get(c, obj, i));
        }
    }
}

// The document's own cross-reference sections, set aside while a flat one stands in for
// them during a write.
struct SetAside {
    pdf_xref* sections = nullptr;
    int num_sections = 0;
    int num_incremental = 0;
    int disallow_new_increments = 0;
    int* xref_index = nullptr;
    int max_xref_len = 0;
    int flat_len = 0;
};

// MuPDF 1.25 packs into object streams every entry of every cross-reference section,
// whether in use or not: the old value of an object changed in memory (kept in the
// section it was read from) beside the new one, and objects nothing reaches. So the write
// is shown one solid section instead, holding for each number only the object as it
// stands and only if reached, up to the last number in use (so that the new object
// streams follow it and saves don't grow). Objects are shared with the document's own
// sections, which are put back afterwards untouched. Every object reached is loaded here,
// so the write parses no object (and never repairs the file) while the flat section
// stands in.
// `seen` and `entries` hold pdf_xref_len() items. False where this can't be done (objects
// in use with old generations, which only a renumbering collection resets; unsaved
// signatures; a view of an older version).
bool set_aside_sections(fz_context* c, pdf_document* p, char* seen, pdf_xref_entry** entries, int len,
                        SetAside& aside, Pending& pending)
{
    if (p->local_xref || p->xref_base != 0 || pdf_has_unsaved_sigs(c, p) || len < 1)
        return false;
    mark_reachable(c, pdf_trailer(c, p), seen, len, pending);
    // A repair while reading would have changed the table under us.
    if (pdf_xref_len(c, p) != len)
        return false;
    // Looking entries up never moves them after this.
    pdf_ensure_solid_xref(c, p, len);
    int last_used = 0;
    for (int num = 0; num < len; ++num) {
        pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, num);
        entries[num] = x;
        if (num > 0 && seen[num]) {
            if (x->type == 'n' && x->gen != 0)
                return false;
            last_used = num;
        }
    }
    const int flat_len = last_used + 1;
    pdf_xref_entry* table = nullptr;
    pdf_xref_subsec* sub = nullptr;
    pdf_xref* flat = nullptr;
    int* index = nullptr;
    fz_var(table);
    fz_var(sub);
    fz_var(flat);
    fz_try(c)
    {
        table = fz_malloc_struct_array(c, flat_len, pdf_xref_entry);
        sub = fz_malloc_struct(c, pdf_xref_subsec);
        flat = fz_malloc_struct(c, pdf_xref);
        index = static_cast<int*>(fz_calloc(c, size_t(flat_len), sizeof(int)));
    }
    fz_catch(c)
    {
        fz_free(c, table);
        fz_free(c, sub);
        fz_free(c, flat);
        fz_rethrow(c);
    }
    for (int num = 0; num < flat_len; ++num) {
        const pdf_xref_entry* x = entries[num];
        pdf_xref_entry& t = table[num];
        if (num > 0 && seen[num]) {
            // The flat section holds its own references: what it shares with the
            // document's sections stays alive whichever of them lets go first.
            t = *x;
            t.obj = pdf_keep_obj(c, x->obj);
            t.stm_buf = fz_keep_buffer(c, x->stm_buf);
        } else {
            // Free, with the generation a plain write gives it.
            t.type = 'f';
            t.gen = (num > 0 && x->type != 'o') ? x->gen : 0;
            t.num = num;
        }
    }
    sub->table = table;
    sub->start = 0;
    sub->len = flat_len;
    flat->subsec = sub;
    flat->num_objects = flat_len;
    flat->trailer = pdf_keep_obj(c, pdf_trailer(c, p));
    aside.sections = p->xref_sections;
    aside.num_sections = p->num_xref_sections;
    aside.num_incremental = p->num_incremental_sections;
    aside.disallow_new_increments = p->disallow_new_increments;
    aside.xref_index = p->xref_index;
    aside.max_xref_len = p->max_xref_len;
    aside.flat_len = flat_len;
    p->xref_sections = flat;
    p->num_xref_sections = 1;
    p->num_incremental_sections = 0;
    // The new object streams go into the flat section, not a new one.
    p->disallow_new_increments = 1;
    p->xref_index = index;
    p->max_xref_len = flat_len;
    return true;
}

// Puts the document's sections back. Objects the write loaded into the flat section that
// the document lacked are kept; the flat section's other references and the object streams
// the write added are dropped. Never throws.
void put_back_sections(fz_context* c, pdf_document* p, pdf_xref_entry** entries, SetAside& aside)
{
    if (!aside.sections)
        return;
    pdf_xref* flat = p->xref_sections;
    int* index = p->xref_index;
    p->xref_sections = aside.sections;
    p->num_xref_sections = aside.num_sections;
    p->num_incremental_sections = aside.num_incremental;
    p->disallow_new_increments = aside.disallow_new_increments;
    p->xref_index = aside.xref_index;
    p->max_xref_len = aside.max_xref_len;
    p->xref_base = 0;
    aside.sections = nullptr;
    for (pdf_xref_subsec* sub = flat->subsec; sub;) {
        for (int k = 0; k < sub->len; ++k) {
            const int num = sub->start + k;
            pdf_xref_entry& t = sub->table[k];
            pdf_xref_entry* x = num < aside.flat_len ? entries[num] : nullptr;
            if (x && num > 0 && t.obj && !x->obj && t.type != 'f')
                x->obj = t.obj;  // its reference passes to the document
            else
                pdf_drop_obj(c, t.obj);
            fz_drop_buffer(c, t.stm_buf);
        }
        pdf_xref_subsec* next = sub->next;
        fz_free(c, sub->table);
        fz_free(c, sub);
        sub = next;
    }
    pdf_drop_obj(c, flat->trailer);
    pdf_drop_obj(c, flat->pre_repair_trailer);
    fz_free(c, flat);
    fz_free(c, index);
}

// The flat section for one write with object streams, where it can stand in; put back
// at the latest when this goes.
class FlatSections {
public:
    FlatSections(pdf_document* p, const WriteOptions& o)
    {
        if (!p || o.garbage != 1 || !o.use_objstms || o.incremental || o.clean || o.sanitize ||
            o.encryption != WriteOptions::Encryption::Keep)
            return;
        int len = 0;
        guarded([&](fz_context* c) { len = pdf_xref_len(c, p); });
        seen_.assign(size_t(std::max(len, 0)), 0);
        entries_.assign(size_t(std::max(len, 0)), nullptr);
        char* seen = seen_.data();
        pdf_xref_entry** entries = entries_.data();
        SetAside* aside = &aside_;
        bool done = false;
        try {
            const RepairBlocked blocked(p);
            Pending pending;
            Pending* walk = &pending;
            guarded([&](fz_context* c) { done = set_aside_sections(c, p, seen, entries, len, *aside, *walk); },
                    [&](fz_context* c) {
                        fz_free(c, walk->items);
                        walk->items = nullptr;
                    });
        } catch (const MupdfError&) {
            // The two writes read the document their own way.
            done = false;
        }
        if (done)
            p_ = p;
    }
    FlatSections(const FlatSections&) = delete;
    FlatSections& operator=(const FlatSections&) = delete;
    ~FlatSections() { put_back(); }

    bool active() const { return p_ != nullptr; }

    void put_back() noexcept
    {
        if (!p_)
            return;
        pdf_document* p = p_;
        pdf_xref_entry** entries = entries_.data();
        SetAside* aside = &aside_;
        p_ = nullptr;
        try {
            guarded([&](fz_context* c) { put_back_sections(c, p, entries, *aside); });
        } catch (...) {
            log_recovered(QStringLiteral("Putting back a document's cross-reference sections after a save"),
                          std::current_exception(), QStringLiteral("The document is kept as it is."));
        }
    }

private:
    pdf_document* p_ = nullptr;
    std::vector<char> seen_;
    std::vector<pdf_xref_entry*> entries_;
    SetAside aside_;
};

}  // namespace

// MuPDF 1.25 writes object streams correctly only for a document as it was read: for
// objects changed, deleted or dropped in memory it packs their old values beside the new
// ones (two definitions of one object, which readers resolve differently). Most saves
// avoid that with a flat section standing in during the write (FlatSections); the rest
// (renumbering, cleaning, new or removed encryption, old generations) first write the
// document plainly, with the garbage collection asked for, and then write that clean copy
// again with object streams and no collection.
// The plain copy keeps the document's own encryption: writing it unencrypted would drop
// the encryption of the document in memory as well. It is read back with the password
// that opened the document, and the second write encrypts as asked.
std::optional<Document> Document::clean_copy_for_object_streams(const WriteOptions& options,
                                                                 WriteOptions& second, const QString& scratch)
{
    if (!options.use_objstms || options.incremental || options.garbage == 0)
        return std::nullopt;
    WriteOptions first = options;
    first.use_objstms = false;
    first.encryption = WriteOptions::Encryption::Keep;
    first.owner_password.clear();
    first.user_password.clear();
    first.permissions = -1;
    // A long document's plain copy held in memory, and read from there, costs several times
    // its size on top of both documents' objects; a file beside the target costs nothing.
    const auto plain_copy = [&](Document& into) {
        into.close();
        if (scratch.isEmpty()) {
            into = open_bytes(write(first));
        } else {
            save_file(scratch, first, false);
            into = open_file(scratch, PageTree::Trusted);
        }
    };
    const std::vector<PackedEntry> packed = packed_entries(pdf_);
    Document copy;
    plain_copy(copy);
    // Objects dropped from the end of the numbering (the object streams and cross-reference
    // stream of the last save, say) would leave empty numbers behind, and the new object
    // streams would go after them, so every save grew the file a little. The copy drops
    // them, keeping every number in use as it is (undo steps name objects by number). Where
    // no free number sits among them, collecting at level 2 keeps the numbers too and also
    // resets generations; it is worth a second write only for old ones in use.
    const Renumbering renumbering = first.garbage == 1 ? renumbering_of(copy) : Renumbering{};
    if (renumbering.only_at_end && renumbering.old_generations) {
        first.garbage = 2;
        plain_copy(copy);
    } else {
        drop_unused_numbers_at_end(copy);
        if (renumbering.only_at_end)
            reset_free_head(copy);
    }
    // Copies opened elsewhere (background work) carry the password they were opened with.
    const QString& password = options.open_password.isEmpty() ? password_ : options.open_password;
    if (copy.needs_password() && !copy.authenticate(password))
        throw MupdfError(0, QStringLiteral("the saved copy couldn't be read back with the document's password"));
    second = options;
    second.garbage = 0;
    // The first write cleaned the content already; cleaning again without a collection
    // would leave the replaced streams in the file.
    second.clean = false;
    second.sanitize = false;
    // The write loaded every object of this document; the copy has them all now, so those
    // read from the file and left unchanged are let go before the copy loads its own. Not
    // after a collection that renumbered: the file's places no longer match the numbers.
    if (first.garbage < 2)
        release_unchanged_objects(pdf_, packed);
    return copy;
}

namespace {

void fill_options(pdf_write_options& o, const WriteOptions& w, const QByteArray& owner,
                  const QByteArray& user)
{
    o = pdf_default_write_options;
    // Duplicates are merged beforehand by merge_duplicate_objects.
    o.do_garbage = std::min(w.garbage, 2);
    o.do_compress = w.compress ? 1 : 0;
    o.do_compress_images = w.compress ? 1 : 0;
    o.do_compress_fonts = w.compress ? 1 : 0;
    o.do_incremental = w.incremental ? 1 : 0;
    o.do_pretty = w.pretty ? 1 : 0;
    o.do_decompress = w.decompress ? 1 : 0;
    o.do_clean = w.clean ? 1 : 0;
    o.do_sanitize = w.sanitize ? 1 : 0;
    o.do_use_objstms = w.use_objstms ? 1 : 0;
    // renew_identity does it instead.
    o.dont_regenerate_id = 1;
    switch (w.encryption) {
    case WriteOptions::Encryption::Keep: o.do_encrypt = PDF_ENCRYPT_KEEP; break;
    case WriteOptions::Encryption::None: o.do_encrypt = PDF_ENCRYPT_NONE; break;
    case WriteOptions::Encryption::Aes256: o.do_encrypt = PDF_ENCRYPT_AES_256; break;
    }
    o.permissions = w.permissions;
    std::strncpy(o.opwd_utf8, owner.constData(), sizeof(o.opwd_utf8) - 1);
    std::strncpy(o.upwd_utf8, user.constData(), sizeof(o.upwd_utf8) - 1);
}

// Inside a guarded block, before a write: a new second half for the file's identity, as
// MuPDF's writer would make it, but of letters and digits. MuPDF prints random bytes in 18
// to 34 bytes, so two writes of one document differed in size by chance; these always
// print in 18, and sizes compare exactly.
void renew_identity(fz_context* c, pdf_document* p, const WriteOptions& w)
{
    static const char ALNUM[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (w.incremental && !pdf_has_unsaved_changes(c, p))
        return;
    pdf_obj* id = pdf_dict_get(c, pdf_trailer(c, p), PDF_NAME(ID));
    if (pdf_array_len(c, id) < 2)
        return;
    unsigned char rnd[16];
    char text[16];
    fz_memrnd(c, rnd, sizeof rnd);
    for (size_t i = 0; i < sizeof text; ++i)
        text[i] = ALNUM[rnd[i] % (sizeof ALNUM - 1)];
    // Changed in place as part of the save, the way MuPDF's writer changes it: the trailer
    // of a file with a cross-reference stream belongs to that stream's object, which nothing
    // reaches, so an ordinary change would move that object into a section of changes, and
    // with a flat section standing in for the write (which doesn't hold it) would look it up
    // past the end of that section's table. The page maps stay: the page tree is untouched.
    const int saving = p->save_in_progress;
    const int non_structural = p->non_structural_change;
    p->save_in_progress = 1;
    p->non_structural_change = 1;
    fz_try(c) { pdf_array_put_string(c, id, 1, text, sizeof text); }
    fz_always(c)
    {
        p->save_in_progress = saving;
        p->non_structural_change = non_structural;
    }
    fz_catch(c) { fz_rethrow(c); }
}

}  // namespace

namespace {

// Where the last cross-reference section starts, from the "startxref" at the end of a
// written file (`end`: its last bytes); -1 when there is none.
qint64 last_xref_offset(const QByteArray& end)
{
    const qsizetype key = end.lastIndexOf("startxref");
    if (key < 0)
        return -1;
    bool ok = false;
    const qint64 at = end.mid(key + 9).trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
    return ok ? at : -1;
}

// MuPDF ends a full write with object streams by a cross-reference stream of 6 bytes an
// entry (fields of 1, 4 and 1 bytes) deflated as they are: for a long document that table
// costs several percent of the file. Written again with fields only as wide as the largest
// value needs (and, where that packs better, each row as its difference from the row above),
// it deflates to a small part of that. `tail`: the file from `at`, where the stream object begins, to its
// end; the stream stays where it was, so every offset in it still holds. Nothing when the
// tail isn't such a stream or the new one would not be smaller.
std::optional<QByteArray> packed_xref_stream(pdf_document* p, const QByteArray& tail, qint64 at)
{
    // What outlives one guarded block; drops never throw.
    struct Held {
        pdf_obj* dict = nullptr;
        pdf_obj* fresh = nullptr;
        fz_buffer* rows = nullptr;
        char* printed = nullptr;
        ~Held()
        {
            fz_context* c = drop_ctx();
            if (!c)
                return;
            pdf_drop_obj(c, dict);
            pdf_drop_obj(c, fresh);
            fz_drop_buffer(c, rows);
            fz_free(c, printed);
        }
    } held;
    fz_stream* head = nullptr;
    fz_stream* packed = nullptr;
    fz_stream* inflated = nullptr;
    int num = 0;
    int gen = 0;
    int64_t data_at = 0;
    bool fits = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(tail.constData());
    const auto n = int64_t(tail.size());
    guarded(
        [&](fz_context* c) {
            head = fz_open_memory(c, bytes, size_t(n));
            held.dict = pdf_parse_ind_obj(c, p, head, &num, &gen, &data_at, nullptr);
            pdf_obj* d = held.dict;
            pdf_obj* w = pdf_dict_get(c, d, PDF_NAME(W));
            const int64_t length = pdf_dict_get_int64(c, d, PDF_NAME(Length));
            fits = pdf_name_eq(c, pdf_dict_get(c, d, PDF_NAME(Type)), PDF_NAME(XRef)) &&
                   pdf_name_eq(c, pdf_dict_get(c, d, PDF_NAME(Filter)), PDF_NAME(FlateDecode)) &&
                   !pdf_dict_get(c, d, PDF_NAME(DecodeParms)) && !pdf_dict_get(c, d, PDF_NAME(Prev)) &&
                   pdf_array_len(c, w) == 3 && pdf_array_get_int(c, w, 0) == 1 && pdf_array_get_int(c, w, 1) == 4 &&
                   pdf_array_get_int(c, w, 2) == 1 && data_at > 0 && length > 0 && data_at + length <= n;
            if (fits) {
                packed = fz_open_memory(c, bytes + data_at, size_t(length));
                inflated = fz_open_flated(c, packed, 15);
                held.rows = fz_read_all(c, inflated, 0);
            }
        },
        [&](fz_context* c) {
            fz_drop_stream(c, inflated);
            fz_drop_stream(c, packed);
            fz_drop_stream(c, head);
        });
    if (!fits)
        return std::nullopt;
    unsigned char* raw = nullptr;
    size_t raw_len = 0;
    guarded([&](fz_context* c) { raw_len = fz_buffer_storage(c, held.rows, &raw); });
    if (raw_len == 0 || raw_len % 6 != 0)
        return std::nullopt;
    // The narrowest width for the offsets (object numbers of streams and free entries too).
    quint32 largest = 0;
    for (size_t r = 0; r < raw_len; r += 6)
        largest = std::max(largest, quint32(raw[r + 1]) << 24 | quint32(raw[r + 2]) << 16 | quint32(raw[r + 3]) << 8 |
                                        quint32(raw[r + 4]));
    int width = 1;
    while (width < 4 && (largest >> (8 * width)) != 0)
        ++width;
    const int columns = 1 + width + 1;
    // Rows as they are, and each as its difference from the row above (PNG "Up"): the second
    // wins where neighbouring rows are alike (runs of objects packed one after another), the
    // first where kinds alternate; the smaller is kept.
    std::vector<unsigned char> plain;
    std::vector<unsigned char> predicted;
    plain.reserve(raw_len / 6 * size_t(columns));
    predicted.reserve(raw_len / 6 * size_t(columns + 1));
    std::vector<unsigned char> row(static_cast<size_t>(columns));
    std::vector<unsigned char> above(size_t(columns), 0);
    for (size_t r = 0; r < raw_len; r += 6) {
        row[0] = raw[r];
        for (int k = 0; k < width; ++k)
            row[size_t(1 + k)] = raw[r + 1 + size_t(4 - width + k)];
        row[size_t(columns - 1)] = raw[r + 5];
        plain.insert(plain.end(), row.begin(), row.end());
        predicted.push_back(2);
        for (size_t k = 0; k < row.size(); ++k)
            predicted.push_back(static_cast<unsigned char>(row[k] - above[k]));
        above.swap(row);
    }
    size_t plain_bound = 0;
    size_t predicted_bound = 0;
    guarded([&](fz_context* c) {
        plain_bound = fz_deflate_bound(c, plain.size());
        predicted_bound = fz_deflate_bound(c, predicted.size());
    });
    std::vector<unsigned char> plain_deflated(plain_bound);
    std::vector<unsigned char> predicted_deflated(predicted_bound);
    size_t plain_len = plain_bound;
    size_t predicted_len = predicted_bound;
    // Both are tried at the fastest level: on these alike rows it packs the plain ones
    // tighter than the default and the best do (its greedy matches fit the fixed stride),
    // at a fraction of their time. The predicted ones, mostly zeros, do gain from the best,
    // so they alone are packed again at it when kept.
    guarded([&](fz_context* c) {
        fz_deflate(c, plain_deflated.data(), &plain_len, plain.data(), plain.size(), FZ_DEFLATE_BEST_SPEED);
        fz_deflate(c, predicted_deflated.data(), &predicted_len, predicted.data(), predicted.size(),
                   FZ_DEFLATE_BEST_SPEED);
    });
    const bool up = predicted_len < plain_len;
    if (up) {
        std::vector<unsigned char> packed(predicted_deflated.size());
        size_t best = packed.size();
        const unsigned char* from = predicted.data();
        unsigned char* into = packed.data();
        const size_t from_len = predicted.size();
        guarded([&](fz_context* c) { fz_deflate(c, into, &best, from, from_len, FZ_DEFLATE_BEST); });
        if (best < predicted_len) {
            predicted_deflated.swap(packed);
            predicted_len = best;
        }
    }
    const std::vector<unsigned char>& deflated = up ? predicted_deflated : plain_deflated;
    const size_t deflated_len = up ? predicted_len : plain_len;
    size_t printed_len = 0;
    guarded([&](fz_context* c) {
        held.fresh = pdf_copy_dict(c, held.dict);
        pdf_obj* w = pdf_dict_put_array(c, held.fresh, PDF_NAME(W), 3);
        pdf_array_push_int(c, w, 1);
        pdf_array_push_int(c, w, width);
        pdf_array_push_int(c, w, 1);
        pdf_dict_put_int(c, held.fresh, PDF_NAME(Length), int64_t(deflated_len));
        if (up) {
            pdf_obj* parms = pdf_dict_put_dict(c, held.fresh, PDF_NAME(DecodeParms), 2);
            pdf_dict_put_int(c, parms, PDF_NAME(Columns), columns);
            pdf_dict_put_int(c, parms, PDF_NAME(Predictor), 12);
        }
        held.printed = pdf_sprint_obj(c, nullptr, 0, &printed_len, held.fresh, 1, 0);
    });
    QByteArray out = QByteArray::number(num) + ' ' + QByteArray::number(gen) + " obj\n" +
                     QByteArray(held.printed, qsizetype(printed_len)) + "\nstream\n" +
                     QByteArray(reinterpret_cast<const char*>(deflated.data()), qsizetype(deflated_len)) +
                     "\nendstream\nendobj\n\nstartxref\n" + QByteArray::number(at) + "\n%%EOF\n";
    if (out.size() >= tail.size())
        return std::nullopt;
    return out;
}

// A table that can't be read back is left as MuPDF wrote it: the file is sound without this.
std::optional<QByteArray> compact_xref_stream(pdf_document* p, const QByteArray& tail, qint64 at)
{
    try {
        return packed_xref_stream(p, tail, at);
    } catch (const PdfError&) {
        log_recovered(QStringLiteral("Packing the cross-reference stream of a save"), std::current_exception(),
                      QStringLiteral("The table is kept as written."));
        return std::nullopt;
    }
}

// The same for a whole file written into memory.
void compact_xref_stream(pdf_document* p, QByteArray& file)
{
    const qint64 at = last_xref_offset(file.right(64));
    if (at <= 0 || at >= file.size())
        return;
    if (std::optional<QByteArray> shorter = compact_xref_stream(p, file.mid(at), at)) {
        file.truncate(qsizetype(at));
        file += *shorter;
    }
}

// Writing straight to a file descriptor we opened: these are called by MuPDF inside its
// own try blocks, so they report errors with fz_throw and nothing else.
void fd_write(fz_context* c, void* state, const void* data, size_t n)
{
    const int fd = *static_cast<int*>(state);
    const char* bytes = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t done = ::write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            fz_throw(c, FZ_ERROR_SYSTEM, "cannot write: %s", std::strerror(errno));
        }
        bytes += done;
        n -= size_t(done);
    }
}

void fd_seek(fz_context* c, void* state, int64_t offset, int whence)
{
    if (::lseek(*static_cast<int*>(state), off_t(offset), whence) < 0)
        fz_throw(c, FZ_ERROR_SYSTEM, "cannot seek: %s", std::strerror(errno));
}

int64_t fd_tell(fz_context* c, void* state)
{
    const off_t at = ::lseek(*static_cast<int*>(state), 0, SEEK_CUR);
    if (at < 0)
        fz_throw(c, FZ_ERROR_SYSTEM, "cannot tell: %s", std::strerror(errno));
    return int64_t(at);
}

void discard_scratch(const QString& path) noexcept
{
    try {
        storage::remove_quietly(path);
    } catch (...) {
        log_recovered(QStringLiteral("Removing the plain copy of a save"), std::current_exception(),
                      QStringLiteral("The next writer in this folder sweeps the leftover."));
    }
}

QString write_error(const QString& path, int err)
{
    return QStringLiteral("Could not write %1: %2.").arg(path, QString::fromLocal8Bit(std::strerror(err)));
}

bool read_at(int fd, QByteArray& into, qint64 at)
{
    qsizetype done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd, into.data() + done, size_t(into.size() - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The same in a file just written; throws when the file can't be finished.
void compact_xref_stream(pdf_document* p, int fd, const QString& path)
{
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size <= 0)
        return;
    QByteArray end(qsizetype(std::min<off_t>(size, 64)), '\0');
    if (!read_at(fd, end, size - end.size()))
        return;
    const qint64 at = last_xref_offset(end);
    if (at <= 0 || at >= size)
        return;
    QByteArray tail(qsizetype(size - at), '\0');
    if (!read_at(fd, tail, at))
        return;
    const std::optional<QByteArray> shorter = compact_xref_stream(p, tail, at);
    if (!shorter)
        return;
    qsizetype done = 0;
    while (done < shorter->size()) {
        const ssize_t n = ::pwrite(fd, shorter->constData() + done, size_t(shorter->size() - done), off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PdfError(write_error(path, errno));
        done += n;
    }
    if (::ftruncate(fd, off_t(at + shorter->size())) != 0)
        throw PdfError(write_error(path, errno));
}

}  // namespace

// MuPDF's own file saving deletes and re-creates the file, which loses the owner-only
// rights of a reserved temporary file and the lock its writer holds on it; so the file is
// opened here and written in place.
// MuPDF would deflate an unfiltered stream, the attached files' encrypted bytes too, and
// a reader decrypts before it inflates: with the attached files encrypted on their own,
// streams are written as they are.
// The attached files' bytes stay encrypted in any write: without the document's own
// encryption beside them (removed or replaced) nobody could read them again, so such a
// write is refused rather than made.
WriteOptions Document::attachment_safe(const WriteOptions& options) const
{
    WriteOptions o = options;
    if (!only_attachments_encrypted())
        return o;
    if (o.encryption != WriteOptions::Encryption::Keep)
        throw PdfError(QStringLiteral(
            "The attached files of this document are encrypted with a password of their own. Removing or "
            "changing its protection, or writing a copy without it, would leave them unreadable, so nothing "
            "was written."));
    o.compress = false;
    return o;
}

void Document::save(const QString& path, const WriteOptions& given) { save_file(path, given, true); }

void Document::save_file(const QString& path, const WriteOptions& given, bool durable)
{
    settle_object_places(*this);  // a repair now would throw the changes away
    check_page_tree();  // nothing is written or added to an unchecked tree
    const WriteOptions options = attachment_safe(given);
    const QByteArray name = QFile::encodeName(path);
    const QByteArray owner = options.owner_password.toUtf8();
    const QByteArray user = options.user_password.toUtf8();
    WriteOptions second;
    FlatSections flat(pdf_, options);
    if (!flat.active() && options.use_objstms && !options.incremental && options.garbage != 0) {
        const QString scratch = storage::temp_path_beside(path);
        try {
            std::optional<Document> copy = clean_copy_for_object_streams(options, second, scratch);
            copy->save_file(path, second, durable);
        } catch (...) {
            discard_scratch(scratch);
            throw;
        }
        discard_scratch(scratch);
        return;
    }
    if (options.garbage >= 3 && !options.incremental)
        merge_duplicate_objects(*this);
    pdf_write_options opts;
    fill_options(opts, options, owner, user);
    // Read and write: the end of the file may be written again (compact_xref_stream).
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw PdfError(write_error(path, errno));
    pdf_document* p = pdf_;
    fz_output* out = nullptr;
    int* state = &fd;
    try {
        guarded(
            [&](fz_context* c) {
                out = fz_new_output(c, 64 * 1024, state, fd_write, nullptr, nullptr);
                out->seek = fd_seek;
                out->tell = fd_tell;
                renew_identity(c, p, options);
                pdf_write_document(c, p, out, &opts);
                fz_close_output(c, out);
            },
            [&](fz_context* c) { fz_drop_output(c, out); });
        flat.put_back();
        if (options.use_objstms && !options.incremental)
            compact_xref_stream(p, fd, path);
    } catch (...) {
        ::close(fd);
        throw;
    }
    const bool synced = !durable || ::fsync(fd) == 0;
    const int err = errno;
    if (::close(fd) != 0 || !synced)
        throw PdfError(write_error(path, synced ? errno : err));
}

QByteArray Document::write(const WriteOptions& given)
{
    settle_object_places(*this);  // a repair now would throw the changes away
    check_page_tree();  // nothing is written or added to an unchecked tree
    const WriteOptions options = attachment_safe(given);
    const QByteArray owner = options.owner_password.toUtf8();
    const QByteArray user = options.user_password.toUtf8();
    WriteOptions second;
    FlatSections flat(pdf_, options);
    if (!flat.active())
        if (std::optional<Document> copy = clean_copy_for_object_streams(options, second))
            return copy->write(second);
    if (options.garbage >= 3 && !options.incremental)
        merge_duplicate_objects(*this);
    pdf_write_options opts;
    fill_options(opts, options, owner, user);
    pdf_document* p = pdf_;
    QByteArray bytes = written_bytes(64 * 1024, [&](fz_context* c, fz_output* out) {
        renew_identity(c, p, options);
        pdf_write_document(c, p, out, &opts);
    });
    flat.put_back();
    if (options.use_objstms && !options.incremental)
        compact_xref_stream(p, bytes);
    return bytes;
}

QByteArray Document::write_unchanged()
{
    settle_object_places(*this);  // a repair now would throw the changes away
    check_page_tree();  // nothing is written or added to an unchecked tree
    pdf_document* p = pdf_;
    if (!p)
        throw MupdfError(0, QStringLiteral("Only a PDF can be copied."));
    // A full write loads every object of an object stream and marks it as an object of its
    // own; they are marked back afterwards (still loaded, so nothing is read again).
    struct Packed {
        int num;
        int64_t stream;
        int index;
    };
    int length = 0;
    guarded([&](fz_context* c) { length = pdf_xref_len(c, p); });
    std::vector<Packed> packed(size_t(std::max(length, 0)));
    Packed* entries = packed.data();
    int count = 0;
    guarded([&](fz_context* c) {
        for (int num = 1; num < length; ++num) {
            const pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, num);
            if (x->type == 'o')
                entries[count++] = Packed{num, x->ofs, x->gen};
        }
    });
    const auto mark_back = [&] {
        guarded([&](fz_context* c) {
            for (int k = 0; k < count; ++k) {
                pdf_xref_entry* x = pdf_get_xref_entry_no_null(c, p, entries[k].num);
                if (x->type == 'n' && x->obj) {
                    x->type = 'o';
                    x->ofs = entries[k].stream;
                    x->gen = entries[k].index;
                }
            }
        });
    };
    pdf_write_options opts = pdf_default_write_options;
    opts.do_encrypt = PDF_ENCRYPT_KEEP;
    opts.dont_regenerate_id = 1;
    QByteArray bytes;
    try {
        bytes = written_bytes(64 * 1024, [&](fz_context* c, fz_output* out) { pdf_write_document(c, p, out, &opts); });
    } catch (...) {
        mark_back();
        throw;
    }
    mark_back();
    return bytes;
}

namespace {

bool has_subset_tag(const QByteArray& name)
{
    if (name.size() < 8 || name[6] != '+')
        return false;
    return std::all_of(name.cbegin(), name.cbegin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// A font dictionary with its descriptor and program; a composite font's come from its
// descendant.
struct FontParts {
    Obj font;
    Obj descendant;
    Obj descriptor;
    Obj file;
    QByteArray digest;  // of the program before cutting
};

std::optional<FontParts> font_parts(const Obj& object)
{
    if (!object.is_dict() || !object.get("Type").is_name("Font"))
        return std::nullopt;
    FontParts parts;
    parts.font = object;
    Obj holder = object;
    if (object.get("Subtype").is_name("Type0")) {
        parts.descendant = object.get("DescendantFonts").resolve().at(0).resolve();
        holder = parts.descendant;
    }
    parts.descriptor = holder.get("FontDescriptor").resolve();
    if (!parts.descriptor.is_dict())
        return std::nullopt;
    for (const char* key : {"FontFile", "FontFile2", "FontFile3"})
        if (const Obj file = parts.descriptor.get(key); file.is_stream())
            parts.file = file;
    if (parts.file.is_null())
        return std::nullopt;
    return parts;
}

QByteArray digest(const Obj& stream)
{
    return QCryptographicHash::hash(stream.read_stream(), QCryptographicHash::Sha1);
}

}  // namespace

void subset_fonts(Document& doc)
{
    // MuPDF tags only the descriptor's FontName, and also tags programs it leaves whole (a
    // Type 1 font); readers go by BaseFont. So the fonts without a tag are noted first, and
    // afterwards those really cut get the tag on every name, the others lose it again.
    QList<FontParts> untagged;
    for (int num = 1; num < doc.xref_len(); ++num) {
        try {
            const Obj object = doc.object(num).resolve();
            if (object.get("Subtype").is_name("CIDFontType0") || object.get("Subtype").is_name("CIDFontType2"))
                continue;  // reached through its composite font
            std::optional<FontParts> parts = font_parts(object);
            if (!parts || has_subset_tag(parts->descriptor.get("FontName").name()))
                continue;
            parts->digest = digest(parts->file);
            untagged.append(*parts);
        } catch (const MupdfError&) {
            log_recovered(QStringLiteral("Reading a font before cutting the fonts"), std::current_exception(),
                          QStringLiteral("A damaged object is no font the cutter changes either."));
        }
    }
    pdf_document* p = doc.pdf();
    guarded([&](fz_context* c) { pdf_subset_fonts(c, p, 0, nullptr); });
    for (FontParts& parts : untagged) {
        QByteArray name = parts.descriptor.get("FontName").name();
        if (!has_subset_tag(name))
            continue;
        const QByteArray tag = name.left(7);
        if (digest(parts.file) == parts.digest) {
            parts.descriptor.put_name("FontName", name.mid(7).constData());
            continue;
        }
        // The descendant's name is the PostScript name; the composite's own is a display
        // name with spaces.
        QByteArray base = (parts.descendant.is_dict() ? parts.descendant : parts.font).get("BaseFont").name();
        if (has_subset_tag(base))
            base = base.mid(7);
        if (base.isEmpty())
            base = name.mid(7);
        base = tag + base.replace(' ', "");
        parts.font.put_name("BaseFont", base.constData());
        if (parts.descendant.is_dict())
            parts.descendant.put_name("BaseFont", base.constData());
        parts.descriptor.put_name("FontName", base.constData());
    }
}

}  // namespace vivuruzoriz::mupdf
