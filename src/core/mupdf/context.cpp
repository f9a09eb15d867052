#include "core/mupdf/guard.h"
#include "core/mupdf/page_budget.h"
#include "core/mupdf/page_watch.h"
#include "core/mupdf/system_fonts.h"

#include "core/base/error_log.h"
#include "core/base/picture_decode_cost.h"
#include "core/base/system_errors.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <mutex>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace vivuruzoriz::mupdf {
namespace {

std::array<std::mutex, FZ_LOCK_MAX> g_locks;

void lock_fn(void*, int lock) { g_locks[std::size_t(lock)].lock(); }
void unlock_fn(void*, int lock) { g_locks[std::size_t(lock)].unlock(); }

fz_locks_context g_locks_context{nullptr, lock_fn, unlock_fn};

// Everything MuPDF allocates is counted against one cap, so a hostile file that makes it
// ask for more (a page map sized by a forged count, a vast pixmap) fails with MuPDF's
// out-of-memory error instead of exhausting the machine. glibc knows each block's size;
// elsewhere each block carries it in a header that keeps malloc's 16-byte alignment. A
// parsed document is hundreds of thousands of small blocks, so the header would add a
// sixth to its memory.
std::atomic<std::size_t> g_allocated{0};

std::size_t default_memory_cap()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    const std::size_t physical = pages > 0 && page_size > 0 ? std::size_t(pages) * std::size_t(page_size) : 0;
    constexpr std::size_t GiB = std::size_t(1) << 30;
    return std::clamp(physical / 2, GiB, 8 * GiB);
}

// Zero until first asked for: constant-initialised, so allocations made by other files'
// start-up code (before this file's dynamic initialisers run) already see a real cap.
std::atomic<std::size_t> g_cap{0};

std::size_t current_cap()
{
    std::size_t cap = g_cap.load(std::memory_order_relaxed);
    if (cap == 0) {
        std::size_t unset = 0;
        g_cap.compare_exchange_strong(unset, default_memory_cap(), std::memory_order_relaxed);
        cap = g_cap.load(std::memory_order_relaxed);
    }
    return cap;
}

bool reserve(std::size_t n)
{
    std::size_t used = g_allocated.load(std::memory_order_relaxed);
    do {
        const std::size_t cap = current_cap();
        if (n > cap || used > cap - n)
            return false;
    } while (!g_allocated.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
}

void unreserve(std::size_t n) { g_allocated.fetch_sub(n, std::memory_order_relaxed); }

}  // namespace

// What one page's work on a thread has taken so far (PageBudget).
struct PageBudget::State {
    Limits limits;
    const std::atomic<bool>* stop = nullptr;
    std::size_t decoded = 0;
    std::ptrdiff_t memory = 0;  // net: blocks made less blocks freed on this thread
    bool exceeded = false;
    bool past_memory = false;  // else, when exceeded, past the decoded bytes
    bool stopped = false;
    State* outer = nullptr;
};

// What one page's work on a thread has taken under a PageWatch.
struct PageWatch::State {
    const std::atomic<bool>* stop = nullptr;
    std::chrono::steady_clock::time_point deadline;
    bool timed = false;
    double picture_seconds = 0;
    std::size_t memory_limit = 0;
    std::ptrdiff_t memory = 0;
    bool exceeded = false;
    bool timed_out = false;
    bool stopped = false;
    State* outer = nullptr;
};

