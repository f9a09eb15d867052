/*
 * Rewrites the JPEG and JPEG 2000 streams of a document without their metadata and without
 * decoding a pixel. remove_picture_metadata goes through the objects, passes a picture's coded
 * bytes to jpeg_without_metadata or jpx_without_metadata, and stores the result in the same
 * object. Those two copy the kept parts byte for byte and return nothing when there is nothing to
 * drop or the structure can't be followed, in which case the object isn't touched. After a stream
 * is replaced, its dictionary must be brought in line by keep_last_filter.
 */
#include "core/redaction/picture_metadata_removal.h"

#include "core/base/error_log.h"
#include "core/base/errors.h"
#include "core/mupdf/coded_pictures.h"

namespace vivuruzoriz {
namespace {

using mupdf::Obj;

// Neither this nor be32 checks bounds: the caller must have made sure that all the bytes are
// there.
int be16(const QByteArray& d, qsizetype at) { return uchar(d[at]) << 8 | uchar(d[at + 1]); }

// Returned in 64 bits so that a caller can shift it up by 32 to build a long box size.
quint64 be32(const QByteArray& d, qsizetype at)
{
    return quint64(uchar(d[at])) << 24 | quint64(uchar(d[at + 1])) << 16 | quint64(uchar(d[at + 2])) << 8 |
           quint64(uchar(d[at + 3]));
}

// Segments the decoder reads: the JFIF header, Adobe's colour transform, the ICC profile.
bool decoder_reads(int marker, const QByteArray& d, qsizetype body, qsizetype end)
{
    // Twelve bytes are enough for the longest signature compared below, "ICC_PROFILE" with its
    // NUL. A segment that matches none of the three is dropped.
    const QByteArray head = d.mid(body, std::min<qsizetype>(12, end - body));
    if (marker == 0xE0)
        return head.startsWith(QByteArray("JFIF\0", 5));
    if (marker == 0xE2)
        return head.startsWith(QByteArray("ICC_PROFILE\0", 12));
    if (marker == 0xEE)
        return head.startsWith("Adobe");
    return false;
}

// Box types a JPEG 2000 reader needs, and the boxes that hold others.
bool jp2_needed(const QByteArray& type)
{
    // A list of what stays, so a box of an unknown type is dropped rather than kept.
    return type == "jP  " || type == "ftyp" || type == "jp2h" || type == "ihdr" || type == "bpcc" || type == "colr" ||
           type == "pclr" || type == "cmap" || type == "cdef" || type == "res " || type == "resc" || type == "resd" ||
           type == "jp2c" || type == "rreq" || type == "jpch" || type == "jplh" || type == "cgrp" || type == "ftbl" ||
           type == "dtbl" || type == "comp" || type == "inst" || type == "opct" || type == "creg" || type == "drep";
}

// The codestream without comments in its main header (before the first tile-part, so no
// tile-part length changes).
QByteArray codestream_without_comments(const QByteArray& d, bool* changed)
{
    // `changed` is only ever set to true here, so the caller has to start it at false.
    if (d.size() < 4 || be16(d, 0) != 0xFF4F)
        return d;
    QByteArray out = d.left(2);
    qsizetype at = 2;
    while (at + 4 <= d.size()) {
        const int marker = be16(d, at);
        if (marker == 0xFF90 || marker == 0xFFD9 || (marker & 0xFF00) != 0xFF00)
            break;
        const qsizetype size = be16(d, at + 2);
        if (size < 2 || at + 2 + size > d.size())
            break;
        // The comment is left out by not copying it: with a size of 14, the marker included, the
        // result is 16 bytes shorter.
        if (marker == 0xFF64)
            *changed = true;
        else
            out += d.mid(at, 2 + size);
        at += 2 + size;
    }
    // Whatever stopped the loop, a tile-part, the end marker or a broken segment, is copied
    // unchanged with all that follows.
    return out + d.mid(at);
}

// The picture's filter chain shortened to its last filter: the data is now stored as that
// filter reads it.
void keep_last_filter(Obj& dict)
{
    const Obj filter = dict.get("Filter").resolve();
    if (!filter.is_array())
        return;
    const Obj parms = dict.get("DecodeParms").resolve();
    // Parameters match filters by position, so the last entry is used only when both arrays have
    // the same length. FlateDecode and DCTDecode with [null, A] become DCTDecode with A.
    const Obj last_parms = parms.is_array() && parms.len() == filter.len() ? parms.at(filter.len() - 1) : Obj();
    dict.put("Filter", filter.at(filter.len() - 1).resolve());
    // If the old array stayed, it would describe filters that are no longer there.
    if (last_parms && !last_parms.resolve().is_null())
        dict.put("DecodeParms", last_parms);
    else
        dict.del("DecodeParms");
}

}  // namespace

std::optional<QByteArray> jpeg_without_metadata(const QByteArray& d)
{
    if (d.size() < 4 || be16(d, 0) != 0xFFD8)
        return std::nullopt;
    QByteArray out = d.left(2);
    bool changed = false;
    qsizetype at = 2;
    qsizetype copied_to = 2;  // bytes before this are in `out` or dropped
    while (at + 1 < d.size()) {
        if (uchar(d[at]) != 0xFF) {
            ++at;
            continue;
        }
        const int marker = uchar(d[at + 1]);
        // Inside scan data: stuffed bytes, restart markers and fill bytes carry no segment.
        if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += marker == 0xFF ? 1 : 2;
            continue;
        }
        if (marker == 0xD9)
            break;
        // A segment that doesn't fit in the data makes the function give up on the whole picture,
        // since a wrong length could lead to picture data being cut out.
        if (at + 4 > d.size())
            return std::nullopt;
        const qsizetype size = be16(d, at + 2);
        if (size < 2 || at + 2 + size > d.size())
            return std::nullopt;
        const bool described = (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
        if (described && !decoder_reads(marker, d, at + 4, at + 2 + size)) {
            // Copies the stretch kept since the last cut, then skips the segment. For one at 20
            // with size 100, the bytes up to 19 are copied and copying resumes at 20 + 2 + 100 =
            // 122.
            out += d.mid(copied_to, at - copied_to);
            copied_to = at + 2 + size;
            changed = true;
        }
        at += 2 + size;
    }
    if (!changed)
        return std::nullopt;
    return out + d.mid(copied_to);
}

std::optional<QByteArray> jpx_without_metadata(const QByteArray& d)
{
    bool changed = false;
    if (d.size() >= 4 && be16(d, 0) == 0xFF4F) {
        QByteArray bare = codestream_without_comments(d, &changed);
        return changed ? std::optional(bare) : std::nullopt;
    }
    if (!d.startsWith(QByteArray("\0\0\0\x0CjP  ", 8)))
        return std::nullopt;
    // Top-level boxes; the header box holds only what a reader needs and stays whole.
    QByteArray out;
    qsizetype at = 0;
    while (at + 8 <= d.size()) {
        quint64 size = be32(d, at);
        qsizetype head = 8;
        if (size == 1) {
            if (at + 16 > d.size())
                return std::nullopt;
            size = be32(d, at + 8) << 32 | be32(d, at + 12);
            head = 16;
        } else if (size == 0) {
            size = quint64(d.size() - at);
        }
        // Ensures that the loop moves forward and that the casts to qsizetype below fit, since the
        // size is no larger than the data left.
        if (size < quint64(head) || size > quint64(d.size() - at))
            return std::nullopt;
        const QByteArray type = d.mid(at + 4, 4);
        if (type == "jp2c") {
            // Kept apart from `changed`, which an earlier box may have set: an untouched
            // codestream is copied with its original header, and a new one is written only when
            // comments went.
            bool fewer = false;
            const QByteArray code = codestream_without_comments(d.mid(at + head, qsizetype(size) - head), &fewer);
            if (fewer) {
                changed = true;
                QByteArray box(8, '\0');
                const quint64 whole = quint64(code.size()) + 8;
                // The box size includes the header. 1000 bytes of code give 1008, written 00 00 03
                // F0. A size that doesn't fit in four bytes is written as 1 with the real size in
                // eight bytes after the type, hence eight more.
                if (whole > 0xFFFFFFFFu) {
                    box = QByteArray("\0\0\0\x01jp2c", 8);
                    for (int i = 7; i >= 0; --i)
                        box += char((whole + 8) >> (8 * i));
                } else {
                    for (int i = 0; i < 4; ++i)
                        box[i] = char(whole >> (8 * (3 - i)));
                    box.replace(4, 4, "jp2c");
                }
                out += box + code;
            } else {
                out += d.mid(at, qsizetype(size));
            }
        } else if (jp2_needed(type)) {
            out += d.mid(at, qsizetype(size));
        } else {
            changed = true;
        }
        at += qsizetype(size);
    }
    if (!changed)
        return std::nullopt;
    // Fewer than eight bytes can be left here, too few for a box header; they are kept.
    return out + d.mid(at);
}

int remove_picture_metadata(mupdf::Document& doc)
{
    int changed = 0;
    for (int n = 1; n < doc.xref_len(); ++n) {
        try {
            const std::optional<mupdf::CodedPicture> picture = mupdf::coded_picture(doc, n);
            if (!picture)
                continue;
            const std::optional<QByteArray> bare = picture->coding == mupdf::PictureCoding::Jpeg
                                                       ? jpeg_without_metadata(picture->bytes)
                                                       : jpx_without_metadata(picture->bytes);
            if (!bare)
                continue;
            Obj ref = doc.object(n);
            // The new bytes are in the picture's own coding, with outer filters already undone.
            // Until keep_last_filter has run, the dictionary may still name those filters, and a
            // reader would try to undo them again.
            doc.update_stream(ref, *bare, true);
            Obj dict = ref.resolve();
            keep_last_filter(dict);
            ++changed;
        } catch (const PdfError&) {
            log_recovered(QStringLiteral("Removing a picture's metadata"), std::current_exception(),
                          QStringLiteral("A picture that cannot be read is left as it is; the check reads it again."));
        }
    }
    return changed;
}

}  // namespace vivuruzoriz
