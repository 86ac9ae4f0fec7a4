// The main of every unit test: GoogleTest's own, except that a run in which
// cases were skipped (GTEST_SKIP) and none failed ends with the skip code
// CTest knows for these tests, so the skip shows in CTest's summary instead
// of a pass, and that a filter which selects no case fails (a case run apart
// by name must not pass by no longer existing).
#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    const testing::UnitTest *run = testing::UnitTest::GetInstance();
    if (run->test_to_run_count() == 0) {
        std::fprintf(stderr, "no test case selected\n");
        return 1;
    }
    if (status == 0 && run->skipped_test_count() > 0)
        return BP_SKIP_RETURN_CODE;
    return status;
}
