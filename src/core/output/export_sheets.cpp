// Spreadsheet rows from a page, and the Excel and XML Spreadsheet 2003 writers.
#include "core/mupdf/structured_text.h"
#include "core/output/page_text_tidy.h"
#include "core/output/export_formats.h"
#include "core/output/page_rulings.h"
#include "core/output/table_finder.h"
#include "core/text/reading_order.h"
#include "core/base/files.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vivuruzoriz::output {
namespace {

const QString STAGE = QStringLiteral("Exporting page");

// More digits than a spreadsheet keeps exactly (15): such a "number" is an account or
// serial number, which would come back changed.
constexpr int MAX_DIGITS = 15;

// Used only to measure a column's width. A percentage is measured as its fraction, so 5.6% counts
// the five characters of 0.056.
QString cell_text(const Cell& cell)
{
    return cell.typeId() == QMetaType::QString ? cell.toString() : number_text(cell);
}

// The sheet name for a page, made unique when a page is exported twice.
QString sheet_name(int page, QSet<QString>& used)
{
    // Page indexes start at 0 and the names at 1: index 2 gives "Page 3", and the same page again
    // "Page 3 (2)". The set must last for the whole workbook, or two sheets could get one name.
    const QString base = QStringLiteral("Page %1").arg(page + 1);
    QString name = base;
    for (int k = 2; used.contains(name); ++k)
        name = QStringLiteral("%1 (%2)").arg(base).arg(k);
    used.insert(name);
    return name;
}

// The number format "0%", "0.0%", ... for a percentage written with that many decimals.
lxw_format* percent_format(lxw_workbook* book, int decimals, QHash<int, lxw_format*>& formats)
{
    // One format is made for each number of decimals and then shared by the cells that need it.
    // The hash must not be used with a second workbook, since the formats belong to the first.
    const auto it = formats.constFind(decimals);
    if (it != formats.constEnd())
        return *it;
    lxw_format* format = workbook_add_format(book);
    // One decimal gives "0.0%". Beyond ten decimals the format stops growing; the cell's value
    // isn't rounded by this.
    const QByteArray pattern =
        decimals > 0 ? "0." + QByteArray(std::min(decimals, 10), '0') + "%" : QByteArray("0%");
    format_set_num_format(format, pattern.constData());
    formats.insert(decimals, format);
    return format;
}

QRectF mirrored(const QRectF& r)
{
    // Reflected about x = 0: a box from 10 to 30 becomes one from -30 to -10. What stood furthest
    // right then has the smallest left edge, so code that reads by growing x reads from the right.
    return QRectF(-r.right(), r.top(), r.width(), r.height());
}

// The line as its mirror image.
mupdf::PageLine mirror(mupdf::PageLine line)
{
    // The line is a copy, so the page keeps its real coordinates. Only boxes change; the text and
    // the order of the characters stay as they were.
    line.box = mirrored(line.box);
    for (mupdf::PageSpan& span : line.spans) {
        span.box = mirrored(span.box);
        for (QRectF& box : span.chars)
            box = mirrored(box);
    }
    return line;
}

[[noreturn]] void xlsx_failed(lxw_error code)
{
    throw PdfError(QStringLiteral("The Excel workbook couldn't be written: %1.").arg(QString::fromUtf8(lxw_strerror(code))));
}

}  // namespace

