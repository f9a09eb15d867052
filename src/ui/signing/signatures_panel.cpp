/*
 * Presents signature verdicts as a tree of rows with one summary line above them. The constructor
 * builds the widgets once and finishes with an empty refresh; from then on show_statuses rebuilds
 * all rows, the summary and the button states in one go. verdict_style gives the wording and
 * colour for both rows and summary, so the two can't disagree. Nothing here validates a signature
 * or handles a click: results are handed in, and the public buttons are connected from outside.
 */
#include "ui/signing/signatures_panel.h"

#include "core/signing/digital.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

namespace vivuruzoriz {

using signing::SignatureStatus;
using signing::Verdict;

// INVALID shares the final return with a value outside the four cases, so an unexpected verdict
// reads as invalid.
VerdictStyle verdict_style(Verdict verdict)
{
    switch (verdict) {
    case Verdict::VALID:
        return {QStringLiteral("✔ Valid"), QStringLiteral("#1e8449")};
    case Verdict::VALID_UNTRUSTED:
        return {QStringLiteral("✔ Intact (signer not trusted)"), QStringLiteral("#b35900")};
    case Verdict::MODIFIED:
        return {QStringLiteral("⚠ Changed after signing"), QStringLiteral("#b35900")};
    case Verdict::INVALID:
        break;
    }
    return {QStringLiteral("✖ Invalid"), QStringLiteral("#c0392b")};
}

// Compares the numeric values of the verdicts, so reordering the enum changes which one wins. With
// values 0, 2, 2 the second entry is returned, because only a strictly greater value replaces it.
// Returns null for an empty list; otherwise the pointer leads into the caller's list and lasts no
// longer than that list's storage.
const SignatureStatus* worst_status(const QList<SignatureStatus>& statuses)
{
    const SignatureStatus* worst = nullptr;
    for (const SignatureStatus& status : statuses) {
        if (!worst || static_cast<int>(status.verdict) > static_cast<int>(worst->verdict))
            worst = &status;
    }
    return worst;
}

SignaturesPanel::SignaturesPanel(SignaturesPanelRoles window) : QWidget(window.messages().frame()), window_(window)
{
    auto* layout = new QVBoxLayout(this);
    summary = new QLabel(this);
    summary->setWordWrap(true);
    layout->addWidget(summary);

    list = new QTreeWidget(this);
    list->setHeaderLabels({QStringLiteral("Status"), QStringLiteral("Signed by"), QStringLiteral("When"),
                           QStringLiteral("Details")});
    list->setRootIsDecorated(false);
    list->header()->setStretchLastSection(true);
    layout->addWidget(list, 1);

    hint = new QLabel(QStringLiteral("Signers show as “not trusted” until their certificate (or its authority) is added "
                                     "in Preferences."),
                      this);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: grey;"));
    layout->addWidget(hint);

    auto* buttons = new QHBoxLayout;
    sign_button = new QPushButton(QStringLiteral("Digitally Sign…"), this);
    check_button = new QPushButton(QStringLiteral("Check Again"), this);
    buttons->addWidget(sign_button);
    buttons->addWidget(check_button);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Has to come last, since the refresh writes to the summary, the tree and both buttons.
    show_statuses({});
}

void SignaturesPanel::show_statuses(const QList<SignatureStatus>& statuses, const QString& error)
{
    list->clear();
    for (const SignatureStatus& status : statuses) {
        const VerdictStyle style = verdict_style(status.verdict);
        QString when = status.signing_time ? status.signing_time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
        if (status.timestamped)
            when += QStringLiteral(" (timestamped)");
        // The tree passed as parent takes ownership of the row, and the next clear() deletes it.
        auto* row = new QTreeWidgetItem(list, {style.text, status.signer, when, status.summary});
        row->setForeground(0, QBrush(QColor(style.color)));
        row->setToolTip(3, status.summary);
    }
    // The fourth column is left out because it stretches over the remaining width.
    for (int column = 0; column < 3; ++column)
        list->resizeColumnToContents(column);

    if (!error.isEmpty())
        summary->setText(error);
    else if (statuses.isEmpty())
        summary->setText(QStringLiteral("This document has no digital signatures."));
    else
        summary->setText(QStringLiteral("%1 signature(s). Overall: %2.")
                             .arg(statuses.size())
                             .arg(verdict_style(worst_status(statuses)->verdict).text));

    // Sampled at the time of this call: after the shown document changes, another call is needed
    // to bring the buttons up to date.
    const bool shown = window_ && window_.steps().shown_document();
    sign_button->setEnabled(shown);
    check_button->setEnabled(shown);
}

}  // namespace vivuruzoriz
