/*
 * Reads a PDF's bookmarks, links and named destinations back through two outside tools and turns
 * them into short strings and a map that are easy to compare. read_navigation takes the object
 * table, the pages and the outline from qpdf's JSON, and the named destinations from pdfinfo's
 * listing. It has to number the pages before it reads bookmarks or links, because page_of_dest
 * looks page objects up in that map. dead_links then works on the finished result alone.
 */
#include "navigation_readback.h"

#include "pdf_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

namespace vivuruzoriz::test {
namespace {

bool run(const QString& program, const QStringList& args, QByteArray* out, QString* why)
{
    QProcess p;
    p.start(program, args);
    // Exit code 3 passes too, since qpdf uses it for a file read with warnings. A tool gets 10
    // seconds to start and 120 to finish. The message takes the last argument for the file, so
    // callers put the path there.
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit ||
        (p.exitCode() != 0 && p.exitCode() != 3)) {
        *why = program + QStringLiteral(" could not read ") + args.last() + QStringLiteral(": ") +
               QString::fromUtf8(p.readAllStandardError());
        return false;
    }
    *out = p.readAllStandardOutput();
    return true;
}

struct Objects {
    QJsonObject table;
    QMap<QString, int> page_of;  // "12 0 R" -> 1-based page

    // Follows one reference: "12 0 R" is looked up under "obj:12 0 R". Other values come back as
    // they are, and an object that is unknown or has no value entry gives undefined.
    QJsonValue resolve(const QJsonValue& v) const
    {
        if (v.isString() && v.toString().endsWith(QLatin1String(" R")))
            return table.value(QStringLiteral("obj:") + v.toString()).toObject().value(QStringLiteral("value"));
        return v;
    }
    // A destination's page: an array, or a dictionary with /D.
    QString page_of_dest(QJsonValue dest) const
    {
        dest = resolve(dest);
        if (dest.isObject())
            dest = resolve(dest.toObject().value(QStringLiteral("/D")));
        // A dash means that no destination array was found, a question mark that the array's first
        // entry is no known page.
        const QJsonArray a = dest.toArray();
        if (a.isEmpty())
            return QStringLiteral("-");
        const int page = page_of.value(a.at(0).toString(), 0);
        return page > 0 ? QString::number(page) : QStringLiteral("?");
    }
};

QString pdf_string(const QJsonValue& v)
{
    // qpdf puts u: or b: before a string's content. Names start with a slash instead and pass
    // unchanged.
    QString s = v.toString();
    if (s.startsWith(QLatin1String("u:")) || s.startsWith(QLatin1String("b:")))
        s = s.mid(2);
    return s;
}

// Appends a bookmark before its kids, indented two spaces a level: a title one level down that
// leads to page 3 becomes "  Title@3".
void add_outline(const Objects& objects, const QJsonArray& items, int depth, QStringList* out)
{
    for (const QJsonValue& v : items) {
        const QJsonObject item = v.toObject();
        // qpdf gives the page only for explicit destinations; a named one is looked up here.
        QString page;
        const QJsonValue pos = item.value(QStringLiteral("destpageposfrom1"));
        if (pos.isDouble())
            page = QString::number(pos.toInt());
        else
            page = objects.page_of_dest(item.value(QStringLiteral("dest")));
        out->append(QString(depth * 2, QLatin1Char(' ')) + item.value(QStringLiteral("title")).toString() +
                    QLatin1Char('@') + page);
        add_outline(objects, item.value(QStringLiteral("kids")).toArray(), depth + 1, out);
    }
}

}  // namespace

QStringList Navigation::dead_links() const
{
    QStringList dead;
    for (int p = 0; p < links.size(); ++p) {
        for (const QString& l : links[p]) {
            // A link with # must name a known destination, and p? stands for an unknown page.
            // Links noted as p- or other are not reported.
            if ((l.startsWith(QLatin1Char('#')) && !dests.contains(l.mid(1))) || l == QLatin1String("p?"))
                dead.append(QStringLiteral("page %1: %2").arg(p + 1).arg(l));
        }
    }
    return dead;
}

