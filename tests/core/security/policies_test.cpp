// Security policies: the file as written by hand, reading it back with every bad entry left
// out and named, summaries, and policies that must be refused when applied.
#include "core/base/errors.h"
#include "core/security/policies.h"
#include "pdf_builder.h"
#include "test_pki.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using namespace vivuruzoriz::security;
using test::read_file;
using test::write_file;

namespace {

// Each test has its own directory with one policies file in it. write() puts raw text there
// without going through save_policies, so tests can load content that saving would not produce.
class PoliciesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("security-policies.json")); }
    void write(const QByteArray& text) { write_file(dir, QStringLiteral("security-policies.json"), text); }
};

TEST_F(PoliciesTest, FileHasTheFieldOrderIndentAndEscapes)
{
    SecurityPolicy p;
    p.name = QStringLiteral("Vertr\u00e4ge \"A\"");
    p.kind = QStringLiteral("password");
    p.open_password = false;
    // The permissions are an ordered list of pairs, and the file keeps that order.
    p.permissions = {{QStringLiteral("allow_print"), false}, {QStringLiteral("allow_copy"), true},
                     {QStringLiteral("allow_edit"), true},   {QStringLiteral("allow_comments"), true},
                     {QStringLiteral("allow_forms"), true}};
    save_policies(dir.path(), {p});
    // Compared byte for byte: two spaces per level, empty fields written out instead of omitted,
    // and no line break at the end.
    EXPECT_EQ(read_file(file()),
              QByteArray("[\n"
                         "  {\n"
                         "    \"name\": \"Vertr\\u00e4ge \\\"A\\\"\",\n"
                         "    \"kind\": \"password\",\n"
                         "    \"description\": \"\",\n"
                         "    \"open_password\": false,\n"
                         "    \"permissions\": {\n"
                         "      \"allow_print\": false,\n"
                         "      \"allow_copy\": true,\n"
                         "      \"allow_edit\": true,\n"
                         "      \"allow_comments\": true,\n"
                         "      \"allow_forms\": true\n"
                         "    },\n"
                         "    \"recipients\": []\n"
                         "  }\n"
                         "]"));
    // Saving replaces the whole file, so an empty list removes the earlier policy and leaves a
    // valid empty array.
    save_policies(dir.path(), {});
    EXPECT_EQ(read_file(file()), QByteArray("[]"));
}

TEST_F(PoliciesTest, SavedPoliciesReadBackFieldByField)
{
    const QByteArray der = test::TestPki::shared().alice().cert;
    CertificateProtection cert;
    cert.recipients = {der};
    cert.allow_edit = false;
    // The name has a character beyond U+FFFF, which JSON must escape as a surrogate pair, and the
    // description has a tab, a control character that may not stand unescaped in a JSON string.
    const SecurityPolicy c = policy_from_protection(QStringLiteral("\u00c9quipe \U0001F512"), cert, QStringLiteral("tab\there"));
    Protection pw;
    pw.open_password = QStringLiteral("secret");
    pw.allow_print = false;
    const SecurityPolicy p = policy_from_protection(QStringLiteral("Contracts"), pw);
    save_policies(dir.path(), {c, p});
    const QByteArray text = read_file(file());
    // A policy records that an open password is wanted, not the password itself, so the word must
    // not appear anywhere in the file.
    EXPECT_FALSE(text.contains("secret"));
    EXPECT_TRUE(text.contains("\\u00c9quipe \\ud83d\\udd12"));
    QStringList skipped;
    const QList<SecurityPolicy> back = load_policies(dir.path(), &skipped);
    EXPECT_TRUE(skipped.isEmpty());
    ASSERT_EQ(back.size(), 2);
    EXPECT_EQ(back[0], c);
    EXPECT_EQ(back[1], p);
    // JSON can't hold raw bytes, so each certificate is kept as the base64 text of its DER form.
    EXPECT_EQ(back[0].recipients, QStringList{QString::fromLatin1(der.toBase64())});
    // The way back is complete: decoding gives the same certificate, and the editing permission
    // that was turned off stays off.
    EXPECT_EQ(back[0].certificate_protection(), cert);
}

