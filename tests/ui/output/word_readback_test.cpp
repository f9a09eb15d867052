// A Word export made through the Export dialog, read back by LibreOffice and compared with
// poppler's words of the PDF.
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "word_order.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace vivuruzoriz::test {
namespace {

// A user manual set the way TeX sets a narrow justified column in Times: tight interword
// gaps (Times has less room to shrink than Computer Modern), hyphenation, ligatures,
// emphasis and typewriter words inside lines, headings, lists, several pages. The prose is
// varied by a fixed generator so the words differ from line to line. With pictures
// (absolute paths), section n shows the n-th, in turn, between its first two paragraphs,
// which say which picture they stand before and after.
QByteArray tight_manual(int sections, const QStringList& pictures = {})
{
    static const char* const names[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot", "Golf", "Hotel"};
    QByteArray tex = "\\documentclass[10pt]{article}\n\\usepackage{times}\n\\usepackage{graphicx}\n"
                     "\\usepackage[paperwidth=5.5in,paperheight=8.5in,textwidth=2.6in,top=0.8in,bottom=0.8in]{geometry}\n"
                     "\\tolerance=9999\\emergencystretch=0pt\\frenchspacing\n"
                     "\\begin{document}\n";
    static const char* const subjects[] = {
        "the first configuration file", "an efficient workflow", "the official offline mirror", "each affiliated office",
        "the different filters", "a flawless backup", "the staff", "this difficult field", "the fluent reader",
        "an affable administrator", "the shuffled index", "every final profile", "the printer queue", "our kernel module",
        "a window manager", "the manual page"};
    static const char* const verbs[] = {
        "can be configured to keep", "defines", "reflects", "must verify", "will simply copy", "may overflow into",
        "fixes", "is able to affirm", "offers", "keeps track of", "refines", "can be made to flush"};
    static const char* const objects[] = {
        "the offset of every buffer", "fifty different sections", "the flagged entries", "a list of suffixes",
        "the archive in its own folder", "the coefficient table", "each effective rule", "two differing views",
        "the workflow log", "an inflated counter", "the official schema", "all fluffy defaults", "every window",
        "a summary of the changes"};
    static const char* const tails[] = {
        "when the system starts", "before the next update", "so that nothing is lost", "without any warning",
        "as the manual explains", "in the background", "after a short delay", "on every machine we know",
        "unless told otherwise", "at the end of the day"};
    quint32 seed = 12345;
    auto pick = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(n));
    };
    auto sentence = [&] {
        QByteArray s = subjects[pick(16)];
        s[0] = char(std::toupper(s[0]));
        s += QByteArray(" ") + verbs[pick(12)] + " ";
        const int style = pick(6);
        QByteArray object = objects[pick(14)];
        if (style == 0)
            object = "\\emph{" + object + "}";
        else if (style == 1)
            object += " in \\texttt{config" + QByteArray::number(pick(90) + 10) + ".cfg}";
        s += object + " " + tails[pick(10)] + ". ";
        return s;
    };
    for (int sec = 1; sec <= sections; ++sec) {
        tex += "\\section{Setting up " + QByteArray(subjects[pick(16)]) + "}\n";
        for (int p = 0; p < 3; ++p) {
            const QByteArray name = names[(sec - 1) % 8];
            if (!pictures.isEmpty() && p == 1)
                tex += "\\begin{center}\\includegraphics[width=2.2in]{" +
                       pictures[(sec - 1) % pictures.size()].toUtf8() +
                       "}\\end{center}\n\nAfter picture " + name + ". ";
            for (int k = 0; k < 7; ++k)
                tex += sentence();
            if (!pictures.isEmpty() && p == 0)
                tex += "Before picture " + name + ".";
            tex += "\n\n";
        }
        tex += "\\subsection{Different flows and fields}\n\\begin{itemize}\n";
        for (int k = 0; k < 3; ++k)
            tex += "\\item " + sentence() + "\n";
        tex += "\\end{itemize}\n\\begin{enumerate}\n";
        for (int k = 0; k < 3; ++k)
            tex += "\\item " + sentence() + "\n";
        tex += "\\end{enumerate}\n";
        for (int k = 0; k < 6; ++k)
            tex += sentence();
        tex += "\n\n";
    }
    return tex + "\\end{document}\n";
}

QList<QString> words_in(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("\\p{L}+"));
    QList<QString> out;
    for (auto it = word.globalMatch(text); it.hasNext();)
        out << it.next().captured();
    return out;
}

