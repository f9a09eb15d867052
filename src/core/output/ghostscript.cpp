/*
 * Turns a PDF into a PDF/A, PDF/X or PDF/E copy, or into PostScript, by running Ghostscript as a
 * child process. Both conversions locate the executable, write the document to a temporary PDF,
 * let run() start Ghostscript on it and turn its output into progress and notes, and replace the
 * target as their last file operation. The standard copy also feeds Ghostscript a PostScript
 * definition file and inspects the result for lost text and links before its title is corrected.
 * Until that replacement the work happens in temporary files, which TempFiles removes on success,
 * error or cancel alike. Failures travel as PdfError or its subclasses, a cancel as Canceled.
 */
#include "core/output/ghostscript.h"

#include "core/output/compliance.h"

#include "core/mupdf/pages_copy.h"
#include "core/base/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

namespace vivuruzoriz::output::ghostscript {
namespace {

// convert_standard compares these between the document and its copy to decide whether
// Ghostscript's note about omitted information still holds. The title isn't listed because
// put_title writes it into the copy beforehand.
const char* const INFO_KEYS[] = {"info:Author", "info:Subject", "info:Keywords"};

// The order is the order of preference on the search path: the 64-bit Windows console program, the
// 32-bit one, then the name used elsewhere.
const QStringList EXE_NAMES{QStringLiteral("gswin64c"), QStringLiteral("gswin32c"), QStringLiteral("gs")};

bool is_file(const QString& path)
{
    return QFileInfo(path).isFile();
}

// Files that must not outlive a conversion, whatever way it ends.
struct TempFiles {
    // A name belongs in here as soon as it is obtained, so that an exception in any later step
    // still gets the file removed.
    QStringList paths;
    ~TempFiles()
    {
        for (const QString& p : paths)
            storage::remove_quietly(p);
    }
};

// Ghostscript is given no password, so its input is written without encryption. With a page list,
// the chosen pages are first copied into a new document in list order: pages {4, 2} go to
// positions {0, 1}, which makes the fifth page of doc the first page Ghostscript sees.
void save_input(mupdf::Document& doc, const std::optional<QList<int>>& pages, const QString& path)
{
    mupdf::WriteOptions w;
    w.garbage = 1;
    w.compress = true;
    w.encryption = mupdf::WriteOptions::Encryption::None;
    // No value means the whole document; that differs from an empty list, which goes on to the
    // copying below.
    if (!pages) {
        doc.save(path, w);
        return;
    }
    mupdf::Document part = mupdf::Document::create();
    QList<int> positions;
    for (int i = 0; i < pages->size(); ++i)
        positions.append(i);
    mupdf::copy_pages(part, doc, *pages, positions, mupdf::OutsideTargets::Dropped);
    part.save(path, w);
}

// Builds the PostScript that runs ahead of the document. PDF/A and PDF/X start from the template
// in Ghostscript's lib folder, with its profile name and title placeholders swapped for real
// values; a placeholder that the template doesn't contain is passed over without an error.
QString definition_file(const QString& standard, const QString& home, const QString& title)
{
    const QString lib = QDir(home).filePath(QStringLiteral("lib"));
    const QString icc = QDir(home).filePath(QStringLiteral("iccprofiles"));
    QString text;
    if (standard == QLatin1String("pdfe"))
        return QStringLiteral("[ /Title ") + ps_string(title) + QStringLiteral(" /DOCINFO pdfmark\n");
    const bool pdfa = standard == QLatin1String("pdfa");
    QFile file(QDir(lib).filePath(pdfa ? QStringLiteral("PDFA_def.ps") : QStringLiteral("PDFX_def.ps")));
    if (!file.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("Ghostscript's definition file %1 couldn't be read.").arg(file.fileName()));
    // Latin-1 maps each byte to one character and back, so convert_standard can write the
    // template's other bytes out unchanged. The inserted texts survive this too, because ps_string
    // and ps_path return plain ASCII.
    text = QString::fromLatin1(file.readAll());
    // The parentheses are part of the searched text because ps_path brings its own; replacing the
    // bare name would nest them.
    if (pdfa)
        text.replace(QStringLiteral("(srgb.icc)"), ps_path(QDir(icc).filePath(QStringLiteral("srgb.icc"))));
    else
        text.replace(QStringLiteral("(ISO Coated sb.icc)"), ps_path(QDir(icc).filePath(QStringLiteral("default_cmyk.icc"))));
    text.replace(QStringLiteral("/Title (Title)"), QStringLiteral("/Title ") + ps_string(title));
    return text;
}

// Compares number by number, so {9, 56} comes before {10, 0}, where a text comparison would put
// "10" first. A list that is the beginning of a longer one counts as older: {10} before {10, 0}.
bool less_version(const QList<int>& a, const QList<int>& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// The first text of a pair is the key that convert_standard compares, the second goes into its
// error message. Returning a reference to one static table also lets a caller take begin() and
// end() from separate calls.
const QList<QPair<QString, QString>>& standards()
{
    static const QList<QPair<QString, QString>> table{
        {QStringLiteral("pdfa"), QStringLiteral("Archivable PDF (PDF/A-2b)")},
        {QStringLiteral("pdfx"), QStringLiteral("Press-Ready PDF (PDF/X-3)")},
        {QStringLiteral("pdfe"), QStringLiteral("PDF/E-1 (engineering)")},
    };
    return table;
}

// Collects the runs of digits: "gs10.03.1" gives {10, 3, 1}. A name without digits gives {0}, so
// the result is never empty and such a folder ranks lowest.
QList<int> version(const QString& folder_name)
{
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    QList<int> out;
    for (auto it = digits.globalMatch(folder_name); it.hasNext();)
        out.append(it.next().captured().toInt());
    if (out.isEmpty())
        out.append(0);
    return out;
}

// The order of the roots counts before the version: the first root with a usable installation
// wins, even if a later root holds a newer one.
std::optional<QString> newest_in_program_files(const QStringList& roots)
{
    for (const QString& root : roots) {
        // An unset environment variable arrives as an empty string, and QDir would take that for
        // the current directory.
        if (root.isEmpty())
            continue;
        std::optional<QString> best;
        QList<int> best_version;
        const QDir gs_dir(QDir(root).filePath(QStringLiteral("gs")));
        for (const QString& sub : gs_dir.entryList({QStringLiteral("gs*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir bin(gs_dir.filePath(sub + QStringLiteral("/bin")));
            // The pattern asks for the console program, such as gswin64c.exe, whose output run()
            // can read. A version folder without one is skipped, so leftovers of a removed
            // installation can't win by their number.
            const QStringList exes = bin.entryList({QStringLiteral("gswin*c.exe")}, QDir::Files, QDir::Name);
            if (exes.isEmpty())
                continue;
            const QList<int> v = version(sub);
            if (!best || less_version(best_version, v)) {
                best = bin.filePath(exes.front());
                best_version = v;
            }
        }
        if (best)
            return best;
    }
    return std::nullopt;
}

// Goes from the most specific place to the most general: the environment variable, a copy shipped
// with the application, the search path, and on Windows the Program Files folders. The first hit
// ends the search.
std::optional<QString> find()
{
    const QString env = qEnvironmentVariable("VIVURUZORIZ_GHOSTSCRIPT");
    // A variable that names no existing file is passed over rather than reported, and the search
    // goes on.
    if (!env.isEmpty() && is_file(env))
        return env;
    // applicationDirPath needs an application object, so without one the shipped copy isn't looked
    // for.
    if (QCoreApplication::instance()) {
        const QDir exe_dir(QCoreApplication::applicationDirPath());
        // The second folder fits a macOS bundle, where Resources lies beside the folder of the
        // executable; cleanPath then takes the ".." out of the result.
        const QStringList folders{exe_dir.filePath(QStringLiteral("ghostscript/bin")),
                                  exe_dir.filePath(QStringLiteral("../Resources/ghostscript/bin"))};
        for (const QString& folder : folders) {
            for (const QString& name : {QStringLiteral("gswin64c.exe"), QStringLiteral("gswin32c.exe"), QStringLiteral("gs")}) {
                const QString path = QDir(folder).filePath(name);
                if (is_file(path))
                    return QDir::cleanPath(path);
            }
        }
    }
    for (const QString& name : EXE_NAMES) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
#ifdef Q_OS_WIN
    return newest_in_program_files({qEnvironmentVariable("ProgramFiles"), qEnvironmentVariable("ProgramFiles(x86)")});
#else
    return std::nullopt;
#endif
}

// Ghostscript reads "%" in an output name as a page number pattern.
static QString output_arg(const QString& path)
{
    QString p = path;
    // A target "50%.pdf" is passed as "50%%.pdf" and comes out under its real name.
    p.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QStringLiteral("-sOutputFile=") + p;
}

// Both conversions call this before they reserve temporary files, so a missing Ghostscript leaves
// nothing to clean up.
QString require()
{
    if (const auto gs = find())
        return *gs;
    throw PdfError(QStringLiteral("This needs Ghostscript, which isn't installed on this computer."));
}

// Finds the folder whose lib holds PDFA_def.ps. It tries the folder above the executable's own,
// then share/ghostscript below that, then the version folders in there, newest first.
QString home(const QString& gs)
{
    // Follows links, so that a gs in a bin folder which merely points into an installation leads
    // to that installation. The canonical path is empty for a file that doesn't exist, and then
    // the given path is used.
    const QString exe = QFileInfo(gs).canonicalFilePath().isEmpty() ? gs : QFileInfo(gs).canonicalFilePath();
    const QString prefix = QDir::cleanPath(QFileInfo(exe).absolutePath() + QStringLiteral("/.."));
    const QString share = QDir(prefix).filePath(QStringLiteral("share/ghostscript"));
    QStringList candidates{prefix, share};
    QStringList versions = QDir(share).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Names that don't start with a digit aren't version folders. Looking at front() needs a
    // non-empty name, which directory entries have.
    versions.erase(std::remove_if(versions.begin(), versions.end(), [](const QString& n) { return !n.front().isDigit(); }),
                   versions.end());
    // The arguments are swapped to sort downwards: "10.02.1" comes before "9.56.1".
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return less_version(version(b), version(a)); });
    for (const QString& v : versions)
        candidates.append(QDir(share).filePath(v));
    for (const QString& c : candidates) {
        if (is_file(QDir(c).filePath(QStringLiteral("lib/PDFA_def.ps"))))
            return c;
    }
    // With no match the prefix is still returned; definition_file then reports the file it
    // couldn't read, while PDF/E, which needs no template, can go on.
    return prefix;
}

namespace {

// A PostScript literal of the bytes: printable ASCII as it is, the three special
// characters and everything else escaped.
QString ps_literal(const QByteArray& bytes)
{
    QString out = QStringLiteral("(");
    for (char ch : bytes) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the range tests.
        // Unprintable bytes become three octal digits, 0xE9 giving \351; the fixed width keeps a
        // digit that follows from being read as part of the escape.
        const auto b = static_cast<unsigned char>(ch);
        if (b == '\\' || b == '(' || b == ')')
            out += QStringLiteral("\\") + QLatin1Char(ch);
        else if (b >= 0x20 && b < 0x7f)
            out += QLatin1Char(ch);
        else
            out += QStringLiteral("\\%1").arg(uint(b), 3, 8, QLatin1Char('0'));
    }
    return out + QLatin1Char(')');
}

}  // namespace

QString ps_string(const QString& text)
{
    // A pdfmark string becomes a PDF text string: printable ASCII can stay a literal,
    // anything else must be UTF-16BE after a byte order mark.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (ascii)
        return ps_literal(text.toLatin1());
    QByteArray utf16("\xFE\xFF", 2);
    // Going by UTF-16 units writes a character beyond the basic plane as its surrogate pair, as
    // UTF-16BE wants it. The title "é" becomes <FEFF00E9>.
    for (QChar c : text) {
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xff));
    }
    return QLatin1Char('<') + QString::fromLatin1(utf16.toHex().toUpper()) + QLatin1Char('>');
}

// Unlike ps_string this adds no byte order mark, since the bytes are a file name and not PDF text.
// On Windows, D:\icc\a.icc gives (D:/icc/a.icc).
QString ps_path(const QString& path)
{
    // Ghostscript opens the name's bytes as the file system spells them; it takes forward
    // slashes on Windows too.
    return ps_literal(QFile::encodeName(QDir::fromNativeSeparators(path)));
}

// args holds the program first and its arguments after it, so it must not be empty. Blocks until
// the child has ended and returns its notes, without page lines and banners; throws Canceled when
// report() returns false during the run, and PdfError when the child can't start or fails.
QStringList run(const QStringList& args, int total, const Progress& progress, const QString& stage)
{
    static const QRegularExpression page_line(QStringLiteral("^Page (\\d+)$"));
    static const QRegularExpression product_note(QStringLiteral("^\\S+ Ghostscript [0-9.]+: (.+)$"));
    static const QStringList banners{QStringLiteral("GPL Ghostscript"), QStringLiteral("Copyright"),
                                     QStringLiteral("This software"),   QStringLiteral("see the file"),
                                     QStringLiteral("Processing pages"), QStringLiteral("Loading ")};
    QProcess child;
    // Errors and ordinary output arrive as one stream, so an error text lands among the kept lines
    // and can be quoted if the run fails.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Program and arguments are handed over as a list without a shell, so paths with spaces need
    // no quoting.
    child.setProgram(args.front());
    child.setArguments(args.mid(1));
    report(progress, 0, total, stage);
    child.start(QIODevice::ReadOnly);
    if (!child.waitForStarted(-1))
        throw PdfError(QStringLiteral("Ghostscript couldn't be started: %1").arg(child.errorString()));

    // Waiting after the kill matters: the child must have let go of its files before the caller's
    // TempFiles deletes them, as Windows won't delete a file that is in use. The lambda leaves by
    // exception, so nothing after a call to it runs.
    auto cancel = [&child]() {
        child.kill();
        child.waitForFinished(-1);
        throw Canceled();
    };
    QStringDecoder utf8(QStringDecoder::Utf8);
    QStringList kept;
    int done = 0;
    // Holds the bytes after the last line break. Decoding whole lines instead of raw reads keeps a
    // UTF-8 character that was split between two reads in one piece.
    QByteArray pending;
    auto take_line = [&](const QByteArray& raw) {
        const QString line = QString(utf8.decode(raw));
        // Cuts white space at the end only, including the carriage return of Windows lines, which
        // would keep page_line from matching. Space at the front stays because it marks a
        // continued note.
        qsizetype end = line.size();
        while (end > 0 && line[end - 1].isSpace())
            --end;
        const QString trimmed = line.left(end);
        const auto m = page_line.match(trimmed);
        if (m.hasMatch()) {
            // Ghostscript names a page when it begins it, so "Page 3" means that two are done.
            done = std::max(0, m.captured(1).toInt() - 1);
            if (!report(progress, done, total, stage))
                cancel();
            return;
        }
        if (trimmed.trimmed().isEmpty())
            return;
        // A note names the product first ("GPL Ghostscript 10.00.0: Annotation set to
        // non-printing,"): keep the note, not the name, and join the line it continues on.
        const auto note = product_note.match(trimmed);
        // This has to come before the banner test: a note starts with the product's name too and
        // would be dropped there as a banner.
        if (note.hasMatch()) {
            kept.append(note.captured(1));
            return;
        }
        for (const QString& b : banners) {
            if (line.startsWith(b))
                return;
        }
        // A line continues a note only if the last kept one ends in a comma and this one is
        // indented: "a," followed by "  b" becomes "a, b". front() can be used because blank lines
        // have already returned.
        if (!kept.isEmpty() && kept.back().endsWith(QLatin1Char(',')) && trimmed.front().isSpace()) {
            kept.back() += QLatin1Char(' ') + trimmed.trimmed();
            return;
        }
        kept.append(trimmed);
    };
    for (;;) {
        // False means either half a second without output or a child that has ended, which is why
        // the state is checked below. The pause also sets how soon a silent run notices a cancel.
        const bool more = child.waitForReadyRead(500);
        pending += child.readAll();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            take_line(pending.left(nl));
            pending.remove(0, nl + 1);
        }
        if (!more) {
            if (child.state() == QProcess::NotRunning)
                break;
            // A Ghostscript that prints nothing for a while may hang: the user can still cancel.
            if (!report(progress, done, total, stage))
                cancel();
        }
    }
    // Picks up what came in after the last read, and a final line without a line break. If nothing
    // is left, split gives one empty piece, which take_line drops as blank.
    child.waitForFinished(-1);
    pending += child.readAll();
    for (const QByteArray& raw : pending.split('\n'))
        take_line(raw);
    // A crash counts as a failure just like a nonzero exit code. The message quotes up to the last
    // eight kept lines, and max() covers shorter output.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        const QStringList last = kept.mid(std::max<qsizetype>(0, kept.size() - 8));
        throw PdfError(QStringLiteral("Ghostscript couldn't convert the document:\n") + last.join(QLatin1Char('\n')));
    }
    return kept;
}

