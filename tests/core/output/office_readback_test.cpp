// Word and PowerPoint exports of pdflatex documents, read back by LibreOffice and poppler.
#include "core/mupdf/document.h"
#include "core/output/docx_markup.h"
#include "core/output/export.h"
#include "pdf_builder.h"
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

// A manual as TeX sets it: headings, lists and paragraphs full of the ligatures fi, fl, ff,
// ffi and ffl, no words broken at line ends, over several pages.
QByteArray ligature_manual()
{
    QByteArray tex = "\\documentclass{article}\n\\hyphenpenalty=10000\\exhyphenpenalty=10000\\sloppy\n"
                     "\\renewcommand{\\labelitemi}{$\\bullet$}\n\\begin{document}\n";
    const QByteArray para =
        "The first file of a different office is an efficient official record. Staff find the offline "
        "workflow difficult, so the officer defines fluent and effective rules for each affiliated field. ";
    for (int s = 1; s <= 6; ++s) {
        tex += "\\section{The first office files, part " + QByteArray::number(s) + "}\n";
        for (int p = 0; p < 3; ++p)
            tex += para + para + "\n\n";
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
    static const QRegularExpression word(QStringLiteral("\\p{L}+"));
    QHash<QString, int> out;
    for (auto it = word.globalMatch(text); it.hasNext();)
        ++out[it.next().captured()];
    return out;
}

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
    int n = 0;
    for (auto it = reference.begin(); it != reference.end(); ++it)
        n += std::min(it.value(), other.value(it.key()));
    return n;
}

QString pdftotext(const QString& pdf)
{
    QByteArray out;
    test::run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}, &out);
    return QString::fromUtf8(out);
}

QString zip_member(const QString& zip, const QString& member)
{
    QByteArray out;
    test::run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, member}, &out);
    return QString::fromUtf8(out);
}

// What xmllint's XPath gives for expr on file, trimmed.
QString xpath(const QString& file, const QString& expr)
{
    QByteArray out;
    test::run_tool(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), expr, file}, &out);
    return QString::fromUtf8(out).trimmed();
}

}  // namespace

