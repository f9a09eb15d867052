/*
 * Tests a PDF against one of three profiles and edits a document so that it comes closer to PDF/A
 * or PDF/X. A check run first reads the document as a whole, then its pages, then its numbered
 * objects, gathering everything in one shared Findings. The closing step has to come last, because
 * it turns untouched checks into N/A from the counters the earlier steps filled. The checks the
 * profile wants are then copied into a Result, which words the verdict. The fixing pass uses the
 * same action tests and name sets as the checks, so both agree on what is forbidden.
 */
#include "core/output/compliance.h"

#include "core/mupdf/annots_appearance.h"
#include "core/mupdf/annots_markup.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/fonts_pages.h"
#include "core/mupdf/text_page.h"
#include "core/pages/page_contents.h"
#include "core/base/error_log.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace vivuruzoriz::compliance {
namespace {

// Limit on the detail lines kept for one check, so that a file with thousands of faults still
// gives a readable report. Status and page list are not held to it.
constexpr int MAX_DETAILS = 20;

// Action types as they stand after /S. The PDF/A set contains the whole PDF/X set below it, so an
// action barred for PDF/X is barred for PDF/A too.
const QSet<QString> FORBIDDEN_ACTIONS{"Hide",      "Movie",     "Sound",      "Trans",      "Launch",     "Rendition",
                                      "ResetForm", "GoTo3DView", "ImportData", "JavaScript", "SetOCGState"};
const QSet<QString> BANNED_X{"Movie", "Sound", "Launch", "JavaScript"};
// Subtypes reported by the media check. FileAttachment is graded more mildly than the rest there,
// and the next set leaves it out, so fix_copy names it separately.
const QSet<QString> MEDIA_ANNOTS{"3D", "Movie", "Sound", "Screen", "RichMedia", "FileAttachment"};
const QSet<QString> MEDIA_REMOVED{"3D", "Movie", "Sound", "Screen", "RichMedia"};
// Kinds the print check passes over. They are not counted as comments either, so a file with
// nothing but links gets N/A for that check.
const QSet<QString> NOT_PRINTED_OK{"Popup", "Link"};

// These titles are also keys: advice() and Result::find() compare them letter by letter. The first
// one has the profile's short name filled in at run time, so it must be looked up in its filled-in
// form.
const QString T_MARKED = QStringLiteral("The file is marked as %1");
const QString T_XMP = QStringLiteral("XMP metadata");
const QString T_INTENT = QStringLiteral("Color profile (output intent)");
const QString T_PASSWORD = QStringLiteral("Not password protected");
const QString T_TITLE = QStringLiteral("Document title");
const QString T_FONTS = QStringLiteral("All fonts are embedded");
const QString T_ACTIONS = QStringLiteral("No scripts or forbidden actions");
const QString T_PRINT = QStringLiteral("Comments and fields print as they look");
const QString T_MEDIA = QStringLiteral("No sound, video, 3D or attached files");
const QString T_TRANSPARENCY = QStringLiteral("No transparency");
const QString T_RGB = QStringLiteral("No RGB colors (CMYK, gray or color-managed only)");
const QString T_TRIM = QStringLiteral("Every page has a trim box");

// Gives an empty text for a title without an entry. Those are the checks that can only end as
// added on saving, such as XMP metadata or the trim box, where the user has nothing to repair.
QString advice(const QString& title)
{
    static const QList<QPair<QString, QString>> fixes{
        {T_PASSWORD, QStringLiteral("The fixed copy is saved without a password (the standard doesn't allow one).")},
        {T_FONTS, QStringLiteral("Fix and Save embeds them; a font this computer doesn't have is replaced by a similar one.")},
        {T_ACTIONS, QStringLiteral("Fix and Save removes them (links and buttons that ran them stop doing so).")},
        {T_MEDIA, QStringLiteral("Fix and Save removes them from the copy.")},
        {T_PRINT, QStringLiteral("Fix and Save sets them to print and draws their appearance.")},
        {T_TRANSPARENCY, QStringLiteral("Fix and Save flattens it into the page.")},
        {T_RGB, QStringLiteral("Fix and Save converts the colors to CMYK.")},
    };
    for (const auto& [t, a] : fixes)
        if (t == title)
            return a;
    return {};
}

// Throws on an unknown key. The functions that call it first can therefore treat whatever is
// neither pdfa nor pdfx as pdfe.
void require_profile(const QString& profile)
{
    if (!profile_keys().contains(profile))
        throw UnknownProfile("unknown compliance profile: " + profile.toStdString());
}

// Reading never fails a run: what cannot be read counts as absent or empty.
mupdf::Obj entry(const mupdf::Obj& obj, const char* key)
{
    try {
        return obj ? obj.get(key) : mupdf::Obj();
    } catch (const std::exception&) {
        return {};
    }
}

// Resolves before writing out, so the text is that of the object itself. entry_text below passes
// its value on unresolved, which leaves references in the text for with_references to follow.
QByteArray source_text(const mupdf::Obj& obj)
{
    try {
        const mupdf::Obj resolved = obj.resolve();
        return resolved ? mupdf::object_text(resolved) : QByteArray();
    } catch (const std::exception&) {
        return {};
    }
}

QByteArray entry_text(const mupdf::Obj& obj, const char* key)
{
    const mupdf::Obj value = entry(obj, key);
    if (!value)
        return {};
    try {
        return mupdf::object_text(value);
    } catch (const std::exception&) {
        return {};
    }
}

// The value text plus the source text of every object it refers to, one level deep.
QByteArray with_references(const mupdf::Document& doc, const QByteArray& text, bool generation_zero_only)
{
    // Matches a reference such as 12 0 R and captures the object number and the generation.
    static const QRegularExpression ref(QStringLiteral("(\\d+)\\s+(\\d+)\\s+R"));
    QByteArray out = text;
    auto it = ref.globalMatch(QString::fromLatin1(text));
    while (it.hasNext()) {
        const auto m = it.next();
        if (generation_zero_only && m.captured(2) != QLatin1String("0"))
            continue;
        // toInt gives 0 for a number too large for an int, so the range test below drops it
        // together with object 0, which heads the free list, and numbers past the end of the
        // table.
        const int num = m.captured(1).toInt();
        if (num <= 0 || num >= doc.xref_len())
            continue;
        // The space keeps the last token so far and the first token of the object apart. The
        // search runs over the original text and not over what is appended, which is what holds it
        // to one level and stops objects that refer to each other from looping.
        out += ' ';
        out += source_text(doc.object(num));
    }
    return out;
}

QByteArray xmp_packet(const mupdf::Document& doc)
{
    try {
        // A stream is only known as one through its reference.
        const mupdf::Obj meta = entry(doc.catalog(), "Metadata");
        return meta && meta.is_stream() ? meta.read_stream() : QByteArray();
    } catch (const std::exception&) {
        return {};
    }
}

mupdf::Obj name_dictionary(const mupdf::Document& doc)
{
    try {
        return entry(doc.catalog(), "Names").resolve();
    } catch (const std::exception&) {
        return {};
    }
}

QStringList action_types(const QByteArray& text)
{
    // Finds both /S/Launch and /S /Launch. /Subtype does not match, since only white space or a
    // slash may follow the S. Other dictionaries use /S as well, so callers must compare the
    // results with a set of banned types.
    static const QRegularExpression re(QStringLiteral("/S\\s*/([A-Za-z0-9]+)"));
    QStringList out;
    auto it = re.globalMatch(QString::fromLatin1(text));
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

bool has_script(const QByteArray& text)
{
    // The character after /JS must be white space, an opening bracket of a string or array, or a
    // digit, so a longer name such as /JSData is passed over. The action type /JavaScript is left
    // to action_types.
    static const QRegularExpression re(QStringLiteral("/JS[\\s(<\\[0-9]"));
    return re.match(QString::fromLatin1(text)).hasMatch();
}

// Each node once: a damaged tree may name one node many times, or loop. The walk keeps its
// own list of nodes: a file decides how deep the tree nests.
int count_name_tree(const mupdf::Obj& top, QSet<int>& seen)
{
    int n = 0;
    QList<mupdf::Obj> left{top};
    while (!left.isEmpty()) {
        const mupdf::Obj node = left.takeLast();
        if (!node)
            continue;
        // Only an indirect node has a number to recognise it by. A direct node lies inside its
        // parent and cannot lead back to itself, so it needs no record.
        if (node.is_indirect()) {
            if (seen.contains(node.num()))
                continue;
            seen.insert(node.num());
        }
        const mupdf::Obj n_node = node.resolve();
        const mupdf::Obj names = entry(n_node, "Names").resolve();
        // Names holds keys and values in turn, so an array of 6 entries stands for 3 items.
        if (names && names.is_array())
            n += names.len() / 2;
        const mupdf::Obj kids = entry(n_node, "Kids").resolve();
        if (kids && kids.is_array())
            for (int i = kids.len() - 1; i >= 0; --i)
                left.append(kids.at(i));
    }
    return n;
}

QString subtype_of(const mupdf::Obj& annot)
{
    const mupdf::Obj s = entry(annot, "Subtype");
    return s && s.is_name() ? QString::fromLatin1(s.name()) : QString();
}

bool letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Looks for rg or RG with no letter on either side: 1 0 0 rg is found, while the same two letters
// inside a longer word are not. Content shorter than two bytes never enters the loop.
bool uses_rgb_operator(const QByteArray& content)
{
    for (qsizetype i = 0; i + 1 < content.size(); ++i) {
        const char a = content[i], b = content[i + 1];
        if (!((a == 'r' && b == 'g') || (a == 'R' && b == 'G')))
            continue;
        if (i > 0 && letter(content[i - 1]))
            continue;
        if (i + 2 < content.size() && letter(content[i + 2]))
            continue;
        return true;
    }
    return false;
}

// Returns the entries unresolved, in a list of their own. fix_copy depends on both: it needs to
// know whether an entry is a reference, and it removes entries from the page's array while walking
// this list.
QList<mupdf::Obj> annotations_of(const mupdf::Document& doc, int page)
{
    QList<mupdf::Obj> out;
    try {
        const mupdf::Obj annots = entry(doc.page_object(page), "Annots").resolve();
        if (annots && annots.is_array())
            for (int i = 0; i < annots.len(); ++i)
                out.append(annots.at(i));
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading a page's annotations for the compliance check"), std::current_exception(),
                      QStringLiteral("The page is checked without them."));
    }
    return out;
}

}  // namespace

