// Signing and certifying through the window: the Digital ID dialog, the box on the page,
// the signed file written and opened, and every way it can stop with the file unchanged.
#include "core/forms/fields.h"
#include "core/signing/digital.h"
#include "core/signing/providers/base.h"
#include "core/storage/settings.h"
#include "producers.h"
#include "signing_window_fixture.h"
#include "ui/forms/form_controller.h"
#include "ui/markup/markup_controller.h"
#include "ui/markup/markup_ui.h"
#include "ui/shell/tool_panes.h"
#include "ui/signing/checked_signatures.h"
#include "ui/signing/signatures_panel.h"
#include "ui/services/document.h"
#include "ui/services/window_dialogs.h"
#include "ui/viewer/overlay_items.h"
#include "ui/viewer/page_view.h"

#include "core/base/errors.h"
#include "ui/signing/signing_commands.h"

#include <QAction>
#include <QFile>
#include <QMessageBox>
#include <QDockWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

using signing::Verdict;

// A key that goes away while the signature is made, as a pulled token does.
class VanishingKey : public signing::SigningProvider {
public:
    // The flag is optional: tests about lifetime pass one, tests about failure leave it null.
    explicit VanishingKey(bool* released = nullptr) : released_(released) {}
    // Setting the flag here lets a test see the moment the last shared_ptr to the key is dropped.
    ~VanishingKey() override
    {
        if (released_)
            *released_ = true;
    }
    // Making the key succeeds and only its use fails, so the error comes up in the middle of
    // signing, after the dialog and the box are done with.
    signing::Signer signer() const override { throw PdfError(QStringLiteral("The token was removed.")); }
    QString subject_name() const override { return QStringLiteral("Nobody"); }

private:
    // Borrowed and possibly null; the bool has to outlive the key, since the destructor writes to
    // it.
    bool* released_;
};

// Keeps what each file browser was opened with: title, folder, filter.
class BrowseRecorder : public ScriptedDialogs {
public:
    // One entry per browser opened, in order.
    QList<QStringList> asked;
    QStringList open_files(QWidget*, const QString& title, const QString& folder, const QString& filter) override
    {
        asked.append({title, folder, filter});
        // The same list is returned on every call until the test sets another, so it is replaced
        // before each click that needs a different path.
        return files_to_open;
    }
};

// Fixture for the whole route: unlock_with() prepares the answer to the dialog, the command opens
// that dialog, and drag() draws the box that finishes a visible signature. The tests on files
// changed on disk at the end use it as well.
class DigitalSignTest : public SigningWindowTest {
protected:
    // Set by open(), or directly by a test that needs several tabs.
    MainWindow* w = nullptr;

    void open(const QString& path)
    {
        w = make_window();
        ASSERT_TRUE(w->open_file(path));
        w->view->fit_page();
        flush();
    }
    // Maps a point on the given page to a viewport pixel; the page must be in view for a mouse
    // event there to reach it.
    QPoint at(int page, QPointF shown) const
    {
        return w->view->mapFromScene(w->view->page_item(page)->mapToScene(shown));
    }
    void drag(QPointF from, QPointF to)
    {
        QWidget* port = w->view->viewport();
        QTest::mousePress(port, Qt::LeftButton, {}, at(0, from));
        // A stop halfway, so that the drag is more than a jump: from (100, 100) to (300, 160) it
        // passes (200, 130).
        QTest::mouseMove(port, at(0, (from + to) / 2));
        QTest::mouseMove(port, at(0, to));
        QTest::mouseRelease(port, Qt::LeftButton, {}, at(0, to));
        flush();
    }
    // Fills the file source and accepts; the dialog closes only when the key opened.
    void unlock_with(const QString& password, const QString& reason = {})
    {
        // Fetched now and captured by value, because the lambda runs later, when this function's
        // parameters and locals are gone. Call unlock_with() before the command that opens the
        // dialog.
        const QString p12 = alice_p12();
        when_dialog_shows([p12, password, reason](DigitalSignDialog* d) {
            // The entry is looked up by its data and not by position, as the list of sources is
            // not the same on every system.
            d->source->setCurrentIndex(d->source->findData(DigitalSignDialog::FILE_SOURCE));
            d->certificate->setText(p12);
            d->password->setText(password);
            d->reason->setText(reason);
            d->accept();
            // A dialog that refused the key would stay open and hold up the command that is
            // waiting for it. Rejecting it lets the test go on and fail at a later assertion.
            if (d->isVisible())
                d->reject();
        });
    }
};

