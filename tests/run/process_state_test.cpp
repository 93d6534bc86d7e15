// The process state a caller hands over: closed descriptors, ignored or
// blocked signals, a file-size limit, and signals at exact moments of the
// run (just after it opens the history, just after its rename); and a
// history the board changes just after the run opens it.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T';
}

// Runs qxhist stopped right after `call` on `name` succeeds; `act` runs
// then, and the run goes on once it returns.
RunResult runPausedAfter(const Scratch& scratch, const std::string& call, const std::string& name,
                         const std::function<void(pid_t)>& act, RunOptions options = {}) {
    options.withEnvironmentEntry(preloading(scratch.reachable(QXHIST_PAUSE_PRELOAD)))
        .withEnvironmentEntry("QXPAUSE_AFTER=" + call)
        .withEnvironmentEntry("QXPAUSE_NAME=" + name);
    bool paused = false;
    const auto result = run(scratch, options.whileItRuns([&](pid_t pid) {
        paused = waitFor([&] { return stopped(pid); }, std::chrono::seconds(20));
        if (paused) {
            act(pid);
        }
        ::kill(pid, SIGCONT);
    }));
    EXPECT_TRUE(paused) << "the run never stopped after " << call << " of " << name;
    return result;
}

const std::string kHistoryBytes = encode(workedExampleDay());

// What the caller hands over: closed descriptors and a limit on file size.
struct CallerCase {
    const char* name;
    RunOptions options;
    bool history;    // the worked example's, else none
    bool oldReport;  // an old report, else none
    int status;
    bool message;  // the failure message on standard output (else it is closed)
    std::string reportAfter;
    std::set<std::string> entries;
};

class TheCallersStateIsRespected : public ::testing::TestWithParam<CallerCase> {};

}  // namespace

TEST_P(TheCallersStateIsRespected, Case) {
    QXHIST_SKIP_UNDER_WINE("descriptors, signals and limits are the POSIX layer's");
    const CallerCase& c = GetParam();
    Scratch scratch;
    if (c.history) {
        scratch.write(kHistory, kHistoryBytes);
    }
    if (c.oldReport) {
        scratch.write(kReport, kOldScreen);
    }
    const auto result = run(scratch, c.options);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.status;
    EXPECT_EQ(result.status, c.status);
    if (c.message) {
        EXPECT_TRUE(isFailureMessage(result.out, c.status)) << result.out;
    }
    EXPECT_EQ(scratch.read(kReport), c.reportAfter);
    EXPECT_EQ(scratch.entries(), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessState, TheCallersStateIsRespected,
    ::testing::Values(CallerCase{.name = "standard output closed, no history",
                                 .options = RunOptions().closing({STDOUT_FILENO}),
                                 .history = false,
                                 .oldReport = false,
                                 .status = 2,
                                 .message = false,
                                 .reportAfter = "",
                                 .entries = {kReport}},
                      CallerCase{.name = "a file-size limit",
                                 .options = RunOptions().withFileSizeLimit(0),
                                 .history = true,
                                 .oldReport = true,
                                 .status = 101,
                                 .message = true,
                                 .reportAfter = kOldScreen,
                                 .entries = kBoth}),
    CaseName());

namespace {

// Standard descriptors the caller closed, looked at while the run has the
// report and the history open (just after it opens the history).
struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

class ClosedStandardDescriptorsGetTheNullDevice : public ::testing::TestWithParam<ClosedCase> {};

}  // namespace

// Each closed one is the null device, no standard number is the report's or
// the history's (where a failure message would land in the report), and no
// other descriptor is the null device (one opened for a descriptor that was
// open).
TEST_P(ClosedStandardDescriptorsGetTheNullDevice, Case) {
    QXHIST_SKIP_UNDER_WINE("descriptors are the POSIX layer's");
    QXHIST_SKIP_UNDER_QEMU(
        "the helper that stops the run is a library of this machine's architecture, which "
        "the emulated program cannot preload");
    const ClosedCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, kHistoryBytes);
    scratch.write(kReport, kOldScreen);
    const auto result = runPausedAfter(
        scratch, "open", kHistory,
        [&](pid_t pid) {
            const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
            for (const auto& entry : fs::directory_iterator(fds)) {
                const int fd = std::stoi(entry.path().filename().string());
                std::error_code error;
                const fs::path target = fs::read_symlink(entry.path(), error);
                ASSERT_FALSE(error) << entry.path();
                const bool closed =
                    std::find(c.closed.begin(), c.closed.end(), fd) != c.closed.end();
                if (closed) {
                    EXPECT_EQ(target, "/dev/null") << "descriptor " << fd;
                } else if (fd > STDERR_FILENO) {
                    EXPECT_NE(target, "/dev/null") << "descriptor " << fd;
                }
                if (fd <= STDERR_FILENO) {
                    EXPECT_FALSE(fs::equivalent(target, scratch.path(kReport), error) ||
                                 fs::equivalent(target, scratch.path(kHistory), error))
                        << "descriptor " << fd << " is " << target;
                }
            }
        },
        RunOptions().closing(c.closed));
    EXPECT_TRUE(result.exited) << "killed by signal " << result.status;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessState, ClosedStandardDescriptorsGetTheNullDevice,
    ::testing::Values(
        ClosedCase{.name = "standard input", .closed = {STDIN_FILENO}},
        ClosedCase{.name = "standard output", .closed = {STDOUT_FILENO}},
        ClosedCase{.name = "standard error", .closed = {STDERR_FILENO}},
        ClosedCase{.name = "input and error", .closed = {STDIN_FILENO, STDERR_FILENO}},
        ClosedCase{.name = "all three", .closed = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}),
    CaseName());