QString status_label(Status s)
{
    switch (s) {
    case Status::Pass:
        return QStringLiteral("Pass");
    case Status::NotUsed:
        return QStringLiteral("N/A");
    case Status::Added:
        return QStringLiteral("Added when saved");
    case Status::Warn:
        return QStringLiteral("Warning");
    case Status::Fail:
        // Fail shares the return after the switch, which also answers for a value outside the
        // enum.
        break;
    }
    return QStringLiteral("Fail");
}

const QStringList& profile_keys()
{
    static const QStringList keys{QStringLiteral("pdfa"), QStringLiteral("pdfx"), QStringLiteral("pdfe")};
    return keys;
}

// A key added to profile_keys() needs a branch here and in short_name, or it will be labelled as
// PDF/E by the last return.
QString long_name(const QString& key)
{
    require_profile(key);
    if (key == QLatin1String("pdfa"))
        return QStringLiteral("PDF/A-2b (archiving)");
    if (key == QLatin1String("pdfx"))
        return QStringLiteral("PDF/X-3 (printing press)");
    return QStringLiteral("PDF/E-1 (engineering)");
}

QString short_name(const QString& key)
{
    require_profile(key);
    if (key == QLatin1String("pdfa"))
        return QStringLiteral("PDF/A");
    if (key == QLatin1String("pdfx"))
        return QStringLiteral("PDF/X");
    return QStringLiteral("PDF/E");
}

