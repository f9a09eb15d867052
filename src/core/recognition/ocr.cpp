/*
 * Finds Tesseract's language data, recognizes the words on PDF pages, and keeps those words in the
 * PDF as invisible text inside one named optional content group. Recognition hands back words with
 * their boxes and writes nothing; a separate insertion step turns the boxes into text operators,
 * appends them as the page's last content stream and encloses that stream in the group's
 * marked-content block. Detection, reading back and removal find those blocks through the group's
 * object number and the page's Properties names. Many pages can be recognized at once: the calling
 * thread alone reads the document, while pooled workers run the engines.
 */
#include "core/recognition/ocr.h"

#include "core/mupdf/content_objects.h"
#include "core/mupdf/ocr_engine.h"
#include "core/mupdf/render.h"
#include "core/mupdf/text_page.h"
#include "core/pages/page_contents.h"
#include "core/pages/page_coords.h"
#include "core/recognition/scan_image.h"
#include "core/redaction/tokenizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vivuruzoriz::ocr {

using mupdf::Obj;

namespace {

// A folder that exists but holds no readable model is rejected, so an empty tessdata folder early
// in the list doesn't hide a full one further down.
bool has_traineddata(const QString& folder)
{
    const QDir dir(folder);
    return dir.exists() && !dir.entryList({QStringLiteral("*.traineddata")}, QDir::Files | QDir::Readable).isEmpty();
}

QString program_folder()
{
    // applicationDirPath needs an application object; without one, the folder is taken from
    // Linux's link to the running executable.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// The order is the order of preference, because find_tessdata takes the first folder that holds
// models. Nothing is checked here, so the list may name folders that don't exist.
QStringList candidate_folders()
{
    QStringList out;
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    if (!prefix.isEmpty())
        out << prefix;
    out << QDir(program_folder()).filePath(QStringLiteral("tessdata"));
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    // Links are resolved first, so the tessdata folder is looked for beside the real program and
    // not beside a link to it.
    if (!tesseract.isEmpty())
        out << QDir(QFileInfo(QFileInfo(tesseract).canonicalFilePath()).absolutePath()).filePath(QStringLiteral("tessdata"));
    for (const char* var : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
        const QString v = qEnvironmentVariable(var);
        // An unset variable would otherwise give paths starting at the root, such as
        // /Tesseract-OCR/tessdata.
        if (v.isEmpty())
            continue;
        out << v + QStringLiteral("/Tesseract-OCR/tessdata") << v + QStringLiteral("/Programs/Tesseract-OCR/tessdata");
    }
    for (const char* p : {"/opt/homebrew", "/usr/local", "/usr"}) {
        const QString base = QString::fromLatin1(p);
        out << base + QStringLiteral("/share/tessdata") << base + QStringLiteral("/share/tesseract-ocr/5/tessdata")
            << base + QStringLiteral("/share/tesseract-ocr/4.00/tessdata");
    }
    return out;
}

// The resource dictionary the page draws with: its own, else the one it inherits.
Obj page_resources(const mupdf::Document& doc, int page)
{
    const Obj page_obj = doc.page_object(page);
    const Obj own = page_obj.get("Resources");
    if (own)
        return own.resolve();
    return page_obj.get_inheritable("Resources").resolve();
}

QByteArray page_content(const mupdf::Document& doc, int page)
{
    QByteArray data;
    for (const Obj& s : content_streams(doc.page_object(page))) {
        data += s.read_stream();
        // Streams may be split between any two tokens. Without a separator, a stream ending in Q
        // followed by one starting with q would read as the single word Qq.
        data += '\n';
    }
    return data;
}

// Whether a picture is drawn through the resources, form XObjects followed a few levels.
bool resources_have_image(const Obj& top, QList<int>& seen)
{
    // An explicit list takes the place of recursion. Levels 0 to 6 are searched; the limit bounds
    // forms nested as direct objects, while `seen` keeps an indirect one from being visited twice,
    // which also ends a form that refers back to itself. A picture counts once it is listed,
    // whether or not the content draws it.
    QList<std::pair<Obj, int>> left{{top, 0}};  // resources and the level they are on
    while (!left.isEmpty()) {
        const auto [resources, depth] = left.takeLast();
        if (!resources.is_dict() || depth > 6)
            continue;
        const Obj xobjects = resources.get("XObject").resolve();
        if (!xobjects.is_dict())
            continue;
        for (int i = 0; i < xobjects.dict_len(); ++i) {
            const Obj ref = xobjects.value_at(i);
            if (ref.is_indirect()) {
                if (seen.contains(ref.num()))
                    continue;
                seen.append(ref.num());
            }
            const Obj x = ref.resolve();
            if (x.get("Subtype").is_name("Image"))
                return true;
            if (x.get("Subtype").is_name("Form"))
                left.append({x.get("Resources").resolve(), depth + 1});
        }
    }
    return false;
}

bool has_inline_image(const QByteArray& content)
{
    // A cheap byte search spares most of the work of tokenizing. A hit proves little, since the
    // letters may sit inside a string or a name, so the tokens then have to show BI as an
    // operator.
    if (!content.contains("BI"))
        return false;
    Tokenizer tokens(content);
    while (auto t = tokens.next())
        if (t->kind == "op" && t->value == "BI")
            return true;
    return false;
}

// Writes a number for PDF content with at most three decimals and no exponent, which PDF doesn't
// allow. 12.5 goes from "12.500" to "12.5", and 100 from "100.000" to "100", as the loop ends once
// the point is gone. -0.0004 becomes "-0.000", then "-0", and is returned as "0".
QString fmt(double v)
{
    if (std::abs(v) < 1e-9)
        v = 0;
    QString s = QString::number(v, 'f', 3);
    while (s.contains(QLatin1Char('.')) && (s.endsWith(QLatin1Char('0')) || s.endsWith(QLatin1Char('.'))))
        s.chop(1);
    return s == QStringLiteral("-0") ? QStringLiteral("0") : s;
}

Obj new_stream(mupdf::Document& doc, const QByteArray& data)
{
    Obj dict = doc.new_dict(2);
    const QByteArray packed = qCompress(data).mid(4);  // qCompress puts a length first
    // Very short data grows when deflated: the two bytes "q\n" are fewer than the zlib header and
    // checksum alone. Such data is stored plain, without a Filter entry.
    if (packed.size() < data.size()) {
        dict.put_name("Filter", "FlateDecode");
        return doc.add_stream(packed, dict, true);
    }
    return doc.add_stream(data, dict, false);
}

// Whether the content ends with the graphics state it started with: it opens with q and
// its matching Q is the last operator.
bool restores_itself(const QByteArray& content)
{
    Tokenizer tokens(content);
    int depth = 0;
    bool first = true;
    bool closed = false;
    while (auto t = tokens.next()) {
        if (t->kind != "op")
            continue;
        // Only one outer pair is accepted. "q 1 0 0 1 5 5 cm Q" passes, but "q Q q Q" fails at the
        // second q, since what follows the first pair isn't followed up.
        if (closed)
            return false;
        if (first && t->value != "q")
            return false;
        first = false;
        if (t->value == "q")
            ++depth;
        else if (t->value == "Q" && --depth == 0)
            closed = true;
    }
    // Content without any operator changes no state, so it passes too; an outer q that is never
    // closed fails.
    return first || closed;
}

// Finds the group by its display name, the first match winning. Only an indirect entry will do,
// because callers compare and store its object number. The reference itself is returned, not the
// dictionary behind it, and an empty Obj means there is no such group.
Obj find_layer(const mupdf::Document& doc)
{
    const Obj ocgs = doc.catalog().get("OCProperties").resolve().get("OCGs").resolve();
    if (!ocgs.is_array())
        return {};
    for (int i = 0; i < ocgs.len(); ++i) {
        const Obj ref = ocgs.at(i);
        if (ref.is_indirect() && ref.resolve().get("Name").text() == OCR_LAYER)
            return ref;
    }
    return {};
}

// A value of another type under the key is replaced by a new empty array, so the caller can push
// without checking.
Obj array_in(mupdf::Document& doc, Obj dict, const char* key)
{
    Obj a = dict.get(key).resolve();
    if (!a.is_array()) {
        a = doc.new_array();
        dict.put(key, a);
    }
    return a;
}

// A ToUnicode table taking every two-byte code to the same UTF-16 unit.
QByteArray identity_to_unicode()
{
    QByteArray ranges;
    int in_block = 0;
    QByteArray body;
    // A CMap block may hold at most 100 ranges, so the 256 ranges go out as blocks of 100, 100 and
    // 56. Each block states its count before its ranges, which is why the ranges are gathered
    // first.
    auto flush = [&] {
        if (in_block)
            body += QByteArray::number(in_block) + " beginbfrange\n" + ranges + "endbfrange\n";
        ranges.clear();
        in_block = 0;
    };
    // Within one range only the last byte of the code may change, hence one range for each high
    // byte: 65 gives <4100> <41FF> <4100>.
    for (int hi = 0; hi < 256; ++hi) {
        const QByteArray h = QByteArray::number(hi, 16).rightJustified(2, '0').toUpper();
        ranges += "<" + h + "00> <" + h + "FF> <" + h + "00>\n";
        if (++in_block == 100)
            flush();
    }
    flush();
    return "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
           "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
           "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n" +
           body + "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
}

// The layer's fonts are kept with its group, so every page shares one copy of each.
Obj layer_font(mupdf::Document& doc, int layer, const char* key, const std::function<Obj()>& make)
{
    Obj group = doc.object(layer).resolve();
    const Obj kept = group.get(key);
    // The group's dictionary serves as the cache, under a private key. `make` runs only when the
    // key is missing or no longer leads to a dictionary, and the new font then replaces the old
    // entry.
    if (kept.is_indirect() && kept.resolve().is_dict())
        return kept;
    const Obj ref = doc.add_object(make());
    group.put(key, ref);
    return ref;
}

// WinAnsiEncoding has to match the bytes that mupdf::winansi_bytes gives, since those are written
// as the character codes. Helvetica is one of the standard PDF fonts, so no font file is embedded.
Obj helvetica_font(mupdf::Document& doc, int layer)
{
    return layer_font(doc, layer, "VivuruzoRIZFont", [&] {
        return mupdf::parse_object(doc, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                        "/Encoding /WinAnsiEncoding >>");
    });
}

// For words outside WinAnsi. Identity-H reads codes of two bytes, and the ToUnicode table maps
// them back to the same UTF-16 units, so copying and searching give the original text. No font
// program is embedded, as the text is never painted. DW 1000 makes each code one em wide, which
// insert_ocr_text_doc counts on when it fits a word to its box.
Obj unicode_font(mupdf::Document& doc, int layer)
{
    return layer_font(doc, layer, "VivuruzoRIZUnicodeFont", [&] {
        // The table must be an object of its own before the font is parsed, because the font's
        // text refers to it by number.
        const Obj to_unicode = new_stream(doc, identity_to_unicode());
        return mupdf::parse_object(
            doc, "<< /Type /Font /Subtype /Type0 /BaseFont /Helvetica /Encoding /Identity-H "
                 "/DescendantFonts [ << /Type /Font /Subtype /CIDFontType2 /BaseFont /Helvetica "
                 "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 "
                 "/CIDToGIDMap /Identity /FontDescriptor << /Type /FontDescriptor /FontName /Helvetica "
                 "/Flags 32 /FontBBox [ -166 -225 1000 931 ] /ItalicAngle 0 /Ascent 718 /Descent -207 "
                 "/CapHeight 718 /StemV 88 >> >> ] /ToUnicode " +
                     QByteArray::number(to_unicode.num()) + " 0 R >>");
    });
}

bool has_resource(const mupdf::Document& doc, int page, const char* category, const char* name)
{
    const Obj cat = page_resources(doc, page).get(category).resolve();
    return cat.is_dict() && cat.get(name);
}

// Gives a page that inherits its resources a copy of its own, so entries written for it
// stay with it and the inherited ones stay visible.
void own_resources(mupdf::Document& doc, int page)
{
    Obj page_obj = doc.page_object(page);
    if (page_obj.get("Resources"))
        return;
    const Obj inherited = page_obj.get_inheritable("Resources");
    if (!inherited) {
        page_obj.put("Resources", doc.new_dict());
    } else if (inherited.is_indirect()) {
        page_obj.put("Resources", inherited);
    } else {
        // A direct dictionary has no number that the page could refer to, so its text is parsed
        // into a separate dictionary for this page.
        page_obj.put("Resources", mupdf::parse_object(doc, mupdf::object_text(inherited)));
    }
}

// Cuts every outermost "/OC /<name> BDC ... EMC" block whose name is one of `names`,
// leaving one space for each; returns the new content and the number of blocks cut.
std::pair<QByteArray, int> cut_blocks(const QByteArray& content, const QList<QByteArray>& names)
{
    const QList<Token> tokens = tokenize(content);
    QByteArray out;
    qsizetype copied = 0;
    int removed = 0;
    for (qsizetype i = 0; i + 2 < tokens.size(); ++i) {
        const Token& oc = tokens[i];
        const Token& name = tokens[i + 1];
        const Token& op = tokens[i + 2];
        // The token's value carries a leading slash, while names taken from the Properties
        // dictionary don't; mid(1) makes them comparable.
        if (oc.kind != "name" || oc.value != "/OC" || name.kind != "name" || op.kind != "op" || op.value != "BDC" ||
            !names.contains(name.value.mid(1)))
            continue;
        // Other marked content may be nested inside the block, so its BDC or BMC and EMC are
        // counted; the first EMC need not be the one that closes the layer.
        int depth = 1;
        qsizetype j = i + 3;
        for (; j < tokens.size() && depth > 0; ++j) {
            if (tokens[j].kind != "op")
                continue;
            if (tokens[j].value == "BDC" || tokens[j].value == "BMC")
                ++depth;
            else if (tokens[j].value == "EMC")
                --depth;
        }
        // An unclosed block runs to the end of the content.
        const qsizetype end = depth == 0 ? tokens[j - 1].end : content.size();
        out += content.mid(copied, oc.start - copied);
        // Keeps the tokens before and after the cut from running together.
        out += ' ';
        copied = end;
        ++removed;
        // The loop's own step then lands on the first token after the block. If EMC is token 7, j
        // stops at 8, i becomes 7 and the search goes on at 8, so blocks nested in a cut one
        // aren't counted again.
        i = j - 1;
    }
    out += content.mid(copied);
    return {out, removed};
}

// Looked at before recognition at this resolution: enough for small print, and a page
// renders in a small fraction of what recognizing it takes. Huge pages get fewer dots.
constexpr double MARKS_DPI = 150;
// A letter page, 612 by 792 points, has 1275 by 1650 dots at 150 dpi, about 2.1 million, and stays
// far below this limit.
constexpr double MARKS_MAX_PIXELS = 25'000'000.0;

// True when the page, as displayed, shows nothing but paper and scanner noise. Tesseract
// turns such noise into thousands of junk words, slowly.
bool nothing_to_recognize(const mupdf::Document& doc, int index)
{
    const QRectF shown = doc.page_bounds(index);
    double dpi = MARKS_DPI;
    // A scan holds no finer marks than its own pixels: a picture declared at a low resolution
    // makes a page many times its paper's size.
    if (const std::optional<double> own = mupdf::page_picture_scale(doc, index))
        dpi = std::min(dpi, *own * 72.0);
    const double pixels = shown.width() * shown.height() * std::pow(dpi / 72.0, 2);
    // Dots grow with the square of the resolution, hence the root: a page of 100 million dots at
    // 150 dpi gets a factor of 0.5 and is rendered at 75 dpi, which is 25 million.
    if (pixels > MARKS_MAX_PIXELS)
        dpi *= std::sqrt(MARKS_MAX_PIXELS / pixels);
    const mupdf::RgbPixels px = mupdf::render_page_contents(doc, index, dpi / 72.0);
    if (px.width <= 0 || px.height <= 0)
        return true;
    // This matrix borrows the samples without copying them, so `px` must outlive it. The cast only
    // satisfies the constructor; the conversion to gray reads the samples and writes to another
    // matrix.
    const cv::Mat rgb(px.height, px.width, CV_8UC3, const_cast<char*>(px.samples.constData()), size_t(px.stride));
    cv::Mat gray;
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    // Gets the resolution really rendered, which may be lower than MARKS_DPI, so that it fits the
    // picture it comes with.
    return !scans::has_marks(gray, dpi);
}

}  // namespace

std::optional<QString> find_tessdata()
{
    for (const QString& folder : candidate_folders())
        if (has_traineddata(folder))
            return QDir(folder).absolutePath();
    return std::nullopt;
}

QStringList available_languages(const std::optional<QString>& folder)
{
    // A folder given by the caller is taken as it is: if it holds no models the list is empty, and
    // the usual places aren't searched instead.
    const std::optional<QString> dir = folder ? folder : find_tessdata();
    if (!dir)
        return {};
    QStringList codes;
    for (const QString& file : QDir(*dir).entryList({QStringLiteral("*.traineddata")}, QDir::Files)) {
        const QString code = file.chopped(int(qstrlen(".traineddata")));
        // "eng.traineddata" gives "eng". The osd model detects orientation and script and can't be
        // offered as a language.
        if (code != QStringLiteral("osd") && !code.isEmpty())
            codes << code;
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

QString require_tessdata()
{
    if (auto dir = find_tessdata())
        return *dir;
    throw OcrUnavailable(QStringLiteral("Text recognition (OCR) needs Tesseract language data, which wasn't found. "
                                        "Install Tesseract OCR, or set TESSDATA_PREFIX to its tessdata folder."));
}

// Both signs are needed: the Properties entry, and its name in the content. remove_ocr_text_doc
// cuts the blocks without deleting the entry itself, so the entry alone doesn't prove that words
// are there.
bool page_has_ocr(const mupdf::Document& doc, int index)
{
    const Obj props = page_resources(doc, index).get("Properties").resolve();
    if (!props.is_dict() || !props.get(PROPERTY_NAME))
        return false;
    return page_content(doc, index).contains(QByteArray("/") + PROPERTY_NAME);
}

// The tests run from cheap to costly: the layer, then pictures, then extracting the text. A page
// without any picture is never proposed, even if it has no text at all.
bool page_needs_ocr(const mupdf::Document& doc, int index)
{
    if (page_has_ocr(doc, index))
        return false;
    QList<int> seen;
    if (!resources_have_image(page_resources(doc, index), seen) && !has_inline_image(page_content(doc, index)))
        return false;
    QString text;
    for (const auto& block : mupdf::extract_text(doc, index).blocks)
        for (const auto& line : block.lines)
            for (const auto& ch : line.chars)
                text += QString::fromUcs4(&ch.c, 1);
    // A scan may carry a little real text, such as a stamped page number, and still need
    // recognition; only TEXT_LIMIT or more characters count as a page that already has its text.
    return text.trimmed().size() < TEXT_LIMIT;
}

QList<OcrWord> recognize_page(const mupdf::Document& doc, int index, const QString& language, int dpi,
                              const QString& tessdata, const std::function<bool()>& keep_going)
{
    // A blank page returns no words without starting the recognizer.
    if (nothing_to_recognize(doc, index))
        return {};
    mupdf::OcrPage page;
    try {
        // An empty keep_going means the page can't be canceled. The share done, which the
        // recognizer passes in, isn't used here.
        const auto ask = [&keep_going](double) { return !keep_going || keep_going(); };
        page = mupdf::ocr_page(doc, index, {language, tessdata, dpi, ask});
    } catch (const mupdf::MupdfError& e) {
        throw PdfError(QStringLiteral("Text recognition failed on page %1: %2").arg(index + 1).arg(e.reason()), e.detail());
    }
    // An aborted page may hold only part of its words, so it is reported as canceled and not
    // returned as a result.
    if (page.aborted)
        throw Canceled();
    QList<OcrWord> words;
    for (const auto& w : page.words)
        if (!w.text.trimmed().isEmpty())
            words.append({w.box, w.text});
    return words;
}

namespace {

// The engines of one recognition run: a worker takes an idle one or loads another, so no
// more are loaded than pages are recognized at once. They go when the run ends.
class EnginePool {
public:
    EnginePool(const QString& tessdata, const QString& language) : tessdata_(tessdata), language_(language) {}

    std::unique_ptr<mupdf::OcrEngine> take()
    {
        {
            // The lock covers only the idle list. Loading an engine happens after it is released,
            // so a worker that loads one doesn't hold up others that take or return theirs.
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<mupdf::OcrEngine> engine = std::move(idle_.back());
                idle_.pop_back();
                return engine;
            }
        }
        return std::make_unique<mupdf::OcrEngine>(tessdata_, language_);
    }

    void give_back(std::unique_ptr<mupdf::OcrEngine> engine)
    {
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(engine));
    }

private:
    const QString tessdata_;
    const QString language_;
    std::mutex mutex_;
    // Engines in here are owned by the pool; one in use belongs to its worker. All are loaded with
    // the same data folder and language, so any idle one fits any page.
    std::vector<std::unique_ptr<mupdf::OcrEngine>> idle_;
};

struct Recognized {
    mupdf::OcrPage page;
    // Set when the worker threw, in which case `page` means nothing. The exception travels in the
    // result and is thrown again on the calling thread when the page's turn comes.
    std::exception_ptr failed;
};

QList<OcrWord> words_of(const mupdf::OcrPage& page)
{
    QList<OcrWord> words;
    for (const auto& w : page.words)
        if (!w.text.trimmed().isEmpty())
            words.append({w.box, w.text});
    return words;
}

// What reading a page costs while Tesseract works on it: its language data and working
// state, and several bytes for each pixel of the page (a 300 dpi letter page, 8.4 million
// pixels, peaks near 80 MB in the tesseract program).
constexpr double ENGINE_BYTES = 40.0 * 1024 * 1024;
// A 300 dpi letter page is 2550 by 3300 pixels, so it is reckoned at 67.3 million bytes plus the
// engine's 41.9 million, about 109 million. With a budget of 512 MiB, four such pages fit at once
// and a fifth has to wait.
constexpr double BYTES_PER_PIXEL = 8.0;

// How far the pages under way have got: the workers post, the calling thread waits.
class Board {
public:
    // The flag changes under the lock and the wake-up follows after it, so the woken thread
    // doesn't run straight into a lock still held.
    void tell()
    {
        {
            const std::lock_guard lock(mutex_);
            news_ = true;
        }
        changed_.notify_all();
    }

    // The flag remembers news posted before the wait began, so none is lost. Several posts may
    // melt into one wake-up, so the caller has to look at all its pages afterwards and not expect
    // one return for each post.
    void wait()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return news_; });
        news_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool news_ = false;
};

