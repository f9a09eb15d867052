#pragma once
// A picture stream's data as its picture format stores it: the filters before the picture's
// own (a Flate wrapping of a JPEG) taken off, the picture's coding left as it is.
#include "core/mupdf/document.h"

#include <QByteArray>

#include <optional>

namespace vivuruzoriz::mupdf {

enum class PictureCoding { Jpeg, Jpx };

struct CodedPicture {
    PictureCoding coding = PictureCoding::Jpeg;
    QByteArray bytes;  // a JPEG file, or a JPEG 2000 file or codestream
};

// Stream object `num` when its last filter is DCTDecode or JPXDecode; none for other
// streams. Throws MupdfError when the stream can't be read.
std::optional<CodedPicture> coded_picture(const Document& doc, int num);

}  // namespace vivuruzoriz::mupdf
