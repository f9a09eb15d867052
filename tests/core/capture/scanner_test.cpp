#include "core/base/errors.h"
#include "core/capture/scanner.h"
#include "core/mupdf/document.h"

#include "pdf_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::test;

namespace {

// A small PNG of a text page, drawn by mutool from a PDF.
QString png_page(const QString& folder, const QString& name, int dpi)
{
    QTemporaryDir dir;
    const QString pdf = write_file(dir, QStringLiteral("p.pdf"), numbered_pdf(1));
    const QString png = QDir(folder).filePath(name);
    EXPECT_EQ(run_tool(mutool_path(), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-r"),
                                       QString::number(dpi), QStringLiteral("-o"), png, pdf}),
              0);
    return png;
}

TEST(Scanning, NamesScansInTurn)
{
    QTemporaryDir dir;
    EXPECT_EQ(QFileInfo(scanning::next_scan_path(dir.path())).fileName(), QStringLiteral("scan-001.png"));
    write_file(dir, QStringLiteral("scan-001.png"), "x");
    write_file(dir, QStringLiteral("scan-003.png"), "x");
    EXPECT_EQ(QFileInfo(scanning::next_scan_path(dir.path())).fileName(), QStringLiteral("scan-002.png"));
}

TEST(Scanning, ScansBecomeOnePdfAndTheFolderGoes)
{
    for (const bool letter : {false, true}) {
        const QString folder = scanning::make_scan_folder();
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("vivuruzoriz-scan-")));
        // 36 dpi of a Letter page: 306 x 396 pixels, a page of 306 x 396 points at 72 dpi.
        const QStringList pages{png_page(folder, QStringLiteral("scan-001.png"), 36),
                                png_page(folder, QStringLiteral("scan-002.png"), 36)};
        const auto pdf = scanning::scans_as_pdf(pages, letter);
        ASSERT_TRUE(pdf);
        const mupdf::Document doc = mupdf::Document::open_bytes(*pdf);
        EXPECT_EQ(doc.page_count(), 2);
        const QRectF page = doc.page_bounds(0);
        EXPECT_EQ(page.size(), letter ? QSizeF(612, 792) : QSizeF(306, 396)) << letter;
        EXPECT_FALSE(QFileInfo::exists(folder));
    }
    EXPECT_EQ(scanning::scans_as_pdf({}, false), std::nullopt);

    // A picture that isn't one: the combine error, and still no folder left.
    const QString folder = scanning::make_scan_folder();
    QFile bad(QDir(folder).filePath(QStringLiteral("scan-001.png")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    EXPECT_THROW(scanning::scans_as_pdf({bad.fileName()}, false), PdfError);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(Scanning, NoScannerOffWindows)
{
#ifndef Q_OS_WIN
    try {
        scanning::system_scanner();
        ADD_FAILURE() << "a scanner off Windows";
    } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Scanning is only available on Windows."));
    }
#endif
}

}  // namespace
