// The security envelope: the cover page's lines and places, the attachments it carries and
// its protection, read back with MuPDF and, where installed, qpdf.
#include "core/base/errors.h"
#include "core/document/cert_encryption.h"
#include "core/fonts/fallback.h"
#include "core/fonts/fonts.h"
#include "core/mupdf/text_page.h"
#include "core/output/attachments.h"
#include "core/security/envelope.h"
#include "pdf_builder.h"
#include "ppm.h"
#include "test_pki.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <cmath>

using namespace vivuruzoriz;
using namespace vivuruzoriz::security;
using test::write_file;

namespace {

// One line of text as drawn on the cover. The place is rounded to whole points, so tests can
// compare it exactly and small fractions from the text extraction don't matter.
struct CoverLine {
    QString text;
    int x;
    int y;  // baseline from the top
};

// Reads page 0 alone and keeps the order in which MuPDF reports blocks and lines. Tests index the
// result directly, so they rely on that order running down the page from the title to the last
// entry of the list.
QList<CoverLine> cover_lines(const mupdf::Document& doc)
{
    QList<CoverLine> out;
    for (const auto& block : mupdf::extract_text(doc, 0).blocks)
        for (const auto& line : block.lines) {
            QString text;
            // Each character is a full code point, so one beyond U+FFFF becomes two UTF-16 units
            // here and still compares equal to the QString that was drawn.
            for (const auto& ch : line.chars)
                text += QString::fromUcs4(&ch.c, 1);
            // The first character's origin stands for the whole line: its x is the left edge and
            // its y the baseline. This needs a line with at least one character.
            out.append({text, int(std::lround(line.chars[0].origin.x())), int(std::lround(line.chars[0].origin.y()))});
        }
    return out;
}

// Every test gets its own temporary directory, which is removed with the fixture, so fixed names
// such as made.pdf can't clash between tests.
class EnvelopeTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The envelope as written to a file, read back.
    QByteArray make_envelope(const QStringList& files, const AnyProtection& protection,
                             const QString& title = ENVELOPE_TITLE, const QString& note = {},
                             const QDateTime& created = QDateTime::currentDateTime(), const Progress& progress = {})
    {
        // The same path is used on each call and a later envelope replaces an earlier one. That is
        // harmless because the caller gets the bytes, not the path.
        const QString target = dir.filePath(QStringLiteral("made.pdf"));
        // The namespace is needed: inside the fixture the plain name finds this helper, which
        // hides the function under test.
        security::make_envelope(target, files, protection, title, note, created, progress);
        return test::read_file(target);
    }
    // The subfolder lets a test offer several files with the same name, such as a/notes.txt and
    // b/notes.txt. mkpath also succeeds when the folder is already there, so loops can call this
    // repeatedly.
    QString file(const QString& sub, const QString& name, const QByteArray& data)
    {
        QDir(dir.path()).mkpath(sub);
        return write_file(dir, sub + QLatin1Char('/') + name, data);
    }
    // Sets both passwords and turns off printing alone. Tests that use it must authenticate before
    // they can read the document, and qpdf should report printing as refused but copying as
    // allowed.
    static Protection open_password()
    {
        Protection p;
        p.open_password = QStringLiteral("open sesame");
        p.permissions_password = QStringLiteral("owner");
        p.allow_print = false;
        return p;
    }
};

