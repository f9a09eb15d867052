/*
 * Turns a family name and style into a face that can be drawn and measured, cuts font programs
 * down with HarfBuzz, and rebuilds usable fonts from the partial copies a PDF carries. A request
 * goes through face(), which tries the standard families, the own ones, the installed ones and
 * then the document's fonts; file-based faces pass through font_file_bytes and program_metrics,
 * which throw or cache. Document fonts are read into copies, grouped by likeness, merged into
 * instances and later picked by the letters a text needs. The caches and the set of cut programs
 * are shared by the whole process behind mutexes, while the installed list and its name lookup are
 * built once, on first use.
 */
#include "core/fonts/fonts.h"

#include "core/mupdf/fonts_pages.h"
#include "core/base/error_log.h"
#include "core/storage/resources.h"
#include "core/fonts/sfnt.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <numeric>
#include <list>
#include <memory>
#include <mutex>

namespace vivuruzoriz {

// Declared ahead because closest_standard_family calls it before its definition, and
// document_fonts hands it a font that is parsed already.
QString closest_standard_family_of(const sfnt::Font& font);

// The four font names stand in the order regular, bold, italic, bold italic, which standard_face
// relies on for its index. The two numbers are ascent and leading as fractions of the font size.
const QList<StandardFamily> STANDARD = {
    {"Helvetica", {"helv", "hebo", "heit", "hebi"},
     {"Helvetica", "Arial", "Liberation Sans", "Nimbus Sans"}, 0.905, 1.15},
    {"Times Roman", {"tiro", "tibo", "tiit", "tibi"},
     {"Times New Roman", "Times", "Liberation Serif", "Nimbus Roman"}, 0.891, 1.149},
    {"Courier", {"cour", "cobo", "coit", "cobi"},
     {"Courier New", "Courier", "Liberation Mono", "Nimbus Mono PS"}, 0.833, 1.133},
};

// The second string is the key handed to font_path. These names are tried before the installed
// fonts, so an installed family of the same name does not replace them in face().
const QList<OwnFamily> OWN_FAMILIES = {
    {"Noto Sans", "sans"},   {"Noto Serif", "serif"},          {"Caveat", "handwriting"},
    {"Dancing Script", "script"}, {"Great Vibes", "script_formal"},
};

// The values must be spelled as in STANDARD, since standard_of compares names exactly.
const QMap<QString, QString> FAMILY_OF_KEY = {
    {"sans", "Helvetica"}, {"serif", "Times Roman"}, {"mono", "Courier"}};

namespace {

// A small least-recently-used cache, safe for concurrent use. Capacities are tiny, so a
// list with linear search is enough.
template <class K, class V>
class LruCache {
public:
    explicit LruCache(int capacity) : capacity_(capacity) {}

    // Returns a copy, so the caller holds nothing inside the list once the lock is gone. A hit
    // also counts as a use and moves the entry to the front.
    std::optional<V> get(const K& key)
    {
        std::lock_guard lock(mutex_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) {
                // Splicing relinks the node without copying it, and the iterator stays valid, so
                // the front is now the entry that was found.
                items_.splice(items_.begin(), items_, it);
                return items_.front().second;
            }
        return std::nullopt;
    }

