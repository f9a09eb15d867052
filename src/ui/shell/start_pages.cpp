/*
 * Builds the pages where the user picks a way to create, export or prepare a form, then presses
 * one button. StartPage lays out the list of choices, a stacked options page per choice and the
 * button; run() calls the action of the selected row. A row's number is at once its index in the
 * list, the stack and choices, so the three must keep the same order. Subclasses insert their own
 * widgets into the options pages and override _changed() or refresh() to tie the page to the
 * window's current session. make_start_pages() constructs the pages and registers them with the
 * window.
 */
#include "ui/shell/start_pages.h"

#include "core/base/error_log.h"
#include "core/capture/scanner.h"
#include "core/document/new_pdfs.h"
#include "core/pages/render.h"
#include "core/storage/settings.h"
#include "ui/shell/tool_panes.h"
#include "ui/output/batch_ui.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"
#include "ui/recognition/extras_ui.h"
#include "ui/services/icons.h"
#include "ui/shell/window_actions.h"
#include "ui/shell/window_host.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/qimage.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vivuruzoriz {

// Office files need Microsoft Office, which this system doesn't have: the list names what
// the program converts by itself.
const QString SUPPORTED = QStringLiteral(
    "Pictures (JPEG, PNG, TIFF, BMP, GIF), text, XPS, EPUB, FB2, MOBI, CBZ and SVG.");

