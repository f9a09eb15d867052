/*
 * Builds the Export window and the table of formats it offers, and decides which of them can be
 * written on this computer. The constructor fills the widgets from the caller's options and wires
 * the format, compression and page fields to update_(), which shows the rows and notes that fit
 * the current choice. After the dialog is accepted, the caller reads the result through fmt(),
 * pages() and options(), so the dialog must still exist then. The free functions at the top also
 * serve menu commands and the file picker, which keeps labels, filters and reasons the same
 * everywhere they are used.
 */
#include "ui/output/export_dialog.h"

#include "core/output/ghostscript.h"
#include "core/output/windows_office.h"
#include "core/pages/page_ranges.h"
#include "ui/pages/page_range_edit.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

using output::ExportFormat;

// The table is built on the first call and shared afterwards, so references into it stay valid for
// the rest of the run. PDF has to stay the first entry because the dialog falls back to index 0.
const QList<FormatEntry>& format_entries()
{
    static const QList<FormatEntry> list{
        {ExportFormat::PDF, QStringLiteral("PDF (just these pages)"), QStringLiteral("PDF files (*.pdf)")},
        {ExportFormat::PNG, QStringLiteral("PNG image (one per page)"), QStringLiteral("PNG images (*.png)")},
        {ExportFormat::JPG, QStringLiteral("JPG image (one per page)"), QStringLiteral("JPG images (*.jpg *.jpeg)")},
        {ExportFormat::TIFF, QStringLiteral("TIFF image (one per page)"), QStringLiteral("TIFF images (*.tif *.tiff)")},
        {ExportFormat::TIFF_MULTI, QStringLiteral("TIFF image (all pages in one file)"),
         QStringLiteral("TIFF images (*.tif *.tiff)")},
        {ExportFormat::IMAGE_PDF, QStringLiteral("Image-only PDF (pages turned into pictures)"),
         QStringLiteral("PDF files (*.pdf)")},
        {ExportFormat::DOCX, QStringLiteral("Word document (.docx)"), QStringLiteral("Word documents (*.docx)")},
        {ExportFormat::DOC, QStringLiteral("Word 97-2003 document (.doc, through Microsoft Word)"),
         QStringLiteral("Word 97-2003 documents (*.doc)")},
        {ExportFormat::XLSX, QStringLiteral("Excel workbook (.xlsx)"), QStringLiteral("Excel workbooks (*.xlsx)")},
        {ExportFormat::XML_SPREADSHEET, QStringLiteral("XML Spreadsheet 2003 (.xml)"),
         QStringLiteral("XML Spreadsheet 2003 (*.xml)")},
        {ExportFormat::PPTX, QStringLiteral("PowerPoint presentation (.pptx)"),
         QStringLiteral("PowerPoint presentations (*.pptx)")},
        {ExportFormat::RTF, QStringLiteral("Rich Text (.rtf)"), QStringLiteral("Rich Text files (*.rtf)")},
        {ExportFormat::TXT, QStringLiteral("Plain text (.txt)"), QStringLiteral("Text files (*.txt)")},
        {ExportFormat::TXT_ACCESSIBLE, QStringLiteral("Accessible text (.txt)"), QStringLiteral("Text files (*.txt)")},
        {ExportFormat::HTML, QStringLiteral("HTML web page (.html)"), QStringLiteral("Web pages (*.html *.htm)")},
        {ExportFormat::XML, QStringLiteral("XML 1.0 (.xml)"), QStringLiteral("XML files (*.xml)")},
        {ExportFormat::PS, QStringLiteral("PostScript (.ps)"), QStringLiteral("PostScript files (*.ps)")},
        {ExportFormat::EPS, QStringLiteral("Encapsulated PostScript (.eps, one page)"),
         QStringLiteral("Encapsulated PostScript (*.eps)")},
        {ExportFormat::JPX, QStringLiteral("JPEG 2000 image (one per page)"), QStringLiteral("JPEG 2000 images (*.jp2)")},
    };
    return list;
}