TEST(WordMarkup, TextElementsHoldOnlyTextAndSizesAreWholeHalfPoints)
{
    struct Case {
        QByteArray in, out;
    };
    const QList<Case> cases{
        {"<w:r><w:t xml:space=\"preserve\">An Introduction to R <w:br/></w:t></w:r>",
         "<w:r><w:t xml:space=\"preserve\">An Introduction to R </w:t><w:br/></w:r>"},
        {"<w:r><w:t>one <w:br/>two<w:br/></w:t></w:r>", "<w:r><w:t>one </w:t><w:br/><w:t>two</w:t><w:br/></w:r>"},
        {"<w:r><w:t><w:br/></w:t></w:r><w:tab/><w:tbl/>", "<w:r><w:br/></w:r><w:tab/><w:tbl/>"},
        {"<w:r><w:t xml:space=\"preserve\"></w:t></w:r><w:t/>", "<w:r><w:t xml:space=\"preserve\"></w:t></w:r><w:t/>"},
        {"<w:t>a &amp; b</w:t>", "<w:t>a &amp; b</w:t>"},
        {"<w:sz w:val=\"19.920000\"/><w:szCs w:val=\"14.940000\"/><w:sz w:val=\"24\"/>",
         "<w:sz w:val=\"20\"/><w:szCs w:val=\"15\"/><w:sz w:val=\"24\"/>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tidy_wordml(c.in), c.out) << c.in.toStdString();
}

TEST(WordMarkup, WordsTheWriterBrokeAtALineEndAreJoinedBeforeTheBreak)
{
    struct Case {
        QByteArray in, out;
    };
    const QList<Case> cases{
        // The writer dropped the hyphen of "re-fines" and kept the lines apart.
        {"<w:t xml:space=\"preserve\">workflow re</w:t><w:br/><w:t xml:space=\"preserve\">fines a list </w:t>",
         "<w:t xml:space=\"preserve\">workflow refines </w:t><w:br/><w:t xml:space=\"preserve\">a list </w:t>"},
        {"<w:r><w:t>con<w:br/>figured.</w:t></w:r>", "<w:r><w:t>configured.</w:t><w:br/><w:t></w:t></w:r>"},
        {"<w:t>dif</w:t><w:br/></w:r><w:r><w:rPr><w:i/><w:sz w:val=\"20\"/></w:rPr><w:t>ferent</w:t>",
         "<w:t>different</w:t><w:br/></w:r><w:r><w:rPr><w:i/><w:sz w:val=\"20\"/></w:rPr><w:t></w:t>"},
        {"<w:t>\xc3\xa9t\xc3\xa9</w:t><w:br/><w:t>\xc3\xa9t\xc3\xa9 x</w:t>",
         "<w:t>\xc3\xa9t\xc3\xa9\xc3\xa9t\xc3\xa9 </w:t><w:br/><w:t>x</w:t>"},
        {"<w:t>MERCHANTA</w:t><w:br/><w:t>BILITY OR</w:t>", "<w:t>MERCHANTABILITY </w:t><w:br/><w:t>OR</w:t>"},
        // Line ends the writer keeps apart stay apart.
        {"<w:t>word </w:t><w:br/><w:t>next</w:t>", "<w:t>word </w:t><w:br/><w:t>next</w:t>"},
        {"<w:t>see</w:t><w:br/><w:t>Figure 2</w:t>", "<w:t>see</w:t><w:br/><w:t>Figure 2</w:t>"},
        {"<w:t>http://a/</w:t><w:br/><w:t>b</w:t>", "<w:t>http://a/</w:t><w:br/><w:t>b</w:t>"},
        {"<w:t>end</w:t></w:r></w:p><w:p><w:r><w:t>next</w:t>", "<w:t>end</w:t></w:r></w:p><w:p><w:r><w:t>next</w:t>"},
        {"<w:t>a</w:t><w:tab/><w:br/><w:t>b</w:t>", "<w:t>a</w:t><w:tab/><w:br/><w:t>b</w:t>"},
        {"<w:t>a</w:t><w:br/><w:br/><w:t>b</w:t>", "<w:t>a</w:t><w:br/><w:br/><w:t>b</w:t>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tidy_wordml(c.in), c.out) << c.in.toStdString();
        // A joined word ends its line like the others, so tidying again joins nothing more.
        EXPECT_EQ(tidy_wordml(c.out), c.out) << c.out.toStdString();
    }
}

// The writer's drawings as it lays them out: no size, each picture numbered 1, ids it
// counts on its own.
QByteArray writer_drawing(const QByteArray& id)
{
    return "<w:p><w:r><w:drawing><wp:inline distT=\"0\"><wp:docPr id=\"1\" name=\"Picture 1\"/><a:graphic><pic:pic>"
           "<pic:blipFill><a:blip r:embed=\"" +
           id + "\"><a:extLst><a:ext uri=\"{x}\"/></a:extLst></a:blip></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" "
                "y=\"0\"/></a:xfrm></pic:spPr></pic:pic></a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

TEST(WordMarkup, DrawingsShowOurPicturesInOrderAndNoneIsLeftWithout)
{
    const QByteArray text_box = "<w:drawing><wp:anchor><wp:docPr id=\"7\" name=\"Text Box 7\"/></wp:anchor></w:drawing>";
    const QByteArray xml = writer_drawing("rId11") + text_box + writer_drawing("rId12") + writer_drawing("rId13");
    const QList<mupdf::DocxPicture> pictures{{"png", false, 100, 50}, {"jpeg", true, 72, 144}};
    int used = -1;
    const QByteArray out = place_pictures(xml, pictures, &used);
    EXPECT_EQ(used, 2);
    // The third drawing has no picture left: it goes rather than linking to nothing.
    EXPECT_EQ(out.count("<w:drawing>"), 3) << out.toStdString();
    EXPECT_FALSE(out.contains("rId13"));
    EXPECT_TRUE(out.contains(text_box)) << out.toStdString();
    const qsizetype first = out.indexOf("r:embed=\"rIdPicture1\"");
    const qsizetype second = out.indexOf("r:embed=\"rIdPicture2\"");
    EXPECT_TRUE(first >= 0 && second > first) << out.toStdString();
    // Sized as shown (points in EMU), in both places the format keeps a size.
    EXPECT_EQ(out.count("<wp:extent cx=\"1270000\" cy=\"635000\"/>"), 1) << out.toStdString();
    EXPECT_EQ(out.count("<a:ext cx=\"914400\" cy=\"1828800\"/></a:xfrm>"), 1) << out.toStdString();
    // Drawing ids are unique, the text box's kept.
    EXPECT_TRUE(out.contains("<wp:docPr id=\"8\"") && out.contains("<wp:docPr id=\"9\"")) << out.toStdString();
    EXPECT_FALSE(out.contains("<wp:docPr id=\"1\""));

    // Without pictures no picture drawing stays; the same id twice shows the same picture.
    EXPECT_EQ(place_pictures(xml, {}, &used).count("<w:drawing>"), 1);
    EXPECT_EQ(used, 0);
    const QByteArray twice = place_pictures(writer_drawing("rId11") + writer_drawing("rId11"), pictures, &used);
    EXPECT_EQ(twice.count("r:embed=\"rIdPicture1\""), 2);
    EXPECT_EQ(used, 1);
}

// Pictures on every page, the last one too, where the writer leaves parts of its own; the
// second one see-through outside a box, as logos are.
TEST(WordExport, EveryPictureDrawingLeadsToAPicturePart)
{
    for (const char* tool : {"unzip", "xmllint", "convert"}) {
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    QTemporaryDir dir;
    const QString opaque = dir.filePath("opaque.png");
    const QString clear = dir.filePath("clear.png");
    ASSERT_EQ(test::run_tool("convert", {"-size", "120x80", "xc:#a05a28", opaque}), 0);
    ASSERT_EQ(test::run_tool("convert", {"-size", "160x80", "xc:none", "-fill", "#285aa0", "-draw",
                                         "rectangle 20,20 140,60", "PNG32:" + clear}),
              0);
    QString why;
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
    test::run_tool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), target}, &listing);
    const QSet<QString> parts = [&] {
        const QStringList lines = QString::fromUtf8(listing).split('\n', Qt::SkipEmptyParts);
        return QSet<QString>(lines.begin(), lines.end());
    }();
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
    for (const QString& file : {body, rels, types})
        EXPECT_EQ(test::run_tool("xmllint", {"--noout", file}), 0) << file.toStdString();
    ASSERT_EQ(xpath(body, "count(//*[local-name()='blip'])"), "2");
    for (int k = 1; k <= 2; ++k) {
        const QString id = xpath(body, QStringLiteral("string((//*[local-name()='blip'])[%1]/@*[local-name()='embed'])").arg(k));
        EXPECT_EQ(xpath(rels, QStringLiteral("count(//*[@Id='%1'])").arg(id)), "1") << id.toStdString();
        const QString part = "word/" + xpath(rels, QStringLiteral("string(//*[@Id='%1']/@Target)").arg(id));
        EXPECT_TRUE(parts.contains(part)) << part.toStdString() << " isn't in " << listing.toStdString();
        EXPECT_TRUE(part.endsWith(".png")) << part.toStdString();
        // The colour type byte of the PNG header: the see-through picture keeps its alpha.
        QByteArray png;
        test::run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), target, part}, &png);
        ASSERT_GT(png.size(), 25);
        EXPECT_EQ((png[25] & 4) != 0, k == 2) << "picture " << k << ", colour type " << int(png[25]);
    }
    EXPECT_EQ(xpath(types, "count(//*[local-name()='Default'][@Extension='png'][@ContentType='image/png'])"), "1");
    // Only our pictures' parts are left: nothing the writer stored raw.
    int media = 0;
    for (const QString& part : parts)
        media += part.startsWith("word/media/");
    EXPECT_EQ(media, 2) << listing.toStdString();
}

