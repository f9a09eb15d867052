/*
 * Self-tests for the libraries, fonts and voices the program relies on. A typical check makes a
 * tiny input, runs it through the real writer or engine, reads the result back and throws
 * CheckFailed when it isn't what was expected. On success the checks return a short text to show,
 * such as a version, a path or a count. Several PDF checks share the one-line page made by
 * one_line_pdf, and the two signing checks share EphemeralKey. No check uses a result left behind
 * by another.
 */
#include "core/diagnostics/component_checks.h"

#include "core/text/english_dictionary.h"

#include "core/mupdf/document.h"
#include "core/mupdf/ocr_engine.h"
#include "core/mupdf/render.h"
#include "core/recognition/ocr.h"
#include "core/recognition/scan_image.h"
#include "core/redaction/second_reader.h"
#include "core/output/compliance.h"
#include "core/output/export.h"
#include "core/output/export_word.h"
#include "core/output/ghostscript.h"
#include "core/speech/neural_speech.h"
#include "core/speech/onnx_runtime.h"
#include "core/speech/system_voice.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-subset.h>
#include <hb.h>
#include <portaudio.h>
#include "core/signing/cms.h"
#include "core/signing/providers/pkcs11_token.h"
#include "core/base/error_log.h"

#include "core/output/jpeg2000_writer.h"
#include "core/output/tiff_writer.h"

#include <archive.h>
#include <curl/curl.h>
#include <openjpeg.h>
#include <tiffio.h>
#include <libp11.h>
#include <xlsxwriter.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <openssl/evp.h>

#include <cmath>
#include <memory>
#include <vector>

namespace vivuruzoriz::checks {
namespace {

// A font file FreeType can open, with at least one glyph.
bool font_loads(const QString& path)
{
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0)
        return false;
    FT_Face face = nullptr;
    // The order of the && matters: num_glyphs may be read only after FT_New_Face succeeded, since
    // face stays null on failure.
    const bool ok = FT_New_Face(lib, QFile::encodeName(path).constData(), 0, &face) == 0 && face->num_glyphs > 0;
    if (face)
        FT_Done_Face(face);
    // The library goes last, after the face that was opened through it.
    FT_Done_FreeType(lib);
    return ok;
}

}  // namespace

// Paths are relative to the resources folder. The order matters in one place: check_font_subsetter
// takes the first entry as its test font.
const QStringList& program_fonts()
{
    static const QStringList fonts{
        QStringLiteral("fonts/NotoSans.ttf"),
        QStringLiteral("fonts/NotoSerif.ttf"),
        QStringLiteral("fonts/DancingScript.ttf"),
        QStringLiteral("fonts/GreatVibes-Regular.ttf"),
        QStringLiteral("fonts/Caveat.ttf"),
        QStringLiteral("fonts/BarlowCondensed-BoldItalic.ttf"),
        QStringLiteral("fonts/BarlowCondensed-SemiBoldItalic.ttf"),
    };
    return fonts;
}

namespace {

// One page of the given size with one line of Helvetica at (x, y).
mupdf::Document one_line_pdf(const QSizeF& size, double font_size, const QPointF& at, const QByteArray& text)
{
    mupdf::Document made = mupdf::Document::create();
    // Helvetica is one of the standard PDF fonts, so the dictionary needs no embedded font file.
    mupdf::Obj font = made.new_dict();
    font.put_name("Type", "Font");
    font.put_name("Subtype", "Type1");
    font.put_name("BaseFont", "Helvetica");
    mupdf::Obj fonts = made.new_dict();
    fonts.put("F1", made.add_object(font));
    mupdf::Obj resources = made.new_dict();
    resources.put("Font", fonts);
    // For hello_world_pdf the content becomes "BT /F1 28 Tf 20 70 Td (Hello World) Tj ET", with y
    // counted from the bottom of the page. The text goes between the parentheses unescaped, so it
    // must hold no backslash or unpaired parenthesis.
    made.insert_page(-1, QRectF(QPointF(0, 0), size), 0, resources,
                     "BT /F1 " + QByteArray::number(font_size) + " Tf " + QByteArray::number(at.x()) + " " +
                         QByteArray::number(at.y()) + " Td (" + text + ") Tj ET");
    return made;
}

// One 300 x 120 page with "Hello World" in 28-point Helvetica at (20, 70).
mupdf::Document hello_world_pdf()
{
    return one_line_pdf(QSizeF(300, 120), 28, QPointF(20, 70), "Hello World");
}

}  // namespace

