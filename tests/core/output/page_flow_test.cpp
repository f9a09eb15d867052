// How the flowing exports (Word, web page) see a page: tables without rules as tables, text
// that only looks like a table as paragraphs, footnotes apart from the text at their marks.
#include "core/mupdf/document.h"
#include "core/output/page_flow.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

// Each call yields a complete text object that sets its own font, size and position, so pieces can
// be joined in any order. The text goes between the parentheses as it is, so a caller must escape
// a backslash or an unpaired parenthesis.
QByteArray text_at(double x, double y, const QByteArray& text, double size = 10)
{
    return "BT /F1 " + QByteArray::number(size) + " Tf " + QByteArray::number(x) + " " + QByteArray::number(y) +
           " Td (" + text + ") Tj ET\n";
}

// Lines of cells, one line every 14 points down from y = 700, each cell at its x.
QByteArray lines_at(const QList<QList<std::pair<double, QByteArray>>>& lines)
{
    QByteArray out;
    for (int r = 0; r < lines.size(); ++r)
        for (const auto& [x, text] : lines[r])
            out += text_at(x, 700 - 14 * r, text);
    return out;
}

// The flow in short: "P:text" for a paragraph or heading (a note's mark as "[mark]"),
// "T:a|b/c|d" for a table, "N1:text" for the note with mark 1.
std::string flow_text(const PageFlow& flow)
{
    QStringList out;
    for (const FlowItem& item : flow.items) {
        // An empty cell leaves nothing between its bars, so a row of "Pears", "" and "late" reads
        // "Pears||late". This keeps a missing cell visible in the comparison.
        if (item.kind == FlowKind::Table) {
            QStringList rows;
            for (const QStringList& row : item.rows)
                rows << row.join('|');
            out << "T:" + rows.join('/');
        } else if (item.kind == FlowKind::Picture) {
            out << "picture";
        } else {
            QString text;
            // A run whose note is zero or more is an index into flow.notes, and the note's mark is
            // printed in place of the run's own text. A raised 1 that was taken for a note reads
            // "[1]", while one left as plain text reads "1".
            for (const FlowRun& run : item.runs)
                text += run.note >= 0 ? "[" + flow.notes[run.note].mark + "]" : run.text;
            out << "P:" + text;
        }
    }
    // Notes are written after all the items, in the order of flow.notes, so an expected string has
    // them last wherever their marks stand.
    for (const FlowNote& note : flow.notes) {
        QString text;
        for (const FlowRun& run : note.runs)
            text += run.text;
        out << "N" + note.mark + ":" + text;
    }
    return out.join(" ; ").toStdString();
}

// Used for pages made by outside programs, where the number of tables matters more than the exact
// text.
int tables_in(const PageFlow& flow)
{
    return int(std::count_if(flow.items.begin(), flow.items.end(), [](const FlowItem& i) { return i.kind == FlowKind::Table; }));
}

}  // namespace

