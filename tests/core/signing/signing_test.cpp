/*
 * Tests signing and validating PDFs from end to end. A typical test writes a small PDF and Alice's
 * Digital ID into a temporary folder, calls sign_pdf, then inspects the result in several ways:
 * raw bytes, the parsed CMS, the reopened document, a rendered page, validate_signatures and,
 * where installed, pdfsig. Files are signed by appending, so many checks compare the start of the
 * result with the original bytes. The refusal tests sign onto a file with known content and expect
 * it to be unchanged afterwards.
 */
#include "core/signing/digital.h"

#include "core/base/errors.h"
#include "core/mupdf/document.h"
#include "core/mupdf/render.h"
#include "pdf_builder.h"
#include "signing_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/cms.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using test::TestPki;

namespace {

// A page with three widgets: text fields "Signature1", "Signature3" and "Name".
QByteArray form_pdf(const QByteArray& extra_field = {})
{
    // Objects are numbered by their place in the list below, starting at 1, so an extra field
    // added at the end becomes object 7. Adding another object before it would break this
    // reference.
    const QByteArray extra_ref = extra_field.isEmpty() ? QByteArray() : QByteArray(" 7 0 R");
    QList<QByteArray> objs{
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R 6 0 R" + extra_ref + "] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R 6 0 R" + extra_ref + "] >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Signature1) /Rect [72 700 200 720] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Signature3) /Rect [72 660 200 680] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [72 620 200 640] /P 3 0 R >>",
    };
    if (!extra_field.isEmpty())
        objs << extra_field;
    return test::pdf_from_objects(objs);
}

// The marker text makes a call that wrongly succeeds show up as a clear mismatch in the
// comparisons.
QString message_of(const std::function<void()>& f)
{
    try {
        f();
    } catch (const PdfError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// The signature value of the first signature dictionary in a file.
QByteArray first_cms(const QByteArray& file)
{
    // Matches a hex string after /Contents, so a page's reference such as "/Contents 5 0 R" is
    // passed over. Latin-1 turns each byte into one character, so binary streams in the file do no
    // harm.
    static const QRegularExpression contents(QStringLiteral("/Contents\\s*<([0-9a-fA-F]+)>"));
    const QRegularExpressionMatch m = contents.match(QString::fromLatin1(file));
    return QByteArray::fromHex(m.captured(1).toLatin1());
}

// Hidden files are included so that a leftover temporary file whose name starts with a dot is seen
// too.
QStringList files_in(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

TEST(SignPdf, AppendsASignatureThatPdfsigAndWeAccept)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QByteArray original = test::numbered_pdf(2);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), original);
    const QString target = dir.filePath(QStringLiteral("out.pdf"));
    SignOptions options;
    options.reason = QStringLiteral("I approve");
    options.location = QStringLiteral("Lisbon");
    // PDF dates carry whole seconds, so the signing time may lie slightly before the real moment.
    // Two seconds of slack here and at the upper bound absorb that.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    EXPECT_EQ(sign_pdf(source, target, *provider, 0, QRectF(72, 72, 200, 60), options), target);

    const QByteArray signed_file = test::read_file(target);
    // Signing appends an incremental update. If the original bytes were rewritten, signatures
    // already in a file would break.
    EXPECT_TRUE(signed_file.startsWith(original));
    EXPECT_EQ(test::read_file(source), original);
    // These searches rely on the compact form the writer uses, with no space between key and
    // value.
    EXPECT_TRUE(signed_file.contains("/SubFilter/ETSI.CAdES.detached"));
    EXPECT_TRUE(signed_file.contains("/Reason(I approve)"));
    // Later form filling stays open: no field lock rides along with the signature.
    EXPECT_FALSE(signed_file.contains("/FieldMDP"));
    EXPECT_FALSE(signed_file.contains("/Lock"));

    // CAdES: signing-certificate-v2 present, the time only in /M.
    const QByteArray cms_der = first_cms(signed_file);
    const auto* p = reinterpret_cast<const unsigned char*>(cms_der.constData());
    // Reads one DER object from the front and ignores what follows, so padding after the signature
    // in /Contents doesn't matter.
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, long(cms_der.size()));
    ASSERT_NE(cms, nullptr);
    // A get0 call hands out a pointer owned by cms, so si must not be used after the free below.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    // The lookup returns an index, or a negative number when the attribute is absent. So "less
    // than 0" means no signing time among the signed attributes, and "at least 0" that the other
    // one is there.
    EXPECT_LT(CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1), 0);
    EXPECT_GE(CMS_signed_get_attr_by_NID(si, NID_id_smime_aa_signingCertificateV2, -1), 0);
    CMS_ContentInfo_free(cms);

    // Without a trust store the signature can still be proven intact, but nobody vouches for the
    // signer, hence VALID_UNTRUSTED.
    const QList<SignatureStatus> untrusted = validate_signatures(target);
    ASSERT_EQ(untrusted.size(), 1);
    const SignatureStatus& s = untrusted[0];
    EXPECT_EQ(s.field_name, QStringLiteral("Signature1"));
    EXPECT_EQ(s.signer, QStringLiteral("Alice Signer"));
    EXPECT_TRUE(s.intact);
    EXPECT_FALSE(s.trusted);
    EXPECT_TRUE(s.covers_whole_file);
    EXPECT_FALSE(s.timestamped);
    EXPECT_EQ(s.changes_after, QString());
    EXPECT_EQ(s.certified, QString());
    ASSERT_TRUE(s.signing_time);
    EXPECT_GE(*s.signing_time, before);
    EXPECT_LE(*s.signing_time, QDateTime::currentDateTimeUtc().addSecs(2));
    EXPECT_EQ(s.verdict, Verdict::VALID_UNTRUSTED);
    EXPECT_EQ(s.summary, QStringLiteral(
        "Signature intact and not changed since signing, but the signer isn't in your trusted certificates."));

    // The same file with the test root trusted. Nothing but the store differs, so the change of
    // verdict comes from trust alone.
    const test::RootStore trust;
    const QList<SignatureStatus> trusted = validate_signatures(target, &trust);
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(trusted[0].verdict, Verdict::VALID);
    EXPECT_EQ(trusted[0].summary, QStringLiteral("Valid: signed by a trusted certificate. Not changed since signing."));

    // Comes last because a skip ends the test: by now the checks that don't need pdfsig have run.
    if (const auto report = test::pdfsig_report(target)) {
        EXPECT_TRUE(report->contains(QStringLiteral("Signature Validation: Signature is Valid."))) << report->toStdString();
        EXPECT_TRUE(report->contains(QStringLiteral("Total document signed")));
    } else {
        GTEST_SKIP() << "pdfsig is not installed; it checks the signature again";
    }
}

