/*
 * Reads metadata out of picture files and out of the pictures a document stores, as plain text
 * that can be searched. picture_file_metadata picks a parser by the first bytes; the JPEG, JPEG
 * 2000 and PNG parsers walk their segments, boxes or chunks and pass embedded EXIF, IPTC and XMP
 * to shared readers, which append to one result list. For a document, coded_metadata first undoes
 * the outer stream filters of an object. picture_metadata_texts builds the Pictures lookup before
 * its scan, because the lookup supplies the page or file name for each text, while
 * pictures_with_metadata counts without it. The parsers stop or clip at damaged lengths and keep
 * what they had read up to there.
 */
#include "core/redaction/picture_metadata.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"

#include <QHash>
#include <QSet>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Bytes at `at` of `data`, empty when they run past its end.
QByteArray span(const QByteArray& data, qsizetype at, qsizetype size)
{
    // The size is compared with what is left after `at` rather than adding the two, so a huge size
    // taken from a file can't overflow the sum.
    if (at < 0 || size < 0 || at > data.size() || size > data.size() - at)
        return {};
    return data.mid(at, size);
}

// The four-byte big-endian length that qUncompress expects in front of a zlib stream. The true
// length isn't known, so four times the packed size serves as a first guess, capped to fit a
// signed 32-bit number: 100 packed bytes give 400, written 00 00 01 90.
QByteArray be_length(qsizetype n)
{
    const quint32 v = quint32(std::min<qsizetype>(n * 4, 0x7fffffff));
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(v >> (8 * (3 - i)));
    return out;
}

// Bytes past the end count as zero, so a field cut off by the end of the data still gives a
// number, and the callers' length checks deal with it. Only the upper end is checked: `at` must
// not be negative. The bytes 01 2C give 300.
quint32 big_endian(const QByteArray& d, qsizetype at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uchar(at + i < d.size() ? d[at + i] : 0);
    return v;
}