// Cells at column places make a table, a missing cell an empty one in its column; what only
// sets words apart on a line stays text.
TEST(PageFlowTables, TablesWithoutRulesAndTextThatOnlyLooksLikeOne)
{
    struct Case {
        const char* what;
        QByteArray content;
        std::string flow;
    };
    // In the first case the Pears line has nothing at x = 200 and the next line nothing at x = 50.
    // Their rows must still have three cells, "Pears||late" and "|7|boxed", or the later cells
    // would slide into the wrong column. The other cases have wide gaps too, but must come out as
    // one paragraph read line by line.
    const QList<Case> cases{
        {"a table between paragraphs",
         text_at(50, 730, "Fruit on hand") +
             lines_at({{{50, "Name"}, {200, "Count"}, {350, "Note"}},
                       {{50, "Apples"}, {200, "12"}, {350, "fresh"}},
                       {{50, "Pears"}, {350, "late"}},
                       {{200, "7"}, {350, "boxed"}},
                       {{50, "Limes"}, {200, "5"}, {350, "sour"}}}) +
             text_at(50, 600, "Checked by the clerk"),
         "P:Fruit on hand ; T:Name|Count|Note/Apples|12|fresh/Pears||late/|7|boxed/Limes|5|sour ; "
         "P:Checked by the clerk"},
        {"one line of two cells",
         lines_at({{{50, "Annual report"}, {400, "March"}}}),
         "P:Annual report March"},
        {"a list: marks before the text",
         lines_at({{{50, "1."}, {80, "Open the file"}}, {{50, "2."}, {80, "Save the copy"}}, {{50, "3."}, {80, "Close it"}}}),
         "P:1. Open the file 2. Save the copy 3. Close it"},
        {"a contents list with leader dots",
         lines_at({{{50, "Introduction . . . . . . ."}, {400, "1"}}, {{50, "Methods . . . . . . . . ."}, {400, "4"}}}),
         "P:Introduction . . . . . . . 1 Methods . . . . . . . . . 4"},
        {"a contents list without dots",
         lines_at({{{50, "Introduction"}, {400, "1"}}, {{50, "Methods"}, {400, "4"}}, {{50, "Results"}, {400, "9"}}}),
         "P:Introduction 1 Methods 4 Results 9"},
        {"two short columns of prose",
         lines_at({{{50, "The first column holds a sentence"}, {320, "and the second column holds"}},
                   {{50, "that runs on to a second line."}, {320, "another sentence of its own."}}}),
         "P:The first column holds a sentence and the second column holds that runs on to a second line. another "
         "sentence of its own."},
    };
    // Each case is a page of its own, so no layout affects the next. A mismatch does not stop the
    // loop, and c.what names the case that failed.
    for (const Case& c : cases) {
        mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf({{612, 792, 0, c.content}}));
        EXPECT_EQ(flow_text(page_flow(doc, 0)), c.flow) << c.what;
    }
}

