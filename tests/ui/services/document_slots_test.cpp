// What features keep with a document: each type its own slot, made on first use, forgotten
// on request and gone with the document.
#include "ui/services/document.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace vivuruzoriz::test {
namespace {

// Two features' slots of the same shape must still be apart.
struct FirstKept {
    int value = 0;
};
struct SecondKept {
    int value = 0;
};
struct Tracked {
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

TEST(DocumentSlotsTest, EachTypeHasItsOwnSlotUntilCleared)
{
    Document doc(nullptr, nullptr);
    EXPECT_EQ(doc.find_slot<FirstKept>(), nullptr);

    FirstKept& first = doc.slot<FirstKept>();
    EXPECT_EQ(first.value, 0);
    first.value = 7;
    doc.slot<SecondKept>().value = 9;
    EXPECT_EQ(&doc.slot<FirstKept>(), &first);
    EXPECT_EQ(doc.slot<FirstKept>().value, 7);
    EXPECT_EQ(doc.slot<SecondKept>().value, 9);
    const Document& seen = doc;
    ASSERT_NE(seen.find_slot<FirstKept>(), nullptr);
    EXPECT_EQ(seen.find_slot<FirstKept>()->value, 7);

    doc.clear_slot<FirstKept>();
    EXPECT_EQ(doc.find_slot<FirstKept>(), nullptr);
    EXPECT_EQ(doc.slot<FirstKept>().value, 0);
    EXPECT_EQ(doc.slot<SecondKept>().value, 9);

    // Another document keeps its own.
    Document other(nullptr, nullptr);
    EXPECT_EQ(other.find_slot<SecondKept>(), nullptr);
}

TEST(DocumentSlotsTest, SlotsGoWithTheirDocumentOrWhenCleared)
{
    std::weak_ptr<int> kept;
    {
        Document doc(nullptr, nullptr);
        kept = doc.slot<Tracked>().alive;
        doc.slot<FirstKept>();
        ASSERT_FALSE(kept.expired());
        doc.clear_slot<Tracked>();
        EXPECT_TRUE(kept.expired());
        kept = doc.slot<Tracked>().alive;
        ASSERT_FALSE(kept.expired());
    }
    EXPECT_TRUE(kept.expired());
}

}  // namespace
}  // namespace vivuruzoriz::test
