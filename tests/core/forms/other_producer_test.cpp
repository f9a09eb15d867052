// Forms written by other programs (tests/fixtures/application_form.pdf, made with ReportLab,
// and a pdflatex form made in the test): filled through the core and read back by qpdf and
// poppler.
#include "core/forms/fields.h"
#include "core/forms/flatten.h"
#include "form_fixture.h"
#include "ppm.h"
#include "producers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;

namespace {

// fullname -> (value, appearance state) as qpdf reads the saved file.
QMap<QString, QPair<QString, QString>> qpdf_fields(const QString& file)
{
    QByteArray out;
    if (test::run_tool("qpdf", {"--json", "--json-key=acroform", file}, &out) != 0)
        return {};
    QMap<QString, QPair<QString, QString>> fields;
    for (const QJsonValue& f : QJsonDocument::fromJson(out)["acroform"]["fields"].toArray()) {
        const QJsonObject o = f.toObject();
        const QString value = o["value"].isArray() ? o["value"].toVariant().toStringList().join('|') : o["value"].toString();
        fields.insert(o["fullname"].toString() + "@" + o["annotation"].toObject()["object"].toString(),
                      {value, o["annotation"].toObject()["appearancestate"].toString()});
    }
    return fields;
}

}  // namespace

TEST(FormsFromElsewhere, FilledValuesReachOtherReaders)
{
    test::FormFile form(test::read_file(VIVURUZORIZ_FIXTURES "/application_form.pdf"));
    PdfSession& s = *form.session;
    QStringList listed;
    for (const FormField& f : list_fields(s))
        listed << f.name + ":" + kind_value(f.kind);
    EXPECT_EQ(listed, QStringList({"applicant:text", "subscribe:checkbox", "size:radio", "colour:combo", "days:list"}));
    const FormField size = get_field(s, "size");
    ASSERT_EQ(size.widgets.size(), 2);
    EXPECT_EQ(size.value, FieldValue(QString("large")));
    EXPECT_EQ(get_field(s, "colour").options, QStringList({"Red", "g", "Blue"}));
    EXPECT_EQ(get_field(s, "colour").labels, QStringList({"Red", "Green", "Blue"}));

    set_field_value(s, "applicant", QString("Jo (Smith) \\ Co"));
    set_field_value(s, "subscribe", true);
    set_field_value(s, "size", QString("small"));
    set_field_value(s, "colour", QString("Blue"));
    set_field_value(s, "days", QStringList({"Wed", "Mon"}));
    const QString saved = form.save_and_reopen();
    EXPECT_EQ(get_field(*form.session, "days").value, FieldValue(QStringList({"Wed", "Mon"})));
    EXPECT_EQ(get_field(*form.session, "size").value, FieldValue(QString("small")));

    if (!test::tool_available("qpdf") || !test::tool_available("pdftotext"))
        GTEST_SKIP() << "qpdf and pdftotext are needed to read the filled form back";
    QByteArray out;
    EXPECT_EQ(test::run_tool("qpdf", {"--check", saved}, &out), 0) << out.constData();
    const auto fields = qpdf_fields(saved);
    QStringList seen;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        seen << it.key().section('@', 0, 0) + "=" + it.value().first + "/" + it.value().second;
    EXPECT_TRUE(seen.contains("applicant=u:Jo (Smith) \\ Co/")) << seen.join("\n").toStdString();
    EXPECT_TRUE(seen.contains("subscribe=/Yes//Yes")) << seen.join("\n").toStdString();
    EXPECT_TRUE(seen.contains("size=/small//small")) << seen.join("\n").toStdString();
    EXPECT_TRUE(seen.contains("size=/small//Off")) << seen.join("\n").toStdString();
    EXPECT_TRUE(seen.contains("colour=u:Blue/")) << seen.join("\n").toStdString();
    ASSERT_EQ(test::run_tool("pdftotext", {saved, "-"}, &out), 0);
    EXPECT_TRUE(out.contains("Jo (Smith) \\ Co")) << out.constData();

    // The flattened copy has no form left, and its text still shows the values.
    EXPECT_EQ(flatten_forms(*form.session), 6);
    const QString flat = form.save_and_reopen("flat.pdf");
    EXPECT_EQ(test::run_tool("qpdf", {"--check", flat}, &out), 0) << out.constData();
    ASSERT_EQ(test::run_tool("qpdf", {"--json", "--json-key=acroform", flat}, &out), 0);
    EXPECT_TRUE(out.contains("\"hasacroform\": false")) << out.constData();
    ASSERT_EQ(test::run_tool("pdftotext", {flat, "-"}, &out), 0);
    EXPECT_TRUE(out.contains("Jo (Smith) \\ Co")) << out.constData();
    EXPECT_TRUE(out.contains("Blue")) << out.constData();
    EXPECT_TRUE(out.contains("Wed")) << out.constData();
}

