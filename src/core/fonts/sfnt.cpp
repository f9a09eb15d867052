/*
 * Takes TrueType and OpenType fonts apart into tables, reads or edits single tables, and puts the
 * font together again. Font::parse copies each table into a map by tag; the getters decode fields
 * from those bytes at every call, the editing methods replace whole tables, and save computes new
 * offsets and checksums. Reads past the end of a table raise ParseError, which some functions turn
 * into an empty result and others pass on to the caller. The free functions at the end work on
 * single glyphs, on one table of a file, or on plain bytes.
 */
#include "core/fonts/sfnt.h"
#include "core/base/error_log.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <zlib.h>

namespace vivuruzoriz::sfnt {

namespace {

// Bounds check behind the read and overwrite helpers. A zero length right at the end passes:
// offset 10, length 0 in 10 bytes is accepted.
void need(const QByteArray& d, qsizetype off, qsizetype n)
{
    if (off < 0 || n < 0 || off + n > d.size())
        throw ParseError("font data is truncated");
}

// Font fields are big-endian, so bytes 12 34 (hex) give 0x1234. Going through unsigned char
// matters: a signed char of 0x80 or more would spread its sign into the high byte.
quint16 u16(const QByteArray& d, qsizetype off)
{
    need(d, off, 2);
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData()) + off;
    return quint16((p[0] << 8) | p[1]);
}

qint16 i16(const QByteArray& d, qsizetype off) { return qint16(u16(d, off)); }

quint32 u32(const QByteArray& d, qsizetype off)
{
    return (quint32(u16(d, off)) << 16) | u16(d, off + 2);
}

void put16(QByteArray& d, quint16 v)
{
    d.append(char(v >> 8));
    d.append(char(v & 0xff));
}

void put32(QByteArray& d, quint32 v)
{
    put16(d, quint16(v >> 16));
    put16(d, quint16(v & 0xffff));
}

// Overwrites bytes that must already exist, where put16 appends new ones.
void set16(QByteArray& d, qsizetype off, quint16 v)
{
    need(d, off, 2);
    d[off] = char(v >> 8);
    d[off + 1] = char(v & 0xff);
}

void set32(QByteArray& d, qsizetype off, quint32 v)
{
    set16(d, off, quint16(v >> 16));
    set16(d, off + 2, quint16(v & 0xffff));
}

// Adds up big-endian 32-bit words modulo 2^32, taking missing tail bytes as zero. The five bytes
// 00 00 00 01 80 give 1 + 0x80000000 = 0x80000001. A table therefore has the same sum before and
// after save pads it to four bytes.
quint32 checksum(const QByteArray& d)
{
    quint32 sum = 0;
    const qsizetype n = d.size();
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData());
    for (qsizetype i = 0; i < n; i += 4) {
        quint32 v = 0;
        for (int k = 0; k < 4; ++k)
            v = (v << 8) | (i + k < n ? p[i + k] : 0);
        sum += v;
    }
    return sum;
}

// Offset of the font's table directory: font 0 of a collection.
qsizetype directory_offset(const QByteArray& d)
{
    if (d.startsWith("ttcf")) {
        if (u32(d, 8) == 0)
            throw ParseError("empty font collection");
        return qsizetype(u32(d, 12));
    }
    return 0;
}

bool known_version(quint32 v)
{
    return v == 0x00010000 || v == 0x4F54544F /* OTTO */ || v == 0x74727565 /* true */;
}