// Covers writing, parsing and drawing in one go: the page is written to bytes, opened again from
// those bytes and rendered, and the text is then looked for as dark pixels.
QString check_mupdf()
{
    mupdf::Document made = hello_world_pdf();
    const QByteArray bytes = made.write(mupdf::WriteOptions{});

    mupdf::Document doc = mupdf::Document::open_bytes(bytes);
    if (doc.page_count() != 1)
        throw CheckFailed(QStringLiteral("the written PDF has %1 pages instead of 1").arg(doc.page_count()));
    // PDF units are 1/72 inch, so this scale means 200 dpi and the 300 x 120 page comes out at
    // about 833 x 333 pixels.
    const mupdf::RgbPixels px = mupdf::render_page(doc, 0, 200.0 / 72.0);
    int dark = 0;
    for (int y = 0; y < px.height; ++y) {
        // Rows are found by stride, not width * 3, because a row may carry padding. The widening
        // to qsizetype keeps the product from overflowing int.
        const auto* row = reinterpret_cast<const unsigned char*>(px.samples.constData()) + qsizetype(y) * px.stride;
        // A pixel counts only when all three channels are below 128, so white paper, strong
        // colours and the pale edges of letters are left out.
        for (int x = 0; x < px.width; ++x)
            if (row[x * 3] < 128 && row[x * 3 + 1] < 128 && row[x * 3 + 2] < 128)
                ++dark;
    }
    // "Hello World" in 28 points at 200 dpi covers thousands of pixels.
    if (dark < 1000)
        throw CheckFailed(QStringLiteral("the rendered page shows no text (%1 dark pixels)").arg(dark));
    return QStringLiteral("MuPDF %1").arg(QString::fromLatin1(mupdf::version()));
}

// Gives a PDF that holds only pictures of the chosen pages, at their original size and in the
// order of the list; an index given twice yields two pages. No text layer is carried over, which
// is what makes the result usable as a scan in check_ocr.
QByteArray picture_pdf(const mupdf::Document& doc, const QList<int>& pages, int dpi)
{
    mupdf::Document made = mupdf::Document::create();
    for (const int index : pages) {
        const QRectF shown = doc.page_bounds(index);
        const mupdf::RgbPixels px = mupdf::render_page(doc, index, dpi / 72.0);
        mupdf::Obj xobjects = made.new_dict();
        xobjects.put("Im0", mupdf::add_rgb_image(made, px));
        mupdf::Obj resources = made.new_dict();
        resources.put("XObject", xobjects);
        // The fixed 'f' format avoids exponents such as 1e+06, which PDF numbers don't allow.
        const QByteArray w = QByteArray::number(shown.width(), 'f', 3);
        const QByteArray h = QByteArray::number(shown.height(), 'f', 3);
        // An image is drawn into a unit square, so the matrix stretches it over the page: a 300 x
        // 120 page gets "q 300.000 0 0 120.000 0 0 cm /Im0 Do Q".
        made.insert_page(-1, QRectF(0, 0, shown.width(), shown.height()), 0, resources,
                         "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q");
    }
    return made.write(mupdf::WriteOptions{.garbage = 1, .compress = true});
}

QString check_ocr()
{
    const QString folder = ocr::require_tessdata();
    mupdf::Document made = hello_world_pdf();
    // The page is turned into a picture first, so the word can only come from recognition and not
    // from text stored in the PDF.
    const mupdf::Document scan = mupdf::Document::open_bytes(picture_pdf(made, {0}, 200));
    const QString text = ocr::ocr_page_text(scan, 0, QStringLiteral("eng"), ocr::DEFAULT_DPI, folder);
    // Only the first word is required; a slip in the second one doesn't fail the check.
    if (!text.contains(QStringLiteral("Hello")))
        throw CheckFailed(QStringLiteral("recognized '%1'").arg(text));
    return folder;
}

QString check_opencv()
{
    // A white picture of 300 rows by 400 columns. The loop draws a black bar 6 rows high (140 to
    // 145) and 300 columns wide (50 to 349), as the end of each range is excluded.
    cv::Mat band(300, 400, CV_8U, cv::Scalar(255));
    for (int row = 140; row < 146; ++row)
        band.row(row).colRange(50, 350).setTo(0);
    const auto [level, degrees] = scans::straighten(band, 3.0);
    // The angle must come back exactly as passed in, and at least one pixel must have changed.
    // OpenCV throws on the comparison if the two pictures differ in size or type.
    if (degrees != 3.0 || cv::countNonZero(level != band) == 0)
        throw CheckFailed(QStringLiteral("the picture wasn't turned"));
    return QStringLiteral("OpenCV %1").arg(QString::fromLatin1(CV_VERSION));
}

