#include "core/output/docx_markup.h"

#include "core/document/errors.h"

#include <QFile>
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

void tidy_docx(const QString& path)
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

    for (Part& part : parts) {
        if (part.name == "word/document.xml")
            part.data = tidy_wordml(part.data);
    }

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
