#pragma once
// The window's Recognize Text command: the dialog, recognition of a copy of the document
// behind the progress dialog, and the words written back as one undo step.
//
// Other commands come in through the window: the redaction panel's "Recognize Text
// (OCR)…" button calls the window's ocr_dialog(); Combine, once its new PDF is open, calls
// its run_ocr(every page, settings ocr_language, ocr_dpi). Batch recognition has
// no window: it uses ocr::require_tessdata, page_needs_ocr, recognize_pages and
// insert_ocr_text_doc on its own copies (core/recognition/ocr.h).
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QDialog;

namespace vivuruzoriz {

class ScanTools;
class WindowServices;

class RecognizeText : public QObject {
    Q_OBJECT

public:
    explicit RecognizeText(WindowServices& window);

    void ocr_dialog();
    // Returns the number of recognized words added.
    int run_ocr(const QList<int>& pages, const QString& language, int dpi);

    // How the dialog runs; tests answer it.
    std::function<int(QDialog&)> run_dialog;

private:
    void status_(const QString& text, int ms);

    WindowServices& window_;
    ScanTools* scan_tools_ = nullptr;

    friend RecognizeText& install_recognize_text(WindowServices& window, ScanTools& scan_tools);
};

// Binds the window's Recognize Text action; scan_tools offers the clean-up first.
RecognizeText& install_recognize_text(WindowServices& window, ScanTools& scan_tools);

}  // namespace vivuruzoriz
