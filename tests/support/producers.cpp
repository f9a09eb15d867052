/*
 * Makes test documents with outside programs and keeps the PDFs of the slow ones in a cache
 * folder. A cached producer hashes its input with cache_key, asks from_cache and, on a miss, works
 * through run, puts the result into the test's folder and then hands it to to_cache. A producer
 * that fails leaves the reason in *why and returns an empty path, so *why must point at a string.
 * The picture functions draw anew on each call, from such a PDF or with ImageMagick alone, and the
 * last function reads link flags back with qpdf.
 */
#include "producers.h"

#include "pdf_builder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

namespace vivuruzoriz::test {
namespace {

// The user id gives each account its own folder, as one made by another user may not be writable.
// Nothing here empties it, so results outlive the test run.
QString cache_dir()
{
    const QString path = QDir::temp().filePath(QStringLiteral("vivuruzoriz-producers-%1").arg(getuid()));
    QDir().mkpath(path);
    return path;
}

// The font files the producers can pick from: a document made before a font was installed
// is set in other fonts than one made after, so a cached copy stands for this set only.
// fontconfig's own list counts, so fonts added through FONTCONFIG_FILE count too; the font
// folders are read when fc-list is missing.
QByteArray installed_fonts_fingerprint()
{
    // Worked out once per process; a font installed during a run counts from the next one.
    static const QByteArray fingerprint = [] {
        QStringList files;
        QProcess fc_list;
        fc_list.start(QStringLiteral("fc-list"), {QStringLiteral("--format"), QStringLiteral("%{file}\\n")});
        if (fc_list.waitForFinished(60000) && fc_list.exitStatus() == QProcess::NormalExit && fc_list.exitCode() == 0)
            for (const QString& line : QString::fromLocal8Bit(fc_list.readAllStandardOutput()).split(QChar('\n'))) {
                const QFileInfo f(line);
                // A path can't contain the zero character, so path and size stay apart. Only the
                // size stands for the contents: a font replaced by one of equal length leaves the
                // fingerprint as it was.
                if (!line.isEmpty())
                    files.append(f.filePath() + QChar(0) + QString::number(f.size()));
            }
        const QString home = QDir::homePath();
        if (files.isEmpty())
            for (const QString& root : {QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts"),
                                        home + QStringLiteral("/.fonts"), home + QStringLiteral("/.local/share/fonts")}) {
                QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
                while (it.hasNext()) {
                    const QFileInfo f(it.nextFileInfo());
                    files.append(f.filePath() + QChar(0) + QString::number(f.size()));
                }
            }
        // A font collection is listed once per face, and sorting keeps a changed listing order
        // from changing the hash.
        files.removeDuplicates();
        files.sort();
        return QCryptographicHash::hash(files.join(QChar('\n')).toUtf8(), QCryptographicHash::Sha256);
    }();
    return fingerprint;
}

// The zero character between arguments keeps {"a", "b"} apart from {"ab"}. Program versions and
// options fixed inside a producer function are not hashed, so after changing those, documents
// already cached are still served until the folder is emptied.
QString cache_key(const QString& producer, const QByteArray& input, const QStringList& args = {})
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(installed_fonts_fingerprint());
    hash.addData(producer.toUtf8());
    hash.addData(args.join(QChar(0)).toUtf8());
    hash.addData(input);
    return QString::fromLatin1(hash.result().toHex().left(32));
}

// Copies the cached result for key into dir as name; true when there was one.
bool from_cache(const QString& key, const QTemporaryDir& dir, const QString& name, QString* path)
{
    const QString cached = QDir(cache_dir()).filePath(key + QStringLiteral(".pdf"));
    if (!QFileInfo(cached).isFile())
        return false;
    *path = dir.filePath(name);
    // QFile::copy won't replace a file, so an earlier one of that name goes first. If the copy
    // fails, the caller makes the document again.
    QFile::remove(*path);
    return QFile::copy(cached, *path);
}

// Stores a fresh result under key; written beside and renamed, so parallel tests never read a
// half-written file.
void to_cache(const QString& key, const QString& pdf)
{
    const QString cached = QDir(cache_dir()).filePath(key + QStringLiteral(".pdf"));
    // The process id keeps two processes that store the same key from writing into one part file.
    const QString part = cached + QStringLiteral(".%1.part").arg(getpid());
    // ::rename replaces an existing file, which QFile::rename refuses to do. A failure is not
    // reported: the caller already has its document, and a later test just makes it again.
    if (QFile::copy(pdf, part) && ::rename(QFile::encodeName(part).constData(), QFile::encodeName(cached).constData()) != 0)
        QFile::remove(part);
}

// Runs a program in `work_dir` and waits for it. `out`, when given, receives standard output
// alone, even if the program then fails; without it both channels are merged, so the reason in
// *why includes what went to standard error.
bool run(const QString& program, const QStringList& args, const QString& work_dir, QString* why,
         QByteArray* out = nullptr, const QByteArray& stdin_bytes = {})
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        *why = program + QStringLiteral(" is not installed");
        return false;
    }
    QProcess p;
    // Relative names in `args` are resolved from here, so bare ones like doc.tex suit only files
    // the caller put in this folder.
    p.setWorkingDirectory(work_dir);
    if (!out)
        p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        *why = program + QStringLiteral(" did not start");
        return false;
    }
    if (!stdin_bytes.isEmpty())
        p.write(stdin_bytes);
    // Ends the input once the pending bytes are written; a filter such as groff waits for that end
    // before it finishes.
    p.closeWriteChannel();
    // LibreOffice with a fresh profile reads every installed font before it converts: on a
    // machine with LibreOffice's recommended fonts and busy cores that alone took minutes.
    if (!p.waitForFinished(600000)) {
        p.kill();
        *why = program + QStringLiteral(" did not finish");
        return false;
    }
    const QByteArray output = p.readAllStandardOutput();
    if (out)
        *out = output;
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *why = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(output.right(2000));
        return false;
    }
    return true;
}

bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

namespace {

// TeX run twice (for its references) by `engine`, then `finish` when a second step makes
// the PDF; cached by the producer and the source.
QString tex_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& tex, QString* why,
                const QString& engine, const QString& finish, const QStringList& finish_args)
{
    // The finishing program names the chain, so one source sent through pdflatex, lualatex and
    // latex with dvipdfmx gets three keys.
    const QString producer = finish.isEmpty() ? engine : finish;
    QString path;
    const QString key = cache_key(producer, tex);
    // A hit returns before any program is looked up, so a cached document is served even where TeX
    // is not installed.
    if (from_cache(key, dir, name, &path))
        return path;
    // Takes TeX's auxiliary files and is deleted with them on return, so the result has to be
    // copied out first.
    QTemporaryDir work;
    if (!write_bytes(work.filePath(QStringLiteral("doc.tex")), tex)) {
        *why = QStringLiteral("cannot write the TeX source");
        return {};
    }
    const QStringList args = {QStringLiteral("-interaction=nonstopmode"), QStringLiteral("-halt-on-error"),
                              QStringLiteral("doc.tex")};
    for (int pass = 0; pass < 2; ++pass)
        if (!run(engine, args, work.path(), why))
            return {};
    if (!finish.isEmpty() && !run(finish, finish_args, work.path(), why))
        return {};
    path = dir.filePath(name);
    QFile::remove(path);
    // TeX can end with success and no PDF, as for a source without a page; the failed copy catches
    // that.
    if (!QFile::copy(work.filePath(QStringLiteral("doc.pdf")), path)) {
        *why = producer + QStringLiteral(" wrote no PDF");
        return {};
    }
    to_cache(key, path);
    return path;
}

}  // namespace

QString latex_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& tex, QString* why)
{
    return tex_pdf(dir, name, tex, why, QStringLiteral("pdflatex"), {}, {});
}

QString lualatex_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& tex, QString* why)
{
    return tex_pdf(dir, name, tex, why, QStringLiteral("lualatex"), {}, {});
}

