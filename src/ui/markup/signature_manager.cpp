/*
 * Lists the saved signature and initials pictures and runs commands on the selected row. The
 * library holds the truth: a command takes the row's id, asks the library for the change, then
 * populate() rebuilds the whole list from it, and select_() finds the row again by id where the
 * entry should still exist. The selection decides which buttons are enabled. A failed change is
 * reported to the user, while a picture that can't be read is only logged. New entries come from
 * the markup controller's create_signature, not from here.
 */
#include "ui/markup/signature_manager.h"

#include "core/base/error_log.h"
#include "core/signing/visual.h"
#include "ui/markup/signature_capture.h"
#include "ui/markup/markup_controller.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/qimage.h"

#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QScrollBar>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

// populate() has to come last, because it fills the list and ends in update_buttons_(), which
// touches three of the buttons made here.
SignatureManagerDialog::SignatureManagerDialog(SignatureManagerRoles window, MarkupController* markup, QWidget* parent)
    : QDialog(parent ? parent : window.messages().frame()), window(window), markup(markup)
{
    setWindowTitle(QStringLiteral("Signatures and Initials"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    list = new QListWidget(this);
    list->setIconSize(QSize(220, 70));
    row->addWidget(list, 1);
    auto* column = new QVBoxLayout;
    new_signature = new QPushButton(QStringLiteral("New Signature…"), this);
    new_initials = new QPushButton(QStringLiteral("New Initials…"), this);
    use_default = new QPushButton(QStringLiteral("Use by Default"), this);
    change_color = new QPushButton(QStringLiteral("Change Color…"), this);
    remove = new QPushButton(QStringLiteral("Delete"), this);
    for (QPushButton* button : {new_signature, new_initials, use_default, change_color, remove}) {
        // Push buttons in a dialog are auto-default unless told otherwise, so without this Enter
        // could press one of them, Delete included.
        button->setAutoDefault(false);
        column->addWidget(button);
    }
    column->addStretch(1);
    row->addLayout(column);
    layout->addLayout(row, 1);
    folder = new QLabel(QStringLiteral("Saved in your profile: ") + window.libraries().saved_signatures()->directory(), this);
    folder->setStyleSheet(QStringLiteral("color: grey;"));
    folder->setWordWrap(true);
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(folder);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(new_signature, &QPushButton::clicked, this, [this] { create_(QStringLiteral("signature")); });
    connect(new_initials, &QPushButton::clicked, this, [this] { create_(QStringLiteral("initials")); });
    connect(use_default, &QPushButton::clicked, this, &SignatureManagerDialog::make_default_);
    connect(change_color, &QPushButton::clicked, this, &SignatureManagerDialog::change_color_);
    connect(remove, &QPushButton::clicked, this, &SignatureManagerDialog::remove_);
    connect(list, &QListWidget::itemSelectionChanged, this, &SignatureManagerDialog::update_buttons_);
    resize(520, 420);
    populate();
}

// The default has no flag of its own here: the first entry of each kind in library order counts as
// the default. With signature A, initials B and signature C, both A and B get the mark and C
// doesn't.
void SignatureManagerDialog::populate()
{
    const signing::SignatureLibrary& library = *window.libraries().saved_signatures();
    list->clear();
    QSet<QString> kinds_seen;
    for (const signing::SavedSignature& entry : library.items()) {
        QString text = entry.name + QStringLiteral(" (") + entry.kind + QStringLiteral(")");
        if (!kinds_seen.contains(entry.kind)) {
            kinds_seen.insert(entry.kind);
            text += QStringLiteral("  ✓ default");
        }
        auto* item = new QListWidgetItem(text, list);
        // The row carries the id rather than a position, since rows are thrown away and made again
        // on every rebuild.
        item->setData(Qt::UserRole, entry.sig_id);
        // The guard is inside the loop, so one unreadable picture costs that row its icon and the
        // rows after it are still listed.
        try {
            const QPixmap picture = png_preview(library.png(entry), 220, 70);
            if (!picture.isNull())
                item->setIcon(QIcon(picture));
        } catch (...) {
            log_recovered(QStringLiteral("Reading a signature picture for the list"), std::current_exception(),
                          QStringLiteral("The row is shown without a picture."));
        }
    }
    // Wide enough for the picture and the longest row ("✓ default" included), so no row
    // hides behind a sideways scroll.
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() +
                          list->verticalScrollBar()->sizeHint().width());
    // clear() dropped the selection, so the row commands go grey here until a row is selected
    // again.
    update_buttons_();
}

// An empty string means that no row is selected, and the commands test for that. The list keeps
// Qt's single selection, so the first chosen item is the only one.
QString SignatureManagerDialog::selected_id_() const
{
    const QList<QListWidgetItem*> chosen = list->selectedItems();
    return chosen.isEmpty() ? QString() : chosen.first()->data(Qt::UserRole).toString();
}

// Making the row current also selects it, which fires itemSelectionChanged and enables the buttons
// again. An id that is no longer listed leaves the selection as it was.
void SignatureManagerDialog::select_(const QString& sig_id)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->data(Qt::UserRole).toString() == sig_id) {
            list->setCurrentRow(row);
            return;
        }
    }
}