// Looks the entry up by format and returns a reference into the shared table. The format must have
// an entry there, since the search result is dereferenced directly; a new format therefore needs
// its row before anything asks for its label or filter.
const FormatEntry& format_entry(ExportFormat fmt)
{
    return *std::find_if(format_entries().begin(), format_entries().end(),
                         [fmt](const FormatEntry& e) { return e.fmt == fmt; });
}

// A fixed list of formats, except for DOC, whose answer depends on the computer. Anything not
// named here counts as unavailable.
bool format_available(ExportFormat fmt)
{
    switch (fmt) {
    case ExportFormat::PDF:
    case ExportFormat::PNG:
    case ExportFormat::JPG:
    case ExportFormat::TIFF:
    case ExportFormat::TIFF_MULTI:
    case ExportFormat::IMAGE_PDF:
    case ExportFormat::TXT:
    case ExportFormat::PS:  // written as pictures when Ghostscript isn't installed
    case ExportFormat::EPS:
    case ExportFormat::HTML:
    case ExportFormat::XML:
    case ExportFormat::TXT_ACCESSIBLE:
    case ExportFormat::JPX:
    case ExportFormat::RTF:
    case ExportFormat::DOCX:
    case ExportFormat::XLSX:
    case ExportFormat::XML_SPREADSHEET:
    case ExportFormat::PPTX:
        return true;
    // Only Word itself writes the old format, so the answer comes from looking for Word each time
    // instead of from a constant.
    case ExportFormat::DOC:
        return output::office::available(QStringLiteral("word"));
    // A format added to the enum stays switched off until it is also named above.
    default:
        return false;
    }
}

// Doesn't test availability itself: call it only after format_available() has said no, or the text
// will be wrong for a format that works.
QString format_unavailable_reason(ExportFormat fmt)
{
    return fmt == ExportFormat::DOC ? QStringLiteral("Word 97-2003 needs Microsoft Word on this computer.")
                                    : QStringLiteral("This format isn't available in this version.");
}

// Gives the action a disabled group of its own as well as disabling it directly. The group has the
// action as its parent, so both go away together.
void disable_unavailable_format(QAction* action, ExportFormat fmt)
{
    const QString reason = format_unavailable_reason(fmt);
    action->setToolTip(reason);
    action->setStatusTip(reason);
    // In a disabled group nothing that enables document commands later brings it back.
    auto* group = new QActionGroup(action);
    // The group is there only to hold the action disabled; with exclusion off it has no effect on
    // how a checkable action is ticked.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
    group->addAction(action);
    group->setEnabled(false);
    action->setEnabled(false);
}