// Written by the page's worker and read by the calling thread, hence the atomics. Both hold it
// through a shared pointer, so it lives until the later of the two lets go.
struct PageState {
    std::atomic<double> part = 0.0;
    std::atomic<bool> finished = false;
};

}  // namespace

double available_memory()
{
    QFile info(QStringLiteral("/proc/meminfo"));
    if (info.open(QIODevice::ReadOnly))
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("MemAvailable:"))
                return line.mid(13).trimmed().split(' ').value(0).toDouble() * 1024.0;
    // Without that file or line, 1 GiB is assumed, of which recognize_pages then uses half.
    return 1024.0 * 1024 * 1024;
}

// This thread reads the document and records each page; workers, one thread per page,
// recognize them, and their words are taken in page order, so a stop keeps exactly the
// pages before it.
PageWords recognize_pages(const QByteArray& pdf, const QList<int>& pages, const QString& language, int dpi,
                          const std::optional<QString>& tessdata, const OcrProgress& progress)
{
    // Done first, so missing language data throws before the document is opened or any thread
    // starts.
    const QString folder = tessdata ? *tessdata : require_tessdata();
    mupdf::Document doc = mupdf::Document::open_bytes(pdf);
    const int total = int(pages.size());
    // Each page is read by one thread, so pages go side by side on every processor, as far
    // as half the free memory goes; a page bigger than that goes alone.
    const int workers = std::max(1, QThread::idealThreadCount());
    // Measured once at the start; the pages' own use is tracked by their estimated costs from then
    // on.
    const double memory = available_memory() / 2;
    QThreadPool pool;
    pool.setMaxThreadCount(workers);
    EnginePool engines(folder, language);
    Board board;
    PageWords out;
    int done = 0;
    // Set on the calling thread, read by the workers, and never cleared during a run.
    std::atomic<bool> stopped = false;
    struct Pending {
        int index;
        std::optional<QFuture<Recognized>> recognized;  // none: nothing on the page to read
        std::shared_ptr<PageState> state;
        double cost = 0;
    };
    // Holds the pages in the order asked for, from the first whose words aren't taken yet. An
    // entry without a state is a blank page and counts as finished.
    std::deque<Pending> pending;
    const auto report = [&] {
        if (stopped)
            return false;
        if (!progress)
            return true;
        // Pages finished but still waiting behind an earlier one count in full: a first page at
        // 0.4 with a finished second page gives 1.4, while `done` stays unchanged.
        double under_way = 0;
        for (const Pending& p : pending)
            if (p.state)
                under_way += p.state->finished ? 1.0 : p.state->part.load();
        if (!progress(done, total, under_way))
            stopped = true;
        return !stopped.load();
    };
    // Takes the words of the first pages while they are finished.
    const auto take_finished = [&] {
        // Stops at the first page still under way, even if later ones are finished; that is what
        // keeps the results an unbroken run from the first page.
        while (!pending.empty() && !stopped && (!pending.front().state || pending.front().state->finished)) {
            Pending& p = pending.front();
            if (p.recognized) {
                // The worker marks itself finished just before it returns, so this call may still
                // wait for the moment until the result is stored.
                const Recognized r = p.recognized->result();
                if (r.failed) {
                    try {
                        // Rethrown to sort by type: a MupdfError gains the page number, counted
                        // from 1, and anything else leaves as it was thrown.
                        std::rethrow_exception(r.failed);
                    } catch (const mupdf::MupdfError& e) {
                        throw PdfError(
                            QStringLiteral("Text recognition failed on page %1: %2").arg(p.index + 1).arg(e.reason()),
                            e.detail());
                    }
                }
                if (r.page.aborted)
                    return;
                out.insert(p.index, words_of(r.page));
            } else {
                // A blank page gets an empty entry, which tells it apart from a page that a stop
                // left out.
                out.insert(p.index, {});
            }
            // `p` refers to the entry removed here, so its words must be stored before this and it
            // must not be used after.
            pending.pop_front();
            ++done;
            // Told page by page, so a stop asked after some page keeps exactly the pages before it.
            report();
        }
    };
    // Until `ready` holds: tells how the pages under way move and takes those finished.
    const auto wait_until = [&](const std::function<bool()>& ready) {
        // The condition is tested again after each wake-up, since taking finished pages changes
        // the queue. Progress is asked only when a worker has posted news, so a stop takes effect
        // at the next post.
        while (!stopped && !ready()) {
            board.wait();
            take_finished();
            report();
        }
    };
    // The workers hold references to the engines, the board and the stop flag, which are destroyed
    // before the pool is. Each way out after work has started must therefore wait here first.
    const auto finish_all = [&] {
        stopped = true;
        for (Pending& p : pending)
            if (p.recognized)
                p.recognized->waitForFinished();
    };
    try {
        report();
        for (const int index : pages) {
            if (stopped)
                break;
            Pending p{index, std::nullopt, nullptr};
            if (!nothing_to_recognize(doc, index)) {
                // Made on this thread, because the document is used by no other; the worker gets
                // only the recording.
                mupdf::OcrSource source = mupdf::OcrSource::record(doc, index, dpi);
                p.cost = ENGINE_BYTES + source.pixels() * BYTES_PER_PIXEL;
                // A thread is free and the memory will do (a page alone always goes).
                wait_until([&] {
                    int running = 0;
                    double cost = p.cost;
                    for (const Pending& q : pending)
                        if (q.state && !q.state->finished) {
                            ++running;
                            cost += q.cost;
                        }
                    // Finished pages waiting to be taken no longer count, as they need neither a
                    // thread nor an engine. The first test lets a page through whose cost alone
                    // exceeds the budget; otherwise it would wait forever.
                    return running == 0 || (running < workers && cost <= memory);
                });
                // The wait also ends on a stop, and then this page must not be started.
                if (stopped)
                    break;
                p.state = std::make_shared<PageState>();
                p.recognized = QtConcurrent::run(
                    &pool,
                    [&engines, &board, &stopped](const mupdf::OcrSource& source, const std::shared_ptr<PageState>& state) {
                        Recognized r;
                        try {
                            // A page may still be queued when the stop comes; it then ends without
                            // taking or loading an engine.
                            if (stopped) {
                                r.page.aborted = true;
                            } else {
                                std::unique_ptr<mupdf::OcrEngine> engine = engines.take();
                                r.page = source.recognize(*engine, [&](double part) {
                                    // Only growth is posted, so the share shown for a page never
                                    // falls back and repeated values don't wake the calling
                                    // thread.
                                    if (part > state->part) {
                                        state->part = part;
                                        board.tell();
                                    }
                                    return !stopped;
                                });
                                // Skipped when recognition throws: the engine is then destroyed
                                // with its pointer and not handed to another page.
                                engines.give_back(std::move(engine));
                            }
                        } catch (...) {
                            // Nothing may escape before the page is marked finished below, or the
                            // calling thread would wait for it endlessly.
                            r.failed = std::current_exception();
                        }
                        // Must come before the post, so that the thread it wakes finds the page
                        // finished.
                        state->finished = true;
                        board.tell();
                        return r;
                    },
                    std::move(source), p.state);
            }
            pending.push_back(std::move(p));
            take_finished();
        }
        // All pages are started by now; what is left is to take the words of those still running.
        wait_until([&] { return pending.empty(); });
    } catch (...) {
        // Entered for a failed page as well as for an exception from the progress callback; either
        // way the other workers are stopped and waited for before the locals go.
        finish_all();
        throw;
    }
    // Pages still under way after a stop give up at their next line.
    finish_all();
    // A last report with nothing under way; its answer no longer matters. After a stop, `done` may
    // be below `total`.
    if (progress)
        progress(done, total, 0.0);
    return out;
}

