#include "ui/standins/feature_standins.h"

#include "ui/shell/main_window.h"

namespace vivuruzoriz {


FormPanel::FormPanel(MainWindow* window) : QWidget(window) {}

}  // namespace vivuruzoriz