// UTF-8 when the bytes are, else Latin-1 (older tools write their own code page).
QString loose_text(QByteArray bytes)
{
    // Text fields are often closed or padded with NULs, which would otherwise end up in the text.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for a next call. So "caf" followed by the single byte E9 fails as UTF-8 and is read as
    // Latin-1, "café".
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// NULs are removed wherever they stand, since these fields carry terminators and padding. `little`
// means the low byte comes first.
QString utf16_text(const QByteArray& bytes, bool little)
{
    QStringDecoder decoder(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    return QString(decoder.decode(bytes)).remove(QChar(0));
}

// Character data and attribute values of an XML packet, entities resolved; the packet as
// written too, so a packet that isn't well formed still says what it holds.
QString xml_text(const QByteArray& xml)
{
    QStringList parts{loose_text(xml)};
    QXmlStreamReader reader(xml);
    // atEnd() also becomes true after a parse error, so a broken packet ends the loop with the
    // parts gathered so far, behind the raw text already in the list.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isCharacters())
            parts.append(reader.text().toString());
        else if (reader.isStartElement())
            for (const QXmlStreamAttribute& a : reader.attributes())
                parts.append(a.value().toString());
    }
    return parts.join(QLatin1Char(' '));
}

// A zlib stream's content; empty when it isn't one.
QByteArray inflated(const QByteArray& data)
{
    // qUncompress takes the length first; it is only where it starts, the buffer grows.
    return qUncompress(be_length(data.size()) + data);
}

// ---- EXIF (a TIFF structure) ----

class Tiff {
public:
    // Anything that doesn't start with "II" counts as high byte first here; texts() then rejects
    // data that has neither of the two valid headers.
    explicit Tiff(const QByteArray& data) : d_(data), little_(data.startsWith("II")) {}

    // The text of every tag that can hold words, in every directory the structure reaches.
    QString texts() const
    {
        // The header is the byte order mark and the number 42 ('*') in that order. The lengths are
        // given explicitly because both headers contain a NUL.
        if (!d_.startsWith(QByteArray("II*\0", 4)) && !d_.startsWith(QByteArray("MM\0*", 4)))
            return {};
        QStringList out;
        QSet<quint32> seen;
        // Directories wait in a list instead of being read recursively. The first one's offset
        // stands at byte 4, and offsets count from the start of `d_`, so the data must begin at
        // the TIFF header.
        std::vector<quint32> todo{u32(4)};
        while (!todo.empty()) {
            const quint32 ifd = todo.back();
            todo.pop_back();
            // An offset of zero means there is no further directory. `seen` stops directories that
            // point back at each other from being read for ever.
            if (ifd == 0 || ifd + 2 > quint32(d_.size()) || seen.contains(ifd))
                continue;
            seen.insert(ifd);
            const int count = u16(ifd);
            for (int i = 0; i < count; ++i) {
                // A directory is a two-byte count followed by twelve-byte entries: tag, type,
                // value count, then the value or its offset. With the directory at 8, entry 1
                // starts at 8 + 2 + 12 = 22 and its value field is at 30.
                const quint32 e = ifd + 2 + 12 * quint32(i);
                if (e + 12 > quint32(d_.size()))
                    break;
                const int tag = u16(e), type = u16(e + 2);
                const quint32 n = u32(e + 4);
                // Directories of their own: EXIF, GPS, interoperability.
                if (tag == 0x8769 || tag == 0x8825 || tag == 0xA005) {
                    todo.push_back(u32(e + 8));
                    continue;
                }
                // The types let through have one byte per value, so `n` is also the size in bytes
                // below. Numeric types hold no words and are skipped.
                if (type != 1 && type != 2 && type != 7)  // bytes, ASCII, undefined
                    continue;
                // Up to four bytes are stored in the entry itself; longer values stand elsewhere
                // and the entry holds their offset. With n = 20 and offset 200 the value is bytes
                // 200 to 219. A value that runs past the end comes back empty.
                const QByteArray value = n <= 4 ? span(d_, e + 8, n) : span(d_, u32(e + 8), n);
                out.append(tag_text(tag, value));
            }
            // If the entries were cut short above, this position lies past the end and reads as
            // zero, which the check at the top of the loop drops.
            todo.push_back(u32(ifd + 2 + 12 * quint32(count)));  // the next directory (the thumbnail's)
        }
        return out.join(QLatin1Char(' '));
    }

private:
    QString tag_text(int tag, const QByteArray& value) const
    {
        // Windows' title, comment, author, keywords and subject: UTF-16, low byte first.
        if (tag >= 0x9C9B && tag <= 0x9C9F)
            return utf16_text(value, true);
        // The user comment names its character code in eight bytes before the text.
        if (tag == 0x9286) {
            const QByteArray code = value.left(8), text = value.mid(8);
            // The code says the text is UTF-16 but not in which byte order, so both readings are
            // kept. One of them is noise, but the real words are in the result either way.
            if (code.startsWith("UNICODE"))
                return utf16_text(text, little_) + QLatin1Char(' ') + utf16_text(text, !little_);
            return loose_text(text);
        }
        return loose_text(value);
    }

    int u16(quint32 at) const
    {
        // Bytes past the end read as zero, as in big_endian.
        const uchar a = uchar(at < quint32(d_.size()) ? d_[at] : 0), b = uchar(at + 1 < quint32(d_.size()) ? d_[at + 1] : 0);
        return little_ ? (b << 8 | a) : (a << 8 | b);
    }
    quint32 u32(quint32 at) const
    {
        // `hi` and `lo` are named for their order in the file: in little-endian data the first
        // half is the low one. The bytes 08 00 00 00 after "II" give hi = 8 and lo = 0, hence 0 <<
        // 16 | 8 = 8.
        const quint32 hi = quint32(u16(at)), lo = quint32(u16(at + 2));
        return little_ ? (lo << 16 | hi) : (hi << 16 | lo);
    }

    QByteArray d_;
    bool little_;
};

// ---- IPTC (records of datasets) and Photoshop's resource blocks that carry it ----

QString iptc_text(const QByteArray& d)
{
    QStringList out;
    qsizetype at = 0;
    // A dataset has a five-byte head: the marker 1C, record number, dataset number and a two-byte
    // size. With size 7 the text is at `at` + 5 and the next dataset at `at` + 12. The first byte
    // that isn't the marker ends the walk.
    while (at + 5 <= d.size() && uchar(d[at]) == 0x1C) {
        const qsizetype size = big_endian(d, at + 3, 2);
        if (size & 0x8000)  // an extended length: never used for text
            break;
        out.append(loose_text(span(d, at + 5, size)));
        at += 5 + size;
    }
    return out.join(QLatin1Char(' '));
}

void photoshop_resources(const QByteArray& d, QList<PictureMetadata>& out)
{
    qsizetype at = 0;
    // The smallest block is twelve bytes: signature, id, an empty padded name and a size.
    // Requiring them all keeps the name length at `at` + 6 within the data.
    while (at + 12 <= d.size() && d.mid(at, 4) == "8BIM") {
        const quint32 id = big_endian(d, at + 4, 2);
        const int name = uchar(d[at + 6]);
        // The name is a length byte and its characters, padded together to an even size. Adding 2
        // and clearing the lowest bit rounds name + 1 up: an empty name takes 2 bytes, three
        // characters take 4, four take 6.
        const qsizetype size_at = at + 6 + ((name + 2) & ~1);
        const qsizetype size = big_endian(d, size_at, 4);
        const QByteArray data = span(d, size_at + 4, size);
        if (id == 0x0404)
            out.append({QStringLiteral("IPTC"), iptc_text(data)});
        else if (id == 0x0422 || id == 0x0423)
            out.append({QStringLiteral("EXIF"), Tiff(data).texts()});
        else if (id == 0x0424)
            out.append({QStringLiteral("XMP"), xml_text(data)});
        else
            out.append({QStringLiteral("Photoshop information"), loose_text(data)});
        // Data is padded to an even size too, though the stored size doesn't count the pad byte: a
        // size of 5 moves on by 6. Without this the next signature would be missed after odd
        // blocks.
        at = size_at + 4 + ((size + 1) & ~qsizetype(1));
    }
}

// ---- JPEG ----

void jpeg_segment(int marker, const QByteArray& body, QList<PictureMetadata>& out)
{
    // Several kinds of segment share one marker and are told apart by the signature the body
    // starts with. Lengths are explicit because the signatures contain NULs that belong to the
    // comparison.
    static const QByteArray exif("Exif\0\0", 6), xmp("http://ns.adobe.com/xap/1.0/\0", 29),
        xmp_more("http://ns.adobe.com/xmp/extension/\0", 35), icc("ICC_PROFILE\0", 12), photoshop("Photoshop 3.0\0", 14);
    if (marker == 0xFE) {
        out.append({QStringLiteral("comment"), loose_text(body)});
    } else if (marker == 0xE1 && body.startsWith(exif)) {
        // The signature has to be cut off first, because the offsets inside EXIF count from the
        // TIFF header behind it.
        out.append({QStringLiteral("EXIF"), Tiff(body.mid(exif.size())).texts()});
    } else if (marker == 0xE1 && body.startsWith(xmp)) {
        out.append({QStringLiteral("XMP"), xml_text(body.mid(xmp.size()))});
    } else if (marker == 0xE1 && body.startsWith(xmp_more)) {
        // A piece of a long packet: a key, the whole length and this piece's place first.
        out.append({QStringLiteral("XMP"), loose_text(body.mid(xmp_more.size() + 40))});
    } else if (marker == 0xED && body.startsWith(photoshop)) {
        photoshop_resources(body.mid(photoshop.size()), out);
    } else if (marker == 0xE2 && body.startsWith(icc)) {
        // The two bytes after the signature are this piece's number and the number of pieces, not
        // profile data. Latin-1 maps each byte to one character, so readable words inside the
        // binary profile survive.
        out.append({QStringLiteral("colour profile"), QString::fromLatin1(body.mid(icc.size() + 2)), true});
    } else if (marker == 0xE0 && (body.startsWith(QByteArray("JFIF\0", 5)))) {
        out.append({QStringLiteral("JFIF header"), QString(), true});
    } else if (marker == 0xEE && body.startsWith("Adobe")) {
        out.append({QStringLiteral("Adobe header"), QString(), true});
    } else {
        // Segments of unknown kind are reported as well, and as not needed for decoding, so
        // pictures_with_metadata counts a picture that still has one.
        out.append({QStringLiteral("application data"), QString::fromLatin1(body)});
    }
}

void jpeg_metadata(const QByteArray& d, QList<PictureMetadata>& out)
{
    // Starts behind the two-byte start marker. The walk doesn't stop at the scan data but steps
    // through it, so segments between the scans of a progressive picture are found too.
    qsizetype at = 2;
    while (at + 1 < d.size()) {
        if (uchar(d[at]) != 0xFF) {
            ++at;  // entropy-coded data, or bytes between segments
            continue;
        }
        const int marker = uchar(d[at + 1]);
        if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            // A fill byte advances by one only, because the next FF may itself begin a marker: in
            // FF FF E1 the segment starts at the second FF.
            at += marker == 0xFF ? 1 : 2;  // fill, stuffed byte, restart: no length follows
            continue;
        }
        if (marker == 0xD9)
            break;
        // The size counts its own two bytes but not the marker. FF FE 00 07 is a comment with five
        // bytes of text at `at` + 4, and the next segment starts at `at` + 9.
        const qsizetype size = big_endian(d, at + 2, 2);
        if (size < 2)
            break;
        // The body is clipped to the bytes that are there; without that, span would return nothing
        // for a last segment that is cut off, and its text would go unreported.
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            jpeg_segment(marker, span(d, at + 4, std::min<qsizetype>(size - 2, d.size() - at - 4)), out);
        at += 2 + size;
    }
}

