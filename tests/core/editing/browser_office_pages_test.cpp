// Editing pages printed by Chromium (CID TrueType fonts, ICC pictures, CSS columns) and set by
// LibreOffice in its Liberation fonts, read back by poppler: columns stay apart, a line with
// letters from a fallback font stays one line, pictures keep their colour space, and fonts an
// edit added are used again.
#include "core/editing/line_edits.h"
#include "core/editing/page_images.h"
#include "core/mupdf/rgba_pictures.h"
#include "core/text/words.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "poppler_words.h"
#include "producer_suite.h"
#include "producers.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

// One word as poppler places it on page 1.
using test::PlacedWord;
using test::poppler_words;

// The words whose box starts right of x.
QList<PlacedWord> right_of(const QList<PlacedWord>& words, double x)
{
    QList<PlacedWord> out;
    for (const PlacedWord& w : words)
        if (w.box.left() > x)
            out.append(w);
    return out;
}

using test::all_lines;

using test::line_with;

// pdfimages' colour column for every picture of the file, in its order.
QStringList picture_colours(const QString& pdf)
{
    QByteArray out;
    test::run_tool("pdfimages", {"-list", pdf}, &out);
    QStringList colours;
    const QStringList rows = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = 2; i < rows.size(); ++i) {
        const QStringList cells = rows[i].simplified().split(' ');
        if (cells.size() > 5)
            colours.append(cells[5]);
    }
    return colours;
}

// The objects of the file that are images, however the file stores them.
int image_objects(const QString& pdf, const QTemporaryDir& dir)
{
    const QString plain = dir.filePath("plain.pdf");
    if (test::run_tool("qpdf", {"--qdf", "--object-streams=disable", pdf, plain}) > 2)
        return -1;
    return int(QString::fromLatin1(test::read_file(plain)).count(QRegularExpression("/Subtype\\s*/Image")));
}

constexpr const char* COLUMNS_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans", sans-serif; font-size: 12pt }
.cols { column-count: 2; column-gap: 24pt; text-align: justify }
</style></head><body><div class="cols">
<p>Alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau
upsilon phi chi psi omega. The quick brown fox jumps over the lazy dog while the text carries on.</p>
<p>Second paragraph with many words to fill the other column and to make the justification visible on
every single line of this text block here, so that it flows into the second column.</p>
</div></body></html>)";

constexpr const char* COLUMNS_FODT = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
</office:font-face-decls>
<office:automatic-styles>
<style:style style:name="S1" style:family="section"><style:section-properties>
<style:columns fo:column-count="2" fo:column-gap="0.3in"/></style:section-properties></style:style>
<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:text-align="justify"/>
<style:text-properties style:font-name="Liberation Serif" fo:font-size="12pt"/></style:style>
</office:automatic-styles>
<office:body><office:text><text:section text:style-name="S1" text:name="Columns">
<text:p text:style-name="P1">Alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi
rho sigma tau upsilon phi chi psi omega. The quick brown fox jumps over the lazy dog while the text carries on.</text:p>
<text:p text:style-name="P1">Second paragraph with many words to fill the other column and to make the
justification visible on every single line of this text block here, so that it flows well into the second
column of the section and carries on there with plenty of other words.</text:p>
</text:section></office:text></office:body></office:document>
)";

class BrowserOfficePages : public test::ProducerSuite<BrowserOfficePages> {
protected:
    BrowserOfficePages() : ProducerSuite({"pdftotext", "pdffonts", "pdfimages", "qpdf"}) {}
};