// Expands one cmap subtable into character to glyph pairs; offsets count from the start of the
// subtable. Glyph 0 means "not in the font" and is left out, so a character found in the map has a
// glyph. An unknown format throws, which cmap_subtables records as not decoded.
CharMap decode_subtable(const QByteArray& t, quint16 format)
{
    CharMap m;
    switch (format) {
    case 0:
        for (int c = 0; c < 256; ++c) {
            need(t, 6 + c, 1);
            const quint8 g = quint8(t[6 + c]);
            if (g)
                m.insert(char32_t(c), g);
        }
        break;
    case 4: {
        const int segs = u16(t, 6) / 2;
        // Four parallel arrays with one 16-bit entry per segment; the extra 2 skips a reserved
        // word after the end codes. Three segments put ends at 14, starts at 22, deltas at 28 and
        // ranges at 34.
        const qsizetype ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                        ranges = deltas + 2 * segs;
        qsizetype total = 0;
        for (int s = 0; s < segs; ++s) {
            const quint32 end = u16(t, ends + 2 * s), start = u16(t, starts + 2 * s);
            const quint16 delta = u16(t, deltas + 2 * s);
            const quint16 ro = u16(t, ranges + 2 * s);
            if (start > end)
                continue;
            // Overlapping segments could otherwise make a tiny table cost minutes.
            if ((total += end - start + 1) > 0x20000)
                throw ParseError("cmap too large");
            // 0xFFFF is the end marker of the format's closing segment, not a character to map.
            for (quint32 c = start; c <= end && c != 0xFFFF; ++c) {
                quint32 g = 0;
                if (ro == 0) {
                    // The sum wraps at 65536, so a large delta acts as a negative one: 0x41 +
                    // 0xFFE0 gives glyph 0x21.
                    g = (c + delta) & 0xFFFF;
                } else {
                    // A range offset counts bytes from its own place in the ranges array, hence
                    // the 2 * s. With ranges at 34, s = 1, ro = 4 and the third character of the
                    // segment, the glyph is read at 34 + 2 + 4 + 4 = 44.
                    const qsizetype at = ranges + 2 * s + ro + 2 * (c - start);
                    // A glyph array that ends early costs only the rest of this segment, not the
                    // whole map.
                    if (at + 2 > t.size())
                        break;
                    g = u16(t, at);
                    // The delta must not be added to 0, or a missing character would get a glyph.
                    if (g)
                        g = (g + delta) & 0xFFFF;
                }
                if (g)
                    m.insert(char32_t(c), g);
            }
        }
        break;
    }
    case 6: {
        const quint32 first = u16(t, 6), count = u16(t, 8);
        for (quint32 i = 0; i < count; ++i) {
            const quint16 g = u16(t, 10 + 2 * i);
            if (g)
                m.insert(char32_t(first + i), g);
        }
        break;
    }
    case 12: {
        const quint32 groups = u32(t, 12);
        // Checks all groups at once, so an oversized count fails before the loop starts.
        need(t, 16, qsizetype(groups) * 12);
        qsizetype total = 0;
        for (quint32 i = 0; i < groups; ++i) {
            const qsizetype at = 16 + qsizetype(i) * 12;
            // Cutting the end to the last Unicode code point also keeps ++c from wrapping at the
            // top of 32 bits, where the loop would never stop.
            const quint32 start = u32(t, at), end = std::min<quint32>(u32(t, at + 4), 0x10FFFF);
            const quint32 g0 = u32(t, at + 8);
            // Overlapping groups could otherwise make a tiny table cost minutes.
            if (start <= end && (total += end - start + 1) > 0x110000)
                throw ParseError("cmap too large");
            for (quint32 c = start; c <= end; ++c)
                if (g0 + (c - start))
                    m.insert(char32_t(c), g0 + (c - start));
        }
        break;
    }
    default:
        throw ParseError("unsupported cmap format");
    }
    return m;
}