TEST(SignPdf, AFlippedByteInTheSignedRangeMakesItInvalid)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), test::numbered_pdf(1));
    const QString target = sign_pdf(source, dir.filePath(QStringLiteral("out.pdf")), *provider, 0, QRectF(72, 72, 200, 60));
    QByteArray bytes = test::read_file(target);
    // Finds the page text in the original part of the file, where it is stored uncompressed. If
    // the builder compressed its streams, indexOf would give -1 and the assertion below would stop
    // the test.
    const qsizetype at = bytes.indexOf("Page 1");
    ASSERT_GT(at, 0);
    // One byte is swapped for another, so offsets and lengths stay right and the file still opens.
    // The damage shows in the digest alone.
    bytes[at] = 'X';
    const QString broken = test::write_file(dir, QStringLiteral("broken.pdf"), bytes);

    const test::RootStore trust;
    const QList<SignatureStatus> statuses = validate_signatures(broken, &trust);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_FALSE(statuses[0].intact);
    EXPECT_EQ(statuses[0].verdict, Verdict::INVALID);
    EXPECT_EQ(statuses[0].summary,
              QStringLiteral("INVALID: the signed content has been altered, or the signature is damaged."));
    if (const auto report = test::pdfsig_report(broken)) {
        EXPECT_FALSE(report->contains(QStringLiteral("Signature is Valid"))) << report->toStdString();
    } else {
        GTEST_SKIP() << "pdfsig is not installed; it checks the signature again";
    }
}

TEST(SignPdf, PicksTheFirstFreeFieldNameAndSignsInPlace)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QByteArray original = form_pdf();
    const QString path = test::write_file(dir, QStringLiteral("form.pdf"), original);
    // Source and target are the same path, so the file has to be read completely before it is
    // replaced.
    EXPECT_EQ(sign_pdf(path, path, *provider, 0, QRectF(300, 72, 150, 50)), path);

    EXPECT_TRUE(test::read_file(path).startsWith(original));
    const QList<SignatureStatus> statuses = validate_signatures(path);
    ASSERT_EQ(statuses.size(), 1);
    // Signature1 and Signature3 are taken by text fields, so the first free name is Signature2. A
    // field of another type blocks a name too, and the gap is used before Signature4.
    EXPECT_EQ(statuses[0].field_name, QStringLiteral("Signature2"));
    EXPECT_TRUE(statuses[0].intact);
    // Nothing is left behind beside the file.
    EXPECT_EQ(files_in(dir), (QStringList{QStringLiteral("alice.p12"), QStringLiteral("form.pdf")}));
}