QString dvipdfmx_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& tex, QString* why)
{
    return tex_pdf(dir, name, tex, why, QStringLiteral("latex"), QStringLiteral("dvipdfmx"),
                   {QStringLiteral("-q"), QStringLiteral("doc.dvi")});
}

// The layer is an optional content group that the catalog lists under /OFF, so viewers hide it by
// default. The page resources name it /oc1, and the BDC and EMC marks put one sentence in it: the
// words are in the content stream but are not drawn. \immediate matters, as pdfTeX otherwise
// writes such an object only when \pdfrefobj asks for it.
QString latex_hidden_layer_pdf(const QTemporaryDir& dir, QString* why)
{
    static const QByteArray tex = R"(\documentclass{article}
\begin{document}
\immediate\pdfobj{<</Type/OCG/Name(Secret)>>}\edef\ocgobj{\the\pdflastobj\space 0 R}
\edef\x{\noexpand\pdfcatalog{/OCProperties <</OCGs[\ocgobj] /D <</OFF[\ocgobj]>> >>}}\x
\edef\x{\noexpand\pdfpageresources{/Properties <</oc1 \ocgobj>>}}\x
First visible line of text.

\pdfliteral{/OC /oc1 BDC}Classified hidden remark.\pdfliteral{EMC}

A visible statement follows here.

More visible lines at the end.
\newpage
Zebra crossing on the second page.
\end{document}
)";
    return latex_pdf(dir, QStringLiteral("hidden_layer.pdf"), tex, why);
}

// Builds the attachment by hand: a stream with the text, then a file specification pointing at it.
// The specification is reachable in two ways, from the catalog's /EmbeddedFiles name tree and from
// its /AF array, so code that removes or lists attachments meets both.
QString latex_attached_file_pdf(const QTemporaryDir& dir, QString* why)
{
    static const QByteArray tex = R"(\documentclass{article}
\immediate\pdfobj stream attr{/Type /EmbeddedFile}{Her mechanic kept these notes on the Bleriot monoplane.}
\edef\attstream{\the\pdflastobj\space 0 R}
\immediate\pdfobj{<< /Type /Filespec /F (quimby-notes.txt) /UF (quimby-notes.txt)
  /Desc (Notes by Harriet Quimby) /AFRelationship /Supplement /EF << /F \attstream\space /UF \attstream\space >> >>}
\edef\attspec{\the\pdflastobj\space 0 R}
\pdfnames{/EmbeddedFiles << /Names [(quimby-notes.txt) \attspec] >>}
\pdfcatalog{/AF [\attspec]}
\begin{document}
Harriet Quimby was the first woman to fly across the English Channel.
\end{document}
)";
    return latex_pdf(dir, QStringLiteral("attached_file.pdf"), tex, why);
}

// The source goes in by standard input and the PDF comes back by standard output, so `out` is
// passed to run: merged channels would put groff's warnings inside the file. `args` are part of
// the key, as another macro package sets the same source differently.
QString groff_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& source, const QStringList& args,
                  QString* why)
{
    QString path;
    const QString key = cache_key(QStringLiteral("groff"), source, args);
    if (from_cache(key, dir, name, &path))
        return path;
    QTemporaryDir work;
    QByteArray pdf;
    if (!run(QStringLiteral("groff"), QStringList{QStringLiteral("-Tpdf")} + args, work.path(), why, &pdf, source))
        return {};
    path = dir.filePath(name);
    if (pdf.isEmpty() || !write_bytes(path, pdf)) {
        *why = QStringLiteral("groff wrote no PDF");
        return {};
    }
    to_cache(key, path);
    return path;
}

