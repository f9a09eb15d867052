#pragma once
// Scanning pages into PDF. The scanner itself is the platform's (Windows Image
// Acquisition on Windows); everything around it works on PNG files in a scan folder.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vivuruzoriz::scanning {

class Scanner {
public:
    virtual ~Scanner() = default;
    // The names of the scanners the system knows; empty on any failure.
    virtual QStringList scanners() = 0;
    // Shows the system's scan dialog and saves the page as a PNG in folder (next_scan_path),
    // or gives none when the user cancelled. Throws PdfError with the sentence to show.
    virtual std::optional<QString> scan_page(const QString& folder) = 0;
};

// What scanning commands say on a platform without a scanner interface.
inline const QString NO_SCANNING = QStringLiteral("Scanning isn't available on this system.");
// Whether this platform has the scanner interface the program speaks.
bool scanning_available();

// The platform's scanner. Throws PdfError "Scanning is only available on Windows." where
// there is none.
std::unique_ptr<Scanner> system_scanner();

// "scan-001.png", "scan-002.png", …: the first name not taken in folder.
QString next_scan_path(const QString& folder);
// A new "vivuruzoriz-scan-" folder in the system's temporary folder; throws PdfError.
QString make_scan_folder();
// The pages as one PDF ("scanned.pdf" in their folder), each on a Letter page inside an
// 18-point margin when letter is set, else on a page of its own size; gives its bytes. The
// folder with the pictures is removed afterwards, also when combining fails. None for no
// pages.
std::optional<QByteArray> scans_as_pdf(const QStringList& pages, bool letter);

}  // namespace vivuruzoriz::scanning
