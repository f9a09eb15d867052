// Overlay ids as the page view carries them: each id has exactly one text, and text that
// names no overlay is never taken for one.
#include "ui/services/overlay_id.h"

#include <gtest/gtest.h>

namespace vivuruzoriz::test {
namespace {

TEST(OverlayIdTest, EveryKindReadsBackFromItsText)
{
    // A field key holds a NUL and may hold colons of the field's name.
    const QString field_key = QStringLiteral("Address:line 1") + QChar(0) + QStringLiteral("57");
    const struct {
        OverlayId id;
        QString text;
    } cases[] = {
        {OverlayId::line(0, 0), QStringLiteral("txt:0:0")},
        {OverlayId::image(3, 12), QStringLiteral("img:3:12")},
        {OverlayId::shape(10, 2), QStringLiteral("vec:10:2")},
        {OverlayId::markup(QStringLiteral("a1b2")), QStringLiteral("mk:a1b2")},
        {OverlayId::field(field_key), QStringLiteral("fld:") + field_key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(overlay_id_text(c.id), c.text);
        EXPECT_EQ(parse_overlay_id(c.text), c.id);
    }
}

TEST(OverlayIdTest, TextThatNamesNoOverlayIsRejected)
{
    // A bare markup item id from Comment mode, a second spelling of a line's position, and
    // broken or unknown forms.
    for (const char* text : {"", "txt", "txt:", "txt:1", "txt:1:2:3", "txt:-1:0", "txt:0:-2", "txt:01:2",
                             "txt:+1:2", "txt: 1:2", "txt:a:2", "Txt:1:2", "box:1:2", "mk:", "fld:", ":1:2",
                             "3f2a-item", "mk"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_overlay_id(QString::fromUtf8(text)));
    }
}

}  // namespace
}  // namespace vivuruzoriz::test