// Writes a map as segments of consecutive characters that share one glyph-minus-character
// difference. 65→3, 66→4, 67→9 has differences -62, -62, -58 and gives segments 65-66 and 67. It
// relies on the map running in ascending order and on characters of at most 0xFFFF; both callers
// switch to format 12 above that.
QByteArray encode_format4(const CharMap& m)
{
    struct Seg { quint32 start, end; qint32 delta; };
    QList<Seg> segs;
    for (auto it = m.begin(); it != m.end(); ++it) {
        const quint32 c = it.key();
        const qint32 delta = qint32(it.value()) - qint32(c);
        if (!segs.isEmpty() && segs.back().end + 1 == c && segs.back().delta == delta)
            segs.back().end = c;
        else
            segs.append({c, c, delta});
    }
    // The format demands a last segment ending at 0xFFFF. Its delta of 1 wraps 0xFFFF to glyph 0,
    // and an empty map still gets one segment.
    segs.append({0xFFFF, 0xFFFF, 1});
    const int n = int(segs.size());
    int search = 1, selector = 0;
    // Finds the largest power of two not above n, for the header's binary search fields. Five
    // segments give search 4 and selector 2, written as 8, 2 and 10 - 8 = 2.
    while (search * 2 <= n) {
        search *= 2;
        ++selector;
    }
    QByteArray t;
    put16(t, 4);
    // Seven header words and the reserved word take 16 bytes, and each segment adds 2 bytes to
    // each of four arrays: 40 bytes for three segments.
    put16(t, quint16(16 + 8 * n));
    put16(t, 0);
    put16(t, quint16(2 * n));
    put16(t, quint16(2 * search));
    put16(t, quint16(selector));
    put16(t, quint16(2 * n - 2 * search));
    for (const Seg& s : segs)
        put16(t, quint16(s.end));
    put16(t, 0);
    for (const Seg& s : segs)
        put16(t, quint16(s.start));
    // Negative differences are stored modulo 65536, so -62 becomes 0xFFC2; readers wrap it back.
    for (const Seg& s : segs)
        put16(t, quint16(s.delta & 0xFFFF));
    // Zero range offsets tell readers to use the delta alone, so no glyph array follows.
    for (int i = 0; i < n; ++i)
        put16(t, 0);
    return t;
}

// Like encode_format4, but with 32-bit fields and the first glyph of each run in place of a
// difference: 65→3 and 66→4 become the group 65, 66, 3.
QByteArray encode_format12(const CharMap& m)
{
    struct Group { quint32 start, end, gid; };
    QList<Group> groups;
    for (auto it = m.begin(); it != m.end(); ++it) {
        const quint32 c = it.key(), g = it.value();
        if (!groups.isEmpty() && groups.back().end + 1 == c
            && groups.back().gid + (c - groups.back().start) == g)
            groups.back().end = c;
        else
            groups.append({c, c, g});
    }
    QByteArray t;
    put16(t, 12);
    put16(t, 0);
    put32(t, quint32(16 + 12 * groups.size()));
    put32(t, 0);
    put32(t, quint32(groups.size()));
    for (const Group& g : groups) {
        put32(t, g.start);
        put32(t, g.end);
        put32(t, g.gid);
    }
    return t;
}

}  // namespace

// Platform 0 encoding 5 holds variation sequences, not a plain character map, and platform 3
// encoding 0 is for symbol fonts. cut_unicode_cmaps leaves both untouched because of this test.
bool CmapSubtable::is_unicode() const
{
    return (platform == 0 && encoding != 5) || (platform == 3 && (encoding == 1 || encoding == 10));
}

// Splits the data into tables without checking what is inside them, so a font that parses can
// still make a later getter throw. For a collection only font 0 is read.
Font Font::parse(const QByteArray& data)
{
    const qsizetype base = directory_offset(data);
    Font f;
    f.version_ = u32(data, base);
    if (!known_version(f.version_))
        throw ParseError("not an OpenType or TrueType font");
    const int n = u16(data, base + 4);
    need(data, base + 12, qsizetype(n) * 16);
    for (int i = 0; i < n; ++i) {
        const qsizetype rec = base + 12 + qsizetype(i) * 16;
        const QByteArray tag = data.mid(rec, 4);
        const quint32 off = u32(data, rec + 8), len = u32(data, rec + 12);
        // Table offsets count from the start of the whole data, even in a collection, so base is
        // not added. One record out of range rejects the font.
        need(data, qsizetype(off), qsizetype(len));
        f.tables_.insert(tag, data.mid(qsizetype(off), qsizetype(len)));
    }
    if (f.tables_.isEmpty())
        throw ParseError("font without tables");
    return f;
}

