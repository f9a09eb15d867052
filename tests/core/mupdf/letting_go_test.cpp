// Letting go of parsed objects between the steps of a whole session (open, the facts the
// properties show, every page drawn, the bookmarks written back, a rotation, saves, pages
// inserted from another producer's file) on files with cross-reference streams: every
// save works and gives a file qpdf and poppler read as it should be.
#include "core/document/properties.h"
#include "core/document/session.h"
#include "core/navigation/bookmarks.h"
#include "core/pages/page_structure.h"
#include "core/pages/render.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>

using namespace vivuruzoriz;
using Dropping = mupdf::Document::Dropping;

namespace {

// Runs one long editing session on a PDF from each of three producers, calling let_go after nearly
// every step, and reads the saved files with outside tools. A producer's make function returns the
// path of its file, or an empty path with the reason in why. The session's results are then
// checked through read_back, which gathers what qpdf and pdfinfo say into a Reading. Producers
// that can't run are left out, and the test is skipped if none can.
struct Producer {
    const char* name;
    QString (*make)(const QTemporaryDir& dir, QString* why);
};

QString latex_book(const QTemporaryDir& dir, QString* why) { return test::latex_linked_manual(dir, why); }

QString office_report(const QTemporaryDir& dir, QString* why)
{
    QByteArray text;
    for (int i = 1; i <= 60; ++i)
        text += "Line " + QByteArray::number(i) + " of a quarterly report with a table of figures.\n";
    return test::libreoffice_pdf(dir, QStringLiteral("report.txt"), text, why);
}

// Object streams and a cross-reference stream as qpdf writes them, the stream last.
QString qpdf_packed(const QTemporaryDir& dir, QString* why)
{
    if (!test::tool_available(QStringLiteral("qpdf"))) {
        *why = QStringLiteral("qpdf is not installed");
        return {};
    }
    const QString plain = test::write_file(dir, QStringLiteral("plain.pdf"), test::numbered_pdf(4));
    const QString packed = dir.filePath(QStringLiteral("packed.pdf"));
    if (test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--object-streams=generate"), plain, packed}) != 0) {
        *why = QStringLiteral("qpdf could not write object streams");
        return {};
    }
    return packed;
}

// The order matters: each file takes its inserted pages from the next producer in this list,
// wrapping round at the end.
const Producer PRODUCERS[] = {{"pdflatex", latex_book}, {"qpdf", qpdf_packed}, {"LibreOffice", office_report}};

// What poppler and qpdf read: the page count, page 1's rotation, the outline's titles and
// the second half of the file's identity.
struct Reading {
    // Stays -1 when pdfinfo prints no such line, so a failed reading can't pass for a rotation of
    // 0.
    int pages = -1;
    int first_rotation = -1;
    QString outline;
    QString identity;
};

// Uses EXPECT and not ASSERT because GoogleTest's fatal checks work only in functions that return
// void. A field whose tool output doesn't match keeps its default, and the caller's comparison
// then fails.
Reading read_back(const QString& path)
{
    Reading r;
    QByteArray out;
    // qpdf exits with 0 only when it has neither errors nor warnings, so a file it merely had to
    // work around fails as well.
    EXPECT_EQ(test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &out), 0) << out.toStdString();
    out.clear();
    // With a page range pdfinfo prints "Page    1 rot:", the form matched below; without one the
    // line carries no page number.
    test::run_tool(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                               QStringLiteral("1"), path},
                   &out);
    const QString info = QString::fromUtf8(out);
    const auto pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    if (pages.hasMatch())
        r.pages = pages.captured(1).toInt();
    const auto rot = QRegularExpression(QStringLiteral("Page\\s+1 rot:\\s+(\\d+)")).match(info);
    if (rot.hasMatch())
        r.first_rotation = rot.captured(1).toInt();
    out.clear();
    test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=outlines"), path}, &out);
    r.outline = QString::fromUtf8(out);
    out.clear();
    test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--show-object=trailer"), path}, &out);
    // Matches a second half printed as text in parentheses. One printed in hex leaves the identity
    // empty, which the checks on it catch.
    const auto id = QRegularExpression(QStringLiteral("/ID \\[ \\S+ \\(([^)]*)\\) \\]")).match(QString::fromUtf8(out));
    if (id.hasMatch())
        r.identity = id.captured(1);
    return r;
}

