#pragma once
// Appending a signature to a saved PDF as one incremental update: the field, its widget
// and appearance, and the signature value over everything but itself.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace vivuruzoriz::mupdf {

struct SignatureRequest {
    QString field_name;
    int page_index = 0;
    std::optional<QRectF> box;  // PDF user space, y upwards; none = invisible field
    QString reason;
    QString location;
    QString contact;
    QString appearance_text;     // lines joined by '\n'
    QByteArray background_image;  // encoded picture, or empty
    int docmdp = 0;               // DocMDP permission 1..3 of a certification, 0 = none
    qint64 signing_time = 0;      // seconds since the epoch, written as /M
    qsizetype max_signature_size = 8192;
    // Makes the DER signature over the bytes the byte range covers. May throw.
    std::function<QByteArray(const QByteArray&)> sign;
};

// MuPDF repaired the file while opening it: its original bytes can't take an update.
bool was_repaired(const Document& doc);

// The page's visible box (crop box within the media box), unrotated, in PDF user space.
QRectF page_visible_box(const Document& doc, int page_index);

// Writes source's bytes followed by the signed update into output (an existing, reserved
// file, overwritten). Throws MupdfError, or whatever request.sign throws.
void write_signature_update(const QString& source, const QString& output, const SignatureRequest& request);

}  // namespace vivuruzoriz::mupdf