TEST_F(EnvelopeTest, PasswordEnvelopeCarriesTheFilesBehindItsCover)
{
    // Three files share a name to force renaming, and the sizes cover each way of showing one: 5
    // bytes and an empty file give 0 KB, 2048 bytes give 2 KB, and 1536 * 1024 bytes give 1.5 MB.
    const QStringList files{file("a", "notes.txt", "first"), file("b", "notes.txt", QByteArray(2048, 'x')),
                            file("c", "notes.txt", QByteArray(1536 * 1024, 'y')), file("a", "plan.pdf", "")};
    // A fixed creation time makes the cover's second line predictable: 21:07 must appear as 9:07
    // PM.
    const QByteArray bytes = make_envelope(files, open_password(), ENVELOPE_TITLE, QStringLiteral("For the board"),
                                           QDateTime(QDate(2026, 3, 5), QTime(21, 7)));
    mupdf::Document doc = mupdf::Document::open_bytes(bytes);
    ASSERT_TRUE(doc.needs_password());
    ASSERT_TRUE(doc.authenticate(QStringLiteral("open sesame")));
    // MuPDF's description goes on after the version and revision, so just the first 14 characters,
    // the length of "Standard V5 R6", are compared.
    EXPECT_EQ(doc.metadata("encryption").left(14), QStringLiteral("Standard V5 R6"));
    EXPECT_EQ(doc.metadata("info:Title"), QStringLiteral("Security Envelope"));
    EXPECT_EQ(doc.metadata("info:Producer"), QStringLiteral("VivuruzoRIZ"));
    EXPECT_EQ(doc.catalog().get("PageMode").name(), QByteArray("UseAttachments"));
    // US Letter, 8.5 by 11 inches at 72 points to the inch.
    EXPECT_EQ(doc.page_bounds(0), QRectF(0, 0, 612, 792));

    const QList<Attachment> attached = attachments(doc);
    QStringList names;
    for (const Attachment& a : attached)
        names << a.name;
    // The name tree keeps its keys sorted.
    names.sort();
    // The number goes before the extension, and the first file keeps its plain name. After
    // sorting, the numbered names come first because a space sorts before a full stop.
    EXPECT_EQ(names, (QStringList{"notes (2).txt", "notes (3).txt", "notes.txt", "plan.pdf"}));
    // Only the second notes.txt holds 2048 x's, so this shows that the renamed entry still leads
    // to its own data.
    EXPECT_EQ(attachment_data(doc, QStringLiteral("notes (2).txt")), QByteArray(2048, 'x'));

    const QList<CoverLine> lines = cover_lines(doc);
    // Baselines in points from the top. Files are indented 18 points from the margin, 90 against
    // 72, and follow each other 18 points apart, from 222 to 276. They stand in the order given,
    // not in the name tree's order.
    const QList<std::tuple<QString, int, int>> expected{
        {"Security Envelope", 72, 96},
        {"Created March 5, 2026 at 9:07 PM", 72, 130},
        {"For the board", 72, 171},
        {"Files in this envelope (open the Attachments panel):", 72, 200},
        {"\u2022  notes.txt   (0 KB)", 90, 222},
        {"\u2022  notes (2).txt   (2 KB)", 90, 240},
        {"\u2022  notes (3).txt   (1.5 MB)", 90, 258},
        {"\u2022  plan.pdf   (0 KB)", 90, 276},
    };
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), expected.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, std::get<0>(expected[i]));
        EXPECT_EQ(lines[i].x, std::get<1>(expected[i])) << lines[i].text.toStdString();
        EXPECT_EQ(lines[i].y, std::get<2>(expected[i])) << lines[i].text.toStdString();
    }

    // A second reader checks the same bytes, so a mistake that MuPDF would both write and accept
    // can still show. Without qpdf this part is passed over and the checks above still count.
    if (test::tool_available(QStringLiteral("qpdf"))) {
        const QString path = write_file(dir, QStringLiteral("envelope.pdf"), bytes);
        QByteArray out;
        EXPECT_EQ(test::run_tool(QStringLiteral("qpdf"), {"--password=open sesame", "--show-encryption", path}, &out), 0);
        // These lines mirror open_password(): printing was turned off, while copying was left at
        // its default and stays allowed. AESv3 is qpdf's name for the 256-bit AES method.
        EXPECT_TRUE(out.contains("print low resolution: not allowed")) << out.constData();
        EXPECT_TRUE(out.contains("extract for any purpose: allowed")) << out.constData();
        EXPECT_TRUE(out.contains("AESv3")) << out.constData();
        EXPECT_EQ(test::run_tool(QStringLiteral("qpdf"), {"--password=open sesame", "--check", path}, &out), 0)
            << out.constData();
    }
}

