// Signals while the run scans: a break is noted and the run completes,
// termination ends it at once with the old report kept, and keystrokes
// waiting at the terminal are discarded. The scan is held slow under strace,
// so that each signal lands inside it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// Why the break and termination cases cannot run against the Windows build.
constexpr const char* kNoConsoleEvents =
    "these cases send Unix signals, which on Windows are console events with other meanings; "
    "WineConsole types Ctrl-C on a terminal and sends Ctrl-Break from another program";

// A history whose scan takes a known time however fast the machine: blocks of
// zeros (written, since the scan skips holes), then one real day, read under
// strace, which holds every read of the history for kReadDelay. The scan
// reads 128 KiB blocks, so it lasts at least kSlowBlocks * kReadDelay (3 s),
// while a signal needs about one read.
constexpr std::uintmax_t kSlowBlocks = 60;
constexpr const char* kReadDelay = "50ms";

void writeSlowHistory(const Scratch& scratch) {
    scratch.write(kHistory, std::string((kSlowBlocks * (128u << 10) / 25 - 1) * 25, '\0') +
                                encode(workedExampleDay()));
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
    return waitFor(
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
RunResult runSignalledInTheScan(const Scratch& scratch, const std::vector<int>& signals,
                                RunOptions options = {}) {
    const fs::path history = scratch.path(kHistory);
    // -D keeps the program as the child, so the signals and the exit status
    // are its own.
    options.under({strace(), "-D", "-qq", "-o", "/dev/null", "-P", history.string(), "-e",
                   "trace=read", "-e", std::string("inject=read:delay_enter=") + kReadDelay, "--"});
    options.whileItRuns([&](pid_t pid) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
            if (!waitFor([&] { return readingFile(pid, history); }, std::chrono::seconds(20))) {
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
    return run(scratch, options);
}

}  // namespace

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
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}

// A second SIGINT, or SIGTERM or SIGHUP, ends the run at once: no message,
// status 255, the old report kept, the temporary file gone.
namespace {

struct TerminationCase {
    const char* name;
    std::vector<int> signals;
};

class TerminationEndsTheRunAtOnceAndKeepsTheOldReport
    : public ::testing::TestWithParam<TerminationCase> {};

}  // namespace

TEST_P(TerminationEndsTheRunAtOnceAndKeepsTheOldReport, Case) {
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

INSTANTIATE_TEST_SUITE_P(Run, TerminationEndsTheRunAtOnceAndKeepsTheOldReport,
                         ::testing::Values(TerminationCase{.name = "SIGTERM", .signals = {SIGTERM}},
                                           TerminationCase{.name = "SIGHUP", .signals = {SIGHUP}},
                                           TerminationCase{.name = "two SIGINTs",
                                                           .signals = {SIGINT, SIGINT}}),
                         CaseName());

// A signal that lands while the handlers go in: each rt_sigaction is held on
// its way out under strace, and the signal is sent as soon as the run catches
// it (its handler may be in while the caller's SIG_IGN is not yet back), or
// once the last action is set. What the caller ignores stays ignored; the
// rest acts as it does in the scan.
namespace {

// True when /proc says `pid` has `sig` in the mask on the line `field`
// ("SigCgt:" caught, "SigIgn:" ignored).
bool inSignalMask(pid_t pid, const char* field, int sig) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) {
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (sig - 1))) != 0;
        }
    }
    return false;
}

struct StartCase {
    const char* name;
    int sig;
    bool callerIgnores;
    int status;
    std::string err;
    bool newScreen;  // else the old report is kept
};

class ASignalWhileTheHandlersGoIn : public ::testing::TestWithParam<StartCase> {};

}  // namespace

TEST_P(ASignalWhileTheHandlersGoIn, Case) {
    QXHIST_SKIP_UNDER_WINE(kNoConsoleEvents);
    QXHIST_SKIP_UNDER_QEMU(
        "qemu-user catches signals itself: /proc shows its handlers, not the program's");
    QXHIST_SKIP_WITHOUT_STRACE();
    const StartCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, encode(workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    RunOptions options;
    if (c.callerIgnores) {
        options.ignoring({c.sig});
    }
    options.under({strace(), "-D", "-qq", "-o", "/dev/null", "-e", "trace=rt_sigaction", "-e",
                   "inject=rt_sigaction:delay_exit=300ms", "--"});
    options.whileItRuns([&](pid_t pid) {
        // SIGXFSZ is the last the run sets.
        if (!waitFor(
                [&] {
                    return inSignalMask(pid, "SigCgt:", c.sig) ||
                           inSignalMask(pid, "SigIgn:", SIGXFSZ);
                },
                std::chrono::seconds(20))) {
            ADD_FAILURE() << "the run never set its handlers";
        }
        ::kill(pid, c.sig);
    });
    const auto result = run(scratch, options);
    EXPECT_TRUE(result.exited) << "killed by signal " << result.status;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(scratch.read(kReport), c.newScreen ? workedExampleScreen() : kOldScreen);
    EXPECT_EQ(scratch.entries(), kBoth);
}

INSTANTIATE_TEST_SUITE_P(
    Run, ASignalWhileTheHandlersGoIn,
    ::testing::Values(StartCase{"SIGINT the caller ignores", SIGINT, true, 0, "", true},
                      StartCase{"SIGHUP the caller ignores", SIGHUP, true, 0, "", true},
                      StartCase{"SIGTERM the caller ignores", SIGTERM, true, 0, "", true},
                      StartCase{"SIGINT", SIGINT, false, 255, "^C\r\n", true},
                      StartCase{"SIGHUP", SIGHUP, false, 255, "", false}),
    CaseName());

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
    ASSERT_TRUE(waitFor(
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

}  // namespace qxtest
