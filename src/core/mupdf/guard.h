#pragma once
// Private to the MuPDF layer. guarded() runs one block of MuPDF calls inside fz_try and
// turns a MuPDF error into MupdfError after the catch.
//
// The block is a lambda taking fz_context*. Inside it: only MuPDF calls and plain
// values (raw pointers, ints, fz_rect, slots of storage sized before the block); no locals
// with destructors, no growing containers, no throw, no Qt emit, no locks. A longjmp out of
// the block skips destructors, and an exception leaving fz_try would leave MuPDF's try stack
// one level deeper for good. Should C++ code in a block throw all the same, the exception is
// caught inside, the block ends as if MuPDF had failed (the cleanup sees it unfinished) and
// it is thrown again after the catch. Results go out through captured references and are
// wrapped in RAII handles by the caller at once. Intermediates are dropped in the lambda's
// own success path and, on failure, by the cleanup lambda given as the second argument.
// scripts/lint flags container growth and std::/Qt locals written in a block.
#include "core/mupdf/context.h"
#include "core/mupdf/page_budget.h"

#include <QByteArray>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <exception>
#include <type_traits>
#include <vector>

namespace vivuruzoriz::mupdf::detail {

// One block as run_guarded sees it: the callable, and the C++ exception it ended with.
struct BlockCall {
    void* fn;
    std::exception_ptr error;
};

using Block = void (*)(fz_context*, BlockCall*);

// Returns normally, rethrows the block's (or else the cleanup's) C++ exception, or throws
// MupdfError. cleanup (may be null) runs in fz_always.
void run_guarded(Block block, BlockCall* block_call, Block cleanup, BlockCall* cleanup_call);
// The same on a thread with a stack deep enough for MuPDF's recursion over long chains of
// objects, while this one waits.
void run_guarded_deep(Block block, BlockCall* block_call, Block cleanup, BlockCall* cleanup_call);

// No exception leaves: one unwinding through fz_try would skip MuPDF's pop of its try level.
template <class F>
void trampoline(fz_context* c, BlockCall* call) noexcept
{
    try {
        (*static_cast<F*>(call->fn))(c);
    } catch (...) {
        call->error = std::current_exception();
    }
}

}  // namespace vivuruzoriz::mupdf::detail

