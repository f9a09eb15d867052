// The Signatures panel and checking the shown document's signatures.
#include "core/signing/digital.h"
#include "signing_window_fixture.h"
#include "ui/services/document.h"
#include "ui/signing/checked_signatures.h"
#include "ui/signing/signatures_panel.h"

#include <QDate>
#include <QDateTime>
#include <QDockWidget>
#include <QStatusBar>
#include <QTime>
#include <QTreeWidgetItem>
#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

using signing::SignatureStatus;
using signing::Verdict;

// Builds a status by hand, so the panel's text for each verdict can be tested without signing a
// file. The time is optional: std::nullopt or {} leaves it unset, and the panel then shows no
// date.
SignatureStatus status(Verdict verdict, const QString& signer, std::optional<QDateTime> time, bool timestamped,
                       const QString& summary)
{
    SignatureStatus s;
    s.verdict = verdict;
    s.signer = signer;
    s.signing_time = time;
    s.timestamped = timestamped;
    s.summary = summary;
    return s;
}

class SignaturesPanelTest : public SigningWindowTest {};

TEST_F(SignaturesPanelTest, RowsShowVerdictSignerTimeAndDetails)
{
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("doc.pdf"))));
    SignaturesPanel* panel = w->signatures_panel;
    // The 30 seconds are there to be dropped: the rows expect "09:05", so the time is cut to the
    // minute and not rounded up to 09:06.
    const QDateTime local(QDate(2026, 3, 4), QTime(9, 5, 30));
    panel->show_statuses({
        status(Verdict::VALID, QStringLiteral("Alice"), local, false, QStringLiteral("Signed by Alice.")),
        status(Verdict::MODIFIED, QStringLiteral("Bob"), std::nullopt, true, QStringLiteral("Changed.")),
        status(Verdict::INVALID, QStringLiteral("Carol"), local, true, QStringLiteral("Broken.")),
        status(Verdict::VALID_UNTRUSTED, QStringLiteral("Dan"), std::nullopt, false, QStringLiteral("Intact.")),
    });
    // Between them the rows cover a time alone, a timestamp alone, both and neither. Bob's text
    // begins with a space because the " (timestamped)" suffix is added to an empty time, while
    // Dan, with neither, gets an empty string. Changed and untrusted signatures share one color.
    const struct {
        QString text, color, signer, when, details;
    } rows[] = {
        {QStringLiteral("✔ Valid"), QStringLiteral("#1e8449"), QStringLiteral("Alice"), QStringLiteral("2026-03-04 09:05"),
         QStringLiteral("Signed by Alice.")},
        {QStringLiteral("⚠ Changed after signing"), QStringLiteral("#b35900"), QStringLiteral("Bob"),
         QStringLiteral(" (timestamped)"), QStringLiteral("Changed.")},
        {QStringLiteral("✖ Invalid"), QStringLiteral("#c0392b"), QStringLiteral("Carol"),
         QStringLiteral("2026-03-04 09:05 (timestamped)"), QStringLiteral("Broken.")},
        {QStringLiteral("✔ Intact (signer not trusted)"), QStringLiteral("#b35900"), QStringLiteral("Dan"), QString(),
         QStringLiteral("Intact.")},
    };
    // This must stop the test when the count is wrong, since topLevelItem() returns null past the
    // end and the loop uses the pointer unchecked.
    ASSERT_EQ(panel->list->topLevelItemCount(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QTreeWidgetItem* item = panel->list->topLevelItem(i);
        EXPECT_EQ(item->text(0), rows[i].text);
        EXPECT_EQ(item->foreground(0).color(), QColor(rows[i].color));
        EXPECT_EQ(item->text(1), rows[i].signer);
        EXPECT_EQ(item->text(2), rows[i].when);
        EXPECT_EQ(item->text(3), rows[i].details);
        EXPECT_EQ(item->toolTip(3), rows[i].details);
    }
    // The worst verdict speaks for all.
    EXPECT_EQ(panel->summary->text(), QStringLiteral("4 signature(s). Overall: ✖ Invalid."));
    EXPECT_TRUE(panel->sign_button->isEnabled());
    EXPECT_TRUE(panel->check_button->isEnabled());

    // An empty list with a message clears the four old rows, and the message replaces the usual
    // text about a document without signatures.
    panel->show_statuses({}, QStringLiteral("The file couldn't be read."));
    EXPECT_EQ(panel->list->topLevelItemCount(), 0);
    EXPECT_EQ(panel->summary->text(), QStringLiteral("The file couldn't be read."));

    // Of equal verdicts the first is the one named.
    const QList<SignatureStatus> two{status(Verdict::MODIFIED, "A", {}, false, "first"),
                                     status(Verdict::MODIFIED, "B", {}, false, "second")};
    // The result is dereferenced unchecked, which relies on the list not being empty.
    EXPECT_EQ(worst_status(two)->summary, QStringLiteral("first"));

    // Closing must also clear the error text set above, so the summary returns to its default, and
    // both buttons go off with no document to act on.
    ASSERT_TRUE(w->close_document());
    EXPECT_EQ(panel->summary->text(), QStringLiteral("This document has no digital signatures."));
    EXPECT_FALSE(panel->sign_button->isEnabled());
    EXPECT_FALSE(panel->check_button->isEnabled());
}