namespace {

thread_local PageBudget::State* t_budget = nullptr;
thread_local PageWatch::State* t_watch = nullptr;

bool watch_allows(std::size_t n)
{
    for (PageWatch::State* w = t_watch; w; w = w->outer) {
        if (w->memory_limit == 0)
            continue;
        const std::ptrdiff_t after = w->memory + std::ptrdiff_t(std::min<std::size_t>(n, PTRDIFF_MAX / 2));
        if (after > 0 && std::size_t(after) > w->memory_limit) {
            w->exceeded = true;
            return false;
        }
    }
    return true;
}

void watch_count(std::ptrdiff_t delta)
{
    for (PageWatch::State* w = t_watch; w; w = w->outer)
        w->memory += delta;
}

// Whether the page budgets on this thread allow `n` more bytes of memory.
bool budget_allows(std::size_t n)
{
    for (PageBudget::State* b = t_budget; b; b = b->outer) {
        const std::ptrdiff_t after = b->memory + std::ptrdiff_t(std::min<std::size_t>(n, PTRDIFF_MAX / 2));
        if (after > 0 && std::size_t(after) > b->limits.memory) {
            if (!b->exceeded)
                b->past_memory = true;
            b->exceeded = true;
            return false;
        }
    }
    return true;
}

void budget_count(std::ptrdiff_t delta)
{
    for (PageBudget::State* b = t_budget; b; b = b->outer)
        b->memory += delta;
}

// A block is counted by the size its allocator keeps for it: glibc's usable size, which it
// answers the same way at every call until the block is freed or moved, or elsewhere the
// size asked for, in a header that keeps malloc's 16-byte alignment.
#if defined(__GLIBC__)
constexpr std::size_t HEADER = 0;
std::size_t size_of(void* p) { return malloc_usable_size(p); }
void note_size(void*, std::size_t) {}
#else
constexpr std::size_t HEADER = 16;
std::size_t size_of(void* p)
{
    std::size_t n = 0;
    std::memcpy(&n, static_cast<unsigned char*>(p) - HEADER, sizeof n);
    return n;
}
void note_size(void* p, std::size_t n) { std::memcpy(static_cast<unsigned char*>(p) - HEADER, &n, sizeof n); }
#endif

// After a block was made or moved with `counted` bytes reserved for it.
void* counted_block(void* raw, std::size_t asked, std::size_t counted)
{
    void* p = static_cast<unsigned char*>(raw) + HEADER;
    note_size(p, asked);
    const std::size_t kept = size_of(p);
    if (kept > counted)
        g_allocated.fetch_add(kept - counted, std::memory_order_relaxed);
    else if (kept < counted)
        unreserve(counted - kept);
    return p;
}

void* capped_malloc(void*, std::size_t n)
{
    if (t_budget && !budget_allows(n))
        return nullptr;
    if (t_watch && !watch_allows(n))
        return nullptr;
    if (!reserve(n))
        return nullptr;
    void* raw = std::malloc(n + HEADER);
    if (!raw) {
        unreserve(n);
        return nullptr;
    }
    if (t_budget)
        budget_count(std::ptrdiff_t(n));
    if (t_watch)
        watch_count(std::ptrdiff_t(n));
    return counted_block(raw, n, n);
}

void capped_free(void*, void* p)
{
    if (!p)
        return;
    const std::size_t n = size_of(p);
    unreserve(n);
    if (t_budget)
        budget_count(-std::ptrdiff_t(n));
    if (t_watch)
        watch_count(-std::ptrdiff_t(n));
    std::free(static_cast<unsigned char*>(p) - HEADER);
}

void* capped_realloc(void* user, void* p, std::size_t n)
{
    if (!p)
        return capped_malloc(user, n);
    if (n == 0) {
        capped_free(user, p);
        return nullptr;
    }
    const std::size_t old = size_of(p);
    if (n > old && t_budget && !budget_allows(n - old))
        return nullptr;
    if (n > old && t_watch && !watch_allows(n - old))
        return nullptr;
    if (n > old && !reserve(n - old))
        return nullptr;
    void* moved = std::realloc(static_cast<unsigned char*>(p) - HEADER, n + HEADER);
    if (!moved) {
        if (n > old)
            unreserve(n - old);
        return nullptr;
    }
    if (t_budget)
        budget_count(std::ptrdiff_t(n) - std::ptrdiff_t(old));
    if (t_watch)
        watch_count(std::ptrdiff_t(n) - std::ptrdiff_t(old));
    return counted_block(moved, n, std::max(n, old));
}

const fz_alloc_context g_alloc_context{nullptr, capped_malloc, capped_realloc, capped_free};

// MuPDF calls these on any thread, often thousands of times for one damaged file: the log
// coalesces repeats and bounds its records, never throws and never calls back into MuPDF.
std::atomic<int> g_unlogged{0};

void log_library_text(const char* what, const char* message) noexcept
{
    try {
        log_note(QString::fromLatin1(what), QString::fromUtf8(message));
    } catch (...) {
        ++g_unlogged;  // no memory for the text: the message is lost, MuPDF goes on
    }
}

void warning_fn(void*, const char* message) { log_library_text("PDF library warning", message); }
void error_fn(void*, const char* message) { log_library_text("PDF library error", message); }

// MuPDF with colour management allows only one base context per process; it lives
// until the process ends so that no clone ever outlives it.
fz_context* base_context()
{
    static fz_context* base = [] {
        fz_context* c = fz_new_context(&g_alloc_context, &g_locks_context, FZ_STORE_DEFAULT);
        if (!c)
            return c;
        int failed = 0;
        fz_try(c) {
            fz_register_document_handlers(c);
            install_system_font_loader(c);
        }
        fz_catch(c) {
            failed = 1;
            fz_ignore_error(c);
        }
        if (failed)
            return static_cast<fz_context*>(nullptr);
        // Clones inherit these. Errors also reach the user through exceptions.
        fz_set_warning_callback(c, warning_fn, nullptr);
        fz_set_error_callback(c, error_fn, nullptr);
        return c;
    }();
    return base;
}

struct ThreadContext {
    fz_context* ctx = nullptr;
    ~ThreadContext()
    {
        if (ctx)
            fz_drop_context(ctx);
    }
};

void flush_library_notes() noexcept
{
    try {
        fz_flush_warnings(ctx());
    } catch (...) {
        ++g_unlogged;  // the library could not be started: it has nothing buffered
    }
}

}  // namespace

