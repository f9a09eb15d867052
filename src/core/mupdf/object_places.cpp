#include "core/mupdf/object_places.h"

#include "core/mupdf/guard.h"
#include "core/base/error_log.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace vivuruzoriz::mupdf {

namespace {

// Inside a guarded block: the tokens MuPDF reads first at `ofs` are "num <gen> obj", as it
// reads them before an object. Anything else there starts a repair.
bool header_at(fz_context* c, pdf_document* p, int64_t ofs, int num, pdf_lexbuf* lb)
{
    if (ofs < 0)
        return false;
    bool ok = false;
    fz_var(ok);
    fz_try(c)
    {
        fz_seek(c, p->file, ofs, SEEK_SET);
        ok = pdf_lex(c, p->file, lb) == PDF_TOK_INT && lb->i == num && pdf_lex(c, p->file, lb) == PDF_TOK_INT &&
             lb->i >= 0 && lb->i < 65536 && pdf_lex(c, p->file, lb) == PDF_TOK_OBJ;
    }
    fz_catch(c)
    {
        fz_ignore_error(c);
        ok = false;
    }
    return ok;
}

bool is_white(unsigned char ch) { return ch == 0 || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == ' '; }

bool is_delimiter(unsigned char ch) { return is_white(ch) || std::strchr("()<>[]{}/%", ch) != nullptr; }

bool is_digit(unsigned char ch) { return ch >= '0' && ch <= '9'; }

constexpr size_t CHUNK = 256 * 1024;
// Bytes each chunk repeats of the one before: room for "num gen" ahead of an "obj".
constexpr size_t OVERLAP = 64;

// Looks back from an "obj" keyword at `i` for "num gen": the offset of num, or -1.
int64_t header_start(const unsigned char* b, size_t i, int* num_out)
{
    size_t j = i;
    const auto skip_white = [&] {
        size_t n = 0;
        while (j > 0 && is_white(b[j - 1]) && n < 8) {
            --j;
            ++n;
        }
        return n;
    };
    const auto digits = [&](int max, int64_t* value) {
        size_t end = j;
        int n = 0;
        while (j > 0 && is_digit(b[j - 1]) && n < max) {
            --j;
            ++n;
        }
        if (n == 0 || (j > 0 && is_digit(b[j - 1])))
            return false;
        int64_t v = 0;
        for (size_t k = j; k < end; ++k)
            v = v * 10 + (b[k] - '0');
        *value = v;
        return true;
    };
    int64_t gen = 0, num = 0;
    if (skip_white() == 0 || !digits(5, &gen) || skip_white() == 0 || !digits(10, &num))
        return -1;
    if (j > 0 && !is_delimiter(b[j - 1]))
        return -1;
    if (num <= 0 || num > INT_MAX || gen > 65535)
        return -1;
    *num_out = int(num);
    return int64_t(j);
}

// Inside a guarded block: the offset of the last "N G obj" header in the file for each
// number of `wanted` (sorted), or -1; each checked the way MuPDF reads it.
void find_headers(fz_context* c, pdf_document* p, const int* wanted, size_t count, int64_t* found,
                  unsigned char* buf, pdf_lexbuf* lb)
{
    for (size_t k = 0; k < count; ++k)
        found[k] = -1;
    int64_t base = 0;
    bool first = true;
    for (;;) {
        fz_seek(c, p->file, base, SEEK_SET);
        const size_t n = fz_read(c, p->file, buf, CHUNK);
        const bool last = n < CHUNK;
        // Each "obj" is looked at in one chunk only: the first whose data reaches past it.
        const size_t from = first ? 0 : OVERLAP - 3;
        for (size_t i = from; i + 3 <= n; ++i) {
            if (buf[i] != 'o' || buf[i + 1] != 'b' || buf[i + 2] != 'j')
                continue;
            if (i + 3 < n ? !is_delimiter(buf[i + 3]) : !last)
                continue;
            if (i + 4 > n && !last)
                continue;
            int num = 0;
            const int64_t at = header_start(buf, i, &num);
            if (at < 0)
                continue;
            const int* hit = std::lower_bound(wanted, wanted + count, num);
            if (hit != wanted + count && *hit == num)
                found[hit - wanted] = base + at;
        }
        if (last)
            break;
        base += int64_t(n - OVERLAP);
        first = false;
    }
    for (size_t k = 0; k < count; ++k)
        if (found[k] >= 0 && !header_at(c, p, found[k], wanted[k], lb))
            found[k] = -1;
}

// An object not in memory that MuPDF would have to repair the file to read.
struct Misplaced {
    int num;
    bool packed;  // listed in an object stream that does not hold it
};

// Inside a guarded block: the object numbers an object stream lists, sorted, into `out`
// (sized by the caller to its /N); false when it can't be read (MuPDF then fails to load
// its objects without repairing anything).
bool stream_numbers(fz_context* c, pdf_document* p, int stream, std::vector<int>& out, pdf_lexbuf* lb)
{
    pdf_obj* dict = nullptr;
    fz_stream* stm = nullptr;
    bool ok = false;
    int* nums = out.data();
    const int max = int(out.size());
    int count = 0;
    fz_var(dict);
    fz_var(stm);
    fz_var(count);
    fz_var(ok);
    fz_try(c)
    {
        dict = pdf_load_object(c, p, stream);
        const int n = pdf_dict_get_int(c, dict, PDF_NAME(N));
        if (n < 0 || n > max)
            break;
        stm = pdf_open_stream_number(c, p, stream);
        for (count = 0; count < n; ++count) {
            if (pdf_lex(c, stm, lb) != PDF_TOK_INT)
                break;
            nums[count] = int(lb->i);
            if (pdf_lex(c, stm, lb) != PDF_TOK_INT)
                break;
        }
        ok = count == n;
    }
    fz_always(c)
    {
        fz_drop_stream(c, stm);
        pdf_drop_obj(c, dict);
    }
    fz_catch(c)
    {
        fz_ignore_error(c);
        ok = false;
    }
    if (!ok)
        return false;
    out.resize(size_t(count));
    std::sort(out.begin(), out.end());
    return true;
}

// /N of an object stream, bounded: the size of the list stream_numbers reads.
int stream_count(fz_context* c, pdf_document* p, int stream)
{
    int n = 0;
    fz_var(n);
    fz_try(c)
    {
        pdf_obj* dict = pdf_load_object(c, p, stream);
        n = pdf_dict_get_int(c, dict, PDF_NAME(N));
        pdf_drop_obj(c, dict);
    }
    fz_catch(c)
    {
        fz_ignore_error(c);
        n = 0;
    }
    return std::clamp(n, 0, 1 << 20);
}

// Inside a guarded block: points each misplaced object at its header found elsewhere, or
// makes it free (missing) where there is none.
void place_again(fz_context* c, pdf_document* p, const std::vector<int>& nums, const std::vector<char>& packed,
                 std::vector<int64_t>& found, std::vector<unsigned char>& buf, pdf_lexbuf* lb)
{
    const size_t count = nums.size();
    find_headers(c, p, nums.data(), count, found.data(), buf.data(), lb);
    for (size_t k = 0; k < count; ++k) {
        pdf_xref_entry* x = pdf_get_xref_entry_no_change(c, p, nums[k]);
        if (!x || x->obj)
            continue;
        if (found[k] >= 0) {
            if (packed[k])
                x->gen = 0;
            x->type = 'n';
            x->ofs = found[k];
            x->stm_ofs = 0;
        } else {
            x->type = 'f';
            x->ofs = 0;
            x->gen = 0;
            x->stm_ofs = 0;
        }
    }
}

void set_repair_attempted(pdf_document* p, int on) { p->repair_attempted = on; }

}  // namespace