TEST(SignPdf, PlacesTheBoxFromUnrotatedPageCoordinates)
{
    // The visible box runs down from its top edge; rotation does not change the mapping.
    struct Case {
        QRectF visible;
        // Measured from the top left corner of the visible box, with y growing downwards.
        QRectF rect;
        // In PDF coordinates, with y growing upwards. QRectF's top left therefore holds the lower
        // left corner of the box.
        QRectF expected;
    };
    // Worked through for the second case: left is 10 + 72 = 82 and right 82 + 200 = 282. The upper
    // edge is 780 - 72 = 708 and the lower one 708 - 60 = 648. In the first case the box starts at
    // 0 and ends at 792, giving 720 and 660.
    const Case cases[] = {
        {QRectF(0, 0, 612, 792), QRectF(72, 72, 200, 60), QRectF(QPointF(72, 660), QPointF(272, 720))},
        {QRectF(QPointF(10, 20), QPointF(600, 780)), QRectF(72, 72, 200, 60), QRectF(QPointF(82, 648), QPointF(282, 708))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::pdf_box(c.visible, c.rect), c.expected);

    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("rot.pdf"), test::text_pdf({{.rotate = 90}, {.rotate = 90}}));
    const QString visible = sign_pdf(source, dir.filePath(QStringLiteral("a.pdf")), *provider, 1, QRectF(72, 72, 200, 60));
    const QString invisible = sign_pdf(source, dir.filePath(QStringLiteral("b.pdf")), *provider, 0, std::nullopt);

    // The new widget is the last entry in /Annots, since signing adds it at the end. The numbers
    // are copied into the QRectF before doc closes.
    const auto widget_rect = [](const QString& path, int page) {
        mupdf::Document doc = mupdf::Document::open_file(path);
        const mupdf::Obj annots = doc.page_object(page).get("Annots");
        const mupdf::Obj r = annots.at(annots.len() - 1).get("Rect");
        return QRectF(QPointF(r.at(0).to_real(), r.at(1).to_real()), QPointF(r.at(2).to_real(), r.at(3).to_real()));
    };
    // The page is turned by 90 degrees, yet the rectangle equals that of the first case above.
    EXPECT_EQ(widget_rect(visible, 1), QRectF(QPointF(72, 660), QPointF(272, 720)));
    {
        // The text is turned with the page so that it reads upright.
        mupdf::Document doc = mupdf::Document::open_file(visible);
        const mupdf::Obj annots = doc.page_object(1).get("Annots");
        const mupdf::Obj widget = annots.at(annots.len() - 1);
        EXPECT_EQ(widget.get("MK").get("R").to_int(), 90);
        const mupdf::Obj m = widget.get("AP").get("N").get("Matrix");
        ASSERT_EQ(m.len(), 6);
        // Maps (x, y) to (-y, x), a quarter turn counterclockwise that cancels the page's
        // clockwise /Rotate. No shift is needed, because a viewer fits the transformed appearance
        // box into /Rect.
        const double expected[6] = {0, 1, -1, 0, 0, 0};
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(m.at(i).to_real(), expected[i], 1e-6);
        const mupdf::Obj bbox = widget.get("AP").get("N").get("BBox");
        // Width and height are swapped against the 200 x 60 box on the page: the appearance is
        // drawn 60 wide and 200 high, and the matrix turns it back to 200 x 60.
        EXPECT_EQ(bbox.at(2).to_real(), 60);
        EXPECT_EQ(bbox.at(3).to_real(), 200);
    }
    // An invisible signature still has a widget on the page, with a rectangle of zero size.
    EXPECT_EQ(widget_rect(invisible, 0), QRectF(QPointF(0, 0), QPointF(0, 0)));
    EXPECT_TRUE(validate_signatures(invisible).value(0).intact);
}

