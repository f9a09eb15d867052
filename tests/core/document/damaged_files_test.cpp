// Damaged and hostile files: each is opened, every page rendered, its bookmarks read and
// the document saved, in a child process with a time and memory bound, so that a hang or
// a crash fails the case instead of the whole run.
#include "core/document/session.h"
#include "core/mupdf/document.h"
#include "core/navigation/bookmarks.h"
#include "core/pages/render.h"
#include "pdf_builder.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vivuruzoriz;

namespace {

// What a run in the child reports; `crashed` and `hung` are the parent's reading.
struct Outcome {
    bool hung = false;
    bool crashed = false;
    QByteArray error;  // the PdfError text, when the file was refused
    int pages = -1;
    int saved_pages = -1;
};

QByteArray page_obj(const QByteArray& parent, const QByteArray& extra = {})
{
    return "<< /Type /Page /Parent " + parent + " /MediaBox [0 0 200 200] /Contents 9 0 R " + extra + ">>";
}

const QByteArray CONTENT = "<< /Length 25 >>\nstream\n0 0 1 rg 20 20 80 80 re f\nendstream";

// Objects 1 catalog, 2 root /Pages, 3..8 as given (padding with null), 9 the content.
QByteArray tree(const QList<QByteArray>& three_to_eight, const QByteArray& catalog_extra = {})
{
    QList<QByteArray> objs{"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + ">>"};
    objs += three_to_eight;
    while (objs.size() < 8)
        objs << "null";
    objs << CONTENT;
    return test::pdf_from_objects(objs);
}

// A sound three-page file written by MuPDF with object streams: the base of byte damage.
QByteArray sound_file()
{
    mupdf::Document doc = mupdf::Document::open_bytes(test::numbered_pdf(3));
    return doc.write({.garbage = 3, .compress = true, .use_objstms = true});
}

QByteArray with_bytes_flipped(QByteArray data, std::initializer_list<double> at)
{
    for (double f : at)
        data[qsizetype(f * double(data.size() - 1))] = char(data[qsizetype(f * double(data.size() - 1))] ^ 0x5a);
    return data;
}

Outcome run_bounded(const QString& path, const QString& saved)
{
    const QString report = path + ".report";
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(60);
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves terabytes of address space for itself; its builds go
        // without the cap.
        const rlim_t limit = rlim_t(3) << 30;
        const rlimit as{limit, limit};
        ::setrlimit(RLIMIT_AS, &as);
#endif
        QByteArray out;
        try {
            auto s = PdfSession::open(path);
            out += "pages=" + QByteArray::number(s->page_count()) + "\n";
            for (int i = 0; i < s->page_count(); ++i)
                render_page(*s, i, 1.0);
            get_bookmarks(*s);
            s->mark_modified();
            s->save_as(saved);
            out += "saved=" + QByteArray::number(PdfSession::open(saved)->page_count()) + "\n";
        } catch (const PdfError& e) {
            out += "error=" + e.message().toUtf8().replace('\n', ' ') + "\n";
        }
        QFile f(report);
        if (f.open(QIODevice::WriteOnly))
            f.write(out);
        f.close();
        ::_exit(0);
    }
    Outcome o;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
        o.hung = WTERMSIG(status) == SIGALRM;
        o.crashed = !o.hung;
        return o;
    }
    for (const QByteArray& line : test::read_file(report).split('\n')) {
        if (line.startsWith("pages="))
            o.pages = line.mid(6).toInt();
        else if (line.startsWith("saved="))
            o.saved_pages = line.mid(6).toInt();
        else if (line.startsWith("error="))
            o.error = line.mid(6);
    }
    return o;
}

struct Case {
    const char* name;
    QByteArray bytes;
    // The pages a repaired file must show; none where refusing it is as good an answer.
    std::optional<int> pages;
    // The worst qpdf --check exit code the saved file may give: 0 where only the structure
    // was damaged, 3 (warnings) where damaged bytes are carried over, 2 (errors) where a
    // stream's data is lost and stays so.
    int qpdf_worst = 0;
};

}  // namespace