// Puts a new XMP packet with just the PDF/E identification in place of the catalog's metadata
// stream, then writes the whole file anew.
void mark_pdfe(const QString& path)
{
    const QByteArray xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:pdfe=\"http://www.aiim.org/pdfe/ns/id/\">"
        "<pdfe:ISO_PDFEVersion>PDF/E-1</pdfe:ISO_PDFEVersion>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>"
        "<?xpacket end=\"w\"?>";
    const QString temp = storage::temp_path_beside(path, QStringLiteral(".pdf"));
    TempFiles cleanup{{temp}};
    {
        // The inner block closes the document before the file is replaced, since Windows refuses
        // to replace a file that is still held open.
        mupdf::Document doc = mupdf::Document::open_file(path);
        mupdf::Obj dict = doc.new_dict(2);
        dict.put_name("Type", "Metadata");
        dict.put_name("Subtype", "XML");
        doc.catalog().put("Metadata", doc.add_stream(xmp, dict));
        mupdf::WriteOptions w;
        w.garbage = 1;
        w.compress = true;
        doc.save(temp, w);
    }
    storage::replace_with_retry(temp, path);
}

namespace {

QString xml_escaped(const QString& text)
{
    // toHtmlEscaped handles &, <, > and the double quote but not the apostrophe. That one follows
    // afterwards, so the & of its entity isn't escaped again.
    QString out = text.toHtmlEscaped();
    return out.replace(QLatin1Char('\''), QStringLiteral("&apos;"));
}

}  // namespace

