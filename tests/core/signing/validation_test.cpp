/*
 * Signs small PDFs, changes them in a controlled way and checks what validate_signatures reports
 * about the result. Some changes are appended as incremental updates, which leave the signed bytes
 * in place and are judged by what they touch; others overwrite bytes in place and damage the
 * signature itself. Signatures come from the program's own sign_pdf, from mutool or from a CMS
 * built directly with OpenSSL, and pdfsig and qpdf give a second opinion where installed. The root
 * store passed to the validation decides between VALID and VALID_UNTRUSTED. Test files share one
 * temporary directory per test, so looping tests number their outputs.
 */
#include "core/signing/digital.h"

#include "core/base/errors.h"
#include "core/mupdf/content_objects.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"
#include "producers.h"
#include "signing_fixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::signing;
using test::TestPki;

namespace {

// A page with a text field "Name" and some text.
QByteArray fillable_pdf()
{
    // Objects are numbered by their place in the list, starting at 1. The update helper relies on
    // this: object 4 is the text field and object 5 the page content. The stream length of 8
    // counts "0 0 m S" and one line break.
    return test::pdf_from_objects({
        "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] /Contents 5 0 R >>",
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [72 620 200 640] /P 3 0 R >>",
        "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream",
    });
}

// The kinds of update a signed file may receive. The first three should show up in changes_after;
// validation data should not be reported as a change at all.
enum class Later { FillForm, AddComment, ChangeContent, AddValidationData };

// One incremental update after signing, of the given kind, written to a new file.
QString update_after_signing(const QString& path, Later kind, const QString& out)
{
    mupdf::Document doc = mupdf::Document::open_file(path);
    switch (kind) {
    case Later::FillForm:
        doc.object(4).put_text("V", QStringLiteral("Bob"));
        break;
    case Later::AddComment: {
        mupdf::Obj note = doc.new_dict();
        note.put_name("Type", "Annot");
        note.put_name("Subtype", "Text");
        // The note borrows the field's rectangle, which saves building a new array; its position
        // has no bearing on the verdict.
        note.put("Rect", doc.object(4).get("Rect"));
        note.put_text("Contents", QStringLiteral("Looks good"));
        // The note must be both added as an object and listed in the page's annotations, or it
        // would be an unreferenced object rather than a comment.
        doc.page_annots(0).push(doc.add_object(note));
        break;
    }
    case Later::ChangeContent:
        // Replaces what the page draws, a change no certification level in these tests permits.
        doc.update_stream(doc.object(5), "1 0 0 RG 0 0 m 100 100 l S\n");
        break;
    case Later::AddValidationData: {
        mupdf::Obj dss = doc.new_dict();
        // An empty certificate list is enough here: the case is about the catalog gaining a DSS
        // entry, not about the data inside it.
        dss.put("Certs", doc.new_array());
        doc.catalog().put("DSS", doc.add_object(dss));
        break;
    }
    }
    mupdf::WriteOptions incremental;
    // Without this the save would rewrite the file and shift the signed bytes, so every case would
    // end as a broken signature instead of a later change.
    incremental.incremental = true;
    doc.save(out, incremental);
    return out;
}

}  // namespace

