/*
 * Makes PDFs in memory and hands them back as bytes: a blank page, a picture on a page, or plain
 * text set in lines and pages. pdf_from_file chooses by extension: a PDF is returned as read, a
 * .txt file goes through pdf_from_text, and other convertible files are opened by MuPDF. For text,
 * the characters decide the font first; split_lines and wrap_line then cut the text to the page
 * width, measured in that same font, so the lines fit when they are drawn.
 */
#include "core/document/new_pdfs.h"

#include "core/base/errors.h"
#include "core/mupdf/convert_image.h"
#include "core/mupdf/convert_pages.h"
#include "core/mupdf/convert_text.h"
#include "core/mupdf/document.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace vivuruzoriz {

// Compared with what extension_of() returns, so entries need the dot and lower case. PDF isn't
// listed because pdf_from_file deals with it before looking here.
const QStringList CONVERTIBLE{
    ".bmp", ".cbz", ".fb2", ".gif", ".jp2", ".jpg", ".jpx", ".jxr", ".pbm", ".pgm", ".png",
    ".pnm", ".ppm", ".svg", ".tif", ".txt", ".xps", ".epub", ".jpeg", ".mobi", ".oxps", ".tiff",
};

const QString FILE_FILTER = QStringLiteral(
    "Files that can become PDF (*.png *.jpg *.jpeg *.tif *.tiff *.bmp *.gif *.svg *.xps *.oxps "
    "*.epub *.fb2 *.cbz *.mobi *.txt)");

// The last dot counts, so "a.tar.GZ" gives ".gz". A name without a dot, one whose only dot comes
// first (".profile") and one ending in a dot give an empty string.
QString extension_of(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot).toLower();
}

namespace {

using std::u32string;

// Names by which page contents select the font; pdf_from_text must use the same one in the page's
// Font dictionary, or the text finds no font.
const char* const NOTO_RESOURCE = "VAVINoto";
const char* const HELV_RESOURCE = "helv";

mupdf::WriteOptions compact()
{
    mupdf::WriteOptions o;
    o.garbage = 3;
    o.compress = true;
    return o;
}

QByteArray read_whole_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw PdfError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
    const QByteArray data = f.readAll();
    // readAll() returns what it got even when reading breaks off, so only this check tells a
    // cut-off file from a whole one.
    if (f.error() != QFileDevice::NoError)
        throw PdfError(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), f.errorString()));
    return data;
}

// The program's own fonts: beside the executable, else in the source tree it was built from.
const QByteArray& noto_sans()
{
    // Read once per run and kept, so the returned reference stays valid. An empty result is kept
    // too: later calls throw again without searching.
    static const QByteArray data = [] {
        QStringList roots;
        // Qt knows the executable's folder only once an application object exists.
        if (QCoreApplication::instance())
            roots << QCoreApplication::applicationDirPath() + QStringLiteral("/resources");
#ifdef VIVURUZORIZ_SOURCE_RESOURCES
        roots << QStringLiteral(VIVURUZORIZ_SOURCE_RESOURCES);
#endif
        for (const QString& root : roots) {
            QFile f(root + QStringLiteral("/fonts/NotoSans.ttf"));
            if (f.open(QIODevice::ReadOnly))
                return f.readAll();
        }
        return QByteArray();
    }();
    if (data.isEmpty())
        throw PdfError(QStringLiteral("The program's font NotoSans.ttf is missing."));
    return data;
}

// Formats a number for page contents, where exponents aren't allowed: at most four decimals,
// without trailing zeros. 12.5 goes from "12.5000" to "12.5"; 100 goes from "100.0000" to "100.",
// then "100", as the chopping of zeros stops at the point.
QString number(double v)
{
    QString s = QString::number(v, 'f', 4);
    while (s.endsWith(QLatin1Char('0')))
        s.chop(1);
    if (s.endsWith(QLatin1Char('.')))
        s.chop(1);
    return s;
}

// Every Unicode line break (CR, LF, CRLF, VT, FF, the file/group/record separators, NEL, LS, PS)
// ends a line; a final break does not start another.
std::vector<u32string> split_lines(const u32string& text)
{
    std::vector<u32string> lines;
    u32string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        const bool brk = c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x1c || c == 0x1d ||
                         c == 0x1e || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!brk) {
            line += c;
            continue;
        }
        // CRLF is one break: without this step, "a\r\nb" would give an empty line between "a" and
        // "b".
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
            ++i;
        lines.push_back(line);
        line.clear();
    }
    // Text after the last break is a line of its own, and empty text still gives one empty line.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

// Widths of characters in one font at the text size; no kerning and no ligatures, so a
// run's width is the sum of its characters'.
class Measure {
public:
    explicit Measure(const mupdf::TextFont& font) : font_(font) {}