// A failed check stays failed: a later Warn adds its detail but cannot soften the status, while a
// Fail after a Warn raises it. Equal details are kept once, so callers may report the same fault
// for many objects. Pages count from 0, and a negative page means the finding belongs to no page.
void Check::fail(const QString& detail, int page, Status s)
{
    if (status != Status::Fail)
        status = s;
    if (!details.contains(detail) && details.size() < MAX_DETAILS)
        details.append(detail);
    if (page >= 0 && !pages.contains(page))
        pages.append(page);
}

// Acts only on a check that is still at Pass, so it must run after everything that could call
// fail(). It can then be called without first asking whether anything was found.
void Check::not_used(const QString& detail)
{
    if (status != Status::Pass)
        return;
    status = Status::NotUsed;
    details = {detail};
}

// Leaves a check that has already failed or warned as it is, and of several calls only the first
// one counts.
void Check::added(const QString& detail)
{
    if (status != Status::Pass)
        return;
    status = Status::Added;
    details = {detail};
}

// Warnings, unused features and items added on saving do not stand in the way; only a Fail does.
bool Result::passed() const
{
    return std::none_of(checks.begin(), checks.end(), [](const Check& c) { return c.status == Status::Fail; });
}

// Stricter than passed(): the file as it is now must need no additions. Warnings are still
// allowed, so a complete file can have points to look at.
bool Result::complete() const
{
    return passed() &&
           std::none_of(checks.begin(), checks.end(), [](const Check& c) { return c.status == Status::Added; });
}

QString Result::summary() const
{
    const QString name = long_name(profile);
    const QString brief = short_name(profile);
    const auto failing = std::count_if(checks.begin(), checks.end(), [](const Check& c) { return c.status == Status::Fail; });
    // The first arg fills %1 with the count, and the second call fills %2 and %3 together: two
    // failures for pdfx give 2 problems to fix for PDF/X-3 (printing press).
    if (failing > 0)
        return QStringLiteral("%1 %2 to fix for %3.")
            .arg(failing)
            .arg(failing == 1 ? QStringLiteral("problem") : QStringLiteral("problems"), name);
    const auto warnings = std::count_if(checks.begin(), checks.end(), [](const Check& c) { return c.status == Status::Warn; });
    const QString look = warnings > 0 ? QStringLiteral(" (%1 to look at)").arg(warnings) : QString();
    if (complete())
        return QStringLiteral("This file meets %1%2.").arg(name, look);
    return QStringLiteral("No problems found%1. Saving as %2 adds what every %2 file needs, and the saved copy meets %3.")
        .arg(look, brief, name);
}