void SignatureManagerDialog::update_buttons_()
{
    const bool chosen = !selected_id_().isEmpty();
    use_default->setEnabled(chosen);
    change_color->setEnabled(chosen);
    remove->setEnabled(chosen);
}

void SignatureManagerDialog::create_(const QString& kind)
{
    // The callback may be unset, so it is tested before the call. The list is rebuilt only when
    // the callback reports a result.
    if (markup->create_signature && markup->create_signature(kind))
        populate();
}

void SignatureManagerDialog::make_default_()
{
    // The id is taken before populate(), which destroys the selected item.
    const QString sig_id = selected_id_();
    if (sig_id.isEmpty())
        return;
    try {
        window.libraries().saved_signatures()->make_default(sig_id);
    } catch (...) {
        window.messages().report_error(QStringLiteral("Use by Default"), std::current_exception());
    }
    // This also runs after a failure, so the list shows what the library holds and not what was
    // asked for.
    populate();
    select_(sig_id);
}

void SignatureManagerDialog::change_color_()
{
    const QString sig_id = selected_id_();
    if (sig_id.isEmpty())
        return;
    // This starting colour stays in place when the picture yields no ink colour or can't be read,
    // so the colour dialog opens either way.
    signing::Rgb current = signing::INK_BLUE;
    try {
        const signing::SignatureLibrary& library = *window.libraries().saved_signatures();
        if (const auto ink = signing::ink_color(library.png(library.get(sig_id))))
            current = *ink;
    } catch (...) {
        log_recovered(QStringLiteral("Reading a signature's ink colour"), std::current_exception(),
                      QStringLiteral("The dialog starts at the usual ink."));
    }
    // Qt keeps the custom colours in static slots shared by the whole application, so the two
    // named inks are written into the first two slots each time.
    QColorDialog::setCustomColor(0, to_qcolor(signing::INK_BLUE));
    QColorDialog::setCustomColor(1, to_qcolor(signing::INK_BLACK));
    if (const auto chosen = window_dialogs().color(this, QStringLiteral("Signature Color"), to_qcolor(current)))
        recolor_selected(to_rgb(*chosen));
}

// Takes the colour ready-made, so a caller can recolour without the colour dialog. It handles its
// own errors and does nothing when no row is selected.
void SignatureManagerDialog::recolor_selected(const signing::Rgb& rgb)
{
    const QString sig_id = selected_id_();
    if (sig_id.isEmpty())
        return;
    try {
        window.libraries().saved_signatures()->recolor(sig_id, rgb);
    } catch (...) {
        window.messages().report_error(QStringLiteral("Change Color"), std::current_exception());
    }
    populate();
    select_(sig_id);
}

void SignatureManagerDialog::remove_()
{
    const QString sig_id = selected_id_();
    if (sig_id.isEmpty())
        return;
    if (!window.messages().ask(QStringLiteral("Delete Signature"), QStringLiteral("Delete this saved signature from your profile?")))
        return;
    try {
        window.libraries().saved_signatures()->remove(sig_id);
    } catch (...) {
        window.messages().report_error(QStringLiteral("Delete Signature"), std::current_exception());
    }
    // The id isn't selected again, since the entry should be gone. If the removal failed, its row
    // comes back unselected.
    populate();
}

}  // namespace vivuruzoriz
