// What the user reads after a failure is our sentence; the library's words go to the log
// under the document's name.
#include "core/document/session.h"
#include "error_notes.h"
#include "pdf_builder.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vivuruzoriz;

namespace {

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return path;
}

// A sound file whose cross-reference points nowhere: MuPDF rebuilds it to open it.
QByteArray broken_xref(int pages)
{
    QByteArray data = test::numbered_pdf(pages);
    const qsizetype at = data.lastIndexOf("startxref");
    return data.left(at) + "startxref\n17\n%%EOF\n";
}

QString open_error(const QString& path)
{
    try {
        PdfSession::open(path);
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("(opened)");
}

}  // namespace

TEST(TruthfulMessages, ATextFileNamedPdfGetsOurSentenceAndTheLogNamesIt)
{
    const test::NotesInto notes;
    QTemporaryDir dir;
    const QString path = write_file(dir, "notes.pdf", "Shopping list\nmilk\neggs\n");
    const QString message = open_error(path);
    EXPECT_EQ(message, "notes.pdf could not be opened: it isn't a PDF, or it is too damaged to read.");
    EXPECT_FALSE(message.contains("no objects found"));
    // MuPDF's own words are kept for whoever reads the log, beside the file's name.
    const QString log = notes.log();
    EXPECT_TRUE(log.contains("(notes.pdf)")) << log.toStdString();
    EXPECT_TRUE(log.contains("no objects found")) << log.toStdString();
}

TEST(TruthfulMessages, EveryDamagedFileLeavesItsOwnRepairNotesInTheLog)
{
    const test::NotesInto notes;
    QTemporaryDir dir;
    const QString first = write_file(dir, "first.pdf", broken_xref(2));
    const QString second = write_file(dir, "second.pdf", broken_xref(2));
    for (const QString& path : {first, second}) {
        auto s = PdfSession::open(path);
        EXPECT_TRUE(s->was_repaired());
        EXPECT_EQ(s->page_count(), 2);
    }
    const QString log = notes.log();
    EXPECT_TRUE(log.contains("PDF library warning (first.pdf)")) << log.toStdString();
    EXPECT_TRUE(log.contains("PDF library warning (second.pdf)")) << log.toStdString();

    // A sound file opens as it is.
    const QString sound = write_file(dir, "sound.pdf", test::numbered_pdf(2));
    EXPECT_FALSE(PdfSession::open(sound)->was_repaired());
}