// ---- JPEG 2000 ----

void codestream_comments(const QByteArray& d, qsizetype from, qsizetype to, QList<PictureMetadata>& out)
{
    qsizetype at = from + 2;  // past SOC
    while (at + 4 <= to) {
        const quint32 marker = big_endian(d, at, 2);
        if (marker == 0xFFD9)  // EOC
            break;
        const qsizetype size = big_endian(d, at + 2, 2);
        // The size covers itself and the registration value, two bytes each, so a size of 14
        // leaves ten bytes of text. A size below 4 makes the length negative, and span returns
        // nothing.
        if (marker == 0xFF64)  // COM: registration value, then the text
            out.append({QStringLiteral("comment"), loose_text(span(d, at + 6, size - 4))});
        if (marker == 0xFF90) {  // SOT: the tile-part's length covers its header and data
            const qsizetype part = big_endian(d, at + 6, 4);
            // A length of zero means the tile-part runs to the end of the codestream. It is
            // measured from the SOT marker, so `at` + part is the start of the next tile-part.
            const qsizetype header_end = part == 0 ? to : std::min(to, at + part);
            qsizetype h = at + 2 + size;
            // Tile-part headers can hold comments of their own. FF93 starts the packed data, which
            // isn't made of segments and must not be read as such.
            while (h + 4 <= header_end && big_endian(d, h, 2) != 0xFF93) {
                const qsizetype hs = big_endian(d, h + 2, 2);
                if (big_endian(d, h, 2) == 0xFF64)
                    out.append({QStringLiteral("comment"), loose_text(span(d, h + 6, hs - 4))});
                if (hs < 2)
                    break;
                h += 2 + hs;
            }
            if (part == 0)
                break;
            // Jumps over header and data together, straight to the next tile-part or the end
            // marker.
            at += part;
            continue;
        }
        if (size < 2)
            break;
        at += 2 + size;
    }
}