// Takes off grouping commas, percent signs, currency signs and accounting brackets in that order,
// then asks for a plain number. $1,200 becomes the whole number 1200 and (1,234.50) becomes
// -1234.5. Whatever fails a test comes back as the original cell, with its spaces and signs, and
// cells that aren't strings pass through unchanged.
Cell number_cell(const Cell& cell)
{
    if (cell.typeId() != QMetaType::QString)
        return cell;
    const QString original = cell.toString();
    QString s = original.trimmed();
    s.remove(QLatin1Char(','));
    bool percent = false;
    while (s.endsWith(QLatin1Char('%'))) {
        percent = true;
        s.chop(1);
    }
    while (!s.isEmpty() && (s[0] == QLatin1Char('$') || s[0] == QChar(0x20AC) || s[0] == QChar(0x00A3)))
        s.remove(0, 1);
    bool negative = false;
    // Brackets around the whole number mean minus. They are looked at after the percent and
    // currency signs are gone, so (5)% is read as -5%, while (5%) still holds its sign here and
    // stays text.
    if (s.startsWith(QLatin1Char('(')) && s.endsWith(QLatin1Char(')'))) {
        negative = true;
        while (s.startsWith(QLatin1Char('(')))
            s.remove(0, 1);
        while (s.endsWith(QLatin1Char(')')))
            s.chop(1);
    }
    // Digits are needed on both sides of the point, so .5, 1e5, +3 and an empty cell stay text.
    static const QRegularExpression numeric(QStringLiteral("^-?[0-9]+(\\.[0-9]+)?$"));
    const QRegularExpressionMatch m = numeric.match(s);
    if (!m.hasMatch())
        return cell;
    // Digits after the point count too. At most 15 get through, so toLongLong below can't overflow
    // and a double can carry the number without changing those digits.
    int digits = 0;
    for (QChar ch : s)
        digits += ch.isDigit() ? 1 : 0;
    if (digits > MAX_DIGITS)
        return cell;
    // The group holds the point and the decimals. Without it, and without a percent sign, the
    // value stays an integer instead of becoming a double.
    const bool fractional = m.capturedLength(1) > 0;
    if (!fractional && !percent) {
        qlonglong v = s.toLongLong();
        return Cell(negative ? -v : v);
    }
    double v = s.toDouble();
    if (negative)
        v = -v;
    if (percent) {
        // Divided in decimal, so 5.6% is 0.056 and not 0.05599999999999999.
        const int decimals = fractional ? int(m.capturedLength(1)) - 1 : 0;
        // Dividing by 100 moves the point two places, so two more decimals hold the result: 5.6%
        // has one decimal and is printed with three, as 0.056. The count of decimals travels with
        // the value so that the sheet can show 5.6% again.
        const QString fraction = QString::number(v / 100, 'f', decimals + 2);
        return Cell::fromValue(Percent{fraction.toDouble(), decimals});
    }
    return Cell(v);
}

