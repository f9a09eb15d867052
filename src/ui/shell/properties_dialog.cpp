#include "ui/shell/properties_dialog.h"

#include "ui/pages/page_dialog_buttons.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vivuruzoriz {

QString file_size_text(qint64 bytes)
{
    QString digits = QString::number(bytes);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return QStringLiteral("%1 MB (%2 bytes)").arg(QString::number(double(bytes) / 1048576.0, 'f', 2), digits);
}

QString fonts_text(const QStringList& fonts)
{
    if (fonts.isEmpty())
        return QStringLiteral("None");
    QString text = fonts.mid(0, FONTS_SHOWN).join(QStringLiteral(", "));
    if (fonts.size() > FONTS_SHOWN)
        text += QStringLiteral("\u2026");
    return text;
}

PropertiesDialog::PropertiesDialog(const QMap<QString, QString>& metadata, const Facts& facts, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Document Properties"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);

    auto* description = new QGroupBox(QStringLiteral("Description"), this);
    auto* description_form = new QFormLayout(description);
    const std::pair<const char*, const char*> fields[] = {
        {"title", "Title:"}, {"author", "Author:"}, {"subject", "Subject:"}, {"keywords", "Keywords:"}};
    for (const auto& [key, label] : fields) {
        auto* edit = new QLineEdit(metadata.value(QString::fromLatin1(key)), description);
        edits.insert(QString::fromLatin1(key), edit);
        description_form->addRow(QString::fromLatin1(label), edit);
    }
    layout->addWidget(description);

    auto* file = new QGroupBox(QStringLiteral("File"), this);
    auto* file_form = new QFormLayout(file);
    const auto yes_no = [](bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); };
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Location"), QDir::toNativeSeparators(facts.file)},
        {QStringLiteral("Size"), file_size_text(facts.file_size)},
        {QStringLiteral("Pages"), QString::number(facts.pages)},
        {QStringLiteral("Page size"), facts.page_size},
        {QStringLiteral("PDF version"), facts.pdf_version},
        {QStringLiteral("Created"), facts.created},
        {QStringLiteral("Modified"), facts.modified},
        {QStringLiteral("Created with"), facts.creator},
        {QStringLiteral("PDF producer"), facts.producer},
        {QStringLiteral("Password protected"), yes_no(facts.is_protected)},
        {QStringLiteral("Digitally signed"), yes_no(facts.is_signed)},
        {QStringLiteral("Form fields"), yes_no(facts.has_forms)},
        {QStringLiteral("Fonts"), fonts_text(facts.fonts)},
    };
    for (const auto& [label, value] : rows) {
        auto* shown = new QLabel(value, file);
        shown->setWordWrap(true);
        // A document's own words are never read as markup.
        shown->setTextFormat(Qt::PlainText);
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fact_labels.insert(label, shown);
        file_form->addRow(label + QLatin1Char(':'), shown);
    }
    layout->addWidget(file);

    QDialogButtonBox* buttons = ok_cancel_row(this, QStringLiteral("Save Changes"));
    ok = ok_button(buttons);
    layout->addWidget(buttons);
}

QMap<QString, QString> PropertiesDialog::values() const
{
    QMap<QString, QString> out;
    for (auto it = edits.constBegin(); it != edits.constEnd(); ++it)
        out.insert(it.key(), it.value()->text().trimmed());
    return out;
}

}  // namespace vivuruzoriz