// Two justified columns set side by side: every line stays in its column, and retyping a word
// of the left one leaves each word of the right one where it was.
TEST_F(BrowserOfficePages, ARetypeInOneColumnLeavesTheOtherColumnAlone)
{
    const QList<test::Produced> cases{
        test::produced("Chromium",
                       [&](QString* why) { return test::chromium_pdf(work, "columns.pdf", COLUMNS_HTML, why); }),
        test::produced("LibreOffice",
                       [&](QString* why) { return test::libreoffice_pdf(work, "columns.fodt", COLUMNS_FODT, why); }),
    };
    for (const test::Produced& c : cases) {
        SCOPED_TRACE(c.producer);
        if (!c.made())
            continue;
        auto session = PdfSession::open(c.pdf);
        const QList<PlacedWord> before = poppler_words(c.pdf);
        const auto second = std::find_if(before.cbegin(), before.cend(),
                                         [](const PlacedWord& w) { return w.text == "Second"; });
        ASSERT_NE(second, before.cend());
        const double gutter = second->box.left() - 2;
        for (const TextLine& l : text_lines(*session, 0))
            EXPECT_TRUE(l.rect.right() < gutter || l.rect.left() > gutter - 4)
                << "a line across the gutter: " << l.text.toStdString();

        const std::optional<TextLine> theta = line_with(*session, "theta");
        ASSERT_TRUE(theta) << all_lines(*session).toStdString();
        QString retyped = theta->text;
        retyped.replace("theta", "thetas");
        replace_line(*session, *theta, retyped);
        const QString saved = save(*session, QStringLiteral("%1-retyped.pdf").arg(c.producer));
        const QList<PlacedWord> after = poppler_words(saved);
        const QList<PlacedWord> right_before = right_of(before, gutter);
        const QList<PlacedWord> right_after = right_of(after, gutter);
        ASSERT_EQ(right_after.size(), right_before.size());
        for (qsizetype i = 0; i < right_before.size(); ++i) {
            EXPECT_EQ(right_after[i].text, right_before[i].text);
            EXPECT_NEAR(right_after[i].box.left(), right_before[i].box.left(), 0.05) << right_before[i].text.toStdString();
            EXPECT_NEAR(right_after[i].box.top(), right_before[i].box.top(), 0.05) << right_before[i].text.toStdString();
        }
        EXPECT_TRUE(test::poppler_text(saved).contains("thetas")) << test::poppler_text(saved).toStdString();
        for (const TextLine& l : text_lines(*session, 0))
            EXPECT_TRUE(l.rect.right() < gutter || l.rect.left() > gutter - 4)
                << "a line across the gutter after the edit: " << l.text.toStdString();
    }
}