// Writes a number without any locale's separators, as the XML export needs it. A percentage is
// unwrapped and goes through again as its plain fraction.
QString number_text(const Cell& cell)
{
    if (cell.userType() == qMetaTypeId<Percent>())
        return number_text(Cell(cell.value<Percent>().value));
    if (cell.typeId() == QMetaType::LongLong || cell.typeId() == QMetaType::Int)
        return QString::number(cell.toLongLong());
    // Whole doubles are printed as integers, so 3.0 gives 3 and larger ones don't turn into
    // exponent form. The finite and size tests also keep the cast to qlonglong within its range.
    const double v = cell.toDouble();
    if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15)
        return QString::number(qlonglong(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// The cells stay strings here: the number reading that page_rows does at its end isn't applied,
// nor is a right-to-left line mirrored.
Row line_cells(const mupdf::PageLine& line)
{
    Row row;
    for (const PlacedCell& cell : placed_cells({&line}))
        row << Cell(cell.text);
    return row;
}

// Collects ruled tables and the text lines outside them, puts both in reading order, lines up
// tables without rules, and only then reads numbers. An empty row separates a table from what
// comes before and after it.
QList<Row> page_rows(const mupdf::Document& doc, int index)
{
    mupdf::StructuredTextOptions opts;
    mupdf::StructuredText page = mupdf::structured_text(doc, index, opts);
    // Tidied before the table search and before any line's address is taken, so both work on the
    // same final text.
    tidy_page_text(page);
    QList<FoundTable> tables;
    // Only the table search is guarded. A failure to read the page's text above still reaches the
    // caller.
    try {
        tables = find_tables(page_rulings(doc, index), page);
    } catch (const std::exception&) {
        tables.clear();  // a page whose drawing can't be read is taken as text only
    }
    // Either a table with its rows finished, or a text line whose cells may still be replaced when
    // it turns out to belong to a table without rules.
    struct Item {
        bool table = false;
        QList<Row> rows;
        QList<PlacedCell> cells;  // a text line
    };
    // Tables and text lines go through the page's reading order together: columns one after
    // the other, a table where it stands in them, the pieces of a printed line (the cells of
    // a table without rules) one row.
    QList<ReadingPiece> pieces;
    // Runs parallel to pieces. Tables are added first, so the index of a table's piece is also its
    // index in tables. The pointers lead into page.blocks, which must not change from here on.
    QList<const mupdf::PageLine*> piece_lines;  // null for a table
    for (const FoundTable& t : tables) {
        pieces.append({t.box, true});
        piece_lines.append(nullptr);
    }
    for (const mupdf::PageBlock& block : page.blocks) {
        if (block.kind != mupdf::PageBlockKind::Text)
            continue;
        for (const mupdf::PageLine& line : block.lines) {
            // The table holds its own text; a block can run on past the table's edge (the
            // closing line under it), so each line is looked at on its own.
            const bool in_table = std::any_of(tables.begin(), tables.end(),
                                              [&](const FoundTable& t) { return t.box.contains(line.box.center()); });
            // A line belongs to a table when its centre lies inside the table's box. Lines that
            // give no cells are dropped too, or they would come out as empty rows.
            if (in_table || placed_cells({&line}).isEmpty())
                continue;
            pieces.append({line.box, false, block.element});
            piece_lines.append(&line);
        }
    }
    QList<Item> items;
    for (const ReadingLine& line : reading_order(pieces)) {
        // Only the first piece is looked at, which relies on a table having a reading line to
        // itself.
        if (!piece_lines[line.pieces.front()]) {
            Item item{true, {}, {}};
            // A right-to-left table reads from column A as the lines beside it do.
            for (const QStringList& r : rows_in_reading_order(tables[line.pieces.front()])) {
                Row row;
                for (const QString& c : r)
                    row << Cell(c);
                item.rows << row;
            }
            items << item;
            continue;
        }
        // The text of all the pieces is joined first, so the direction is decided once for the
        // printed line and its pieces can't disagree.
        QList<const mupdf::PageLine*> parts;
        QString text;
        for (int p : line.pieces) {
            parts << piece_lines[p];
            for (const mupdf::PageSpan& span : piece_lines[p]->spans)
                text += span.text;
        }
        Item item;
        if (reads_right_to_left(text)) {
            // Read from the right end, gaps measured along the reading: the line mirrored.
            QList<mupdf::PageLine> mirrored;
            // Pieces at 50 to 100 and 300 to 400 become -100 to -50 and -400 to -300. Sorted by
            // their left edge, the one that stood on the right now comes first.
            for (const mupdf::PageLine* part : parts)
                mirrored << mirror(*part);
            std::stable_sort(mirrored.begin(), mirrored.end(),
                             [](const mupdf::PageLine& a, const mupdf::PageLine& b) { return a.box.left() < b.box.left(); });
            // The addresses are taken only after the sort, which moves lines between the list's
            // slots. The mirrored list has to stay untouched until placed_cells is done.
            QList<const mupdf::PageLine*> order;
            for (const mupdf::PageLine& part : mirrored)
                order << &part;
            item.cells = placed_cells(order);
        } else {
            item.cells = placed_cells(parts);
        }
        items << item;
    }
    // Tables without rules keep their columns.
    QList<std::optional<QList<PlacedCell>>> lines;
    // A table goes in as nullopt instead of being left out, so that an index in lines means the
    // same entry in items.
    for (const Item& item : items)
        lines << (item.table ? std::nullopt : std::optional(item.cells));
    // The end is exclusive: with first 4 and end 7, items 4, 5 and 6 take rows 0, 1 and 2 of the
    // found table.
    for (const UnruledTable& t : unruled_tables(lines))
        for (qsizetype k = t.first; k < t.end; ++k)
            items[k].cells = t.rows[k - t.first];
    QList<Row> out;
    bool previous_table = false;
    for (const Item& item : items) {
        // Two tables in a row get a single empty row between them, and the sheet never starts with
        // one.
        if (!out.isEmpty() && (item.table || previous_table))
            out << Row{};
        QList<Row> rows = item.rows;
        if (!item.table) {
            Row row;
            for (const PlacedCell& c : item.cells)
                row << Cell(c.text);
            while (!row.isEmpty() && row.back().toString().isEmpty())
                row.removeLast();  // a row that lacks its last cells ends where its text does
            rows << row;
        }
        for (const Row& r : rows) {
            // Numbers are read last because the steps above work on text: the column search on the
            // cells' words, and the trimming on empty strings.
            Row row;
            for (const Cell& c : r)
                row << number_cell(c);
            out << row;
        }
        previous_table = item.table;
    }
    return out;
}

// Writes a sheet for each page into a temporary file that takes the target's place only at commit.
// Any exception before that leaves through the destructors, which free the workbook first and then
// let go of the temporary file, as out is declared before closer.
QString export_xlsx(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                    const ExportOptions&, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    AtomicTarget out(target);
    const QByteArray path = QFile::encodeName(out.temp());
    lxw_workbook* book = workbook_new(path.constData());
    if (!book)
        throw PdfError(QStringLiteral("The Excel workbook couldn't be started."));
    // Frees the workbook on every path; close writes it.
    struct Closer {
        lxw_workbook* book;
        bool closed = false;
        ~Closer()
        {
            if (!closed)
                lxw_workbook_free(book);
        }
    } closer{book};
    QSet<QString> used;
    QHash<int, lxw_format*> formats;  // the workbook owns them
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total, STAGE);
        const QByteArray name = sheet_name(pages[n], used).toUtf8();
        lxw_worksheet* sheet = workbook_add_worksheet(book, name.constData());
        if (!sheet)
            throw PdfError(QStringLiteral("The Excel workbook couldn't take another sheet."));
        const QList<Row> rows = page_rows(doc, pages[n]);
        QList<int> widths;
        // Rows and columns beyond what an Excel sheet can hold are left out without an error.
        for (int r = 0; r < rows.size() && r < LXW_ROW_MAX; ++r) {
            for (int c = 0; c < rows[r].size() && c < LXW_COL_MAX; ++c) {
                const Cell& cell = rows[r][c];
                lxw_error e = LXW_NO_ERROR;
                // The length limit is applied before the conversion to UTF-8, so it counts UTF-16
                // units and not bytes.
                if (cell.typeId() == QMetaType::QString) {
                    // Cells hold at most 32,767 characters, without those XML forbids.
                    const QByteArray text = xml_safe(cell.toString()).left(32767).toUtf8();
                    e = worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), text.constData(), nullptr);
                } else if (cell.userType() == qMetaTypeId<Percent>()) {
                    // The cell holds the fraction and the format shows it as written: 5.6% is
                    // stored as 0.056 under "0.0%". Calculations in the sheet then use the true
                    // value.
                    const Percent percent = cell.value<Percent>();
                    e = worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), percent.value,
                                               percent_format(book, percent.decimals, formats));
                } else {
                    e = worksheet_write_number(sheet, lxw_row_t(r), lxw_col_t(c), cell.toDouble(), nullptr);
                }
                if (e != LXW_NO_ERROR)
                    xlsx_failed(e);
                while (widths.size() <= c)
                    widths << 0;
                // Two characters of room are added and the result kept between 8 and 60: a text of
                // 3 characters gives 8, one of 20 gives 22, one of 100 gives 60. The widest cell
                // decides for its column.
                const int width = std::min(60, int(cell_text(cell).size()) + 2);
                widths[c] = std::max({widths[c], 8, width});
            }
        }
        for (int c = 0; c < widths.size(); ++c) {
            if (widths[c] > 0)
                worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c], nullptr);
        }
    }
    const lxw_error e = workbook_close(book);
    // workbook_close frees the workbook even when it fails, so this is set before the error is
    // looked at. Otherwise the destructor would free it a second time.
    closer.closed = true;
    if (e != LXW_NO_ERROR)
        xlsx_failed(e);
    // The file is complete only once close has succeeded, so the commit can't come earlier.
    out.commit();
    tick(progress, total, total, STAGE);
    return target;
}

