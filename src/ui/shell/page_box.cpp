/*
 * Translates between typed text and 1-based page numbers, trying page labels before digits.
 * page_for does the parsing; validation, fixup and value conversion go through it, so they agree
 * on what names a page. Text that names none leaves the current value in place.
 */
#include "ui/shell/page_box.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <algorithm>

namespace vivuruzoriz {

PageBox::PageBox(QWidget* parent) : QSpinBox(parent) {}

void PageBox::set_rules(const QList<LabelRule>& rules)
{
    if (rules == rules_)
        return;
    rules_ = rules;
    show_value();  // the shown text follows the new labels
}

std::optional<int> PageBox::page_for(const QString& typed) const
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    if (!rules_.isEmpty()) {
        // A label wins over a number: in a book "1" is the first page of the body.
        std::optional<int> folded;
        // An exact match wins even after an earlier case-blind one: with "i" on page 1 and "I" on
        // page 9, typing "I" gives 9.
        for (int page = 0; page < maximum(); ++page) {
            const QString name = label(rules_, page);
            if (name == text)
                return page + 1;
            if (!folded && name.compare(text, Qt::CaseInsensitive) == 0)
                folded = page + 1;
        }
        if (folded)
            return folded;
    }
    static const QRegularExpression digits(QStringLiteral("^\\d+$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    if (!ok)
        return maximum();  // more digits than any page count
    // Clamped while still 64-bit, so the cast to int can't overflow: in a range of 1 to 20, "0"
    // gives 1 and "99" gives 20.
    return int(std::clamp<qlonglong>(n, minimum(), maximum()));
}

QString PageBox::textFromValue(int value) const
{
    if (!rules_.isEmpty()) {
        const QString name = label(rules_, value - 1);
        if (!name.isEmpty())
            return name;
    }
    return QString::number(value);
}

int PageBox::valueFromText(const QString& text) const { return page_for(text).value_or(value()); }

QValidator::State PageBox::validate(QString& text, int&) const
{
    if (page_for(text))
        return QValidator::Acceptable;
    return QValidator::Intermediate;
}

void PageBox::fixup(QString& text) const
{
    if (!page_for(text))
        text = textFromValue(value());
}

}  // namespace vivuruzoriz