TEST_F(EnvelopeTest, ListingStopsAtTheFootWithACount)
{
    QStringList files;
    // Forty files are more than the page can list, yet all of them must still be attached. The
    // limit applies to the cover's listing alone.
    for (int i = 0; i < 40; ++i)
        files << file("many", QStringLiteral("f%1.txt").arg(i), "x");
    // With a permissions password but no open password the document opens without authenticating,
    // so the cover can be read straight away.
    Protection owner;
    owner.permissions_password = QStringLiteral("owner");
    const mupdf::Document doc = mupdf::Document::open_bytes(make_envelope(files, owner));
    EXPECT_EQ(attachments(doc).size(), 40);
    const QList<CoverLine> lines = cover_lines(doc);
    ASSERT_FALSE(lines.isEmpty());
    // The list starts at 182 (no note) and steps 18: 31 files fit above 740.
    EXPECT_EQ(lines.last().text, QStringLiteral("\u2026 40 files in all"));
    // The 31st file, f30, stands at 182 + 30 * 18 = 722. One more step gives 740, the last usable
    // baseline, and the count takes that place instead of a 32nd name.
    EXPECT_EQ(lines.last().y, 740);
    EXPECT_EQ(lines[lines.size() - 2].text, QStringLiteral("\u2022  f30.txt   (0 KB)"));
}

TEST_F(EnvelopeTest, LongNoteStaysInItsBoxAndAboveTheList)
{
    // 1500 characters without a line break, so the note has to be wrapped and then cut to fit its
    // box.
    const QString note = QStringLiteral("word ").repeated(300);
    Protection owner;
    owner.permissions_password = QStringLiteral("owner");
    const mupdf::Document doc = mupdf::Document::open_bytes(
        make_envelope({file("n", "a.txt", "a")}, owner, QStringLiteral("Title"), note));
    int last_note = 0;
    int heading = 0;
    for (const CoverLine& line : cover_lines(doc)) {
        // Wrapping breaks between words, so each line of the note starts with "word". The title
        // and the file name were chosen not to match either prefix.
        if (line.text.startsWith(QStringLiteral("word")))
            last_note = std::max(last_note, line.y);
        if (line.text.startsWith(QStringLiteral("Files in")))
            heading = line.y;
    }
    EXPECT_LE(last_note, 280);
    // The heading moves down with the note. A gap of more than 11 points keeps it clear of the
    // note's last line.
    EXPECT_GT(heading, last_note + 11);
}

TEST_F(EnvelopeTest, CertificateEnvelopeOpensWithTheRecipientsKey)
{
    test::TestPki& pki = test::TestPki::shared();
    // The PKCS#12 file holds the recipient's private key, protected by "pw". Encrypting needs just
    // the certificate; the key comes in when the envelope is opened.
    const QString pfx = write_file(dir, QStringLiteral("alice.p12"), test::TestPki::pkcs12(pki.alice(), "pw"));
    CertificateProtection cert;
    cert.recipients = {pki.alice().cert};
    const QByteArray bytes = make_envelope({file("d", "deal.txt", "terms")}, cert);
    // The name of the public-key security handler can be found in the raw bytes because the
    // encryption dictionary itself is not encrypted.
    EXPECT_TRUE(bytes.contains("/Adobe.PubSec"));
    // Decryption yields an ordinary PDF, so MuPDF opens the result without a password and the
    // attachment can be read as usual.
    const DecryptedPdf plain = decrypt_with_pfx(bytes, pfx, QStringLiteral("pw"));
    const mupdf::Document doc = mupdf::Document::open_bytes(plain.plain);
    EXPECT_EQ(attachment_data(doc, QStringLiteral("deal.txt")), QByteArray("terms"));
}

