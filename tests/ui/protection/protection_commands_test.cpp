// Protecting a document from the window: the password and certificate dialogs, removing
// protection, undo, what a save writes (read back with qpdf where installed), and opening
// a certificate-encrypted file with a Digital ID.
#include "core/document/cert_encryption.h"
#include "core/storage/settings.h"
#include "main_window_fixture.h"
#include "test_pki.h"
#include "ui/protection/cert_encryption_dialogs.h"
#include "ui/protection/protect_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStatusBar>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Sets, changes and removes document protection through the window's actions and dialogs. A
// handler given to when_modal plays the user in the next dialog of its type, while file choices,
// passwords and answers are queued in the dialogs object; both must be in place before the action
// that needs them. A chosen protection first waits in the session as an undo step and reaches the
// file at the save. Tests then reopen the file, or ask qpdf, to see what was written.
class ProtectionCommandsTest : public MainWindowTest {
protected:
    MainWindow* w = nullptr;

    // A failed ASSERT in here leaves this helper but not the test that called it. The window is
    // set before the file is opened, so w is valid even then.
    void open(const QString& path)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
    }
    QString status() const { return w->statusBar()->currentMessage(); }
    // The file name matters: the certificate dialog test expects it in the password prompt. The
    // key pair is the shared one, so it matches certificates other tests take from
    // TestPki::shared().
    QString alice_p12(const QString& password = QStringLiteral("pw"))
    {
        return write_file(dir, QStringLiteral("alice.p12"), TestPki::pkcs12(TestPki::shared().alice(), password));
    }
    // qpdf's report of a saved file, or empty when qpdf isn't installed.
    QByteArray show_encryption(const QString& path, const QString& password)
    {
        if (!tool_available(QStringLiteral("qpdf")))
            return {};
        QByteArray out;
        run_tool(QStringLiteral("qpdf"), {QStringLiteral("--password=") + password, "--show-encryption", path}, &out);
        return out;
    }
};

TEST_F(ProtectionCommandsTest, PasswordDialogChecksItsFieldsInOrder)
{
    // The cases fix the order of the checks. The first has both a mismatch and a restriction
    // without a permissions password, and the mismatch is what gets reported. An unticked box then
    // asks for a permissions password, even though an open password is set.
    const struct {
        const char* open;
        const char* open_confirm;
        const char* perms;
        const char* perms_confirm;
        bool untick_print;
        const char* error;  // empty: accepted
    } cases[] = {
        {"a", "b", "", "", true, "The passwords don't match."},
        {"", "", "p", "q", false, "The passwords don't match."},
        {"a", "a", "", "", true, "Set a permissions password so the restrictions can't simply be switched off."},
        {"", "", "", "", false, "Enter an open password, a permissions password, or both."},
        {"a", "a", "", "", false, ""},
        {"", "", "p", "p", false, ""},
        {"", "", "p", "p", true, ""},
    };
    for (const auto& c : cases) {
        ProtectDialog dialog;
        dialog.open_password->setText(QString::fromUtf8(c.open));
        dialog.open_confirm->setText(QString::fromUtf8(c.open_confirm));
        dialog.permissions_password->setText(QString::fromUtf8(c.perms));
        dialog.permissions_confirm->setText(QString::fromUtf8(c.perms_confirm));
        // Box 0 is Printing, so unticking it is the restriction that these cases try out.
        dialog.boxes[0]->setChecked(!c.untick_print);
        dialog.show();
        dialog.ok_button->click();
        EXPECT_EQ(dialog.error_line->text(), QString::fromUtf8(c.error)) << c.open << "/" << c.perms;
        // A fresh dialog's result is Rejected, so a case with an error must leave it at that, and
        // a case without one must have closed it as accepted.
        EXPECT_EQ(dialog.result() == QDialog::Accepted, QString::fromUtf8(c.error).isEmpty());
    }
    ProtectDialog dialog;
    QStringList labels;
    // The order of the boxes is part of what tests rely on: they reach printing, copying and
    // changing as boxes 0, 1 and 2.
    for (QCheckBox* box : dialog.boxes)
        labels << box->text();
    EXPECT_EQ(labels, (QStringList{"Printing", "Copying text and images", "Changing the document", "Adding comments",
                                   "Filling in forms"}));
    for (const auto* box : {dialog.open_password, dialog.open_confirm, dialog.permissions_password,
                            dialog.permissions_confirm})
        EXPECT_EQ(box->echoMode(), QLineEdit::Password);
}

