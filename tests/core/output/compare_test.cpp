#include "core/mupdf/document.h"
#include "core/output/compare.h"
#include "core/output/sequence_matcher.h"
#include "pdf_builder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vivuruzoriz;
using vivuruzoriz::compare::Change;
using vivuruzoriz::compare::Comparison;
using vivuruzoriz::compare::Kind;
using vivuruzoriz::compare::Opcode;
using vivuruzoriz::compare::diff_opcodes;
using vivuruzoriz::compare::shorten;
using vivuruzoriz::compare::comparison_report;
using vivuruzoriz::Canceled;

namespace {

// One page per entry; each string is one line of text from the top.
mupdf::Document doc_of(const QList<QList<QByteArray>>& pages, int rotate = 0)
{
    QList<test::PageSpec> specs;
    for (const auto& lines : pages) {
        test::PageSpec spec;
        spec.rotate = rotate;
        double y = 720;
        for (const QByteArray& line : lines) {
            spec.items.append({72, y, 12, line});
            y -= 20;
        }
        specs.append(spec);
    }
    return mupdf::Document::open_bytes(test::text_pdf(specs));
}

QList<int> ids(const QString& letters)
{
    QList<int> out;
    for (QChar c : letters)
        out.append(c.unicode());
    return out;
}

}  // namespace

TEST(SequenceMatcher, GapsBetweenLongestRuns)
{
    using Tag = Opcode::Tag;
    struct Case {
        const char* a;
        const char* b;
        QList<Opcode> want;
    };
    const QList<Case> cases{
        {"abcd", "abcd", {}},
        {"abxcd", "abcd", {{Tag::Delete, 2, 3, 2, 2}}},
        {"abcd", "abYcd", {{Tag::Insert, 2, 2, 2, 3}}},
        {"abXd", "abYd", {{Tag::Replace, 2, 3, 2, 3}}},
        {"", "ab", {{Tag::Insert, 0, 0, 0, 2}}},
        {"ab", "", {{Tag::Delete, 0, 2, 0, 0}}},
        // Of equally long runs the one earliest in the old sequence wins.
        {"xaxb", "ab", {{Tag::Delete, 0, 1, 0, 0}, {Tag::Delete, 2, 3, 1, 1}}},
        // Frequent elements are matched like any other.
        {"aaaab", "aaab", {{Tag::Delete, 0, 1, 0, 0}}},
    };
    // Elements numbered far apart, some below zero, are told apart the same way as ones
    // numbered from zero up.
    const auto spread = [](QList<int> v) {
        for (int& x : v)
            x = x * 1'000'003 - 100'000'000;
        return v;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diff_opcodes(ids(c.a), ids(c.b)), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(diff_opcodes(spread(ids(c.a)), spread(ids(c.b))), c.want) << "spread " << c.a << " vs " << c.b;
    }
}

TEST(SequenceMatcher, StopsWhenAskedAndLeavesTheRestReplaced)
{
    QList<int> a, b;
    for (int i = 0; i < 50000; ++i) {
        a.append(i);
        b.append(100000 + i);
    }
    int asked = 0;
    const QList<Opcode> ops = diff_opcodes(a, b, [&] { return ++asked < 2; });
    EXPECT_GE(asked, 1);
    ASSERT_EQ(ops.size(), 1);
    EXPECT_EQ(ops[0].tag, Opcode::Tag::Replace);
}

TEST(SequenceMatcher, WorkLimitLeavesTheRestAsOneReplacedGap)
{
    // A repeated element everywhere and nothing else in common: the search is quadratic.
    QList<int> a, b;
    for (int i = 0; i < 2000; ++i) {
        a << 0 << 1000 + i;
        b << 0 << 5000 + i;
    }
    const QList<Opcode> ops = diff_opcodes(a, b, {}, 10000);
    ASSERT_FALSE(ops.isEmpty());
    // Every element is either in a gap or in an equal run of the same length on both sides.
    int a_gap = 0, b_gap = 0;
    for (const Opcode& op : ops) {
        a_gap += op.a1 - op.a0;
        b_gap += op.b1 - op.b0;
    }
    EXPECT_EQ(a.size() - a_gap, b.size() - b_gap);
    EXPECT_EQ(ops.back().tag, Opcode::Tag::Replace);
    EXPECT_EQ(ops.back().a1, a.size());
    EXPECT_EQ(ops.back().b1, b.size());
    EXPECT_GT(ops.back().a1 - ops.back().a0, 1000);
}

