#pragma once
// Every comment and markup item of the shown document as a card, grouped by page, with a
// search field, the replies of each comment, a reply box on the selected card and editing
// of words right in the card. The panel never reads the document: the markup controller
// hands it the listed items, and every change goes back to the controller or an undo step.
#include "core/markup/markup.h"
#include "ui/services/roles.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <optional>

namespace vivuruzoriz {

class MarkupController;
using CommentsPanelRoles = Roles<DocumentSteps, UserMessages, PageSelection, UserLibraries>;
class CommentsPanel;

inline const QString COMMENT_ACCENT = QStringLiteral("#1473e6");

// The icon name of a card: by kind, "comment" for other kinds and other programs' items.
QString comment_kind_icon(const std::optional<Kind>& kind);

// The words of a comment or reply that turn into an editor in place.
class _Words : public QWidget {
    Q_OBJECT
public:
    // editable: a double-click opens the editor. The placeholder shows when text is empty.
    _Words(const QString& text, const QString& placeholder, bool editable, QWidget* parent);

    QLabel* label = nullptr;
    QPlainTextEdit* editor = nullptr;  // while open
    QPushButton* save_button = nullptr;
    QPushButton* cancel_button = nullptr;
    const QString& text() const { return text_; }
    void open_editor();
    void close_editor();

signals:
    void saved(const QString& text);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString text_;
    bool editable_;
    QWidget* edit_row_ = nullptr;
};

class CommentCard : public QFrame {
    Q_OBJECT
public:
    CommentCard(CommentsPanel* panel, const MarkupItem& item);

    CommentsPanel* panel;
    MarkupItem item;
    QString item_id;
    _Words* words = nullptr;
    QList<_Words*> reply_words;
    QToolButton* menu_button = nullptr;
    QWidget* reply_box = nullptr;
    QPlainTextEdit* reply_text = nullptr;
    QPushButton* post = nullptr;
    bool selected = false;

    void set_selected(bool on);
    // The entries of the "⋯" menu, made anew on every opening.
    void fill_menu(QMenu* menu);
    bool draws_own_appearance() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void post_();
};

class CommentsPanel : public QWidget {
    Q_OBJECT
public:
    explicit CommentsPanel(CommentsPanelRoles window);

    CommentsPanelRoles w;
    // The controller the cards act through; it sets itself here.
    MarkupController* markup = nullptr;
    QLabel* title = nullptr;
    QToolButton* more = nullptr;
    QAction* act_on_page = nullptr;
    QAction* act_in_panel = nullptr;
    QLineEdit* search = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* list_widget = nullptr;
    QLabel* summary = nullptr;

    void populate(const QList<MarkupItem>& items, const std::optional<QString>& selected = std::nullopt);
    void select_item(const std::optional<QString>& item_id);
    std::optional<QString> selected_id() const { return selected_; }
    CommentCard* card(const QString& item_id) const { return cards_.value(item_id); }
    // The cards in the order shown.
    QList<CommentCard*> shown_cards() const;
    void card_clicked(const QString& item_id);
    void edit_reply(const QString& reply_id, const QString& text);

    bool _matches(const MarkupItem& item) const;
    void _rebuild();

private:
    void show_selection_();
    QString parent_of_(const QString& reply_id) const;

    QList<MarkupItem> items_;
    QMap<QString, QPointer<CommentCard>> cards_;
    QList<QPointer<CommentCard>> order_;
    std::optional<QString> selected_;
    QVBoxLayout* rows_ = nullptr;
};

}  // namespace vivuruzoriz
