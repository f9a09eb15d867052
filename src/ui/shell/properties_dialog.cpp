/*
 * Builds a dialog with editable description fields above a block of read-only facts, and fills one
 * of those facts, the font list, from a worker thread. The constructor keeps the fields and fact
 * labels in maps, through which values() and read_fonts() later find their widgets. read_fonts()
 * gives the worker a copy of the document, and progress and result come back through a gate both
 * sides share. The destructor closes that gate and raises a shared stop flag, so the dialog can go
 * away while the worker still runs.
 */
#include "ui/shell/properties_dialog.h"

#include "core/document/lent_copy.h"
#include "core/mupdf/document.h"
#include "ui/pages/page_dialog_buttons.h"
#include "ui/services/background_tasks.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace vivuruzoriz {

QString file_size_text(qint64 bytes)
{
    QString digits = QString::number(bytes);
    // Works from the right, so an insertion never shifts a position still to come: 1234567 has 7
    // digits, gets a comma at 4, then at 1, and ends as 1,234,567.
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
    // The label without its colon is the key in fact_labels. read_fonts() looks up "Fonts", so
    // that row must keep the same spelling in both places.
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

PropertiesDialog::~PropertiesDialog()
{
    // Never waited for: the worker stops at its next page and sends nothing here any more.
    if (worker_) {
        // The gate closes first because posted closures use this dialog. The thread object is then
        // handed on, since destroying a QThread that is still running aborts the program.
        gate_->close();
        stop_->store(true);
        keep_until_finished(std::move(worker_));
    }
}

// Must not be called while an earlier worker still runs, because worker_.reset() destroys the
// previous thread object.
void PropertiesDialog::read_fonts(PdfSession& session)
{
    QLabel* row = fact_labels.value(QStringLiteral("Fonts"));
    row->setText(QStringLiteral("Reading\u2026"));
    reading_ = true;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    gate_ = std::make_shared<WorkerGate>(this);
    // Forms that draw each other, or many pages, can take a while: the worker reads its own
    // copy, which it writes first while the window goes on.
    auto lent = std::make_shared<LentCopy>(session,
                                           mupdf::WriteOptions{.encryption = mupdf::WriteOptions::Encryption::None});
    auto stop = stop_;
    // The worker holds its own shared references to the gate, the flag and the lent copy, so they
    // outlive the dialog if it closes first. It touches the dialog's members only inside closures
    // handed to the gate or to answer_from_worker.
    worker_.reset(QThread::create([this, gate = gate_, lent, stop] {
        const auto read = [&] {
            const mupdf::Document copy = mupdf::Document::open_bytes(lent->take());
            return font_names(copy, [this, gate, stop](int done, int total, const QString&) {
                if (stop->load())
                    return false;
                // done counts from zero, so done 0 of 10 shows as page 1 of 10. The check of
                // reading_ keeps a late progress message from overwriting the final text.
                gate->post([this, done, total] {
                    if (reading_)
                        fact_labels.value(QStringLiteral("Fonts"))
                            ->setText(QStringLiteral("Reading page %1 of %2\u2026").arg(done + 1).arg(total));
                });
                return true;
            });
        };
        // Two levels have to be filled before there are names to show; otherwise the row gives the
        // failure text. reading_ is cleared before fontsRead goes out, so a listener sees
        // reading_fonts() as false.
        answer_from_worker(*gate, *stop, read, [this](const auto& names, const QString& failure) {
            reading_ = false;
            fact_labels.value(QStringLiteral("Fonts"))
                ->setText(names && *names ? fonts_text(**names) : QStringLiteral("Couldn't be read: %1").arg(failure));
            emit fontsRead();
        });
    }));
    worker_->setObjectName(QStringLiteral("vivuruzoriz-document-fonts"));
    worker_->start();
}

// A field left blank is still in the map, as an empty string, so a caller can tell that the user
// cleared it.
QMap<QString, QString> PropertiesDialog::values() const
{
    QMap<QString, QString> out;
    for (auto it = edits.constBegin(); it != edits.constEnd(); ++it)
        out.insert(it.key(), it.value()->text().trimmed());
    return out;
}

}  // namespace vivuruzoriz
