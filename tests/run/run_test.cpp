// Runs the built qxhist in fresh directories and checks exact bytes, exit
// statuses and what is left in the directory.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.h"

namespace fs = std::filesystem;
using qxtest::Day;
using qxtest::encode;
using qxtest::kBoth;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;

namespace {

// Why the break and termination cases cannot run against the Windows build.
constexpr const char* kNoConsoleEvents =
    "these cases send Unix signals, which on Windows are console events with other meanings; "
    "WineConsole types Ctrl-C on a terminal and sends Ctrl-Break from another program";

// A history whose scan takes a known time however fast the machine: blocks of
// holes, then one real day, read under strace, which holds every read of the
// history for kReadDelay. The scan reads 128 KiB blocks, so it lasts at least
// kSlowBlocks * kReadDelay (3 s), while a signal needs about one read.
constexpr std::uintmax_t kSlowBlocks = 60;
constexpr const char* kReadDelay = "50ms";

void writeSlowHistory(const Scratch& scratch) {
    qxtest::writeSparseHistory(scratch, kSlowBlocks * (128u << 10) / 25 - 1);
}

// True while `pid` is inside a read of `file`: its current system call is
// read() on a descriptor open on that file. A sign of the scan that needs no
// file of the run's own to appear.
bool readingFile(pid_t pid, const fs::path& file) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream syscall(proc + "/syscall");
    long number = -1;
    std::string fd;
    if (!(syscall >> number >> fd) || number != SYS_read) {
        return false;
    }
    std::error_code error;
    const fs::path target =
        fs::read_symlink(proc + "/fd/" + std::to_string(std::stoul(fd, nullptr, 16)), error);
    return !error && fs::equivalent(target, file, error);
}

// Waits until `sig` is no longer pending for `pid`: the kernel has taken it
// for delivery (or the process has ended).
bool signalDelivered(pid_t pid, int sig) {
    const unsigned long long bit = 1ull << (sig - 1);
    return qxtest::waitFor(
        [&] {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            if (!status) {
                return true;
            }
            unsigned long long pending = 0;
            for (std::string line; std::getline(status, line);) {
                if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
                    pending |= std::stoull(line.substr(7), nullptr, 16);
                }
            }
            return (pending & bit) == 0;
        },
        std::chrono::seconds(10));
}

// Runs qxhist on the slow history and sends it `signals` in turn, each while
// the run is inside a read of the history and once the one before has been
// taken (two pending at once would merge into one).
qxtest::RunResult runSignalledInTheScan(const Scratch& scratch, const std::vector<int>& signals,
                                        RunOptions options = {}) {
    const fs::path history = scratch.path(kHistory);
    // -D keeps the program as the child, so the signals and the exit status
    // are its own.
    options.under({qxtest::strace(), "-D", "-qq", "-o", "/dev/null", "-P", history.string(), "-e",
                   "trace=read", "-e", std::string("inject=read:delay_enter=") + kReadDelay, "--"});
    options.whileItRuns([&](pid_t pid) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
            if (!qxtest::waitFor([&] { return readingFile(pid, history); },
                                 std::chrono::seconds(20))) {
                ADD_FAILURE() << "the run was never seen reading the history before signal "
                              << i + 1;
                return;
            }
            ::kill(pid, signals[i]);
            if (!signalDelivered(pid, signals[i])) {
                ADD_FAILURE() << "signal " << i + 1 << " stayed pending";
                return;
            }
        }
    });
    return qxtest::run(scratch, options);
}

}  // namespace

TEST(Run, WorkedExampleGivesTheExactScreenAndPrintsNothing) {
    Scratch scratch;
    scratch.write(kHistory,
                  encode(std::vector<Day>{{"01/01/96", {99, 99}}, qxtest::workedExampleDay()}));
    scratch.write(kReport, kOldScreen);
    const auto result = qxtest::run(scratch);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}

namespace {

struct ScanCase {
    const char* name;
    std::string history;
    std::string screen;
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

}  // namespace

TEST_P(Scan, ReportsTheLastCompleteRecord) {
    const ScanCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, c.history);
    const auto result = qxtest::run(scratch);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch.read(kReport), c.screen);
    EXPECT_EQ(scratch.entries(), kBoth);
}

