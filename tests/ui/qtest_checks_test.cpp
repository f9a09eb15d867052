// The bridge from QtTest's checks to GoogleTest: a failing QtTest check must fail the test.
#include <gtest/gtest-spi.h>

#include "qtest_checks.h"

namespace {

void failing_qfail()
{
    QFAIL("stopped here");
}

// The condition comes true only on its twelfth look: after QTRY's timeout, inside the
// second wait QTRY makes to tell a slow condition from a wrong one. Counting looks instead
// of time keeps the case the same on a busy machine.
void late_qtry_verify()
{
    int looks = 0;
    QTRY_VERIFY_WITH_TIMEOUT(++looks >= 12, 70);
}

void late_qtry_compare()
{
    int looks = 0;
    QTRY_COMPARE_WITH_TIMEOUT(++looks >= 12, true, 70);
}

void never_qtry()
{
    QTRY_VERIFY_WITH_TIMEOUT(false, 20);
}

void expect_fail()
{
    QEXPECT_FAIL("", "known", Continue);
}

void failing_compare_op()
{
    QCOMPARE_EQ(1 + 1, 3);
}

void no_throw()
{
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)0);
}

}  // namespace

TEST(QtTestChecks, EveryFailingCheckFailsTheTest)
{
    EXPECT_NONFATAL_FAILURE(failing_qfail(), "stopped here");
    EXPECT_NONFATAL_FAILURE(late_qtry_verify(), "QFAIL");
    EXPECT_NONFATAL_FAILURE(late_qtry_compare(), "QFAIL");
    EXPECT_NONFATAL_FAILURE(never_qtry(), "QVERIFY(false) failed");
    EXPECT_NONFATAL_FAILURE(expect_fail(), "QEXPECT_FAIL");
    EXPECT_NONFATAL_FAILURE(failing_compare_op(), "QCOMPARE_Equal");
    EXPECT_NONFATAL_FAILURE(no_throw(), "expected std::runtime_error");
}

TEST(QtTestChecks, PassingChecksPass)
{
    int looks = 0;
    QTRY_VERIFY_WITH_TIMEOUT(++looks >= 3, 5000);
    QCOMPARE_EQ(2, 2);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, throw std::runtime_error("x"));
    QVERIFY_THROWS_NO_EXCEPTION((void)looks);
    EXPECT_GE(looks, 3);
}
