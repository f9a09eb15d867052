#pragma once
// Several PDFs, other documents and pictures written, in order, into one new PDF.
#include "core/mupdf/document.h"

#include "core/pages/progress.h"

#include <QMap>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <functional>

namespace vivuruzoriz {

// Files treated as pictures (lower-case extensions with the dot).
extern const QStringList IMAGE_SUFFIXES;
// Paper sizes a picture can be fitted onto, by key.
extern const QMap<QString, QSizeF> PAPER;

struct CombineOptions {
    // "image": each picture gets a page of its own size; "letter" or "a4": each picture is
    // fitted onto a page of that paper.
    QString image_page = QStringLiteral("image");
    // Passwords by file name (without its folder).
    QMap<QString, QString> passwords;
};


bool is_image(const QString& path);

// The pages of a picture file (every frame of a multi-frame TIFF) as a new PDF; paper is
// "image" or a key of PAPER. Throws PdfError.
mupdf::Document _image_pages(const QString& path, const QString& paper);

// Writes the files into a new PDF at target and returns its page count. Throws PdfError
// ("Canceled." when progress cancels) or PasswordRequired before the target is touched.
int combine_files(const QStringList& files, const QString& target, const CombineOptions& options = {},
                  const Progress& progress = {});

}  // namespace vivuruzoriz
