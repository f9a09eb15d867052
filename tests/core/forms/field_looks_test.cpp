// What a filled field shows, read back from the saved file by other readers: passwords show
// only dots and are never stored, stale looks of forms that ask readers to draw their fields
// are drawn from the values, dropdowns show their display texts, the /DA font and the down
// look are kept, and values in any script read back letter for letter.
#include "core/editing/bidi_text.h"
#include "core/forms/fields.h"
#include "form_fixture.h"
#include "producers.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;

namespace {

const QByteArray STALE_LOOK = "/Tx BMC BT /Helv 12 Tf 2 5 Td (OLD VALUE) Tj ET EMC";

QByteArray look_stream(const QByteArray& content)
{
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 200 20] /Resources << /Font << /Helv 5 0 R >> >> /Length " +
           QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
}

// A form that asks readers to draw its fields: "pw" (password), "note" (Courier, whose stored
// normal and down looks still show an old value), "country" (dropdown France=FR, Germany=DE,
// holding DE, no look) and "title" (Times-Bold through the form's own resources).
QByteArray looks_form(const QByteArray& password_extra = {})
{
    // The look another program drew for a stored password, in clear.
    const QByteArray shown_password = look_stream("/Tx BMC BT /Helv 10 Tf 2 5 Td (Hunter2Secret) Tj ET EMC");
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R 13 0 R", "10 0 R 11 0 R 12 0 R 13 0 R");
    o[4] = "<< /Fields [10 0 R 11 0 R 12 0 R 13 0 R] /DR << /Font << /Helv 5 0 R /TiBo 16 0 R >> >> "
           "/DA (/Helv 0 Tf 0 g) /NeedAppearances true >>";
    const QByteArray w = "/Type /Annot /Subtype /Widget /F 4 /P 3 0 R ";  // printed, as most producers mark them
    o[10] = "<< " + w + "/FT /Tx /Ff 8192 /T (pw) /Rect [100 740 300 760] /DA (/Helv 10 Tf 0 g) " + password_extra +
            " >>";
    o[11] = "<< " + w + "/FT /Tx /T (note) /Rect [100 700 300 720] /DA (/Cour 11 Tf 0 g) /V (NEW VALUE) "
                        "/AP << /N 14 0 R /D 15 0 R >> >>";
    o[12] = "<< " + w + "/FT /Ch /Ff 131072 /T (country) /Rect [100 660 300 680] /DA (/Helv 10 Tf 0 g) "
                        "/Opt [[(FR) (France)] [(DE) (Germany)]] /V (DE) >>";
    o[13] = "<< " + w + "/FT /Tx /T (title) /Rect [100 620 300 640] /DA (/TiBo 10 Tf 0 g) >>";
    o[14] = look_stream(STALE_LOOK);
    o[15] = look_stream(STALE_LOOK);
    o[16] = "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>";
    o[17] = shown_password;
    return test::objects_pdf(o);
}

QString read_back(const QString& program, const QStringList& args)
{
    QByteArray out;
    if (test::run_tool(program, args, &out) != 0)
        return QStringLiteral("(%1 failed)").arg(program);
    return QString::fromUtf8(out);
}

QString pdftotext(const QString& pdf) { return read_back("pdftotext", {pdf, "-"}); }
QString mutool_text(const QString& pdf) { return read_back(test::mutool_path(), {"draw", "-q", "-F", "txt", pdf}); }
QString gs_text(const QString& pdf)
{
    return read_back("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=txtwrite", "-sOutputFile=-", pdf});
}

// The file as qpdf writes it with every stream uncompressed.
QByteArray plain_bytes(const QTemporaryDir& dir, const QString& pdf)
{
    const QString out = dir.filePath("plain.pdf");
    if (test::run_tool("qpdf", {"--qdf", "--object-streams=disable", pdf, out}) > 2)
        return {};
    return test::read_file(out);
}

// Every spelling a secret could take in a file: as it is, in UTF-16, in hexadecimal.
bool holds_secret(const QByteArray& bytes, const QString& secret)
{
    QByteArray utf16;
    for (const QChar c : secret)
        utf16 += char(c.unicode() >> 8), utf16 += char(c.unicode() & 0xff);
    return bytes.contains(secret.toUtf8()) || bytes.contains(utf16) ||
           bytes.toLower().contains(secret.toUtf8().toHex()) || bytes.toLower().contains(utf16.toHex());
}

}  // namespace

