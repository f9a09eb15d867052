#include "core/redaction/patterns.h"

namespace vivuruzoriz {
namespace {

// Unicode properties, so that \d, \s and \w cover every script's digits, spaces and letters.
QRegularExpression compiled(const QString& pattern)
{
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

}  // namespace

const QList<Preset>& presets()
{
    static const QList<Preset> table = {
        {QStringLiteral("ssn"), QStringLiteral("SSN"),
         // Area 000, 666 and 9xx, group 00 and serial 0000 are never issued; both
         // separators must be the same.
         compiled(QStringLiteral(R"((?<!\d)(?!000|666|9)\d{3}([- ])(?!00)\d{2}\1(?!0000)\d{4}(?!\d))")),
         QStringLiteral("123-45-6789")},
        {QStringLiteral("phone"), QStringLiteral("Phone number"),
         compiled(QStringLiteral(
             R"((?<![\d-])(?:\+?1[\s.-]?)?(?:\(\d{3}\)\s?|\d{3}[\s.-])\d{3}[\s.-]\d{4}(?![\d-]))")),
         QStringLiteral("(555) 867-5309")},
        {QStringLiteral("email"), QStringLiteral("Email address"),
         compiled(QStringLiteral(R"((?<![\w.+-])[A-Za-z0-9._%+-]+@(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,})")),
         QStringLiteral("jane.doe@example.com")},
        {QStringLiteral("account"), QStringLiteral("Account number (8-17 digits)"),
         compiled(QStringLiteral(R"((?<![\d-])\d{8,17}(?![\d-]))")), QStringLiteral("0012345678901")},
    };
    return table;
}

const Preset* preset(const QString& key)
{
    for (const Preset& p : presets())
        if (p.key == key)
            return &p;
    return nullptr;
}

}  // namespace vivuruzoriz
