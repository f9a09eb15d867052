/*
 * Constructs an empty panel as child of the main window.
 */
#include "ui/standins/signing_standins.h"

#include "ui/shell/main_window.h"

namespace vivuruzoriz {

RedactionPanel::RedactionPanel(MainWindow* window) : QWidget(window) {}

}  // namespace vivuruzoriz
