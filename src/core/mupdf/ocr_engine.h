#pragma once
// Text recognition with Tesseract on pages MuPDF draws, and the few measurements the
// invisible word layer needs from MuPDF.
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

struct fz_display_list;
namespace tesseract {
class TessBaseAPI;
}

namespace vivuruzoriz::mupdf {

// A piece of recognized text with its box in unrotated page coordinates.
struct OcrPiece {
    QRectF box;
    QString text;
};

struct OcrPage {
    QList<OcrPiece> words;   // split at white space, in the text page's order
    QList<OcrPiece> blocks;  // each text block, its lines joined by line breaks
    bool aborted = false;    // keep_going said no while Tesseract worked
};

struct OcrRequest {
    QString language = QStringLiteral("eng");  // Tesseract codes as Tesseract takes them
    QString tessdata;                          // the language-data folder
    int dpi = 300;
    // Asked after each line Tesseract reads with how far into the page it is (0 to 1);
    // false stops the page.
    std::function<bool(double part)> keep_going;
};

// Above this many pixels a page is recognized at a lower resolution: Tesseract cannot
// take larger pictures, and memory would run out long before.
inline constexpr double OCR_MAX_PIXELS = 120'000'000.0;
inline constexpr int OCR_MAX_SIDE = 30'000;

// Tesseract loaded with one language, for one thread at a time. Loading costs about a
// tenth of a second, so many pages are best recognized with one engine. Throws MupdfError
// when the language has no usable data.
class OcrEngine {
public:
    OcrEngine(const QString& tessdata, const QString& language);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    const QString& tessdata() const { return tessdata_; }
    const QString& language() const { return language_; }
    tesseract::TessBaseAPI* api() const { return api_.get(); }

private:
    QString tessdata_;
    QString language_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};

// Page `index` as displayed (its rotation applied), its content only, recorded on the
// document's thread at the resolution recognition will use; comments, stamps and form
// widgets are not looked at. Recognizing it touches no document: any thread.
class OcrSource {
public:
    static OcrSource record(const Document& doc, int index, int dpi);
    // Tesseract works on the calling thread alone, whatever OpenMP's settings: pages are
    // read side by side one per thread. keep_going as in OcrRequest. Throws MupdfError
    // when the engine fails.
    OcrPage recognize(OcrEngine& engine, const std::function<bool(double part)>& keep_going = {}) const;
    // How many pixels the engine will be given.
    double pixels() const;

private:
    std::shared_ptr<fz_display_list> list_;
    float scale_ = 1;
    QRectF shown_;
    std::array<float, 6> back_{};  // device pixels to unrotated page points
};

// For a page that is one scanned picture, the pixels per point at which it shows that
// picture's own pixels; none for any other page.
std::optional<double> page_picture_scale(const Document& doc, int index);

// Records the page and recognizes it with an engine of its own. Throws MupdfError when
// the engine fails (a language without data, for one).
OcrPage ocr_page(const Document& doc, int index, const OcrRequest& request);

// Recognition leaves pictures decoded in the library's cache and freed blocks in the
// workers' heaps: both go back to the system.
void release_ocr_memory();

// Which way up a picture's text stands, told from the shapes of its letters by Tesseract's
// orientation check: it needs only the "osd" data file, no language, and reads no word.
struct TextOrientation {
    int turn = 0;             // degrees to turn the picture clockwise so it reads upright
    double confidence = 0.0;  // how far the best direction beats the next one
};
// `gray` is 8-bit, or with `bits` 1 one bit a pixel, set for paper, leftmost in the high
// bit; `stride` bytes a row. None when the folder has no "osd" data or the picture holds
// too few letters to tell. Pictures on several threads are checked at once.
std::optional<TextOrientation> detect_orientation(const unsigned char* gray, int width, int height, int stride,
                                                  int dpi, const QString& tessdata, int bits = 8);

// The text in WinAnsiEncoding, or none when a character has no place there.
std::optional<QByteArray> winansi_bytes(const QString& text);
// The width of the text in Helvetica at size 1, in points.
double helvetica_width(const QString& text);

// The page's matrix (a, b, c, d, e, f) from unrotated page coordinates to PDF user space.
std::array<double, 6> unrotated_to_user(const Document& doc, int index);

// Adds the pixels as an RGB image XObject (Flate-compressed) and returns its reference.
Obj add_rgb_image(const Document& doc, const RgbPixels& pixels);

}  // namespace vivuruzoriz::mupdf
