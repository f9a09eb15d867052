// The on-page text editor and the item bar as widgets on their own.
#include "ui/markup/inline_editor.h"
#include "ui/markup/item_bar.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "qtest_checks.h"

namespace vivuruzoriz::test {
namespace {

// Exercises the inline text editor and the item bar without a main window or a document. Calls
// records what an editor tells its host, and options_for() wires the three callbacks to it, so a
// test types, finishes or moves the focus and then compares the record. The main rule checked is
// that an editor ends once, by a commit or by a cancel, and stays silent afterwards. Formats,
// pixel sizes, growth, the buttons of the bar and the colour swatch are checked directly on the
// values returned.
struct Calls {
    QStringList commits;
    int cancels = 0;
    QList<double> heights;
};

// The callbacks hold a reference to calls, so it must outlive the editor; the tests declare it
// first. The number that comes with a commit is not recorded.
InlineEditorOptions options_for(Calls& calls, bool single_line = false)
{
    InlineEditorOptions options;
    options.font_size = 12;
    options.color = Qt::black;
    options.single_line = single_line;
    options.on_commit = [&calls](const QString& text, double) { calls.commits.append(text); };
    options.on_cancel = [&calls] { ++calls.cancels; };
    options.on_resize = [&calls](double height) { calls.heights.append(height); };
    return options;
}

TEST(InlineTextEditor, KeysFinishOrCancelExactlyOnce)
{
    Calls calls;
    InlineTextEditor multi(QString(), options_for(calls));
    QTest::keyClicks(&multi, QStringLiteral("one"));
    QTest::keyClick(&multi, Qt::Key_Return);
    QTest::keyClicks(&multi, QStringLiteral("two"));
    EXPECT_EQ(multi.toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_TRUE(calls.commits.isEmpty());
    // A plain Return only breaks the line in a multi-line editor; Ctrl+Return commits.
    QTest::keyClick(&multi, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(calls.commits, QStringList{QStringLiteral("one\ntwo")});
    // Done: neither Esc nor another finish reaches the host again.
    QTest::keyClick(&multi, Qt::Key_Escape);
    multi.finish();
    EXPECT_EQ(calls.commits.size(), 1);
    EXPECT_EQ(calls.cancels, 0);

    Calls single_calls;
    InlineTextEditor single(QStringLiteral("  lead"), options_for(single_calls, true));
    EXPECT_FALSE(single.wrap());
    // The typed blanks are cut at the commit, while the leading ones stay. In a single-line editor
    // Enter without Ctrl commits.
    QTest::keyClicks(&single, QStringLiteral(" \t"));
    QTest::keyClick(&single, Qt::Key_Enter);
    EXPECT_EQ(single_calls.commits, QStringList{QStringLiteral("  lead")});

    Calls cancel_calls;
    InlineTextEditor cancelled(QStringLiteral("x"), options_for(cancel_calls));
    QTest::keyClick(&cancelled, Qt::Key_Escape);
    cancelled.finish();
    EXPECT_EQ(cancel_calls.cancels, 1);
    EXPECT_TRUE(cancel_calls.commits.isEmpty());
}

TEST(InlineTextEditor, CommittedTextLosesOnlyTrailingWhiteSpace)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  words \n\n "), QStringLiteral("  words")},
        {QStringLiteral("   \n  "), QString()},
        {QStringLiteral("a\nb"), QStringLiteral("a\nb")},
    };
    // Blank text is still committed, as an empty string; what to do with it is left to the host.
    for (const auto& [typed, committed] : cases) {
        Calls calls;
        InlineTextEditor editor(typed, options_for(calls));
        editor.finish();
        EXPECT_EQ(calls.commits, QStringList{committed}) << typed.toStdString();
    }
}

TEST(InlineTextEditor, FormatsCountCharactersNotUtf16Units)
{
    Calls calls;
    // An emoji is two UTF-16 units and one character.
    const QString text = QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("b\ncd  ");
    // The text has 8 characters in 9 UTF-16 units: a, the emoji, b, the line break, c, d and two
    // spaces. A run's end is exclusive, so {1, 5} covers the emoji up to c.
    InlineTextEditor editor(text, options_for(calls));
    const Format base{};
    // Bold from the emoji to the "c" (characters 1 to 4); the trailing spaces bold too.
    editor.set_runs(base, {{1, 5, true, false, false, false}, {6, 8, true, false, false, false}});
    const QList<Format> formats = editor.char_formats();
    ASSERT_EQ(formats.size(), 8);
    EXPECT_FALSE(formats[0].bold);
    EXPECT_TRUE(formats[1].bold);
    EXPECT_TRUE(formats[3].bold);  // the line break takes the format before it
    EXPECT_FALSE(formats[5].bold);
    // Runs leave out the trailing white space.
    EXPECT_EQ(editor.runs(base), (Runs{{1, 5, true, false, false, false}}));

    // Selecting "a" and the emoji: bold only when every selected character is.
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(0);
    // Text cursor positions count UTF-16 units, unlike runs: 0 to 3 is "a" (1 unit) and the emoji
    // (2 units). Those are characters 0 and 1, so the italic stops before character 2.
    cursor.setPosition(3, QTextCursor::KeepAnchor);
    editor.setTextCursor(cursor);
    ASSERT_TRUE(editor.selection_format());
    EXPECT_FALSE(editor.selection_format()->bold);
    EXPECT_TRUE(editor.format_selection({.italic = true}));
    EXPECT_TRUE(editor.char_formats()[1].italic);
    EXPECT_FALSE(editor.char_formats()[2].italic);
    cursor.clearSelection();
    editor.setTextCursor(cursor);
    // With no selection there is no format to report and nothing to change.
    EXPECT_FALSE(editor.selection_format());
    EXPECT_FALSE(editor.format_selection({.bold = true}));

    editor.format_all({.underline = true});
    for (const Format& f : editor.char_formats())
        EXPECT_TRUE(f.underline);

    // An empty text has no formats, and further typing takes the base.
    InlineTextEditor empty(QString(), options_for(calls));
    EXPECT_TRUE(empty.char_formats().isEmpty());
    empty.set_runs({true, false, false, false}, {});
    QTest::keyClicks(&empty, QStringLiteral("x"));
    ASSERT_EQ(empty.char_formats().size(), 1);
    EXPECT_TRUE(empty.char_formats()[0].bold);
}

TEST(InlineTextEditor, PixelSizesGrowthAndTheFocusRule)
{
    // Points become whole pixels, and 2.4 is raised to 4. A half goes to the even neighbour: 12.5
    // gives 12 and 13.5 gives 14.
    const std::pair<double, int> sizes[] = {{2.4, 4}, {12.5, 12}, {13.5, 14}, {11.6, 12}};
    for (const auto& [points, pixels] : sizes)
        EXPECT_EQ(editor_pixel_size(points), pixels) << points;
    EXPECT_EQ(grown_rect(QRectF(10, 20, 100, 30), 12, 30), QRectF(10, 20, 100, 30));
    // Only the height changes, and only upwards: 12 keeps the 30, 55 replaces it.
    EXPECT_EQ(grown_rect(QRectF(10, 20, 100, 30), 55, 30), QRectF(10, 20, 100, 55));

    Calls calls;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* editor = new InlineTextEditor(QStringLiteral("first"), options_for(calls));
    auto* keeps = new QLineEdit;
    keeps->setProperty(KEEPS_EDITOR, true);
    auto* other = new QLineEdit;
    layout->addWidget(editor);
    layout->addWidget(keeps);
    layout->addWidget(other);
    window.show();
    // The editor reacts to focus changes, which need an active window; pending events are
    // processed before each check.
    QApplication::setActiveWindow(&window);
    editor->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(calls.heights.isEmpty());
    const double one_line = editor->content_height();
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, QStringLiteral("second"));
    EXPECT_GT(editor->content_height(), one_line);
    // The host hears of a new height through on_resize; the last one reported must equal what the
    // editor gives when asked.
    EXPECT_EQ(calls.heights.last(), editor->content_height());

