#pragma once
// Every role of a window in one: what the shell implements. A feature is handed only the
// roles it uses (the headers beside this one); this aggregate is for the shell and for the
// few features that take part in nearly every role. It names no feature: a feature reaches
// another only through a step on the document and the notifications after it.
#include "ui/services/document_steps.h"
#include "ui/services/feature_actions.h"
#include "ui/services/file_operations.h"
#include "ui/services/page_selection.h"
#include "ui/services/tool_panels.h"
#include "ui/services/user_libraries.h"
#include "ui/services/user_messages.h"

class QWidget;

namespace vivuruzoriz {

class WindowServices : public DocumentSteps,
                       public UserMessages,
                       public PageSelection,
                       public FileOperations,
                       public ToolPanels,
                       public UserLibraries,
                       public FeatureActions {
public:
    WindowServices();
    ~WindowServices() override;
    WindowServices(const WindowServices&) = delete;
    WindowServices& operator=(const WindowServices&) = delete;

    // The window holding a widget, or none.
    static WindowServices* of(QWidget* widget);
};

}  // namespace vivuruzoriz
