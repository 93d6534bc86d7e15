// What a run killed outright, or cut off by a power failure, may leave: the
// old screen or the new, never part of one, and no temporary file.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

// Whether the directory's file system makes unnamed files: where it does not,
// the temporary file is named from its creation, just before its one write.
bool makesUnnamedFiles(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Whatever kills a run, SIGKILL included, the report is the old screen or the
// new one, and no temporary file is left from the scan or the writes: the
// file has no name until the screen is complete.
TEST(Replacement, NoTemporaryFileOutlivesAKilledRun) {
    QXHIST_SKIP_UNDER_WINE("SIGKILL is a Unix matter");
    std::mt19937 random(20261222);
    int killedEarly = 0;
    int completed = 0;
    int killedWhileNamed = 0;
    Scratch scratch;
    // A sparse history: the scan takes long enough to be killed anywhere.
    writeSparseHistory(scratch, 48u << 20);
    const bool unnamed = makesUnnamedFiles(scratch.dir());
    // Kill moments spread over a whole run's length, its end included; the
    // first run after the file's creation is slower, so the next ones are
    // timed, and their median taken: one slow run on a loaded machine would
    // put most kills after the end.
    ASSERT_EQ(run(scratch).status, 0);
    const auto length = typicalRunLength(scratch);
    ASSERT_GT(length.count(), 0);
    // 60 runs, and more until enough were killed before their end: on a
    // loaded machine the runs slow down after they were timed, and more of
    // them complete first.
    constexpr int kRuns = 60;
    constexpr int kKills = 16;
    constexpr int kMostRuns = 240;
    for (int i = 0; i < kRuns || (killedEarly < kKills && i < kMostRuns); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        scratch.write(kReport, kOldScreen);
        const auto delay = std::chrono::microseconds(random() % (length.count() + 1));
        const auto result = run(scratch, RunOptions().whileItRuns([&](pid_t pid) {
            std::this_thread::sleep_for(delay);
            ::kill(pid, SIGKILL);
        }));
        const std::string report = scratch.read(kReport);
        if (result.exited) {
            // Done before the kill came: a complete run.
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_EQ(report, workedExampleScreen());
        } else {
            EXPECT_EQ(result.status, SIGKILL);
            EXPECT_TRUE(report == kOldScreen || report == workedExampleScreen()) << report;
        }
        // The one trace a kill may leave: the screen under its hidden name,
        // killed in the moment between naming it and the rename. Where files
        // are made unnamed it is named only once it holds the whole screen (a
        // file left from the scan would not); elsewhere it is made just before
        // its one write, so it holds a start of the screen, nothing included.
        for (const std::string& name : scratch.entries()) {
            if (kBoth.count(name) == 0) {
                EXPECT_TRUE(name.starts_with(".QX-HIST.ANS.")) << name;
                const std::string left = scratch.read(name);
                if (unnamed) {
                    EXPECT_EQ(left, workedExampleScreen()) << name;
                } else {
                    EXPECT_TRUE(workedExampleScreen().starts_with(left)) << name << ": " << left;
                }
                EXPECT_EQ(report, kOldScreen) << "a named file left after the rename";
                fs::remove(scratch.path(name));
                ++killedWhileNamed;
            }
        }
        (result.exited ? completed : killedEarly) += 1;
    }
    std::printf("%d runs killed at random (%d between naming and rename), %d completed first\n",
                killedEarly, killedWhileNamed, completed);
    EXPECT_GE(killedEarly, kKills) << "the kills came too late to show anything";
}

// The lines strace writes for `calls` during a complete run over an old
// screen; none when the run does not complete, which fails the test.
std::vector<std::string> tracedRun(const char* calls) {
    Scratch scratch;
    scratch.write(kHistory, encode(workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    const std::string trace = scratch.dir().parent_path() / "trace";
    const auto result =
        run(scratch,
            RunOptions().under({strace(), "-o", trace, "-e", std::string("trace=") + calls, "--"}));
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> lines;
    std::ifstream in(trace);
    for (std::string line; result.status == 0 && std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// After the rename the directory is synced, so that a power cut cannot bring
// back the old screen after a run that said it was done.
TEST(Replacement, TheDirectoryIsSyncedAfterTheRename) {
    QXHIST_SKIP_UNDER_WINE("strace sees Wine's system calls");
    QXHIST_SKIP_WITHOUT_STRACE();
    std::string directoryFd;
    bool renamed = false;
    bool syncedAfter = false;
    for (const std::string& line : tracedRun("openat,rename,renameat,renameat2,fsync")) {
        if (line.find("O_DIRECTORY") != std::string::npos &&
            line.find("\".\"") != std::string::npos) {
            directoryFd = line.substr(line.rfind(' ') + 1);
        } else if ((line.starts_with("rename(") || line.starts_with("renameat(") ||
                    line.starts_with("renameat2(")) &&
                   line.find("\"QX-HIST.ANS\"") != std::string::npos && line.ends_with("= 0")) {
            renamed = true;
        } else if (renamed && !directoryFd.empty() &&
                   line.starts_with("fsync(" + directoryFd + ")")) {
            syncedAfter = true;
        }
    }
    EXPECT_FALSE(directoryFd.empty()) << "the directory was never opened";
    EXPECT_TRUE(renamed);
    EXPECT_TRUE(syncedAfter);
}

// Btrfs in Linux 6.1 keeps nothing of a file flushed while it had no name:
// the unnamed file is flushed again between its naming and the rename.
TEST(Replacement, TheUnnamedFileIsFlushedAgainOnceNamed) {
    QXHIST_SKIP_UNDER_WINE("strace sees Wine's system calls");
    QXHIST_SKIP_WITHOUT_STRACE();
    std::string tempFd;
    std::vector<std::string> steps;  // what happened to the temporary file, in order
    for (const std::string& line : tracedRun("openat,linkat,renameat,fsync")) {
        if (line.find("O_TMPFILE") != std::string::npos && line.find("= ") != std::string::npos &&
            line.find("= -1") == std::string::npos) {
            tempFd = line.substr(line.rfind(' ') + 1);
        } else if (!tempFd.empty() && line.starts_with("fsync(" + tempFd + ")")) {
            steps.push_back("fsync");
        } else if (!tempFd.empty() && line.starts_with("linkat(") && line.ends_with("= 0")) {
            steps.push_back("linkat");
        } else if (!tempFd.empty() && line.starts_with("renameat(") &&
                   line.find("\"QX-HIST.ANS\"") != std::string::npos && line.ends_with("= 0")) {
            steps.push_back("renameat");
        }
    }
    if (tempFd.empty()) {
        GTEST_SKIP() << "no unnamed files where the tests run: the named route flushes once";
    }
    std::string order;
    for (const std::string& step : steps) {
        order += (order.empty() ? "" : " ") + step;
    }
    EXPECT_EQ(order, "fsync linkat fsync renameat");
}

}  // namespace qxtest
