#pragma once
// How long the decoders that can't be stopped once they run take for a picture, judged from
// the sizes its data declares before any of it is decoded. Plain byte reading; the page
// budget in the MuPDF layer is its one user, hence that layer's namespace.
#include <cstddef>

namespace vivuruzoriz::mupdf {

// Seconds a slow machine takes to decode JBIG2 data (`embedded`: the form PDF streams hold,
// without the file header): its page and every region it declares. 0 when nothing can be
// read from it (the decoder itself then says what is wrong).
double jbig2_decode_seconds(const unsigned char* data, std::size_t size, bool embedded) noexcept;

// The same for a JPEG 2000 picture (a JP2 file or a bare codestream): its components'
// declared pixels and its compressed bytes.
double jpx_decode_seconds(const unsigned char* data, std::size_t size) noexcept;

}  // namespace vivuruzoriz::mupdf