QString libreoffice_pdf(const QTemporaryDir& dir, const QString& source_name, const QByteArray& source, QString* why,
                        bool tagged)
{
    const QFileInfo info(source_name);
    // LibreOffice names its output the same way: report.v2.docx becomes report.v2.pdf, as only the
    // last suffix is cut.
    const QString name = info.completeBaseName() + QStringLiteral(".pdf");
    QString path;
    // The suffix is hashed because it steers how LibreOffice reads the bytes. The base name isn't,
    // so equal sources under two names share one cached file.
    const QString key = cache_key(QStringLiteral("libreoffice"), source,
                                  tagged ? QStringList{info.suffix(), QStringLiteral("tagged")} : QStringList{info.suffix()});
    if (from_cache(key, dir, name, &path))
        return path;
    QTemporaryDir work;
    if (!write_bytes(work.filePath(source_name), source)) {
        *why = QStringLiteral("cannot write the LibreOffice source");
        return {};
    }
    // A profile of its own: parallel tests must not share (and lock) one.
    const QString profile = QUrl::fromLocalFile(work.filePath(QStringLiteral("profile"))).toString();
    // Without an output folder the PDF lands in the working folder. The tagged form names Writer's
    // export filter, so it is for text documents, not sheets or slides.
    if (!run(QStringLiteral("soffice"),
             {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
              QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
              tagged ? QStringLiteral("pdf:writer_pdf_Export:{\"UseTaggedPDF\":{\"type\":\"boolean\",\"value\":\"true\"}}")
                     : QStringLiteral("pdf"),
              source_name},
             work.path(), why))
        return {};
    path = dir.filePath(name);
    QFile::remove(path);
    if (!QFile::copy(work.filePath(name), path)) {
        *why = QStringLiteral("LibreOffice wrote no PDF");
        return {};
    }
    to_cache(key, path);
    return path;
}

// Not cached. Give `input` and `out_dir` as absolute paths: soffice resolves relative ones from
// the temporary folder, this process from its own. `out_dir` must not already hold a file of the
// result's name, since success is judged by that file being there.
QString libreoffice_convert(const QString& input, const QString& to, const QString& out_dir, QString* why)
{
    QTemporaryDir work;
    const QString profile = QUrl::fromLocalFile(work.filePath(QStringLiteral("profile"))).toString();
    if (!run(QStringLiteral("soffice"),
             {QStringLiteral("-env:UserInstallation=") + profile, QStringLiteral("--headless"),
              QStringLiteral("--norestore"), QStringLiteral("--convert-to"), to, QStringLiteral("--outdir"), out_dir,
              input},
             work.path(), why))
        return {};
    // `to` may carry a filter after a colon: "docx:MS Word 2007 XML" is looked for as a .docx
    // file.
    const QString extension = to.section(QLatin1Char(':'), 0, 0);
    const QString path = QDir(out_dir).filePath(QFileInfo(input).completeBaseName() + QLatin1Char('.') + extension);
    if (!QFileInfo(path).isFile()) {
        *why = QStringLiteral("LibreOffice wrote no %1 file for %2 (can this LibreOffice open it?)").arg(extension, input);
        return {};
    }
    return path;
}

// The page is loaded from a folder of its own, so relative links to pictures or style sheets find
// nothing: `html` has to carry them itself. It is also all of the page that the key covers.
QString chromium_pdf(const QTemporaryDir& dir, const QString& name, const QByteArray& html, QString* why)
{
    QString path;
    const QString key = cache_key(QStringLiteral("chromium"), html);
    if (from_cache(key, dir, name, &path))
        return path;
    QTemporaryDir work;
    if (!write_bytes(work.filePath(QStringLiteral("page.html")), html)) {
        *why = QStringLiteral("cannot write the web page");
        return {};
    }
    const QString out = work.filePath(QStringLiteral("page.pdf"));
    // A profile of its own, so parallel tests don't wait on one another's lock.
    if (!run(QStringLiteral("chromium"),
             {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
              QStringLiteral("--no-pdf-header-footer"), QStringLiteral("--user-data-dir=") + work.filePath(QStringLiteral("profile")),
              QStringLiteral("--print-to-pdf=") + out, QStringLiteral("page.html")},
             work.path(), why))
        return {};
    path = dir.filePath(name);
    QFile::remove(path);
    if (!QFile::copy(out, path)) {
        *why = QStringLiteral("Chromium wrote no PDF");
        return {};
    }
    to_cache(key, path);
    return path;
}