TEST(CompareDocuments, SummariesOfSameTextAndPageCounts)
{
    const auto three = doc_of({{"alpha one"}, {"beta two"}, {"gamma three"}});
    const auto three_again = doc_of({{"alpha one"}, {"beta two"}, {"gamma three"}});
    const auto four = doc_of({{"alpha one"}, {"beta two"}, {"gamma three"}, {}});
    const Comparison same = compare::compare(three, three_again);
    EXPECT_TRUE(same.identical());
    EXPECT_EQ(same.summary(), "No differences in the text.");
    const Comparison longer = compare::compare(three, four);
    EXPECT_FALSE(longer.identical());
    EXPECT_EQ(longer.summary(), "0 changed, 0 added, 0 removed; 3 pages before, 4 after");
}

TEST(CompareDocuments, OneWordReplacedGivesOneChangeWithOnePlacePerSide)
{
    const auto old_doc = doc_of({{"The quick brown fox", "jumps over the dog"}});
    const auto new_doc = doc_of({{"The quick red fox", "jumps over the dog"}});
    const Comparison c = compare::compare(old_doc, new_doc);
    ASSERT_EQ(c.changes.size(), 1);
    const Change& ch = c.changes[0];
    EXPECT_EQ(ch.kind, Kind::Changed);
    EXPECT_EQ(ch.old_text, "brown");
    EXPECT_EQ(ch.new_text, "red");
    ASSERT_EQ(ch.old_places.size(), 1);
    ASSERT_EQ(ch.new_places.size(), 1);
    // First line's baseline is 72 pt from the top; the word sits just above it.
    EXPECT_NEAR(ch.new_places[0].rect.bottom(), 75, 4);
    EXPECT_GT(ch.new_places[0].rect.left(), 100);
    EXPECT_EQ(ch.describe(), "\u201cbrown\u201d \u2192 \u201cred\u201d");
    EXPECT_EQ(c.summary(), "1 changed, 0 added, 0 removed");
}

TEST(CompareDocuments, RewrappedParagraphIsNoChange)
{
    const auto old_doc = doc_of({{"one two three", "four five six"}});
    const auto new_doc = doc_of({{"one two", "three four five", "six"}});
    EXPECT_TRUE(compare::compare(old_doc, new_doc).changes.isEmpty());
}

TEST(CompareDocuments, AppendedPageIsOneAdditionWithAPlacePerLine)
{
    const auto old_doc = doc_of({{"kept line"}});
    const auto new_doc = doc_of({{"kept line"}, {"new first", "new second", "new third"}});
    const Comparison c = compare::compare(old_doc, new_doc);
    ASSERT_EQ(c.changes.size(), 1);
    EXPECT_EQ(c.changes[0].kind, Kind::Added);
    EXPECT_EQ(c.changes[0].new_text, "new first new second new third");
    EXPECT_EQ(c.changes[0].new_places.size(), 3);
    EXPECT_EQ(c.changes[0].new_page(), 1);
    EXPECT_FALSE(c.changes[0].old_page().has_value());
    // The other way round it is a removal.
    const Comparison back = compare::compare(new_doc, old_doc);
    ASSERT_EQ(back.changes.size(), 1);
    EXPECT_EQ(back.changes[0].kind, Kind::Removed);
    EXPECT_EQ(back.changes[0].describe(), "Removed \u201cnew first new second new third\u201d");
}

TEST(CompareDocuments, EmptyAndTextlessPagesCompareQuietly)
{
    const auto blank = doc_of({{}, {}});
    const auto text = doc_of({{}, {"only here"}});
    const Comparison c = compare::compare(blank, text);
    ASSERT_EQ(c.changes.size(), 1);
    EXPECT_EQ(c.changes[0].kind, Kind::Added);
    EXPECT_EQ(c.changes[0].new_page(), 1);
    EXPECT_TRUE(compare::compare(blank, blank).identical());
}

TEST(CompareDocuments, RotatedPagePlacesAreDisplayed)
{
    // A 612 x 792 page turned by 90 degrees shows as 792 wide, 612 high.
    const auto old_doc = doc_of({{"left word"}}, 90);
    const auto new_doc = doc_of({{"left changed"}}, 90);
    const Comparison c = compare::compare(old_doc, new_doc);
    ASSERT_EQ(c.changes.size(), 1);
    const QRectF r = c.changes[0].new_places[0].rect;
    // Text at y = 720 pt (72 from the top) runs down the right side of the shown page.
    EXPECT_GT(r.left(), 792 - 90);
    EXPECT_LT(r.right(), 792);
    EXPECT_GT(r.height(), r.width());
}