const Day kFirstDay{"03/04/97", {1, 2, 3, 4, 5, 6, 7, 8}};

INSTANTIATE_TEST_SUITE_P(
    Run, Scan,
    ::testing::Values(ScanCase{.name = "empty", .history = "", .screen = qxtest::allZeroScreen()},
                      ScanCase{.name = "one record",
                               .history = encode(qxtest::workedExampleDay()),
                               .screen = qxtest::workedExampleScreen()},
                      ScanCase{.name = "two records",
                               .history = encode({kFirstDay, qxtest::workedExampleDay()}),
                               .screen = qxtest::workedExampleScreen()}),
    qxtest::CaseName());

// What each failure leaves behind: the report as it was (or, with no history
// and no report, an empty one), the message, the status, no stray file.
namespace {

struct FailureCase {
    const char* name;
    std::optional<std::string> history;
    std::optional<std::string> report;
    int status;
    std::optional<std::string> reportAfter;
};

class Failure : public ::testing::TestWithParam<FailureCase> {};

}  // namespace

TEST_P(Failure, LeavesTheReportAsItWas) {
    const FailureCase& c = GetParam();
    Scratch scratch;
    std::set<std::string> expectedEntries{kReport};
    if (c.history) {
        scratch.write(kHistory, *c.history);
        expectedEntries.insert(kHistory);
    }
    if (c.report) {
        scratch.write(kReport, *c.report);
    }
    const auto result = qxtest::run(scratch);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, c.status)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), c.reportAfter);
    EXPECT_EQ(scratch.entries(), expectedEntries);
}

const std::string kTwoDays = encode({qxtest::workedExampleDay(), qxtest::workedExampleDay()});

INSTANTIATE_TEST_SUITE_P(Run, Failure,
                         ::testing::Values(FailureCase{.name = "no history, report existed",
                                                       .history = std::nullopt,
                                                       .report = kOldScreen,
                                                       .status = 2,
                                                       .reportAfter = kOldScreen},
                                           FailureCase{.name = "no history, no report",
                                                       .history = std::nullopt,
                                                       .report = std::nullopt,
                                                       .status = 2,
                                                       .reportAfter = ""},
                                           FailureCase{.name = "37 bytes",
                                                       .history = kTwoDays.substr(0, 37),
                                                       .report = kOldScreen,
                                                       .status = 100,
                                                       .reportAfter = kOldScreen},
                                           FailureCase{
                                               .name = "partial tail after many records",
                                               .history = std::string(25 * 10000, '\0') + "x",
                                               .report = kOldScreen,
                                               .status = 100,
                                               .reportAfter = kOldScreen},
                                           FailureCase{.name = "partial record alone, no report",
                                                       .history = std::string(24, '\1'),
                                                       .report = std::nullopt,
                                                       .status = 100,
                                                       .reportAfter = ""}),
                         qxtest::CaseName());

TEST(Run, MissingHistoryPrintsTheDocumentedMessage) {
    Scratch scratch;
    const auto result = qxtest::run(scratch);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "Runtime error 002 at 0000:0002.\r\n");
}

// Run as an unprivileged user, so that permissions hold even in CI as root.
namespace {

struct PermissionCase {
    const char* name;
    unsigned historyMode;
    std::optional<unsigned> reportMode;  // no report when unset
    int status;
    std::string reportAfter;
};

class Permissions : public ::testing::TestWithParam<PermissionCase> {};

}  // namespace

TEST_P(Permissions, AreEnforcedForAnOrdinaryUser) {
    QXHIST_SKIP_UNDER_WINE(
        "Wine refuses a prefix of another user, and as root it ignores file modes");
    const PermissionCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()), c.historyMode);
    if (c.reportMode) {
        scratch.write(kReport, kOldScreen, *c.reportMode);
    }
    const auto result = qxtest::run(scratch, RunOptions().asUnprivileged());
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    if (c.status != 0) {
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, c.status)) << result.out;
    } else {
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), c.reportAfter);
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(Run, Permissions,
                         ::testing::Values(PermissionCase{.name = "read-only report",
                                                          .historyMode = 0644,
                                                          .reportMode = 0444,
                                                          .status = 5,
                                                          .reportAfter = kOldScreen},
                                           // The history is only read, so read-only is enough.
                                           PermissionCase{
                                               .name = "read-only history",
                                               .historyMode = 0444,
                                               .reportMode = std::nullopt,
                                               .status = 0,
                                               .reportAfter = qxtest::workedExampleScreen()},
                                           PermissionCase{.name = "unreadable history",
                                                          .historyMode = 0200,
                                                          .reportMode = 0666,
                                                          .status = 5,
                                                          .reportAfter = kOldScreen}),
                         qxtest::CaseName());