// Each case signs the form afresh, applies one update and compares the verdict. The same update
// can come out differently: a comment is fine on a plain signature and under "comments", but gives
// MODIFIED under "forms". An empty certify value makes an ordinary signature without a
// certification sentence in its summary.
TEST(ValidateSignatures, JudgesLaterUpdatesByWhatTheyChangedAndTheCertification)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("form.pdf"), fillable_pdf());
    const test::RootStore trust;

    struct Case {
        QString certify;
        Later later;
        QString changes_after;
        Verdict verdict;
        QString summary;
    };
    const Case cases[] = {
        {{}, Later::FillForm, QStringLiteral("form filling"), Verdict::VALID,
         QStringLiteral("Valid: signed by a trusted certificate. Later changes (form filling) are allowed by the signer.")},
        {{}, Later::AddComment, QStringLiteral("annotations"), Verdict::VALID,
         QStringLiteral("Valid: signed by a trusted certificate. Later changes (annotations) are allowed by the signer.")},
        {{}, Later::ChangeContent, QStringLiteral("other changes"), Verdict::MODIFIED,
         QStringLiteral("Signature intact, but the document was changed after signing in ways the signer didn't allow.")},
        {{}, Later::AddValidationData, QString(), Verdict::VALID,
         QStringLiteral("Valid: signed by a trusted certificate. Not changed since signing.")},
        {QStringLiteral("forms"), Later::FillForm, QStringLiteral("form filling"), Verdict::VALID,
         QStringLiteral("Certified (form filling and signing allowed). Valid: signed by a trusted certificate. "
                        "Later changes (form filling) are allowed by the signer.")},
        {QStringLiteral("forms"), Later::AddComment, QStringLiteral("annotations"), Verdict::MODIFIED,
         QStringLiteral("Certified (form filling and signing allowed). Signature intact, but the document was changed "
                        "after signing in ways the signer didn't allow.")},
        {QStringLiteral("comments"), Later::AddComment, QStringLiteral("annotations"), Verdict::VALID,
         QStringLiteral("Certified (form filling, signing and comments allowed). Valid: signed by a trusted certificate. "
                        "Later changes (annotations) are allowed by the signer.")},
        {QStringLiteral("none"), Later::FillForm, QStringLiteral("form filling"), Verdict::MODIFIED,
         QStringLiteral("Certified (no changes allowed). Signature intact, but the document was changed after signing "
                        "in ways the signer didn't allow.")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        SignOptions options;
        options.certify = c.certify;
        const QString signed_path = sign_pdf(source, dir.filePath(QStringLiteral("s%1.pdf").arg(n)), *provider, 0,
                                             QRectF(300, 100, 120, 40), options);
        // The counter moves on only here, after the signed file has used it, so s0.pdf and l0.pdf
        // belong to the same case.
        const QString later = update_after_signing(signed_path, c.later, dir.filePath(QStringLiteral("l%1.pdf").arg(n++)));
        const QList<SignatureStatus> statuses = validate_signatures(later, &trust);
        // An ASSERT, since the lines below index the first entry and would read past an empty
        // list.
        ASSERT_EQ(statuses.size(), 1);
        // Intact speaks only of the signed bytes, so it holds even where the verdict is MODIFIED.
        // In the same way covers_whole_file is false for validation data, although its summary
        // says nothing changed since signing.
        EXPECT_TRUE(statuses[0].intact);
        EXPECT_FALSE(statuses[0].covers_whole_file);
        EXPECT_EQ(statuses[0].changes_after, c.changes_after);
        EXPECT_EQ(statuses[0].verdict, c.verdict);
        EXPECT_EQ(statuses[0].summary, c.summary);
    }
}

namespace {

// Field flags by full name, as qpdf reads them; empty when qpdf is missing.
QMap<QString, int> qpdf_field_flags(const QString& path)
{
    QMap<QString, int> flags;
    QByteArray out;
    // Any nonzero exit also gives an empty map, and qpdf uses one for mere warnings. Callers must
    // take an empty map as "no answer", not as "no fields".
    if (!test::tool_available(QStringLiteral("qpdf")) ||
        test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=acroform"), path},
                       &out) != 0)
        return flags;
    for (const QJsonValue& f : QJsonDocument::fromJson(out)["acroform"]["fields"].toArray())
        flags.insert(f["fullname"].toString(), f["fieldflags"].toInt());
    return flags;
}

