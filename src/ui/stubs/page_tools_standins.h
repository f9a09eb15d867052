#pragma once
// The page lists and side-panel pieces the window uses, in one include.
#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <optional>

#include "ui/panels/bookmarks_panel.h"
#include "ui/text_tools.h"
#include "ui/viewer/thumbnail_list.h"

class QLineEdit;

namespace vivuruzoriz {

class MainWindow;
class PdfSession;

}  // namespace vivuruzoriz

#include "ui/side_panel.h"
#include "ui/viewer/organize_grid.h"
