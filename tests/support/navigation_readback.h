#pragma once
// A PDF's bookmarks, links and named destinations as qpdf and poppler's pdfinfo read them,
// so tests of what the program writes never rely on MuPDF reading its own output.
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace vivuruzoriz::test {

struct Navigation {
    // One line per bookmark in outline order: two blanks per level, the title, "@" and the
    // 1-based page it leads to ("@-" when none).
    QStringList outline;
    // Per page, one entry per link: "#name" for a named destination, "p3" for an explicit
    // one (the page, 1-based, or "p?" when it is not a page of the file), "other" otherwise.
    QList<QStringList> links;
    // pdfinfo -dests: named destination -> 1-based page.
    QMap<QString, int> dests;
    // Links whose named destination pdfinfo does not list or whose page is not in the file.
    QStringList dead_links() const;
};

// Reads path with `qpdf --json` and `pdfinfo -dests`; none with the reason in *why when
// either tool is missing or can't read the file.
std::optional<Navigation> read_navigation(const QString& path, QString* why);
// `qpdf --check` passes without warnings; its output in *out.
bool qpdf_checks(const QString& path, QString* out);

}  // namespace vivuruzoriz::test
