#pragma once
// The changes between the open document and another PDF: listed, highlighted in the page
// view, swapped, and written down as a report PDF.
#include "core/mupdf/document.h"
#include "core/output/compare.h"
#include "ui/services/roles.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QUndoStack;

namespace vivuruzoriz {

using CompareDialogRoles = Roles<DocumentSteps, UserMessages, PageSelection>;
class PageView;

class CompareDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString HIGHLIGHT = QStringLiteral("compare");

    // other: the other file's document; current: a private copy of the open document.
    CompareDialog(CompareDialogRoles window, mupdf::Document other, const QString& other_path, compare::Comparison result,
                  bool current_is_new, mupdf::Document current);
    ~CompareDialog() override;

    void show_change(const compare::Change& change);
    void swap_roles();
    // The report's path, or none when nothing was written.
    std::optional<QString> save_report(std::optional<QString> path = std::nullopt, bool open_it = true);

    const compare::Comparison& result() const { return result_; }
    bool current_is_new() const { return current_is_new_; }

    QLabel* heading = nullptr;
    QListWidget* list = nullptr;
    QLabel* legend = nullptr;
    QPushButton* swap_button = nullptr;
    QPushButton* report_button = nullptr;
    QPushButton* close_button = nullptr;
    // How a written report is opened; tests replace it.
    std::function<void(const QString& path)> open_externally;

    void done(int r) override;

private:
    void fill_();
    void highlight_(std::optional<std::pair<int, int>> current = std::nullopt);
    QList<compare::Place> places_here_(const compare::Change& c) const;
    void finish_();

    CompareDialogRoles window_;
    // The window deletes its view before this dialog when it goes.
    QPointer<PageView> view_;
    QUndoStack* stack_ = nullptr;  // the compared document's
    mupdf::Document other_;
    QString other_path_;
    mupdf::Document current_;
    compare::Comparison result_;
    bool current_is_new_ = true;
    bool finished_ = false;
};

// The colour a change's list entry is written in, readable on light and dark backgrounds.
QColor change_text_color(compare::Kind kind, bool dark);

}  // namespace vivuruzoriz
