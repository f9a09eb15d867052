/*
 * Builds a one-page cover PDF, attaches the given files to it and writes the result encrypted.
 * Cover gathers text operators and embeds fonts as letters are measured or drawn, then turns them
 * into the page. make_envelope first makes a small skeleton in memory whose attachment streams are
 * empty, and then a streamed write fills them from disk while encrypting. A file's position in the
 * list ties everything together: it indexes its name, its recorded size and the marker on its
 * stream. The target is replaced only after the temporary file is complete.
 */
#include "core/security/envelope.h"

#include "core/base/errors.h"
#include "core/document/cert_encryption.h"
#include "core/fonts/fallback.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/streamed_write.h"
#include "core/output/attachments.h"
#include "core/output/portfolio.h"
#include "core/pages/pdf_content.h"
#include "core/base/files.h"
#include "core/storage/resources.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <optional>
#include <vector>

namespace vivuruzoriz::security {
namespace {

using pdf_content::num;

// Page size in PDF points, 72 to the inch: 8.5 by 11 inches.
constexpr double PAGE_W = 612;
constexpr double PAGE_H = 792;
// Rows are drawn only while their baseline is above this, measured from the top. Without a note
// the first row sits at 182 and rows are 18 apart, so 31 fit, the last at 722.
constexpr double LIST_END = 740;
// Marks an attachment's stream in the skeleton with the index of the file that fills it.
constexpr const char* FEED_KEY = "VAVIFeed";
// The size of the one buffer a file is read through, which bounds the memory used whatever the
// file's length.
constexpr qint64 READ_PIECE = 1024 * 1024;
// Within a large file progress is reported (and Cancel heard) after this many bytes.
constexpr qint64 REPORT_EVERY = 8 * 1024 * 1024;

// Lines in Noto Sans on the cover page; positions from the top-left corner, y down. Letters
// Noto Sans lacks come from the installed font the shared fallback picks for them.
class Cover {
public:
    explicit Cover(mupdf::Document& doc) : doc_(doc), noto_(face(QStringLiteral("Noto Sans"))) {}

    void line(const QString& text, double x, double y, double size, double grey = 0)
    {
        // PDF counts y upward from the bottom edge, so the position is flipped here: y = 96
        // becomes 792 - 96 = 696.
        content_ += "BT " + num(grey) + ' ' + num(grey) + ' ' + num(grey) + " rg " + num(x) + ' ' + num(PAGE_H - y) +
                    " Td";
        int current = -1;
        QByteArray hex;
        // Writes the letters gathered so far as one run in their font. Nothing is written while no
        // font has been chosen, so an empty text gives a text object without any run.
        const auto flush = [&] {
            if (current >= 0 && !hex.isEmpty())
                content_ += " /" + fonts_[current].face.fontname.toLatin1() + ' ' + num(size) + " Tf <" + hex + "> Tj";
            hex.clear();
        };
        for (char32_t c : text.toUcs4()) {
            const auto [which, g] = glyph(c);
            // A run lasts as long as its font: the gathered glyphs must go out before current
            // changes, or they would be shown with the next letter's font.
            if (which != current) {
                flush();
                current = which;
            }
            // Each glyph number is a two-byte code in the composite font, hence four hex digits:
            // glyph 36 becomes 0024.
            hex += QByteArray::number(g, 16).rightJustified(4, '0');
        }
        flush();
        content_ += " ET\n";
    }

    // Adds up the advances of the same glyphs line() would draw, fallback fonts included, so
    // wrapping agrees with the drawn text. Measuring a letter also embeds its font when that is
    // new.
    double width(const QString& text, double size)
    {
        double w = 0;
        for (char32_t c : text.toUcs4()) {
            const auto [which, g] = glyph(c);
            w += fonts_[which].program.advance(g) * size;
        }
        return w;
    }

