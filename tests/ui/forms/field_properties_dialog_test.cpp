// The field properties dialog: what it hands back for each kind, and the radio button editor.
#include "qtest_checks.h"
#include "ui/forms/field_properties_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace vivuruzoriz;
using forms::FieldKind;
using forms::FieldRect;
using forms::FieldSpec;

namespace {

// The dialog tests build a FieldSpec, open a FieldPropertiesDialog on it, change its widgets
// directly and compare what spec() returns. They call spec() again after each change, so it has to
// reflect the widgets as they stand at that moment. Radio groups are edited through
// dialog.buttons, whose result() returns values, texts and places in row order. A widget that a
// kind has no use for is a null pointer, so a test must choose a kind that has the widget before
// using it.
FieldSpec spec_of(FieldKind kind, const QString& name = QStringLiteral("field"))
{
    FieldSpec s;
    s.name = name;
    s.kind = kind;
    s.rect = {100, 100, 250, 120};
    return s;
}

// A group another program made: values of its own, no texts.
FieldSpec foreign_radio()
{
    FieldSpec s = spec_of(FieldKind::RADIO, QStringLiteral("size"));
    s.options = {"S", "M"};
    s.option_rects = {{100, 100, 112, 112}, {100, 130, 112, 142}};
    s.value = QStringLiteral("M");
    // The group's rect is its first button's, and it counts in the whole-spec comparison made on
    // the untouched dialog.
    s.rect = s.option_rects.first();
    return s;
}

}  // namespace