// The full route with a visible box: the dialog only unlocks the key, the drag makes the
// signature, and the result goes to a new file beside an untouched source.
TEST_F(DigitalSignTest, SignsIntoACopyThatOpensValidated)
{
    // Makes Alice's chain count as trusted in the window's own check, which is why VALID is
    // expected further down.
    trust_root();
    const QString source = pdf(QStringLiteral("report.pdf"), 2);
    const QByteArray before = read_file(source);
    open(source);
    // Given without a suffix on purpose; the file looked for below is report_signed.pdf.
    dialogs->save_target = dir.filePath(QStringLiteral("report_signed"));
    unlock_with(QStringLiteral("pw"), QStringLiteral("  I approve  "));
    w->digitally_sign();
    // Accepting the dialog writes nothing yet. The window now waits for a box, and the signature
    // is made when the drag ends.
    ASSERT_TRUE(w->markup->box_pending());
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Drag a box where the signature should appear. Esc cancels."));
    drag({100, 100}, {300, 160});

    const QString target = dir.filePath(QStringLiteral("report_signed.pdf"));
    ASSERT_TRUE(QFile::exists(target));
    EXPECT_EQ(read_file(source), before);
    EXPECT_EQ(w->settings->sign_reason, QStringLiteral("I approve"));
    EXPECT_EQ(w->settings->last_certificate, dir.filePath(QStringLiteral("alice.p12")));
    // The copy opens as a new tab after the source, checked.
    ASSERT_EQ(w->documents.size(), 2);
    // The new tab must also be the current one, since the checks that follow go through
    // w->session() and w->document.
    EXPECT_EQ(w->documents[1].get(), w->document);
    EXPECT_EQ(QFileInfo(w->session()->path()).fileName(), QStringLiteral("report_signed.pdf"));
    // Tested before it is dereferenced: a document that has not been checked has no result to
    // point to.
    ASSERT_TRUE(checked_signatures(*w->document));
    ASSERT_EQ(checked_signatures(*w->document)->size(), 1);
    EXPECT_EQ(checked_signatures(*w->document)->at(0).verdict, Verdict::VALID);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Signed and saved as report_signed.pdf."));

    if (tool_available(QStringLiteral("pdfsig"))) {
        QByteArray out;
        run_tool(QStringLiteral("pdfsig"), {target}, &out);
        const auto report = std::make_optional(QString::fromUtf8(out));
        EXPECT_TRUE(report->contains(QStringLiteral("Signature Validation: Signature is Valid."))) << report->toStdString();
        EXPECT_TRUE(report->contains(QStringLiteral("Alice Signer"))) << report->toStdString();
    }
    // Signing must leave a file whose structure is still sound, which qpdf reports with exit code
    // 0.
    if (tool_available(QStringLiteral("qpdf"))) {
        EXPECT_EQ(run_tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), target}), 0);
    }
}

// Three situations for the Signatures panel: after signing under Fill & Sign it shows, a later
// check brings it back in place of the forms panel, and under Redact the check leaves the
// redaction panel where it is.
TEST_F(DigitalSignTest, WithFillAndSignOpenSigningAndCheckingShowTheSignaturesPanel)
{
    trust_root();
    open(pdf(QStringLiteral("form.pdf")));
    w->tool_panes->strip_actions.value(ToolKey::FILL_SIGN)->trigger();
    ASSERT_EQ(w->tool_panes->current, ToolKey::FILL_SIGN);
    QToolButton* more = nullptr;
    // The button has no member to reach it by, so it is found by its text; a renamed button leaves
    // more null and stops at the assertion.
    for (auto* button : w->tool_panes->bars.at(ToolKey::FILL_SIGN)->findChildren<QToolButton*>())
        if (button->text() == QStringLiteral("More"))
            more = button;
    ASSERT_NE(more, nullptr);
    // Confirms that the action is listed in the More menu, then triggers it directly, so no popup
    // has to be opened.
    const auto entry = [more](QAction* action) {
        EXPECT_TRUE(more->menu()->actions().contains(action));
        action->trigger();
    };

    dialogs->save_target = dir.filePath(QStringLiteral("form_signed.pdf"));
    unlock_with(QStringLiteral("pw"));
    entry(w->markup_ui->act_digital_sign);
    ASSERT_TRUE(w->markup->box_pending());
    drag({100, 100}, {300, 160});
    ASSERT_EQ(QFileInfo(w->session()->path()).fileName(), QStringLiteral("form_signed.pdf"));
    // The signed copy has a field, so Fill & Sign has its own panel; the result still shows.
    ASSERT_FALSE(w->forms->fields().isEmpty());
    EXPECT_EQ(w->tool_panes->current, ToolKey::FILL_SIGN);
    EXPECT_TRUE(w->_signatures_dock->isVisible());
    EXPECT_EQ(w->signatures_panel->list->topLevelItem(0)->text(0), QStringLiteral("✔ Valid"));

    // Hidden first, so that seeing it again can only come from the check.
    w->_signatures_dock->hide();
    entry(w->markup_ui->act_check_signatures);
    EXPECT_TRUE(w->_signatures_dock->isVisible());
    EXPECT_FALSE(w->_forms_dock->isVisible());

    // Another tool's panel keeps its place.
    w->tool_panes->strip_actions.value(ToolKey::REDACT)->trigger();
    ASSERT_TRUE(w->_redact_dock->isVisible());
    entry(w->markup_ui->act_check_signatures);
    EXPECT_TRUE(w->_redact_dock->isVisible());
    EXPECT_FALSE(w->_signatures_dock->isVisible());
}