// Another program's fill: an update appended by hand whose only change is the field's /V,
// with a classic cross-reference section pointing back at the file's last one.
QString fill_by_hand(const QString& path, const QString& field_name, const QString& value, const QString& out)
{
    QByteArray file = test::read_file(path);
    QByteArray object;
    int num = 0;
    int size = 0;
    {
        // This document is only a means of getting the field's new text: it is changed in memory,
        // printed and dropped without saving. The bytes appended below are put together by hand.
        mupdf::Document doc = mupdf::Document::open_file(path);
        // Taken before anything is added. The update redefines an existing object and adds no
        // number, so the same size goes into the new trailer.
        size = doc.xref_len();
        const mupdf::Obj fields = doc.catalog().get("AcroForm").get("Fields");
        for (int i = 0; i < fields.len(); ++i) {
            // Looks at the top-level fields only and compares the partial name in /T. If two had
            // the same name the last would win; with no match num stays 0 and the check below
            // fails.
            if (fields.at(i).get("T").text() == field_name)
                num = fields.at(i).num();
        }
        EXPECT_GT(num, 0) << field_name.toStdString();
        mupdf::Obj field = doc.object(num).resolve();
        field.put_text("V", value);
        object = mupdf::object_text(field);
    }
    // The last startxref belongs to the newest section. Skipping the 9 letters of the keyword and
    // taking the first line turns "startxref, 1234, %%EOF" into "1234", which becomes /Prev.
    const qsizetype startxref = file.lastIndexOf("startxref");
    const QByteArray prev = file.mid(startxref + 9).trimmed().split('\n').first().trimmed();
    // The object header must start on its own line. This has to come before the offset is taken,
    // or that offset would be one byte short.
    if (!file.endsWith('\n'))
        file += '\n';
    // Byte offset where the object will begin, recorded before it is appended; the xref entry must
    // point exactly there.
    const qsizetype at = file.size();
    file += QByteArray::number(num) + " 0 obj\n" + object + "\nendobj\n";
    const qsizetype xref = file.size();
    // A subsection with a single entry. Entries are exactly 20 bytes: ten digits of offset, a
    // space, five of generation, a space, "n", a space and the line break. An offset of 5321 is
    // written 0000005321.
    file += "xref\n" + QByteArray::number(num) + " 1\n" + QByteArray::number(at).rightJustified(10, '0') +
            " 00000 n \n";
    mupdf::Document doc = mupdf::Document::open_file(path);
    // /Prev leads readers to the older sections for the objects not redefined here, and /Root is
    // repeated because the newest trailer must name the catalog.
    file += "trailer\n<< /Size " + QByteArray::number(size) + " /Root " +
            QByteArray::number(doc.trailer().get("Root").num()) + " 0 R /Prev " + prev + " >>\nstartxref\n" +
            QByteArray::number(xref) + "\n%%EOF\n";
    QFile f(out);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file);
    return out;
}

}  // namespace