TEST(FieldPropertiesDialogTest, ValuesComeFromTheFirstLineOfText)
{
    struct Case {
        QString label;
        int number;
        QSet<QString> taken;
        QString value;
    };
    // Blank lines are skipped and a taken value gets the next free number: with "Yes" and "Yes 2"
    // in use, the result is "Yes 3". A long text ends at a whole word: up to "eight" it has 39
    // characters, with "nine" it would have 44. A first word of 40 letters is not cut, so the
    // button's number supplies the value, as it does for an empty text.
    const QList<Case> cases{
        {"Red, white & blue!", 1, {}, "Red, white & blue"},
        {"\n  \nSecond line first\nthird", 2, {}, "Second line first"},
        {"Yes", 2, {"Yes", "Yes 2"}, "Yes 3"},
        {QString(40, 'w') + " short", 3, {}, "Choice3"},
        {"", 4, {}, "Choice4"},
        {"one two three four five six seven eight nine ten", 1, {}, "one two three four five six seven eight"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(value_from_label(c.label, c.number, c.taken), c.value) << c.label.toStdString();
}

TEST(FieldPropertiesDialogTest, AGroupFromOtherSoftwareKeepsItsValuesAndStaysWithoutTexts)
{
    const FieldSpec original = foreign_radio();
    FieldPropertiesDialog dialog(original);
    ASSERT_NE(dialog.buttons, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Radio button group Properties");
    // Opening the dialog and changing nothing must give back an equal spec, without invented
    // labels.
    EXPECT_EQ(dialog.spec(), original);

    ButtonRow* first = dialog.buttons->rows.first();
    // A manual row holds its value apart from its text, which is why "S" survives the typing of
    // "Small" below.
    EXPECT_TRUE(first->manual);
    first->text->setPlainText(QStringLiteral("Small"));
    EXPECT_EQ(first->value->text(), "S");
    // Typing a text makes it a labelled group of the program's own kind.
    EXPECT_EQ(dialog.spec().labels, (QStringList{"Small", ""}));
    // The values stay as they were, and the second button gets an empty label so that labels and
    // options still pair up by index.
    EXPECT_EQ(dialog.spec().options, (QStringList{"S", "M"}));
}

TEST(FieldPropertiesDialogTest, NewButtonsTakeValuesFromTextsAndGoBelowTheLast)
{
    FieldSpec spec = spec_of(FieldKind::RADIO, QStringLiteral("Choice1"));
    spec.options = {"Choice1", "Choice2"};
    spec.labels = {"Choice 1", "Choice 2"};
    spec.option_rects = {{100, 100, 280, 116}, {100, 124, 280, 140}};
    spec.rect = spec.option_rects.first();
    FieldPropertiesDialog dialog(spec);
    EXPECT_EQ(dialog.spec(), spec);
    RadioButtonsEditor* editor = dialog.buttons;
    // With just two buttons neither can be removed; adding more enables removal on every row.
    EXPECT_FALSE(editor->rows[0]->remove->isEnabled());
    EXPECT_FALSE(editor->rows[1]->remove->isEnabled());

    editor->add_button->click();
    editor->add_button->click();
    for (ButtonRow* row : editor->rows)
        EXPECT_TRUE(row->remove->isEnabled());
    editor->rows[2]->text->setPlainText(QStringLiteral("Tea, with milk"));
    // The same text twice on purpose: values must differ within a group, so the second becomes
    // "Tea, with milk 2".
    editor->rows[3]->text->setPlainText(QStringLiteral("Tea, with milk"));
    EXPECT_EQ(editor->rows[2]->number->text(), "3.");

    const auto [values, texts, places] = editor->result();
    // The group's own buttons keep their values until their texts change.
    EXPECT_EQ(values, (QStringList{"Choice1", "Choice2", "Tea, with milk", "Tea, with milk 2"}));
    // The lists taken from result() above are a snapshot, so this change shows in the row's value
    // but not in them.
    editor->rows[1]->text->setPlainText(QStringLiteral("Coffee"));
    EXPECT_EQ(editor->rows[1]->value->text(), "Coffee");
    ASSERT_EQ(places.size(), 4);
    // Each new button repeats the last one's size 24 lower, 16 for the height and 8 for the gap:
    // 124 becomes 148, then 172.
    EXPECT_EQ(places[2], (FieldRect{100, 148, 280, 164}));
    EXPECT_EQ(places[3], (FieldRect{100, 172, 280, 188}));

    // The later rows move up one index and are renumbered, so rows has to be read afresh after
    // this call.
    editor->remove_row(editor->rows[0]);
    EXPECT_EQ(editor->rows.size(), 3);
    EXPECT_EQ(editor->rows[0]->number->text(), "1.");
    // The rows keep their own places after another is removed.
    EXPECT_EQ(std::get<2>(editor->result()).value(0), (FieldRect{100, 124, 280, 140}));
}

TEST(FieldPropertiesDialogTest, ChoicesDecideWhatValueAListKeeps)
{
    FieldSpec combo = spec_of(FieldKind::COMBO);
    combo.options = {"a", "b", "c"};
    combo.value = QStringLiteral("b");
    {
        FieldPropertiesDialog dialog(combo);
        // Choices are trimmed and empty lines dropped, leaving "a" and "c".
        dialog.choices->setPlainText(QStringLiteral(" a \n\nc\n"));
        EXPECT_EQ(dialog.spec().options, (QStringList{"a", "c"}));
        // "b" is no longer offered, so a fixed dropdown falls back to an empty string.
        EXPECT_EQ(dialog.spec().value, forms::FieldValue(QString()));
        // An editable dropdown may hold text outside its list, so "b" comes back; the earlier
        // spec() call did not discard it.
        dialog.editable->setChecked(true);
        EXPECT_EQ(dialog.spec().value, forms::FieldValue(QStringLiteral("b")));
    }
    FieldSpec list = spec_of(FieldKind::LIST);
    list.options = {"a", "b", "c"};
    list.multiselect = true;
    list.value = QStringList{"a", "c"};
    FieldPropertiesDialog dialog(list);
    // Of the chosen "a" and "c" only "c" is still offered; "b" is offered but was not chosen, so
    // it is not added.
    dialog.choices->setPlainText(QStringLiteral("c\nb"));
    EXPECT_EQ(dialog.spec().value, forms::FieldValue(QStringList{"c"}));
}

TEST(FieldPropertiesDialogTest, OkChecksTheSpecAndShowsWhyNot)
{
    FieldSpec button = spec_of(FieldKind::BUTTON);
    button.caption = QStringLiteral("Go");
    FieldPropertiesDialog dialog(button);
    // Shown first, because the later isVisible() check could not tell a refused dialog from one
    // never opened.
    dialog.show();
    EXPECT_FALSE(dialog.address->isEnabled());
    dialog.action->setCurrentIndex(dialog.action->findData(QStringLiteral("url")));
    EXPECT_TRUE(dialog.address->isEnabled());
    dialog._accept();
    EXPECT_EQ(dialog.error->text(), "Type the web address the button opens.");
    EXPECT_TRUE(dialog.isVisible());
    // Zero is also QDialog::Rejected, so it takes the visibility check as well to prove the dialog
    // is still open.
    EXPECT_EQ(dialog.result(), 0);

    dialog.address->setText(QStringLiteral("  https://example.org/form  "));
    dialog._accept();
    EXPECT_EQ(dialog.result(), int(QDialog::Accepted));
    EXPECT_EQ(dialog.spec().action, "url:https://example.org/form");

    FieldPropertiesDialog renamed(spec_of(FieldKind::TEXT));
    // A dot separates the levels of a full field name in PDF, so it cannot be part of a single
    // name.
    renamed.name->setText(QStringLiteral("a.b"));
    renamed._accept();
    EXPECT_EQ(renamed.error->text(), "A field needs a name without dots, brackets or backslashes.");
}

TEST(FieldPropertiesDialogTest, EachKindShowsItsOwnRows)
{
    FieldPropertiesDialog signature(spec_of(FieldKind::SIGNATURE));
    EXPECT_EQ(signature.windowTitle(), "Signature field Properties");
    EXPECT_EQ(signature.font_size, nullptr);
    EXPECT_EQ(signature.max_length, nullptr);

    FieldPropertiesDialog text(spec_of(FieldKind::TEXT));
    // Qt shows the special text while a spin box is at its minimum, so these words stand in for a
    // number.
    EXPECT_EQ(text.font_size->specialValueText(), "Auto");
    EXPECT_EQ(text.max_length->specialValueText(), "No limit");
    EXPECT_NE(text.multiline, nullptr);

    FieldSpec date = spec_of(FieldKind::DATE);
    FieldPropertiesDialog dates(date);
    EXPECT_EQ(dates.date_format->currentText(), "mm/dd/yyyy");
    EXPECT_EQ(dates.date_format->count(), 7);
    EXPECT_EQ(dates.multiline, nullptr);

    FieldSpec image = spec_of(FieldKind::BUTTON);
    image.action = QStringLiteral("image");
    FieldPropertiesDialog images(image);
    EXPECT_EQ(images.caption, nullptr);
    EXPECT_EQ(images.action, nullptr);

    FieldSpec other = spec_of(FieldKind::BUTTON);
    other.action = QStringLiteral("other");
    FieldPropertiesDialog others(other);
    EXPECT_EQ(others.action->count(), 5);
    // An action of this kind must pass through the dialog unchanged.
    EXPECT_EQ(others.spec().action, "other");
}

TEST(FieldPropertiesDialogTest, ACheckboxTakesItsTextAndSizeOnlyWithText)
{
    FieldSpec plain = spec_of(FieldKind::CHECKBOX);
    plain.font_size = 0;
    FieldPropertiesDialog dialog(plain);
    EXPECT_EQ(dialog.font_size->specialValueText(), "Normal (10 pt)");
    dialog.font_size->setValue(14);
    // The size applies to the text, so without one the 14 is ignored and the spec keeps 0.
    EXPECT_EQ(dialog.spec().font_size, 0);
    EXPECT_TRUE(dialog.spec().labels.isEmpty());

    dialog.checkbox_text->setPlainText(QStringLiteral("  I agree  "));
    EXPECT_EQ(dialog.spec().labels, QStringList{"I agree"});
    // The 14 set earlier stayed in the box and counts as soon as there is a text.
    EXPECT_EQ(dialog.spec().font_size, 14);
}
