#pragma once
// The Bookmarks tool: bookmarks from selected text at its place, and bookmarks for the
// sections found in the document (table of contents or headings) on request.
#include "core/navigation/bookmarks.h"
#include "core/text/sections.h"
#include "ui/services/roles.h"

#include <QAction>
#include <QDialog>
#include <QList>
#include <QObject>
#include <QRadioButton>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <utility>

namespace vivuruzoriz {

class BookmarksPanel;
class PdfSession;
class TextTools;
using BookmarkToolRoles = Roles<DocumentSteps, UserMessages, PageSelection, FeatureActions>;

inline constexpr int MAX_TITLE = 120;

class SectionsDialog : public QDialog {
    Q_OBJECT
public:
    SectionsDialog(QWidget* parent, const QList<Section>& sections, int existing);
    QList<Section> chosen() const;
    bool replace() const;

    QTreeWidget* tree;
    QRadioButton* replace_button = nullptr;
    QRadioButton* append_button = nullptr;

private:
    QList<Section> sections_;
    QList<QTreeWidgetItem*> items_;
};

// What the user chose in the sections dialog: the sections and whether they replace the
// bookmarks already there; none for Cancel.
using SectionsChoice = std::optional<std::pair<QList<Section>, bool>>;

class BookmarkTool : public QObject {
    Q_OBJECT
public:
    // Bookmarks go into the panel's outline, at the text tools' selection.
    BookmarkTool(BookmarkToolRoles window, TextTools* text_tools, BookmarksPanel* panel);

    QAction* act_add;
    QAction* act_auto;
    bool on = false;
    // Shows the sections dialog; tests answer in its place.
    std::function<SectionsChoice(const QList<Section>& sections, int existing)> choose;

    void set_on(bool on);
    void add();
    void add_automatically();

    static QString title_from(const QString& text);
    // The selected text's place: its page and 4 points above its highest word (the top of
    // a rotated page); none without a selection.
    static std::optional<std::pair<int, double>> selection_target(PdfSession* session, const TextTools* tools);
    static std::pair<QList<Bookmark>, int> insert_in_order(const QList<Bookmark>& marks, const Bookmark& mark);

signals:
    // The Bookmarks panel should be shown: the tool was turned on or bookmarks were added.
    void panelWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BookmarkToolRoles window_;
    TextTools* text_tools_;
    BookmarksPanel* panel_;
};

}  // namespace vivuruzoriz
