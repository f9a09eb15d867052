// The Protect tool's advanced options: the security method choices, Security Properties,
// security envelopes written to disk and saved security policies.
#include "main_window_fixture.h"
#include "test_pki.h"
#include "ui/shell/tool_panes.h"
#include "ui/protection/cert_encryption_dialogs.h"
#include "ui/protection/protect_dialog.h"
#include "ui/protection/security_dialogs.h"
#include "ui/protection/security_ui.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

using security::SecurityPolicy;

class SecurityUiTest : public MainWindowTest {
protected:
    // Kept as a member so that ui() and checked_method() can reach the window. It is null until a
    // test assigns it, so neither may be called earlier.
    MainWindow* w = nullptr;
    SecurityUi* ui() const { return w->security_ui.get(); }
    // Reads the tick from the menu actions rather than from the session, so it tells what the user
    // sees. The answer is only as fresh as the last refresh of the submenu, and it is a null
    // string when nothing is ticked.
    QString checked_method() const
    {
        for (QAction* a : ui()->method_actions)
            if (a->isChecked())
                return a->data().toString();
        return {};
    }
    // Types each password into its confirmation field as well, so the dialog has no mismatch to
    // complain about. An empty string leaves that password unset.
    static void fill_passwords(ProtectDialog* d, const QString& open, const QString& owner)
    {
        d->open_password->setText(open);
        d->open_confirm->setText(open);
        d->permissions_password->setText(owner);
        d->permissions_confirm->setText(owner);
    }
    QString policies_file() const { return profile_dir + QStringLiteral("/security-policies.json"); }
};

TEST_F(SecurityUiTest, ProtectToolMenuFollowsTheDocument)
{
    w = make_window();
    w->tool_panes->open(ToolKey::PROTECT);
    QToolBar* bar = w->tool_panes->bars.at(ToolKey::PROTECT);
    QMenu* advanced = nullptr;
    // The menu has no name to look for, so the tool bar is searched for a button that has a menu.
    // Actions shown by another kind of widget are passed over by the cast.
    for (QAction* action : bar->actions())
        if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action)); button && button->menu())
            advanced = button->menu();
    ASSERT_NE(advanced, nullptr);
    QStringList entries;
    QMenu* security = nullptr;
    for (QAction* a : advanced->actions()) {
        // Separators become "-" so that the comparison also fixes the grouping. The & signs are
        // part of the text and fix the keyboard letters.
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        if (a->menu())
            security = a->menu();
    }
    const QString ell = QStringLiteral("…");
    EXPECT_EQ(entries, (QStringList{"&1 Encrypt with Certificate" + ell, "&2 Encrypt with Password" + ell, "-",
                                    "Document &Security", "Security Propert&ies" + ell,
                                    "Create Security &Envelope" + ell, "&Manage Security Policies" + ell,
                                    "&Remove Security"}));
    ASSERT_NE(security, nullptr);
    // No document is open yet, and these entries must work all the same. The two Encrypt commands
    // and Remove Security are left out of this check, as is the submenu.
    for (QAction* a : advanced->actions())
        if (!a->isSeparator() && !a->menu() && a->text() != QStringLiteral("&Remove Security") &&
            !a->text().startsWith(QStringLiteral("&1")) && !a->text().startsWith(QStringLiteral("&2"))) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }

    // Without a document the methods are off; opening the submenu brings them up to date.
    emit security->aboutToShow();
    for (QAction* a : security->actions())
        EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(checked_method(), QStringLiteral("none"));
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    Protection p;
    p.permissions_password = QStringLiteral("owner");
    // Set on the session directly, with no command behind it, so the tick can only be right if the
    // submenu reads the session again.
    w->session()->set_protection(p);
    emit security->aboutToShow();
    EXPECT_TRUE(security->actions().first()->isEnabled());
    EXPECT_EQ(checked_method(), QStringLiteral("password"));
    // A pending removal counts as no security, even before the file is saved.
    w->session()->set_protection(REMOVE_PROTECTION);
    emit security->aboutToShow();
    EXPECT_EQ(checked_method(), QStringLiteral("none"));

    // Choosing Password Security runs Protect with Password.
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        fill_passwords(d, QStringLiteral("pw"), {});
        d->ok_button->click();
    });
    // method_actions follows the order of the menu, and index 1 is the password method. The
    // handler above has to be in place first, because trigger() stays inside the dialog until it
    // closes.
    ui()->method_actions[1]->trigger();
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Add Password Protection"));
}

