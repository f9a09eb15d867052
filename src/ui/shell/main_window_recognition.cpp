// The window's side of Recognize Text; the command itself lives in ui/recognition.
#include "ui/recognition/recognize_text.h"
#include "ui/shell/main_window.h"

#include "ui/services/window_events.h"
#include "ui/text/text_tools.h"

namespace vivuruzoriz {

void MainWindow::ocr_dialog() { recognize_text->ocr_dialog(); }

int MainWindow::run_ocr(const QList<int>& pages, const QString& language, int dpi)
{
    return recognize_text->run_ocr(pages, language, dpi);
}

void MainWindow::text_layer_changed(const QSet<int>& pages)
{
    // The pages look the same. A text selection counts words, which have changed; the
    // redaction panel lists the text under its marks.
    text_tools->clear_selection();
    _refresh_marks();
    emit events_->textLayerChanged(pages);
}

}  // namespace vivuruzoriz