// Arguments change nothing: the same status, output and screen as a run
// without them, with a history and without one.
namespace {

struct ArgumentsCase {
    const char* name;
    bool withHistory;
    int status;
};

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

}  // namespace

TEST_P(Arguments, AreIgnored) {
    const ArgumentsCase& c = GetParam();
    std::vector<std::string> outputs;
    for (const auto& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--help", "-v", "OTHER.DAT", ""}}) {
        Scratch scratch;
        if (c.withHistory) {
            scratch.write(kHistory, encode(qxtest::workedExampleDay()));
        }
        const auto result = qxtest::run(scratch, RunOptions().withArgs(args));
        EXPECT_EQ(result.status, c.status) << result.out;
        outputs.push_back(std::to_string(result.status) + "|" + result.out + "|" + result.err +
                          "|" + scratch.read(kReport));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Run, Arguments,
    ::testing::Values(ArgumentsCase{.name = "with a history", .withHistory = true, .status = 0},
                      ArgumentsCase{.name = "without one", .withHistory = false, .status = 2}),
    qxtest::CaseName());

TEST(Run, ReportThroughASymbolicLinkReplacesItsTarget) {
    QXHIST_SKIP_UNDER_WINE(
        "the Windows build does not resolve links; Wine shows a Unix link as a plain file");
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    fs::create_directory(scratch.path("screens"));
    std::ofstream(scratch.path("screens/today.ans"), std::ios::binary) << kOldScreen;
    fs::create_symlink("screens/today.ans", scratch.path(kReport));

    const auto result = qxtest::run(scratch);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(fs::is_symlink(scratch.path(kReport)));
    EXPECT_EQ(fs::read_symlink(scratch.path(kReport)), "screens/today.ans");
    EXPECT_EQ(scratch.read("screens/today.ans"), qxtest::workedExampleScreen());
    EXPECT_EQ(scratch.entries(), (std::set<std::string>{kHistory, kReport, "screens"}));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(scratch.path("screens")), fs::directory_iterator()),
        1);
}

namespace {

struct ModeCase {
    const char* name;
    std::optional<unsigned> reportMode;  // no report when unset
    mode_t umask;
    unsigned modeAfter;
};

class ReportMode : public ::testing::TestWithParam<ModeCase> {};

}  // namespace

TEST_P(ReportMode, IsKeptOrFollowsTheUmask) {
    QXHIST_SKIP_UNDER_WINE("Windows files have ACLs, not mode bits; Wine derives the modes itself");
    const ModeCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    if (c.reportMode) {
        scratch.write(kReport, kOldScreen, *c.reportMode);
    }
    const auto result = qxtest::run(scratch, RunOptions().withUmask(c.umask));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(fs::status(scratch.path(kReport)).permissions(), fs::perms(c.modeAfter));
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
}

INSTANTIATE_TEST_SUITE_P(Run, ReportMode,
                         ::testing::Values(ModeCase{.name = "existing report keeps its bits",
                                                    .reportMode = 0604,
                                                    .umask = 077,
                                                    .modeAfter = 0604},
                                           ModeCase{.name = "new report: 0666 less the umask",
                                                    .reportMode = std::nullopt,
                                                    .umask = 027,
                                                    .modeAfter = 0640}),
                         qxtest::CaseName());

// SIGINT is noted and the run completes; the end shows the break mark and
// gives 255.
TEST(Run, InterruptIsNotedAndTheRunCompletes) {
    QXHIST_SKIP_UNDER_WINE(kNoConsoleEvents);
    QXHIST_SKIP_WITHOUT_STRACE();
    Scratch scratch;
    writeSlowHistory(scratch);
    scratch.write(kReport, kOldScreen);
    const auto result = runSignalledInTheScan(scratch, {SIGINT});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "^C\r\n");
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}