QString Result::as_text(const QString& name) const
{
    QStringList lines;
    // Both values go in with one arg call, so a file name that itself contains %2 is printed as it
    // is and not filled in.
    lines << QStringLiteral("Compliance check of %1: %2").arg(name, long_name(profile));
    lines << QStringLiteral("The file says it meets: ") + (claimed.isEmpty() ? QStringLiteral("no standard") : claimed);
    lines << summary();
    lines << QString();
    for (const Check& c : checks) {
        lines << QStringLiteral("[%1] %2").arg(status_label(c.status).toUpper(), c.title);
        for (const QString& d : c.details)
            lines << QStringLiteral("    ") + d;
        if (!c.pages.isEmpty()) {
            // Pages are stored in the order they were found and count from 0. A copy is sorted and
            // each number raised by one, so 4 and 0 are printed as 1, 5.
            QList<int> sorted = c.pages;
            std::sort(sorted.begin(), sorted.end());
            QStringList numbers;
            for (int p : sorted)
                numbers << QString::number(p + 1);
            lines << QStringLiteral("    Pages: ") + numbers.join(QStringLiteral(", "));
        }
        // check() sets the advice whatever the outcome, so it has to be held back here for checks
        // that need no action.
        if ((c.status == Status::Fail || c.status == Status::Warn) && !c.fix.isEmpty())
            lines << QStringLiteral("    How to fix: ") + c.fix;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The pointer leads into the checks list and holds only until that list changes. A title that this
// profile's run did not include gives null.
Check* Result::find(const QString& title)
{
    for (Check& c : checks)
        if (c.title == title)
            return &c;
    return nullptr;
}

// The cast lets both versions share one search. The search changes nothing, and the result is
// handed back as const.
const Check* Result::find(const QString& title) const
{
    return const_cast<Result*>(this)->find(title);
}

QString claimed_standards(const mupdf::Document& doc)
{
    const QString xmp = QString::fromUtf8(xmp_packet(doc));
    QStringList found;
    // These patterns accept both ways XMP writes a property: as an attribute, pdfaid:part="2", and
    // as an element, where the value follows the closing angle bracket of the tag.
    static const QRegularExpression part(QStringLiteral("pdfaid:part(?:=[\"']|>)\\s*(\\d)"));
    static const QRegularExpression level(QStringLiteral("pdfaid:conformance(?:=[\"']|>)\\s*([A-Za-z])"));
    static const QRegularExpression pdfe(QStringLiteral("pdfe:ISO_PDFEVersion(?:=[\"']|>)([^\"'<]*)"));
    if (const auto m = part.match(xmp); m.hasMatch()) {
        QString a = QStringLiteral("PDF/A-") + m.captured(1);
        // The level only extends a part that was found: part 2 with conformance B becomes
        // PDF/A-2b, part 2 alone stays PDF/A-2, and a level without a part is ignored.
        if (const auto l = level.match(xmp); l.hasMatch())
            a += l.captured(1).toLower();
        found << a;
    }
    try {
        const mupdf::Obj info = entry(doc.trailer(), "Info").resolve();
        // The PDF/X claim is read from the Info dictionary, not from XMP. If that fails, the
        // claims already found in the metadata stand.
        const mupdf::Obj x = entry(info, "GTS_PDFXVersion");
        if (x && x.is_string() && !x.text().isEmpty())
            found << x.text();
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading the PDF/X version"), std::current_exception(),
                      QStringLiteral("The version is read from the metadata alone."));
    }
    if (const auto m = pdfe.match(xmp); m.hasMatch())
        found << m.captured(1).trimmed();
    return found.join(QStringLiteral(", "));
}

namespace {

// What one run of the checks finds, filled in as the document is read.
struct Findings {
    // check() sets exactly one of these three from the profile key.
    bool pdfa = false;
    bool pdfx = false;
    bool pdfe = false;
    QString brief;
    // The marked check has no title yet, because its title contains the profile's short name;
    // check() assigns it before the first step runs.
    Check marked, xmp{T_XMP}, intent{T_INTENT}, password{T_PASSWORD}, title{T_TITLE};
    Check fonts{T_FONTS}, actions{T_ACTIONS}, print{T_PRINT}, media{T_MEDIA}, transparency{T_TRANSPARENCY},
        rgb{T_RGB}, trim{T_TRIM};
    // Object numbers of the fonts already examined, shared by all pages of one run.
    QSet<int> fonts_seen;
    bool any_font = false;
    int annots_counted = 0;
    int untrimmed = 0;
    bool has_actions = false;
};

// The checks of the document as a whole: its marks, metadata, output intent, protection, title.
void check_document(mupdf::Document& doc, const QString& claimed, Findings& f)
{
    // The short name may stand anywhere in the claims, so a file that says PDF/A-1b counts as
    // marked for PDF/A.
    if (!claimed.contains(f.brief))
        f.marked.added(QStringLiteral("Saving as %1 marks it.").arg(f.brief));
    if (QString::fromUtf8(xmp_packet(doc)).trimmed().isEmpty())
        f.xmp.added(QStringLiteral("Saving as %1 adds it.").arg(f.brief));
    if (f.pdfa || f.pdfx) {
        // Output intents are commonly stored as an array of references such as [12 0 R], and the
        // name looked for stands in the object behind the reference, so its text is searched as
        // well.
        const QByteArray text = with_references(doc, entry_text(doc.catalog(), "OutputIntents"), true);
        if (f.pdfa && !text.contains("GTS_PDFA1"))
            f.intent.added(QStringLiteral("Saving as PDF/A adds one (sRGB)."));
        if (f.pdfx && !text.contains("GTS_PDFX"))
            f.intent.added(QStringLiteral("Saving as PDF/X adds one (CMYK)."));
    }
    const QString method = doc.metadata("encryption");
    if (!method.isEmpty() && method != QLatin1String("None"))
        f.password.fail(QStringLiteral("%1 files can't be password protected or encrypted.").arg(f.brief));
    // This is recorded for every profile, but check() shows the title check only for PDF/X, which
    // is why the wording can name that standard.
    if (doc.metadata("info:Title").trimmed().isEmpty())
        f.title.added(QStringLiteral("Saving as PDF/X uses the file name (or set a title in File \u25b8 Properties first)."));
}

// Every font once, however many pages use it.
void check_page_fonts(mupdf::Document& doc, int i, Findings& f)
{
    QList<mupdf::PageFont> page_fonts;
    try {
        page_fonts = mupdf::page_fonts(doc, i);
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading a page's fonts for the compliance check"), std::current_exception(),
                      QStringLiteral("The page is checked without them."));
    }
    for (const mupdf::PageFont& font : page_fonts) {
        // A Type 3 font draws its glyphs with content streams in the PDF itself, so there is no
        // font file to embed. It does not count as a text font for the N/A result either.
        if (font.type == "Type3")
            continue;
        // A font with an object number is examined on the first page that uses it, so only that
        // page is listed for it. One without a number cannot be recognised again and is tested on
        // each page; fail() merges the repeated detail.
        if (font.num > 0) {
            if (f.fonts_seen.contains(font.num))
                continue;
            f.fonts_seen.insert(font.num);
        }
        f.any_font = true;
        if (font.ext == "n/a")
            f.fonts.fail(QStringLiteral("\u201c%1\u201d isn't embedded.").arg(font.base_font), i);
    }
}

void check_page_annotations(mupdf::Document& doc, int i, Findings& f)
{
    for (const mupdf::Obj& ref : annotations_of(doc, i)) {
        const mupdf::Obj annot = ref.resolve();
        const QString kind = subtype_of(annot);
        // Media annotations fail for PDF/A and PDF/X but only warn for PDF/E, and an attached file
        // only warns in each profile. The annotation still goes on to the print test below.
        if (MEDIA_ANNOTS.contains(kind))
            f.media.fail(QStringLiteral("A %1 annotation.").arg(kind), i,
                         f.pdfe || kind == QLatin1String("FileAttachment") ? Status::Warn : Status::Fail);
        if (NOT_PRINTED_OK.contains(kind))
            continue;
        ++f.annots_counted;
        if (f.pdfe)
            continue;
        if (!entry(annot, "AP"))
            f.print.fail(QStringLiteral("A %1 annotation has no appearance (looks differ between viewers).").arg(kind), i);
        const mupdf::Obj flags = entry(annot, "F");
        const long long bits = flags && flags.is_number() ? flags.to_int() : 0;
        // Bit 2 hides an annotation and bit 4 lets it print. Flags of 4 pass, 6 fails because it
        // is hidden as well, and a missing entry is read as 0 and fails.
        if ((bits & 2) || !(bits & 4))
            f.print.fail(QStringLiteral("A %1 annotation isn't set to print.").arg(kind), i);
    }
}

// PDF/X: the page's trim box and the colours its content draws with.
void check_page_for_print(mupdf::Document& doc, int i, Findings& f)
{
    const mupdf::Obj page = doc.page_object(i);
    // Neither box is inherited from the page tree, so looking at the page's own dictionary is
    // enough.
    if (!entry(page, "TrimBox") && !entry(page, "ArtBox"))
        ++f.untrimmed;
    QByteArray content;
    try {
        // The line break keeps the last operator of one stream from running into the first token
        // of the next, which would hide an rg from the letter test.
        for (const mupdf::Obj& s : content_streams(page))
            content += s.read_stream() + '\n';
    } catch (const std::exception&) {
        log_recovered(QStringLiteral("Reading a page's content for the compliance check"), std::current_exception(),
                      QStringLiteral("The page's content is not checked for RGB colours."));
    }
    if (uses_rgb_operator(content))
        f.rgb.fail(QStringLiteral("Page content uses RGB colors."), i);
}

void check_pages(mupdf::Document& doc, const Progress& progress, Findings& f)
{
    const int count = doc.page_count();
    for (int i = 0; i < count; ++i) {
        report(progress, i, count, QStringLiteral("Checking page"));
        check_page_fonts(doc, i, f);
        check_page_annotations(doc, i, f);
        if (f.pdfx)
            check_page_for_print(doc, i, f);
    }
    // The loop reports each page before its work starts, so this last call brings the progress to
    // the end: 3 pages report 0, 1 and 2, then 3 of 3. An empty document reports nothing.
    if (count > 0)
        report(progress, count, count, QStringLiteral("Checking page"));
}

// PDF/X: what an object's source shows of see-through drawing and RGB pictures.
void check_object_for_print(const mupdf::Obj& obj, const QByteArray& text, Findings& f)
{
    static const QRegularExpression opacity(QStringLiteral("/(?:CA|ca)\\s+(-?[0-9]*\\.?[0-9]+)"));
    static const QRegularExpression blend(QStringLiteral("/BM\\s*/([A-Za-z0-9]+)"));
    // Matches a mask dictionary written in place, as in a graphics state. A picture refers to its
    // mask instead, which is tested through the SMask entry further down.
    static const QRegularExpression soft_mask(QStringLiteral("/SMask\\s*<<"));
    const QString latin = QString::fromLatin1(text);
    auto it = opacity.globalMatch(latin);
    while (it.hasNext()) {
        // /ca 1 and /CA 1.0 are opaque, /ca .5 is not. The first hit is enough, since the detail
        // would be the same for the others.
        if (it.next().captured(1).toDouble() < 1) {
            f.transparency.fail(QStringLiteral("See-through fills or strokes (opacity below 100 %)."));
            break;
        }
    }
    auto modes = blend.globalMatch(latin);
    while (modes.hasNext()) {
        const QString mode = modes.next().captured(1);
        // Compatible is an older name for Normal, so neither mixes with what lies beneath.
        if (mode != QLatin1String("Normal") && mode != QLatin1String("Compatible"))
            f.transparency.fail(QStringLiteral("A %1 blend mode.").arg(mode));
    }
    if (soft_mask.match(latin).hasMatch())
        f.transparency.fail(QStringLiteral("A soft mask."));
    const mupdf::Obj subtype = entry(obj, "Subtype");
    if (subtype && subtype.is_name("Image")) {
        const mupdf::Obj mask = entry(obj, "SMask");
        if (mask && mask.is_indirect())
            f.transparency.fail(QStringLiteral("A picture with transparency."));
        const mupdf::Obj cs = entry(obj, "ColorSpace");
        if (cs && cs.is_name("DeviceRGB"))
            f.rgb.fail(QStringLiteral("A picture in RGB."));
    }
}

// Every object of the file: actions and scripts, and for PDF/X transparency and RGB pictures.
void check_objects(mupdf::Document& doc, Findings& f)
{
    const QSet<QString>& banned = f.pdfa ? FORBIDDEN_ACTIONS : BANNED_X;
    const int objects = doc.xref_len();
    // Object 0 is the head of the free list and holds nothing. Going through the objects by number
    // finds an action wherever it is stored, without following links from pages, and an object
    // that cannot be read is passed over.
    for (int num = 1; num < objects; ++num) {
        const mupdf::Obj ref = doc.object(num);
        mupdf::Obj obj;
        try {
            obj = ref.resolve();
        } catch (const std::exception&) {
            continue;
        }
        if (!obj || !obj.is_dict())
            continue;
        // Records that actions exist at all, harmless ones included: it separates a pass with
        // actions present from N/A.
        if (entry(obj, "A") || entry(obj, "AA") || entry(obj, "OpenAction"))
            f.has_actions = true;
        if (f.pdfe)
            continue;
        const QByteArray text = source_text(ref);
        for (const QString& type : action_types(text))
            if (banned.contains(type))
                f.actions.fail(QStringLiteral("A %1 action.").arg(type));
        if (has_script(text))
            f.actions.fail(QStringLiteral("A JavaScript script."));
        if (f.pdfx)
            check_object_for_print(obj, text, f);
    }
}

// Document-level scripts and attached files, then what the file turned out not to use.
void finish_checks(mupdf::Document& doc, Findings& f)
{
    mupdf::Obj names = name_dictionary(doc);
    if (entry(names, "JavaScript")) {
        f.has_actions = true;
        if (!f.pdfe)
            f.actions.fail(QStringLiteral("Document-level JavaScript."));
    }
    // Attached files belong to no page, hence -1. They fail PDF/X, while for the other two
    // profiles they are only a warning.
    if (entry(names, "EmbeddedFiles"))
        f.media.fail(QStringLiteral("Attached files (PDF/A-2 only allows attached PDF/A files)."), -1,
                     f.pdfx ? Status::Fail : Status::Warn);

    // Fonts, actions and comments need a counter or flag here, because an untouched Pass may also
    // mean that they are present and in order. For media and transparency any use is already a
    // finding, so a remaining Pass proves there is none.
    if (!f.any_font)
        f.fonts.not_used(QStringLiteral("The file has no text fonts."));
    if (!f.has_actions)
        f.actions.not_used(QStringLiteral("The file has no links, buttons or scripts with actions."));
    if (f.annots_counted == 0)
        f.print.not_used(QStringLiteral("The file has no comments or form fields."));
    f.media.not_used(QStringLiteral("The file has none."));
    f.transparency.not_used(QStringLiteral("The file has nothing see-through."));
    // A missing box is counted and not failed, because fix_copy can derive it from the page's
    // other boxes.
    if (f.untrimmed > 0) {
        f.trim.added(QStringLiteral("Saving as PDF/X sets it to the visible area on %1 page(s).").arg(f.untrimmed));
        f.trim.pages.clear();
    }
}

}  // namespace

