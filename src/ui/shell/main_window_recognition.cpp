// The window's side of Recognize Text; the command itself lives in ui/recognition.
#include "ui/recognition/recognize_text.h"
#include "ui/shell/main_window.h"

#include "ui/services/window_events.h"

namespace vivuruzoriz {

void MainWindow::ocr_dialog() { recognize_text(*this).ocr_dialog(); }

int MainWindow::run_ocr(const QList<int>& pages, const QString& language, int dpi)
{
    return recognize_text(*this).run_ocr(pages, language, dpi);
}

void MainWindow::text_layer_changed(const QSet<int>& pages)
{
    recognize_text(*this).text_layer_changed(pages);
    emit events_->textLayerChanged(pages);
}

}  // namespace vivuruzoriz
