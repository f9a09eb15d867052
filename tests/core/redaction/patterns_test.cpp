// The search presets find what their names promise, and nothing that merely looks close.
#include "core/redaction/patterns.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Returns the whole text of each match from left to right. An unknown key is recorded as a failure
// and gives an empty list, so the null pointer is never followed.
QStringList matches(const QString& key, const QString& text)
{
    const Preset* p = preset(key);
    EXPECT_NE(p, nullptr) << key.toStdString();
    QStringList out;
    if (!p)
        return out;
    auto it = p->pattern.globalMatch(text);
    while (it.hasNext())
        out.append(it.next().captured(0));
    return out;
}

TEST(RedactionPresets, TableHoldsTheFourPresetsInOrder)
{
    QStringList keys, labels, examples;
    for (const Preset& p : presets()) {
        keys.append(p.key);
        labels.append(p.label);
        examples.append(p.example);
        EXPECT_TRUE(p.pattern.isValid()) << p.key.toStdString();
        // Each preset finds its own example.
        EXPECT_EQ(matches(p.key, "see " + p.example + " now"), QStringList{p.example}) << p.key.toStdString();
    }
    // The lists are compared in order, so moving a preset in the table fails here as surely as
    // renaming one.
    EXPECT_EQ(keys, (QStringList{"ssn", "phone", "email", "account"}));
    EXPECT_EQ(labels, (QStringList{"SSN", "Phone number", "Email address", "Account number (8-17 digits)"}));
    EXPECT_EQ(examples[0], "123-45-6789");
    EXPECT_EQ(examples[1], "(555) 867-5309");
    EXPECT_EQ(examples[3], "0012345678901");
    // A key that isn't in the table gives a null pointer, which callers have to expect.
    EXPECT_EQ(preset("nope"), nullptr);
}

TEST(RedactionPresets, EachPresetMatchesExactlyWhatItDescribes)
{
    struct Case {
        const char* key;
        QString text;
        QStringList found;
    };
    // The number 123-45-6789 in Arabic-Indic digits. Its case expects a match, so the pattern
    // can't be limited to 0 to 9.
    const QString arabic_ssn = QString::fromUtf8("\u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669");
    // An empty list marks a near miss. An SSN needs the same separator twice, can't start with
    // 000, 666 or 900, and can't have 00 or 0000 in its later groups. A phone number needs
    // separators between its groups, and a line break counts as one. An account number has 8 to 17
    // digits, so 7 and 18 both fail, and a hyphen touching the digits rules it out.
    const QList<Case> cases = {
        {"ssn", "a 123-45-6789 b", {"123-45-6789"}},
        {"ssn", "a 123 45 6789 b", {"123 45 6789"}},
        {"ssn", "123-45 6789", {}},
        {"ssn", "000-12-3456 666-12-3456 900-12-3456", {}},
        {"ssn", "123-00-4567 123-45-0000", {}},
        {"ssn", "9123-45-6789 123-45-67890", {}},
        {"ssn", arabic_ssn, {arabic_ssn}},
        {"phone", "(555) 867-5309", {"(555) 867-5309"}},
        {"phone", "(555)867-5309", {"(555)867-5309"}},
        {"phone", "555.867.5309", {"555.867.5309"}},
        {"phone", "call +1 555-867-5309", {"+1 555-867-5309"}},
        {"phone", "call 1-555-867-5309", {"1-555-867-5309"}},
        {"phone", "555\n867\n5309", {"555\n867\n5309"}},
        {"phone", "5558675309", {}},
        {"phone", "555-8675309", {}},
        {"phone", "555-867-5309-1", {}},
        {"email", "mail jane.doe@example.com.", {"jane.doe@example.com"}},
        {"email", "x@example.c", {}},
        {"email", "x@localhost", {}},
        {"email", ":.jo@ex.org", {".jo@ex.org"}},
        {"account", "no 12345678 and 12345678901234567", {"12345678", "12345678901234567"}},
        {"account", "1234567 123456789012345678", {}},
        {"account", "ref-12345678", {}},
        {"account", "12345678-9", {}},
    };
    // Whole lists are compared, so a match too many fails as well as one that is missing.
    for (const Case& c : cases)
        EXPECT_EQ(matches(c.key, c.text), c.found) << c.key << ": " << c.text.toStdString();
}

}  // namespace
