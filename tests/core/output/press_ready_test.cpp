// A PDF/X copy of pages with see-through parts: Ghostscript draws such a page as a picture,
// which is said before anything is written.
#include "core/mupdf/document.h"
#include "core/output/compliance.h"
#include "core/output/ghostscript.h"
#include "pdf_builder.h"
#include "see_through_pdf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::output;

namespace {

// Reads the text of a single page by giving it as both first and last; pages count from 1 here.
// simplified() trims the ends and turns line breaks and form feeds into single spaces, so a page
// without text compares equal to "".
QString poppler_text(const QString& path, int page)
{
    QByteArray out;
    test::run_tool("pdftotext", {"-f", QString::number(page), "-l", QString::number(page), path, "-"}, &out);
    return QString::fromUtf8(out).simplified();
}

TEST(PressReady, PagesThatWouldBecomePicturesAreNamedBeforeTheCopyIsWritten)
{
    if (!ghostscript::find())
        GTEST_SKIP() << "Ghostscript is not installed";
    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    QTemporaryDir dir;
    mupdf::Document doc = mupdf::Document::open_bytes(test::see_through_pdf());
    const QString target = dir.filePath("press.pdf");
    try {
        ghostscript::convert_standard(doc, target, "pdfx");
        // Reached only if no exception came, which would mean the page was turned into a picture
        // without asking.
        ADD_FAILURE() << "the copy was written without a word";
    } catch (const ghostscript::PagesBecomePictures& e) {
        // The exception carries page indexes from 0, while its message counts from 1, so index 0
        // reads as page 1.
        EXPECT_EQ(e.pages, QList<int>{0});
        EXPECT_EQ(e.message(), "PDF/X-3 can't hold see-through parts, so Ghostscript turns page 1 into one picture: "
                               "its text can't be selected, searched or copied in the copy.");
    }
    // The refusal has to come before any output: neither the target nor a temporary file may
    // exist.
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(QDir(dir.path()).entryList({".~vivuruzoriz-*"}, QDir::Files | QDir::Hidden), QStringList{});

    // Asked for anyway: written, and the note says what happened.
    const QStringList notes = ghostscript::convert_standard(doc, target, "pdfx", {}, {.allow_pictures = true});
    // front() on an empty list is undefined, so the test stops here if there are no notes.
    ASSERT_FALSE(notes.isEmpty());
    EXPECT_EQ(notes.front(), "Turned page 1 into a picture (see-through parts): its text can't be selected, searched "
                             "or copied any more.");
    // A page drawn as a picture has no text left to extract. The second page shows that only the
    // affected page is converted.
    EXPECT_EQ(poppler_text(target, 1), "");
    EXPECT_EQ(poppler_text(target, 2), "A plain page");

    // Pages without anything see-through keep their text and need no question.
    mupdf::Document plain = mupdf::Document::open_bytes(test::numbered_pdf(2));
    // Called without allow_pictures, so the default options must be enough when no page is
    // affected.
    EXPECT_NO_THROW(ghostscript::convert_standard(plain, dir.filePath("plain.pdf"), "pdfx"));
    EXPECT_EQ(poppler_text(dir.filePath("plain.pdf"), 2), "Page 2");
}

// Indexes from 0 become page numbers from 1. One page takes the singular, and the last of several
// is joined by "and" with no comma before it.
TEST(PressReady, PageListsReadAsSentences)
{
    EXPECT_EQ(ghostscript::page_list_text({4}), "page 5");
    EXPECT_EQ(ghostscript::page_list_text({0, 3}), "pages 1 and 4");
    EXPECT_EQ(ghostscript::page_list_text({0, 3, 6}), "pages 1, 4 and 7");
}

}  // namespace
