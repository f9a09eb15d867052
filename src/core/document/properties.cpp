/*
 * Reads and writes the document's Info entries and gathers the facts about a file, formatted for
 * display. facts() is facts_without_fonts() plus font_names(), which is the slow part because it
 * walks the resources of many pages. font_names() hands one FontWalk to collect_fonts() page after
 * page, so resources shared between pages are read once. set_metadata() changes the document in
 * memory and marks the session modified; writing the file is left to a save.
 */
#include "core/document/properties.h"

#include "core/mupdf/document.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <cmath>

namespace vivuruzoriz {

using mupdf::Obj;

namespace {

QByteArray info_key(const QString& key)
{
    // "title" -> "Title"
    return (key.left(1).toUpper() + key.mid(1)).toLatin1();
}

Obj info_dict(const mupdf::Document& doc) { return doc.trailer().get("Info").resolve(); }

// An entry that isn't a string, such as a name or a number, reads as empty, just like a missing
// one.
QString info_text(const mupdf::Document& doc, const char* key)
{
    const Obj v = info_dict(doc).get(key).resolve();
    return v.is_string() ? v.text() : QString();
}

// Fonts used only after this many pages are not listed.
constexpr int MAX_FONT_PAGES = 200;
constexpr int MAX_FORM_DEPTH = 16;

// What one walk over the pages' resources has looked at. Every indirect resource
// dictionary and form is read once: forms that draw each other many times (a form naming
// the next one twice, and so on) would otherwise be walked once for every path to them.
struct FontWalk {
    QSet<QString> names;
    // Object numbers. A dictionary written directly inside its parent has none and is walked each
    // time it is met.
    QSet<int> resources;
    QSet<int> forms;
};

// Forms are followed MAX_FORM_DEPTH levels deep, with a list of their own.
void collect_fonts(const Obj& top, FontWalk& walk)
{
    QList<std::pair<Obj, int>> left{{top, 0}};  // resources and the level they are on
    while (!left.isEmpty()) {
        const auto [resources_in, depth] = left.takeLast();
        // The page's own resources are level 0, so level 16 is still read and level 17 is dropped.
        if (depth > MAX_FORM_DEPTH)
            continue;
        if (resources_in.is_indirect()) {
            if (walk.resources.contains(resources_in.num()))
                continue;
            walk.resources.insert(resources_in.num());
        }
        const Obj resources = resources_in.resolve();
        if (!resources.is_dict())
            continue;
        const Obj fonts = resources.get("Font").resolve();
        for (int i = 0; fonts.is_dict() && i < fonts.dict_len(); ++i) {
            const Obj font = fonts.value_at(i).resolve();
            QString name = QString::fromUtf8(font.get("BaseFont").resolve().name());
            // Without a BaseFont, as in Type 3 fonts, the name the resources give the font stands
            // in, for example F1.
            if (name.isEmpty())
                name = QString::fromUtf8(fonts.key_at(i));
            // "ABCDEF+Helvetica" has its plus at 6, so the name starts at 7. Without a plus, -1 +
            // 1 is 0 and the whole name stays.
            name = name.mid(name.lastIndexOf(QLatin1Char('+')) + 1);
            if (!name.isEmpty())
                walk.names.insert(name);
        }
        const Obj xobjects = resources.get("XObject").resolve();
        QList<std::pair<Obj, int>> forms;
        for (int i = 0; xobjects.is_dict() && i < xobjects.dict_len(); ++i) {
            const Obj ref = xobjects.value_at(i);
            // A form is a stream, so always an object of its own.
            if (!ref.is_indirect() || walk.forms.contains(ref.num()))
                continue;
            // Noted before the subtype is known, so an image shared by many pages is looked at
            // once too.
            walk.forms.insert(ref.num());
            const Obj form = ref.resolve();
            // Resources goes in unresolved, because the check for dictionaries already walked
            // needs its reference.
            if (form.get("Subtype").resolve().is_name("Form"))
                forms.append({form.get("Resources"), depth + 1});
        }
        // Added in reverse, so that takeLast() takes the forms in the order of their dictionary.
        for (auto it = forms.rbegin(); it != forms.rend(); ++it)
            left.append(*it);
    }
}

// The stand-in until the session reports its protection itself: whether the file is encrypted.
}  // namespace

// Parts left out keep their defaults: "D:202403" becomes March 1, 2024 at midnight. A time zone
// after the seconds is ignored, so the time shows as it was written, not converted to the user's
// zone.
QString format_pdf_date(const QString& stored)
{
    // "D:" and four digits of year, then optional two-digit month, day, hour, minute, second.
    if (!stored.startsWith(QLatin1String("D:")) || stored.size() < 6)
        return stored;
    const QString digits = stored.mid(2);
    int parts[6] = {0, 1, 1, 0, 0, 0};
    bool ok = false;
    parts[0] = digits.left(4).toInt(&ok);
    // toInt() accepts a sign, so "+202" would pass as the year 202 without the digit test.
    if (!ok || !digits.left(4).at(0).isDigit())
        return stored;
    int pos = 4;
    for (int i = 1; i < 6 && pos + 2 <= digits.size(); ++i, pos += 2) {
        const QString two = digits.mid(pos, 2);
        // Stops at the first pair that isn't two digits and keeps what was read: in
        // "D:202403051407+02'00'" the pair "+0" ends it, with the seconds at 0.
        if (!two.at(0).isDigit() || !two.at(1).isDigit())
            break;
        parts[i] = two.toInt();
    }
    const QDate date(parts[0], parts[1], parts[2]);
    const QTime time(parts[3], parts[4], parts[5]);
    // Digits alone don't make a date: month 13 or hour 25 gets here and the text is returned as
    // stored.
    if (!date.isValid() || !time.isValid())
        return stored;
    return QLocale().toString(QDateTime(date, time), QStringLiteral("MMM dd, yyyy hh:mm AP"));
}

QString page_size_text(const QSizeF& points)
{
    QString text = QStringLiteral("%1 × %2 in")
                       .arg(QString::number(points.width() / 72.0, 'f', 2),
                            QString::number(points.height() / 72.0, 'f', 2));
    // Names are matched on whole points, since real files carry fractions: A4 as 595.28 by 841.89
    // rounds to 595 by 842.
    const long w = std::lround(points.width());
    const long h = std::lround(points.height());
    const struct {
        long w, h;
        const char* name;
    } named[] = {{612, 792, "Letter"}, {792, 612, "Letter (landscape)"}, {595, 842, "A4"},
                 {842, 595, "A4 (landscape)"}, {612, 1008, "Legal"}};
    for (const auto& n : named) {
        if (n.w == w && n.h == h)
            return text + QStringLiteral(" (%1)").arg(QLatin1String(n.name));
    }
    return text;
}

QMap<QString, QString> get_metadata(PdfSession& session)
{
    QMap<QString, QString> out;
    for (const QString& key : EDITABLE)
        out.insert(key, info_text(session.doc(), info_key(key).constData()));
    return out;
}

void set_metadata(PdfSession& session, const QMap<QString, QString>& values)
{
    mupdf::Document& doc = session.doc();
    Obj info = info_dict(doc);
    if (!info.is_dict()) {
        // The trailer refers to Info by reference, so the new dictionary becomes an object of its
        // own first; resolving that reference makes the edits below land in it.
        const Obj ref = doc.add_object(doc.new_dict(4));
        doc.trailer().put("Info", ref);
        info = ref.resolve();
    }
    for (const QString& key : EDITABLE) {
        // A key missing from values leaves its entry alone, and keys outside EDITABLE are ignored.
        if (values.contains(key))
            info.put_text(info_key(key).constData(), values.value(key));
    }
    // Local time without an offset. It is written even when no entry above was changed.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    info.put_text("ModDate", QStringLiteral("D:") + now);
    session.mark_modified();
}

Facts facts_without_fonts(PdfSession& session)
{
    mupdf::Document& doc = session.doc();
    Facts f;
    f.file = session.path();
    const QFileInfo file(session.path());
    f.file_size = file.exists() ? qMax<qint64>(0, file.size()) : 0;
    f.pages = session.page_count();
    // The first page speaks for the whole document, and without pages the text stays empty.
    if (f.pages > 0)
        f.page_size = page_size_text(session.page_size(0));
    f.pdf_version = doc.metadata("format");
    f.producer = info_text(doc, "Producer");
    f.creator = info_text(doc, "Creator");
    f.created = format_pdf_date(info_text(doc, "CreationDate"));
    f.modified = format_pdf_date(info_text(doc, "ModDate"));
    f.is_protected = session.is_protected();
    f.is_signed = session.has_digital_signatures();
    const Obj fields = doc.catalog().get("AcroForm").resolve().get("Fields").resolve();
    // An AcroForm whose Fields list is empty or missing doesn't count as a form.
    f.has_forms = fields.is_array() && fields.len() > 0;
    return f;
}

std::optional<QStringList> font_names(const mupdf::Document& doc, const Progress& progress)
{
    FontWalk walk;
    const int pages = qMin(doc.page_count(), MAX_FONT_PAGES);
    for (int i = 0; i < pages; ++i) {
        // Reported before each page is read, so the last report is pages - 1 of pages. Cancelling
        // drops the names found so far.
        if (!report(progress, i, pages))
            return std::nullopt;
        // A page may take its Resources from a parent node of the page tree.
        collect_fonts(doc.page_object(i).get_inheritable("Resources"), walk);
    }
    QStringList names(walk.names.begin(), walk.names.end());
    // The set has no fixed order; sorting gives the same list each time, which comparing two Facts
    // relies on.
    names.sort();
    return names;
}

Facts facts(PdfSession& session)
{
    Facts f = facts_without_fonts(session);
    // The dereference relies on a walk without a callback running to its end; passing one that can
    // cancel would need a check here.
    f.fonts = *font_names(session.doc());
    return f;
}

}  // namespace vivuruzoriz