// Drops in all three ways, the default one last, so the next step has to manage after each of
// them.
void let_go(PdfSession& s)
{
    s.doc().drop_parsed_objects(Dropping::Midway);
    s.doc().drop_parsed_objects(Dropping::KeepOutline);
    s.doc().drop_parsed_objects();
}

}  // namespace

TEST(LettingGo, EveryStepOfASessionOnFilesWithCrossReferenceStreamsSaves)
{
    for (const QString& tool : {QStringLiteral("qpdf"), QStringLiteral("pdfinfo")})
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool.toStdString() << " is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList made;
    QStringList missing;
    for (const Producer& producer : PRODUCERS) {
        QString why;
        const QString path = producer.make(dir, &why);
        if (path.isEmpty())
            missing << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(producer.name), why);
        // Appended even when empty, so that made keeps the same indexes as PRODUCERS.
        made << path;
    }
    int ran = 0;
    for (size_t k = 0; k < std::size(PRODUCERS); ++k) {
        const QString& path = made[int(k)];
        if (path.isEmpty())
            continue;
        ++ran;
        SCOPED_TRACE(PRODUCERS[k].name);
        // The pages inserted come from the next producer's file there is.
        QString other;
        // Starts at the neighbour and stops before coming back to k, so a file never supplies its
        // own pages. For k = 2 it tries 0, then 1. With a single producer, other stays empty and
        // nothing is inserted.
        for (size_t j = 1; j < std::size(PRODUCERS) && other.isEmpty(); ++j)
            other = made[int((k + j) % std::size(PRODUCERS))];

        std::unique_ptr<PdfSession> s = PdfSession::open(path);
        let_go(*s);
        const int pages = s->page_count();
        const Facts facts_read = facts(*s);
        EXPECT_EQ(facts_read.pages, pages);
        let_go(*s);
        for (int i = 0; i < pages; ++i) {
            EXPECT_GT(render_page(*s, i, 0.25).width, 0);
            let_go(*s);
        }
        QList<Bookmark> marks = get_bookmarks(*s, true);
        let_go(*s);
        // Added to the bookmarks already read, so the producer's own outline is written back along
        // with the new title.
        marks.append(Bookmark{1, QStringLiteral("Kept through letting go"), pages - 1, 0, {}});
        set_bookmarks(*s, marks);
        let_go(*s);
        rotate_pages(*s, {0}, 90);
        let_go(*s);
        const QString first = dir.filePath(QStringLiteral("%1-first.pdf").arg(k));
        // The later plain saves go to this same path, which is why first is read again at the end.
        s->save_as(first);
        let_go(*s);
        Reading r = read_back(first);
        EXPECT_EQ(r.pages, pages);
        EXPECT_EQ(r.first_rotation, 90);
        EXPECT_TRUE(r.outline.contains(QStringLiteral("Kept through letting go")));
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-Za-z]{16}$")).match(r.identity).hasMatch())
            << r.identity.toStdString();

        // Pages of another file, saved; one more change, saved again.
        int added = 0;
        if (!other.isEmpty()) {
            // Inserting at 1 leaves the original first page in front, which the later rotation
            // check depends on. The first member of the result is used as the number of pages
            // added.
            added = insert_pdf_pages(*s, test::read_file(other), 1).first;
            let_go(*s);
            s->save();
            let_go(*s);
        }
        // Turns add up: 90 from before and 90 now give the 180 expected below.
        rotate_pages(*s, {0}, 90);
        let_go(*s);
        // Kept before r is overwritten. It comes from the save_as, so the identity must differ
        // from that one, whether one or two saves followed.
        const QString before = r.identity;
        s->save();
        let_go(*s);
        r = read_back(first);
        EXPECT_EQ(r.pages, pages + added);
        EXPECT_EQ(r.first_rotation, 180);
        EXPECT_TRUE(r.outline.contains(QStringLiteral("Kept through letting go")));
        EXPECT_NE(r.identity, before);
        EXPECT_EQ(r.identity.size(), 16);
    }
    // Without this, a machine with no producer would pass having checked nothing.
    if (ran == 0)
        GTEST_SKIP() << "no producer made a file: " << missing.join(QStringLiteral("; ")).toStdString();
    if (!missing.isEmpty())
        std::cout << "[ NOTE     ] not tried: " << missing.join(QStringLiteral("; ")).toStdString() << '\n';
}