QString pdftotext(const QString& pdf)
{
    QByteArray out;
    run_tool(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")}, &out);
    return QString::fromUtf8(out);
}

// A web page set in two justified columns under a heading across both: paragraphs of
// varied prose, each ending with its number ("End of paragraph 3.").
QStringList column_paragraphs()
{
    static const char* const words[] = {"river", "garden", "quiet", "engine", "yellow", "market", "silver", "window",
                                        "forest", "letter", "morning", "harbour", "pencil", "thunder", "orange", "bridge",
                                        "candle", "meadow", "planet", "ladder", "winter", "basket", "copper", "island"};
    quint32 seed = 777;
    QStringList out;
    for (int p = 1; p <= 8; ++p) {
        QStringList sentence;
        for (int k = 0; k < 45; ++k) {
            seed = seed * 1103515245u + 12345u;
            sentence << QString::fromLatin1(words[(seed >> 16) % 24]);
        }
        sentence[0][0] = sentence[0][0].toUpper();
        out << sentence.join(QLatin1Char(' ')) + QStringLiteral(". End of paragraph %1.").arg(p);
    }
    return out;
}

// What LibreOffice reads from a Word export, and how many of poppler's words it has.
struct ReadBack {
    QString docx;
    QString text;
    QList<QString> poppler_words;
    QHash<QString, int> office;  // LibreOffice's words, counted
    int found = 0;               // poppler's words LibreOffice has, each use counted once
};

class WordReadbackTest : public MainWindowTest {
protected:
    // Exports pdf to Word through the Export dialog and reads the file back with LibreOffice.
    ReadBack export_and_read(const QString& pdf)
    {
        ReadBack out;
        MainWindow* w = make_window();
        if (!w->open_file(pdf)) {
            ADD_FAILURE() << "the PDF didn't open";
            return out;
        }
        OutputCommands& commands = *w->output_commands;
        commands.run_dialog = [](QDialog& dialog) {
            auto* d = dynamic_cast<ExportDialog*>(&dialog);
            if (!d) {
                ADD_FAILURE() << "another dialog was shown";
                return int(QDialog::Rejected);
            }
            d->format_box->setCurrentIndex(d->format_box->findData(int(output::ExportFormat::DOCX)));
            return int(QDialog::Accepted);
        };
        const QString target = dir.filePath(QFileInfo(pdf).completeBaseName() + QStringLiteral(".docx"));
        dialogs->save_target = target;
        w->act_export->trigger();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(target), 60000); }();
        if (!QFile::exists(target))
            return out;
        out.docx = target;

        QString why;
        const QString txt = libreoffice_convert(target, QStringLiteral("txt:Text (encoded):UTF8"), dir.path(), &why);
        if (txt.isEmpty()) {
            ADD_FAILURE() << why.toStdString();
            return out;
        }
        out.text = QString::fromUtf8(read_file(txt));
        if (out.text.startsWith(QChar(0xFEFF)))
            out.text.remove(0, 1);

        out.poppler_words = words_in(pdftotext(pdf));
        for (const QString& word : words_in(out.text))
            ++out.office[word];
        QHash<QString, int> left = out.office;
        for (const QString& word : out.poppler_words) {
            if (left.value(word) > 0) {
                --left[word];
                ++out.found;
            }
        }
        std::cout << "[ measure  ] Word: LibreOffice reads " << out.found << " of poppler's "
                  << out.poppler_words.size() << " words\n";
        return out;
    }
};

TEST_F(WordReadbackTest, TightlyJustifiedHyphenatedManualReadsBackWordForWord)
{
    for (const char* tool : {"pdftotext", "soffice", "unzip"}) {
        if (!tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    QString why;
    const QString pdf = latex_pdf(dir, QStringLiteral("manual.pdf"), tight_manual(8), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();

    const ReadBack back = export_and_read(pdf);
    const QString& read_back = back.text;
    const QList<QString>& poppler_words = back.poppler_words;
    const QHash<QString, int>& office = back.office;
    ASSERT_GT(poppler_words.size(), 3000);
    EXPECT_GE(back.found * 100, poppler_words.size() * 99);

    // No two neighbouring words of the PDF come back as one ("canbe").
    const QSet<QString> known(poppler_words.begin(), poppler_words.end());
    QStringList joined;
    for (qsizetype i = 0; i + 1 < poppler_words.size(); ++i) {
        const QString pair = poppler_words[i] + poppler_words[i + 1];
        if (office.contains(pair) && !known.contains(pair))
            joined << pair;
    }
    joined.removeDuplicates();
    EXPECT_TRUE(joined.isEmpty()) << joined.join(QStringLiteral(", ")).toStdString();
    // One space between words, also where the font changes.
    const QRegularExpression doubled(QStringLiteral("\\S  +\\S"));
    EXPECT_FALSE(read_back.contains(doubled))
        << read_back.mid(std::max<qsizetype>(0, read_back.indexOf(doubled) - 60), 120).toStdString();
    // Its prose, lists and headings are no table.
    QByteArray body;
    run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), back.docx, QStringLiteral("word/document.xml")}, &body);
    EXPECT_FALSE(body.contains("<w:tbl>"));
    // Headings and list items still start lines of their own.
    const QStringList lines = read_back.split(QLatin1Char('\n'));
    for (const QString& start : {QStringLiteral("1 Setting up "), QStringLiteral("8.1 Different flows and fields"),
                                 QStringLiteral("\u2022 "), QStringLiteral("3. ")})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); }))
            << start.toStdString();
}

