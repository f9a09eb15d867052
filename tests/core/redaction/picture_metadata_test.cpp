// A photo's own metadata (EXIF, XMP, IPTC, comments) naming a person: the redaction check
// reads it in the written file, and Sanitize's XMP metadata kind takes it out of the
// picture without touching a pixel.
#include "core/document/session.h"
#include "core/mupdf/image_rewrite.h"
#include "core/mupdf/picture_file.h"
#include "core/redaction/apply.h"
#include "core/redaction/leftovers.h"
#include "core/redaction/picture_metadata.h"
#include "core/redaction/picture_metadata_removal.h"
#include "core/redaction/sanitize.h"
#include "core/text/text_search.h"
#include "pdf_builder.h"
#include "producers.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace vivuruzoriz;

namespace {

const char* const NAME = "Harriet Quimby";

QByteArray be(quint32 v, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out += char(v >> (8 * i));
    return out;
}

QByteArray le(quint32 v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char(v >> (8 * i));
    return out;
}

QByteArray segment(int marker, const QByteArray& body) { return "\xFF" + QByteArray(1, char(marker)) + be(body.size() + 2, 2) + body; }

QByteArray utf16le(const QString& s)
{
    QByteArray out;
    for (QChar c : s)
        out += le(c.unicode(), 2);
    return out;
}

// EXIF as cameras and photo tools write it: the artist in IFD0, Windows' author tag in
// UTF-16, and a user comment in the EXIF directory.
QByteArray exif_tiff(const QByteArray& artist, const QByteArray& xp_author, const QByteArray& comment)
{
    // Header (8), IFD0 with 3 entries (2 + 36 + 4 = 42) at 8, EXIF IFD with 1 entry (18) at 50, values from 68.
    QByteArray values;
    const quint32 base = 68;
    const auto place = [&](const QByteArray& v) {
        const quint32 at = base + quint32(values.size());
        values += v;
        return at;
    };
    const quint32 artist_at = place(artist + '\0'), xp_at = place(xp_author), comment_at = place(QByteArray("ASCII\0\0\0", 8) + comment);
    QByteArray t = QByteArray("II*\0", 4) + le(8, 4);
    t += le(3, 2);
    t += le(0x013B, 2) + le(2, 2) + le(artist.size() + 1, 4) + le(artist_at, 4);
    t += le(0x8769, 2) + le(4, 2) + le(1, 4) + le(50, 4);
    t += le(0x9C9D, 2) + le(1, 2) + le(xp_author.size(), 4) + le(xp_at, 4);
    t += le(0, 4);
    t += le(1, 2) + le(0x9286, 2) + le(7, 2) + le(comment.size() + 8, 4) + le(comment_at, 4) + le(0, 4);
    return t + values;
}

QByteArray xmp_packet(const QByteArray& creator)
{
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
           "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'>"
           "<dc:creator><rdf:Seq><rdf:li>" + creator + "</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>"
           "<?xpacket end='w'?>";
}

QByteArray iptc_block(const QByteArray& byline)
{
    const QByteArray iim = "\x1C\x02\x50" + be(byline.size(), 2) + byline;
    return QByteArray("Photoshop 3.0\0", 14) + "8BIM" + be(0x0404, 2) + QByteArray(2, '\0') + be(iim.size(), 4) + iim +
           (iim.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

// 48 x 32 pixels of smooth colour, as the wrapper's encoder writes them.
QByteArray plain_jpeg()
{
    QByteArray rgb;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x)
            for (int v : {x * 5, y * 7, 128 + x - y})
                rgb += char(v);
    return mupdf::encode_rgb_jpeg(48, 32, rgb, 90);
}

// The encoder's JPEG after its JFIF header, with the segments a decoder reads added (the
// Adobe header and a colour profile, which must stay), then the metadata segments naming
// her, and a comment after the image data.
struct PhotoParts {
    QByteArray kept;   // the file as it must come out of the removal
    QByteArray photo;  // the file with its metadata
};

PhotoParts photo_naming(const QString& name)
{
    const QByteArray n = name.toUtf8();
    const QByteArray jpeg = plain_jpeg();
    EXPECT_TRUE(jpeg.startsWith("\xFF\xD8\xFF\xE0"));
    const qsizetype after_jfif = 4 + ((uchar(jpeg[4]) << 8) | uchar(jpeg[5]));
    const QByteArray head = jpeg.left(after_jfif), rest = jpeg.mid(after_jfif, jpeg.size() - after_jfif - 2);
    // Adobe's header saying the data is YCbCr, as the encoder wrote it, and Ghostscript's RGB
    // profile, a real one every reader accepts, when it is installed.
    QByteArray decoding = segment(0xEE, "Adobe" + be(100, 2) + be(0, 2) + be(0, 2) + "\x01");
    const QByteArray profile = test::read_file("/usr/share/color/icc/ghostscript/default_rgb.icc");
    if (!profile.isEmpty())
        decoding += segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + profile);
    const QByteArray metadata = segment(0xE1, QByteArray("Exif\0\0", 6) + exif_tiff(n, utf16le(name), "flown by " + n)) +
                                segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
                                                  xmp_packet("Harriet Q&#117;imby")) +
                                segment(0xED, iptc_block(n)) + segment(0xFE, "Photo of " + n);
    const QByteArray late_comment = segment(0xFE, "Retouched for " + n);
    return {head + decoding + rest + "\xFF\xD9", head + decoding + metadata + rest + late_comment + "\xFF\xD9"};
}

