/*
 * The parts of the markup model that need no open PDF are checked with plain values: the
 * properties of each kind, the JSON form of a spec, ids, pop-up and callout geometry, and
 * character formats. A spec passes through to_json and from_json, with its source bytes carried
 * beside the JSON and not in it. Rectangles are given as left, top, right and bottom in unrotated
 * page space, with y growing downwards. Format runs are half-open character ranges, kept only
 * where the text differs from the base style.
 */
#include "core/markup/markup.h"
#include "core/markup/markup_internal.h"
#include "core/markup/placed_text.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

TEST(MarkupKinds, TableOfCapabilities)
{
    struct Row {
        Kind kind;
        const char* value;
        const char* label;
        bool appearance, placed, text_markup, stretchable, popup;
    };
    const Row rows[] = {
        {Kind::RECT, "rect", "Rectangle", false, false, false, false, true},
        {Kind::INK, "ink", "Freehand", false, false, false, false, true},
        {Kind::STRIKEOUT, "strikeout", "Strike-out", false, false, true, false, true},
        {Kind::NOTE, "note", "Note", false, false, false, false, true},
        {Kind::TEXTBOX, "textbox", "Text box", false, false, false, false, false},
        {Kind::STAMP, "stamp", "Stamp", true, false, false, true, false},
        {Kind::SEAL, "seal", "Seal", true, false, false, true, false},
        {Kind::SIGNATURE, "signature", "Signature", true, true, false, false, false},
        {Kind::IMAGE, "image", "Image", true, true, false, false, false},
        {Kind::CARET, "caret", "Inserted text", false, false, false, false, true},
        {Kind::REPLACE, "replace", "Replaced text", false, false, true, false, true},
        {Kind::ATTACH, "attach", "Attached file", false, false, false, false, false},
        {Kind::INK_ERASER, "ink_eraser", "Eraser", false, false, false, false, false},
    };
    // Two properties have no column because they follow from others in these rows: an appearance
    // kind keeps its aspect, and whatever is not text markup can be moved.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(kind_value(r.kind), QString::fromLatin1(r.value));
        EXPECT_EQ(kind_from_value(QString::fromLatin1(r.value)), r.kind);
        EXPECT_EQ(label(r.kind), QString::fromLatin1(r.label));
        EXPECT_EQ(uses_appearance(r.kind), r.appearance);
        EXPECT_EQ(keeps_aspect(r.kind), r.appearance);
        EXPECT_EQ(placed(r.kind), r.placed);
        EXPECT_EQ(text_markup(r.kind), r.text_markup);
        EXPECT_EQ(movable(r.kind), !r.text_markup);
        EXPECT_EQ(stretchable(r.kind), r.stretchable);
        EXPECT_EQ(is_popup_kind(r.kind), r.popup);
    }
    // An unknown name gives an empty result, not a default kind.
    EXPECT_FALSE(kind_from_value("square"));
    // Counting over ALL_KINDS also covers kinds that the table leaves out; only six of those with
    // a pop-up have a row. A further kind with a pop-up changes this number.
    int popups = 0;
    for (Kind k : ALL_KINDS)
        popups += is_popup_kind(k) ? 1 : 0;
    EXPECT_EQ(popups, 14);
}

TEST(MarkupJson, DefaultsWriteEveryKeyInOrderAndReadBack)
{
    MarkupSpec spec{.mark_id = "0123456789abcdef", .page = 2, .kind = Kind::RECT, .rect = {1, 2, 30, 40.5}};
    const QByteArray json = to_json(spec);
    // The text is compared exactly: whole numbers in measures keep their ".0", and empty lists and
    // nulls are written out, not left out.
    EXPECT_EQ(json,
              R"({"mark_id":"0123456789abcdef","page":2,"kind":"rect","rect":[1.0,2.0,30.0,40.5],"points":[],)"
              R"("strokes":[],"style":{"color":[0.85,0.1,0.1],"fill":null,"width":2.0,"opacity":1.0,"font_size":12.0,)"
              R"("font":"Helvetica","bold":false,"italic":false,"underline":false,"strikeout":false,"runs":[]},)"
              R"("text":"","author":"","popup":null,"popup_open":false})");
    EXPECT_EQ(from_json(json), spec);
}

