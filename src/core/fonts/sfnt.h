#pragma once
// A small reader and writer of OpenType/TrueType files: enough to read the tables the
// font code decides on (metrics, licence bits, names, character maps, outlines) and to
// write a font back after its outlines or character maps were changed.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <stdexcept>

namespace vivuruzoriz::sfnt {

// Malformed font data; callers turn it into a default or a skip.
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unicode code point -> glyph id.
using CharMap = QMap<char32_t, quint32>;

struct CmapSubtable {
    quint16 platform = 0;
    quint16 encoding = 0;
    quint16 format = 0;
    QByteArray raw;     // the subtable as stored
    bool decoded = false;
    CharMap map;        // when decoded
    bool is_unicode() const;
};

class Font {
public:
    // Font number 0 of a collection. Throws ParseError.
    static Font parse(const QByteArray& data);
    static std::optional<Font> try_parse(const QByteArray& data);

    bool has(const char* tag) const { return tables_.contains(QByteArray(tag, 4)); }
    QByteArray table(const char* tag) const { return tables_.value(QByteArray(tag, 4)); }
    void set_table(const char* tag, const QByteArray& data) { tables_.insert(QByteArray(tag, 4), data); }
    // The whole font with fresh checksums.
    QByteArray save() const;

    int units_per_em() const;      // 1000 when head is missing or odd
    int num_glyphs() const;        // from maxp, else 0
    QString name(int name_id) const;  // empty when absent
    std::optional<quint16> fs_type() const;
    std::optional<quint16> fs_selection() const;
    std::optional<int> panose(int index) const;  // OS/2 PANOSE byte, 0..9
    bool fixed_pitch() const;                     // post isFixedPitch
    double italic_angle() const;                  // post, 0 without it
    int advance(quint32 gid) const;               // hmtx, 0 when unknown

    QList<CmapSubtable> cmap_subtables() const;
    // The best Unicode map (UCS-4 first), empty when there is none.
    std::optional<CharMap> best_cmap() const;
    // Cuts every Unicode subtable to the codes in keep; other subtables stay.
    void cut_unicode_cmaps(const QList<char32_t>& keep);
    // Adds a Windows Unicode subtable holding map; the other subtables stay.
    void add_unicode_cmap(const CharMap& map);

    bool has_glyf() const { return has("glyf") && has("loca"); }
    QList<QByteArray> glyphs() const;  // per glyph id, from glyf/loca
    void set_glyphs(const QList<QByteArray>& glyphs);  // writes long loca
    // Sets head's bounding box to the union of the outlined glyphs' boxes (glyf fonts).
    void recalc_bbox();
    // PostScript glyph names from a post table version 2, else empty.
    QStringList glyph_names() const;

private:
    quint32 version_ = 0x00010000;
    QMap<QByteArray, QByteArray> tables_;
};

// Contours of one glyf entry: 0 for empty, negative for composite.
int contour_count(const QByteArray& glyph);
// Component glyph ids of a composite glyf entry.
QList<quint32> components(const QByteArray& glyph);

// Reads one table of a font file without loading the rest (font 0 of a collection).
std::optional<QByteArray> read_table_from_file(const QString& path, const char* tag);
// A name record from a name table: Windows English first, then any Unicode record,
// then Macintosh Roman.
QString name_from_table(const QByteArray& name_table, int name_id);

quint32 crc32(const QByteArray& data);

}  // namespace vivuruzoriz::sfnt
