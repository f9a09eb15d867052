#pragma once
// The window's marker for a command whose feature has not landed: it stays visible, disabled,
// with its reason.
#include <QString>

#include <functional>

namespace vivuruzoriz {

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

}  // namespace vivuruzoriz