TEST(MarkupJson, FullSpecRoundTripsWithEscapesAndSourceApart)
{
    MarkupSpec spec{.mark_id = "aa", .page = 0, .kind = Kind::INK, .rect = {0, 0, 10, 10}};
    spec.points = {Point(0, 0), Point(10, 10), Point(3.25, 4)};
    // These are point counts: the first stroke takes two points and the second takes one, together
    // the three points above.
    spec.strokes = {2, 1};
    spec.style.fill = Color{1, 1, 0.5};
    spec.style.runs = {FormatRun{1, 3, true, false, true, false}};
    spec.text = QString::fromUtf8("Grüße \"quoted\"\nline");
    spec.author = QString::fromUtf8("Zoë");
    spec.popup = Rect{5, 6, 205, 116};
    spec.popup_open = true;
    spec.source = QByteArray("%PDF");
    const QByteArray json = to_json(spec);
    // No raw control byte may appear, so the line break in the text has to be written as an
    // escape. The cast keeps bytes above 127 from comparing as negative.
    for (char c : json)
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "ASCII only";
    EXPECT_TRUE(json.contains("Gr\\u00fc\\u00dfe"));
    EXPECT_TRUE(json.contains(R"("runs":[[1,3,true,false,true,false]])"));
    EXPECT_FALSE(json.contains("%PDF"));
    // The comparison includes the source, so it holds only because the same bytes are handed back
    // separately.
    EXPECT_EQ(from_json(json, QByteArray("%PDF")), spec);
}

TEST(MarkupJson, ReadsLooselyAndRejectsMalformed)
{
    // Missing keys take their defaults, unknown keys are ignored, an empty pop-up list means no
    // pop-up, and the whole number 3 is accepted as a width.
    const MarkupSpec s = from_json(R"({"mark_id":"x","page":1,"kind":"note","rect":[0,0,1,1],)"
                                   R"("style":{"width":3,"shadow":true},"popup":[],"extra":1})");
    EXPECT_EQ(s.style.width, 3.0);
    EXPECT_EQ(s.style.color, Style().color);
    EXPECT_FALSE(s.popup);
    EXPECT_TRUE(s.points.isEmpty());
    EXPECT_EQ(s.text, "");

    // In order: no JSON at all, a list at the top, no mark_id, an unknown kind, a rectangle of
    // three numbers, a page given as text, a run that is too short, and a style that is a list.
    // All must end in SpecError.
    const char* bad[] = {
        "not json",
        "[1,2]",
        R"({"page":1,"kind":"note","rect":[0,0,1,1],"style":{}})",
        R"({"mark_id":"x","page":1,"kind":"blob","rect":[0,0,1,1],"style":{}})",
        R"({"mark_id":"x","page":1,"kind":"note","rect":[0,0,1],"style":{}})",
        R"({"mark_id":"x","page":"one","kind":"note","rect":[0,0,1,1],"style":{}})",
        R"({"mark_id":"x","page":1,"kind":"note","rect":[0,0,1,1],"style":{"runs":[[0,1]]}})",
        R"({"mark_id":"x","page":1,"kind":"note","rect":[0,0,1,1],"style":[]})",
    };
    for (const char* text : bad)
        EXPECT_THROW(from_json(text), SpecError) << text;
}

TEST(MarkupIds, SixteenHexDigitsOfAVersion4Uuid)
{
    // Ids are random, so several are tried.
    for (int i = 0; i < 20; ++i) {
        const QString id = new_id();
        ASSERT_EQ(id.size(), 16);
        // A UUID's version is its thirteenth hex digit, after groups of eight and four, hence
        // index 12.
        EXPECT_EQ(id[12], QChar('4'));
        for (QChar c : id)
            EXPECT_TRUE(c.isDigit() || (c >= 'a' && c <= 'f')) << id.toStdString();
    }
    EXPECT_NE(new_id(), new_id());
}

