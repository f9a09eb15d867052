// A Word export made through the Export dialog, read back by LibreOffice and compared with
// poppler's words of the PDF.
#include "main_window_fixture.h"
#include "producers.h"
#include "qtest_checks.h"
#include "ui/output/export_dialog.h"
#include "ui/output/output_commands.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace vivuruzoriz::test {
namespace {

// A user manual set the way TeX sets a narrow justified column in Times: tight interword
// gaps (Times has less room to shrink than Computer Modern), hyphenation, ligatures,
// emphasis and typewriter words inside lines, headings, lists, several pages. The prose is
// varied by a fixed generator so the words differ from line to line. With a picture (a
// PNG's absolute path), each section shows it between its first two paragraphs, which
// say which picture they stand before and after.
QByteArray tight_manual(int sections, const QString& picture = {})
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
            if (!picture.isEmpty() && p == 1)
                tex += "\\begin{center}\\includegraphics[width=2.2in]{" + picture.toUtf8() +
                       "}\\end{center}\n\nAfter picture " + name + ". ";
            for (int k = 0; k < 7; ++k)
                tex += sentence();
            if (!picture.isEmpty() && p == 0)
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

// What LibreOffice reads from a Word export, and how many of poppler's words it has.
struct ReadBack {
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
        OutputCommands& commands = output_commands(*w);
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
    for (const char* tool : {"pdftotext", "soffice"}) {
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
    // Headings and list items still start lines of their own.
    const QStringList lines = read_back.split(QLatin1Char('\n'));
    for (const QString& start : {QStringLiteral("1 Setting up "), QStringLiteral("8.1 Different flows and fields"),
                                 QStringLiteral("\u2022 "), QStringLiteral("3. ")})
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(start); }))
            << start.toStdString();
}

// Pictures between paragraphs: the text before and after each one comes back, in order,
// on every page that has one.
TEST_F(WordReadbackTest, PagesWithPicturesKeepTheirText)
{
    for (const char* tool : {"pdftotext", "pdfimages", "soffice"}) {
        if (!tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    }
    QImage picture(400, 240, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(40, 90, 160));
    painter.fillRect(QRect(40, 40, 200, 120), QColor(230, 180, 40));
    painter.drawEllipse(QRect(220, 80, 140, 140));
    painter.end();
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(png));
    QString why;
    const QString pdf = latex_pdf(dir, QStringLiteral("pictures.pdf"), tight_manual(4, png), &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QByteArray listing;
    run_tool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &listing);
    QSet<QByteArray> pages_with_pictures;
    for (const QByteArray& line : listing.split('\n').mid(2)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[2] == "image")
            pages_with_pictures.insert(fields[0]);
    }
    ASSERT_GE(pages_with_pictures.size(), 3) << listing.toStdString();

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
}

}  // namespace
}  // namespace vivuruzoriz::test
