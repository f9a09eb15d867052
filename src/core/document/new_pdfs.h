#pragma once
// New PDFs (as bytes) from other files, pictures, text, or nothing at all.
#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace vivuruzoriz {

inline constexpr QSizeF LETTER{612.0, 792.0};
inline constexpr double MARGIN = 54.0;       // on every side of text pages
inline constexpr double TEXT_SIZE = 11.0;
inline constexpr double TEXT_LEADING = 1.3;  // line distance as a multiple of the size

// The extension with its dot, lower-cased; empty when the name has none.
QString extension_of(const QString& path);

// Extensions (lower case, with the dot) that can become a PDF.
extern const QStringList CONVERTIBLE;
// The open-dialog filter for files to convert (a shorter list than CONVERTIBLE accepts).
extern const QString FILE_FILTER;

// A ".pdf" as it is; any other convertible file converted. Throws PdfError.
QByteArray pdf_from_file(const QString& path);
// One page holding the picture at 96 pixels per inch, shrunk to fit Letter when larger.
QByteArray pdf_from_image(const QByteArray& data);
// Plain text laid out line by line on Letter pages.
QByteArray pdf_from_text(const QString& text);
// One empty page.
QByteArray blank_pdf(double width = LETTER.width(), double height = LETTER.height());

}  // namespace vivuruzoriz
