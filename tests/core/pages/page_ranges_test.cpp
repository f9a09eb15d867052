/*
 * Checks the text form of page selections in both directions, and the progress helpers. Typed
 * pages count from 1 while the lists hold indexes from 0, so each expected list is one lower than
 * its text. Parsing keeps the order typed, whereas formatting sorts, which is why only a sorted
 * list without repeats survives the round trip.
 */
#include "core/base/errors.h"
#include "core/base/progress.h"
#include "core/pages/page_ranges.h"

#include <gtest/gtest.h>

using namespace vivuruzoriz;

namespace {

// Gives the message of a PageRangeError, or a marker that matches no expected message when parsing
// succeeds. Any other exception type passes through and fails the test.
QString range_error(const QString& text, int count)
{
    try {
        parse_page_ranges(text, count);
    } catch (const PageRangeError& e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

TEST(PageRanges, ParsesInTheOrderTyped)
{
    struct Case {
        const char* text;
        int count;
        QList<int> pages;
    };
    // A page already listed isn't added again: "3-1, 2, all" gives 2, 1, 0, then nothing for the
    // 2, then 3 and 4 from "all". An open end runs to the first or last page, and empty items
    // between commas are skipped.
    const QList<Case> cases = {
        {"3-1, 2, all", 5, {2, 1, 0, 3, 4}},
        {"5-", 5, {4}},
        {"-2", 5, {0, 1}},
        {" 1 , 5 ", 5, {0, 4}},
        {"4 - 2", 5, {3, 2, 1}},
        {"007", 8, {6}},
        {"ALL", 3, {0, 1, 2}},
        {",,2,,2,", 5, {1}},
        {"2-2", 5, {1}},
        {"12-8", 12, {11, 10, 9, 8, 7}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_page_ranges(QString::fromUtf8(c.text), c.count), c.pages) << c.text;
}

TEST(PageRanges, ReportsEachFaultWithItsMessage)
{
    const QString enter = QStringLiteral("Enter one or more pages, for example 1,5,8-12.");
    struct Case {
        const char* text;
        int count;
        QString message;
    };
    // Messages name the page without leading zeros, yet a number too long for an int must still
    // appear in full. Bad items are quoted trimmed, with their case kept.
    const QList<Case> cases = {
        {",,", 5, enter},
        {"   ", 5, enter},
        {"", 5, enter},
        {"0", 5, "Page 0 doesn't exist (the document has 5 pages)."},
        {"6", 5, "Page 6 doesn't exist (the document has 5 pages)."},
        {"2-9", 5, "Page 9 doesn't exist (the document has 5 pages)."},
        {"0009", 5, "Page 9 doesn't exist (the document has 5 pages)."},
        {"99999999999999999999999", 5, "Page 99999999999999999999999 doesn't exist (the document has 5 pages)."},
        {"a-b", 5, "\"a-b\" is not a page or range. Use e.g. 1,5,8-12."},
        {" 1, X ", 5, "\"X\" is not a page or range. Use e.g. 1,5,8-12."},
        {"1, Pages 2-3", 5, "\"Pages 2-3\" is not a page or range. Use e.g. 1,5,8-12."},
        {"-", 5, "\"-\" is not a page or range. Use e.g. 1,5,8-12."},
        {"1-2-3", 5, "\"1-2-3\" is not a page or range. Use e.g. 1,5,8-12."},
        {"1", 0, "The document has no pages."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(range_error(QString::fromUtf8(c.text), c.count), c.message) << c.text;
    // Its own kind of error, not a document error.
    EXPECT_FALSE((std::is_base_of_v<PdfError, PageRangeError>));
}

TEST(PageRanges, FormatsSortedRuns)
{
    EXPECT_EQ(format_page_ranges({0, 4, 7, 8, 9}), "1,5,8-10");
    EXPECT_EQ(format_page_ranges({9, 8, 7, 0, 4, 4}), "1,5,8-10");
    EXPECT_EQ(format_page_ranges({}), "");
    EXPECT_EQ(format_page_ranges({2, 3}), "3-4");
    // Goes through "3,6-8,12"; index 11 is page 12, the last that a count of 12 allows.
    const QList<int> pages = {2, 5, 6, 7, 11};
    EXPECT_EQ(parse_page_ranges(format_page_ranges(pages), 12), pages);
}

TEST(Progress, ReportsAndCancels)
{
    // An empty callback means carry on, so report returns true.
    EXPECT_TRUE(report({}, 1, 2, "Reading page"));
    QString got_stage = "unset";
    int got_done = -1, got_total = -1;
    const Progress record = [&](int done, int total, const QString& stage) {
        got_done = done;
        got_total = total;
        got_stage = stage;
        return true;
    };
    EXPECT_TRUE(report(record, 3, 7, "Writing file"));
    EXPECT_EQ(got_done, 3);
    EXPECT_EQ(got_total, 7);
    EXPECT_EQ(got_stage, "Writing file");
    // Leaving out the stage must pass an empty one, replacing "Writing file" from the call before.
    report(record, 0, 0);
    EXPECT_TRUE(got_stage.isEmpty());
    EXPECT_FALSE(report([](int, int, const QString&) { return false; }, 0, 1));

    // The count done becomes the item under way, 2 done giving 3, but is capped at the total. A
    // total of zero or less leaves the bare stage.
    EXPECT_EQ(stage_text("Writing file", 2, 10), "Writing file 3 of 10");
    EXPECT_EQ(stage_text("Writing file", 10, 10), "Writing file 10 of 10");
    EXPECT_EQ(stage_text("Reading page", 4, 0), "Reading page");
    EXPECT_EQ(stage_text("Reading page", 4, -1), "Reading page");
}

}  // namespace