DocumentNotes::DocumentNotes(const QString& document)
{
    flush_library_notes();
    subject_ = std::make_unique<LogSubject>(document);
}

DocumentNotes::~DocumentNotes()
{
    flush_library_notes();
    subject_.reset();
}

bool MupdfError::is_aborted() const noexcept { return code_ == FZ_ERROR_ABORT; }

bool MupdfError::is_file_fault() const noexcept
{
    return code_ != FZ_ERROR_SYSTEM && code_ != FZ_ERROR_LIMIT && code_ != FZ_ERROR_ABORT;
}

QString MupdfError::reason() const
{
    QString clause = message();
    if (detail().isEmpty())
        return clause;
    if (clause.endsWith(QLatin1Char('.')))
        clause.chop(1);
    if (!clause.isEmpty())
        clause[0] = clause[0].toLower();
    return clause;
}

QString library_error_sentence(int code, const QString& detail)
{
    switch (code) {
    case FZ_ERROR_SYSTEM:
        // MuPDF quotes the system's own text after a failed call ("cannot fwrite: No space
        // left on device"); its failed allocations name the call.
        if (const int err = storage::errno_in_text(detail))
            return storage::system_error_sentence(err);
        if (detail.contains(QLatin1String("alloc")) || detail.isEmpty())
            return QStringLiteral("There wasn't enough memory.");
        return QStringLiteral("The system refused a request.");
    case FZ_ERROR_LIMIT:
        return QStringLiteral("There wasn't enough memory, or the file asks for more than this program allows.");
    case FZ_ERROR_UNSUPPORTED:
        return QStringLiteral("The file uses a feature this program can't read.");
    case FZ_ERROR_ABORT:
        return QStringLiteral("The work was stopped.");
    case FZ_ERROR_FORMAT:
    case FZ_ERROR_SYNTAX:
    case FZ_ERROR_LIBRARY:
        return QStringLiteral("The file is damaged or isn't in a form this program can read.");
    default:
        return QStringLiteral("The PDF library couldn't do this.");
    }
}

namespace {

// This thread's context, made on first use; null when the library can't be started.
fz_context* thread_context() noexcept
{
    thread_local ThreadContext local;
    if (!local.ctx) {
        if (fz_context* base = base_context())
            local.ctx = fz_clone_context(base);
    }
    return local.ctx;
}

}  // namespace

fz_context* ctx()
{
    if (!detail::lent_documents_back()) [[unlikely]]
        throw DocumentBusy();
    fz_context* c = thread_context();
    if (!c)
        throw PdfError(QStringLiteral("The PDF library could not be started."));
    return c;
}

