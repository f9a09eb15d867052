#include "ui/commands/notifications.h"

#include "core/page_labels.h"
#include "ui/main_window.h"

#include <QListWidgetItem>
#include <QStatusBar>

namespace vivuruzoriz {
namespace {

void label_items(ThumbnailList* list, PdfSession& session)
{
    if (!list)
        return;
    const bool labelled = !get_rules(session).isEmpty();
    for (int row = 0; row < list->count() && row < session.page_count(); ++row) {
        const QString number = QString::number(row + 1);
        const QString text = labelled ? label(session, row) : QString();
        QListWidgetItem* item = list->item(row);
        item->setText(text.isEmpty() ? number : text);
        QString tip = QStringLiteral("Page %1").arg(number);
        if (!text.isEmpty() && text != number)
            tip += QStringLiteral(" (labeled \u201C%1\u201D)").arg(text);
        item->setToolTip(tip);
    }
}

}  // namespace

void protection_changed(MainWindow& window)
{
    PdfSession* s = window.session();
    if (!s)
        return;
    QString text;
    if (std::holds_alternative<std::monostate>(s->pending_protection()))
        text = QStringLiteral("Password protection unchanged.");
    else if (std::holds_alternative<RemoveProtection>(s->pending_protection()))
        text = QStringLiteral("Password protection will be removed when you save.");
    else
        text = QStringLiteral("Password protection will be applied when you save.");
    window.statusBar()->showMessage(text, 8000);
}

void links_changed(MainWindow& window) { window.text_tools->refresh_links(); }

void refresh_labels(MainWindow& window)
{
    PdfSession* s = window.session();
    if (!s)
        return;
    label_items(window.thumbnails, *s);
    label_items(window.organizer, *s);
}

}  // namespace vivuruzoriz
