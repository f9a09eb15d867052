#pragma once
// The window's marker for a command whose feature has not landed: it stays visible, disabled,
// with its reason.
#include <QCheckBox>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QToolBar>
#include <QVariant>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QAction;
class QMenu;

namespace vivuruzoriz {

class Document;
class WindowHost;

// A window command whose feature has not landed yet. Unless a feature takes the action
// over while the window is built, the window shows it disabled with the reason as its tip.
struct PendingCommand {
    QString reason;
    void operator()() const {}
};
inline std::function<void()> pending_command(
    const QString& reason = QStringLiteral("This command isn't available in this version yet."))
{
    return PendingCommand{reason};
}

class ViewOptions;  // ui/shell/view_options.h

}  // namespace vivuruzoriz
