#pragma once
// Text recognition (OCR) into an invisible word layer: finding Tesseract's language data,
// recognizing pages of a private copy of a document (safe on a worker thread), writing
// the words into pages inside one optional-content group, and taking them out again.
#include "core/base/errors.h"
#include "core/document/session.h"
#include "core/mupdf/object.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace vivuruzoriz::ocr {

// The optional-content group holding all recognized text of a document.
inline const QString OCR_LAYER = QStringLiteral("VivuruzoRIZ OCR text");
// The page's /Properties entry pointing at the group, and the marked content's operand.
inline constexpr char PROPERTY_NAME[] = "TWKPOCR";
// Standard Helvetica: measures and shows every word WinAnsiEncoding can hold.
inline constexpr char FONT[] = "helv";
// Words outside WinAnsiEncoding (Cyrillic, Greek, CJK, ...) are shown in this font
// resource: two-byte codes that are the characters' UTF-16 units, mapped back to Unicode
// by its ToUnicode table, so search and copy find the words as recognized.
inline constexpr char UNICODE_FONT[] = "helvU";
inline constexpr int DEFAULT_DPI = 300;
// A page with fewer characters of extracted text than this counts as having none.
inline constexpr int TEXT_LIMIT = 20;

struct OcrWord {
    QRectF rect;  // unrotated page coordinates, normalised
    QString text;

    bool operator==(const OcrWord&) const = default;
};

using PageWords = QMap<int, QList<OcrWord>>;
// (pages done, total, under_way): `done` pages are finished in the order asked, and the
// pages being read have got `under_way` pages' worth further (each counts 0 to 1). False
// stops recognition: the pages under way give up at their next line, and the pages
// finished so far are kept.
using OcrProgress = std::function<bool(int done, int total, double under_way)>;

class OcrUnavailable : public PdfError {
public:
    using PdfError::PdfError;
};

// The first candidate folder holding a ".traineddata" file, searched anew at every call.
std::optional<QString> find_tessdata();
// Language codes of the folder (found when not given), sorted, "osd" left out.
QStringList available_languages(const std::optional<QString>& folder = std::nullopt);
// The language-data folder, or OcrUnavailable.
QString require_tessdata();

bool page_has_ocr(const mupdf::Document& doc, int index);
// Not yet recognized, shows a picture and has under TEXT_LIMIT characters of text.
bool page_needs_ocr(const mupdf::Document& doc, int index);

// Opens the bytes as a document of its own and recognizes the pages, several side by side
// as the processors and the free memory allow, each on one thread. The callback is called
// on the calling thread only, at the start, as lines are read, and once at the end. A stop
// from the callback returns the pages finished before it, in the given order.
PageWords recognize_pages(const QByteArray& pdf, const QList<int>& pages,
                          const QString& language = QStringLiteral("eng"), int dpi = DEFAULT_DPI,
                          const std::optional<QString>& tessdata = std::nullopt, const OcrProgress& progress = {});
// Gives the memory recognition took back to the system: call once its results are taken.
void release_recognition_memory();
// Bytes the system can give without swapping, or a modest guess where it can't tell.
double available_memory();
// One page as displayed, its content only; boxes in unrotated page coordinates. keep_going
// is asked now and then while Tesseract works: false stops the page with Canceled.
QList<OcrWord> recognize_page(const mupdf::Document& doc, int index, const QString& language, int dpi,
                              const QString& tessdata, const std::function<bool()>& keep_going = {});
// The page's recognized text in reading order; the page is not changed.
QString ocr_page_text(const mupdf::Document& doc, int index, const QString& language = QStringLiteral("eng"),
                      int dpi = DEFAULT_DPI, const std::optional<QString>& tessdata = std::nullopt);

// Writes the words as invisible text; returns how many were written.
int insert_ocr_text(PdfSession& session, int page, const QList<OcrWord>& words);
int insert_ocr_text_doc(mupdf::Document& doc, int page, const QList<OcrWord>& words);
// A word placed as it was: baseline start in unrotated page coordinates and font size.
struct LayerText {
    QString text;
    QPointF origin;
    double size = 0;
};
// Writes the words, turned with the page, as one new stream inside the layer; returns how
// many were written (nothing is appended when none).
int write_layer_words_doc(mupdf::Document& doc, int page, const QList<LayerText>& words);
// Where each word of the page's layer text starts, in PDF user space: what tells this
// program's recognized text apart from other invisible text on the page.
QList<QPointF> layer_word_origins(const mupdf::Document& doc, int page);
// Object number of the group, created (visible) when missing.
int ensure_layer(mupdf::Document& doc);
// Encloses the page's last content stream in the layer's marked content.
void wrap_last_stream_in_layer(mupdf::Document& doc, int page, int layer);
// /Resources/category/name = value on the page, through indirect objects.
void set_resource_entry(mupdf::Document& doc, int page, const char* category, const char* name,
                        const mupdf::Obj& value);
// Takes the layer's marked content out of the pages; returns the blocks removed.
int remove_ocr_text(PdfSession& session, const QList<int>& pages);
int remove_ocr_text_doc(mupdf::Document& doc, const QList<int>& pages);

}  // namespace vivuruzoriz::ocr