QString check_second_parser()
{
    mupdf::Document made = hello_world_pdf();
    // MuPDF writes the file and another parser reads it, so the two have to agree on the text.
    const SecondReading reading = read_with_second_parser(made.write(mupdf::WriteOptions{}));
    if (!reading.pages)
        throw CheckFailed(QStringLiteral("it couldn't read a PDF: %1").arg(reading.error));
    // The size is tested first, so at(0) isn't reached on an empty list.
    if (reading.pages->size() != 1 || !reading.pages->at(0).contains(QStringLiteral("Hello World")))
        throw CheckFailed(QStringLiteral("it read '%1'").arg(reading.pages->join(QLatin1Char('\f')).trimmed()));
    return QStringLiteral("poppler %1").arg(second_parser_version());
}

QString check_openssl()
{
    static const unsigned char expected[32] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                               0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                               0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The call must succeed and report 32 bytes before the contents are compared. fromRawData
    // wraps both arrays without copying them, and both outlive the comparison.
    if (EVP_Digest("abc", 3, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32 ||
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest), 32) !=
            QByteArray::fromRawData(reinterpret_cast<const char*>(expected), 32))
        throw CheckFailed(QStringLiteral("SHA-256 gave a wrong digest"));
    return QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION));
}

// Only makes and frees a context. No token driver is loaded, so the check needs no card or reader.
QString check_pkcs11_client()
{
    PKCS11_CTX* ctx = PKCS11_CTX_new();
    if (!ctx)
        throw CheckFailed(QStringLiteral("libp11 couldn't make a context"));
    PKCS11_CTX_free(ctx);
    return QStringLiteral("libp11");
}

namespace {

// Takes ownership of the key and frees it on destruction, so whoever passes one in must not free
// it as well. Both signing checks hold it through a shared_ptr, which makes that happen once.
class EphemeralKey : public signing::SignerKey {
public:
    explicit EphemeralKey(EVP_PKEY* k) : key_(k) {}
    ~EphemeralKey() override { EVP_PKEY_free(key_); }
    EVP_PKEY* pkey() const override { return key_; }

private:
    EVP_PKEY* key_;
};

// A self-signed certificate over a fresh key, valid for a day.
QByteArray throwaway_certificate(EVP_PKEY* key)
{
    X509* cert = X509_new();
    // The field counts from zero: 2 stands for X.509 version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starting a minute in the past keeps the certificate valid at once, even when times are
    // rounded to whole seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Self-test"), -1, -1, 0);
    // Issuer and subject are the same name, and the key signs its own certificate, which makes it
    // self-signed.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    QByteArray der;
    if (X509_sign(cert, key, EVP_sha256()) > 0) {
        unsigned char* out = nullptr;
        // With a null pointer passed in, i2d_X509 allocates the buffer itself, so it has to be
        // released with OPENSSL_free after the copy. If signing or encoding fails, the result
        // stays empty.
        const int n = i2d_X509(cert, &out);
        if (n > 0)
            der = QByteArray(reinterpret_cast<const char*>(out), n);
        OPENSSL_free(out);
    }
    X509_free(cert);
    return der;
}

}  // namespace

QString check_signing()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");  // quick to make, and takes the ECDSA path
    if (!key)
        throw CheckFailed(QStringLiteral("no signing key could be made"));
    // Owns the key from here on. The raw pointer stays usable below because owner lives to the end
    // of the function.
    auto owner = std::make_shared<EphemeralKey>(key);
    const QByteArray cert = throwaway_certificate(key);
    const signing::Signer signer(owner, cert, {});
    const QByteArray content("self-test content");
    const QByteArray cms = signing::build_cades_signature(signer, content, nullptr);
    // The signer's own certificate is passed as the trusted one, so a self-signed certificate can
    // count as trusted here. check_certificate_paths covers trust through an issuer.
    const signing::CmsCheck check =
        signing::check_cms_signature(cms, content, "ETSI.CAdES.detached", {cert}, {});
    if (!check.intact || !check.trusted)
        throw CheckFailed(QStringLiteral("a fresh signature didn't check"));
    // The counterpart to the check above: the same signature must fail over other content, or a
    // verifier that accepts everything would pass.
    if (signing::check_cms_signature(cms, "other content", "ETSI.CAdES.detached", {}, {}).intact)
        throw CheckFailed(QStringLiteral("a signature over other content checked"));
    return QStringLiteral("MuPDF %1 with %2").arg(QLatin1String(mupdf::version()),
                                                  QLatin1String(OpenSSL_version(OPENSSL_VERSION)));
}