void jp2_boxes(const QByteArray& d, QList<PictureMetadata>& out)
{
    static const QByteArray xmp_uuid = QByteArray::fromHex("BE7ACFCB97A942E89C71999491E3AFAC");
    static const QByteArray iptc_uuid = QByteArray::fromHex("33C7A4D2B81D4723A0BAF1A3E097AD38");
    static const QByteArray exif_uuid("JpgTiffExif->JP2", 16);
    static const QSet<QByteArray> holders{"jp2h", "res ", "uinf", "asoc", "jpch", "jplh", "cgrp", "ftbl", "comp"};
    // Byte ranges still to be walked as rows of boxes, starting with the whole file. A holder box
    // adds the range of its content, which excludes its header and is therefore smaller, so
    // nesting comes to an end.
    std::vector<std::pair<qsizetype, qsizetype>> ranges{{0, d.size()}};
    while (!ranges.empty()) {
        // A copy, not a reference: the element is popped at once, and the loop below pushes new
        // ranges into the same vector.
        auto [at, end] = ranges.back();
        ranges.pop_back();
        while (at + 8 <= end) {
            qsizetype size = big_endian(d, at, 4), head = 8;
            const QByteArray type = d.mid(at + 4, 4);
            // A size of 1 means the real size follows in eight more bytes, making the header 16
            // bytes long; a size of 0 means the box reaches to the end of its range.
            if (size == 1) {
                size = qsizetype(quint64(big_endian(d, at + 8, 4)) << 32 | big_endian(d, at + 12, 4));
                head = 16;
            } else if (size == 0) {
                size = end - at;
            }
            // An impossible size is replaced by the rest of the range, so the content is still
            // looked at. It also means `at` moves on by at least eight bytes each time.
            if (size < head || size > end - at)
                size = end - at;
            const qsizetype body = at + head, body_end = at + size;
            // The codestream can be most of the file, so it is passed on as a range of `d` instead
            // of being copied.
            const QByteArray content = type == "jp2c" ? QByteArray() : d.mid(body, body_end - body);
            if (holders.contains(type))
                ranges.push_back({body, body_end});
            else if (type == "jp2c")
                codestream_comments(d, body, body_end, out);
            else if (type == "xml ")
                out.append({QStringLiteral("XMP"), xml_text(content)});
            else if (type == "uuid" && content.startsWith(xmp_uuid))
                out.append({QStringLiteral("XMP"), xml_text(content.mid(16))});
            else if (type == "uuid" && content.startsWith(exif_uuid)) {
                // Some writers put the JPEG signature before the TIFF header here too. It has to
                // go, or Tiff would not recognise the data.
                QByteArray tiff = content.mid(16);
                if (tiff.startsWith(QByteArray("Exif\0\0", 6)))
                    tiff.remove(0, 6);
                out.append({QStringLiteral("EXIF"), Tiff(tiff).texts()});
            } else if (type == "uuid" && content.startsWith(iptc_uuid))
                out.append({QStringLiteral("IPTC"), iptc_text(content.mid(16))});
            else if (type == "uuid" || type == "lbl " || type == "url " || type == "ulst")
                out.append({QStringLiteral("labels"), loose_text(content)});
            else if (type == "colr")
                out.append({QStringLiteral("colour profile"), QString::fromLatin1(content), true});
            at += size;
        }
    }
}