TEST(SignPdf, RefusesBadRequestsAndLeavesTheTargetAlone)
{
    TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), test::numbered_pdf(1));
    const QString target = test::write_file(dir, QStringLiteral("target.pdf"), "previous content");
    const QRectF box(72, 72, 100, 40);

    // Issues a certificate with the given flaw and wraps it in a provider. The name also becomes
    // the file name, so two providers in this test must not share one.
    const auto provider_for = [&](const QString& name, const test::IssueOptions& o) {
        const test::Identity id = pki.issue(name, o);
        return Pkcs12Provider(test::write_file(dir, name + QStringLiteral(".p12"), TestPki::pkcs12(id, QStringLiteral("pw"))),
                              QStringLiteral("pw"));
    };
    // The days count from today, so this certificate ran out 30 days ago and the next one starts
    // in 30 days, whenever the test runs.
    const Pkcs12Provider expired = provider_for(QStringLiteral("Old"), {.valid_from_days = -400, .valid_to_days = -30});
    const Pkcs12Provider future = provider_for(QStringLiteral("Future"), {.valid_from_days = 30, .valid_to_days = 400});
    const Pkcs12Provider no_signing = provider_for(QStringLiteral("Crypt"), {.signing_usage = false});

    mupdf::Document plain = mupdf::Document::open_file(source);
    mupdf::WriteOptions enc;
    enc.encryption = mupdf::WriteOptions::Encryption::Aes256;
    enc.owner_password = QStringLiteral("owner");
    // With a user password set, the file can't be read without one, and sign_pdf isn't given any.
    enc.user_password = QStringLiteral("user");
    const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
    plain.save(locked, enc);
    QByteArray damaged_bytes = test::numbered_pdf(1);
    // Puts a 9 in front of the cross-reference offset, so that 612 would become 9612. The offset
    // no longer leads to the table and the file has to be repaired on opening.
    damaged_bytes.replace("startxref\n", "startxref\n9");
    const QString damaged = test::write_file(dir, QStringLiteral("damaged.pdf"), damaged_bytes);
    SignOptions bogus;
    bogus.certify = QStringLiteral("bogus");

    struct Case {
        std::function<void()> sign;
        QString message;  // the whole sentence, or its start when it ends with ": "
    };
    // Each entry has one thing wrong and is otherwise valid, so the message can't come from
    // another check. Page 1 is out of range because pages count from 0 and the file has a single
    // one.
    const Case cases[] = {
        {[&] { sign_pdf(locked, target, *provider, 0, box); },
         QStringLiteral("Password-protected PDFs can't be signed yet. Save an unprotected copy first.")},
        {[&] { sign_pdf(source, target, *provider, 1, box); }, QStringLiteral("Page out of range.")},
        {[&] { sign_pdf(source, target, *provider, 0, box, bogus); }, QStringLiteral("Unknown certification level 'bogus'.")},
        {[&] { sign_pdf(source, target, expired, 0, box); }, QStringLiteral("The signing certificate expired on ")},
        {[&] { sign_pdf(source, target, future, 0, box); }, QStringLiteral("The signing certificate isn't valid before ")},
        {[&] { sign_pdf(source, target, no_signing, 0, box); },
         QStringLiteral("The certificate isn't meant for signing (its key usage doesn't allow it).")},
        {[&] { sign_pdf(damaged, target, *provider, 0, box); },
         QStringLiteral("This PDF is damaged and had to be repaired to open, so it can't be signed as it is. "
                        "Save a copy first and sign the copy.")},
    };
    for (const Case& c : cases) {
        const QString got = message_of(c.sign);
        // The two date messages end in a space here because the date that follows depends on the
        // day of the run, so their start is compared.
        if (c.message.endsWith(QLatin1Char(' ')))
            EXPECT_TRUE(got.startsWith(c.message)) << got.toStdString();
        else
            EXPECT_EQ(got, c.message);
        // Checked after each case, as they all share this target and a later one could hide which
        // call changed it.
        EXPECT_EQ(test::read_file(target), QByteArray("previous content"));
    }
    // Temporary files carry this mark in their names, so an empty list means that the refused
    // calls cleaned up after themselves.
    EXPECT_EQ(files_in(dir).filter(QStringLiteral(".~vivuruzoriz-")), QStringList());
}