// Reads a .docx with Python's zipfile, a reader of its own, and prints one line per picture
// drawing of document.xml in document order: "drawing <content type> <md5 of the part> <cx>
// <cy>", the content type "missing" when the id leads to no relationship or no part; then
// "problem ..." for each id given twice among the relationships or the drawings.
const char* const DOCX_PICTURES = R"py(
import hashlib, re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = set(z.namelist())
doc = z.read('word/document.xml').decode('utf-8')
rels = z.read('word/_rels/document.xml.rels').decode('utf-8')
types = z.read('[Content_Types].xml').decode('utf-8')
defaults = dict(re.findall(r'<Default Extension="([^"]+)" ContentType="([^"]+)"', types))
overrides = dict(re.findall(r'<Override PartName="([^"]+)" ContentType="([^"]+)"', types))
rel_ids = re.findall(r'<Relationship [^>]*Id="([^"]+)"', rels)
targets = {}
for rel in re.findall(r'<Relationship [^>]*>', rels):
    targets[re.search(r'Id="([^"]+)"', rel).group(1)] = re.search(r'Target="([^"]+)"', rel).group(1)
for drawing in re.findall(r'<w:drawing>.*?</w:drawing>', doc, re.S):
    embed = re.search(r'r:embed="([^"]+)"', drawing)
    if not embed:
        continue
    part = 'word/' + targets.get(embed.group(1), '?')
    ext = re.search(r'<wp:extent cx="(\d+)" cy="(\d+)"', drawing)
    cx, cy = ext.groups() if ext else ('0', '0')
    if part not in names:
        print('drawing missing -', cx, cy)
        continue
    kind = overrides.get('/' + part, defaults.get(part.rsplit('.', 1)[-1].lower(), 'none'))
    print('drawing', kind, hashlib.md5(z.read(part)).hexdigest(), cx, cy)
for what, ids in (('relationship', rel_ids), ('drawing', re.findall(r'<wp:docPr [^>]*id="(\d+)"', doc))):
    for i in sorted(set(x for x in ids if ids.count(x) > 1)):
        print('problem: two', what, 'ids', i)
)py";

struct ListedPicture {
    int width;
    int height;
    double ppi;
};

// What `pdfimages -list` says of each picture of pdf, in page order.
QList<ListedPicture> listed_pictures(const QString& pdf)
{
    QByteArray listing;
    run_tool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &listing);
    QList<ListedPicture> out;
    for (const QByteArray& line : listing.split('\n').mid(2)) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 12 && f[2] == "image")
            out.append({f[3].toInt(), f[4].toInt(), f[12].toDouble()});
    }
    return out;
}

