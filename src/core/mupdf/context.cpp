#include "core/mupdf/guard.h"

#include <QString>

#include <array>
#include <cstring>
#include <mutex>

namespace vivuruzoriz::mupdf {
namespace {

std::array<std::mutex, FZ_LOCK_MAX> g_locks;

void lock_fn(void*, int lock) { g_locks[std::size_t(lock)].lock(); }
void unlock_fn(void*, int lock) { g_locks[std::size_t(lock)].unlock(); }

fz_locks_context g_locks_context{nullptr, lock_fn, unlock_fn};

// MuPDF with colour management allows only one base context per process; it lives
// until the process ends so that no clone ever outlives it.
fz_context* base_context()
{
    static fz_context* base = [] {
        fz_context* c = fz_new_context(nullptr, &g_locks_context, FZ_STORE_DEFAULT);
        if (!c)
            return c;
        int failed = 0;
        fz_try(c) {
            fz_register_document_handlers(c);
        }
        fz_catch(c) {
            failed = 1;
            fz_ignore_error(c);
        }
        if (failed)
            return static_cast<fz_context*>(nullptr);
        // Warnings go nowhere; errors reach the user through exceptions.
        fz_set_warning_callback(c, nullptr, nullptr);
        fz_set_error_callback(c, nullptr, nullptr);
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

}  // namespace

bool MupdfError::is_aborted() const noexcept { return code_ == FZ_ERROR_ABORT; }

fz_context* ctx()
{
    thread_local ThreadContext local;
    if (!local.ctx) {
        fz_context* base = base_context();
        if (!base)
            throw PdfError(QStringLiteral("The PDF library could not be started."));
        local.ctx = fz_clone_context(base);
        if (!local.ctx)
            throw PdfError(QStringLiteral("The PDF library could not be started."));
    }
    return local.ctx;
}

const char* version() { return FZ_VERSION; }

namespace detail {

void run_guarded(Block block, void* block_data, Block cleanup, void* cleanup_data)
{
    fz_context* c = ctx();
    int code = 0;
    char message[512];
    message[0] = 0;
    fz_try(c) {
        block(c, block_data);
    }
    fz_always(c) {
        if (cleanup)
            cleanup(c, cleanup_data);
    }
    fz_catch(c) {
        code = fz_caught(c);
        if (code == 0)
            code = FZ_ERROR_GENERIC;
        std::strncpy(message, fz_caught_message(c), sizeof(message) - 1);
        message[sizeof(message) - 1] = 0;
        fz_report_error(c);
    }
    if (code)
        throw MupdfError(code, QString::fromUtf8(message));
}

}  // namespace detail
}  // namespace vivuruzoriz::mupdf