void release_recognition_memory() { mupdf::release_ocr_memory(); }

// Reads one page on the calling thread with no way to cancel it. Unlike recognize_page, it doesn't
// look for a blank page first and lets a MupdfError through unchanged.
QString ocr_page_text(const mupdf::Document& doc, int index, const QString& language, int dpi,
                      const std::optional<QString>& tessdata)
{
    const QString folder = tessdata ? *tessdata : require_tessdata();
    // The blocks come in the recognizer's reading order, a column at a time.
    const mupdf::OcrPage page = mupdf::ocr_page(doc, index, {language, folder, dpi, {}});
    QStringList parts;
    for (const auto& block : page.blocks)
        parts << block.text;
    return parts.join(QLatin1Char('\n'));
}

int insert_ocr_text(PdfSession& session, int page, const QList<OcrWord>& words)
{
    const int written = insert_ocr_text_doc(session.doc(), page, words);
    if (written > 0)
        session.mark_modified();
    return written;
}

namespace {

// Both are the steps that one displayed point makes in user space, so they carry direction and
// scale but no position.
struct Axes {
    QPointF along;
    QPointF up;
};

// The displayed page's x axis and upward direction in PDF user space.
Axes displayed_axes(const mupdf::Document& doc, int page)
{
    // A displayed point goes through two steps: from_display takes it to the unrotated page, then
    // the matrix m takes it to user space.
    const PageGeometry geometry = page_geometry(doc, page);
    const auto m = mupdf::unrotated_to_user(doc, page);
    auto to_user = [&](QPointF shown) {
        const QPointF u = from_display(geometry, QRectF(shown, QSizeF(0, 0))).topLeft();
        return QPointF(m[0] * u.x() + m[2] * u.y() + m[4], m[1] * u.x() + m[3] * u.y() + m[5]);
    };
    const QPointF origin = to_user(QPointF(0, 0));
    // Subtracting the mapped origin removes the shift. Displayed y grows downward, so up is (0,
    // -1): if m is 1 0 0 -1 0 792 and the page isn't rotated, (0, 0) maps to (0, 792) and (0, -1)
    // to (0, 793), which leaves up as (0, 1).
    return {to_user(QPointF(1, 0)) - origin, to_user(QPointF(0, -1)) - origin};
}

// One word's operators: invisible, in helv (or helvU for text outside WinAnsi), turned
// with the page. Empty when the word can't be shown.
QByteArray word_ops(const QString& text, double size, const QPointF& base, const Axes& axes, bool& unicode)
{
    const std::optional<QByteArray> latin = mupdf::winansi_bytes(text);
    QByteArray shown_bytes;
    if (latin) {
        shown_bytes = latin->toHex();
    } else {
        // One code of four hex digits for each UTF-16 unit, as the Unicode font's two-byte
        // encoding expects: U+0416 is written 0416. WinAnsi text takes two digits a character, so
        // "Ab" is 4162.
        for (const QChar c : text)
            shown_bytes += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
    }
    if (shown_bytes.isEmpty())
        return {};
    // Only ever switched on, so after a run of words it tells whether any of them needs the
    // Unicode font.
    unicode = unicode || !latin;
    // Rendering mode 3 neither fills nor strokes, so the text can be selected and searched but not
    // seen. The two axes form the matrix's first four numbers, so the word runs along the page as
    // displayed.
    return "BT 3 Tr /" + QByteArray(latin ? FONT : UNICODE_FONT) + ' ' + fmt(size).toLatin1() + " Tf " +
           fmt(axes.along.x()).toLatin1() + ' ' + fmt(axes.along.y()).toLatin1() + ' ' + fmt(axes.up.x()).toLatin1() +
           ' ' + fmt(axes.up.y()).toLatin1() + ' ' + fmt(base.x()).toLatin1() + ' ' + fmt(base.y()).toLatin1() +
           " Tm <" + shown_bytes + "> Tj ET\n";
}

void append_layer_stream(mupdf::Document& doc, int page, int layer, const QByteArray& ops, bool uses_unicode);

}  // namespace

