/*
 * Runs a series of self-checks on the libraries, plugins and data files the program relies on and
 * saves the outcome as a text report. Control goes from main, which settles the report path, to
 * run, which writes the header lines, calls add_checks, finishes the report and hands it to
 * write_report. The Qt checks defined here return a short detail text, possibly empty, or throw
 * CheckFailed with the reason. The header lines serve a second purpose: is_earlier_report looks
 * for them to decide whether a file may be replaced, so the two must be changed together.
 */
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
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QVersionNumber>

#include <cstdio>
#include <stdexcept>

namespace vivuruzoriz::self_test {
namespace {

// Read from the process's own link in /proc, because QCoreApplication's path functions need an
// application object and this mode makes none.
QString executable_path() { return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(); }

// Plugin folders Qt would search: its own and those named in QT_PLUGIN_PATH.
QStringList plugin_folders()
{
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
    // Empty parts are skipped so that an unset variable or a stray colon adds no folder; "/a::/b"
    // gives "/a" and "/b". An empty name would otherwise stand for the current folder.
    for (const QString& extra : qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << extra;
    return folders;
}

// The kind is the subfolder name, such as "platforms". Names come back without the suffix, so
// "libqxcb.so" is listed as "libqxcb". A missing folder simply adds nothing, and a plugin present
// in two folders is listed twice.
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
    // QT_VERSION_STR is fixed when this code is compiled, while qVersion() asks the library loaded
    // now, so the two can differ when Qt is shared.
    const QVersionNumber built = QVersionNumber::fromString(QStringLiteral(QT_VERSION_STR));
    const QVersionNumber running = QVersionNumber::fromString(QString::fromLatin1(qVersion()));
    // Qt keeps binary compatibility forwards within a major version. Built for 6.5, this passes
    // with 6.5 or 6.7 and fails with 6.4 or 7.0; the patch number is not compared.
    if (running.majorVersion() != built.majorVersion() || running.minorVersion() < built.minorVersion())
        throw checks::CheckFailed(
            QStringLiteral("built for Qt %1 but running with Qt %2").arg(built.toString(), running.toString()));
    // One of the two platform plugins is enough. Looking for the files finds a missing plugin
    // without starting a GUI application, which would abort if it could load none.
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
    // A new QImage holds uninitialised pixels, so it is cleared first; otherwise leftover memory
    // could be taken for drawing.
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixel is read below.
        QPainter painter(&image);
        svg.render(&painter);
    }
    // The rectangle fills the whole 16 by 16 drawing, so the pixel at (8, 8) lies well inside it,
    // away from edge smoothing. Its colour must be the #2a6bd1 of the SVG text; if nothing was
    // drawn, the cleared pixel reads as black and the check fails.
    if (QColor(image.pixel(8, 8)) != QColor(0x2a, 0x6b, 0xd1))
        throw checks::CheckFailed(QStringLiteral("a plain SVG drawing rendered wrong"));
    return {};
}

QString check_qt_print_support()
{
    // Having no printers is not a failure: the count only goes into the detail text, as "0
    // printer(s)". What fails the check is a missing print support plugin.
    const QStringList printers = QPrinterInfo::availablePrinterNames();
    if (plugins(QStringLiteral("printsupport")).isEmpty())
        throw checks::CheckFailed(QStringLiteral("no print support plugin in %1")
                                      .arg(plugin_folders().join(QStringLiteral(", "))));
    return QStringLiteral("%1 printer(s)").arg(printers.size());
}

// Whether path is a report an earlier run wrote: a plain file, not a link, that starts
// with this mode's header line. Only such a file may be replaced; anything else at the
// path (a document named there by mistake, whatever its first bytes) is left alone.
bool is_earlier_report(const QString& path)
{
    // The link test is needed as well as isFile(), which follows a link and would accept one that
    // points to a plain file.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Must match the first two lines that run() adds, including the date format. Without the
    // multiline option "^" matches only at the very start of the text, so a document that quotes a
    // report further down is not taken for one.
    static const QRegularExpression header(
        QStringLiteral(R"(^VivuruzoRIZ \S+ self-test, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\nProgram: )"));
    // The first 4096 bytes are ample for the header, so a large file named by mistake is not read
    // whole.
    return header.match(QString::fromUtf8(f.read(4096))).hasMatch();
}

// exists() follows links and is false for one whose target is gone, so isSymLink() is asked too. A
// folder at the path also counts as taken.
bool taken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A new report is created exclusively, so a file that appears at the path meanwhile is
// never replaced either; an earlier report is replaced in one step.
void write_report(const SelfTestReport& report, const QString& path)
{
    // Looked at again here because the checks take a while and the path may have changed since
    // main looked.
    if (is_earlier_report(path)) {
        report.write(path);
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder is already there, so only a real failure throws.
    if (!QDir().mkpath(folder))
        throw std::runtime_error(QStringLiteral("could not create the folder %1").arg(folder).toStdString());
    QFile f(path);
    // NewOnly makes the open fail if anything exists at the path by now. The new file is readable
    // and writable by its owner only.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw std::runtime_error(
            QStringLiteral("%1 could not be created: %2").arg(path, f.errorString()).toStdString());
    QByteArray bytes;
    for (const QString& line : report.lines())
        bytes += line.toUtf8() + '\n';
    // QFile buffers its writes, so an error such as a full disk may show only at the flush; both
    // results are checked.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        // The error text is kept before close() and remove(), which can reset it. The partial file
        // is removed because one cut off inside the header would not be recognised as a report and
        // would block the next run at the same path.
        const QString error = f.errorString();
        f.close();
        f.remove();
        throw std::runtime_error(QStringLiteral("%1 could not be written: %2").arg(path, error).toStdString());
    }
}

}  // namespace