void settle_object_places(const Document& doc)
{
    pdf_document* p = doc.pdf();
    if (!p || !p->file || p->repair_attempted || p->local_xref_nesting > 0 || p->xref_base != 0)
        return;
    int len = 0;
    guarded([&](fz_context* c) { len = pdf_xref_len(c, p); });
    // Object numbers to look for, and the (stream, number) pairs of unread packed objects.
    std::vector<int> bad;
    std::vector<std::pair<int, int>> packed;
    std::vector<int> bad_list;
    std::vector<char> bad_packed;
    std::vector<int64_t> found;
    std::vector<unsigned char> buf;
    std::vector<int> listed;
    pdf_lexbuf lexbuf;
    pdf_lexbuf* lb = &lexbuf;
    guarded([&](fz_context* c) { pdf_lexbuf_init(c, lb, PDF_LEXBUF_SMALL); });
    const RepairBlocked blocked(p);
    try {
        // Per number: -1 misplaced, the stream that holds it when packed and unread, else 0;
        // the lists are made from it after the block.
        std::vector<int> kind(size_t(std::max(len, 0)), 0);
        int* kinds = kind.data();
        guarded([&](fz_context* c) {
            for (int num = 1; num < len; ++num) {
                pdf_xref_entry* x = pdf_get_xref_entry_no_change(c, p, num);
                if (!x || x->obj)
                    continue;
                if (x->type == 'n' && !header_at(c, p, x->ofs, num, lb))
                    kinds[num] = -1;
                else if (x->type == 'o' && x->ofs > 0 && x->ofs < len)
                    kinds[num] = int(x->ofs);
            }
        });
        for (int num = 1; num < len; ++num) {
            if (kind[size_t(num)] < 0)
                bad.push_back(num);
            else if (kind[size_t(num)] > 0)
                packed.emplace_back(kind[size_t(num)], num);
        }
        if (!bad.empty()) {
            found.resize(bad.size());
            buf.resize(CHUNK);
            bad_packed.assign(bad.size(), 0);
            guarded([&](fz_context* c) { place_again(c, p, bad, bad_packed, found, buf, lb); });
        }
        // Packed objects: their stream (sound by now) must list them, or MuPDF repairs.
        std::sort(packed.begin(), packed.end());
        for (size_t k = 0; k < packed.size();) {
            const int stream = packed[k].first;
            size_t end = k;
            while (end < packed.size() && packed[end].first == stream)
                ++end;
            int n = 0;
            guarded([&](fz_context* c) { n = stream_count(c, p, stream); });
            listed.assign(size_t(n), 0);
            bool readable = false;
            guarded([&](fz_context* c) { readable = stream_numbers(c, p, stream, listed, lb); });
            if (readable)
                for (size_t i = k; i < end; ++i)
                    if (!std::binary_search(listed.begin(), listed.end(), packed[i].second))
                        bad_list.push_back(packed[i].second);
            k = end;
        }
        if (!bad_list.empty()) {
            found.resize(bad_list.size());
            buf.resize(CHUNK);
            bad_packed.assign(bad_list.size(), 1);
            guarded([&](fz_context* c) { place_again(c, p, bad_list, bad_packed, found, buf, lb); });
        }
    } catch (...) {
        guarded([&](fz_context* c) { pdf_lexbuf_fin(c, lb); });
        throw;
    }
    guarded([&](fz_context* c) { pdf_lexbuf_fin(c, lb); });
    if (!bad.empty() || !bad_list.empty())
        log_note(QStringLiteral("Reading a damaged file without repairing it"),
                 QStringLiteral("Objects away from their recorded place: %1; missing from their object stream: %2. "
                                "Each is read where its header is, or as missing where it is nowhere.")
                     .arg(bad.size())
                     .arg(bad_list.size()));
}