namespace {

const QString NO_SCANNER =
    QStringLiteral("No scanner was found. Check that it's on, connected, and set up on this computer.");

// Where the platform can't scan at all, saying so beats sending the user to check cables.
QString scanner_missing() { return scanning::scanning_available() ? NO_SCANNER : scanning::NO_SCANNING; }

// The href is only a dummy: Qt emits linkActivated for it, and the caller connects that signal to
// the real work. The text is HTML-escaped so that a character such as & or < shows as itself.
QLabel* link_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("<a href=\"#\" style=\"color:%1; text-decoration:none;\">%2</a>")
                                 .arg(START_BLUE, text.toHtmlEscaped()),
                             parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Repeats the markup of link_label(), because setText() replaces the whole string: plain text here
// would lose both the colour and the clickable anchor.
void set_link_text(QLabel* label, const QString& text)
{
    label->setText(QStringLiteral("<a href=\"#\" style=\"color:%1; text-decoration:none;\">%2</a>")
                       .arg(START_BLUE, text.toHtmlEscaped()));
}

// Works on a copy of the widget's font, so family and style carry over; the caller has to pass the
// result to setFont(). With the default weight of -1 the existing weight stays.
QFont points(QWidget* widget, double size, int weight = -1)
{
    QFont font = widget->font();
    font.setPointSizeF(size);
    if (weight > 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

// Names of up to 30 characters pass unchanged. A longer one keeps its first 26 and last 4
// characters around an ellipsis, so a 40-character name becomes 31 characters and still ends in
// ".pdf".
QString short_name(const QString& name)
{
    if (name.size() > 30)
        return name.left(26) + QStringLiteral("…") + name.right(4);
    return name;
}

}  // namespace

// ---- StartPage ----

StartPage::StartPage(WindowHost* window, const QString& title, QList<Choice> choices_in, bool document,
                     const QString& help_text)
    : QWidget(window->frame()), w(window), choices(std::move(choices_in)), help_text(help_text)
{
    // The order of construction matters here: the rows and option pages come first, the row signal
    // is connected next, and row 0 is selected last. At least one choice is needed, since both the
    // height of the list and current() rely on entry 0.
    setObjectName(QStringLiteral("startPage"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(48, 36, 48, 36);
    outer->addStretch(1);

    auto* heading = new QLabel(title, this);
    heading->setFont(points(heading, 22));
    heading->setAlignment(Qt::AlignCenter);
    // A long heading wraps instead of being cut at both ends in a narrow centre.
    heading->setWordWrap(true);
    outer->addWidget(heading);
    outer->addSpacing(36);

    auto* row = new QHBoxLayout;
    row->setSpacing(28);
    row->addStretch(1);
    // Without the document flag document_box, thumb, file_label and change_file all stay null.
    // show_document() and refresh() test document_box before they touch the others, and new code
    // should do the same.
    if (document) {
        document_box = new QWidget(this);
        auto* column = new QVBoxLayout(document_box);
        column->setContentsMargins(0, 0, 0, 0);
        thumb = new QLabel(document_box);
        thumb->setFixedSize(190, 240);
        thumb->setAlignment(Qt::AlignCenter);
        thumb->setStyleSheet(QStringLiteral("background: palette(window); border: 2px solid %1;").arg(START_BLUE));
        column->addWidget(thumb, 0, Qt::AlignHCenter);
        file_label = new QLabel(document_box);
        file_label->setFixedWidth(220);
        file_label->setAlignment(Qt::AlignCenter);
        column->addWidget(file_label, 0, Qt::AlignHCenter);
        change_file = link_label(QStringLiteral("Change File"), document_box);
        // Hidden by default; a page that lets the user swap the document has to show it, as
        // PrepareFormPage does.
        change_file->hide();
        connect(change_file, &QLabel::linkActivated, this, [this] { w->open_dialog(); });
        column->addWidget(change_file, 0, Qt::AlignHCenter);
        column->addStretch(1);
        row->addWidget(document_box, 0, Qt::AlignTop);
    }

    list = new QListWidget(this);
    list->setFixedWidth(250);
    list->setFrameShape(QFrame::NoFrame);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFont(points(list, 14));
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; border: none; border-right: 1px solid #d4d7dc; }"
        "QListWidget::item { padding: 9px 14px; color: palette(window-text); }"
        "QListWidget::item:selected, QListWidget::item:hover { color: %1; background: transparent; }")
                            .arg(START_BLUE));
    stack = new QStackedWidget(this);
    stack->setMinimumWidth(320);
    // Adds one list row and one stack page per choice in the same pass, which keeps their indexes
    // equal. In each page's layout the description is item 0 and a stretch comes last, and the
    // subclasses count on that when they insert their options at index 1.
    for (const Choice& choice : choices) {
        auto* item = new QListWidgetItem(choice.label, list);
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* options = new QWidget(stack);
        auto* layout = new QVBoxLayout(options);
        layout->setContentsMargins(4, 6, 0, 0);
        auto* description = new QLabel(choice.description, options);
        description->setWordWrap(true);
        description->setFont(points(description, 11));
        layout->addWidget(description);
        if (choice.build)
            layout->addWidget(choice.build(this));
        // The reason is shown here as text and again by apply_choice_() as the tooltip of the
        // disabled button.
        if (!choice.unavailable.isEmpty()) {
            auto* reason = new QLabel(choice.unavailable, options);
            reason->setWordWrap(true);
            reason->setStyleSheet(QStringLiteral("color: grey;"));
            layout->addWidget(reason);
        }
        layout->addStretch(1);
        stack->addWidget(options);
    }
    // The list shows every entry at once; it never scrolls.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Takes the height of row 0 as the height of every row. With a row hint of 40, six choices and
    // a frame width of 0 this gives 40 * 6 + 0 + 4 = 244 pixels. Since the list never scrolls, too
    // small a value would put the last rows out of reach.
    list->setFixedHeight(list->sizeHintForRow(0) * int(choices.size()) + 2 * list->frameWidth() + 4);
    row->addWidget(list, 0, Qt::AlignTop);
    row->addWidget(stack, 0, Qt::AlignTop);
    row->addStretch(1);
    outer->addLayout(row);

    outer->addSpacing(28);
    go = new QPushButton(this);
    go->setMinimumWidth(170);
    // Tall enough for the rounded ends.
    go->setMinimumHeight(38);
    go->setCursor(Qt::PointingHandCursor);
    // The 19px radius is half the minimum height of 38, which makes the ends half circles; change
    // the two together.
    go->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; font-size: 12pt; font-weight: 600; "
                                     "border: none; border-radius: 19px; padding: 9px 26px; }"
                                     "QPushButton:disabled { background: #a9c6ee; }")
                          .arg(START_BLUE));
    connect(go, &QPushButton::clicked, this, [this] { run(); });
    outer->addWidget(go, 0, Qt::AlignHCenter);