QString default_report_path() { return QDir(QDir::tempPath()).filePath(QStringLiteral("vivuruzoriz-self-test.txt")); }

// For an executable at /opt/app/bin/prog this gives /opt/app/bin/resources, whatever the working
// folder is.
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
    // Lambdas are used where a check is not passed as a plain function. Those below that need
    // resources_dir capture it by reference, so they are valid only while add_checks is running.
    report.check(QStringLiteral("Trusted CA certificates (updates and timestamps)"), [] { return checks::check_ca_bundle(); });
    report.check(QStringLiteral("import HarfBuzz subsetter"), [&] { return checks::check_font_subsetter(resources_dir); });
    report.check(QStringLiteral("import Excel workbook writer (libxlsxwriter)"), checks::check_excel_writer);
    report.check(QStringLiteral("import PowerPoint writer (libarchive)"), checks::check_powerpoint_writer);
    report.check(QStringLiteral("import spelling checker (Hunspell)"), checks::check_spelling_checker);
    report.check(QStringLiteral("import PKCS#11 client"), checks::check_pkcs11_client);
    report.check(QStringLiteral("import ONNX Runtime"), checks::check_onnx_runtime);
    report.check(QStringLiteral("import time-zone database"), checks::check_time_zones);
    report.check(QStringLiteral("Program data files"), [&] { return checks::check_data_files(resources_dir); });
    report.check(QStringLiteral("Export to Word"), checks::check_word_writer);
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
    // This line and the next form the header that is_earlier_report matches; nothing may be added
    // before or between them.
    report.add(QStringLiteral("VivuruzoRIZ %1 self-test, %2")
                   .arg(APP_VERSION, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    report.add(QStringLiteral("Program: ") + executable_path());
    add_checks(report, resources_folder());
    report.finish();
    // A report that can't be saved gives exit code 1 even if the checks passed, and the reason
    // goes to stderr since there is no file to hold it.
    try {
        write_report(report, report_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "VivuruzoRIZ self-test: couldn't write the report: %s\n", e.what());
        return 1;
    }
    return report.failures() > 0 ? 1 : 0;
}

int main(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(FLAG);
    // For "prog --self-test out.txt" the flag is at 1 and 2 < 3, so out.txt is used. With nothing
    // after the flag 2 < 2 is false, and with no flag the index is -1; both give the default path.
    const QString path = at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : default_report_path();
    // The argument after the flag is taken whatever it is; but a file named there by
    // mistake must not be replaced by the report. Told before the checks run, which take a
    // while.
    if (taken(path) && !is_earlier_report(path)) {
        std::fprintf(stderr,
                     "VivuruzoRIZ self-test: %s already exists and isn't a self-test report; it won't be written "
                     "over. Name a new file for the report.\n",
                     qUtf8Printable(path));
        return 1;
    }
    return run(path);
}

}  // namespace vivuruzoriz::self_test