QByteArray png_chunk(const QByteArray& type, const QByteArray& body)
{
    const QByteArray typed = type + body;
    return be(body.size(), 4) + typed + be(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size())), 4);
}

QByteArray jp2_box(const QByteArray& type, const QByteArray& body) { return be(body.size() + 8, 4) + type + body; }

// A codestream's main header with a comment, then one empty tile-part.
QByteArray codestream(const QByteArray& comment)
{
    QByteArray c = "\xFF\x4F";
    c += "\xFF\x51" + be(41, 2) + QByteArray(39, '\x01');
    if (!comment.isEmpty())
        c += "\xFF\x64" + be(comment.size() + 4, 2) + be(1, 2) + comment;
    c += "\xFF\x90" + be(10, 2) + be(0, 2) + be(14, 4) + QByteArray(2, '\0') + "\xFF\x93";
    return c + "\xFF\xD9";
}

QByteArray jp2_with(const QList<QByteArray>& boxes)
{
    QByteArray out = jp2_box("jP  ", "\x0D\x0A\x87\x0A") + jp2_box("ftyp", "jp2 " + be(0, 4) + "jp2 ") +
                     jp2_box("jp2h", jp2_box("ihdr", QByteArray(14, '\x01')));
    for (const QByteArray& b : boxes)
        out += b;
    return out;
}

QString compact(const QList<PictureMetadata>& found, bool decoding_too = true)
{
    QString all;
    for (const PictureMetadata& m : found)
        if (decoding_too || !m.needed_to_decode)
            all += compact_text(m.text);
    return all;
}

// Each place a picture file keeps words about itself gives the name back.
TEST(PictureMetadata, EveryKindOfPictureMetadataIsRead)
{
    const QByteArray n(NAME);
    const QByteArray jpeg = plain_jpeg();
    const auto in_jpeg = [&](const QByteArray& seg) { return jpeg.left(2) + seg + jpeg.mid(2); };
    const QByteArray png_head = "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", QByteArray(13, '\x01'));
    const QByteArray zipped = qCompress("Photo of " + n).mid(4);
    const QByteArray itxt_zipped = qCompress("Photo of " + n).mid(4);
    const struct {
        const char* where;
        QByteArray file;
    } cases[] = {
        {"EXIF artist", in_jpeg(segment(0xE1, QByteArray("Exif\0\0", 6) + exif_tiff(n, {}, {})))},
        {"EXIF Windows author (UTF-16)", in_jpeg(segment(0xE1, QByteArray("Exif\0\0", 6) + exif_tiff("x", utf16le(NAME), {})))},
        {"EXIF user comment", in_jpeg(segment(0xE1, QByteArray("Exif\0\0", 6) + exif_tiff("x", {}, n)))},
        {"XMP with a character reference", in_jpeg(segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) +
                                                                  xmp_packet("Harriet Q&#117;imby")))},
        {"IPTC by-line", in_jpeg(segment(0xED, iptc_block(n)))},
        {"JPEG comment", in_jpeg(segment(0xFE, n))},
        {"comment after the image data", jpeg.left(jpeg.size() - 2) + segment(0xFE, n) + "\xFF\xD9"},
        {"PNG tEXt", png_head + png_chunk("tEXt", "Author\0" + n) + png_chunk("IEND", {})},
        {"PNG zTXt", png_head + png_chunk("zTXt", QByteArray("Comment\0\0", 9) + zipped) + png_chunk("IEND", {})},
        {"PNG iTXt compressed", png_head + png_chunk("iTXt", QByteArray("Comment\0\x01\0en\0\0", 14) + itxt_zipped) +
                                    png_chunk("IEND", {})},
        {"PNG eXIf", png_head + png_chunk("eXIf", exif_tiff(n, {}, {})) + png_chunk("IEND", {})},
        {"JPEG 2000 XML box", jp2_with({jp2_box("xml ", xmp_packet(n)), jp2_box("jp2c", codestream({}))})},
        {"JPEG 2000 XMP UUID box", jp2_with({jp2_box("uuid", QByteArray::fromHex("BE7ACFCB97A942E89C71999491E3AFAC") +
                                                                 xmp_packet(n)),
                                              jp2_box("jp2c", codestream({}))})},
        {"JPEG 2000 codestream comment", jp2_with({jp2_box("jp2c", codestream(n))})},
        {"bare codestream comment", codestream(n)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(compact(picture_file_metadata(c.file)).contains("harrietquimby")) << c.where;
    // The pixels alone hold no words.
    EXPECT_TRUE(compact(picture_file_metadata(jpeg), false).isEmpty());
}