// ---- PNG ----

void png_chunks(const QByteArray& d, QList<PictureMetadata>& out)
{
    // Skips the signature. A chunk is a four-byte size, four-byte type, the body and a four-byte
    // checksum, twelve bytes plus the body, which is also the step at the end of the loop.
    qsizetype at = 8;
    while (at + 12 <= d.size()) {
        const qsizetype size = big_endian(d, at, 4);
        const QByteArray type = d.mid(at + 4, 4);
        const QByteArray body = span(d, at + 8, size);
        // span returns nothing when the body runs past the end, so an empty body with a size above
        // zero means the file is cut off here.
        if (type == "IEND" || (body.isEmpty() && size > 0))
            break;
        const qsizetype key_end = body.indexOf('\0');
        const QString key = QString::fromLatin1(body.left(key_end < 0 ? body.size() : key_end));
        if (type == "tEXt") {
            // Without a NUL, key_end is -1: the key is the whole body and mid(0) gives it once
            // more, so no text is lost.
            out.append({QStringLiteral("text"), key + QLatin1Char(' ') + QString::fromLatin1(body.mid(key_end + 1))});
        } else if (type == "zTXt") {
            // One byte for the NUL and one for the compression method stand before the zlib
            // stream.
            const QByteArray text = inflated(body.mid(key_end + 2));
            out.append({QStringLiteral("text"), key + QLatin1Char(' ') + QString::fromLatin1(text)});
        } else if (type == "iTXt" && key_end >= 0) {
            // Compression flag and method, then the language and the translated keyword.
            const bool compressed = key_end + 1 < body.size() && body[key_end + 1] == 1;
            // Past the NUL, the flag and the method. The two loop passes take the language and the
            // translated keyword, and `rest` ends up at the start of the text.
            qsizetype rest = key_end + 3;
            QStringList parts{key};
            for (int field = 0; field < 2; ++field) {
                const qsizetype stop = body.indexOf('\0', rest);
                if (stop < 0)
                    break;
                parts.append(QString::fromUtf8(body.mid(rest, stop - rest)));
                rest = stop + 1;
            }
            const QByteArray text = compressed ? inflated(body.mid(rest)) : body.mid(rest);
            parts.append(QString::fromUtf8(text));
            out.append({QStringLiteral("text"), parts.join(QLatin1Char(' '))});
        } else if (type == "eXIf") {
            out.append({QStringLiteral("EXIF"), Tiff(body).texts()});
        } else if (type == "iCCP") {
            out.append({QStringLiteral("colour profile"), key, true});
        }
        at += 12 + size;
    }
}