namespace {

// A pdflatex (hyperref) form: five multi-line fields, a check box and an editable dropdown.
// hyperref leaves the drawing to the reader: /NeedAppearances true, an empty dictionary as
// the check box's on look, no looks for the text fields.
const QByteArray HYPERREF_FORM = R"(\documentclass{article}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\noindent\TextField[name=latin,multiline=true,width=9cm,height=2.4cm]{Latin}\par\vspace{8mm}
\noindent\TextField[name=polish,multiline=true,width=9cm,height=2.4cm]{Polish}\par\vspace{8mm}
\noindent\TextField[name=russian,multiline=true,width=9cm,height=2.4cm]{Russian}\par\vspace{8mm}
\noindent\TextField[name=greek,multiline=true,width=9cm,height=2.4cm]{Greek}\par\vspace{8mm}
\noindent\TextField[name=japanese,multiline=true,width=9cm,height=2.4cm]{Japanese}\par\vspace{8mm}
\noindent\CheckBox[name=agree,width=1.2em,height=1.2em]{Agree}\par\vspace{4mm}
\noindent\ChoiceMenu[combo,edit=true,name=city,width=4cm]{City}{Paris,Rome}
\end{Form}
\end{document}
)";

struct Word {
    QRectF box;
    QString text;
};

// The words pdftotext -bbox finds on the first page, in points from the top-left.
QList<Word> poppler_words(const QString& pdf)
{
    QByteArray out;
    const QString html = pdf + ".html";
    if (test::run_tool("pdftotext", {"-bbox", "-f", "1", "-l", "1", pdf, html}, &out) != 0)
        return {};
    static const QRegularExpression word(
        QStringLiteral(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<Word> words;
    const QString text = QString::fromUtf8(test::read_file(html));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        words.append({QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                             QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                      m.captured(5)});
    }
    return words;
}

// Dark, not red, pixels of a 72 dpi poppler render inside the rectangle (points from the
// top-left), the outer 2 points left out for the field's frame.
int ink_inside(const mupdf::RgbPixels& px, const FieldRect& r)
{
    int ink = 0;
    for (int y = int(r.y0) + 2; y < int(r.y1) - 2; ++y)
        for (int x = int(r.x0) + 2; x < int(r.x1) - 2; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(px.samples.constData()) + y * px.stride + x * 3;
            if (p[0] < 110 && p[1] < 110 && p[2] < 110)
                ++ink;
        }
    return ink;
}

}  // namespace

// Values in several scripts sit inside their multi-line boxes, first line included; a check
// box set on is drawn on; both in poppler after the save and after flattening, and the
// flattened page keeps no font that only the form's own drawing used.
TEST(FormsFromElsewhere, HyperrefFormDrawsItsValuesInsideTheBoxes)
{
    for (const char* tool : {"pdftotext", "pdftoppm", "pdffonts"})
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool << " is needed to see how poppler draws the form";
    QTemporaryDir dir;
    QString why;
    const QString made = test::latex_pdf(dir, QStringLiteral("hyperref_form"), HYPERREF_FORM, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    test::FormFile form(test::read_file(made));
    const QMap<QString, QString> values{
        {"latin", "First line Lodz"},        {"polish", "First line Łódź"}, {"russian", "First line Иван"},
        {"greek", "First line Αθήνα"}, {"japanese", "First line 東京"},
    };
    for (auto it = values.begin(); it != values.end(); ++it)
        set_field_value(*form.session, it.key(), it.value() + "\nSecond line\nThird line");
    set_field_value(*form.session, "agree", true);
    set_field_value(*form.session, "city", QStringLiteral("東京"));

    const auto check = [&](const QString& pdf, const char* when) {
        SCOPED_TRACE(when);
        test::FormFile read(test::read_file(made));  // the boxes as the producer placed them
        const QList<Word> words = poppler_words(pdf);
        ASSERT_FALSE(words.isEmpty());
        for (auto it = values.begin(); it != values.end(); ++it) {
            const FieldRect r = get_field(*read.session, it.key()).widgets.first().rect;
            const QRectF box(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1));
            QStringList inside;
            std::optional<QRectF> first;
            std::optional<QRectF> second;
            for (const Word& w : words)
                if (w.box.center().x() > box.left() && w.box.center().x() < box.right() &&
                    w.box.center().y() > box.top() - 30 && w.box.center().y() < box.bottom() + 30) {
                    inside << w.text;
                    if (w.text == "First")
                        first = w.box;
                    if (w.text == "Second")
                        second = w.box;
                }
            ASSERT_TRUE(first && second) << it.key().toStdString() << ": " << inside.join(' ').toStdString();
            EXPECT_GE(first->top(), box.top() - 0.5) << it.key().toStdString();
            EXPECT_LE(second->bottom(), box.bottom()) << it.key().toStdString();
            EXPECT_NEAR(second->top() - first->top(), 12, 3) << it.key().toStdString() << ": one line apart";
            EXPECT_TRUE(inside.join("").contains(it.value().section(' ', 2))) << inside.join(' ').toStdString();
        }
        QByteArray out;
        const QString root = dir.filePath(QString::fromLatin1(when));
        ASSERT_EQ(test::run_tool("pdftoppm", {"-r", "72", "-f", "1", "-singlefile", pdf, root}, &out), 0) << out.constData();
        const mupdf::RgbPixels px = test::read_ppm(test::read_file(root + ".ppm"));
        EXPECT_GT(ink_inside(px, get_field(*read.session, "agree").widgets.first().rect), 4) << "the tick";
    };
    const QString saved = form.save_and_reopen();
    EXPECT_EQ(get_field(*form.session, "agree").value, FieldValue(true));
    check(saved, "saved");

    flatten_forms(*form.session);
    const QString flat = form.save_and_reopen("flat.pdf");
    check(flat, "flattened");
    QByteArray fonts;
    ASSERT_EQ(test::run_tool("pdffonts", {flat}, &fonts), 0);
    EXPECT_FALSE(fonts.contains("Mincho")) << fonts.constData();
}

