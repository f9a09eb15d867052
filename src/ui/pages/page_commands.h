#pragma once
// The window's page commands: move, copy, receive, delete, insert, replace, rotate and crop
// pages, page labels, and splitting the document into new files. Each change checks what
// can fail first and then pushes exactly one undo step; splitting writes files instead.
#include "core/mupdf/document.h"
#include "core/pages/page_labels.h"
#include "core/pages/page_structure.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;

namespace vivuruzoriz {

class OrganizeGrid;
class ThumbnailList;
class WindowServices;

// The file names a split writes, in group order (none for an empty group).
QStringList split_file_names(const QList<SplitGroup>& groups, const QString& folder, const QString& base_name);

class PageCommands : public QObject {
    Q_OBJECT

public:
    explicit PageCommands(WindowServices& window);

    // Ways to ask the user; tests replace them with scripted answers.
    std::function<int(QDialog&)> run_dialog;
    std::function<QString(const QString& title, const QString& start)> choose_folder;
    // Starts the one-shot box picker on the page view with a status prompt; the picked
    // box (unrotated page coordinates) comes back through done. Set by the window.
    std::function<void(const QString& prompt, std::function<void(int page, const QRectF& box)> done)> pick_box;

    int _insert_position() const;
    void move_pages(const QList<int>& pages, int dest);
    void copy_pages(const QList<int>& pages, int dest);
    bool receive_pages(const QByteArray& pdf, int dest, const QString& name, int count);
    void delete_selected_pages();
    void insert_blank_page();
    void insert_pages_dialog();
    bool insert_pages_from_file(const QString& path, int index);
    // The opened document (the caller closes it), or none after telling the user why.
    std::optional<mupdf::Document> open_other_pdf(const QString& path, const QString& title);
    void rotate_pages(const QList<int>& pages, int degrees);
    void rotate_dialog();
    void crop_dialog();
    void crop_by_drawing();
    // A box drawn on a page: crops that page unless the box would leave too little.
    void crop_drawn_box(int page, const QRectF& box);
    void split_dialog();
    QStringList split_to(const QList<SplitGroup>& groups, const QString& folder);
    void page_labels_dialog();
    void replace_pages_dialog();
    bool replace_pages(const QList<int>& pages, const QString& path, const QString& their_pages = QStringLiteral("all"));

private:
    WindowServices& window_;
};

// Binds the window's page actions and the page lists' requests to the commands above.
PageCommands& install_page_commands(WindowServices& window, ThumbnailList* thumbnails, OrganizeGrid* organizer);

}  // namespace vivuruzoriz
