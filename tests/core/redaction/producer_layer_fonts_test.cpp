// The check of a file whose second page, as a browser or an office suite prints it, is
// put in a layer that is switched off: their fonts spell the line in codes (Identity-H,
// subset TrueType) that only the font's maps turn into letters.
#include "core/mupdf/content_objects.h"
#include "core/mupdf/document.h"
#include "core/redaction/verify.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace vivuruzoriz;

namespace {

const QByteArray HTML = R"(<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"></head>
<body style="font: 16px sans-serif">
<p>Flight roster</p>
<p style="break-before: page; page-break-before: always">Reserve pilot: Harriet Quimby</p>
</body></html>
)";

// The file with page 2 inside a layer named "Reserve" that is off; with `gone`, page 2 draws
// nothing instead.
QByteArray second_page_hidden(const QString& path, bool gone)
{
    mupdf::Document doc = mupdf::Document::open_file(path);
    mupdf::Obj page = doc.page_object(1);
    if (gone) {
        page.put("Contents", doc.add_stream(QByteArray(), doc.new_dict()));
        return doc.write({});
    }
    const mupdf::Obj layer = doc.add_object(mupdf::parse_object(doc, "<< /Type /OCG /Name (Reserve) >>"));
    mupdf::Obj properties = mupdf::parse_object(doc, "<< /OCGs [] /D << /OFF [] >> >>");
    properties.get("OCGs").push(layer);
    properties.get("D").get("OFF").push(layer);
    doc.catalog().put("OCProperties", properties);
    // The page's own resources, so that no other page shares the new name.
    mupdf::Obj resources = mupdf::parse_object(doc, mupdf::object_text(page.get_inheritable("Resources").resolve()));
    mupdf::Obj named = resources.get("Properties").resolve();
    if (!named.is_dict()) {
        named = doc.new_dict();
        resources.put("Properties", named);
    }
    named.put("Hd", layer);
    page.put("Resources", resources);
    mupdf::Obj contents = doc.new_array();
    contents.push(doc.add_stream("/OC /Hd BDC\n", doc.new_dict()));
    const mupdf::Obj old = page.get("Contents");
    const mupdf::Obj list = old.resolve();
    for (int i = 0; list.is_array() && i < list.len(); ++i)
        contents.push(list.at(i));
    if (!list.is_array())
        contents.push(old);
    contents.push(doc.add_stream("\nEMC\n", doc.new_dict()));
    page.put("Contents", contents);
    return doc.write({});
}

TEST(ProducerLayerFonts, ALineInAnOffLayerFailsTheCheckNamingTheLayerUntilItIsGone)
{
    const struct {
        const char* producer;
        std::function<QString(const QTemporaryDir&, QString*)> make;
    } cases[] = {
        {"Chromium", [](const QTemporaryDir& dir, QString* why) { return test::chromium_pdf(dir, "roster.pdf", HTML, why); }},
        {"LibreOffice",
         [](const QTemporaryDir& dir, QString* why) { return test::libreoffice_pdf(dir, "roster.html", HTML, why); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.producer);
        QTemporaryDir dir;
        QString why;
        const QString made = c.make(dir, &why);
        if (made.isEmpty())
            GTEST_SKIP() << c.producer << " could not make the page: " << why.toStdString();
        ASSERT_EQ(mupdf::Document::open_file(made).page_count(), 2) << c.producer;
        const QString hidden = test::write_file(dir, "hidden.pdf", second_page_hidden(made, false));
        const VerificationReport left = verify_redaction(hidden, {"Harriet Quimby"}, {});
        EXPECT_FALSE(left.passed()) << left.as_text().toStdString();
        EXPECT_TRUE(left.as_text().contains("layer \"Reserve\" on page 2")) << left.as_text().toStdString();

        const QString gone = test::write_file(dir, "gone.pdf", second_page_hidden(made, true));
        const VerificationReport clean = verify_redaction(gone, {"Harriet Quimby"}, {});
        EXPECT_TRUE(clean.passed()) << clean.as_text().toStdString();
    }
}

}  // namespace