int write_layer_words_doc(mupdf::Document& doc, int page, const QList<LayerText>& words)
{
    const Axes axes = displayed_axes(doc, page);
    const auto m = mupdf::unrotated_to_user(doc, page);
    QByteArray ops;
    bool unicode = false;
    int written = 0;
    for (const LayerText& w : words) {
        // The origin is the word's baseline start on the unrotated page, so only the matrix is
        // applied. Position and size are used as given, with no fitting to a box as in
        // insert_ocr_text_doc.
        const QPointF base(m[0] * w.origin.x() + m[2] * w.origin.y() + m[4],
                           m[1] * w.origin.x() + m[3] * w.origin.y() + m[5]);
        const QByteArray one = word_ops(w.text, w.size, base, axes, unicode);
        if (one.isEmpty())
            continue;
        ops += one;
        ++written;
    }
    if (written == 0)
        return 0;
    // The layer is made only now, so a call that writes no word doesn't add an empty one.
    append_layer_stream(doc, page, ensure_layer(doc), ops, unicode);
    return written;
}

// Gives the baseline starts in user space, in content order, by reading back the text matrices
// inside the layer's blocks. The numbers are taken as written; transformations set elsewhere in
// the content aren't applied.
QList<QPointF> layer_word_origins(const mupdf::Document& doc, int page)
{
    QList<QPointF> origins;
    const Obj layer = find_layer(doc);
    if (!layer)
        return origins;
    const Obj props = page_resources(doc, page).get("Properties").resolve();
    QList<QByteArray> names;
    // The page may know the layer under any name, or several, so the names are gathered by the
    // group's object number.
    for (int i = 0; props.is_dict() && i < props.dict_len(); ++i)
        if (props.value_at(i).is_indirect() && props.value_at(i).num() == layer.num())
            names << props.key_at(i);
    if (names.isEmpty())
        return origins;
    const QList<Token> tokens = tokenize(page_content(doc, page));
    int depth = 0;  // inside one of the layer's blocks when above 0
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind != "op")
            continue;
        if (depth == 0) {
            if (t.value == "BDC" && i >= 2 && tokens[i - 2].value == "/OC" && names.contains(tokens[i - 1].value.mid(1)))
                depth = 1;
            continue;
        }
        if (t.value == "BDC" || t.value == "BMC")
            ++depth;
        else if (t.value == "EMC")
            --depth;
        else if (t.value == "Tm" && i >= 2 && tokens[i - 1].kind == "num" && tokens[i - 2].kind == "num")
            origins.append(QPointF(tokens[i - 2].value.toDouble(), tokens[i - 1].value.toDouble()));
    }
    return origins;
}