TEST(CompareDocuments, TextOffThePageIsNotCompared)
{
    // Letter pages: 612 x 792 unrotated; turned, the text past the right edge is still off.
    // A plain page comes first, so the edge page is read again after words are already in.
    struct Case {
        const char* name;
        double x, y;
        int rotate;
    };
    for (const Case& k : {Case{"past the right edge", 650, 400, 0}, Case{"below the bottom", 72, -30, 0},
                          Case{"past the right edge, page turned", 650, 400, 90},
                          Case{"just past the left edge", -60, 500, 0}}) {
        SCOPED_TRACE(k.name);
        const auto page = [&](const QByteArray& hidden, const QByteArray& shown) {
            test::PageSpec spec;
            spec.rotate = k.rotate;
            spec.items = {{72, 720, 12, "seen words " + shown}, {k.x, k.y, 12, hidden}};
            test::PageSpec plain;
            plain.items = {{72, 720, 12, "a plain first page"}};
            return mupdf::Document::open_bytes(test::text_pdf({plain, spec}));
        };
        EXPECT_TRUE(compare::compare(page("hidden one", "alike"), page("hidden two", "alike")).identical());
        const Comparison c = compare::compare(page("hidden one", "before"), page("hidden two", "after"));
        ASSERT_EQ(c.changes.size(), 1);
        EXPECT_EQ(c.changes[0].describe(), "\u201cbefore\u201d \u2192 \u201cafter\u201d");
    }
}

TEST(CompareDocuments, PagesDrawnFromEqualObjectsKeepTheirOwnPageAndPlaces)
{
    // Swapped pages: each new page has an old twin elsewhere, and its words must carry the
    // new page's number; a twin in all but its turn must be read on its own.
    for (const int turn : {0, 90}) {
        SCOPED_TRACE(turn);
        test::PageSpec one, two, two_turned;
        one.items = {{72, 720, 12, "one"}};
        two.items = {{72, 720, 12, "two"}};
        two_turned = two;
        two_turned.rotate = turn;
        const auto old_doc = mupdf::Document::open_bytes(test::text_pdf({one, two}));
        const auto new_doc = mupdf::Document::open_bytes(test::text_pdf({two_turned, one}));
        const Comparison c = compare::compare(old_doc, new_doc);
        ASSERT_EQ(c.changes.size(), 2);
        EXPECT_EQ(c.changes[0].describe(), "Added \u201ctwo\u201d");
        ASSERT_EQ(c.changes[0].new_places.size(), 1);
        EXPECT_EQ(c.changes[0].new_page(), 0);
        const QRectF r = c.changes[0].new_places[0].rect;
        if (turn == 0)
            EXPECT_NEAR(r.bottom(), 75, 4);
        else
            EXPECT_GT(r.left(), 792 - 90);  // down the right side of the turned page
        EXPECT_EQ(c.changes[1].describe(), "Removed \u201ctwo\u201d");
        EXPECT_EQ(c.changes[1].old_page(), 1);
    }
}

