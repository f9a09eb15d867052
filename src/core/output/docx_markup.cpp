#include "core/output/docx_markup.h"

#include "core/base/errors.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <archive.h>
#include <archive_entry.h>

#include <cmath>
#include <memory>

namespace vivuruzoriz::output {
namespace {

// Where the start tag of a w:t element begins at or after from, or -1; w:tab, w:tbl and
// the like don't count.
qsizetype next_text_start(const QByteArray& xml, qsizetype from)
{
    for (qsizetype at = xml.indexOf("<w:t", from); at >= 0; at = xml.indexOf("<w:t", at + 4)) {
        const char after = at + 4 < xml.size() ? xml[at + 4] : '\0';
        if (after == '>' || after == ' ' || after == '/')
            return at;
    }
    return -1;
}

// A w:t's content with its elements taken out: the text pieces in w:t elements with the
// original start tag, the elements between them as they were.
QByteArray split_text(const QByteArray& start_tag, const QByteArray& content)
{
    QByteArray out;
    qsizetype at = 0;
    while (at < content.size()) {
        const qsizetype tag = content.indexOf('<', at);
        const qsizetype text_end = tag < 0 ? content.size() : tag;
        if (text_end > at)
            out += start_tag + content.mid(at, text_end - at) + "</w:t>";
        if (tag < 0)
            break;
        const qsizetype tag_end = content.indexOf('>', tag);
        if (tag_end < 0) {
            out += start_tag + content.mid(tag) + "</w:t>";
            break;
        }
        out += content.mid(tag, tag_end + 1 - tag);
        at = tag_end + 1;
    }
    return out;
}

// The writer joins the lines of a paragraph with a space, except where a word was broken with
// a hyphen at the line end: it drops the hyphen and means the two halves to be one word. Where
// it keeps the lines apart with breaks, that leaves "re" at a line end and "fines" on the next
// line. The second half moves up to the first, before the break, as text readers join such
// words, and the space after it goes with it, so the line ends as the others do.
QByteArray whole_words(const QByteArray& xml)
{
    // Tags that may stand between the halves: run boundaries and run properties, nothing that
    // is text, a tab, another break, a picture or a paragraph boundary.
    static const QRegularExpression broken(QStringLiteral(
        "(?<=(\\p{L}))(</w:t>(?:<(?!/?w:(?:t|tab|br|cr|p|sym|drawing|pict)[\\s/>])[^>]*>)*<w:br/>"
        "(?:<(?!/?w:(?:t|tab|br|cr|p|sym|drawing|pict)[\\s/>])[^>]*>)*<w:t(?:\\s[^>]*)?>)(\\p{L}[^<\\s]* ?)"));
    const QString text = QString::fromUtf8(xml);
    if (!broken.match(text).hasMatch())
        return xml;
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    for (auto it = broken.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // A capital goes on a word only in capitals ("MERCHANTA-BILITY"); after a small
        // letter it starts a word of its own.
        const QChar before = m.capturedView(1).front();
        const QChar after = m.capturedView(3).front();
        if (!after.isLower() && !(after.isUpper() && before.isUpper()))
            continue;
        out += QStringView(text).mid(last, m.capturedStart(2) - last);
        out += m.capturedView(3);
        out += m.capturedView(2);
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out.toUtf8();
}

QByteArray half_points(const QRegularExpressionMatch& m)
{
    const double value = m.captured(2).toDouble();
    return QByteArray::number(std::max<qint64>(1, std::llround(value)));
}

// One EMU is 1/12700 of a point.
QByteArray emu(double points)
{
    return QByteArray::number(std::max<qint64>(1, std::llround(points * 12700)));
}

QByteArray picture_part(int n, const mupdf::DocxPicture& p)
{
    return "media/image" + QByteArray::number(n) + (p.jpeg ? ".jpg" : ".png");
}

// The elements named tag (with a space or / after it) taken out of xml when drop says so.
template <class Drop>
QByteArray without_elements(const QByteArray& xml, const QByteArray& tag, Drop drop)
{
    QByteArray out;
    qsizetype copied = 0;
    for (qsizetype at = xml.indexOf("<" + tag, 0); at >= 0; at = xml.indexOf("<" + tag, copied)) {
        const qsizetype end = xml.indexOf('>', at);
        if (end < 0)
            break;
        const char after = xml[at + 1 + tag.size()];
        if (after != ' ' && after != '/' && after != '>') {
            out += xml.mid(copied, end + 1 - copied);
            copied = end + 1;
            continue;
        }
        out += xml.mid(copied, at - copied);
        const QByteArray element = xml.mid(at, end + 1 - at);
        if (!drop(element))
            out += element;
        copied = end + 1;
    }
    return out + xml.mid(copied);
}

// The relationships with the writer's pictures swapped for ours.
QByteArray picture_relationships(const QByteArray& rels, const QList<mupdf::DocxPicture>& pictures, int used)
{
    static const QByteArray image_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
    QByteArray out = without_elements(rels.isEmpty() ? QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" "
                                                                  "standalone=\"yes\"?>\n<Relationships xmlns=\"http://"
                                                                  "schemas.openxmlformats.org/package/2006/relationships\">"
                                                                  "</Relationships>")
                                                     : rels,
                                      "Relationship",
                                      [](const QByteArray& e) { return e.contains("\"" + image_type + "\""); });
    QByteArray added;
    for (int k = 0; k < used; ++k)
        added += "<Relationship Id=\"rIdPicture" + QByteArray::number(k + 1) + "\" Type=\"" + image_type +
                 "\" Target=\"" + picture_part(k + 1, pictures[k]) + "\"/>";
    const qsizetype end = out.lastIndexOf("</Relationships>");
    return end < 0 ? out : out.insert(end, added);
}

// The content types with the writer's picture types swapped for those of our pictures.
QByteArray picture_types(const QByteArray& types, const QList<mupdf::DocxPicture>& pictures, int used)
{
    QByteArray out =
        without_elements(types, "Default", [](const QByteArray& e) { return e.contains("ContentType=\"image/"); });
    bool png = false;
    bool jpeg = false;
    for (int k = 0; k < used; ++k)
        (pictures[k].jpeg ? jpeg : png) = true;
    QByteArray added;
    if (png)
        added += "<Default Extension=\"png\" ContentType=\"image/png\"/>";
    if (jpeg)
        added += "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>";
    const qsizetype end = out.lastIndexOf("</Types>");
    return end < 0 ? out : out.insert(end, added);
}

struct ArchiveFree {
    void operator()(archive* a) const
    {
        archive_read_free(a);
    }
};
struct ArchiveWriteFree {
    void operator()(archive* a) const
    {
        archive_write_free(a);
    }
};

}  // namespace

QByteArray tidy_wordml(const QByteArray& xml)
{
    QByteArray out;
    out.reserve(xml.size() + xml.size() / 8);
    qsizetype copied = 0;
    for (qsizetype start = next_text_start(xml, 0); start >= 0; start = next_text_start(xml, copied)) {
        const qsizetype start_end = xml.indexOf('>', start);
        const qsizetype close = start_end < 0 ? -1 : xml.indexOf("</w:t>", start_end);
        if (close < 0)
            break;
        out += xml.mid(copied, start - copied);
        const QByteArray start_tag = xml.mid(start, start_end + 1 - start);
        if (start_tag.endsWith("/>")) {  // <w:t/>
            out += start_tag;
            copied = start_end + 1;
            continue;
        }
        const QByteArray content = xml.mid(start_end + 1, close - start_end - 1);
        out += content.contains('<') ? split_text(start_tag, content) : start_tag + content + "</w:t>";
        copied = close + 6;
    }
    out += xml.mid(copied);

    out = whole_words(out);

    // The sizes the writer gives are printed with decimals ("19.920000").
    static const QRegularExpression size(QStringLiteral("(<w:sz(?:Cs)? w:val=\")([0-9]*\\.[0-9]+)(\")"));
    const QString text = QString::fromUtf8(out);
    if (!size.match(text).hasMatch())
        return out;
    QByteArray sized;
    sized.reserve(out.size());
    qsizetype last = 0;
    for (auto it = size.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        sized += QStringView(text).mid(last, m.capturedStart(2) - last).toUtf8();
        sized += half_points(m);
        last = m.capturedEnd(2);
    }
    sized += QStringView(text).mid(last).toUtf8();
    return sized;
}

QByteArray place_pictures(const QByteArray& xml, const QList<mupdf::DocxPicture>& pictures, int* used)
{
    static const QRegularExpression embed(QStringLiteral("\\br:embed=\"([^\"]*)\""));
    static const QRegularExpression doc_id(QStringLiteral("<wp:docPr\\s[^>]*?\\bid=\"(\\d+)\""));
    // Drawing ids are to be unique in the document: the pictures' come after all others.
    qint64 next_id = 0;
    for (auto it = doc_id.globalMatch(QString::fromUtf8(xml)); it.hasNext();)
        next_id = std::max(next_id, it.next().captured(1).toLongLong());

    QHash<QString, int> picture_of;  // the writer's relationship id -> our picture
    QByteArray out;
    out.reserve(xml.size());
    qsizetype copied = 0;
    static const QByteArray open = "<w:drawing>";
    static const QByteArray close = "</w:drawing>";
    for (qsizetype at = xml.indexOf(open); at >= 0; at = xml.indexOf(open, copied)) {
        const qsizetype end = xml.indexOf(close, at);
        if (end < 0)
            break;
        out += xml.mid(copied, at - copied);
        copied = end + close.size();
        QString drawing = QString::fromUtf8(xml.mid(at, copied - at));
        const QRegularExpressionMatch m = embed.match(drawing);
        if (!m.hasMatch()) {
            out += drawing.toUtf8();
            continue;
        }
        const QString id = m.captured(1);
        if (!picture_of.contains(id) && picture_of.size() < pictures.size())
            picture_of.insert(id, int(picture_of.size()));
        const int k = picture_of.value(id, -1);
        if (k < 0)
            continue;  // nothing to show: a link to no part makes the file damaged
        const mupdf::DocxPicture& p = pictures[k];
        drawing.replace(m.capturedStart(1), m.capturedLength(1), QStringLiteral("rIdPicture%1").arg(k + 1));
        const QRegularExpressionMatch d = doc_id.match(drawing);
        if (d.hasMatch())
            drawing.replace(d.capturedStart(1), d.capturedLength(1), QString::number(++next_id));
        const QString cx = QString::fromLatin1(emu(p.width));
        const QString cy = QString::fromLatin1(emu(p.height));
        // The writer gives no size, so readers fall back on the pixels.
        const qsizetype inline_at = drawing.indexOf(QLatin1String("<wp:inline"));
        const qsizetype inline_end = inline_at < 0 ? -1 : drawing.indexOf(QLatin1Char('>'), inline_at);
        if (inline_end >= 0 && !drawing.contains(QLatin1String("<wp:extent")))
            drawing.insert(inline_end + 1, QStringLiteral("<wp:extent cx=\"%1\" cy=\"%2\"/>").arg(cx, cy));
        const qsizetype xfrm = drawing.indexOf(QLatin1String("<a:xfrm"));
        const qsizetype xfrm_end = xfrm < 0 ? -1 : drawing.indexOf(QLatin1String("</a:xfrm>"), xfrm);
        if (xfrm_end >= 0 && !drawing.mid(xfrm, xfrm_end - xfrm).contains(QLatin1String("<a:ext ")))
            drawing.insert(xfrm_end, QStringLiteral("<a:ext cx=\"%1\" cy=\"%2\"/>").arg(cx, cy));
        out += drawing.toUtf8();
    }
    out += xml.mid(copied);
    if (used)
        *used = int(picture_of.size());
    return out;
}

void tidy_docx(const QString& path, const QList<mupdf::DocxPicture>& pictures)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("The Word file %1 couldn't be read back: %2").arg(path, in.errorString()));
    const QByteArray package = in.readAll();
    in.close();

    struct Part {
        QByteArray name;
        QByteArray data;
    };
    QList<Part> parts;
    {
        std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
        if (!reader)
            throw PdfError(QStringLiteral("The Word file couldn't be read back (out of memory)."));
        archive_read_support_format_zip(reader.get());
        if (archive_read_open_memory(reader.get(), package.constData(), size_t(package.size())) != ARCHIVE_OK)
            throw PdfError(QStringLiteral("The Word file %1 couldn't be read back: %2")
                               .arg(path, QString::fromUtf8(archive_error_string(reader.get()))));
        archive_entry* entry = nullptr;
        int rc = ARCHIVE_OK;
        while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            Part part{archive_entry_pathname(entry), {}};
            char chunk[65536];
            la_ssize_t got = 0;
            while ((got = archive_read_data(reader.get(), chunk, sizeof chunk)) > 0)
                part.data.append(chunk, qsizetype(got));
            if (got < 0)
                throw PdfError(QStringLiteral("The Word file %1 couldn't be read back: %2")
                                   .arg(path, QString::fromUtf8(archive_error_string(reader.get()))));
            parts.append(part);
        }
        if (rc != ARCHIVE_EOF)
            throw PdfError(QStringLiteral("The Word file %1 couldn't be read back: %2")
                               .arg(path, QString::fromUtf8(archive_error_string(reader.get()))));
    }

    // The writer's own picture parts go: it keeps only the last page's, unencoded.
    parts.removeIf([](const Part& p) { return p.name.startsWith("word/media/"); });
    int used = 0;
    for (Part& part : parts) {
        if (part.name == "word/document.xml")
            part.data = place_pictures(tidy_wordml(part.data), pictures, &used);
    }
    bool has_rels = false;
    for (Part& part : parts) {
        if (part.name == "word/_rels/document.xml.rels") {
            part.data = picture_relationships(part.data, pictures, used);
            has_rels = true;
        } else if (part.name == "[Content_Types].xml") {
            part.data = picture_types(part.data, pictures, used);
        }
    }
    if (!has_rels && used > 0)
        parts.append(Part{"word/_rels/document.xml.rels", picture_relationships({}, pictures, used)});
    for (int k = 0; k < used; ++k)
        parts.append(Part{"word/" + picture_part(k + 1, pictures[k]), pictures[k].bytes});

    std::unique_ptr<archive, ArchiveWriteFree> writer(archive_write_new());
    if (!writer)
        throw PdfError(QStringLiteral("The Word file couldn't be written (out of memory)."));
    const QByteArray name = QFile::encodeName(path);
    auto fail = [&] {
        return PdfError(QStringLiteral("The Word file %1 couldn't be written: %2")
                            .arg(path, QString::fromUtf8(archive_error_string(writer.get()))));
    };
    if (archive_write_set_format_zip(writer.get()) != ARCHIVE_OK ||
        archive_write_open_filename(writer.get(), name.constData()) != ARCHIVE_OK)
        throw fail();
    for (const Part& part : parts) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, part.name.constData());
        archive_entry_set_size(entry, part.data.size());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_mtime(entry, 315532800, 0);  // 1980: the earliest time ZIP stores
        const bool ok = archive_write_header(writer.get(), entry) == ARCHIVE_OK &&
                        archive_write_data(writer.get(), part.data.constData(), size_t(part.data.size())) ==
                            part.data.size();
        archive_entry_free(entry);
        if (!ok)
            throw fail();
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw fail();
}

}  // namespace vivuruzoriz::output