int insert_ocr_text_doc(mupdf::Document& doc, int page, const QList<OcrWord>& words)
{
    if (words.isEmpty())
        return 0;
    const int layer = ensure_layer(doc);
    const PageGeometry geometry = page_geometry(doc, page);
    const auto m = mupdf::unrotated_to_user(doc, page);
    // Displayed -> PDF user space: the unrotated step is undone first.
    auto to_user = [&](QPointF shown) {
        const QRectF r = from_display(geometry, QRectF(shown, QSizeF(0, 0)));
        const QPointF u = r.topLeft();
        return QPointF(m[0] * u.x() + m[2] * u.y() + m[4], m[1] * u.x() + m[3] * u.y() + m[5]);
    };
    const QPointF origin = to_user(QPointF(0, 0));
    const QPointF along = to_user(QPointF(1, 0)) - origin;
    const QPointF up = to_user(QPointF(0, -1)) - origin;

    QByteArray ops;
    int written = 0;
    bool uses_unicode = false;
    for (const OcrWord& word : words) {
        // Measured as displayed, so that width runs along the line of text and height across it on
        // rotated pages too.
        const QRectF shown = to_display(geometry, word.rect.normalized());
        if (shown.width() <= 0 || shown.height() <= 0 || word.text.trimmed().isEmpty())
            continue;
        const std::optional<QByteArray> latin = mupdf::winansi_bytes(word.text);
        double unit = 0;
        QByteArray shown_bytes;
        if (latin) {
            unit = mupdf::helvetica_width(word.text);
            shown_bytes = latin->toHex();
        } else {
            // One em per UTF-16 unit: the Unicode font's widths are all 1000.
            for (const QChar c : word.text)
                shown_bytes += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
            // A character outside the basic plane is two units and is also written as two codes,
            // so width and codes agree.
            unit = word.text.size();
        }
        // Text without width can't be fitted, and the division below needs a unit above zero.
        if (unit <= 0)
            continue;
        // Sized so that the word's width fills its box: 50 points wide with a unit of 2.5 gives
        // 20. Twice the height is the ceiling, for narrow text in a wide box: 12 by 10 points with
        // a unit of 0.25 would give 48 and is held to 20. The floor is 1.
        const double size = std::max(1.0, std::min(2.0 * shown.height(), shown.width() / unit));
        // The baseline lies a fifth of the box's height above its bottom, leaving room for
        // descenders: with the bottom at 100 and a height of 10, it is at 98.
        const QPointF base = to_user(QPointF(shown.left(), shown.bottom() - 0.2 * shown.height()));
        ops += "BT 3 Tr /" + QByteArray(latin ? FONT : UNICODE_FONT) + ' ' + fmt(size).toLatin1() + " Tf " +
               fmt(along.x()).toLatin1() + ' ' + fmt(along.y()).toLatin1() + ' ' + fmt(up.x()).toLatin1() + ' ' +
               fmt(up.y()).toLatin1() + ' ' + fmt(base.x()).toLatin1() + ' ' + fmt(base.y()).toLatin1() + " Tm <" +
               shown_bytes + "> Tj ET\n";
        uses_unicode = uses_unicode || !latin;
        ++written;
    }
    if (written == 0)
        return 0;
    append_layer_stream(doc, page, layer, ops, uses_unicode);
    return written;
}