QString check_font_subsetter(const QString& resources_dir)
{
    const QString path = QDir(resources_dir).filePath(program_fonts().first());
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(QFile::encodeName(path).constData());
    if (!blob)
        throw CheckFailed(QStringLiteral("couldn't read %1").arg(path));
    hb_face_t* face = hb_face_create(blob, 0);
    // The face holds its own reference to the blob, so this one can be dropped at once.
    hb_blob_destroy(blob);
    const unsigned int full_glyphs = hb_face_get_glyph_count(face);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    hb_face_t* subset = nullptr;
    if (input) {
        // The loop over the literal also meets its closing zero, which the test below keeps out of
        // the set. The letters are those of "Hello" without the repeat.
        for (const char32_t c : U"Helo")
            if (c)
                hb_set_add(hb_subset_input_unicode_set(input), c);
        subset = hb_subset_or_fail(face, input);
        hb_subset_input_destroy(input);
    }
    // A failed subset counts as 0 glyphs and so ends in the CheckFailed below. A file that isn't a
    // font gives full_glyphs 0, which fails the same comparison.
    const unsigned int glyphs = subset ? hb_face_get_glyph_count(subset) : 0;
    if (subset)
        hb_face_destroy(subset);
    // Both faces are released before the comparison, as its throw would skip any clean-up after
    // it.
    hb_face_destroy(face);
    // .notdef plus the four letters.
    if (glyphs < 5 || glyphs >= full_glyphs)
        throw CheckFailed(QStringLiteral("subsetting %1 gave %2 glyphs").arg(path).arg(glyphs));
    return QStringLiteral("HarfBuzz %1").arg(QString::fromLatin1(hb_version_string()));
}

namespace {

// Exports a blank one-page PDF in `fmt` and checks that a ZIP package came out.
void export_blank(output::ExportFormat fmt, const QString& name)
{
    // The folder and the exported file in it are removed when this goes out of scope, on a throw
    // too.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw CheckFailed(QStringLiteral("no temporary folder for the test file"));
    mupdf::Document doc = mupdf::Document::create();
    doc.insert_page(-1, QRectF(0, 0, 200, 100), 0, doc.new_dict(), {});
    const QString path = dir.filePath(name);
    output::export_document(doc, {0}, path, fmt);
    QFile f(path);
    // A missing file fails to open, and an empty or one-byte file reads back shorter than "PK", so
    // both end in the same message.
    if (!f.open(QIODevice::ReadOnly) || f.read(2) != "PK")
        throw CheckFailed(QStringLiteral("no %1 file was written").arg(name));
}

}  // namespace

QString check_excel_writer()
{
    export_blank(output::ExportFormat::XLSX, QStringLiteral("check.xlsx"));
    return QStringLiteral("libxlsxwriter %1").arg(QStringLiteral(LXW_VERSION));
}

QString check_powerpoint_writer()
{
    export_blank(output::ExportFormat::PPTX, QStringLiteral("check.pptx"));
    // The text shown is the version of libarchive, the archive library, not of a PowerPoint
    // library.
    return QString::fromUtf8(archive_version_string());
}

// Leaves the whole test to check_word_converter and has no version or path to show, hence the
// empty text.
QString check_word_writer()
{
    output::check_word_converter();
    return {};
}

QString check_time_zones()
{
    // Berlin is one hour ahead of UTC in winter (3600 s) and two in summer (7200 s). Asking for
    // both seasons proves that the daylight saving rules were found, not just a fixed offset.
    const QTimeZone zone(QByteArrayLiteral("Europe/Berlin"));
    const QDateTime winter(QDate(2024, 1, 15), QTime(12, 0), Qt::UTC);
    const QDateTime summer(QDate(2024, 7, 15), QTime(12, 0), Qt::UTC);
    if (!zone.isValid() || zone.offsetFromUtc(winter) != 3600 || zone.offsetFromUtc(summer) != 7200)
        throw CheckFailed(QStringLiteral("the zone Europe/Berlin is missing or wrong"));
    return QStringLiteral("%1 zones").arg(QTimeZone::availableTimeZoneIds().size());
}