// ---- Where the document keeps its pictures ----

struct Pictures {
    // A picture missing here isn't drawn through any resources that were walked; its metadata is
    // still read and then named by object number.
    std::map<int, std::set<int>> pages;  // picture stream -> pages that draw it
    QHash<int, QString> attached;        // attached file stream -> its file name
};

// Resources of every page, through forms and patterns, each visited once per page.
void pages_of_pictures(const mupdf::Document& doc, Pictures& found)
{
    for (int p = 0; p < doc.page_count(); ++p) {
        // Renewed for each page, so a picture shared by two pages is listed under both. Within a
        // page it stops a form that refers to itself from being walked for ever.
        QSet<int> seen;
        std::vector<Obj> todo{doc.page_object(p).get_inheritable("Resources").resolve()};
        while (!todo.empty()) {
            const Obj res = todo.back();
            todo.pop_back();
            for (const char* kind : {"XObject", "Pattern"}) {
                const Obj map = res.is_dict() ? res.get(kind).resolve() : Obj();
                for (int i = 0; map.is_dict() && i < map.dict_len(); ++i) {
                    const Obj ref = map.value_at(i);
                    if (!ref.is_indirect() || seen.contains(ref.num()))
                        continue;
                    seen.insert(ref.num());
                    const Obj o = ref.resolve();
                    if (o.get("Subtype").resolve().is_name("Image")) {
                        found.pages[ref.num()].insert(p);
                        // A mask is a picture stream of its own and may carry metadata, so it is
                        // put down to the page of the picture it belongs to.
                        for (const char* mask : {"SMask", "Mask"})
                            if (o.get(mask).is_indirect())
                                found.pages[o.get(mask).num()].insert(p);
                    } else {
                        // Forms and tiling patterns bring their own resources. When there are
                        // none, the entry isn't a dictionary and the loop passes over it.
                        todo.push_back(o.get("Resources").resolve());
                    }
                }
            }
        }
    }
}

void attached_files(const mupdf::Document& doc, Pictures& found)
{
    for (int n = 1; n < doc.xref_len(); ++n) {
        // The try stands inside the loop, so one unreadable object costs only its own entry.
        try {
            const Obj o = doc.object(n).resolve();
            const Obj ef = o.is_dict() ? o.get("EF").resolve() : Obj();
            if (!ef.is_dict())
                continue;
            // The Unicode name is preferred, with the older F entry as the fallback.
            QString name = o.get("UF").resolve().text();
            if (name.isEmpty())
                name = o.get("F").resolve().text();
            for (int i = 0; i < ef.dict_len(); ++i)
                if (ef.value_at(i).is_indirect())
                    found.attached.insert(ef.value_at(i).num(), name);
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Listing attached pictures for the redaction check"), std::current_exception(),
                          QStringLiteral("An object that cannot be read is passed over."));
        }
    }
}

// Page indices count from 0 and are shown from 1; the set is already sorted. {0, 2} becomes "pages
// 1, 3".
QString page_words(const std::set<int>& pages)
{
    QStringList numbers;
    for (int p : pages)
        numbers.append(QString::number(p + 1));
    return (pages.size() == 1 ? QStringLiteral("page ") : QStringLiteral("pages ")) + numbers.join(QStringLiteral(", "));
}

// Undoes ASCIIHex: '>' ends the data, characters that are no digits are skipped, and a missing
// last digit counts as 0, so "4A4" gives the bytes 4A 40.
QByteArray from_hex(const QByteArray& data)
{
    QByteArray digits;
    for (char c : data) {
        if (c == '>')
            break;
        if (std::isxdigit(uchar(c)))
            digits += c;
    }
    if (digits.size() % 2)
        digits += '0';
    return QByteArray::fromHex(digits);
}

