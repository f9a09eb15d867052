#pragma once
// What pictures say about themselves: the metadata a JPEG, JPEG 2000 or PNG file carries
// beside its pixels (EXIF with its text tags, XMP, IPTC, comments, PNG text chunks), read
// from a written file for the redaction check. Written apart from the code that removes it,
// so what the removal misses is still found here.
#include "core/mupdf/document.h"
#include "core/redaction/held_texts.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vivuruzoriz {

struct PictureMetadata {
    QString kind;  // "EXIF", "XMP", "IPTC", "comment", "colour profile", …
    QString text;  // what it says, decoded; may be empty (GPS places are numbers)
    // The colour profile and the JFIF and Adobe headers are part of how the pixels decode.
    bool needed_to_decode = false;
};

// The metadata of one picture file; nothing for bytes that are no JPEG, JPEG 2000 or PNG.
QList<PictureMetadata> picture_file_metadata(const QByteArray& file);

// The texts of every picture's metadata in the document (picture streams and attached
// picture files), each named as the report names its holder ("metadata of a picture on
// page 1").
QList<HeldText> picture_metadata_texts(const mupdf::Document& doc);

// Pictures drawn by the document (JPEG and JPEG 2000 streams) that still hold metadata that
// isn't needed to decode them.
int pictures_with_metadata(const mupdf::Document& doc);

}  // namespace vivuruzoriz