// Asking for the shared dictionary is the whole test. check_spelling_word_list goes further and
// looks words up in it.
QString check_spelling_checker()
{
    try {
        text::EnglishDictionary::shared();
    } catch (const PdfError& e) {
        // Passes the message on under the type that the checks use for a failure.
        throw CheckFailed(e.message());
    }
    return QStringLiteral("Hunspell, ") + text::HUNSPELL_DIC;
}

QString check_spelling_word_list()
{
    try {
        text::EnglishDictionary& d = text::EnglishDictionary::shared();
        // Three things must hold: the word is known, it is the first suggestion for its
        // misspelling, and it is in the English word list. value(0) gives an empty string when
        // there are no suggestions, so that case simply fails the comparison.
        if (d.knows(QStringLiteral("receive")) && d.candidates(QStringLiteral("recieve")).value(0) == u"receive" &&
            text::is_english_word(QStringLiteral("receive")))
            return QStringLiteral("%1 ranked words").arg(text::english_word_frequencies().size());
    } catch (const PdfError&) {
        // Must stay inside the handler, where current_exception still refers to the error just
        // caught. Control then falls through to the same throw that a failed lookup reaches.
        log_recovered(QStringLiteral("Loading the English word list"), std::current_exception(),
                      QStringLiteral("The check reports that the list didn't load."));
    }
    throw CheckFailed(QStringLiteral("the English word list didn't load"));
}

QString check_data_files(const QString& resources_dir)
{
    // Collects all the fonts that fail before throwing, so one message names them all. A font that
    // exists but can't be opened by FreeType, or has no glyphs, is listed as missing too.
    QStringList missing;
    for (const QString& font : program_fonts())
        if (!font_loads(QDir(resources_dir).filePath(font)))
            missing << font;
    if (!missing.isEmpty())
        throw MissingFiles(QStringLiteral("missing ") + missing.join(QStringLiteral(", ")));
    return resources_dir;
}

// Converts a small page to PDF/A with the Ghostscript that was found, opens the copy from disk and
// runs the program's own compliance check on it. The path of Ghostscript is the text returned.
QString check_ghostscript()
{
    const std::optional<QString> gs = output::ghostscript::find();
    if (!gs)
        throw CheckFailed(QStringLiteral("Ghostscript wasn't found"));
    mupdf::Document made = one_line_pdf(QSizeF(300, 200), 14, QPointF(20, 50), "Archive me");
    // Declared before copy, so copy is destroyed first and the folder is removed after the
    // document read from it.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw CheckFailed(QStringLiteral("no temporary folder"));
    const QString target = dir.filePath(QStringLiteral("a.pdf"));
    output::ghostscript::convert_standard(made, target, QStringLiteral("pdfa"));
    mupdf::Document copy = mupdf::Document::open_file(target);
    // The page count and format show that the file reads as a PDF at all; whether it meets PDF/A
    // is asked separately below.
    if (copy.page_count() != 1 || !copy.metadata("format").startsWith(QLatin1String("PDF")))
        throw CheckFailed(QStringLiteral("the PDF/A copy can't be read back"));
    if (!compliance::check(copy, QStringLiteral("pdfa")).complete())
        throw CheckFailed(QStringLiteral("the PDF/A copy doesn't pass Check Compliance"));
    return *gs;
}

namespace {

// Left half red, right half blue: a picture whose colours and sides both show up.
mupdf::RgbPixels two_colour_picture(int w, int h)
{
    // Starts out all black with rows packed at w * 3 bytes, so setting a single channel per pixel
    // is enough for a pure colour.
    mupdf::RgbPixels p{w, h, w * 3, QByteArray(w * h * 3, '\0')};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            char* px = p.samples.data() + y * p.stride + x * 3;
            // Channel 0 is red and channel 2 is blue. At w = 40, columns 0 to 19 become red and 20
            // to 39 blue; with an odd width the middle column goes to blue.
            px[x < w / 2 ? 0 : 2] = char(255);
        }
    return p;
}