// Walks one dialog through each refusal and then a success. After every refusal it must stay open,
// name the problem and hold no secret; reusing the same dialog also shows that a failure does not
// spoil the next attempt.
TEST_F(DigitalSignTest, AWrongPasswordKeepsTheDialogOpenWithEmptyBoxes)
{
    open(pdf(QStringLiteral("doc.pdf")));
    const QString p12 = alice_p12();
    // Shown without being run modally, so the test can call accept() itself and read from
    // isVisible() whether the dialog closed.
    DigitalSignDialog dialog(w);
    dialog.show();
    dialog.source->setCurrentIndex(dialog.source->findData(DigitalSignDialog::FILE_SOURCE));

    // A path made of spaces counts as no path.
    dialog.certificate->setText(QStringLiteral("  "));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.error_line->text(), QStringLiteral("Choose your certificate file."));

    dialog.certificate->setText(p12);
    dialog.password->setText(QStringLiteral("wrong"));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.provider);
    EXPECT_TRUE(dialog.password->text().isEmpty());
    EXPECT_FALSE(dialog.error_line->text().isEmpty());
    // The certificate's path is remembered only after its key has opened, so a failed attempt
    // leaves the setting empty.
    EXPECT_TRUE(w->settings->last_certificate.isEmpty());

    // Changing the source swaps the secret asked for: the password box goes and the PIN box comes.
    dialog.source->setCurrentIndex(dialog.source->findData(DigitalSignDialog::TOKEN_SOURCE));
    EXPECT_FALSE(dialog.password->isVisible());
    EXPECT_TRUE(dialog.pin->isVisible());
    // Emptied so that the result does not depend on a driver path the dialog may have filled in.
    dialog.driver->clear();
    dialog.accept();
    EXPECT_EQ(dialog.error_line->text(), QStringLiteral("Choose the token's driver (ask IT where its PKCS#11 DLL is)."));
    // A driver that is no driver: the PIN is cleared all the same.
    dialog.driver->setText(p12);
    dialog.pin->setText(QStringLiteral("1234"));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.pin->text().isEmpty());
    EXPECT_FALSE(dialog.error_line->text().isEmpty());

    // The certificate box still holds the path from before, so only the password, cleared by the
    // earlier failure, is typed again.
    dialog.source->setCurrentIndex(dialog.source->findData(DigitalSignDialog::FILE_SOURCE));
    dialog.password->setText(QStringLiteral("pw"));
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_TRUE(dialog.provider);
    EXPECT_EQ(dialog.provider->subject_name(), QStringLiteral("Alice Signer"));
}

// One dialog class serves both commands. This pins down what differs between them, and then what
// the two Browse buttons ask for.
TEST_F(DigitalSignTest, TheDialogFollowsSigningOrCertifying)
{
    open(pdf(QStringLiteral("doc.pdf")));
    // The settings are filled in before the dialog is built, and the timestamp line has to reflect
    // them. With no Windows store offered, the remembered Windows certificate must not keep the
    // file source from being selected.
    w->settings->timestamp_url = QStringLiteral("http://tsa.example");
    w->settings->last_windows_certificate = QStringLiteral("00112233");
    DigitalSignDialog sign(w);
    EXPECT_EQ(sign.windowTitle(), QStringLiteral("Digitally Sign"));
    EXPECT_EQ(sign.accept_button->text(), QStringLiteral("Next: Draw Signature Box"));
    EXPECT_EQ(sign.timestamp_line->text(), QStringLiteral("Timestamp server: http://tsa.example"));
    // No Windows store here: a file and a token, the file first.
    ASSERT_EQ(sign.source->count(), 2);
    EXPECT_EQ(sign.source->currentText(), QStringLiteral("Digital ID file (.pfx / .p12)"));
    EXPECT_EQ(sign.source->itemText(1), QStringLiteral("Smart card or USB token (its PKCS#11 driver)"));
    // A child widget reports itself invisible while its window is hidden, so without show() the
    // two checks below would pass whatever the dialog did.
    sign.show();
    EXPECT_FALSE(sign.level->isVisible());
    EXPECT_FALSE(sign.visible->isVisible());
    // Nothing saved to show.
    EXPECT_FALSE(sign.show_image->isChecked());
    EXPECT_FALSE(sign.show_image->isEnabled());

    // The last argument turns the dialog into the certifying one, which adds the level and the
    // choice of a visible box.
    DigitalSignDialog certify(w, nullptr, true);
    certify.show();
    EXPECT_EQ(certify.windowTitle(), QStringLiteral("Certify Document"));
    EXPECT_EQ(certify.level->currentText(), QStringLiteral("Filling in forms and signing"));
    EXPECT_EQ(certify.level->currentData().toString(), QStringLiteral("forms"));
    EXPECT_TRUE(certify.level->isVisible());
    EXPECT_EQ(certify.accept_button->text(), QStringLiteral("Certify"));
    // The button names the next step: with a visible box there is still drawing to do, without one
    // accepting certifies at once.
    certify.visible->setChecked(true);
    EXPECT_EQ(certify.accept_button->text(), QStringLiteral("Next: Draw Signature Box"));
    certify.visible->setChecked(false);
    EXPECT_EQ(certify.accept_button->text(), QStringLiteral("Certify"));

    // The browsers: the certificate's beside the current file, the driver's in the
    // system's module folder; a chosen path replaces the box's text.
    auto recorder = std::make_unique<BrowseRecorder>();
    BrowseRecorder* browse = recorder.get();
    // Ownership moves to the window dialogs here, so the recorder is reached through the raw
    // pointer taken beforehand, and the fixture's own pointer is moved to it as well.
    set_window_dialogs(std::move(recorder));
    dialogs = browse;
    browse->files_to_open = {QStringLiteral("/keys/new.p12")};
    // The start folder comes from this text: /home/me/ids/old.p12 has to open the browser in
    // /home/me/ids.
    sign.certificate->setText(QStringLiteral("/home/me/ids/old.p12"));
    sign.browse_certificate->click();
    browse->files_to_open = {QStringLiteral("/drivers/token.so")};
    sign.source->setCurrentIndex(sign.source->findData(DigitalSignDialog::TOKEN_SOURCE));
    sign.browse_driver->click();
    ASSERT_EQ(browse->asked.size(), 2);
    EXPECT_EQ(browse->asked[0], (QStringList{"Choose Certificate", "/home/me/ids", "Certificates (*.pfx *.p12)"}));
    EXPECT_EQ(browse->asked[1],
              (QStringList{"Token Driver (PKCS#11)", pkcs11_module_folder(), "Drivers (*.dll *.so *.dylib)"}));
    EXPECT_EQ(sign.certificate->text(), QStringLiteral("/keys/new.p12"));
    EXPECT_EQ(sign.driver->text(), QStringLiteral("/drivers/token.so"));
#ifdef Q_OS_LINUX
    if (QFileInfo(QStringLiteral("/usr/lib/x86_64-linux-gnu/pkcs11")).isDir()) {
        EXPECT_EQ(pkcs11_module_folder(), QStringLiteral("/usr/lib/x86_64-linux-gnu/pkcs11"));
    }
#endif
    // Whatever the platform, the result must be a folder that exists, so the browser has somewhere
    // to start.
    EXPECT_TRUE(QFileInfo(pkcs11_module_folder()).isDir());
}

