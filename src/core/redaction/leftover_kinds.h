#pragma once
// What the PDF reference calls a comment and a script, for the check of a written file. It
// is written from the reference, not from the code that removes them, so that a kind the
// removal leaves out is still found.
#include "core/mupdf/object.h"

namespace vivuruzoriz {

// An annotation other than a link, a form widget or a pop-up (which only shows its
// parent's text): notes, markup, drawings, stamps, redaction marks, media, anything newer.
bool is_comment_annotation(const mupdf::Obj& dict);

// The script entries written in one dictionary: trigger actions (/AA) that hold any, and a
// /JS (a JavaScript action's or a rendition's) holding code as a string or a stream.
int script_entries(const mupdf::Obj& dict);

}  // namespace vivuruzoriz