// A hyperref form stays fillable after signing or certifying, and a fill by another
// program afterwards counts as the form filling the signer allowed, unless nothing may change.
TEST(ValidateSignatures, ASignedLatexFormStaysFillableAndItsFillIsAllowed)
{
    QTemporaryDir dir;
    QString why;
    const QString form = test::latex_pdf(dir, QStringLiteral("form.pdf"),
                                         "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n"
                                         "\\begin{Form}\n\\TextField[name=fullname,width=6cm]{Full name}\\par\n"
                                         "\\TextField[name=city,width=6cm]{City}\n\\end{Form}\n\\end{document}\n",
                                         &why);
    // An empty path means the LaTeX document couldn't be made, and why then holds the reason to
    // show.
    if (form.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const auto provider = test::alice_provider(dir);
    const test::RootStore trust;
    struct Case {
        QString certify;
        Verdict verdict;
        QString summary;
    };
    const Case cases[] = {
        {{}, Verdict::VALID,
         QStringLiteral("Valid: signed by a trusted certificate. Later changes (form filling) are allowed by the signer.")},
        {QStringLiteral("forms"), Verdict::VALID,
         QStringLiteral("Certified (form filling and signing allowed). Valid: signed by a trusted certificate. "
                        "Later changes (form filling) are allowed by the signer.")},
        {QStringLiteral("comments"), Verdict::VALID,
         QStringLiteral("Certified (form filling, signing and comments allowed). Valid: signed by a trusted "
                        "certificate. Later changes (form filling) are allowed by the signer.")},
        {QStringLiteral("none"), Verdict::MODIFIED,
         QStringLiteral("Certified (no changes allowed). Signature intact, but the document was changed after signing "
                        "in ways the signer didn't allow.")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        SignOptions options;
        options.certify = c.certify;
        const QString signed_path = sign_pdf(form, dir.filePath(QStringLiteral("signed%1.pdf").arg(n)), *provider, 0,
                                             QRectF(300, 600, 120, 40), options);
        // No field became read-only (bit 1 of /Ff).
        const QMap<QString, int> flags = qpdf_field_flags(signed_path);
        // The default of -1 has all bits set, so a field that qpdf doesn't list fails the check
        // instead of passing as writable.
        if (!flags.isEmpty()) {
            EXPECT_EQ(flags.value(QStringLiteral("fullname"), -1) & 1, 0);
            EXPECT_EQ(flags.value(QStringLiteral("city"), -1) & 1, 0);
        }
        {
            // The same check through the program's own reader, so it also runs without qpdf. The
            // flag is looked up with inheritance because /Ff may sit on a parent field. The block
            // closes the document before the file is read again for filling.
            mupdf::Document doc = mupdf::Document::open_file(signed_path);
            const mupdf::Obj fields = doc.catalog().get("AcroForm").get("Fields");
            for (int i = 0; i < fields.len(); ++i)
                EXPECT_EQ(fields.at(i).get_inheritable("Ff").to_int() & 1, 0) << fields.at(i).get("T").text().toStdString();
        }
        const QString filled = fill_by_hand(signed_path, QStringLiteral("fullname"), QStringLiteral("Ann Smith"),
                                            dir.filePath(QStringLiteral("filled%1.pdf").arg(n++)));
        if (const auto report = test::pdfsig_report(filled)) {
            // Expected in the "none" case as well: this line of pdfsig is about the signature over
            // its byte range, not about whether later changes were permitted.
            EXPECT_TRUE(report->contains(QStringLiteral("Signature Validation: Signature is Valid."))) << report->toStdString();
        }
        if (test::tool_available(QStringLiteral("qpdf"))) {
            QByteArray out;
            test::run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=acroform"), filled},
                           &out);
            // qpdf's JSON marks text strings with "u:". Finding the value there shows that a
            // foreign reader follows the appended cross-reference section to the new object.
            EXPECT_TRUE(out.contains("\"u:Ann Smith\"")) << out.left(2000).toStdString();
        }
        const QList<SignatureStatus> statuses = validate_signatures(filled, &trust);
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_TRUE(statuses[0].intact);
        EXPECT_EQ(statuses[0].changes_after, QStringLiteral("form filling"));
        EXPECT_EQ(statuses[0].verdict, c.verdict);
        EXPECT_EQ(statuses[0].summary, c.summary);
    }
}

// Signing again appends a new field and its value after the first signature's range, so the first
// sees it as form filling. The second covers everything up to the end of the file.
TEST(ValidateSignatures, ASecondSignatureIsFormWorkForTheFirst)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("form.pdf"), fillable_pdf());
    const QString once = sign_pdf(source, dir.filePath(QStringLiteral("1.pdf")), *provider, 0, QRectF(300, 100, 120, 40));
    const QString twice = sign_pdf(once, dir.filePath(QStringLiteral("2.pdf")), *provider, 0, QRectF(300, 200, 120, 40));

    // No root store is given, which is why the summary says the signer isn't among the trusted
    // certificates and the overall verdict stops at VALID_UNTRUSTED.
    const QList<SignatureStatus> statuses = validate_signatures(twice);
    ASSERT_EQ(statuses.size(), 2);
    // Statuses come in signing order here, with the field names numbered by the program.
    EXPECT_EQ(statuses[0].field_name, QStringLiteral("Signature1"));
    EXPECT_EQ(statuses[0].changes_after, QStringLiteral("form filling"));
    EXPECT_EQ(statuses[0].summary, QStringLiteral("Signature intact. Later changes (form filling) are allowed by the "
                                                  "signer, but the signer isn't in your trusted certificates."));
    EXPECT_EQ(statuses[1].field_name, QStringLiteral("Signature2"));
    EXPECT_TRUE(statuses[1].covers_whole_file);
    EXPECT_EQ(overall_verdict(statuses), Verdict::VALID_UNTRUSTED);
    if (const auto report = test::pdfsig_report(twice)) {
        EXPECT_EQ(report->count(QStringLiteral("Signature is Valid")), 2) << report->toStdString();
    }
}

