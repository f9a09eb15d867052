#pragma once
// Installed fonts for what a file names but doesn't carry. MuPDF draws a missing font with
// its own Latin stand-ins (and Droid Sans Fallback for the CJK orderings); a missing font
// whose codes are the original font's glyph numbers, with the characters known only from
// its ToUnicode map, is drawn instead with an installed font that has those characters.

struct fz_context;

namespace vivuruzoriz::mupdf {

// Once, on the base context (clones share it).
void install_system_font_loader(fz_context* ctx);

}  // namespace vivuruzoriz::mupdf
