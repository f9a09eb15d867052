#pragma once
// The dialogs of link editing: one link's target, and the pages whose links all go.
#include "core/navigation/links.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace vivuruzoriz {

class PageRangeEdit;

// What a new link opens: a web address, or else a 0-based page of this document.
struct LinkTarget {
    QString uri;
    int target_page = -1;
    bool operator==(const LinkTarget&) const = default;
};

class LinkDialog : public QDialog {
    Q_OBJECT

public:
    // The result of "Delete Link", besides Accepted and Rejected.
    static constexpr int DELETE = 2;

    LinkDialog(int page_count, const std::optional<RawLink>& link = std::nullopt, QWidget* parent = nullptr);

    LinkTarget target() const;

    QRadioButton* web_button;
    QRadioButton* page_button;
    QLineEdit* address;
    QSpinBox* page_box;
    QLabel* error_line;
    QPushButton* ok;
    QPushButton* delete_button = nullptr;

    void accept() override;
};

class RemoveLinksDialog : public QDialog {
    Q_OBJECT

public:
    RemoveLinksDialog(int page_count, const QList<int>& selected, QWidget* parent = nullptr);

    // 0-based, in the order typed, without repeats; throws PageRangeError for invalid text.
    QList<int> pages() const;

    PageRangeEdit* range;
    QPushButton* ok;
};

}  // namespace vivuruzoriz