// Damage inside a signature must still give one status with an INVALID verdict, while a file that
// can't be opened as a PDF must throw. An unsigned file is neither: it gives an empty list.
TEST(ValidateSignatures, DamagedSignaturesGetAVerdictAndUnreadableFilesAnError)
{
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), test::numbered_pdf(1));
    EXPECT_TRUE(validate_signatures(source).isEmpty());
    const QByteArray good = test::read_file(sign_pdf(source, dir.filePath(QStringLiteral("s.pdf")), *provider, 0, std::nullopt));

    // Same-length rewrites of the signature dictionary.
    static const QRegularExpression range(QStringLiteral("/ByteRange\\[(\\d+) (\\d+) (\\d+) (\\d+)\\] *"));
    // The bytes are read as Latin-1, one character per byte, so binary content can't disturb the
    // match. The pattern also takes in the spaces after the bracket, which are the room a longer
    // range may use.
    const QRegularExpressionMatch m = range.match(QString::fromLatin1(good));
    ASSERT_TRUE(m.hasMatch());
    // Writes a new range over the old one, padded with spaces to the same length so that no later
    // offset moves. Padding doesn't cut: a text longer than the old one keeps its length, and the
    // empty result is then caught by the assertion in the loop.
    const auto with_range = [&](qint64 a, qint64 b, qint64 c, qint64 d) {
        QByteArray text = "/ByteRange[" + QByteArray::number(a) + " " + QByteArray::number(b) + " " +
                          QByteArray::number(c) + " " + QByteArray::number(d) + "]";
        QByteArray bytes = good;
        const QByteArray old = m.captured(0).toLatin1();
        text = text.leftJustified(old.size(), ' ');
        if (text.size() != old.size())
            return QByteArray();
        return bytes.replace(old, text);
    };
    // The four numbers are two pairs of offset and length: bytes 0 to b, then d bytes from c. The
    // gap from b to c holds the signature value.
    const qint64 b = m.captured(2).toLongLong();
    const qint64 c = m.captured(3).toLongLong();
    const qint64 d = m.captured(4).toLongLong();
    QByteArray garbage_cms = good;
    // The 10 skips "/Contents<" and lands on the first hex digit. Overwriting eight digits
    // destroys the first four bytes of the encoding, where the outer structure begins, without
    // changing the file's size.
    const qsizetype hex = garbage_cms.indexOf("/Contents<") + 10;
    garbage_cms.replace(hex, 8, "deadbeef");

    struct Case {
        QByteArray bytes;
        QString summary;
    };
    // Each range breaks one rule and keeps the others where it can. With b = 1000, c = 9000 and d
    // = 500, the first starts its second part at 990 with length 510, the second ends at 10500 in
    // a file of 9500 bytes, the third covers 5 to 1000, and the last stops at 980, leaving 20
    // bytes before the value uncovered.
    const Case cases[] = {
        {with_range(0, b, b - 10, d + 10), QStringLiteral("The signature couldn't be checked: the byte range overlaps itself")},
        {with_range(0, b, c, d + 1000), QStringLiteral("The signature couldn't be checked: the byte range reaches past the end of the file")},
        {with_range(5, b - 5, c, d), QStringLiteral("The signature couldn't be checked: the byte range does not start at the beginning of the file")},
        {with_range(0, b - 20, c, d), QStringLiteral("The signature couldn't be checked: the byte range leaves out more than the signature value")},
        {garbage_cms, QStringLiteral("The signature couldn't be checked: the signature value is not a CMS signature")},
    };
    int n = 0;
    for (const Case& k : cases) {
        ASSERT_FALSE(k.bytes.isEmpty());
        const QString path = test::write_file(dir, QStringLiteral("bad%1.pdf").arg(n++), k.bytes);
        const QList<SignatureStatus> statuses = validate_signatures(path);
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_EQ(statuses[0].summary, k.summary);
        // With no usable signature value there is no certificate to take a name from.
        EXPECT_EQ(statuses[0].signer, QStringLiteral("Unknown"));
        EXPECT_EQ(statuses[0].verdict, Verdict::INVALID);
        EXPECT_FALSE(statuses[0].intact);
    }

    const QString junk = test::write_file(dir, QStringLiteral("junk.pdf"), "this is not a PDF at all");
    try {
        validate_signatures(junk);
        // Reached only if nothing was thrown. An empty list would be wrong here, since it means
        // the file could be read and has no signatures.
        FAIL() << "an unreadable file was listed";
    } catch (const PdfError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("The signatures couldn't be read: "))) << e.message().toStdString();
    }
}