// Goes through the reasons to stop, in three files: already signed, password-protected, and
// unsaved changes. In the first two a single message is all that appears.
TEST_F(DigitalSignTest, RefusalsAndStopsBeforeTheDialogChangeNothing)
{
    const QString signed_path = signed_by_alice(QStringLiteral("signed.pdf"));
    open(signed_path);
    dialogs->boxes.clear();
    // With true the command certifies, which an existing signature rules out; signing the same
    // file again would be another matter.
    w->digitally_sign(true);
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Certify Document"));
    EXPECT_EQ(dialogs->boxes[0].text,
              QStringLiteral("This document is already signed. A certification must be the first signature."));

    // A password-protected file, for signing and for certifying alike.
    const QString locked = pdf(QStringLiteral("locked.pdf"));
    lock_pdf(locked, QStringLiteral("secret"));
    // Answers the password prompt that opening the locked file brings up.
    dialogs->passwords.push_back(QStringLiteral("secret"));
    ASSERT_TRUE(w->open_file(locked));
    for (bool certify : {false, true}) {
        dialogs->boxes.clear();
        w->digitally_sign(certify);
        ASSERT_EQ(dialogs->boxes.size(), 1);
        EXPECT_EQ(dialogs->boxes[0].title, certify ? QStringLiteral("Certify Document") : QStringLiteral("Digitally Sign"));
        EXPECT_EQ(dialogs->boxes[0].text,
                  QStringLiteral("Password-protected PDFs can't be signed yet. Save an unprotected copy first."));
    }

    // Unsaved changes: Cancel (the default) stops before the dialog.
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("draft.pdf"))));
    const QByteArray draft = read_file(dir.filePath(QStringLiteral("draft.pdf")));
    int runs = 0;
    // Makes the document dirty without touching the file, so the bytes can be compared afterwards.
    // The command gets a pointer to runs, a local of this test.
    w->push_command(new CountingCommand(&runs));
    dialogs->boxes.clear();
    bool dialog_shown = false;
    // This watcher outlasts the first call, which stops at the question, and is used up by the
    // second. It writes to dialog_shown by reference, so both calls have to happen within this
    // test.
    when_dialog_shows([&](DigitalSignDialog* d) {
        dialog_shown = true;
        d->reject();
    });
    w->digitally_sign();
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Save First"));
    EXPECT_EQ(dialogs->boxes[0].text,
              QStringLiteral("The document has unsaved changes. They must be saved before signing.\n\nSave now?"));
    EXPECT_EQ(dialogs->boxes[0].default_button, QMessageBox::Cancel);
    EXPECT_FALSE(dialog_shown);
    EXPECT_TRUE(w->is_dirty());
    EXPECT_EQ(read_file(dir.filePath(QStringLiteral("draft.pdf"))), draft);
    // The dialog watcher is still waiting; let it take the next dialog.
    w->undo_stack()->setClean();
    w->digitally_sign();
    EXPECT_TRUE(dialog_shown);
    // Rejecting the dialog must not leave the window waiting for a box.
    EXPECT_FALSE(w->markup->box_pending());
}

// The key lives inside the callback given to pick_box(), so cancelling the pick has to destroy the
// callback and not merely switch the mode off. VanishingKey's flag makes that visible.
TEST_F(DigitalSignTest, EscapeWhileDrawingSignsNothingAndLetsTheKeyGo)
{
    const QString source = pdf(QStringLiteral("doc.pdf"));
    open(source);
    bool released = false;
    {
        // The inner block ends the test's own reference, leaving the callback as the only holder.
        // From then on a set flag means the callback is gone.
        auto key = std::make_shared<VanishingKey>(&released);
        // w is a member of the fixture, so it needs an initialiser to be captured as a copy of the
        // pointer; the lambda then does not depend on the fixture object.
        w->markup->pick_box([w = w, key](int page, const QRectF& box) { w->finish_digital_sign(key, page, box, false); },
                            PICK_SIGNATURE_BOX);
    }
    EXPECT_FALSE(released);
    QTest::keyClick(w->view, Qt::Key_Escape);
    EXPECT_TRUE(released);
    EXPECT_FALSE(w->markup->box_pending());
    // If the cancelled pick were still alive, this drag would use the vanished key and bring up an
    // error box. No box means that nothing was attempted.
    dialogs->boxes.clear();
    drag({100, 100}, {300, 160});
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    EXPECT_EQ(w->documents.size(), 1);

    // Showing another document drops the pick the same way.
    released = false;
    {
        auto key = std::make_shared<VanishingKey>(&released);
        w->markup->pick_box([w = w, key](int page, const QRectF& box) { w->finish_digital_sign(key, page, box, false); },
                            PICK_SIGNATURE_BOX);
    }
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("other.pdf"))));
    EXPECT_TRUE(released);
    EXPECT_FALSE(w->markup->box_pending());
}

