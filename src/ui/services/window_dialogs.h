#pragma once
#include <QColor>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace vivuruzoriz {

// The boxes and file dialogs the window asks through; tests put scripted answers here.
class WindowDialogs {
public:
    virtual ~WindowDialogs() = default;
    virtual QMessageBox::StandardButton box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                            const QString& text, QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton default_button);
    // A box with buttons of our own words, each with its role; the answer is the index of the
    // button chosen, or of the first one with the reject role when the box is closed.
    virtual int choose(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                       const QList<std::pair<QString, QMessageBox::ButtonRole>>& buttons, int default_button);
    // The typed text, or none for Cancel.
    virtual std::optional<QString> password(QWidget* parent, const QString& title, const QString& prompt);
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& folder,
                                   const QString& filter);
    virtual QString save_file(QWidget* parent, const QString& title, const QString& start, const QString& filter);
    // The chosen colour, or none for Cancel.
    virtual std::optional<QColor> color(QWidget* parent, const QString& title, const QColor& initial);
    // The typed line, or none for Cancel.
    virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                        const QString& initial);
};
WindowDialogs& window_dialogs();
// Replaces the dialogs for every window (none restores Qt's own).
void set_window_dialogs(std::unique_ptr<WindowDialogs> dialogs);

}  // namespace vivuruzoriz