// Covers a signature the program didn't write, put into a field that was already in the form, so
// neither the field name nor the dictionary layout is its own.
TEST(ValidateSignatures, AcceptsAFileSignedByMutool)
{
    const QString mutool = test::mutool_path();
    if (mutool.isEmpty() || !QFile::exists(mutool))
        GTEST_SKIP() << "mutool is not installed";
    TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    // The root is packed next to the signer's certificate and key; the password must match the one
    // given to mutool below.
    const QString p12 = test::write_file(dir, QStringLiteral("alice.p12"),
                                         TestPki::pkcs12(pki.alice(), QStringLiteral("pw"), {pki.root().cert}));
    const QString source = test::write_file(
        dir, QStringLiteral("in.pdf"),
        test::pdf_from_objects({
            "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R] >>",
            "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Theirs) /Rect [100 100 300 150] /P 3 0 R /F 4 >>",
        }));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    // The trailing 4 is the object number of the signature field in the source, so it depends on
    // the order of the objects above.
    ASSERT_EQ(test::run_tool(mutool, {QStringLiteral("sign"), QStringLiteral("-s"), p12, QStringLiteral("-P"),
                                      QStringLiteral("pw"), QStringLiteral("-o"), out, source, QStringLiteral("4")}),
              0);
    const test::RootStore trust;
    const QList<SignatureStatus> statuses = validate_signatures(out, &trust);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].field_name, QStringLiteral("Theirs"));
    EXPECT_EQ(statuses[0].signer, QStringLiteral("Alice Signer"));
    EXPECT_EQ(statuses[0].verdict, Verdict::VALID);
}

TEST(ValidateSignatures, AChangeToAFieldTheSignatureLockedIsNotAllowed)
{
    // The lock comes with the field another tool signed; filling "Name" afterwards breaks it
    // unless the lock leaves "Name" out.
    const QString mutool = test::mutool_path();
    if (mutool.isEmpty() || !QFile::exists(mutool))
        GTEST_SKIP() << "mutool is not installed";
    TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    const QString p12 = test::write_file(dir, QStringLiteral("alice.p12"),
                                         TestPki::pkcs12(pki.alice(), QStringLiteral("pw"), {pki.root().cert}));
    struct Case {
        const char* lock;
        Verdict verdict;
    };
    // "All" locks every field, "Include" just the listed ones, "Exclude" every field but the
    // listed ones. Filling "Name" is therefore refused for Include (Name) and Exclude (Other), and
    // allowed for Include (Other), Exclude (Name) and no lock.
    const Case cases[] = {
        {"/Lock << /Type /SigFieldLock /Action /All >>", Verdict::MODIFIED},
        {"/Lock << /Type /SigFieldLock /Action /Include /Fields [(Name)] >>", Verdict::MODIFIED},
        {"/Lock << /Type /SigFieldLock /Action /Include /Fields [(Other)] >>", Verdict::VALID},
        {"/Lock << /Type /SigFieldLock /Action /Exclude /Fields [(Name)] >>", Verdict::VALID},
        {"/Lock << /Type /SigFieldLock /Action /Exclude /Fields [(Other)] >>", Verdict::MODIFIED},
        {"", Verdict::VALID},
    };
    const test::RootStore trust;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        // The lock text is spliced into the signature field, object 4, before signing. The text
        // field is object 5, which is the one filled later.
        const QString source = test::write_file(
            dir, QStringLiteral("in%1.pdf").arg(n),
            test::pdf_from_objects({
                "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] >> >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [4 0 R 5 0 R] >>",
                QByteArray("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Theirs) /Rect [100 100 300 150] /P 3 0 R "
                           "/F 4 ") + c.lock + " >>",
                "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [72 620 200 640] /P 3 0 R >>",
            }));
        const QString signed_path = dir.filePath(QStringLiteral("s%1.pdf").arg(n));
        ASSERT_EQ(test::run_tool(mutool, {QStringLiteral("sign"), QStringLiteral("-s"), p12, QStringLiteral("-P"),
                                          QStringLiteral("pw"), QStringLiteral("-o"), signed_path, source,
                                          QStringLiteral("4")}),
                  0);
        // Checked before the fill, so a MODIFIED verdict further down can only come from the
        // update and not from the lock or the signing.
        ASSERT_EQ(validate_signatures(signed_path, &trust).value(0).verdict, Verdict::VALID);

        mupdf::Document doc = mupdf::Document::open_file(signed_path);
        doc.object(5).put_text("V", QStringLiteral("Bob"));
        mupdf::WriteOptions incremental;
        // Keeps the bytes mutool signed where they are; the fill is appended behind them.
        incremental.incremental = true;
        const QString later = dir.filePath(QStringLiteral("l%1.pdf").arg(n++));
        doc.save(later, incremental);
        const QList<SignatureStatus> statuses = validate_signatures(later, &trust);
        ASSERT_EQ(statuses.size(), 1);
        EXPECT_TRUE(statuses[0].intact);
        // The kind of change is the same in all cases; only the verdict depends on the lock.
        EXPECT_EQ(statuses[0].changes_after, QStringLiteral("form filling"));
        EXPECT_EQ(statuses[0].verdict, c.verdict);
        if (c.verdict == Verdict::MODIFIED) {
            EXPECT_EQ(statuses[0].summary, QStringLiteral("Signature intact, but the document was changed after "
                                                          "signing in ways the signer didn't allow."));
        }
    }
}