Result check(mupdf::Document& doc, const QString& profile, const Progress& progress)
{
    require_profile(profile);
    Findings f;
    f.pdfa = profile == QLatin1String("pdfa");
    f.pdfx = profile == QLatin1String("pdfx");
    f.pdfe = profile == QLatin1String("pdfe");
    f.brief = short_name(profile);
    f.marked = Check{T_MARKED.arg(f.brief)};
    Result result;
    result.profile = profile;
    result.claimed = claimed_standards(doc);
    check_document(doc, result.claimed, f);
    check_pages(doc, progress, f);
    check_objects(doc, f);
    finish_checks(doc, f);

    // Stores a copy, so a check must be finished before it is added. The order of the calls below
    // is the order of the report.
    const auto add = [&](Check& c, bool wanted) {
        if (!wanted)
            return;
        c.fix = advice(c.title);
        result.checks.append(c);
    };
    const bool pdfa = f.pdfa;
    const bool pdfx = f.pdfx;
    // The steps above may fill checks the profile has no use for; the second argument decides
    // which of them reach the result.
    add(f.marked, true);
    add(f.xmp, pdfa);
    add(f.intent, pdfa || pdfx);
    add(f.password, pdfa || pdfx);
    add(f.title, pdfx);
    add(f.fonts, true);
    add(f.actions, pdfa || pdfx);
    add(f.print, pdfa || pdfx);
    add(f.media, true);
    add(f.transparency, pdfx);
    add(f.rgb, pdfx);
    add(f.trim, pdfx);
    return result;
}

