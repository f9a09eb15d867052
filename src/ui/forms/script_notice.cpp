/*
 * Chooses the one message to show about a form's scripts, either for the whole form or for a field
 * just changed, and builds its wording.
 */
#include "ui/forms/script_notice.h"

#include <QStringList>

#include <algorithm>

namespace vivuruzoriz {
namespace {

// Names in quotes, the first few.
QString quoted_names(const QStringList& names)
{
    // Four names a, b, c and d give “a”, “b”, “c”, …; with three or fewer there is no ellipsis.
    QStringList shown;
    for (const QString& n : names.mid(0, 3))
        shown.append(QStringLiteral("\u201c%1\u201d").arg(n));
    return shown.join(QStringLiteral(", ")) + (names.size() > 3 ? QStringLiteral(", \u2026") : QString());
}

}  // namespace

std::optional<QString> script_notice(const QList<forms::ScriptedField>& scripted, const std::optional<QString>& changed)
{
    // Put into the middle of two sentences below, after "by" and after "with", so it has to read
    // well in both.
    const QString why = QStringLiteral("a script made for another program; VivuruzoRIZ doesn't run form scripts");
    if (!changed) {
        QStringList names;
        for (const forms::ScriptedField& f : scripted)
            names.append(f.name);
        if (names.isEmpty())
            return std::nullopt;
        return QStringLiteral("Some fields of this form are worked out or checked by scripts made for another "
                              "program (%1); VivuruzoRIZ doesn't run form scripts, so fill them in yourself.")
            .arg(quoted_names(names));
    }
    // Tested before the field's own checks, so a field with both gets only this message.
    const QStringList worked_out = forms::calculated_from(scripted, *changed);
    if (!worked_out.isEmpty()) {
        const bool one = worked_out.size() == 1;
        // One arg() call fills all places at once, so a field name containing "%5" isn't taken for
        // a place to fill.
        return QStringLiteral("%1 %2 worked out from \u201c%3\u201d by %4, so fill %5 in yourself.")
            .arg(quoted_names(worked_out), one ? QStringLiteral("is") : QStringLiteral("are"), *changed, why,
                 one ? QStringLiteral("it") : QStringLiteral("them"));
    }
    const bool checked = std::any_of(scripted.begin(), scripted.end(), [&](const forms::ScriptedField& f) {
        return f.name == *changed && f.checks_entry;
    });
    if (checked)
        return QStringLiteral("\u201c%1\u201d formats or checks what is typed with %2, so check the entry yourself.")
            .arg(*changed, why);
    return std::nullopt;
}

}  // namespace vivuruzoriz
