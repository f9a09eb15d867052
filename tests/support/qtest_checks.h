/*
 * Replaces QtTest's check macros so that a check failing in a plain gtest run is recorded through
 * ADD_FAILURE and then leaves the enclosing function. <QTest> has to be included before the #undef
 * and #define pairs, or its own definitions would clash with these. Macros expand where they are
 * used, so QtTest macros built on these names pick up the new bodies too. The bare return means
 * the checks fit only functions returning void, and a check failing in a helper ends the helper
 * while its caller runs on.
 */
#pragma once
// QtTest's checks inside GoogleTest. Outside a QtTest run a failed QtTest check only returns
// from the test and reports nothing; here every one fails the gtest test first: QVERIFY,
// QCOMPARE and their kin, QFAIL, and so every QTRY_ macro (whose condition coming true only
// after the timeout ends in QFAIL). QSKIP is a gtest skip. Include this instead of <QTest>.
#include <QTest>

#include <gtest/gtest.h>

#undef QVERIFY
// The cast also accepts types whose conversion to bool is explicit, such as std::optional. A
// condition with a comma outside parentheses, like is_same_v<A, B>, needs an extra pair around it,
// or the preprocessor sees two arguments.
#define QVERIFY(statement)                                        \
    do {                                                          \
        if (!static_cast<bool>(statement)) {                      \
            ADD_FAILURE() << "QVERIFY(" #statement ") failed";    \
            return;                                               \
        }                                                         \
    } while (false)

#undef QVERIFY2
// The description is evaluated only after the statement has failed, so it can report state the
// statement left behind, such as an error string. It must be something that can be streamed into a
// gtest message.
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

#undef QFAIL
// The loop that runs once makes the two statements one, so the macro can stand in an if without
// braces that has an else.
#define QFAIL(message)                                      \
    do {                                                    \
        ADD_FAILURE() << "QFAIL: " << (message);            \
        return;                                             \
    } while (false)

// In a test body the test is reported skipped; in a helper only the helper returns, as in
// QtTest, and the skip is still recorded.
#undef QSKIP_INTERNAL
#undef QSKIP
// Left without the do/while wrapper because GTEST_SKIP is itself a return statement that takes the
// streamed reason. Further arguments are accepted and dropped.
#define QSKIP(statement, ...) GTEST_SKIP() << (statement)

// An expected failure has no place in a gtest run: using it fails the test.
#undef QEXPECT_FAIL
// Returns before the check it was meant to cover is reached. dataIndex and mode are never
// expanded, so their values make no difference.
#define QEXPECT_FAIL(dataIndex, comment, mode)                                               \
    do {                                                                                     \
        ADD_FAILURE() << "QEXPECT_FAIL is not supported here (" << (comment)                 \
                      << "); assert what the code must do instead";                          \
        return;                                                                              \
    } while (false)

#undef QCOMPARE_OP_IMPL
// Pastes the operator between the operands and negates the result: 3 and 2 with < test !((3)<(2)),
// which is true, so the check fails and prints 3 vs 2. Operands are evaluated again for that
// message.
#define QCOMPARE_OP_IMPL(lhs, rhs, op, opId)                                                 \
    do {                                                                                     \
        if (!((lhs)op(rhs))) {                                                               \
            ADD_FAILURE() << "QCOMPARE_" #opId "(" #lhs ", " #rhs ") failed: "               \
                          << ::testing::PrintToString(lhs) << " vs "                         \
                          << ::testing::PrintToString(rhs);                                  \
            return;                                                                          \
        }                                                                                    \
    } while (false)

#undef QVERIFY_THROWS_NO_EXCEPTION
// Variadic so that the code under test may contain commas. The std::exception handler comes first
// to report what(); the catch-all must stay last and covers thrown values of other types.
#define QVERIFY_THROWS_NO_EXCEPTION(...)                                                     \
    do {                                                                                     \
        try {                                                                                \
            __VA_ARGS__;                                                                     \
        } catch (const std::exception& e) {                                                  \
            ADD_FAILURE() << "unexpected exception: " << e.what();                          \
            return;                                                                          \
        } catch (...) {                                                                      \
            ADD_FAILURE() << "unexpected exception";                                         \
            return;                                                                          \
        }                                                                                    \
    } while (false)

#undef QVERIFY_THROWS_EXCEPTION
// Catching by const reference also accepts derived types: asking for std::exception passes on a
// std::runtime_error, while asking for std::runtime_error fails on a std::logic_error. The flag
// tells a caught exception from code that finished without throwing, which is reported after the
// try block.
#define QVERIFY_THROWS_EXCEPTION(exceptiontype, ...)                                         \
    do {                                                                                     \
        bool qt_thrown_ = false;                                                             \
        try {                                                                                \
            __VA_ARGS__;                                                                     \
        } catch (const exceptiontype&) {                                                     \
            qt_thrown_ = true;                                                               \
        } catch (...) {                                                                      \
            ADD_FAILURE() << "an exception other than " #exceptiontype " was thrown";        \
            return;                                                                          \
        }                                                                                    \
        if (!qt_thrown_) {                                                                   \
            ADD_FAILURE() << "expected " #exceptiontype " to be thrown";                     \
            return;                                                                          \
        }                                                                                    \
    } while (false)
