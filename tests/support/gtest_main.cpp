// The main of every unit test: GoogleTest's own, except that a run in which
// cases were skipped (GTEST_SKIP) and none failed ends with the skip code
// CTest knows for these tests, so the skip shows in CTest's summary instead
// of a pass.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    if (status == 0 && testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        return BP_SKIP_RETURN_CODE;
    return status;
}
