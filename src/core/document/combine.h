#pragma once
// Several PDFs, other documents and pictures written, in order, into one new PDF.
#include "core/base/errors.h"
#include "core/mupdf/document.h"

#include "core/base/progress.h"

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
// Larger pictures are refused rather than decoded.
inline constexpr double MAX_IMAGE_PAGE_PIXELS = 200'000'000;  // named in the refusal

struct CombineOptions {
    // "image": each picture gets a page of its own size; "letter" or "a4": each picture is
    // fitted onto a page of that paper.
    QString image_page = QStringLiteral("image");
    // Passwords by path as listed: two files of one name in different folders are
    // different files.
    QMap<QString, QString> passwords;
    // Damaged files, by path as listed, that the user agreed to take as repaired.
    QStringList repaired_accepted;
};

// A listed PDF needs a password that options don't hold (or hold wrongly); the message
// names the file, path() says which of the listed files it is.
class CombinePasswordRequired : public PasswordRequired {
public:
    CombinePasswordRequired(const QString& message, const QString& path) : PasswordRequired(message), path_(path) {}
    const QString& path() const noexcept { return path_; }

private:
    QString path_;
};

// Listed PDFs that were damaged and were read only after a repair, which options don't
// accept yet; paths() in list order. Nothing was written.
class CombineInputsRepaired : public PdfError {
public:
    CombineInputsRepaired(const QString& message, const QStringList& paths) : PdfError(message), paths_(paths) {}
    const QStringList& paths() const noexcept { return paths_; }

private:
    QStringList paths_;
};

bool is_image(const QString& path);

// Writes the files into a new PDF at target and returns its page count. Throws PdfError
// ("Canceled." when progress cancels), CombinePasswordRequired or CombineInputsRepaired
// before the target is touched.
int combine_files(const QStringList& files, const QString& target, const CombineOptions& options = {},
                  const Progress& progress = {});

}  // namespace vivuruzoriz