TEST_F(ProtectionCommandsTest, ProtectIsPendingUntilSavedAndQpdfSeesIt)
{
    const QString path = pdf(QStringLiteral("plain.pdf"));
    open(path);
    // Registered before the trigger, because the dialog opens and has to be answered while
    // trigger() is still running.
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        d->open_password->setText(QStringLiteral("open"));
        d->open_confirm->setText(QStringLiteral("open"));
        d->permissions_password->setText(QStringLiteral("owner"));
        d->permissions_confirm->setText(QStringLiteral("owner"));
        d->boxes[0]->setChecked(false);  // printing
        d->boxes[1]->setChecked(false);  // copying
        d->ok_button->click();
    });
    w->act_protect->trigger();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Add Password Protection"));
    EXPECT_EQ(status(), QStringLiteral("Password protection will be applied when you save."));
    // Opens the file on disk a second time, apart from the window's session, where the protection
    // is still pending.
    EXPECT_FALSE(PdfSession::open(path)->is_protected()) << "nothing is written before the save";
    w->undo_stack()->undo();
    EXPECT_EQ(status(), QStringLiteral("Password protection unchanged."));
    // The empty alternative means that no change of protection is waiting. Undo has to return to
    // this state, or a save would still act on the choice that was taken back.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w->session()->pending_protection()));
    w->undo_stack()->redo();
    ASSERT_TRUE(w->save());

    // The saved file can't be opened without a password; the open password alone is enough to get
    // at its two pages.
    EXPECT_THROW(PdfSession::open(path), PasswordRequired);
    EXPECT_EQ(PdfSession::open(path, QStringLiteral("open"))->page_count(), 2);
    const QByteArray report = show_encryption(path, QStringLiteral("open"));
    // The checks on the password have already run here; what is skipped is the look at the cipher
    // and the permissions.
    if (report.isEmpty())
        GTEST_SKIP() << "qpdf isn't installed";
    EXPECT_TRUE(report.contains("AESv3")) << report.constData();
    EXPECT_TRUE(report.contains("print low resolution: not allowed")) << report.constData();
    EXPECT_TRUE(report.contains("extract for any purpose: not allowed")) << report.constData();
    // The box for comments was left ticked, so this shows that the two restrictions don't spill
    // over to other permissions.
    EXPECT_TRUE(report.contains("modify annotations: allowed")) << report.constData();
}

TEST_F(ProtectionCommandsTest, RemoveProtection)
{
    open(pdf(QStringLiteral("plain.pdf")));
    w->act_unprotect->trigger();
    // With nothing to remove, the command shows a message and adds no undo step.
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Remove Password Protection"));
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("This document isn't password protected."));
    EXPECT_EQ(w->undo_stack()->count(), 0);
    // A pending protection on an unprotected file can be taken back.
    Protection p;
    p.open_password = QStringLiteral("x");
    // Puts the protection straight into the session without an undo step, so the step seen below
    // comes from the removal.
    w->session()->set_protection(p);
    w->act_unprotect->trigger();
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Remove Password Protection"));
    EXPECT_EQ(status(), QStringLiteral("Password protection will be removed when you save."));

    // A protected file is written without encryption.
    const QString locked = pdf(QStringLiteral("locked.pdf"));
    protect_pdf_file(locked, p);
    // The password is queued first, since opening the locked file asks for it.
    dialogs->passwords = {QStringLiteral("x")};
    ASSERT_TRUE(w->open_file(locked));
    w->act_unprotect->trigger();
    ASSERT_TRUE(w->save());
    // Opening without a password would throw if the saved file were still encrypted with one.
    EXPECT_FALSE(PdfSession::open(locked)->is_protected());
}