RepairBlocked::RepairBlocked(pdf_document* p)
{
    if (p && !p->repair_attempted) {
        p_ = p;
        set_repair_attempted(p, 1);
    }
}

RepairBlocked::~RepairBlocked()
{
    if (!p_)
        return;
    pdf_document* p = p_;
    set_repair_attempted(p, 0);
    // MuPDF marks an object found at the wrong place free (number 0, place -1) when it may
    // not repair: look for it again.
    try {
        int len = 0;
        guarded([&](fz_context* c) { len = pdf_xref_len(c, p); });
        std::vector<char> is_lost(size_t(std::max(len, 0)), 0);
        char* marks = is_lost.data();
        guarded([&](fz_context* c) {
            for (int num = 1; num < len; ++num) {
                pdf_xref_entry* x = pdf_get_xref_entry_no_change(c, p, num);
                if (x && x->type == 'f' && x->num == 0 && x->ofs == -1 && (!x->obj || x->obj == PDF_NULL))
                    marks[num] = 1;
            }
        });
        std::vector<int> lost;
        for (int num = 1; num < len; ++num)
            if (is_lost[size_t(num)])
                lost.push_back(num);
        if (lost.empty())
            return;
        guarded([&](fz_context* c) {
            for (int num : lost) {
                pdf_xref_entry* x = pdf_get_xref_entry_no_change(c, p, num);
                x->obj = nullptr;
                x->num = num;
            }
        });
        std::vector<int64_t> found(lost.size());
        std::vector<unsigned char> buf(CHUNK);
        std::vector<char> packed(lost.size(), 0);
        pdf_lexbuf lexbuf;
        pdf_lexbuf* lb = &lexbuf;
        guarded([&](fz_context* c) {
            pdf_lexbuf_init(c, lb, PDF_LEXBUF_SMALL);
            fz_try(c) place_again(c, p, lost, packed, found, buf, lb);
            fz_always(c) pdf_lexbuf_fin(c, lb);
            fz_catch(c) fz_rethrow(c);
        });
    } catch (...) {
        log_recovered(QStringLiteral("Looking again for objects found at the wrong place"), std::current_exception(),
                      QStringLiteral("They read as missing."));
    }
}

int repair_baseline(const Document& doc)
{
    pdf_document* p = doc.pdf();
    if (!p || p->repair_attempted)
        return -1;
    return p->num_xref_sections - p->num_incremental_sections;
}

bool changes_lost_to_repair(const Document& doc, int file_sections)
{
    pdf_document* p = doc.pdf();
    if (!p || file_sections < 0 || !p->repair_attempted || !p->saved_xref_sections)
        return false;
    // The repair keeps the sections it replaced, the newest first; those beyond the file's
    // held the changes.
    const int changed = p->saved_num_xref_sections - file_sections;
    for (int s = 0; s < changed && s < p->saved_num_xref_sections; ++s)
        for (const pdf_xref_subsec* sub = p->saved_xref_sections[s].subsec; sub; sub = sub->next)
            for (int k = 0; k < sub->len; ++k)
                if (sub->table[k].type != 0)
                    return true;
    return false;
}

}  // namespace vivuruzoriz::mupdf
