#pragma once
// Checks that the libraries this build links and the data files it ships really work:
// each returns a note for the self-test report or throws.
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace vivuruzoriz::checks {

// A check that ran and found its component not working.
class CheckFailed : public std::runtime_error {
public:
    explicit CheckFailed(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Data files that are missing or unreadable, named relative to the resources folder.
class MissingFiles : public std::runtime_error {
public:
    explicit MissingFiles(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The program's own font files, relative to the resources folder.
const QStringList& program_fonts();

// Makes a one-page PDF with text in a standard font, writes it, opens the bytes again
// and renders the page: the text must come out as dark pixels.
QString check_mupdf();
// A SHA-256 known answer through OpenSSL's digest interface.
QString check_openssl();
// Cuts one of the program's fonts down to a few letters.
QString check_font_subsetter(const QString& resources_dir);
// The time-zone database answers for a zone with summer time.
QString check_time_zones();
// Every data file is present and loads as what it is; the note is the folder.
QString check_data_files(const QString& resources_dir);
// Converts a small new PDF to PDF/A through Ghostscript and opens the copy; the note is
// Ghostscript's path.
QString check_ghostscript();

}  // namespace vivuruzoriz::checks