namespace {

void append_layer_stream(mupdf::Document& doc, int page, int layer, const QByteArray& ops, bool uses_unicode)
{
    // Must come before the font entries, so the page has a resource dictionary to put them in.
    own_resources(doc, page);
    if (!has_resource(doc, page, "Font", FONT))
        set_resource_entry(doc, page, "Font", FONT, helvetica_font(doc, layer));
    if (uses_unicode && !has_resource(doc, page, "Font", UNICODE_FONT))
        set_resource_entry(doc, page, "Font", UNICODE_FONT, unicode_font(doc, layer));

    // The page's own content may leave a transformation in force: it gets its own q/Q, and
    // the words go last, in a new array so that shared content arrays stay as they are.
    Obj page_obj = doc.page_object(page);
    QList<Obj> streams = content_streams(page_obj);
    QByteArray existing;
    for (const Obj& s : streams)
        existing += s.read_stream() + '\n';
    // If the page left a flip such as "1 0 0 -1 0 792 cm" in force, the words would land mirrored.
    // The pair goes into streams of its own, so the existing streams aren't rewritten. Content
    // that already has a layer block after its last Q fails the test and is enclosed once more.
    if (!restores_itself(existing)) {
        streams.prepend(new_stream(doc, "q\n"));
        streams.append(new_stream(doc, "\nQ\n"));
    }
    // Has to be the last stream, because wrap_last_stream_in_layer encloses whichever stream comes
    // last.
    streams.append(new_stream(doc, ops));
    Obj array = doc.new_array(int(streams.size()));
    for (const Obj& s : streams)
        array.push(s);
    page_obj.put("Contents", array);
    wrap_last_stream_in_layer(doc, page, layer);
}

}  // namespace