TEST_F(PoliciesTest, BadEntriesAreLeftOutAndNamed)
{
    // Entries 2 to 10 have one fault each and stand between two good ones, so the last entry also
    // shows that a bad one doesn't end the reading.
    write(R"([
  {"name": "Good", "kind": "password"},
  {"name": "Extra", "kind": "password", "colour": "red"},
  {"kind": "password"},
  "just text",
  {"name": 7, "kind": "password"},
  {"name": "Kind", "kind": "secret"},
  {"name": "Perms", "kind": "password", "permissions": ["allow_print"]},
  {"name": "Flag", "kind": "password", "permissions": {"allow_print": "no"}},
  {"name": "Open", "kind": "password", "open_password": 1},
  {"name": "Recipients", "kind": "certificate", "recipients": "abc"},
  {"name": "Also good", "kind": "certificate", "description": "d", "recipients": ["AAAA"]}
])");
    QStringList skipped;
    const QList<SecurityPolicy> policies = load_policies(dir.path(), &skipped);
    ASSERT_EQ(policies.size(), 2);
    EXPECT_EQ(policies[0].name, QStringLiteral("Good"));
    // The first entry gives just a name and a kind. Missing fields take their defaults: an open
    // password is wanted and everything is allowed.
    EXPECT_TRUE(policies[0].open_password);
    EXPECT_EQ(policies[0].permissions, all_allowed());
    // Its recipient "AAAA" is valid base64 but no certificate. Loading accepts that; it is refused
    // when the policy is applied, as a later test shows.
    EXPECT_EQ(policies[1].name, QStringLiteral("Also good"));
    ASSERT_EQ(skipped.size(), 9);
    // Messages count entries from 1, while the skipped list starts at 0 and holds bad entries
    // only. So skipped[0] is entry 2 and skipped[3] is entry 5.
    EXPECT_EQ(skipped[0], QStringLiteral("Entry 2 of security-policies.json was left out: it has the unknown field "
                                         "\"colour\"."));
    EXPECT_EQ(skipped[3], QStringLiteral("Entry 5 of security-policies.json was left out: its name isn't text."));
}

TEST_F(PoliciesTest, FilesThatAreNotListsGiveNoPolicies)
{
    EXPECT_TRUE(load_policies(dir.path()).isEmpty());  // missing
    // A single policy outside a list, text that isn't JSON, and valid JSON of the wrong type.
    // Unlike the missing file, each must be reported, with one message for the file as a whole.
    for (const QByteArray& text : {QByteArray(R"({"name": "x", "kind": "password"})"), QByteArray("not json"),
                                  QByteArray("42")}) {
        write(text);
        QStringList skipped;
        EXPECT_TRUE(load_policies(dir.path(), &skipped).isEmpty()) << text.constData();
        EXPECT_EQ(skipped.size(), 1) << text.constData();
    }
}

TEST_F(PoliciesTest, PolicyFromProtectionAndSummary)
{
    Protection open_no_print;
    open_no_print.open_password = QStringLiteral("o");
    open_no_print.permissions_password = QStringLiteral("p");
    open_no_print.allow_print = false;
    open_no_print.allow_copy = false;
    Protection owner_only;
    owner_only.permissions_password = QStringLiteral("p");
    CertificateProtection one;
    // Plain letters can stand in for certificates here, because making a policy and summarizing it
    // don't parse them.
    one.recipients = {QByteArray("a")};
    one.allow_forms = false;
    CertificateProtection two;
    two.recipients = {QByteArray("a"), QByteArray("b")};
    const struct {
        AnyProtection protection;
        QString kind;
        bool open;
        QString summary;
    } cases[] = {
        {open_no_print, "password", true, "open password; not allowed: printing, copying text and images"},
        {owner_only, "password", false, "no open password; everything allowed"},
        {one, "certificate", false, "1 recipient; not allowed: filling in forms"},
        {two, "certificate", false, "2 recipients; everything allowed"},
    };
    for (const auto& c : cases) {
        const SecurityPolicy p = policy_from_protection(QStringLiteral("n"), c.protection);
        EXPECT_EQ(p.kind, c.kind);
        // The flag follows the open password alone: a permissions password doesn't set it, and
        // neither does a certificate.
        EXPECT_EQ(p.open_password, c.open);
        EXPECT_EQ(p.summary(), c.summary);
        EXPECT_TRUE(p.description.isEmpty());
    }
    SecurityPolicy missing;
    missing.kind = QStringLiteral("password");
    // Lists one permission and leaves out the rest. Those missing count as allowed, so the summary
    // names editing alone.
    missing.permissions = {{QStringLiteral("allow_edit"), false}};
    EXPECT_EQ(missing.summary(), QStringLiteral("open password; not allowed: changing the document"));
}