TEST_F(SecurityUiTest, PropertiesDialogShowsRowsAndChangesSettings)
{
    w = make_window();
    // No handler is registered for this call: if a dialog did open, nothing would close it and the
    // test would hang here.
    ui()->properties_dialog();  // no document: nothing shows
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    QStringList rows;
    // The texts are copied while the dialog is alive, because its labels can't be read once it has
    // gone.
    when_modal<SecurityPropertiesDialog>([&rows](SecurityPropertiesDialog* d) {
        for (QLabel* label : d->findChildren<QLabel*>())
            rows << label->text();
        d->change_button->click();
    });
    bool protect_shown = false;
    // Clicking Change leads on to the protect dialog within the same properties_dialog() call, so
    // both handlers are registered before it.
    when_modal<ProtectDialog>([&protect_shown](ProtectDialog* d) {
        protect_shown = true;
        d->reject();
    });
    ui()->properties_dialog();
    EXPECT_TRUE(rows.contains(QStringLiteral("Security method:")));
    EXPECT_TRUE(rows.contains(QStringLiteral("No security")));
    EXPECT_TRUE(protect_shown);
}

TEST_F(SecurityUiTest, EnvelopeIsWrittenWithTheFilesAsSaved)
{
    w = make_window();
    const QString doc_path = pdf(QStringLiteral("report.pdf"));
    // Read before the document is changed, as the reference for the copy taken out of the envelope
    // at the end.
    const QByteArray saved = read_file(doc_path);
    ASSERT_TRUE(w->open_file(doc_path));
    int runs = 0;
    w->push_command(new CountingCommand(&runs));  // unsaved changes stay out of the envelope
    const QString notes = write_file(dir, QStringLiteral("notes.txt"), QByteArray("remember"));
    // The envelope gets a folder of its own, so that listing the folder later shows anything else
    // that writing left behind.
    const QString target = dir.filePath(QStringLiteral("out/Envelope.pdf"));
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    dialogs->save_target = target;
    dialogs->files_to_open = {notes};
    when_modal<EnvelopeDialog>([this](EnvelopeDialog* d) {
        EXPECT_TRUE(d->password_choice->isChecked());
        EXPECT_TRUE(d->add_document_button->isEnabled());
        // The refusal must keep the dialog open, or the files added next would have nowhere to go.
        d->next_button->click();  // empty: refused
        EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Add at least one file."));
        EXPECT_TRUE(d->isVisible());
        d->add_files_button->click();
        d->add_document_button->click();
        // notes.txt was added first, so the open document is entry 1 here and attachment 2 in the
        // listing below, where counting starts at 1.
        EXPECT_EQ(d->list->item(1)->toolTip(), d->files()[1]);
        d->note->setPlainText(QStringLiteral("  For you  "));
        d->next_button->click();
    });
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        fill_passwords(d, QStringLiteral("letter"), {});
        d->ok_button->click();
    });
    ui()->envelope_action->trigger();
    ASSERT_TRUE(QFile::exists(target));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("Saved Envelope.pdf: 2 file(s) in a protected envelope."));
    // Hidden files are listed too, so a temporary file left beside the envelope would be noticed.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden), QStringList{"Envelope.pdf"});

    // Only the look inside needs the tool. What the program itself did has been checked by this
    // point.
    if (!tool_available(QStringLiteral("pdfdetach")))
        GTEST_SKIP() << "pdfdetach (poppler-utils) isn't installed";
    QByteArray listing;
    // Opening with the password typed in the dialog shows that the envelope is really protected
    // with it, and that the order of the files was kept.
    EXPECT_EQ(run_tool(QStringLiteral("pdfdetach"), {"-list", "-upw", "letter", target}, &listing), 0);
    EXPECT_TRUE(listing.contains("1: notes.txt")) << listing.constData();
    EXPECT_TRUE(listing.contains("2: report.pdf")) << listing.constData();
    const QString saved_dir = dir.filePath(QStringLiteral("detached"));
    QDir().mkpath(saved_dir);
    EXPECT_EQ(run_tool(QStringLiteral("pdfdetach"), {"-upw", "letter", "-save", "2", "-o", saved_dir + "/r.pdf", target}), 0);
    // Byte for byte the file as it was on disk, so neither the unsaved change nor a rewrite has
    // reached the envelope.
    EXPECT_EQ(read_file(saved_dir + "/r.pdf"), saved);
}