// A typed password, and one another program stored in the file with a look that shows it:
// neither reaches the saved file, and the field shows dots that say nothing of its length.
TEST(FieldLooks, PasswordsAreNeverDrawnNorStored)
{
    if (const QString tool = test::missing_tool({"qpdf", "pdftotext", "gs"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the saved form back";
    const QString secret = QStringLiteral("Hunter2Secret");
    struct Case {
        const char* name;
        QByteArray extra;
    };
    const QList<Case> cases{
        {"typed", {}},
        {"stored by another program", "/V (Hunter2Secret) /AP << /N 17 0 R >>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FormFile form(looks_form(c.extra));
        PdfSession& s = *form.session;
        if (c.extra.isEmpty()) {
            EXPECT_EQ(get_field(s, "pw").value, FieldValue(QString()));
            set_field_value(s, "pw", secret);
        } else {
            ASSERT_TRUE(mutool_text(form.path).contains(secret)) << "the file as it came shows it";
            EXPECT_EQ(get_field(s, "pw").value, FieldValue(PASSWORD_MASK)) << "read as held, never as it is";
            EXPECT_EQ(hide_stored_passwords(s), 1);
            show_stored_values(s);  // as the form opens
            EXPECT_FALSE(s.is_modified());
        }
        const FormField field = get_field(s, "pw");
        EXPECT_TRUE(field.password);
        EXPECT_EQ(field.value, FieldValue(PASSWORD_MASK));
        EXPECT_FALSE(form.obj(10).get("V"));

        const QString saved = form.save_and_reopen();
        EXPECT_EQ(get_field(*form.session, "pw").value, FieldValue(PASSWORD_MASK));
        const QByteArray bytes = plain_bytes(form.dir, saved);
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_FALSE(holds_secret(bytes, secret));
        for (const QString& text : {pdftotext(saved), gs_text(saved), mutool_text(saved)}) {
            EXPECT_FALSE(text.contains(QLatin1String("Hunter"))) << text.toStdString();
            EXPECT_TRUE(text.contains(PASSWORD_MASK)) << text.toStdString();
        }

        // Emptied, it shows nothing and reads back empty.
        set_field_value(*form.session, "pw", QString());
        EXPECT_EQ(get_field(*form.session, "pw").value, FieldValue(QString()));
        EXPECT_FALSE(pdftotext(form.save_and_reopen("emptied.pdf")).contains(QChar(0x2022)));
    }
}

// While the form asks readers to draw its fields, every text and choice widget is drawn from
// its value before the request goes: as the form opens, and when another field is filled.
TEST(FieldLooks, StaleLooksAreDrawnFromTheValues)
{
    if (const QString tool = test::missing_tool({"pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the saved form back";
    const QList<std::pair<const char*, std::function<void(PdfSession&)>>> paths{
        {"opening", [](PdfSession& s) { show_stored_values(s); }},
        {"filling another field", [](PdfSession& s) { set_field_value(s, "title", QStringLiteral("Dr")); }},
    };
    for (const auto& [name, act] : paths) {
        SCOPED_TRACE(name);
        test::FormFile form(looks_form());
        act(*form.session);
        EXPECT_FALSE(form.session->doc().catalog().get("AcroForm").get("NeedAppearances"));
        const QString saved = form.save_and_reopen();
        for (const QString& text : {pdftotext(saved), mutool_text(saved)}) {
            EXPECT_TRUE(text.contains(QLatin1String("NEW VALUE"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QLatin1String("OLD VALUE"))) << text.toStdString();
            EXPECT_TRUE(text.contains(QLatin1String("Germany"))) << text.toStdString();
        }
    }
}

// A dropdown's look shows the display text of its choice; its value stays the export value.
TEST(FieldLooks, DropdownsShowTheDisplayTextOfTheirChoice)
{
    if (const QString tool = test::missing_tool({"pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the saved form back";
    test::FormFile form(looks_form());
    set_field_value(*form.session, "country", QStringLiteral("FR"));
    const QString saved = form.save_and_reopen();
    EXPECT_EQ(get_field(*form.session, "country").value, FieldValue(QStringLiteral("FR")));
    const QString text = pdftotext(saved);
    EXPECT_TRUE(text.contains(QLatin1String("France"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("\\bFR\\b")))) << text.toStdString();
}

// The font the /DA names draws the value (by its resource name, or by the base font of the
// form's resources), the nearest installed face where the standard one lacks letters, and a
// down look is drawn anew rather than dropped or left showing the old value.
TEST(FieldLooks, TheFieldsOwnFontAndDownLookAreKept)
{
    if (const QString tool = test::missing_tool({"pdffonts", "pdftotext"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the saved form back";
    test::FormFile form(looks_form());
    set_field_value(*form.session, "note", QStringLiteral("Typed anew"));
    set_field_value(*form.session, "title", QStringLiteral("Prof"));
    const mupdf::Obj ap = form.obj(11).get("AP");
    ASSERT_TRUE(ap.get("D").is_stream()) << "the down look is kept";
    EXPECT_TRUE(ap.get("D").read_stream().contains("(Typed anew) Tj"));
    EXPECT_TRUE(ap.get("N").read_stream().contains("/Cour 11.000 Tf"));
    const QString saved = form.save_and_reopen();
    const QString fonts = read_back("pdffonts", {saved});
    EXPECT_TRUE(fonts.contains(QLatin1String("Courier "))) << fonts.toStdString();
    EXPECT_TRUE(fonts.contains(QLatin1String("Times-Bold "))) << fonts.toStdString();

    set_field_value(*form.session, "note", QStringLiteral("Zażółć"));
    const QString polish = form.save_and_reopen("polish.pdf");
    const QString embedded = read_back("pdffonts", {polish});
    EXPECT_TRUE(embedded.contains(QRegularExpression(QStringLiteral("\\+\\S*Mono"))))
        << "a monospaced face for a Courier field:\n" << embedded.toStdString();
    EXPECT_TRUE(pdftotext(polish).contains(QStringLiteral("Zażółć")));
}

// Values in right-to-left, Latin and Chinese script read back letter for letter in poppler,
// MuPDF and Ghostscript; Arabic is drawn joined, lam and alef as one glyph that reads back as
// both letters.
TEST(FieldLooks, ValuesInAnyScriptReadBackLetterForLetter)
{
    if (const QString tool = test::missing_tool({"pdftotext", "gs"}); !tool.isEmpty())
        GTEST_SKIP() << tool.toStdString() << " is needed to read the saved form back";
    const QStringList values{QStringLiteral("السلام عليكم"), QStringLiteral("Zażółć gęślą jaźń"),
                             QStringLiteral("你好世界")};
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        test::FormFile form(looks_form());
        set_field_value(*form.session, "title", value);
        const QString saved = form.save_and_reopen();
        QList<std::pair<const char*, QString>> read{{"pdftotext", pdftotext(saved)}, {"mutool", mutool_text(saved)}};
        // Ghostscript's text output keeps right-to-left letters in drawn order.
        if (!editing::has_right_to_left(value))
            read.append({"gs", gs_text(saved)});
        for (const auto& [reader, text] : read)
            EXPECT_TRUE(text.simplified().contains(value)) << reader << ":\n" << text.toStdString();
    }
    test::FormFile form(looks_form());
    set_field_value(*form.session, "title", values.first());
    const mupdf::Obj value_form = form.obj(13).get("AP").get("N").get("Resources").get("XObject").get("VAVIValue0");
    ASSERT_TRUE(value_form.is_stream());
    const mupdf::Obj fonts = value_form.get("Resources").get("Font");
    ASSERT_TRUE(fonts.is_dict());
    QByteArray maps;
    for (int i = 0; i < fonts.dict_len(); ++i)
        maps += fonts.value_at(i).get("ToUnicode").read_stream();
    EXPECT_TRUE(maps.contains("<06270644>")) << "lam-alef, its letters as drawn:\n" << maps.constData();
    EXPECT_FALSE(maps.contains("beginbfrange")) << maps.constData();
}