namespace {

// A signal at an exact moment: the run is stopped just after `after` on
// `file` succeeds, sent `sig`, and let go on.
struct MomentCase {
    const char* name;
    const char* after;  // open or rename
    std::string file;
    int sig;
    RunOptions options = {};
    bool partialHistory = false;                       // a history that ends in a partial record
    std::optional<unsigned> oldReport = std::nullopt;  // the old report's mode; unset: none
    bool lockedDirectory = false;                      // a board the user may not list (0333)
    int status = 0;
    std::optional<std::string> out = std::nullopt;  // unset: not checked
    std::optional<std::string> err = std::nullopt;  // unset: not checked
    bool newScreen = true;                          // else the old report is kept
    bool onlyTheBoardsFiles = true;                 // the history and report alone are left
};

class SignalsAtExactMomentsAreHandledAsDocumented : public ::testing::TestWithParam<MomentCase> {};

}  // namespace

TEST_P(SignalsAtExactMomentsAreHandledAsDocumented, Case) {
    QXHIST_SKIP_UNDER_WINE("signals are the POSIX layer's");
    QXHIST_SKIP_UNDER_QEMU(
        "the helper that stops the run is a library of this machine's architecture, which "
        "the emulated program cannot preload");
    const MomentCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory,
                  c.partialHistory ? (kHistoryBytes + kHistoryBytes).substr(0, 37) : kHistoryBytes);
    if (c.oldReport) {
        scratch.write(kReport, kOldScreen, *c.oldReport);
    }
    if (c.lockedDirectory) {
        fs::permissions(scratch.dir(), fs::perms(0333));
    }
    const auto result = runPausedAfter(
        scratch, c.after, c.file, [&](pid_t pid) { ::kill(pid, c.sig); }, c.options);
    fs::permissions(scratch.dir(), fs::perms(0777));
    EXPECT_TRUE(result.exited) << "killed by signal " << result.status;
    EXPECT_EQ(result.status, c.status);
    if (c.out) {
        EXPECT_EQ(result.out, *c.out);
    }
    if (c.err) {
        EXPECT_EQ(result.err, *c.err);
    }
    EXPECT_EQ(scratch.read(kReport), c.newScreen ? workedExampleScreen() : kOldScreen);
    if (c.onlyTheBoardsFiles) {
        EXPECT_EQ(scratch.entries(), kBoth);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ProcessState, SignalsAtExactMomentsAreHandledAsDocumented,
    ::testing::Values(MomentCase{.name = "standard error closed, a break noted",
                                 .after = "open",
                                 .file = kHistory,
                                 .sig = SIGINT,
                                 .options = RunOptions().closing({STDERR_FILENO}),
                                 .status = 255,
                                 .out = ""},
                      // The report would take the closed descriptor 2 (in a directory the
                      // user may not list, nothing else is opened first), and the break
                      // mark of a failing run would land on the old screen.
                      MomentCase{.name = "standard error closed, a break noted, then a failure",
                                 .after = "open",
                                 .file = kHistory,
                                 .sig = SIGINT,
                                 .options = RunOptions().closing({STDERR_FILENO}).asUnprivileged(),
                                 .partialHistory = true,
                                 .oldReport = 0666,
                                 .lockedDirectory = true,
                                 .status = 255,
                                 .out = "",
                                 .newScreen = false},
                      // Blocked by the caller, an interrupt is the caller's, not a break.
                      MomentCase{.name = "caller blocks SIGINT",
                                 .after = "open",
                                 .file = kHistory,
                                 .sig = SIGINT,
                                 .options = RunOptions().blocking({SIGINT}),
                                 .status = 0,
                                 .err = "",
                                 .onlyTheBoardsFiles = false},
                      MomentCase{.name = "caller ignores SIGHUP",
                                 .after = "open",
                                 .file = kHistory,
                                 .sig = SIGHUP,
                                 .options = RunOptions().ignoring({SIGHUP}),
                                 .oldReport = 0644,
                                 .status = 0,
                                 .err = "",
                                 .onlyTheBoardsFiles = false},
                      MomentCase{.name = "caller ignores SIGINT",
                                 .after = "open",
                                 .file = kHistory,
                                 .sig = SIGINT,
                                 .options = RunOptions().ignoring({SIGINT}),
                                 .oldReport = 0644,
                                 .status = 0,
                                 .err = "",
                                 .onlyTheBoardsFiles = false},
                      MomentCase{.name = "SIGTERM just after the rename",
                                 .after = "rename",
                                 .file = kReport,
                                 .sig = SIGTERM,
                                 .oldReport = 0644,
                                 .status = 0,
                                 .err = ""},
                      MomentCase{.name = "SIGHUP just after the rename",
                                 .after = "rename",
                                 .file = kReport,
                                 .sig = SIGHUP,
                                 .oldReport = 0644,
                                 .status = 0,
                                 .err = ""},
                      MomentCase{.name = "SIGINT just after the rename",
                                 .after = "rename",
                                 .file = kReport,
                                 .sig = SIGINT,
                                 .oldReport = 0644,
                                 .status = 255,
                                 .err = "^C\r\n"}),
    CaseName());