// Files of a few megabytes, incompressible or not, come out byte for byte through other
// readers: with the password through qpdf and pdfdetach; for a certificate, the file key is
// worked out with openssl cms from the recipient's envelope, and qpdf decrypts with that key.
TEST_F(EnvelopeTest, LargerFilesComeOutWholeThroughOtherReaders)
{
    // Each tool is needed for some later step, so if one is missing the whole test is skipped, not
    // just the part that uses it.
    for (const char* tool : {"qpdf", "pdfdetach", "openssl"})
        if (!test::tool_available(QString::fromLatin1(tool)))
            GTEST_SKIP() << tool << " isn't installed";
    QByteArray noise(3 * 1024 * 1024 + 7, '\0');
    // A fixed seed gives the same noise on each run, so a failure can be repeated. Each byte is
    // the low eight bits of one generated number.
    QRandomGenerator rng(7);
    for (char& c : noise)
        c = char(rng.generate());
    // The sizes must differ, because the loop at the end tells the streams apart by size alone:
    // 3145735 bytes, 24 * 90000 = 2160000 bytes, and 0 bytes.
    const QList<std::pair<QString, QByteArray>> inputs{
        {QStringLiteral("noise.bin"), noise},
        {QStringLiteral("ledger.txt"), QByteArray("2026-03-05;Rent;1200.00\n").repeated(90000)},
        {QStringLiteral("empty.dat"), QByteArray()},
    };
    QStringList files;
    for (const auto& [name, data] : inputs)
        files << file(QStringLiteral("in"), name, data);
    // Saves all attachments of one PDF into a folder named after it, out-password or
    // out-certificate, so the two runs can't read each other's files. The password list is empty
    // for a PDF that needs none.
    const auto detached_match = [&](const QString& pdf, const QStringList& password) {
        const QString out = dir.filePath(QStringLiteral("out-") + QFileInfo(pdf).baseName());
        QDir().mkpath(out);
        QByteArray log;
        EXPECT_EQ(test::run_tool(QStringLiteral("pdfdetach"), password + QStringList{"-saveall", "-o", out, pdf}, &log), 0)
            << log.constData();
        // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not megabytes
        // of data.
        for (const auto& [name, data] : inputs)
            EXPECT_TRUE(test::read_file(QDir(out).filePath(name)) == data) << name.toStdString();
    };

    const QString password_pdf = dir.filePath(QStringLiteral("password.pdf"));
    // The tools need a file that stays on disk under its own name, so the function is called
    // directly instead of through the fixture's helper.
    security::make_envelope(password_pdf, files, open_password());
    QByteArray log;
    EXPECT_EQ(test::run_tool(QStringLiteral("qpdf"), {"--password=open sesame", "--check", password_pdf}, &log), 0)
        << log.constData();
    detached_match(password_pdf, {"-upw", "open sesame"});

    test::TestPki& pki = test::TestPki::shared();
    const QString cert_pdf = dir.filePath(QStringLiteral("certificate.pdf"));
    CertificateProtection cert;
    cert.recipients = {pki.alice().cert};
    security::make_envelope(cert_pdf, files, cert);
    QByteArray bytes = test::read_file(cert_pdf);
    QByteArray blob;
    {
        // Only the file's structure is read here; the key and the decryption come from elsewhere.
        const mupdf::Document raw = mupdf::Document::open_bytes(QByteArray(bytes).replace("/Encrypt ", "/EncrypX "));
        // Renaming the trailer's /Encrypt key makes MuPDF take the file as unencrypted, so it
        // hands out strings and streams as stored. The new name has the same length, which keeps
        // every offset in the cross-reference table valid. The one recipient has the first entry
        // in the array.
        blob = raw.trailer().get_path("EncrypX/CF/DefaultCryptFilter/Recipients").at(0).string_bytes();
    }
    ASSERT_FALSE(blob.isEmpty());
    const QString blob_path = write_file(dir, QStringLiteral("recipient.der"), blob);
    const QString key_path = write_file(dir, QStringLiteral("alice.key"), test::TestPki::pem_key(pki.alice().key));
    const QString cert_path =
        write_file(dir, QStringLiteral("alice.pem"), test::TestPki::pem_certificate(pki.alice().cert));
    const QString seed_path = dir.filePath(QStringLiteral("seed.bin"));
    // The recipient's entry is a CMS envelope in DER form. OpenSSL opens it with the private key
    // and writes out the seed from which the file key is derived.
    ASSERT_EQ(test::run_tool(QStringLiteral("openssl"), {"cms", "-decrypt", "-binary", "-inform", "DER", "-in",
                                                         blob_path, "-inkey", key_path, "-recip", cert_path, "-out",
                                                         seed_path}, &log), 0)
        << log.constData();
    // The file key is the SHA-256 of the seed's first 20 bytes followed by the recipient entry
    // exactly as stored. All 32 bytes of the digest serve as the AES-256 key. With more
    // recipients, each entry would have to be hashed in array order.
    const QByteArray key =
        QCryptographicHash::hash(test::read_file(seed_path).left(20) + blob, QCryptographicHash::Sha256);
    // Each attached file's stream, as stored, is decrypted by openssl enc and inflated here.
    // The recorded sizes, which are not encrypted, tell the files apart.
    const mupdf::Document raw = mupdf::Document::open_bytes(QByteArray(bytes).replace("/Encrypt ", "/EncrypX "));
    int found = 0;
    // Object 0 heads the list of free objects and is never a real one, so counting starts at 1.
    for (int num = 1; num < raw.xref_len(); ++num) {
        const mupdf::Obj obj = raw.object(num);
        if (!obj.is_stream() || !obj.get("Type").is_name("EmbeddedFile"))
            continue;
        const qint64 size = obj.get_path("Params/Size").to_int();
        // Size is the length before compression, so it can be matched against the input data. An
        // unknown size stops the test, since the iterator is used below.
        const auto input = std::find_if(inputs.begin(), inputs.end(), [&](const auto& in) { return in.second.size() == size; });
        ASSERT_NE(input, inputs.end()) << size;
        const QByteArray stored = obj.read_raw_stream();
        // The first 16 bytes of a stream encrypted with AES are its initialization vector and the
        // rest is ciphertext. The two are passed to openssl separately.
        const QString sealed = write_file(dir, QStringLiteral("sealed.bin"), stored.mid(16));
        const QString flate = dir.filePath(QStringLiteral("flate.bin"));
        // Key and vector are given as hex, so openssl derives nothing from a password. It also
        // removes the padding of the last block, which leaves the compressed data.
        ASSERT_EQ(test::run_tool(QStringLiteral("openssl"), {"enc", "-d", "-aes-256-cbc", "-K", key.toHex(), "-iv",
                                                             stored.left(16).toHex(), "-in", sealed, "-out", flate},
                                 &log), 0)
            << log.constData();
        // qUncompress expects the uncompressed length as four big-endian bytes ahead of the zlib
        // data. A PDF Flate stream doesn't have them, so they are put in front.
        QByteArray expected_size(4, '\0');
        qToBigEndian(quint32(size), expected_size.data());
        EXPECT_TRUE(qUncompress(expected_size + test::read_file(flate)) == input->second) << input->first.toStdString();
        ++found;
    }
    // Without this count the loop would also pass if it met no embedded files at all.
    EXPECT_EQ(found, 3);
}

