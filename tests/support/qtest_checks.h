#pragma once
// QtTest's checks inside GoogleTest. Outside a QtTest run a failed QVERIFY or QCOMPARE
// (and so every QTRY_ macro, which ends in one of them) only returns from the test and
// reports nothing; here they fail the gtest test first. Include this instead of <QTest>.
#include <QTest>

#include <gtest/gtest.h>

#undef QVERIFY
#define QVERIFY(statement)                                        \
    do {                                                          \
        if (!static_cast<bool>(statement)) {                      \
            ADD_FAILURE() << "QVERIFY(" #statement ") failed";    \
            return;                                               \
        }                                                         \
    } while (false)

#undef QVERIFY2
#define QVERIFY2(statement, description)                                                \
    do {                                                                                \
        if (!static_cast<bool>(statement)) {                                            \
            ADD_FAILURE() << "QVERIFY2(" #statement ") failed: " << (description);      \
            return;                                                                     \
        }                                                                               \
    } while (false)

#undef QCOMPARE
#define QCOMPARE(actual, expected)                                                      \
    do {                                                                                \
        if (!((actual) == (expected))) {                                                \
            ADD_FAILURE() << "QCOMPARE(" #actual ", " #expected ") failed: "            \
                          << ::testing::PrintToString(actual) << " vs "                 \
                          << ::testing::PrintToString(expected);                        \
            return;                                                                     \
        }                                                                               \
    } while (false)