// A picture as Chromium prints it: an ICC-based colour space. Moved and resized it stays the
// same object; deleted, it leaves the saved file.
TEST_F(BrowserOfficePages, PicturesKeepTheirIccColoursAndADeletedOneLeavesTheFile)
{
    // 4 x 2 pixels: red, green, blue and grey, then their mirror.
    const QByteArray row = QByteArray::fromHex("ff0000ff00ff00ff0000ffff808080ff");
    QByteArray mirrored;
    for (int i = 3; i >= 0; --i)
        mirrored += row.mid(i * 4, 4);
    const QByteArray png = mupdf::encode_png({4, 2, row + mirrored});
    const QByteArray html = "<!doctype html><html><body><p>Picture below.</p><img src=\"data:image/png;base64," +
                            png.toBase64() + "\" style=\"width:160px;height:80px\"><p>After it.</p></body></html>";
    QString why;
    const QString pdf = test::chromium_pdf(work, "picture.pdf", html, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    ASSERT_EQ(picture_colours(pdf), QStringList{"icc"});
    auto session = PdfSession::open(pdf);
    QList<PageImage> images = page_images(*session, 0);
    ASSERT_EQ(images.size(), 1);
    const QRectF box = images[0].rect;
    move_image(*session, images[0], QRectF(box.left() + 30, box.top() + 40, box.width() * 1.5, box.height() * 1.5));
    images = page_images(*session, 0);
    ASSERT_EQ(images.size(), 1);
    EXPECT_NEAR(images[0].rect.left(), box.left() + 30, 0.01);
    EXPECT_NEAR(images[0].rect.width(), box.width() * 1.5, 0.01);
    const QString moved = save(*session, "moved.pdf");
    EXPECT_EQ(picture_colours(moved), QStringList{"icc"});
    EXPECT_EQ(image_objects(moved, work), 1);

    delete_image(*session, images[0]);
    EXPECT_TRUE(page_images(*session, 0).isEmpty());
    const QString deleted = save(*session, "deleted.pdf");
    EXPECT_TRUE(picture_colours(deleted).isEmpty());
    EXPECT_EQ(image_objects(deleted, work), 0);
    EXPECT_TRUE(test::poppler_text(deleted).contains("After it.")) << test::poppler_text(deleted).toStdString();
}

// Retyped words on a page of CID fonts are written with the page's own font object when its
// glyphs draw them, and with the font an earlier edit added otherwise: no edit embeds a font
// again.
TEST_F(BrowserOfficePages, RetypesOnACidFontPageAddNoFontOnceTheLettersAreThere)
{
    QString why;
    const QString pdf = test::chromium_pdf(
        work, "cid.pdf",
        "<!doctype html><html><body style=\"font-family: 'DejaVu Sans'; font-size: 12pt\">"
        "<p>The first line holds letters enough.</p><p>Another line stays here.</p>"
        "<p>A third line to retype later.</p></body></html>",
        &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString fonts_before = test::poppler_fonts(pdf);
    auto session = PdfSession::open(pdf);
    // Letters the page's subset has: nothing is embedded.
    replace_line(*session, *line_with(*session, "first line"), "The first line holds letters aplenty.");
    const QString first = save(*session, "first.pdf");
    EXPECT_EQ(test::poppler_fonts(first).toStdString(), fonts_before.toStdString());
    EXPECT_LT(QFileInfo(first).size(), QFileInfo(pdf).size() + 1500);
    EXPECT_TRUE(test::poppler_text(first).contains("The first line holds letters aplenty."));

    // A letter no font of the page has brings in the fallback font; later edits use it again.
    replace_line(*session, *line_with(*session, "Another"), "Another line stays put, \u03a9.");
    const QString second = save(*session, "second.pdf");
    const int fonts_second = int(test::poppler_fonts(second).count('\n'));
    replace_line(*session, *line_with(*session, "third"), "A third line, \u03a9 too.");
    replace_line(*session, *line_with(*session, "aplenty"), "The first line, \u03a9 again.");
    const QString third = save(*session, "third.pdf");
    EXPECT_EQ(int(test::poppler_fonts(third).count('\n')), fonts_second) << test::poppler_fonts(third).toStdString();
    const QString text = test::poppler_text(third);
    for (const char* expected : {"Another line stays put, \u03a9.", "A third line, \u03a9 too.", "The first line, \u03a9 again."})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << text.toStdString();
}

constexpr const char* RTL_HTML = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans", sans-serif; font-size: 12pt }
</style></head><body>
<p dir="rtl">שלום עולם, זהו מבחן.</p>
<p dir="rtl" lang="ar">مرحبا بالعالم هذا اختبار</p>
<p dir="rtl">גרסה 2 של Linux יצאה ב־2024.</p>
<p>The word שלום means peace.</p>
</body></html>)";

// The words poppler reads on the line whose box holds y.
QList<PlacedWord> words_at(const QList<PlacedWord>& words, double y)
{
    QList<PlacedWord> out;
    for (const PlacedWord& w : words)
        if (w.box.top() <= y && w.box.bottom() >= y)
            out.append(w);
    return out;
}

QRectF united(const QList<PlacedWord>& words)
{
    QRectF box;
    for (const PlacedWord& w : words)
        box = box.isNull() ? w.box : box.united(w.box);
    return box;
}

// pdftotext's text without the direction marks it puts around each stretch.
QString without_marks(QString text)
{
    static const QRegularExpression marks(QStringLiteral("[\u200e\u200f\u202a-\u202e\u2066-\u2069]"));
    return text.remove(marks);
}

// Hebrew and Arabic lines, also with Latin words and numbers in them, read in the order they
// were typed; retyped, poppler reads them in that order too (Chromium's own lines it reads
// here with stretches out of place), they stay on the page at their right edge, and Arabic
// letters keep their joined forms (so the line keeps its width).
TEST_F(BrowserOfficePages, RightToLeftLinesReadAndRetypeInTheirOwnOrder)
{
    QString why;
    const QString pdf = test::chromium_pdf(work, "rtl.pdf", RTL_HTML, &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    auto session = PdfSession::open(pdf);
    struct Case {
        QString line;
        QString old_word;
        QString new_word;
    };
    const QList<Case> cases{
        {QStringLiteral("שלום עולם, זהו מבחן."), QStringLiteral("מבחן"), QStringLiteral("ניסוי")},
        {QStringLiteral("مرحبا بالعالم هذا اختبار"), QStringLiteral("اختبار"), QStringLiteral("امتحان")},
        {QStringLiteral("גרסה 2 של Linux יצאה ב־2024."), QStringLiteral("2024"), QStringLiteral("2025")},
        {QStringLiteral("The word שלום means peace."), QStringLiteral("peace"), QStringLiteral("hello")},
    };
    const QList<PlacedWord> before = poppler_words(pdf);
    QStringList expected;
    QList<QRectF> boxes;
    for (const Case& c : cases) {
        const std::optional<TextLine> l = line_with(*session, c.line);
        ASSERT_TRUE(l) << c.line.toStdString() << " not in " << all_lines(*session).toStdString();
        EXPECT_EQ(l->text, c.line);
        boxes.append(l->rect);
        QString retyped = c.line;
        replace_line(*session, *l, retyped.replace(c.old_word, c.new_word));
        expected.append(retyped);
    }
    const QString saved = save(*session, "rtl-retyped.pdf");
    EXPECT_EQ(without_marks(test::poppler_text(saved)).toStdString(), expected.join('\n').toStdString());
    const QList<PlacedWord> after = poppler_words(saved);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        QString retyped = cases[i].line;
        retyped.replace(cases[i].old_word, cases[i].new_word);
        SCOPED_TRACE(retyped.toStdString());
        const std::optional<TextLine> l = line_with(*session, retyped);
        ASSERT_TRUE(l) << all_lines(*session).toStdString();
        EXPECT_EQ(l->text, retyped);
        const double y = boxes[i].center().y();
        const QRectF old_box = united(words_at(before, y));
        const QRectF new_box = united(words_at(after, y));
        if (i < 3)
            EXPECT_NEAR(new_box.right(), old_box.right(), 1.0) << "the line keeps its right edge";
        else
            EXPECT_NEAR(new_box.left(), old_box.left(), 1.0) << "the line keeps its left edge";
        EXPECT_NEAR(new_box.width(), old_box.width(), 0.15 * old_box.width());
    }
    // A second edit finds a retyped line whole.
    replace_line(*session, *line_with(*session, QStringLiteral("ניסוי")), QStringLiteral("שלום עולם."));
    const QString again = save(*session, "rtl-again.pdf");
    EXPECT_TRUE(without_marks(test::poppler_text(again)).startsWith(QStringLiteral("שלום עולם.")))
        << test::poppler_text(again).toStdString();
}

// A page of lines in which a number stands between right-to-left words and a Latin word,
// with more letters of one direction than the other; poppler reads every line of a page in
// the page's direction.
QByteArray mixed_lines_html(const QString& more)
{
    return QStringLiteral(R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans", sans-serif; font-size: 12pt }
</style></head><body>
<p dir="rtl">שוקל 5 MB</p>
<p dir="rtl">מחיר 20 USD ליחידה</p>
<p dir="rtl" lang="ar">السعر 5 MB</p>
<p>Plain Latin line.</p>
%1
</body></html>)")
        .arg(more)
        .toUtf8();
}

// The words of the page's reading order that stand on the line, as a copy gives them.
QString copied(PdfSession& s, const TextLine& line)
{
    QList<Word> words;
    for (const Word& w : page_words(s, 0))
        if (line.rect.contains(w.rect.center()))
            words.append(w);
    return selection_text(words);
}

// The same characters read either way round show alike ("MB 5" beside Hebrew may have been
// typed "5 MB"): a retyped line reads back in the order it was typed in poppler, in this
// program's lines and in a copy, on a page that reads mostly right to left and on one that
// reads mostly left to right; a second retype finds the line as typed. A line of Latin
// letters alone is written as before, with no text of its own beside its letters.
TEST_F(BrowserOfficePages, MixedDirectionLinesReadBackInTheOrderTyped)
{
    const QList<test::Produced> pages{
        test::produced("mostly right to left",
                       [&](QString* why) {
                           return test::chromium_pdf(work, "rtl-page.pdf",
                                                     mixed_lines_html("<p dir=\"rtl\">זהו מסמך ארוך בעברית עם הרבה "
                                                                      "מילים ושורות</p>"),
                                                     why);
                       }),
        test::produced("mostly left to right",
                       [&](QString* why) {
                           return test::chromium_pdf(work, "ltr-page.pdf",
                                                     mixed_lines_html("<p>This page carries a long English sentence "
                                                                      "with many more Latin letters.</p>"),
                                                     why);
                       }),
    };
    struct Step {
        QString find;
        QString first;
        QString second;
    };
    const QList<Step> steps{
        {QStringLiteral("שוקל"), QStringLiteral("שוקל 7 MB"), QStringLiteral("שוקל 12 GB")},
        {QStringLiteral("מחיר"), QStringLiteral("מחיר 25 USD ליחידה"), QStringLiteral("מחיר 30 EUR ליחידה")},
        {QStringLiteral("السعر"), QStringLiteral("السعر 9 MB"), QStringLiteral("السعر 10 KB")},
        {QStringLiteral("Plain"), QStringLiteral("Plain Latin line again."), QStringLiteral("Plain Latin line, third.")},
    };
    for (const test::Produced& page : pages) {
        SCOPED_TRACE(page.producer);
        if (!page.made())
            continue;
        auto session = PdfSession::open(page.pdf);
        for (const bool again : {false, true}) {
            SCOPED_TRACE(again ? "second retype" : "first retype");
            for (const Step& step : steps) {
                const QString from = again ? step.first : step.find;
                const std::optional<TextLine> l = line_with(*session, from);
                ASSERT_TRUE(l) << from.toStdString() << " not in " << all_lines(*session).toStdString();
                if (again) {
                    EXPECT_EQ(l->text, step.first);
                }
                replace_line(*session, *l, again ? step.second : step.first);
            }
            const QString saved = save(*session, QStringLiteral("%1-%2.pdf").arg(page.producer).arg(int(again)));
            const QStringList read = without_marks(test::poppler_text(saved)).split('\n');
            auto reopened = PdfSession::open(saved);
            for (const Step& step : steps) {
                const QString typed = again ? step.second : step.first;
                SCOPED_TRACE(typed.toStdString());
                EXPECT_TRUE(read.contains(typed)) << read.join(" | ").toStdString();
                const std::optional<TextLine> own = line_with(*reopened, typed);
                ASSERT_TRUE(own) << all_lines(*reopened).toStdString();
                EXPECT_EQ(own->text, typed);
                EXPECT_EQ(copied(*reopened, *own), typed);
            }
            QByteArray plain;
            test::run_tool("qpdf", {"--qdf", "--object-streams=disable", saved, "-"}, &plain);
            EXPECT_EQ(plain.count("/ActualText"), 3) << "the Latin line has no text of its own";
        }
    }
}

QByteArray office_text(const QString& family)
{
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls><style:font-face style:name="F" svg:font-family="'%1'"/></office:font-face-decls>
<office:automatic-styles><style:style style:name="P1" style:family="paragraph">
<style:text-properties style:font-name="F" fo:font-size="11pt"/></style:style></office:automatic-styles>
<office:body><office:text>
<text:p text:style-name="P1">The quick data handling plan.</text:p>
<text:p text:style-name="P1">Second paragraph stays.</text:p>
</office:text></office:body></office:document>
)")
        .arg(family)
        .toUtf8();
}