// The key covers the pictures' bytes in list order, which is also the page order. Give full paths,
// as img2pdf runs in `dir` and would resolve a relative one differently from this process. It
// writes straight into `dir`, with no copy step.
QString img2pdf_pdf(const QTemporaryDir& dir, const QString& name, const QStringList& pictures, QString* why)
{
    QByteArray input;
    for (const QString& picture : pictures) {
        QFile f(picture);
        if (f.open(QIODevice::ReadOnly))
            input += f.readAll();
    }
    QString path;
    const QString key = cache_key(QStringLiteral("img2pdf"), input);
    if (from_cache(key, dir, name, &path))
        return path;
    path = dir.filePath(name);
    QFile::remove(path);
    if (!run(QStringLiteral("img2pdf"), QStringList(pictures) << QStringLiteral("-o") << path, dir.path(), why))
        return {};
    to_cache(key, path);
    return path;
}

QString ocrmypdf_pdf(const QTemporaryDir& dir, const QString& name, const QString& scan_pdf, QString* why)
{
    QFile f(scan_pdf);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = scan_pdf + QStringLiteral(" could not be read");
        return {};
    }
    // One list serves the key and the command, so a changed option also makes a new document. Type
    // pdf gives an ordinary PDF where OCRmyPDF's default is PDF/A; eng needs Tesseract's English
    // data.
    const QStringList args{QStringLiteral("--output-type"), QStringLiteral("pdf"), QStringLiteral("-l"), QStringLiteral("eng")};
    QString path;
    const QString key = cache_key(QStringLiteral("ocrmypdf"), f.readAll(), args);
    if (from_cache(key, dir, name, &path))
        return path;
    path = dir.filePath(name);
    QFile::remove(path);
    if (!run(QStringLiteral("ocrmypdf"), QStringList(args) << scan_pdf << path, dir.path(), why))
        return {};
    to_cache(key, path);
    return path;
}

