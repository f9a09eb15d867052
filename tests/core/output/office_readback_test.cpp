// Word and PowerPoint exports of pdflatex and LibreOffice documents, read back by LibreOffice
// and poppler.
#include "core/mupdf/document.h"
#include "core/output/export.h"
#include "pdf_builder.h"
#include "word_order.h"
#include "producers.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

using test::zip_member;

// The first of `tools` that isn't installed; empty when every one is.
using test::missing_tool;

// Page numbers count from 0, so a three-page document gives 0, 1, 2. This is the form
// export_document takes, as the literal lists {0} and {0, 1} in the tests show.
QList<int> all_pages(const mupdf::Document& doc)
{
    QList<int> pages;
    for (int i = 0; i < doc.page_count(); ++i)
        pages << i;
    return pages;
}

// A manual as TeX sets it: headings, lists and paragraphs full of the ligatures fi, fl, ff,
// ffi and ffl, no words broken at line ends, over several pages.
QByteArray ligature_manual()
{
    // A penalty of 10000 is infinite to TeX, so it breaks no line at a hyphen, and \sloppy lets
    // the spaces between words stretch to make up for it. The tests count runs of letters, and a
    // word parted at a line end would count as two strangers.
    QByteArray tex = "\\documentclass{article}\n\\hyphenpenalty=10000\\exhyphenpenalty=10000\\sloppy\n"
                     "\\renewcommand{\\labelitemi}{$\\bullet$}\n\\begin{document}\n";
    // Thirty words, many with a ligature. The blank at the end matters: the paragraphs are built
    // by joining copies of this string, and without it "field." and "The" would run together.
    const QByteArray para =
        "The first file of a different office is an efficient official record. Staff find the offline "
        "workflow difficult, so the officer defines fluent and effective rules for each affiliated field. ";
    // Each section holds seven copies of the paragraph, two in each of the three paragraphs and
    // one after the lists. That makes 6 * 7 * 30 = 1260 words before headings and list items,
    // which keeps the manual above the 1000 words both manual tests ask for. Shortening it can
    // fail those guards.
    for (int s = 1; s <= 6; ++s) {
        tex += "\\section{The first office files, part " + QByteArray::number(s) + "}\n";
        for (int p = 0; p < 3; ++p)
            tex += para + para + "\n\n";
        // Bullets and numbers are set apart from the item texts on the page, so the export meets
        // lines that start with a label and not with a word.
        tex += "\\subsection{Different flows}\n\\begin{itemize}\n\\item The first item finds different files.\n"
               "\\item An efficient officer fixes the flawed office.\n\\end{itemize}\n"
               "\\begin{enumerate}\n\\item Define the field.\n\\item Shuffle the offer affably.\n\\end{enumerate}\n" +
               para + "\n\n";
    }
    return tex + "\\end{document}\n";
}

// The words of a text: runs of letters, as a count per word.
QHash<QString, int> words_of(const QString& text)
{
    // \p{L} takes letters of every script but no digits or punctuation, so "part 3" counts as
    // "part" alone. The ligature characters are letters as well: a word that kept its single "fi"
    // character is a different key from the same word spelled out, and won't match it.
    static const QRegularExpression word(QStringLiteral("\\p{L}+"));
    QHash<QString, int> out;
    // operator[] puts in a 0 for a word not seen before, so the first sighting counts as 1. Case
    // is kept: "The" and "the" are two keys.
    for (auto it = word.globalMatch(text); it.hasNext();)
        ++out[it.next().captured()];
    return out;
}

// Repeats count, so this is the number of words in the text and not of different words. It is the
// whole that matched() is measured against.
int total(const QHash<QString, int>& words)
{
    int n = 0;
    for (int c : words)
        n += c;
    return n;
}

// How many of reference's words (with their repeats) found their match in other.
int matched(const QHash<QString, int>& reference, const QHash<QString, int>& other)
{
    // For each word the smaller of the two counts is taken, and value() gives 0 for a word other
    // doesn't have. With reference {file: 3, office: 2} and other {file: 2, offi: 1} the result is
    // 2 + 0 = 2. Extra words in other add nothing, so the result can't exceed total(reference).
    int n = 0;
    for (auto it = reference.begin(); it != reference.end(); ++it)
        n += std::min(it.value(), other.value(it.key()));
    return n;
}

// The last argument "-" sends the text to standard output, where run_tool collects it. Asking for
// UTF-8 keeps it in step with the decoding below. The tests use it both for the source PDF and for
// what LibreOffice draws from an export.
QString pdftotext(const QString& pdf)
{
    QByteArray out;
    test::run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}, &out);
    return QString::fromUtf8(out);
}

// What xmllint's XPath gives for expr on file, trimmed.
QString xpath(const QString& file, const QString& expr)
{
    // The answer is text even for count(), so callers compare with "2" or use toInt(). Trimming
    // drops the line end xmllint prints after it. The expressions match by local-name() because no
    // namespace prefixes are declared to xmllint here.
    QByteArray out;
    test::run_tool(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expr, file}, &out);
    return QString::fromUtf8(out).trimmed();
}


// The words of a text in order: runs of Latin letters.
QStringList latin_words(const QString& text)
{
    // Unlike words_of this keeps order and repeats, for comparing reading order. Hebrew letters
    // fall outside the class, so a right-to-left paragraph doesn't disturb the sequence.
    static const QRegularExpression word(QStringLiteral("[A-Za-z]+"));
    QStringList out;
    for (auto it = word.globalMatch(text); it.hasNext();)
        out << it.next().captured();
    return out;
}