TEST(WordExport, LatexLigaturesStayWholeWordsAndTheMarkupKeepsTheRules)
{
    for (const char* tool : {"unzip", "xmllint", "pdftotext", "soffice"}) {
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::latex_pdf(dir, "manual.pdf", ligature_manual(), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    QList<int> pages;
    for (int i = 0; i < doc.page_count(); ++i)
        pages << i;
    ASSERT_GE(pages.size(), 3);
    const QString target = dir.filePath("manual.docx");
    export_document(doc, pages, target, ExportFormat::DOCX);

    const QString body = zip_member(target, "word/document.xml");
    const QString xml = dir.filePath("document.xml");
    {
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
    }
    EXPECT_EQ(test::run_tool("xmllint", {"--noout", xml}), 0);
    // A w:t holds text only; breaks are run content of their own.
    EXPECT_EQ(xpath(xml, "count(//*[local-name()='t']/*)"), "0");
    EXPECT_NE(xpath(xml, "count(//*[local-name()='t'])"), "0");
    EXPECT_EQ(xpath(xml, "count(//*[local-name()='br'][not(parent::*[local-name()='r'])])"), "0");
    EXPECT_EQ(xpath(xml, "count(//*[local-name()='sz' or local-name()='szCs'][contains(@*[local-name()='val'], '.')])"), "0");

    const QString txt = test::libreoffice_convert(target, "txt:Text (encoded):UTF8", dir.path(), &why);
    ASSERT_FALSE(txt.isEmpty()) << why.toStdString();
    const QString read_back = QString::fromUtf8(test::read_file(txt));
    const QHash<QString, int> poppler = words_of(pdftotext(pdf));
    const QHash<QString, int> office = words_of(read_back);
    ASSERT_GT(total(poppler), 1000);
    const int found = matched(poppler, office);
    std::cout << "[ measure  ] Word: LibreOffice reads " << found << " of poppler's " << total(poppler) << " words\n";
    EXPECT_GE(found * 100, total(poppler) * 99) << read_back.left(3000).toStdString();
    for (const char* whole : {"first", "file", "files", "different", "efficient", "office", "officer", "difficult", "fluent",
                              "affiliated", "flawed", "Shuffle", "affably", "field"})
        EXPECT_GE(office.value(QString::fromLatin1(whole)), poppler.value(QString::fromLatin1(whole))) << whole;
    for (const char* broken : {"fi rst", "diff erent", "effi cient", "offi ce", "fl uent"})
        EXPECT_FALSE(read_back.contains(QString::fromLatin1(broken))) << broken;
    EXPECT_FALSE(read_back.contains(QRegularExpression(QStringLiteral("[\\x{FB00}-\\x{FB06}]"))));
}

TEST(PowerPointExport, LatexSlidesShowEveryWordInsideTheSlideWithoutOverlaps)
{
    for (const char* tool : {"unzip", "pdftotext", "soffice"}) {
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    QTemporaryDir dir;
    QString why;
    const QString pdf = test::latex_pdf(dir, "manual.pdf", ligature_manual(), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(pdf));
    QList<int> pages;
    for (int i = 0; i < doc.page_count(); ++i)
        pages << i;
    const QString target = dir.filePath("slides.pptx");
    ExportOptions options;
    options.dpi = 36;
    export_document(doc, pages, target, ExportFormat::PPTX, options);
    const QString shown = test::libreoffice_convert(target, "pdf", dir.path(), &why);
    if (shown.isEmpty() && why.contains("wrote no"))
        GTEST_SKIP() << "LibreOffice can't open PowerPoint files here (Impress isn't installed): " << why.toStdString();
    ASSERT_FALSE(shown.isEmpty()) << why.toStdString();

    const QHash<QString, int> poppler = words_of(pdftotext(pdf));
    const QHash<QString, int> drawn = words_of(pdftotext(shown));
    const int found = matched(poppler, drawn);
    std::cout << "[ measure  ] PowerPoint: Impress draws " << found << " of poppler's " << total(poppler) << " words\n";
    EXPECT_GE(found * 100, total(poppler) * 99);

    // Every drawn word lies inside its slide, and no two words cover each other.
    QByteArray boxes;
    ASSERT_EQ(test::run_tool("pdftotext", {"-bbox", shown, "-"}, &boxes), 0);
    static const QRegularExpression page_re(QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">"));
    static const QRegularExpression word_re(
        QStringLiteral("<word xMin=\"([\\d.-]+)\" yMin=\"([\\d.-]+)\" xMax=\"([\\d.-]+)\" yMax=\"([\\d.-]+)\">([^<]*)</word>"));
    const QStringList slides = QString::fromUtf8(boxes).split(QStringLiteral("</page>"));
    int words = 0, outside = 0, overlapping = 0;
    for (const QString& slide : slides) {
        const QRegularExpressionMatch page = page_re.match(slide);
        if (!page.hasMatch())
            continue;
        const QRectF bounds(0, 0, page.captured(1).toDouble(), page.captured(2).toDouble());
        QList<std::pair<QRectF, QString>> drawn_words;
        for (auto it = word_re.globalMatch(slide); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const QRectF box(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
            ++words;
            if (!bounds.contains(box))
                ++outside;
            for (const auto& [other, text] : drawn_words) {
                const QRectF both = box.intersected(other);
                const double smaller = std::min(box.width() * box.height(), other.width() * other.height());
                if (!both.isEmpty() && both.width() * both.height() > 0.1 * smaller) {
                    if (++overlapping <= 5)
                        ADD_FAILURE() << m.captured(5).toStdString() << " covers " << text.toStdString();
                }
            }
            drawn_words.append({box, m.captured(5)});
        }
    }
    EXPECT_GT(words, 1000);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(overlapping, 0);
}