// The metadata of stream `num` when it is a JPEG or JPEG 2000 picture. The stored bytes are
// undone here, filter by filter up to the picture's own coding, without the library's
// picture loading (the code that takes metadata out uses that).
std::optional<QList<PictureMetadata>> coded_metadata(const mupdf::Document& doc, int num)
{
    // No value means "not such a picture, or not unwrapped"; an empty list means a picture without
    // metadata. picture_metadata_texts relies on the difference when it goes on to try the object
    // as an attached file.
    const Obj ref = doc.object(num);
    const Obj dict = ref.resolve();
    if (!ref.is_stream() || !dict.is_dict())
        return std::nullopt;
    const Obj filter = dict.get("Filter").resolve();
    QList<QByteArray> chain;
    if (filter.is_name())
        chain.append(filter.name());
    for (int i = 0; filter.is_array() && i < filter.len(); ++i)
        chain.append(filter.at(i).resolve().name());
    // Filters are listed in the order of decoding, so the picture's own coding is the last one.
    if (chain.isEmpty() || !(chain.last() == "DCTDecode" || chain.last() == "DCT" || chain.last() == "JPXDecode"))
        return std::nullopt;
    QByteArray data = ref.read_raw_stream();
    // Stops before the last filter, because the parsers need the coded file and not its pixels.
    // With FlateDecode then DCTDecode, only the inflating is done.
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) {
        if (chain[i] == "FlateDecode" || chain[i] == "Fl") {
            data = inflated(data);
        } else if (chain[i] == "ASCIIHexDecode" || chain[i] == "AHx") {
            data = from_hex(data);
        } else {
            log_note(QStringLiteral("Reading a picture's metadata for the redaction check"),
                     QStringLiteral("Picture %1 is stored with the filter %2 before its own; its metadata is not read.")
                         .arg(num)
                         .arg(QString::fromLatin1(chain[i])));
            return std::nullopt;
        }
    }
    return picture_file_metadata(data);
}

}  // namespace

QList<PictureMetadata> picture_file_metadata(const QByteArray& file)
{
    QList<PictureMetadata> out;
    // The first bytes decide, not a file name or a declared type. The fourth case is a bare JPEG
    // 2000 codestream without boxes, whose comments are read directly.
    if (file.startsWith("\xFF\xD8"))
        jpeg_metadata(file, out);
    else if (file.startsWith(QByteArray("\0\0\0\x0CjP  ", 8)))
        jp2_boxes(file, out);
    else if (file.startsWith("\xFF\x4F\xFF\x51"))
        codestream_comments(file, 0, file.size(), out);
    else if (file.startsWith("\x89PNG\r\n\x1A\n"))
        png_chunks(file, out);
    return out;
}

QList<HeldText> picture_metadata_texts(const mupdf::Document& doc)
{
    Pictures found;
    pages_of_pictures(doc, found);
    attached_files(doc, found);
    QList<HeldText> out;
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            std::optional<QList<PictureMetadata>> metadata = coded_metadata(doc, n);
            QString holder;
            if (metadata) {
                const auto pages = found.pages.find(n);
                holder = pages == found.pages.end() ? QStringLiteral("metadata of a picture (object %1)").arg(n)
                                                    : QStringLiteral("metadata of a picture on %1").arg(page_words(pages->second));
            } else if (found.attached.contains(n)) {
                // Attached files are read with their stream filters undone, which gives the file
                // as it was attached. One that is no known picture yields an empty list and adds
                // nothing.
                metadata = picture_file_metadata(doc.object(n).read_stream());
                holder = QStringLiteral("metadata of the attached picture \"%1\"").arg(found.attached.value(n));
            }
            if (!metadata)
                continue;
            for (const PictureMetadata& m : *metadata) {
                // Entries without text, such as EXIF holding only numbers, have nothing to search
                // for and are left out, though pictures_with_metadata still counts them. Text in
                // colour profiles is included.
                const QString compact = compact_text(m.text);
                if (!compact.isEmpty())
                    out.append({holder, compact, {}, false});
            }
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Reading a picture's metadata for the redaction check"), std::current_exception(),
                          QStringLiteral("A picture that cannot be read is passed over."));
        }
    }
    return out;
}

int pictures_with_metadata(const mupdf::Document& doc)
{
    int count = 0;
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            const std::optional<QList<PictureMetadata>> metadata = coded_metadata(doc, n);
            // A picture counts once however many entries it has, and also when no page draws it.
            // Attached picture files are not counted.
            if (metadata && std::any_of(metadata->begin(), metadata->end(),
                                        [](const PictureMetadata& m) { return !m.needed_to_decode; }))
                ++count;
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Looking for pictures' metadata in a written file"), std::current_exception(),
                          QStringLiteral("A picture that cannot be read is passed over."));
        }
    }
    return count;
}

}  // namespace vivuruzoriz
