/*
 * Collects the scripts kept on a form's fields and tells which calculated fields read a given one.
 * For each widget, scripted_fields climbs from the widget through its parents and reads the AA
 * dictionary of each, keeping the first calculation script and a flag for entry scripts other than
 * plain date formats. calculated_from then searches the texts that were kept, so it needs that
 * result and not the document.
 */
#include "core/forms/form_scripts.h"

#include "core/forms/fields_internal.h"

#include <QRegularExpression>
#include <QSet>

namespace vivuruzoriz::forms {
namespace {

using mupdf::Obj;

// A JavaScript action's text: a string or a stream read as Latin-1 (what the scripts of such
// forms are written in).
QString script_text(const Obj& action)
{
    const Obj a = action.resolve();
    if (!a.is_dict() || !a.get("S").is_name("JavaScript"))
        return {};
    const Obj js = a.get("JS");
    if (js.is_stream())
        return QString::fromLatin1(js.read_stream()).trimmed();
    const Obj text = js.resolve();
    return text.is_string() ? text.text().trimmed() : QString();
}

// The field's scripts sit on the widget, on its field, or on a field above in the tree.
QList<Obj> holders_of(const Obj& widget)
{
    QList<Obj> out;
    QSet<int> seen;
    Obj node = widget.resolve();
    for (int depth = 0; depth < 32 && node.is_dict(); ++depth) {
        const int num = node.num() ? node.num() : widget.num();
        if (depth > 0 && seen.contains(num))
            break;
        seen.insert(num);
        out.append(node);
        const Obj parent = node.get("Parent");
        // The climb ends at the root, at a parent without an object number and at one already
        // visited, so a Parent chain that loops can't hold it.
        if (!parent.num() || seen.contains(parent.num()))
            break;
        node = parent;
    }
    return out;
}

// Date formats are the one kind of entry script the program handles itself.
bool handled_here(const QString& script)
{
    // The pattern spans the whole script and allows no semicolon inside the call, so a date call
    // followed by a second statement doesn't count as a plain date format.
    static const QRegularExpression date(QStringLiteral("^\\s*AFDate_(?:FormatEx|Format|KeystrokeEx|Keystroke)\\s*\\("
                                                        "[^;]*\\)\\s*;?\\s*$"));
    return date.match(script).hasMatch();
}

}  // namespace

QList<ScriptedField> scripted_fields(const PdfSession& session, const QList<FormField>& fields)
{
    QList<ScriptedField> out;
    const mupdf::Document& doc = session.doc();
    for (const FormField& f : fields) {
        ScriptedField scripted{f.name};
        for (const WidgetRef& w : f.widgets) {
            for (const Obj& holder : holders_of(doc.object(w.xref))) {
                const Obj aa = holder.get("AA").resolve();
                if (!aa.is_dict())
                    continue;
                // The first script found wins: holders run from the widget upwards, so one nearer
                // the widget hides one on its parent.
                if (scripted.calculation.isEmpty())
                    scripted.calculation = script_text(aa.get("C"));
                for (const char* key : {"F", "K", "V"}) {
                    const QString script = script_text(aa.get(key));
                    if (!script.isEmpty() && !handled_here(script))
                        scripted.checks_entry = true;
                }
            }
        }
        if (!scripted.calculation.isEmpty() || scripted.checks_entry)
            out.append(scripted);
    }
    return out;
}

QStringList calculated_from(const QList<ScriptedField>& scripted, const QString& name)
{
    QStringList out;
    // The quotes keep longer names from matching: "Total" isn't found in a script that reads
    // "SubTotal".
    const QString double_quoted = QLatin1Char('"') + name + QLatin1Char('"');
    const QString single_quoted = QLatin1Char('\'') + name + QLatin1Char('\'');
    for (const ScriptedField& s : scripted)
        if (s.name != name && (s.calculation.contains(double_quoted) || s.calculation.contains(single_quoted)))
            out.append(s.name);
    return out;
}

}  // namespace vivuruzoriz::forms
