#include "ui/shell/self_test.h"

#include "core/storage/app_info.h"
#include "core/diagnostics/component_checks.h"
#include "core/diagnostics/self_test_report.h"

#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QPainter>
#include <QPrinterInfo>
#include <QSvgRenderer>
#include <QVersionNumber>

#include <cstdio>

namespace vivuruzoriz::self_test {
namespace {

QString executable_path() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// Plugin folders Qt would search: its own and those named in QT_PLUGIN_PATH.
QStringList plugin_folders()
{
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    for (const QString& extra : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << extra;
    return folders;
}

QStringList plugins(const QString& kind)
{
    QStringList names;
    for (const QString& folder : plugin_folders())
        for (const QString& file : QDir(QDir(folder).filePath(kind)).entryList({QStringLiteral("*.so")}, QDir::Files))
            names << QFileInfo(file).completeBaseName();
    return names;
}

QString check_qt_widgets()
{
    const QVersionNumber built = QVersionNumber::fromString(QStringLiteral(QT_VERSION_STR));
    const QVersionNumber running = QVersionNumber::fromString(QString::fromLatin1(qVersion()));
    if (running.majorVersion() != built.majorVersion() || running.minorVersion() < built.minorVersion())
        throw checks::CheckFailed(
            QStringLiteral("built for Qt %1 but running with Qt %2").arg(built.toString(), running.toString()));
    const QStringList platforms = plugins(QStringLiteral("platforms"));
    if (!platforms.contains(QStringLiteral("libqxcb")) && !platforms.contains(QStringLiteral("libqwayland")))
        throw checks::CheckFailed(QStringLiteral("no desktop platform plugin (xcb or wayland) in %1")
                                      .arg(plugin_folders().join(QStringLiteral(", "))));
    return QStringLiteral("Qt %1").arg(running.toString());
}

QString check_qt_svg()
{
    QSvgRenderer svg(QByteArrayLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                                       "<rect width='16' height='16' fill='#2a6bd1'/></svg>"));
    if (!svg.isValid())
        throw checks::CheckFailed(QStringLiteral("a plain SVG drawing didn't load"));
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        svg.render(&painter);
    }
    if (QColor(image.pixel(8, 8)) != QColor(0x2a, 0x6b, 0xd1))
        throw checks::CheckFailed(QStringLiteral("a plain SVG drawing rendered wrong"));
    return {};
}

QString check_qt_print_support()
{
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    if (plugins(QStringLiteral("printsupport")).isEmpty())
        throw checks::CheckFailed(QStringLiteral("no print support plugin in %1")
                                      .arg(plugin_folders().join(QStringLiteral(", "))));
    return QStringLiteral("%1 printer(s)").arg(printers.size());
}

bool is_pdf_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(5) == "%PDF-";
}

}  // namespace

QString default_report_path() { return QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-self-test.txt")); }

QString resources_folder() { return QFileInfo(executable_path()).dir().filePath(QStringLiteral("resources")); }

void add_checks(SelfTestReport& report, const QString& resources_dir)
{
    report.check(QStringLiteral("import MuPDF"), checks::check_mupdf);
    report.check(QStringLiteral("import Qt Widgets"), check_qt_widgets);
    report.check(QStringLiteral("import Qt SVG"), check_qt_svg);
    report.check(QStringLiteral("import Qt Print Support"), check_qt_print_support);
    report.check(QStringLiteral("import poppler"), checks::check_second_parser);
    report.check(QStringLiteral("import OpenCV"), checks::check_opencv);
    report.check(QStringLiteral("import OpenSSL"), checks::check_openssl);
    report.check(QStringLiteral("import TIFF (libtiff)"), checks::check_tiff);
    report.check(QStringLiteral("import JPEG 2000 (OpenJPEG)"), checks::check_jpeg2000);
    report.check(QStringLiteral("Certificate path validator"), checks::check_certificate_paths);
    report.check(QStringLiteral("Trusted CA certificates (updates and timestamps)"), [] { return checks::check_ca_bundle(); });
    report.check(QStringLiteral("import HarfBuzz subsetter"), [&] { return checks::check_font_subsetter(resources_dir); });
    report.check(QStringLiteral("import Excel workbook writer (libxlsxwriter)"), checks::check_excel_writer);
    report.check(QStringLiteral("import PowerPoint writer (libarchive)"), checks::check_powerpoint_writer);
    report.check(QStringLiteral("import spelling checker (Hunspell)"), checks::check_spelling_checker);
    report.check(QStringLiteral("import PKCS#11 client"), checks::check_pkcs11_client);
    report.check(QStringLiteral("import ONNX Runtime"), checks::check_onnx_runtime);
    report.check(QStringLiteral("import time-zone database"), checks::check_time_zones);
    report.check(QStringLiteral("Program data files"), [&] { return checks::check_data_files(resources_dir); });
    report.check(QStringLiteral("Export to Word (MuPDF Word writer)"), checks::check_word_writer);
    report.check(QStringLiteral("Signing (MuPDF and OpenSSL)"), checks::check_signing);
    report.check(QStringLiteral("OCR (Tesseract language files)"), checks::check_ocr);
    report.check(QStringLiteral("Check Spelling word list"), checks::check_spelling_word_list);
    report.check(QStringLiteral("Ghostscript (PDF/A conversion)"), checks::check_ghostscript);
    report.check(QStringLiteral("import espeak-ng"), checks::check_espeak);
    report.check(QStringLiteral("Text to phonemes (espeak-ng)"), checks::check_phonemes);
    report.check(QStringLiteral("import PortAudio"), checks::check_audio_output);
    report.check(QStringLiteral("Read Out Loud: system voice (espeak-ng)"), checks::check_system_voice);
    report.check(QStringLiteral("Read Out Loud: Piper voice"), [] { return checks::check_neural_voice(QStringLiteral("piper")); },
                 true);
    report.check(QStringLiteral("Read Out Loud: Kokoro voice"), [] { return checks::check_neural_voice(QStringLiteral("kokoro")); },
                 true);
}

int run(const QString& report_path)
{
    SelfTestReport report;
    report.add(QStringLiteral("VivuruzoRIZ %1 self-test, %2")
                   .arg(APP_VERSION, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    report.add(QStringLiteral("Program: ") + executable_path());
    add_checks(report, resources_folder());
    report.finish();
    try {
        report.write(report_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VivuruzoRIZ self-test: couldn't write the report: %s\n", e.what());
        return 1;
    }
    return report.failures() > 0 ? 1 : 0;
}

int main(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(FLAG);
    const QString path = at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : default_report_path();
    // The argument after the flag is taken whatever it is; but a document named there by
    // mistake must not be replaced by the report.
    if (is_pdf_file(path)) {
        std::fprintf(stderr, "VivuruzoRIZ self-test: %s is a PDF; the report won't be written over it.\n",
                     qUtf8Printable(path));
        return 1;
    }
    return run(path);
}

}  // namespace vivuruzoriz::self_test