TEST(MarkupItemNote, HasNoteByKindAndText)
{
    // A highlight counts as having a note only once it has text, while a note does so even when
    // empty.
    MarkupItem ours{.kind = Kind::HIGHLIGHT, .type_name = "Highlight", .spec = MarkupSpec{}};
    EXPECT_FALSE(ours.has_note());
    ours.text = "why";
    EXPECT_TRUE(ours.has_note());
    MarkupItem note{.kind = Kind::NOTE, .spec = MarkupSpec{}};
    EXPECT_TRUE(note.has_note());
    // The words of a text box are what it shows on the page, so they are not a note. The same goes
    // for another program's FreeText below, until it has a pop-up.
    MarkupItem box{.kind = Kind::TEXTBOX, .text = "words", .spec = MarkupSpec{}};
    EXPECT_FALSE(box.has_note());
    MarkupItem squiggly{.type_name = "Squiggly", .text = "hm"};
    EXPECT_TRUE(squiggly.has_note());
    MarkupItem free_text{.type_name = "FreeText", .text = "hm"};
    EXPECT_FALSE(free_text.has_note());
    free_text.popup = Rect{0, 0, 10, 10};
    EXPECT_TRUE(free_text.has_note());
}

TEST(MarkupGeometry, DefaultPopupPlacement)
{
    // The default box is 200 x 110, stays 6 from the page edge and starts 4 above the item: 612 -
    // 6 - 200 = 406 and 100 - 4 = 96.
    const PageGeometry letter{0, 612, 792};
    // Room at the right: level with the item, in the right margin.
    EXPECT_EQ(default_popup(letter, {72, 100, 200, 120}), (Rect{406, 96, 606, 206}));
    // Item at the right edge: left margin.
    EXPECT_EQ(default_popup(letter, {420, 100, 600, 120}), (Rect{6, 96, 206, 206}));
    // Narrow page spanned by the item: under it.
    const PageGeometry narrow{0, 300, 400};
    // In either margin the box would cover the item, so it goes 14 below it: 80 + 14 = 94. In the
    // next case 390 + 14 + 110 would pass the page end at 400, so the bottom edge is held at 394.
    EXPECT_EQ(default_popup(narrow, {10, 50, 290, 80}), (Rect{10, 94, 210, 204}));
    // Near the bottom the box stays on the page.
    EXPECT_EQ(default_popup(narrow, {10, 350, 290, 390}).y1, 394);
    // A turned page: the box is 200 x 110 as displayed, so 110 x 200 unrotated.
    const Rect turned = default_popup(PageGeometry{90, 612, 792}, {72, 100, 200, 120});
    EXPECT_DOUBLE_EQ(turned.width(), 110);
    EXPECT_DOUBLE_EQ(turned.height(), 200);
}

TEST(MarkupGeometry, CalloutLineAndTransform)
{
    const Rect box{100, 100, 200, 150};
    const auto above = callout_line(box, Point(150, 20));
    // The line bends 12 outside the box, opposite the middle of the side it meets: 100 - 12 = 88.
    EXPECT_EQ(above[1], Point(150, 88));
    EXPECT_EQ(above[2], Point(150, 100));
    // This point is both left of and below the box, and the left side is used even though the
    // distance down is greater. The bottom is used further on, where x lies within the box.
    const auto left = callout_line(box, Point(20, 300));
    EXPECT_EQ(left[1], Point(88, 125));
    EXPECT_EQ(left[2], Point(100, 125));
    const auto below = callout_line(box, Point(120, 300));
    EXPECT_EQ(below[2], Point(150, 150));
    // The rectangle of the spec takes in both the box and the tip of the line.
    EXPECT_EQ(callout_spec_rect(box, Point(20, 300)), (Rect{20, 100, 200, 300}));

    MarkupSpec line{.mark_id = "a", .kind = Kind::LINE, .rect = {10, 50, 110, 50}};
    line.points = {Point(10, 50), Point(110, 50)};
    // Widths double, so x 10 becomes 20 and 110 becomes 220. The old rectangle has no height to
    // scale by, so both points go to the new top edge, 60.
    const MarkupSpec moved = transformed(line, {20, 60, 220, 100});
    EXPECT_EQ(moved.points, (QList<Point>{Point(20, 60), Point(220, 60)}));
    EXPECT_EQ(moved.rect, (Rect{20, 60, 220, 100}));
    EXPECT_EQ(moved.style, line.style);

    MarkupSpec ink{.kind = Kind::INK};
    ink.points = {Point(0, 0), Point(1, 1), Point(2, 2)};
    // An ink spec without stroke counts is one stroke through all its points.
    EXPECT_EQ(_ink_strokes(ink).size(), 1);
    ink.strokes = {1, 2};
    EXPECT_EQ(_ink_strokes(ink), (QList<QList<Point>>{{Point(0, 0)}, {Point(1, 1), Point(2, 2)}}));
    EXPECT_EQ(bounds(ink.points), (Rect{0, 0, 2, 2}));
    EXPECT_EQ(_quads({Point(0, 0), Point(1, 0), Point(0, 1), Point(1, 1)}).size(), 1);
}