// Returns the object number of the group, creating it only when find_layer finds none, so repeated
// calls share one layer for the whole document.
int ensure_layer(mupdf::Document& doc)
{
    if (const Obj found = find_layer(doc))
        return found.num();
    Obj catalog = doc.catalog();
    Obj props = catalog.get("OCProperties").resolve();
    if (!props.is_dict()) {
        props = doc.new_dict();
        catalog.put("OCProperties", props);
    }
    Obj group = doc.new_dict();
    group.put_name("Type", "OCG");
    group.put_text("Name", OCR_LAYER);
    // Added as an indirect object, because the lists below, the pages' Properties and find_layer
    // all identify the group by reference.
    const Obj ref = doc.add_object(group);
    array_in(doc, props, "OCGs").push(ref);
    Obj config = props.get("D").resolve();
    if (!config.is_dict()) {
        config = doc.new_dict();
        props.put("D", config);
    }
    // Switched on in the default configuration; the words stay unseen through their rendering
    // mode, not by hiding the layer.
    array_in(doc, config, "ON").push(ref);
    // Order is what viewers list in their layer panel. The group joins a list that exists, but
    // none is created for it.
    if (config.get("Order").resolve().is_array())
        config.get("Order").resolve().push(ref);
    return ref.num();
}

// Expects the last stream to hold the layer's words and nothing else, and to belong to this page
// alone, because it is rewritten in place and all of its content ends up inside the block.
void wrap_last_stream_in_layer(mupdf::Document& doc, int page, int layer)
{
    set_resource_entry(doc, page, "Properties", PROPERTY_NAME, doc.object(layer));
    const QList<Obj> streams = content_streams(doc.page_object(page));
    if (streams.isEmpty())
        return;
    const QByteArray data = streams.last().read_stream();
    doc.update_stream(streams.last(), QByteArray("/OC /") + PROPERTY_NAME + " BDC\n" + data + "\nEMC\n");
}

