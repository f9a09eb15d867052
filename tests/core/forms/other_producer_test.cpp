// A form written by another PDF library (tests/fixtures/application_form.pdf, made with
// ReportLab): filled through the core and read back by qpdf and pdftotext.
#include "core/forms/fields.h"
#include "core/forms/flatten.h"
#include "form_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
