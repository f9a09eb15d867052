#pragma once
// Inline pictures (BI ... ID ... EI) turned into picture objects drawn with Do, so that the
// picture step resamples and recompresses them like any other picture.
#include "core/mupdf/document.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

namespace vivuruzoriz::optimize {

// The picture object dictionary an inline picture's dictionary stands for: keys, filter
// and colour space names written out, colour spaces named in the resources looked up.
// None when a named colour space isn't there.
std::optional<mupdf::Obj> picture_dict_from_inline(mupdf::Document& doc, const mupdf::Obj& inline_dict,
                                                   const mupdf::Obj& resources);

// The appearance streams of the page's annotations that MuPDF's rewriter goes through:
// the streams the appearance dictionaries name directly.
QList<mupdf::Obj> appearance_streams(const mupdf::Obj& page);

// How many pages draw each content stream object (by number).
QHash<int, int> content_stream_uses(const mupdf::Document& doc);

// Turns the inline pictures of the page's content streams, of its annotations' appearance
// streams, and of the forms with their own resources that these draw, into picture
// objects. A picture that can't be turned, or whose object wouldn't decode to the same
// pixels, stays inline; so do those of content streams that several pages draw (`uses`),
// whose resources may differ. Returns how many were turned.
int inline_pictures_to_objects(mupdf::Document& doc, int page, const QHash<int, int>& uses);

}  // namespace vivuruzoriz::optimize