// A second SIGINT, or SIGTERM or SIGHUP, ends the run at once: no message,
// status 255, the old report kept, the temporary file gone.
namespace {

struct TerminationCase {
    const char* name;
    std::vector<int> signals;
};

class Termination : public ::testing::TestWithParam<TerminationCase> {};

}  // namespace

TEST_P(Termination, EndsTheRunAtOnceAndKeepsTheOldReport) {
    QXHIST_SKIP_UNDER_WINE(kNoConsoleEvents);
    QXHIST_SKIP_WITHOUT_STRACE();
    const TerminationCase& c = GetParam();
    Scratch scratch;
    writeSlowHistory(scratch);
    scratch.write(kReport, kOldScreen);
    const auto result = runSignalledInTheScan(scratch, c.signals);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(Run, Termination,
                         ::testing::Values(TerminationCase{.name = "SIGTERM", .signals = {SIGTERM}},
                                           TerminationCase{.name = "SIGHUP", .signals = {SIGHUP}},
                                           TerminationCase{.name = "two SIGINTs",
                                                           .signals = {SIGINT, SIGINT}}),
                         qxtest::CaseName());

// After a break, keystrokes waiting at the terminal are discarded, so that
// they do not reach whatever reads the terminal next.
TEST(Run, InterruptDiscardsPendingTerminalInput) {
    QXHIST_SKIP_UNDER_WINE(kNoConsoleEvents);
    QXHIST_SKIP_WITHOUT_STRACE();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::write(master, "typed ahead\n", 12), 12);
    ASSERT_TRUE(qxtest::waitFor(
        [&] {
            int pending = 0;
            return ::ioctl(terminal, FIONREAD, &pending) == 0 && pending > 0;
        },
        std::chrono::seconds(5)));

    Scratch scratch;
    writeSlowHistory(scratch);
    const auto result = runSignalledInTheScan(scratch, {SIGINT}, RunOptions().withInput(terminal));
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(result.err, "^C\r\n");
    char rest[64];
    EXPECT_EQ(::read(terminal, rest, sizeof rest), -1);
    EXPECT_EQ(errno, EAGAIN);
    ::close(terminal);
    ::close(master);
}

// The scan reads in large blocks, never seeks, and takes the size afresh for
// each block. Counted with strace.
TEST(Run, ScanReadsLargeBlocksAndChecksTheSizeEachTime) {
    QXHIST_SKIP_UNDER_WINE(
        "strace sees Wine's system calls, not ReadFile's; the scan is the same code on both");
    QXHIST_SKIP_WITHOUT_STRACE();
    Scratch scratch;
    constexpr std::size_t kRecords = 40000;  // 1,000,000 bytes
    scratch.write(kHistory,
                  std::string((kRecords - 1) * 25, '\0') + encode(qxtest::workedExampleDay()));
    const std::string trace = scratch.dir().parent_path() / "trace";
    const auto result = qxtest::run(
        scratch,
        RunOptions().under({qxtest::strace(), "-o", trace, "-e",
                            "trace=openat,open,read,pread64,lseek,fstat,newfstatat,statx", "--"}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());

    std::ifstream in(trace);
    std::string fd;  // the history's descriptor, as the trace shows it opened
    int historyReads = 0;
    int sizeChecks = 0;
    int seeks = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"HISTORY.DAT\"") != std::string::npos) {
            fd = line.substr(line.rfind(' ') + 1);
        } else if (fd.empty()) {
            continue;  // the loader's own reads
        } else if (line.starts_with("read(" + fd + ",")) {
            ++historyReads;
        } else if (line.starts_with("fstat(" + fd + ",") ||
                   line.starts_with("newfstatat(" + fd + ",") ||
                   line.starts_with("statx(" + fd + ",")) {
            ++sizeChecks;
        } else if (line.starts_with("lseek(" + fd + ",") ||
                   line.starts_with("pread64(" + fd + ",")) {
            ++seeks;
        }
    }
    ASSERT_FALSE(fd.empty()) << "no open of the history in the trace";
    // 1,000,000 bytes in 128 KiB blocks: 8 reads, plus one that finds the end
    // at most.
    EXPECT_GE(historyReads, 8);
    EXPECT_LE(historyReads, 9);
    EXPECT_GE(sizeChecks, historyReads);
    EXPECT_EQ(seeks, 0);
}