namespace detail {

fz_context* context_for_letting_go() noexcept { return thread_context(); }

void left_unreleased() noexcept
{
    log_library_text("Letting go of a library object", "no memory to hand it to the loan; the object was left");
}

}  // namespace detail

const char* version() { return FZ_VERSION; }

std::size_t memory_cap() { return current_cap(); }

std::size_t memory_in_use() { return g_allocated.load(std::memory_order_relaxed); }

void set_memory_cap(std::size_t bytes) { g_cap.store(bytes, std::memory_order_relaxed); }

void return_free_memory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// --- Page budgets ---

PageBudget::Limits PageBudget::reading()
{
    // Content streams of real pages stay far below this; lexing it takes a second or two.
    constexpr std::size_t READ = std::size_t(256) << 20;
    return {std::min(READ, current_cap() / 2), current_cap() / 2};
}

PageBudget::Limits PageBudget::drawing() { return {current_cap(), current_cap() / 2}; }

PageBudget::PageBudget(Limits limits, const std::atomic<bool>* stop) : state_(std::make_unique<State>())
{
    state_->limits = limits;
    state_->stop = stop;
    state_->outer = t_budget;
    t_budget = state_.get();
}

PageBudget::~PageBudget()
{
    // Budgets end in the order they began.
    t_budget = state_->outer;
}

bool PageBudget::exceeded() const { return state_->exceeded; }

QString PageBudget::reason() const
{
    if (!state_->exceeded)
        return {};
    if (state_->past_memory)
        return QStringLiteral("the page's work needs more than %1 bytes of memory").arg(state_->limits.memory);
    return QStringLiteral("the page's content expands past %1 bytes").arg(state_->limits.decoded);
}

bool PageBudget::stopped() const { return state_->stopped; }

PageTooLarge::PageTooLarge(const QString& detail)
    : MupdfError(FZ_ERROR_LIMIT,
                 QStringLiteral("This page can't be shown: it expands to more than this program allows."), detail)
{
}

PageWatch::PageWatch(const std::atomic<bool>* stop, double seconds, std::size_t memory, double picture_seconds)
    : state_(std::make_unique<State>())
{
    state_->stop = stop;
    state_->timed = seconds > 0;
    state_->picture_seconds = picture_seconds > 0 ? picture_seconds : seconds;
    if (state_->timed)
        state_->deadline = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
    state_->memory_limit = memory;
    state_->outer = t_watch;
    t_watch = state_.get();
}

PageWatch::~PageWatch() { t_watch = state_->outer; }

bool PageWatch::stopped() const { return state_->stopped; }
bool PageWatch::timed_out() const { return state_->timed_out; }
bool PageWatch::exceeded() const { return state_->exceeded; }

void forget_decoded_pictures()
{
    let_go([](fz_context* c) { fz_empty_store(c); });
}

PageTooSlow::PageTooSlow(const QString& detail)
    : MupdfError(FZ_ERROR_LIMIT,
                 QStringLiteral("This page can't be shown: it takes longer to draw than this program allows."), detail)
{
}

