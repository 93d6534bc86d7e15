// The Windows build against other processes of the same Wine: a board node
// holding the screen open while the run replaces it, and a run killed
// outright. Built for the wine preset only.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support.h"
#include "wine_node.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// A node shows the screen while the run replaces it. One that shares writing
// (what fopen does) gets the new screen written over the old in place; one
// that shares reading only keeps the old screen, and the run ends with 5.
struct HolderCase {
    const char* name;
    const char* share;
    int status;
};

class AReportHeldOpenIsReplacedWhenTheHolderSharesWriting
    : public ::testing::TestWithParam<HolderCase> {};

}  // namespace

TEST_P(AReportHeldOpenIsReplacedWhenTheHolderSharesWriting, Case) {
    const HolderCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, encode(workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    WineNode holder(scratch.dir(), "hold_file", {kReport, c.share});
    ASSERT_EQ(holder.nextLine(std::chrono::seconds(60)), "ready");

    const auto result = run(scratch);
    holder.stop();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    } else {
        EXPECT_TRUE(isFailureMessage(result.out, c.status)) << result.out;
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    WineSharing, AReportHeldOpenIsReplacedWhenTheHolderSharesWriting,
    ::testing::Values(HolderCase{.name = "shares reading and writing", .share = "rw", .status = 0},
                      HolderCase{.name = "shares reading only", .share = "r", .status = 5}),
    CaseName());

// The temporary file is marked for deletion until the screen is complete, so
// that a run killed outright (the Task Manager, a service's stop) leaves
// nothing behind.
TEST(WineSharing, AKilledRunLeavesNoTemporaryFile) {
    Scratch scratch;
    // A long scan: a sparse run of zero records, then the real day.
    writeSparseHistory(scratch, (48u << 20) - 1);
    scratch.write(kReport, kOldScreen);
    bool sawTemp = false;
    const auto result = run(scratch, RunOptions().whileItRuns([&](pid_t pid) {
        sawTemp = waitFor([&] { return tempFileExists(scratch); }, std::chrono::seconds(30));
        // Well into the scan, past the instant of the file's creation.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(pid, SIGKILL);
    }));
    ASSERT_TRUE(sawTemp) << "the run never reached its scan";
    EXPECT_FALSE(result.exited);
    EXPECT_EQ(result.status, SIGKILL);
    // The wineserver closes the dead process's handles, and the file goes
    // with the last one.
    EXPECT_TRUE(waitFor([&] { return scratch.entries() == kBoth; }, std::chrono::seconds(10)));
    EXPECT_EQ(scratch.entries(), kBoth);
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
}

}  // namespace qxtest
