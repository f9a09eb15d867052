/*
 * Builds the dialog that gathers files and page choices for one new PDF, either from PDFs and
 * images or from images alone. The rows of the list widget are its only record of the files:
 * add_paths appends them, dragging and the buttons reorder or remove them, and files() reads them
 * back from top to bottom. The list's model also drives the Create button, so it follows rows
 * added or removed by any route. Accepting the dialog only closes it with a result; files() and
 * options() then hand over the choices.
 */
#include "ui/shell/combine_dialog.h"

#include "ui/services/list_rows.h"

#include "core/document/combine.h"
#include "ui/services/window_dialogs.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {
namespace {

// Puts a star before each image suffix and joins them with spaces, so ".bmp" and ".png" become
// "*.bmp *.png", the form a Qt file filter takes between its parentheses.
QString patterns()
{
    // Sorted as a copy, which leaves the shared list in its own order.
    QStringList sorted = IMAGE_SUFFIXES;
    std::sort(sorted.begin(), sorted.end());
    QStringList out;
    for (const QString& suffix : sorted)
        out << QLatin1Char('*') + suffix;
    return out.join(QLatin1Char(' '));
}

}  // namespace

QString combine_filter_all()
{
    return QStringLiteral("PDFs and images (*.pdf %1);;All files (*)").arg(patterns());
}

QString combine_filter_images() { return QStringLiteral("Images (%1)").arg(patterns()); }

CombineDialog::CombineDialog(QWidget* parent, bool images_only, bool ocr_available, const QString& start_dir)
    : QDialog(parent), images_only_(images_only), start_dir_(start_dir)
{
    setWindowTitle(images_only ? QStringLiteral("New PDF from Images") : QStringLiteral("Combine Files"));
    resize(560, 440);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(images_only ? QStringLiteral("Add scans or pictures; each becomes a page, in this order.")
                                         : QStringLiteral("Add PDFs and images, then drag them into the order you "
                                                          "want. They're combined into one new PDF."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* middle = new QHBoxLayout;
    list = new QListWidget(this);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    middle->addWidget(list, 1);
    auto* column = new QVBoxLayout;
    add_button = new QPushButton(QStringLiteral("Add Files\u2026"), this);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    up_button = new QPushButton(QStringLiteral("Move Up"), this);
    down_button = new QPushButton(QStringLiteral("Move Down"), this);
    // Buttons in a QDialog are auto-default unless told otherwise, so without this Enter could
    // press one of these instead of Create.
    for (QPushButton* b : {add_button, remove_button, up_button, down_button}) {
        b->setAutoDefault(false);
        column->addWidget(b);
    }
    column->addStretch();
    middle->addLayout(column);
    layout->addLayout(middle, 1);

    auto* form = new QFormLayout;
    page_size = new QComboBox(this);
    // The second argument is the value options() passes on as image_page. The label can be
    // reworded freely, but the value must stay one that the combining code knows.
    page_size->addItem(QStringLiteral("Same size as the image"), QStringLiteral("image"));
    page_size->addItem(QStringLiteral("Letter (fit the image)"), QStringLiteral("letter"));
    page_size->addItem(QStringLiteral("A4 (fit the image)"), QStringLiteral("a4"));
    form->addRow(QStringLiteral("Image pages:"), page_size);
    ocr = new QCheckBox(QStringLiteral("Recognize text (OCR) so the result is searchable"), this);
    ocr->setEnabled(ocr_available);
    // Preset only for images, and never checked while the box is disabled, so a checked box always
    // means recognition is available.
    ocr->setChecked(images_only && ocr_available);
    form->addRow(ocr);
    layout->addLayout(form);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    create = box->addButton(QStringLiteral("Create PDF\u2026"), QDialogButtonBox::AcceptRole);
    create->setEnabled(false);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);

    // Create is enabled exactly while the list has rows, so the dialog can't be accepted through
    // it with nothing to combine.
    const auto follow = [this] { create->setEnabled(list->count() > 0); };
    connect(list->model(), &QAbstractItemModel::rowsInserted, this, follow);
    connect(list->model(), &QAbstractItemModel::rowsRemoved, this, follow);

    connect(add_button, &QPushButton::clicked, this, [this] {
        add_paths(window_dialogs().open_files(this, QStringLiteral("Add Files"), start_dir_,
                                              images_only_ ? combine_filter_images() : combine_filter_all()));
    });
    // Deleting an item also takes it out of its list widget. selectedItems() returns a separate
    // list, so the deletions don't disturb the walk over it.
    connect(remove_button, &QPushButton::clicked, this, [this] { qDeleteAll(list->selectedItems()); });
    connect(up_button, &QPushButton::clicked, this, [this] { move_current_row(list, -1); });
    connect(down_button, &QPushButton::clicked, this, [this] { move_current_row(list, +1); });
}

QStringList CombineDialog::files() const
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Carries the page size only; the choice about text recognition stays in the public ocr checkbox.
CombineOptions CombineDialog::options() const
{
    CombineOptions options;
    options.image_page = page_size->currentData().toString();
    return options;
}

// Appends in the given order and keeps duplicates, so a file added twice is listed twice. An empty
// list changes nothing.
void CombineDialog::add_paths(const QStringList& paths)
{
    for (const QString& path : paths) {
        // Made absolute at once, so the row keeps naming the same file if the working directory
        // changes later.
        const QString full = QFileInfo(path).absoluteFilePath();
        // Passing the list to the constructor appends the item and gives the list ownership. The
        // row shows only the file name; the full path sits in UserRole, where files() reads it,
        // and in the tooltip, which tells apart files of the same name.
        auto* item = new QListWidgetItem(QFileInfo(full).fileName(), list);
        item->setData(Qt::UserRole, full);
        item->setToolTip(QDir::toNativeSeparators(full));
    }
}

}  // namespace vivuruzoriz