    int glyph(char32_t c)
    {
        auto it = glyphs_.find(c);
        if (it == glyphs_.end())
            it = glyphs_.insert(c, font_.glyph(c));
        return *it;
    }
    // The font's advance is for size 1; multiplied by TEXT_SIZE it can be compared with the line
    // limit in points.
    double width(char32_t c)
    {
        auto it = widths_.find(c);
        if (it == widths_.end())
            it = widths_.insert(c, font_.advance(glyph(c)) * TEXT_SIZE);
        return *it;
    }
    double width(const u32string& s)
    {
        double w = 0;
        for (const char32_t c : s)
            w += width(c);
        return w;
    }

private:
    // Only referred to, so the font must outlive the Measure.
    const mupdf::TextFont& font_;
    QHash<char32_t, int> glyphs_;
    QHash<char32_t, double> widths_;
};

// Fills lines greedily and appends them to out. With characters and blanks 10 wide and a limit of
// 50, "ab cdef gh" gives three lines: "ab" and "cdef" would need 70 together, and so would "cdef"
// and "gh".
void wrap_line(const u32string& line, double limit, Measure& measure, std::vector<u32string>& out)
{
    // Split at single blanks: runs of blanks give empty words.
    std::vector<u32string> words(1);
    for (const char32_t c : line) {
        if (c == U' ')
            words.emplace_back();
        else
            words.back() += c;
    }
    u32string running;
    double running_width = 0;
    const double blank = measure.width(U' ');
    for (const u32string& word : words) {
        const double word_width = measure.width(word);
        const double trial_width = running.empty() ? word_width : running_width + blank + word_width;
        if (!running.empty() && trial_width > limit) {
            out.push_back(running);
            running = word;
            running_width = word_width;
        } else {
            if (!running.empty())
                running += U' ';
            running += word;
            running_width = trial_width;
        }
        // Reached only by a word too wide for a line of its own. At 10 per character and a limit
        // of 50, twelve characters become 5, 5 and 2; the last 2 stay in running, where the next
        // word may join them. A single character wider than the limit is left whole, which also
        // ends the loop.
        while (running_width > limit && running.size() > 1) {
            // The longest prefix that fits, at least one character.
            std::size_t cut = 1;
            double w = measure.width(running[0]);
            while (cut < running.size() && w + measure.width(running[cut]) <= limit) {
                w += measure.width(running[cut]);
                ++cut;
            }
            out.push_back(running.substr(0, cut));
            running.erase(0, cut);
            running_width = measure.width(running);
        }
    }
    // Unconditional, so an empty line of the text comes out as an empty line rather than
    // vanishing.
    out.push_back(running);
}

// Writes a PDF literal string. Parentheses and backslashes would end or alter it, so they are
// escaped; codes outside printable ASCII become octal, as 233 becomes \351. Three digits keep a
// digit that follows from being read as part of the code. Characters must be below 256.
QByteArray latin1_string(const u32string& s)
{
    QByteArray out = "(";
    for (const char32_t c : s) {
        if (c == U'(' || c == U')' || c == U'\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            out += '\\' + QByteArray::number(int(c), 8).rightJustified(3, '0');
        } else {
            out += char(c);
        }
    }
    out += ')';
    return out;
}

// Writes glyph numbers, not character codes, as the composite font expects: four hex digits each,
// so glyph 300 becomes 012c.
QByteArray glyph_string(const u32string& s, Measure& measure)
{
    QByteArray out = "<";
    for (const char32_t c : s)
        out += QByteArray::number(measure.glyph(c), 16).rightJustified(4, '0');
    out += '>';
    return out;
}

}  // namespace

QByteArray blank_pdf(double width, double height)
{
    mupdf::Document doc = mupdf::Document::create();
    doc.insert_page(-1, QRectF(0, 0, width, height), 0, doc.new_dict(), {});
    return doc.write(compact());
}

QByteArray pdf_from_image(const QByteArray& data)
{
    mupdf::Document doc = mupdf::Document::create();
    mupdf::AddedImage image;
    try {
        image = mupdf::add_image(doc, data);
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("That picture couldn't be read: %1").arg(e.reason()), e.detail());
    }
    // Pictures are taken at 96 pixels per inch, whatever they declare.
    double w = image.width * 72.0 / 96.0;
    double h = image.height * 72.0 / 96.0;
    // One factor for both sides keeps the proportions, and the 1.0 keeps small pictures from being
    // enlarged. A picture 960 pixels wide starts at 720 points.
    const double scale = std::min({1.0, LETTER.width() / w, LETTER.height() / h});
    w *= scale;
    h *= scale;

    mupdf::Obj xobjects = doc.new_dict(1);
    xobjects.put("Im0", image.ref);
    mupdf::Obj resources = doc.new_dict(1);
    resources.put("XObject", xobjects);
    // An image is drawn into a square of one unit, which the matrix stretches to w by h. Im0 must
    // match the name in the resources.
    const QByteArray contents = "q " + number(w).toLatin1() + " 0 0 " + number(h).toLatin1() + " 0 0 cm /Im0 Do Q\n";
    doc.insert_page(-1, QRectF(0, 0, w, h), 0, resources, contents);
    return doc.write(compact());
}