// Whether an RGB sample is near pure red (or blue): lossy coding moves values a little.
bool near(const unsigned char* px, int r, int g, int b)
{
    // Each channel may be off by up to 39. A sample of (230, 20, 10) passes as red, with
    // differences of 25, 20 and 10, while (200, 0, 0) is 55 off and fails.
    return std::abs(px[0] - r) < 40 && std::abs(px[1] - g) < 40 && std::abs(px[2] - b) < 40;
}

}  // namespace

// Writes with TiffWriter but reads back with libtiff directly, so the file is judged by a reader
// independent of the writer class.
QString check_tiff()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw CheckFailed(QStringLiteral("no temporary folder for the test file"));
    const QString path = dir.filePath(QStringLiteral("check.tif"));
    try {
        output::TiffWriter writer(path);
        writer.add_page(two_colour_picture(40, 20), 72);
        // The file has to be finished here, before TIFFOpen reads it below.
        writer.close();
    } catch (const PdfError& e) {
        throw CheckFailed(e.message());
    }
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        throw CheckFailed(QStringLiteral("the written TIFF can't be opened again"));
    // Both sizes start at 0, so a tag that can't be read shows up as a wrong size.
    uint32_t w = 0;
    uint32_t h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    // The size test comes first, so pixels are decoded only for the expected 40 x 20.
    // ORIENTATION_TOPLEFT puts the top row first in the raster, which the index arithmetic below
    // counts on.
    const bool read = w == 40 && h == 20 && TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
    // Closed before either throw below, so a failed check doesn't leave the file open in the
    // temporary folder.
    TIFFClose(tif);
    if (!read)
        throw CheckFailed(QStringLiteral("the written TIFF reads back as %1 x %2 pixels").arg(w).arg(h));
    // Row 10, columns 5 and 35: entries 405 and 435, well inside the red and the blue half. The
    // colours must match exactly, unlike in check_jpeg2000, where near allows for lossy coding.
    const uint32_t left = raster[10 * w + 5];
    const uint32_t right = raster[10 * w + 35];
    if (TIFFGetR(left) != 255 || TIFFGetB(left) != 0 || TIFFGetR(right) != 0 || TIFFGetB(right) != 255)
        throw CheckFailed(QStringLiteral("the written TIFF reads back with other colours"));
    // libtiff's version text runs over several lines; only the first is kept.
    return QString::fromLatin1(TIFFGetVersion()).section(QLatin1Char('\n'), 0, 0).trimmed();
}

QString check_jpeg2000()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw CheckFailed(QStringLiteral("no temporary folder for the test file"));
    const QString path = dir.filePath(QStringLiteral("check.jp2"));
    try {
        // Writes a 64 x 32 picture at the ratio for quality 90, then opens it as a MuPDF document
        // and renders its page, so decoding is tested along with encoding.
        output::write_jpeg2000(two_colour_picture(64, 32), output::jpeg2000_ratio(90), path);
        const mupdf::Document picture = mupdf::Document::open_file(path);
        const mupdf::RgbPixels back = mupdf::render_page(picture, 0, 1.0);
        // A few pixels less than 64 x 32 are accepted. The samples below are placed by fractions
        // of the real size for the same reason.
        if (back.width < 60 || back.height < 30)
            throw CheckFailed(QStringLiteral("the written picture reads back as %1 x %2 pixels").arg(back.width).arg(back.height));
        const auto* row = reinterpret_cast<const unsigned char*>(back.samples.constData()) + (back.height / 2) * back.stride;
        // Samples the middle row at one eighth and seven eighths of the width: columns 8 and 56
        // when it is 64. Both lie far from the colour edge at 32, where lossy coding blurs most.
        if (!near(row + (back.width / 8) * 3, 255, 0, 0) || !near(row + (back.width * 7 / 8) * 3, 0, 0, 255))
            throw CheckFailed(QStringLiteral("the written picture reads back with other colours"));
    } catch (const CheckFailed&) {
        // Lets the failures thrown above leave unchanged instead of reaching a later handler.
        throw;
    } catch (const PdfError& e) {
        throw CheckFailed(e.message());
    }
    return QStringLiteral("OpenJPEG %1").arg(QString::fromLatin1(opj_version()));
}