TEST_F(PoliciesTest, IncompletePoliciesAreRefusedWhenApplied)
{
    const QString good = QString::fromLatin1(test::TestPki::shared().alice().cert.toBase64());
    SecurityPolicy unknown_key;
    unknown_key.name = QStringLiteral("K");
    unknown_key.kind = QStringLiteral("password");
    // Added after the default permissions, so the unknown key is the policy's one fault.
    unknown_key.permissions.append({QStringLiteral("allow_dancing"), false});
    SecurityPolicy no_recipients;
    no_recipients.name = QStringLiteral("N");
    no_recipients.kind = QStringLiteral("certificate");
    // Copying keeps the name and kind, so the three certificate cases differ in their recipients
    // alone.
    SecurityPolicy not_base64 = no_recipients;
    not_base64.recipients = {QStringLiteral("not base64!")};
    SecurityPolicy not_a_certificate = no_recipients;
    // Decodes without error to three bytes, so it passes the base64 check and fails at the next
    // one, reading the certificate.
    not_a_certificate.recipients = {QStringLiteral("AAAA")};
    const struct {
        SecurityPolicy policy;
        QString error;
    } cases[] = {
        {unknown_key, "The policy \u201cK\u201d can't be applied: \"allow_dancing\" isn't a permission."},
        {no_recipients, "The policy \u201cN\u201d can't be applied: it has no recipients."},
        {not_base64, "The policy \u201cN\u201d can't be applied: a recipient isn't a base64 certificate."},
        {not_a_certificate, "The policy \u201cN\u201d can't be applied: a recipient's certificate can't be read."},
    };
    for (const auto& c : cases) {
        try {
            // Each kind is applied through its own method. The casts to void give both branches
            // the same type and discard the results, since the exception is what counts.
            c.policy.is_certificate() ? (void)c.policy.certificate_protection() : (void)c.policy.password_permissions();
            ADD_FAILURE() << "accepted " << c.error.toStdString();
        } catch (const PdfError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
    }
    // The same policy with a real certificate is accepted, which shows that the recipients caused
    // the refusals above.
    SecurityPolicy fine = no_recipients;
    fine.recipients = {good};
    EXPECT_EQ(fine.certificate_protection().recipients.size(), 1);
}

TEST_F(PoliciesTest, NamesCompareByFullCaseFoldingAndTheFileCanBeKept)
{
    const struct {
        const char16_t* a;
        const char16_t* b;
        bool same;
    } names[] = {
        {u"Stra\u00dfe", u"STRASSE", true},
        {u"Contracts", u"contracts", true},
        {u"\u0130stanbul", u"i\u0307stanbul", true},
        {u"\u03a3\u0399\u03a3", u"\u03c3\u03b9\u03c2", true},
        {u"Stra\u00dfe", u"Strase", false},
        {u"r\u00e9sum\u00e9", u"resume", false},
    };
    for (const auto& n : names)
        EXPECT_EQ(same_policy_name(QString::fromUtf16(n.a), QString::fromUtf16(n.b)), n.same)
            << QString::fromUtf16(n.a).toStdString() << " / " << QString::fromUtf16(n.b).toStdString();

    // An entry that loading would leave out. The copy must keep the bytes as they are, so what
    // can't be read isn't lost.
    write("[{\"name\": 3}]");
    const QString copy = back_up_policies(dir.path(), QDateTime(QDate(2026, 12, 15), QTime(19, 56, 1)));
    // The name takes the given date and time, with 19:56:01 written as 195601 because colons
    // aren't allowed in file names on Windows. The result is a bare name, which the next line
    // joins to the directory.
    EXPECT_EQ(copy, QStringLiteral("security-policies 2026-12-15 195601.json"));
    EXPECT_EQ(read_file(dir.filePath(copy)), QByteArray("[{\"name\": 3}]"));
}

}  // namespace
