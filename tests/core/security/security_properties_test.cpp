// The Security Properties rows of a document: as the file is and as the next save will make it.
#include "core/security/security_properties.h"
#include "core/mupdf/document.h"
#include "pdf_builder.h"
#include "test_pki.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::security;
using test::write_file;

namespace {

using Rows = QList<PropertyRow>;

// Lays out the permission block that ends an expected list when a document is protected. Rows are
// compared in order, and the last two stay at "Allowed" because the tests here don't turn those
// rights off. permission_rows(true, false) gives printing "Allowed", copying "Not allowed" and
// changing "Allowed".
Rows permission_rows(bool print = true, bool copy = true, bool edit = true)
{
    const auto word = [](bool on) { return on ? QStringLiteral("Allowed") : QStringLiteral("Not allowed"); };
    return {{"Printing", word(print)},
            {"Copying text and images", word(copy)},
            {"Changing the document", word(edit)},
            {"Adding comments", "Allowed"},
            {"Filling in forms", "Allowed"}};
}

class SecurityPropertiesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Writes a one-page unprotected PDF into dir, which QTemporaryDir deletes with the fixture, so
    // a test can encrypt the file in place.
    QString plain(const QString& name) { return write_file(dir, name, test::numbered_pdf(1)); }
};

TEST_F(SecurityPropertiesTest, UnprotectedAndBeingUnprotectedGiveOneRow)
{
    auto s = PdfSession::open(plain(QStringLiteral("a.pdf")));
    EXPECT_EQ(describe(*s), (Rows{{"Security method", "No security"}}));
    // Nothing is saved here. The pending change alone must alter the wording, even on a file that
    // had no protection to remove.
    s->set_protection(REMOVE_PROTECTION);
    EXPECT_EQ(describe(*s), (Rows{{"Security method", "No security (protection is removed when you save)"}}));
}

TEST_F(SecurityPropertiesTest, PasswordProtectionOnFileAndPending)
{
    const QString path = plain(QStringLiteral("p.pdf"));
    Protection p;
    p.open_password = QStringLiteral("pw");
    p.permissions_password = QStringLiteral("owner");
    p.allow_copy = false;
    protect_pdf_file(path, p);
    auto s = PdfSession::open(path, QStringLiteral("pw"));
    Rows expected{{"Security method", "Password security"},
                  {"Password to open", "Yes"},
                  {"Encryption", s->doc().metadata("encryption")}};
    // The expected encryption text comes from the document's own metadata, so an empty value would
    // match itself on both sides of the comparison below. This check rules that out.
    EXPECT_TRUE(expected[2].second.startsWith(QStringLiteral("Standard"))) << expected[2].second.toStdString();
    expected += permission_rows(true, false);
    EXPECT_EQ(describe(*s), expected);

    // A pending protection on an unprotected file: the save will use AES-256.
    auto u = PdfSession::open(plain(QStringLiteral("u.pdf")));
    // No open_password is set, so the row below reads "No": a permissions password alone doesn't
    // stop anyone from opening the file.
    Protection owner;
    owner.permissions_password = QStringLiteral("owner");
    owner.allow_print = false;
    owner.allow_edit = false;
    u->set_protection(owner);
    Rows pending{{"Security method", "Password security"},
                 {"Password to open", "No"},
                 {"Encryption", "AES 256-bit"},
                 {"Note", "These settings are applied when you save."}};
    pending += permission_rows(false, true, false);
    EXPECT_EQ(describe(*u), pending);
}

TEST_F(SecurityPropertiesTest, CertificateEncryptedDocument)
{
    test::TestPki& pki = test::TestPki::shared();
    const QString pfx = write_file(dir, QStringLiteral("alice.p12"), test::TestPki::pkcs12(pki.alice(), "pw"));
    const QString path = plain(QStringLiteral("c.pdf"));
    CertificateProtection cert;
    cert.recipients = {pki.alice().cert};
    cert.allow_print = false;
    protect_pdf_file(path, cert);
    auto s = PdfSession::open_certificate_encrypted(path, pfx, QStringLiteral("pw"));
    Rows expected{{"Security method", "Certificate security"},
                  {"Can be opened by", "Alice Signer"},
                  {"Encryption", "AES 256-bit"}};
    expected += permission_rows(false);
    EXPECT_EQ(describe(*s), expected);

    cert.allow_print = true;
    s->set_protection(cert);
    // Keeps the method, recipient and encryption rows and drops the permission rows. Those still
    // say printing is "Not allowed", as the file does, while the pending list must show the new
    // right, so a fresh block follows the note.
    Rows pending = expected.mid(0, 3);
    pending.append(PropertyRow{"Note", "These settings are applied when you save."});
    pending += permission_rows();
    EXPECT_EQ(describe(*s), pending);
}

}  // namespace
