// Lines that mix right-to-left letters with Latin words, numbers, brackets and other signs, as
// Chromium prints them: read in the order they were typed, retyped, saved, opened again and
// read again, by this program and by poppler.
#include "core/editing/line_edits.h"
#include "core/editing/text_lines.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "ppm.h"
#include "producers.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

struct Mixed {
    QString typed;
    QString retyped;
};

// Each line as typed, and what it is retyped to.
const QList<Mixed>& mixed_lines()
{
    static const QList<Mixed> lines{
        // Hebrew with a number and a bracketed Latin word.
        {QStringLiteral("ב־2025 (Q3)"), QStringLiteral("ב־2026 (Q4)")},
        // Hebrew with numbers, one with a decimal point, at the line's end.
        {QStringLiteral("הדוח של 2024 יצא ב־12.5"), QStringLiteral("הדוח של 2025 יצא ב־13.75")},
        // A bracketed Latin word and a full stop at the end.
        {QStringLiteral("המערכת (Linux) עובדת."), QStringLiteral("המערכת (FreeBSD) עובדת היטב.")},
        // Arabic with a Latin word and numbers.
        {QStringLiteral("إصدار Linux 6.1 متاح منذ 2023"), QStringLiteral("إصدار Linux 6.2 متاح منذ 2024")},
        // Quotation marks at the start and an exclamation mark at the end.
        {QStringLiteral("«שלום» אמר דני!"), QStringLiteral("«להתראות» אמרה דנה?")},
        // Arabic-Indic digits and a lam-alef ligature.
        {QStringLiteral("السعر ١٢٣ ريال فقط للسلام."), QStringLiteral("السعر ٤٥٦ ريال فقط للسلام!")},
        // A left-to-right line with Hebrew words and a number in brackets.
        {QStringLiteral("The word שלום (2 times) means peace."), QStringLiteral("The word שלום עולם (3 times) means peace.")},
    };
    return lines;
}

QByteArray page_of(const QStringList& lines)
{
    QByteArray html = R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { font-family: "DejaVu Sans", sans-serif; font-size: 12pt } p { margin: 0 0 14pt 0 }
</style></head><body>
)";
    for (const QString& l : lines)
        html += "<p dir=\"auto\">" + l.toUtf8() + "</p>\n";
    return html + "</body></html>";
}

// pdftotext's lines without the direction marks it puts around each stretch.
QStringList poppler_lines(const QString& pdf)
{
    static const QRegularExpression marks(QStringLiteral("[\u200e\u200f\u202a-\u202e\u2066-\u2069]"));
    QStringList out;
    for (QString l : test::poppler_text(pdf).split('\n', Qt::SkipEmptyParts)) {
        l = l.remove(marks).simplified();
        if (!l.isEmpty())
            out.append(l);
    }
    return out;
}

std::optional<TextLine> line_reading(PdfSession& s, const QString& text)
{
    for (const TextLine& l : text_lines(s, 0))
        if (l.text == text)
            return l;
    return std::nullopt;
}

using test::all_lines;

class MixedDirectionLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"pdftotext", "qpdf"})
            if (!test::tool_available(tool))
                GTEST_SKIP() << tool << " is not installed";
    }
    QTemporaryDir work;
};

// Every mixed line reads as typed from Chromium's print; retyped, saved and opened again it
// reads as the new text, in poppler too (which reads Chromium's own print of such lines with
// stretches out of place); a second retype finds the line by what it says.
TEST_F(MixedDirectionLines, RetypedLinesReadBackAsTyped)
{
    QStringList typed;
    QStringList retyped;
    for (const Mixed& m : mixed_lines()) {
        typed << m.typed;
        retyped << m.retyped;
    }
    QString why;
    const QString source = test::chromium_pdf(work, "mixed.pdf", page_of(typed), &why);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();

    auto session = PdfSession::open(source);
    for (const Mixed& m : mixed_lines()) {
        const std::optional<TextLine> l = line_reading(*session, m.typed);
        ASSERT_TRUE(l) << m.typed.toStdString() << " is read as: " << all_lines(*session).toStdString();
        replace_line(*session, *l, m.retyped);
    }
    const QString saved = work.filePath("mixed-retyped.pdf");
    session->save_as(saved);
    EXPECT_EQ(test::run_tool("qpdf", {"--check", saved}), 0);
    EXPECT_EQ(poppler_lines(saved), retyped);

    auto reopened = PdfSession::open(saved);
    for (const Mixed& m : mixed_lines()) {
        SCOPED_TRACE(m.retyped.toStdString());
        const std::optional<TextLine> l = line_reading(*reopened, m.retyped);
        ASSERT_TRUE(l) << "read as: " << all_lines(*reopened).toStdString();
        replace_line(*reopened, *l, m.typed);
        EXPECT_TRUE(line_reading(*reopened, m.typed)) << "read as: " << all_lines(*reopened).toStdString();
    }
    const QString back = work.filePath("mixed-back.pdf");
    reopened->save_as(back);
    EXPECT_EQ(poppler_lines(back), typed);
}

}  // namespace