namespace {

// Plain sentences, so that recognition finds many dictionary words on every part of the page.
QByteArray prose_source()
{
    // .LP and .PP belong to groff's ms macros, so this source needs -ms. A sentence added here
    // must not start with a dot or an apostrophe, which groff would take for a request.
    QByteArray source = ".LP\n";
    const QByteArray sentences[] = {
        "The committee met on Monday to review the annual budget and the plans for the new library. ",
        "Several members asked for more time to read the report before they would vote on it. ",
        "The river was high after the long rain, and the old bridge near the market was closed. ",
        "Children from the village school walked along the road to visit the museum in town. ",
    };
    for (int paragraph = 0; paragraph < 9; ++paragraph) {
        // Each paragraph starts one sentence later than the last: 0 1 2 3, then 1 2 3 0.
        for (int i = 0; i < 4; ++i)
            source += sentences[(paragraph + i) % 4];
        source += "\n.PP\n";
    }
    return source;
}

// The PDF's first page as a grey PNG of the given resolution, changed by ImageMagick's
// `changes` on the way.
QString first_page_png(const QTemporaryDir& dir, const QString& pdf, const QString& name, int dpi,
                       const QStringList& changes, QString* why)
{
    // With -singlefile no page number is added: scan.png is drawn from scan.png-page.png, which
    // stays in the folder.
    const QString prefix = dir.filePath(name + QStringLiteral("-page"));
    if (!run(QStringLiteral("pdftoppm"),
             {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-gray"), QStringLiteral("-png"),
              QStringLiteral("-singlefile"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
              QStringLiteral("1"), pdf, prefix},
             dir.path(), why))
        return {};
    const QString path = dir.filePath(name);
    // -units and -density record the resolution in the PNG without resampling, so its readers can
    // work out the paper size. They follow `changes`, and `name` has to end in .png, as convert
    // picks the format by suffix.
    if (!run(QStringLiteral("convert"),
             QStringList{prefix + QStringLiteral(".png")} + changes +
                 QStringList{QStringLiteral("-units"), QStringLiteral("PixelsPerInch"), QStringLiteral("-density"),
                             QString::number(dpi), path},
             dir.path(), why))
        return {};
    return path;
}

}  // namespace

// `turn` is in degrees clockwise, and the canvas grows to fit: 90 lays a portrait page on its
// side. The PDF stays beside the picture, as scan.png.pdf for scan.png.
QString scanned_prose_png(const QTemporaryDir& dir, const QString& name, int dpi, int turn, QString* why)
{
    const QString pdf = groff_pdf(dir, name + QStringLiteral(".pdf"), prose_source(), {QStringLiteral("-ms")}, why);
    if (pdf.isEmpty())
        return {};
    return first_page_png(dir, pdf, name, dpi, {QStringLiteral("-rotate"), QString::number(turn)}, why);
}

QString two_column_prose_png(const QTemporaryDir& dir, const QString& name, int dpi, QString* why)
{
    const QByteArray sentences[] = {
        "The committee met on Monday to review the annual budget and the plans for the new library.",
        "Several members asked for more time to read the report before they would vote on it.",
        "The river was high after the long rain, and the old bridge near the market was closed.",
        "Children from the village school walked along the road to visit the museum in town.",
        "Prices at the harbour rose again in spring, while the fishing boats stayed in port for weeks.",
    };
    QByteArray tex = "\\documentclass[10pt,twocolumn]{article}\n\\usepackage[letterpaper,margin=0.75in]{geometry}\n"
                     "\\pagestyle{empty}\n\\begin{document}\n";
    // Paragraph 1 takes the sentences 2 3 4 0 1, so neighbours differ. The 200 sentences run past
    // one page, which fills both columns of the first, the only one drawn.
    for (int paragraph = 0; paragraph < 40; ++paragraph) {
        for (int i = 0; i < 5; ++i)
            tex += sentences[(paragraph * 2 + i) % 5] + ' ';
        tex += "\n\n";
    }
    tex += "\\end{document}\n";
    const QString pdf = latex_pdf(dir, name + QStringLiteral(".pdf"), tex, why);
    if (pdf.isEmpty())
        return {};
    return first_page_png(dir, pdf, name, dpi, {}, why);
}

QString noisy_paper_png(const QTemporaryDir& dir, const QString& name, int dpi, QString* why)
{
    const QString path = dir.filePath(name);
    // Letter size: 300 dpi gives 2550x3300. Multiplying by 17 before halving keeps the half inch
    // that 17 / 2 alone would lose.
    const QString size = QStringLiteral("%1x%2").arg(dpi * 17 / 2).arg(dpi * 11);
    // The fixed seed makes the noise repeat from run to run. Turning by 2 degrees widens the
    // canvas and fills its corners with the flat background; -extent then cuts it back to the
    // asked size around the centre, so it has to come after -rotate.
    if (!run(QStringLiteral("convert"),
             {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"), size,
              QStringLiteral("xc:gray(92%)"), QStringLiteral("-attenuate"), QStringLiteral("1.0"),
              QStringLiteral("+noise"), QStringLiteral("Gaussian"), QStringLiteral("-background"),
              QStringLiteral("gray(92%)"), QStringLiteral("-rotate"), QStringLiteral("2"), QStringLiteral("-gravity"),
              QStringLiteral("center"), QStringLiteral("-extent"), size, QStringLiteral("+repage"), QStringLiteral("-colorspace"),
              QStringLiteral("Gray"), QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("-units"),
              QStringLiteral("PixelsPerInch"), QStringLiteral("-density"), QString::number(dpi), path},
             dir.path(), why))
        return {};
    return path;
}

QString latex_linked_manual(const QTemporaryDir& dir, QString* why)
{
    return latex_pdf(dir, QStringLiteral("manual.pdf"),
                     "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n\\tableofcontents\n"
                     "\\section{Setup}\\label{setup} Read \\ref{use} next, or see \\url{https://example.com/manual}.\n"
                     "\\newpage\n\\section{Use}\\label{use} Back to \\ref{setup}; limits in \\ref{limits}.\n"
                     "\\newpage\n\\section{Limits}\\label{limits} See \\ref{use}.\n\\end{document}\n",
                     why);
}

// Seven pages: contents, Alpha with its detail, Beta, Beta detail, Gamma, Delta, Delta detail. The
// contents have a page to themselves, so the page numbers noted in the first TeX pass still hold
// in the second. Bookmarks have two levels, and Beta's subsection starts on another page than
// Beta.
QString latex_book(const QTemporaryDir& dir, QString* why)
{
    return latex_pdf(dir, QStringLiteral("book.pdf"),
                     "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n\\tableofcontents\n\\newpage\n"
                     "\\section{Alpha}\\label{alpha} Alpha text. See \\ref{gamma} and \\ref{beta}.\n"
                     "\\subsection{Alpha detail}\\label{alphad} More about alpha; back to \\ref{alpha}.\n\\newpage\n"
                     "\\section{Beta}\\label{beta} Beta text, see \\ref{alphad}.\n\\newpage\n"
                     "\\subsection{Beta detail}\\label{betad} Beta goes on; compare \\ref{delta}.\n\\newpage\n"
                     "\\section{Gamma}\\label{gamma} Gamma text, see \\ref{beta}.\n\\newpage\n"
                     "\\section{Delta}\\label{delta} Delta text, see \\ref{gamma}.\n\\newpage\n"
                     "\\subsection{Delta detail} The end, see \\url{https://example.com/book}.\n\\end{document}\n",
                     why);
}

// Gives the /F value of each link annotation, in page order and then in the order of /Annots,
// without marking where a page ends. An empty list means that the file was read and has no links;
// none means that it could not be read.
std::optional<QList<int>> qpdf_link_flags(const QString& path, QString* why)
{
    if (!tool_available(QStringLiteral("qpdf"))) {
        *why = QStringLiteral("qpdf is not installed");
        return std::nullopt;
    }
    QProcess p;
    p.start(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=pages"),
                                     QStringLiteral("--json-key=qpdf"), path});
    // Exit code 3 means qpdf warned but still wrote its JSON. This process is run directly because
    // run would refuse that code and run_tool would mix the warnings into the JSON.
    if (!p.waitForStarted(10000) || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit ||
        (p.exitCode() != 0 && p.exitCode() != 3)) {
        *why = QStringLiteral("qpdf could not read ") + path + QStringLiteral(": ") + QString::fromUtf8(p.readAllStandardError());
        return std::nullopt;
    }
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    // The "qpdf" value is an array: a header first, then the objects, keyed like "obj:6 0 R".
    const QJsonObject objects = root.value(QStringLiteral("qpdf")).toArray().at(1).toObject();
    // Follows one reference: "6 0 R" gives the "value" of "obj:6 0 R", and a direct value comes
    // back as it is. /Annots, its entries and /F may each be either, so all go through here. An
    // object that isn't found gives an undefined value, which reads as empty.
    const auto resolve = [&objects](const QJsonValue& v) {
        if (v.isString() && v.toString().endsWith(QLatin1String(" R")))
            return objects.value(QStringLiteral("obj:") + v.toString()).toObject().value(QStringLiteral("value"));
        return v;
    };
    QList<int> flags;
    for (const QJsonValue& page : root.value(QStringLiteral("pages")).toArray()) {
        const QJsonObject dict = resolve(page.toObject().value(QStringLiteral("object"))).toObject();
        for (const QJsonValue& ref : resolve(dict.value(QStringLiteral("/Annots"))).toArray()) {
            const QJsonObject annot = resolve(ref).toObject();
            // A link without /F adds 0, the PDF default, so the list keeps one entry per link.
            if (annot.value(QStringLiteral("/Subtype")).toString() == QLatin1String("/Link"))
                flags.append(resolve(annot.value(QStringLiteral("/F"))).toInt(0));
        }
    }
    return flags;
}

}  // namespace vivuruzoriz::test
