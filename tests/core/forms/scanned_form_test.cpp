// Detecting the fields of a paper form from its scan, as scanned and after Straighten & Clean.
#include "core/forms/form_detect.h"
#include "core/mupdf/document.h"
#include "core/recognition/ocr.h"
#include "core/recognition/scan_cleanup.h"
#include "pdf_builder.h"
#include "scanned_form.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;

namespace {

QStringList names(const QList<FieldSpec>& specs)
{
    QStringList out;
    for (const FieldSpec& s : specs)
        out.append(s.name);
    return out;
}

bool ticked(const FieldSpec& spec) { return std::get_if<bool>(&spec.value) && std::get<bool>(spec.value); }

// Checks what was found on the scan against the printed form's fields: at least nine in ten
// of the blanks left empty are found on their own places under their printed names, no name
// comes from anything but printed words, the ticks are read, and each page's fields come in
// the order they are read on the page as it stands upright.
void check_scan(const test::ScannedForm& form, const QList<FieldSpec>& scan, const char* when)
{
    SCOPED_TRACE(when);
    const QStringList printed_names = names(form.fields);
    QList<FieldSpec> wanted;
    for (const FieldSpec& f : form.fields)
        if (!form.written.contains(f.name))
            wanted.append(f);
    QStringList found;
    QStringList missed;
    for (const FieldSpec& f : wanted) {
        const FieldRect at = test::on_scan(form, f);
        const auto same = std::find_if(scan.begin(), scan.end(), [&](const FieldSpec& s) {
            return s.name == f.name && s.page == f.page &&
                   std::abs((s.rect.x0 + s.rect.x1) / 2 - (at.x0 + at.x1) / 2) < 15 &&
                   std::abs((s.rect.y0 + s.rect.y1) / 2 - (at.y0 + at.y1) / 2) < 15;
        });
        if (same == scan.end()) {
            missed << f.name;
            continue;
        }
        found << f.name;
        if (f.kind == FieldKind::CHECKBOX) {
            EXPECT_EQ(ticked(*same), form.ticked.contains(f.name)) << f.name.toStdString();
        } else {
            EXPECT_EQ(same->kind, f.kind) << f.name.toStdString();
        }
    }
    EXPECT_GE(found.size(), 0.9 * wanted.size()) << "missed: " << missed.join(", ").toStdString()
                                                 << "\nfound on the scan: " << names(scan).join(", ").toStdString();
    for (const FieldSpec& s : scan) {
        EXPECT_TRUE(printed_names.contains(s.name)) << s.name.toStdString() << " is no printed label";
        // Digits are in table rows' numbers too; the words are what gives an answer away.
        for (const QString& answer : form.answers) {
            if (answer.front().isLetter()) {
                EXPECT_FALSE(s.name.contains(answer)) << s.name.toStdString() << " is named after an answer";
            }
        }
        EXPECT_FALSE(form.written.contains(s.name)) << s.name.toStdString() << " was written in";
    }
    // Reading order on each page, also on the page scanned upside down.
    QStringList scan_order;
    for (const FieldSpec& s : scan)
        if (found.contains(s.name))
            scan_order << s.name;
    QStringList printed_order;
    for (const QString& name : printed_names)
        if (found.contains(name))
            printed_order << name;
    EXPECT_EQ(scan_order, printed_order);
}

}  // namespace

// A pdflatex form of boxes with labels beside and above them, check boxes, a table under its
// Item / Quantity / Price heads and lines, filled in by hand and scanned askew, its second
// sheet upside down, with grain, specks and a grey edge.
TEST(ScannedFormTest, AScanGivesThePrintedFormsFieldsUnderTheirPrintedNamesInReadingOrder)
{
    if (!ocr::find_tessdata())
        GTEST_SKIP() << "No English recognition data: a scan's labels can't be read";
    QTemporaryDir dir;
    QString why;
    const test::ScannedForm form = test::scanned_form(dir, &why);
    if (form.printed.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The printed form: every blank, named by its own label or its table's heads, in the order
    // a reader meets them.
    EXPECT_EQ(names(form.fields),
              (QStringList{"Full name", "Email", "Street address", "City", "Postcode", "Adult", "Junior", "Family",
                           "Newsletter", "Item 1", "Quantity 1", "Price 1", "Item 2", "Quantity 2", "Price 2",
                           "Item 3", "Quantity 3", "Price 3", "Item 4", "Quantity 4", "Price 4", "Emergency contact",
                           "Signature", "Date", "Phone", "Doctor", "Allergies 1", "Allergies 2", "Monday",
                           "Wednesday", "Saturday", "Sunday", "Comments"}));

    mupdf::Document doc = mupdf::Document::open_bytes(test::read_file(form.scanned));
    check_scan(form, detect_fields(doc, {0, 1}), "as scanned");

    scans::CleanupOptions straighten_and_clean;
    straighten_and_clean.color = QStringLiteral("keep");
    straighten_and_clean.direction = QStringLiteral("off");
    straighten_and_clean.dpi.reset();
    const scans::CleanupReport report = scans::cleanup_pages(doc, {0, 1}, straighten_and_clean);
    ASSERT_EQ(report.changed, (QList<int>{0, 1}));
    check_scan(form, detect_fields(doc, {0, 1}), "straightened and cleaned");
}