    // Left empty here as a slot between the button and the Help link, where a subclass can add
    // widgets of its own after this constructor has run.
    below = new QVBoxLayout;
    outer->addLayout(below);
    outer->addSpacing(10);
    help = link_label(QStringLiteral("Help"), this);
    connect(help, &QLabel::linkActivated, this, [this] { show_help(); });
    outer->addWidget(help, 0, Qt::AlignHCenter);
    // The stretch above the heading is 1 and this one is 2, so the content sits above the middle:
    // of 300 spare pixels, 100 go above and 200 below.
    outer->addStretch(2);

    // Connected only now because the handler uses stack and go, which must exist. While this
    // constructor runs, the virtual call reaches StartPage::_changed() and not an override, so
    // subclasses with their own _changed() call refresh() at the end of their constructors.
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) { _changed(row); });
    list->setCurrentRow(0);
}

// Falls back to the first choice when the list has no current row (-1). The reference points into
// choices, so it must not be kept across a change to that list.
const Choice& StartPage::current() const
{
    const int row = list->currentRow();
    return choices.at(row >= 0 && row < choices.size() ? row : 0);
}

// Returns false without doing anything when the choice is unavailable or has no action; otherwise
// the action's own result is passed on. The check is needed besides the disabled button because
// run() is public and can be called directly. The button ignores the result.
bool StartPage::run()
{
    const Choice& choice = current();
    if (!choice.unavailable.isEmpty() || !choice.action)
        return false;
    return choice.action();
}

// Joins the selected choice's label and description with the page-wide help text, so the message
// follows the selection.
void StartPage::show_help()
{
    const Choice& choice = current();
    QString text = choice.label + QStringLiteral(": ") + choice.description;
    if (!help_text.isEmpty())
        text += QStringLiteral("\n\n") + help_text;
    w->show_message(QStringLiteral("Help"), text);
}

// Can be called at any time: it does nothing on a page without a document box, and shows
// placeholder texts when no session is open.
void StartPage::show_document()
{
    if (!document_box)
        return;
    PdfSession* session = w->session();
    if (!session) {
        thumb->clear();
        thumb->setText(QStringLiteral("No document"));
        file_label->setText(QStringLiteral("Open a PDF first."));
        file_label->setToolTip(QString());
        return;
    }
    try {
        const QSizeF size = session->page_size(0);
        // The smaller ratio makes the whole page fit without distortion. A 612 x 792 page gives
        // min(0.297, 0.293) = 0.293, so about 179 x 232 pixels. The limits 182 x 232 leave room
        // inside the 190 x 240 label for its 2px border and a small margin.
        const double scale = std::min(182.0 / size.width(), 232.0 / size.height());
        thumb->setPixmap(QPixmap::fromImage(to_image(render_page(*session, 0, scale))));
    } catch (...) {
        // A page that can't be measured or drawn costs only the picture: the error is logged, an
        // earlier thumbnail is removed so it can't pass for this file, and the name below is still
        // filled in.
        log_recovered(QStringLiteral("Drawing the first page for the start page"), std::current_exception(),
                      QStringLiteral("The start page shows no picture of it."));
        thumb->clear();
    }
    const QString name = QFileInfo(session->path()).fileName();
    file_label->setText(short_name(name));
    file_label->setToolTip(name);
}

// Brings the page in line with the window's present state. It goes through the virtual _changed()
// even though the row is the same, so that overrides recompute what depends on the session.
void StartPage::refresh()
{
    if (document_box)
        show_document();
    _changed(list->currentRow());
}

// Kept apart from apply_choice_() so that an override can run the common part first and then
// adjust the result.
void StartPage::_changed(int row) { apply_choice_(row); }

// A row outside the list, such as the -1 Qt reports for no selection, is treated as row 0, the
// same fallback as in current().
void StartPage::apply_choice_(int row)
{
    if (row < 0 || row >= choices.size())
        row = 0;
    stack->setCurrentIndex(row);
    const Choice& choice = choices.at(row);
    go->setText(choice.button);
    go->setEnabled(choice.unavailable.isEmpty());
    go->setToolTip(choice.unavailable);
}

// ---- CreatePage ----