TEST(CompareDocuments, SameContentBytesWithADifferentFontFormBoxOrAnnotationStillDiffer)
{
    // One page whose content stream is the same bytes in both files; what it draws with
    // differs as each case says.
    struct Drawn {
        QByteArray font = "/Encoding /WinAnsiEncoding";
        QByteArray form = "(form words)";
        QByteArray box = "0 0 612 792";
        QByteArray annots;
    };
    const auto stream = [](const QByteArray& dict, const QByteArray& data) {
        return "<< " + dict + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    const auto doc = [&](const Drawn& d) {
        const QByteArray fonts = "/Resources << /Font << /F1 5 0 R >> >>";
        return mupdf::Document::open_bytes(test::pdf_from_objects(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [" + d.box + "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
             "/XObject << /X1 6 0 R >> >>" + (d.annots.isEmpty() ? QByteArray() : " /Annots [" + d.annots + "]") + " >>",
             stream("", "BT /F1 12 Tf 72 720 Td (same words) Tj 500 0 Td (edge) Tj ET /X1 Do"),
             "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica " + d.font + " >>",
             stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + fonts, "BT /F1 12 Tf 72 600 Td " + d.form + " Tj ET"),
             stream("/Type /XObject /Subtype /Form /BBox [0 0 200 30] " + fonts, "BT /F1 12 Tf 5 10 Td (stamp words) Tj ET")}));
    };
    const Drawn plain;
    Drawn font, form, box, annotated;
    font.font = "/Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [97 /b] >>";
    form.form = "(form wards)";
    box.box = "0 0 560 792";  // the last word is off the narrower page
    annotated.annots = "<< /Type /Annot /Subtype /Stamp /Rect [72 490 272 520] /AP << /N 7 0 R >> >>";
    const struct {
        const char* what;
        Drawn drawn;
        QString change;
    } cases[] = {
        {"a font that maps a letter elsewhere", font, "\u201csame\u201d \u2192 \u201csbme\u201d"},
        {"a form drawing other words", form, "\u201cwords\u201d \u2192 \u201cwards\u201d"},
        {"a narrower page", box, "Removed \u201cedge\u201d"},
        {"an annotation showing words", annotated, "Added \u201cstamp words\u201d"},
    };
    EXPECT_TRUE(compare::compare(doc(plain), doc(plain)).identical());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Comparison r = compare::compare(doc(plain), doc(c.drawn));
        ASSERT_EQ(r.changes.size(), 1);
        EXPECT_EQ(r.changes[0].describe(), c.change);
    }
}

TEST(CompareDocuments, DescriptionsAreCut)
{
    Change c;
    c.kind = Kind::Added;
    c.new_text = QString(100, QLatin1Char('x'));
    EXPECT_EQ(c.describe(), "Added \u201c" + QString(79, QLatin1Char('x')) + "\u2026\u201d");
    EXPECT_EQ(shorten(QString(5, 'y'), 5), "yyyyy");
}

TEST(CompareDocuments, CancelWhileReadingStops)
{
    const auto a = doc_of({{"a"}, {"b"}, {"c"}});
    int calls = 0;
    const Comparison c = compare::compare(a, a, [&](int, int, const QString&) { return ++calls < 2; });
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(c.changes.isEmpty());
}

TEST(CompareDocuments, ProgressCountsBothDocumentsAndCancelWhileReadingTheNewOneStops)
{
    QList<QList<QByteArray>> pages(12, {"some words here"});
    const auto a = doc_of(pages);
    const auto b = doc_of(pages);
    QStringList stages;
    int new_reports = 0;
    compare::compare(a, b, [&](int done, int total, const QString& stage) {
        if (!stages.contains(stage))
            stages << stage;
        if (stage.startsWith("Reading the new")) {
            EXPECT_EQ(total, 12);
            EXPECT_LE(done, 12);
            ++new_reports;
        }
        return true;
    });
    EXPECT_EQ(stages, (QStringList{"Reading the old document: page", "Reading the new document: page",
                                   "Matching 12 lines against 12\u2026"}));
    EXPECT_GE(new_reports, 1);

    bool after_cancel = false;
    const auto c = compare::compare(a, doc_of({{"other"}, {"text"}}), [&](int, int, const QString& stage) {
        EXPECT_FALSE(after_cancel) << stage.toStdString();
        if (stage.startsWith("Reading the new")) {
            after_cancel = true;
            return false;
        }
        return true;
    });
    EXPECT_TRUE(after_cancel);
    EXPECT_TRUE(c.changes.isEmpty());
}

