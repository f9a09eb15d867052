// A retyped Arabic or Hebrew line of a Chromium print: drawn in the line's own family where it
// is installed, and read back as typed by poppler and MuPDF, lam-alef and all; Ghostscript,
// which keeps the drawing order of right-to-left lines (Chromium's own too), reads its letters.
#include "core/editing/line_edits.h"
#include "core/editing/text_lines.h"
#include "editing_fixtures.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace vivuruzoriz;
using namespace vivuruzoriz::editing;

namespace {

struct Retype {
    const char* script;
    const char* family;  // the page's font, installed here
    QString typed;
    QString retyped;
    QByteArray font_name;  // as pdffonts names the installed family's program
    // Its lam-alef is one glyph standing for two letters, which Ghostscript's text reading
    // can't take apart.
    bool ligatures = false;
};

// Each reader's text without the direction marks poppler puts around stretches, blanks single.
QString plain(QString text)
{
    static const QRegularExpression marks(QStringLiteral("[\u200e\u200f\u202a-\u202e\u2066-\u2069]"));
    return text.remove(marks).simplified();
}

QString reader_text(const QString& program, const QStringList& args)
{
    QByteArray out;
    if (test::run_tool(program, args, &out) != 0)
        return QStringLiteral("<%1 failed>").arg(program);
    return plain(QString::fromUtf8(out));
}

}  // namespace

TEST(RetypedRightToLeft, ReadsAsTypedInItsOwnFamily)
{
    if (const QString tool = test::missing_tool({"chromium", "pdftotext", "pdffonts", "gs", "fc-list"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " isn't installed";
    const QList<Retype> cases{
        {"Arabic", "Noto Naskh Arabic", QStringLiteral("مرحبا بكم في الاجتماع"),
         QStringLiteral("السلام عليكم للاختبار في الإدارة"), "NotoNaskhArabic"},
        {"Hebrew", "Noto Sans Hebrew", QStringLiteral("שלום רב לכולם"), QStringLiteral("צהריים טובים ופגישה נעימה"),
         "NotoSansHebrew"},
        {"Arabic in DejaVu Sans", "DejaVu Sans", QStringLiteral("مرحبا بكم في الاجتماع"),
         QStringLiteral("السلام عليكم للاختبار في الإدارة"), "DejaVuSans", true},
    };
    for (const Retype& c : cases) {
        SCOPED_TRACE(c.script);
        QByteArray families;
        test::run_tool(QStringLiteral("fc-list"), {QStringLiteral(":family=") + QLatin1String(c.family)}, &families);
        if (families.trimmed().isEmpty()) {
            ADD_FAILURE() << c.family << " isn't installed";
            continue;
        }
        QTemporaryDir dir;
        QString why;
        const QByteArray html = QByteArray("<!DOCTYPE html><html dir=\"rtl\"><head><meta charset=\"utf-8\"><style>body{font:16pt '") +
                                c.family + "'}</style></head><body><p>" + c.typed.toUtf8() + "</p></body></html>";
        const QString source = test::chromium_pdf(dir, "letter.pdf", html, &why);
        ASSERT_FALSE(source.isEmpty()) << why.toStdString();
        auto session = PdfSession::open(source);
        const std::optional<TextLine> line = test::line_with(*session, c.typed);
        ASSERT_TRUE(line) << test::all_lines(*session).toStdString();
        replace_line(*session, *line, c.retyped);
        const QString saved = dir.filePath("retyped.pdf");
        session->save_as(saved);

        EXPECT_EQ(plain(test::poppler_text(saved)), c.retyped);
        EXPECT_EQ(reader_text(test::mutool_path(), {"draw", "-q", "-F", "txt", "-o", "-", saved}), c.retyped);
        if (!c.ligatures) {
            QString drawn = reader_text("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite",
                                               "-sOutputFile=-", saved});
            std::reverse(drawn.begin(), drawn.end());
            EXPECT_EQ(drawn, c.retyped);
        }
        auto reopened = PdfSession::open(saved);
        EXPECT_TRUE(test::line_with(*reopened, c.retyped)) << test::all_lines(*reopened).toStdString();
        // Every font on the page is the line's family: the page's own copy and the one added.
        const QStringList fonts = test::poppler_fonts(saved).split('\n', Qt::SkipEmptyParts).mid(2);
        ASSERT_GE(fonts.size(), 2);
        for (const QString& font : fonts)
            EXPECT_TRUE(font.section(' ', 0, 0).contains(QLatin1String(c.font_name))) << font.toStdString();
    }
}