    // Greedy wrapping at blanks and line breaks; a word wider than the room is cut.
    QStringList wrap(const QString& text, double size, double room)
    {
        QStringList lines;
        for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
            QString line;
            for (const QString& word : paragraph.split(QLatin1Char(' '))) {
                const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                if (width(candidate, size) <= room) {
                    line = candidate;
                    continue;
                }
                // The word doesn't fit behind the text so far, so that text is closed and the word
                // starts a line of its own.
                if (!line.isEmpty())
                    lines << line;
                line.clear();
                for (const QChar ch : word) {
                    // The test for an empty line puts at least one character on every line, even
                    // where the room is narrower than that character. What is left of a cut word
                    // stays in line, and the next word may follow it.
                    if (!line.isEmpty() && width(line + ch, size) > room) {
                        lines << line;
                        line.clear();
                    }
                    line += ch;
                }
            }
            // Also added when empty, so a blank line in the text stays blank: "a", a blank line
            // and "b" give three lines.
            lines << line;
        }
        return lines;
    }

    // Call this after the last line(): the font resources and the content are taken as they stand
    // now, and the names here must be the ones the runs refer to.
    void finish(mupdf::Document& doc)
    {
        mupdf::Obj fonts = doc.new_dict();
        for (const Font& f : fonts_)
            fonts.put(f.face.fontname.toLatin1().constData(), f.ref);
        mupdf::Obj res = doc.new_dict();
        res.put("Font", fonts);
        doc.insert_page(-1, QRectF(0, 0, PAGE_W, PAGE_H), 0, res, content_);
    }

private:
    // The face is what new letters are compared with, the program gives glyphs and advances, and
    // ref is the embedded font object in the document.
    struct Font {
        Face face;
        mupdf::TextFont program;
        mupdf::Obj ref;
    };

    // Which of fonts_ draws the letter, and its glyph there; the font is embedded on first use.
    // Throws MissingCharacters for a letter no installed font draws.
    std::pair<int, int> glyph(char32_t c)
    {
        // Each letter's font and glyph are worked out once and remembered.
        auto it = glyphs_.find(c);
        if (it == glyphs_.end()) {
            const Face chosen = face_runs(QString::fromUcs4(&c, 1), noto_).front().face;
            if (!chosen.buffer)
                throw FontError(QStringLiteral("The font %1 can't be embedded.").arg(chosen.family));
            int which = 0;
            // Letters with the same face share one embedded font. If none matches, which ends at
            // the size of fonts_, exactly the index the new entry gets. Entries must not be moved
            // or removed, because glyphs_ keeps these indices.
            while (which < int(fonts_.size()) && !(fonts_[which].face == chosen))
                ++which;
            if (which == int(fonts_.size())) {
                mupdf::TextFont program = mupdf::TextFont::from_data(*chosen.buffer);
                mupdf::Obj ref = program.add_composite(doc_);
                fonts_.push_back(Font{chosen, std::move(program), ref});
            }
            it = glyphs_.insert(c, {which, fonts_[which].program.glyph(c)});
        }
        return *it;
    }

    mupdf::Document& doc_;
    Face noto_;
    std::vector<Font> fonts_;
    QHash<char32_t, std::pair<int, int>> glyphs_;
    QByteArray content_;
};

PdfError read_error(const QString& path, const QFile& file)
{
    return PdfError(QStringLiteral("%1 couldn't be read: %2").arg(QFileInfo(path).fileName(), file.errorString()));
}

// The file's size, once it is known to open for reading.
qint64 readable_size(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw read_error(path, file);
    return file.size();
}

// The note in its box (72, 160)-(540, 280); returns the baseline of its last line. Lines
// beyond the box are dropped and the last kept one ends with an ellipsis.
double draw_note(Cover& cover, const QString& note)
{
    constexpr double size = 11;
    constexpr double leading = 14;
    const double room = 540 - 72;
    QStringList lines = cover.wrap(note, size, room);
    // The first baseline is one font size below the box's top, the others 14 apart: (280 - 160 -
    // 11) / 14 is 7 whole steps, plus the first line makes 8, with baselines from 171 to 269.
    const int fit = int((280 - 160 - size) / leading) + 1;
    if (lines.size() > fit) {
        lines = lines.mid(0, fit);
        QString& last = lines.last();
        // Shortens the line until it fits together with the ellipsis; at worst the ellipsis stands
        // alone.
        while (!last.isEmpty() && cover.width(last + QStringLiteral("\u2026"), size) > room)
            last.chop(1);
        last += QStringLiteral("\u2026");
    }
    double y = 160 + size;
    double last_baseline = 160;
    for (const QString& line : lines) {
        cover.line(line, 72, y, size);
        last_baseline = y;
        y += leading;
    }
    return last_baseline;
}

}  // namespace

