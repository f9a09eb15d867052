/*
 * Checks page-range text as it changes and shows the outcome under the line. Each change of text
 * runs check_(), which parses through pages(), writes the status and records validity for
 * is_valid(). Listeners hear of validity only when it flips, while the status text is refreshed on
 * every change.
 */
#include "ui/pages/page_range_edit.h"

#include "core/pages/page_ranges.h"
#include "ui/services/clear_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QVBoxLayout>

namespace vivuruzoriz {

PageRangeEdit::PageRangeEdit(int page_count, const QString& text, QWidget* parent)
    : QWidget(parent), line(new QLineEdit(text, this)), status(new QLabel(this)), count_(page_count)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    line->setPlaceholderText(QStringLiteral("e.g. 1,5,8-12"));
    clear_button_when_shown(line);
    status->setWordWrap(true);
    layout->addWidget(line);
    layout->addWidget(status);
    // textChanged also fires when code sets the text, so such changes are checked too.
    connect(line, &QLineEdit::textChanged, this, &PageRangeEdit::check_);
    // Runs before anyone can listen; callers read is_valid() for the start.
    check_();
}

QList<int> PageRangeEdit::pages() const { return parse_page_ranges(line->text(), count_); }

void PageRangeEdit::check_()
{
    bool valid = false;
    QString text;
    // Blank text gets a neutral prompt in place of a parser message, but still counts as invalid.
    if (line->text().trimmed().isEmpty()) {
        text = QStringLiteral("Enter pages, e.g. 1,5,8-12");
    } else {
        try {
            const QList<int> chosen = pages();
            // The set counts a repeated page once: a parsed list of 0, 0, 1 reads as 2 pages.
            const qsizetype n = QSet<int>(chosen.begin(), chosen.end()).size();
            text = (n == 1 ? QStringLiteral("%1 page of %2") : QStringLiteral("%1 pages of %2")).arg(n).arg(count_);
            valid = true;
        } catch (const PageRangeError& e) {
            text = e.message();
        }
    }
    status->setText(text);
    status->setStyleSheet(valid ? QString() : QStringLiteral("color: %1;").arg(PAGE_RANGE_ERROR_COLOR));
    // valid_ starts false, so a box that opens with bad text emits nothing until the text first
    // becomes valid.
    if (valid != valid_) {
        valid_ = valid;
        emit validityChanged(valid);
    }
}

}  // namespace vivuruzoriz