namespace {

// Whether a timed watch is on this thread: only then are pictures judged before decoding.
bool pictures_watched()
{
    for (PageWatch::State* w = t_watch; w; w = w->outer)
        if (w->timed)
            return true;
    return false;
}

// Whether the work on this thread was asked to stop; the watch asked says so.
bool stop_asked()
{
    for (PageWatch::State* w = t_watch; w; w = w->outer) {
        if (w->stop && w->stop->load(std::memory_order_relaxed)) {
            w->stopped = true;
            return true;
        }
    }
    return false;
}

// Whether this thread's watches refuse a picture that takes `seconds` to decode; the watch
// that refuses it ends as if its time were up.
bool refuse_picture(double seconds)
{
    for (PageWatch::State* w = t_watch; w; w = w->outer) {
        if (w->timed && seconds > w->picture_seconds) {
            w->timed_out = true;
            return true;
        }
    }
    return false;
}

// A decoder's output, counted against the page budgets of the thread that reads it. Its
// bytes are handed on from the decoder's own buffer, never copied.
struct CountedStream {
    fz_stream* inner;
};

// MuPDF calls this inside its own try blocks: it reports with fz_throw and nothing else.
int next_counted(fz_context* c, fz_stream* stm, size_t max)
{
    auto* s = static_cast<CountedStream*>(stm->state);
    const size_t n = fz_available(c, s->inner, max);
    if (n == 0)
        return EOF;
    for (PageBudget::State* b = t_budget; b; b = b->outer) {
        if (b->stop && b->stop->load(std::memory_order_relaxed)) {
            b->stopped = true;
            fz_throw(c, FZ_ERROR_ABORT, "page drawing stopped");
        }
        b->decoded += n;
        if (b->decoded > b->limits.decoded) {
            b->exceeded = true;
            fz_throw(c, FZ_ERROR_LIMIT, "page expands past %zu bytes", b->limits.decoded);
        }
    }
    for (PageWatch::State* w = t_watch; w; w = w->outer) {
        if (w->stop && w->stop->load(std::memory_order_relaxed)) {
            w->stopped = true;
            fz_throw(c, FZ_ERROR_ABORT, "page work stopped");
        }
        if (w->timed && std::chrono::steady_clock::now() > w->deadline) {
            w->timed_out = true;
            fz_throw(c, FZ_ERROR_LIMIT, "page work took too long");
        }
    }
    stm->rp = s->inner->rp;
    stm->wp = s->inner->rp + n;
    s->inner->rp += n;
    stm->pos += int64_t(n);
    return *stm->rp++;
}

void drop_counted(fz_context* c, void* state)
{
    auto* s = static_cast<CountedStream*>(state);
    fz_drop_stream(c, s->inner);
    fz_free(c, s);
}

// Takes `inner` (dropped when this can't be made).
fz_stream* counted_stream(fz_context* c, fz_stream* inner)
{
    if (!inner)
        return inner;
    CountedStream* s = nullptr;
    fz_var(s);
    fz_try(c) {
        s = static_cast<CountedStream*>(fz_calloc(c, 1, sizeof(CountedStream)));
        s->inner = inner;
    }
    fz_catch(c) {
        fz_drop_stream(c, inner);
        fz_rethrow(c);
    }
    return fz_new_stream(c, s, next_counted, drop_counted);
}

}  // namespace

}  // namespace vivuruzoriz::mupdf

