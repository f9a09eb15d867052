/*
 * Builds a new PDF that carries the given files as attachments behind one cover page.
 * make_portfolio goes through the files once, attaching each and adding its row to the cover's
 * content stream, and only then inserts the page, because the text has to be complete first. The
 * helpers turn Qt strings into PDF text operators: show places a line, literal escapes it and
 * win_ansi encodes it to match the fonts from standard_font. The result is saved to a temporary
 * file, which then replaces the target.
 */
#include "core/output/portfolio.h"

#include "core/output/attachments.h"
#include "core/output/batch.h"
#include "core/base/files.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace vivuruzoriz {
namespace {

constexpr double PAGE_W = 612;
constexpr double PAGE_H = 792;

// Windows-1252 for the standard fonts; characters it lacks show as "?".
QByteArray win_ansi(const QString& text)
{
    static const QList<std::pair<char16_t, unsigned char>> extra{
        {u'\u20ac', 0x80}, {u'\u201a', 0x82}, {u'\u0192', 0x83}, {u'\u201e', 0x84}, {u'\u2026', 0x85},
        {u'\u2020', 0x86}, {u'\u2021', 0x87}, {u'\u02c6', 0x88}, {u'\u2030', 0x89}, {u'\u0160', 0x8a},
        {u'\u2039', 0x8b}, {u'\u0152', 0x8c}, {u'\u017d', 0x8e}, {u'\u2018', 0x91}, {u'\u2019', 0x92},
        {u'\u201c', 0x93}, {u'\u201d', 0x94}, {u'\u2022', 0x95}, {u'\u2013', 0x96}, {u'\u2014', 0x97},
        {u'\u02dc', 0x98}, {u'\u2122', 0x99}, {u'\u0161', 0x9a}, {u'\u203a', 0x9b}, {u'\u0153', 0x9c},
        {u'\u017e', 0x9e}, {u'\u0178', 0x9f},
    };
    QByteArray out;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if ((u >= 0x20 && u < 0x7f) || (u >= 0xa0 && u <= 0xff)) {
            out += char(u);
            continue;
        }
        char mapped = '?';
        for (const auto& [from, to] : extra)
            if (from == u)
                mapped = char(to);
        out += mapped;
    }
    return out;
}

// Brackets and backslashes have meaning inside a PDF string, so each gets a backslash: a(1)
// becomes (a\(1\)).
QByteArray literal(const QString& text)
{
    QByteArray out = "(";
    for (const char c : win_ansi(text)) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + ")";
}

// Fixed notation, because PDF numbers can't have an exponent.
QByteArray num(double v) { return QByteArray::number(v, 'f', 2); }

// One line of text with its baseline at (x, y) from the top-left corner, y down.
QByteArray show(const char* font, double size, double x, double y, const QString& text, bool grey)
{
    const QByteArray color = grey ? "0.4 0.4 0.4 rg" : "0 0 0 rg";
    // PDF measures y up from the bottom edge, hence the subtraction: a baseline at y 90 lands at
    // 792 - 90 = 702. Each line has its own BT and ET, so Td starts from the origin again and the
    // positions are absolute.
    return "BT " + color + " /" + font + ' ' + num(size) + " Tf " + num(x) + ' ' + num(PAGE_H - y) + " Td " +
           literal(text) + " Tj ET\n";
}

// The encoding named here has to agree with the bytes win_ansi produces, or characters above ASCII
// would show wrongly.
mupdf::Obj standard_font(mupdf::Document& doc, const char* base)
{
    mupdf::Obj font = doc.new_dict(4);
    font.put_name("Type", "Font");
    font.put_name("Subtype", "Type1");
    font.put_name("BaseFont", base);
    font.put_name("Encoding", "WinAnsiEncoding");
    return doc.add_object(font);
}

}  // namespace

// Needs a valid date: month() is 0 for an invalid one, which would index before the table. The
// English names are fixed, so the system's language has no effect.
QString cover_date(const QDate& date)
{
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    return QStringLiteral("%1 %2, %3")
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.year(), 4, 10, QLatin1Char('0'));
}