TEST(ComparisonReport, SummaryThenOnePagePerPairReadBack)
{
    const auto old_doc = doc_of({{"alpha one"}, {"beta two"}, {"gamma three"}});
    const auto new_doc = doc_of({{"alpha one"}, {"beta TWO"}, {"gamma three"}, {"delta"}, {"epsilon"}});
    const Comparison c = compare::compare(old_doc, new_doc);
    QTemporaryDir dir;
    const QString path = dir.filePath("report.pdf");
    QList<int> pairs_seen;
    comparison_report(old_doc, new_doc, c, path, "a.pdf", "b.pdf", [&](int done, int total, const QString& stage) {
        if (stage == "Drawing page pair")
            pairs_seen.append(done * 100 + total);
        return true;
    });
    EXPECT_EQ(pairs_seen, (QList<int>{5, 105, 205, 305, 405}));
    const auto report = mupdf::Document::open_file(path);
    ASSERT_EQ(report.page_count(), 6);
    EXPECT_EQ(report.page_bounds(0).size(), QSizeF(612, 792));
    // Pair pages: 36 + 612 + 24 + 612 + 36 wide, 36 + 28 + 792 + 36 high.
    EXPECT_EQ(report.page_bounds(1).size(), QSizeF(1320, 892));

    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {"-f", "1", "-l", "1", path, "-"}, &text), 0);
    const QString summary = QString::fromUtf8(text);
    EXPECT_TRUE(summary.contains("Document comparison"));
    EXPECT_TRUE(summary.contains("Old: a.pdf"));
    EXPECT_TRUE(summary.contains("1 changed, 1 added, 0 removed; 3 pages before, 5 after")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Changed (old p.2, new p.2): \u201ctwo\u201d -> \u201cTWO\u201d")) << summary.toStdString();
    ASSERT_EQ(test::run_tool("pdftotext", {"-f", "5", "-l", "5", path, "-"}, &text), 0);
    const QString pair = QString::fromUtf8(text);
    EXPECT_TRUE(pair.contains("(no such page)"));
    EXPECT_TRUE(pair.contains("delta"));
    // Both appended pages are one run of new lines, so one addition.
    EXPECT_TRUE(summary.contains("Added (new p.4): Added \u201cdelta epsilon\u201d")) << summary.toStdString();
    if (test::tool_available("qpdf")) {
        EXPECT_EQ(test::run_tool("qpdf", {"--check", path}), 0);
    }
}

TEST(ComparisonReport, ManyChangesFlowOverSeveralSummaryPages)
{
    QList<QByteArray> old_lines, new_lines;
    for (int i = 0; i < 30; ++i) {
        old_lines << "line " + QByteArray::number(i) + " old";
        new_lines << "line " + QByteArray::number(i) + " new";
    }
    QList<QList<QByteArray>> old_pages, new_pages;
    for (int p = 0; p < 4; ++p) {
        old_pages << old_lines;
        new_pages << new_lines;
    }
    const auto a = doc_of(old_pages);
    const auto b = doc_of(new_pages);
    const Comparison c = compare::compare(a, b);
    ASSERT_EQ(c.changes.size(), 120);
    QTemporaryDir dir;
    const QString path = comparison_report(a, b, c, dir.filePath("r.pdf"));
    const auto report = mupdf::Document::open_file(path);
    const int summary_pages = report.page_count() - 4;
    EXPECT_GE(summary_pages, 2);

    if (!test::tool_available("pdftotext"))
        GTEST_SKIP() << "pdftotext is not installed";
    QByteArray text;
    ASSERT_EQ(test::run_tool("pdftotext", {"-f", "1", "-l", QString::number(summary_pages), path, "-"}, &text), 0);
    EXPECT_EQ(QString::fromUtf8(text).count("Changed (old p."), 120);
}

TEST(ComparisonReport, CancelWritesNothing)
{
    const auto a = doc_of({{"x"}, {"y"}});
    QTemporaryDir dir;
    const QString path = dir.filePath("r.pdf");
    EXPECT_THROW(comparison_report(a, a, compare::compare(a, a), path, "Old", "New",
                                   [](int done, int, const QString& stage) { return !(stage == "Drawing page pair" && done == 1); }),
                 Canceled);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(CompareDocuments, TextThatOnlyMovedOverAPageBreakIsNoChange)
{
    const QByteArray body = "Body text before the move";
    const QByteArray p1 = "Moved paragraph first line", p2 = "moved paragraph second line";
    const QByteArray foot = "1 A footnote at the foot";
    const QByteArray next = "Text of the next page";
    struct Case {
        const char* what;
        QList<QList<QByteArray>> old_pages, new_pages;
        int changes;
    };
    const QList<Case> cases{
        // The paragraph went past the footnote onto the next page.
        {"over the break", {{body, p1, p2, foot}, {next}}, {{body, foot}, {p1, p2, next}}, 0},
        {"back over it", {{body, foot}, {p1, p2, next}}, {{body, p1, p2, foot}, {next}}, 0},
        // Moved within one page, or two pages on: a real change of order.
        {"within a page", {{body, p1, p2, foot}, {next}}, {{p1, p2, body, foot}, {next}}, 2},
        {"far away", {{p1, p2, body}, {foot}, {next}}, {{body}, {foot}, {next, p1, p2}}, 2},
    };
    for (const Case& c : cases) {
        const Comparison result = compare::compare(doc_of(c.old_pages), doc_of(c.new_pages));
        EXPECT_EQ(result.changes.size(), c.changes) << c.what << ": " << result.summary().toStdString();
    }
}
