// Finding the scripts of a form that the program doesn't run.
#include "core/forms/fields.h"
#include "core/forms/form_scripts.h"
#include "form_fixture.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::forms;
using test::FormFile;

// Scripts on the widget or on its parent field, in strings or streams, count; the date format
// scripts the program handles itself, and empty scripts, don't. A calculation names the fields
// it reads in quotes.
TEST(FormScriptsTest, FindsCalculationsAndEntryScriptsButNotDateFormats)
{
    QMap<int, QByteArray> o = test::form_base("10 0 R 11 0 R 12 0 R 14 0 R 15 0 R 16 0 R",
                                              "10 0 R 11 0 R 12 0 R 13 0 R 15 0 R 16 0 R");
    const QByteArray w = "/Type /Annot /Subtype /Widget /P 3 0 R /DA (/Helv 10 Tf 0 g) ";
    const QByteArray sum = "AFSimple_Calculate(\"SUM\", new Array ('price', 'tax'));";
    o[10] = "<< " + w + "/FT /Tx /T (price) /Rect [100 700 200 720] >>";
    o[11] = "<< " + w + "/FT /Tx /T (tax) /Rect [100 670 200 690] "
                        "/AA << /V << /S /JavaScript /JS (if \\(event.value < 0\\) event.rc = false;) >> >> >>";
    o[12] = "<< " + w + "/FT /Tx /T (when) /Rect [100 640 200 660] "
                        "/AA << /F << /S /JavaScript /JS (AFDate_FormatEx\\(\"mm/dd/yyyy\"\\);) >> "
                        "/K << /S /JavaScript /JS () >> >> >>";
    // The total's calculation sits on its field, the widget under it, in a stream.
    o[13] = "<< /FT /Tx /T (total) /Kids [14 0 R] /AA << /C << /S /JavaScript /JS 17 0 R >> >> >>";
    o[14] = "<< " + w + "/Parent 13 0 R /Rect [100 610 200 630] >>";
    o[15] = "<< " + w + "/FT /Tx /T (notes) /Rect [100 580 200 600] /AA << /C << /S /ResetForm >> >> >>";
    o[16] = "<< " + w + "/FT /Tx /T (code) /Rect [100 550 200 570] "
                        "/AA << /K << /S /JavaScript /JS (AFSpecial_Keystroke\\(0\\);) >> >> >>";
    o[17] = "<< /Length " + QByteArray::number(sum.size()) + " >>\nstream\n" + sum + "\nendstream";
    FormFile file(test::objects_pdf(o));
    const QList<ScriptedField> scripted = scripted_fields(*file.session, list_fields(*file.session));
    QStringList names;
    for (const ScriptedField& s : scripted)
        names.append(s.name);
    names.sort();
    EXPECT_EQ(names, (QStringList{"code", "tax", "total"}));
    for (const ScriptedField& s : scripted) {
        EXPECT_EQ(s.checks_entry, s.name != QLatin1String("total")) << s.name.toStdString();
        EXPECT_EQ(s.calculation.isEmpty(), s.name != QLatin1String("total")) << s.name.toStdString();
    }
    EXPECT_EQ(calculated_from(scripted, "price"), QStringList{"total"});
    EXPECT_EQ(calculated_from(scripted, "tax"), QStringList{"total"});
    EXPECT_TRUE(calculated_from(scripted, "code").isEmpty());
    EXPECT_TRUE(calculated_from(scripted, "pri").isEmpty());
}