namespace {

// A Latin line retyped in Hebrew with brackets of every kind is written in a fallback font;
// its mirrored brackets read back as typed.
TEST_F(MixedDirectionLines, BracketsWrittenInAFallbackFontReadAsTyped)
{
    auto session = test::open_page(work, "BT /F1 12 Tf 72 700 Td (Price list) Tj ET");
    const QList<TextLine> lines = text_lines(*session, 0);
    ASSERT_EQ(lines.size(), 1);
    const QString typed = QStringLiteral("מחיר (נטו) [5] <שקל>");
    replace_line(*session, lines.front(), typed);
    const QString saved = work.filePath("brackets.pdf");
    session->save_as(saved);
    auto reopened = PdfSession::open(saved);
    EXPECT_EQ(all_lines(*reopened), typed);
}

}  // namespace

namespace {

// pdffonts' rows: one a font object of the file.
int font_objects(const QString& pdf) { return int(test::poppler_fonts(pdf).count('\n')) - 2; }

// A right-to-left line rewritten again and again on a page of CID fonts draws with the page's
// own font where its glyphs have the letters, and otherwise with the fallback font the first
// rewrite added: the file holds the same fonts and hardly grows after the first rewrite.
TEST_F(MixedDirectionLines, RewritesOnACidPageAddNoFontEachTime)
{
    if (!test::tool_available("pdffonts"))
        GTEST_SKIP() << "pdffonts is not installed";
    QString why;
    const QString pdf = test::chromium_pdf(work, "cid-rtl.pdf", page_of({QStringLiteral("שלום עולם, זהו מבחן ארוך."),
                                                                         QStringLiteral("مرحبا بالعالم هذا اختبار"),
                                                                         QStringLiteral("A Latin line to retype later.")}),
                                           &why);
    if (pdf.isEmpty())
        GTEST_SKIP() << why.toStdString();
    struct Case {
        const char* what;
        QStringList steps;
        bool own = false;  // drawn with the page's font alone
    };
    const QList<Case> cases{
        // Letters the page's font has: no font is added at all.
        {"page's own letters", {QStringLiteral("עולם שלום, זהו מבחן."), QStringLiteral("זהו מבחן ארוך, שלום."),
                                QStringLiteral("שלום, זהו עולם ארוך.")},
         true},
        // Words put between others: the whole line is written again, with the page's font.
        {"Latin", {QStringLiteral("A Latin line to retype it later."), QStringLiteral("A Latin line not to retype it later."),
                   QStringLiteral("A Latin line not to retype.")},
         true},
        // Letters the page lacks bring in the fallback font once; rewrites with them use it again.
        {"new letters", {QStringLiteral("שלום עולם, זהו ניסוי קצר."), QStringLiteral("ניסוי קצר, שלום עולם."),
                         QStringLiteral("זהו ניסוי, שלום.")}},
        // Joined Arabic forms.
        {"Arabic", {QStringLiteral("مرحبا بالعالم هذا اختبار جديد"), QStringLiteral("هذا اختبار جديد مرحبا"),
                    QStringLiteral("مرحبا هذا اختبار")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = PdfSession::open(pdf);
        const QString first = c.steps.front().contains(QChar(0x0645))   ? QStringLiteral("مرحبا بالعالم هذا اختبار")
                              : c.steps.front().startsWith(QLatin1Char('A')) ? QStringLiteral("A Latin line to retype later.")
                                                                              : QStringLiteral("שלום עולם, זהו מבחן ארוך.");
        QString now = first;
        QList<qint64> sizes;
        QList<int> fonts;
        for (const QString& step : c.steps) {
            const std::optional<TextLine> l = line_reading(*session, now);
            ASSERT_TRUE(l) << now.toStdString() << " is read as: " << all_lines(*session).toStdString();
            replace_line(*session, *l, step);
            now = step;
            const QString saved = work.filePath(QStringLiteral("cid-%1.pdf").arg(sizes.size()));
            session->save_as(saved);
            sizes.append(QFileInfo(saved).size());
            fonts.append(font_objects(saved));
            // poppler may set a comma apart from its word: the letters are compared.
            EXPECT_TRUE(poppler_lines(saved).join(' ').remove(' ').contains(QString(step).remove(' ')))
                << poppler_lines(saved).join('\n').toStdString();
        }
        if (c.own) {
            EXPECT_EQ(fonts.front(), font_objects(pdf));
            EXPECT_LT(sizes.front(), QFileInfo(pdf).size() + 1500);
        }
        EXPECT_EQ(fonts.back(), fonts.front()) << test::poppler_fonts(work.filePath("cid-2.pdf")).toStdString();
        EXPECT_LT(sizes.back(), sizes.front() + 1500);
    }
}

}  // namespace

namespace {

// The dark pixels of a band of page 1 as poppler renders it at 144 dpi, cropped to their own
// bounding box.
struct Ink {
    int width = 0;
    int height = 0;
    QList<bool> on;
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && on[y * width + x]; }
};

Ink poppler_ink(const QString& pdf, double top, double bottom)
{
    const int y0 = int(top * 2);
    QByteArray out;
    if (test::run_tool("pdftoppm", {"-r", "144", "-f", "1", "-l", "1", "-y", QString::number(y0), "-H",
                                    QString::number(int(bottom * 2) - y0), "-W", "1224", "-x", "0", pdf},
                       &out) != 0)
        return {};
    const mupdf::RgbPixels px = test::read_ppm(out);
    int left = px.width, right = -1, upper = px.height, lower = -1;
    const auto dark = [&](int x, int y) {
        const auto* p = reinterpret_cast<const uchar*>(px.samples.constData()) + y * px.stride + x * 3;
        return p[0] + p[1] + p[2] < 3 * 128;
    };
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            if (dark(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                upper = std::min(upper, y);
                lower = std::max(lower, y);
            }
    Ink ink;
    if (right < 0)
        return ink;
    ink.width = right - left + 1;
    ink.height = lower - upper + 1;
    for (int y = upper; y <= lower; ++y)
        for (int x = left; x <= right; ++x)
            ink.on.append(dark(x, y));
    return ink;
}

// The share of a's dark pixels with no dark pixel of b within one pixel, the two aligned at
// their right edges and tops.
double unmatched(const Ink& a, const Ink& b)
{
    int count = 0, missed = 0;
    const int shift = b.width - a.width;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (!a.at(x, y))
                continue;
            ++count;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b.at(x + shift + dx, y + dy);
            missed += near ? 0 : 1;
        }
    return count ? double(missed) / count : 1.0;
}

// A retyped Arabic line is drawn in joined forms: poppler's picture of it matches, pixel for
// pixel within a pixel, its picture of the same words printed by Chromium in the same font.
// Letters drawn alone would be wider and shaped otherwise.
TEST_F(MixedDirectionLines, RetypedArabicInkMatchesChromiumsJoinedForms)
{
    if (!test::tool_available("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is not installed";
    const QString old_line = QStringLiteral("مرحبا بالعالم هذا اختبار");
    const QString new_line = QStringLiteral("مرحبا بالعالم هذا امتحان جديد للسلام");
    QString why;
    const QString source = test::chromium_pdf(work, "arabic.pdf", page_of({old_line}), &why);
    if (source.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString reference = test::chromium_pdf(work, "arabic-reference.pdf", page_of({new_line}), &why);
    ASSERT_FALSE(reference.isEmpty()) << why.toStdString();

    auto session = PdfSession::open(source);
    const std::optional<TextLine> line = line_reading(*session, old_line);
    ASSERT_TRUE(line) << all_lines(*session).toStdString();
    replace_line(*session, *line, new_line);
    const QString saved = work.filePath("arabic-retyped.pdf");
    session->save_as(saved);
    const QString family = line->font.mid(line->font.indexOf('+') + 1);
    if (!test::poppler_fonts(saved).contains(QStringLiteral("+") + family + ' ')) {
        // Not drawn in the font Chromium chose; pictures of two fonts don't compare.
        for (const QString& row : test::poppler_fonts(saved).split('\n'))
            if (row.contains(QStringLiteral("CID TrueType")) && !row.contains(family))
                GTEST_SKIP() << "the fallback font here is not " << family.toStdString();
    }

    auto reopened = PdfSession::open(saved);
    const std::optional<TextLine> ours = line_reading(*reopened, new_line);
    ASSERT_TRUE(ours) << all_lines(*reopened).toStdString();
    auto printed = PdfSession::open(reference);
    const std::optional<TextLine> theirs = line_reading(*printed, new_line);
    ASSERT_TRUE(theirs) << all_lines(*printed).toStdString();
    const Ink a = poppler_ink(saved, ours->rect.top() - 4, ours->rect.bottom() + 4);
    const Ink b = poppler_ink(reference, theirs->rect.top() - 4, theirs->rect.bottom() + 4);
    ASSERT_GT(b.width, 100);
    EXPECT_NEAR(a.width, b.width, 3);
    EXPECT_NEAR(a.height, b.height, 2);
    EXPECT_LT(unmatched(a, b), 0.03);
    EXPECT_LT(unmatched(b, a), 0.03);

    // The same words with every letter forced alone (a zero-width non-joiner between letters)
    // don't pass for joined ones.
    QString alone;
    for (const QChar c : new_line)
        alone += c.isSpace() ? QString(c) : QString(c) + QChar(0x200c);
    const QString isolated = test::chromium_pdf(work, "arabic-isolated.pdf", page_of({alone}), &why);
    ASSERT_FALSE(isolated.isEmpty()) << why.toStdString();
    const Ink c = poppler_ink(isolated, theirs->rect.top() - 4, theirs->rect.bottom() + 4);
    EXPECT_GT(std::max(unmatched(c, b), unmatched(b, c)), 0.1);
}

}  // namespace