namespace vivuruzoriz::mupdf {

template <class F>
void guarded(F&& block)
{
    using Fn = std::remove_reference_t<F>;
    detail::BlockCall call{&block, {}};
    detail::run_guarded(&detail::trampoline<Fn>, &call, nullptr, nullptr);
}

template <class F, class G>
void guarded(F&& block, G&& always)
{
    using Fn = std::remove_reference_t<F>;
    using Gn = std::remove_reference_t<G>;
    detail::BlockCall call{&block, {}};
    detail::BlockCall cleanup{&always, {}};
    detail::run_guarded(&detail::trampoline<Fn>, &call, &detail::trampoline<Gn>, &cleanup);
}

// guarded() for a block that may recurse once per object of a chain (a full write marks
// every object it keeps that way): it runs on a thread with a deep stack while this one
// waits. The block uses only the context it is given: ctx() there is another thread's.
template <class F, class G>
void guarded_deep(F&& block, G&& always)
{
    using Fn = std::remove_reference_t<F>;
    using Gn = std::remove_reference_t<G>;
    detail::BlockCall call{&block, {}};
    detail::BlockCall cleanup{&always, {}};
    detail::run_guarded_deep(&detail::trampoline<Fn>, &call, &detail::trampoline<Gn>, &cleanup);
}

// Runs `work` (guarded blocks) for one page under a PageBudget: a failure the budget caused,
// or work MuPDF cut short and went on without, becomes PageTooLarge naming the bound (its
// detail, for the log), or the abort error when
// `stop` ended it.
template <class F>
void within_page_budget(PageBudget::Limits limits, const std::atomic<bool>* stop, F&& work)
{
    const PageBudget budget(limits, stop);
    try {
        work();
    } catch (const MupdfError& e) {
        if (budget.exceeded())
            throw PageTooLarge(e.detail().isEmpty() ? budget.reason()
                                                    : budget.reason() + QStringLiteral(": ") + e.detail());
        throw;
    }
    if (budget.stopped())
        throw MupdfError(FZ_ERROR_ABORT, library_error_sentence(FZ_ERROR_ABORT));
    if (budget.exceeded())
        throw PageTooLarge(budget.reason());
}

// Around a write that leaves the page tree as it is (a page's contents or resources, a new
// or rewritten stream): MuPDF then keeps its page-number maps, which it otherwise drops on
// any change and rebuilds by walking every page. Made and ended outside the guarded block.
class PageTreeKept {
public:
    explicit PageTreeKept(pdf_document* doc) : doc_(doc), was_(doc ? doc->non_structural_change : 0)
    {
        if (doc_)
            doc_->non_structural_change = 1;
    }
    ~PageTreeKept()
    {
        if (doc_)
            doc_->non_structural_change = was_;
    }
    PageTreeKept(const PageTreeKept&) = delete;
    PageTreeKept& operator=(const PageTreeKept&) = delete;

private:
    pdf_document* doc_;
    int was_;
};

// Whether an object parsed from the file is to stay though it could be let go of.
using KeepObject = bool (*)(fz_context* c, int num, pdf_obj* obj, void* data);

// Inside a guarded block: the one way objects parsed from the file are let go of. Lets go of
// those in the file's own cross-reference sections that can be read from the file again and
// that nothing but their entry holds (no part of them either), never the trailer, the
// cross-reference stream's object or the encryption dictionary, and nothing while a save,
// local changes or a repair may hold objects only in memory; `keep` (may be null) names
// more to keep.
void let_go_of_parsed_objects(fz_context* c, pdf_document* p, KeepObject keep, void* data);

// Inside a guarded block: lets go of the objects parsed from the file that only MuPDF's
// object cache holds, but for pages, page tree nodes, the catalog and the numbers marked in
// `kept` (see Document::drop_parsed_objects).
void drop_cached_objects(fz_context* c, pdf_document* p, const std::vector<char>* kept);

// Inside a guarded block: a pixmap the PNG writer takes (grey or RGB, alpha kept) made from
// pix, or null when pix is one already. The caller drops what it gets.
fz_pixmap* png_ready_pixmap(fz_context* c, fz_pixmap* pix);

// The buffer's bytes as a QByteArray; drops the buffer. A null buffer gives an empty array.
QByteArray take_buffer(fz_buffer* buf);

enum class Stack { Usual, Deep };

// What write(fz_context*, fz_output*) puts out, run inside a guarded block (guarded_deep()
// for Stack::Deep).
template <class F>
QByteArray written_bytes(size_t initial_capacity, F&& write, Stack stack = Stack::Usual)
{
    fz_buffer* buf = nullptr;
    fz_output* out = nullptr;
    bool done = false;
    auto block = [&](fz_context* c) {
        buf = fz_new_buffer(c, initial_capacity);
        out = fz_new_output_with_buffer(c, buf);
        write(c, out);
        fz_close_output(c, out);
        done = true;
    };
    auto cleanup = [&](fz_context* c) {
        fz_drop_output(c, out);
        if (!done)
            fz_drop_buffer(c, buf);
    };
    if (stack == Stack::Deep)
        guarded_deep(block, cleanup);
    else
        guarded(block, cleanup);
    return take_buffer(buf);
}

// The pixmap's samples, row by row as MuPDF lays them out, into any struct with width,
// height, stride and samples; drops the pixmap.
template <class Pixels>
Pixels take_pixels(fz_pixmap* pix)
{
    fz_context* c = ctx();
    Pixels out;
    out.width = fz_pixmap_width(c, pix);
    out.height = fz_pixmap_height(c, pix);
    out.stride = int(fz_pixmap_stride(c, pix));
    out.samples = QByteArray(reinterpret_cast<const char*>(fz_pixmap_samples(c, pix)),
                             qsizetype(out.stride) * out.height);
    fz_drop_pixmap(c, pix);
    return out;
}

}  // namespace vivuruzoriz::mupdf