TEST_F(SecurityUiTest, EnvelopeFailureLeavesNoFileAndKeepsWhatWasEntered)
{
    w = make_window();
    const QString target = dir.filePath(QStringLiteral("env.pdf"));
    // This file is never created. The dialog accepts the path all the same, so the failure comes
    // only when the envelope is being written.
    const QString gone = dir.filePath(QStringLiteral("gone.txt"));
    dialogs->save_target = target;
    when_modal<EnvelopeDialog>([&](EnvelopeDialog* d) {
        // There is no open document to add, so only files from disk can be chosen.
        EXPECT_FALSE(d->add_document_button->isEnabled());
        d->add_files({gone});
        d->note->setPlainText(QStringLiteral("For the board"));
        d->certificate_choice->setChecked(false);
        d->next_button->click();
    });
    bool came_back = false;
    when_modal<ProtectDialog>([&](ProtectDialog* d) {
        fill_passwords(d, QStringLiteral("x"), {});
        // After the failure the same dialog returns with the files and the note.
        when_modal<EnvelopeDialog>([&](EnvelopeDialog* again) {
            came_back = true;
            EXPECT_EQ(again->files(), QStringList{gone});
            EXPECT_EQ(again->note->toPlainText(), QStringLiteral("For the board"));
            again->reject();
        });
        d->ok_button->click();
    });
    ui()->envelope_dialog();
    EXPECT_TRUE(came_back);
    // A failed run must leave nothing at the chosen place, not even an unfinished file.
    EXPECT_FALSE(QFile::exists(target));
    ASSERT_FALSE(dialogs->boxes.isEmpty());
    EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Create Security Envelope"));
    // The message names the file without its folder.
    EXPECT_TRUE(dialogs->boxes.last().text.startsWith(QStringLiteral("gone.txt couldn't be read")));
}

TEST_F(SecurityUiTest, PoliciesAreAddedNamedAppliedAndDeleted)
{
    w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    // Never shown, as its buttons can be clicked without that. Apply needs a selected policy and
    // From This Document needs a protection to copy, so both start disabled.
    PoliciesDialog dialog(ui());
    EXPECT_FALSE(dialog.apply_button->isEnabled());
    EXPECT_FALSE(dialog.from_document_button->isEnabled());

    // A new password policy keeps whether there was an open password, never the password.
    dialogs->texts = {QStringLiteral("  contracts ")};
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        fill_passwords(d, QStringLiteral("typed secret"), QStringLiteral("owner secret"));
        // Box 0 is the permission to print, as the summary checked below confirms.
        d->boxes[0]->setChecked(false);
        d->ok_button->click();
    });
    dialog.new_password_button->click();
    ASSERT_EQ(dialog.list->count(), 1);
    // The stored name has lost the spaces typed around it. The row shows name, method and summary,
    // while the tooltip has the summary alone.
    EXPECT_EQ(dialog.list->item(0)->text(),
              QStringLiteral("contracts  \u2014  Password: open password; not allowed: printing"));
    EXPECT_EQ(dialog.list->item(0)->toolTip(), QStringLiteral("open password; not allowed: printing"));
    const QByteArray file = read_file(policies_file());
    EXPECT_TRUE(file.contains("\"name\": \"contracts\""));
    // Both passwords contain the word "secret", so this one search would find either of them in
    // the file.
    EXPECT_FALSE(file.contains("secret"));

    // The same name in other letters is refused.
    dialogs->texts = {QStringLiteral("Contracts")};
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        fill_passwords(d, QStringLiteral("a"), {});
        d->ok_button->click();
    });
    dialog.new_password_button->click();
    EXPECT_EQ(dialog.list->count(), 1);
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("There's already a policy called \u201cContracts\u201d."));

    // Applying a policy that forbids printing needs a permissions password typed again.
    dialog.list->setCurrentRow(0);
    EXPECT_TRUE(dialog.apply_button->isEnabled());
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Apply Policy: contracts"));
        // The policy only knows that there was an open password, so the field starts empty, while
        // the cleared printing box is filled in from the policy.
        EXPECT_TRUE(d->open_password->text().isEmpty());
        EXPECT_FALSE(d->boxes[0]->isChecked());
        d->ok_button->click();
        EXPECT_EQ(d->error_line->text(),
                  QStringLiteral("Set a permissions password so the restrictions can't simply be switched off."));
        // A permissions password is enough: the open password stays empty although the policy
        // mentions one.
        fill_passwords(d, {}, QStringLiteral("owner"));
        d->ok_button->click();
    });
    dialog.apply_button->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Apply Policy contracts"));
    // The pending protection is a variant, and get_if gives null when it holds another kind, so
    // the null check also confirms that this is password protection.
    const auto* pending = std::get_if<Protection>(&w->session()->pending_protection());
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->allow_print);
    EXPECT_EQ(pending->permissions_password, QStringLiteral("owner"));
    w->undo_stack()->undo();
    // monostate means that no change is pending, which is the state before the policy was applied.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(w->session()->pending_protection()));

    // Deleting the only policy (after saying yes) leaves an empty list in the file.
    dialog.list->setCurrentRow(0);
    dialogs->answers = {QMessageBox::Yes};
    dialog.delete_button->click();
    EXPECT_EQ(dialog.list->count(), 0);
    // The file stays and holds an empty JSON list; it isn't deleted along with its last policy.
    EXPECT_EQ(read_file(policies_file()), QByteArray("[]"));
}