bool put_title(const QString& path, const QString& title)
{
    // The middle group is lazy and stops at the first closing tag, so it covers the first entry of
    // the title's list. The dot must match line breaks because a title may run over several lines.
    static const QRegularExpression xmp_title(
        QStringLiteral("(<dc:title>\\s*<rdf:Alt>\\s*<rdf:li[^>]*>)(.*?)(</rdf:li>)"),
        QRegularExpression::DotMatchesEverythingOption);
    const QString temp = storage::temp_path_beside(path, QStringLiteral(".pdf"));
    TempFiles cleanup{{temp}};
    {
        mupdf::Document doc = mupdf::Document::open_file(path);
        mupdf::Obj info = doc.trailer().get("Info").resolve();
        const bool info_right = info.is_dict() && info.get("Title").is_string() && info.get("Title").text() == title;
        const mupdf::Obj metadata = doc.catalog().get("Metadata");
        QString xmp = metadata.is_stream() ? QString::fromUtf8(metadata.read_stream()) : QString();
        const QString before = xmp;
        const auto m = xmp_title.match(xmp);
        // Replacing by position touches just this entry and takes the title literally; a
        // replacement by pattern would read a backslash and digit in it as a group reference.
        if (m.hasMatch())
            xmp.replace(m.capturedStart(2), m.capturedLength(2), xml_escaped(title));
        // When the XMP has no dc:title, xmp still equals before, so the information dictionary
        // alone decides whether anything is written.
        if (info_right && xmp == before)
            return false;
        // A file without an information dictionary gets a new one as an object of its own, with
        // the trailer pointing to it; info must then stand for that dictionary, because the title
        // is put through it.
        if (!info.is_dict()) {
            const mupdf::Obj ref = doc.add_object(doc.new_dict(1));
            doc.trailer().put("Info", ref);
            info = ref.resolve();
        }
        info.put_text("Title", title);
        if (xmp != before)
            doc.update_stream(metadata, xmp.toUtf8());
        // An update appended to Ghostscript's file leaves everything it wrote as it was;
        // a file that can't take one is written anew, as the PDF/E mark is.
        mupdf::WriteOptions w;
        w.incremental = doc.can_save_incrementally();
        // MuPDF refuses to collect garbage in an incremental save, so these options have to switch
        // together.
        w.garbage = w.incremental ? 0 : 1;
        w.compress = !w.incremental;
        doc.save(temp, w);
    }
    storage::replace_with_retry(temp, path);
    return true;
}