std::optional<Font> Font::try_parse(const QByteArray& data)
{
    try {
        return parse(data);
    } catch (const ParseError&) {
        return std::nullopt;
    }
}

// Writes a 12-byte header, 16 bytes of directory per table, then the tables, each padded to four
// bytes. Changes made through the editing methods reach the font bytes only here.
QByteArray Font::save() const
{
    const int n = int(tables_.size());
    // Same search fields as in encode_format4, here in units of 16 bytes: ten tables give 128, 3
    // and 32.
    int search = 1, selector = 0;
    while (search * 2 <= n) {
        search *= 2;
        ++selector;
    }
    QByteArray out;
    put32(out, version_);
    put16(out, quint16(n));
    put16(out, quint16(search * 16));
    put16(out, quint16(selector));
    put16(out, quint16(n * 16 - search * 16));
    qsizetype offset = 12 + qsizetype(n) * 16;
    QByteArray body;
    qsizetype head_at = -1;
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
        QByteArray t = it.value();
        if (it.key() == "head" && t.size() >= 12) {
            // This field of head holds a correction for the whole file's checksum, so it must be
            // zero while sums are taken. Its place is remembered and filled in last.
            set32(t, 8, 0);
            head_at = offset + body.size();
        }
        out.append(it.key());
        put32(out, checksum(t));
        put32(out, quint32(offset + body.size()));
        // The directory records the length without padding.
        put32(out, quint32(t.size()));
        body.append(t);
        while (body.size() % 4)
            body.append('\0');
    }
    out.append(body);
    // Chosen so that all words of the finished file add up to 0xB1B0AFBA; unsigned wrap-around is
    // intended. It has to come after the last append, as any later change would break the sum.
    if (head_at >= 0)
        set32(out, head_at + 8, 0xB1B0AFBAu - checksum(out));
    return out;
}

// Falls back to 1000 when head is too short or the value is below 16, so callers can divide by the
// result.
int Font::units_per_em() const
{
    const QByteArray head = table("head");
    if (head.size() < 20)
        return 1000;
    const int u = u16(head, 18);
    return u >= 16 ? u : 1000;
}

int Font::num_glyphs() const
{
    const QByteArray maxp = table("maxp");
    return maxp.size() >= 6 ? u16(maxp, 4) : 0;
}

QString Font::name(int name_id) const { return name_from_table(table("name"), name_id); }

std::optional<quint16> Font::fs_type() const
{
    const QByteArray os2 = table("OS/2");
    if (os2.size() < 10)
        return std::nullopt;
    return u16(os2, 8);
}

std::optional<quint16> Font::fs_selection() const
{
    const QByteArray os2 = table("OS/2");
    if (os2.size() < 64)
        return std::nullopt;
    return u16(os2, 62);
}

// The ten PANOSE bytes sit at offsets 32 to 41 of OS/2, which gives both the index range and the
// minimum size of 42.
std::optional<int> Font::panose(int index) const
{
    const QByteArray os2 = table("OS/2");
    if (index < 0 || index > 9 || os2.size() < 42)
        return std::nullopt;
    return int(quint8(os2[32 + index]));
}

bool Font::fixed_pitch() const
{
    const QByteArray post = table("post");
    return post.size() >= 16 && u32(post, 12) != 0;
}

// The angle is a signed 16.16 fixed-point number: 0xFFF40000 is -12.0.
double Font::italic_angle() const
{
    const QByteArray post = table("post");
    if (post.size() < 8)
        return 0.0;
    return double(qint32(u32(post, 4))) / 65536.0;
}

int Font::advance(quint32 gid) const
{
    const QByteArray hhea = table("hhea"), hmtx = table("hmtx");
    if (hhea.size() < 36)
        return 0;
    const quint32 metrics = u16(hhea, 34);
    // Without this, metrics - 1 below would wrap to a huge index.
    if (metrics == 0)
        return 0;
    // Glyphs past the last full entry share its advance. With three metrics, glyph 10 uses entry
    // 2, at byte 8 of hmtx.
    const quint32 i = std::min(gid, metrics - 1);
    if (qsizetype(i) * 4 + 2 > hmtx.size())
        return 0;
    return u16(hmtx, qsizetype(i) * 4);
}