// A LibreOffice report: two headings, a paragraph that wraps, a ruled table, a picture
// between two paragraphs, three web links and a paragraph in Hebrew.
QByteArray libreoffice_report()
{
    // One flat colour, 120 by 60 pixels, the same 2:1 shape as the 1.5in by 0.75in frame it goes
    // into. It is written to standard output and later embedded as base64, so the report needs no
    // second file beside it.
    QByteArray png;
    test::run_tool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("120x60"),
                                               QStringLiteral("xc:#c85028"), QStringLiteral("png:-")},
                   &png);
    // The style named here carries the 0.5pt border on every side. Those borders are what draws
    // the rules of the table on the printed page.
    const QByteArray cell = "<table:table-cell table:style-name=\"cell\"><text:p>";
    const QByteArray end_cell = "</text:p></table:table-cell>";
    auto row = [&](const QByteArray& a, const QByteArray& b) {
        return "<table:table-row>" + cell + a + end_cell + cell + b + end_cell + "</table:table-row>";
    };
    // Both arguments go into the XML as they are, so the caller has to escape them. The third link
    // is passed with "&amp;" for that reason, and its address reads "a=1&b=2" once parsed.
    auto link = [](const QByteArray& href, const QByteArray& text) {
        return "<text:a xlink:type=\"simple\" xlink:href=\"" + href + "\">" + text + "</text:a>";
    };
    // A flat OpenDocument text: styles, content and picture in one XML file.
    // LibreOfficeReportKeepsItsStructure quotes its headings, sentences, link texts and addresses
    // word for word, so a change here needs the same change there. The bytes near the end are
    // UTF-8 for two Hebrew words of four letters with a blank between them.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\">"
           "<office:automatic-styles><style:style style:name=\"cell\" style:family=\"table-cell\">"
           "<style:table-cell-properties fo:border=\"0.5pt solid #000000\" fo:padding=\"0.05in\"/></style:style>"
           "<style:style style:name=\"body\" style:family=\"paragraph\"><style:paragraph-properties "
           "fo:margin-bottom=\"0.1in\"/></style:style></office:automatic-styles><office:body><office:text>"
           "<text:h text:outline-level=\"1\">Annual report</text:h>"
           "<text:p text:style-name=\"body\">This report explains the " + link("https://example.com/alpha", "first link") +
           " in a sentence that runs long enough to wrap onto a second printed line of the page, so that the "
           "paragraph comes back whole and not broken where the printed line ended.</text:p>"
           "<text:h text:outline-level=\"2\">Figures by region</text:h>"
           "<text:p text:style-name=\"body\">The table below lists the regions with their growth, see " +
           link("https://example.com/beta", "the second link") + ".</text:p>"
           "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"2\"/>" +
           row("Region", "Growth") + row("North", "5.6%") + row("South", "2.1%") +
           "</table:table><text:p text:style-name=\"body\">A picture follows this paragraph.</text:p>"
           "<text:p text:style-name=\"body\"><draw:frame text:anchor-type=\"as-char\" svg:width=\"1.5in\" svg:height=\"0.75in\"><draw:image>"
           "<office:binary-data>" + png.toBase64() + "</office:binary-data></draw:image></draw:frame></text:p>"
           "<text:p text:style-name=\"body\">Closing words after the picture with " + link("https://example.com/gamma?a=1&amp;b=2", "a third link") +
           ".</text:p><text:p text:style-name=\"body\">\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d</text:p>"
           "</office:text></office:body></office:document>";
}

// A LibreOffice report: a heading, a paragraph with a footnote, a table without rules (one
// cell left empty), a paragraph with a second footnote, a picture and a closing paragraph.
QByteArray footnoted_report()
{
    QByteArray png;
    test::run_tool(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("120x60"),
                                               QStringLiteral("xc:#2850c8"), QStringLiteral("png:-")},
                   &png);
    // The cells name no style, so no borders are drawn and the export has only the positions of
    // the texts to find the table by. An empty string still gives a cell with an empty paragraph,
    // so the cells after it stay in their columns.
    auto row = [](const QList<QByteArray>& cells) {
        QByteArray out = "<table:table-row>";
        for (const QByteArray& c : cells)
            out += "<table:table-cell><text:p>" + c + "</text:p></table:table-cell>";
        return out + "</table:table-row>";
    };
    // The note stands inside the sentence it belongs to, and LibreOffice prints its body at the
    // foot of the page. The number serves both as the printed mark and as part of the id, so each
    // note needs its own.
    auto note = [](int n, const QByteArray& text) {
        return "<text:note text:id=\"n" + QByteArray::number(n) + "\" text:note-class=\"footnote\"><text:note-citation>" +
               QByteArray::number(n) + "</text:note-citation><text:note-body><text:p>" + text +
               "</text:p></text:note-body></text:note>";
    };
    // The row for South has no units, so its "2.1%" can be placed in the third column only by
    // looking at the other rows. The text after each note goes on in the same paragraph, which
    // lets the tests check that a mark doesn't cut a sentence in two.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
           "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
           "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
           "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
           "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
           "<text:h text:outline-level=\"1\">Quarterly summary</text:h>"
           "<text:p>Sales rose in every region during the quarter" + note(1, "Figures are before tax.") +
           " and the team expects the same for the next one.</text:p>"
           "<table:table table:name=\"T\"><table:table-column table:number-columns-repeated=\"3\"/>" +
           row({"Region", "Units", "Growth"}) + row({"North", "120", "5.6%"}) + row({"South", "", "2.1%"}) +
           row({"East", "95", "1.5%"}) +
           "</table:table><text:p>The east opened late in the quarter" + note(2, "It opened in the second month.") +
           " and still grew.</text:p>"
           "<text:p><draw:frame text:anchor-type=\"as-char\" svg:width=\"1.5in\" svg:height=\"0.75in\"><draw:image>"
           "<office:binary-data>" + png.toBase64() + "</office:binary-data></draw:image></draw:frame></text:p>"
           "<text:p>Closing words after the picture.</text:p>"
           "</office:text></office:body></office:document>";
}