CreatePage::CreatePage(WindowHost* window)
    : StartPage(window, QStringLiteral("Create a PDF from any format"),
                {
                    {QStringLiteral("file"), QStringLiteral("Single File"), QString(), {}, QStringLiteral("Create"), {}, {}},
                    {QStringLiteral("multiple"), QStringLiteral("Multiple Files"), QString(), {}, QStringLiteral("Next"),
                     {}, {}},
                    {QStringLiteral("scanner"), QStringLiteral("Scanner"),
                     QStringLiteral("Scan paper documents straight into a PDF."),
                     [window] {
                         window->show_message(QStringLiteral("Scanner"), scanner_missing());
                         return false;
                     },
                     QStringLiteral("Scan"), {}, {}},
                    {QStringLiteral("web"), QStringLiteral("Web Page"),
                     QStringLiteral("Turn a web page into a PDF (through a headless web browser)."),
                     [window] {
                         // Only a true result closes the tool panes; otherwise the page stays up
                         // so the user can try again or pick another way. The clipboard, blank
                         // page and portfolio paths follow the same pattern.
                         const bool made = window->extras->create_from_web();
                         if (made)
                             window->tool_panes->close();
                         return made;
                     },
                     QStringLiteral("Create"), {}, {}},
                    {QStringLiteral("clipboard"), QStringLiteral("Clipboard"),
                     QStringLiteral("Make a PDF from the picture or text you copied."),
                     [window] {
                         const bool made = window->make_pdf_from_clipboard();
                         if (made)
                             window->tool_panes->close();
                         return made;
                     },
                     QStringLiteral("Create"), {}, {}},
                    {QStringLiteral("blank"), QStringLiteral("Blank Page"),
                     QStringLiteral("Start with an empty Letter-size page."),
                     [window] {
                         const bool made = window->make_blank_pdf();
                         if (made)
                             window->tool_panes->close();
                         return made;
                     },
                     QStringLiteral("Create"), {}, {}},
                },
                false, QStringLiteral("The new PDF opens in a tab of its own; the original files aren't changed."))
{
    // The first two entries were passed to the base without an action and get it here. The indexes
    // 0 and 1 refer to Single File and Multiple Files, so reordering the list above means changing
    // them, and the stack->widget() indexes below, as well.
    choices[0].action = [this] { return single_file_(); };
    choices[1].action = [this] { return multiple_files_(); };

    // Single File: the file tile, its links and the OCR box.
    auto* single = new QWidget(this);
    auto* column = new QVBoxLayout(single);
    column->setContentsMargins(0, 10, 0, 0);
    tile = new QToolButton(single);
    tile->setFixedSize(176, 226);
    tile->setIcon(fa::icon(QStringLiteral("file-lines")));
    tile->setIconSize(QSize(62, 79));
    tile->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tile->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid #c8ccd2; background: palette(window); }"));
    connect(tile, &QToolButton::clicked, this, [this] { pick_file(); });
    column->addWidget(tile, 0, Qt::AlignHCenter);
    select_link = link_label(QStringLiteral("Select a File"), single);
    connect(select_link, &QLabel::linkActivated, this, [this] { pick_file(); });
    column->addWidget(select_link, 0, Qt::AlignHCenter);
    auto* hint = new QLabel(QStringLiteral("Choose from .jpg, .png, .txt, .epub, etc."), single);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    supported_link = link_label(QStringLiteral("Supported formats"), single);
    connect(supported_link, &QLabel::linkActivated, this,
            [this] { w->show_message(QStringLiteral("Supported Formats"), SUPPORTED); });
    column->addWidget(supported_link, 0, Qt::AlignHCenter);
    ocr_after = new QCheckBox(QStringLiteral("Advanced: recognize text afterwards (OCR)"), single);
    ocr_after->setToolTip(QStringLiteral("For scans and pictures: make their text searchable and copyable"));
    column->addWidget(ocr_after, 0, Qt::AlignHCenter);
    // Index 1 is just after the description and before the closing stretch; adding at the end
    // would push the options below the stretch. The layout also moves the widget from this page to
    // the options page.
    qobject_cast<QVBoxLayout*>(stack->widget(0)->layout())->insertWidget(1, single);

    // Multiple Files: three ways.
    auto* multiple = new QWidget(this);
    auto* radios = new QVBoxLayout(multiple);
    radios->setContentsMargins(0, 10, 0, 0);
    multiple_group = new QButtonGroup(multiple);
    const QList<std::pair<QString, QString>> ways{
        {QStringLiteral("Combine files into one PDF"), QStringLiteral("PDFs and pictures, in the order you choose")},
        {QStringLiteral("Create a PDF from each file"), QStringLiteral("Pictures, text, XPS and e-books")},
        {QStringLiteral("PDF Portfolio"), QStringLiteral("The files kept together, unchanged, inside one PDF")},
    };
    // The button id is the position in ways, and multiple_files_() switches on it: 0 combines, 1
    // makes a PDF per file, 2 makes a portfolio. A new or moved entry needs a matching case there.
    for (int id = 0; id < ways.size(); ++id) {
        auto* radio = new QRadioButton(ways[id].first, multiple);
        radio->setToolTip(ways[id].second);
        radio->setFont(points(radio, 11));
        multiple_group->addButton(radio, id);
        radios->addWidget(radio);
    }
    multiple_group->button(0)->setChecked(true);
    qobject_cast<QVBoxLayout*>(stack->widget(1)->layout())->insertWidget(1, multiple);
    set_chosen_file(std::nullopt);
}

