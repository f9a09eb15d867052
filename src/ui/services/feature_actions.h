#pragma once
// A feature's own actions: made by the window (so its shortcuts and menus know them), and
// the window's table of command actions, whose commands a feature takes over.
#include <QKeySequence>
#include <QString>

#include <functional>

class QAction;

namespace vivuruzoriz {

struct WindowActions;

class FeatureActions {
public:
    virtual ~FeatureActions() = default;

    virtual WindowActions& command_actions() = 0;
    // A new action of the window; enabled_with_doc: enabled only while a document is shown.
    virtual QAction* make_action(const QString& text, std::function<void()> slot, const QKeySequence& shortcut = {},
                                 bool enabled_with_doc = false) = 0;
    virtual QAction* make_separator() = 0;
    // Replaces whatever the action did with the feature's command.
    virtual void bind_command(QAction* action, std::function<void()> slot) = 0;
    // The action is enabled only while a document is shown.
    virtual void enable_with_document(QAction* action) = 0;
};

}  // namespace vivuruzoriz