// Builds the whole document in memory and opens the target only at the end, so a page that fails
// leaves nothing half written. Rows and sheet names come from the same functions as in the Excel
// export.
QString export_xml_spreadsheet(const mupdf::Document& doc, const QList<int>& pages_in, const QString& target,
                               const ExportOptions&, const Progress& progress)
{
    const QList<int> pages = check_pages(doc, pages_in);
    const int total = int(pages.size());
    QStringList lines;
    lines << QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
          << QStringLiteral("<?mso-application progid=\"Excel.Sheet\"?>")
          << QStringLiteral("<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
                            "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">");
    QSet<QString> used;
    for (int n = 0; n < total; ++n) {
        tick(progress, n, total, STAGE);
        lines << QStringLiteral(" <Worksheet ss:Name=\"%1\"><Table>").arg(xml_escape(sheet_name(pages[n], used), true));
        for (const Row& row : page_rows(doc, pages[n])) {
            QString line = QStringLiteral("  <Row>");
            for (const Cell& cell : row) {
                // No styles are written, so a percentage arrives as a plain number: 5.6% as 0.056.
                const bool text = cell.typeId() == QMetaType::QString;
                line += QStringLiteral("<Cell><Data ss:Type=\"%1\">%2</Data></Cell>")
                            .arg(text ? QStringLiteral("String") : QStringLiteral("Number"),
                                 text ? xml_escape(cell.toString()) : number_text(cell));
            }
            lines << line + QStringLiteral("</Row>");
        }
        lines << QStringLiteral(" </Table></Worksheet>");
    }
    lines << QStringLiteral("</Workbook>");
    {
        AtomicTarget out(target);
        storage::write_into_reserved(out.temp(), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        out.commit();
    }
    tick(progress, total, total, STAGE);
    return target;
}

}  // namespace vivuruzoriz::output