TEST_F(SecurityUiTest, HandEditedPoliciesAreReportedAndRefusedWhenBroken)
{
    // A real certificate, put in place of %1 below. The "%%%" of the second entry has no digit
    // after it, so arg() leaves it alone and it reaches the program as a recipient that isn't
    // base64.
    const QString cert = QString::fromLatin1(TestPki::shared().alice().cert.toBase64());
    // The folder and the file have to exist before the policies are read, as no window has created
    // the profile yet.
    QDir().mkpath(profile_dir);
    write_file(dir, QStringLiteral("profile/security-policies.json"),
               QStringLiteral(R"([
  {"name": "Team", "kind": "certificate", "permissions": {"allow_copy": false}, "recipients": ["%1"]},
  {"name": "Broken", "kind": "certificate", "recipients": ["%%%"]},
  {"name": "Odd", "kind": "password", "permissions": {"allow_teleport": true}},
  {"name": 3, "kind": "password"}
])")
                   .arg(cert)
                   .toUtf8());
    w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("a.pdf"))));
    PoliciesDialog dialog(ui());
    // Of four entries only the one without a usable name is left out. Broken and Odd have names,
    // so they are listed, and their faults come up when they are applied.
    ASSERT_EQ(dialog.list->count(), 3);
    EXPECT_EQ(dialog.skipped_line->text(),
              QStringLiteral("Entry 4 of security-policies.json was left out: its name isn't text."));

    // Broken ones: refused with the reason, nothing pushed.
    for (int row : {1, 2}) {
        // Rows 1 and 2 are the bad recipient and the unknown permission. Neither may put a step on
        // the undo stack.
        EXPECT_FALSE(ui()->apply_policy(dialog.policies[row]));
        EXPECT_EQ(dialogs->boxes.last().title, QStringLiteral("Apply Policy"));
        EXPECT_EQ(w->undo_stack()->count(), 0);
    }
    EXPECT_EQ(dialogs->boxes[0].text,
              QStringLiteral("The policy \u201cBroken\u201d can't be applied: a recipient isn't a base64 certificate."));

    // A certificate policy applies at once.
    EXPECT_TRUE(ui()->apply_policy(dialog.policies[0]));
    EXPECT_EQ(w->undo_stack()->undoText(), QStringLiteral("Apply Policy Team"));
    const auto* pending = std::get_if<CertificateProtection>(&w->session()->pending_protection());
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->allow_copy);
    EXPECT_EQ(ui()->current_method(), QStringLiteral("certificate"));

    // From This Document: a policy of the pending certificate protection.
    PoliciesDialog again(ui());
    // A new dialog, because the document has gained a protection since the first one was made. It
    // has to count although it is still pending and not saved.
    EXPECT_TRUE(again.from_document_button->isEnabled());
    dialogs->texts = {QStringLiteral("Copy of team")};
    again.from_document_button->click();
    // The three policies read from the file and the new one make four. Its recipient must be the
    // same base64 text that went in through the file.
    ASSERT_EQ(again.policies.size(), 4);
    EXPECT_EQ(again.policies.last().recipients, QStringList{cert});
    EXPECT_EQ(again.policies.last().summary(), QStringLiteral("1 recipient; not allowed: copying text and images"));
}

