// gtest_sleeper SECONDS pass|fail|exit [TAG...]: a GoogleTest program whose
// one test sleeps for SECONDS, then passes, fails, or ends the process with
// status 0 before GoogleTest's end. Further arguments name the run.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

int sleepSeconds = 0;
std::string outcome;

TEST(Sleeper, SleepsThenEndsAsTold)
{
    Sleep(static_cast<DWORD>(sleepSeconds) * 1000);
    if (outcome == "exit") ExitProcess(0);
    EXPECT_EQ(outcome, "pass");
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 3) return 2;
    sleepSeconds = std::atoi(argv[1]);
    outcome = argv[2];
    return RUN_ALL_TESTS();
}
