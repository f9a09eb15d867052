#pragma once
// Work on many files at once, without opening them as documents: turning files into PDFs
// and giving the scanned pages of many PDFs recognized text.
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/recognition/ocr.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz {

// The outcome for one input file.
struct BatchResult {
    QString source;
    std::optional<QString> output;  // none when the file failed
    QString error;                  // the failure, or a note on a file written anyway

    bool operator==(const BatchResult&) const = default;
};

// The user cancelled; files finished before stay written.
// Document formats MuPDF converts itself.
inline const QStringList MUPDF_SUFFIXES{".cbz", ".fb2", ".svg", ".txt", ".xps", ".epub", ".mobi", ".oxps"};
inline const QString NO_SCANNED_PAGES = QStringLiteral("no scanned pages: copied as it was");
inline const QString SIGNED_SKIPPED =
    QStringLiteral("digitally signed: left unchanged, since new text would break its signatures");

// name in folder when free, else the first free "{stem} ({n}){suffix}" with n = 2, 3, ...
QString unique_path(const QString& folder, const QString& name);

bool can_convert(const QString& path);
// One file as a PDF at target; image_page "image", "letter" or "a4". Throws PdfError. With
// note, says what the summary should tell of the file (a protected PDF copied as it was).
QString convert_to_pdf(const QString& source, const QString& target,
                       const QString& image_page = QStringLiteral("image"), QString* note = nullptr);
// Bookmarks from the printed table of contents of a PDF without any; returns how many.
int add_contents_bookmarks(const QString& path);

QList<BatchResult> create_multiple(const QStringList& files, const QString& folder, const Progress& progress = {},
                                   const QString& image_page = QStringLiteral("image"));
// Without a folder each input is replaced by its new version; signed PDFs are then left
// as they are.
QList<BatchResult> ocr_files(const QStringList& files, const std::optional<QString>& folder,
                             const QString& language = QStringLiteral("eng"), int dpi = ocr::DEFAULT_DPI,
                             const Progress& progress = {});

}  // namespace vivuruzoriz