namespace {

// With these deleters, the certificate path check frees its keys and certificates on every way
// out, including a throw from issued.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

QByteArray der_of(X509* cert)
{
    unsigned char* out = nullptr;
    // OpenSSL allocates the buffer, which is copied and then freed with OPENSSL_free. A failed
    // encoding gives an empty array.
    const int n = i2d_X509(cert, &out);
    QByteArray der;
    if (n > 0)
        der = QByteArray(reinterpret_cast<const char*>(out), n);
    OPENSSL_free(out);
    return der;
}

// A certificate for `key` named `name`, signed by `issuer_key` under `issuer` (itself when
// none), valid for a day; a root carries the CA marks a validator requires.
Cert issued(EVP_PKEY* key, const char* name, EVP_PKEY* issuer_key, X509* issuer, bool ca)
{
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    // The leaf gets another serial number than its root, as both carry the same issuer name and
    // the pair of issuer and serial should identify one certificate.
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ca ? 1 : 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // The subject must already be set, because a self-signed certificate copies its own subject
    // here.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer ? issuer : cert.get()));
    X509_set_pubkey(cert.get(), key);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    // A root may sign certificates but not documents; a leaf may sign documents but isn't a CA.
    // Marked critical, these limits can't be ignored by a validator that doesn't understand them.
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        {NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,nonRepudiation"},
    };
    for (const auto& [nid, value] : extensions)
        if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value)) {
            // -1 appends. X509_add_ext stores a copy, so the original is freed right after.
            X509_add_ext(cert.get(), ext, -1);
            X509_EXTENSION_free(ext);
        }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above; a change after it would make the signature invalid.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0)
        throw CheckFailed(QStringLiteral("a test certificate couldn't be signed"));
    return cert;
}

}  // namespace

// Signs once with a leaf issued by root, then checks that one signature against two possible
// anchors. It must be trusted under root and refused under other.
QString check_certificate_paths()
{
    const Key root_key(EVP_EC_gen("P-256"));
    const Key other_key(EVP_EC_gen("P-256"));
    EVP_PKEY* signer_key = EVP_EC_gen("P-256");
    if (!root_key || !other_key || !signer_key)
        throw CheckFailed(QStringLiteral("no test keys could be made"));
    // The signer key passes to EphemeralKey, which frees it; the two root keys are freed by their
    // own unique_ptr.
    auto owner = std::make_shared<EphemeralKey>(signer_key);
    const Cert root = issued(root_key.get(), "Self-test root", root_key.get(), nullptr, true);
    // Shares its name with root on purpose, so a validator that matched issuers by name alone
    // would accept it and fail the check.
    const Cert other = issued(other_key.get(), "Self-test root", other_key.get(), nullptr, true);
    const Cert leaf = issued(signer_key, "Self-test signer", root_key.get(), root.get(), false);
    const QByteArray leaf_der = der_of(leaf.get());
    const signing::Signer signer(owner, leaf_der, {});
    const QByteArray content("self-test content");
    const QByteArray cms = signing::build_cades_signature(signer, content, nullptr);
    // Changes nothing but the trusted certificate between calls, so a different answer can only
    // come from the anchor.
    const auto trusted_under = [&](X509* anchor) {
        return signing::check_cms_signature(cms, content, "ETSI.CAdES.detached", {der_of(anchor)}, {}).trusted;
    };
    if (!trusted_under(root.get()))
        throw CheckFailed(QStringLiteral("a certificate issued by a trusted root wasn't trusted"));
    // Same name, other key: only the signature on the certificate tells them apart.
    if (trusted_under(other.get()))
        throw CheckFailed(QStringLiteral("a certificate was trusted under a root that didn't issue it"));
    return QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION));
}

QString check_ca_bundle(const QString& path)
{
    QString file = path;
    // Without a path, the bundle that libcurl was built to use is checked. cainfo may be null, in
    // which case file stays empty and the next test reports it.
    if (file.isEmpty()) {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info && info->cainfo)
            file = QString::fromLocal8Bit(info->cainfo);
    }
    if (file.isEmpty())
        throw CheckFailed(QStringLiteral("libcurl names no CA certificate bundle"));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw CheckFailed(QStringLiteral("%1 can't be read").arg(file));
    const QByteArray pem = f.readAll();
    // The BIO reads straight from pem without copying, so pem must stay alive and unchanged until
    // BIO_free.
    BIO* bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    int count = 0;
    // Stops at the first read that gives no certificate, whether at the end of the data or at a
    // damaged entry. The count therefore covers the certificates up to that point; their dates and
    // signatures aren't checked.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        ++count;
        X509_free(cert);
    }
    BIO_free(bio);
    // The read that ends the loop leaves an error in OpenSSL's queue even when all went well.
    // Clearing it keeps later OpenSSL calls from reporting it as their own.
    ERR_clear_error();
    if (count == 0)
        throw CheckFailed(QStringLiteral("%1 holds no certificates").arg(file));
    return QStringLiteral("%1 certificates in %2").arg(count).arg(file);
}