TEST(Certify, WritesDocMdpAndRefusesAnAlreadySignedFile)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    // An empty signature field does not make the file signed.
    const QString source = test::write_file(
        dir, QStringLiteral("in.pdf"),
        form_pdf("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Empty) /Rect [300 700 400 720] /P 3 0 R >>"));
    SignOptions certify;
    // "forms" is the level that allows form filling and signing, written to the file as P 2 and
    // read back by validation as "forms".
    certify.certify = QStringLiteral("forms");
    // No rectangle is given, so a certification can be invisible.
    const QString certified = sign_pdf(source, dir.filePath(QStringLiteral("c.pdf")), *provider, 0, std::nullopt, certify);

    mupdf::Document doc = mupdf::Document::open_file(certified);
    // Goes from the catalog's permissions to the certifying signature, then through its first
    // reference to the transform parameters that hold the level.
    EXPECT_EQ(doc.catalog().get("Perms").get("DocMDP").get("Reference").at(0).get("TransformParams").get("P").to_int(), 2);
    doc.close();

    const test::RootStore trust;
    const QList<SignatureStatus> statuses = validate_signatures(certified, &trust);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].certified, QStringLiteral("forms"));
    EXPECT_EQ(statuses[0].summary,
              QStringLiteral("Certified (form filling and signing allowed). Valid: signed by a trusted certificate. "
                             "Not changed since signing."));
    if (const auto report = test::pdfsig_report(certified)) {
        EXPECT_TRUE(report->contains(QStringLiteral("Signature is Valid"))) << report->toStdString();
    }

    // An ordinary signature on the same source. That file is still unsigned, since the certified
    // copy went to another path.
    const QString signed_once = sign_pdf(source, dir.filePath(QStringLiteral("s.pdf")), *provider, 0, QRectF(72, 72, 90, 30));
    EXPECT_EQ(message_of([&] { sign_pdf(signed_once, dir.filePath(QStringLiteral("x.pdf")), *provider, 0, std::nullopt, certify); }),
              QStringLiteral("This document is already signed. A certification must be the first signature."));
    // The refusal comes before the target is created, so not even an empty file is left.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.pdf"))));
}

TEST(SignPdf, DrawsTheSignaturePictureBehindTheText)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QByteArray original = test::numbered_pdf(1);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), original);
    SignOptions options;
    // A 2 x 2 red PNG.
    options.signature_image = QByteArray::fromHex(
        "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a730000001049444154789c63f8cfc000440c100a"
        "001fee03fd8b5f14d40000000049454e44ae426082");
    const QString with_picture = sign_pdf(source, dir.filePath(QStringLiteral("p.pdf")), *provider, 0, QRectF(72, 72, 200, 60), options);
    // Cuts off the original bytes, so the search covers just what signing added.
    const QByteArray update = test::read_file(with_picture).mid(original.size());
    EXPECT_TRUE(update.contains("/Subtype/Image")) << "no picture in the signature's appearance";
    EXPECT_TRUE(validate_signatures(with_picture).value(0).intact);

    // The square picture fills the box's height less 2 points above and below, against
    // the left edge 2 points in: 56 x 56 points from (74, 74). Rendered at 4 pixels a point.
    const mupdf::RgbPixels pixels = mupdf::render_page(mupdf::Document::open_file(with_picture), 0, 4.0);
    // Starts with the bounds inside out, so the first red pixel sets all four. If no red is found
    // they stay at width, -1, height and -1, and the checks below fail.
    int left = pixels.width, right = -1, top = pixels.height, bottom = -1;
    for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
            // Rows are found by stride, since a row may take more bytes than width * 3.
            const auto* p = reinterpret_cast<const unsigned char*>(pixels.samples.constData()) + y * pixels.stride + x * 3;
            // Limits instead of exact red, so that small colour shifts from rendering are
            // tolerated while dark text and white paper are not counted.
            if (p[0] > 200 && p[1] < 60 && p[2] < 60) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Half a point of tolerance is two pixels at this scale, enough for soft edges.
    EXPECT_NEAR(left / 4.0, 74.0, 0.5);
    // right is the last red pixel itself, so its far edge is one further. With 74 + 56 = 130
    // points, the last pixel is 519 and (519 + 1) / 4 gives 130.
    EXPECT_NEAR((right + 1) / 4.0, 130.0, 0.5);
    // Pixel rows count down from the top of the page, as the rectangle given to sign_pdf does, so
    // the values compare without flipping.
    EXPECT_NEAR(top / 4.0, 74.0, 0.5);
    EXPECT_NEAR((bottom + 1) / 4.0, 130.0, 0.5);

    // A picture that can't be decoded is reported in our words, before anything is written.
    options.signature_image = QByteArray("not a picture");
    const QString target = test::write_file(dir, QStringLiteral("t.pdf"), "previous");
    const QString message = message_of([&] { sign_pdf(source, target, *provider, 0, QRectF(72, 72, 200, 60), options); });
    EXPECT_EQ(message, QStringLiteral("That picture couldn't be read: the file is damaged or isn't in a form this "
                                      "program can read"));
    // The old content is still there, so the picture was refused before the target was replaced.
    EXPECT_EQ(test::read_file(target), QByteArray("previous"));
    EXPECT_EQ(files_in(dir).filter(QStringLiteral(".~vivuruzoriz-")), QStringList());
}