// Lists every encoding record, including those that cannot be decoded, with its raw bytes, so that
// the methods rewriting cmap can carry them over. A record or subtable header lying outside the
// table throws.
QList<CmapSubtable> Font::cmap_subtables() const
{
    const QByteArray cmap = table("cmap");
    QList<CmapSubtable> out;
    if (cmap.size() < 4)
        return out;
    const int n = u16(cmap, 2);
    for (int i = 0; i < n; ++i) {
        const qsizetype rec = 4 + qsizetype(i) * 8;
        CmapSubtable s;
        s.platform = u16(cmap, rec);
        s.encoding = u16(cmap, rec + 2);
        const quint32 off = u32(cmap, rec + 4);
        s.format = u16(cmap, off);
        quint32 len = 0;
        // The length field moves with the format: formats from 8 up have it as 32 bits after a
        // reserved word, format 14 as 32 bits right after the format, and older ones as 16 bits
        // there.
        if (s.format >= 8 && s.format != 14)
            len = u32(cmap, off + 4);
        else if (s.format == 14)
            len = u32(cmap, off + 2);
        else
            len = u16(cmap, off + 2);
        // Some producers write a wrong format 4 length; read to the end then.
        if (qsizetype(off) + qsizetype(len) > cmap.size())
            len = quint32(cmap.size() - off);
        s.raw = cmap.mid(qsizetype(off), qsizetype(len));
        // Caught for each subtable, so one bad or unsupported subtable does not hide the others.
        try {
            s.map = decode_subtable(s.raw, s.format);
            s.decoded = true;
        } catch (const ParseError&) {
            s.decoded = false;
        }
        out.append(s);
    }
    return out;
}

std::optional<CharMap> Font::best_cmap() const
{
    const QList<CmapSubtable> subs = cmap_subtables();
    // Platform and encoding pairs, most wanted first, starting with those that reach beyond
    // 0xFFFF. The outer loop runs over this list, so the order in the font does not matter: with
    // (3, 1) and (3, 10) present, the latter wins. A font with only a symbol subtable gives none.
    static const quint16 order[][2] = {{3, 10}, {0, 6}, {0, 4}, {3, 1}, {0, 3}, {0, 2}, {0, 1}, {0, 0}};
    for (const auto& want : order)
        for (const CmapSubtable& s : subs)
            if (s.decoded && s.platform == want[0] && s.encoding == want[1])
                return s.map;
    return std::nullopt;
}

// Reduces each decoded Unicode subtable to the characters in keep and copies the others byte for
// byte. Characters the font does not map are ignored, and the glyphs themselves stay.
void Font::cut_unicode_cmaps(const QList<char32_t>& keep)
{
    const QSet<char32_t> wanted(keep.begin(), keep.end());
    QList<CmapSubtable> subs = cmap_subtables();
    QByteArray out;
    put16(out, 0);
    put16(out, quint16(subs.size()));
    QList<QByteArray> bodies;
    for (CmapSubtable& s : subs) {
        if (s.is_unicode() && s.decoded) {
            CharMap cut;
            for (auto it = s.map.begin(); it != s.map.end(); ++it)
                if (wanted.contains(it.key()))
                    cut.insert(it.key(), it.value());
            // Format 12 stays format 12; other formats become format 4 unless a character needs
            // more than 16 bits. The empty test must come first, since an empty map has no last
            // key.
            const bool wide = s.format == 12 || (!cut.isEmpty() && cut.lastKey() > 0xFFFF);
            s.raw = wide ? encode_format12(cut) : encode_format4(cut);
        }
        bodies.append(s.raw);
    }
    // Offsets count from the start of cmap, past 4 header bytes and 8 per record: with two
    // subtables the first body is at 20. Bodies must follow in record order. Records that shared
    // one body each get their own copy.
    quint32 offset = quint32(4 + 8 * subs.size());
    for (int i = 0; i < subs.size(); ++i) {
        put16(out, subs[i].platform);
        put16(out, subs[i].encoding);
        put32(out, offset);
        offset += quint32(bodies[i].size());
    }
    for (const QByteArray& b : bodies)
        out.append(b);
    set_table("cmap", out);
}

