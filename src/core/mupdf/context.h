#pragma once
// The MuPDF layer: the only code that calls fz_/pdf_ functions. Public headers here
// never include MuPDF; they forward-declare its types so the rest of core stays clean.
#include "core/document/errors.h"

#include <cstddef>

struct fz_context;

namespace vivuruzoriz::mupdf {

// MuPDF's own failure, translated after the catch. code is MuPDF's error code. A failure
// MuPDF reported carries a plain sentence for its kind and MuPDF's words as the detail.
class MupdfError : public PdfError {
public:
    MupdfError(int code, const QString& message, const QString& detail = {})
        : PdfError(message, detail), code_(code) {}
    int code() const noexcept { return code_; }
    // MuPDF's words when it gave them, else the sentence: for messages that quote the reason.
    const QString& reason() const noexcept { return detail().isEmpty() ? message() : detail(); }
    bool is_aborted() const noexcept;

private:
    int code_;
};

// The sentence users see for a failure MuPDF reported with `code`.
QString library_error_sentence(int code);

// This thread's context, cloned from the one base context of the process.
fz_context* ctx();

// Everything MuPDF allocates counts against one cap (half the machine's memory, 1 to
// 8 GiB): past it an allocation fails with MuPDF's out-of-memory error.
std::size_t memory_cap();
std::size_t memory_in_use();
// For a process that must keep MuPDF smaller than that.
void set_memory_cap(std::size_t bytes);

// MuPDF's version string, for the about box and self-test.
const char* version();

}  // namespace vivuruzoriz::mupdf