TEST_F(SignaturesPanelTest, OpeningASignedFileChecksItAgainstTheTrustedCertificates)
{
    // The root has to be in the profile before the file is opened, because opening already runs
    // the check. Without it a file signed the same way is reported as intact with an untrusted
    // signer.
    trust_root();
    const QString path = signed_by_alice(QStringLiteral("signed.pdf"));
    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    // The result can be unset when no check has been made, so it is tested before it is
    // dereferenced below.
    ASSERT_TRUE(checked_signatures(*w->document));
    ASSERT_EQ(checked_signatures(*w->document)->size(), 1);
    EXPECT_EQ(checked_signatures(*w->document)->at(0).verdict, Verdict::VALID);
    SignaturesPanel* panel = w->signatures_panel;
    ASSERT_EQ(panel->list->topLevelItemCount(), 1);
    EXPECT_EQ(panel->list->topLevelItem(0)->text(0), QStringLiteral("✔ Valid"));
    EXPECT_EQ(panel->list->topLevelItem(0)->text(1), QStringLiteral("Alice Signer"));
    EXPECT_EQ(panel->summary->text(), QStringLiteral("1 signature(s). Overall: ✔ Valid."));
    // Nobody asked for the dock: opening a signed file brings it up by itself.
    EXPECT_TRUE(w->_signatures_dock->isVisible());

    // Check Again reads the file on disk again and names the worst in the status bar.
    w->statusBar()->clearMessage();
    // The message was cleared just before, so the text compared below can only come from this
    // click.
    QTest::mouseClick(panel->check_button, Qt::LeftButton);
    EXPECT_EQ(w->statusBar()->currentMessage(),
              QStringLiteral("Digitally signed: ") + checked_signatures(*w->document)->at(0).summary);
}

TEST_F(SignaturesPanelTest, ASignedRangeAlteredOnDiskIsInvalid)
{
    // With the root trusted, a missing trust anchor can't be the cause of a bad verdict; only the
    // altered byte is left.
    trust_root();
    const QString path = signed_by_alice(QStringLiteral("altered.pdf"));
    QByteArray bytes = read_file(path);
    // Same length, inside the first signed range: the page's own text.
    const qsizetype at = bytes.indexOf("/MediaBox");
    // indexOf() gives -1 when the text is missing, and at + 1 would then be 0, so the first byte
    // of the file would be overwritten instead.
    ASSERT_GT(at, 0);
    // Turns "/MediaBox" into "/mediaBox". One byte replaces another, so no offset in the file
    // moves and only the signed content differs.
    bytes[at + 1] = 'm';
    write_file(dir, QStringLiteral("altered.pdf"), bytes);

    MainWindow* w = make_window();
    ASSERT_TRUE(w->open_file(path));
    // Returns the statuses and refreshes the panel as well, so both are compared below.
    const QList<SignatureStatus> statuses = w->check_signatures();
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].verdict, Verdict::INVALID);
    EXPECT_EQ(w->signatures_panel->list->topLevelItem(0)->text(0), QStringLiteral("✖ Invalid"));
    EXPECT_EQ(w->signatures_panel->summary->text(), QStringLiteral("1 signature(s). Overall: ✖ Invalid."));
}

// Takes one window through four states: no document, an unsigned file, an untrusted signer and a
// deleted file. The check returns an empty list in three of them, so the panel's summary is what
// tells an unsigned file from an unreadable one.
TEST_F(SignaturesPanelTest, UnsignedUntrustedAndUnreadableFiles)
{
    MainWindow* w = make_window();
    EXPECT_TRUE(w->check_signatures().isEmpty());

    ASSERT_TRUE(w->open_file(pdf(QStringLiteral("plain.pdf"))));
    EXPECT_TRUE(w->check_signatures().isEmpty());
    EXPECT_EQ(w->signatures_panel->summary->text(), QStringLiteral("This document has no digital signatures."));
    // Nothing to show: the panel stays where it was.
    EXPECT_FALSE(w->_signatures_dock->isVisible());

    // Nobody trusted: intact, but the signer is not trusted.
    ASSERT_TRUE(w->open_file(signed_by_alice(QStringLiteral("untrusted.pdf"))));
    EXPECT_EQ(w->signatures_panel->list->topLevelItem(0)->text(0), QStringLiteral("✔ Intact (signer not trusted)"));

    // The saved file is checked, so a file gone from disk is an error in the panel.
    w->_signatures_dock->hide();
    // The document stays open in the window while its file is gone. The dock was hidden first, so
    // finding it visible at the end proves that the failed check brought it up.
    ASSERT_TRUE(QFile::remove(w->session()->path()));
    EXPECT_TRUE(w->check_signatures().isEmpty());
    EXPECT_EQ(w->signatures_panel->list->topLevelItemCount(), 0);
    // The wording of the error is left open; it only has to be neither empty nor the text for an
    // unsigned document.
    EXPECT_NE(w->signatures_panel->summary->text(), QStringLiteral("This document has no digital signatures."));
    EXPECT_FALSE(w->signatures_panel->summary->text().isEmpty());
    EXPECT_TRUE(w->_signatures_dock->isVisible());
}

}  // namespace
}  // namespace vivuruzoriz::test