TEST_F(ProtectionCommandsTest, CertificateDialogListsEachCertificateOnce)
{
    TestPki& pki = TestPki::shared();
    const Identity bob = pki.issue(QStringLiteral("Bob Reader"));
    // One file with two certificates: a single choice of this file has to add both people.
    const QString pem = write_file(dir, QStringLiteral("two.pem"),
                                   TestPki::pem_certificate(pki.alice().cert) + TestPki::pem_certificate(bob.cert));
    const QString broken = write_file(dir, QStringLiteral("broken.cer"), QByteArray("nonsense"));
    open(pdf(QStringLiteral("a.pdf")));
    // The dialog is shown rather than executed, so the test keeps control and can look at its
    // state between clicks.
    EncryptCertificateDialog dialog(w, std::nullopt, w);
    EXPECT_FALSE(dialog.add_windows_button->isVisible());
    dialog.show();
    dialog.encrypt_button->click();
    EXPECT_EQ(dialog.error_line->text(), QStringLiteral("Add at least one person who can open it (yourself, usually)."));
    EXPECT_TRUE(dialog.isVisible());
    dialogs->files_to_open = {pem};
    dialog.add_file_button->click();
    dialog.add_file_button->click();
    // Two rows after the second click: a certificate that is already in the list isn't added
    // again.
    ASSERT_EQ(dialog.list->count(), 2);
    EXPECT_EQ(dialog.list->item(0)->text(), QStringLiteral("Alice Signer"));
    EXPECT_EQ(dialog.list->item(1)->text(), QStringLiteral("Bob Reader"));
    dialogs->files_to_open = {broken};
    dialog.add_file_button->click();
    // Just the start is compared, as the reason after the colon depends on the code that tried to
    // read the file.
    EXPECT_TRUE(dialog.error_line->text().startsWith(QStringLiteral("broken.cer isn't a certificate file: ")));

    // Add Me: the Digital ID's own certificate, unlocked once; a wrong password is shown.
    dialog.list->setCurrentRow(0);
    // Row 0 is Alice. She has to go first, because Add Me below uses her Digital ID and a
    // recipient already listed would leave nothing to see.
    dialog.remove_button->click();
    ASSERT_EQ(dialog.recipients, QList<QByteArray>{bob.cert});
    dialogs->files_to_open = {alice_p12()};
    // One password for each of the two clicks below: the first fails and leaves the recipients
    // alone, the second adds Alice after Bob.
    dialogs->passwords = {QStringLiteral("wrong"), QStringLiteral("pw")};
    dialog.add_me_button->click();
    EXPECT_EQ(dialog.error_line->text(), QStringLiteral("The Digital ID couldn't be opened. Check the password."));
    dialog.add_me_button->click();
    EXPECT_EQ(dialog.recipients, (QList<QByteArray>{bob.cert, pki.alice().cert}));
    EXPECT_EQ(dialogs->password_prompts.last(), QStringLiteral("Digital ID Password|Password for alice.p12:"));
    // Adding yourself as a recipient doesn't store the Digital ID as the remembered one; opening a
    // file with it does, as the next test checks.
    EXPECT_TRUE(w->settings->last_certificate.isEmpty());
}