TEST_F(EnvelopeTest, RefusesNoFilesIncompleteProtectionAndUnreadableFiles)
{
    const QString one = file("e", "a.txt", "a");
    // Each row has a single fault and is otherwise complete, so the message shows which check
    // refused it. A default Protection has no password, and a default CertificateProtection has no
    // recipients.
    const struct {
        QStringList files;
        AnyProtection protection;
        QString error;
    } cases[] = {
        {{}, open_password(), "Choose at least one file to put in the envelope."},
        {{one}, Protection{}, "Enter an open password, a permissions password, or both."},
        {{one}, CertificateProtection{}, "Add at least one recipient's certificate."},
    };
    for (const auto& c : cases) {
        try {
            make_envelope(c.files, c.protection);
            ADD_FAILURE() << "accepted: " << c.error.toStdString();
        } catch (const PdfError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
    // This path was never created, so the protection is fine and reading the file is what fails.
    EXPECT_THROW(make_envelope({dir.filePath(QStringLiteral("missing.txt"))}, open_password()), PdfError);

}

// A write that fails part way (here the process's file-size limit, as a full disk would) is
// reported with the target the user chose, not the temporary file beside it, and leaves
// nothing behind.
TEST_F(EnvelopeTest, WriteFailureNamesTheTargetAndLeavesNothing)
{
    QByteArray noise(512 * 1024, '\0');  // random, so compression can't bring it under the limit
    // fillRange writes 32-bit numbers: 524288 bytes / 4 = 131072 of them fill the buffer exactly.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const QString big = file("w", "big.bin", noise);
    const QString target = dir.filePath(QStringLiteral("w/envelope.pdf"));
    // Lowers the process's file-size limit for as long as it lives. The destructor puts it back
    // even when make_envelope throws, because the limit would otherwise hit every later write in
    // this test program.
    struct Limit {
        rlimit old{};
        void (*old_handler)(int) = nullptr;
        Limit()
        {
            getrlimit(RLIMIT_FSIZE, &old);
            // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write call fails with an error instead, and that is the case
            // under test.
            old_handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            // Just the soft limit changes. The hard limit stays as it was, so the old value can be
            // restored without special rights.
            small.rlim_cur = 64 * 1024;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~Limit()
        {
            // The limit goes back before the handler, so the small limit is never in force while
            // the signal could end the process.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, old_handler);
        }
    };
    try {
        // Created after big.bin is written, since that file is itself over the limit, and
        // destroyed on leaving the try block, before the handler below runs.
        const Limit limit;
        security::make_envelope(target, {big}, open_password());
        ADD_FAILURE() << "wrote past the limit";
    } catch (const PdfError& e) {
        // The text after the colon gives the reason and isn't compared; the part up to it must
        // carry the path the user chose.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Could not write %1: ").arg(target)))
            << e.message().toStdString();
    }
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("w"))).entryList(QDir::Files), QStringList{QStringLiteral("big.bin")});
}