// Takes 0-based pages and names them from 1: {0, 3, 6} gives "pages 1, 4 and 7". The list must not
// be empty, as takeLast needs an entry; the callers here check that first.
QString page_list_text(const QList<int>& pages)
{
    QStringList numbers;
    for (int p : pages)
        numbers.append(QString::number(p + 1));
    if (numbers.size() == 1)
        return QStringLiteral("page ") + numbers.front();
    const QString last = numbers.takeLast();
    return QStringLiteral("pages ") + numbers.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

PagesBecomePictures::PagesBecomePictures(const QList<int>& pages)
    : PdfError(QStringLiteral("PDF/X-3 can't hold see-through parts, so Ghostscript turns %1 into %2: %3 text "
                              "can't be selected, searched or copied in the copy.")
                   .arg(page_list_text(pages),
                        pages.size() == 1 ? QStringLiteral("one picture") : QStringLiteral("pictures"),
                        pages.size() == 1 ? QStringLiteral("its") : QStringLiteral("their"))),
      pages(pages)
{
}

int count_links(const mupdf::Document& doc)
{
    int links = 0;
    for (int i = 0; i < doc.page_count(); ++i) {
        const mupdf::Obj annots = doc.page_object(i).get("Annots").resolve();
        // A page without annotations gives a null object, which ends the loop at once. The entries
        // may be references, hence the resolve before their subtype is read.
        for (int k = 0; annots && annots.is_array() && k < annots.len(); ++k) {
            if (annots.at(k).resolve().get("Subtype").is_name("Link"))
                ++links;
        }
    }
    return links;
}

// The checks for lost text and links look at the temporary output, so when one of them throws,
// target still has its former content.
QStringList convert_standard(mupdf::Document& doc, const QString& target, const QString& standard,
                             const Progress& progress, const ConvertOptions& options)
{
    const auto known = std::find_if(standards().begin(), standards().end(),
                                    [&](const auto& s) { return s.first == standard; });
    if (known == standards().end())
        throw PdfError(QStringLiteral("Unknown standard '%1'.").arg(standard));
    const QString gs = require();
    const QString gs_home = home(gs);
    // Without a title the copy is named after the target: "report.final.pdf" gives "report.final",
    // as completeBaseName removes just the last suffix.
    QString title = doc.metadata("info:Title");
    if (title.isEmpty())
        title = QFileInfo(target).completeBaseName();

    TempFiles temps;
    const QString input = storage::temp_path_beside(target, QStringLiteral(".pdf"));
    temps.paths.append(input);
    const QString definition = storage::temp_path_beside(target, QStringLiteral(".ps"));
    temps.paths.append(definition);
    const QString output = storage::temp_path_beside(target, QStringLiteral(".pdf"));
    temps.paths.append(output);

    save_input(doc, std::nullopt, input);
    const QString definition_text = definition_file(standard, gs_home, title);
    storage::write_into_reserved(definition, definition_text.toLatin1());

    // run() takes the first entry as the program. Ghostscript's default file restrictions would
    // stop the definition file from opening its colour profile, so reading below gs_home is
    // permitted explicitly.
    QStringList args{gs,
                     QStringLiteral("-dBATCH"),
                     QStringLiteral("-dNOPAUSE"),
                     QStringLiteral("-sDEVICE=pdfwrite"),
                     QStringLiteral("-dEmbedAllFonts=true"),
                     QStringLiteral("-dSubsetFonts=true"),
                     QStringLiteral("--permit-file-read=") + QDir::fromNativeSeparators(gs_home) + QStringLiteral("/*"),
                     output_arg(output)};
    // The colour conversion must agree with the profile definition_file put in: RGB with srgb.icc
    // here, CMYK with default_cmyk.icc for PDF/X below.
    if (standard == QLatin1String("pdfa"))
        args << QStringLiteral("-dPDFA=2") << QStringLiteral("-dPDFACompatibilityPolicy=1")
             << QStringLiteral("-sColorConversionStrategy=RGB");
    else if (standard == QLatin1String("pdfx"))
        // Ghostscript before 10.03 takes PDFX as a switch and stops with a rangecheck on
        // a number; its definition file tells which kind it reads.
        args << (definition_text.contains(QLatin1String("/PDFX get")) ? QStringLiteral("-dPDFX=3")
                                                                        : QStringLiteral("-dPDFX"))
             // What PDF/X can't hold (a comment on the page) is left out with a note, rather
             // than the whole copy quietly becoming an ordinary PDF.
             << QStringLiteral("-dPDFACompatibilityPolicy=1") << QStringLiteral("-sColorConversionStrategy=CMYK");
    else
        args << QStringLiteral("-dCompatibilityLevel=1.6");
    // Ghostscript works through its files in order, so the definitions must come before the pages
    // they apply to.
    args << definition << input;

    const int links = count_links(doc);
    QStringList messages = run(args, doc.page_count(), progress, QStringLiteral("Converting page"));
    // Ghostscript says so when something kept the copy from meeting the standard and it
    // wrote an ordinary PDF instead: that copy is not what was asked for.
    for (const QString& note : messages) {
        // Ghostscript can end with exit code 0 in this case, so run() alone wouldn't notice it.
        if (note.contains(QLatin1String("reverting to normal PDF output")))
            throw PdfError(QStringLiteral("Ghostscript couldn't make a copy that meets %1; nothing was saved.\n%2")
                               .arg(known->second, note));
    }
    if (standard == QLatin1String("pdfx")) {
        // PDF/X-3 holds nothing see-through: Ghostscript draws such a page as one picture.
        const QList<int> pictures =
            compliance::pages_that_lost_their_text(doc, mupdf::Document::open_file(output));
        // Without permission the affected pages are thrown for the caller to show; with it, the
        // same finding goes to the front of the returned notes.
        if (!pictures.isEmpty() && !options.allow_pictures)
            throw PagesBecomePictures(pictures);
        if (!pictures.isEmpty())
            messages.prepend(QStringLiteral("Turned %1 into %2 (see-through parts): %3 text can't be selected, "
                                            "searched or copied any more.")
                                 .arg(page_list_text(pictures),
                                      pictures.size() == 1 ? QStringLiteral("a picture") : QStringLiteral("pictures"),
                                      pictures.size() == 1 ? QStringLiteral("its") : QStringLiteral("their")));
    }
    // A document without links skips reopening the output. With 12 links before and 9 after, the
    // exception carries 3 lost of 12.
    if (!options.allow_lost_links && links > 0) {
        const int kept = count_links(mupdf::Document::open_file(output));
        if (kept < links)
            throw LinksWouldBeLost(links - kept, links);
    }
    // Ghostscript lets the document's own (often empty) title win over the one given, and
    // leaves out any title it would have to escape; the copy gets it afterwards.
    put_title(output, title);
    {
        // Its note about leaving out document information is kept only while something
        // (author, subject, keywords) is still missing from the copy.
        const mupdf::Document copy = mupdf::Document::open_file(output);
        // A field that is empty in both files counts as equal, so a document without an author
        // doesn't keep the note alive.
        const bool all_there = std::all_of(std::begin(INFO_KEYS), std::end(INFO_KEYS), [&](const char* key) {
            return copy.metadata(key) == doc.metadata(key);
        });
        if (all_there)
            messages.removeIf([](const QString& note) { return note.contains(QLatin1String("cannot be represented in XMP")); });
    }
    if (standard == QLatin1String("pdfe"))
        mark_pdfe(output);
    // The answer isn't looked at here: from this point a cancel no longer stops the copy from
    // being saved.
    report(progress, 0, 0, QStringLiteral("Saving…"));
    storage::replace_with_retry(output, target);
    return messages;
}

QString to_postscript(mupdf::Document& doc, const QList<int>& pages, const QString& target, bool eps,
                      const Progress& progress)
{
    // Checked before Ghostscript is searched for, so a wrong choice of pages is reported even
    // where it isn't installed.
    if (eps && pages.size() != 1)
        throw PdfError(QStringLiteral("Encapsulated PostScript holds one page: choose a single page."));
    const QString gs = require();
    TempFiles temps;
    const QString input = storage::temp_path_beside(target, QStringLiteral(".pdf"));
    temps.paths.append(input);
    // The temporary file takes the target's own extension, ".eps" for "plot.eps", and ".ps" when
    // the target has none.
    const QString suffix = QFileInfo(target).suffix();
    const QString output = storage::temp_path_beside(target, suffix.isEmpty() ? QStringLiteral(".ps") : QLatin1Char('.') + suffix);
    temps.paths.append(output);
    save_input(doc, pages, input);
    const QStringList args{gs, QStringLiteral("-dBATCH"), QStringLiteral("-dNOPAUSE"),
                           QStringLiteral("-sDEVICE=") + (eps ? QStringLiteral("eps2write") : QStringLiteral("ps2write")),
                           output_arg(output), input};
    // The input holds just the chosen pages, so their number is the total for the progress. The
    // returned notes are dropped; a failure still throws.
    run(args, int(pages.size()), progress, QStringLiteral("Exporting page"));
    // Ghostscript wrote this file itself, so its bytes are synced before it takes the target's
    // name; otherwise a power cut could leave the name pointing to incomplete content.
    storage::sync_file(output);
    storage::replace_with_retry(output, target);
    return target;
}

}  // namespace vivuruzoriz::output::ghostscript