void set_resource_entry(mupdf::Document& doc, int page, const char* category, const char* name, const Obj& value)
{
    own_resources(doc, page);
    Obj resources = doc.page_object(page).get("Resources").resolve();
    const Obj cat = resources.get(category);
    // An existing category keeps its other entries, and one of the same name is overwritten. A
    // missing category gets a new dictionary below.
    if (cat.is_indirect() || cat.is_dict()) {
        cat.resolve().put(name, value);
        return;
    }
    Obj dict = doc.new_dict();
    dict.put(name, value);
    resources.put(category, dict);
}

int remove_ocr_text(PdfSession& session, const QList<int>& pages)
{
    const int removed = remove_ocr_text_doc(session.doc(), pages);
    if (removed > 0)
        session.mark_modified();
    return removed;
}

// Returns the number of blocks cut, not of words or pages. Blocks of other layers stay, and the
// group with its fonts isn't touched here, so a later insertion finds and reuses it.
int remove_ocr_text_doc(mupdf::Document& doc, const QList<int>& pages)
{
    const Obj layer = find_layer(doc);
    if (!layer)
        return 0;
    int removed = 0;
    for (const int page : pages) {
        const Obj props = page_resources(doc, page).get("Properties").resolve();
        QList<QByteArray> names;
        for (int i = 0; props.is_dict() && i < props.dict_len(); ++i)
            if (props.value_at(i).is_indirect() && props.value_at(i).num() == layer.num())
                names << props.key_at(i);
        if (names.isEmpty())
            continue;
        // The streams are joined before cutting, since a block may begin in one and end in
        // another.
        const auto [content, cut] = cut_blocks(page_content(doc, page), names);
        // A page that names the layer but has no block of it keeps its content streams as they
        // are.
        if (cut == 0)
            continue;
        replace_contents(doc, page, content);
        removed += cut;
    }
    return removed;
}

}  // namespace vivuruzoriz::ocr
