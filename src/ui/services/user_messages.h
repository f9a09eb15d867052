#pragma once
// Messages and questions to the user: the window as the parent of dialogs, the status bar,
// message boxes and questions, and error reports.
#include "core/document/session.h"
#include "ui/services/error_reporting.h"

#include <QString>

#include <optional>
#include <variant>

class QMainWindow;

namespace vivuruzoriz {

class UserMessages : public ErrorReportTarget {
public:
    // The window itself: the parent of dialogs, the owner of the status bar.
    virtual QMainWindow* frame() = 0;
    // Status bar text for `ms` milliseconds (0: until replaced); empty text clears it.
    // Every feature's status text goes through here.
    virtual void show_status(const QString& text, int ms = 0) = 0;
    // The status bar's text now.
    virtual QString status_text() const = 0;

    virtual void show_message(const QString& title, const QString& text) = 0;
    virtual bool ask(const QString& title, const QString& text) = 0;
    virtual std::optional<bool> ask_three(const QString& title, const QString& text) = 0;
    // The protection for a new file (none: unprotected), or false when the user cancelled.
    virtual std::variant<std::monostate, AnyProtection, bool> ask_output_protection(const QString& what) = 0;
};

}  // namespace vivuruzoriz
