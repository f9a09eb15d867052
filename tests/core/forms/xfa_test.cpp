/*
 * Small PDFs built in memory carry an XFA entry in their form dictionary; the tests check how such
 * a form is classified, how the entry is removed and how field values reach the datasets XML.
 * xfa_form uses fixed object numbers, so after a call the tests can look at object 4 for the form
 * dictionary and object 20 for the data stream. update_datasets edits the opened document in place
 * and reports names as matched or unmatched, and the tests hold that report against the bytes of
 * the stream.
 */
#include "core/forms/xfa.h"
#include "form_fixture.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

namespace {

// /Length counts only the payload, not the line break before endstream, so binary or damaged data
// can be passed as it is.
QByteArray stream_object(const QByteArray& data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A hybrid form (one text widget) whose /XFA is `xfa`, with the datasets packet as object 20.
QByteArray xfa_form(const QByteArray& xfa, const QByteArray& datasets, bool widget = true,
                    const QByteArray& catalog_extra = {})
{
    // The assignments below come after form_base, so they win over anything it put under the same
    // numbers. Object 10 is written even without a widget, but /Fields then does not list it.
    QMap<int, QByteArray> o = test::form_base(widget ? "10 0 R" : "", widget ? "10 0 R" : "");
    o[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R " + catalog_extra + " >>";
    o[4] = "<< /Fields [" + QByteArray(widget ? "10 0 R" : "") + "] /XFA " + xfa + " >>";
    o[10] = "<< /Type /Annot /Subtype /Widget /P 3 0 R /FT /Tx /T (Name) /Rect [10 10 100 30] >>";
    o[20] = stream_object(datasets);
    o[21] = stream_object("<template xmlns=\"http://www.xfa.org/schema/xfa-template/3.3/\"/>");
    return test::objects_pdf(o);
}

// Each element has a part to play: two Name elements make that name ambiguous, City is empty, Zip
// has a value, Sub holds an element instead of text, and the comment has to survive a rewrite.
const QByteArray DATASETS =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
    "<xfa:data><form1><Name>old</Name><Name>two</Name><Address><City/><Zip>1</Zip></Address>"
    "<Sub><Inner>x</Inner></Sub><!-- kept --></form1></xfa:data></xfa:datasets>";

}  // namespace

TEST(FormXfa, KindsAndRemoval)
{
    // The array form of /XFA alternates a packet name with a reference to its stream.
    const QByteArray packets = "[(template) 21 0 R (datasets) 20 0 R]";
    // A field in /Fields makes the form hybrid, whether /XFA is an array or one stream.
    // /NeedsRendering true makes it pure in spite of the field, and so does an empty /Fields
    // without that flag.
    const struct {
        QByteArray pdf;
        XfaKind kind;
    } cases[] = {
        {FormFile(test::sample_form()).session->snapshot(), XfaKind::NONE},
        {xfa_form(packets, DATASETS), XfaKind::HYBRID},
        {xfa_form(packets, DATASETS, true, "/NeedsRendering true"), XfaKind::PURE},
        {xfa_form(packets, DATASETS, false), XfaKind::PURE},
        {xfa_form("20 0 R", DATASETS), XfaKind::HYBRID},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xfa_kind(FormFile(c.pdf).session->doc()), c.kind);
    EXPECT_EQ(xfa_kind_value(XfaKind::HYBRID), "hybrid");

    // This form is pure only because of the flag, so removal has to clear both the /XFA entry and
    // /NeedsRendering, and must leave the ordinary field in place.
    FormFile pure(xfa_form(packets, DATASETS, true, "/NeedsRendering true"));
    remove_xfa(pure.session->doc());
    EXPECT_TRUE(pure.obj(4).get("XFA").is_null());
    EXPECT_TRUE(pure.session->doc().catalog().get("NeedsRendering").is_null());
    EXPECT_EQ(xfa_kind(pure.session->doc()), XfaKind::NONE);
    EXPECT_EQ(pure.obj(4).get("Fields").len(), 1);
}

TEST(FormXfa, FieldValuesFindTheirPlaceInTheData)
{
    // Indexes, parts that start with # and empty parts are dropped, so an index cannot choose
    // between elements of the same name.
    EXPECT_EQ(xfa_path("form1[0].#subform[0].Name[0]"), QStringList({"form1", "Name"}));
    EXPECT_EQ(xfa_path("a..b[2]"), QStringList({"a", "b"}));

    FormFile form(xfa_form("[(template) 21 0 R (datasets) 20 0 R]", DATASETS));
    // Name is refused because two elements fit, Sub because it has a child element, Missing
    // because nothing fits, and #subform[0] because no path part is left of it.
    const XfaSyncResult result = update_datasets(
        form.session->doc(), {{"form1[0].Name[0]", "n"}, {"Address.City", "Paris & <Co>"}, {"Zip", "75001"},
                              {"form1.Sub", "no"}, {"Missing", "m"}, {"#subform[0]", "s"}});
    EXPECT_EQ(result.matched, QStringList({"Address.City", "Zip"}));
    // Both lists come back sorted by name, not in the order of the call.
    EXPECT_EQ(result.unmatched, QStringList({"#subform[0]", "Missing", "form1.Sub", "form1[0].Name[0]"}));
    const QByteArray written = form.obj(20).read_stream();
    // The XML declaration is gone after the rewrite, <City/> has become a pair of tags, and & and
    // < are escaped. The refused elements keep their text.
    EXPECT_EQ(written, "<xfa:datasets xmlns:xfa=\"http://www.xfa.org/schema/xfa-data/1.0/\">"
                       "<xfa:data><form1><Name>old</Name><Name>two</Name>"
                       "<Address><City>Paris &amp; &lt;Co&gt;</City><Zip>75001</Zip></Address>"
                       "<Sub><Inner>x</Inner></Sub><!-- kept --></form1></xfa:data></xfa:datasets>");

    // Without an Address element the city is still the only leaf of its name.
    QByteArray no_address = DATASETS;
    no_address.replace("<Address><City/><Zip>1</Zip></Address>", "<Where><City/></Where>");
    FormFile leaf(xfa_form("[(datasets) 20 0 R]", no_address));
    EXPECT_EQ(update_datasets(leaf.session->doc(), {{"Address.City", "Rome"}}).matched, QStringList({"Address.City"}));
    EXPECT_TRUE(leaf.obj(20).read_stream().contains("<Where><City>Rome</City></Where>"));
}

TEST(FormXfa, PacketsThatCannotBeUsedChangeNothing)
{
    QTemporaryDir dir;
    const QString secret = test::write_file(dir, "secret.txt", "TOPSECRET");
    // The named file really exists, so an expanded entity would show up as its text in the stream.
    const QByteArray outside = "<!DOCTYPE d [<!ENTITY x SYSTEM \"file://" + secret.toUtf8() +
                               "\">]><xfa:datasets xmlns:xfa=\"urn:x\"><xfa:data><Name>&x;</Name><City/></xfa:data></xfa:datasets>";
    // The fourth packet is well-formed XML but has no data element to search.
    const struct {
        QByteArray xfa;
        QByteArray datasets;
    } cases[] = {
        {"20 0 R", DATASETS},                                   // one stream, no packets
        {"[(template) 21 0 R]", DATASETS},                     // no datasets packet
        {"[(datasets) 20 0 R]", "<xfa:datasets><unclosed>"},   // not XML
        {"[(datasets) 20 0 R]", "<datasets><nodata/></datasets>"},
        {"[(datasets) 20 0 R]", "%PDF binary \x01\x02 <<>>"},
    };
    for (const auto& c : cases) {
        FormFile form(xfa_form(c.xfa, c.datasets));
        const XfaSyncResult r = update_datasets(form.session->doc(), {{"b", "1"}, {"a", "2"}});
        EXPECT_EQ(r.unmatched, QStringList({"a", "b"}));
        EXPECT_TRUE(r.matched.isEmpty());
        // Comparing all bytes shows that the stream was not even written anew: DATASETS keeps the
        // XML declaration that a successful update drops.
        EXPECT_EQ(form.obj(20).read_stream(), c.datasets);
    }

    // An entity naming an outside file is never read into the data.
    FormFile form(xfa_form("[(datasets) 20 0 R]", outside));
    update_datasets(form.session->doc(), {{"City", "c"}});
    EXPECT_FALSE(form.obj(20).read_stream().contains("TOPSECRET"));
}