// Real pages: a pdflatex table set without rules is a table; pdflatex prose, its hyperref
// contents list and a two-column web page are paragraphs.
TEST(PageFlowTables, ProducersTablesAndProse)
{
    // The folder is deleted when dir is destroyed. Declared first, it outlives the documents
    // opened from files inside it.
    QTemporaryDir dir;
    QString why;
    // The tabular has no vertical bars and no \hline, so no lines are drawn and only the positions
    // of the words show the columns. The middle column is right-aligned: 120, 45 and 7 share a
    // right edge but start at different places.
    const QString latex = test::latex_pdf(
        dir, "table.pdf",
        "\\documentclass{article}\\begin{document}\n"
        "The stock was counted at the end of the month. Each shelf was checked twice. Nothing was missing, "
        "and the figures below are final. They replace the ones sent last week.\n\n"
        "\\begin{tabular}{lrl}\nItem & Count & Shelf\\\\\nApples & 120 & top\\\\\nPears & 45 & middle\\\\\n"
        "Plums & 7 & bottom\\\\\n\\end{tabular}\n\n"
        "A closing paragraph follows the table and says who counted.\n\\end{document}\n",
        &why);
    // An empty path means the file could not be made, and why says the reason. The skip ends the
    // whole test, the book and web page included.
    if (latex.isEmpty())
        GTEST_SKIP() << why.toStdString();
    {
        mupdf::Document doc = mupdf::Document::open_file(latex);
        const PageFlow flow = page_flow(doc, 0);
        EXPECT_EQ(tables_in(flow), 1) << flow_text(flow);
        const auto table = std::find_if(flow.items.begin(), flow.items.end(),
                                        [](const FlowItem& i) { return i.kind == FlowKind::Table; });
        // The count above is checked without stopping the test, so the search may have ended at
        // end(), which must not be dereferenced.
        if (table != flow.items.end()) {
            const QList<QStringList> rows{
                {"Item", "Count", "Shelf"}, {"Apples", "120", "top"}, {"Pears", "45", "middle"}, {"Plums", "7", "bottom"}};
            EXPECT_EQ(table->rows, rows) << flow_text(flow);
        }
    }

    // LaTeX has already produced one file by this point, so a missing book is a failure and not a
    // reason to skip.
    const QString book = test::latex_book(dir, &why);
    ASSERT_FALSE(book.isEmpty()) << why.toStdString();
    {
        mupdf::Document doc = mupdf::Document::open_file(book);
        // Pages are counted from 0 here and printed from 1 in the message.
        for (int page = 0; page < doc.page_count(); ++page) {
            const PageFlow flow = page_flow(doc, page);
            EXPECT_EQ(tables_in(flow), 0) << "page " << page + 1 << ": " << flow_text(flow);
        }
    }

    // Justified text stretches the gaps between words, and the two columns leave a clear gutter
    // down the page. Both could be mistaken for the gaps between table cells.
    QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
                      "body{font-family:\"DejaVu Sans\",sans-serif;font-size:11pt}"
                      ".cols{column-count:2;column-gap:24pt;text-align:justify}</style></head><body>"
                      "<h1>Two column report</h1><div class=\"cols\">";
    for (int p = 1; p <= 6; ++p)
        html += "<p>Paragraph " + QByteArray::number(p) +
                " tells how the team planned the work, which parts came late and why the last weeks were spent on "
                "checks. Short lines end it. End of paragraph " + QByteArray::number(p) + ".</p>";
    html += "</div></body></html>";
    const QString web = test::chromium_pdf(dir, "columns.pdf", html, &why);
    // The LaTeX expectations have already run when this skip is reached; only the web page goes
    // unchecked.
    if (web.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_file(web);
    const PageFlow flow = page_flow(doc, 0);
    EXPECT_EQ(tables_in(flow), 0) << flow_text(flow);
    // One heading and six paragraphs make seven items. A paragraph split at a line or column break
    // would raise the count, and two run together would lower it.
    EXPECT_EQ(flow.items.size(), 7) << flow_text(flow);
}

// A small line at the foot is a footnote only when it starts with a mark that the text above
// carries raised, and says more than its mark.
TEST(PageFlowNotes, NotesStartWithAMarkRaisedAbove)
{
    // "4 Ts" lifts the small 1 above the baseline, which is what makes it a mark. "0 Ts" must
    // follow, because the rise stays in force, even into later text objects, until it is set
    // again.
    const QByteArray body = "BT /F1 11 Tf 50 700 Td (Water boils at a hundred degrees) Tj /F1 7 Tf 4 Ts (1) Tj "
                            "0 Ts /F1 11 Tf ( at sea level.) Tj ET\n"
                            "BT /F1 11 Tf 50 686 Td (It freezes at zero.) Tj ET\n";
    struct Case {
        const char* what;
        QByteArray foot;
        std::string flow;
    };
    // The first note's lines are 9 points apart and join into one note, without the leading 1. The
    // page number equals the raised mark but has no words after it, and the 2 matches no raised
    // mark. In both of those cases the foot stays a paragraph and the mark above stays a plain
    // "1".
    const QList<Case> cases{
        {"a note of two lines",
         text_at(50, 92, "1 Measured in Celsius, as the", 8) + text_at(50, 83, "rest of the book does.", 8),
         "P:Water boils at a hundred degrees[1] at sea level. It freezes at zero. ; "
         "N1:Measured in Celsius, as the rest of the book does."},
        {"a page number", text_at(300, 40, "1", 8),
         "P:Water boils at a hundred degrees1 at sea level. It freezes at zero. ; P:1"},
        {"a number that no mark above has", text_at(50, 92, "2 cups of flour go in first.", 8),
         "P:Water boils at a hundred degrees1 at sea level. It freezes at zero. ; P:2 cups of flour go in first."},
    };
    for (const Case& c : cases) {
        mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf({{612, 792, 0, body + c.foot}}));
        EXPECT_EQ(flow_text(page_flow(doc, 0)), c.flow) << c.what;
    }

    // A mark in a table's cell: the cell keeps it, and its note follows the page's text.
    const QByteArray table = lines_at({{{50, "Metal"}, {250, "Melts at"}},
                                       {{50, "Tin"}, {250, "232 degrees"}},
                                       {{50, "Lead"}, {250, "327 degrees"}}}) +
                             "BT /F1 7 Tf 307 686 Td 3 Ts (1) Tj ET\n" + text_at(50, 92, "1 Measured in Celsius.", 8);
    // The raised 1 is drawn at y = 686, the baseline of the Tin line (700 - 14), just right of
    // "232 degrees", so it belongs to that cell.
    mupdf::Document doc = mupdf::Document::open_bytes(test::content_pdf({{612, 792, 0, table}}));
    // The cell's mark reads as plain text, so no "[1]" and no "N1:" appear. The foot line comes
    // out as a paragraph that keeps its leading 1.
    EXPECT_EQ(flow_text(page_flow(doc, 0)), "T:Metal|Melts at/Tin|232 degrees 1/Lead|327 degrees ; P:1 Measured in Celsius.");
}
