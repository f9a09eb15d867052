/*
 * Shows the program's version, a table of its components and their licence texts, with the last
 * two read from one folder. The JSON list becomes the table's rows, and the notices file becomes
 * read-only text below them. Only matching text links the two: heading() builds "name version"
 * from a component, and heading_index() maps such lines in the notices to their line numbers.
 * Selecting a row looks its heading up in that index and scrolls the text there. A file that can't
 * be read leaves an empty table or a short message, and the dialog still opens.
 */
#include "ui/shell/about_dialog.h"

#include "core/storage/app_info.h"
#include "core/mupdf/context.h"
#include "core/storage/resources.h"
#include "ui/services/document.h"
#include "ui/shell/window_host.h"

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStringDecoder>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QUrl>
#include <QVBoxLayout>

namespace vivuruzoriz {

QString licenses_dir() { return resources_dir() + QStringLiteral("/licenses"); }

namespace {

// Returns nullopt both when the file can't be opened and when its bytes aren't valid UTF-8. An
// empty file is a success and gives an empty string.
std::optional<QString> read_utf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Stateless makes a character cut off at the end of the file count as an error instead of
    // being held for a next call. The decoding runs when the result is stored in a QString, so
    // hasError() has to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

}  // namespace

QList<Component> load_components(const QString& dir)
{
    const auto text = read_utf8(QDir(dir).filePath(COMPONENTS_FILE));
    if (!text)
        return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return {};
    QList<Component> out;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject o = value.toObject();
        // An array element that isn't an object becomes an empty object here and fails this test.
        // A version written as a number fails it too, while an empty string passes. part_of and
        // url are optional and end up empty when absent.
        if (!o.value(QStringLiteral("name")).isString() || !o.value(QStringLiteral("version")).isString() ||
            !o.value(QStringLiteral("license")).isString())
            continue;
        out.append({o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("version")).toString(),
                    o.value(QStringLiteral("license")).toString(), o.value(QStringLiteral("part_of")).toString(),
                    o.value(QStringLiteral("url")).toString()});
    }
    return out;
}

QString load_notices(const QString& dir)
{
    // A file that is not UTF-8 is shown as missing rather than as mangled text.
    return read_utf8(QDir(dir).filePath(NOTICES_FILE)).value_or(MISSING_NOTICES);
}

// The result must equal a line of the notices exactly, case included. With an empty version,
// "zlib" plus the space gives "zlib ", which is trimmed back to "zlib".
QString heading(const Component& component)
{
    QString text = component.name + QLatin1Char(' ') + component.version;
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QHash<QString, int> heading_index(const QString& notices)
{
    QHash<QString, int> index;
    const QStringList lines = notices.split(QLatin1Char('\n'));
    for (int i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        // Splitting at '\n' leaves a '\r' on each line of a file with Windows line ends, and
        // neither the rule nor a heading would then match.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        QString before = lines[i - 1];
        if (before.endsWith(QLatin1Char('\r')))
            before.chop(1);
        if (before == notices::RULE && !line.isEmpty() && line != notices::RULE && !index.contains(line))
            index.insert(line, i);
    }
    return index;
}

AboutDialog::AboutDialog(QWidget* parent, const QString& dir) : QDialog(parent), dir_(dir)
{
    setWindowTitle(QStringLiteral("About ") + APP_NAME);
    resize(820, 640);

    // The name and version, with the engine's version beside Qt's.
    auto* title = new QLabel(QStringLiteral("<b style='font-size:16pt'>%1</b>&nbsp;&nbsp;Version %2")
                                 .arg(APP_NAME.toHtmlEscaped(), APP_VERSION.toHtmlEscaped()));
    title->setObjectName(QStringLiteral("aboutTitle"));
    auto* built = new QLabel(QStringLiteral("Built with Qt %1 and MuPDF %2. The components and their licences:")
                                 .arg(QLatin1String(qVersion()), QLatin1String(mupdf::version())));
    built->setObjectName(QStringLiteral("aboutBuilt"));
    built->setWordWrap(true);

    components_ = load_components(dir_);
    table = new QTableWidget(int(components_.size()), 3);
    table->setHorizontalHeaderLabels({QStringLiteral("Component"), QStringLiteral("Version"), QStringLiteral("License")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int row = 0; row < components_.size(); ++row) {
        // The row number is also the index into components_, which show_component() relies on, so
        // sorting the table would break the link. The "(in ...)" suffix is for display only;
        // heading() uses the plain name.
        const Component& c = components_[row];
        const QString name = c.part_of.isEmpty() ? c.name : c.name + QStringLiteral("  (in %1)").arg(c.part_of);
        const QString cells[] = {name, c.version, c.license};
        for (int column = 0; column < 3; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            item->setToolTip(c.url);
            table->setItem(row, column, item);
        }
    }
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);

    notices = new QPlainTextEdit;
    notices->setReadOnly(true);
    notices->setLineWrapMode(QPlainTextEdit::NoWrap);
    notices->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QString text = load_notices(dir_);
    notices->setPlainText(text);
    // Built from the same string the view was given, so that its line numbers are the view's block
    // numbers.
    index_ = heading_index(text);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(table);
    splitter->addWidget(notices);
    splitter->setSizes({260, 300});

    // The folder the texts come from, and the end of the dialog.
    folder_button = new QPushButton(QStringLiteral("Open Licenses Folder"));
    folder_button->setToolTip(QDir::toNativeSeparators(dir_));
    connect(folder_button, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(dir_)); });
    close_button = new QPushButton(QStringLiteral("Close"));
    close_button->setDefault(true);
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(folder_button);
    buttons->addStretch(1);
    buttons->addWidget(close_button);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(built);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);

    // The signal also comes when only the column changes; comparing rows keeps a sideways move
    // from scrolling the text back.
    connect(table, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previous, int) {
                if (row != previous)
                    show_component(row);
            });
}

void AboutDialog::show_component(int row)
{
    if (row < 0 || row >= components_.size())
        return;
    // A component without a section of its own leaves the text where it is.
    const auto it = index_.constFind(heading(components_[row]));
    if (it == index_.constEnd())
        return;
    const int rule_line = std::max(*it - 1, 0);
    // Coming from the end leaves the rule line at the top of the view.
    QTextCursor cursor = notices->textCursor();
    // If the target is already visible from the end, as with a short last section, the view stays
    // there and the rule line is not at the top.
    cursor.movePosition(QTextCursor::End);
    notices->setTextCursor(cursor);
    notices->ensureCursorVisible();
    const QTextBlock block = notices->document()->findBlockByNumber(rule_line);
    cursor.setPosition(block.position());
    notices->setTextCursor(cursor);
    notices->ensureCursorVisible();
}

// Right after a jump the top line is the rule, so the heading below it is returned. Elsewhere it
// is simply the first line with text among the top three, or an empty string.
QString AboutDialog::section_at_top() const
{
    // Without wrapping, every block is one line and the scroll bar counts lines.
    QTextBlock block = notices->document()->findBlockByLineNumber(notices->verticalScrollBar()->value());
    for (int i = 0; i < 3 && block.isValid(); ++i, block = block.next()) {
        const QString line = block.text();
        if (!line.isEmpty() && line != notices::RULE)
            return line;
    }
    return {};
}


}  // namespace vivuruzoriz
