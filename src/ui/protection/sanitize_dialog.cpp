/*
 * Builds one dialog for two uses, sanitizing alone or as part of applying redactions, and turns
 * its tick boxes into options. The flag sanitize_only picks the title, the introduction, the
 * heading and the accept button's text, while the boxes are the same in both. They are made from
 * sanitize_labels() and read back by position, so the order of the labels and the order of the
 * fields in options() must change together.
 */
#include "ui/protection/sanitize_dialog.h"

#include "core/redaction/stale_signatures.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {
namespace {

// Gives "mark" for 1 and "marks" for 0 or 2.
QString plural(int n) { return n == 1 ? QString() : QStringLiteral("s"); }

// The label has no parent yet; the dialog takes ownership once its layout adds it.
QLabel* wrapped(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

}  // namespace

SanitizeDialog::SanitizeDialog(int mark_count, int page_count, bool is_signed, QWidget* parent, bool sanitize_only,
                               int certification)
    : QDialog(parent)
{
    setWindowTitle(sanitize_only ? QStringLiteral("Sanitize Document") : QStringLiteral("Apply Redactions"));
    setMinimumWidth(460);
    auto* layout = new QVBoxLayout(this);
    if (sanitize_only) {
        layout->addWidget(wrapped(QStringLiteral(
            "Removes hidden information from this document. You can undo it; <b>save</b> afterwards to keep the change.")));
    } else {
        // Each arg() fills the lowest placeholder left, so the calls must keep this order: 3 marks
        // on 1 page reads "3 marks on 1 page".
        layout->addWidget(wrapped(
            QStringLiteral("<b>%1 mark%2 on %3 page%4</b> will be permanently removed: text, images and graphics under "
                           "them, plus any comments, links and form fields they overlap. The result is saved as a "
                           "<b>new file</b> and checked automatically. Page labels and destination names that hold a "
                           "redacted term lose it: labels keep their numbers, names get neutral ones.")
                .arg(mark_count)
                .arg(plural(mark_count))
                .arg(page_count)
                .arg(plural(page_count))));
        // Certification wins over a plain signature: a level above 0 shows the certified text
        // whatever is_signed says.
        if (is_signed || certification > 0) {
            QLabel* warning = wrapped(
                certification > 0
                    ? QStringLiteral("⚠ This document is certified (%1). The redacted copy will not keep the "
                                     "certification or the signatures.")
                          .arg(certification_text(certification))
                    : QStringLiteral("⚠ This document is digitally signed. The redacted copy will not keep the signatures."));
            warning->setObjectName(QStringLiteral("signature_warning"));
            warning->setStyleSheet(QStringLiteral("color: #b35900;"));
            layout->addWidget(warning);
        }
    }
    layout->addWidget(
        new QLabel(sanitize_only ? QStringLiteral("<br>Remove:") : QStringLiteral("<br>Also remove hidden information:")));
    for (const SanitizeLabel& label : sanitize_labels()) {
        auto* box = new QCheckBox(label.title);
        // The option's own name identifies its box, independent of the title shown.
        box->setObjectName(label.option);
        box->setChecked(true);
        box->setToolTip(label.description);
        layout->addWidget(box);
        QLabel* hint = wrapped(label.description);
        hint->setStyleSheet(QStringLiteral("color: grey;"));
        hint->setContentsMargins(22, 0, 0, 0);
        layout->addWidget(hint);
        // The position in this list is what options() goes by, so boxes are appended in label
        // order.
        boxes.append(box);
    }
    auto* buttons = new QDialogButtonBox;
    // The button only closes the dialog as accepted; choosing the file is left to the caller.
    accept_button = buttons->addButton(
        sanitize_only ? QStringLiteral("Sanitize") : QStringLiteral("Choose File and Apply…"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

SanitizeOptions SanitizeDialog::options() const
{
    SanitizeOptions o;
    // Entry i belongs to boxes[i], so the second box sets xmp_metadata. A new option needs its
    // field here, at the place its label has, and a higher limit in the loop.
    bool* fields[] = {&o.metadata,   &o.xmp_metadata,  &o.bookmarks, &o.embedded_files,
                      &o.javascript, &o.hidden_layers, &o.comments,  &o.form_values};
    // The second condition keeps the loop inside the list if there are fewer than eight boxes;
    // fields without a box keep their defaults.
    for (int i = 0; i < 8 && i < boxes.size(); ++i)
        *fields[i] = boxes[i]->isChecked();
    return o;
}

}  // namespace vivuruzoriz
