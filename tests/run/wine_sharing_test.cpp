// The Windows build against other processes of the same Wine: a board node
// holding the screen open while the run replaces it, and a run killed
// outright. Built for the wine preset only.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// hold_file.exe, run in the board's directory on the suite's wineserver.
class Holder {
  public:
    Holder(const Scratch& scratch, const std::string& name, const char* share) {
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            return;
        }
        const std::string program = std::string(QXHIST_WINE_HELPERS) + "/hold_file.exe";
        const std::string dir = scratch.dir().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::close_range(3, ~0U, 0);
            if (::chdir(dir.c_str()) != 0) {
                ::_exit(127);
            }
            ::setenv("WINEPREFIX", QXHIST_WINE_PREFIX, 1);
            ::setenv("WINEDEBUG", "-all", 1);
            ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
            ::execl(QXHIST_WRAPPER, QXHIST_WRAPPER, program.c_str(), name.c_str(), share,
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Holder() { stop(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // What it printed first: "ready" once the file is open.
    std::string firstLine(std::chrono::seconds limit) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            char c;
            if (::read(output_, &c, 1) != 1) {
                break;
            }
            line += c;
        }
        line = line.substr(0, line.find('\n'));
        if (line.ends_with('\r')) {
            line.pop_back();  // a Windows program's text mode
        }
        return line;
    }

    // Lets go of the file and waits for the process to end.
    void stop() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (output_ >= 0) {
            ::close(output_);
            output_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            const bool ended = waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                       std::chrono::seconds(30));
            if (!ended) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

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
    Holder holder(scratch, kReport, c.share);
    ASSERT_EQ(holder.firstLine(std::chrono::seconds(60)), "ready");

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