    // Replaces an entry with the same key, so a key stands in the list at most once, and puts the
    // new one in front.
    void put(const K& key, const V& value)
    {
        std::lock_guard lock(mutex_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) {
                // The erased iterator can't be advanced, so the loop has to end here.
                items_.erase(it);
                break;
            }
        items_.emplace_front(key, value);
        // The back holds the entry unused for longest; it goes first when the list is over
        // capacity.
        while (int(items_.size()) > capacity_)
            items_.pop_back();
    }

private:
    std::mutex mutex_;
    int capacity_;
    std::list<std::pair<K, V>> items_;
};

// Font programs are keyed by their CRC-32 and their bytes.
struct ProgramKey {
    // Compared first, so differing programs are usually told apart without reading their bytes.
    // The bytes still decide, so two programs with the same CRC don't share an entry.
    quint32 crc = 0;
    QByteArray bytes;
    bool operator==(const ProgramKey& o) const { return crc == o.crc && bytes == o.bytes; }
};

// Runs over the whole program, so even a cache hit costs time in proportion to the font's size.
ProgramKey key_of(const QByteArray& bytes) { return {sfnt::crc32(bytes), bytes}; }

// Ascent and leading are fractions of the em. The defaults are the figures of Helvetica in
// STANDARD and stay in force when a font's own tables are absent or too short.
struct Metrics {
    bool parsed = false;  // false: not a font at all
    double ascent = 0.905;
    double leading = 1.15;
    bool embeddable = true;
};

// What drawing needs of a program: its character map and advances.
struct Program {
    // Empty when the bytes can't be parsed; the character map is then empty too.
    std::optional<sfnt::Font> font;
    sfnt::CharMap cmap;
    int upem = 1000;
};

// Keyed by path alone: a file changed on disk keeps its old bytes here until the entry is pushed
// out.
LruCache<QString, QByteArray>& file_cache()
{
    static LruCache<QString, QByteArray> cache(64);
    return cache;
}

LruCache<ProgramKey, Metrics>& metrics_cache()
{
    static LruCache<ProgramKey, Metrics> cache(64);
    return cache;
}

// Holds shared pointers, so a program in use outlives its removal from the cache.
LruCache<ProgramKey, std::shared_ptr<const Program>>& program_cache()
{
    static LruCache<ProgramKey, std::shared_ptr<const Program>> cache(32);
    return cache;
}

// Reads a program's vertical metrics and embedding permission, once per program while it stays
// cached. Bytes that are no font are cached as well, with parsed left false, so they aren't parsed
// again at each request.
Metrics program_metrics(const QByteArray& bytes)
{
    const ProgramKey key = key_of(bytes);
    if (auto m = metrics_cache().get(key))
        return *m;
    Metrics m;
    if (const auto font = sfnt::Font::try_parse(bytes)) {
        m.parsed = true;
        try {
            const QByteArray hhea = font->table("hhea"), head = font->table("head");
            // The reads below end at byte 9 of hhea, and the units per em take bytes 18 and 19 of
            // head. Shorter tables leave the defaults.
            if (hhea.size() >= 10 && head.size() >= 20) {
                const double upem = font->units_per_em();
                // Font tables are big-endian and these fields are signed: the bytes FF 38 give
                // -200, not 65336.
                auto s16 = [&](int off) {
                    return double(qint16((quint8(hhea[off]) << 8) | quint8(hhea[off + 1])));
                };
                m.ascent = s16(4) / upem;
                // The descent is negative as a rule, so subtracting it adds its depth. With ascent
                // 800, descent -200, line gap 90 and 1000 units per em, the leading is 1.09.
                m.leading = (s16(4) - s16(6) + s16(8)) / upem;
            }
            // A font that states no embedding rights keeps the default and counts as embeddable.
            if (const auto fs = font->fs_type())
                m.embeddable = fs_type_allows_embedding(*fs);
        } catch (const sfnt::ParseError&) {
            // The failure may come after the ascent was already set, so the values are put back
            // together and no half-read mix is cached. The font still counts as parsed.
            m.ascent = 0.905;
            m.leading = 1.15;
            m.embeddable = true;
        }
    }
    metrics_cache().put(key, m);
    return m;
}

// Parses a program for measuring and character lookup, or returns the cached result. The pointer
// is never null; what may be missing is the font inside it.
std::shared_ptr<const Program> program_of(const QByteArray& bytes)
{
    const ProgramKey key = key_of(bytes);
    if (auto p = program_cache().get(key))
        return *p;
    auto p = std::make_shared<Program>();
    p->font = sfnt::Font::try_parse(bytes);
    if (p->font) {
        try {
            // A font without a usable map gets an empty one, so lookups in it fall back to glyph 0
            // and the characters are reported as missing.
            p->cmap = p->font->best_cmap().value_or(sfnt::CharMap{});
        } catch (const sfnt::ParseError&) {
            log_recovered(QStringLiteral("Reading a font's character map"), std::current_exception(),
                          QStringLiteral("The font is used without one."));
        }
        p->upem = p->font->units_per_em();
    }
    // Made const before it is shared, because several threads may read the same object without a
    // lock.
    std::shared_ptr<const Program> shared = p;
    program_cache().put(key, shared);
    return shared;
}

// Counted as drawable even when the font maps no glyph for them, so ordinary spacing and line
// breaks don't make a text look unsupported.
bool always_drawable(char32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Wider than always_drawable: a no-break space is blank here, yet Face::missing still asks the
// font for it.
bool is_blank(char32_t c) { return QChar::isSpace(c); }

// Matches the exact spelling, case included, and returns null for other families. The pointer
// leads into the constant table, so it can be kept.
const StandardFamily* standard_of(const QString& family)
{
    for (const StandardFamily& s : STANDARD)
        if (s.family == family)
            return &s;
    return nullptr;
}

const OwnFamily* own_of(const QString& family)
{
    for (const OwnFamily& o : OWN_FAMILIES)
        if (o.family == family)
            return &o;
    return nullptr;
}

Face standard_face(const StandardFamily& s, bool bold, bool italic)
{
    Face f;
    f.family = s.family;
    // Bold adds 1 and italic adds 2, so bold italic Helvetica takes index 3, "hebi". The face gets
    // no buffer, and that absence is what Face::missing and Face::width take as the sign of a
    // built-in font.
    f.fontname = QString::fromLatin1(s.fontnames[(bold ? 1 : 0) + (italic ? 2 : 0)]);
    f.ascent = s.ascent;
    f.leading = s.leading;
    f.editor_families = s.editor_families;
    return f;
}

// Builds a face around a program and refuses, by throwing FontError, one that can't be parsed or
// whose licence forbids embedding. The path serves the message alone.
Face face_of_program(const QString& family, const QByteArray& bytes, const QString& shown_path)
{
    const Metrics m = program_metrics(bytes);
    // A file no font reader understands would only fail later, inside the PDF.
    if (!m.parsed)
        throw FontError(QStringLiteral("The font file %1 can't be read.").arg(shown_path));
    if (!m.embeddable)
        throw FontError(QStringLiteral("The license of the font \u201C%1\u201D doesn't allow it to be "
                                       "put in a PDF. Choose another font.")
                            .arg(family));
    Face f;
    f.family = family;
    // The name comes from the bytes, so the same program gets the same resource name wherever it
    // was loaded from.
    f.fontname = font_resource_name(bytes);
    f.buffer = bytes;
    f.ascent = m.ascent;
    f.leading = m.leading;
    return f;
}

// The fake flags are just carried in the face; the file's bytes and metrics stay those of the real
// style.
Face face_of_file(const QString& family, const QString& path, bool fake_bold, bool fake_italic)
{
    Face f = face_of_program(family, font_file_bytes(path), path);
    f.path = path;
    f.fake_bold = fake_bold;
    f.fake_italic = fake_italic;
    return f;
}

// Makes names comparable: "Noto Sans" becomes "notosans", and with hyphens dropped so does
// "Noto-Sans".
QString normalized(const QString& s, bool drop_hyphens)
{
    QString out;
    for (const QChar ch : s)
        if (!ch.isSpace() && !(drop_hyphens && ch == '-'))
            out.append(ch.toLower());
    return out;
}

// One trailing style word, the leftmost possible match.
QString strip_style_word(const QString& name)
{
    // Words needn't stand apart from the name, as PDF names often run together: "ArialPSMT" loses
    // "PSMT" in one step, not just "MT". A name that is nothing but a style word comes back empty,
    // which callers must check for.
    static const QRegularExpression style(
        QStringLiteral("(bold|italic|oblique|regular|roman|book|medium|semibold|light|mt|ps|psmt)$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = style.match(name);
    if (!m.hasMatch())
        return name;
    return name.left(m.capturedStart()).trimmed();
}

// Cuts a subset tag: "ABCDEF+Arial" gives "Arial". Without a plus the index is -1, so the cut
// starts at 0 and the name stays whole.
QString without_tag(const QString& name) { return name.mid(name.lastIndexOf('+') + 1); }

// Cuts at whichever separator comes first, so "Arial,Bold-X" gives "Arial"; a name without one is
// returned whole.
QString before_separator(const QString& name)
{
    qsizetype cut = name.size();
    for (const QChar sep : {QChar('-'), QChar(',')}) {
        const qsizetype at = name.indexOf(sep);
        if (at >= 0)
            cut = std::min(cut, at);
    }
    return name.left(cut);
}

// The listed families by their normalized names; built once per run.
const QMap<QString, QString>& family_lookup()
{
    // The first call may scan the font folders through installed(). Families installed later stay
    // unknown until the next run.
    static const QMap<QString, QString> table = [] {
        QMap<QString, QString> t;
        auto add = [&t](const QString& f) {
            const QString k = normalized(f, false);
            // The first family with a given key stays, so the order below decides: a standard
            // family beats an own one, and both beat an installed one that differs only in case or
            // spaces.
            if (!t.contains(k))
                t.insert(k, f);
        };
        for (const StandardFamily& s : STANDARD)
            add(s.family);
        for (const OwnFamily& o : OWN_FAMILIES)
            add(o.family);
        const InstalledFonts fonts = installed();
        for (auto it = fonts.begin(); it != fonts.end(); ++it)
            add(it.key());
        return t;
    }();
    return table;
}

// Pads with zeros to eight digits, so 0x1A gives "0000001a" and the resource names keep one
// length.
QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

// A style name with nothing but weight-free words: such a file is the family's own
// regular, bold or italic, not a light or condensed cut that happens to sort first.
bool plain_style(const QString& style)
{
    // The caller passes lower case, which the pattern needs. Whole words alone count: "bold
    // italic" leaves nothing and is plain, "semibold" and "light" remain and are not. An empty
    // style is plain as well.
    static const QRegularExpression words(QStringLiteral("\\b(regular|bold|italic|oblique|book|normal|roman)\\b"));
    return QString(style).remove(words).trimmed().isEmpty();
}

// State carried through the whole scan, across folders, so that a later folder can still improve
// on what an earlier one found.
struct Walk {
    InstalledFonts fonts;
    QSet<QString> plain;  // paths of files with a plain style
    QSet<QString> seen_dirs;
};

// Collects the fonts of a folder and its subfolders. Folders are remembered by canonical path, so
// links that lead back, or a folder listed twice, are read once; a folder that doesn't exist has
// no canonical path and is passed over.
void walk_fonts(const QString& dir, Walk& walk, int depth)
{
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    if (canonical.isEmpty() || walk.seen_dirs.contains(canonical) || depth > 32)
        return;
    walk.seen_dirs.insert(canonical);
    QDir d(dir);
    // Sorted by name, so that which file wins a style doesn't depend on the order the file system
    // lists them in.
    const QStringList files = d.entryList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QString& name : files) {
        const QString lower = name.toLower();
        if (!lower.endsWith(".ttf") && !lower.endsWith(".otf"))
            continue;
        const QString path = d.filePath(name);
        const auto table = sfnt::read_table_from_file(path, "name");
        if (!table)
            continue;
        // Name 16 is the typographic family, shared by all weights; name 1, the older field, often
        // splits a light or black cut into a family of its own. The style below follows the same
        // preference, 17 before 2.
        QString family = sfnt::name_from_table(*table, 16).trimmed();
        if (family.isEmpty())
            family = sfnt::name_from_table(*table, 1).trimmed();
        if (family.isEmpty())
            continue;
        QString style = sfnt::name_from_table(*table, 17);
        if (style.isEmpty())
            style = sfnt::name_from_table(*table, 2);
        style = style.toLower();
        // A substring test, so "semibold" counts as bold too; it just isn't plain and gives way to
        // a real "Bold".
        const bool bold = style.contains("bold");
        const bool italic = style.contains("italic") || style.contains("oblique");
        const bool plain = plain_style(style);
        // A family keeps at most one file for each pair of bold and italic. "X-Black" sorts first
        // and is taken as the regular; "X-Regular" then replaces it because its style is plain,
        // and a later plain file changes nothing.
        FamilyFiles& known = walk.fonts[family];
        bool placed = false;
        for (FontFile& f : known)
            if (f.bold == bold && f.italic == italic) {
                // The first file wins, unless only a plain one is the style itself.
                if (plain && !walk.plain.contains(f.path))
                    f.path = path;
                placed = true;
                break;
            }
        if (!placed)
            known.append(FontFile{bold, italic, path});
        if (plain)
            walk.plain.insert(path);
    }
    // Subfolders come after the folder's own files, so between equally plain files the one nearer
    // the top stays.
    const QStringList subdirs = d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& sub : subdirs)
        walk_fonts(d.filePath(sub), walk, depth + 1);
}

// The subsetter's result for the input; empty on failure.
QByteArray subset_bytes(hb_face_t* face, hb_subset_input_t* input)
{
    QByteArray out;
    // Null means the cut failed; the empty array tells the callers so.
    hb_face_t* result = hb_subset_or_fail(face, input);
    if (!result)
        return out;
    hb_blob_t* data = hb_face_reference_blob(result);
    unsigned len = 0;
    const char* bytes = hb_blob_get_data(data, &len);
    // This constructor copies the bytes, so the result outlives the blob released below.
    if (bytes && len)
        out = QByteArray(bytes, qsizetype(len));
    // The subsetter keeps the whole font's box; the cut font gets its own.
    try {
        // Parsing the result back also proves it readable. A font without a glyf table is passed
        // on as it is, for its box isn't recalculated here.
        sfnt::Font cut = sfnt::Font::parse(out);
        if (cut.has_glyf()) {
            cut.recalc_bbox();
            out = cut.save();
        }
    } catch (const sfnt::ParseError&) {
        // A cut that can't be parsed back is treated like a failed one.
        out.clear();
    }
    hb_blob_destroy(data);
    hb_face_destroy(result);
    return out;
}

// hb_subset with the program's bytes; empty on failure.
QByteArray run_subset(const QByteArray& program, const QSet<char32_t>& chars, bool for_embedding)
{
    // The blob points into the program's bytes without copying them, so the program has to outlive
    // the blob and the face, both released before the return.
    hb_blob_t* blob = hb_blob_create(program.constData(), unsigned(program.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    QByteArray out;
    // HarfBuzz answers unreadable data with an empty face, not with null, so a glyph count of zero
    // is the test for a font that can't be used.
    if (input && hb_face_get_glyph_count(face) > 0) {
        hb_set_t* unicodes = hb_subset_input_unicode_set(input);
        for (const char32_t c : chars)
            hb_set_add(unicodes, c);
        // The space is asked for even when the text has none, so an empty set of characters still
        // asks for a glyph.
        hb_set_add(unicodes, ' ');
        // The outline of glyph 0 is kept, so unmapped characters still show the font's own mark.
        // Old-platform name records stay only in a cut that isn't meant for embedding.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_NOTDEF_OUTLINE
                                             | (for_embedding ? 0u : unsigned(HB_SUBSET_FLAGS_NAME_LEGACY)));
        hb_set_t* features = hb_subset_input_set(input, HB_SUBSET_SETS_LAYOUT_FEATURE_TAG);
        hb_set_t* names = hb_subset_input_set(input, HB_SUBSET_SETS_NAME_ID);
        hb_set_t* langs = hb_subset_input_set(input, HB_SUBSET_SETS_NAME_LANG_ID);
        // HarfBuzz fills these sets with defaults, so they are emptied first and both branches
        // start from a known state.
        hb_set_clear(features);
        hb_set_clear(names);
        if (for_embedding) {
            // Family, style, unique identifier, full name and PostScript name: enough to identify
            // the font.
            for (const hb_codepoint_t id : {1u, 2u, 3u, 4u, 6u})
                hb_set_add(names, id);
            // Shaping, kerning and device tables play no part once a PDF places its glyphs, so
            // they would only add size.
            hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
            for (const char* tag : {"DSIG", "GSUB", "GPOS", "GDEF", "kern", "hdmx", "VDMX", "LTSH", "JSTF"})
                hb_set_add(drop, hb_tag_from_string(tag, 4));
        } else {
            // Inverting an empty set makes it hold everything, so this cut keeps every layout
            // feature, name and name language.
            hb_set_invert(features);
            hb_set_invert(names);
            hb_set_clear(langs);
            hb_set_invert(langs);
        }
        out = subset_bytes(face, input);
    }
    if (input)
        hb_subset_input_destroy(input);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    return out;
}

// Works on code points, so a character outside the basic plane counts once and not as two
// surrogates.
QSet<char32_t> chars_of(const QString& text)
{
    QSet<char32_t> out;
    for (const uint c : text.toUcs4())
        out.insert(char32_t(c));
    return out;
}

// ---- document fonts -------------------------------------------------------------

struct Copy {
    // One program as stored in the document, parsed and described by what is needed to tell
    // whether another copy is the same font.
    sfnt::Font font;
    sfnt::CharMap cmap;
    bool bold = false;
    bool italic = false;
    int glyph_count = 0;
    // Advances of the mapped letters and digits in the order of alnum(). Unmapped ones are
    // skipped, so the list also depends on which of them the copy maps.
    QList<int> width_key;
    // How many glyphs have an outline; merge starts from the copy with the highest count.
    int inked = 0;
};

const QString& alnum()
{
    static const QString chars =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    return chars;
}

// Returns nothing for a program that can't be parsed or has no usable character map, since typed
// text could not be matched to its glyphs.
std::optional<Copy> read_copy(const QByteArray& program, const QString& base_font)
{
    try {
        Copy c{sfnt::Font::parse(program), {}, false, false, 0, {}, 0};
        const auto cmap = c.font.best_cmap();
        if (!cmap)
            return std::nullopt;
        c.cmap = *cmap;
        const QString lower = base_font.toLower();
        // Bit 0 of this field means italic and bit 5, value 32, means bold. Where the font lacks
        // it, the PDF name alone decides: "Foo-BoldOblique" sets both flags.
        const quint16 sel = c.font.fs_selection().value_or(0);
        c.bold = (sel & 32) || lower.contains("bold") || lower.contains("black") || lower.contains("heavy");
        c.italic = (sel & 1) || lower.contains("italic") || lower.contains("oblique");
        c.glyph_count = c.font.num_glyphs();
        for (const QChar ch : alnum()) {
            const auto it = c.cmap.constFind(char32_t(ch.unicode()));
            if (it != c.cmap.constEnd())
                c.width_key.append(c.font.advance(it.value()));
        }
        if (c.font.has_glyf()) {
            // TrueType gives a composite glyph a negative contour count, so the test is for
            // non-zero, not for positive.
            for (const QByteArray& g : c.font.glyphs())
                if (sfnt::contour_count(g) != 0)
                    ++c.inked;
        } else {
            // Outlines outside a glyf table aren't looked into; every glyph counts as drawn.
            c.inked = c.glyph_count;
        }
        return c;
    } catch (const sfnt::ParseError&) {
        return std::nullopt;
    }
}

// Fills an empty glyph of the base from another copy. Both lists must use the same glyph numbers,
// which merge checks beforehand. Glyphs the base already has are left alone.
void copy_glyph(QList<QByteArray>& base, const QList<QByteArray>& other, quint32 gid, int depth)
{
    if (gid >= quint32(base.size()) || gid >= quint32(other.size()) || depth > 8)
        return;
    if (sfnt::contour_count(base[gid]) != 0 || sfnt::contour_count(other[gid]) == 0)
        return;
    // Set before the parts are followed, so a composite that leads back to itself finds this glyph
    // filled and stops.
    base[gid] = other[gid];
    // A composite needs its parts, which may be just as empty in the base.
    for (const quint32 part : sfnt::components(other[gid]))
        copy_glyph(base, other, part, depth + 1);
}

// Joins copies of one font, each holding part of its glyphs, into a single program. The list must
// not be empty. It is taken by value because it is sorted and its first copy edited.
std::optional<Instance> merge(QList<Copy> copies)
{
    try {
        // The fullest copy becomes the base, so the fewest glyphs need filling in; the stable sort
        // lets the first one met win a tie.
        std::stable_sort(copies.begin(), copies.end(),
                         [](const Copy& a, const Copy& b) { return a.inked > b.inked; });
        Copy& base = copies.front();
        const bool glyf = base.font.has_glyf();
        QList<QByteArray> glyphs;
        if (glyf) {
            glyphs = base.font.glyphs();
            const QStringList order = base.font.glyph_names();
            bool changed = false;
            for (qsizetype i = 1; i < copies.size(); ++i) {
                // Glyphs can be swapped by number only if both fonts number them alike, so the
                // count and the name order must agree. Another copy is left out of the merge.
                const Copy& other = copies[i];
                if (!other.font.has_glyf() || other.glyph_count != base.glyph_count
                    || other.font.glyph_names() != order)
                    continue;
                const QList<QByteArray> theirs = other.font.glyphs();
                // If the base draws glyph 36 but has 37 empty, and the other copy has an outline
                // for 37, the base ends up with both.
                for (quint32 g = 0; g < quint32(glyphs.size()); ++g)
                    if (sfnt::contour_count(glyphs[g]) == 0 && sfnt::contour_count(theirs[g]) != 0) {
                        copy_glyph(glyphs, theirs, g, 0);
                        changed = true;
                    }
            }
            if (changed)
                base.font.set_glyphs(glyphs);
        }
        const int count = base.font.num_glyphs();
        QList<char32_t> keep;
        sfnt::CharMap kept;
        Instance inst;
        inst.bold = base.bold;
        inst.italic = base.italic;
        // A subset often maps characters whose glyphs it has emptied. Those are dropped here;
        // blanks stay although they have no outline, but are not listed among the letters.
        for (auto it = base.cmap.begin(); it != base.cmap.end(); ++it) {
            const quint32 g = it.value();
            const bool inked = g < quint32(count) && (!glyf || (g < quint32(glyphs.size())
                                                                && sfnt::contour_count(glyphs[g]) != 0));
            if (inked || is_blank(it.key())) {
                keep.append(it.key());
                kept.insert(it.key(), g);
                if (!is_blank(it.key()))
                    inst.letters.insert(it.key());
            }
        }
        // An instance without one visible character is of no use for text.
        if (inst.letters.isEmpty())
            return std::nullopt;
        // Has to come before saving: the stored program then maps only what it can draw, so
        // Face::missing reports the rest correctly when it reads these bytes.
        base.font.cut_unicode_cmaps(keep);
        inst.data = base.font.save();
        double sum = 0;
        int n = 0;
        for (const QChar ch : alnum()) {
            const auto it = kept.constFind(char32_t(ch.unicode()));
            if (it != kept.constEnd()) {
                sum += base.font.advance(it.value());
                ++n;
            }
        }
        // The mean advance of the letters and digits kept serves as a measure of heaviness:
        // advances of 500 and 600 give 550. It is in font units, and 0 when none was kept.
        inst.weight = n ? sum / n : 0.0;
        return inst;
    } catch (const sfnt::ParseError&) {
        return std::nullopt;
    }
}

// The document's address is compared but never followed. The CRCs catch a font program replaced
// within the same document.
struct DocFontsKey {
    const void* doc = nullptr;
    QList<QPair<int, quint32>> fonts;  // object number, CRC of the stored program
    bool operator==(const DocFontsKey&) const = default;
};

// Guards doc_fonts_cache(), which takes no lock itself: hold this for as long as the returned list
// is used.
std::mutex doc_fonts_mutex;
QList<QPair<DocFontsKey, DocumentFonts>>& doc_fonts_cache()
{
    static QList<QPair<DocFontsKey, DocumentFonts>> cache;
    return cache;
}

}  // namespace

// ---- Face --------------------------------------------------------------------------

QString Face::missing(const QString& text) const
{
    // Lists each missing character once, in the order met: with a built-in font, "aЖbЖ" gives "Ж".
    QString out;
    QSet<char32_t> seen;
    std::shared_ptr<const Program> program;
    if (buffer)
        program = program_of(*buffer);
    for (const uint u : text.toUcs4()) {
        const char32_t c = char32_t(u);
        if (seen.contains(c))
            continue;
        bool ok = false;
        // A face without a program is a built-in font, taken to cover the first 256 code points.
        if (!buffer)
            ok = c < 256;
        else
            ok = always_drawable(c) || program->cmap.value(c, 0) != 0;
        if (!ok) {
            seen.insert(c);
            out.append(QString::fromUcs4(&c, 1));
        }
    }
    return out;
}

bool Face::has_glyphs(const QString& text) const { return missing(text).isEmpty(); }

double Face::width(const QString& text, double size) const
{
    if (!buffer)
        return mupdf::base14_text_width(fontname.toLatin1(), text, size);
    const std::shared_ptr<const Program> program = program_of(*buffer);
    // An unreadable program has no advances, so the text measures as nothing.
    if (!program->font)
        return 0.0;
    double units = 0;
    // A character the font doesn't map is measured as glyph 0, the one that would be shown for it.
    // Kerning is not counted.
    for (const uint u : text.toUcs4())
        units += program->font->advance(program->cmap.value(char32_t(u), 0));
    // Font units to the text's size: 1000 units at 2000 per em and size 12 give 6.
    double w = units / program->upem * size;
    // Synthetic bold counts as 3 percent wider, so a width of 6 becomes 6.18.
    if (fake_bold)
        w *= 1.03;
    return w;
}

// Picks the instance by slant first, then by how few of the text's letters it lacks, and by weight
// last. Having the letters therefore goes before having the right weight.
Face DocumentFont::face(bool bold, bool italic, const QString& text) const
{
    // The qualified name is needed, because the member function hides the free one.
    if (instances.isEmpty())
        return vivuruzoriz::face(DEFAULT_FAMILY, bold, italic);
    // Blanks are left out since merge doesn't list them among an instance's letters; they would
    // count as missing everywhere.
    QSet<char32_t> needed;
    for (const uint u : text.toUcs4())
        if (!is_blank(char32_t(u)))
            needed.insert(char32_t(u));
    QList<const Instance*> pool;
    for (const Instance& i : instances)
        if (i.italic == italic)
            pool.append(&i);
    // No instance has the wanted slant, so the other one is used. An upright one can be slanted
    // later; an italic one asked to be upright is drawn as it is.
    if (pool.isEmpty())
        for (const Instance& i : instances)
            pool.append(&i);
    // The pool holds either matching instances or none that match, so its first member speaks for
    // the rest.
    const bool fake_italic = italic && !pool.front()->italic;
    auto missing_count = [&](const Instance* i) {
        int n = 0;
        for (const char32_t c : needed)
            if (!i->letters.contains(c))
                ++n;
        return n;
    };
    int fewest = INT_MAX;
    for (const Instance* i : pool)
        fewest = std::min(fewest, missing_count(i));
    // Ties stay in: with 0, 2 and 0 letters missing, the first and third remain and weight decides
    // between them.
    pool.erase(std::remove_if(pool.begin(), pool.end(),
                              [&](const Instance* i) { return missing_count(i) != fewest; }),
               pool.end());
    // Pairs compare the bold flag first, so the lightest instance not marked bold wins, and a bold
    // one is taken only if there is no other.
    const Instance* regular = pool.front();
    for (const Instance* i : pool)
        if (std::pair(i->bold, i->weight) < std::pair(regular->bold, regular->weight))
            regular = i;
    const Instance* chosen = regular;
    bool fake_bold = false;
    if (bold) {
        const Instance* heaviest_bold = nullptr;
        for (const Instance* i : pool)
            if (i->bold && (!heaviest_bold || i->weight > heaviest_bold->weight))
                heaviest_bold = i;
        if (heaviest_bold) {
            chosen = heaviest_bold;
        } else {
            // Without a real bold, the heaviest instance stands in. Of weights 500 and 560 the
            // second is taken without thickening; if it is the regular itself, it has to be
            // thickened.
            const Instance* heaviest = pool.front();
            for (const Instance* i : pool)
                if (i->weight > heaviest->weight)
                    heaviest = i;
            chosen = heaviest;
            fake_bold = chosen == regular;
            // A heavier real bold that was passed over, for its slant or its missing letters,
            // shows that the chosen one isn't the bold, so it is thickened all the same.
            for (const Instance& i : instances)
                if (i.bold && i.weight > chosen->weight)
                    fake_bold = true;
        }
    }
    const Metrics m = program_metrics(chosen->data);
    Face f;
    f.family = family;
    f.fontname = font_resource_name(chosen->data);
    f.buffer = chosen->data;
    f.fake_bold = fake_bold;
    f.fake_italic = fake_italic;
    f.ascent = m.ascent;
    f.leading = m.leading;
    f.fallback = fallback;
    return f;
}

// ---- families and faces -----------------------------------------------------------

QStringList families()
{
    // Standard families lead, own ones follow and the installed ones come last, sorted without
    // regard to case. An installed family with a name already listed is left out.
    QStringList out;
    for (const StandardFamily& s : STANDARD)
        out.append(s.family);
    for (const OwnFamily& o : OWN_FAMILIES)
        out.append(o.family);
    QStringList others;
    const InstalledFonts fonts = installed();
    for (auto it = fonts.begin(); it != fonts.end(); ++it)
        if (!out.contains(it.key(), Qt::CaseInsensitive))
            others.append(it.key());
    std::stable_sort(others.begin(), others.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return out + others;
}

bool is_standard(const QString& family) { return standard_of(family) != nullptr; }

// The text matters only when the family comes from the document, where it steers the choice
// between instances.
Face face(const QString& family, bool bold, bool italic, mupdf::Document* doc, const QString& text)
{
    if (const StandardFamily* s = standard_of(family))
        return standard_face(*s, bold, italic);
    // An own family is a single file here, so bold and italic are both synthetic.
    if (const OwnFamily* o = own_of(family))
        return face_of_file(family, font_path(o->key), bold, italic);
    const InstalledFonts fonts = installed();
    const auto found = fonts.constFind(family);
    if (found == fonts.constEnd() || found->isEmpty()) {
        // The document is asked last, because finding its fonts means reading them from its pages.
        if (doc) {
            const DocumentFonts in_doc = document_fonts(*doc);
            const auto d = in_doc.constFind(family);
            if (d != in_doc.constEnd())
                return d->face(bold, italic, text);
        }
        // The family is unknown, so the default stands in. DEFAULT_FAMILY must itself resolve to a
        // standard, own or installed family, or this call would not end.
        return face(DEFAULT_FAMILY, bold, italic);
    }
    const FontFileChoice choice = choose_font_file(*found, bold, italic);
    return face_of_file(family, choice.file.path, choice.fake_bold, choice.fake_italic);
}

Face face_of_font_file(const QString& family, const QString& path, bool fake_bold, bool fake_italic)
{
    return face_of_file(family, path, fake_bold, fake_italic);
}

FontFileChoice choose_font_file(const FamilyFiles& files, bool bold, bool italic)
{
    // A file of the exact style needs no synthetic help. The list must not be empty, since the
    // last resort below takes its first entry; face() checks that beforehand.
    if (const FontFile* exact = file_for(files, bold, italic))
        return {*exact, false, false};
    const FontFile* base = file_for(files, true, false);
    if (!base)
        base = file_for(files, false, true);
    if (!base)
        base = file_for(files, false, false);
    if (!base)
        base = &files.front();
    // One file may stand under several styles; its first entry tells its own style.
    const FontFile* first = base;
    for (const FontFile& f : files)
        if (f.path == base->path) {
            first = &f;
            break;
        }
    // Only what the file lacks is faked: bold italic from a family with just a regular file sets
    // both flags.
    return {*base, bold && !first->bold, italic && !first->italic};
}

InstalledFonts installed()
{
    // Scanned once, at the first call, and kept until the program ends; concurrent first callers
    // wait for the same scan.
    static const InstalledFonts fonts = [] {
#ifdef Q_OS_WIN
        return installed_fonts();
#else
        const QString home = QDir::homePath();
        // The order counts: between equally plain files of one style the earlier folder wins, so
        // the user's own fonts come before the system's.
        return installed_fonts_in({home + "/.fonts", home + "/.local/share/fonts",
                                   "/usr/share/fonts", "/usr/local/share/fonts", "/Library/Fonts",
                                   "/System/Library/Fonts", home + "/Library/Fonts"});
#endif
    }();
    return fonts;
}

InstalledFonts installed_fonts_in(const QStringList& folders)
{
    // One state for all folders, so a folder reached from two of them is read once.
    Walk walk;
    for (const QString& dir : folders)
        if (QFileInfo(dir).isDir())
            walk_fonts(dir, walk, 0);
    return walk.fonts;
}

namespace {

// Remembers which programs were cut during this run. It is not stored, so after a restart the same
// bytes are no longer recognised.
struct CutPrograms {
    std::mutex lock;
    QSet<QByteArray> digests;
};

CutPrograms& cut_programs()
{
    static CutPrograms c;
    return c;
}

// The digest stands in for the program, so the set grows by 20 bytes an entry and not by whole
// fonts.
QByteArray program_digest(const QByteArray& program)
{
    return QCryptographicHash::hash(program, QCryptographicHash::Sha1);
}

}  // namespace

void note_cut_program(const QByteArray& program)
{
    // Hashed before the lock is taken, so other threads don't wait for it.
    const QByteArray d = program_digest(program);
    const std::lock_guard hold(cut_programs().lock);
    cut_programs().digests.insert(d);
}

// Compares exact bytes: a cut program that was changed or written anew afterwards isn't
// recognised.
bool is_cut_program(const QByteArray& program)
{
    const QByteArray d = program_digest(program);
    const std::lock_guard hold(cut_programs().lock);
    return cut_programs().digests.contains(d);
}

QByteArray subset(const QByteArray& program, const QString& text)
{
    // Keeps layout features and names, unlike the cut for embedding. If it fails, the whole
    // program is returned and not noted as cut, so the caller gets a usable font either way.
    const QByteArray out = run_subset(program, chars_of(text), false);
    if (out.isEmpty())
        return program;
    note_cut_program(out);
    return out;
}

// Unlike subset, a failure is reported as no value, so the caller can tell it from a successful
// cut.
std::optional<QByteArray> subset_for_embedding(const QByteArray& program, const QSet<char32_t>& chars)
{
    QByteArray out = run_subset(program, chars, true);
    if (out.isEmpty())
        return std::nullopt;
    note_cut_program(out);
    return out;
}

// Cuts a font that page content already addresses by glyph number, so the numbers have to survive.
// Characters are an addition to the glyphs listed; the space isn't added here.
std::optional<QByteArray> keep_glyphs(const QByteArray& program, const QSet<int>& glyphs, const QSet<char32_t>& chars)
{
    hb_blob_t* blob =
        hb_blob_create(program.constData(), unsigned(program.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    QByteArray out;
    if (input && hb_face_get_glyph_count(face) > 0) {
        hb_set_t* gids = hb_subset_input_glyph_set(input);
        // Glyph 0 is what a reader shows for a missing character, so it stays even when not
        // listed.
        hb_set_add(gids, 0);
        for (const int g : glyphs)
            hb_set_add(gids, hb_codepoint_t(g));
        hb_set_t* unicodes = hb_subset_input_unicode_set(input);
        for (const char32_t c : chars)
            hb_set_add(unicodes, c);
        // With the numbers retained, keeping glyphs 5 and 9 leaves them at 5 and 9 and empties
        // those between, where run_subset would renumber them.
        hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
        // Layout tables are of no use to a PDF reader; the names that identify the font stay.
        hb_set_t* names = hb_subset_input_set(input, HB_SUBSET_SETS_NAME_ID);
        hb_set_clear(names);
        for (const hb_codepoint_t id : {1u, 2u, 3u, 4u, 6u})
            hb_set_add(names, id);
        hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const char* tag : {"DSIG", "GSUB", "GPOS", "GDEF", "kern", "hdmx", "VDMX", "LTSH", "JSTF"})
            hb_set_add(drop, hb_tag_from_string(tag, 4));
        out = subset_bytes(face, input);
    }
    if (input)
        hb_subset_input_destroy(input);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    if (out.isEmpty())
        return std::nullopt;
    note_cut_program(out);
    return out;
}

// ---- names ------------------------------------------------------------------------

QString family_name(const QString& pdf_font_name)
{
    // Tag and separator go first, then style words one at a time: "ABCDEF+Foo_BoldItalic-X"
    // becomes "Foo BoldItalic", "Foo Bold" and at last "Foo".
    QString name = before_separator(without_tag(pdf_font_name));
    name.replace('_', ' ');
    name = name.trimmed();
    for (;;) {
        const QString shorter = strip_style_word(name);
        // Stops when nothing more comes off, or when nothing would be left, so a font named just
        // "Roman" keeps its name.
        if (shorter == name || shorter.isEmpty())
            break;
        name = shorter;
    }
    return name;
}

QStringList name_candidates(const QString& pdf_font_name)
{
    // Ordered from the fullest name to the barest, without repeats: "ABCDEF+Foo_Bold,Italic" gives
    // "Foo_Bold,Italic", "Foo_Bold", "Foo Bold" and "Foo".
    QStringList out;
    auto add = [&out](const QString& s) {
        if (!s.isEmpty() && !out.contains(s))
            out.append(s);
    };
    const QString untagged = without_tag(pdf_font_name);
    add(untagged);
    const QString head = before_separator(untagged);
    add(head);
    QString name = QString(head).replace('_', ' ');
    add(name);
    name = name.trimmed();
    for (;;) {
        const QString shorter = strip_style_word(name);
        if (shorter == name || shorter.isEmpty())
            break;
        name = shorter;
        add(name);
    }
    return out;
}

// The first candidate that matches wins, so a family with a style word in its name is found before
// that word is stripped. "ABCDEF+Noto-Sans" is looked up as "notosans" and gives "Noto Sans".
std::optional<QString> known_family(const QString& pdf_font_name)
{
    const QMap<QString, QString>& lookup = family_lookup();
    for (const QString& c : name_candidates(pdf_font_name)) {
        const auto it = lookup.constFind(normalized(c, true));
        if (it != lookup.constEnd())
            return *it;
    }
    return std::nullopt;
}

// page_font_refs knows fonts of this program by the same prefix, so the two must change together.
QString resource_name_for_crc(quint32 crc) { return QStringLiteral("VAVI") + hex8(crc); }

QString font_resource_name(const QByteArray& program)
{
    return resource_name_for_crc(sfnt::crc32(program));
}

// The low four bits hold the licence; 2 alone forbids embedding. 0x0102 is refused, while 4 is
// allowed, and so is 6, where a milder permission stands beside the restriction.
bool fs_type_allows_embedding(quint16 fs_type) { return (fs_type & 0x000F) != 2; }

QString closest_standard_family(const QByteArray& program)
{
    const auto font = sfnt::Font::try_parse(program);
    return font ? closest_standard_family_of(*font) : QStringLiteral("Helvetica");
}

// Tests from the surest sign to the weakest: fixed pitch, then the PANOSE class, then the full
// name. Helvetica is the answer when none of them decides or the tables can't be read.
QString closest_standard_family_of(const sfnt::Font& font_ref)
{
    const sfnt::Font* font = &font_ref;
    try {
        if (font->has("post") && font->fixed_pitch())
            return QStringLiteral("Courier");
        // Family kind 2 is Latin text. Its serif styles 2 to 10 have serifs and 11 to 13 have
        // none; other values leave the decision to the name.
        if (font->panose(0) == 2) {
            const int serif = font->panose(1).value_or(0);
            if (serif >= 2 && serif <= 10)
                return QStringLiteral("Times Roman");
            if (serif >= 11 && serif <= 13)
                return QStringLiteral("Helvetica");
        }
        const QString full = font->name(4).toLower();
        // "Sans Serif" contains "serif" too, so names with "sans" are excluded.
        if (full.contains("serif") && !full.contains("sans"))
            return QStringLiteral("Times Roman");
    } catch (const sfnt::ParseError&) {
        log_recovered(QStringLiteral("Reading a font's names"), std::current_exception(),
                      QStringLiteral("The font stands in as Helvetica."));
    }
    return QStringLiteral("Helvetica");
}

// Failures throw and aren't cached, so a file that becomes readable later is tried again.
QByteArray font_file_bytes(const QString& path)
{
    if (auto cached = file_cache().get(path))
        return *cached;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw FontError(QStringLiteral("The font file %1 can't be read.").arg(path));
    QByteArray bytes = f.readAll();
    // A read that breaks off still returns the bytes it got, so the error is checked before they
    // reach the cache.
    if (f.error() != QFileDevice::NoError)
        throw FontError(QStringLiteral("The font file %1 can't be read.").arg(path));
    file_cache().put(path, bytes);
    return bytes;
}

// ---- document fonts ---------------------------------------------------------------

QList<QList<PageFontRef>> page_font_refs(mupdf::Document& doc, const QList<int>& pages)
{
    // Ends up with one list per requested page, in the same order; a page that can't be read gets
    // an empty list, so positions still match.
    QList<QList<PageFontRef>> out;
    QList<QList<mupdf::PageFont>> read;
    try {
        read = mupdf::fonts_of_pages(doc, pages);
    } catch (const PdfError&) {
        // Page by page, so one page that can't be read leaves the others listed.
        for (int page : pages) {
            try {
                read.append(mupdf::page_fonts(doc, page));
            } catch (const PdfError&) {
                read.append(QList<mupdf::PageFont>());
            }
        }
    }
    for (const QList<mupdf::PageFont>& fonts : std::as_const(read)) {
        QList<PageFontRef> refs;
        for (const mupdf::PageFont& f : fonts) {
            // Skips fonts without an object number, programs in other formats, and fonts this
            // program put in itself, told by their resource name.
            if (f.num == 0 || (f.ext != "ttf" && f.ext != "otf") || f.resource.startsWith("VAVI"))
                continue;
            refs.append({f.num, f.base_font});
        }
        out.append(refs);
    }
    return out;
}

DocumentFonts document_fonts(mupdf::Document& doc)
{
    if (!doc.is_pdf())
        return {};
    // Covers every page, numbered from 0. A font used on several pages appears several times; the
    // overload below sorts that out.
    QList<int> pages(doc.page_count());
    std::iota(pages.begin(), pages.end(), 0);
    QList<PageFontRef> refs;
    for (const QList<PageFontRef>& page : page_font_refs(doc, pages))
        refs.append(page);
    return document_fonts(doc, refs);
}

// Groups the referenced fonts by family and merges their partial copies. The result is cached by
// the programs themselves, so a hit still reads them but saves parsing and merging.
DocumentFonts document_fonts(mupdf::Document& doc, const QList<PageFontRef>& refs)
{
    using Found = PageFontRef;
    if (!doc.is_pdf())
        return {};
    QList<Found> found;
    QSet<int> nums;
    for (const PageFontRef& f : refs) {
        // The first reference to an object decides its name; later ones are dropped.
        if (nums.contains(f.num))
            continue;
        nums.insert(f.num);
        found.append(f);
    }
    // The key names the programs too, so a document freed and another opened at the
    // same address cannot be mistaken for it.
    QMap<int, QByteArray> programs;
    DocFontsKey key{&doc, {}};
    for (const Found& f : found) {
        const QByteArray program = mupdf::font_program(doc, f.num);
        programs.insert(f.num, program);
        key.fonts.append({f.num, sfnt::crc32(program)});
    }
    // Sorted, so the same fonts met in another page order give the same key.
    std::sort(key.fonts.begin(), key.fonts.end());
    {
        // Held for the lookup alone. Two threads may then build the same result at once, which
        // costs time but gives equal entries.
        std::lock_guard lock(doc_fonts_mutex);
        for (const auto& entry : doc_fonts_cache())
            if (entry.first == key)
                return entry.second;
    }

    QStringList order;
    QMap<QString, QList<Copy>> by_family;
    for (const Found& f : found) {
        const QString family = family_name(f.base_font);
        // A family that is standard, own or installed is left out, because the full font is to be
        // had there.
        if (family.isEmpty() || known_family(f.base_font))
            continue;
        const auto copy = read_copy(programs.value(f.num), f.base_font);
        if (!copy)
            continue;
        if (!by_family.contains(family))
            order.append(family);
        by_family[family].append(*copy);
    }
    DocumentFonts result;
    for (const QString& family : order) {
        const QList<Copy>& copies = by_family[family];
        // Copies with equal flags, glyph count and widths are taken for subsets of one font and
        // merged; those that differ in one of these become instances of their own.
        struct Group {
            bool bold, italic;
            int glyphs;
            QList<int> widths;
            QList<Copy> members;
        };
        QList<Group> groups;
        for (const Copy& c : copies) {
            bool placed = false;
            for (Group& g : groups)
                if (g.bold == c.bold && g.italic == c.italic && g.glyphs == c.glyph_count
                    && g.widths == c.width_key) {
                    g.members.append(c);
                    placed = true;
                    break;
                }
            if (!placed)
                groups.append({c.bold, c.italic, c.glyph_count, c.width_key, {c}});
        }
        DocumentFont font;
        font.family = family;
        for (const Group& g : groups)
            if (auto inst = merge(g.members))
                font.instances.append(*inst);
        // No copy had a visible character, so the family isn't offered.
        if (font.instances.isEmpty())
            continue;
        font.fallback = closest_standard_family_of(copies.front().font);
        result.insert(family, font);
    }

    std::lock_guard lock(doc_fonts_mutex);
    auto& cache = doc_fonts_cache();
    // Emptied as a whole once it holds nine entries, which keeps it small without tracking their
    // use.
    if (cache.size() > 8)
        cache.clear();
    cache.append({key, result});
    return result;
}

}  // namespace vivuruzoriz
