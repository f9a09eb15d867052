#include "ui/services/error_reporting.h"

#include "core/fonts/fallback.h"
#include "core/base/error_log.h"
#include "ui/services/document.h"

#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace vivuruzoriz {
namespace {

void print_uncaught(std::exception_ptr error)
{
    const QString text = error_text(error);
    std::fprintf(stderr, "VivuruzoRIZ: uncaught error: %s%s%s\n", qUtf8Printable(error_kind(error)),
                 text.isEmpty() ? "" : ": ", qUtf8Printable(text));
    std::fflush(stderr);
}

// The process-wide handler, like the interpreter-wide hook of a scripting language; only
// the GUI thread uses it.
UncaughtHandler& current_handler()
{
    static UncaughtHandler handler = print_uncaught;
    return handler;
}

// The innermost watch; only the GUI thread has any.
CommandWatch*& innermost_watch()
{
    static CommandWatch* watch = nullptr;
    return watch;
}

ErrorReportTarget* target_for(QWidget* fallback)
{
    for (QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (auto* target = dynamic_cast<ErrorReportTarget*>(w))
            return target;
    return dynamic_cast<ErrorReportTarget*>(fallback);
}

}  // namespace

CommandWatch::CommandWatch() : outer_(innermost_watch())
{
    const Document::Changes now = Document::changes_so_far();
    states_ = now.states;
    steps_done_ = now.steps_done;
    innermost_watch() = this;
}

CommandWatch::~CommandWatch() { innermost_watch() = outer_; }

CommandChanges CommandWatch::changes() const
{
    const Document::Changes now = Document::changes_so_far();
    if (now.steps_done != steps_done_)
        return CommandChanges::Undoable;
    return now.states != states_ ? CommandChanges::Unknown : CommandChanges::None;
}

CommandChanges failed_command_changes()
{
    const CommandWatch* watch = innermost_watch();
    return watch ? watch->changes() : CommandChanges::None;
}

QString error_report_message(const QString& what, std::exception_ptr error, const QString& log,
                             CommandChanges changes)
{
    QString head;
    QString undo;
    switch (changes) {
    case CommandChanges::None:
        head = QStringLiteral(" didn't work, and nothing was changed:");
        break;
    case CommandChanges::Undoable:
        head = QStringLiteral(" stopped partway:");
        undo = QStringLiteral("What it changed before it stopped can be undone with Undo. ");
        break;
    case CommandChanges::Unknown:
        head = QStringLiteral(" didn't work, and may have changed the document before it stopped:");
        break;
    }
    // A failure with technical detail has a sentence of its own: the user reads that, and
    // the library's words wait in the log. Such failures come from the file, not from us.
    if (!error_detail(error).isEmpty())
        return what + head + QStringLiteral("\n\n") + error_text(error) + QStringLiteral("\n\n") + undo +
               QStringLiteral("The details are in ") + log + QStringLiteral(".");
    return what + head + QStringLiteral("\n\n") + error_kind(error) + QStringLiteral(": ") + error_text(error) +
           QStringLiteral("\n\n") + undo + QStringLiteral("The details are in ") + log +
           QStringLiteral(" \u2014 please send that file in.");
}

QString error_status_message(const QString& what, std::exception_ptr error)
{
    return QStringLiteral("%1 failed: %2").arg(what, error_text(error));
}

std::optional<QString> refusal_message(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const MissingCharacters& e) {
        return e.message();
    } catch (const FontError& e) {
        return e.message();
    } catch (...) {
        return std::nullopt;  // a fault: reported as one
    }
    return std::nullopt;
}

QString report_error(QWidget* parent, const QString& profile_root, const QString& what, std::exception_ptr error)
{
    if (const auto refused = refusal_message(error)) {
        QMessageBox box(QMessageBox::Information, what, *refused, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return {};
    }
    const QString log = log_exception(profile_root, what, error);
    // The error may quote a document's own words: never read them as markup.
    QMessageBox box(QMessageBox::Warning, what, error_report_message(what, error, log, failed_command_changes()),
                    QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return log;
}

UncaughtHandler set_uncaught_handler(UncaughtHandler handler)
{
    UncaughtHandler previous = std::move(current_handler());
    current_handler() = handler ? std::move(handler) : UncaughtHandler(print_uncaught);
    return previous;
}

void handle_uncaught(std::exception_ptr error)
{
    // A copy: the handler may replace itself while it runs.
    const UncaughtHandler handler = current_handler();
    handler(error);
}

void install_excepthook(QWidget* window)
{
    QPointer<QWidget> start(window);
    UncaughtHandler previous = current_handler();
    auto reporting = std::make_shared<bool>(false);
    set_uncaught_handler([start, previous, reporting](std::exception_ptr error) {
        ErrorReportTarget* target = target_for(start.data());
        // An error escaping while the report's own box is open goes on, rather than
        // opening box after box.
        if (!target || *reporting) {
            previous(error);
            return;
        }
        *reporting = true;
        try {
            target->select_tool();
        } catch (...) {
            log_recovered(QStringLiteral("Putting back the arrow tool after an error"), std::current_exception(),
                          QStringLiteral("The error itself is still reported."));
        }
        try {
            target->report_error(QStringLiteral("That command"), error);
        } catch (...) {
            // Reporting failed too: hand the original error on rather than loop.
            previous(error);
        }
        *reporting = false;
    });
}

ReportingApplication::ReportingApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool ReportingApplication::notify(QObject* receiver, QEvent* event)
{
    // Reports made while the event is handled, and the report of an error escaping it,
    // tell what the handling had changed. Documents change on this thread only.
    std::optional<CommandWatch> watch;
    if (QThread::currentThread() == thread())
        watch.emplace();
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handle_uncaught(std::current_exception());
        return false;
    }
}

}  // namespace vivuruzoriz