    // A click into a widget marked to keep the editor leaves it open.
    keeps->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_TRUE(calls.commits.isEmpty());
    editor->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    // Any other widget finishes it with what was typed.
    other->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls.commits, QStringList{QStringLiteral("first\nsecond")});
}

TEST(InlineTextEditor, AFormatChosenWhileTypingRecoloursAllButANotePad)
{
    Calls calls;
    InlineTextEditor plain(QStringLiteral("x"), options_for(calls));
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(20);
    plain.set_text_format(font, QColor(0x12, 0x34, 0x56));
    EXPECT_TRUE(plain.styleSheet().contains(QStringLiteral("color: #123456")));
    EXPECT_TRUE(plain.styleSheet().contains(QStringLiteral("background: transparent")));
    EXPECT_EQ(plain.font().pixelSize(), 20);

    InlineEditorOptions note = options_for(calls);
    note.note = true;
    InlineTextEditor pad(QString(), note);
    // A note pad keeps its own look: its style sheet must be identical after set_text_format.
    const QString before = pad.styleSheet();
    pad.set_text_format(font, Qt::red);
    EXPECT_EQ(pad.styleSheet(), before);
    EXPECT_EQ(pad.placeholderText(), QStringLiteral("Type your note…"));
}

TEST(ItemBar, ButtonsFollowTheCallbacksGiven)
{
    int deleted = 0;
    ItemBar only_delete({.on_delete = [&] { ++deleted; }});
    EXPECT_FALSE(only_delete.smaller);
    EXPECT_FALSE(only_delete.larger);
    EXPECT_FALSE(only_delete.color);
    only_delete.delete_button->click();
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(only_delete.delete_button->toolTip(), QStringLiteral("Delete (Del)"));

    // A size button needs its partner: with on_larger but no on_smaller, there is no larger
    // button.
    ItemBar one_size({.on_larger = [] {}, .on_delete = [] {}});
    EXPECT_FALSE(one_size.larger);

    ItemBar text({.on_smaller = [] {}, .on_larger = [] {}, .on_delete = [] {}, .on_color = [] {}});
    EXPECT_EQ(text.smaller->text(), QStringLiteral("A\u2212"));
    EXPECT_EQ(text.smaller->toolTip(), QStringLiteral("Smaller text (Ctrl+[)"));
    EXPECT_EQ(text.larger->text(), QStringLiteral("A+"));
    EXPECT_EQ(text.color->toolTip(), QStringLiteral("Text color"));

    // With symbol set, the same callbacks give a bare minus sign and a tooltip that doesn't speak
    // of text.
    ItemBar symbol({.on_smaller = [] {}, .on_larger = [] {}, .on_delete = [] {}, .symbol = true});
    EXPECT_EQ(symbol.smaller->text(), QStringLiteral("\u2212"));
    EXPECT_EQ(symbol.larger->toolTip(), QStringLiteral("Larger (Ctrl+])"));
}

TEST(ItemBar, AWhiteSwatchStillShowsItsOutline)
{
    const QImage picture = color_swatch(Qt::white).pixmap(QSize(16, 16), 2.0).toImage();
    // 16 x 16 at a device pixel ratio of 2 is 32 pixels a side.
    ASSERT_EQ(picture.width(), 32);
    bool dark = false;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // The fill is white, with lightness 255, so a pixel that is fairly opaque and below
            // 200 has to come from the outline.
            dark = dark || (c.alpha() > 60 && c.lightness() < 200);
        }
    EXPECT_TRUE(dark);
}

}  // namespace
}  // namespace vivuruzoriz::test
