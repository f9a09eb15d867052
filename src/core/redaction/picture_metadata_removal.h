#pragma once
// Taking the metadata out of pictures without touching their pixels: the segments and boxes
// of a JPEG or JPEG 2000 file that describe it are dropped, those its decoder reads (the
// JFIF and Adobe headers, the colour profile, the image data) are copied byte for byte. A
// picture is never decoded and coded again.
#include "core/mupdf/document.h"

#include <QByteArray>

#include <optional>

namespace vivuruzoriz {

// The JPEG without its EXIF, XMP, IPTC, comment and other application segments; none when
// it has none or isn't a JPEG this can walk.
std::optional<QByteArray> jpeg_without_metadata(const QByteArray& jpeg);

// The JPEG 2000 file (or bare codestream) without its XML, UUID, label and association
// boxes and without the codestream's main-header comments; none when it has none.
std::optional<QByteArray> jpx_without_metadata(const QByteArray& jpx);

// Every JPEG and JPEG 2000 picture stream of the document loses its metadata; returns the
// number of pictures changed.
int remove_picture_metadata(mupdf::Document& doc);

}  // namespace vivuruzoriz