QByteArray pdf_from_text(const QString& text)
{
    QString plain = text;
    plain.replace(QLatin1Char('\t'), QStringLiteral("    "));
    const std::u32string all = plain.toStdU32String();
    // A single character above 255 moves the whole text to Noto Sans; otherwise latin1_string can
    // rely on its range.
    const bool latin1 = std::all_of(all.begin(), all.end(), [](char32_t c) { return c < 256; });

    mupdf::Document doc = mupdf::Document::create();
    const mupdf::TextFont font = latin1 ? mupdf::TextFont::standard("Helvetica")
                                        : mupdf::TextFont::from_data(noto_sans());
    Measure measure(font);
    const double limit = LETTER.width() - 2 * MARGIN;
    std::vector<u32string> lines;
    for (const u32string& line : split_lines(all))
        wrap_line(line, limit, measure, lines);

    mupdf::Obj font_ref;
    const char* resource = latin1 ? HELV_RESOURCE : NOTO_RESOURCE;
    if (latin1) {
        // Named only: a reader's own Helvetica shows it, nothing is embedded.
        mupdf::Obj dict = doc.new_dict(4);
        dict.put_name("Type", "Font");
        dict.put_name("Subtype", "Type1");
        dict.put_name("BaseFont", "Helvetica");
        dict.put_name("Encoding", "WinAnsiEncoding");
        font_ref = doc.add_object(dict);
    } else {
        font_ref = font.add_composite(doc);
    }

    const double leading = TEXT_SIZE * TEXT_LEADING;
    const int per_page = int(std::floor((LETTER.height() - 2 * MARGIN) / leading));
    // Rounds up: 101 lines at 50 to a page take (101 + 49) / 50 = 3 pages.
    const std::size_t pages = std::max<std::size_t>(1, (lines.size() + std::size_t(per_page) - 1) / std::size_t(per_page));
    for (std::size_t p = 0; p < pages; ++p) {
        QByteArray contents;
        for (int n = 0; n < per_page; ++n) {
            const std::size_t index = p * std::size_t(per_page) + std::size_t(n);
            if (index >= lines.size())
                break;
            const u32string& line = lines[index];
            // Nothing to draw, but n still moves on, so the empty line keeps its height.
            if (line.empty())
                continue;
            // PDF measures upward from the bottom of the page, so each further line has a smaller
            // value.
            const double baseline = LETTER.height() - (MARGIN + TEXT_SIZE + n * leading);
            // Each line is a text object of its own, so Td counts from the page's origin and not
            // from the line before.
            contents += "BT /" + QByteArray(resource) + ' ' + number(TEXT_SIZE).toLatin1() + " Tf " +
                        number(MARGIN).toLatin1() + ' ' + number(baseline).toLatin1() + " Td " +
                        (latin1 ? latin1_string(line) : glyph_string(line, measure)) + " Tj ET\n";
        }
        mupdf::Obj fonts = doc.new_dict(1);
        fonts.put(resource, font_ref);
        mupdf::Obj resources = doc.new_dict(1);
        resources.put("Font", fonts);
        doc.insert_page(-1, QRectF(QPointF(0, 0), LETTER), 0, resources, contents);
    }
    // Comes after the last page, since the glyphs to keep are those the pages use. Helvetica is
    // only named and has nothing to cut down.
    if (!latin1)
        mupdf::subset_fonts(doc);
    return doc.write(compact());
}

QByteArray pdf_from_file(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const QString ext = extension_of(path);
    if (ext == QLatin1String(".pdf"))
        return read_whole_file(path);
    if (!CONVERTIBLE.contains(ext)) {
        throw PdfError(QStringLiteral("%1: VivuruzoRIZ can't convert %2 files to PDF.")
                           .arg(name, ext.isEmpty() ? QStringLiteral("this kind of") : ext));
    }
    // Bytes that aren't valid UTF-8 turn into replacement characters, which lie above 255 and so
    // bring in Noto Sans.
    if (ext == QLatin1String(".txt"))
        return pdf_from_text(QString::fromUtf8(read_whole_file(path)));
    try {
        mupdf::Document doc = mupdf::Document::open_file(path);
        // The content may be a PDF despite its extension; it is then written out without
        // conversion.
        if (doc.is_pdf())
            return doc.write(mupdf::WriteOptions{});
        return mupdf::convert_to_pdf(doc).write(compact());
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("%1 couldn't be converted: %2").arg(name, e.reason()), e.detail());
    }
}

}  // namespace vivuruzoriz
