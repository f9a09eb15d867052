/*
 * Checks what a session reports about a PDF and what it stores when the metadata is changed, using
 * small files built in memory. A builder lays out numbered objects, the fixture writes them to a
 * temporary folder and opens them as a session, and the tests compare the results with fixed
 * texts. Those texts are in US English, so the fixture sets the default locale before each test
 * and puts the system's back afterwards. Edited metadata is also read from a written and reopened
 * copy, not just from the session.
 */
#include "core/document/session.h"
#include "pdf_builder.h"
#include "core/document/properties.h"
#include "core/mupdf/document.h"

#include <QDateTime>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Pages of the given sizes; page i uses font object fonts[i % fonts.size()].
QByteArray pdf_with(const QList<QSizeF>& sizes, int rotate_first, const QByteArray& info,
                    const QList<QByteArray>& base_fonts, int font_switch_page = -1)
{
    // 1 catalog, 2 pages, 3 info, 4.. fonts, then pages.
    QList<QByteArray> objs = {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>", "", info};
    for (const QByteArray& f : base_fonts)
        objs << "<< /Type /Font /Subtype /Type1 /BaseFont /" + f + " >>";
    // An object's number is its place in the list plus one. With two fonts the list holds five
    // objects here, so the pages start at 6.
    const int first_page = int(objs.size()) + 1;
    QByteArray kids;
    for (int i = 0; i < sizes.size(); ++i) {
        kids += QByteArray::number(first_page + i) + " 0 R ";
        // Without a switch page every page uses object 4, the first font. With one, pages from
        // that zero-based index on use object 5, so the caller must then pass at least two fonts.
        const int font = (font_switch_page >= 0 && i >= font_switch_page) ? 5 : 4;
        // The form all pages share is appended after the last page, so its number is known in
        // advance: with two fonts and 250 pages it is 6 + 250 = 256.
        objs << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(sizes[i].width()) + " " +
                    QByteArray::number(sizes[i].height()) + "] /Rotate " +
                    QByteArray::number(i == 0 ? rotate_first : 0) + " /Resources << /Font << /F1 " +
                    QByteArray::number(font) + " 0 R >> /XObject << /X1 " +
                    QByteArray::number(first_page + int(sizes.size())) + " 0 R >> >> >>";
    }
    // The page tree can be written only once the page numbers are known; the empty entry at the
    // start kept its place as object 2.
    objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(sizes.size()) + " >>";
    // A form drawn by every page, with a font of its own and no /BaseFont on another.
    objs << "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /Font << /FormFont << /Type /Font "
            "/Subtype /Type3 >> /F2 << /BaseFont /QWERTY+Inner-Bold >> >> >> /Length 0 >>\nstream\n\nendstream";
    return test::pdf_from_objects(objs, "/Info 3 0 R");
}

class Properties : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    std::unique_ptr<PdfSession> open(const QByteArray& pdf)
    {
        return PdfSession::open(test::write_file(dir_, "in.pdf", pdf));
    }
    // As a member of the fixture the folder outlives the sessions, which are locals of the test
    // bodies.
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(Properties, DatesAndPageSizes)
{
    // Missing parts fall back to January, the first and midnight, a lone trailing digit is
    // dropped, and a zone offset doesn't shift the time shown. Text that gives no valid date, such
    // as month 13, hour 30 or a two-digit year, comes back as stored.
    const QList<std::pair<QString, QString>> dates = {
        {"D:2024", "Jan 01, 2024 12:00 AM"},
        {"D:20240305140700", "Mar 05, 2024 02:07 PM"},
        {"D:20240305140700+05'30'", "Mar 05, 2024 02:07 PM"},
        {"D:202403051", "Mar 05, 2024 12:00 AM"},
        {"D:20241305", "D:20241305"},
        {"D:2024022930", "D:2024022930"},
        {"D:20240229", "Feb 29, 2024 12:00 AM"},
        {"Tuesday", "Tuesday"},
        {"D:24", "D:24"},
        {"", ""},
    };
    for (const auto& [stored, shown] : dates)
        EXPECT_EQ(format_pdf_date(stored), shown) << stored.toStdString();

    // Sizes are in points, 72 to the inch, so 612 × 792 gives 8.50 × 11.00. A paper name tolerates
    // small rounding, as 841.9 × 595.3 shows, and a size without a match, here including Legal on
    // its side, gets no name.
    const QList<std::pair<QSizeF, QString>> sizes = {
        {{595.28, 841.89}, QString::fromUtf8("8.27 × 11.69 in (A4)")},
        {{612, 792}, QString::fromUtf8("8.50 × 11.00 in (Letter)")},
        {{792, 612}, QString::fromUtf8("11.00 × 8.50 in (Letter (landscape))")},
        {{841.9, 595.3}, QString::fromUtf8("11.69 × 8.27 in (A4 (landscape))")},
        {{612, 1008}, QString::fromUtf8("8.50 × 14.00 in (Legal)")},
        {{1008, 612}, QString::fromUtf8("14.00 × 8.50 in")},
        {{100, 50}, QString::fromUtf8("1.39 × 0.69 in")},
    };
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(page_size_text(size), text);
}

TEST_F(Properties, FactsOfAFile)
{
    // The second font begins at index 200, which is page 201, and the expected list leaves it out:
    // fonts found only past the first 200 pages aren't reported.
    QList<QSizeF> sizes(250, QSizeF(612, 792));
    const QByteArray pdf = pdf_with(sizes, 90,
                                    "<< /Title (T) /Producer (Prod 1.0) /Creator <FEFF00C9> "
                                    "/CreationDate (D:2024) /ModDate (D:20240305140700Z) >>",
                                    {"ABCDEF+Helvetica", "Courier"}, 200);
    auto s = open(pdf);
    // The font list also covers forms the pages draw. Subset prefixes such as "ABCDEF+" are cut
    // off, and a font with no /BaseFont goes by its resource name, FormFont.
    const Facts f = facts(*s);
    EXPECT_EQ(f.file, s->path());
    EXPECT_EQ(f.file_size, pdf.size());
    EXPECT_EQ(f.pages, 250);
    EXPECT_EQ(f.page_size, QString::fromUtf8("11.00 × 8.50 in (Letter (landscape))"));  // rotated 90
    EXPECT_EQ(f.pdf_version, "PDF 1.7");
    EXPECT_EQ(f.producer, "Prod 1.0");
    EXPECT_EQ(f.creator, QString::fromUtf8("É"));
    EXPECT_EQ(f.created, "Jan 01, 2024 12:00 AM");
    EXPECT_EQ(f.modified, "Mar 05, 2024 02:07 PM");
    EXPECT_FALSE(f.is_protected);
    EXPECT_FALSE(f.is_signed);
    EXPECT_FALSE(f.has_forms);  // an empty field list
    // Courier is used only from page 201 on.
    EXPECT_EQ(f.fonts, (QStringList{"FormFont", "Helvetica", "Inner-Bold"}));
}

TEST_F(Properties, SettingOnlyTheTitleKeepsTheRest)
{
    auto s = open(pdf_with({QSizeF(612, 792)}, 0,
                           "<< /Title (Old) /Author (Ann) /Subject (S) /Keywords (k1, k2) /Producer (P) >>",
                           {"Helvetica"}));
    EXPECT_EQ(get_metadata(*s), (QMap<QString, QString>{
                                    {"title", "Old"}, {"author", "Ann"}, {"subject", "S"}, {"keywords", "k1, k2"}}));
    // The stored stamp has whole seconds only, so it can lie slightly before the moment of the
    // call; two seconds of slack on both sides absorb that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    // The producer isn't among the editable keys: the value passed here must be dropped, and the
    // stored "P" is checked below.
    set_metadata(*s, {{"title", QString::fromUtf8("Nouveau titre é")}, {"producer", "ignored"}});
    EXPECT_TRUE(s->is_modified());

    const mupdf::Document again = mupdf::Document::open_bytes(s->doc().write({.garbage = 3}));
    const mupdf::Obj info = again.trailer().get("Info").resolve();
    EXPECT_EQ(info.get("Title").text(), QString::fromUtf8("Nouveau titre é"));
    EXPECT_EQ(info.get("Author").text(), "Ann");
    EXPECT_EQ(info.get("Subject").text(), "S");
    EXPECT_EQ(info.get("Keywords").text(), "k1, k2");
    EXPECT_EQ(info.get("Producer").text(), "P");
    const QString mod = info.get("ModDate").text();
    // Sixteen characters are "D:" and fourteen digits with no zone, so the parse below reads the
    // stamp as local time, comparable with the current time.
    ASSERT_EQ(mod.size(), 16) << mod.toStdString();
    EXPECT_TRUE(mod.startsWith("D:"));
    const QDateTime stamped = QDateTime::fromString(mod.mid(2), "yyyyMMddHHmmss");
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, QDateTime::currentDateTime().addSecs(2));
}

TEST_F(Properties, DocumentWithoutInfo)
{
    auto s = open(test::numbered_pdf(1));
    EXPECT_EQ(get_metadata(*s).value("title"), "");
    EXPECT_EQ(facts(*s).created, "");
    // Setting a value must also work when there is no information dictionary to change yet, and
    // must not invent a title.
    set_metadata(*s, {{"author", "Bo"}});
    EXPECT_EQ(get_metadata(*s).value("author"), "Bo");
    EXPECT_EQ(get_metadata(*s).value("title"), "");
}
