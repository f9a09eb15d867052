#pragma once
// The MuPDF layer: the only code that calls fz_/pdf_ functions. Public headers here
// never include MuPDF; they forward-declare its types so the rest of core stays clean.
#include "core/document/errors.h"

struct fz_context;

namespace vivuruzoriz::mupdf {

// MuPDF's own failure, translated after the catch. code is MuPDF's error code.
class MupdfError : public PdfError {
public:
    MupdfError(int code, const QString& message) : PdfError(message), code_(code) {}
    int code() const noexcept { return code_; }
    bool is_aborted() const noexcept;

private:
    int code_;
};

// This thread's context, cloned from the one base context of the process.
fz_context* ctx();

// MuPDF's version string, for the about box and self-test.
const char* version();

}  // namespace vivuruzoriz::mupdf