// Edits the given document in place and returns one sentence for the user for each kind of change
// made. PDF/E gets no edits and an empty list.
QStringList fix_copy(mupdf::Document& doc, const QString& profile)
{
    require_profile(profile);
    QStringList changes;
    if (profile == QLatin1String("pdfe"))
        return changes;
    const bool pdfx = profile == QLatin1String("pdfx");
    const QSet<QString>& banned = pdfx ? BANNED_X : FORBIDDEN_ACTIONS;
    // The same two tests as in check_objects, so an action the check reports by its text is
    // recognised here too.
    const auto forbidden = [&](const QByteArray& text) {
        if (has_script(text))
            return true;
        const QStringList types = action_types(text);
        return std::any_of(types.begin(), types.end(), [&](const QString& t) { return banned.contains(t); });
    };

    int removed_actions = 0;
    const int objects = doc.xref_len();
    for (int num = 1; num < objects; ++num) {
        mupdf::Obj obj;
        try {
            obj = doc.object(num).resolve();
        } catch (const std::exception&) {
            continue;
        }
        if (!obj || !obj.is_dict())
            continue;
        for (const char* key : {"A", "AA", "OpenAction"}) {
            const mupdf::Obj value = entry(obj, key);
            if (!value)
                continue;
            // The action often sits in an object of its own, as in /A 12 0 R, so the text behind
            // the reference is tested too, whatever its generation. The key goes as a whole: an AA
            // entry with one forbidden action among several is removed entirely and counts once.
            if (forbidden(with_references(doc, mupdf::object_text(value), false))) {
                obj.del(key);
                ++removed_actions;
            }
        }
    }
    mupdf::Obj names = name_dictionary(doc);
    if (entry(names, "JavaScript")) {
        names.del("JavaScript");
        ++removed_actions;
    }
    if (removed_actions > 0)
        changes << QStringLiteral("Removed %1 script(s) or forbidden action(s).").arg(removed_actions);

    int media = 0, printed = 0, trimmed = 0, links = 0;
    const int count = doc.page_count();
    for (int i = 0; i < count; ++i) {
        // This list stays fixed while drop_from_annots shortens the page's real array, so no entry
        // is skipped during the loop.
        const QList<mupdf::Obj> refs = annotations_of(doc, i);
        mupdf::Obj annots = entry(doc.page_object(i), "Annots").resolve();
        bool list_changed = false;
        // Searches anew for each entry, since earlier removals shift the positions. A reference is
        // matched by object number, a direct entry by being the very same object.
        const auto drop_from_annots = [&annots](const mupdf::Obj& ref) {
            for (int k = 0; k < annots.len(); ++k) {
                const mupdf::Obj at = annots.at(k);
                if ((ref.is_indirect() && at.num() == ref.num()) || (!ref.is_indirect() && at.raw() == ref.raw())) {
                    annots.remove(k);
                    break;
                }
            }
        };
        for (const mupdf::Obj& ref : refs) {
            mupdf::Obj annot = ref.resolve();
            const QString kind = subtype_of(annot);
            if (MEDIA_REMOVED.contains(kind) || kind == QLatin1String("FileAttachment")) {
                drop_from_annots(ref);
                list_changed = true;
                ++media;
                continue;
            }
            const bool link = kind == QLatin1String("Link");
            // PDF/X allows no annotation on the printed area, and a press copy has nothing
            // to click: links go, so that the copy can be PDF/X at all.
            if (link && pdfx) {
                drop_from_annots(ref);
                list_changed = true;
                ++links;
                continue;
            }
            // Links have to get past this line because their print flag is set further down; of
            // the kinds listed, only pop-ups are left alone.
            if (NOT_PRINTED_OK.contains(kind) && !link)
                continue;
            const mupdf::Obj flags = entry(annot, "F");
            const long long current = flags && flags.is_number() ? flags.to_int() : 0;
            // Sets the print bit and clears hidden (2) and no view (32), keeping the rest: 34
            // becomes 4, 0 becomes 4, and 68 stays 68.
            const long long wanted = (current | 4) & ~(2LL | 32LL);
            // Ghostscript leaves out every annotation that does not print, links too, and
            // with them the table of contents and cross references. A link needs no
            // appearance and prints nothing, so the flag is set without a word to the user.
            if (link) {
                if (wanted != current)
                    annot.put_int("F", wanted);
                continue;
            }
            const bool no_appearance = !entry(annot, "AP");
            // An annotation that already prints and has an appearance is left untouched and is not
            // counted among the changes.
            if (wanted == current && !no_appearance)
                continue;
            annot.put_int("F", wanted);
            // The appearance is drawn by object number, so a direct annotation only gets its
            // flags. A failure is logged and the loop goes on, with the new flags kept.
            if (no_appearance && ref.is_indirect()) {
                try {
                    mupdf::sync_annots(doc, i);
                    mupdf::update_annot(doc, i, ref.num());
                } catch (const std::exception&) {
                    log_recovered(QStringLiteral("Drawing an annotation's appearance"), std::current_exception(),
                                  QStringLiteral("The flags still help."));
                }
            }
            ++printed;
        }
        if (list_changed)
            mupdf::sync_annots(doc, i);
        if (pdfx) {
            mupdf::Obj page = doc.page_object(i);
            if (!entry(page, "TrimBox") && !entry(page, "ArtBox")) {
                // Unlike the trim box, these two may come from a parent in the page tree. The crop
                // box is what a viewer shows, so it goes first, with the media box as the
                // fallback.
                mupdf::Obj box = page.get_inheritable("CropBox");
                if (!box)
                    box = page.get_inheritable("MediaBox");
                // The numbers are copied into an array of the page's own, so a later change to its
                // trim box cannot alter a box shared through the page tree.
                mupdf::Obj copy = doc.new_array();
                const mupdf::Obj resolved = box.resolve();
                for (int k = 0; resolved && k < resolved.len(); ++k)
                    copy.push(mupdf::Document::new_real(resolved.at(k).to_real()));
                page.put("TrimBox", copy);
                ++trimmed;
            }
        }
    }
    if (media > 0)
        changes << QStringLiteral("Removed %1 sound, video, 3D or file attachment comment(s).").arg(media);
    if (links > 0)
        changes << QStringLiteral("Removed %1 link(s) (PDF/X allows none on the printed page).").arg(links);
    if (printed > 0)
        changes << QStringLiteral("Set %1 comment(s) or field(s) to print.").arg(printed);
    const mupdf::Obj embedded = entry(names, "EmbeddedFiles");
    if (embedded.resolve()) {
        QSet<int> seen;
        // The files must be counted before the entry is deleted, as the count walks the tree that
        // hangs from it.
        const int n = count_name_tree(embedded, seen);
        names.del("EmbeddedFiles");
        changes << QStringLiteral("Removed %1 attached file(s) (PDF/%2 doesn't allow them).")
                       .arg(n)
                       .arg(pdfx ? QStringLiteral("X") : QStringLiteral("A"));
    }
    if (trimmed > 0)
        changes << QStringLiteral("Set the trim box on %1 page(s) to the visible area.").arg(trimmed);
    return changes;
}

namespace {

// Stops at the first character that is not white space, so a page holding only blanks counts as
// having no text.
bool has_text(const mupdf::Document& doc, int page)
{
    const mupdf::PageText text = mupdf::extract_text(doc, page);
    for (const mupdf::TextBlock& block : text.blocks)
        for (const mupdf::TextLine& line : block.lines)
            for (const mupdf::TextChar& c : line.chars)
                if (!QChar::isSpace(c.c))
                    return true;
    return false;
}

}  // namespace

// Lists pages, counted from 0, that had text before and have none at all now. A page that keeps a
// single visible character is not listed, nor is one without text to begin with, such as a plain
// scan. If the page counts differ, only the pages both documents have are compared.
QList<int> pages_that_lost_their_text(const mupdf::Document& before, const mupdf::Document& after)
{
    QList<int> pages;
    const int count = std::min(before.page_count(), after.page_count());
    for (int i = 0; i < count; ++i) {
        if (has_text(before, i) && !has_text(after, i))
            pages.append(i);
    }
    return pages;
}

}  // namespace vivuruzoriz::compliance