namespace {

// A history the board writes to just after the run opened it: the scan reads
// the file as it is by then, from an end test taken when the scan starts, so
// that a first record the board adds is reported, and a partial one fails
// (keeping the old report, as any failure does).
struct ChangedHistoryCase {
    const char* name;
    std::string before;  // the history when the run opens it
    std::string added;   // appended then
    bool emptied;        // truncated to 0 bytes first
    int status;
    std::string reportAfter;
};

class AHistoryChangedAfterItsOpenIsScannedAsItIsThen
    : public ::testing::TestWithParam<ChangedHistoryCase> {};

}  // namespace

TEST_P(AHistoryChangedAfterItsOpenIsScannedAsItIsThen, Case) {
    QXHIST_SKIP_UNDER_WINE("the helper that stops the run is the POSIX layer's");
    QXHIST_SKIP_UNDER_QEMU(
        "the helper that stops the run is a library of this machine's architecture, which "
        "the emulated program cannot preload");
    const ChangedHistoryCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, c.before);
    scratch.write(kReport, kOldScreen);
    const auto result = runPausedAfter(scratch, "open", kHistory, [&](pid_t) {
        if (c.emptied) {
            fs::resize_file(scratch.path(kHistory), 0);
        }
        std::ofstream(scratch.path(kHistory), std::ios::binary | std::ios::app) << c.added;
    });
    EXPECT_TRUE(result.exited) << "killed by signal " << result.status;
    EXPECT_EQ(result.status, c.status);
    if (c.status != 0) {
        EXPECT_TRUE(isFailureMessage(result.out, c.status)) << result.out;
    }
    EXPECT_EQ(scratch.read(kReport), c.reportAfter);
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    ProcessState, AHistoryChangedAfterItsOpenIsScannedAsItIsThen,
    ::testing::Values(ChangedHistoryCase{.name = "an empty history given its first record",
                                         .before = "",
                                         .added = kHistoryBytes,
                                         .emptied = false,
                                         .status = 0,
                                         .reportAfter = workedExampleScreen()},
                      ChangedHistoryCase{.name = "an empty history given a partial record",
                                         .before = "",
                                         .added = kHistoryBytes.substr(0, 12),
                                         .emptied = false,
                                         .status = 100,
                                         .reportAfter = kOldScreen},
                      ChangedHistoryCase{.name = "a record given a second",
                                         .before = encode(Day{}),
                                         .added = kHistoryBytes,
                                         .emptied = false,
                                         .status = 0,
                                         .reportAfter = workedExampleScreen()},
                      ChangedHistoryCase{.name = "a record emptied",
                                         .before = kHistoryBytes,
                                         .added = "",
                                         .emptied = true,
                                         .status = 0,
                                         .reportAfter = allZeroScreen()},
                      ChangedHistoryCase{.name = "a record cut to a partial one",
                                         .before = kHistoryBytes + kHistoryBytes,
                                         .added = kHistoryBytes.substr(0, 12),
                                         .emptied = true,
                                         .status = 100,
                                         .reportAfter = kOldScreen}),
    CaseName());

}  // namespace qxtest