// The decoders that can expand a small stream many times over, wrapped at link time
// (--wrap): whatever opens them (page contents, fonts, pictures) reads through a count.
extern "C" {
fz_stream* __real_fz_open_flated(fz_context* ctx, fz_stream* chain, int window_bits);
fz_stream* __real_fz_open_lzwd(fz_context* ctx, fz_stream* chain, int early_change, int min_bits, int reverse_bits,
                               int old_tiff);
fz_stream* __real_fz_open_faxd(fz_context* ctx, fz_stream* chain, int k, int end_of_line, int encoded_byte_align,
                               int columns, int rows, int end_of_block, int black_is_1);
fz_stream* __real_fz_open_dctd(fz_context* ctx, fz_stream* chain, int color_transform, int invert_cmyk, int l2factor,
                               fz_stream* jpegtables);
fz_stream* __real_fz_open_jbig2d(fz_context* ctx, fz_stream* chain, fz_jbig2_globals* globals, int embedded);
fz_pixmap* __real_fz_load_jpx(fz_context* ctx, const unsigned char* data, size_t size, fz_colorspace* cs);

fz_stream* __wrap_fz_open_flated(fz_context* ctx, fz_stream* chain, int window_bits)
{
    return vivuruzoriz::mupdf::counted_stream(ctx, __real_fz_open_flated(ctx, chain, window_bits));
}

fz_stream* __wrap_fz_open_lzwd(fz_context* ctx, fz_stream* chain, int early_change, int min_bits, int reverse_bits,
                               int old_tiff)
{
    return vivuruzoriz::mupdf::counted_stream(
        ctx, __real_fz_open_lzwd(ctx, chain, early_change, min_bits, reverse_bits, old_tiff));
}

fz_stream* __wrap_fz_open_faxd(fz_context* ctx, fz_stream* chain, int k, int end_of_line, int encoded_byte_align,
                               int columns, int rows, int end_of_block, int black_is_1)
{
    return vivuruzoriz::mupdf::counted_stream(
        ctx, __real_fz_open_faxd(ctx, chain, k, end_of_line, encoded_byte_align, columns, rows, end_of_block,
                                 black_is_1));
}

fz_stream* __wrap_fz_open_dctd(fz_context* ctx, fz_stream* chain, int color_transform, int invert_cmyk, int l2factor,
                               fz_stream* jpegtables)
{
    return vivuruzoriz::mupdf::counted_stream(
        ctx, __real_fz_open_dctd(ctx, chain, color_transform, invert_cmyk, l2factor, jpegtables));
}

// jbig2dec decodes a region whole, in one call, once its data is in; under a timed watch
// the data is read first and the sizes it declares judged before the decoder sees any of it.
fz_stream* __wrap_fz_open_jbig2d(fz_context* ctx, fz_stream* chain, fz_jbig2_globals* globals, int embedded)
{
    using namespace vivuruzoriz::mupdf;
    if (!pictures_watched())
        return counted_stream(ctx, __real_fz_open_jbig2d(ctx, chain, globals, embedded));
    if (stop_asked())
        fz_throw(ctx, FZ_ERROR_ABORT, "page work stopped");
    fz_buffer* data = fz_read_all(ctx, chain, 0);
    fz_stream* whole = nullptr;
    fz_stream* decoded = nullptr;
    fz_var(whole);
    fz_var(decoded);
    fz_try(ctx) {
        unsigned char* bytes = nullptr;
        const size_t n = fz_buffer_storage(ctx, data, &bytes);
        const double seconds = jbig2_decode_seconds(bytes, n, embedded != 0);
        if (refuse_picture(seconds))
            fz_throw(ctx, FZ_ERROR_LIMIT, "JBIG2 picture would take %.0f s to decode", seconds);
        whole = fz_open_buffer(ctx, data);
        decoded = __real_fz_open_jbig2d(ctx, whole, globals, embedded);
    }
    fz_always(ctx) {
        fz_drop_stream(ctx, whole);
        fz_drop_buffer(ctx, data);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
    return counted_stream(ctx, decoded);
}

// OpenJPEG decodes the whole picture in one call.
fz_pixmap* __wrap_fz_load_jpx(fz_context* ctx, const unsigned char* data, size_t size, fz_colorspace* cs)
{
    using namespace vivuruzoriz::mupdf;
    if (pictures_watched()) {
        if (stop_asked())
            fz_throw(ctx, FZ_ERROR_ABORT, "page work stopped");
        const double seconds = jpx_decode_seconds(data, size);
        if (refuse_picture(seconds))
            fz_throw(ctx, FZ_ERROR_LIMIT, "JPEG 2000 picture would take %.0f s to decode", seconds);
    }
    return __real_fz_load_jpx(ctx, data, size, cs);
}
}

namespace vivuruzoriz::mupdf {

namespace detail {

namespace {

void run_guarded_in(fz_context* c, Block block, BlockCall* block_call, Block cleanup, BlockCall* cleanup_call)
{
    int code = 0;
    fz_var(code);
    char message[512];
    message[0] = 0;
    fz_try(c) {
        block(c, block_call);
    }
    fz_always(c) {
        if (cleanup)
            cleanup(c, cleanup_call);
    }
    fz_catch(c) {
        code = fz_caught(c);
        if (code == 0)
            code = FZ_ERROR_GENERIC;
        std::strncpy(message, fz_caught_message(c), sizeof(message) - 1);
        message[sizeof(message) - 1] = 0;
        fz_report_error(c);
    }
    // MuPDF's try level is popped by now: the block's own C++ failure goes first, as it
    // ended the block.
    if (block_call->error)
        std::rethrow_exception(block_call->error);
    if (code) {
        const QString detail = QString::fromUtf8(message);
        throw MupdfError(code, library_error_sentence(code, detail), detail);
    }
    if (cleanup && cleanup_call->error)
        std::rethrow_exception(cleanup_call->error);
}

// MuPDF's full write marks the objects it keeps by recursion, one level for each object
// reached only through the one before it: a flat chain of 120,000 bookmarks (/Next after
// /Next) takes about 10 MB of stack, about 30 MB under AddressSanitizer, and a thread
// usually has 8 MB. A gigabyte holds over ten million such links (four million under the
// sanitizer); the system only reserves it and commits the pages the recursion touches.
// Largest first: a process short of address space (a memory limit) may still get a smaller
// one, and the smallest is still eight times an ordinary thread's stack. The caller's own
// stack is never used instead: a long chain of objects overflows it.
constexpr std::array<std::size_t, 5> DEEP_STACK_BYTES{std::size_t(1) << 30, std::size_t(512) << 20,
                                                      std::size_t(256) << 20, std::size_t(128) << 20,
                                                      std::size_t(64) << 20};

// One guarded block run on a thread of its own, with the calling thread's context: the
// caller waits for it, so the context and the documents are still used by one thread at a
// time. The caller's page bounds and log subject go with the work.
struct DeepRun {
    fz_context* c;
    Block block;
    BlockCall* block_call;
    Block cleanup;
    BlockCall* cleanup_call;
    PageBudget::State* budget;
    PageWatch::State* watch;
    QString subject;
    std::exception_ptr error;
};

void* run_deep(void* arg) noexcept
{
    auto* run = static_cast<DeepRun*>(arg);
    t_budget = run->budget;
    t_watch = run->watch;
    try {
        std::optional<LogSubject> subject;
        if (!run->subject.isEmpty())
            subject.emplace(run->subject);
        run_guarded_in(run->c, run->block, run->block_call, run->cleanup, run->cleanup_call);
    } catch (...) {
        run->error = std::current_exception();
    }
    t_budget = nullptr;
    t_watch = nullptr;
    return nullptr;
}

}  // namespace

void run_guarded(Block block, BlockCall* block_call, Block cleanup, BlockCall* cleanup_call)
{
    run_guarded_in(ctx(), block, block_call, cleanup, cleanup_call);
}

void run_guarded_deep(Block block, BlockCall* block_call, Block cleanup, BlockCall* cleanup_call)
{
    DeepRun run{ctx(), block, block_call, cleanup, cleanup_call, t_budget, t_watch, LogSubject::current(), {}};
    pthread_t thread;
    int made = EAGAIN;
    for (const std::size_t bytes : DEEP_STACK_BYTES) {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            continue;
        made = pthread_attr_setstacksize(&attr, bytes);
        if (made == 0)
            made = pthread_create(&thread, &attr, run_deep, &run);
        pthread_attr_destroy(&attr);
        if (made == 0)
            break;
    }
    // Neither the block nor its cleanup has run.
    if (made != 0)
        throw MupdfError(FZ_ERROR_SYSTEM, QStringLiteral("There isn't enough memory to do this. Close other "
                                                         "documents or programs, then try again."));
    pthread_join(thread, nullptr);
    if (run.error)
        std::rethrow_exception(run.error);
}

void run_as_guarded_block(const std::function<void()>& inside, const std::function<void()>& cleanup)
{
    if (cleanup)
        guarded([&](fz_context*) { inside(); }, [&](fz_context*) { cleanup(); });
    else
        guarded([&](fz_context*) { inside(); });
}

}  // namespace detail

fz_pixmap* png_ready_pixmap(fz_context* c, fz_pixmap* pix)
{
    fz_colorspace* cs = fz_pixmap_colorspace(c, pix);
    const int colorants = fz_pixmap_colorants(c, pix);
    if (colorants > 3 || (colorants == 3 && !fz_colorspace_is_rgb(c, cs)) ||
        (colorants == 1 && cs && !fz_colorspace_is_gray(c, cs)))
        return fz_convert_pixmap(c, pix, fz_device_rgb(c), nullptr, nullptr, fz_default_color_params,
                                 fz_pixmap_alpha(c, pix));
    return nullptr;
}

QByteArray take_buffer(fz_buffer* buf)
{
    if (!buf)
        return {};
    fz_context* c = ctx();
    unsigned char* data = nullptr;
    const size_t n = fz_buffer_storage(c, buf, &data);
    QByteArray out(reinterpret_cast<const char*>(data), qsizetype(n));
    fz_drop_buffer(c, buf);
    return out;
}

}  // namespace vivuruzoriz::mupdf