// The rows of the first table of a web page (LibreOffice's or ours): cell texts, tags left
// out and blanks made one.
QList<QStringList> first_table(const QString& html)
{
    // The dot has to match line ends because tables run over many lines. The lazy group stops at
    // the first closing tag, so this reads tables that hold no table inside.
    static const QRegularExpression table(QStringLiteral("<table[^>]*>(.*?)</table>"),
                                          QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tr(QStringLiteral("<tr[^>]*>(.*?)</tr>"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    // Header cells (th) are read like data cells (td), so the result doesn't depend on which of
    // the two a writer picks for the first row.
    static const QRegularExpression td(QStringLiteral("<t[dh][^>]*>(.*?)</t[dh]>"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QList<QStringList> rows;
    const QRegularExpressionMatch m = table.match(html);
    // A page without a table gives an empty list, which then differs from the expected rows in the
    // caller's comparison.
    if (!m.hasMatch())
        return rows;
    for (auto r = tr.globalMatch(m.captured(1)); r.hasNext();) {
        QStringList cells;
        // Tags go first, then "&nbsp;" becomes a blank, and simplified() comes last to trim and
        // join what the two steps left. A cell holding just "<p>&nbsp;</p>" so comes out as an
        // empty string, the same as a cell with nothing in it.
        for (auto c = td.globalMatch(r.next().captured(1)); c.hasNext();)
            cells << c.next().captured(1).remove(tag).replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).simplified();
        rows << cells;
    }
    return rows;
}

}  // namespace

// Pictures on every page, the last one too, where the writer leaves parts of its own; the
// second one see-through outside a box, as logos are.
TEST(WordExport, EveryPictureDrawingLeadsToAPicturePart)
{
    if (const QString tool = missing_tool({"unzip", "xmllint", "convert"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    const QString opaque = dir.filePath("opaque.png");
    const QString clear = dir.filePath("clear.png");
    // Asserted, since the TeX source below includes both files by path and no document could be
    // made without them.
    ASSERT_EQ(test::run_tool("convert", {"-size", "120x80", "xc:#a05a28", opaque}), 0);
    // A box from 20,20 to 140,60 on a clear canvas of 160 by 80. The PNG32 prefix makes
    // ImageMagick write red, green, blue and alpha, so the file surely has an alpha channel to
    // carry through TeX and the export.
    ASSERT_EQ(test::run_tool("convert", {"-size", "160x80", "xc:none", "-fill", "#285aa0", "-draw",
                                         "rectangle 20,20 140,60", "PNG32:" + clear}),
              0);
    QString why;
    // \newpage puts one picture on each of two pages, matching the page list {0, 1} below. The
    // order also matters to the loop further down, which expects the opaque picture first and the
    // see-through one second.
    const QString pdf = test::latex_pdf(dir, "pictures.pdf",
                                        "\\documentclass{article}\\usepackage{graphicx}\\begin{document}\n"
                                        "One.\\par\\includegraphics{" +
                                            opaque.toUtf8() + "}\\newpage Two.\\par\\includegraphics{" +
                                            clear.toUtf8() + "}\\end{document}\n",
                                        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString target = dir.filePath("pictures.docx");
    export_document(doc, {0, 1}, target, ExportFormat::DOCX);

    QByteArray listing;
    // The -Z1 option prints the bare member names, one to a line, which makes the listing easy to
    // turn into a set.
    test::run_tool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), target}, &listing);
    const QSet<QString> parts = [&] {
        const QStringList lines = QString::fromUtf8(listing).split('\n', Qt::SkipEmptyParts);
        return QSet<QString>(lines.begin(), lines.end());
    }();
    // Members are written side by side under flat names: "word/_rels/document.xml.rels" becomes
    // "word__rels_document.xml.rels", so no folders need making. The file object ends with the
    // lambda, which closes and flushes it before xmllint reads the path that is returned.
    auto saved = [&](const QString& member) {
        const QString file = dir.filePath(QString(member).remove('[').replace('/', '_'));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(zip_member(target, member).toUtf8());
        return file;
    };
    const QString body = saved("word/document.xml");
    const QString rels = saved("word/_rels/document.xml.rels");
    const QString types = saved("[[]Content_Types].xml");  // unzip takes brackets as a pattern
    // With --noout xmllint prints no tree, and its exit status tells whether the part is
    // well-formed XML. The XPath queries below depend on that.
    for (const QString& file : {body, rels, types})
        EXPECT_EQ(test::run_tool("xmllint", {"--noout", file}), 0) << file.toStdString();
    // The loop below asks for the first and the second blip by number, so it makes sense only when
    // there are exactly two.
    ASSERT_EQ(xpath(body, "count(//*[local-name()='blip'])"), "2");
    for (int k = 1; k <= 2; ++k) {
        // Follows a picture as Word does: the embed id in the body, the relationship with that id,
        // its target, then the member of the package. The brackets around the path matter:
        // (//x)[2] is the second in the whole document, while //x[2] would be a second one among
        // its siblings.
        const QString id = xpath(body, QStringLiteral("string((//*[local-name()='blip'])[%1]/@*[local-name()='embed'])").arg(k));
        EXPECT_EQ(xpath(rels, QStringLiteral("count(//*[@Id='%1'])").arg(id)), "1") << id.toStdString();
        // Targets are relative to the folder of the document part, hence the "word/" in front. A
        // target "media/a.png" would stand for the member "word/media/a.png".
        const QString part = "word/" + xpath(rels, QStringLiteral("string(//*[@Id='%1']/@Target)").arg(id));
        EXPECT_TRUE(parts.contains(part)) << part.toStdString() << " isn't in " << listing.toStdString();
        EXPECT_TRUE(part.endsWith(".png")) << part.toStdString();
        // The colour type byte of the PNG header: the see-through picture keeps its alpha.
        QByteArray png;
        // Read as raw bytes through standard output, not through zip_member, whose result is text
        // and would not do for a binary header.
        test::run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), target, part}, &png);
        // The byte at index 25 needs at least 26 bytes. The index comes from the PNG layout: 8
        // bytes of signature, 4 of chunk length, 4 of chunk type, 4 of width, 4 of height and 1 of
        // bit depth come to 25, and the colour type is next.
        ASSERT_GT(png.size(), 25);
        // The bit with value 4 stands for alpha: colour types 4 and 6 have it, while 0, 2 and 3
        // don't. So the check works both ways, as the opaque first picture must not gain an alpha
        // channel and the second must not lose its own.
        EXPECT_EQ((png[25] & 4) != 0, k == 2) << "picture " << k << ", colour type " << int(png[25]);
    }
    // One default entry covers all parts ending in .png. A second entry for the same extension
    // would break the packaging rules, so the count has to be exactly 1.
    EXPECT_EQ(xpath(types, "count(//*[local-name()='Default'][@Extension='png'][@ContentType='image/png'])"), "1");
    // Only our pictures' parts are left: nothing the writer stored raw.
    int media = 0;
    // Each comparison adds 0 or 1. Counting by folder also catches parts that no blip points to,
    // which the loop over the two blips can't see.
    for (const QString& part : parts)
        media += part.startsWith("word/media/");
    EXPECT_EQ(media, 2) << listing.toStdString();
}

TEST(WordExport, LatexLigaturesStayWholeWordsAndTheMarkupKeepsTheRules)
{
    if (const QString tool = missing_tool({"unzip", "xmllint", "pdftotext", "soffice"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    // pdflatex isn't among the tools asked for above. When no PDF can be made, the path comes back
    // empty and the test is skipped with the reason in why.
    const QString pdf = test::latex_pdf(dir, "manual.pdf", ligature_manual(), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QList<int> pages = all_pages(doc);
    // The export is meant to be tried over several pages, so a manual that shrank to one or two
    // would no longer test what it should.
    ASSERT_GE(pages.size(), 3);
    const QString target = dir.filePath("manual.docx");
    export_document(doc, pages, target, ExportFormat::DOCX);

    const QString body = zip_member(target, "word/document.xml");
    const QString xml = dir.filePath("document.xml");
    {
        // The block ends the file's life here, so its contents are on disk before xmllint opens
        // it.
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
    }
    EXPECT_EQ(test::run_tool("xmllint", {"--noout", xml}), 0);
    // A w:t holds text only; breaks are run content of their own.
    EXPECT_EQ(xpath(xml, "count(//*[local-name()='t']/*)"), "0");
    // Shows that there are text elements at all. Without this the count of 0 above would also hold
    // for an empty body.
    EXPECT_NE(xpath(xml, "count(//*[local-name()='t'])"), "0");
    // In WordprocessingML a break belongs directly inside a run, so a br with another parent
    // counts as an error.
    EXPECT_EQ(xpath(xml, "count(//*[local-name()='br'][not(parent::*[local-name()='r'])])"), "0");
    // Word gives font sizes in whole half-points: 10.5 points is written as 21. A value with a
    // decimal point, such as "20.9", breaks the schema, so sizes have to be rounded before they
    // are written.
    EXPECT_EQ(xpath(xml, "count(//*[local-name()='sz' or local-name()='szCs'][contains(@*[local-name()='val'], '.')])"), "0");

    // The filter's name and its UTF8 option fix the encoding of the text file, which is then
    // decoded as UTF-8 whatever the locale of the machine.
    const QString txt = test::libreoffice_convert(target, "txt:Text (encoded):UTF8", dir.path(), &why);
    ASSERT_FALSE(txt.isEmpty()) << why.toStdString();
    const QString read_back = QString::fromUtf8(test::read_file(txt));
    // The reference is what poppler reads from the source PDF and not the TeX source, so page
    // numbers, labels and commands need no special care.
    const QHash<QString, int> poppler = words_of(pdftotext(pdf));
    const QHash<QString, int> office = words_of(read_back);
    // Guards the share below: with no words in the reference, 0 >= 0 would pass.
    ASSERT_GT(total(poppler), 1000);
    const int found = matched(poppler, office);
    std::cout << "[ measure  ] Word: LibreOffice reads " << found << " of poppler's " << total(poppler) << " words\n";
    // At least 99 percent, in whole numbers to avoid rounding. Of 1300 words, 1287 are enough, as
    // 1287 * 100 = 1300 * 99. Word counts ignore order, so this finds lost or split words and not
    // moved ones.
    EXPECT_GE(found * 100, total(poppler) * 99) << read_back.left(3000).toStdString();
    // The allowance of 1 percent could hide one word that breaks each time it occurs. These
    // samples, with ff, fi, fl, ffi and ffl among them, have to come back at least as often as
    // poppler finds them.
    for (const char* whole : {"first", "file", "files", "different", "efficient", "office", "officer", "difficult", "fluent",
                              "affiliated", "flawed", "Shuffle", "affably", "field"})
        EXPECT_GE(office.value(QString::fromLatin1(whole)), poppler.value(QString::fromLatin1(whole))) << whole;
    // The typical damage is a blank after the ligature's glyph, which leaves two runs of letters
    // where one word stood.
    for (const char* broken : {"fi rst", "diff erent", "effi cient", "offi ce", "fl uent"})
        EXPECT_FALSE(read_back.contains(QString::fromLatin1(broken))) << broken;
    // This range holds the single-character Latin ligatures. They have to be written out as plain
    // letters, or searching the Word file for "office" would miss the word.
    EXPECT_FALSE(read_back.contains(QRegularExpression(QStringLiteral("[\\x{FB00}-\\x{FB06}]"))));
}

TEST(PowerPointExport, LatexSlidesShowEveryWordInsideTheSlideWithoutOverlaps)
{
    if (const QString tool = missing_tool({"unzip", "pdftotext", "soffice"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::latex_pdf(dir, "manual.pdf", ligature_manual(), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QList<int> pages = all_pages(doc);
    // Named differently from manual.pdf on purpose of the steps below: the slides are converted to
    // PDF in the same directory, and the source is still read after that.
    const QString target = dir.filePath("slides.pptx");
    ExportOptions options;
    options.dpi = 36;
    export_document(doc, pages, target, ExportFormat::PPTX, options);
    const QString shown = test::libreoffice_convert(target, "pdf", dir.path(), &why);
    // Only the message that no file was written counts as a missing Impress. With other reasons an
    // empty path goes on to the assertion below and fails the test.
    if (shown.isEmpty() && why.contains("wrote no"))
        GTEST_SKIP() << "LibreOffice can't open PowerPoint files here (Impress isn't installed): " << why.toStdString();
    ASSERT_FALSE(shown.isEmpty()) << why.toStdString();

    const QHash<QString, int> poppler = words_of(pdftotext(pdf));
    const QHash<QString, int> drawn = words_of(pdftotext(shown));
    const int found = matched(poppler, drawn);
    std::cout << "[ measure  ] PowerPoint: Impress draws " << found << " of poppler's " << total(poppler) << " words\n";
    // The same measure as for Word, but taken from the slides as drawn: a word that is in the file
    // but isn't shown doesn't count.
    EXPECT_GE(found * 100, total(poppler) * 99);

    // Every drawn word lies inside its slide, and no two words cover each other.
    QByteArray boxes;
    // With -bbox pdftotext writes a page element with its size and, inside it, a word element with
    // the four edges of each word. Heights are measured downwards from the top of the page, so
    // yMin is the upper edge.
    ASSERT_EQ(test::run_tool("pdftotext", {"-bbox", shown, "-"}, &boxes), 0);
    static const QRegularExpression page_re(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">"));
    // The minus sign is allowed in the numbers because a word that sticks out on the left or at
    // the top has negative coordinates, and those are just the ones to be found.
    static const QRegularExpression word_re(
        QStringLiteral("<word xMin=\"([\\d.-]+)\" yMin=\"([\\d.-]+)\" xMax=\"([\\d.-]+)\" yMax=\"([\\d.-]+)\">([^<]*)</word>"));
    // Cutting at the closing tags leaves one page in each piece. The last piece is only the end of
    // the file, has no page element and is passed over in the loop.
    const QStringList slides = QString::fromUtf8(boxes).split(QStringLiteral("</page>"));
    int words = 0, outside = 0, overlapping = 0;
    for (const QString& slide : slides) {
        const QRegularExpressionMatch page = page_re.match(slide);
        if (!page.hasMatch())
            continue;
        // Words are given in the same units and from the same corner as the page size, so the
        // slide is simply the rectangle from 0,0.
        const QRectF bounds(0, 0, page.captured(1).toDouble(), page.captured(2).toDouble());
        QList<std::pair<QRectF, QString>> drawn_words;
        for (auto it = word_re.globalMatch(slide); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QRectF box(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
            ++words;
            // contains() asks for the whole box, edges included: a word that touches the border
            // passes, one that crosses it doesn't.
            if (!bounds.contains(box))
                ++outside;
            // A word is compared with those before it on the same slide, so each pair is looked at
            // once and no word is compared with itself.
            for (const auto& [other, text] : drawn_words) {
                const QRectF both = box.intersected(other);
                const double smaller = std::min(box.width() * box.height(), other.width() * other.height());
                // Boxes of neighbouring lines may touch a little, so an overlap counts from a
                // tenth of the smaller box. For boxes of 20 by 10 and 50 by 10 the limit is 0.1 *
                // 200 = 20: a shared strip of 3 by 10 counts, one of 1.5 by 10 doesn't.
                if (!both.isEmpty() && both.width() * both.height() > 0.1 * smaller) {
                    // Names the first five pairs and goes on counting the others, so that a badly
                    // laid out deck doesn't flood the log.
                    if (++overlapping <= 5)
                        ADD_FAILURE() << m.captured(5).toStdString() << " covers " << text.toStdString();
                }
            }
            drawn_words.append({box, m.captured(5)});
        }
    }
    // Shows that the pattern did find words. Without it the two zeros below would also come from
    // output that the pattern failed to read.
    EXPECT_GT(words, 1000);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(overlapping, 0);
}

// A footnote mark raised above a line doesn't shrink that line or crowd it against the line
// above: every line of the paragraph keeps the page's size and pitch on the slide.
TEST(PowerPointExport, ALineHoldingAFootnoteMarkKeepsItsSizeAndPitch)
{
    if (const QString tool = missing_tool({"pdftotext", "soffice"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    // TeX treats the single line ends in this text as blanks and wraps the paragraph itself. The
    // lines the test speaks of are those on the typeset page, not those seen here.
    const QByteArray tex = R"(\documentclass{article}
\begin{document}
\section{Notes on planting}
Planting season begins early in spring\footnote{In the northern hemisphere, usually March.} and the
gardeners prepare their beds with compost and mulch. The soil must be warm enough for the seeds to
germinate\footnote{About ten degrees Celsius for most vegetables.}, which is why many wait until April.
Tomatoes, peppers and squash are planted last, once the nights stay warm.\footnote{Frost kills them.}
A second paragraph follows with more ordinary text so that the page has a few lines of body copy,
then a table-free end.
\end{document}
)";
    const QString pdf = test::latex_pdf(dir, "notes.pdf", tex, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The first word of each line, with its box: yMin, yMax.
    const auto line_starts = [](const QString& file) {
        QByteArray boxes;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
        // has to return the map.
        EXPECT_EQ(test::run_tool("pdftotext", {"-bbox", file, "-"}, &boxes), 0);
        static const QRegularExpression word_re(QStringLiteral(
            "<word xMin=\"([\\d.-]+)\" yMin=\"([\\d.-]+)\" xMax=\"([\\d.-]+)\" yMax=\"([\\d.-]+)\">([^<]*)</word>"));
        QHash<QString, std::pair<double, double>> starts;
        // Larger than any position on a page, so the very first word counts as the start of a
        // line.
        double last_x = 1e9;
        for (auto it = word_re.globalMatch(QString::fromUtf8(boxes)); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const double x = m.captured(1).toDouble();
            // A line begins where a word lies further left than the word before it. With words at
            // 133, 170, 470 and 133, the first and the last start lines. Raised marks follow their
            // word to the right and so start none. The first sighting of a word is kept, so a
            // later line that begins alike doesn't replace it.
            if (x < last_x && !starts.contains(m.captured(5)))
                starts.insert(m.captured(5), {m.captured(2).toDouble(), m.captured(4).toDouble()});
            last_x = x;
        }
        return starts;
    };
    // First words of five lines that follow each other in one paragraph. By the text, the notes
    // fall before "compost", before "which" and between "last," and "text", so lines one, two and
    // four hold a mark and lines three and five have none to compare with.
    const QStringList lines{"Planting", "compost", "which", "last,", "text"};
    // Taken before the slides are made: the deck has the same base name as this PDF, and its
    // conversion to PDF goes to the same directory.
    const auto source = line_starts(pdf);
    for (const QString& word : lines)
        ASSERT_TRUE(source.contains(word)) << word.toStdString() << " no longer begins a line in the source";

    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString target = dir.filePath("notes.pptx");
    ExportOptions options;
    options.dpi = 36;
    export_document(doc, {0}, target, ExportFormat::PPTX, options);
    const QString shown = test::libreoffice_convert(target, "pdf", dir.path(), &why);
    if (shown.isEmpty() && why.contains("wrote no"))
        GTEST_SKIP() << "LibreOffice can't open PowerPoint files here (Impress isn't installed): " << why.toStdString();
    ASSERT_FALSE(shown.isEmpty()) << why.toStdString();
    const auto drawn = line_starts(shown);
    for (const QString& word : lines)
        ASSERT_TRUE(drawn.contains(word)) << word.toStdString() << " doesn't begin a line on the slide";
    // Both yardsticks come from the slide itself, so the scale from page to slide doesn't matter.
    // The assertions above make sure that the words are there, as looking up a missing one would
    // give zeros.
    const double height = drawn["Planting"].second - drawn["Planting"].first;
    // Pitch is measured from lower edge to lower edge, which stays comparable even if one line's
    // box were of another height.
    const double pitch = drawn["compost"].second - drawn["Planting"].second;
    ASSERT_GT(height, 0);
    // Each line is held against the first line's height, within 5 percent, and against the line
    // above it, within 10. With a pitch of 12 a step may lie between 10.8 and 13.2. For "compost"
    // the step is the pitch itself, so that comparison begins to tell from "which" on.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto& box = drawn[lines[i]];
        EXPECT_NEAR(box.second - box.first, height, 0.05 * height) << lines[i].toStdString();
        EXPECT_NEAR(box.second - drawn[lines[i - 1]].second, pitch, 0.1 * pitch) << lines[i].toStdString();
    }
}

// A LibreOffice report comes back as a word processor's document: headings in heading
// styles, paragraphs that re-wrap (no break where a printed line ended), the ruled table as
// a table, the links as hyperlinks to their addresses and the picture between the
// paragraphs it stands between; the Hebrew paragraph reads right to left.
TEST(WordExport, LibreOfficeReportKeepsItsStructure)
{
    if (const QString tool = missing_tool({"unzip", "xmllint", "pdftotext", "soffice", "convert"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::libreoffice_pdf(dir, "report.fodt", libreoffice_report(), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    const QString target = dir.filePath("report.docx");
    export_document(doc, {0}, target, ExportFormat::DOCX);

    // Like the helper of the picture test, with the file's name given by the caller. The file is
    // closed when the lambda returns, before xmllint is run on it.
    auto saved = [&](const QString& member, const QString& name) {
        const QString file = dir.filePath(name);
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(zip_member(target, member).toUtf8());
        return file;
    };
    const QString body = saved("word/document.xml", "document.xml");
    const QString rels = saved("word/_rels/document.xml.rels", "rels.xml");
    const QString styles = saved("word/styles.xml", "styles.xml");
    for (const QString& file : {body, rels, styles})
        ASSERT_EQ(test::run_tool("xmllint", {"--noout", file}), 0) << file.toStdString();
    // Puts an expression into count() on the body. Text that isn't a number turns into 0, so the
    // counts other than zero below also show that the queries are answered.
    auto count = [&](const QString& what) { return xpath(body, QStringLiteral("count(%1)").arg(what)).toInt(); };
    // A paragraph that keeps its printed line ends would hold a break at each of them and couldn't
    // wrap again in Word.
    EXPECT_EQ(count("//*[local-name()='br']"), 0);
    EXPECT_EQ(count("//*[local-name()='tbl']"), 1);
    EXPECT_EQ(count("//*[local-name()='tbl']//*[local-name()='tr']"), 3);
    // Three rows, the header among them, of two columns each.
    EXPECT_EQ(count("//*[local-name()='tbl']//*[local-name()='tc']"), 6);
    EXPECT_EQ(count("//*[local-name()='drawing']"), 1);
    // Headings by their styles, which styles.xml defines.
    EXPECT_EQ(xpath(body, "string(//*[local-name()='p'][.//*[local-name()='pStyle']/@*[local-name()='val']='Heading1'])"),
              "Annual report");
    // string() gives the text of the first paragraph that has this style, so a body paragraph
    // wrongly styled ahead of the real heading would show here as well.
    EXPECT_EQ(xpath(body, "string(//*[local-name()='p'][.//*[local-name()='pStyle']/@*[local-name()='val']='Heading2'])"),
              "Figures by region");
    // Word shows a paragraph as plain text when its style id isn't defined, so both ids have to be
    // in the styles part, once each.
    EXPECT_EQ(xpath(styles, "count(//*[local-name()='style'][@*[local-name()='styleId']='Heading1' or "
                            "@*[local-name()='styleId']='Heading2'])"),
              "2");
    // One paragraph for the two printed lines.
    EXPECT_EQ(count("//*[local-name()='p'][contains(string(.), 'This report explains') and "
                    "contains(string(.), 'broken where the printed line ended.')]"),
              1);
    // Three hyperlinks, each to its address.
    ASSERT_EQ(count("//*[local-name()='hyperlink']"), 3);
    // The third address has a bare "&" here although the report writes "&amp;": xmllint gives the
    // value as parsed. It checks that the escaping survives the way through PDF and back into XML.
    const QStringList addresses{"https://example.com/alpha", "https://example.com/beta", "https://example.com/gamma?a=1&b=2"};
    const QStringList texts{"first link", "the second link", "a third link"};
    for (int k = 0; k < 3; ++k) {
        // XPath counts from 1, hence k + 1. The links are taken in document order, which is the
        // order of the two lists above.
        const QString link = QStringLiteral("(//*[local-name()='hyperlink'])[%1]").arg(k + 1);
        EXPECT_EQ(xpath(body, "string(" + link + ")"), texts[k]);
        const QString id = xpath(body, "string(" + link + "/@*[local-name()='id'])");
        EXPECT_EQ(xpath(rels, QStringLiteral("string(//*[@Id='%1']/@Target)").arg(id)), addresses[k]) << id.toStdString();
        // Without this mode a target is looked up as a part inside the package and not as a web
        // address.
        EXPECT_EQ(xpath(rels, QStringLiteral("string(//*[@Id='%1']/@TargetMode)").arg(id)), "External");
    }
    // Right to left: the Hebrew paragraph, and only that one.
    ASSERT_EQ(count("//*[local-name()='bidi']"), 1);
    // Two words of four letters and the blank between them make 9 characters. This shows that the
    // paragraph marked right to left is the Hebrew one and that it is whole.
    EXPECT_EQ(xpath(body, "string(//*[local-name()='p'][.//*[local-name()='bidi']])").size(), 9);

    // LibreOffice reads the words in the source's order, the table in its place.
    const QString txt = test::libreoffice_convert(target, "txt:Text (encoded):UTF8", dir.path(), &why);
    ASSERT_FALSE(txt.isEmpty()) << why.toStdString();
    const QString read_back = QString::fromUtf8(test::read_file(txt));
    // Poppler's reading of the source gives the order to compare with. Both sides go through
    // latin_words, so the Hebrew is left out of both.
    const QStringList source = latin_words(pdftotext(pdf));
    const QStringList office = latin_words(read_back);
    const double order = test::word_order(source, office);
    std::cout << "[ measure  ] Word: " << order << " of the report's words in order\n";
    EXPECT_GE(order, 0.99) << read_back.toStdString();
    // A split or repeated word adds one to the count and a lost word takes one away, even where
    // the share above would still be high enough.
    EXPECT_EQ(office.size(), source.size()) << read_back.toStdString();
    // Line ends and tabs become single blanks, so a phrase is found wherever LibreOffice broke the
    // line or parted the cells.
    const QString flat = read_back.simplified();
    qsizetype at = 0;
    for (const char* phrase : {"Annual report", "Figures by region", "see the second link.", "Region", "South", "2.1%",
                               "A picture follows this paragraph.", "Closing words"}) {
        // Each search starts at the last hit, so a phrase that stands earlier isn't found and is
        // reported as out of order. After a miss the position stays where it was, and the phrases
        // that follow are still tested. "Region" with a capital first occurs in the table's
        // header.
        const qsizetype found = flat.indexOf(QLatin1String(phrase), at);
        EXPECT_GE(found, 0) << phrase << " missing or out of order in " << flat.toStdString();
        if (found >= 0)
            at = found;
    }
}

// Links to pages of the export lead to bookmarks at those pages' starts; links to pages left
// out of it are plain text, so nothing in the file points at nothing.
TEST(WordExport, LinksToExportedPagesLeadToTheirBookmarks)
{
    if (const QString tool = missing_tool({"unzip", "xmllint"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::latex_book(dir, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    struct Case {
        QList<int> pages;
        bool inside;  // links between the pages are expected
    };
    // The same book twice: all seven pages, where links have their targets in the file, and the
    // first page alone, where the contents point to pages that aren't exported.
    for (const Case& c : QList<Case>{{{0, 1, 2, 3, 4, 5, 6}, true}, {{0}, false}}) {
        // The number of pages is part of the name, book7 and book1, so the two cases don't write
        // over each other.
        const QString target = dir.filePath(QStringLiteral("book%1.docx").arg(c.pages.size()));
        export_document(doc, c.pages, target, ExportFormat::DOCX);
        const QString body = dir.filePath(QStringLiteral("book%1.xml").arg(c.pages.size()));
        {
            QFile f(body);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(zip_member(target, "word/document.xml").toUtf8());
        }
        ASSERT_EQ(test::run_tool("xmllint", {"--noout", body}), 0);
        // A link within the document carries an anchor, the name of a bookmark, where a web link
        // carries a relationship id. Only the first kind is counted here.
        const int anchors = xpath(body, "count(//*[local-name()='hyperlink'][@*[local-name()='anchor']])").toInt();
        // In XPath a value equals a set of nodes when it equals one of them, so not(. = ...) keeps
        // the anchors that no bookmark is named after. With anchors a, b, b and a bookmark a, the
        // count is 2.
        const int unmatched =
            xpath(body, "count(//*[local-name()='hyperlink']/@*[local-name()='anchor'][not(. = "
                        "//*[local-name()='bookmarkStart']/@*[local-name()='name'])])")
                .toInt();
        EXPECT_EQ(unmatched, 0) << c.pages.size() << " pages";
        if (c.inside) {
            // The contents lead to each of the six headings, and the sections to each other.
            EXPECT_GE(anchors, 6);
            // One bookmark for each heading that is linked to, however many links share it.
            // Several links to a heading must not each add their own.
            EXPECT_EQ(xpath(body, "count(//*[local-name()='bookmarkStart'])").toInt(), 6);
        } else {
            // Contents lines on the first page lead to pages outside the export, so neither links
            // nor bookmarks may remain.
            EXPECT_EQ(anchors, 0);
            EXPECT_EQ(xpath(body, "count(//*[local-name()='bookmarkStart'])"), "0");
            // The link goes but its words stay: a heading's title is still to be read in the
            // contents.
            EXPECT_TRUE(zip_member(target, "word/document.xml").contains("Alpha"));
        }
    }
}

// A table without rules comes back as a table in Word (without rules of its own) and on the
// web page, each cell in its row and column; the paragraphs around it stay paragraphs.
TEST(WordExport, TableWithoutRulesComesBackAsATable)
{
    if (const QString tool = missing_tool({"unzip", "soffice", "convert"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::libreoffice_pdf(dir, "summary.fodt", footnoted_report(), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    // The rows of footnoted_report, typed again. The empty string in the row for South matters
    // most: if the empty cell were dropped, "2.1%" would move into the second column.
    const QList<QStringList> expected{
        {"Region", "Units", "Growth"}, {"North", "120", "5.6%"}, {"South", "", "2.1%"}, {"East", "95", "1.5%"}};

    const QString docx = dir.filePath("summary.docx");
    export_document(doc, {0}, docx, ExportFormat::DOCX);
    const QString body = zip_member(docx, "word/document.xml");
    // The closing bracket is part of the search, so the longer tags that begin alike, such as
    // tblPr and tblGrid, aren't counted.
    EXPECT_EQ(body.count("<w:tbl>"), 1);
    // The table has to use the style without borders, since drawing rules that the source doesn't
    // have would change its look.
    EXPECT_TRUE(body.contains("<w:tblStyle w:val=\"PlainTable\"/>"));
    // LibreOffice turns the Word file into a web page, and its rows show where a word processor
    // puts each cell. That tests more than the tags in our own XML.
    const QString html = test::libreoffice_convert(docx, "html", dir.path(), &why);
    ASSERT_FALSE(html.isEmpty()) << why.toStdString();
    const QString office = QString::fromUtf8(test::read_file(html));
    EXPECT_EQ(first_table(office), expected) << office.toStdString();

    // A name of its own, apart from the page LibreOffice makes from summary.docx in the same
    // directory.
    const QString web = dir.filePath("web.html");
    export_document(doc, {0}, web, ExportFormat::HTML);
    EXPECT_EQ(first_table(QString::fromUtf8(test::read_file(web))), expected);
}

// Footnotes at a page's foot become Word's own footnotes at their marks, out of the body's
// flow (so what follows a marked paragraph follows it in the file too); LibreOffice reads
// them back as footnotes with their texts. The web page puts them after the page's text.
TEST(WordExport, FootnotesBecomeWordFootnotesAtTheirMarks)
{
    if (const QString tool = missing_tool({"unzip", "soffice", "convert", "pdflatex"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    QTemporaryDir dir;
    QString why;
    // The producer's name also goes into the names of the exported files and into the trace of a
    // failure, so it must differ between cases.
    struct Case {
        const char* producer;
        QString pdf;
    };
    // Both documents carry the same sentences and the same two notes, so one set of checks serves
    // for both. They differ in how the marks and the notes are set on the page.
    const QList<Case> cases{
        {"LibreOffice", test::libreoffice_pdf(dir, "summary.fodt", footnoted_report(), &why)},
        {"pdflatex", test::latex_pdf(dir, "latex-summary.pdf",
                                     "\\documentclass{article}\\begin{document}\\section{Quarterly summary}\n"
                                     "Sales rose in every region during the quarter\\footnote{Figures are before tax.} "
                                     "and the team expects the same for the next one.\n\n"
                                     "The east opened late in the quarter\\footnote{It opened in the second month.} "
                                     "and still grew.\n\nClosing words after the picture.\n\\end{document}\n",
                                     &why)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.producer);
        if (c.pdf.isEmpty())
            GTEST_SKIP() << why.toStdString();
        mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(c.pdf));
        const QString docx = dir.filePath(QStringLiteral("%1.docx").arg(c.producer));
        export_document(doc, {0}, docx, ExportFormat::DOCX);
        const QString body = zip_member(docx, "word/document.xml");
        // Exactly two marks in the body, while the texts of the notes are absent from it: Word
        // keeps those in a part of their own.
        EXPECT_EQ(body.count("<w:footnoteReference "), 2);
        EXPECT_FALSE(body.contains("before tax")) << body.toStdString();
        EXPECT_FALSE(body.contains("second month")) << body.toStdString();
        // The raised mark doesn't part its paragraph's lines.
        static const QRegularExpression whole(QStringLiteral("<w:p>(?:(?!</w:p>).)*Sales rose(?:(?!</w:p>).)*next one\\."));
        // The group (?:(?!</w:p>).)* goes forward one character at a time and stops before a
        // paragraph's end. So the match succeeds only if "Sales rose" and "next one." stand in the
        // same paragraph, with the mark between them.
        EXPECT_TRUE(whole.match(body).hasMatch()) << body.toStdString();

        // The flat form is a single XML file, so notes and text can be read without unpacking.
        const QString fodt = test::libreoffice_convert(docx, "fodt", dir.path(), &why);
        ASSERT_FALSE(fodt.isEmpty()) << why.toStdString();
        const QString office = QString::fromUtf8(test::read_file(fodt));
        // The group catches the body of the note alone. The citation before it is passed over, so
        // the number doesn't get into the compared text.
        static const QRegularExpression note(
            QStringLiteral("<text:note [^>]*text:note-class=\"footnote\"[^>]*>.*?<text:note-body>(.*?)</text:note-body></text:note>"),
            QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
        QStringList notes;
        for (auto m = note.globalMatch(office); m.hasNext();)
            notes << m.next().captured(1).remove(tag).simplified();
        // Comparing whole lists checks the number of notes and their order along with the words.
        EXPECT_EQ(notes, QStringList({"Figures are before tax.", "It opened in the second month."})) << office.toStdString();
        // Each mark where it stood, between the words around it.
        QString text = office;
        // Notes are replaced before the tags are stripped. The other way round the pattern would
        // have no tags left to find, and the notes' words would stand in the middle of the
        // sentences.
        text.replace(note, QStringLiteral("[note]")).remove(tag);
        text = text.simplified();
        EXPECT_TRUE(text.contains("during the quarter[note] and the team")) << text.toStdString();
        EXPECT_TRUE(text.contains("late in the quarter[note] and still grew.")) << text.toStdString();
        // indexOf gives -1 for a missing phrase. The first phrase was found by the line above, so
        // a missing closing paragraph makes this comparison fail too.
        EXPECT_LT(text.indexOf("and still grew."), text.indexOf("Closing words after the picture.")) << text.toStdString();

        const QString web = dir.filePath(QStringLiteral("%1.html").arg(c.producer));
        export_document(doc, {0}, web, ExportFormat::HTML);
        const QString html = QString::fromUtf8(test::read_file(web));
        // On the web page the mark is a raised number right after its word, with the sentence
        // going on behind it in the same element.
        EXPECT_TRUE(html.contains("quarter<sup>1</sup> and the team")) << html.toStdString();
        EXPECT_TRUE(html.contains("<p class=\"note\"><sup>2</sup> It opened in the second month.</p>")) << html.toStdString();
        // The first note has to come after the last words of the text, so the notes stand together
        // at the end and not where the marks are.
        EXPECT_LT(html.indexOf("Closing words"), html.indexOf("<p class=\"note\">")) << html.toStdString();
    }
}