// With the target equal to the open file, the signed version has to take the place of the old one.
// Both outcomes are tried: a failure that brings back the same bytes, then a success, each ending
// at index 1 of three tabs.
TEST_F(DigitalSignTest, SigningInPlaceReopensAtTheSameTabEvenWhenItFails)
{
    trust_root();
    alice_p12();
    const QString first = pdf(QStringLiteral("first.pdf"));
    const QString second = pdf(QStringLiteral("second.pdf"));
    const QString third = pdf(QStringLiteral("third.pdf"));
    w = make_window();
    for (const QString& path : {first, second, third})
        ASSERT_TRUE(w->open_file(path));
    // The middle tab is used because a document reopened at the front or at the end would then
    // show up as misplaced.
    w->_activate(w->documents[1].get());
    const QByteArray before = read_file(second);

    // The key vanishes while signing: the unchanged file comes back at its place.
    dialogs->boxes.clear();
    // Calling finish_digital_sign() directly skips the dialog and the drag, and passing the file's
    // own path asks for signing in place.
    EXPECT_FALSE(w->finish_digital_sign(std::make_shared<VanishingKey>(), 0, QRectF(72, 72, 180, 50), false, second));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Signing Failed"));
    EXPECT_EQ(dialogs->boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("The token was removed."));
    // The key throws before a signature exists, so the file must still match byte for byte.
    EXPECT_EQ(read_file(second), before);
    ASSERT_EQ(w->documents.size(), 3);
    EXPECT_EQ(w->documents[1]->session->path(), second);

    w->_activate(w->documents[1].get());
    ASSERT_TRUE(w->finish_digital_sign(alice(), 0, QRectF(72, 72, 180, 50), false, second));
    ASSERT_EQ(w->documents.size(), 3);
    EXPECT_EQ(w->documents[1].get(), w->document);
    EXPECT_EQ(w->session()->path(), second);
    EXPECT_TRUE(w->session()->has_digital_signatures());
    // value(0) yields a default entry if the list is empty, so a missing signature fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(checked_signatures(*w->document)->value(0).verdict, Verdict::VALID);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Signed and saved as second.pdf."));
}

// Two targets that have to be refused: one that cannot be written, and one that is open in another
// tab. Each must give one message, return false and leave the files as they were.
TEST_F(DigitalSignTest, TargetsThatCantTakeTheSignatureLeaveEveryFileUnchanged)
{
    alice_p12();
    const QString source = pdf(QStringLiteral("doc.pdf"));
    const QByteArray before = read_file(source);
    open(source);
    // A folder that is a file: no rights make it writable.
    const QString blocker = write_file(dir, QStringLiteral("not-a-folder"), "x");
    // The path runs through a regular file, so it cannot be created, even by an administrator.
    const QString target = blocker + QStringLiteral("/out.pdf");
    dialogs->boxes.clear();
    EXPECT_FALSE(w->finish_digital_sign(alice(), 0, QRectF(72, 72, 180, 50), false, target));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].title, QStringLiteral("Signing Failed"));
    // Only the start is compared, since what follows depends on the path.
    EXPECT_TRUE(dialogs->boxes[0].text.startsWith(QStringLiteral("Could not write in "))) << dialogs->boxes[0].text.toStdString();
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(read_file(source), before);
    // The source's tab must survive a failed signing.
    EXPECT_EQ(w->documents.size(), 1);

    // A file open in another tab would later get that tab's own update on top.
    const QString busy = pdf(QStringLiteral("busy.pdf"));
    const QByteArray busy_before = read_file(busy);
    ASSERT_TRUE(w->open_file(busy));
    // Opening busy.pdf made it the current document, so the source is brought back to the front to
    // be the one that is signed.
    w->_activate(w->documents[0].get());
    dialogs->boxes.clear();
    EXPECT_FALSE(w->finish_digital_sign(alice(), 0, QRectF(72, 72, 180, 50), false, busy));
    ASSERT_EQ(dialogs->boxes.size(), 1);
    EXPECT_EQ(dialogs->boxes[0].text, QStringLiteral("busy.pdf is open. Close it first, or choose another name."));
    EXPECT_EQ(read_file(busy), busy_before);
    EXPECT_EQ(read_file(source), before);
}