// Keeps the chosen path, the tile and the link text in step, so chosen_file should be changed
// through here; nullopt returns the tile to its empty state. A file name over 26 characters is cut
// to 22 plus an ellipsis, and the tooltip still has the full path.
void CreatePage::set_chosen_file(const std::optional<QString>& path)
{
    chosen_file = path;
    QString name = path ? QFileInfo(*path).fileName() : QString();
    if (name.size() > 26)
        name = name.left(22) + QStringLiteral("…");
    tile->setText(name);
    tile->setToolTip(path.value_or(QString()));
    set_link_text(select_link, path ? QStringLiteral("Change File") : QStringLiteral("Select a File"));
}

// Only the first file counts if several come back. An empty result leaves an earlier choice in
// place.
bool CreatePage::pick_file()
{
    const QStringList files =
        window_dialogs().open_files(this, QStringLiteral("Select a File"), w->settings->last_directory, FILE_FILTER);
    if (files.isEmpty())
        return false;
    set_chosen_file(files.first());
    return true;
}

// Asks for a file only if none was chosen before. pick_file() returns true only after it has set
// chosen_file, so the dereference below always has a value. If the conversion returns false, the
// file stays chosen for another try.
bool CreatePage::single_file_()
{
    if (!chosen_file && !pick_file())
        return false;
    const bool made = w->make_pdf_from_file(*chosen_file);
    if (made) {
        // Reached only once the PDF was made. Afterwards the chosen file is forgotten, but the OCR
        // box keeps its state for the next one.
        if (ocr_after->isChecked())
            w->command_actions().act_ocr->trigger();
        set_chosen_file(std::nullopt);
        w->tool_panes->close();
    }
    return made;
}

// Each way reports success differently: a non-empty result for separate PDFs, a value for the
// portfolio. Only the portfolio case closes the tool panes from here.
bool CreatePage::multiple_files_()
{
    switch (multiple_group->checkedId()) {
    case 1:
        return !w->batch->create_multiple().isEmpty();
    case 2: {
        const bool made = w->batch->portfolio().has_value();
        if (made)
            w->tool_panes->close();
        return made;
    }
    // Covers id 0, combining, and also -1 if no button were checked. It returns false whatever the
    // user does in the dialog, so the caller can't read the outcome from it.
    default:
        w->combine_dialog(false);
        return false;
    }
}

// ---- ExportPage ----

