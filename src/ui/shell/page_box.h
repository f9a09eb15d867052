#pragma once
// The main toolbar's page box: shows the current page's label and takes a label ("iv") or
// a page number, a number past either end going to the first or last page.
#include "core/pages/page_labels.h"

#include <QLineEdit>
#include <QList>
#include <QSpinBox>

namespace vivuruzoriz {

class PageBox : public QSpinBox {
    Q_OBJECT
public:
    explicit PageBox(QWidget* parent = nullptr);

    // The shown document's label rules (none: plain numbers).
    void set_rules(const QList<LabelRule>& rules);
    QLineEdit* line_edit() const { return lineEdit(); }
    // Puts back the text of the current value over whatever was typed.
    void show_value() { lineEdit()->setText(textFromValue(value())); }
    // The 1-based page a typed text names, if any.
    std::optional<int> page_for(const QString& text) const;

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;

private:
    QList<LabelRule> rules_;
};

}  // namespace vivuruzoriz