// Pictures between paragraphs: the text before and after each one comes back, in order,
// on every page that has one; each picture is in the package as a part of its own that
// LibreOffice draws, in its place and at its size, a JPEG as the same file.
TEST_F(WordReadbackTest, PagesWithPicturesKeepTheirTextAndPictures)
{
    for (const char* tool : {"pdftotext", "pdfimages", "soffice", "python3"}) {
        if (!tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    // Told apart by their widths; the last one is a JPEG.
    QStringList files;
    for (int n = 0; n < 4; ++n) {
        QImage picture(400 + 20 * n, 240, QImage::Format_RGB32);
        QPainter painter(&picture);
        painter.fillRect(picture.rect(), QColor(40, 90 + 30 * n, 160));
        painter.fillRect(QRect(40, 40, 200, 120), QColor(230, 180, 40));
        painter.drawEllipse(QRect(220, 80, 140, 140));
        painter.end();
        files << dir.filePath(QStringLiteral("picture%1.%2").arg(n).arg(n == 3 ? "jpg" : "png"));
        ASSERT_TRUE(picture.save(files.back()));
    }
    QString why;
    const QString pdf = latex_pdf(dir, QStringLiteral("pictures.pdf"), tight_manual(4, files), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QList<ListedPicture> source = listed_pictures(pdf);
    ASSERT_EQ(source.size(), 4);

    const ReadBack back = export_and_read(pdf);
    ASSERT_GT(back.poppler_words.size(), 1500);
    EXPECT_GE(back.found * 100, back.poppler_words.size() * 99);
    const QString flat = back.text.simplified();
    qsizetype at = 0;
    for (const char* name : {"Alpha", "Bravo", "Charlie", "Delta"}) {
        for (const char* side : {"Before", "After"}) {
            const QString phrase = QStringLiteral("%1 picture %2.").arg(QLatin1String(side), QLatin1String(name));
            const qsizetype found = flat.indexOf(phrase, at);
            EXPECT_GE(found, 0) << phrase.toStdString() << " missing or out of order";
            if (found >= 0)
                at = found + phrase.size();
        }
    }

    // Every drawing leads to a picture part of a picture type, at the size the PDF shows it.
    QByteArray checked;
    ASSERT_EQ(run_tool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(DOCX_PICTURES), back.docx},
                       &checked),
              0)
        << checked.toStdString();
    QList<QList<QByteArray>> drawings;
    for (const QByteArray& line : checked.split('\n')) {
        EXPECT_FALSE(line.startsWith("problem")) << line.toStdString();
        if (line.startsWith("drawing "))
            drawings << line.split(' ');
    }
    ASSERT_EQ(drawings.size(), 4) << checked.toStdString();
    const QByteArray jpeg_md5 = QCryptographicHash::hash(read_file(files[3]), QCryptographicHash::Md5).toHex();
    for (int n = 0; n < 4; ++n) {
        const QList<QByteArray>& d = drawings[n];
        EXPECT_EQ(d[1], n == 3 ? "image/jpeg" : "image/png") << checked.toStdString();
        if (n == 3) {
            EXPECT_EQ(d[2], jpeg_md5) << "the JPEG was not passed through";
        }
        // 2.2 inches wide, in EMU.
        EXPECT_NEAR(d[3].toDouble(), 2.2 * 914400, 2000) << checked.toStdString();
        EXPECT_NEAR(d[4].toDouble() / d[3].toDouble(), 240.0 / (400 + 20 * n), 0.005) << checked.toStdString();
    }

    // LibreOffice draws them all, in order, at their size.
    QTemporaryDir office_dir;
    const QString drawn = libreoffice_convert(back.docx, QStringLiteral("pdf"), office_dir.path(), &why);
    ASSERT_FALSE(drawn.isEmpty()) << why.toStdString();
    const QList<ListedPicture> rendered = listed_pictures(drawn);
    std::cout << "[ measure  ] Word: LibreOffice draws " << rendered.size() << " of the source's " << source.size()
              << " pictures\n";
    ASSERT_EQ(rendered.size(), source.size());
    for (int n = 0; n < int(source.size()); ++n) {
        EXPECT_EQ(rendered[n].width, source[n].width) << "picture " << n;
        EXPECT_EQ(rendered[n].height, source[n].height) << "picture " << n;
        EXPECT_NEAR(rendered[n].ppi, source[n].ppi, source[n].ppi * 0.02) << "picture " << n;
    }
}

// A two-column web page comes back column by column, each paragraph whole: one paragraph of
// the document, with no break where a printed line ended.
TEST_F(WordReadbackTest, TwoColumnWebPageReadsColumnByColumnInWholeParagraphs)
{
    for (const char* tool : {"pdftotext", "soffice", "unzip"}) {
        if (!tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    const QStringList paragraphs = column_paragraphs();
    QByteArray html = "<!doctype html><html><head><meta charset=\"utf-8\"><style>"
                      "body{font-family:\"DejaVu Sans\",sans-serif;font-size:11pt}"
                      ".cols{column-count:2;column-gap:24pt;text-align:justify}</style></head><body>"
                      "<h1>Two column report</h1><div class=\"cols\">";
    for (const QString& p : paragraphs)
        html += "<p>" + p.toUtf8() + "</p>";
    html += "</div></body></html>";
    QString why;
    const QString pdf = chromium_pdf(dir, QStringLiteral("columns.pdf"), html, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();

    const ReadBack back = export_and_read(pdf);
    ASSERT_FALSE(back.docx.isEmpty());
    const QList<QString> source = words_in(QStringLiteral("Two column report ") + paragraphs.join(QLatin1Char(' ')));
    const double order = word_order(source, words_in(back.text));
    std::cout << "[ measure  ] Word: " << order << " of the two-column page's words in order\n";
    EXPECT_GE(order, 0.99) << back.text.toStdString();

    QStringList lines;
    for (const QString& line : back.text.split(QLatin1Char('\n')))
        lines << line.simplified();
    EXPECT_TRUE(lines.contains(QStringLiteral("Two column report")));
    for (const QString& p : paragraphs)
        EXPECT_TRUE(lines.contains(p)) << p.toStdString() << "\nnot one line of:\n" << back.text.toStdString();

    QByteArray body;
    run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), back.docx, QStringLiteral("word/document.xml")}, &body);
    EXPECT_FALSE(body.contains("<w:br")) << "a forced break is left in the text";
    EXPECT_FALSE(body.contains("<w:tbl>")) << "the columns came out as a table";
    EXPECT_TRUE(body.contains("<w:pStyle w:val=\"Heading1\"/>"));
}

}  // namespace
}  // namespace vivuruzoriz::test