TEST_F(SecurityUiTest, PoliciesAreNotLostByAClickARefusalOrADamagedFile)
{
    QDir().mkpath(profile_dir);
    write_file(dir, QStringLiteral("profile/security-policies.json"),
               QByteArray(R"([
  {"name": "Stra\u00dfe", "kind": "password"},
  {"name": "Second", "kind": "password"},
  {"name": 3, "kind": "password"}
])"));
    const QByteArray original = read_file(policies_file());
    w = make_window();
    PoliciesDialog dialog(ui());
    // Shown for real this time, because focus and mouse clicks on rows depend on a laid-out
    // window.
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    ASSERT_EQ(dialog.list->count(), 2);

    // Focus makes the first row current without selecting it: nothing may act on it.
    dialog.list->setFocus();
    // NoUpdate moves the current row and leaves the selection empty, which is the state that
    // gaining the focus creates.
    dialog.list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_FALSE(dialog.delete_button->isEnabled());
    // Clicks as a user would: with the button disabled, nothing may be deleted and no question
    // asked.
    QTest::mouseClick(dialog.delete_button, Qt::LeftButton);
    EXPECT_EQ(dialog.list->count(), 2);

    // A click selects the row; Delete asks, and No keeps it.
    QWidget* rows = dialog.list->viewport();
    // Clicks on rows go to the viewport, because visualItemRect() is measured in its coordinates
    // and not in those of the list widget.
    QTest::mouseClick(rows, Qt::LeftButton, {}, dialog.list->visualItemRect(dialog.list->item(1)).center());
    ASSERT_TRUE(dialog.delete_button->isEnabled());
    dialogs->answers = {QMessageBox::No};
    QTest::mouseClick(dialog.delete_button, Qt::LeftButton);
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("Delete the policy \u201cSecond\u201d?"));
    EXPECT_EQ(dialog.list->count(), 2);
    // Answering No must not even rewrite the file, since that alone would drop the unreadable
    // entry.
    EXPECT_EQ(read_file(policies_file()), original);

    // Yes deletes; the file with its unreadable entry is kept beside the new one first.
    dialogs->answers = {QMessageBox::Yes};
    QTest::mouseClick(dialog.delete_button, Qt::LeftButton);
    ASSERT_EQ(dialog.list->count(), 1);
    // The space before the star keeps the policies file itself out of the match, so only the
    // copies are counted.
    const QStringList kept = QDir(profile_dir).entryList({QStringLiteral("security-policies *.json")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(read_file(profile_dir + QLatin1Char('/') + kept[0]), original);
    // The user is told the name of the copy, since that is the only place where the left-out entry
    // still exists.
    EXPECT_TRUE(dialog.skipped_line->text().contains(kept[0])) << dialog.skipped_line->text().toStdString();
    EXPECT_FALSE(read_file(policies_file()).contains("Second"));

    // A name taken in other letters (full case folding: ß is ss) is asked again with what was
    // typed, and the protection chosen before isn't lost.
    dialogs->texts = {QStringLiteral("STRASSE"), QStringLiteral("Street")};
    when_modal<ProtectDialog>([](ProtectDialog* d) {
        fill_passwords(d, QStringLiteral("open"), {});
        d->ok_button->click();
    });
    dialog.new_password_button->click();
    EXPECT_EQ(dialogs->boxes.last().text, QStringLiteral("There's already a policy called \u201cSTRASSE\u201d."));
    // The prompt is recorded with its title and its starting text, which shows that the refused
    // name was offered again for editing.
    EXPECT_TRUE(dialogs->prompts.contains(QStringLiteral("Policy Name|STRASSE")));
    // The policy that was not deleted and the new one make two. The open password chosen before
    // the refusal has reached the new policy.
    ASSERT_EQ(dialog.policies.size(), 2);
    EXPECT_EQ(dialog.policies.last().name, QStringLiteral("Street"));
    EXPECT_TRUE(dialog.policies.last().open_password);
    // Only the first save backs the file up.
    EXPECT_EQ(QDir(profile_dir).entryList({QStringLiteral("security-policies *.json")}, QDir::Files).size(), 1);
}

}  // namespace
}  // namespace vivuruzoriz::test