QString check_phonemes()
{
    // Declared outside the try block so that the result can be judged and returned after it.
    QString phonemes;
    try {
        phonemes = speech::espeak_phonemes(QStringLiteral("hello world"), QStringLiteral("en-us"));
    } catch (const std::exception& e) {
        throw CheckFailed(QString::fromUtf8(e.what()));
    }
    // Two stressed words, in IPA letters rather than the spelling.
    if (phonemes.count(QChar(0x2C8)) < 2 || phonemes.contains(QStringLiteral("hello")))
        throw CheckFailed(QStringLiteral("'hello world' became '%1'").arg(phonemes));
    return phonemes;
}

QString check_espeak()
{
    // Starts the engine and asks for its voices without speaking; check_system_voice makes actual
    // sound data.
    try {
        const speech::EspeakEngine engine;
        if (engine.voices().isEmpty())
            throw CheckFailed(QStringLiteral("it lists no voices"));
        return QStringLiteral("%1 voices").arg(engine.voices().size());
    } catch (const CheckFailed&) {
        // Keeps the "lists no voices" message as thrown above, apart from the handler for engine
        // errors.
        throw;
    } catch (const std::exception& e) {
        throw CheckFailed(QString::fromUtf8(e.what()));
    }
}

QString check_audio_output()
{
    // Starts PortAudio and shuts it down again. No stream is opened, so nothing is heard and no
    // output device is tried.
    const PaError err = Pa_Initialize();
    if (err != paNoError)
        throw CheckFailed(QString::fromUtf8(Pa_GetErrorText(err)));
    // Balances the successful Pa_Initialize; the failure path above throws without it, as
    // PortAudio requires no Pa_Terminate after a failed start.
    Pa_Terminate();
    return QString::fromUtf8(Pa_GetVersionText());
}

QString check_system_voice()
{
    speech::EspeakEngine engine;
    const speech::Sound sound = engine.make(QStringLiteral("Hello from VivuruzoRIZ."), engine.default_voice(), 1.0);
    // Asks for at least half a second of sound: at a rate of 22050 that is 11025 samples. The
    // samples are only counted, not played.
    if (sound.samples.size() < static_cast<std::size_t>(sound.rate / 2))
        throw CheckFailed(QStringLiteral("no speech was made"));
    return QStringLiteral("%1 s of speech").arg(static_cast<double>(sound.samples.size()) / sound.rate, 0, 'f', 1);
}

QString check_onnx_runtime()
{
    try {
        // Asks for the version and runs no model; check_neural_voice does that.
        return speech::onnx_runtime_version();
    } catch (const std::exception& e) {
        throw CheckFailed(QString::fromUtf8(e.what()));
    }
}

QString check_neural_voice(const QString& engine)
{
    // Looked up first, so voices that aren't installed get a message of their own instead of a
    // loading error.
    const std::optional<QString> root = speech::models_dir();
    if (!root)
        throw CheckFailed(QStringLiteral("the voices (models folder) aren't installed"));
    // Both live outside the try block, so the engine stays loaded and the sound can still be
    // measured after it.
    std::shared_ptr<speech::Engine> loaded;
    speech::Sound sound;
    try {
        loaded = speech::load_engine(engine, root);
        sound = loaded->make(QStringLiteral("Hello from VivuruzoRIZ."), loaded->default_voice(), 1.0);
    } catch (const std::exception& e) {
        throw CheckFailed(QString::fromUtf8(e.what()));
    }
    // The rate is tested first for a reason: a rate of 0 would make the required length 0 and then
    // divide by zero below, and a negative one would turn into a huge unsigned number in the cast.
    if (sound.rate <= 0 || sound.samples.size() < static_cast<std::size_t>(sound.rate / 2))
        throw CheckFailed(QStringLiteral("no speech was made"));
    // The length is samples divided by rate, with one decimal: 36000 samples at 24000 give "1.5 s
    // of speech", followed by the models folder.
    return QStringLiteral("%1 s of speech from %2")
        .arg(static_cast<double>(sound.samples.size()) / sound.rate, 0, 'f', 1)
        .arg(QDir::toNativeSeparators(*root));
}

}  // namespace vivuruzoriz::checks