TEST(DamagedFiles, OpenRenderAndSaveEndWithAClearErrorOrACorrectResult)
{
    const QByteArray sound = sound_file();
    const QByteArray plain = test::numbered_pdf(3);
    QByteArray bad_offsets = plain;
    {
        // Every in-use entry of the cross-reference table points at byte 10.
        const qsizetype xref = bad_offsets.lastIndexOf("xref\n");
        for (qsizetype at = bad_offsets.indexOf(" 00000 n", xref); at > 0;
             at = bad_offsets.indexOf(" 00000 n", at + 1))
            bad_offsets.replace(at - 10, 10, "0000000010");
    }
    QByteArray no_xref = plain.left(plain.lastIndexOf("xref\n"));
    no_xref += "startxref\n999999\n%%EOF\n";
    QByteArray zeroed = tree({"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page_obj("2 0 R")});
    zeroed.replace("0 0 1 rg 20 20 80 80 re f", QByteArray(25, '\0'));
    QByteArray zeroed_flate = zeroed;
    zeroed_flate.replace("<< /Length 25 >>", "<< /Length 25 /Filter /FlateDecode >>");

    const QList<Case> cases = {
        // The page tree claims far more pages than the file has objects.
        {"forged huge /Count",
         tree({"<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>", page_obj("2 0 R")}), 1},
        {"/Count too high", tree({"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 7 >>", page_obj("2 0 R"),
                                   page_obj("2 0 R")}), 2},
        {"/Count too low", tree({"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 1 >>", page_obj("2 0 R"),
                                  page_obj("2 0 R"), page_obj("2 0 R")}), 3},
        {"inner /Count wrong", tree({"<< /Type /Pages /Kids [3 0 R] /Count 2 >>",
                                      "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 40 >>",
                                      page_obj("3 0 R"), page_obj("3 0 R")}), 2},
        {"/Kids lists the root", tree({"<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 2 >>", page_obj("2 0 R")}), 1},
        {"/Kids cycle below the root",
         tree({"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 3 0 R] /Count 1 >>", page_obj("3 0 R")}), 1},
        // Listing one page twice is how identical pages share an object: both stay, each
        // a page of its own.
        {"page listed twice", tree({"<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", page_obj("2 0 R")}), 2, 3},
        {"inner node listed twice",
         tree({"<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>",
               "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R] /Count 1 >>", page_obj("3 0 R")}), 1},
        {"/Kids holds non-pages", tree({"<< /Type /Pages /Kids [null 7 (x) 3 0 R 99 0 R] /Count 5 >>",
                                         page_obj("2 0 R")}), 1},
        // Inherited attributes must survive the mending: the page has no box of its own.
        {"/Parent points at the page itself",
         tree({"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 300 300] >>",
               "<< /Type /Page /Parent 3 0 R /Contents 9 0 R >>"}), 1},
        {"/Parent cycle above the root",
         tree({"<< /Type /Pages /Parent 3 0 R /Kids [3 0 R] /Count 1 >>", page_obj("2 0 R")}), 1},
        {"cyclic outline",
         tree({"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page_obj("2 0 R"),
               "<< /Type /Outlines /First 5 0 R /Last 5 0 R /Count 2 >>",
               "<< /Title (One) /Parent 4 0 R /Next 6 0 R /First 6 0 R /Dest [3 0 R /Fit] >>",
               "<< /Title (Two) /Parent 5 0 R /Next 5 0 R /Prev 5 0 R /First 4 0 R /Dest [3 0 R /Fit] >>"},
              "/Outlines 4 0 R"),
         1},
        {"zeroed content stream", zeroed, 1},
        {"zeroed compressed content stream", zeroed_flate, 1, 2},
        {"cross-reference offsets wrong", bad_offsets, 3},
        {"cross-reference table missing", no_xref, 3},
        {"truncated to 90%", sound.left(sound.size() * 9 / 10), std::nullopt, 3},
        {"truncated to half", sound.left(sound.size() / 2), std::nullopt, 3},
        {"truncated to the header", sound.left(20), std::nullopt, 3},
        {"flipped bytes", with_bytes_flipped(sound, {0.2, 0.5, 0.8, 0.95}), std::nullopt, 3},
        {"flipped bytes in a plain file", with_bytes_flipped(plain, {0.1, 0.3, 0.6, 0.9}), std::nullopt, 3},
    };

    const bool qpdf = test::tool_available("qpdf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = test::write_file(dir, "in.pdf", c.bytes);
        const QString saved = dir.filePath("out.pdf");
        const Outcome o = run_bounded(path, saved);
        ASSERT_FALSE(o.hung);
        ASSERT_FALSE(o.crashed);
        if (c.pages) {
            EXPECT_EQ(o.error, QByteArray());
            EXPECT_EQ(o.pages, *c.pages);
            EXPECT_EQ(o.saved_pages, *c.pages);
        } else if (o.error.isEmpty()) {
            EXPECT_GT(o.pages, 0);
            EXPECT_EQ(o.saved_pages, o.pages);
        } else {
            EXPECT_TRUE(o.error.startsWith("in.pdf ")) << o.error.toStdString();
        }
        if (o.saved_pages > 0 && qpdf) {
            QByteArray out;
            const int rc = test::run_tool("qpdf", {"--check", saved}, &out);
            if (c.qpdf_worst == 0) {
                EXPECT_EQ(rc, 0) << out.toStdString();
            } else if (c.qpdf_worst == 3) {
                EXPECT_TRUE(rc == 0 || rc == 3) << out.toStdString();
            }
        }
    }
}

// The mended tree is what gets written: the saved file has every page right under the
// root, each pointing back at it, and keeps the inherited page box.
TEST(DamagedFiles, MendedPageTreeIsWrittenBackWithoutTheCycle)
{
    QTemporaryDir dir;
    const QString path = test::write_file(
        dir, "cycle.pdf",
        tree({"<< /Type /Pages /Kids [3 0 R] /Count 9 /MediaBox [0 0 300 400] >>",
              "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 3 0 R 2 0 R 5 0 R] /Count 2 >>",
              "<< /Type /Page /Parent 3 0 R /Contents 9 0 R >>", page_obj("4 0 R")}));
    auto s = PdfSession::open(path);
    ASSERT_EQ(s->page_count(), 2);
    EXPECT_EQ(s->page_size(0), QSizeF(300, 400));
    EXPECT_EQ(s->page_size(1), QSizeF(200, 200));
    s->mark_modified();
    s->save();
    // The session reads its own sound tree back without checking it again.
    EXPECT_EQ(s->page_count(), 2);
    EXPECT_EQ(s->page_size(0), QSizeF(300, 400));

    // Read back without the mending: only a sound tree gives these answers.
    QByteArray out;
    ASSERT_EQ(test::run_tool(test::mutool_path(), {"show", path, "trailer/Root/Pages"}, &out), 0);
    EXPECT_TRUE(out.contains("/Count 2")) << out.toStdString();
    EXPECT_FALSE(out.contains("/Parent")) << out.toStdString();
    const auto refs = [](const QByteArray& text) {
        QList<int> nums;
        static const QRegularExpression ref(QStringLiteral("(\\d+) 0 R"));
        for (auto it = ref.globalMatch(QString::fromLatin1(text)); it.hasNext();)
            nums << it.next().captured(1).toInt();
        return nums;
    };
    ASSERT_EQ(test::run_tool(test::mutool_path(), {"show", path, "trailer/Root/Pages/Kids"}, &out), 0);
    EXPECT_EQ(refs(out), (QList<int>{4, 5}));  // object numbers stay across a save
    for (const char* page : {"4", "5"}) {
        ASSERT_EQ(test::run_tool(test::mutool_path(), {"show", path, page}, &out), 0);
        EXPECT_TRUE(out.contains("/Parent 2 0 R")) << out.toStdString();
    }
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}, &out), 0) << out.toStdString();
    }
}
