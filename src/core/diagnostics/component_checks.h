#pragma once
// Checks that the libraries this build links and the data files it ships really work:
// each returns a note for the self-test report or throws.
#include "core/mupdf/document.h"

#include <QByteArray>
#include <QList>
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
// The second PDF text reader (the redaction check's) reads "Hello World" from a page
// MuPDF wrote.
QString check_second_parser();
// OpenCV levels a picture whose dark band is tilted by 3 degrees, as the scan clean-up does.
QString check_opencv();
// A SHA-256 known answer through OpenSSL's digest interface.
QString check_openssl();
// The PKCS#11 client makes and frees a context (no token driver is loaded).
QString check_pkcs11_client();
// The digital-signature module, its validation part and its token provider load: a
// signature is made over a few bytes with a throw-away key and checked again.
QString check_signing();
// Cuts one of the program's fonts down to a few letters.
QString check_font_subsetter(const QString& resources_dir);
// The Excel workbook writer and the PowerPoint writer each write a one-page file; the note
// names the library.
QString check_excel_writer();
QString check_powerpoint_writer();
// The Word writer turns a one-page PDF into a .docx.
QString check_word_writer();
// Hunspell loads the English dictionary; the note names Hunspell's version.
QString check_spelling_checker();
// The English word list knows "receive" and corrects "recieve" to it; the note is the
// number of ranked words.
QString check_spelling_word_list();
// The time-zone database answers for a zone with summer time.
QString check_time_zones();
// A new PDF whose pages are pictures of the given pages at `dpi`, each the size of its
// page as displayed: what a scanner would give.
QByteArray picture_pdf(const mupdf::Document& doc, const QList<int>& pages, int dpi);
// Recognizes a picture of "Hello World"; the note is the language-data folder.
QString check_ocr();
// Every data file is present and loads as what it is; the note is the folder.
QString check_data_files(const QString& resources_dir);
// Converts a small new PDF to PDF/A through Ghostscript and opens the copy; the note is
// Ghostscript's path.
QString check_ghostscript();

// libtiff writes a two-colour picture as the TIFF export does and reads the same pixels
// back; the note names its version.
QString check_tiff();
// OpenJPEG writes a JPEG 2000 picture as the export does, and MuPDF decodes it again with
// its colours in place.
QString check_jpeg2000();
// The certificate path validator of signature checks: a certificate issued by a trusted
// root counts as trusted, the same certificate under another root does not.
QString check_certificate_paths();
// The bundle of trusted CA certificates that updates and timestamps connect with (the
// system's, as libcurl was built to use, unless `path` names one) holds certificates
// OpenSSL reads; the note is their number and the file.
QString check_ca_bundle(const QString& path = QString());
// espeak-ng turns "hello world" into phonemes (the neural voices speak from those).
QString check_phonemes();

// The system voice (espeak-ng) loads its data and lists its voices; the note is their number.
QString check_espeak();
// PortAudio starts and stops (no sound device is needed); the note names its version.
QString check_audio_output();
// The system voice says "Hello from VivuruzoRIZ." for at least half a second.
QString check_system_voice();
// ONNX Runtime loads and serves the programming interface the program was built for; the
// note is its version.
QString check_onnx_runtime();
// A neural voice engine ("piper" or "kokoro") from the models folder says "Hello from
// VivuruzoRIZ." with its default voice for at least half a second; the note tells how long
// and from which folder.
QString check_neural_voice(const QString& engine);

}  // namespace vivuruzoriz::checks