TEST_F(ProtectionCommandsTest, EncryptedForACertificateAndOpenedWithTheDigitalId)
{
    const QString p12 = alice_p12();
    // The certificate goes into the encryption and the .p12 file opens the result; both belong to
    // Alice, so the keys match.
    const QString cer = write_file(dir, QStringLiteral("alice.cer"), TestPki::shared().alice().cert);
    const QString path = pdf(QStringLiteral("deal.pdf"));
    open(path);
    dialogs->files_to_open = {cer};
    when_modal<EncryptCertificateDialog>([](EncryptCertificateDialog* d) {
        d->add_file_button->click();
        // This unticked box is looked for again after reopening, to show that the permission was
        // stored in the file.
        d->boxes[2]->setChecked(false);  // changing the document
        d->encrypt_button->click();
    });
    w->act_encrypt_certificate->trigger();
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Encrypt with Certificate"));
    EXPECT_EQ(status(), QStringLiteral("The file will be encrypted for Alice Signer when you save."));
    w->undo_stack()->undo();
    EXPECT_EQ(status(), QStringLiteral("Password protection unchanged."));
    w->undo_stack()->redo();
    ASSERT_TRUE(w->save());
    ASSERT_TRUE(is_certificate_encrypted(path));
    w->close_document();

    // A wrong password brings the dialog back with the reason and an empty password box;
    // the path box shows the remembered Digital ID again.
    w->settings->last_certificate = QStringLiteral("/nowhere/old.p12");
    QStringList errors;
    QStringList paths_shown;
    when_modal<OpenWithDigitalIdDialog>([&, p12](OpenWithDigitalIdDialog* d) {
        errors << d->error_line->text();
        paths_shown << d->digital_id->text();
        d->digital_id->setText(QStringLiteral("  ") + p12 + QStringLiteral(" "));
        d->password->setText(QStringLiteral("wrong"));
        // The handler for the second dialog must be set before the button is clicked: the failed
        // attempt brings that dialog up within the same open_file call.
        when_modal<OpenWithDigitalIdDialog>([&, p12](OpenWithDigitalIdDialog* again) {
            errors << again->error_line->text();
            paths_shown << again->digital_id->text();
            again->digital_id->setText(p12);
            again->password->setText(QStringLiteral("pw"));
            again->open_button->click();
        });
        d->open_button->click();
    });
    ASSERT_TRUE(w->open_file(path));
    EXPECT_EQ(errors, (QStringList{QString(), "The Digital ID couldn't be opened. Check the password."}));
    // The second dialog shows the remembered path again, not the one typed in the first, so a
    // failed attempt doesn't replace the remembered Digital ID.
    EXPECT_EQ(paths_shown, (QStringList{"/nowhere/old.p12", "/nowhere/old.p12"}));
    EXPECT_EQ(w->settings->last_certificate, p12);
    EXPECT_FALSE(box_titles().contains(QStringLiteral("Can't Open File")));
    EXPECT_EQ(w->session()->page_count(), 2);

    // Encrypting again starts from the file's own recipients and permissions.
    when_modal<EncryptCertificateDialog>([](EncryptCertificateDialog* d) {
        EXPECT_EQ(d->list->count(), 1);
        EXPECT_FALSE(d->boxes[2]->isChecked());
        EXPECT_TRUE(d->boxes[0]->isChecked());
        // Looking at the dialog and leaving it must not add an undo step.
        d->reject();
    });
    w->act_encrypt_certificate->trigger();
    EXPECT_EQ(w->undo_stack()->count(), 0);

    // Cancel leaves the file closed, with no message box.
    w->close_document();
    // Counted beforehand, since message boxes from earlier steps are still in the list.
    const qsizetype boxes = dialogs->boxes.size();
    when_modal<OpenWithDigitalIdDialog>([](OpenWithDigitalIdDialog* d) { d->reject(); });
    EXPECT_FALSE(w->open_file(path));
    EXPECT_EQ(dialogs->boxes.size(), boxes);
    EXPECT_EQ(w->documents.size(), 0);
}

TEST_F(ProtectionCommandsTest, NewFileFromAPasswordFileAsksForTheMissingPassword)
{
    const QString path = pdf(QStringLiteral("locked.pdf"));
    Protection p;
    p.open_password = QStringLiteral("pw");
    p.permissions_password = QStringLiteral("owner");
    p.allow_copy = false;
    protect_pdf_file(path, p);
    // Opened with the open password, so the permissions password isn't known to the window and the
    // dialog has to be given a new one.
    dialogs->passwords = {QStringLiteral("pw")};
    open(path);
    dialogs->answers = {QMessageBox::Yes, QMessageBox::Yes};
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        // The open password and the copy restriction come from the file and are already filled in;
        // the handler adds just the permissions password.
        EXPECT_EQ(d->open_password->text(), QStringLiteral("pw"));
        EXPECT_EQ(d->open_confirm->text(), QStringLiteral("pw"));
        EXPECT_FALSE(d->boxes[1]->isChecked());
        d->permissions_password->setText(QStringLiteral("new owner"));
        d->permissions_confirm->setText(QStringLiteral("new owner"));
        d->ok_button->click();
    });
    // The answer is a variant: an AnyProtection when the user settled on one, and a bool of false
    // when the dialog was cancelled. Its type has to be checked before the value is taken out.
    const auto answer = w->ask_output_protection(QStringLiteral("smaller copy"));
    ASSERT_TRUE(std::holds_alternative<AnyProtection>(answer));
    const Protection chosen = std::get<Protection>(std::get<AnyProtection>(answer));
    EXPECT_EQ(chosen.open_password, QStringLiteral("pw"));
    EXPECT_EQ(chosen.permissions_password, QStringLiteral("new owner"));
    EXPECT_FALSE(chosen.allow_copy);

    when_modal<ProtectDialog>([](ProtectDialog* d) { d->reject(); });
    const auto cancelled = w->ask_output_protection(QStringLiteral("smaller copy"));
    ASSERT_TRUE(std::holds_alternative<bool>(cancelled));
    EXPECT_FALSE(std::get<bool>(cancelled));
}

}  // namespace
}  // namespace vivuruzoriz::test