TEST_F(EnvelopeTest, CoverShowsLettersItsFontLacksAndStopsWhenAsked)
{
    // Noto Sans has no Chinese or Japanese letters: they must still read, never as boxes.
    const QString name = file("c", QStringLiteral("\u5831\u544a\u66f8.txt"), "report");
    const QString note = QStringLiteral("\u4f1a\u8b70\u306e\u30e1\u30e2 for Zh\u0101ng");
    const QString target = dir.filePath(QStringLiteral("cjk.pdf"));
    test::write_file(dir, QStringLiteral("cjk.pdf"), make_envelope({name}, open_password(), ENVELOPE_TITLE, note));
    if (!test::tool_available(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext (poppler-utils) isn't installed";
    QByteArray text;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {"-upw", "open sesame", target, "-"}, &text), 0);
    const QString read = QString::fromUtf8(text);
    EXPECT_TRUE(read.contains(note)) << text.constData();
    EXPECT_TRUE(read.contains(QStringLiteral("\u5831\u544a\u66f8.txt"))) << text.constData();
    QByteArray fonts;
    test::run_tool(QStringLiteral("pdffonts"), {"-upw", "open sesame", target}, &fonts);
    // Matches the encoding and embedded columns of pdffonts. Two rows are expected: one font for
    // the Latin letters and another for the Chinese and Japanese ones.
    EXPECT_EQ(fonts.count("Identity-H       yes"), 2) << fonts.constData();  // both embedded
    EXPECT_LT(QFileInfo(target).size(), 200000);  // cut to the letters used: the CJK font is megabytes

    // The progress callback counts the files and can stop the work.
    QList<int> seen;
    const QString other = file("c", QStringLiteral("b.txt"), "b");
    // The callback returns true at 0 of 2 and the first file goes in. At 1 of 2 it returns false,
    // which ends the work with Canceled before the second file, so four numbers are recorded.
    EXPECT_THROW(make_envelope({name, other}, open_password(), ENVELOPE_TITLE, {}, QDateTime::currentDateTime(),
                               [&](int done, int total, const QString&) {
                                   seen << done << total;
                                   return done < 1;
                               }),
                 Canceled);
    EXPECT_EQ(seen, (QList<int>{0, 2, 1, 2}));
    // The half-written file beside the target is gone.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".~vivuruzoriz-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// Title, note and names in any script are drawn by installed fonts that have their letters,
// embedded with their Unicode maps; a letter no font has stops the envelope before it is
// written.
TEST_F(EnvelopeTest, CoverDrawsEveryScriptAndRefusesLettersNoFontHas)
{
    // Cyrillic, Greek, Latin with strokes and accents, then Japanese. The Japanese letters stand
    // last so that the ink check below can look for them at the right end of the title.
    const QString typed = QStringLiteral("Привет Ωmega Łódź 日本");
    if (!undrawable(typed, face(QStringLiteral("Noto Sans"))).isEmpty())
        GTEST_SKIP() << "no installed font draws some of " << typed.toStdString();
    if (!test::tool_available(QStringLiteral("pdftotext")) || !test::tool_available(QStringLiteral("pdftoppm")))
        GTEST_SKIP() << "poppler-utils aren't installed";
    const QString name = file("s", typed + QStringLiteral(".txt"), "x");
    const QString target = dir.filePath(QStringLiteral("scripts.pdf"));
    security::make_envelope(target, {name}, open_password(), typed, typed, QDateTime::currentDateTime(), {});

    QByteArray text;
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftotext"), {"-upw", "open sesame", target, "-"}, &text), 0);
    EXPECT_EQ(QString::fromUtf8(text).count(typed), 3) << text.constData();  // title, note, file name
    QByteArray fonts;
    test::run_tool(QStringLiteral("pdffonts"), {"-upw", "open sesame", target}, &fonts);
    // pdffonts starts with two heading rows, which are dropped here.
    const QList<QByteArray> rows = fonts.split('\n').mid(2);
    int embedded = 0;
    for (const QByteArray& row : rows)
        if (!row.trimmed().isEmpty()) {
            ++embedded;
            // Embedded, cut down and named as a subset, with its Unicode map.
            EXPECT_TRUE(QString::fromLatin1(row).contains(QRegularExpression("^[A-Z]{6}\\+\\S+.*\\byes\\s+yes\\s+yes\\b")))
                << row.constData();
        }
    // One row for the Latin, Greek and Cyrillic letters and at least one more for the Japanese.
    // The exact number may depend on which fonts are installed.
    EXPECT_GE(embedded, 2) << fonts.constData();
    EXPECT_LT(QFileInfo(target).size(), 200000);  // subsets: the Japanese font alone is megabytes

    // The title's band drawn by poppler has ink past the Latin, Greek and Cyrillic letters:
    // the Japanese ones.
    QByteArray ppm;
    // At 72 dots per inch one pixel is one point, so cover coordinates serve directly as pixels.
    // The strip covers rows 70 to 101 across the full width, around the title's baseline at 96.
    ASSERT_EQ(test::run_tool(QStringLiteral("pdftoppm"), {"-upw", "open sesame", "-r", "72", "-f", "1", "-l", "1",
                                                          "-x", "0", "-y", "70", "-W", "612", "-H", "32", target},
                             &ppm),
              0);
    const mupdf::RgbPixels px = test::read_ppm(ppm);
    ASSERT_GT(px.width, 0);
    int rightmost = -1;
    // Looks for the rightmost dark pixel by its red value, the first of three bytes. Rows are
    // stepped by the stride, not by width times three.
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x)
            if (uchar(px.samples[y * px.stride + x * 3]) < 100)
                rightmost = std::max(rightmost, x);
    // Where the Japanese letters should begin: the left margin plus the width of everything before
    // them at the title's size of 24. Two full-width letters add about 48 points, so ink 20 points
    // further on can't come from the earlier text.
    const double before = 72 + face(QStringLiteral("Noto Sans")).width(QStringLiteral("Привет Ωmega Łódź "), 24);
    EXPECT_GT(rightmost, before + 20);

    // A letter no font has: told which, and nothing is written.
    const QString unknown = QString::fromUcs4(U"\U0010FFFD");
    // The code point above is in a private use area, so no ordinary font has a letter for it.
    const QString refused = dir.filePath(QStringLiteral("refused.pdf"));
    try {
        security::make_envelope(refused, {name}, open_password(), QStringLiteral("Title ") + unknown, {},
                                QDateTime::currentDateTime(), {});
        ADD_FAILURE() << "a letter no font has was drawn";
    } catch (const MissingCharacters& e) {
        // The exception carries just the letters that can't be drawn, not the whole title, so they
        // can be shown to the user.
        EXPECT_EQ(e.characters(), unknown);
    }
    EXPECT_FALSE(QFileInfo::exists(refused));
}

TEST(EnvelopeTextTest, DatesAndSizes)
{
    // The hour has no leading zero but the minutes keep theirs. The second case checks that half
    // past midnight is 12:30 AM and not 0:30.
    EXPECT_EQ(envelope_date(QDateTime(QDate(2026, 3, 5), QTime(9, 7))), QStringLiteral("March 5, 2026 at 9:07 AM"));
    EXPECT_EQ(envelope_date(QDateTime(QDate(2026, 12, 25), QTime(0, 30))),
              QStringLiteral("December 25, 2026 at 12:30 AM"));
    // Below 1048576 bytes the size is in whole KB, with halves going to the even number: 0.5 gives
    // 0 and 1.5 gives 2. The unit is chosen before rounding, so 1048575 bytes show as 1024 KB and
    // not 1.0 MB. The last value is just over 5.1 MB.
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 KB"}, {512, "0 KB"}, {1536, "2 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {5 * 1048576 + 104858, "5.1 MB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(envelope_size(bytes), QString::fromLatin1(text)) << bytes;
    EXPECT_EQ(grouped_number(1234567), QStringLiteral("1,234,567"));
    EXPECT_EQ(grouped_number(999), QStringLiteral("999"));
}

}  // namespace