// sign_pdf's output serves as the container: its format name is swapped, the digest is taken over
// the altered bytes, and a freshly made CMS is written into the gap. The order matters, because
// the name lies inside the signed range.
TEST(ValidateSignatures, ReadsTheOlderSha1DigestForm)
{
    // adbe.pkcs7.sha1: the CMS carries the SHA-1 digest of the signed bytes as its content.
    TestPki& pki = TestPki::shared();
    QTemporaryDir dir;
    const auto provider = test::alice_provider(dir);
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), test::numbered_pdf(1));
    QByteArray bytes = test::read_file(sign_pdf(source, dir.filePath(QStringLiteral("s.pdf")), *provider, 0, std::nullopt));
    ASSERT_TRUE(bytes.contains("/SubFilter/ETSI.CAdES.detached"));
    // Four spaces make up for the shorter name, 15 characters against 19, so the offsets in the
    // byte range still hold.
    bytes.replace("/SubFilter/ETSI.CAdES.detached", "/SubFilter/adbe.pkcs7.sha1    ");

    static const QRegularExpression range(QStringLiteral("/ByteRange\\[(\\d+) (\\d+) (\\d+) (\\d+)\\]"));
    const QRegularExpressionMatch m = range.match(QString::fromLatin1(bytes));
    ASSERT_TRUE(m.hasMatch());
    const qsizetype b = m.captured(2).toLongLong();
    const qsizetype c = m.captured(3).toLongLong();
    const qsizetype d = m.captured(4).toLongLong();
    // The two covered parts joined together, without the angle brackets and the hex digits between
    // them.
    const QByteArray covered = bytes.left(b) + bytes.mid(c, d);
    unsigned char digest[20];
    SHA1(reinterpret_cast<const unsigned char*>(covered.constData()), size_t(covered.size()), digest);

    // d2i functions move the pointer they are given past the data they read, so each gets its own
    // copy and the stored key and certificate pointers stay as they are.
    const auto* kp = reinterpret_cast<const unsigned char*>(pki.alice().key.constData());
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &kp, long(pki.alice().key.size()));
    const auto* cp = reinterpret_cast<const unsigned char*>(pki.alice().cert.constData());
    X509* cert = d2i_X509(nullptr, &cp, long(pki.alice().cert.size()));
    BIO* content = BIO_new_mem_buf(digest, sizeof digest);
    // Leaving out the detached flag puts the content, here the 20 digest bytes, inside the CMS.
    // CMS_BINARY stops OpenSSL from translating line endings, which would alter a digest that
    // happens to contain such bytes.
    CMS_ContentInfo* cms = CMS_sign(cert, key, nullptr, content, CMS_BINARY);
    unsigned char* der = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &der);
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(der), n).toHex();
    // The buffer was allocated by the encoder, so it is released with OpenSSL's own function once
    // the hex copy exists.
    OPENSSL_free(der);
    CMS_ContentInfo_free(cms);
    BIO_free(content);
    X509_free(cert);
    EVP_PKEY_free(key);
    // The gap holds "<", the digits and ">", hence the 2. With b = 1000 and c = 9000 there is room
    // for 7998 digits; a longer value would run into signed bytes.
    ASSERT_LT(hex.size(), c - b - 2);
    // Starts one past b to keep the "<". As many bytes are replaced as are written, so the file
    // keeps its length and the rest of the gap is left as it was.
    bytes.replace(b + 1, hex.size(), hex);
    const QString sha1_path = test::write_file(dir, QStringLiteral("sha1.pdf"), bytes);

    const test::RootStore trust;
    EXPECT_EQ(validate_signatures(sha1_path, &trust).value(0).verdict, Verdict::VALID);
    // Changes one byte in the middle of the first covered part, picking a letter that differs from
    // what is there. The CMS itself stays consistent; it is the digest inside it that no longer
    // fits the file.
    bytes[b / 2] = bytes[b / 2] == 'x' ? 'y' : 'x';
    const QString tampered = test::write_file(dir, QStringLiteral("sha1-bad.pdf"), bytes);
    EXPECT_EQ(validate_signatures(tampered, &trust).value(0).verdict, Verdict::INVALID);
}