namespace {

// hyperref stores these values and leaves drawing them to the reader.
const QByteArray HYPERREF_STORED = R"(\documentclass{article}
\usepackage[utf8]{inputenc}
\usepackage{hyperref}
\begin{document}
\begin{Form}
\noindent\TextField[name=name,width=9cm,value={Zażółć gęślą jaźń}]{Name}\par\vspace{8mm}
\noindent\TextField[name=russian,multiline=true,width=9cm,height=2.4cm,value={Привет, мир}]{Russian}\par\vspace{8mm}
\noindent\TextField[name=greek,width=9cm,value={Καλημέρα κόσμε}]{Greek}\par\vspace{8mm}
\noindent\TextField[name=chinese,width=9cm,value={你好世界}]{Chinese}\par\vspace{8mm}
\noindent\CheckBox[name=agree,width=1.2em,height=1.2em]{Agree}\par
\end{Form}
\end{document}
)";

// The fonts pdffonts lists as not embedded.
QStringList unembedded_fonts(const QString& pdf)
{
    QByteArray out;
    if (test::run_tool("pdffonts", {pdf}, &out) != 0)
        return {QStringLiteral("(pdffonts failed)")};
    QStringList names;
    for (const QByteArray& line : out.split('\n').mid(2)) {
        // name, type words, encoding, then emb sub uni and the object number
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 6 && parts[parts.size() - 5] == "no")
            names << QString::fromLatin1(line.simplified());
    }
    return names;
}

}  // namespace

// Values a form stores in any script are drawn by the program, as the form opens and in what
// it saves after a box is ticked: poppler reads them whole and finds no font left unembedded.
TEST(FormsFromElsewhere, StoredValuesInAnyScriptAreDrawnWithEmbeddedFonts)
{
    for (const char* tool : {"pdftotext", "pdffonts"})
        if (!test::tool_available(tool))
            GTEST_SKIP() << tool << " is needed to read the saved form back";
    QTemporaryDir dir;
    QString why;
    const QString made = test::latex_pdf(dir, QStringLiteral("stored_values"), HYPERREF_STORED, &why);
    if (made.isEmpty())
        GTEST_SKIP() << why.toStdString();
    test::FormFile form(test::read_file(made));
    PdfSession& s = *form.session;
    ASSERT_TRUE(s.doc().catalog().get("AcroForm").get("NeedAppearances").to_bool());
    const QStringList values{"Zażółć gęślą jaźń", "Привет, мир", "Καλημέρα κόσμε", "你好世界"};
    const QStringList names{"name", "russian", "greek", "chinese"};
    for (int i = 0; i < names.size(); ++i)
        ASSERT_EQ(get_field(s, names[i]).value, FieldValue(values[i])) << names[i].toStdString();
    // As it opens: every stored value gets the program's look (the check box, whose on look
    // hyperref left empty, too), and nothing counts as changed.
    EXPECT_EQ(show_stored_values(s), 5);
    EXPECT_FALSE(s.is_modified());
    for (const QString& name : names) {
        const mupdf::Obj look = s.doc().object(get_field(s, name).widgets.first().xref).get("AP").get("N");
        ASSERT_TRUE(look.is_stream()) << name.toStdString();
        EXPECT_FALSE(look.get("Resources").get("Font")) << name.toStdString() << ": the value names no font of its own";
        EXPECT_TRUE(look.get("Resources").get("XObject").get("VAVIValue0")) << name.toStdString();
    }
    set_field_value(s, "agree", true);
    EXPECT_FALSE(s.doc().catalog().get("AcroForm").get("NeedAppearances"));
    const QString saved = form.save_and_reopen();
    QByteArray out;
    ASSERT_EQ(test::run_tool("pdftotext", {saved, "-"}, &out), 0);
    const QString text = QString::fromUtf8(out);
    for (const QString& value : values)
        EXPECT_TRUE(text.contains(value)) << value.toStdString() << " in:\n" << text.toStdString();
    EXPECT_EQ(unembedded_fonts(saved), QStringList());
    EXPECT_EQ(get_field(*form.session, "agree").value, FieldValue(true));
    EXPECT_EQ(get_field(*form.session, "name").value, FieldValue(values[0]));
}