const QList<ExportPage::Group> ExportPage::GROUPS{
    {QStringLiteral("word"), QStringLiteral("Microsoft Word"),
     {{QStringLiteral("Word Document"), output::ExportFormat::DOCX},
      {QStringLiteral("Word 97-2003 Document"), output::ExportFormat::DOC}},
     QStringLiteral("Text, pictures and layout you can edit in Word.")},
    {QStringLiteral("spreadsheet"), QStringLiteral("Spreadsheet"),
     {{QStringLiteral("Microsoft Excel Workbook"), output::ExportFormat::XLSX},
      {QStringLiteral("XML Spreadsheet 2003"), output::ExportFormat::XML_SPREADSHEET}},
     QStringLiteral("A sheet per page, tables cell for cell.")},
    {QStringLiteral("ppt"), QStringLiteral("Microsoft PowerPoint"),
     {{QStringLiteral("PowerPoint Presentation"), output::ExportFormat::PPTX}},
     QStringLiteral("A slide per page, its text as editable text boxes.")},
    {QStringLiteral("image"), QStringLiteral("Image"),
     {{QStringLiteral("JPEG"), output::ExportFormat::JPG},
      {QStringLiteral("JPEG 2000"), output::ExportFormat::JPX},
      {QStringLiteral("PNG"), output::ExportFormat::PNG},
      {QStringLiteral("TIFF"), output::ExportFormat::TIFF},
      {QStringLiteral("Multi-page TIFF"), output::ExportFormat::TIFF_MULTI}},
     QStringLiteral("Every page as a picture.")},
    {QStringLiteral("html"), QStringLiteral("HTML Web Page"),
     {{QStringLiteral("HTML Web Page"), output::ExportFormat::HTML}},
     QStringLiteral("A web page: headings, paragraphs and pictures.")},
    {QStringLiteral("more"), QStringLiteral("More Formats"),
     {{QStringLiteral("Rich Text Format"), output::ExportFormat::RTF},
      {QStringLiteral("Text (Plain)"), output::ExportFormat::TXT},
      {QStringLiteral("Text (Accessible)"), output::ExportFormat::TXT_ACCESSIBLE},
      {QStringLiteral("XML 1.0"), output::ExportFormat::XML},
      {QStringLiteral("PostScript"), output::ExportFormat::PS},
      {QStringLiteral("Encapsulated PostScript"), output::ExportFormat::EPS},
      {QStringLiteral("Image-only PDF"), output::ExportFormat::IMAGE_PDF}},
     QStringLiteral("Other formats: rich text, plain or accessible text, XML, PostScript, or a PDF of pictures.")},
};

namespace {

// Shared by the Export button and the gears. Without an open document it does nothing, which
// matters for the gears because _changed() disables only the big button.
void export_as(WindowHost* window, output::ExportFormat fmt)
{
    if (window->session())
        window->output_commands->export_dialog(fmt);
}

// Makes one choice per group in the order of GROUPS, without actions; the constructor fills those
// in afterwards, row by row.
QList<Choice> export_choices()
{
    QList<Choice> out;
    for (const ExportPage::Group& group : ExportPage::GROUPS)
        out.append({group.key, group.label, group.description, {}, QStringLiteral("Export"), {}, {}});
    return out;
}

}  // namespace

ExportPage::ExportPage(WindowHost* window)
    : StartPage(window, QStringLiteral("Export your PDF to any format"), export_choices(), true,
                QStringLiteral("Export makes a new file; the PDF itself isn't changed. ⚙ opens a format's settings."))
{
    // Relies on row meaning the same group in GROUPS, choices and stack, which export_choices()
    // ensures.
    for (int row = 0; row < GROUPS.size(); ++row) {
        const Group& group = GROUPS[row];
        auto* options = new QWidget(this);
        auto* column = new QVBoxLayout(options);
        column->setContentsMargins(0, 10, 0, 0);
        auto* buttons = new QButtonGroup(options);
        for (int id = 0; id < group.formats.size(); ++id) {
            const auto& [label, fmt] = group.formats[id];
            auto* line = new QHBoxLayout;
            auto* radio = new QRadioButton(label, options);
            radio->setFont(points(radio, 11));
            buttons->addButton(radio, id);
            line->addWidget(radio);
            auto* gear = new QToolButton(options);
            gear->setAutoRaise(true);
            gear->setIcon(fa::icon(QStringLiteral("gear")));
            gear->setToolTip(QStringLiteral("%1: settings").arg(label));
            // The copy fmt = fmt is needed because C++17 doesn't let a lambda capture a structured
            // binding by name. A gear opens the dialog for the format on its own line, whichever
            // radio button is checked.
            connect(gear, &QToolButton::clicked, this, [this, fmt = fmt] { export_as(w, fmt); });
            line->addWidget(gear);
            // A format that can't be used stays in the list, greyed out, with the reason as its
            // tooltip in place of the usual one.
            if (!format_available(fmt)) {
                radio->setEnabled(false);
                gear->setEnabled(false);
                radio->setToolTip(format_unavailable_reason(fmt));
                gear->setToolTip(format_unavailable_reason(fmt));
            }
            line->addStretch(1);
            column->addLayout(line);
        }
        buttons->button(0)->setChecked(true);
        groups.insert(group.key, buttons);
        qobject_cast<QVBoxLayout*>(stack->widget(row)->layout())->insertWidget(1, options);
        const QString key = group.key;
        // Looks the format up when the button is pressed, so it follows the radio button checked
        // at that moment. It returns false because export_as() reports no result.
        choices[row].action = [this, key] {
            export_as(w, format(key));
            return false;
        };
    }
    // The base constructor could reach only its own _changed(), so this call is what first sets
    // the button by the open session and fills in the document box.
    refresh();
}