// One signed file is checked against three stores, so the differences in verdict come from the
// store alone. Dave's certificate is issued by the intermediate, which the root issued.
TEST(ValidateSignatures, BuildsThePathThroughTheStoresIntermediates)
{
    TestPki& pki = TestPki::shared();
    const test::Identity intermediate = pki.issue(QStringLiteral("Test Issuing CA"), {.ca = true});
    const test::Identity dave = TestPki::issue_from(intermediate, QStringLiteral("Dave"));
    QTemporaryDir dir;
    // The Digital ID carries no chain, so the path needs the store's intermediate.
    const Pkcs12Provider provider(
        test::write_file(dir, QStringLiteral("dave.p12"), TestPki::pkcs12(dave, QStringLiteral("pw"))), QStringLiteral("pw"));
    const QString source = test::write_file(dir, QStringLiteral("in.pdf"), test::numbered_pdf(1));
    const QString signed_path = sign_pdf(source, dir.filePath(QStringLiteral("s.pdf")), provider, 0, std::nullopt);

    // Hands back exactly the certificates it was built with, so each store below can leave out one
    // link of the path.
    class Store : public TrustStore {
    public:
        Store(QList<QByteArray> r, QList<QByteArray> i) : r_(std::move(r)), i_(std::move(i)) {}
        QList<QByteArray> roots() const override { return r_; }
        QList<QByteArray> intermediates() const override { return i_; }

    private:
        QList<QByteArray> r_, i_;
    };
    // Root and intermediate together complete the path from signer to root. With the root alone,
    // the signer's issuer can't be found; with the intermediate alone, the path has no root to end
    // in. Both give VALID_UNTRUSTED, not INVALID, because the signature itself still checks out.
    const Store with_intermediate({pki.root().cert}, {intermediate.cert});
    const Store roots_only({pki.root().cert}, {});
    const Store intermediate_only({}, {intermediate.cert});
    EXPECT_EQ(validate_signatures(signed_path, &with_intermediate).value(0).verdict, Verdict::VALID);
    EXPECT_EQ(validate_signatures(signed_path, &roots_only).value(0).verdict, Verdict::VALID_UNTRUSTED);
    // An intermediate is never an anchor by itself.
    EXPECT_EQ(validate_signatures(signed_path, &intermediate_only).value(0).verdict, Verdict::VALID_UNTRUSTED);
}

TEST(ValidateSignatures, OverallVerdictIsTheWorst)
{
    // Builds statuses that carry only a verdict, since that is the part being combined here.
    const auto with = [](std::initializer_list<Verdict> verdicts) {
        QList<SignatureStatus> list;
        for (Verdict v : verdicts) {
            SignatureStatus s;
            s.verdict = v;
            list << s;
        }
        return overall_verdict(list);
    };
    // No signatures at all counts as VALID, so callers that need to tell unsigned files apart must
    // look at the list. The cases after it put the worst verdict last, first and in the middle, to
    // show that position doesn't matter.
    EXPECT_EQ(with({}), Verdict::VALID);
    EXPECT_EQ(with({Verdict::VALID, Verdict::VALID_UNTRUSTED}), Verdict::VALID_UNTRUSTED);
    EXPECT_EQ(with({Verdict::MODIFIED, Verdict::VALID}), Verdict::MODIFIED);
    EXPECT_EQ(with({Verdict::VALID, Verdict::INVALID, Verdict::MODIFIED}), Verdict::INVALID);
    // The lower-case text form of a verdict, spelled out here so that a renaming would be noticed.
    EXPECT_EQ(verdict_value(Verdict::VALID_UNTRUSTED), QStringLiteral("valid_untrusted"));
}