// Adds a platform 3 subtable and carries the existing ones over as raw bytes. It does not replace:
// a subtable with the same ids stays, ahead of the new one.
void Font::add_unicode_cmap(const CharMap& map)
{
    QList<CmapSubtable> subs = cmap_subtables();
    CmapSubtable added;
    added.platform = 3;
    // Encoding 1 covers characters up to 0xFFFF and goes with format 4; encoding 10 covers all of
    // Unicode and goes with format 12. An empty map takes the first.
    added.encoding = map.isEmpty() || map.lastKey() <= 0xFFFF ? 1 : 10;
    added.raw = added.encoding == 1 ? encode_format4(map) : encode_format12(map);
    subs.append(added);
    // Readers look subtables up in (platform, encoding) order.
    std::stable_sort(subs.begin(), subs.end(), [](const CmapSubtable& a, const CmapSubtable& b) {
        return std::pair(a.platform, a.encoding) < std::pair(b.platform, b.encoding);
    });
    QByteArray out;
    put16(out, 0);
    put16(out, quint16(subs.size()));
    quint32 offset = quint32(4 + 8 * subs.size());
    for (const CmapSubtable& sub : subs) {
        put16(out, sub.platform);
        put16(out, sub.encoding);
        put32(out, offset);
        offset += quint32(sub.raw.size());
    }
    for (const CmapSubtable& sub : subs)
        out.append(sub.raw);
    set_table("cmap", out);
}

// Cuts glyf into one byte string per glyph. Entry g of loca is the start of glyph g and entry g +
// 1 its end, so loca needs one entry more than there are glyphs. Equal entries mean an empty
// glyph, such as a blank. Throws when head or loca is too short.
QList<QByteArray> Font::glyphs() const
{
    const QByteArray head = table("head"), loca = table("loca"), glyf = table("glyf");
    const int n = num_glyphs();
    const bool long_loca = i16(head, 50) != 0;
    QList<QByteArray> out;
    out.reserve(n);
    for (int g = 0; g < n; ++g) {
        quint32 a = 0, b = 0;
        if (long_loca) {
            a = u32(loca, 4 * g);
            b = u32(loca, 4 * g + 4);
        } else {
            // The short form stores half the offset: entries 10 and 25 mean bytes 20 to 50.
            a = 2u * u16(loca, 2 * g);
            b = 2u * u16(loca, 2 * g + 2);
        }
        if (b < a || qsizetype(b) > glyf.size())
            throw ParseError("bad glyph location");
        out.append(glyf.mid(qsizetype(a), qsizetype(b - a)));
    }
    return out;
}

// Replaces all outlines at once. The glyph count in maxp is not touched, so the list must hold
// num_glyphs() entries. Padding counts as part of a glyph, so reading back through glyphs() can
// show up to three extra zero bytes.
void Font::set_glyphs(const QList<QByteArray>& glyphs)
{
    QByteArray glyf, loca;
    for (const QByteArray& g : glyphs) {
        put32(loca, quint32(glyf.size()));
        glyf.append(g);
        while (glyf.size() % 4)
            glyf.append('\0');
    }
    // The closing entry marks where the last glyph ends.
    put32(loca, quint32(glyf.size()));
    QByteArray head = table("head");
    // Marks loca as 32-bit to match the offsets just written. A head that is too short throws
    // here, before any table has been replaced.
    set16(head, 50, 1);
    set_table("head", head);
    set_table("glyf", glyf);
    set_table("loca", loca);
}