TEST(FormatRuns, MakeCharAndEditRuns)
{
    const Format base{};
    const Format bold{true, false, false, false};
    EXPECT_TRUE(make_runs({base, base}, base).isEmpty());
    // Neighbouring characters of equal format share one run, and the end is exclusive: characters
    // 1 and 2 give the run 1 to 3.
    EXPECT_EQ(make_runs({base, bold, bold, base, bold}, base),
              (Runs{FormatRun{1, 3, true}, FormatRun{4, 5, true}}));
    // Later runs win; out-of-range bounds are clipped.
    EXPECT_EQ(char_formats("abc", base, {FormatRun{-2, 9, true}, FormatRun{1, 2, false, true}}),
              (QList<Format>{bold, Format{false, true}, bold}));

    const Runs first_bold{FormatRun{0, 1, true}};
    // Inserted text takes the format of the character before it, so X is bold like a. At the very
    // start, as in the next case, it takes that of the character after it.
    EXPECT_EQ(edit_runs("ab", "aXb", base, first_bold), (Runs{FormatRun{0, 2, true}}));
    EXPECT_EQ(edit_runs("ab", "Xab", base, first_bold), (Runs{FormatRun{0, 2, true}}));
    EXPECT_TRUE(edit_runs("ab", "abc", base, {}).isEmpty());
    EXPECT_EQ(edit_runs("ab", "", base, first_bold), Runs{});
}

TEST(StyleFormat, WithFormatKeepsOrRecomputesRuns)
{
    Style s;
    s.runs = {FormatRun{0, 2, true}, FormatRun{3, 4, true, true}};
    // A change of font does not touch the switches that runs hold, so they stay as they are.
    const Style font_only = s.with_format("abcd", StyleChanges{.font = QString("Courier")});
    EXPECT_EQ(font_only.runs, s.runs);
    EXPECT_EQ(font_only.font, "Courier");
    // Bold for the whole text: only the italic difference is left.
    const Style all_bold = s.with_format("abcd", StyleChanges{.bold = true});
    EXPECT_TRUE(all_bold.bold);
    // Characters 0 and 1 now equal the base, and so does the formerly plain character 2. The run
    // left over still stores bold, since a run holds the full format and not just the difference.
    EXPECT_EQ(all_bold.runs, (Runs{FormatRun{3, 4, true, true}}));
    // Runs that are passed in win over recomputed ones, and an empty list counts as passed in.
    const Style given = s.with_format("abcd", StyleChanges{.bold = true, .runs = Runs{}});
    EXPECT_TRUE(given.runs.isEmpty());
    EXPECT_TRUE(Style().plain_text());
    // The base format of s has no switch set; its runs alone keep it from being plain.
    EXPECT_FALSE(s.plain_text());
    EXPECT_EQ(s.text_format().value("font").toString(), "Helvetica");
}

}  // namespace