// The checked button's id is the index into the group's formats: id 1 under "word" gives DOC. If
// nothing is checked, checkedId() is -1 and the first format is used; an unknown key gives the
// first format of the first group, DOCX.
output::ExportFormat ExportPage::format(const QString& key) const
{
    for (const Group& group : GROUPS) {
        if (group.key != key)
            continue;
        const int id = groups.value(key)->checkedId();
        return group.formats.value(std::max(id, 0)).second;
    }
    return GROUPS.first().formats.first().second;
}

// Matches the visible labels, not the keys: "Image" with "PNG" selects row 3 and checks button 2.
// An unknown category changes nothing, and an unknown option still switches the row but leaves its
// checked format alone.
void ExportPage::choose(const QString& category, const QString& option)
{
    for (int row = 0; row < GROUPS.size(); ++row) {
        if (GROUPS[row].label != category)
            continue;
        list->setCurrentRow(row);
        for (int id = 0; id < GROUPS[row].formats.size(); ++id)
            if (GROUPS[row].formats[id].first == option)
                groups.value(GROUPS[row].key)->button(id)->setChecked(true);
    }
}

void ExportPage::_changed(int row)
{
    apply_choice_(row);
    // Must follow apply_choice_(), which enables the button by the choice alone; here an open
    // document decides.
    go->setEnabled(w->session() != nullptr);
}

// ---- PrepareFormPage ----

PrepareFormPage::PrepareFormPage(WindowHost* window)
    : StartPage(window, QStringLiteral("To begin select a file, scan a document or start from scratch"),
                {
                    {QStringLiteral("current"), QStringLiteral("Open File"),
                     QStringLiteral("The file that's open now: its blanks, boxes and lines become fields."),
                     [this] { return start_form_(); }, QStringLiteral("Start"), {}, {}},
                    {QStringLiteral("file"), QStringLiteral("Single File"),
                     QStringLiteral("Choose a PDF: its blanks, boxes and lines become fields."),
                     [this] {
                         // The order of the && chain matters: start_form_() works on the window's
                         // current session, so the file has to be opened first, and a cancelled
                         // dialog or failed opening stops before it.
                         const QStringList files = window_dialogs().open_files(
                             this, QStringLiteral("Select a File"), w->settings->last_directory, PDF_FILTER);
                         return !files.isEmpty() && w->open_file(files.first()) && start_form_();
                     },
                     QStringLiteral("Choose File"), {}, {}},
                    {QStringLiteral("scanner"), QStringLiteral("Scanner"),
                     QStringLiteral("Scan a paper form; its blanks and boxes become fields."),
                     [window] {
                         window->show_message(QStringLiteral("Scanner"), scanner_missing());
                         return false;
                     },
                     QStringLiteral("Start"), {}, {}},
                    {QStringLiteral("new"), QStringLiteral("Create New"),
                     QStringLiteral("Start a form on an empty page and add the fields yourself."),
                     [window] {
                         // Nothing is on the empty page to detect, so both detection and signature
                         // fields are passed as false, regardless of the setting and the checkbox.
                         if (!window->make_blank_pdf())
                             return false;
                         window->start_form(false, false);
                         return true;
                     },
                     QStringLiteral("Start"), {}, {}},
                },
                true, QStringLiteral("Fields can be moved, resized and changed afterwards; the Fields list on the right "
                                     "shows them all."))
{
    change_file->show();
    signatures = new QCheckBox(QStringLiteral("This document requires signatures"), this);
    signatures->setToolTip(QStringLiteral("Also make signature fields where the form has lines to sign on"));
    signatures->setFont(points(signatures, 11));
    below->addSpacing(14);
    below->addWidget(signatures, 0, Qt::AlignHCenter);
    below->addSpacing(10);
    auto* line = new QHBoxLayout;
    line->addStretch(1);
    detect_line = new QLabel(this);
    detect_line->setToolTip(
        QStringLiteral("ON: blanks, boxes and lines on the pages become form fields when you start"));
    line->addWidget(detect_line);
    auto* change = link_label(QStringLiteral("Change"), this);
    // The setting itself is flipped and saved, not a copy held by the page. start_form_() reads
    // the same setting when it runs, so the line shown and the behaviour agree.
    connect(change, &QLabel::linkActivated, this, [this] {
        w->settings->form_auto_detect = !w->settings->form_auto_detect;
        w->save_settings_now();
        show_detect_line_();
    });
    line->addWidget(change);
    line->addStretch(1);
    below->addLayout(line);
    show_detect_line_();
    refresh();
}

