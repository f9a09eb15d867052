// The plain copy a write with object streams goes through where the flat section can't stand
// in, and the renumbering it is kept from.
#include "core/mupdf/document_write_internal.h"

#include <QString>

#include <algorithm>

namespace vivuruzoriz::mupdf {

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

}  // namespace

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

}  // namespace vivuruzoriz::mupdf