std::optional<Navigation> read_navigation(const QString& path, QString* why)
{
    for (const char* tool : {"qpdf", "pdfinfo"}) {
        if (!tool_available(QString::fromLatin1(tool))) {
            *why = QString::fromLatin1(tool) + QStringLiteral(" is not installed");
            return std::nullopt;
        }
    }
    QByteArray json, dests;
    if (!run(QStringLiteral("qpdf"), {QStringLiteral("--json"), path}, &json, why) ||
        !run(QStringLiteral("pdfinfo"), {QStringLiteral("-dests"), path}, &dests, why))
        return std::nullopt;
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    Objects objects;
    // The second element of the array holds the objects, keyed as resolve expects.
    objects.table = root.value(QStringLiteral("qpdf")).toArray().at(1).toObject();
    const QJsonArray pages = root.value(QStringLiteral("pages")).toArray();
    for (int i = 0; i < pages.size(); ++i)
        objects.page_of.insert(pages.at(i).toObject().value(QStringLiteral("object")).toString(), i + 1);

    Navigation nav;
    add_outline(objects, root.value(QStringLiteral("outlines")).toArray(), 0, &nav.outline);
    // Each page adds one list, empty or not, so that index p stays page p + 1 for dead_links.
    for (const QJsonValue& page : pages) {
        QStringList links;
        const QJsonObject dict = objects.resolve(page.toObject().value(QStringLiteral("object"))).toObject();
        for (const QJsonValue& ref : objects.resolve(dict.value(QStringLiteral("/Annots"))).toArray()) {
            const QJsonObject annot = objects.resolve(ref).toObject();
            if (annot.value(QStringLiteral("/Subtype")).toString() != QLatin1String("/Link"))
                continue;
            QJsonValue dest = objects.resolve(annot.value(QStringLiteral("/Dest")));
            const QJsonObject action = objects.resolve(annot.value(QStringLiteral("/A"))).toObject();
            // /Dest comes first; the action counts only when there is none and it is a /GoTo.
            if (dest.isUndefined() && action.value(QStringLiteral("/S")).toString() == QLatin1String("/GoTo"))
                dest = objects.resolve(action.value(QStringLiteral("/D")));
            // A string here is a named destination, written u:section.1 or /section.1. Both give
            // #section.1, and dead_links drops the # to look the name up.
            if (dest.isString() && !dest.toString().endsWith(QLatin1String(" R"))) {
                QString name = pdf_string(dest);
                if (name.startsWith(QLatin1Char('/')))
                    name = name.mid(1);
                links.append(QLatin1Char('#') + name);
            } else if (dest.isArray() || dest.isObject()) {
                links.append(QLatin1Char('p') + objects.page_of_dest(dest));
            } else {
                // For example a web link, whose action is not a /GoTo.
                links.append(QStringLiteral("other"));
            }
        }
        nav.links.append(links);
    }
    // "   2 [ XYZ  134  667 null      ] "section.1""
    static const QRegularExpression row(QStringLiteral(R"re(^\s*(\d+)\s+\[.*\]\s+"(.*)"\s*$)re"));
    // Headings and other lines that don't fit the pattern are passed over. The sample row stores
    // section.1 with page 2.
    for (const QString& line : QString::fromUtf8(dests).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            nav.dests.insert(m.captured(2), m.captured(1).toInt());
    }
    return nav;
}

bool qpdf_checks(const QString& path, QString* out)
{
    QByteArray text;
    // Stricter than run above: only 0 passes. The text goes to out either way, so a caller can
    // show why a check failed.
    const int code = run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path}, &text);
    *out = QString::fromUtf8(text);
    return code == 0;
}

}  // namespace vivuruzoriz::test