// The visible box stays unchecked because unlock_with() does not touch it. The command therefore
// runs to the end in one go, without a drag.
TEST_F(DigitalSignTest, CertifyingWithoutAVisibleBoxSignsAtOnceInvisibly)
{
    trust_root();
    const QString source = pdf(QStringLiteral("contract.pdf"));
    open(source);
    // An upper-case suffix is a PDF suffix too, so the name must be used as typed and not become
    // contract_certified.PDF.pdf.
    dialogs->save_target = dir.filePath(QStringLiteral("contract_certified.PDF"));
    unlock_with(QStringLiteral("pw"));
    w->act_certify->trigger();
    EXPECT_FALSE(w->markup->box_pending());
    const QString target = dir.filePath(QStringLiteral("contract_certified.PDF"));
    ASSERT_TRUE(QFile::exists(target));
    ASSERT_EQ(w->session()->path(), target);
    const auto statuses = signing::validate_signatures(target);
    ASSERT_EQ(statuses.size(), 1);
    // The level was not changed in the dialog, so this also confirms that its default reaches the
    // file.
    EXPECT_EQ(statuses[0].certified, QStringLiteral("forms"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Certified and saved as contract_certified.PDF."));
}

// Certified at "Filling in forms and signing", a hyperref form still takes typing, and the
// filled copy saved with the key keeps a valid certification that allows the fill.
TEST_F(DigitalSignTest, ACertifiedFormIsFilledAndSavedWithinWhatItAllows)
{
    QString why;
    const QString form = latex_pdf(dir, QStringLiteral("form.pdf"),
                                   "\\documentclass{article}\n\\usepackage{hyperref}\n\\begin{document}\n"
                                   "\\begin{Form}\n\\TextField[name=fullname,width=6cm]{Full name}\\par\n"
                                   "\\TextField[name=city,width=6cm]{City}\n\\end{Form}\n\\end{document}\n",
                                   &why);
    // An empty path means that the form could not be built here, and why holds the reason shown
    // with the skip.
    if (form.isEmpty())
        GTEST_SKIP() << why.toStdString();
    trust_root();
    open(form);
    dialogs->save_target = dir.filePath(QStringLiteral("form_certified"));
    unlock_with(QStringLiteral("pw"));
    w->act_certify->trigger();
    const QString target = dir.filePath(QStringLiteral("form_certified.pdf"));
    ASSERT_EQ(w->session()->path(), target);
    ASSERT_TRUE(checked_signatures(*w->document));
    ASSERT_EQ(checked_signatures(*w->document)->size(), 1);
    // The form has to be certified at the level that allows filling, or the typing below would
    // test something else.
    EXPECT_EQ(checked_signatures(*w->document)->at(0).certified, QStringLiteral("forms"));

    const forms::FormField* field = w->forms->field(QStringLiteral("fullname"));
    ASSERT_NE(field, nullptr);
    // Items on the page are keyed by the field's name together with its widget's xref. value()
    // gives null for an unknown key, which the assertion catches before the click.
    auto* item = w->view->field_items().value(forms::field_key(field->name, field->widgets.value(0).xref));
    ASSERT_NE(item, nullptr);
    // The field may be outside the visible part of the page, and a click is only delivered at a
    // point within the viewport.
    w->view->ensureVisible(item->sceneBoundingRect(), 10, 10);
    QTest::mouseClick(w->view->viewport(), Qt::LeftButton, {},
                      w->view->mapFromScene(item->mapToScene(item->rect().center())));
    flush();
    // This check and the next tell a refused edit from a click that missed, should no editor open.
    EXPECT_NE(w->statusBar()->currentMessage(), QStringLiteral("\u201cfullname\u201d is read-only."));
    EXPECT_FALSE(field->read_only);
    ASSERT_TRUE(w->forms->editor_input()) << w->statusBar()->currentMessage().toStdString();
    QTest::keyClicks(w->view, QStringLiteral("Ann Smith"));
    // Return commits the text, and the whole entry must count as a single undo step.
    QTest::keyClick(w->view, Qt::Key_Return);
    flush();
    ASSERT_EQ(w->undo_stack()->count(), 1);
    // No question about breaking the signature comes up: filling is allowed.
    w->act_save->trigger();
    flush();
    // The list was not cleared in this test, so it covers opening, certifying and filling as well
    // as the save.
    EXPECT_TRUE(dialogs->boxes.isEmpty());
    EXPECT_TRUE(w->undo_stack()->isClean());

    // Called with the path alone, so the root set up by trust_root() plays no part here. An intact
    // certification followed by permitted filling is therefore VALID_UNTRUSTED, with a summary
    // that says so.
    const auto statuses = signing::validate_signatures(target);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].changes_after, QStringLiteral("form filling"));
    EXPECT_EQ(statuses[0].verdict, Verdict::VALID_UNTRUSTED);
    EXPECT_EQ(statuses[0].summary,
              QStringLiteral("Certified (form filling and signing allowed). Signature intact. Later changes (form "
                             "filling) are allowed by the signer, but the signer isn't in your trusted certificates."));
    if (tool_available(QStringLiteral("pdfsig"))) {
        QByteArray out;
        run_tool(QStringLiteral("pdfsig"), {target}, &out);
        EXPECT_TRUE(out.contains("Signature Validation: Signature is Valid.")) << out.toStdString();
    }
    if (tool_available(QStringLiteral("qpdf"))) {
        QByteArray out;
        // Looks for the typed value in the saved form itself; qpdf marks text strings in its JSON
        // with the prefix "u:".
        run_tool(QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=acroform"), target}, &out);
        EXPECT_TRUE(out.contains("\"u:Ann Smith\"")) << out.left(3000).toStdString();
    }
}

// Plain functions on strings, with no window or fixture: one proposes a name for the copy, the
// other completes what the user typed.
TEST(SignedCopyNames, ProposeAndCompleteTheName)
{
    // Only the last suffix is taken off, so the dot in report.v2 is kept.
    EXPECT_EQ(signed_copy_name(QStringLiteral("/a/b/report.v2.pdf"), false), QStringLiteral("/a/b/report.v2_signed.pdf"));
    EXPECT_EQ(signed_copy_name(QStringLiteral("/a/report.pdf"), true), QStringLiteral("/a/report_certified.pdf"));
    // A name that ends in .pdf, in any mix of case, is kept. Anything else gets .pdf added, not
    // swapped in: out.txt becomes out.txt.pdf.
    const struct {
        const char* typed;
        const char* used;
    } cases[] = {
        {"/x/out", "/x/out.pdf"},
        {"/x/out.PDF", "/x/out.PDF"},
        {"/x/out.Pdf", "/x/out.Pdf"},
        {"/x/out.txt", "/x/out.txt.pdf"},
        {"/x/out.pdf.bak", "/x/out.pdf.bak.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_pdf_suffix(QString::fromUtf8(c.typed)), QString::fromUtf8(c.used)) << c.typed;
}

}  // namespace
}  // namespace vivuruzoriz::test

namespace vivuruzoriz::test {
namespace {

// Used both to decide whether the token tests can run and as the driver path typed into the
// dialog.
const QString SOFTHSM = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");

// A SoftHSM token "Test Token" in a private folder holding Alice's key and certificate,
// PIN 1234.
class TokenSignTest : public SigningWindowTest {
protected:
    // The value found before the test; null stands for a variable that was not set, in which case
    // TearDown() removes it again.
    QByteArray old_conf_;

    void SetUp() override
    {
        SigningWindowTest::SetUp();
        if (!QFile::exists(SOFTHSM) || !tool_available(QStringLiteral("softhsm2-util")) ||
            !tool_available(QStringLiteral("pkcs11-tool")))
            GTEST_SKIP() << "SoftHSM (softhsm2) or pkcs11-tool (opensc) is not installed";
        // The folder is made first, as the configuration below names it as the place where tokens
        // are kept.
        QDir(dir.path()).mkpath(QStringLiteral("tokens"));
        const QString conf = write_file(dir, QStringLiteral("softhsm2.conf"),
                                        "directories.tokendir = " + dir.filePath(QStringLiteral("tokens")).toUtf8() +
                                            "\nobjectstore.backend = file\nlog.level = ERROR\n");
        old_conf_ = qgetenv("SOFTHSM2_CONF");
        // Set before any tool runs: the child processes inherit it, and so does the driver when
        // this process loads it. Without it the token would go to the user's own SoftHSM store.
        qputenv("SOFTHSM2_CONF", conf.toUtf8());
        const Identity& alice = TestPki::shared().alice();
        const QString key = write_file(dir, QStringLiteral("alice.key"), TestPki::pem_key(alice.key));
        // The key is written as PEM and the certificate in its binary form, each as the tool that
        // imports it expects.
        const QString cert = write_file(dir, QStringLiteral("alice.der"), alice.cert);
        // Every step must exit with 0, and the tool's own output is shown if it does not.
        const auto run = [](const QString& tool, const QStringList& args) {
            QByteArray out;
            ASSERT_EQ(run_tool(tool, args, &out), 0) << out.toStdString();
        };
        // The order matters: the token has to exist before anything can be put on it. The key and
        // the certificate then get the same id, 01, which is what ties them together as a pair.
        run(QStringLiteral("softhsm2-util"),
            {"--init-token", "--free", "--label", "Test Token", "--pin", "1234", "--so-pin", "5678"});
        run(QStringLiteral("softhsm2-util"),
            {"--import", key, "--token", "Test Token", "--label", "alice", "--id", "01", "--pin", "1234"});
        run(QStringLiteral("pkcs11-tool"), {"--module", SOFTHSM, "--token-label", "Test Token", "--login", "--pin",
                                            "1234", "--write-object", cert, "--type", "cert", "--id", "01", "--label",
                                            "alice"});
    }
    // The environment belongs to the whole process, so the old value is put back for the tests
    // that run afterwards.
    void TearDown() override
    {
        SigningWindowTest::TearDown();
        if (old_conf_.isNull())
            qunsetenv("SOFTHSM2_CONF");
        else
            qputenv("SOFTHSM2_CONF", old_conf_);
    }
};

// The same dialog is refused with one PIN and accepted with another, and the key on the token then
// signs a real file, with the verdict taken from the window.
TEST_F(TokenSignTest, AWrongPinIsClearedAndTheRightOneSignsWithTheKeyOnTheToken)
{
    trust_root();
    const QString source = pdf(QStringLiteral("memo.pdf"));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(source));
    DigitalSignDialog dialog(w);
    dialog.show();
    dialog.source->setCurrentIndex(dialog.source->findData(DigitalSignDialog::TOKEN_SOURCE));
    dialog.driver->setText(SOFTHSM);
    dialog.pin->setText(QStringLiteral("9999"));
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.pin->text().isEmpty());
    EXPECT_FALSE(dialog.error_line->text().isEmpty());
    // The driver is remembered only once the token has opened, so a wrong PIN leaves the setting
    // empty.
    EXPECT_TRUE(w->settings->pkcs11_module.isEmpty());

    dialog.pin->setText(QStringLiteral("1234"));
    dialog.accept();
    ASSERT_FALSE(dialog.isVisible()) << dialog.error_line->text().toStdString();
    // The PIN is cleared after success as well, not only after a refusal.
    EXPECT_TRUE(dialog.pin->text().isEmpty());
    EXPECT_EQ(w->settings->pkcs11_module, SOFTHSM);

    const QString target = dir.filePath(QStringLiteral("memo_signed.pdf"));
    // The dialog hands its key over and keeps none. Calling finish_digital_sign() with a box skips
    // the drawing, which other tests cover.
    ASSERT_TRUE(w->finish_digital_sign(std::move(dialog.provider), 0, QRectF(72, 72, 180, 50), false, target));
    EXPECT_EQ(w->session()->path(), target);
    ASSERT_EQ(checked_signatures(*w->document)->size(), 1);
    EXPECT_EQ(checked_signatures(*w->document)->at(0).verdict, signing::Verdict::VALID);
    EXPECT_EQ(checked_signatures(*w->document)->at(0).signer, QStringLiteral("Alice Signer"));
}

}  // namespace
}  // namespace vivuruzoriz::test