QString kilobytes(qint64 bytes, bool grouped)
{
    // With the usual rounding mode, 1536 bytes (1.5) and 2560 bytes (2.5) both give 2, and 512
    // bytes give 0.
    const qint64 kb = qint64(std::nearbyint(double(bytes) / 1024.0));
    QString digits = QString::number(kb);
    if (grouped)
        for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
            digits.insert(i, QLatin1Char(','));
    return digits + QStringLiteral(" KB");
}

QString make_portfolio(const QStringList& files, const QString& target, const Progress& progress, const QString& title)
{
    if (files.isEmpty())
        throw PdfError(QStringLiteral("Add the files to put in the portfolio."));
    const int total = int(files.size());
    mupdf::Document doc = mupdf::Document::create();
    const QString heading = title.isEmpty() ? QFileInfo(target).completeBaseName() : title;
    QByteArray content = show("F2", 20, 72, 90, heading, false);
    content += show("F1", 10, 72, 118,
                    QStringLiteral("PDF Portfolio: %1 %2, %3")
                        .arg(total)
                        .arg(total == 1 ? QStringLiteral("file") : QStringLiteral("files"))
                        .arg(cover_date(QDate::currentDate())),
                    true);

    QStringList names;
    double y = 160;
    int listed = 0;
    for (int k = 0; k < total; ++k) {
        if (!report(progress, k, total, QStringLiteral("Adding file")))
            throw Canceled();
        const QString& path = files[k];
        // The lambda reports names taken by earlier files, since files from different folders may
        // share a name.
        const QString name = unique_name(QFileInfo(path).fileName(), [&](const QString& n) { return names.contains(n); });
        names << name;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw PdfError(QStringLiteral("%1 couldn't be read: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        const QByteArray data = file.readAll();
        // readAll returns whatever it got, even after a failure, so the error state is what tells
        // a broken read from a file that is really empty.
        if (file.error() != QFileDevice::NoError)
            throw PdfError(QStringLiteral("%1 couldn't be read: %2").arg(QFileInfo(path).fileName(), file.errorString()));
        attach_file(doc, name, data, kilobytes(data.size(), false));
        // Rows run from y 160 in steps of 18. Row 33 is at 736 and the next would be at 754, so
        // later files are attached but not listed.
        if (y < 740) {
            // The name goes in last, so a "%1" within a file name isn't taken for a placeholder.
            content += show("F1", 11, 72, y, QStringLiteral("%1. %2").arg(k + 1).arg(name), false);
            content += show("F1", 10, 400, y, kilobytes(data.size(), true), true);
            y += 18;
            ++listed;
        }
    }
    if (listed < total)
        content += show("F1", 10, 72, 760,
                        QStringLiteral("\u2026 and more: open the Attachments to see all %1.").arg(total), false);

    // F1 and F2 are the names the content stream selects, so they must match the calls to show.
    mupdf::Obj fonts = doc.new_dict(2);
    fonts.put("F1", standard_font(doc, "Helvetica"));
    fonts.put("F2", standard_font(doc, "Helvetica-Bold"));
    mupdf::Obj resources = doc.new_dict(1);
    resources.put("Font", fonts);
    doc.insert_page(-1, QRectF(0, 0, PAGE_W, PAGE_H), 0, resources, content);

    // Viewers that know portfolios use the Collection entry, with D asking for the detailed list.
    // PageMode asks others to open with the attachments panel showing.
    mupdf::Obj collection = doc.new_dict(2);
    collection.put_name("Type", "Collection");
    collection.put_name("View", "D");
    doc.catalog().put("Collection", collection);
    doc.catalog().put_name("PageMode", "UseAttachments");

    // The answer isn't checked here, so a request to cancel stops the work only between files.
    report(progress, 0, 0, QStringLiteral("Saving the portfolio (%1 files)\u2026").arg(total));
    const QString temp = storage::temp_path_beside(target, QStringLiteral(".pdf"));
    // The target is replaced only after the save has returned, so a failed save doesn't touch an
    // existing file there. The temporary file is removed on failure and the error passed on.
    try {
        mupdf::WriteOptions write;
        write.garbage = 3;
        write.compress = true;
        write.encryption = mupdf::WriteOptions::Encryption::None;
        doc.save(temp, write);
        storage::replace_with_retry(temp, target);
    } catch (...) {
        storage::remove_quietly(temp);
        throw;
    }
    return target;
}

}  // namespace vivuruzoriz