// The widgets are filled first and connected last. Filling the format list already changes its
// current index, and update_() uses the note label and the buttons, which don't exist at that
// point.
ExportDialog::ExportDialog(int page_count, const QList<int>& selected, bool encrypted, bool ocr_available,
                           const output::ExportOptions& options, ExportFormat fmt, QWidget* parent)
    : QDialog(parent), encrypted_(encrypted)
{
    setWindowTitle(QStringLiteral("Export"));
    setMinimumWidth(440);
    auto* outer = new QVBoxLayout(this);
    form_ = new QFormLayout;
    outer->addLayout(form_);

    format_box = new QComboBox(this);
    // A combo box that was given no other model uses a QStandardItemModel, which is what makes it
    // possible to disable single entries.
    auto* model = qobject_cast<QStandardItemModel*>(format_box->model());
    for (const FormatEntry& e : format_entries()) {
        format_box->addItem(e.label, int(e.fmt));
        if (!format_available(e.fmt)) {
            // The item just added is the last row, hence count() - 1. It stays in the list greyed
            // out, with its tooltip giving the reason.
            QStandardItem* item = model->item(format_box->count() - 1);
            item->setEnabled(false);
            item->setToolTip(format_unavailable_reason(e.fmt));
        }
    }
    const int at = format_box->findData(int(fmt));
    // Disabling an item stops the user from picking it but not setCurrentIndex(), so availability
    // is tested again here. A format that is missing or unavailable, such as DOC without Word,
    // starts the dialog on PDF.
    format_box->setCurrentIndex(at >= 0 && format_available(fmt) ? at : 0);
    form_->addRow(QStringLiteral("Format:"), format_box);

    // Sorted on a copy so that the suggested text runs in page order, whatever order the selection
    // came in. An empty selection means the whole document.
    QList<int> sorted = selected;
    std::sort(sorted.begin(), sorted.end());
    pages_edit = new PageRangeEdit(page_count, sorted.isEmpty() ? QStringLiteral("all") : format_page_ranges(sorted), this);
    form_->addRow(QStringLiteral("Pages:"), pages_edit);
    auto* hint = new QLabel(
        QStringLiteral("For example <b>1,5,8-12</b>. Pages are exported in this order. Unsaved changes are included."), this);
    hint->setTextFormat(Qt::RichText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: grey;"));
    form_->addRow(QString(), hint);

    dpi_box = new QSpinBox(this);
    dpi_box->setRange(36, 1200);
    dpi_box->setSingleStep(50);
    dpi_box->setSuffix(QStringLiteral(" dpi"));
    // The spin box clamps to its range, so a stored 20 dpi comes up as 36 and 5000 as 1200. The
    // quality box below does the same within 10 to 100.
    dpi_box->setValue(options.dpi);
    form_->addRow(QStringLiteral("Resolution:"), dpi_box);
    quality_box = new QSpinBox(this);
    quality_box->setRange(10, 100);
    quality_box->setSuffix(QStringLiteral(" %"));
    quality_box->setValue(options.jpeg_quality);
    form_->addRow(QStringLiteral("JPG quality:"), quality_box);
    compress_box = new QCheckBox(QStringLiteral("Compress pictures as JPEG (much smaller file)"), this);
    compress_box->setChecked(options.compress_images);
    form_->addRow(compress_box);
    ocr_box = new QCheckBox(QStringLiteral("Recognize text on scanned pages (OCR)"), this);
    // Without language data the box is both unticked and disabled, whatever the stored option
    // says.
    ocr_box->setChecked(options.ocr_missing_text && ocr_available);
    if (!ocr_available) {
        ocr_box->setEnabled(false);
        ocr_box->setToolTip(QStringLiteral("Tesseract OCR language data wasn't found."));
    }
    form_->addRow(ocr_box);

    note_label = new QLabel(this);
    note_label->setWordWrap(true);
    note_label->setStyleSheet(QStringLiteral("color: #b35900;"));
    outer->addWidget(note_label);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Export…"));
    outer->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Compression is watched because it decides whether the quality row shows, and the page text
    // because it decides the EPS note and whether Export can be pressed.
    connect(format_box, &QComboBox::currentIndexChanged, this, [this] { update_(); });
    connect(compress_box, &QCheckBox::toggled, this, [this] { update_(); });
    connect(pages_edit->line, &QLineEdit::textChanged, this, [this] { update_(); });
    update_();
}

ExportFormat ExportDialog::fmt() const
{
    return ExportFormat(format_box->currentData().toInt());
}

// Drops repeats but keeps the first place of each page, because the order typed is the order
// exported: 3,1,3 gives 2,0.
QList<int> ExportDialog::pages() const
{
    QList<int> out;
    for (int p : pages_edit->pages()) {
        if (!out.contains(p))
            out.append(p);
    }
    return out;
}

// Starts from default options and fills in only what the dialog has widgets for. The OCR language
// isn't among them, so the caller must set it afterwards. Values of hidden rows are still
// returned, which keeps them from being lost when another format is chosen.
output::ExportOptions ExportDialog::options() const
{
    output::ExportOptions o;
    o.dpi = dpi_box->value();
    o.jpeg_quality = quality_box->value();
    o.compress_images = compress_box->isChecked();
    o.ocr_missing_text = ocr_box->isChecked() && ocr_box->isEnabled();
    return o;
}

// Works everything out again from the current widget values, so it can be called at any time and
// in any order once the constructor has made the widgets.
void ExportDialog::update_()
{
    const ExportFormat f = fmt();
    const bool postscript = f == ExportFormat::PS || f == ExportFormat::EPS;
    // Without Ghostscript, PS and EPS pages are drawn as pictures. Only then does a resolution
    // matter for them, so this flag drives both the row and the note.
    const bool raster_ps = postscript && !output::ghostscript::find();
    form_->setRowVisible(dpi_box, output::is_image(f) || f == ExportFormat::PPTX || raster_ps);
    // Image-only PDF uses the JPG quality only while its pictures are compressed as JPEG.
    form_->setRowVisible(quality_box, f == ExportFormat::JPG || f == ExportFormat::JPX ||
                                          (f == ExportFormat::IMAGE_PDF && compress_box->isChecked()));
    form_->setRowVisible(compress_box, f == ExportFormat::IMAGE_PDF);
    form_->setRowVisible(ocr_box, output::is_document(f));

    QStringList notes;
    switch (f) {
    case ExportFormat::IMAGE_PDF:
        notes << QStringLiteral("Pages become pictures: text can't be searched or copied, and links, forms and layers are dropped.");
        break;
    case ExportFormat::DOCX:
        notes << QStringLiteral("Layout, tables and images are converted as closely as possible; complex pages may need touching up in Word.");
        break;
    case ExportFormat::RTF:
        notes << QStringLiteral("Text is reflowed into paragraphs with fonts, sizes, bold/italic and pictures; page layout isn't kept.");
        break;
    case ExportFormat::DOC:
        notes << QStringLiteral("Converted to Word (.docx) first, then Microsoft Word saves it in the old format.");
        break;
    case ExportFormat::XLSX:
    case ExportFormat::XML_SPREADSHEET:
        notes << QStringLiteral("One sheet per page: tables cell for cell (numbers as numbers), other text one line per row.");
        break;
    case ExportFormat::PPTX:
        notes << QStringLiteral("One slide per page: the page's pictures and shapes as the background, its text as editable text boxes.");
        break;
    case ExportFormat::TXT_ACCESSIBLE:
        notes << QStringLiteral("Paragraphs in reading order (not the page's line breaks), with a heading per page and pictures marked.");
        break;
    default:
        break;
    }
    if (raster_ps)
        notes << QStringLiteral("Ghostscript isn't installed: the pages will be pictures in the PostScript file.");
    // Counts the pages after repeats are dropped, so 3,3 is one page and gives no note. An invalid
    // range is left out, as its page list means nothing yet.
    if (f == ExportFormat::EPS && pages_edit->is_valid() && pages().size() != 1)
        notes << QStringLiteral("Encapsulated PostScript holds one page: choose a single page.");
    if (encrypted_ && (f == ExportFormat::PDF || f == ExportFormat::IMAGE_PDF))
        notes << QStringLiteral("This document is password protected: you'll be asked whether to protect the new file too.");
    note_label->setText(notes.join(QLatin1Char('\n')));
    note_label->setVisible(!notes.isEmpty());
    // Only the page range decides whether Export can be pressed; the notes inform and don't block.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(pages_edit->is_valid());
    // Rows come and go with the format; a shown dialog grows so that none is squashed.
    if (isVisible()) {
        // Applies the row changes right away, so that sizeHint() already counts them. The dialog
        // only grows: at 440 by 300 with 420 by 360 wanted it becomes 440 by 360. During the
        // constructor it isn't visible yet and this step is skipped.
        layout()->activate();
        const QSize wanted = sizeHint();
        if (wanted.height() > height() || wanted.width() > width())
            resize(std::max(width(), wanted.width()), std::max(height(), wanted.height()));
    }
}

}  // namespace vivuruzoriz