// Sets the font's bounding box in head to the union of the boxes in the glyph headers. Needed
// after glyphs are removed or changed, as the old box may no longer fit.
void Font::recalc_bbox()
{
    if (!has_glyf())
        return;
    QByteArray head = table("head");
    bool any = false;
    qint16 x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const QByteArray& g : glyphs()) {
        // Empty glyphs have no header to read a box from. Composite glyphs have a negative count
        // and are included.
        if (contour_count(g) == 0)
            continue;
        const qint16 gx0 = i16(g, 2), gy0 = i16(g, 4), gx1 = i16(g, 6), gy1 = i16(g, 8);
        // The first box is taken as it is; starting from zeros would always pull the origin into
        // the result. With no outlines at all, the box is written as zeros.
        if (!any) {
            x0 = gx0, y0 = gy0, x1 = gx1, y1 = gy1;
            any = true;
        } else {
            x0 = std::min(x0, gx0), y0 = std::min(y0, gy0);
            x1 = std::max(x1, gx1), y1 = std::max(y1, gy1);
        }
    }
    set16(head, 36, quint16(x0));
    set16(head, 38, quint16(y0));
    set16(head, 40, quint16(x1));
    set16(head, 42, quint16(y1));
    set_table("head", head);
}

// Only post version 2.0 carries names of its own; other versions give an empty list.
QStringList Font::glyph_names() const
{
    const QByteArray post = table("post");
    QStringList out;
    if (post.size() < 34 || u32(post, 0) != 0x00020000)
        return out;
    const int n = u16(post, 32);
    QList<quint16> idx;
    for (int i = 0; i < n; ++i)
        idx.append(u16(post, 34 + 2 * i));
    QStringList extra;
    // The font's own names follow the index array, each as a length byte and its characters.
    qsizetype at = 34 + 2 * qsizetype(n);
    while (at < post.size()) {
        const int len = quint8(post[at]);
        need(post, at + 1, len);
        extra.append(QString::fromLatin1(post.mid(at + 1, len)));
        at += 1 + len;
    }
    // Indexes below 258 mean the standard Macintosh names and come out as the number, such as
    // "#36". Index 258 is the first of the font's own names; one beyond the stored names comes out
    // like "?300".
    for (quint16 i : idx)
        out.append(i < 258 ? QStringLiteral("#%1").arg(i)
                           : extra.value(i - 258, QStringLiteral("?%1").arg(i)));
    return out;
}

// A glyph shorter than its 10-byte header counts as empty. A negative count marks a composite
// glyph, which components relies on.
int contour_count(const QByteArray& glyph)
{
    if (glyph.size() < 10)
        return 0;
    return i16(glyph, 0);
}

// Lists the glyph numbers a composite glyph is directly built from; parts that are composites
// themselves are not followed. Simple and empty glyphs give an empty list.
QList<quint32> components(const QByteArray& glyph)
{
    QList<quint32> out;
    if (contour_count(glyph) >= 0)
        return out;
    qsizetype at = 10;
    // Each record's flags decide its size: 0x0021 means word arguments and more to come, so the
    // next record is 4 + 4 bytes on, at 18. The loop ends at a record without the "more" flag, or
    // throws when it runs off the glyph.
    for (;;) {
        const quint16 flags = u16(glyph, at);
        out.append(u16(glyph, at + 2));
        at += 4;
        at += (flags & 0x0001) ? 4 : 2;  // ARG_1_AND_2_ARE_WORDS
        if (flags & 0x0008)
            at += 2;  // WE_HAVE_A_SCALE
        else if (flags & 0x0040)
            at += 4;  // X_AND_Y_SCALE
        else if (flags & 0x0080)
            at += 8;  // TWO_BY_TWO
        if (!(flags & 0x0020))  // MORE_COMPONENTS
            break;
    }
    return out;
}