// Returns false when no document is open. The signatures checkbox is read at this moment, so the
// user can change it until the button is pressed.
bool PrepareFormPage::start_form_()
{
    if (!w->session())
        return false;
    w->start_form(w->settings->form_auto_detect, signatures->isChecked());
    return true;
}

void PrepareFormPage::show_detect_line_()
{
    detect_line->setText(QStringLiteral("Form field auto detection is %1.")
                             .arg(w->settings->form_auto_detect ? QStringLiteral("ON") : QStringLiteral("OFF")));
}

// The document preview belongs only to the row that works on the open file, so it is hidden for
// the others. current() already gives the new row here, because the list changes its row before it
// sends the signal.
void PrepareFormPage::_changed(int row)
{
    apply_choice_(row);
    document_box->setVisible(current().key == QLatin1String("current"));
}

// Row 0 needs an open document and is hidden without one. It gets selected when a document
// appears, but not on later refreshes, so the user's choice survives: with a document already
// there, a refresh on row 2 stays on row 2.
void PrepareFormPage::refresh()
{
    const bool shown = w->session() != nullptr;
    list->setRowHidden(0, !shown);
    if (shown && (!had_document_ || !refreshed_))
        list->setCurrentRow(0);
    // Moves the selection off the hidden row: 0 and -1 both become row 1, Single File, while rows
    // 1 to 3 are left as they are.
    if (!shown && list->currentRow() <= 0)
        list->setCurrentRow(1);
    had_document_ = shown;
    refreshed_ = true;
    // Called last so that the preview and button are updated for the row settled on above; the
    // _changed() inside it is still the override of this class.
    StartPage::refresh();
}

StartPage* create_pdf_page(WindowHost* window) { return new CreatePage(window); }
StartPage* prepare_form_page(WindowHost* window) { return new PrepareFormPage(window); }

// A second call returns early, so the pages are made once per window. The window's settings,
// central stack and session access must be ready before the first call, since the page
// constructors already read the settings and the session.
void make_start_pages(WindowHost& window)
{
    if (!window.start_pages.isEmpty())
        return;
    const QList<std::pair<ToolKey, StartPage*>> pages{
        {ToolKey::CREATE, create_pdf_page(&window)},
        {ToolKey::EXPORT, new ExportPage(&window)},
        {ToolKey::PREPARE_FORM, prepare_form_page(&window)},
    };
    for (const auto& [key, page] : pages) {
        // Adding a page to the stack also hands its ownership over to the stack; start_pages only
        // keeps a pointer for lookup by tool.
        window.central->addWidget(page);
        window.start_pages.insert(key, page);
    }
}

}  // namespace vivuruzoriz