// Only the segments that describe the photo go; what the decoder reads stays byte for byte,
// the image data with it, so the pixels are the same.
TEST(PictureMetadata, RemovalKeepsWhatTheDecoderReadsAndEveryPixel)
{
    const PhotoParts parts = photo_naming(NAME);
    const std::optional<QByteArray> bare = jpeg_without_metadata(parts.photo);
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, parts.kept);
    EXPECT_FALSE(compact(picture_file_metadata(*bare)).contains("quimby"));
    EXPECT_EQ(mupdf::picture_file_png(*bare, 1e6).png, mupdf::picture_file_png(parts.photo, 1e6).png);
    EXPECT_FALSE(jpeg_without_metadata(parts.kept)) << "nothing left to remove";

    // JPEG 2000: the descriptive boxes and the main header's comment go, the codestream box
    // is written with its new length.
    const QByteArray jp2 = jp2_with({jp2_box("xml ", xmp_packet(NAME)), jp2_box("jp2c", codestream(NAME))});
    const std::optional<QByteArray> bare_jp2 = jpx_without_metadata(jp2);
    ASSERT_TRUE(bare_jp2);
    EXPECT_EQ(*bare_jp2, jp2_with({jp2_box("jp2c", codestream({}))}));
    EXPECT_EQ(*jpx_without_metadata(codestream(NAME)), codestream({}));
}

const QByteArray TEX = R"(\documentclass{article}
\usepackage{graphicx}
\begin{document}
Reserve pilot: Harriet Quimby.

\includegraphics[width=4cm]{PHOTO}
\end{document}
)";

class PhotoMetadataRedaction : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"pdfimages", "pdftotext"})
            if (!test::tool_available(tool))
                GTEST_SKIP() << tool << " is not installed";
        parts = photo_naming(NAME);
        photo = test::write_file(dir, "photo.jpg", parts.photo);
        QString why;
        pdf = test::latex_pdf(dir, "photo_doc", QByteArray(TEX).replace("PHOTO", photo.toUtf8()), &why);
        if (pdf.isEmpty())
            GTEST_SKIP() << why.toStdString();
        session = PdfSession::open(pdf);
        QList<MarkSpec> specs;
        for (const SearchHit& h : search_pages(*session, build_pattern(NAME)))
            specs.append(make_spec(h.page, h.rects, "Search"));
        ASSERT_EQ(specs.size(), 1);
        add_marks(*session, specs);
    }

    // The pictures poppler extracts from `path`, as their files.
    QList<QByteArray> extracted(const QString& path, const QString& stem)
    {
        EXPECT_EQ(test::run_tool("pdfimages", {"-all", path, dir.filePath(stem)}), 0);
        QList<QByteArray> files;
        for (const QString& f : QDir(dir.path()).entryList({stem + "-*"}, QDir::Files, QDir::Name))
            files.append(test::read_file(dir.filePath(f)));
        return files;
    }

    QTemporaryDir dir;
    PhotoParts parts;
    QString photo, pdf;
    std::unique_ptr<PdfSession> session;
};

TEST_F(PhotoMetadataRedaction, ThePhotosMetadataFailsTheCheckUntilSanitizeTakesItOut)
{
    // pdflatex keeps the file whole: poppler extracts it with the name in it.
    const QList<QByteArray> before = extracted(pdf, "before");
    ASSERT_EQ(before.size(), 1);
    EXPECT_EQ(before[0], parts.photo);
    EXPECT_EQ(kind_left(mupdf::Document::open_bytes(test::read_file(pdf)), "xmp_metadata"), 1);

    const RedactionResult kept = redact_to_file(*session, dir.filePath("kept.pdf"), RedactionOptions{});
    EXPECT_FALSE(kept.report.passed());
    EXPECT_TRUE(kept.report.as_text().contains("metadata of a picture on page 1")) << kept.report.as_text().toStdString();

    SanitizeOptions xmp_only;
    for (bool* option : {&xmp_only.metadata, &xmp_only.bookmarks, &xmp_only.embedded_files, &xmp_only.javascript,
                         &xmp_only.hidden_layers, &xmp_only.comments, &xmp_only.form_values})
        *option = false;
    const RedactionResult clean = redact_to_file(*session, dir.filePath("clean.pdf"), RedactionOptions{}, xmp_only);
    EXPECT_TRUE(clean.report.passed()) << clean.report.as_text().toStdString();
    EXPECT_TRUE(clean.report.as_text().contains("[PASS] XMP metadata: none left")) << clean.report.as_text().toStdString();

    const QList<QByteArray> after = extracted(clean.output, "after");
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0], parts.kept) << "the same JPEG data, only its metadata segments gone";
    for (const QByteArray& form : {QByteArray("Quimby"), QByteArray("Q&#117;imby"), utf16le("Quimby")})
        EXPECT_FALSE(after[0].contains(form)) << form.toHex().constData();
    EXPECT_EQ(mupdf::picture_file_png(after[0], 1e6).png, mupdf::picture_file_png(parts.photo, 1e6).png);
}

}  // namespace