// Letters a line's font lacks come from a fallback font of other widths; whatever the line's
// own font, the line stays one line for every later edit and reads back as typed.
TEST_F(BrowserOfficePages, FallbackLettersKeepAnOfficeLineOneLine)
{
    for (const QString family : {"Liberation Mono", "Liberation Serif", "Liberation Sans", "DejaVu Sans",
                                 "DejaVu Sans Mono"}) {
        SCOPED_TRACE(family.toStdString());
        QString why;
        const QString pdf = test::libreoffice_pdf(work, QString(family).remove(' ') + ".fodt", office_text(family), &why);
        if (pdf.isEmpty()) {
            ADD_FAILURE() << why.toStdString();
            continue;
        }
        if (!test::poppler_fonts(pdf).contains(QString(family).remove(' ')))
            continue;  // not installed here: LibreOffice chose another font
        auto session = PdfSession::open(pdf);
        const QStringList steps{QStringLiteral("The \u201cquick\u201d data handling plan."),
                                QStringLiteral("The \u201cquick\u201d data \u2018handling\u2019 plan."),
                                QStringLiteral("The \u201cquick\u201d data \u2018handling\u2019 plans."),
                                QStringLiteral("A \u201cquick\u201d data \u2018handling\u2019 plans.")};
        QString now = QStringLiteral("The quick data handling plan.");
        for (const QString& step : steps) {
            const std::optional<TextLine> l = line_with(*session, now);
            ASSERT_TRUE(l && l->text == now) << now.toStdString() << " is not one line: " << all_lines(*session).toStdString();
            replace_line(*session, *l, step);
            now = step;
        }
        const std::optional<TextLine> last = line_with(*session, now);
        ASSERT_TRUE(last && last->text == now) << all_lines(*session).toStdString();
        const QString saved = save(*session, QString(family).remove(' ') + "-quoted.pdf");
        EXPECT_TRUE(test::poppler_text(saved).contains(now)) << test::poppler_text(saved).toStdString();
    }
}

}  // namespace