// Reads just the directory and the one table wanted, not the whole file. tag must have at least
// four characters. For a collection it looks in font 0.
std::optional<QByteArray> read_table_from_file(const QString& path, const char* tag)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        // 16 bytes hold a plain font's 12-byte header as well as a collection's offset of font 0,
        // stored at byte 12.
        QByteArray head = f.read(16);
        qsizetype base = 0;
        if (head.startsWith("ttcf")) {
            base = qsizetype(u32(head, 12));
            if (!f.seek(base))
                return std::nullopt;
            head = f.read(12);
        }
        if (!known_version(u32(head, 0)))
            return std::nullopt;
        const int n = u16(head, 4);
        if (!f.seek(base + 12))
            return std::nullopt;
        const QByteArray dir = f.read(qsizetype(n) * 16);
        // A read can return fewer bytes than asked for; this turns a short directory into a
        // ParseError.
        need(dir, 0, qsizetype(n) * 16);
        for (int i = 0; i < n; ++i) {
            if (dir.mid(i * 16, 4) != QByteArray(tag, 4))
                continue;
            const quint32 off = u32(dir, i * 16 + 8), len = u32(dir, i * 16 + 12);
            if (qint64(off) + qint64(len) > f.size() || !f.seek(off))
                return std::nullopt;
            QByteArray t = f.read(len);
            if (t.size() != qsizetype(len))
                return std::nullopt;
            return t;
        }
    } catch (const ParseError&) {
        log_recovered(QStringLiteral("Reading a font table"), std::current_exception(),
                      QStringLiteral("The table is treated as missing."));
    }
    return std::nullopt;
}

// Picks the best record for a name id by rank, lowest first: Windows US English, other Windows
// Unicode, platform 0, Macintosh Roman English, Windows symbol. A Macintosh record (3) found first
// gives way to a US English one (0) found later.
QString name_from_table(const QByteArray& t, int name_id)
{
    try {
        if (t.size() < 6)
            return {};
        const int n = u16(t, 2);
        const qsizetype strings = u16(t, 4);
        int best_rank = 99;
        QString best;
        for (int i = 0; i < n; ++i) {
            const qsizetype rec = 6 + qsizetype(i) * 12;
            const quint16 platform = u16(t, rec), enc = u16(t, rec + 2), lang = u16(t, rec + 4);
            if (u16(t, rec + 6) != name_id)
                continue;
            const quint16 len = u16(t, rec + 8), off = u16(t, rec + 10);
            int rank = 99;
            if (platform == 3 && (enc == 1 || enc == 10) && lang == 0x409)
                rank = 0;
            else if (platform == 3 && (enc == 1 || enc == 10))
                rank = 1;
            else if (platform == 0)
                rank = 2;
            else if (platform == 1 && enc == 0 && lang == 0)
                rank = 3;
            else if (platform == 3 && enc == 0)
                rank = 4;
            // Equal ranks keep the earlier record. Records of no listed kind have rank 99, the
            // starting value, and so are never taken.
            if (rank >= best_rank)
                continue;
            need(t, strings + off, len);
            const QByteArray raw = t.mid(strings + off, len);
            QString s;
            if (platform == 1) {
                s = QString::fromLatin1(raw);
            } else {
                // These strings are UTF-16 big-endian; a surrogate pair goes in as two units, as
                // QString stores it. An odd last byte is ignored.
                for (qsizetype k = 0; k + 1 < raw.size(); k += 2)
                    s.append(QChar(char16_t((quint8(raw[k]) << 8) | quint8(raw[k + 1]))));
            }
            best_rank = rank;
            best = s;
        }
        return best;
    } catch (const ParseError&) {
        return {};
    }
}

// zlib takes lengths as uInt, so larger data is fed in pieces of up to 1 GiB with the running
// value carried on, giving the same result as one pass. Empty data gives 0.
quint32 crc32(const QByteArray& data)
{
    uLong c = ::crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(data.constData());
    qsizetype left = data.size();
    while (left > 0) {
        const uInt chunk = uInt(std::min<qsizetype>(left, 1 << 30));
        c = ::crc32(c, p, chunk);
        p += chunk;
        left -= chunk;
    }
    return quint32(c);
}

}  // namespace vivuruzoriz::sfnt