namespace vivuruzoriz::test {
namespace {

// Collects the texts of the boxes about a file changed on disk. They use buttons of their own,
// hence NoButton, and are answered through dialogs->choices by index. The list grows until boxes
// is cleared.
QStringList changed_questions(const ScriptedDialogs& dialogs)
{
    QStringList out;
    for (const AskedBox& box : dialogs.boxes)
        if (box.title == QStringLiteral("File Changed on Disk") && box.buttons == QMessageBox::NoButton)
            out.append(box.text);
    return out;
}

}  // namespace

// The file shown (3 pages) was replaced by another program (4 pages) and nothing is unsaved:
// signing asks first, and what is signed is always the version the window shows.
TEST_F(DigitalSignTest, SigningAFileChangedOnDiskAsksAndNeverSignsTheOtherVersion)
{
    // The page counts are the proof in this test, so without qpdf it has nothing to check.
    if (!tool_available(QStringLiteral("qpdf")))
        GTEST_SKIP() << "qpdf is needed to read the files back";
    trust_root();
    // Three pages mean the version shown, four the other program's. Overwrite puts the three pages
    // back into the source; Save As… and Cancel leave the four there.
    const struct {
        const char* button;
        int choice;           // of Save As…, Overwrite, Cancel
        const char* signed_;  // the signed file; none when nothing is signed
        int file_pages;       // the opened file's pages afterwards
    } cases[] = {
        {"Overwrite", 1, "ow_signed.pdf", 3},
        {"Save As…", 0, "sa (2).pdf", 4},
        {"Cancel", 2, nullptr, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const QString stem = c.choice == 1 ? QStringLiteral("ow") : c.choice == 0 ? QStringLiteral("sa")
                                                                                   : QStringLiteral("ca");
        const QString source = pdf(stem + QStringLiteral(".pdf"), 3);
        open(source);
        // Replaced after opening, so the window still holds three pages while the disk has four.
        ASSERT_TRUE(replace_like_another_program(dir, source, numbered_pdf(4)));
        dialogs->boxes.clear();
        dialogs->choices = {c.choice};
        // When nothing is to be signed the target is left empty, so no file name is offered.
        dialogs->save_target = c.signed_ ? dir.filePath(QString::fromUtf8(c.signed_)) : QString();
        bool dialog_shown = false;
        if (c.signed_) {
            unlock_with(QStringLiteral("pw"));
        } else {
            // For Cancel the dialog must not come up at all; the watcher records whether it did,
            // and rejects it so that the test cannot hang.
            when_dialog_shows([&](DigitalSignDialog* d) {
                dialog_shown = true;
                d->reject();
            });
        }
        w->markup_ui->act_digital_sign->trigger();
        if (c.signed_) {
            ASSERT_TRUE(w->markup->box_pending());
            drag({100, 100}, {300, 160});
        }

        // One question for the whole command, even though it goes on through the dialog, the
        // drawing and the writing.
        EXPECT_EQ(changed_questions(*dialogs).size(), 1);
        EXPECT_EQ(qpdf_page_count(source), c.file_pages);
        if (c.signed_) {
            const QString target = dir.filePath(QString::fromUtf8(c.signed_));
            // The signed file has three pages whichever button was chosen, so it was made from the
            // version on screen.
            EXPECT_EQ(qpdf_page_count(target), 3);
            // The session may hold the path with links resolved, so the expected one is resolved
            // before comparing.
            EXPECT_EQ(w->session()->path(), QFileInfo(target).canonicalFilePath());
            ASSERT_TRUE(checked_signatures(*w->document));
            ASSERT_EQ(checked_signatures(*w->document)->size(), 1);
            EXPECT_EQ(checked_signatures(*w->document)->at(0).verdict, Verdict::VALID);
        } else {
            EXPECT_FALSE(dialog_shown);
            EXPECT_FALSE(w->markup->box_pending());
            EXPECT_EQ(w->documents.size(), 1);
            // The waiting hand takes the dialog once the question is answered otherwise.
            dialogs->choices = {1};
            w->markup_ui->act_digital_sign->trigger();
            EXPECT_TRUE(dialog_shown);
        }
        // Each case ends with its window closed, so the next one starts with a single document of
        // its own.
        w->close();
        flush();
    }
}

// Checking judges the file: one another program replaced is not judged as the one shown.
TEST_F(DigitalSignTest, CheckingAFileChangedOnDiskAsksBeforeJudgingIt)
{
    trust_root();
    const QString path = signed_by_alice(QStringLiteral("judged.pdf"));
    open(path);
    // The new file has no signature, so judging it in place of the one shown would give a wrong
    // answer about the document on screen.
    ASSERT_TRUE(replace_like_another_program(dir, path, numbered_pdf(4)));

    dialogs->choices = {2};  // Cancel
    w->markup_ui->act_check_signatures->trigger();
    EXPECT_EQ(changed_questions(*dialogs).size(), 1);
    // After Cancel the list must stay empty and the summary must say why, so that an unchecked
    // file is not mistaken for an unsigned one.
    EXPECT_EQ(w->signatures_panel->list->topLevelItemCount(), 0);
    EXPECT_EQ(w->signatures_panel->summary->text(),
              QStringLiteral("The signatures were not checked: the file on disk is not the version shown here."));

    dialogs->choices = {1};  // Overwrite: the window's signed version goes back
    w->markup_ui->act_check_signatures->trigger();
    // The boxes were not cleared in between, so this counts the first question and the new one.
    EXPECT_EQ(changed_questions(*dialogs).size(), 2);
    ASSERT_EQ(w->signatures_panel->list->topLevelItemCount(), 1);
    EXPECT_EQ(w->signatures_panel->list->topLevelItem(0)->text(0), QStringLiteral("✔ Valid"));
    // Overwriting has made the disk match the window again, so a further check would have nothing
    // to ask.
    EXPECT_FALSE(w->session()->change_on_disk());
}

}  // namespace vivuruzoriz::test