QString grouped_number(qint64 n)
{
    QString digits = QString::number(n < 0 ? -n : n);
    // Works from the right so that earlier insertions don't shift later ones: 1234567 becomes
    // 1234,567 and then 1,234,567. Stopping at 0 keeps 123 from getting a leading comma, and the
    // sign is added last so it isn't counted as a digit.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(','));
    return n < 0 ? QStringLiteral("-") + digits : digits;
}

QString envelope_size(qint64 bytes)
{
    if (bytes >= 1048576)
        return QString::number(double(bytes) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
    return kilobytes(bytes, false);
}

QString envelope_date(const QDateTime& when)
{
    // The C locale keeps the month name and AM or PM in English whatever the system's language.
    return QLocale::c().toString(when, QStringLiteral("MMMM d, yyyy 'at' h:mm AP"));
}

void make_envelope(const QString& target, const QStringList& files, const AnyProtection& protection,
                   const QString& title, const QString& note, const QDateTime& created, const Progress& progress)
{
    if (files.isEmpty())
        throw PdfError(QStringLiteral("Choose at least one file to put in the envelope."));
    // Either kind of protection is checked before any file is opened.
    std::visit([](const auto& p) { p.validate(); }, protection);
    // Every letter of the cover must have a font before any work starts.
    QString cover_text = title + note;
    for (const QString& path : files)
        cover_text += QFileInfo(path).fileName();
    if (const QString missing = undrawable(cover_text, face(QStringLiteral("Noto Sans"))); !missing.isEmpty())
        throw MissingCharacters(missing);

    // The files' bytes are left out here: the skeleton holds an empty stream for each, and
    // the writer fills it from the file piece by piece.
    mupdf::Document doc = mupdf::Document::create();
    Cover cover(doc);
    cover.line(title, 72, 96, 24);
    cover.line(QStringLiteral("Created ") + envelope_date(created), 72, 130, 10, 0.35);
    double y = 160;
    if (!note.isEmpty()) {
        // The list keeps its place 40 points below the box's top, unless the note needs
        // that room: overlapping lines would hide both.
        const double last = draw_note(cover, note);
        // A one-line note ends at 171, which gives exactly 200; eight lines end at 269 and push
        // the heading to 298.
        y = std::max(200.0, last + 11 + 18);
    }
    cover.line(QStringLiteral("Files in this envelope (open the Attachments panel):"), 72, y, 12);
    y += 22;

    QStringList names;
    QList<qint64> sizes;
    for (const QString& path : files) {
        const qint64 size = readable_size(path);
        // Two files with the same name from different folders need distinct names here, because
        // the marking loop below finds each file's index by its name.
        const QString name =
            unique_name(QFileInfo(path).fileName(), [&](const QString& n) { return names.contains(n); });
        names << name;
        sizes << size;
        attach_file(doc, name, {}, grouped_number(size) + QStringLiteral(" bytes"));
        // Files beyond the room on the page are still attached; only their row is left out.
        if (y < LIST_END) {
            cover.line(QStringLiteral("\u2022  %1   (%2)").arg(name, envelope_size(size)), 90, y, 11);
            y += 18;
        }
    }
    if (y >= LIST_END)
        cover.line(QStringLiteral("\u2026 %1 files in all").arg(files.size()), 90, y, 11);
    cover.finish(doc);

    const mupdf::Obj tree = doc.catalog().get_path("Names/EmbeddedFiles/Names");
    // The name tree's array alternates name and file specification, hence the step of 2. A name
    // tree is sorted by name, not in the order of files, so the index is looked up.
    for (int i = 0; i + 1 < tree.len(); i += 2) {
        const qsizetype index = names.indexOf(tree.at(i).text());
        mupdf::Obj stream = tree.at(i + 1).resolve().get_path("EF/F").resolve();
        mupdf::Obj params = stream.get("Params").resolve();
        if (!params.is_dict()) {
            params = doc.new_dict();
            stream.put("Params", params);
        }
        params.put_int("Size", sizes[index]);
        // The marker holds the index that feed gets back to know which file to read.
        stream.put_int(FEED_KEY, index);
    }

    mupdf::Obj info = doc.new_dict();
    info.put_text("Title", title);
    info.put_text("Producer", QStringLiteral("VivuruzoRIZ"));
    doc.trailer().put("Info", doc.add_object(info));
    doc.catalog().put_name("PageMode", "UseAttachments");
    // Subsetting keeps the glyphs the pages use, so the cover must already be in the document.
    mupdf::subset_fonts(doc);

    const auto* cert = std::get_if<CertificateProtection>(&protection);
    // This has to come before the skeleton is written, since later changes to doc wouldn't reach
    // it.
    if (cert)
        record_recipients(doc, *cert);
    mupdf::WriteOptions compact;
    // The skeleton stays unencrypted in memory; encryption is applied once, by the streamed write.
    compact.encryption = mupdf::WriteOptions::Encryption::None;
    compact.garbage = 3;
    compact.compress = true;
    mupdf::Document skeleton = mupdf::Document::open_bytes(doc.write(compact));

    mupdf::StreamedEncryption encryption;
    if (cert) {
        const CertificateKey key = make_certificate_key(*cert);
        encryption = mupdf::FileKeyEncryption{certificate_encrypt_dict(skeleton, key.envelopes), key.file_key};
    } else {
        const mupdf::WriteOptions password = std::get<Protection>(protection).save_args();
        encryption = mupdf::PasswordEncryption{password.owner_password, password.user_password, password.permissions};
    }

    // Counts finished files for the progress, while index tells which file is being read.
    int fed = 0;
    const QString adding = QStringLiteral("Adding file");
    const auto feed = [&](int index, const std::function<void(const char*, qint64)>& write) {
        if (!report(progress, fed, int(files.size()), adding))
            throw Canceled(QStringLiteral("Creating the envelope was canceled."));
        const QString& path = files[index];
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw read_error(path, file);
        QByteArray piece(READ_PIECE, '\0');
        qint64 total = 0;
        qint64 reported = 0;
        for (;;) {
            const qint64 n = file.read(piece.data(), piece.size());
            if (n < 0)
                throw read_error(path, file);
            if (n == 0)
                break;
            write(piece.constData(), n);
            total += n;
            // With full 1 MB reads this comes round every eighth piece, so a 20 MB file reports at
            // 8 and 16 MB. The count doesn't move within a file; the call is there to hear Cancel.
            if (total - reported >= REPORT_EVERY) {
                reported = total;
                if (!report(progress, fed, int(files.size()), adding))
                    throw Canceled(QStringLiteral("Creating the envelope was canceled."));
            }
        }
        // The cover and the file's record already give the size it had.
        if (total != sizes[index])
            throw PdfError(QStringLiteral("%1 changed while the envelope was being made.").arg(QFileInfo(path).fileName()));
        ++fed;
    };

    // Errors name the target: the temporary file beside it means nothing to the user.
    const QString tmp = storage::temp_path_beside(target, QStringLiteral(".tmp"));
    try {
        QFile out(tmp);
        if (!out.open(QIODevice::WriteOnly))
            throw PdfError(QStringLiteral("Could not write %1: %2.").arg(target, out.errorString()));
        mupdf::write_streamed(skeleton, encryption, FEED_KEY, feed, out, target);
        // Buffered data may fail only now, so this is checked before the target is touched.
        if (!out.flush())
            throw PdfError(QStringLiteral("Could not write %1: %2.").arg(target, out.errorString()));
        out.close();
        storage::sync_file(tmp);
        storage::replace_with_retry(tmp, target, storage::NewFileRights::Usual);
    } catch (...) {
        // Reached for a cancel and a read error from feed as well. The output file object is
        // already destroyed, and so closed, when the temporary file is removed.
        storage::remove_quietly(tmp);
        throw;
    }
}

}  // namespace vivuruzoriz::security
